// D3DCompile and D3DCreateBlob over Debian's glslang: HLSL front end with
// shader model 5 semantics, Direct3D registers mapped to bindings (see
// softgpu/shader_blob.h), semantics kept through SPV_GOOGLE_hlsl_functionality1,
// output wrapped in the soft GPU's shader blob.
#include <d3dcompiler.h>

#include "hlsl_mapping.h"
#include "shader_blob.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A zero-filled byte buffer whose size is fixed when it is made. It starts with one reference,
// which belongs to whoever created it. The private destructor means a Blob can live only on the
// heap and ends only through Release.
class Blob final : public ID3D10Blob {
 public:
  explicit Blob(size_t size) : bytes_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    static const GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    if (riid == uuidof<ID3D10Blob>() || riid == kIUnknown) {
      *out = static_cast<ID3D10Blob*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented count is kept in a local because refs_ must not be read again: once this
    // reference is given up another thread may delete the object, and after `delete this` it is
    // gone.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  ~Blob() = default;
  std::vector<uint8_t> bytes_;
  std::atomic<ULONG> refs_{1};
};

// With null `data` the blob keeps the zeros its vector starts with, which is how D3DCreateBlob
// gets cleared memory. `*out` is written only on success, so callers null it beforehand.
HRESULT makeBlob(const void* data, size_t size, ID3DBlob** out) {
  Blob* blob = new (std::nothrow) Blob(size);
  if (!blob) return E_OUTOFMEMORY;
  if (data && size) memcpy(blob->GetBufferPointer(), data, size);
  *out = blob;
  return S_OK;
}

// The stored size includes the terminating NUL, so the receiver can read the buffer as a C string.
// Empty text makes no blob and leaves `*errorMsgs` as the caller set it, so "no messages" shows as
// a null pointer.
void setText(ID3DBlob** errorMsgs, const std::string& text) {
  if (!errorMsgs || text.empty()) return;
  makeBlob(text.c_str(), text.size() + 1, errorMsgs);
}

struct Target {
  EShLanguage language;
  softgpu::Stage stage;
};

// The match is exact and case-sensitive, and `out` stays untouched on failure. The 5_0 and 5_1
// names of a stage give the same entry, so the minor version has no effect on the compile.
bool parseTarget(const char* target, Target& out) {
  static const struct {
    const char* name;
    EShLanguage language;
    softgpu::Stage stage;
  } kTargets[] = {
      {"vs_5_0", EShLangVertex, softgpu::Stage::Vertex},   {"ps_5_0", EShLangFragment, softgpu::Stage::Pixel},
      {"cs_5_0", EShLangCompute, softgpu::Stage::Compute}, {"vs_5_1", EShLangVertex, softgpu::Stage::Vertex},
      {"ps_5_1", EShLangFragment, softgpu::Stage::Pixel},  {"cs_5_1", EShLangCompute, softgpu::Stage::Compute},
  };
  for (const auto& t : kTargets) {
    if (strcmp(t.name, target) == 0) {
      out = {t.language, t.stage};
      return true;
    }
  }
  return false;
}

// glslang writes "ERROR: 0:12: 'x' : undeclared identifier"; Direct3D tools
// expect "name(12): error: ...", so each message line is rewritten that way.
std::string direct3dLog(const std::string& log, const std::string& sourceName) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const char* kind = nullptr;
    std::string rest;
    // rfind with position 0 tests only the start of the line; 7 and 9 are the lengths of the two
    // prefixes cut off.
    if (line.rfind("ERROR: ", 0) == 0)
      kind = "error", rest = line.substr(7);
    else if (line.rfind("WARNING: ", 0) == 0)
      kind = "warning", rest = line.substr(9);
    if (!kind) {
      // Summary lines ("N compilation errors.") carry nothing of use.
      if (line.find("compilation errors") != std::string::npos || line.find("No code generated") != std::string::npos)
        continue;
      out += line + "\n";
      continue;
    }
    // With rest "0:12: 'x' : undeclared identifier", c1 is 1 and c2 is 4, so lineNo becomes "12"
    // and the result reads "name(12): error: 'x' : undeclared identifier". The part before the
    // first colon is dropped in favour of sourceName.
    size_t c1 = rest.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
    // A location needs some text before the first colon and nothing but digits, at least one,
    // between the two colons. Other messages keep their whole text and get no line number.
    bool located =
        c2 != std::string::npos && c1 > 0 && rest.find_first_not_of("0123456789", c1 + 1) == c2 && c2 > c1 + 1;
    if (located) {
      std::string lineNo = rest.substr(c1 + 1, c2 - c1 - 1);
      std::string msg = rest.substr(c2 + 1);
      while (!msg.empty() && msg[0] == ' ') msg.erase(0, 1);
      out += sourceName + "(" + lineNo + "): " + kind + ": " + msg + "\n";
    } else {
      out += sourceName + ": " + kind + ": " + rest + "\n";
    }
  }
  return out;
}

// The first compile that gets past the argument and target checks initialises glslang, once for
// the process.
std::once_flag gInitOnce;
// glslang's HLSL front end keeps process-wide tables; compiles take turns.
std::mutex gCompileLock;

// The register of `name` as the source declares it (": register(uN)"), or -1.
int declaredUavRegister(const std::string& source, const std::string& name) {
  // Every occurrence is tried, because a mere use such as "s.DecrementCounter()" has no register
  // after it. The first one followed by a u register wins.
  for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
    auto word = [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; };
    // Only whole identifiers count: "s" must not match inside "uints" or "s2".
    if ((at > 0 && word(source[at - 1])) || (at + name.size() < source.size() && word(source[at + name.size()])))
      continue;
    size_t i = at + name.size();
    auto skip = [&] {
      while (i < source.size() && std::isspace(uint8_t(source[i]))) ++i;
    };
    // Skips white space, then moves `i` past the text only if it matches. `i` never goes beyond
    // source.size(), which keeps compare from throwing.
    auto take = [&](const char* text) {
      skip();
      if (source.compare(i, strlen(text), text) != 0) return false;
      i += strlen(text);
      return true;
    };
    // The chain stops at the first mismatch, and the outer loop then goes on to the next
    // occurrence. For "s : register(u5)" it leaves `i` on the 5.
    if (take(":") && take("register") && take("(") && (take("u") || take("U"))) {
      // Reading at most four digits keeps `reg` within 9999, so it cannot overflow. `digits` tells
      // a real u0 from a "u" with no number after it.
      int reg = 0, digits = 0;
      while (i < source.size() && std::isdigit(uint8_t(source[i])) && digits < 4)
        reg = reg * 10 + (source[i++] - '0'), ++digits;
      if (digits) return reg;
    }
  }
  return -1;
}

// glslang gives the hidden counter of an append, consume or counter buffer a
// buffer of its own ("name@count") at the next free binding, which may be
// another register's. Each counter moves to the UCounter binding of its
// buffer's register: the CounterBuffer decoration names the pair, and when the
// shader touches only the counter (the buffer itself is then gone from the
// module) the register comes from the declaration in the source.
void bindCounters(std::vector<uint32_t>& spirv, const std::string& source) {
  constexpr uint32_t kOpName = 5, kOpDecorate = 71, kOpDecorateId = 332, kBinding = 33, kCounterBuffer = 5634;
  std::unordered_map<uint32_t, size_t> bindingWord;        // id -> index of its Binding literal
  std::unordered_map<uint32_t, std::string> counterNames;  // id -> buffer name, for "name@count"
  std::unordered_map<uint32_t, uint32_t> bufferOf;         // counter -> buffer
  // A SPIR-V module has a five-word header. Each instruction then begins with a word holding its
  // length in words in the upper half and its opcode in the lower: 0x00040047 is four words of
  // opcode 71, OpDecorate.
  for (size_t i = 5; i < spirv.size();) {
    const uint32_t len = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    // A zero length would loop for ever and an overlong one would read past the end. Nothing has
    // been rewritten at this point, so a malformed module is left as it came.
    if (len == 0 || i + len > spirv.size()) return;
    // The index of the literal is kept rather than its value, so that the loop below can patch the
    // word in place.
    if (op == kOpDecorate && len >= 4 && spirv[i + 2] == kBinding) bindingWord[spirv[i + 1]] = i + 3;
    // The decoration sits on the buffer and names the counter as its operand; the map is turned
    // round because the lookup below starts from the counter.
    if (op == kOpDecorateId && len >= 4 && spirv[i + 2] == kCounterBuffer) bufferOf[spirv[i + 3]] = spirv[i + 1];
    if (op == kOpName && len >= 3) {
      // The name fills the words after the id, so strnlen is bounded by the (len - 2) * 4 bytes of
      // this instruction.
      const char* text = reinterpret_cast<const char*>(&spirv[i + 2]);
      std::string n(text, strnlen(text, size_t(len - 2) * 4));
      if (n.size() > 6 && n.compare(n.size() - 6, 6, "@count") == 0)
        counterNames[spirv[i + 1]] = n.substr(0, n.size() - 6);
    }
    i += len;
  }
  const uint32_t u = softgpu::kBindingBase[uint32_t(softgpu::RegisterClass::U)];
  const uint32_t counterBase = softgpu::kBindingBase[uint32_t(softgpu::RegisterClass::UCounter)];
  for (auto [id, word] : bindingWord) {
    int reg = -1;
    // The buffer's own binding gives the register by subtraction: a buffer at u + 1 yields 1, and
    // its counter goes to counterBase + 1. A binding outside the U range leaves reg at -1.
    if (auto b = bufferOf.find(id); b != bufferOf.end()) {
      auto w = bindingWord.find(b->second);
      if (w != bindingWord.end() && spirv[w->second] >= u && spirv[w->second] < u + softgpu::kRegistersPerClass)
        reg = int(spirv[w->second] - u);
    } else if (auto n = counterNames.find(id); n != counterNames.end()) {
      reg = declaredUavRegister(source, n->second);
    } else {
      continue;  // not a counter
    }
    // A counter whose register is unknown gets the last counter binding, which
    // no UAV register has: it reads zero and its changes are dropped.
    spirv[word] = counterBase + (reg >= 0 && reg < int(softgpu::kRegistersPerClass) ? uint32_t(reg)
                                                                                    : softgpu::kRegistersPerClass - 1);
  }
}

}  // namespace

extern "C" HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob) {
  if (!blob) return E_INVALIDARG;
  *blob = nullptr;
  return makeBlob(nullptr, size, blob);
}

// Runs parse, link, binding assignment, SPIR-V generation, counter placement and reflection in
// that order, then packs reflection and module into one blob. Every failure leaves `*code` null,
// and those after the argument check also offer a text through `errorMsgs`. On success the same
// output carries warnings, or stays null when there are none.
extern "C" HRESULT D3DCompile(LPCVOID srcData, SIZE_T srcDataSize, LPCSTR sourceName, const D3D_SHADER_MACRO* defines,
                              ID3DInclude* include, LPCSTR entrypoint, LPCSTR target, UINT flags1, UINT /*flags2*/,
                              ID3DBlob** code, ID3DBlob** errorMsgs) {
  // Both outputs are cleared before any check, so an early return never leaves a stale pointer
  // behind.
  if (code) *code = nullptr;
  if (errorMsgs) *errorMsgs = nullptr;
  if (!srcData || !code || !target) return E_INVALIDARG;
  Target t;
  if (!parseTarget(target, t)) {
    setText(errorMsgs, std::string("error X3523: invalid or unsupported target '") + target + "'\n");
    return E_INVALIDARG;
  }
  (void)include;  // Include handlers are not supported; #include then fails to compile.
  std::string name = sourceName ? sourceName : "Shader";
  std::string entry = entrypoint && *entrypoint ? entrypoint : "main";

  // Everything put in the preamble is seen ahead of the source without shifting the line numbers
  // that messages report.
  std::string preamble = ulvo::hlslCompatibilityPreamble();
  if (flags1 & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) preamble += "#pragma pack_matrix(row_major)\n";
  // An entry with a null Name ends the list. A null Definition becomes 1, so {"FLAG", nullptr}
  // turns into "#define FLAG 1".
  for (const D3D_SHADER_MACRO* m = defines; m && m->Name; ++m)
    preamble += std::string("#define ") + m->Name + " " + (m->Definition ? m->Definition : "1") + "\n";

  std::call_once(gInitOnce, [] { glslang::InitializeProcess(); });
  // Declared ahead of the shader and program, so the lock is still held while their destructors
  // run.
  std::lock_guard<std::mutex> lock(gCompileLock);

  glslang::TShader shader(t.language);
  const char* text = static_cast<const char*>(srcData);
  const int length = int(srcDataSize);
  const char* names[] = {name.c_str()};
  // The length travels with the text, so the source needs no terminating NUL.
  shader.setStringsWithLengthsAndNames(&text, &length, names, 1);
  shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(entry.c_str());
  shader.setSourceEntryPoint(entry.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, t.language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  // Besides the semantics that reflection reports, this emits the CounterBuffer decorations that
  // bindCounters pairs buffers by.
  shader.setEnvTargetHlslFunctionality1();
  shader.setHlslIoMapping(true);
  shader.setAutoMapBindings(true);
  shader.setAutoMapLocations(true);
  // A register number is added to the base of its class, so t2 ends at kBindingBase[1] + 2.
  // Read-only structured buffers use t registers and therefore share the texture base, while
  // writable buffers and images share the u base.
  shader.setShiftBinding(glslang::EResUbo, softgpu::kBindingBase[0]);
  shader.setShiftBinding(glslang::EResTexture, softgpu::kBindingBase[1]);
  shader.setShiftBinding(glslang::EResSsbo, softgpu::kBindingBase[1]);
  shader.setShiftBinding(glslang::EResSampler, softgpu::kBindingBase[2]);
  shader.setShiftBinding(glslang::EResImage, softgpu::kBindingBase[3]);
  shader.setShiftBinding(glslang::EResUav, softgpu::kBindingBase[3]);
  // Direct3D puts loose globals into cbuffer 0 ($Globals).
  shader.setGlobalUniformBinding(softgpu::kBindingBase[0]);

  EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets |
                                     EShMsgHlslLegalization | EShMsgHlslDX9Compatible);
  const bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
  // Kept after a successful parse as well, since the warnings returned at the end come from it.
  std::string log = shader.getInfoLog();
  if (!parsed) {
    std::string text2 = direct3dLog(log, name);
    setText(errorMsgs, text2.empty() ? name + ": error: compilation failed\n" : text2);
    return E_FAIL;
  }
  // Declared after the shader because the program refers to it and must be destroyed first.
  glslang::TProgram program;
  program.addShader(&shader);
  // mapIO works on the linked program and applies the shifts and automatic bindings set above, so
  // it runs only once link has succeeded.
  if (!program.link(messages) || !program.mapIO()) {
    std::string linkLog = program.getInfoLog();
    std::string text2 = linkLog.find("Entry point not found") != std::string::npos
                            ? name + ": error X3501: '" + entry + "': entrypoint not found\n"
                            : direct3dLog(log + linkLog, name);
    setText(errorMsgs, text2.empty() ? name + ": error: link failed\n" : text2);
    return E_FAIL;
  }
  std::vector<uint32_t> spirv;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions options;
  options.disableOptimizer = false;  // also legalizes HLSL (inlining, resource arguments)
  options.validate = false;
  glslang::GlslangToSpv(*program.getIntermediate(t.language), spirv, &logger, &options);
  std::string spvMessages = logger.getAllMessages();
  if (spirv.empty()) {
    setText(errorMsgs, name + ": error: code generation failed\n" + spvMessages);
    return E_FAIL;
  }
  // Must come before reflection, so that the reflected registers and the stored module agree on
  // where the counters are.
  bindCounters(spirv, std::string(text, size_t(length)));
  softgpu::Reflection reflection;
  std::string why;
  if (!softgpu::reflectSpirv(spirv.data(), spirv.size(), reflection, &why)) {
    setText(errorMsgs, name + ": error: " + why + "\n");
    return E_FAIL;
  }
  std::vector<uint8_t> bytes = softgpu::writeShaderBlob(reflection, spirv);
  HRESULT hr = makeBlob(bytes.data(), bytes.size(), code);
  if (FAILED(hr)) return hr;
  std::string warnings = direct3dLog(log, name);
  // The code blob already exists here, so it is released and nulled to keep the rule that a failed
  // compile returns no code.
  if ((flags1 & D3DCOMPILE_WARNINGS_ARE_ERRORS) && !warnings.empty()) {
    (*code)->Release();
    *code = nullptr;
    setText(errorMsgs, warnings);
    return E_FAIL;
  }
  setText(errorMsgs, warnings);
  return S_OK;
}
