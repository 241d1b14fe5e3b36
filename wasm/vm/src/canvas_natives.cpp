// "rive_canvas_v1": offscreen render canvases that a module draws into with
// the renderer natives and hands to the scene as images. Their backings
// come from the factory's canvas host (recorded drawing) or its live render
// context; frames are recorded through the canvas host only.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/canvas_host.hpp"
#include "rive/factory.hpp"
#include "rive/renderer/render_context.hpp"

namespace rive {

// The canvas host comes first: a factory with both a host and a render context gets its backing
// from the host, and a host that returns null is not followed by a try with the context. Without a
// factory or either source the result is null, so callers must test it.
rcp<gpu::RenderCanvas> makeCanvasBacking(WasmScriptingVM& vm, uint32_t width, uint32_t height) {
  if (!vm.factory) return nullptr;
  if (CanvasHost* host = vm.factory->canvasHost()) return host->makeRenderCanvas(width, height);
  gpu::RenderContext* context = vm.factory->renderContext();
  return context ? context->makeRenderCanvas(width, height) : nullptr;
}

namespace {

// Folds a null VM into the null result, so one test of the canvas also tells a caller that the VM
// can be used.
HostCanvas* canvasOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostCanvas>(uint32_t(handle), HostHandleKind::canvas) : nullptr;
}

bool hasLiveContext(const WasmScriptingVM& vm) { return vm.factory && vm.factory->renderContext(); }

// Gives a pending size its backing once a live render context exists.
void ensureCanvasTarget(WasmScriptingVM& vm, HostCanvas& canvas) {
  if (!canvas.pendingWidth || !canvas.pendingHeight || !hasLiveContext(vm)) return;
  rcp<gpu::RenderCanvas> made = makeCanvasBacking(vm, canvas.pendingWidth, canvas.pendingHeight);
  // Cleared before the result is tested, so a failed attempt is not repeated by the next call; the
  // canvas then keeps whatever backing it had.
  canvas.pendingWidth = canvas.pendingHeight = 0;
  if (made) canvas.backing = std::move(made);
}

// A zero width or height is not an error: the module gets a valid handle to a canvas without
// backing, which resize can give a size later. Zero comes back when a real size has nothing that
// could ever back it.
int32_t newCanvas(wasm_exec_env_t env, uint32_t width, uint32_t height) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || !vm->factory) return 0;
  auto canvas = std::make_unique<HostCanvas>();
  if (width && height) {
    if (hasLiveContext(*vm)) {
      canvas->backing = makeCanvasBacking(*vm, width, height);
      if (!canvas->backing) return 0;
    } else if (vm->factory->canvasHost()) {
      // With a host but no live context the size is just noted; width and height already answer
      // with it, and ensureCanvasTarget turns it into a backing later.
      canvas->pendingWidth = width, canvas->pendingHeight = height;
    } else {
      return 0;
    }
  }
  return addHostRecord(vm->handles, HostHandleKind::canvas, canvas.release());
}

void release(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  if (!canvasOf(vm, handle)) return;
  // The frame must end before the record goes, because the renderer handle points into the canvas
  // record and ending the frame still needs its backing.
  vm->canvasEndFrame(uint32_t(handle));
  vm->releaseHandle(uint32_t(handle), HostHandleKind::canvas);
}

int32_t width(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostCanvas* canvas = canvasOf(vm, handle);
  if (!canvas) return 0;
  ensureCanvasTarget(*vm, *canvas);
  return int32_t(canvas->backing ? canvas->backing->width() : canvas->pendingWidth);
}

int32_t height(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostCanvas* canvas = canvasOf(vm, handle);
  if (!canvas) return 0;
  ensureCanvasTarget(*vm, *canvas);
  return int32_t(canvas->backing ? canvas->backing->height() : canvas->pendingHeight);
}

int32_t resize(wasm_exec_env_t env, int32_t handle, uint32_t width, uint32_t height) {
  WasmScriptingVM* vm = hostVM(env);
  HostCanvas* canvas = canvasOf(vm, handle);
  // Refused while a frame is open, since canvasEndFrame passes the canvas's current backing to the
  // host that began the frame.
  if (!canvas || canvas->frameHost) return 0;
  if (!width || !height) {
    canvas->backing = nullptr;
    canvas->pendingWidth = canvas->pendingHeight = 0;
    return 1;
  }
  if (canvas->backing && canvas->backing->width() == width && canvas->backing->height() == height) return 1;
  canvas->pendingWidth = width, canvas->pendingHeight = height;
  if (!hasLiveContext(*vm)) return 1;  // backed once a context exists
  rcp<gpu::RenderCanvas> made = makeCanvasBacking(*vm, width, height);
  canvas->pendingWidth = canvas->pendingHeight = 0;
  // On failure the old backing stays in place and can still be drawn into, though the call reports
  // 0.
  if (!made) return 0;
  canvas->backing = std::move(made);
  return 1;
}

int32_t image(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostCanvas* canvas = canvasOf(vm, handle);
  if (!canvas) return 0;
  ensureCanvasTarget(*vm, *canvas);
  if (!canvas->backing) return 0;
  // Recorded drawing samples the canvas through its host's image.
  CanvasHost* host = vm->factory ? vm->factory->canvasHost() : nullptr;
  rcp<RenderImage> picture =
      host ? host->canvasImage(canvas->backing.get()) : ref_rcp<RenderImage>(canvas->backing->image());
  if (!picture) return 0;
  // The image record holds the backing as well as the picture, so it outlives a later resize or
  // release of the canvas.
  return addHostRecord(vm->handles, HostHandleKind::image, new HostImage{std::move(picture), canvas->backing});
}

int32_t beginFrame(wasm_exec_env_t env, int32_t handle, uint32_t clearColor) {
  WasmScriptingVM* vm = hostVM(env);
  HostCanvas* canvas = canvasOf(vm, handle);
  if (!canvas || canvas->frameHost) return 0;
  ensureCanvasTarget(*vm, *canvas);
  CanvasHost* host = vm->factory ? vm->factory->canvasHost() : nullptr;
  if (!canvas->backing || !host) return 0;
  Renderer* renderer = host->beginCanvasContent(canvas->backing.get(), clearColor);
  if (!renderer) return 0;
  canvas->renderer = HostRenderer{renderer, 0};
  // The handle refers to the renderer stored inside the canvas record, not to a record of its own,
  // so it has to be removed before the canvas is freed.
  canvas->rendererHandle = vm->handles.add(HostHandleKind::renderer, &canvas->renderer);
  // Set before the handle is tested, because canvasEndFrame returns early without a frame host and
  // would leave the host's content open.
  canvas->frameHost = host;
  if (!canvas->rendererHandle) {  // a full table: the frame closes at once
    vm->canvasEndFrame(uint32_t(handle));
    return 0;
  }
  vm->beginCanvasFrame(uint32_t(handle));
  return int32_t(canvas->rendererHandle);
}

void endFrame(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->canvasEndFrame(uint32_t(handle));
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// The signatures use the runtime's letters, i for a 32-bit integer, and leave out the execution
// environment. The cast hides the function's type from the compiler, so a changed parameter list
// needs its string changed too.
NativeSymbol gCanvas[] = {
    ROW("new", newCanvas, "(ii)i"),          ROW("release", release, "(i)"),    ROW("width", width, "(i)i"),
    ROW("height", height, "(i)i"),           ROW("resize", resize, "(iii)i"),   ROW("image", image, "(i)i"),
    ROW("begin_frame", beginFrame, "(ii)i"), ROW("end_frame", endFrame, "(i)"),
};
#undef ROW

}  // namespace

// Does nothing when the handle is no canvas or no frame is open, so release and end_frame may call
// it at any time.
void WasmScriptingVM::canvasEndFrame(uint32_t canvasHandle) {
  HostCanvas* canvas = handles.get<HostCanvas>(canvasHandle, HostHandleKind::canvas);
  if (!canvas || !canvas->frameHost) return;
  for (auto it = openCanvasFrames.begin(); it != openCanvasFrames.end(); ++it)
    if (it->canvas == canvasHandle) {
      openCanvasFrames.erase(it);
      break;
    }
  if (canvas->rendererHandle) handles.remove(canvas->rendererHandle, HostHandleKind::renderer);
  canvas->rendererHandle = 0;
  // Undoes the saves the module left open, so the host gets its renderer back balanced: a count of
  // 2 makes two restore calls.
  for (; canvas->renderer.saveCount > 0; --canvas->renderer.saveCount) canvas->renderer.renderer->restore();
  CanvasHost* host = canvas->frameHost;
  // The canvas is marked closed before the host is told, so a nested call for the same canvas
  // would return at the top.
  canvas->frameHost = nullptr;
  canvas->renderer = HostRenderer{};
  host->endCanvasContent(canvas->backing.get());
}

HostNativeTable canvasNatives() { return hostTable("rive_canvas_v1", gCanvas); }

}  // namespace rive
