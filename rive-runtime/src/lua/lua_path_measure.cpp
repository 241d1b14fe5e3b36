// Path measuring for scripts: `ContourMeasure` (one contour of a `contours`
// iteration) and `PathMeasure` (the whole path). Both describe the path as it
// was when it was measured.
#include <cstring>
#include <vector>

#include "atoms.hpp"
#include "lua_path.hpp"
#include "rive/math/contour_measure.hpp"

namespace rive::lua {
namespace {
// Measures raw paths contour by contour and hands the results to scripts as two userdata types.
// pushContours copies a path into a shared iteration and pushes its first contour; reading `next`
// on that record advances the shared iterator and pushes the contour after it. pushPathMeasure
// runs an iterator over the whole path at once and keeps the contours in path order with their
// summed length. Both records offer posTan and extract under the same names, which lets one
// templated method handler serve either type.
constexpr float kTolerance = 0.5f;

// The geometry a `contours` call copied and the iterator over it, shared by
// every contour of that call.
struct ContourIteration : RefCnt<ContourIteration> {
  explicit ContourIteration(const RawPath& source) : path(source), iterator(&path, kTolerance) {}
  // Must stay declared before `iterator`, which is constructed from its address, as members are
  // initialised in declaration order. The copy lets a script change its own path between two reads
  // of `next`.
  RawPath path;
  ContourMeasureIter iterator;
};

struct ContourMeasureRecord {
  static constexpr int kTag = kContourMeasure;
  static constexpr const char* kName = "ContourMeasure";
  rcp<ContourMeasure> contour;
  rcp<ContourIteration> iteration;

  ContourMeasure::PosTan posTan(float distance) const { return contour->getPosTan(distance); }
  void extract(float a, float b, RawPath* dst, bool startWithMove) const {
    contour->getSegment(a, b, dst, startWithMove);
  }
};

struct PathMeasureRecord {
  static constexpr int kTag = kPathMeasure;
  static constexpr const char* kName = "PathMeasure";
  float length = 0.0f;
  std::vector<rcp<ContourMeasure>> contours;

  // Turns a distance along the whole path into one along a single contour by taking off the
  // lengths passed. With lengths 10 and 5, distance 12 skips the first contour and asks the second
  // for 2, while 10 is still the end of the first. A negative distance goes to the first contour
  // unchanged.
  ContourMeasure::PosTan posTan(float distance) const {
    for (const rcp<ContourMeasure>& contour : contours) {
      if (distance - contour->length() <= 0.0f) return contour->getPosTan(distance);
      distance -= contour->length();
    }
    return {};
  }

  void extract(float a, float b, RawPath* dst, bool startWithMove) const {
    getSegmentAcross(contours, a, b, dst, startWithMove);
  }
};

// Pushes nothing and returns false when the iterator has run out, leaving the ending to the
// caller: pushContours pushes nil, `next` returns no value.
bool pushContour(lua_State* L, rcp<ContourMeasure> contour, const rcp<ContourIteration>& iteration) {
  if (contour == nullptr) return false;
  newRecord<ContourMeasureRecord>(L, kContourMeasure, ContourMeasureRecord{std::move(contour), iteration});
  return true;
}

template <typename Record>
Record* checkMeasure(lua_State* L) {
  return checkRecord<Record>(L, 1, Record::kTag, Record::kName);
}

void pushPosTan(lua_State* L, const ContourMeasure::PosTan& at) {
  lua_pushvector(L, at.pos.x, at.pos.y, 0);
  lua_pushvector(L, at.tan.x, at.tan.y, 0);
}

// The methods both types share.
template <typename Record>
int measureNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const Record* self = checkMeasure<Record>(L);
  switch (which) {
    case atom("positionAndTangent"):
      pushPosTan(L, self->posTan(float(luaL_checknumber(L, 2))));
      return 2;
    // The point's x is a distance along the path and its y an offset along the tangent turned a
    // quarter, (-tan.y, tan.x). At position (30, 0) with tangent (1, 0), an offset of 5 gives (30,
    // 5).
    case atom("warp"): {
      const float* point = luaL_checkvector(L, 2);
      const ContourMeasure::PosTan at = self->posTan(point[0]);
      const float o = point[1];
      lua_pushvector(L, at.pos.x - o * at.tan.y, at.pos.y + o * at.tan.x, 0);
      return 1;
    }
    case atom("extract"): {
      const float a = float(luaL_checknumber(L, 2)), b = float(luaL_checknumber(L, 3));
      auto* destination = checkRecord<ScriptedPath>(L, 4, kPath, "Path");
      // Only a real boolean counts, so a missing argument, nil or a number all mean true.
      const bool startWithMove = lua_type(L, 5) == LUA_TBOOLEAN ? lua_toboolean(L, 5) != 0 : true;
      self->extract(a, b, &destination->path, startWithMove);
      destination->dirty = true;
      return 0;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", Record::kName);
}

int contourIndex(lua_State* L) {
  auto* self = checkMeasure<ContourMeasureRecord>(L);
  switch (indexKeyAtom(L)) {
    case atom("length"):
      lua_pushnumber(L, self->contour->length());
      return 1;
    case atom("isClosed"):
      lua_pushboolean(L, self->contour->isClosed());
      return 1;
    case atom("next"): {
      // Copied first: the new record may be made where `self` was read from.
      rcp<ContourIteration> iteration = self->iteration;
      return pushContour(L, iteration->iterator.next(), iteration) ? 1 : 0;
    }
    default:
      return 0;
  }
}

int pathMeasureIndex(lua_State* L) {
  auto* self = checkMeasure<PathMeasureRecord>(L);
  switch (indexKeyAtom(L)) {
    case atom("length"):
      lua_pushnumber(L, self->length);
      return 1;
    case atom("isClosed"):
      // Several contours never count as closed, even if each one is; the size test also keeps an
      // empty path from reading contours[0].
      lua_pushboolean(L, self->contours.size() == 1 && self->contours[0]->isClosed());
      return 1;
    default:
      return 0;
  }
}
}  // namespace

int pushContours(lua_State* L, const RawPath& path) {
  auto iteration = make_rcp<ContourIteration>(path);
  if (!pushContour(L, iteration->iterator.next(), iteration)) lua_pushnil(L);
  return 1;
}

int pushPathMeasure(lua_State* L, const RawPath& path) {
  auto* record = newRecord<PathMeasureRecord>(L, kPathMeasure);
  ContourMeasureIter iterator(&path, kTolerance);
  while (rcp<ContourMeasure> contour = iterator.next()) {
    record->length += contour->length();
    record->contours.push_back(std::move(contour));
  }
  return 1;
}

void openPathMeasureTypes(lua_State* L) {
  registerType(L, "ContourMeasure", kContourMeasure, destroyRecord<ContourMeasureRecord>,
               {{"__index", contourIndex}, {"__namecall", measureNamecall<ContourMeasureRecord>}});
  registerType(L, "PathMeasure", kPathMeasure, destroyRecord<PathMeasureRecord>,
               {{"__index", pathMeasureIndex}, {"__namecall", measureNamecall<PathMeasureRecord>}});
}
}  // namespace rive::lua
