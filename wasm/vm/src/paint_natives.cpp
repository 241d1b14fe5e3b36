// "rive_paint_v1": render paints made through the VM's factory and set up by
// the module; "rive_shader_v1": the linear and radial gradients they fill with.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/factory.hpp"

#include <cstring>
#include <vector>

namespace rive {

namespace {

// Gives null when there is no VM or no paint record for the handle. The setters below test for
// that and do nothing, so a stale handle does not stop the module.
RenderPaint* paintOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostPaint>(uint32_t(handle), HostHandleKind::paint) : nullptr;
  return record ? record->paint.get() : nullptr;
}

// Returns the new paint's handle, or 0 when there is no VM, no factory, or the factory makes no
// paint.
int32_t newPaint(wasm_exec_env_t env) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || !vm->factory) return 0;
  rcp<RenderPaint> paint = vm->factory->makeRenderPaint();
  return paint ? addHostRecord(vm->handles, HostHandleKind::paint, new HostPaint{std::move(paint)}) : 0;
}

// The kind goes with the handle, since paints and gradients live in the same handle table.
void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::paint);
}

void style(wasm_exec_env_t env, int32_t handle, uint32_t value) {
  if (RenderPaint* p = paintOf(hostVM(env), handle)) p->style(RenderPaintStyle(uint8_t(value)));
}

void color(wasm_exec_env_t env, int32_t handle, uint32_t value) {
  if (RenderPaint* p = paintOf(hostVM(env), handle)) p->color(value);
}

void thickness(wasm_exec_env_t env, int32_t handle, float value) {
  if (RenderPaint* p = paintOf(hostVM(env), handle)) p->thickness(value);
}

void join(wasm_exec_env_t env, int32_t handle, uint32_t value) {
  RenderPaint* p = paintOf(hostVM(env), handle);
  // The paint is tested first, so the range check runs for an existing paint alone, and the cast
  // to the enum happens after the value has passed.
  if (p && checkHostEnum(env, value, 3, "StrokeJoin")) p->join(StrokeJoin(value));
}

void cap(wasm_exec_env_t env, int32_t handle, uint32_t value) {
  RenderPaint* p = paintOf(hostVM(env), handle);
  if (p && checkHostEnum(env, value, 3, "StrokeCap")) p->cap(StrokeCap(value));
}

void blendMode(wasm_exec_env_t env, int32_t handle, uint32_t value) {
  WasmScriptingVM* vm = hostVM(env);
  RenderPaint* p = paintOf(vm, handle);
  // A non-null paint implies a non-null VM, because paintOf returns null without one; that makes
  // the call through vm valid here.
  if (p && vm->checkBlendMode(value)) p->blendMode(BlendMode(uint8_t(value)));
}

void feather(wasm_exec_env_t env, int32_t handle, float value) {
  if (RenderPaint* p = paintOf(hostVM(env), handle)) p->feather(value);
}

void shader(wasm_exec_env_t env, int32_t handle, int32_t gradient) {
  WasmScriptingVM* vm = hostVM(env);
  RenderPaint* p = paintOf(vm, handle);
  if (!p) return;
  auto* record = vm->handles.get<HostGradient>(uint32_t(gradient), HostHandleKind::gradient);
  // A gradient handle with no record sets a null shader, which is how a module takes the gradient
  // off a paint again.
  p->shader(record ? record->shader : nullptr);
}

void shaderTransform(wasm_exec_env_t env, int32_t handle, void* cells, uint32_t count) {
  RenderPaint* p = paintOf(hostVM(env), handle);
  float m[6];
  // Needs at least six cells and ignores further ones. They are the matrix in the order xx, xy,
  // yx, yy, tx, ty, so 1, 0, 0, 1, 0, 0 is the identity. If the read fails, the paint keeps its
  // former transform.
  if (p && count >= 6 && readHostFloats(env, cells, 6, m))
    p->setGradientTransform(Mat2D(m[0], m[1], m[2], m[3], m[4], m[5]));
}

// In the signatures "i" is a 32-bit integer, "f" a float, "*" a module address that the runtime
// turns into a native pointer, and "~" the byte length of that pointer. The env argument is
// implicit. shader_transform passes a count of floats as "~", so the runtime checks 6 bytes where
// 24 are read; readHostFloats has to cover the rest.
NativeSymbol gPaint[] = {
    {"new", reinterpret_cast<void*>(newPaint), "()i", nullptr},
    {"release", reinterpret_cast<void*>(release), "(i)", nullptr},
    {"style", reinterpret_cast<void*>(style), "(ii)", nullptr},
    {"color", reinterpret_cast<void*>(color), "(ii)", nullptr},
    {"thickness", reinterpret_cast<void*>(thickness), "(if)", nullptr},
    {"join", reinterpret_cast<void*>(join), "(ii)", nullptr},
    {"cap", reinterpret_cast<void*>(cap), "(ii)", nullptr},
    {"blend_mode", reinterpret_cast<void*>(blendMode), "(ii)", nullptr},
    {"feather", reinterpret_cast<void*>(feather), "(if)", nullptr},
    {"shader", reinterpret_cast<void*>(shader), "(ii)", nullptr},
    {"shader_transform", reinterpret_cast<void*>(shaderTransform), "(i*~)", nullptr},
};

// Colours and stops: `count` cells each at module offsets; false, with the
// module's "out of bounds memory access" pending, when either lies outside.
bool gradientStops(WasmScriptingVM& vm, uint32_t colors, uint32_t stops, uint32_t count,
                   std::vector<ColorInt>& colorsOut, std::vector<float>& stopsOut) {
  // The callers limit count first, so this product cannot wrap.
  const uint32_t bytes = count * 4;
  const uint8_t* c = vm.memoryAt(colors, bytes);
  // A null pointer is a failure only when there is something to read. A count of 0 passes and
  // leaves both vectors empty.
  if (!c && bytes) return false;
  const uint8_t* s = vm.memoryAt(stops, bytes);
  if (!s && bytes) return false;
  colorsOut.resize(count);
  stopsOut.resize(count);
  if (bytes) {
    // memcpy places no alignment demand on the module's offsets, and the factory then reads host
    // copies instead of module memory.
    std::memcpy(colorsOut.data(), c, bytes);
    std::memcpy(stopsOut.data(), s, bytes);
  }
  return true;
}

// The largest count whose byte size fits 32 bits: 0x3FFFFFFF * 4 is 0xFFFFFFFC, while one more
// would wrap to 0.
constexpr uint32_t kGradientCountLimit = 0x3FFFFFFF;

int32_t linear(wasm_exec_env_t env, float x0, float y0, float x1, float y1, uint32_t colors, uint32_t stops,
               uint32_t count) {
  WasmScriptingVM* vm = hostVM(env);
  std::vector<ColorInt> c;
  std::vector<float> s;
  // The order matters: the limit protects the multiplication in gradientStops, and the factory is
  // tested last, so a bad offset is reported even in a VM without a factory.
  if (!vm || count > kGradientCountLimit || !gradientStops(*vm, colors, stops, count, c, s) || !vm->factory) return 0;
  rcp<RenderShader> shader = vm->factory->makeLinearGradient(x0, y0, x1, y1, c.data(), s.data(), count);
  return shader ? addHostRecord(vm->handles, HostHandleKind::gradient, new HostGradient{std::move(shader)}) : 0;
}

// Takes the same steps as linear and stores the same kind of record, so the paint's shader call
// and the release below accept either gradient.
int32_t radial(wasm_exec_env_t env, float cx, float cy, float radius, uint32_t colors, uint32_t stops, uint32_t count) {
  WasmScriptingVM* vm = hostVM(env);
  std::vector<ColorInt> c;
  std::vector<float> s;
  if (!vm || count > kGradientCountLimit || !gradientStops(*vm, colors, stops, count, c, s) || !vm->factory) return 0;
  rcp<RenderShader> shader = vm->factory->makeRadialGradient(cx, cy, radius, c.data(), s.data(), count);
  return shader ? addHostRecord(vm->handles, HostHandleKind::gradient, new HostGradient{std::move(shader)}) : 0;
}

void releaseShader(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::gradient);
}

// The colour and stop addresses are declared as plain "i", so they arrive as untranslated module
// offsets, which gradientStops resolves through memoryAt.
NativeSymbol gShader[] = {
    {"linear", reinterpret_cast<void*>(linear), "(ffffiii)i", nullptr},
    {"radial", reinterpret_cast<void*>(radial), "(fffiii)i", nullptr},
    {"release", reinterpret_cast<void*>(releaseShader), "(i)", nullptr},
};

}  // namespace

HostNativeTable paintNatives() { return hostTable("rive_paint_v1", gPaint, true); }
HostNativeTable shaderNatives() { return hostTable("rive_shader_v1", gShader, true); }

}  // namespace rive
