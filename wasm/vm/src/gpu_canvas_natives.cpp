// "rive_gpu_v1", what a module renders into: GPU canvases (render canvases
// whose texture is a render attachment and which the scene draws as an
// image), the view of the frame's own target, and texture views of images.
#include "gpu_natives.h"

#include "host_natives.h"
#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/factory.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_render_path.hpp"

namespace rive {

// Behind a GPU canvas handle; both empty for a canvas of zero size.
struct HostGpuCanvas {
  // canvasImage passes this reference on to the HostImage it makes, so the backing can outlive a
  // resize or release of the canvas handle for as long as such an image holds it.
  rcp<gpu::RenderCanvas> canvas;
  // Set together with `canvas` by makeCanvasAndView. canvasColorView tests `canvas` alone and
  // relies on the view being there too.
  rcp<ore::TextureView> view;
};

// Stands outside the unnamed namespace because destroyGpuHandleObject calls it, and HostGpuCanvas
// is a complete type just in this source.
void destroyGpuCanvas(void* object) { delete static_cast<HostGpuCanvas*>(object); }

namespace {

// A null VM gives null, so callers can pass the result of hostVM untested. A non-null result
// therefore also proves `vm` non-null.
HostGpuCanvas* gpuCanvasOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostGpuCanvas>(uint32_t(handle), HostHandleKind::gpuCanvas) : nullptr;
}

// Writes 16 bytes without a bound of its own: callers must have seen `count >= 4` first. The copy
// goes through memcpy, so the cells need no alignment.
void writeTargetInfo(uint8_t* cells, uint32_t width, uint32_t height, uint32_t format, uint32_t samples) {
  const uint32_t info[4] = {width, height, format, samples};
  std::memcpy(cells, info, sizeof info);
}

// A render canvas and its colour view, or neither.
bool makeCanvasAndView(WasmScriptingVM& vm, ore::Context& context, uint32_t width, uint32_t height,
                       HostGpuCanvas& out) {
  rcp<gpu::RenderCanvas> canvas = makeCanvasBacking(vm, width, height);
  rcp<ore::TextureView> view = canvas ? context.wrapCanvasTexture(canvas.get()) : nullptr;
  // Both objects stay in locals until the view exists, so a failure leaves `out` as it was.
  if (!view) return false;
  out.canvas = std::move(canvas);
  out.view = std::move(view);
  return true;
}

// An empty view becomes handle 0 here, which lets callers pass on whatever the context returned.
int32_t viewHandle(WasmScriptingVM& vm, rcp<ore::TextureView> view) {
  return view ? addGpuHandle(vm.handles, HostHandleKind::textureView, std::move(view)) : 0;
}

int32_t canvasNew(wasm_exec_env_t env, int32_t width, int32_t height) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || !vm->factory) return 0;
  // Owned by the unique_ptr so that the failing return below frees the record. Ownership leaves it
  // at canvas.release().
  auto canvas = std::make_unique<HostGpuCanvas>();
  // If either side is zero the GPU is not touched: 0 by 64 still yields a handle, with both
  // members empty, and needs a factory but no context.
  if (width && height) {
    ore::Context* context = gpuContextOf(vm);
    if (!vm->factory->renderContext() || !context ||
        !makeCanvasAndView(*vm, *context, uint32_t(width), uint32_t(height), *canvas))
      return 0;
  }
  return addHostRecord(vm->handles, HostHandleKind::gpuCanvas, canvas.release());
}

void canvasRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::gpuCanvas);
}

int32_t canvasColorView(wasm_exec_env_t env, int32_t handle, void* cells, uint32_t count) {
  uint8_t* info = hostCells(env, cells, count);
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  // The lookup runs after the context and the cells have been tested, so a non-null canvas covers
  // all the dereferences below.
  HostGpuCanvas* canvas = context && info && count >= 4 ? gpuCanvasOf(vm, handle) : nullptr;
  if (!canvas) return 0;
  // For an empty canvas the cells get a zero size along with the result 0. With a dead handle they
  // are left unwritten.
  if (!canvas->canvas) {
    writeTargetInfo(info, 0, 0, context->interfaceVersion(), 1);
    return 0;
  }
  writeTargetInfo(info, canvas->canvas->width(), canvas->canvas->height(), context->interfaceVersion(), 1);
  return viewHandle(*vm, canvas->view);
}

int32_t canvasImage(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostGpuCanvas* canvas = gpuCanvasOf(vm, handle);
  if (!canvas || !canvas->canvas || !canvas->canvas->image()) return 0;
  // The image record gets the canvas as well as its image; imageView later looks at that member to
  // choose how to make a view.
  return addHostRecord(vm->handles, HostHandleKind::image,
                       new HostImage(ref_rcp<RenderImage>(canvas->canvas->image()), canvas->canvas));
}

int32_t canvasResize(wasm_exec_env_t env, int32_t handle, int32_t width, int32_t height, void* cells, uint32_t count) {
  uint8_t* info = hostCells(env, cells, count);
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  // Unlike canvasNew, a zero width or height is refused here, and the canvas keeps its present
  // size.
  HostGpuCanvas* canvas = context && info && count >= 4 && width && height ? gpuCanvasOf(vm, handle) : nullptr;
  if (!canvas || !vm->factory->renderContext()) return 0;
  // The replacement is built aside and moved in when complete. If it can't be made, the handle
  // still has its old canvas and view. Images and view handles given out before hold their own
  // references and go on showing the old backing.
  HostGpuCanvas made;
  if (!makeCanvasAndView(*vm, *context, uint32_t(width), uint32_t(height), made)) return 0;
  *canvas = std::move(made);
  writeTargetInfo(info, canvas->canvas->width(), canvas->canvas->height(), context->interfaceVersion(), 1);
  return viewHandle(*vm, canvas->view);
}

int32_t targetView(wasm_exec_env_t env, int32_t previous, void* cells, uint32_t count) {
  uint8_t* info = hostCells(env, cells, count);
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  // The target view exists just for a recording context that supports it; otherwise the result is
  // 0 and the cells stay unwritten.
  if (!context || !info || count < 4 || !context->isDeferred() || !context->supportsTargetView()) return 0;
  rcp<ore::TextureView> view = context->recordTargetView();
  const ore::Texture* texture = view ? view->texture() : nullptr;
  if (!texture) {
    writeTargetInfo(info, 0, 0, 2, 1);
    return 0;
  }
  // The size reported is that of the view's base level, not of the texture. A width of 300 at
  // level 2 gives 75; at level 9 the shift gives 0, which is raised to 1.
  const uint32_t mip = view->baseMipLevel();
  writeTargetInfo(info, std::max(1u, texture->width() >> mip), std::max(1u, texture->height() >> mip),
                  uint32_t(texture->format()), texture->sampleCount());
  // When `previous` already names this very view, it is returned and the new reference is dropped,
  // so repeated calls don't fill the handle table.
  if (vm->handles.get<ore::TextureView>(uint32_t(previous), HostHandleKind::textureView) == view.get()) return previous;
  return viewHandle(*vm, std::move(view));
}

int32_t imageView(wasm_exec_env_t env, int32_t handle, int32_t, int32_t) {
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  auto* record = context ? vm->handles.get<HostImage>(uint32_t(handle), HostHandleKind::image) : nullptr;
  if (!record || !record->image) return 0;
  RenderImage* image = record->image.get();
  rcp<ore::TextureView> view;
  // A recording context records the view, a live one wraps the texture at once. In both, an image
  // that came from a canvas goes by its canvas rather than by its RenderImage.
  if (context->isDeferred()) {
    view = record->canvas ? context->recordCanvasImageView(record->canvas.get()) : context->recordImageView(image);
  } else if (record->canvas) {
    view = context->wrapCanvasImage(record->canvas.get());
  } else if (image->liteTypeTag() == RiveRenderImage::kLiteTypeTag) {
    // The tag just matched is what makes this static_cast valid. Another kind of image, or one
    // without a texture, leaves `view` empty and the result 0.
    if (const gpu::Texture* texture = static_cast<RiveRenderImage*>(image)->texture())
      view = context->wrapRiveTexture(texture, uint32_t(image->width()), uint32_t(image->height()));
  }
  return viewHandle(*vm, std::move(view));
}

#define CANVAS_NATIVE(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// The cast to void* hides the parameter types from the compiler, so a function and its signature
// string must be changed together. The leading `env` is not part of the string.
NativeSymbol gCanvas[] = {
    CANVAS_NATIVE("canvas_new", canvasNew, "(ii)i"),
    CANVAS_NATIVE("canvas_release", canvasRelease, "(i)"),
    CANVAS_NATIVE("canvas_color_view", canvasColorView, "(i*~)i"),
    CANVAS_NATIVE("canvas_image", canvasImage, "(i)i"),
    CANVAS_NATIVE("canvas_resize", canvasResize, "(iii*~)i"),
    CANVAS_NATIVE("target_view", targetView, "(i*~)i"),
    CANVAS_NATIVE("image_view", imageView, "(iii)i"),
};
#undef CANVAS_NATIVE

}  // namespace

std::vector<NativeSymbol> gpuCanvasRows() { return std::vector<NativeSymbol>(std::begin(gCanvas), std::end(gCanvas)); }

}  // namespace rive
