// `GPUCanvas` and `GPUTarget`: the surfaces a script's render passes draw into.
// A GPU canvas is an off-screen render canvas whose colour texture the device
// wraps as a view; asked for before a render context exists it stays pending
// and becomes real on first use. The frame target exists only on a recording
// device. The Context methods `gpuCanvas` and `gpuTarget` make them.
#include <cstring>

#include "../atoms.hpp"
#include "../lua_assets.hpp"
#include "lua_gpu.hpp"
#include "rive/canvas_host.hpp"
#include "rive/factory.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"

namespace rive::lua {
namespace {
// Gives scripts two kinds of render-pass surface and supplies the canvas helpers that the 2D
// `Canvas` shares. A GPU canvas goes from a pending size to a live canvas, texture view and
// `Image` in realise(), which builds all the parts first and then swaps them into the value
// together. A target holds no state of its own: each access asks the device for the current view
// through targetView(). Both hand their view to beginRenderPass() as the default colour
// attachment. The helpers choose between the canvas host, the scripting context's render context
// and the factory's, in an order that callers depend on.
constexpr const char* kTargetKey = "rive.gpuTarget";

struct ScriptedGPUCanvas {
  gpu::RenderContext* renderContext = nullptr;
  // canvas, view, imageRef and charge describe the same surface and are replaced or cleared
  // together.
  rcp<gpu::RenderCanvas> canvas;
  rcp<ore::TextureView> view;
  int imageRef = 0;        // the `Image` value through which 2D drawing samples the canvas
  // Fixed when the value is created; resizing keeps it.
  uint8_t formatKind = 0;  // 0 rgba8unorm, 1 rgba16unorm, 2 rgba16float
  uint32_t pendingWidth = 0, pendingHeight = 0;
  GpuCharge charge;
};

// Empty because the target's properties are read from the device each time; the userdata exists
// only to carry the type's methods.
struct ScriptedGPUTarget {};

void releaseImage(lua_State* L, ScriptedGPUCanvas* self) { releaseRef(L, self->imageRef); }

// As the userdata's memory is owned by Lua, only the destructor is run, after the image reference
// has been released with L.
void destroyCanvas(lua_State* L, void* memory) {
  auto* self = static_cast<ScriptedGPUCanvas*>(memory);
  releaseImage(L, self);
  self->~ScriptedGPUCanvas();
}

const char* formatKindName(uint8_t kind) {
  return kind == 2 ? "rgba16float" : kind == 1 ? "rgba16unorm" : "rgba8unorm";
}

// Kind 0 takes 4 bytes per pixel and the two 16-bit kinds take 8. A 100 x 50 canvas is therefore
// 20000 bytes as rgba8unorm and 40000 as rgba16float.
uint64_t canvasBytes(uint32_t width, uint32_t height, uint8_t kind) {
  return uint64_t(width) * height * (kind == 0 ? 4 : 8);
}

// Realises a pending size: a canvas of it, wrapped on the device. False when no
// render context or device is found (the size stays pending); a refusal raises
// `prefix` + " failed to ..." and leaves the value as it was.
bool realise(lua_State* L, ScriptedGPUCanvas* self, const char* prefix) {
  if (self->pendingWidth == 0 || self->pendingHeight == 0) return false;
  gpu::RenderContext* renderContext = self->renderContext != nullptr ? self->renderContext : callRenderContext(L);
  ore::Context* gpu = scriptGpuContext(L);
  // Without a device there is nothing to wrap the texture with, so unlike the 2D canvas a render
  // context alone is not enough.
  if (renderContext == nullptr || gpu == nullptr) return false;
  const uint32_t width = self->pendingWidth, height = self->pendingHeight;
  // The backend treats a texture it cannot make as a lost device: sizes past
  // the device's largest never reach it.
  const uint32_t largest = gpu->featuresKnown() ? gpu->features().maxTextureSize2D : 16384;
  // Each side is checked by itself, and a side equal to the limit is accepted. While the device's
  // features are not known the limit is 16384, so 16385 x 1 is refused.
  if (width > largest || height > largest) {
    luaL_error(L, "%s failed to create RenderCanvas: %ux%u exceeds the device's largest texture (%u)", prefix, width,
               height, largest);
  }
  GpuCharge charge = chargeGpu(L, prefix, canvasBytes(width, height, self->formatKind));
  rcp<gpu::RenderCanvas> canvas =
      makeScriptRenderCanvas(renderContext, ScriptingContext::of(L), width, height, self->formatKind);
  if (canvas == nullptr) luaL_error(L, "%s failed to create RenderCanvas", prefix);
  rcp<ore::TextureView> view = gpu->wrapCanvasTexture(canvas.get());
  if (view == nullptr) luaL_error(L, "%s failed to wrap canvas texture", prefix);
  // Canvas and view both exist by now. Swapping the value's parts only after the last check is
  // what keeps the old canvas usable when a step above raises.
  releaseImage(L, self);
  pushCanvasImage(L, canvasImageOf(L, canvas.get()), canvas);
  self->imageRef = lua_ref(L, -1);
  lua_pop(L, 1);
  // The render context found now is kept, so later resizes use the same one rather than looking it
  // up again.
  self->renderContext = renderContext;
  self->canvas = std::move(canvas);
  self->view = std::move(view);
  self->charge = std::move(charge);
  self->pendingWidth = self->pendingHeight = 0;
  return true;
}

void realisePending(lua_State* L, ScriptedGPUCanvas* self) { realise(L, self, "GPUCanvas:resize()"); }

int canvasIndex(lua_State* L) {
  auto* self = checkRecord<ScriptedGPUCanvas>(L, 1, kGPUCanvas, "GPUCanvas");
  const char* key = luaL_checkstring(L, 2);
  // A pending size is tried before the key is looked at, so a failed creation raises here even for
  // a read of `width` or `format`.
  realisePending(L, self);
  // Borrowed from the view, and null while the canvas has none; `format` and `sampleCount` then
  // fall back to the requested format and 1.
  const ore::Texture* texture = self->view != nullptr ? self->view->texture() : nullptr;
  if (std::strcmp(key, "width") == 0 || std::strcmp(key, "height") == 0) {
    lua_pushnumber(L, double(canvasSide(self->canvas.get(), key[0] == 'w', self->pendingWidth, self->pendingHeight)));
  } else if (std::strcmp(key, "image") == 0) {
    // Returning no values makes the property read as nil in the script.
    if (self->imageRef <= 0) return 0;
    lua_getref(L, self->imageRef);
  } else if (std::strcmp(key, "format") == 0) {
    lua_pushstring(L, texture != nullptr ? reportedFormatName(texture->format()) : formatKindName(self->formatKind));
  } else if (std::strcmp(key, "view") == 0) {
    if (self->view == nullptr) return 0;
    pushTextureView(L, self->view, {});
  } else if (std::strcmp(key, "sampleCount") == 0) {
    lua_pushnumber(L, texture != nullptr ? double(texture->sampleCount()) : 1.0);
  } else {
    luaL_error(L, "'%s' is not a valid index of GPUCanvas", key);
  }
  return 1;
}

int canvasResize(lua_State* L, ScriptedGPUCanvas* self) {
  const uint32_t width = uint32_t(luaL_checkunsigned(L, 2));
  const uint32_t height = uint32_t(luaL_checkunsigned(L, 3));
  if (width == 0 || height == 0) {
    // A zero side frees the surface but keeps formatKind and renderContext, so the same value can
    // be resized back into use. Clearing the pending size also stops the next property read from
    // bringing an earlier request to life.
    self->canvas = nullptr;
    self->view = nullptr;
    releaseImage(L, self);
    self->charge = {};
    self->pendingWidth = self->pendingHeight = 0;
    return 0;
  }
  if (self->canvas != nullptr && self->canvas->width() == width && self->canvas->height() == height) return 0;
  // A failed realisation leaves the size pending and the old canvas in place.
  self->pendingWidth = width;
  self->pendingHeight = height;
  realise(L, self, "GPUCanvas:resize()");
  return 0;
}

// Unlike the `view` property, which reads as nil, this raises when there is still no view after
// trying the pending size.
int canvasColorView(lua_State* L, ScriptedGPUCanvas* self) {
  realisePending(L, self);
  if (self->view == nullptr) {
    luaL_error(L, "GPUCanvas:colorView() called on a zero-sized canvas; call canvas:resize(w, h) first");
  }
  pushTextureView(L, self->view, {});
  return 1;
}

int canvasNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedGPUCanvas>(L, 1, kGPUCanvas, "GPUCanvas");
  switch (which) {
    case atom("resize"):
      return canvasResize(L, self);
    case atom("colorView"):
      return canvasColorView(L, self);
    case atom("beginRenderPass"):
      return beginRenderPass(L, "GPUCanvas", self->view.get(), false);
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPUCanvas");
}

// The frame target's view on a recording device; null without one.
rcp<ore::TextureView> targetView(lua_State* L) {
  // Returned as a counted reference, so callers must hold it in a local for as long as they use
  // the texture or raw view pointer taken from it.
  ore::Context* gpu = scriptGpuContext(L);
  return gpu != nullptr ? gpu->recordTargetView() : nullptr;
}

int targetIndex(lua_State* L) {
  checkRecord<ScriptedGPUTarget>(L, 1, kGPUTarget, "GPUTarget");
  const char* key = luaL_checkstring(L, 2);
  const rcp<ore::TextureView> view = targetView(L);
  // Without a recording device the target still answers: sides of 0, format rgba8unorm, sample
  // count 1 and a nil view.
  const ore::Texture* texture = view != nullptr ? view->texture() : nullptr;
  if (std::strcmp(key, "width") == 0) {
    lua_pushnumber(L, texture != nullptr ? double(texture->width()) : 0.0);
  } else if (std::strcmp(key, "height") == 0) {
    lua_pushnumber(L, texture != nullptr ? double(texture->height()) : 0.0);
  } else if (std::strcmp(key, "view") == 0) {
    if (view == nullptr) return 0;
    pushTextureView(L, view, {});
  } else if (std::strcmp(key, "format") == 0) {
    lua_pushstring(L, texture != nullptr ? reportedFormatName(texture->format()) : "rgba8unorm");
  } else if (std::strcmp(key, "sampleCount") == 0) {
    lua_pushnumber(L, texture != nullptr ? double(texture->sampleCount()) : 1.0);
  } else {
    luaL_error(L, "'%s' is not a valid index of GPUTarget", key);
  }
  return 1;
}

int targetNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  checkRecord<ScriptedGPUTarget>(L, 1, kGPUTarget, "GPUTarget");
  if (which == atom("beginRenderPass")) {
    // Checked ahead of the view lookup so that a missing or non-recording device raises its own
    // message instead of looking like a target without a view.
    checkRecordingDevice(L, "GPUTarget");
    const rcp<ore::TextureView> view = targetView(L);
    // Passing true means that a colour attachment with neither an explicit view nor a target view
    // gives an inert pass, whose drawing calls do nothing, rather than an error.
    return beginRenderPass(L, "GPUTarget", view.get(), true);
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPUTarget");
}
}  // namespace

// A live canvas wins over the pending size. After a failed resize from 64 x 64 to 128 x 128, the
// answer is therefore still 64.
uint32_t canvasSide(const gpu::RenderCanvas* canvas, bool width, uint32_t pendingWidth, uint32_t pendingHeight) {
  if (canvas != nullptr) return width ? canvas->width() : canvas->height();
  return width ? pendingWidth : pendingHeight;
}

// The scripting context's own render context takes precedence over the factory's. Null is an
// ordinary result that callers treat as not available yet.
gpu::RenderContext* callRenderContext(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  if (context == nullptr) return nullptr;
  if (context->renderContext != nullptr) return context->renderContext;
  return context->factory() != nullptr ? context->factory()->renderContext() : nullptr;
}

CanvasHost* canvasHostOf(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  return context != nullptr && context->factory() != nullptr ? context->factory()->canvasHost() : nullptr;
}

// A host supplies its own image for the canvas. Without one, ref_rcp takes a further reference to
// the image, since the canvas goes on holding its own.
rcp<RenderImage> canvasImageOf(lua_State* L, gpu::RenderCanvas* canvas) {
  CanvasHost* host = canvasHostOf(L);
  return host != nullptr ? host->canvasImage(canvas) : ref_rcp<RenderImage>(canvas->image());
}

// The order of choice matters: a canvas host comes first, even when a render context is present,
// then the scripting context's render context makes the canvas directly. Only when neither exists
// is the passed render context asked for a deferred canvas. Returns null when there is no source,
// and callers turn that into an error.
rcp<gpu::RenderCanvas> makeScriptRenderCanvas(gpu::RenderContext* renderContext, ScriptingContext* context,
                                              uint32_t width, uint32_t height, uint8_t formatKind) {
  Factory* factory = context != nullptr ? context->factory() : nullptr;
  if (CanvasHost* host = factory != nullptr ? factory->canvasHost() : nullptr) {
    // The host's canvases are backed at replay, in the kind asked for.
    return host->makeRenderCanvas(width, height);
  }
  if (context != nullptr && context->renderContext != nullptr) {
    return context->renderContext->makeRenderCanvas(width, height, formatKind);
  }
  if (renderContext == nullptr) return nullptr;
  return renderContext->makeDeferredRenderCanvas(width, height, formatKind);
}

int contextGpuCanvas(lua_State* L) {
  uint8_t kind = 0;
  uint32_t width = 0, height = 0;
  if (!lua_isnoneornil(L, 2)) {
    luaL_checktype(L, 2, LUA_TTABLE);
    width = u32Field(L, 2, "width", 0);
    height = u32Field(L, 2, "height", 0);
    lua_getfield(L, 2, "format");
    if (!lua_isnil(L, -1)) {
      // The type is tested first because lua_tostring would accept a number too. A value that is
      // not a string becomes empty text, matches no name and raises below.
      const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
      if (std::strcmp(name, "rgba8unorm") == 0) {
        kind = 0;
      } else if (std::strcmp(name, "rgba16unorm") == 0) {
        kind = 1;
      } else if (std::strcmp(name, "rgba16float") == 0) {
        kind = 2;
      } else {
        luaL_error(L, "context:gpuCanvas(): format must be 'rgba8unorm', 'rgba16unorm' or 'rgba16float'");
      }
    }
    lua_pop(L, 1);
  }
  ore::Context* gpu = scriptGpuContext(L);
  // The feature can be checked only against a device, so without one this test is passed over.
  if (kind == 2 && gpu != nullptr && !grantedHdrTarget(L, gpu->features())) {
    luaL_error(L, "context:gpuCanvas(): 'rgba16float' needs the hdrTarget feature (context:requestFeatures)");
  }
  ScriptingContext* context = ScriptingContext::of(L);
  auto* self = newRecord<ScriptedGPUCanvas>(L, kGPUCanvas);
  self->formatKind = kind;
  // While probing, the value gets its format but no size and no render context, so no GPU resource
  // is made for it.
  if (context != nullptr && context->probe != 0) return 1;
  self->renderContext = callRenderContext(L);
  if (width == 0 || height == 0) return 1;
  self->pendingWidth = width;
  self->pendingHeight = height;
  if (self->renderContext != nullptr) {
    // realise() would quietly leave the size pending without a device; at creation, with a render
    // context already present, that is reported as an error instead.
    if (gpu == nullptr) {
      luaL_error(L,
                 "context:gpuCanvas() requires a GPU context \xE2\x80\x94 call scriptingWorkspaceSetOreContext() "
                 "before requestVM()");
    }
    realise(L, self, "context:gpuCanvas()");
  } else if (canvasHostOf(L) == nullptr) {
    luaL_error(L, "context:gpuCanvas() requires a RenderContext \xE2\x80\x94 call setRenderContext() first");
  }
  return 1;
}

// Returns the same value on each call by caching it in the registry, so scripts can compare
// targets for identity. The device is checked before the cache, so the result is nil whenever the
// current device cannot give a target view, even if a target was made earlier.
int contextGpuTarget(lua_State* L) {
  ore::Context* gpu = scriptGpuContext(L);
  if (gpu == nullptr || !gpu->isDeferred() || !gpu->supportsTargetView()) {
    lua_pushnil(L);
    return 1;
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kTargetKey);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);
  newRecord<ScriptedGPUTarget>(L, kGPUTarget);
  // lua_setfield pops what it stores, so a second copy is pushed and the original stays as the
  // return value.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kTargetKey);
  return 1;
}

int openGpuCanvasTypes(lua_State* L) {
  registerType(L, "GPUCanvas", kGPUCanvas, destroyCanvas, {{"__namecall", canvasNamecall}, {"__index", canvasIndex}});
  registerType(L, "GPUTarget", kGPUTarget, nullptr, {{"__namecall", targetNamecall}, {"__index", targetIndex}});
  return 0;
}
}  // namespace rive::lua
