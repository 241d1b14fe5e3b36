// `Image`, the image sampler made by `ImageSampler`, and `Blob`. Names are
// matched exactly through the user atoms.
#include <cstring>

#include "atoms.hpp"
#include "lua_assets.hpp"

namespace rive::lua {
namespace {
int imageIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedImage>(L, 1, kImage, "Image");
  const int16_t key = indexKeyAtom(L);
  const RenderImage* image = self->image.get();
  switch (key) {
    case atom("width"):
      lua_pushinteger(L, image != nullptr ? image->width() : 0);
      return 1;
    case atom("height"):
      lua_pushinteger(L, image != nullptr ? image->height() : 0);
      return 1;
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Image");
}

// The wrap or filter value of the name at `index`, tested after all three
// arguments were found to be strings.
uint8_t samplerValue(lua_State* L, int index, bool wrap) {
  int which = -1;
  const char* text = lua_tostringatom(L, index, &which);
  if (wrap) {
    if (which == atom("clamp")) return 0;
    if (which == atom("repeat")) return 1;
    if (which == atom("mirror")) return 2;
    luaL_error(L, "'%s' is not a valid ImageWrap", text);
  }
  if (which == atom("bilinear")) return 0;
  if (which == atom("nearest")) return 1;
  luaL_error(L, "'%s' is not a valid ImageFilter", text);
}

int makeImageSampler(lua_State* L) {
  for (int i = 1; i <= 3; ++i)
    if (lua_type(L, i) != LUA_TSTRING) luaL_typeerrorL(L, i, "string");
  ImageSampler sampler;
  sampler.wrapX = ImageWrap(samplerValue(L, 1, true));
  sampler.wrapY = ImageWrap(samplerValue(L, 2, true));
  sampler.filter = ImageFilter(samplerValue(L, 3, false));
  *newRecord<ImageSampler>(L, kImageSampler) = sampler;
  return 1;
}

int blobIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedBlob>(L, 1, kBlob, "Blob");
  const int16_t key = indexKeyAtom(L);
  const BlobAsset* blob = self->blob.get();
  if (blob == nullptr) return 0;
  switch (key) {
    case atom("data"): {
      const Span<const uint8_t> bytes = blob->bytes();
      if (bytes.empty()) return 0;
      void* copy = lua_newbuffer(L, bytes.size());
      std::memcpy(copy, bytes.data(), bytes.size());
      return 1;
    }
    case atom("name"):
      lua_pushlstring(L, blob->name().data(), blob->name().size());
      return 1;
    case atom("size"):
      lua_pushnumber(L, double(blob->bytes().size()));
      return 1;
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Blob");
}
}  // namespace

void pushImage(lua_State* L, rcp<RenderImage> image) {
  newRecord<ScriptedImage>(L, kImage, ScriptedImage{std::move(image)});
}

void pushBlob(lua_State* L, rcp<BlobAsset> blob) { newRecord<ScriptedBlob>(L, kBlob, ScriptedBlob{std::move(blob)}); }

ImageSampler checkImageSampler(lua_State* L, int index) {
  return *checkRecord<ImageSampler>(L, index, kImageSampler, "ImageSampler");
}

int openImageTypes(lua_State* L) {
  registerType(L, "Image", kImage, destroyRecord<ScriptedImage>, {{"__index", imageIndex}});
  lua_pushcfunction(L, makeImageSampler, "ImageSampler");
  lua_setglobal(L, "ImageSampler");
  registerType(L, "Blob", kBlob, destroyRecord<ScriptedBlob>, {{"__index", blobIndex}});
  return 0;
}
}  // namespace rive::lua
