// "rive_renderer_v1": drawing on the renderer the host lends a module for one
// draw call, with the module's own save depth; "rive_transition_v1": the two
// children of a scripted transition, drawn and measured.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/artboard.hpp"
#include "rive/scripting/script_backend.hpp"

#include <cstdio>

namespace rive {

// Accepts 3, 12 and 14 to 28; anything else sets the VM's error text and returns false. Callers
// cast to BlendMode only after this check, so the cast never sees a value outside that set.
bool WasmScriptingVM::checkBlendMode(uint32_t value) {
  if (value == 3 || value == 12 || (value >= 14 && value <= 28)) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%u is not a valid %s", value, "BlendMode");
  setError(text);
  return false;
}

// The 18 keys are the 3 * 3 * 2 combinations of two wraps and a filter that samplerFromKey
// unpacks.
bool WasmScriptingVM::checkImageSamplerKey(uint32_t key) {
  if (key < 18) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%u is not a valid %s", key, "ImageSampler key");
  setError(text);
  return false;
}

namespace {

// The key is wrap x + 3 * wrap y + 9 * filter. Key 14 gives 14 % 3 = 2, 14 / 3 % 3 = 1 and 14 / 9
// = 1. A key of 18 or more would yield a filter above 1, so checkImageSamplerKey has to pass
// first.
ImageSampler samplerFromKey(uint32_t key) { return {ImageWrap(key % 3), ImageWrap(key / 3 % 3), ImageFilter(key / 9)}; }

// Null for a missing VM, a handle that does not resolve to a renderer record, or a record whose
// renderer pointer is null. A non-null result therefore also proves that vm is non-null, which the
// natives below rely on when they go on to use vm without a test.
HostRenderer* rendererOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostRenderer>(uint32_t(handle), HostHandleKind::renderer) : nullptr;
  return record && record->renderer ? record : nullptr;
}

template <class T>
T* recordOf(WasmScriptingVM* vm, int32_t handle, HostHandleKind kind) {
  // Dereferences vm unchecked, unlike rendererOf, so call it only once rendererOf has succeeded
  // for the same VM.
  return vm->handles.get<T>(uint32_t(handle), kind);
}

// The path's render path, rebuilt first when edits left it stale.
RenderPath* renderPathOf(WasmScriptingVM& vm, int32_t handle) {
  // The result is borrowed from the path record and may be null; both callers test it before
  // drawing or clipping.
  HostPath* path = recordOf<HostPath>(&vm, handle, HostHandleKind::path);
  if (!path) return nullptr;
  if (path->rebuild) vm.makeRenderPath(*path);
  return path->renderPath.get();
}

void save(wasm_exec_env_t env, int32_t handle) {
  if (HostRenderer* r = rendererOf(hostVM(env), handle)) {
    r->renderer->save();
    // Counts only the saves this module made through the record; restore spends them.
    ++r->saveCount;
  }
}

void restore(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderer* r = rendererOf(vm, handle);
  if (!r) return;
  // A module may pop only what it pushed. After one save, the first restore brings the count to 0
  // and the second sets the error without touching the renderer, so state saved before the
  // module's own saves stays on the stack.
  if (r->saveCount <= 0) {
    vm->setError("Renderer save/restore stack was unbalanced by trying to restore more times than saved.");
    return;
  }
  r->renderer->restore();
  --r->saveCount;
}

void transform(wasm_exec_env_t env, int32_t handle, float xx, float xy, float yx, float yy, float tx, float ty) {
  if (HostRenderer* r = rendererOf(hostVM(env), handle)) r->renderer->transform(Mat2D(xx, xy, yx, yy, tx, ty));
}

void drawPath(wasm_exec_env_t env, int32_t handle, int32_t path, int32_t paint) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderer* r = rendererOf(vm, handle);
  if (!r) return;
  // The path is resolved before the paint, so a stale path is rebuilt even if the paint then turns
  // out to be missing. An unresolved path or paint draws nothing and sets no error.
  RenderPath* renderPath = renderPathOf(*vm, path);
  HostPaint* p = recordOf<HostPaint>(vm, paint, HostHandleKind::paint);
  if (renderPath && p && p->paint) r->renderer->drawPath(renderPath, p->paint.get());
}

void clipPath(wasm_exec_env_t env, int32_t handle, int32_t path) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderer* r = rendererOf(vm, handle);
  if (!r) return;
  if (RenderPath* renderPath = renderPathOf(*vm, path)) r->renderer->clipPath(renderPath);
}

void modulateOpacity(wasm_exec_env_t env, int32_t handle, float opacity) {
  if (HostRenderer* r = rendererOf(hostVM(env), handle)) r->renderer->modulateOpacity(opacity);
}

void modulateColor(wasm_exec_env_t env, int32_t handle, uint32_t color, int32_t replace) {
  // Any non-zero replace counts as true.
  if (HostRenderer* r = rendererOf(hostVM(env), handle)) r->renderer->modulateColor(color, replace != 0);
}

void drawImage(wasm_exec_env_t env, int32_t handle, int32_t image, uint32_t sampler, uint32_t blendMode,
               float opacity) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderer* r = rendererOf(vm, handle);
  // The values are checked before the image is looked up, so a bad sampler or blend mode is
  // reported even when the image handle is stale. The sampler goes first: if both are bad, the
  // error names the sampler.
  if (!r || !vm->checkImageSamplerKey(sampler) || !vm->checkBlendMode(blendMode)) return;
  HostImage* i = recordOf<HostImage>(vm, image, HostHandleKind::image);
  if (i && i->image) r->renderer->drawImage(i->image.get(), samplerFromKey(sampler), BlendMode(blendMode), opacity);
}

// The six handles of an image mesh; all must resolve before anything is checked.
struct MeshArgs {
  // Raw pointers that this struct neither retains nor releases, meant for the length of one native
  // call. They are usable only after resolve returned true.
  HostRenderer* renderer = nullptr;
  HostImage* image = nullptr;
  HostRenderBuffer *vertices = nullptr, *uvs = nullptr, *indices = nullptr;
  bool resolve(WasmScriptingVM* vm, int32_t r, int32_t i, int32_t v, int32_t u, int32_t x) {
    // Has to come first: it is the null check of vm for the recordOf calls that follow.
    renderer = rendererOf(vm, r);
    if (!renderer) return false;
    image = recordOf<HostImage>(vm, i, HostHandleKind::image);
    vertices = recordOf<HostRenderBuffer>(vm, v, HostHandleKind::renderBuffer);
    uvs = recordOf<HostRenderBuffer>(vm, u, HostHandleKind::renderBuffer);
    indices = recordOf<HostRenderBuffer>(vm, x, HostHandleKind::renderBuffer);
    // The records are tested before their contents, so the && order keeps a null record from being
    // dereferenced.
    return image && vertices && uvs && indices && image->image && vertices->buffer && uvs->buffer && indices->buffer;
  }
  // A vertex takes 8 bytes of the vertex buffer and a remainder is dropped: 100 bytes give 12
  // vertices.
  uint32_t vertexCount() const { return uint32_t(vertices->buffer->sizeInBytes() / 8); }
  // Indices are 2 bytes each, so 72 bytes give 36 indices.
  uint32_t indexCount() const { return uint32_t(indices->buffer->sizeInBytes() / 2); }
};

void drawImageMesh(wasm_exec_env_t env, int32_t handle, int32_t image, uint32_t sampler, int32_t vertices, int32_t uvs,
                   int32_t indices, uint32_t blendMode, float opacity) {
  WasmScriptingVM* vm = hostVM(env);
  MeshArgs m;
  // Here the handles come before the value checks, the reverse of drawImage: with an unresolved
  // handle the call ends silently, even if the sampler or blend mode is invalid too.
  if (!m.resolve(vm, handle, image, vertices, uvs, indices)) return;
  if (!vm->checkImageSamplerKey(sampler) || !vm->checkBlendMode(blendMode)) return;
  m.renderer->renderer->drawImageMesh(m.image->image.get(), samplerFromKey(sampler), m.vertices->buffer, m.uvs->buffer,
                                      m.indices->buffer, m.vertexCount(), m.indexCount(), BlendMode(blendMode),
                                      opacity);
}

void drawImageMeshInstanced(wasm_exec_env_t env, int32_t handle, int32_t image, uint32_t sampler, int32_t vertices,
                            int32_t uvs, int32_t indices, int32_t instances) {
  WasmScriptingVM* vm = hostVM(env);
  MeshArgs m;
  if (!m.resolve(vm, handle, image, vertices, uvs, indices)) return;
  auto* records = recordOf<HostMeshInstances>(vm, instances, HostHandleKind::meshInstances);
  // An unresolved instances handle also returns before the sampler is checked. There is no blend
  // mode to check, as this call takes neither a blend mode nor an opacity.
  if (!records || !records->instances || !vm->checkImageSamplerKey(sampler)) return;
  m.renderer->renderer->drawImageMeshInstanced(m.image->image.get(), samplerFromKey(sampler), m.vertices->buffer,
                                               m.uvs->buffer, m.indices->buffer, m.vertexCount(), m.indexCount(),
                                               records->instances);
}

// Each signature has to match the C++ parameters after env, in order: i is a 32-bit integer and f
// a float. drawImage takes four integers and an opacity, hence "(iiiif)". The functions are cast
// to void*, so the C++ compiler cannot notice a mismatch.
NativeSymbol gRenderer[] = {
    {"save", reinterpret_cast<void*>(save), "(i)", nullptr},
    {"restore", reinterpret_cast<void*>(restore), "(i)", nullptr},
    {"transform", reinterpret_cast<void*>(transform), "(iffffff)", nullptr},
    {"draw_path", reinterpret_cast<void*>(drawPath), "(iii)", nullptr},
    {"clip_path", reinterpret_cast<void*>(clipPath), "(ii)", nullptr},
    {"modulate_opacity", reinterpret_cast<void*>(modulateOpacity), "(if)", nullptr},
    {"modulate_color", reinterpret_cast<void*>(modulateColor), "(iii)", nullptr},
    {"draw_image", reinterpret_cast<void*>(drawImage), "(iiiif)", nullptr},
    {"draw_image_mesh", reinterpret_cast<void*>(drawImageMesh), "(iiiiiiif)", nullptr},
    {"draw_image_mesh_instanced", reinterpret_cast<void*>(drawImageMeshInstanced), "(iiiiiii)", nullptr},
};

// A transition child's drawable is the child artboard.
const TransitionChildRecord* childOf(WasmScriptingVM* vm, int32_t handle) {
  auto* child =
      vm ? vm->handles.get<TransitionChildRecord>(uint32_t(handle), HostHandleKind::transitionChild) : nullptr;
  // As with rendererOf, non-null means that both the record and its drawable are there.
  return child && child->drawable ? child : nullptr;
}

void childDraw(wasm_exec_env_t env, int32_t child, int32_t renderer) {
  WasmScriptingVM* vm = hostVM(env);
  const TransitionChildRecord* c = childOf(vm, child);
  HostRenderer* r = rendererOf(vm, renderer);
  // Both handles have to resolve before the renderer is touched, so a failed call leaves no save
  // behind.
  if (!c || !r) return;
  const float* m = c->transform;
  // This save is paired with the restore below, so the child's transform does not reach later
  // drawing. It goes straight to the renderer and leaves saveCount alone: the module cannot spend
  // it with a restore of its own.
  r->renderer->save();
  r->renderer->transform(Mat2D(m[0], m[1], m[2], m[3], m[4], m[5]));
  static_cast<Artboard*>(c->drawable)->draw(r->renderer);
  r->renderer->restore();
}

float childWidth(wasm_exec_env_t env, int32_t child) {
  const TransitionChildRecord* c = childOf(hostVM(env), child);
  // The cast is unchecked and holds only while each transition child record stores an Artboard as
  // its drawable. A handle that does not resolve measures 0.
  return c ? static_cast<Artboard*>(c->drawable)->width() : 0.0f;
}

float childHeight(wasm_exec_env_t env, int32_t child) {
  const TransitionChildRecord* c = childOf(hostVM(env), child);
  return c ? static_cast<Artboard*>(c->drawable)->height() : 0.0f;
}

// A letter after the closing parenthesis is the result type, so "(i)f" takes a handle and returns
// a float.
NativeSymbol gTransition[] = {
    {"child_draw", reinterpret_cast<void*>(childDraw), "(ii)", nullptr},
    {"child_width", reinterpret_cast<void*>(childWidth), "(i)f", nullptr},
    {"child_height", reinterpret_cast<void*>(childHeight), "(i)f", nullptr},
};

}  // namespace

HostNativeTable rendererNatives() { return hostTable("rive_renderer_v1", gRenderer, true); }
HostNativeTable transitionNatives() { return hostTable("rive_transition_v1", gTransition); }

}  // namespace rive
