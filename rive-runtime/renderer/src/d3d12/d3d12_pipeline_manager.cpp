// The persistent pipeline library of the Direct3D 12 backend.
#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "rive/renderer/d3d/shader_cache.hpp"

namespace rive::ulvo {
namespace {

using Microsoft::WRL::ComPtr;

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kLane2Basis = 0x9E3779B97F4A7C15ull;

struct Lane {
  uint64_t h;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * kFnvPrime;
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  // The length always; the bytecode when there is some.
  void shader(const D3D12_SHADER_BYTECODE& s) {
    value(uint64_t(s.BytecodeLength));
    if (s.pShaderBytecode && s.BytecodeLength) h = gpu::splitMixHash(s.pShaderBytecode, s.BytecodeLength, h);
  }
};

static_assert(sizeof(D3D12_BLEND_DESC) == 328);
static_assert(offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, DepthStencilState) + sizeof(D3D12_DEPTH_STENCIL_DESC) -
                  offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, SampleMask) ==
              100);
static_assert(offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, NodeMask) + sizeof(UINT) -
                  offsetof(D3D12_GRAPHICS_PIPELINE_STATE_DESC, IBStripCutValue) ==
              60);
static_assert(sizeof(D3D12_INPUT_ELEMENT_DESC) - offsetof(D3D12_INPUT_ELEMENT_DESC, SemanticIndex) == 24);

std::wstring nameOf(char kind, uint64_t lane1, uint64_t lane2) {
  char text[40];
  snprintf(text, sizeof text, "%c%016llx%016llx", kind, static_cast<unsigned long long>(lane1),
           static_cast<unsigned long long>(lane2));
  return std::wstring(text, text + 33);
}

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(char(uint8_t(c)));
  return s;
}

// What the process read of the two files, and the live libraries by device.
struct PipelineLibraryProcessState {
  std::mutex mutex;
  std::map<ID3D12Device*, std::weak_ptr<PipelineLibrary>> registry;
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

std::filesystem::path namesPath(std::filesystem::path p) { return p.replace_extension(".names"); }

// Text lines: LF ends a line, the CR of a CR LF pair is dropped, empty lines are skipped.
void readNames(const std::filesystem::path& path, std::unordered_set<std::string>& names) {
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
  s.loaded = true;
  std::filesystem::path folder;
  if (s.folderOverridden) {
    folder = s.folderOverride;
  } else {
    gpu::OreShaderCache& cache = gpu::OreShaderCache::instance();
    if (cache.enabled()) folder = cache.folder();
  }
  if (folder.empty()) return;
  s.path = folder / "d3d12-pipelines.bin";
  std::ifstream in(s.path, std::ios::binary | std::ios::ate);
  if (in) {
    const std::streamoff size = in.tellg();
    if (size > 0) {
      auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(size));
      in.seekg(0);
      if (in.read(reinterpret_cast<char*>(bytes->data()), size)) s.bytes = std::move(bytes);
    }
  }
  readNames(namesPath(s.path), s.names);
}

}  // namespace

std::wstring graphicsPipelineName(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d, uint64_t tag) {
  Lane a{kFnvBasis};
  a.value(tag);
  a.shader(d.VS);
  a.shader(d.PS);
  a.shader(d.DS);
  a.shader(d.HS);
  a.shader(d.GS);
  a.bytes(&d.BlendState, 328);
  a.bytes(&d.SampleMask, 100);
  for (UINT i = 0; i < d.InputLayout.NumElements && d.InputLayout.pInputElementDescs; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    if (e.SemanticName) a.bytes(e.SemanticName, strlen(e.SemanticName) + 1);
    a.bytes(&e.SemanticIndex, 24);
  }
  a.bytes(&d.IBStripCutValue, 60);
  a.value(d.Flags);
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
  if (s.path.empty()) return;
  m_path = s.path;
  ComPtr<ID3D12Device1> device1;
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(&device1)))) return;
  std::shared_ptr<const std::vector<uint8_t>> bytes = s.bytes;
  const void* data = bytes ? bytes->data() : nullptr;
  const size_t size = bytes ? bytes->size() : 0;
  if (SUCCEEDED(device1->CreatePipelineLibrary(data, size, IID_PPV_ARGS(&m_library)))) {
    m_bytes = std::move(bytes);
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

PipelineLibrary::~PipelineLibrary() { save(); }

bool PipelineLibrary::dirty() {
  std::lock_guard lock(m_mutex);
  return m_dirty;
}

std::unordered_set<std::string> PipelineLibrary::names() {
  std::lock_guard lock(m_mutex);
  return m_names;
}

template <class Desc>
HRESULT PipelineLibrary::request(const Desc& desc, REFIID riid, void** out) {
  constexpr bool compute = std::is_same_v<Desc, D3D12_COMPUTE_PIPELINE_STATE_DESC>;
  uint64_t tag = 0;
  bool tagged = true;
  if (desc.pRootSignature) {
    UINT size = sizeof tag;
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
  if (SUCCEEDED(hr) && tagged && out && *out) store(name, static_cast<IUnknown*>(*out));
  return hr;
}

HRESULT PipelineLibrary::graphics(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, REFIID riid, void** out) {
  return request(desc, riid, out);
}

HRESULT PipelineLibrary::compute(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, REFIID riid, void** out) {
  return request(desc, riid, out);
}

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

void PipelineLibrary::save() {
  std::lock_guard lock(m_mutex);
  if (!m_library || !m_dirty || m_path.empty()) return;
  const size_t n = m_library->GetSerializedSize();
  if (n == 0) return;
  std::vector<uint8_t> bytes(n, 0);
  if (FAILED(m_library->Serialize(bytes.data(), n))) return;
  std::error_code ec;
  const uintmax_t onDisk = std::filesystem::file_size(m_path, ec);
  const bool write = ec || (m_refusedSize != 0 && m_refusedSize == onDisk) || onDisk < n;
  if (!write) {
    // A file at least as large as this library, other than a refused one, stays.
    m_dirty = false;
    return;
  }
  std::filesystem::path temporary = m_path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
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
  m_refusedSize = 0;
  // The names follow the library file they describe, CR LF ended.
  std::ofstream names(namesPath(m_path), std::ios::binary | std::ios::trunc);
  for (const std::string& name : m_names) names << name << "\r\n";
}

}  // namespace rive::ulvo
