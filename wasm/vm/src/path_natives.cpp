// "rive_path_v1": editable paths as verb bytes and float cells, drawn and
// clipped with by the renderer natives, and the output of scripted path
// effects. The VM's path helpers that the artboard and node natives share
// live here too.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/factory.hpp"

#include <cstring>
#include <vector>

namespace rive {

namespace {

// Floats that each verb byte consumes; -1 for a byte that is no verb.
int verbFloats(uint8_t verb) {
  // Verb 0 is a move and 1 a line, with one point each; 2 is a quadratic with two points, 4 a
  // cubic with three, and 5 closes the contour. Value 3 is not accepted.
  switch (verb) {
    case 0:
    case 1:
      return 2;
    case 2:
      return 4;
    case 4:
      return 6;
    case 5:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

// Checks the whole verb list before it reads a point, then builds into a local path. The target is
// replaced on success alone, so a failed call leaves it as it was.
bool WasmScriptingVM::buildPathFromVerbs(const uint8_t* verbs, uint32_t verbCount, const float* points,
                                         uint32_t floatCount, RawPath& target) {
  // A path has to start with a move. An empty verb list is valid too, provided that floatCount is
  // 0.
  bool consistent = verbCount == 0 || verbs[0] == 0;
  // 64 bits wide, so even the largest verb count at six floats each cannot wrap to a matching sum.
  uint64_t needed = 0;
  for (uint32_t i = 0; consistent && i < verbCount; ++i) {
    int floats = verbFloats(verbs[i]);
    consistent = floats >= 0;
    needed += uint64_t(floats < 0 ? 0 : floats);
  }
  // For example, the verbs 0, 1, 2, 5 need 2 + 2 + 4 + 0 = 8 floats; 7 or 9 are refused.
  if (!consistent || needed != floatCount) {
    setError("Path: verbs and points do not match");
    return false;
  }
  RawPath built;
  const float* p = points;
  for (uint32_t i = 0; i < verbCount; ++i) {
    switch (verbs[i]) {
      case 0:
        built.moveTo(p[0], p[1]);
        break;
      case 1:
        built.lineTo(p[0], p[1]);
        break;
      case 2:
        built.quadTo({p[0], p[1]}, {p[2], p[3]});
        break;
      case 4:
        built.cubicTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
      // The first pass has refused unknown verbs, so what arrives here is a close.
      default:
        built.close();
        break;
    }
    p += verbFloats(verbs[i]);
  }
  target = std::move(built);
  return true;
}

// Rebuilds the drawable path from the raw one and clears the rebuild flag that add sets. Without a
// factory the render path becomes null.
void WasmScriptingVM::makeRenderPath(HostPath& path) {
  path.renderPath = factory ? factory->makeRenderPath(path.raw, FillRule(path.fillRule)) : nullptr;
  path.rebuild = false;
}

bool readHostGeometry(wasm_exec_env_t env, WasmScriptingVM& vm, const uint8_t* verbs, uint32_t verbCount, void* points,
                      uint32_t floatCount, RawPath& out) {
  // The range first: the count is the module's and sizes the copy.
  if (!hostCells(env, points, floatCount)) return false;
  std::vector<float> floats(floatCount);
  // The result can be ignored because the same range was checked above.
  readHostFloats(env, points, floatCount, floats.data());
  return vm.buildPathFromVerbs(verbs, verbCount, floats.data(), floatCount, out);
}

namespace {

HostPath* pathOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostPath>(uint32_t(handle), HostHandleKind::path) : nullptr;
}

// Needs no factory: the record starts empty, and update makes its render path.
int32_t newPath(wasm_exec_env_t env) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm) return 0;
  return addHostRecord(vm->handles, HostHandleKind::path, new HostPath);
}

void update(wasm_exec_env_t env, int32_t handle, const uint8_t* verbs, uint32_t verbCount, void* points,
            uint32_t floatCount, uint32_t fillRule) {
  WasmScriptingVM* vm = hostVM(env);
  HostPath* path = pathOf(vm, handle);
  if (!path || !checkHostEnum(env, fillRule, 3, "FillRule")) return;
  RawPath raw;
  // The geometry goes into a local path first, so a bad fill rule, range or verb list leaves the
  // old shape and its render path untouched.
  if (!readHostGeometry(env, *vm, verbs, verbCount, points, floatCount, raw)) return;
  path->raw = std::move(raw);
  path->fillRule = fillRule;
  vm->makeRenderPath(*path);
}

void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::path);
}

void add(wasm_exec_env_t env, int32_t destination, int32_t source, float xx, float xy, float yx, float yy, float tx,
         float ty) {
  WasmScriptingVM* vm = hostVM(env);
  HostPath* to = pathOf(vm, destination);
  HostPath* from = pathOf(vm, source);
  if (!to || !from) return;
  const Mat2D matrix(xx, xy, yx, yy, tx, ty);
  if (to == from) {
    RawPath copy = from->raw;  // the source is read while the destination grows
    to->raw.addPath(copy, &matrix);
  } else {
    to->raw.addPath(from->raw, &matrix);
  }
  // The render path is not remade here, just marked out of date, so a run of adds need not rebuild
  // it each time.
  to->rebuild = true;
}

int32_t verbs(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  HostPath* path = pathOf(hostVM(env), handle);
  if (!path) return 0;
  const std::vector<PathVerb>& v = path->raw.verbs();
  // Writes all verbs or none, and returns the full count either way. A module can ask with
  // capacity 0, allocate, and call again.
  if (v.size() <= capacity)
    for (size_t i = 0; i < v.size(); ++i) out[i] = uint8_t(v[i]);
  return int32_t(v.size());
}

int32_t points(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  HostPath* path = pathOf(hostVM(env), handle);
  if (!path) return 0;
  const std::vector<Vec2D>& p = path->raw.points();
  const uint32_t floats = uint32_t(p.size() * 2);
  // Counts floats, not points: three points need 6, and with a smaller capacity the call returns 6
  // and writes nothing.
  if (floats > capacity) return int32_t(floats);
  // The whole announced capacity has to lie in module memory, not just the part that gets filled.
  uint8_t* cells = hostCells(env, out, capacity);
  if (!cells) return 0;
  for (size_t i = 0; i < p.size(); ++i) {
    // Point i takes 8 bytes, x before y, so point 1 lies at offsets 8 and 12. memcpy avoids any
    // need for alignment.
    std::memcpy(cells + 8 * i, &p[i].x, 4);
    std::memcpy(cells + 8 * i + 4, &p[i].y, 4);
  }
  return int32_t(floats);
}

void effectResult(wasm_exec_env_t env, const uint8_t* verbs, uint32_t verbCount, void* points, uint32_t floatCount) {
  WasmScriptingVM* vm = hostVM(env);
  // Output is accepted only while the VM has a target path set; otherwise the call is ignored.
  // Several calls add up in the target, since addPath appends.
  if (!vm || !vm->pathEffectOutput) return;
  RawPath raw;
  if (readHostGeometry(env, *vm, verbs, verbCount, points, floatCount, raw)) vm->pathEffectOutput->addPath(raw);
}

// For verbs "~" is exact, at one byte each. For points it carries a count of floats, so the
// runtime's own check spans a quarter of the bytes, and hostCells checks the full range.
NativeSymbol gPath[] = {
    {"new", reinterpret_cast<void*>(newPath), "()i", nullptr},
    {"update", reinterpret_cast<void*>(update), "(i*~*~i)", nullptr},
    {"release", reinterpret_cast<void*>(release), "(i)", nullptr},
    {"add", reinterpret_cast<void*>(add), "(iiffffff)", nullptr},
    {"verbs", reinterpret_cast<void*>(verbs), "(i*~)i", nullptr},
    {"points", reinterpret_cast<void*>(points), "(i*~)i", nullptr},
    {"effect_result", reinterpret_cast<void*>(effectResult), "(*~*~)", nullptr},
};

}  // namespace

HostNativeTable pathNatives() { return hostTable("rive_path_v1", gPath, true); }

}  // namespace rive
