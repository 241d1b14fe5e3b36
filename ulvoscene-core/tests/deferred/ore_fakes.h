// A live ore context for the replay tests that logs what reaches it (one line
// per call, with the fields that matter) and refuses makes whose label starts
// with "refuse", and a byte builder for streams written by hand.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "ore/ore_test_support.hpp"
#include "ore_replay.h"

namespace deferred_testing {

using namespace rive::ore;
using rive::make_rcp;
using rive::rcp;

// Unlike a single joined string, this log is searched by line, so a test can pick out the calls it
// cares about and ignore the rest.
struct OreLog {
  std::vector<std::string> lines;
  bool has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // rfind with position 0 matches at the start of the line only. So "draw" counts both draw and
  // drawIndexed lines, while "finish" leaves out "compute finish".
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// The format is argument 1 here, as a free function has no hidden this.
inline std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* format, ...) {
  // Lines longer than 255 characters are cut. The text is copied into the returned string before
  // the local buffer goes away.
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

class LogPass final : public RenderPass {
 public:
  LogPass(Context* c, const RenderPassDesc& d, OreLog* log) : RenderPass(nullptr, c, d), m_log(log) {}
  // Tells a pass dropped after finish from one dropped without it, so a test can check that passes
  // are closed before they are released. The log is written even here and must outlive the pass.
  ~LogPass() override { m_log->lines.push_back(m_finished ? "delete pass" : "delete unfinished pass"); }
  void setPipeline(Pipeline*) override { m_log->lines.push_back("setPipeline"); }
  void setVertexBuffer(uint32_t slot, Buffer* b, uint32_t offset) override {
    // A null buffer logs size=0 instead of being dereferenced, which makes unbinding a slot
    // visible.
    m_log->lines.push_back(fmt("setVertexBuffer %u size=%u +%u", slot, b ? b->size() : 0, offset));
  }
  void setIndexBuffer(Buffer* b, IndexFormat f, uint32_t offset) override {
    m_log->lines.push_back(fmt("setIndexBuffer size=%u fmt=%u +%u", b ? b->size() : 0, unsigned(f), offset));
  }
  void setBindGroup(uint32_t i, BindGroup* g, const uint32_t* offsets, uint32_t n) override {
    m_log->lines.push_back(
        fmt("setBindGroup %u %s n=%u first=%u", i, g ? "group" : "none", n, offsets ? offsets[0] : 0));
  }
  void setViewport(float x, float y, float w, float h, float a, float b) override {
    m_log->lines.push_back(fmt("setViewport %g %g %g %g %g %g", x, y, w, h, a, b));
  }
  void setScissorRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) override {
    m_log->lines.push_back(fmt("setScissorRect %u %u %u %u", x, y, w, h));
  }
  void setStencilReference(uint32_t v) override { m_log->lines.push_back(fmt("setStencilReference %u", v)); }
  void setBlendColor(float r, float g, float b, float a) override {
    m_log->lines.push_back(fmt("setBlendColor %g %g %g %g", r, g, b, a));
  }
  void draw(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    m_log->lines.push_back(fmt("draw %u %u %u %u", a, b, c, d));
  }
  void drawIndexed(uint32_t a, uint32_t b, uint32_t c, int32_t d, uint32_t e) override {
    // The fourth value is signed and may print as negative, unlike the others.
    m_log->lines.push_back(fmt("drawIndexed %u %u %u %d %u", a, b, c, d, e));
  }
  void finish() override {
    // The base class's flag has to be set here, as the destructor's line depends on it.
    m_finished = true;
    m_log->lines.push_back("finish");
  }

 private:
  OreLog* m_log;
};

class LogComputePass final : public ComputePass {
 public:
  explicit LogComputePass(OreLog* log) : ComputePass(nullptr), m_log(log) {}
  // Has no finished flag to consult, so the line is the same whether or not finish was called;
  // look for "compute finish" to tell.
  ~LogComputePass() override { m_log->lines.push_back("delete compute pass"); }
  void setPipeline(Pipeline*) override { m_log->lines.push_back("compute setPipeline"); }
  void setBindGroup(uint32_t i, BindGroup*, const uint32_t*, uint32_t) override {
    m_log->lines.push_back(fmt("compute setBindGroup %u", i));
  }
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    m_log->lines.push_back(fmt("dispatch %u %u %u", x, y, z));
  }
  void finish() override { m_log->lines.push_back("compute finish"); }

 private:
  OreLog* m_log;
};

// The makes write their line before deciding whether to refuse, so a refused make is in the log as
// well. The objects returned are the shared ore test fakes, apart from the passes, which log
// through the classes above.
class LogOreContext final : public Context {
 public:
  explicit LogOreContext(OreLog* log) : Context(nullptr), m_log(log) {
    // Both features are switched on so that compute and storage work isn't turned away for lack of
    // support.
    m_features.computeShaders = m_features.storageBuffers = true;
  }

  // Matches at the start of the label: "refuse" and "refused vs" are turned down, "not refused" is
  // not. A null label is accepted.
  static bool refused(const char* label) { return label && std::string(label).rfind("refuse", 0) == 0; }
  void note(const std::string& line) { m_log->lines.push_back(line); }

  rcp<Buffer> makeBuffer(const BufferDesc& d) override {
    // data=1 means that initial bytes were passed, not how many or which.
    note(fmt("makeBuffer %u usage=%u data=%d", d.size, unsigned(d.usage), d.data != nullptr));
    if (refused(d.label)) return nullptr;
    return make_rcp<rive::ore::testing::FakeBuffer>(d.size, d.usage);
  }
  rcp<Texture> makeTexture(const TextureDesc& d) override {
    note(fmt("makeTexture %ux%u fmt=%u", d.width, d.height, unsigned(d.format)));
    return make_rcp<rive::ore::testing::FakeTexture>(d);
  }
  rcp<Sampler> makeSampler(const SamplerDesc& d) override {
    note("makeSampler");
    return make_rcp<rive::ore::testing::FakeSampler>(d);
  }
  rcp<ShaderModule> makeShaderModule(const ShaderModuleDesc& d) override {
    note(fmt("makeShaderModule stage=%u", unsigned(d.stage)));
    if (refused(d.label)) {
      // The three ways of failing differ: a module leaves its reason in lastError, a pipeline
      // writes to the caller's error string if there is one, and a buffer or layout returns null
      // without a reason.
      setLastError("makeShaderModule: refused");
      return nullptr;
    }
    return make_rcp<rive::ore::testing::FakeModule>(d);
  }
  rcp<BindGroupLayout> makeBindGroupLayout(uint32_t group, const BindGroupLayoutEntry* e, uint32_t n,
                                           const char* label) override {
    note(fmt("makeBindGroupLayout %u n=%u", group, n));
    if (refused(label)) return nullptr;
    return make_rcp<BindGroupLayout>(nullptr, group, e, n);
  }
  rcp<Pipeline> makePipeline(const PipelineDesc& d, std::string* error) override {
    note(fmt("makePipeline layouts=%u", d.bindGroupLayoutCount));
    if (refused(d.label)) {
      if (error) *error = "refused pipeline";
      return nullptr;
    }
    return make_rcp<rive::ore::testing::FakePipeline>(d);
  }
  rcp<BindGroup> makeBindGroup(const BindGroupDesc& d) override {
    note(fmt("makeBindGroup u=%u t=%u s=%u sb=%u", d.uniformBufferCount, d.textureCount, d.samplerCount,
             d.storageBufferCount));
    return make_rcp<rive::ore::testing::FakeBindGroup>(d);
  }
  rcp<RenderPass> beginRenderPass(const RenderPassDesc& d) override {
    note(fmt("beginRenderPass colors=%u view0=%s", d.colorAttachmentCount,
             d.colorAttachments[0].view ? "view" : "null"));
    return make_rcp<LogPass>(this, d, m_log);
  }
  rcp<Pipeline> makeComputePipeline(const ComputePipelineDesc& d, std::string* error) override {
    note("makeComputePipeline");
    if (refused(d.label)) {
      if (error) *error = "refused compute";
      return nullptr;
    }
    // Built from an empty description, so nothing of the compute description can be read back from
    // the pipeline.
    return make_rcp<rive::ore::testing::FakePipeline>(PipelineDesc{});
  }
  rcp<ComputePass> beginComputePass(std::string*) override {
    note("beginComputePass");
    return make_rcp<LogComputePass>(m_log);
  }
  void beginFrame(const ExternalFrame*) override { note("beginFrame"); }
  void endFrame() override { note("endFrame"); }
  // Returns null after logging, so a pass that targets a canvas through this call shows up with
  // view0=null.
  rcp<TextureView> wrapCanvasTexture(rive::gpu::RenderCanvas*) override {
    note("wrapCanvasTexture");
    return nullptr;
  }
  rcp<TextureView> wrapRiveTexture(const rive::gpu::Texture*, uint32_t, uint32_t) override { return nullptr; }
  // Differs from the default of ReplayCaps, which is 1, so a test can tell a copied value from a
  // default.
  uint8_t backendType() const override { return 3; }

 protected:
  rcp<TextureView> makeTextureViewBackend(const TextureViewDesc& d) override {
    note("makeTextureView");
    return make_rcp<rive::ore::testing::FakeView>(d);
  }

 private:
  OreLog* m_log;
};

// A stream written by hand, field by field.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Lowest byte first on any host: 0x01020304 is appended as 04 03 02 01.
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    uint32_t v;
    // Takes the float's bit pattern, not its rounded value: 1.0f is appended as 00 00 80 3F.
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // A blob reference {offset, length, 0}; absent is {0, 0xFFFFFFFF, 0}.
  Bytes& ref(uint64_t offset, uint32_t length) { return u64(offset).u32(length).u32(0); }
  // Not the same as an empty blob: length 0 is a blob that is there and has no bytes, while the
  // all-ones length says there is none.
  Bytes& absent() { return ref(0, 0xFFFFFFFF); }
  // The terminating zero is written too, so text("ab") adds three bytes, and a reference's length
  // must be chosen with that in mind.
  Bytes& text(const char* t) {
    b.insert(b.end(), t, t + std::strlen(t) + 1);
    return *this;
  }
  // Pads with zeros to the next multiple of 8: 13 bytes become 16, and 16 stay 16. It counts from
  // the start of this builder, not of any field.
  Bytes& pad8() {
    while (b.size() % 8) b.push_back(0);
    return *this;
  }
};

}  // namespace deferred_testing
