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
constexpr float kTolerance = 0.5f;

// The geometry a `contours` call copied and the iterator over it, shared by
// every contour of that call.
struct ContourIteration : RefCnt<ContourIteration> {
  explicit ContourIteration(const RawPath& source) : path(source), iterator(&path, kTolerance) {}
  RawPath path;
  ContourMeasureIter iterator;
};

struct ContourMeasureRecord {
  rcp<ContourMeasure> contour;
  rcp<ContourIteration> iteration;
};

struct PathMeasureRecord {
  float length = 0.0f;
  std::vector<rcp<ContourMeasure>> contours;

  ContourMeasure::PosTan posTan(float distance) const {
    for (const rcp<ContourMeasure>& contour : contours) {
      if (distance - contour->length() <= 0.0f) return contour->getPosTan(distance);
      distance -= contour->length();
    }
    return {};
  }

  void extract(float a, float b, RawPath* dst, bool startWithMove) const {
    a = std::max(std::min(a, length), 0.0f);
    b = std::max(std::min(b, length), 0.0f);
    if (!(a < b)) return;
    float first = 0.0f;
    bool move = startWithMove;
    for (const rcp<ContourMeasure>& contour : contours) {
      const float last = first + contour->length();
      if (a < last && b > first) {
        contour->getSegment(std::max(a - first, 0.0f), std::min(b - first, contour->length()), dst, move);
        move = true;
      }
      if (b <= last) return;
      first = last;
    }
  }
};

bool pushContour(lua_State* L, rcp<ContourMeasure> contour, const rcp<ContourIteration>& iteration) {
  if (contour == nullptr) return false;
  newRecord<ContourMeasureRecord>(L, kContourMeasure, ContourMeasureRecord{std::move(contour), iteration});
  return true;
}

// The field name of `__index`: only strings are keys.
int16_t fieldAtom(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) luaL_typeerrorL(L, 2, "string");
  int atomOfKey = -1;
  lua_tostringatom(L, 2, &atomOfKey);
  return int16_t(atomOfKey);
}

void pushPosTan(lua_State* L, const ContourMeasure::PosTan& at) {
  lua_pushvector(L, at.pos.x, at.pos.y, 0);
  lua_pushvector(L, at.tan.x, at.tan.y, 0);
}

// The methods both types share, over a lookup and an extraction of the
// receiver; false when `which` is not one of them.
template <typename Lookup, typename Extract>
bool measureMethod(lua_State* L, int16_t which, int* results, Lookup&& lookup, Extract&& extract) {
  switch (which) {
    case atom("positionAndTangent"):
      pushPosTan(L, lookup(float(luaL_checknumber(L, 2))));
      *results = 2;
      return true;
    case atom("warp"): {
      const float* point = luaL_checkvector(L, 2);
      const ContourMeasure::PosTan at = lookup(point[0]);
      const float o = point[1];
      lua_pushvector(L, at.pos.x - o * at.tan.y, at.pos.y + o * at.tan.x, 0);
      *results = 1;
      return true;
    }
    case atom("extract"): {
      const float a = float(luaL_checknumber(L, 2)), b = float(luaL_checknumber(L, 3));
      auto* destination = checkRecord<ScriptedPath>(L, 4, kPath, "Path");
      const bool startWithMove = lua_type(L, 5) == LUA_TBOOLEAN ? lua_toboolean(L, 5) != 0 : true;
      extract(a, b, &destination->path, startWithMove);
      destination->dirty = true;
      *results = 0;
      return true;
    }
    default:
      return false;
  }
}

int contourIndex(lua_State* L) {
  auto* self = checkRecord<ContourMeasureRecord>(L, 1, kContourMeasure, "ContourMeasure");
  switch (fieldAtom(L)) {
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

int contourNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ContourMeasureRecord>(L, 1, kContourMeasure, "ContourMeasure");
  const ContourMeasure* contour = self->contour.get();
  int results = 0;
  if (measureMethod(
          L, which, &results, [contour](float d) { return contour->getPosTan(d); },
          [contour](float a, float b, RawPath* dst, bool move) { contour->getSegment(a, b, dst, move); })) {
    return results;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "ContourMeasure");
}

int pathMeasureIndex(lua_State* L) {
  auto* self = checkRecord<PathMeasureRecord>(L, 1, kPathMeasure, "PathMeasure");
  switch (fieldAtom(L)) {
    case atom("length"):
      lua_pushnumber(L, self->length);
      return 1;
    case atom("isClosed"):
      lua_pushboolean(L, self->contours.size() == 1 && self->contours[0]->isClosed());
      return 1;
    default:
      return 0;
  }
}

int pathMeasureNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const auto* self = checkRecord<PathMeasureRecord>(L, 1, kPathMeasure, "PathMeasure");
  int results = 0;
  if (measureMethod(
          L, which, &results, [self](float d) { return self->posTan(d); },
          [self](float a, float b, RawPath* dst, bool move) { self->extract(a, b, dst, move); })) {
    return results;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "PathMeasure");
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
               {{"__index", contourIndex}, {"__namecall", contourNamecall}});
  registerType(L, "PathMeasure", kPathMeasure, destroyRecord<PathMeasureRecord>,
               {{"__index", pathMeasureIndex}, {"__namecall", pathMeasureNamecall}});
}
}  // namespace rive::lua
