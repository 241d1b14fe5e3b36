// Graphics and compute pipeline states from our shader blobs, checked against
// their root signature, and pipeline libraries with their serialised form.
//
// A serialised library: "UPLB", format version, the adapter's LUID (8 bytes),
// entry count; then per entry: kind (0 graphics, 1 compute), the description's
// content key (8 bytes), the name's length in UTF-16 units and the units; and
// last a 64-bit FNV-1a of everything before it. A load names the stored
// pipeline and gives its description again (as the platform requires); the
// description must be the one stored.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <cstring>
#include <type_traits>

#include "fnv1a.h"
#include "shader_blob.h"

namespace ulvo::d3d12 {
namespace {

// Upper-cases a semantic name so that names compare without regard to case, as Direct3D wants;
// null gives an empty string. The cast to uint8_t matters because toupper is undefined for
// negative values, which a plain char above 127 may have.
std::string upper(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r) c = char(toupper(uint8_t(c)));
  return r;
}

// A running FNV-1a: each call carries on from `h`, so the order of the calls is part of the
// result. Reordering, adding or dropping a field in a key function changes the keys, and pipelines
// in libraries serialised earlier would then no longer match their descriptions.
struct Hasher {
  uint64_t h = text::kFnv1aBasis;
  void bytes(const void* p, size_t n) {
    // Null or empty pieces leave the hash as it was, so an absent shader adds no bytes of its own.
    if (p && n) h = text::fnv1a64(static_cast<const uint8_t*>(p), n, h);
  }
  template <class T>
  void value(const T& v) {
    // Takes the object's bytes as they lie in memory. That suits plain values but not structures
    // with pointers, whose addresses differ from run to run; shaders and semantic names are
    // therefore hashed by content.
    bytes(&v, sizeof v);
  }
  void shader(const D3D12_SHADER_BYTECODE& s) {
    // The length goes in first so that the border between two shaders counts: stages of 100 and 50
    // bytes hash differently from stages of 50 and 100 that join to the same bytes.
    value(s.BytecodeLength);
    bytes(s.pShaderBytecode, s.BytecodeLength);
  }
};

// Whatever is neither vertex nor pixel is called compute; those three are the stages the pipeline
// makers below ask for.
const char* stageName(softgpu::Stage s) {
  return s == softgpu::Stage::Vertex ? "Vertex Shader" : s == softgpu::Stage::Pixel ? "Pixel Shader" : "Compute Shader";
}

// The register class in Direct3D's words, for the mismatch message in program(). A hidden counter
// does not reach it, since rootBinds accepts that class before a message is needed.
const char* className(softgpu::RegisterClass c) {
  switch (c) {
    case softgpu::RegisterClass::B:
      return "CBV";
    case softgpu::RegisterClass::T:
      return "SRV";
    case softgpu::RegisterClass::U:
      return "UAV";
    default:
      return "Sampler";
  }
}

}  // namespace

// Whether the root signature binds register `reg` of class `cls` in `space`
// for `stage` (the hidden UAV counters are ours, not the root signature's).
bool rootBinds(const RootLayout& root, softgpu::Stage stage, softgpu::RegisterClass cls, uint32_t reg, uint32_t space) {
  if (cls == softgpu::RegisterClass::UCounter) return true;
  // `parameters` and `ranges` run in parallel: ranges[i] holds the descriptor ranges of parameter
  // i when that parameter is a table.
  for (size_t i = 0; i < root.parameters.size(); ++i) {
    const D3D12_ROOT_PARAMETER1& p = root.parameters[i];
    if (!visibleTo(p.ShaderVisibility, stage)) continue;
    switch (p.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        // UINT(-1) descriptors means an unbounded range, which takes every register from its base
        // up. The bound is tested by subtraction because base plus count could overflow, and reg
        // >= base comes first so that the subtraction cannot wrap. With base 4 and 3 descriptors,
        // register 6 gives 2 < 3 and is bound; register 7 gives 3 and is not.
        for (const auto& r : root.ranges[i])
          if (registerClass(r.RangeType) == cls && r.RegisterSpace == space && reg >= r.BaseShaderRegister &&
              (r.NumDescriptors == UINT(-1) || reg - r.BaseShaderRegister < r.NumDescriptors))
            return true;
        break;
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        // Root constants reach the shader as a constant buffer, so they satisfy class B and no
        // other.
        if (cls == softgpu::RegisterClass::B && p.Constants.ShaderRegister == reg && p.Constants.RegisterSpace == space)
          return true;
        break;
      default:
        // The remaining kinds are root descriptors, which bind exactly one register each, so
        // equality is enough.
        if (registerClass(p.ParameterType) == cls && p.Descriptor.ShaderRegister == reg &&
            p.Descriptor.RegisterSpace == space)
          return true;
        break;
    }
  }
  // Static samplers live beside the parameters rather than among them, so they need a search of
  // their own.
  if (cls == softgpu::RegisterClass::S)
    for (const auto& s : root.staticSamplers)
      if (visibleTo(s.ShaderVisibility, stage) && s.ShaderRegister == reg && s.RegisterSpace == space) return true;
  return false;
}

namespace {

// Decodes a shader blob of the stage; an empty string when it is one.
std::string program(const D3D12_SHADER_BYTECODE& code, softgpu::Stage stage, const RootLayout* root,
                    std::shared_ptr<const softgpu::Program>& out, softgpu::Reflection* reflection = nullptr) {
  // The checks run from cheap to costly and the first failure gives the message. `out` may already
  // be set when the root signature check fails, so a caller must go by the returned string and not
  // by `out`; `reflection` is filled on success alone.
  softgpu::Reflection refl;
  std::vector<uint32_t> spirv;
  std::string why;
  // The null test comes first, so missing bytecode leaves `why` empty and is reported as "no
  // bytecode".
  if (!code.pShaderBytecode || !softgpu::readShaderBlob(code.pShaderBytecode, code.BytecodeLength, refl, spirv, &why))
    return std::string(stageName(stage)) + ": " + (why.empty() ? "no bytecode" : why);
  if (refl.stage != stage) return std::string(stageName(stage)) + ": the bytecode is for another stage";
  out = softgpu::decodeProgram(spirv.data(), spirv.size(), stage == softgpu::Stage::Compute ? 0 : 16, &why);
  if (!out) return std::string(stageName(stage)) + ": " + why;
  // An array is checked register by register, because different ranges may cover its parts: a
  // resource at register 2 with count 3 needs 2, 3 and 4 bound, and the message names the first
  // that is not.
  if (root)
    for (const softgpu::ResourceUse& r : out->resources)
      for (uint32_t k = 0; k < r.count; ++k)
        if (!rootBinds(*root, stage, r.cls, r.reg + k, r.space))
          return format(
              "Root Signature doesn't match %s: Shader %s register %u (space %u) is not bound in the root "
              "signature",
              stageName(stage), className(r.cls), r.reg + k, r.space);
  if (reflection) *reflection = std::move(refl);
  return {};
}

}  // namespace

// A key by content: shader code and input elements are read through their pointers, so two
// descriptions in different memory get the same key when their hashed contents agree.
// StorePipeline keeps this key and loadPipeline computes it again for comparison.
uint64_t graphicsKey(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
  Hasher h;
  h.shader(d.VS);
  h.shader(d.PS);
  h.shader(d.DS);
  h.shader(d.HS);
  h.shader(d.GS);
  h.value(d.BlendState);
  h.value(d.SampleMask);
  h.value(d.RasterizerState);
  h.value(d.DepthStencilState);
  // The pointer is tested along with the count, so a null element array adds nothing and is not
  // followed.
  for (UINT i = 0; i < d.InputLayout.NumElements && d.InputLayout.pInputElementDescs; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    // Upper case here as in the input layout, so that "Position" and "POSITION" describe the same
    // pipeline.
    std::string name = upper(e.SemanticName);
    // The extra byte is the string's terminating zero; it keeps the end of the name apart from the
    // index that follows.
    h.bytes(name.data(), name.size() + 1);
    h.value(e.SemanticIndex), h.value(e.Format), h.value(e.InputSlot), h.value(e.AlignedByteOffset);
    h.value(e.InputSlotClass), h.value(e.InstanceDataStepRate);
  }
  h.value(d.IBStripCutValue), h.value(d.PrimitiveTopologyType), h.value(d.NumRenderTargets);
  // RTVFormats is hashed as a whole array, including the slots past NumRenderTargets, so a
  // description given again at load must repeat those as well.
  h.value(d.RTVFormats), h.value(d.DSVFormat), h.value(d.SampleDesc), h.value(d.Flags);
  return h.h;
}

uint64_t computeKey(const D3D12_COMPUTE_PIPELINE_STATE_DESC& d) {
  Hasher h;
  h.shader(d.CS);
  h.value(d.Flags);
  return h.h ^ 1;  // never equal to a graphics key of the same bytes
}

// Serves both CreateGraphicsPipelineState and a library load, so messages name the create call in
// either case. Both callers clear *out beforehand, and the refusals here leave it null.
HRESULT Device::makeGraphicsPipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d, REFIID riid, void** out) {
  auto fail = [&](const std::string& why) {
    error("CreateGraphicsPipelineState: " + why, D3D12_MESSAGE_ID_UNKNOWN);
    return E_INVALIDARG;
  };
  // The cast gives null both for a null pointer and for a root signature object of some other
  // implementation.
  auto* root = dynamic_cast<RootSignature*>(d.pRootSignature);
  if (!root) return fail("no root signature of this device (our shaders carry none of their own)");
  if (d.DS.pShaderBytecode || d.HS.pShaderBytecode || d.GS.pShaderBytecode)
    return fail("hull, domain and geometry shaders are not available");
  if (d.StreamOutput.NumEntries) return fail("stream output is not available");
  if (d.NumRenderTargets > 8) return fail("more than 8 render targets");
  if (d.SampleDesc.Count != 1 && d.SampleDesc.Count != 4) return fail("only 1 or 4 samples are available");
  // `hold` takes over the new object's first reference without adding one, so each refusal below
  // releases the half-built pipeline on return. Detach at the end gives that reference up to
  // answer().
  auto* p = new PipelineState(this);
  ComPtr<PipelineState> hold;
  hold.Attach(p);
  softgpu::Reflection vsRefl;
  std::string why = program(d.VS, softgpu::Stage::Vertex, &root->layout, p->vs, &vsRefl);
  // The pixel shader is optional, as depth-only pipelines have none; a missing vertex shader has
  // already been refused by program(). The test of `why` keeps a vertex shader's message from
  // being overwritten.
  if (why.empty() && d.PS.pShaderBytecode) why = program(d.PS, softgpu::Stage::Pixel, &root->layout, p->ps);
  if (!why.empty()) return fail(why);
  // For each input slot, the byte just past the last element placed there, which is where an
  // appended element goes.
  uint32_t next[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (UINT i = 0; i < d.InputLayout.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    const uint32_t bytes = softgpu::formatBytes(e.Format);
    // The slot must be checked before it indexes `next`. A format of zero bytes is one that cannot
    // be fetched as a vertex element.
    if (e.InputSlot >= D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || !bytes ||
        softgpu::formatIsBlockCompressed(e.Format))
      return fail(format("input element %u has a bad slot or format", i));
    // Three floats followed by an appended pair of floats in the same slot land at offsets 0 and
    // 12, and next[slot] becomes 20. An explicit offset moves the append point too: 4 bytes placed
    // at 32 make the next appended element start at 36.
    const uint32_t offset =
        e.AlignedByteOffset == D3D12_APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
    next[e.InputSlot] = offset + bytes;
    p->layout.push_back({upper(e.SemanticName), e.SemanticIndex, e.Format, e.InputSlot, offset,
                         e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, e.InstanceDataStepRate});
  }
  // Each input the vertex shader reads needs an element of the same semantic and index; elements
  // that the shader does not read are allowed. The comparison is exact and the layout's names are
  // in upper case, so the reflected names must be as well.
  for (const auto& in : vsRefl.inputs) {
    // Built-in inputs such as the vertex id come from the pipeline itself and have no place in the
    // input layout.
    if (in.builtin != softgpu::kNoBuiltin) continue;
    bool found = false;
    for (const auto& e : p->layout) found |= e.semantic == in.semantic && e.index == in.index;
    if (!found)
      return fail("the vertex shader input " + in.semantic + std::to_string(in.index) + " is not in the input layout");
  }
  p->blend = d3d11::soft::blendState(d.BlendState);
  p->raster = d3d11::soft::rasterizerState(d.RasterizerState);
  p->depthStencil = d3d11::soft::depthStencilState(d.DepthStencilState);
  p->sampleMask = d.SampleMask;
  p->topologyType = d.PrimitiveTopologyType;
  // Kept with the pipeline because StorePipeline and GetCachedBlob need it after the caller's
  // description is gone.
  p->key = graphicsKey(d);
  return answer(hold.Detach(), riid, out);
}

HRESULT Device::makeComputePipeline(const D3D12_COMPUTE_PIPELINE_STATE_DESC& d, REFIID riid, void** out) {
  auto* root = dynamic_cast<RootSignature*>(d.pRootSignature);
  auto fail = [&](const std::string& why) {
    error("CreateComputePipelineState: " + why, D3D12_MESSAGE_ID_CREATECOMPUTEPIPELINESTATE_INVALID_SHADER);
    return E_INVALIDARG;
  };
  if (!root) return fail("no root signature of this device (our shaders carry none of their own)");
  auto* p = new PipelineState(this);
  ComPtr<PipelineState> hold;
  hold.Attach(p);
  // Recorded so that a library stores the right kind and a graphics load cannot take this
  // pipeline's entry.
  p->compute = true;
  std::string why = program(d.CS, softgpu::Stage::Compute, &root->layout, p->cs);
  if (!why.empty()) return fail(why);
  p->key = computeKey(d);
  return answer(hold.Detach(), riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                                              REFIID riid, void** out) {
  // Cleared before any check, so the caller finds null after every failure. A removed device is
  // reported ahead of bad arguments.
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc) return E_INVALIDARG;
  return makeGraphicsPipeline(*desc, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                                             void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc) return E_INVALIDARG;
  return makeComputePipeline(*desc, riid, out);
}

// The blob is just the 8-byte content key in the machine's byte order, with no shader code in it.
HRESULT STDMETHODCALLTYPE PipelineState::GetCachedBlob(ID3DBlob** blob) {
  if (!blob) return E_INVALIDARG;
  std::vector<uint8_t> bytes(sizeof key);
  memcpy(bytes.data(), &key, sizeof key);
  *blob = makeBlob(std::move(bytes));
  return S_OK;
}

// ---- pipeline libraries -------------------------------------------------------------

namespace {

// Stored little-endian, the low byte 0x55 comes first, so the file begins with the letters in
// reading order.
constexpr uint32_t kLibraryMagic = 0x424C5055;  // "UPLB"
// load() refuses any other number, so this must rise whenever the layout or the way keys are
// computed changes; otherwise old libraries would be misread or their pipelines refused.
constexpr uint32_t kLibraryVersion = 1;

// Null becomes the empty name, the same as an empty string, so a caller that must tell them apart
// has to test the pointer itself.
std::u16string nameOf(LPCWSTR name) {
  std::u16string s;
  for (; name && *name; ++name) s.push_back(char16_t(*name));
  return s;
}

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
  out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

}  // namespace

// Reads entries_ without locking, so the caller must hold mutex_. The map's order makes equal
// contents give equal bytes. The size is 20 bytes of head, 16 plus two per name unit for each
// entry, and 8 for the check: one pipeline called "sky" takes 20 + 16 + 6 + 8 = 50.
std::vector<uint8_t> PipelineLibrary::serialized() {
  std::vector<uint8_t> out;
  const uint32_t head[2] = {kLibraryMagic, kLibraryVersion};
  put(out, head, sizeof head);
  const LUID luid = d3dcore::adapter().luid;
  put(out, &luid.LowPart, 4);
  put(out, &luid.HighPart, 4);
  const uint32_t count = uint32_t(entries_.size());
  put(out, &count, 4);
  for (const auto& [name, entry] : entries_) {
    const uint32_t kind = entry.compute ? 1 : 0, length = uint32_t(name.size());
    put(out, &kind, 4);
    put(out, &entry.key, 8);
    put(out, &length, 4);
    put(out, name.data(), name.size() * 2);
  }
  // Computed before it is appended, since it covers just the bytes ahead of it; load() leaves out
  // the last 8 in the same way.
  const uint64_t check = text::fnv1a64(out.data(), out.size());
  put(out, &check, 8);
  return out;
}

HRESULT PipelineLibrary::load(const void* blob, size_t size) {
  // No blob means a new, empty library, which is how an application starts one.
  if (!blob || size == 0) return S_OK;
  const uint8_t* p = static_cast<const uint8_t*>(blob);
  auto damaged = [&] {
    device()->error("CreatePipelineLibrary: the library is damaged",
                    D3D12_MESSAGE_ID_CREATEPIPELINELIBRARY_INVALIDLIBRARYBLOB);
    return E_INVALIDARG;
  };
  // 20 bytes of head and 8 of check are what an empty library takes. The test also keeps size - 8
  // below from wrapping.
  if (size < 28) return damaged();
  uint64_t check;
  // Copied out with memcpy because the caller's blob need not be aligned.
  memcpy(&check, p + size - 8, 8);
  uint32_t head[5];
  memcpy(head, p, sizeof head);
  // Magic and checksum come before version and adapter, so those two more specific errors are
  // given for an intact library rather than for random bytes.
  if (head[0] != kLibraryMagic || check != text::fnv1a64(p, size - 8)) return damaged();
  if (head[1] != kLibraryVersion) {
    device()->error("CreatePipelineLibrary: the library was made by another driver version",
                    D3D12_MESSAGE_ID_CREATEPIPELINELIBRARY_DRIVERVERSIONMISMATCH);
    return D3D12_ERROR_DRIVER_VERSION_MISMATCH;
  }
  const LUID luid = d3dcore::adapter().luid;
  // HighPart is signed in a LUID, hence the cast before comparing.
  if (head[2] != luid.LowPart || int32_t(head[3]) != luid.HighPart) {
    device()->error("CreatePipelineLibrary: the library was made on another adapter",
                    D3D12_MESSAGE_ID_CREATEPIPELINELIBRARY_ADAPTERVERSIONMISMATCH);
    return D3D12_ERROR_ADAPTER_NOT_FOUND;
  }
  // Entries are gathered here and moved into entries_ at the very end, so a library found damaged
  // halfway leaves the object unchanged.
  std::map<std::u16string, Entry> entries;
  size_t at = 20;
  const size_t end = size - 8;
  for (uint32_t i = 0; i < head[4]; ++i) {
    // `at` does not pass `end` at any point, so the subtraction cannot wrap; 16 is an entry's
    // fixed part.
    if (end - at < 16) return damaged();
    uint32_t kind, length;
    uint64_t key;
    memcpy(&kind, p + at, 4);
    memcpy(&key, p + at + 4, 8);
    memcpy(&length, p + at + 12, 4);
    at += 16;
    // The space left is halved instead of the length doubled: a length of 0x80000000 times two
    // would wrap to 0 in 32 bits and pass.
    if (kind > 1 || length > (end - at) / 2) return damaged();
    std::u16string name(length, u'\0');
    memcpy(name.data(), p + at, size_t(length) * 2);
    at += size_t(length) * 2;
    entries[name] = {kind == 1, key};
  }
  // Bytes left over after the last entry count as damage too.
  if (at != end) return damaged();
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
  return S_OK;
}

// Keeps the kind and the content key under the name and no reference to the pipeline, which may be
// released afterwards. A name already present is refused even for the same pipeline; entries are
// not replaced.
HRESULT STDMETHODCALLTYPE PipelineLibrary::StorePipeline(LPCWSTR name, ID3D12PipelineState* pipeline) {
  auto* p = dynamic_cast<PipelineState*>(pipeline);
  if (!p) return E_INVALIDARG;
  std::u16string key = nameOf(name);
  std::lock_guard lock(mutex_);
  if (name == nullptr) return E_INVALIDARG;  // unnamed pipelines are not stored
  if (entries_.count(key)) {
    device()->error("StorePipeline: a pipeline of that name is already in the library",
                    D3D12_MESSAGE_ID_STOREPIPELINE_DUPLICATENAME);
    return E_INVALIDARG;
  }
  entries_[key] = {p->compute, p->key};
  return S_OK;
}

template <class Desc>
HRESULT PipelineLibrary::loadPipeline(const char* call, LPCWSTR name, const Desc* desc, REFIID riid, void** out) {
  // The description's type picks graphics or compute at compile time. `if constexpr` is needed
  // below because the branch not taken would not compile with the other description type.
  constexpr bool compute = std::is_same_v<Desc, D3D12_COMPUTE_PIPELINE_STATE_DESC>;
  if (out) *out = nullptr;
  if (!desc || !name) return E_INVALIDARG;
  {
    // The lock covers the lookup and comparison and ends with this block, so building the pipeline
    // does not hold up other users of the library.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(nameOf(name));
    // An unknown name fails without a message, unlike a known name with a different description.
    if (it == entries_.end()) return E_INVALIDARG;
    uint64_t key;
    if constexpr (compute)
      key = computeKey(*desc);
    else
      key = graphicsKey(*desc);
    if (it->second.compute != compute || it->second.key != key) {
      device()->error(format("%s: the description is not the one stored under that name", call),
                      D3D12_MESSAGE_ID_LOADPIPELINE_INVALIDDESC);
      return E_INVALIDARG;
    }
  }
  // The pipeline is built anew from the description, with all the checks of a plain create; the
  // stored entry served to confirm the description.
  if constexpr (compute)
    return device()->makeComputePipeline(*desc, riid, out);
  else
    return device()->makeGraphicsPipeline(*desc, riid, out);
}

HRESULT STDMETHODCALLTYPE PipelineLibrary::LoadGraphicsPipeline(LPCWSTR name,
                                                                const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                                                REFIID riid, void** out) {
  return loadPipeline("LoadGraphicsPipeline", name, desc, riid, out);
}

HRESULT STDMETHODCALLTYPE PipelineLibrary::LoadComputePipeline(LPCWSTR name,
                                                               const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                                               REFIID riid, void** out) {
  return loadPipeline("LoadComputePipeline", name, desc, riid, out);
}

HRESULT STDMETHODCALLTYPE PipelineLibrary::LoadPipeline(LPCWSTR, const D3D12_PIPELINE_STATE_STREAM_DESC*, REFIID,
                                                        void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// Builds the whole library to measure it. A StorePipeline between this call and Serialize makes
// the size too small, and Serialize then refuses.
SIZE_T STDMETHODCALLTYPE PipelineLibrary::GetSerializedSize() {
  std::lock_guard lock(mutex_);
  return serialized().size();
}

HRESULT STDMETHODCALLTYPE PipelineLibrary::Serialize(void* data, SIZE_T size) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> bytes = serialized();
  // A larger buffer is accepted and its tail left alone. Loading must then be given the serialised
  // size and not the buffer's, because load() looks for the check in the last 8 bytes.
  if (!data || size < bytes.size()) return E_INVALIDARG;
  memcpy(data, bytes.data(), bytes.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::CreatePipelineLibrary(const void* blob, SIZE_T size, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // The new library starts with one reference: Release gives it up when the blob is refused,
  // otherwise it passes to answer().
  auto* library = new PipelineLibrary(this);
  HRESULT hr = library->load(blob, size);
  if (FAILED(hr)) {
    library->Release();
    return hr;
  }
  return answer(library, riid, out);
}

}  // namespace ulvo::d3d12
