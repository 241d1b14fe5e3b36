// The resource types of the Luau GPU library: `GPUBuffer`, `GPUTexture`,
// `GPUTextureView` and `GPUSampler`. Every constructor checks its whole table
// before the device sees it, so a script's sizes, offsets and formats never
// reach the device unchecked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "../atoms.hpp"
#include "../lua_assets.hpp"
#include "lua_gpu.hpp"
#include "rive/renderer/rive_render_path.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

namespace rive::lua {
namespace {
// Takes one string, the word that was refused.
constexpr const char* kUsageMessage = "invalid BufferUsage '%s' (expected 'vertex', 'index', 'uniform' or 'storage')";

// The words must match exactly, case included: "Vertex" raises. luaL_error does not return, which
// is why nothing follows it.
ore::BufferUsage checkUsage(lua_State* L, const char* name) {
  if (std::strcmp(name, "vertex") == 0) return ore::BufferUsage::vertex;
  if (std::strcmp(name, "index") == 0) return ore::BufferUsage::index;
  if (std::strcmp(name, "uniform") == 0) return ore::BufferUsage::uniform;
  if (std::strcmp(name, "storage") == 0) return ore::BufferUsage::storage;
  luaL_error(L, kUsageMessage, name);
}

// The `usage` field: a word (a number counts as its text), or an array of exactly one word.
ore::BufferUsage readUsage(lua_State* L) {
  lua_getfield(L, 1, "usage");
  ore::BufferUsage usage;
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    // lua_tostring turns a number into text in place, but the stack slot is a copy, so the
    // script's table is unchanged. A usage of 3 becomes "3" and is refused by name.
    usage = checkUsage(L, lua_tostring(L, -1));
  } else if (lua_type(L, -1) == LUA_TTABLE) {
    // Both {} and {"vertex", "index"} stop here. A table with named keys alone has length 0 and is
    // refused as well.
    if (lua_objlen(L, -1) != 1) {
      luaL_error(L,
                 "GPUBuffer.new: usage array must hold exactly one value; multiple usages are not yet "
                 "supported");
    }
    lua_rawgeti(L, -1, 1);
    // Stricter than the plain form: a number inside the array is refused rather than read as its
    // text.
    if (lua_type(L, -1) != LUA_TSTRING) luaL_error(L, "GPUBuffer.new: usage array must hold strings");
    usage = checkUsage(L, lua_tostring(L, -1));
    lua_pop(L, 1);
  } else {
    luaL_error(L, "GPUBuffer.new: 'usage' is required (a string or array of strings)");
  }
  // Takes the field itself off the stack, after the array branch has dropped its element, so the
  // caller's stack is as it was.
  lua_pop(L, 1);
  return usage;
}

// Checks the size, usage and data in turn, then charges the budget, and only then asks the device
// for the buffer. The Lua value is made last, so a failure on the way leaves nothing for the
// script to hold.
int bufferNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "size");
  // Tests the type itself, because lua_tonumber would also accept a string such as "16".
  if (lua_type(L, -1) != LUA_TNUMBER) luaL_error(L, "GPUBuffer.new: 'size' is required (bytes)");
  const double size = lua_tonumber(L, -1);
  lua_pop(L, 1);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // upper bound is the largest 32-bit value, which keeps the cast below exact; 16.5 fails the
  // trunc test.
  if (!(size >= 1 && size <= 4294967295.0) || std::trunc(size) != size) {
    luaL_error(L, "GPUBuffer.new: 'size' must be a positive integer number of bytes");
  }
  ore::BufferDesc desc;
  desc.size = uint32_t(size);
  desc.usage = readUsage(L);
  desc.immutable = trueField(L, 1, "immutable");
  desc.label = stringField(L, 1, "label");
  // This value is left on the stack on purpose. desc.data points into the Luau buffer, and the
  // slot keeps it alive until the device has made its own buffer; the new record goes on top and
  // is what gets returned.
  lua_getfield(L, 1, "data");
  if (!lua_isnil(L, -1)) {
    size_t length = 0;
    if (!lua_isbuffer(L, -1)) luaL_error(L, "GPUBuffer.new: 'data' must be a Luau buffer");
    desc.data = lua_tobuffer(L, -1, &length);
    // The data must fill the buffer exactly: 12 bytes for a size of 16 raises instead of leaving
    // the tail undefined.
    if (length != desc.size) {
      luaL_error(L, "GPUBuffer.new: data length (%zu) must equal size (%u)", length, desc.size);
    }
  }
  // Such a buffer refuses write later, so without data here its contents could not be set through
  // this type.
  if (desc.immutable && desc.data == nullptr) {
    luaL_error(L, "GPUBuffer.new: immutable=true requires 'data' (the GPU buffer is GPU-only after creation)");
  }
  GpuCharge charge = chargeGpu(L, "GPUBuffer.new", desc.size);
  // raiseRefusal is handed the context, so an error left from an earlier call must be gone before
  // the device is asked.
  gpu->clearLastError();
  rcp<ore::Buffer> buffer = gpu->makeBuffer(desc);
  if (buffer == nullptr) raiseRefusal(L, gpu, "GPUBuffer.new", "GPUBuffer.new: failed to create buffer");
  auto* record = newRecord<ScriptedGPUBuffer>(L, kGPUBuffer);
  record->buffer = std::move(buffer);
  // Kept because bufferWrite has to refuse before it reaches the device.
  record->immutable = desc.immutable;
  record->charge = std::move(charge);
  return 1;
}

// Arguments after the buffer are the destination offset, the source offset and the length, each
// optional. Both ranges are checked before the update, and a length of 0 passes.
int bufferWrite(lua_State* L, ScriptedGPUBuffer* self) {
  if (self->immutable) {
    luaL_error(L,
               "GPUBuffer:write: buffer was created with immutable=true; its contents are fixed at "
               "construction");
  }
  size_t sourceLength = 0;
  const auto* source = static_cast<const uint8_t*>(luaL_checkbuffer(L, 2, &sourceLength));
  // Clamps rather than casts, so a length beyond 32 bits would not wrap to a small one.
  const uint32_t sourceSize = uint32_t(std::min<size_t>(sourceLength, UINT32_MAX));
  const uint32_t offset = u32Argument(L, 3, 0);
  const uint32_t sourceOffset = u32Argument(L, 4, 0);
  // The default is the rest of the source: 64 bytes with a source offset of 16 gives 48. If the
  // offset lies past the end this subtraction wraps, but the next check raises before the result
  // is used.
  const uint32_t length = u32Argument(L, 5, sourceSize - sourceOffset);
  if (sourceOffset > sourceSize) {
    luaL_error(L, "GPUBuffer:write: srcOffset(%u) exceeds source buffer size(%u)", sourceOffset, sourceSize);
  }
  // The sum is made in 64 bits. An offset of 8 with a length of 4294967295 would wrap to 7 in 32
  // bits and look as if it fitted.
  if (uint64_t(sourceOffset) + length > sourceSize) {
    luaL_error(L, "GPUBuffer:write: srcOffset(%u) + byteLength(%u) exceeds source buffer size(%u)", sourceOffset,
               length, sourceSize);
  }
  const uint32_t bufferSize = self->buffer->size();
  // The same kind of check on the destination, against the size the device buffer reports.
  if (uint64_t(offset) + length > bufferSize) {
    luaL_error(L, "GPUBuffer:write: offset(%u) + size(%u) = %llu exceeds buffer size(%u)", offset, length,
               (unsigned long long)(uint64_t(offset) + length), bufferSize);
  }
  self->buffer->update(source + sourceOffset, length, offset);
  return 0;
}

// Compares the atom of the called name with that of "write", and uses the text for the error
// message alone.
int bufferNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedGPUBuffer>(L, 1, kGPUBuffer, "GPUBuffer");
  if (which == atom("write")) return bufferWrite(L, self);
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPUBuffer");
}

// `size` is the one readable field, and other keys raise rather than give nil, so a misspelt name
// shows up at once.
int bufferIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedGPUBuffer>(L, 1, kGPUBuffer, "GPUBuffer");
  const char* key = luaL_checkstring(L, 2);
  if (std::strcmp(key, "size") == 0) {
    lua_pushnumber(L, double(self->buffer->size()));
    return 1;
  }
  luaL_error(L, "'%s' is not a valid index of GPUBuffer", key);
}

// The memory of every level of the texture, as the budget counts it.
uint64_t textureBytes(const ore::TextureDesc& d) {
  // A cube counts six faces whatever the layer field says, and a layer count of 0 counts as 1.
  const uint64_t layers = d.type == ore::TextureType::cube ? 6 : std::max(1u, d.depthOrArrayLayers);
  uint64_t bytes = 0;
  // The bound of 32 keeps the shift below defined, as shifting a 32-bit value by 32 or more is
  // not. It matters when the device's features are unknown and the level count has not been
  // checked.
  for (uint32_t level = 0; level < d.mipLevelCount && level < 32; ++level) {
    bytes += uint64_t(std::max(1u, d.width >> level)) * std::max(1u, d.height >> level);
  }
  // Block formats count a byte a texel.
  return bytes * layers * std::max(ore::texelSize(d.format), 1u) * std::max(1u, d.sampleCount);
}

// The sizes the device takes, checked here so that no request reaches it that
// it would have to refuse in its own way.
void checkTextureExtent(lua_State* L, const ore::Context* gpu, const ore::TextureDesc& d) {
  // With no known limits there is nothing to compare with, so the request goes on to the device as
  // it is.
  if (!gpu->featuresKnown()) return;
  const ore::Features& f = gpu->features();
  const uint32_t largest = d.type == ore::TextureType::d3     ? f.maxTextureSize3D
                           : d.type == ore::TextureType::cube ? f.maxTextureSizeCube
                                                              : f.maxTextureSize2D;
  // The layer field doubles as depth for 3D textures. For the other types it is left out of the
  // size comparison, since a layer count is not a side length.
  const uint32_t depth = d.type == ore::TextureType::d3 ? d.depthOrArrayLayers : 1;
  if (d.width > largest || d.height > largest || depth > largest) {
    luaL_error(L, "GPUTexture.new: %ux%ux%u exceeds the device's largest texture of its type (%u)", d.width, d.height,
               depth, largest);
  }
  if (d.type == ore::TextureType::d2Array && (d.depthOrArrayLayers == 0 || d.depthOrArrayLayers > 2048)) {
    luaL_error(L, "GPUTexture.new: layers must be 1-2048 (got %u)", d.depthOrArrayLayers);
  }
  uint32_t levels = 1;
  // Counts the halvings of the longest side down to 1. For 300x200 the sides run 300, 150, 75, 37,
  // 18, 9, 4, 2, 1, so at most 9 levels are accepted.
  for (uint32_t side = std::max({d.width, d.height, depth}); side > 1; side >>= 1) ++levels;
  if (d.mipLevelCount == 0 || d.mipLevelCount > levels) {
    luaL_error(L, "GPUTexture.new: mipmaps must be 1-%u for %ux%u (got %u)", levels, d.width, d.height,
               d.mipLevelCount);
  }
}

// Fills the description field by field, raising at the first bad one, then checks it as a whole,
// charges its bytes and asks the device. The extent check comes before the charge, so with known
// limits the byte count is worked out from sizes already bounded.
int textureNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  luaL_checktype(L, 1, LUA_TTABLE);
  ore::TextureDesc desc;
  desc.width = u32Field(L, 1, "width", 0);
  desc.height = u32Field(L, 1, "height", 0);
  // An absent side reads as 0, so a missing field and an explicit zero get the same message.
  if (desc.width == 0 || desc.height == 0) luaL_error(L, "GPUTexture requires width and height");
  std::string error;
  if (const char* format = stringField(L, 1, "format")) desc.format = checkTextureFormat(L, format);
  // Runs even when no format was given, so the default format is held to the device's support as
  // well.
  if (!ore::validateTextureFormat(gpu, desc.format, &error)) raiseText(L, error);
  if (const char* type = stringField(L, 1, "type")) desc.type = checkTextureType(L, type);
  desc.renderable = trueField(L, 1, "renderTarget");
  desc.sampleCount = u32Field(L, 1, "sampleCount", 1);
  if (!ore::validateSampleCount(gpu, desc.sampleCount, &error)) raiseText(L, error);
  desc.mipLevelCount = u32Field(L, 1, "mipmaps", 1);
  desc.depthOrArrayLayers = u32Field(L, 1, "layers", 1);
  if (desc.renderable && gpu->featuresKnown()) {
    const ore::Features& f = gpu->features();
    // The ranges below are numeric values of the format enum. Reordering or inserting formats
    // there means revisiting these tests.
    const uint8_t format = uint8_t(desc.format);
    const char* needed = nullptr;
    // The half-float test goes through grantedHalfFloat, which also takes the Lua state, while the
    // float test reads the feature flag directly. A half-float format that is granted falls
    // through to the second range, matches nothing there and passes.
    if (format >= 5 && format <= 7 && !grantedHalfFloat(L, f)) {
      needed = "colorBufferHalfFloat";
    } else if ((format >= 8 && format <= 10) || format == 12) {
      if (!f.colorBufferFloat) needed = "colorBufferFloat";
    }
    if (needed != nullptr) {
      luaL_error(L,
                 "GPUTexture.new: float format %s as a renderTarget requires the %s feature, which the "
                 "active backend does not support",
                 reportedFormatName(desc.format), needed);
    }
  }
  checkTextureExtent(L, gpu, desc);
  GpuCharge charge = chargeGpu(L, "GPUTexture.new", textureBytes(desc));
  gpu->clearLastError();
  rcp<ore::Texture> texture = gpu->makeTexture(desc);
  if (texture == nullptr) raiseRefusal(L, gpu, "GPUTexture.new", "GPUTexture.new: failed to create texture");
  auto* record = newRecord<ScriptedGPUTexture>(L, kGPUTexture);
  record->texture = std::move(texture);
  record->charge = std::move(charge);
  return 1;
}

// Reads the region from the table at index 2. Missing offsets, levels and strides read as 0 and a
// missing depth as 1, while a missing width or height reads as 0 and is left to the check below.
int textureUpload(lua_State* L, ScriptedGPUTexture* self) {
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_getfield(L, 2, "data");
  if (!lua_isbuffer(L, -1)) luaL_error(L, "upload requires 'data' field of type buffer");
  size_t length = 0;
  ore::TextureUploadDesc desc;
  desc.data = lua_tobuffer(L, -1, &length);
  // The pointer outlives the pop because the table at index 2 still holds the buffer.
  lua_pop(L, 1);
  // A zero data size means "not given" to the check; an empty buffer is refused apart.
  if (length == 0) luaL_error(L, "upload: data is empty");
  // A plain cast would turn a length of 4294967296 into 0, which the check would take as "not
  // given".
  desc.dataSize = uint32_t(std::min<size_t>(length, UINT32_MAX));
  desc.width = u32Field(L, 2, "width", 0);
  desc.height = u32Field(L, 2, "height", 0);
  desc.depth = u32Field(L, 2, "depth", 1);
  desc.x = u32Field(L, 2, "x", 0);
  desc.y = u32Field(L, 2, "y", 0);
  desc.z = u32Field(L, 2, "z", 0);
  desc.mipLevel = u32Field(L, 2, "mipLevel", 0);
  desc.layer = u32Field(L, 2, "layer", 0);
  desc.bytesPerRow = u32Field(L, 2, "bytesPerRow", 0);
  desc.rowsPerImage = u32Field(L, 2, "rowsPerImage", 0);
  std::string error;
  if (!self->texture->validateUpload(desc, &error)) raiseText(L, error);
  return 0;
}

// Starts from the texture's own shape and lets an optional table narrow or reinterpret it. The
// resulting value is pushed by pushTextureView, the same helper that imageView uses.
int textureView(lua_State* L, ScriptedGPUTexture* self) {
  ore::TextureViewDesc desc;
  desc.texture = self->texture.get();
  // A direct cast, so the texture types and the view dimensions must keep the same numeric order.
  desc.dimension = ore::ViewDimension(self->texture->type());
  if (lua_type(L, 2) == LUA_TTABLE) {
    if (const char* dimension = stringField(L, 2, "dimension")) {
      // The position in this array is the enum value, so the order must follow ViewDimension. A
      // word that is not listed leaves the texture's own dimension in place.
      const char* names[] = {"2d", "cube", "3d", "2d-array"};
      for (uint8_t i = 0; i < 4; ++i) {
        if (std::strcmp(dimension, names[i]) == 0) desc.dimension = ore::ViewDimension(i);
      }
    }
    desc.baseMipLevel = u32Field(L, 2, "baseMipLevel", 0);
    desc.mipLevelCount = u32Field(L, 2, "mipCount", 0);
    desc.baseArrayLayer = u32Field(L, 2, "baseLayer", 0);
    desc.arrayLayerCount = u32Field(L, 2, "layerCount", 0);
    if (const char* aspect = stringField(L, 2, "aspect")) {
      // An unknown aspect word falls back to the whole texture and does not raise.
      desc.aspect = std::strcmp(aspect, "depth-only") == 0     ? ore::TextureAspect::depthOnly
                    : std::strcmp(aspect, "stencil-only") == 0 ? ore::TextureAspect::stencilOnly
                                                               : ore::TextureAspect::all;
    }
  }
  ore::Context* gpu = checkGpuContext(L);
  GpuCharge charge = chargeGpu(L, "GPUTexture:view", 0);
  gpu->clearLastError();
  rcp<ore::TextureView> view = gpu->makeTextureView(desc);
  if (view == nullptr) raiseRefusal(L, gpu, "GPUTexture:view", "GPUTexture:view: failed to create texture view");
  pushTextureView(L, std::move(view), std::move(charge));
  return 1;
}

// Checks the type of argument 1 once for both methods, so textureUpload and textureView can use
// the record without a test.
int textureNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedGPUTexture>(L, 1, kGPUTexture, "GPUTexture");
  if (which == atom("upload")) return textureUpload(L, self);
  if (which == atom("view")) return textureView(L, self);
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPUTexture");
}

// The format is given back as a name through reportedFormatName, not as the enum's number.
int textureIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedGPUTexture>(L, 1, kGPUTexture, "GPUTexture");
  const char* key = luaL_checkstring(L, 2);
  if (std::strcmp(key, "width") == 0) {
    lua_pushnumber(L, double(self->texture->width()));
  } else if (std::strcmp(key, "height") == 0) {
    lua_pushnumber(L, double(self->texture->height()));
  } else if (std::strcmp(key, "format") == 0) {
    lua_pushstring(L, reportedFormatName(self->texture->format()));
  } else {
    luaL_error(L, "'%s' is not a valid index of GPUTexture", key);
  }
  return 1;
}

int viewIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedGPUTextureView>(L, 1, kGPUTextureView, "GPUTextureView");
  const char* key = luaL_checkstring(L, 2);
  if (std::strcmp(key, "format") != 0) luaL_error(L, "'%s' is not a valid index of GPUTextureView", key);
  const ore::Texture* texture = self->view != nullptr ? self->view->texture() : nullptr;
  // Returning no results makes the field read as nil, so a view without a texture behind it does
  // not raise.
  if (texture == nullptr) return 0;
  lua_pushstring(L, reportedFormatName(texture->format()));
  return 1;
}

// The argument is optional. Without a table the description keeps its own defaults and goes to the
// device without the validation step.
int samplerNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  ore::SamplerDesc desc;
  if (lua_type(L, 1) == LUA_TTABLE) {
    if (const char* s = stringField(L, 1, "min")) desc.minFilter = checkFilter(L, s);
    if (const char* s = stringField(L, 1, "mag")) desc.magFilter = checkFilter(L, s);
    if (const char* s = stringField(L, 1, "mipmap")) desc.mipmapFilter = checkFilter(L, s);
    if (const char* s = stringField(L, 1, "wrapU")) desc.wrapU = checkWrapMode(L, s);
    if (const char* s = stringField(L, 1, "wrapV")) desc.wrapV = checkWrapMode(L, s);
    if (const char* s = stringField(L, 1, "wrapW")) desc.wrapW = checkWrapMode(L, s);
    if (const char* s = stringField(L, 1, "compare")) desc.compare = checkCompareFunction(L, s);
    // Given a table, the level-of-detail range is set even where the script leaves it out, to 0
    // through 32.
    desc.minLod = float(numberField(L, 1, "minLod", 0));
    desc.maxLod = float(numberField(L, 1, "maxLod", 32));
    desc.maxAnisotropy = u32Field(L, 1, "maxAnisotropy", 1);
    std::string error;
    if (!ore::validateSamplerDesc(gpu, desc, &error)) raiseText(L, error);
  }
  GpuCharge charge = chargeGpu(L, "GPUSampler.new", 0);
  gpu->clearLastError();
  rcp<ore::Sampler> sampler = gpu->makeSampler(desc);
  if (sampler == nullptr) raiseRefusal(L, gpu, "GPUSampler.new", "GPUSampler.new: failed to create sampler");
  auto* record = newRecord<ScriptedGPUSampler>(L, kGPUSampler);
  record->sampler = std::move(sampler);
  record->charge = std::move(charge);
  return 1;
}

}  // namespace

// Makes a global table holding the single function `new`. luaL_register leaves that table on the
// stack, and the pop keeps the opening functions balanced.
void registerGlobal(lua_State* L, const char* name, lua_CFunction make) {
  const luaL_Reg functions[] = {{"new", make}, {nullptr, nullptr}};
  luaL_register(L, name, functions);
  lua_pop(L, 1);
}

// Leaves the new value on top of the stack, ready to be returned to the script. The record is
// handed back too, so that a caller can fill in more, as imageView does with the owner.
ScriptedGPUTextureView* pushTextureView(lua_State* L, rcp<ore::TextureView> view, GpuCharge charge) {
  auto* record = newRecord<ScriptedGPUTextureView>(L, kGPUTextureView);
  record->view = std::move(view);
  record->charge = std::move(charge);
  return record;
}

// Gives a view of an image's texture. The first successful call stores the view in the image
// record, and later calls wrap that same view in a new Lua value with its own charge.
int imageView(lua_State* L) {
  auto* self = checkRecord<ScriptedImage>(L, 1, kImage, "Image");
  if (self->image == nullptr) luaL_error(L, "Image has no backing texture");
  ore::Context* gpu = scriptGpuContext(L);
  // This lookup can give null, which is why the message is raised here; the constructors above use
  // checkGpuContext and test nothing.
  if (gpu == nullptr) luaL_error(L, "GPU context not available for Image:view()");
  if (self->view == nullptr) {
    rcp<ore::TextureView> view;
    if (gpu->isDeferred()) {
      // The recorder tells its own images from live ones by their ids.
      view = self->canvas != nullptr ? gpu->recordCanvasImageView(self->canvas.get())
                                     : gpu->recordImageView(self->image.get());
      if (view == nullptr) luaL_error(L, "Image:view() recording failed");
    } else {
      // An image with a canvas is wrapped through the canvas. Otherwise its concrete type must be
      // proved first.
      if (self->canvas != nullptr) {
        view = gpu->wrapCanvasImage(self->canvas.get());
      } else {
        // The static_cast below checks nothing itself, so the type tag has to match before it.
        if (self->image->liteTypeTag() != RiveRenderImage::kLiteTypeTag)
          luaL_error(L, "Image is not a GPU-backed RiveRenderImage");
        const gpu::Texture* texture = static_cast<const RiveRenderImage*>(self->image.get())->texture();
        if (texture == nullptr) luaL_error(L, "Image GPU texture not available");
        view = gpu->wrapRiveTexture(texture, uint32_t(self->image->width()), uint32_t(self->image->height()));
      }
      if (view == nullptr) luaL_error(L, "Image:view() not supported on this backend");
    }
    // Stored only after success: a failed attempt raises above and leaves the slot null, so the
    // next call tries again.
    self->view = std::move(view);
  }
  GpuCharge charge = chargeGpu(L, "Image:view", 0);
  // Passing the stored view by value gives the new record its own reference and leaves the stored
  // one in place. The owner ties the image to that record, since the wrap may rest on a bare
  // texture pointer taken from the image.
  pushTextureView(L, self->view, std::move(charge))->owner = self->image;
  return 1;
}

// Texture views get a type but no global, because they come from pushTextureView and not from a
// `new`. Samplers register no handlers, so a script can pass them on but read nothing from them.
int openGpuResources(lua_State* L) {
  registerGlobal(L, "GPUBuffer", bufferNew);
  registerType(L, "GPUBuffer", kGPUBuffer, destroyRecord<ScriptedGPUBuffer>,
               {{"__namecall", bufferNamecall}, {"__index", bufferIndex}});
  registerGlobal(L, "GPUTexture", textureNew);
  registerType(L, "GPUTexture", kGPUTexture, destroyRecord<ScriptedGPUTexture>,
               {{"__namecall", textureNamecall}, {"__index", textureIndex}});
  registerGlobal(L, "GPUSampler", samplerNew);
  registerType(L, "GPUSampler", kGPUSampler, destroyRecord<ScriptedGPUSampler>, {});
  registerType(L, "GPUTextureView", kGPUTextureView, destroyRecord<ScriptedGPUTextureView>, {{"__index", viewIndex}});
  return 0;
}
}  // namespace rive::lua
