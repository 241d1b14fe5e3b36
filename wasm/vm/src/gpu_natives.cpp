// "rive_gpu_v1", its resources: the feature query, GPU buffers, textures and
// uploads, texture views, samplers, bind-group layouts from explicit
// entries, bind groups and pipelines, each made from a little-endian record
// of module memory on the VM's ore context. Silent failures return 0; an
// enumeration out of range or a validator's refusal traps the call, and so
// does a make operation that the GPU interface refuses.
#include "gpu_natives.h"

#include "host_natives.h"
#include "shared_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/factory.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/renderer/render_context.hpp"

#include <string>
#include <vector>

namespace rive {

// Accepts a null VM, so the natives can pass the result of hostVM directly. A non-null context
// proves that `vm` and its factory exist, which is why many natives below test the context alone
// before using `vm`.
ore::Context* gpuContextOf(WasmScriptingVM* vm) {
  if (!vm || !vm->factory) return nullptr;
  // The factory's own context wins; the render context is asked just when there is none.
  if (ore::Context* context = vm->factory->oreContext()) return context;
  gpu::RenderContext* renderContext = vm->factory->renderContext();
  return renderContext ? renderContext->oreContext() : nullptr;
}

// Reads the context's last error, so callers run clearLastError right before the operation;
// otherwise an older reason could be reported. With no reason given, the text becomes, for
// example, "GPUBuffer: creation failed".
void WasmScriptingVM::reportGpuFailure(ore::Context* context, const char* operation) {
  const std::string& reason = context->lastError();
  setError(std::string(operation) + ": " + (reason.empty() ? "creation failed" : reason));
}

// Canvases, passes and buffers have a host record that must be deleted. The remaining kinds fall
// to the last branch, where the unref balances the reference addGpuHandle took over. A new kind
// with a record of its own needs its own branch, or the record would be treated as an
// ore::Resource. The cast from void* also needs the stored address to be that of the object's
// Resource base.
void destroyGpuHandleObject(HostHandleKind kind, void* object) {
  if (kind == HostHandleKind::gpuCanvas)
    destroyGpuCanvas(object);
  else if (kind == HostHandleKind::renderPass)
    destroyRenderPass(object);
  else if (kind == HostHandleKind::gpuBuffer)
    delete static_cast<HostGpuBuffer*>(object);
  else
    static_cast<ore::Resource*>(object)->unref();
}

namespace {

using ore::Context;

// The context's make result under `kind`, or the refusal reported as `operation`.
template <class T>
int32_t madeHandle(WasmScriptingVM* vm, Context* context, HostHandleKind kind, rcp<T> made, const char* operation) {
  // `vm` and `context` must be non-null here. The reason is read from the context, so nothing that
  // could change its last error may come between the make call and this one.
  if (!made) {
    vm->reportGpuFailure(context, operation);
    return 0;
  }
  return addGpuHandle(vm->handles, kind, std::move(made));
}

// Has no test of `vm`: callers must have established it, directly or through a non-null context.
template <class T>
T* liveObject(WasmScriptingVM* vm, int32_t handle, HostHandleKind kind) {
  return vm->handles.get<T>(uint32_t(handle), kind);
}

// `error` is taken by reference because callers fill it in the same argument list: the validator
// writes the string while the arguments are evaluated, and the text is read here afterwards.
// Passing it by value could copy it while still empty. Returns `ok` so that the call can stand in
// an if.
bool refuse(WasmScriptingVM* vm, bool ok, const std::string& error) {
  if (!ok) vm->setError(error);
  return ok;
}

int32_t features(wasm_exec_env_t env, void* cells, uint32_t count) {
  uint8_t* out = hostCells(env, cells, count);
  Context* context = gpuContextOf(hostVM(env));
  // Nineteen cells are the least a module may offer; with fewer, nothing is written and the result
  // is 0.
  if (!out || !context || count < 19) return 0;
  // All bits set, which is -1 to the module, says that the features are not known yet, as distinct
  // from the 0 of a failed call.
  if (!context->featuresKnown()) return int32_t(0xFFFFFFFF);
  const ore::Features& f = context->features();
  // The position of each value is the contract with modules, so the order must not change. Flags
  // are widened to 0 or 1.
  const uint32_t values[20] = {f.bc,
                               f.etc2,
                               f.astc,
                               f.maxTextureSize2D,
                               f.maxTextureSizeCube,
                               f.maxTextureSize3D,
                               f.anisotropicFiltering,
                               f.texture3D,
                               f.textureArrays,
                               f.colorBufferFloat,
                               f.colorBufferHalfFloat || f.colorBufferHalfFloatOffered,
                               f.perTargetBlend,
                               f.perTargetWriteMask,
                               f.drawBaseInstance,
                               f.depthBiasClamp,
                               f.maxColorAttachments,
                               f.maxUniformBufferSize,
                               f.maxSamplers,
                               f.maxSamples,
                               f.minUniformBufferOffsetAlignment};
  // Room for 19 cells gets all but the last value, minUniformBufferOffsetAlignment. Room for 20 or
  // more, say 25, gets 20 cells, 80 bytes, and the rest stay untouched. The returned number tells
  // the module which case it got.
  const uint32_t written = count >= 20 ? 20 : 19;
  std::memcpy(out, values, written * 4);
  return int32_t(written);
}

// The common end of bufferNew and bufferNewBlob. `data` need last only for this call's use of it:
// the blob path passes a vector that is freed on return.
int32_t makeBuffer(WasmScriptingVM* vm, wasm_exec_env_t env, uint32_t usage, uint32_t size, uint32_t immutable,
                   const uint8_t* data, uint32_t length) {
  Context* context = gpuContextOf(vm);
  // Initial data is all or nothing. For size 256 a length of 0 or 256 goes on, while 128 returns
  // 0, as does a size of zero.
  if (!context || size == 0 || (length != 0 && length != size)) return 0;
  // The third argument is the number of legal values, counted from 0, so 0 to 2 pass. It must come
  // before the cast to the enumeration below.
  if (!checkHostEnum(env, usage, 3, "BufferUsage")) return 0;
  ore::BufferDesc desc;
  desc.usage = ore::BufferUsage(usage);
  desc.size = size;
  desc.immutable = immutable != 0;
  // The length decides, not the pointer, since a module can pass a non-null address with length 0.
  desc.data = length ? data : nullptr;
  context->clearLastError();
  rcp<ore::Buffer> buffer = context->makeBuffer(desc);
  if (!buffer) {
    vm->reportGpuFailure(context, "GPUBuffer");
    return 0;
  }
  // The record keeps the immutable flag beside the buffer so that updateBuffer can turn writes
  // away without asking the buffer.
  return addHostRecord(vm->handles, HostHandleKind::gpuBuffer, new HostGpuBuffer{std::move(buffer), desc.immutable});
}

int32_t bufferNew(wasm_exec_env_t env, int32_t usage, int32_t size, int32_t immutable, const uint8_t* data,
                  uint32_t length) {
  return makeBuffer(hostVM(env), env, uint32_t(usage), uint32_t(size), uint32_t(immutable), data, length);
}

// The bytes [offset, offset + length) of a blob of the VM's owner; false when
// there is no such blob or the range leaves it.
bool blobBytes(WasmScriptingVM* vm, int32_t blob, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) {
  if (!vm) return false;
  // The lookup is tied to the VM's owner id. `found` holds a reference until the end of the
  // function, so the blob stays alive while it is read.
  rcp<SharedObject> found = lookupSharedObject(uint32_t(blob), SharedKind::blob, vm->sharedOwnerId());
  // The cast rests on having asked for SharedKind::blob above.
  auto* shared = static_cast<SharedBlob*>(found.get());
  // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 with length 0x20 would
  // come out as 0x10 and pass for a small blob.
  if (!shared || uint64_t(offset) + length > shared->size()) return false;
  out.resize(length);
  // A short read counts as failure. `out` may then be partly filled, and callers must not use it.
  return shared->read(offset, out.data(), length) == length;
}

int32_t bufferNewBlob(wasm_exec_env_t env, int32_t usage, int32_t immutable, int32_t blob, int32_t offset,
                      int32_t size) {
  WasmScriptingVM* vm = hostVM(env);
  std::vector<uint8_t> bytes;
  // The context is tested first, so that no blob is copied when a buffer can't be made. A size of
  // 0 can pass blobBytes as an empty range; makeBuffer is what refuses it.
  if (!gpuContextOf(vm) || !blobBytes(vm, blob, uint32_t(offset), uint32_t(size), bytes)) return 0;
  return makeBuffer(vm, env, uint32_t(usage), uint32_t(size), uint32_t(immutable), bytes.data(), uint32_t(size));
}

void updateBuffer(WasmScriptingVM* vm, int32_t handle, uint32_t offset, const uint8_t* data, uint32_t length) {
  auto* record = vm ? liveObject<HostGpuBuffer>(vm, handle, HostHandleKind::gpuBuffer) : nullptr;
  // An update that doesn't fit is dropped whole, without an error. In a 256-byte buffer, offset
  // 240 takes a length of 16 but not 17. The 64-bit sum keeps a large offset from wrapping back
  // into range.
  if (!record || record->immutable || length == 0 || uint64_t(offset) + length > record->buffer->size()) return;
  record->buffer->update(data, length, offset);
}

void bufferUpdate(wasm_exec_env_t env, int32_t buffer, int32_t offset, const uint8_t* data, uint32_t length) {
  updateBuffer(hostVM(env), buffer, uint32_t(offset), data, length);
}

void bufferUpdateBlob(wasm_exec_env_t env, int32_t buffer, int32_t offset, int32_t blob, int32_t blobOffset,
                      int32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  std::vector<uint8_t> bytes;
  // Negative arguments turn into large unsigned ones, -1 into 4294967295, and fail the range test
  // against the blob's size. blobBytes also answers false for a null VM.
  if (!blobBytes(vm, blob, uint32_t(blobOffset), uint32_t(length), bytes)) return;
  updateBuffer(vm, buffer, uint32_t(offset), bytes.data(), uint32_t(length));
}

int32_t textureNew(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  Context* context = gpuContextOf(vm);
  // The record is eight 32-bit words, the last at offset 28, so 32 bytes cover the reads below. A
  // longer record is accepted and its tail ignored.
  if (!context || length < 32) return 0;
  const GpuRecord r{bytes, length};
  // Both words are checked before they are cast; a value out of range traps instead of returning a
  // quiet 0.
  if (!checkHostEnum(env, r.u32(12), 25, "TextureFormat") || !checkHostEnum(env, r.u32(16), 4, "TextureType")) return 0;
  ore::TextureDesc desc;
  desc.width = r.u32(0);
  desc.height = r.u32(4);
  desc.depthOrArrayLayers = r.u32(8);
  desc.format = ore::TextureFormat(r.u32(12));
  desc.type = ore::TextureType(r.u32(16));
  desc.renderable = r.u32(20) != 0;
  desc.mipLevelCount = r.u32(24);
  desc.sampleCount = r.u32(28);
  std::string error;
  // The && stops at the first refusal, so `error` holds the reason of the check that failed. The
  // capabilities of the context are tested before any texture is made.
  if (!refuse(vm,
              ore::validateSampleCount(context, desc.sampleCount, &error) &&
                  ore::validateTextureFormat(context, desc.format, &error),
              error))
    return 0;
  // Must stay directly before the make call, so that a reason found afterwards belongs to this
  // texture.
  context->clearLastError();
  return madeHandle(vm, context, HostHandleKind::texture, context->makeTexture(desc), "GPUTexture");
}

void textureUpload(wasm_exec_env_t env, int32_t handle, const uint8_t* bytes, uint32_t length, const uint8_t* data,
                   uint32_t dataLength) {
  WasmScriptingVM* vm = hostVM(env);
  auto* texture = vm ? liveObject<ore::Texture>(vm, handle, HostHandleKind::texture) : nullptr;
  // The record is ten words, 40 bytes. A dead handle, a short record or empty data ends the call
  // without an error.
  if (!texture || length < 40 || dataLength == 0) return;
  const GpuRecord r{bytes, length};
  ore::TextureUploadDesc desc;
  desc.data = data;
  desc.dataSize = dataLength;
  // Listed in record order, since the loop below takes the word at 4 * i for entry i: bytesPerRow
  // is at 0, width (entry 7) at 28, depth (entry 9) at 36. Reordering this array changes the
  // record format.
  uint32_t* fields[] = {&desc.bytesPerRow, &desc.rowsPerImage, &desc.mipLevel, &desc.layer, &desc.x, &desc.y,
                        &desc.z,           &desc.width,        &desc.height,   &desc.depth};
  for (uint32_t i = 0; i < 10; ++i) *fields[i] = r.u32(4 * i);
  std::string error;
  refuse(vm, texture->validateUpload(desc, &error), error);
}

int32_t textureViewNew(wasm_exec_env_t env, int32_t handle, const uint8_t* bytes, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  Context* context = gpuContextOf(vm);
  // A missing context leaves `texture` null, so the one test below covers a missing VM, a missing
  // context and a dead handle.
  auto* texture = context ? liveObject<ore::Texture>(vm, handle, HostHandleKind::texture) : nullptr;
  if (!texture || length < 24) return 0;
  const GpuRecord r{bytes, length};
  if (!checkHostEnum(env, r.u32(0), 5, "TextureViewDimension") || !checkHostEnum(env, r.u32(4), 3, "TextureAspect"))
    return 0;
  ore::TextureViewDesc desc;
  desc.texture = texture;
  desc.dimension = ore::ViewDimension(r.u32(0));
  desc.aspect = ore::TextureAspect(r.u32(4));
  desc.baseMipLevel = r.u32(8);
  desc.mipLevelCount = r.u32(12);
  desc.baseArrayLayer = r.u32(16);
  desc.arrayLayerCount = r.u32(20);
  context->clearLastError();
  return madeHandle(vm, context, HostHandleKind::textureView, context->makeTextureView(desc), "GPUTextureView");
}

int32_t samplerNew(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  Context* context = gpuContextOf(vm);
  if (!context || length < 40) return 0;
  const GpuRecord r{bytes, length};
  // The words at 0, 4 and 8 are the min, mag and mipmap filters; the next loop takes the three
  // wrap modes at 12, 16 and 20.
  for (uint32_t offset : {0u, 4u, 8u})
    if (!checkHostEnum(env, r.u32(offset), 2, "Filter")) return 0;
  for (uint32_t offset : {12u, 16u, 20u})
    if (!checkHostEnum(env, r.u32(offset), 3, "WrapMode")) return 0;
  // 0xFFFFFFFF stands for a sampler without a comparison. It is mapped to 0 before the range
  // check, which it would otherwise fail and trap. Other values go through the check unchanged.
  const uint32_t compare = r.u32(24) == 0xFFFFFFFF ? 0 : r.u32(24);
  if (!checkHostEnum(env, compare, 9, "CompareFunction")) return 0;
  ore::SamplerDesc desc;
  desc.minFilter = ore::Filter(r.u32(0));
  desc.magFilter = ore::Filter(r.u32(4));
  desc.mipmapFilter = ore::Filter(r.u32(8));
  desc.wrapU = ore::WrapMode(r.u32(12));
  desc.wrapV = ore::WrapMode(r.u32(16));
  desc.wrapW = ore::WrapMode(r.u32(20));
  desc.compare = ore::CompareFunction(compare);
  desc.minLod = r.f32(28);
  desc.maxLod = r.f32(32);
  desc.maxAnisotropy = r.u32(36);
  std::string error;
  // Runs once the whole descriptor is filled, because the validator looks at the fields together
  // and against the context.
  if (!refuse(vm, ore::validateSamplerDesc(context, desc, &error), error)) return 0;
  context->clearLastError();
  return madeHandle(vm, context, HostHandleKind::sampler, context->makeSampler(desc), "GPUSampler");
}

int32_t bindGroupLayoutNew(wasm_exec_env_t env, int32_t group, const uint8_t* bytes, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  Context* context = gpuContextOf(vm);
  // The bytes must be a whole number of 48-byte entries: 96 gives two, 100 returns 0. A length of
  // 0 passes and asks for a layout without entries.
  if (!context || length % 48 != 0) return 0;
  std::vector<ore::BindGroupLayoutEntry> entries(length / 48);
  for (size_t i = 0; i < entries.size(); ++i) {
    const GpuRecord r{bytes + 48 * i, 48};
    // Each entry is checked before its words are cast, and one bad entry ends the call before any
    // layout is made. Visibility has 8 legal values, 0 to 7, so any combination of three bits is
    // accepted.
    if (!checkHostEnum(env, r.u32(4), 7, "BindingKind") || !checkHostEnum(env, r.u32(8), 8, "StageVisibility") ||
        !checkHostEnum(env, r.u32(16), 5, "TextureViewDimension") || !checkHostEnum(env, r.u32(20), 5, "SampleType"))
      return 0;
    ore::BindGroupLayoutEntry& e = entries[i];
    e.binding = r.u32(0);
    e.kind = ore::BindingKind(r.u32(4));
    e.visibility = uint8_t(r.u32(8));
    e.hasDynamicOffset = r.u32(12) != 0;
    e.viewDimension = ore::ViewDimension(r.u32(16));
    e.sampleType = ore::SampleType(r.u32(20));
    e.multisampled = r.u32(24) != 0;
    e.minBindingSize = r.u32(28);
    // The three slots are read as signed, so a negative value reaches the entry as such.
    e.vertexSlot = r.i32(32);
    e.fragmentSlot = r.i32(36);
    e.computeSlot = r.i32(40);
    e.nonFiltering = r.u32(44) != 0;
  }
  context->clearLastError();
  return madeHandle(vm, context, HostHandleKind::bindGroupLayout,
                    context->makeBindGroupLayout(uint32_t(group), entries.data(), uint32_t(entries.size()), nullptr),
                    "GPUBindGroupLayout");
}

int32_t bindGroupNew(wasm_exec_env_t env, int32_t layoutHandle, const uint8_t* buffers, uint32_t bufferLength,
                     const uint8_t* textures, uint32_t textureLength, const uint8_t* samplers, uint32_t samplerLength) {
  WasmScriptingVM* vm = hostVM(env);
  Context* context = gpuContextOf(vm);
  auto* layout =
      context ? liveObject<ore::BindGroupLayout>(vm, layoutHandle, HostHandleKind::bindGroupLayout) : nullptr;
  // Buffer entries take 16 bytes, texture and sampler entries 8, and a list that isn't a whole
  // number of entries returns 0. Empty lists are allowed. In all three kinds the binding number is
  // at offset 0 and the handle at offset 4.
  if (!layout || bufferLength % 16 != 0 || textureLength % 8 != 0 || samplerLength % 8 != 0) return 0;
  std::vector<ore::BufferBinding> bufferEntries(bufferLength / 16);
  for (size_t i = 0; i < bufferEntries.size(); ++i) {
    const GpuRecord r{buffers + 16 * i, 16};
    auto* record = liveObject<HostGpuBuffer>(vm, r.i32(4), HostHandleKind::gpuBuffer);
    // One dead handle in any of the three lists refuses the whole group, before anything is made
    // and without an error text.
    if (!record) return 0;
    // A plain pointer: during this call the buffer is kept alive by the reference in its handle's
    // record.
    bufferEntries[i] = {r.u32(0), record->buffer.get(), r.u32(8), r.u32(12)};
  }
  std::vector<ore::TextureBinding> textureEntries(textureLength / 8);
  for (size_t i = 0; i < textureEntries.size(); ++i) {
    const GpuRecord r{textures + 8 * i, 8};
    auto* view = liveObject<ore::TextureView>(vm, r.i32(4), HostHandleKind::textureView);
    if (!view) return 0;
    textureEntries[i] = {r.u32(0), view};
  }
  std::vector<ore::SamplerBinding> samplerEntries(samplerLength / 8);
  for (size_t i = 0; i < samplerEntries.size(); ++i) {
    const GpuRecord r{samplers + 8 * i, 8};
    auto* sampler = liveObject<ore::Sampler>(vm, r.i32(4), HostHandleKind::sampler);
    if (!sampler) return 0;
    samplerEntries[i] = {r.u32(0), sampler};
  }
  // The descriptor points into the three vectors above, so they must stay in scope and unchanged
  // until makeBindGroup returns.
  ore::BindGroupDesc desc;
  desc.layout = layout;
  desc.uniformBuffers = bufferEntries.data();
  desc.uniformBufferCount = uint32_t(bufferEntries.size());
  desc.textures = textureEntries.data();
  desc.textureCount = uint32_t(textureEntries.size());
  desc.samplers = samplerEntries.data();
  desc.samplerCount = uint32_t(samplerEntries.size());
  context->clearLastError();
  return madeHandle(vm, context, HostHandleKind::bindGroup, context->makeBindGroup(desc), "GPUBindGroup");
}

// The checks of a pipeline record that name an enumeration, in their order.
struct EnumField {
  // `offset` is in bytes from the start of the record. `count` is the number of legal values, so
  // the largest accepted one is count - 1.
  uint32_t offset, count;
  const char* name;
};
// Offsets into the fixed part of the pipeline record. CompareFunction appears three times: for
// depth at 52, for the front stencil at 72 and for the back at 88. The words at 56 to 68 hold the
// depth write flag and the bias values, which name no enumeration. A field moved in pipelineNew
// has to be moved here too.
constexpr EnumField kPipelineEnums[] = {
    {32, 5, "PrimitiveTopology"}, {36, 3, "IndexFormat"},     {40, 3, "CullMode"},        {44, 2, "FaceWinding"},
    {48, 25, "TextureFormat"},    {52, 9, "CompareFunction"}, {72, 9, "CompareFunction"}, {76, 8, "StencilOp"},
    {80, 8, "StencilOp"},         {84, 8, "StencilOp"},       {88, 9, "CompareFunction"}, {92, 8, "StencilOp"},
    {96, 8, "StencilOp"},         {100, 8, "StencilOp"},
};
// Offsets within one 36-byte colour target. The word at 4 is missing because it is read as a flag,
// any non-zero value being true. The write mask has 16 legal values, 0 to 15, that is four bits.
constexpr EnumField kColorTargetEnums[] = {
    {0, 25, "TextureFormat"}, {8, 13, "BlendFactor"},  {12, 13, "BlendFactor"}, {16, 5, "BlendOp"},
    {20, 13, "BlendFactor"},  {24, 13, "BlendFactor"}, {28, 5, "BlendOp"},      {32, 16, "ColorWriteMask"},
};

// Stops at the first bad field, so one trap is raised at most. The casts in pipelineNew depend on
// a true result.
bool checkEnums(wasm_exec_env_t env, const GpuRecord& r, const EnumField* fields, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!checkHostEnum(env, r.u32(fields[i].offset), fields[i].count, fields[i].name)) return false;
  return true;
}

// `bytes` is the fixed record. `extra` holds the variable parts back to back without padding:
// vertex entry name, fragment entry name, colour targets, vertex layouts, attributes, group layout
// handles. `cursor` and then `p` walk through it in that order, so each part must be passed over
// even where its contents are read later.
int32_t pipelineNew(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length, const uint8_t* extra,
                    uint32_t extraLength) {
  WasmScriptingVM* vm = hostVM(env);
  Context* context = gpuContextOf(vm);
  // The last word read is the sample count at 112, which ends at byte 116.
  if (!context || length < 116) return 0;
  const GpuRecord r{bytes, length};
  const uint32_t vertexNameLength = r.u32(8), fragmentNameLength = r.u32(12);
  const uint32_t targetCount = r.u32(16), layoutCount = r.u32(20), attributeCount = r.u32(24), groupCount = r.u32(28);
  // Must come before the loops: `groups` below has four places, and desc.colorTargets is indexed
  // without a further check.
  if (targetCount > 4 || groupCount > 4) return 0;
  // Summed in 64 bits so that huge counts can't wrap. Names of 7 and 5 bytes, one target, one
  // layout, two attributes and one group need 12 + 36 + 12 + 24 + 4 = 88 bytes. Once this fits in
  // extraLength, the 32-bit products and pointer steps below can't overflow, and the vectors are
  // bounded by what the module really passed.
  const uint64_t needed = uint64_t(vertexNameLength) + fragmentNameLength + 36ull * targetCount + 12ull * layoutCount +
                          12ull * attributeCount + 4ull * groupCount;
  if (extraLength < needed) return 0;

  auto* vertexModule = liveObject<ore::ShaderModule>(vm, r.i32(0), HostHandleKind::shaderModule);
  if (!vertexModule) {
    vm->setError("GPUPipeline.new: 'vertex' is required");
    return 0;
  }
  ore::PipelineDesc desc;
  desc.vertexModule = vertexModule;
  // May stay null: unlike the vertex module, a missing fragment module is not an error at this
  // point.
  desc.fragmentModule = liveObject<ore::ShaderModule>(vm, r.i32(4), HostHandleKind::shaderModule);
  const char* cursor = reinterpret_cast<const char*>(extra);
  // The names arrive without a terminating zero while the descriptor takes C strings, hence the
  // copies. They must live until makePipeline returns.
  const std::string vertexEntry(cursor, vertexNameLength);
  cursor += vertexNameLength;
  const std::string fragmentEntry(cursor, fragmentNameLength);
  cursor += fragmentNameLength;
  // An empty name leaves the descriptor's default entry point in place.
  if (!vertexEntry.empty()) desc.vertexEntry = vertexEntry.c_str();
  if (!fragmentEntry.empty()) desc.fragmentEntry = fragmentEntry.c_str();

  // After the names `p` may be at any address, for instance 11 bytes in for names of 7 and 4.
  // GpuRecord copies each word with memcpy, so this does no harm.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(cursor);
  desc.colorTargetCount = targetCount;
  for (uint32_t i = 0; i < targetCount; ++i, p += 36) {
    const GpuRecord t{p, 36};
    if (!checkEnums(env, t, kColorTargetEnums, std::size(kColorTargetEnums))) return 0;
    desc.colorTargets[i] = {ore::TextureFormat(t.u32(0)), uint8_t(t.u32(4) != 0),  ore::BlendFactor(t.u32(8)),
                            ore::BlendFactor(t.u32(12)),  ore::BlendOp(t.u32(16)), ore::BlendFactor(t.u32(20)),
                            ore::BlendFactor(t.u32(24)),  ore::BlendOp(t.u32(28)), uint8_t(t.u32(32))};
  }
  // Layouts come before attributes in the buffer, but each layout needs a pointer to its
  // attributes. Their place is kept here and they are read after the attributes.
  const uint8_t* layoutRecords = p;
  p += 12 * layoutCount;
  // Gets its final size here. The layouts below keep pointers into it, so it must not grow
  // afterwards.
  std::vector<ore::VertexAttribute> attributes(attributeCount);
  for (uint32_t i = 0; i < attributeCount; ++i, p += 12) {
    const GpuRecord a{p, 12};
    if (!checkHostEnum(env, a.u32(0), 17, "VertexFormat")) return 0;
    // The format is the first word of the record but the last member of VertexAttribute.
    attributes[i] = {a.u32(4), a.u32(8), ore::VertexFormat(a.u32(0))};
  }
  std::vector<ore::VertexLayout> layouts(layoutCount);
  uint64_t used = 0;
  for (uint32_t i = 0; i < layoutCount; ++i) {
    const GpuRecord l{layoutRecords + 12 * i, 12};
    const uint32_t count = l.u32(8);
    // The layouts share out the attributes in order. With three attributes, counts of 2 and 1 take
    // 0 to 1 and then 2; counts of 2 and 2 reach 4 and return 0. `used` is 64 bits wide, so a huge
    // count can't wrap the sum.
    if (used + count > attributeCount) return 0;
    if (!checkHostEnum(env, l.u32(4), 2, "VertexStepMode")) return 0;
    layouts[i] = {l.u32(0), uint8_t(l.u32(4)), attributes.data() + used, count};
    used += count;
  }
  desc.vertexLayouts = layouts.data();
  desc.vertexLayoutCount = layoutCount;
  ore::BindGroupLayout* groups[4] = {};
  for (uint32_t i = 0; i < groupCount; ++i, p += 4) {
    const int32_t handle = GpuRecord{p, 4}.i32(0);
    // Handle 0 leaves a gap in the groups, a null entry that still counts towards groupCount. A
    // non-zero handle that is not alive refuses the pipeline.
    if (handle == 0) continue;
    groups[i] = liveObject<ore::BindGroupLayout>(vm, handle, HostHandleKind::bindGroupLayout);
    if (!groups[i]) return 0;
  }
  desc.bindGroupLayouts = groups;
  desc.bindGroupLayoutCount = groupCount;
  // The fixed record is checked after the lists, so a dead group handle returns 0 before a bad
  // topology could trap. It has to precede the casts below.
  if (!checkEnums(env, r, kPipelineEnums, std::size(kPipelineEnums))) return 0;

  desc.sampleCount = r.u32(112);
  std::string error;
  if (!refuse(vm, ore::validateSampleCount(context, desc.sampleCount, &error), error)) return 0;
  // Reads the descriptor, so the vertex module and the vertex layouts must have been filled in by
  // now.
  if (!refuse(vm, ore::validateVertexLayout(context, desc, &error), error)) return 0;
  desc.topology = ore::PrimitiveTopology(r.u32(32));
  desc.reserved0 = uint8_t(r.u32(36));  // the strip index format: the command stream carries it here
  desc.cullMode = ore::CullMode(r.u32(40));
  desc.winding = ore::FaceWinding(r.u32(44));
  desc.depthStencilFormat = ore::TextureFormat(r.u32(48));
  desc.depthCompare = ore::CompareFunction(r.u32(52));
  desc.depthWrite = r.u32(56) != 0;
  // Read as signed, so that a negative bias keeps its sign.
  desc.depthBias = r.i32(60);
  desc.depthBiasSlopeScale = r.f32(64);
  desc.depthBiasClamp = r.f32(68);
  desc.stencilFront = {ore::CompareFunction(r.u32(72)), ore::StencilOp(r.u32(76)), ore::StencilOp(r.u32(80)),
                       ore::StencilOp(r.u32(84))};
  desc.stencilBack = {ore::CompareFunction(r.u32(88)), ore::StencilOp(r.u32(92)), ore::StencilOp(r.u32(96)),
                      ore::StencilOp(r.u32(100))};
  // The masks keep just their low eight bits: 0x1FF becomes 0xFF.
  desc.stencilReadMask = uint8_t(r.u32(104));
  desc.stencilWriteMask = uint8_t(r.u32(108));
  context->clearLastError();
  return madeHandle(vm, context, HostHandleKind::pipeline, context->makePipeline(desc, nullptr), "GPUPipeline");
}

// Each instantiation fixes one kind, which gives the table below a separate function address for
// each release native while the module passes nothing but the handle.
template <HostHandleKind kind>
void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), kind);
}

#define GPU_NATIVE(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// Each `*~` stands for two parameters, an address and its length, so bind_group_new's string
// covers a handle and three such pairs. The compiler doesn't compare these strings with the
// functions behind the casts.
NativeSymbol gGpu[] = {
    GPU_NATIVE("features", features, "(*~)i"),
    GPU_NATIVE("buffer_new", bufferNew, "(iii*~)i"),
    GPU_NATIVE("buffer_new_blob", bufferNewBlob, "(iiiii)i"),
    GPU_NATIVE("buffer_update", bufferUpdate, "(ii*~)"),
    GPU_NATIVE("buffer_update_blob", bufferUpdateBlob, "(iiiii)"),
    GPU_NATIVE("buffer_release", release<HostHandleKind::gpuBuffer>, "(i)"),
    GPU_NATIVE("texture_new", textureNew, "(*~)i"),
    GPU_NATIVE("texture_upload", textureUpload, "(i*~*~)"),
    GPU_NATIVE("texture_release", release<HostHandleKind::texture>, "(i)"),
    GPU_NATIVE("texture_view_new", textureViewNew, "(i*~)i"),
    GPU_NATIVE("texture_view_release", release<HostHandleKind::textureView>, "(i)"),
    GPU_NATIVE("sampler_new", samplerNew, "(*~)i"),
    GPU_NATIVE("sampler_release", release<HostHandleKind::sampler>, "(i)"),
    GPU_NATIVE("bind_group_layout_new", bindGroupLayoutNew, "(i*~)i"),
    GPU_NATIVE("bind_group_layout_release", release<HostHandleKind::bindGroupLayout>, "(i)"),
    GPU_NATIVE("bind_group_new", bindGroupNew, "(i*~*~*~)i"),
    GPU_NATIVE("bind_group_release", release<HostHandleKind::bindGroup>, "(i)"),
    GPU_NATIVE("pipeline_new", pipelineNew, "(*~*~)i"),
    GPU_NATIVE("pipeline_release", release<HostHandleKind::pipeline>, "(i)"),
    GPU_NATIVE("shader_module_release", release<HostHandleKind::shaderModule>, "(i)"),
};
#undef GPU_NATIVE

}  // namespace

HostNativeTable gpuNatives() {
  // One table for the module, kept for the runtime, which sorts it in place.
  static std::vector<NativeSymbol> rows = [] {
    std::vector<NativeSymbol> all(std::begin(gGpu), std::end(gGpu));
    // Thirteen characters are the length of "buffer_update", so the prefix test below also matches
    // "buffer_update_blob". Another native whose name starts that way would get the marker too.
    for (NativeSymbol& row : all)
      if (std::strncmp(row.symbol, "buffer_update", 13) == 0) row.attachment = wasm_runtime_get_leaf_native_marker();
    // Added after the loop, so these rows keep the attachments they come with; gpuPassRows has
    // already marked its own.
    for (const std::vector<NativeSymbol>& more : {gpuCanvasRows(), gpuPassRows(), gpuShaderRows()})
      all.insert(all.end(), more.begin(), more.end());
    return all;
  }();
  // Points into the static vector, which stays alive and must not be resized once the runtime has
  // the address.
  return {"rive_gpu_v1", rows.data(), uint32_t(rows.size())};
}

}  // namespace rive
