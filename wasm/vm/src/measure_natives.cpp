// "rive_measure_v1": lengths, points and tangents along module geometry, and
// segments cut out of it by length, over the runtime's contour measurement.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include <cstring>
#include <vector>

namespace rive {

namespace {

// The kind check keeps a handle of another kind from being read as a measure. The pointer is
// borrowed from the table.
HostMeasure* measureOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostMeasure>(uint32_t(handle), HostHandleKind::measure) : nullptr;
}

// A new record over the module's geometry: a path measure (all contours) or
// a contour iterator. 0 when the arrays trapped or the table is full.
int32_t newMeasure(wasm_exec_env_t env, const uint8_t* verbs, uint32_t verbCount, void* points, uint32_t floatCount,
                   bool iterate) {
  // Measures all contours at once, while the local path still exists; later calls work on the
  // contours in the record and never read the module's geometry again.
  WasmScriptingVM* vm = hostVM(env);
  if (!vm) return 0;
  RawPath raw;
  if (!readHostGeometry(env, *vm, verbs, verbCount, points, floatCount, raw)) return 0;
  auto* record = new HostMeasure;
  ContourMeasureIter contours(&raw);
  while (rcp<ContourMeasure> contour = contours.next()) record->contours.push_back(std::move(contour));
  record->iterates = iterate;
  return addHostRecord(vm->handles, HostHandleKind::measure, record);
}

// The contours count as one continuous length, in their order in the path.
int32_t pathNew(wasm_exec_env_t env, const uint8_t* verbs, uint32_t verbCount, void* points, uint32_t floatCount) {
  return newMeasure(env, verbs, verbCount, points, floatCount, false);
}

// The iterator itself has no length or points; the script gets those from the records that
// contourNext() makes.
int32_t contoursNew(wasm_exec_env_t env, const uint8_t* verbs, uint32_t verbCount, void* points, uint32_t floatCount) {
  return newMeasure(env, verbs, verbCount, points, floatCount, true);
}

// Hands out the contours one by one: for a path with two contours, two calls give a handle each
// and the third gives 0. The new record holds its own reference to the contour, so it stays usable
// after the iterator is released.
int32_t contourNext(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostMeasure* iterator = measureOf(vm, handle);
  if (!iterator || !iterator->iterates || iterator->next >= iterator->contours.size()) return 0;
  auto* record = new HostMeasure;
  record->contour = iterator->contours[iterator->next++];
  return addHostRecord(vm->handles, HostHandleKind::measure, record);
}

// An unknown handle gives 0, the same as geometry without length.
float length(wasm_exec_env_t env, int32_t handle) {
  HostMeasure* m = measureOf(hostVM(env), handle);
  return m ? m->length() : 0.0f;
}

// A path measure counts as closed only when it has exactly one contour and that one is closed; an
// iterator never does.
int32_t isClosed(wasm_exec_env_t env, int32_t handle) {
  HostMeasure* m = measureOf(hostVM(env), handle);
  if (!m) return 0;
  if (m->contour) return m->contour->isClosed() ? 1 : 0;
  return !m->iterates && m->contours.size() == 1 && m->contours[0]->isClosed() ? 1 : 0;
}

// Position and unit tangent at a distance along what the record measures;
// zeros for a record that measures nothing or a distance that is not a number.
void pointAt(const HostMeasure& m, float distance, float out[4]) {
  ContourMeasure::PosTan at;
  // Only a NaN differs from itself. It would fail each comparison below, so it is kept out and the
  // zeros stay.
  if (distance == distance) {
    if (m.contour) {
      at = m.contour->getPosTan(distance);
    } else if (m.isPathMeasure()) {
      for (size_t i = 0; i < m.contours.size(); ++i) {
        const ContourMeasure& c = *m.contours[i];
        // Walks the contours, taking off each length passed. With lengths 10 and 20, distance 15
        // becomes 5 on the second contour, while exactly 10 is still the end of the first. The
        // last contour takes whatever remains, so a distance past the end still gives a point.
        if (distance <= c.length() || i + 1 == m.contours.size()) {
          at = c.getPosTan(distance);
          break;
        }
        distance -= c.length();
      }
    }
  }
  out[0] = at.pos.x, out[1] = at.pos.y, out[2] = at.tan.x, out[3] = at.tan.y;
}

// The count is in floats, and all four are needed: x, y, then the tangent's x and y. With fewer,
// the script's cells are left as they were.
void posTan(wasm_exec_env_t env, int32_t handle, float distance, void* cells, uint32_t count) {
  HostMeasure* m = measureOf(hostVM(env), handle);
  if (!m || count < 4) return;
  uint8_t* p = hostCells(env, cells, count);
  if (!p) return;
  float out[4];
  pointAt(*m, distance, out);
  std::memcpy(p, out, sizeof out);
}

void warp(wasm_exec_env_t env, int32_t handle, float distance, float offset, void* cells, uint32_t count) {
  HostMeasure* m = measureOf(hostVM(env), handle);
  if (!m || count < 2) return;
  uint8_t* p = hostCells(env, cells, count);
  if (!p) return;
  float at[4];
  pointAt(*m, distance, at);
  // Moves the point sideways along the tangent turned by a quarter, (-y, x). At (3, 4) with
  // tangent (1, 0) and offset 2 the result is (3, 6); a negative offset goes to the other side.
  const float out[2] = {at[0] - at[3] * offset, at[1] + at[2] * offset};
  std::memcpy(p, out, sizeof out);
}

// Cuts the segment into the record and returns its number of verbs; extractRead() then copies it
// out. An iterator gives 0.
int32_t extract(wasm_exec_env_t env, int32_t handle, float start, float end, int32_t startWithMove) {
  HostMeasure* m = measureOf(hostVM(env), handle);
  if (!m) return 0;
  // Each call replaces the segment of the one before, which must be read first if it is still
  // wanted.
  m->extracted.rewind();
  if (m->contour) {
    m->contour->getSegment(start, end, &m->extracted, startWithMove != 0);
  } else if (m->isPathMeasure()) {
    getSegmentAcross(m->contours, start, end, &m->extracted, startWithMove != 0);
  }
  return int32_t(m->extracted.verbs().size());
}

// Returns the number of floats written, two for each point. A move and a line make 2 verbs and 4
// floats.
int32_t extractRead(wasm_exec_env_t env, int32_t handle, uint8_t* verbs, uint32_t verbCapacity, void* cells,
                    uint32_t floatCapacity) {
  HostMeasure* m = measureOf(hostVM(env), handle);
  if (!m) return 0;
  const std::vector<PathVerb>& v = m->extracted.verbs();
  const std::vector<Vec2D>& pts = m->extracted.points();
  const uint32_t floats = uint32_t(pts.size() * 2);
  // Both capacities are tested before anything is written, so a refused call leaves both arrays
  // untouched.
  if (v.size() > verbCapacity || floats > floatCapacity) return 0;
  uint8_t* p = hostCells(env, cells, floatCapacity);
  if (!p) return 0;
  for (size_t i = 0; i < v.size(); ++i) verbs[i] = uint8_t(v[i]);
  // The points are copied as they lie in memory, which relies on Vec2D being two 32-bit floats, x
  // then y.
  if (floats) std::memcpy(p, pts.data(), size_t(floats) * 4);
  return int32_t(floats);
}

// Serves path measures, iterators and the single contours alike, since all three are records of
// the same kind.
void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::measure);
}

// Here f is a 32-bit float, unlike the F of the lane tables, so the native functions must take
// float and not double.
NativeSymbol gMeasure[] = {
    {"path_new", reinterpret_cast<void*>(pathNew), "(*~*~)i", nullptr},
    {"contours_new", reinterpret_cast<void*>(contoursNew), "(*~*~)i", nullptr},
    {"contour_next", reinterpret_cast<void*>(contourNext), "(i)i", nullptr},
    {"length", reinterpret_cast<void*>(length), "(i)f", nullptr},
    {"is_closed", reinterpret_cast<void*>(isClosed), "(i)i", nullptr},
    {"pos_tan", reinterpret_cast<void*>(posTan), "(if*~)", nullptr},
    {"warp", reinterpret_cast<void*>(warp), "(iff*~)", nullptr},
    {"extract", reinterpret_cast<void*>(extract), "(iffi)i", nullptr},
    {"extract_read", reinterpret_cast<void*>(extractRead), "(i*~*~)i", nullptr},
    {"release", reinterpret_cast<void*>(release), "(i)", nullptr},
};

}  // namespace

HostNativeTable measureNatives() { return hostTable("rive_measure_v1", gMeasure, true); }

}  // namespace rive
