// The persistent pipeline library of the Direct3D 12 backend.
#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "fixed_shaders.hpp"
#include "rive/renderer/d3d/d3d_check.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"
#include "rive/renderer/d3d11/d3d11_pipeline_manager.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"

namespace rive::ulvo {
namespace {

using Microsoft::WRL::ComPtr;

// The starting values and the multiplier feed every pipeline name. A change to one of them renames
// all pipelines, so those already stored in a library file are no longer found and get created
// again.
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kLane2Basis = 0x9E3779B97F4A7C15ull;

// A running 64-bit hash: each call folds its input into h, so the order of the calls is part of
// the result. Small fields go in byte by byte with FNV-1a steps (xor, then multiply), while shader
// bytecode goes through splitMixHash with the current h as its seed.
struct Lane {
  uint64_t h;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * kFnvPrime;
  }
  // Hashes the object's raw bytes, so a type with padding needs that padding set to a fixed value
  // first.
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  // The length always; the bytecode when there is some.
  void shader(const D3D12_SHADER_BYTECODE& s) {
    // The cast fixes the width at eight bytes. The length also keeps the stages apart: n bytes as
    // DS with no HS hash the lengths n, 0, and the same bytes as HS hash 0, n.
    value(uint64_t(s.BytecodeLength));
    if (s.pShaderBytecode && s.BytecodeLength) h = gpu::splitMixHash(s.pShaderBytecode, s.BytecodeLength, h);
  }
};

// These sizes are the literal byte counts that graphicsPipelineName hashes. Eight render targets
// of 40 bytes and two BOOLs make 328, and each target's last field is one byte followed by three
// of padding.
static_assert(sizeof(D3D12_BLEND_DESC) == 328);
// SampleMask (4), the rasterizer state (44) and the depth-stencil state (52) lie back to back, so
// one run of 100 bytes covers them.
static_assert(offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, DepthStencilState) + sizeof(D3D12_DEPTH_STENCIL_DESC) -
                  offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, SampleMask) ==
              100);
// The run from the strip cut value to the node mask: three 4-byte fields, eight formats (32),
// DSVFormat (4), SampleDesc (8) and NodeMask (4). It starts after the input layout and ends before
// CachedPSO, so it holds no pointers.
static_assert(offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, NodeMask) + sizeof(UINT) -
                  offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, IBStripCutValue) ==
              60);
// Everything in an element after the SemanticName pointer: six 4-byte fields without padding.
static_assert(sizeof(D3D12_INPUT_ELEMENT_DESC) - offsetof(D3D12_INPUT_ELEMENT_DESC, SemanticIndex) == 24);

// One kind letter and two zero-padded 16-digit hex numbers give 1 + 16 + 16 = 33 characters,
// whatever the hashes are. The buffer of 40 leaves room for the terminator.
std::wstring nameOf(char kind, uint64_t lane1, uint64_t lane2) {
  char text[40];
  snprintf(text, sizeof text, "%c%016llx%016llx", kind, static_cast<unsigned long long>(lane1),
           static_cast<unsigned long long>(lane2));
  return std::wstring(text, text + 33);
}

// Names made by nameOf are plain ASCII, so keeping the low byte of each character loses nothing.
// The library calls take the wide form; the name sets and the names file use this one.
std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(char(uint8_t(c)));
  return s;
}

// What the process read of the two files, and the live libraries by device.
struct PipelineLibraryProcessState {
  // Guards all the fields below. forDevice holds it while a PipelineLibrary is constructed, so the
  // constructor reads the state without locking; locking again there would deadlock.
  std::mutex mutex;
  // Weak, so the registry does not keep a library alive: it ends, and saves, when its last user
  // lets go. An expired entry stays until the same device pointer is asked for again.
  std::map<ID3D12Device*, std::weak_ptr<PipelineLibrary>> registry;
  // Shared and const because each library made from these bytes keeps its own reference, which
  // outlives a reset of this state.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  bool loaded = false;
  std::filesystem::path path;
  std::unordered_set<std::string> names;
  bool folderOverridden = false;
  std::filesystem::path folderOverride;
};

PipelineLibraryProcessState& processState() {
  static PipelineLibraryProcessState state;
  return state;
}

// Takes the path by value, since replace_extension changes it in place: d3d12-pipelines.bin gives
// d3d12-pipelines.names beside it.
std::filesystem::path namesPath(std::filesystem::path p) { return p.replace_extension(".names"); }

// Text lines: LF ends a line, the CR of a CR LF pair is dropped, empty lines are skipped.
void readNames(const std::filesystem::path& path, std::unordered_set<std::string>& names) {
  // A file that can't be opened makes the first getline fail, which leaves the set as it was.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.insert(line);
  }
}

// Read once per process, under the state's lock.
void loadFiles(PipelineLibraryProcessState& s) {
  if (s.loaded) return;
  // Set before the reading, so a missing folder or file is not tried again for each new library.
  s.loaded = true;
  std::filesystem::path folder;
  if (s.folderOverridden) {
    folder = s.folderOverride;
  } else {
    gpu::OreShaderCache& cache = gpu::OreShaderCache::instance();
    if (cache.enabled()) folder = cache.folder();
  }
  // The empty path that remains turns the feature off: the constructor then makes no library, and
  // each request goes straight to the device.
  if (folder.empty()) return;
  s.path = folder / "d3d12-pipelines.bin";
  // Opened at the end so that tellg gives the size; the read below first seeks back to the start.
  std::ifstream in(s.path, std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    // An empty file, or a failed tellg (-1), counts as no stored library.
    if (size > 0) {
      auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(size));
      in.seekg(0);
      // The bytes are published only after a complete read, so a short read also leaves the
      // library to start empty.
      if (in.read(reinterpret_cast<char*>(bytes->data()), size)) s.bytes = std::move(bytes);
    }
  }
  readNames(namesPath(s.path), s.names);
}

}  // namespace

// Names a pipeline by content, so the same description gets the same name in a later run. Pointers
// never enter the hash: the shaders go in as bytecode, the semantics as text, and the root
// signature as the caller's tag.
std::wstring graphicsPipelineName(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d, uint64_t tag) {
  Lane a{kFnvBasis};
  a.value(tag);
  a.shader(d.VS);
  a.shader(d.PS);
  a.shader(d.DS);
  a.shader(d.HS);
  a.shader(d.GS);
  // The whole struct is hashed with its padding. Descriptions must therefore start from zeroed
  // memory, or equal states would get different names.
  a.bytes(&d.BlendState, 328);
  a.bytes(&d.SampleMask, 100);
  for (UINT i = 0; i < d.InputLayout.NumElements && d.InputLayout.pInputElementDescs; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    // The terminator is hashed too, so it separates the text from the index that follows.
    if (e.SemanticName) a.bytes(e.SemanticName, strlen(e.SemanticName) + 1);
    a.bytes(&e.SemanticIndex, 24);
  }
  a.bytes(&d.IBStripCutValue, 60);
  a.value(d.Flags);
  // The second lane has another start value and takes the tag last, so a collision in one 64-bit
  // lane does not by itself make two names equal. It covers only VS, PS and tag; all other state
  // is told apart by the first lane alone.
  Lane b{kLane2Basis};
  b.shader(d.VS);
  b.shader(d.PS);
  b.value(tag);
  return nameOf('g', a.h, b.h);
}

std::wstring computePipelineName(const D3D12_COMPUTE_PIPELINE_STATE_DESC& d, uint64_t tag) {
  Lane a{kFnvBasis};
  a.value(tag);
  a.shader(d.CS);
  a.value(d.NodeMask);
  a.value(d.Flags);
  Lane b{kLane2Basis};
  b.shader(d.CS);
  b.value(tag);
  return nameOf('c', a.h, b.h);
}

// Puts the state back to "nothing read", so the next new library loads the files again. A null
// folder selects the shader cache's folder, while a pointer to an empty path turns storing off.
// Libraries still in use live on with their holders, but forDevice no longer finds them.
void PipelineLibrary::resetProcessStateForTesting(const std::filesystem::path* folder) {
  PipelineLibraryProcessState& s = processState();
  std::lock_guard lock(s.mutex);
  s.registry.clear();
  s.bytes.reset();
  s.loaded = false;
  s.path.clear();
  s.names.clear();
  s.folderOverridden = folder != nullptr;
  s.folderOverride = folder ? *folder : std::filesystem::path();
}

// Returns the one live library of the device, or makes it. The lock is held across the
// construction, so two callers asking at once get the same object.
std::shared_ptr<PipelineLibrary> PipelineLibrary::forDevice(ID3D12Device* device) {
  PipelineLibraryProcessState& s = processState();
  std::lock_guard lock(s.mutex);
  auto& entry = s.registry[device];
  if (auto live = entry.lock()) return live;
  std::shared_ptr<PipelineLibrary> library(new PipelineLibrary(device));
  entry = library;
  return library;
}

// Made under the process state's lock (forDevice).
PipelineLibrary::PipelineLibrary(ID3D12Device* device) : m_device(device) {
  PipelineLibraryProcessState& s = processState();
  loadFiles(s);
  // Without a path m_library stays null; request and store both test for that.
  if (s.path.empty()) return;
  m_path = s.path;
  ComPtr<ID3D12Device1> device1;
  // Pipeline libraries need ID3D12Device1. On a device without it, pipelines are still created but
  // never stored.
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(&device1)))) return;
  std::shared_ptr<const std::vector<uint8_t>> bytes = s.bytes;
  const void* data = bytes ? bytes->data() : nullptr;
  const size_t size = bytes ? bytes->size() : 0;
  if (SUCCEEDED(device1->CreatePipelineLibrary(data, size, IID_PPV_ARGS(&m_library)))) {
    // The runtime reads from this memory for as long as the library exists and does not copy it,
    // so the member has to keep the bytes alive.
    m_bytes = std::move(bytes);
    // Names count only together with the library bytes they describe. When the library starts
    // empty, a names file left on disk is ignored.
    if (size) m_names = s.names;
    return;
  }
  m_library.Reset();
  if (!size) return;
  // The driver refused the stored library (as after a driver change): start
  // empty, and let the next save replace the file whatever its size.
  m_refusedSize = size;
  m_dirty = true;
  if (FAILED(device1->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&m_library)))) m_library.Reset();
}

// Runs when the last shared_ptr goes, and writes whatever was stored since the last successful
// save.
PipelineLibrary::~PipelineLibrary() { save(); }

bool PipelineLibrary::dirty() {
  std::lock_guard lock(m_mutex);
  return m_dirty;
}

std::unordered_set<std::string> PipelineLibrary::names() {
  std::lock_guard lock(m_mutex);
  return m_names;
}

// The common path of graphics and compute: find the root signature's tag, derive the name, try the
// library when the name is known, else create on the device and store the result. The caller gets
// a pipeline either way; a failure in the library costs only the time of creating it.
template <class Desc>
HRESULT PipelineLibrary::request(const Desc& desc, REFIID riid, void** out) {
  constexpr bool compute = std::is_same_v<Desc, D3D12_COMPUTE_PIPELINE_STATE_DESC>;
  // No root signature means tag 0 and still a usable name. A signature without a readable tag
  // gives no name, because nothing would tell its layout from another; such a pipeline is created
  // and not stored.
  uint64_t tag = 0;
  bool tagged = true;
  if (desc.pRootSignature) {
    UINT size = sizeof tag;
    // The size goes in as the room available and comes back as the bytes written, so data of
    // another length under this GUID is not taken for a tag.
    tagged = SUCCEEDED(desc.pRootSignature->GetPrivateData(kRootSignatureTagGuid, &size, &tag)) && size == sizeof tag;
  }
  std::wstring name;
  if (tagged) {
    if constexpr (compute)
      name = computePipelineName(desc, tag);
    else
      name = graphicsPipelineName(desc, tag);
  }
  if (m_library && tagged) {
    bool known;
    {
      std::lock_guard lock(m_mutex);
      known = m_names.count(narrow(name)) != 0;
    }
    // Starts as a failure so that an unknown name goes on to the creation below without asking the
    // library.
    HRESULT loaded = E_FAIL;
    if (known) {
      if constexpr (compute)
        loaded = m_library->LoadComputePipeline(name.c_str(), &desc, riid, out);
      else
        loaded = m_library->LoadGraphicsPipeline(name.c_str(), &desc, riid, out);
    }
    if (SUCCEEDED(loaded)) return S_OK;
  }
  HRESULT hr;
  if constexpr (compute)
    hr = m_device->CreateComputePipelineState(&desc, riid, out);
  else
    hr = m_device->CreateGraphicsPipelineState(&desc, riid, out);
  // A success that yields no object leaves nothing to store. The cast holds because each COM
  // interface begins with IUnknown; store then queries for the pipeline interface, whatever riid
  // was asked for.
  if (SUCCEEDED(hr) && tagged && out && *out) store(name, static_cast<IUnknown*>(*out));
  return hr;
}

HRESULT PipelineLibrary::graphics(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, REFIID riid, void** out) {
  return request(desc, riid, out);
}

HRESULT PipelineLibrary::compute(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, REFIID riid, void** out) {
  return request(desc, riid, out);
}

// Takes m_mutex itself, so callers must not hold it.
void PipelineLibrary::store(const std::wstring& name, IUnknown* object) {
  if (!m_library) return;
  ComPtr<ID3D12PipelineState> pipeline;
  if (FAILED(object->QueryInterface(IID_PPV_ARGS(&pipeline)))) return;
  std::lock_guard lock(m_mutex);
  // A name already in the library (as after a failed load) is not stored again.
  if (SUCCEEDED(m_library->StorePipeline(name.c_str(), pipeline.Get()))) {
    m_dirty = true;
    m_names.insert(narrow(name));
  }
}

// Writes the library and then its names, holding the lock throughout so that no pipeline is stored
// between the two. After a failed serialization, write or rename m_dirty stays set, and a later
// call tries again.
void PipelineLibrary::save() {
  std::lock_guard lock(m_mutex);
  if (!m_library || !m_dirty || m_path.empty()) return;
  const size_t n = m_library->GetSerializedSize();
  if (n == 0) return;
  std::vector<uint8_t> bytes(n, 0);
  if (FAILED(m_library->Serialize(bytes.data(), n))) return;
  std::error_code ec;
  const uintmax_t onDisk = std::filesystem::file_size(m_path, ec);
  // A file whose size can't be read, usually an absent one, is written. Otherwise the larger
  // library wins: 800 bytes replace a file of 500, but 500 do not replace 800 unless that file is
  // the refused one. If its size has changed since the refusal, the ordinary rule applies.
  const bool write = ec || (m_refusedSize != 0 && m_refusedSize == onDisk) || onDisk < n;
  if (!write) {
    // A file at least as large as this library, other than a refused one, stays.
    m_dirty = false;
    return;
  }
  // The data goes to a neighbouring file that is then renamed over the old one, so a write cut
  // short leaves the previous library whole.
  std::filesystem::path temporary = m_path;
  temporary += ".tmp";
  {
    // The inner scope closes this stream before the rename, which Windows would refuse while the
    // file is open.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
    // The flush also reports an earlier failed write, since the stream keeps its error state. The
    // file is closed first because Windows does not delete it while it is open here.
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(temporary, ec);
      return;
    }
  }
  std::filesystem::rename(temporary, m_path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return;
  }
  m_dirty = false;
  // The file on disk is now this library's own, so the exception for a refused file ends.
  m_refusedSize = 0;
  // The names follow the library file they describe, CR LF ended.
  std::ofstream names(namesPath(m_path), std::ios::binary | std::ios::trunc);
  for (const std::string& name : m_names) names << name << "\r\n";
}

}  // namespace rive::ulvo

// ---- the pipeline manager --------------------------------------------------------------

namespace rive::gpu {

using Microsoft::WRL::ComPtr;

namespace {

// Part of every root signature tag and so of every pipeline name; a new value orphans the stored
// pipelines.
constexpr uint64_t kRootSignatureTagSeed = 0x071E1257D6C96F23ull;
constexpr uint32_t kMsaa = 4;

// Returns an empty vector if serialization fails. The creation from that blob then fails too and
// is reported through checkD3D.
std::vector<uint8_t> serializeVersion11(const D3D12_ROOT_PARAMETER1* params, UINT count) {
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
  desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  desc.Desc_1_1 = {count, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  ComPtr<ID3DBlob> blob;
  if (FAILED(D3D12SerializeVersionedRootSignature(&desc, &blob, nullptr))) return {};
  const auto* p = static_cast<const uint8_t*>(blob->GetBufferPointer());
  return std::vector<uint8_t>(p, p + blob->GetBufferSize());
}

// Eight parameters: b0 (root CBV), b1 (two root constants), the SRV tables
// t2-t5 and t7-t10, t11, the UAV table u0-u3 and the sampler tables s7-s10 and s11.
std::vector<uint8_t> serializeRootSignature() {
  using F = D3D12_DESCRIPTOR_RANGE_FLAGS;
  // These flags are promises to the driver. With none, the descriptors must be written before the
  // table is set and stay unchanged until the commands have run; dv lifts that for the
  // descriptors, and data lifts it for the contents they point to.
  const F none = D3D12_DESCRIPTOR_RANGE_FLAG_NONE, dv = D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE,
          data = D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;
  // One descriptor in register space 0. APPEND places it right after the previous range, so the
  // order in the array below is the order of the descriptors in the heap.
  auto range = [](D3D12_DESCRIPTOR_RANGE_TYPE t, UINT reg, F f) {
    return D3D12_DESCRIPTOR_RANGE1{t, 1, reg, 0, f, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  };
  const D3D12_DESCRIPTOR_RANGE_TYPE srv = D3D12_DESCRIPTOR_RANGE_TYPE_SRV, uav = D3D12_DESCRIPTOR_RANGE_TYPE_UAV,
                                    smp = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
  const D3D12_DESCRIPTOR_RANGE1 ranges[] = {
      range(srv, 2, none),  range(srv, 3, none),         range(srv, 4, none), range(srv, 5, none),
      range(srv, 7, dv),    range(srv, 8, dv),           range(srv, 9, dv),   range(srv, 10, dv),
      range(srv, 11, dv),   range(uav, 0, F(dv | data)), range(uav, 1, data), range(uav, 2, F(dv | data)),
      range(uav, 3, data),  range(smp, 7, none),         range(smp, 8, none), range(smp, 9, none),
      range(smp, 10, none), range(smp, 11, dv)};
  D3D12_ROOT_PARAMETER1 params[8] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[1].Constants = {1, 0, 2};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  // Each table is a slice of ranges, and the counts add up to its 18 entries. For i = 3, params[5]
  // takes ranges 9 to 12, which are u0-u3. A range inserted above shifts every later start here.
  const UINT first[6] = {0, 4, 8, 9, 13, 17}, count[6] = {4, 4, 1, 4, 4, 1};
  const D3D12_SHADER_VISIBILITY visibility[6] = {D3D12_SHADER_VISIBILITY_ALL,   D3D12_SHADER_VISIBILITY_ALL,
                                                 D3D12_SHADER_VISIBILITY_PIXEL, D3D12_SHADER_VISIBILITY_PIXEL,
                                                 D3D12_SHADER_VISIBILITY_ALL,   D3D12_SHADER_VISIBILITY_PIXEL};
  for (int i = 0; i < 6; ++i) {
    params[2 + i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[2 + i].DescriptorTable = {count[i], ranges + first[i]};
    params[2 + i].ShaderVisibility = visibility[i];
  }
  return serializeVersion11(params, 8);
}

std::vector<uint8_t> serializeAtlasBlurRootSignature() {
  const D3D12_DESCRIPTOR_RANGE1 source{D3D12_DESCRIPTOR_RANGE_TYPE_SRV,           1, 0, 0,
                                       D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE, 0};
  D3D12_ROOT_PARAMETER1 params[2] = {};
  params[kAtlasBlurRootConstants].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register b2, with the struct's size given in 32-bit values, so AtlasBlur must stay a multiple
  // of four bytes.
  params[kAtlasBlurRootConstants].Constants = {2, 0, sizeof(AtlasBlur) / 4};
  params[kAtlasBlurRootConstants].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[kAtlasBlurRootSource].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[kAtlasBlurRootSource].DescriptorTable = {1, &source};
  params[kAtlasBlurRootSource].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  return serializeVersion11(params, 2);
}

// Made from its blob and tagged by its content, so that the library keeps the
// pipelines made on it; null (after an absorbed device loss) is left untagged.
ComPtr<ID3D12RootSignature> makeTaggedRootSignature(ID3D12Device* device, const std::vector<uint8_t>& blob) {
  ComPtr<ID3D12RootSignature> signature;
  checkD3D(device->CreateRootSignature(0, blob.data(), blob.size(), IID_PPV_ARGS(&signature)));
  if (signature) {
    // The tag comes from the serialized bytes, not from the object, so the same layout has the
    // same tag in every run and a changed layout gets new pipeline names.
    const uint64_t tag = splitMixHash(blob.data(), blob.size(), kRootSignatureTagSeed);
    signature->SetPrivateData(ulvo::kRootSignatureTagGuid, sizeof tag, &tag);
  }
  return signature;
}

// A per-instance element advances once per instance; per-vertex data must have step rate 0. Only
// the pointer to the semantic is kept, so the string must outlive the description.
D3D12_INPUT_ELEMENT_DESC element(const char* semantic, DXGI_FORMAT format, UINT slot, UINT offset, bool instance) {
  return {semantic,
          0,
          format,
          slot,
          offset,
          instance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
          instance ? 1u : 0u};
}

D3D12_SHADER_BYTECODE bytecode(const unsigned char* code, size_t size) { return {code, size}; }

}  // namespace

// Serialized once, on first use. The manager's root signature and d3d12RootSignatureTag both read
// this blob.
const std::vector<uint8_t>& d3d12RootSignatureBlob() {
  static const std::vector<uint8_t> blob = serializeRootSignature();
  return blob;
}

const std::vector<uint8_t>& d3d12AtlasBlurRootSignatureBlob() {
  static const std::vector<uint8_t> blob = serializeAtlasBlurRootSignature();
  return blob;
}

// Gives the tag without needing a device. It must use the same blob and seed as
// makeTaggedRootSignature, or names computed from it would not match.
uint64_t d3d12RootSignatureTag() {
  const std::vector<uint8_t>& blob = d3d12RootSignatureBlob();
  return splitMixHash(blob.data(), blob.size(), kRootSignatureTagSeed);
}

D3D12PipelineManager::D3D12PipelineManager(ComPtr<ID3D12Device> device, const D3DBackendCapabilities& capabilities,
                                           uint32_t shaderCompilationMode)
    : D3DPipelineManager(ShaderCompilationMode(shaderCompilationMode), std::move(device), capabilities, "vs_5_1",
                         "ps_5_1") {
  // this->device() is needed because the parameter of the same name was moved into the base class
  // and is empty by now.
  m_rootSignature = makeTaggedRootSignature(this->device(), d3d12RootSignatureBlob());
}

// The worker has to stop here: this class's members are destroyed before the base destructor runs,
// and a pipeline still being linked would use them.
D3D12PipelineManager::~D3D12PipelineManager() { stopWorker(); }

ulvo::PipelineLibrary* D3D12PipelineManager::pipelineLibrary() {
  // Fetched at the first pipeline, which is also when the stored files may be read. Managers on
  // the same device share one library.
  if (!m_pipelineLibrary) m_pipelineLibrary = ulvo::PipelineLibrary::forDevice(device());
  return m_pipelineLibrary.get();
}

// The common start of the built-in pipelines. The zeroed rest means no depth, no stencil and no
// depth format; callers add shaders, any input layout and the target format.
D3D12_GRAPHICS_PIPELINE_STATE_DESC D3D12PipelineManager::fixedPipeline() const {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d;
  memset(&d, 0, sizeof d);  // padding takes part in the library's names
  d.pRootSignature = m_rootSignature.Get();
  d.SampleMask = 0xFFFFFFFFu;
  d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  d.RasterizerState.CullMode = D3D12_CULL_MODE_BACK;
  d.BlendState.RenderTarget[0] = {FALSE,
                                  FALSE,
                                  D3D12_BLEND_ONE,
                                  D3D12_BLEND_ZERO,
                                  D3D12_BLEND_OP_ADD,
                                  D3D12_BLEND_ONE,
                                  D3D12_BLEND_ZERO,
                                  D3D12_BLEND_OP_ADD,
                                  D3D12_LOGIC_OP_NOOP,
                                  0xF};
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  d.NumRenderTargets = 1;
  d.SampleDesc = {1, 0};
  return d;
}

void D3D12PipelineManager::makeGradientPipeline(DXGI_FORMAT format) {
  const D3D12_INPUT_ELEMENT_DESC layout[] = {element("KC", DXGI_FORMAT_R32G32B32A32_UINT, 0, 0, true)};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc = fixedPipeline();
  psoDesc.VS = bytecode(shader::grad::vert::g_main, std::size(shader::grad::vert::g_main));
  psoDesc.PS = bytecode(shader::grad::frag::g_main, std::size(shader::grad::frag::g_main));
  // The description only points at the local array, which lives until graphics returns.
  psoDesc.InputLayout = {layout, UINT(std::size(layout))};
  psoDesc.RTVFormats[0] = format;
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&m_gradientPipeline)));
}

void D3D12PipelineManager::makeTessellationPipeline() {
  // Appended offsets pack the four 16-byte elements at 0, 16, 32 and 48, so one instance takes 64
  // bytes.
  const D3D12_INPUT_ELEMENT_DESC layout[] = {
      element("QD", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT, true),
      element("RD", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT, true),
      element("UC", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT, true),
      element("XB", DXGI_FORMAT_R32G32B32A32_UINT, 0, D3D12_APPEND_ALIGNED_ELEMENT, true)};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc = fixedPipeline();
  psoDesc.VS = bytecode(shader::tess::vert::g_main, std::size(shader::tess::vert::g_main));
  psoDesc.PS = bytecode(shader::tess::frag::g_main, std::size(shader::tess::frag::g_main));
  psoDesc.InputLayout = {layout, UINT(std::size(layout))};
  psoDesc.RTVFormats[0] = DXGI_FORMAT_R32G32B32A32_UINT;
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&m_tesselationPipeline)));
}

// The fill differs from the stroke in pixel shader, blend operation and cull mode.
void D3D12PipelineManager::makeFeatherAtlasPipelines() {
  const D3D12_INPUT_ELEMENT_DESC layout[] = {
      element("YB", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT, false),
      element("ZB", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D12_APPEND_ALIGNED_ELEMENT, false)};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc = fixedPipeline();
  psoDesc.VS = bytecode(shader::atlas::vert::g_main, std::size(shader::atlas::vert::g_main));
  psoDesc.PS = bytecode(shader::atlas::stroke::g_main, std::size(shader::atlas::stroke::g_main));
  psoDesc.InputLayout = {layout, UINT(std::size(layout))};
  psoDesc.RTVFormats[0] = DXGI_FORMAT_R16_FLOAT;
  // With MAX the blend factors play no part and overlapping strokes keep the larger value: 0.4
  // drawn over 0.7 leaves 0.7.
  psoDesc.BlendState.RenderTarget[0] = {TRUE,
                                        FALSE,
                                        D3D12_BLEND_ONE,
                                        D3D12_BLEND_ONE,
                                        D3D12_BLEND_OP_MAX,
                                        D3D12_BLEND_ONE,
                                        D3D12_BLEND_ONE,
                                        D3D12_BLEND_OP_MAX,
                                        D3D12_LOGIC_OP_NOOP,
                                        0xF};
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&m_featherAtlasStrokePipeline)));
  psoDesc.PS = bytecode(shader::atlas::fill::g_main, std::size(shader::atlas::fill::g_main));
  // Both factors are ONE, so the fill's triangles sum up: 0.4 and 0.7 give 1.1, which the float
  // target holds without clamping. Both facings must draw for the sum to include each triangle.
  psoDesc.BlendState.RenderTarget[0].BlendOp = D3D12_BLEND_OP_ADD;
  psoDesc.BlendState.RenderTarget[0].BlendOpAlpha = D3D12_BLEND_OP_ADD;
  psoDesc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&m_featherAtlasFillPipeline)));
}

// A triangle over the viewport on the blur's root signature (its source view
// at t0): no input, both facings, blending off.
D3D12_GRAPHICS_PIPELINE_STATE_DESC D3D12PipelineManager::fullScreenPipeline(D3D12_SHADER_BYTECODE ps,
                                                                            DXGI_FORMAT format) {
  // Made on first use and shared by the blur and MSAA load pipelines. The member owns it; the
  // description holds only a plain pointer.
  if (!m_atlasBlurRootSignature)
    m_atlasBlurRootSignature = makeTaggedRootSignature(device(), d3d12AtlasBlurRootSignatureBlob());
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc = fixedPipeline();
  psoDesc.pRootSignature = m_atlasBlurRootSignature.Get();
  psoDesc.VS = bytecode(shader::msaa_load::vert::g_main, std::size(shader::msaa_load::vert::g_main));
  psoDesc.PS = ps;
  psoDesc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  psoDesc.RTVFormats[0] = format;
  return psoDesc;
}

// The Direct3D 11 context's blur.
void D3D12PipelineManager::makeAtlasBlurPipeline() {
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc = fullScreenPipeline(
      bytecode(shader::atlas_blur::frag::g_main, std::size(shader::atlas_blur::frag::g_main)), DXGI_FORMAT_R16_FLOAT);
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&m_atlasBlurPipeline)));
}

ID3D12PipelineState* D3D12PipelineManager::msaaLoadPipeline(DXGI_FORMAT format, uint32_t sampleCount) {
  // One pipeline per format and sample count, since both are fixed in the pipeline and must match
  // the target. If creation yields nothing the entry stays null, and the next call tries again.
  ComPtr<ID3D12PipelineState>& pipeline = m_msaaLoadPipelines[{format, sampleCount}];
  if (pipeline) return pipeline.Get();
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc =
      fullScreenPipeline(bytecode(shader::msaa_load::frag::g_main, std::size(shader::msaa_load::frag::g_main)), format);
  psoDesc.SampleDesc = {sampleCount, 0};
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&pipeline)));
  return pipeline.Get();
}

std::unique_ptr<D3D12PixelShader> D3D12PipelineManager::makePixelShader(ID3DBlob* blob) {
  auto result = std::make_unique<D3D12PixelShader>();
  result->blob = blob;
  return result;
}

// The Direct3D 11 layouts of the draw types, which Direct3D 12 describes alike.
std::vector<D3D12_INPUT_ELEMENT_DESC> d3d12DrawInputLayout(uint8_t drawType) {
  std::vector<D3D12_INPUT_ELEMENT_DESC> out;
  if (drawType == 23) return out;  // no vertex shader here
  // The slot class can be cast because both APIs number per-vertex 0 and per-instance 1. The
  // semantic names are copied as pointers only.
  for (const D3D11_INPUT_ELEMENT_DESC& e : drawInputLayout(drawType))
    out.push_back({e.SemanticName, e.SemanticIndex, e.Format, e.InputSlot, e.AlignedByteOffset,
                   D3D12_INPUT_CLASSIFICATION(e.InputSlotClass), e.InstanceDataStepRate});
  return out;
}

std::unique_ptr<D3D12VertexShader> D3D12PipelineManager::makeVertexShader(uint8_t drawType, ID3DBlob* blob) {
  auto result = std::make_unique<D3D12VertexShader>();
  for (const D3D12_INPUT_ELEMENT_DESC& e : d3d12DrawInputLayout(drawType)) {
    // The array bounds the copy and further elements are left out, so it must have room for the
    // longest draw layout.
    if (result->elementCount == std::size(result->elements)) break;
    result->elements[result->elementCount++] = e;
  }
  result->blob = blob;
  return result;
}

D3D12_GRAPHICS_PIPELINE_STATE_DESC D3D12PipelineManager::describeDrawPipeline(const DrawPipelineProps& props,
                                                                              const D3D12VertexShader& vs,
                                                                              const D3D12PixelShader& ps) const {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d;
  // Zeroed for the same reason as in fixedPipeline: the padding is hashed into the name. The
  // result points into vs and ps, which must stay alive until the pipeline is made.
  memset(&d, 0, sizeof d);
  d.pRootSignature = m_rootSignature.Get();
  if (vs.blob) d.VS = {vs.blob->GetBufferPointer(), vs.blob->GetBufferSize()};
  if (ps.blob) d.PS = {ps.blob->GetBufferPointer(), ps.blob->GetBufferSize()};
  d.InputLayout = {vs.elements, vs.elementCount};
  D3D12_RASTERIZER_DESC& r = d.RasterizerState;
  // Draw type 24 stays solid even when wireframe is on.
  r.FillMode = props.wireframe && props.drawType != 24 ? D3D12_FILL_MODE_WIREFRAME : D3D12_FILL_MODE_SOLID;
  // Both facings draw: fills take their winding's sign from the facing of
  // each triangle, as on Direct3D 11.
  r.CullMode = D3D12_CULL_MODE_NONE;
  // Must be set explicitly, as the zeroed description would turn depth clipping off.
  r.DepthClipEnable = TRUE;
  const bool blend = props.shaderMiscFlags & 0x1;
  // Bit 0x1 blends and writes, 0x200 writes without blending. With neither, the target stays bound
  // but the mask is 0 and no colour reaches it.
  const UINT8 writeMask = props.shaderMiscFlags & (0x1 | 0x200) ? 0xF : 0;
  d.BlendState.RenderTarget[0] = {
      blend ? TRUE : FALSE, FALSE,           D3D12_BLEND_ONE,           D3D12_BLEND_INV_SRC_ALPHA,
      D3D12_BLEND_OP_ADD,   D3D12_BLEND_ONE, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_OP_ADD,
      D3D12_LOGIC_OP_NOOP,  writeMask};
  d.SampleMask = 0xFFFFFFFFu;
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  d.NumRenderTargets = 1;
  // The 0x800 flag wins over unorm16Target when both are set.
  d.RTVFormats[0] = props.shaderMiscFlags & 0x800 ? DXGI_FORMAT_R16G16B16A16_FLOAT
                    : props.unorm16Target         ? DXGI_FORMAT_R16G16B16A16_UNORM
                                                  : DXGI_FORMAT_R8G8B8A8_UNORM;
  d.DSVFormat = DXGI_FORMAT_UNKNOWN;
  d.SampleDesc = {1, 0};
  return d;
}

static_assert(D3D12_STENCIL_OP_INCR == 7 && D3D12_STENCIL_OP_DECR_SAT == 5 && D3D12_COMPARISON_FUNC_NOT_EQUAL == 6 &&
              D3D12_COMPARISON_FUNC_GREATER == 5 && D3D12_DEPTH_WRITE_MASK_ALL == 1);

// Joins the two flag sets for the state lookup. They are kept apart in the request because only
// shaderMiscFlags enters the shader key; the state flags enter the MSAA part of pipelineKey.
static MSAAPipelineState msaaDrawState(const PipelineRequest& request) {
  return msaaPipelineState(DrawType(request.drawType), InterlockMode(request.interlockMode),
                           request.shaderMiscFlags | request.msaaStateMiscFlags, request.drawContents,
                           request.fixedFunctionColorOutput, request.blendMode);
}

// The draw's depth, stencil, cull and blend state, as the Direct3D 11 context
// sets them per draw: source-over blending always (an advanced blend's shader
// outputs what source-over turns into the blend), colour writes as the state
// says, and the stencil reference set by the flush.
void D3D12PipelineManager::describeMsaaState(const PipelineRequest& request,
                                             D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) const {
  // Works on a description already filled by describeDrawPipeline: the blend factors and
  // operations set there stay, while culling, blend enable, write mask, depth format and sample
  // count are replaced.
  const MSAAPipelineState s = msaaDrawState(request);
  d.RasterizerState.CullMode = s.cullFace == CullFace::front  ? D3D12_CULL_MODE_FRONT
                               : s.cullFace == CullFace::back ? D3D12_CULL_MODE_BACK
                                                              : D3D12_CULL_MODE_NONE;
  d3dDepthStencilDesc(s, d.DepthStencilState);
  D3D12_RENDER_TARGET_BLEND_DESC& blend = d.BlendState.RenderTarget[0];
  blend.BlendEnable = TRUE;
  blend.RenderTargetWriteMask = s.colorWrite ? 0xF : 0;
  d.DSVFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
  d.SampleDesc = {request.sampleCount > 1 ? UINT(request.sampleCount) : 1u, 0};
}

uint64_t D3D12PipelineManager::pipelineKey(const PipelineRequest& request, const PlatformFeatures*) const {
  uint64_t k = shaderKey(request.drawType, request.shaderFeatures, request.interlockMode, request.shaderMiscFlags);
  if (request.interlockMode == kMsaa) {
    // What the draw's depth, stencil, blend and sample state come from.
    static_assert((kMsaaStateMiscMask >> kMsaaClipLevelMiscShift) < 32);
    // Sixteen bits: draw contents in 0-8, the clip-level flags in 9-13, fixed-function colour in
    // 14, multisampling in 15. Contents 0x3, level bits 2, fixed-function colour and four samples
    // give 0x3 | 0x400 | 0x4000 | 0x8000 = 0xC403.
    const uint64_t state = uint64_t(request.drawContents & 0x1FF) |
                           uint64_t(request.msaaStateMiscFlags >> kMsaaClipLevelMiscShift & 0x1F) << 9 |
                           uint64_t(request.fixedFunctionColorOutput) << 14 | uint64_t(request.sampleCount > 1) << 15;
    k = k << 16 | state;
  }
  // The two lowest bits are wireframe (bit 1) and the 16-bit unorm target (bit 0), for every
  // interlock mode.
  return ((k << 1 | uint64_t(request.wireframe)) << 1) | uint64_t(request.unorm16Target);
}

std::unique_ptr<D3D12Pipeline> D3D12PipelineManager::linkPipeline(const PipelineRequest& request,
                                                                  const D3D12VertexShader& vs,
                                                                  const D3D12PixelShader& ps, const PlatformFeatures*) {
  auto result = std::make_unique<D3D12Pipeline>();
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc = describeDrawPipeline(request, vs, ps);
  // Must come after describeDrawPipeline, whose single-sample, depthless state it overrides.
  if (request.interlockMode == kMsaa) describeMsaaState(request, psoDesc);
  // If checkD3D absorbs a device loss, the result is still returned, with a null pipeline state.
  checkD3D(pipelineLibrary()->graphics(psoDesc, IID_PPV_ARGS(&result->m_d3dPipelineState)));
  return result;
}

}  // namespace rive::gpu
