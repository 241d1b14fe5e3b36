// The value types through which scripts hold the scene's pictures, bytes and
// fonts: `Image` (a render image), the image sampler, `Blob` (a blob asset's
// bytes) and `Font`. Each holds a counted reference, which may be null.
#pragma once
#include "lua_host.hpp"
#include "rive/assets/blob_asset.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include "rive/renderer/ore/ore_context.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/text/font.hpp"

namespace rive::lua {
// An image, and when it shows a canvas that canvas; the GPU view of its
// texture is made on first `view()` and kept.
struct ScriptedImage {
  rcp<RenderImage> image;
  rcp<gpu::RenderCanvas> canvas;
  rcp<ore::TextureView> view;
};
struct ScriptedBlob {
  rcp<BlobAsset> blob;
};
struct ScriptedFont {
  rcp<Font> font;
};

void pushImage(lua_State* L, rcp<RenderImage> image);
void pushCanvasImage(lua_State* L, rcp<RenderImage> image, rcp<gpu::RenderCanvas> canvas);
void pushBlob(lua_State* L, rcp<BlobAsset> blob);
void pushFont(lua_State* L, rcp<Font> font);

// The image sampler at `index`, or Luau's type error naming "ImageSampler".
ImageSampler checkImageSampler(lua_State* L, int index);

// The Context's decodeImage (argument 2 the bytes): a pending `Promise` of
// {data, width, height}, settled when the engine next pumps its work.
int decodeImage(lua_State* L);

// `Image`, `ImageSampler`, `Blob`; `Font`.
int openImageTypes(lua_State* L);
int openFontLibrary(lua_State* L);
// `Text` with its `TextLine` and `Glyph` types.
int openTextLibrary(lua_State* L);
}  // namespace rive::lua
