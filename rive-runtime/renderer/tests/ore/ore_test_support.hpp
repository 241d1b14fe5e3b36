// A context with no device behind it, for the shared model and checks, and
// writers of the shader blobs (binding table, reflection, names) as a scene
// file's shader bundle carries them.
#pragma once

#include "rive/renderer/ore/ore_context.hpp"
#include "rive/renderer/ore/ore_layouts.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace rive::ore::testing {

// Lets tests run the shared model and checks with no graphics device. FakeContext hands out fakes
// that pass their descriptors on to the real base classes, while device work is left empty or
// merely recorded. Tests steer it through public fields set before a call, such as recording, rays
// or pipelineRefusal, and afterwards read what it kept, such as passLog. Recording passes write to
// the context's passLog through a pointer, so the context must outlive them. The writers at the
// end build shader blobs byte by byte, and ModuleBlobs turns them into the descriptor a FakeModule
// loads.
class FakeBuffer final : public Buffer {
 public:
  FakeBuffer(uint32_t size, BufferUsage usage) : Buffer(nullptr, size, usage) {}
  void update(const void*, uint32_t, uint32_t) override {}
};

class FakeTexture final : public Texture {
 public:
  explicit FakeTexture(const TextureDesc& d) : Texture(nullptr, d) {}
  // Copies the descriptor only; pointers in it still refer to the caller's data and are good no
  // longer than that data.
  void upload(const TextureUploadDesc& d) override {
    uploads += 1;
    last = d;
  }
  int uploads = 0;
  TextureUploadDesc last;
};

class FakeView final : public TextureView {
 public:
  explicit FakeView(const TextureViewDesc& d) : TextureView(nullptr, d) {}
};

class FakeSampler final : public Sampler {
 public:
  explicit FakeSampler(const SamplerDesc& d) : Sampler(nullptr) { setState(d); }
};

class FakeModule final : public ShaderModule {
 public:
  // loadBindings reads the blobs with the shared code, so entry points and pairs are real although
  // nothing is compiled.
  explicit FakeModule(const ShaderModuleDesc& d) : ShaderModule(nullptr) { loadBindings(d); }
};

class FakeBindGroup final : public BindGroup {
 public:
  explicit FakeBindGroup(const BindGroupDesc& d) : BindGroup(nullptr, d) {}
};

class FakePipeline final : public Pipeline {
 public:
  // Building one does not refuse a bad descriptor: the pipeline tests construct it first, then
  // hand its desc() and bindingTable() to the validator.
  explicit FakePipeline(const PipelineDesc& d) : Pipeline(nullptr, d) {}
  explicit FakePipeline(const ComputePipelineDesc& d) : Pipeline(nullptr, d) {}
};

// Passes that note the calls that reach them (when given a log) as words.
class FakePass final : public RenderPass {
 public:
  FakePass(Context* c, const RenderPassDesc& d, std::vector<std::string>* log = nullptr)
      : RenderPass(nullptr, c, d), m_log(log) {}
  // Takes the pass off the open list if finish was not called, since addOpenPass was given a raw
  // pointer. It also runs after finish and for passes that were never added, so removeOpenPass has
  // to accept a pass that is not listed.
  ~FakePass() override {
    if (context() != nullptr) context()->removeOpenPass(this);
  }
  void setPipeline(Pipeline*) override { note("setPipeline"); }
  void setVertexBuffer(uint32_t, Buffer*, uint32_t) override {}
  void setIndexBuffer(Buffer*, IndexFormat, uint32_t) override {}
  // Notes how many dynamic offsets came, not their values or the group: index 1 with two offsets
  // gives "setBindGroup 1 offsets 2".
  void setBindGroup(uint32_t index, BindGroup*, const uint32_t*, uint32_t count) override {
    note("setBindGroup " + std::to_string(index) + " offsets " + std::to_string(count));
  }
  void setViewport(float, float, float, float, float, float) override {}
  void setScissorRect(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void setStencilReference(uint32_t) override {}
  void setBlendColor(float, float, float, float) override {}
  void draw(uint32_t count, uint32_t instances, uint32_t first, uint32_t firstInstance) override {
    note("draw " + std::to_string(count) + " " + std::to_string(instances) + " " + std::to_string(first) + " " +
         std::to_string(firstInstance));
  }
  // base is signed and comes before firstInstance: drawIndexed(6, 1, 0, -4, 2) is noted as
  // "drawIndexed 6 1 0 -4 2".
  void drawIndexed(uint32_t count, uint32_t instances, uint32_t first, int32_t base, uint32_t firstInstance) override {
    note("drawIndexed " + std::to_string(count) + " " + std::to_string(instances) + " " + std::to_string(first) + " " +
         std::to_string(base) + " " + std::to_string(firstInstance));
  }
  void finish() override {
    if (context() != nullptr) context()->removeOpenPass(this);
  }

 private:
  void note(const std::string& word) {
    if (m_log != nullptr) m_log->push_back(word);
  }
  std::vector<std::string>* m_log;
};

class FakeComputePass final : public ComputePass {
 public:
  // log must not be null here, as the methods write to it without the check that FakePass makes.
  explicit FakeComputePass(std::vector<std::string>* log) : ComputePass(nullptr), m_log(log) {}
  void setPipeline(Pipeline*) override { m_log->push_back("compute setPipeline"); }
  void setBindGroup(uint32_t index, BindGroup*, const uint32_t*, uint32_t) override {
    m_log->push_back("compute setBindGroup " + std::to_string(index));
  }
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    m_log->push_back("dispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
  }
  void finish() override { m_log->push_back("compute finish"); }

 private:
  std::vector<std::string>* m_log;
};

class FakeRayMesh final : public RayMesh {
 public:
  explicit FakeRayMesh(const RayMeshDesc& d) : RayMesh(nullptr) {
    // An indexFormat of 0 means no indices, so vertices are counted instead. Integer division
    // drops a partial triangle: 36 indices give 12, 7 vertices give 2.
    m_triangleCount = (d.indexFormat != 0 ? d.indexCount : d.vertexCount) / 3;
    m_structureSize = 256;
  }
  bool refit() override { return ++refits > 0; }
  int refits = 0;
};

class FakeRayScene final : public RayScene {
 public:
  FakeRayScene() : RayScene(nullptr) {}
  // Replaces the earlier instances, so built shows the latest build only, and a count of 0 empties
  // it.
  bool build(const RayInstance* instances, uint32_t count) override {
    built.assign(instances, instances + count);
    m_instanceCount = count;
    return true;
  }
  std::vector<RayInstance> built;
};

class FakeContext final : public Context {
 public:
  FakeContext() : Context(nullptr) {}
  // Opens the protected feature set so that a test can lower a limit, as VertexLayouts does with
  // maxVertexAttributes.
  Features& mutableFeatures() { return m_features; }

  rcp<Buffer> makeBuffer(const BufferDesc& d) override { return make_rcp<FakeBuffer>(d.size, d.usage); }
  rcp<Texture> makeTexture(const TextureDesc& d) override { return make_rcp<FakeTexture>(d); }
  rcp<Sampler> makeSampler(const SamplerDesc& d) override { return make_rcp<FakeSampler>(d); }
  rcp<ShaderModule> makeShaderModule(const ShaderModuleDesc& d) override {
    // The count goes up before the comparison, so places start at 1 and a refusedModule of 0 never
    // matches. With 2, the first module is made, the second refused and the third made again.
    if (++modulesAsked == refusedModule) {
      setLastError("makeShaderModule: refused");
      return nullptr;
    }
    return make_rcp<FakeModule>(d);
  }
  rcp<BindGroupLayout> makeBindGroupLayout(uint32_t group, const BindGroupLayoutEntry* entries, uint32_t count,
                                           const char*) override {
    layoutsMade += 1;
    return make_rcp<BindGroupLayout>(nullptr, group, entries, count);
  }
  rcp<Pipeline> makePipeline(const PipelineDesc& d, std::string* error) override {
    // A refusal returns before lastPipeline is set, so that field keeps the last accepted
    // descriptor.
    if (!pipelineRefusal.empty()) {
      if (error) *error = pipelineRefusal;
      return nullptr;
    }
    lastPipeline = d;
    return make_rcp<FakePipeline>(d);
  }
  rcp<BindGroup> makeBindGroup(const BindGroupDesc& d) override {
    std::string error;
    // Runs the real check, so a bad group fails here with a null result and a message in the last
    // error. Passing the text through %s keeps a percent sign in it from being read as a format.
    if (!validateBindGroup(this, d, &error)) {
      setLastError("makeBindGroup: %s", error.c_str());
      return nullptr;
    }
    return make_rcp<FakeBindGroup>(d);
  }
  rcp<RenderPass> beginRenderPass(const RenderPassDesc& d) override {
    lastDepth = d.depthAttachment != nullptr ? *d.depthAttachment : DepthAttachment{};
    // Without recording, the pass gets no log and is not tracked as open.
    if (!recording) return make_rcp<FakePass>(this, d);
    auto pass = make_rcp<FakePass>(this, d, &passLog);
    addOpenPass(pass.get());
    return pass;
  }
  rcp<Pipeline> makeComputePipeline(const ComputePipelineDesc& d, std::string* error) override {
    // Without recording, the base class answers, as it does for beginComputePass.
    if (!recording) return Context::makeComputePipeline(d, error);
    return make_rcp<FakePipeline>(d);
  }
  rcp<ComputePass> beginComputePass(std::string* error) override {
    if (!recording) return Context::beginComputePass(error);
    return make_rcp<FakeComputePass>(&passLog);
  }
  bool isDeferred() const override { return recording; }
  rcp<RayMesh> makeRayMesh(const RayMeshDesc& d) override {
    // Stored before rays is looked at, so a refused request can be inspected too.
    lastRayMesh = d;
    return rays ? make_rcp<FakeRayMesh>(d) : nullptr;
  }
  rcp<RayScene> makeRayScene(const RaySceneDesc&) override {
    if (!rays) return nullptr;
    // Sharing ownership keeps the scene readable after the caller lets go of it.
    lastRayScene = make_rcp<FakeRayScene>();
    return lastRayScene;
  }
  void beginFrame(const ExternalFrame*) override {}
  void endFrame() override {}
  rcp<TextureView> wrapCanvasTexture(gpu::RenderCanvas*) override { return nullptr; }
  rcp<TextureView> wrapRiveTexture(const gpu::Texture*, uint32_t, uint32_t) override { return nullptr; }
  uint8_t backendType() const override { return backend; }
  bool featuresKnown() const override { return known; }

  int layoutsMade = 0;
  bool known = true;
  uint8_t backend = 0;
  int modulesAsked = 0;
  int refusedModule = 0;        // the module asked for in that place is refused (0 none)
  std::string pipelineRefusal;  // when set, every pipeline is refused with it
  PipelineDesc lastPipeline;    // its pointers outlive the call only
  DepthAttachment lastDepth;    // of the last pass begun (no view: none); its view outlives the call only
  // A recording device: passes are tracked as open until finished, their calls
  // and those of compute passes (which it then makes) noted in passLog.
  bool recording = false;
  std::vector<std::string> passLog;
  // With rays, ray meshes and scenes are made (the last scene kept); else refused silently.
  bool rays = false;
  RayMeshDesc lastRayMesh;
  rcp<FakeRayScene> lastRayScene;

 protected:
  rcp<TextureView> makeTextureViewBackend(const TextureViewDesc& d) override { return make_rcp<FakeView>(d); }
};

// Blob writers. Binding-table entries are 18 bytes (with the uniform block size)
// unless a test asks for the 14-byte form.
struct TableEntry {
  uint8_t group, binding, kind, stageMask;
  // 0xFFFF means the binding has no native slot in that stage.
  uint16_t vertexSlot = 0xFFFF, fragmentSlot = 0xFFFF, computeSlot = 0xFFFF;
  uint8_t dimension = 0, sampleType = 0, multisampled = 0;
  uint32_t blockSize = 0;
};

// Low byte first, and bits above 16 are dropped: 0x1234 is written as 34 12.
inline void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline std::vector<uint8_t> bindingTableBlob(std::initializer_list<TableEntry> entries,
                                             std::initializer_list<std::pair<uint8_t, uint64_t>> hashes = {},
                                             uint16_t entrySize = 18) {
  std::vector<uint8_t> b = {3, 2};
  // With the two bytes before it, the header is 12 bytes: entry size, entry count in 4 bytes, hash
  // record size 9, hash count. One entry and one hash make 12 + 18 + 9 = 39 bytes.
  put16(b, entrySize);
  put32(b, uint32_t(entries.size()));
  put16(b, 9);
  put16(b, uint16_t(hashes.size()));
  for (const TableEntry& e : entries) {
    const size_t start = b.size();
    b.insert(b.end(), {e.group, e.binding, e.kind, e.stageMask, 0});
    put16(b, e.vertexSlot);
    put16(b, e.fragmentSlot);
    put16(b, e.computeSlot);
    b.insert(b.end(), {e.dimension, e.sampleType, e.multisampled});
    if (entrySize >= 18) put32(b, e.blockSize);
    // The fields fill 14 bytes, or 18 with the block size. A larger entrySize is padded with
    // zeros, so 24 adds 6 bytes that a reader must skip.
    b.resize(start + entrySize, 0);
  }
  for (auto [group, hash] : hashes) {
    b.push_back(group);
    // The hash is written low byte first; with the group byte this makes the 9 bytes the header
    // states.
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(hash >> (8 * i)));
  }
  return b;
}

struct ReflectedEntry {
  uint8_t stage;
  const char* name;
  std::vector<uint16_t> used;
  std::vector<TextureSamplerPair> pairs;
};

// With pairs = true the pair section follows the entry points.
inline std::vector<uint8_t> reflectionBlob(const std::vector<ReflectedEntry>& eps, bool pairs = false) {
  std::vector<uint8_t> b = {uint8_t(eps.size())};
  for (const ReflectedEntry& ep : eps) {
    b.push_back(ep.stage);
    put16(b, uint32_t(strlen(ep.name)));
    b.insert(b.end(), ep.name, ep.name + strlen(ep.name));
    b.push_back(uint8_t(ep.used.size()));
    // Group first, then binding, so the high byte leads, the reverse of put16: key(1, 4) is
    // written as 01 04.
    for (uint16_t k : ep.used) b.insert(b.end(), {uint8_t(k >> 8), uint8_t(k)});
  }
  if (pairs) {
    // The section repeats the entry point count. For two entry points with one pair between them
    // it takes 1 + 1 + 4 + 1 = 7 bytes.
    b.push_back(uint8_t(eps.size()));
    for (const ReflectedEntry& ep : eps) {
      b.push_back(uint8_t(ep.pairs.size()));
      for (const auto& p : ep.pairs)
        b.insert(b.end(), {p.textureGroup, p.textureBinding, p.samplerGroup, p.samplerBinding});
    }
  }
  return b;
}

struct ModuleBlobs {
  std::vector<uint8_t> table, reflection, pairs, names;
  // The descriptor points into these vectors, so they must outlive it and not be resized while it
  // is in use. Empty optional blobs are passed as null with size 0.
  ShaderModuleDesc desc(ShaderStage stage = ShaderStage::fragment) const {
    ShaderModuleDesc d;
    d.stage = stage;
    d.bindingTable = table.data();
    d.bindingTableSize = uint32_t(table.size());
    d.reflection = reflection.empty() ? nullptr : reflection.data();
    d.reflectionSize = uint32_t(reflection.size());
    d.pairs = pairs.empty() ? nullptr : pairs.data();
    d.pairsSize = uint32_t(pairs.size());
    d.bindingNames = names.empty() ? nullptr : names.data();
    d.bindingNamesSize = uint32_t(names.size());
    return d;
  }
};

// Group in the high byte, binding in the low one: key(1, 4) is 0x0104.
inline uint16_t key(uint8_t group, uint8_t binding) { return uint16_t(group << 8 | binding); }

}  // namespace rive::ore::testing
