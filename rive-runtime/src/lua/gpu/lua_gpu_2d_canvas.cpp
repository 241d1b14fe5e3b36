// `Canvas`: an off-screen render canvas that a script fills with 2D drawing
// between beginFrame and endFrame, and samples through its `image`. Under a
// canvas host (a recording factory) the host records the frame; otherwise the
// frame is drawn on the canvas's render context and flushed into its target.
// A frame left open when a script call returns is ended by the GPU scope.
#include <algorithm>
#include <cstring>
#include <memory>

#include "../atoms.hpp"
#include "../lua_assets.hpp"
#include "../lua_paint.hpp"
#include "lua_gpu.hpp"
#include "rive/canvas_host.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_renderer.hpp"

namespace rive::lua {
namespace {
// Keeps one off-screen canvas together with the state of the frame a script may have open on it. A
// size is first stored as pending and turned into a real canvas by realise(), which property
// reads, resize() and beginFrame() call, so a value made before a render context exists can become
// usable later. beginFrame() enters the frame in the scripting context's openCanvasFrames, and
// endFrame() undoes what beginFrame() set, whether the script calls it or endCanvasFramesFrom()
// does.
struct ScriptedCanvas {
  rcp<gpu::RenderCanvas> canvas;
  int imageRef = 0;  // the `Image` value of the canvas
  gpu::RenderContext* renderContext = nullptr;
  // Both sides are zero when nothing waits to be made; realise() clears them only after it
  // succeeds.
  uint32_t pendingWidth = 0, pendingHeight = 0;
  bool inFrame = false;
  std::unique_ptr<RiveRenderer> renderer;  // the direct path's
  CanvasHost* host = nullptr;              // of the current frame, on the host's path
  int rendererRef = 0;                     // the `Renderer` value beginFrame gave
  // This registry reference keeps the value from being collected during a frame, and it also
  // identifies the frame's entry in openCanvasFrames.
  int frameRef = 0;                        // the value itself while in a frame
  GpuCharge charge;
};

// The memory belongs to the Lua userdata, so the destructor is run in place and nothing is
// deleted. The registry references go first because releasing them needs L, which the destructor
// does not have.
void destroyCanvas(lua_State* L, void* memory) {
  auto* self = static_cast<ScriptedCanvas*>(memory);
  releaseRef(L, self->imageRef);
  releaseRef(L, self->rendererRef);
  releaseRef(L, self->frameRef);
  self->~ScriptedCanvas();
}

// Makes the canvas of the pending size when a render context is found; a
// failure raises and leaves the value pending.
void realise(lua_State* L, ScriptedCanvas* self, const char* prefix) {
  if (self->pendingWidth == 0 || self->pendingHeight == 0) return;
  gpu::RenderContext* renderContext = self->renderContext != nullptr ? self->renderContext : callRenderContext(L);
  if (renderContext == nullptr) return;
  const uint32_t width = self->pendingWidth, height = self->pendingHeight;
  // The product is widened to 64 bits before multiplying: 65536 x 65536 x 4 is 17179869184, which
  // would wrap to 0 in 32 bits. Four bytes per pixel matches format kind 0, passed to
  // makeScriptRenderCanvas below.
  GpuCharge charge = chargeGpu(L, prefix, uint64_t(width) * height * 4);
  rcp<gpu::RenderCanvas> canvas = makeScriptRenderCanvas(renderContext, ScriptingContext::of(L), width, height, 0);
  if (canvas == nullptr) luaL_error(L, "%s failed to create RenderCanvas", prefix);
  // The value is changed only once the new canvas exists; up to here the old canvas, its image and
  // its charge are all still held.
  releaseRef(L, self->imageRef);
  pushCanvasImage(L, canvasImageOf(L, canvas.get()), canvas);
  self->imageRef = lua_ref(L, -1);
  lua_pop(L, 1);
  self->renderContext = renderContext;
  self->canvas = std::move(canvas);
  self->charge = std::move(charge);
  self->pendingWidth = self->pendingHeight = 0;
}

// Keeps renderContext, so a later resize to a non-zero size can build a canvas again.
void dropCanvas(lua_State* L, ScriptedCanvas* self) {
  releaseRef(L, self->imageRef);
  self->canvas = nullptr;
  self->charge = {};
  self->pendingWidth = self->pendingHeight = 0;
}

// Ends the value's frame. Never raises: the GPU scope calls it after a script call.
void endFrame(lua_State* L, ScriptedCanvas* self) {
  // When endCanvasFramesFrom() is the caller, it has already removed the entry, so the search
  // finds nothing and only the reference is released. The value must still be on the Lua stack at
  // this point, since this reference may be the last thing keeping it alive.
  if (self->frameRef > 0) {
    if (ScriptingContext* context = ScriptingContext::of(L)) {
      auto& open = context->openCanvasFrames;
      auto it = std::find_if(open.begin(), open.end(), [&](const auto& e) { return e.second == self->frameRef; });
      if (it != open.end()) open.erase(it);
    }
    releaseRef(L, self->frameRef);
  }
  if (self->rendererRef > 0) {
    lua_getref(L, self->rendererRef);
    // The renderer kept by the script is no longer valid.
    if (auto* renderer = static_cast<ScriptedRenderer*>(lua_touserdatatagged(L, -1, kRenderer))) renderer->finish();
    lua_pop(L, 1);
    releaseRef(L, self->rendererRef);
  }
  // Only one of host and renderer is set for a frame. The host path just closes the recording; the
  // direct path must flush the render context into the canvas's own target before the renderer is
  // dropped.
  if (self->host != nullptr) {
    self->host->endCanvasContent(self->canvas.get());
    self->host = nullptr;
  } else if (self->renderer != nullptr) {
    gpu::RenderContext::FlushResources flush;
    flush.renderTarget = self->canvas->backing();
    self->renderContext->flush(flush);
    self->renderer = nullptr;
  }
  self->inFrame = false;
}

int beginFrame(lua_State* L, ScriptedCanvas* self) {
  realise(L, self, "Canvas:resize()");
  gpu::RenderContext* renderContext = self->renderContext != nullptr ? self->renderContext : callRenderContext(L);
  if (renderContext == nullptr) luaL_error(L, "Canvas: renderCtx not initialized");
  ScriptingContext* context = ScriptingContext::of(L);
  const ore::Context* gpu = scriptGpuContext(L);
  if (context == nullptr || gpu == nullptr || !gpu->isDeferred())
    luaL_error(L, "Canvas:beginFrame() requires the deferred recorder");
  if (self->inFrame) luaL_error(L, "Canvas:beginFrame() called during an active frame");
  if (self->canvas == nullptr)
    luaL_error(L, "Canvas:beginFrame() called on a zero-sized canvas; call canvas:resize(w, h) first");
  // The colour is read before the host or the render context is told of a frame, so a bad argument
  // cannot leave one begun. Without a table argument the canvas is cleared to 0, transparent
  // black.
  const ColorInt clearColor = lua_istable(L, 2) ? u32Field(L, 2, "clearColor", 0) : 0;
  Renderer* renderer = nullptr;
  // The host is looked up anew for each frame and remembered in the value, so that endFrame()
  // closes the frame on the same path that opened it.
  if (CanvasHost* host = canvasHostOf(L)) {
    self->host = host;
    renderer = host->beginCanvasContent(self->canvas.get(), clearColor);
  } else {
    gpu::RenderContext::FrameDescriptor frame;
    frame.renderTargetWidth = self->canvas->width();
    frame.renderTargetHeight = self->canvas->height();
    frame.clearColor = clearColor;
    renderContext->beginFrame(frame);
    self->renderer = std::make_unique<RiveRenderer>(renderContext);
    renderer = self->renderer.get();
  }
  self->inFrame = true;
  lua_pushvalue(L, 1);
  self->frameRef = lua_ref(L, -1);
  lua_pop(L, 1);
  // The serial is taken before the counter moves on. If the counter is 7 when the script call
  // starts, the scope stores 7, this frame gets 7 and counts as opened within that call.
  context->openCanvasFrames.emplace_back(context->canvasFrameSerial++, self->frameRef);
  pushRenderer(L, renderer);
  // lua_ref leaves the value on the stack, so the same renderer is both kept for endFrame() to
  // invalidate and returned to the script.
  self->rendererRef = lua_ref(L, -1);
  return 1;
}

int resize(lua_State* L, ScriptedCanvas* self) {
  if (self->inFrame) luaL_error(L, "Canvas:resize() called during an active frame");
  const uint32_t width = uint32_t(luaL_checkunsigned(L, 2));
  const uint32_t height = uint32_t(luaL_checkunsigned(L, 3));
  if (width == 0 || height == 0) {
    dropCanvas(L, self);
    return 0;
  }
  // Asking for the size the canvas already has does not build a new one.
  if (self->canvas != nullptr && self->canvas->width() == width && self->canvas->height() == height) return 0;
  self->pendingWidth = width;
  self->pendingHeight = height;
  realise(L, self, "Canvas:resize()");
  return 0;
}

int canvasNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedCanvas>(L, 1, kCanvas, "Canvas");
  switch (which) {
    case atom("beginFrame"):
      return beginFrame(L, self);
    case atom("endFrame"):
      if (!self->inFrame) luaL_error(L, "Canvas:endFrame() called without beginFrame()");
      endFrame(L, self);
      return 0;
    case atom("resize"):
      return resize(L, self);
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Canvas");
}

int canvasIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedCanvas>(L, 1, kCanvas, "Canvas");
  const char* key = luaL_checkstring(L, 2);
  realise(L, self, "Canvas:resize()");
  if (std::strcmp(key, "width") == 0 || std::strcmp(key, "height") == 0) {
    // Before the canvas exists, this reports the pending size, so a script can lay out against it
    // early.
    lua_pushnumber(L, double(canvasSide(self->canvas.get(), key[0] == 'w', self->pendingWidth, self->pendingHeight)));
  } else if (std::strcmp(key, "image") == 0) {
    if (self->imageRef <= 0) return 0;
    lua_getref(L, self->imageRef);
  } else {
    luaL_error(L, "'%s' is not a valid index of Canvas", key);
  }
  return 1;
}
}  // namespace

int contextCanvas(lua_State* L) {
  uint32_t width = 0, height = 0;
  if (!lua_isnoneornil(L, 2)) {
    luaL_checktype(L, 2, LUA_TTABLE);
    width = u32Field(L, 2, "width", 0);
    height = u32Field(L, 2, "height", 0);
  }
  auto* self = newRecord<ScriptedCanvas>(L, kCanvas);
  self->renderContext = callRenderContext(L);
  if (width == 0 || height == 0) return 1;
  self->pendingWidth = width;
  self->pendingHeight = height;
  // With a render context the canvas is made at once. With only a canvas host the size stays
  // pending for a later realise(); with neither the call raises.
  if (self->renderContext != nullptr) {
    realise(L, self, "context:canvas()");
  } else if (canvasHostOf(L) == nullptr) {
    luaL_error(L, "context:canvas() requires a RenderContext \xE2\x80\x94 call setRenderContext() first");
  }
  return 1;
}

// Ends the frames whose serial is `first` or higher and returns whether there were any. With
// serials 3, 5 and 6 open and first = 5, frame 3 stays open while 5 and 6 are ended, oldest first.
bool endCanvasFramesFrom(lua_State* L, ScriptingContext* context, uint64_t first) {
  auto& open = context->openCanvasFrames;
  const auto older = std::stable_partition(open.begin(), open.end(), [&](const auto& e) { return e.first < first; });
  // The entries are copied out and erased before any frame is ended, because endFrame() itself
  // searches and edits the same vector.
  const std::vector<std::pair<uint64_t, int>> ended(older, open.end());
  open.erase(older, open.end());
  for (const auto& [serial, ref] : ended) {
    lua_getref(L, ref);
    auto* canvas = static_cast<ScriptedCanvas*>(lua_touserdatatagged(L, -1, kCanvas));
    // The reference must still be the one the canvas holds for its current frame; otherwise the
    // entry is stale and only its reference is released.
    if (canvas != nullptr && canvas->inFrame && canvas->frameRef == ref) {
      endFrame(L, canvas);  // which releases the reference
    } else {
      // The loop binding is const, so releaseRef is given a local copy to work on.
      int unowned = ref;
      releaseRef(L, unowned);
    }
    lua_pop(L, 1);
  }
  return !ended.empty();
}

int open2DCanvasType(lua_State* L) {
  registerType(L, "Canvas", kCanvas, destroyCanvas, {{"__namecall", canvasNamecall}, {"__index", canvasIndex}});
  return 0;
}
}  // namespace rive::lua
