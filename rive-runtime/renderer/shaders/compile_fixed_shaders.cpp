// Build-time compiler of the backend's fixed shaders: compiles each fixed
// shader (the library's shared chunks, a stage define and the shader's own
// file) through D3DCompile and writes a header of byte arrays
// rive::gpu::shader::<name>::<stage>::g_main.
//
// usage: compile_fixed_shaders <output header> <shaders folder>
#include <d3dcompiler.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row is one compile. name and stage become the namespace of the emitted array, and
// extraDefines is pasted right before the first chunk, so a non-empty value has to end with its
// own newline.
struct FixedShader {
  const char* name;
  const char* stage;
  const char* file;
  const char* target;
  const char* extraDefines;
  bool drawCommon;  // needs the patch placement of draw_common.hlsl
};

// Each name and stage pair must be unique, since a repeated one would define g_main twice in the
// same namespace of the header. The two atlas pixel rows share a file and differ only by
// ATLAS_STROKE.
const FixedShader kShaders[] = {
    {"grad", "vert", "fixed/grad.hlsl", "vs_5_0", "", false},
    {"grad", "frag", "fixed/grad.hlsl", "ps_5_0", "", false},
    {"tess", "vert", "fixed/tess.hlsl", "vs_5_0", "", false},
    {"tess", "frag", "fixed/tess.hlsl", "ps_5_0", "", false},
    {"atlas", "vert", "fixed/atlas.hlsl", "vs_5_0", "", true},
    {"atlas", "fill", "fixed/atlas.hlsl", "ps_5_0", "", true},
    {"atlas", "stroke", "fixed/atlas.hlsl", "ps_5_0", "#define ATLAS_STROKE\n", true},
    {"atlas_blur", "frag", "fixed/atlas_blur.hlsl", "ps_5_0", "", true},
    {"msaa_load", "vert", "fixed/msaa_load.hlsl", "vs_5_0", "", false},
    {"msaa_load", "frag", "fixed/msaa_load.hlsl", "ps_5_0", "", false},
};

// Opened in binary so that the text reaches the compiler without newline translation. On a failed
// open, out is left as it was.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <output header> <shaders folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[2];
  std::string out = "// Generated at build time from rive-runtime/renderer/shaders/fixed.\n#pragma once\n\n";
  for (const FixedShader& s : kShaders) {
    // The first letter of the target picks the stage define: vs_5_0 gives BB, ps_5_0 gives DB.
    // Both defines stand before the chunks because the preprocessor only honours them from there
    // on.
    std::string source = std::string("#define ") + (s.target[0] == 'v' ? "BB" : "DB") + "\n" + s.extraDefines;
    std::vector<std::string> parts = {"constants.hlsl", "hlsl_prelude.hlsl", "flush_uniforms.hlsl", "common.hlsl"};
    if (s.drawCommon) parts.push_back("draw_common.hlsl");
    parts.push_back(s.file);
    for (const std::string& part : parts) {
      std::string text;
      if (!readFile(folder + "/" + part, text)) {
        fprintf(stderr, "compile_fixed_shaders: cannot read %s/%s\n", folder.c_str(), part.c_str());
        return 1;
      }
      // The added newline keeps a part that lacks a final one from running into the first
      // directive of the next part.
      source += text + "\n";
    }
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    HRESULT hr = D3DCompile(source.data(), source.size(), s.file, nullptr, nullptr, "main", s.target,
                            D3DCOMPILE_ENABLE_STRICTNESS, 0, &code, &errors);
    // Any message stops the build, even a warning on a compile that succeeded. The joined source
    // is listed with numbers because the compiler counts lines in that text, not in the separate
    // files.
    if (errors && errors->GetBufferSize() > 0) {
      std::istringstream lines(source);
      std::string line;
      for (int n = 1; std::getline(lines, line); ++n) fprintf(stderr, "%4i| %s\n", n, line.c_str());
      fprintf(stderr, "%s (%s %s):\n%s\n", s.file, s.name, s.stage,
              static_cast<const char*>(errors->GetBufferPointer()));
      return 1;
    }
    // Reached when the compiler fails without leaving a message.
    if (FAILED(hr) || !code) {
      fprintf(stderr, "%s (%s %s): failed to compile\n", s.file, s.name, s.stage);
      return 1;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
    out += std::string("namespace rive::gpu::shader::") + s.name + "::" + s.stage +
           " {\ninline constexpr unsigned char g_main[] = {";
    for (size_t i = 0; i < code->GetBufferSize(); ++i) {
      if (i) out += ',';
      // Breaks the line before bytes 0, 24, 48 and so on; the comma for byte 24 is already
      // written, so it ends the previous line.
      if (i % 24 == 0) out += '\n';
      out += std::to_string(bytes[i]);
    }
    out += "};\n}\n";
    code->Release();
  }
  // Opened only after every row has compiled, so a failed compile leaves an existing header
  // untouched.
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  return file ? 0 : 1;
}
