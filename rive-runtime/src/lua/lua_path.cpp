// The path types of the renderer library: `Path` (made and edited by scripts),
// `PathData` (a path the host hands a script to read) and `PathCommand` (one
// command of a path, a snapshot). `Path` and `PathData` share one record.
#include "lua_path.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "atoms.hpp"
#include "lua_assets.hpp"
#include "lua_mesh.hpp"
#include "lua_math.hpp"
#include "lua_paint.hpp"

namespace rive::lua {
namespace {
// Storage above this many points or verbs is released by `reset`, not kept.
constexpr size_t kKeptStorage = 4096;

// A snapshot: the points are copied out of the path, so later edits do not reach a command the
// script still holds. The defaults are what a script sees for an index outside the path.
struct PathCommandRecord {
  const char* type = "none";
  std::vector<Vec2D> points;
};

// As the raw path stores them: a quad verb carries a cubic's three points.
size_t pointCount(PathVerb verb) {
  // These counts locate a command's points, so they must match what RawPath appends for each verb;
  // one wrong count shifts every command after it.
  switch (verb) {
    case PathVerb::move:
    case PathVerb::line:
      return 1;
    case PathVerb::quad:
    case PathVerb::cubic:
      return 3;
    case PathVerb::close:
      return 0;
  }
  return 0;
}

const char* commandType(PathVerb verb) {
  switch (verb) {
    case PathVerb::move:
      return "moveTo";
    case PathVerb::line:
      return "lineTo";
    // A quad is reported as a cubic because its stored points are a cubic's; a script that calls
    // quadTo reads back "cubicTo" with three points.
    case PathVerb::quad:
    case PathVerb::cubic:
      return "cubicTo";
    case PathVerb::close:
      return "close";
  }
  return "none";
}

ScriptedPath* anyPath(lua_State* L, int index) {
  // The two tags hold the same record type, which is what makes both casts valid.
  if (void* p = lua_touserdatatagged(L, index, kPath)) return static_cast<ScriptedPath*>(p);
  return static_cast<ScriptedPath*>(lua_touserdatatagged(L, index, kPathData));
}

ScriptedPath* checkAnyPath(lua_State* L, int index) {
  ScriptedPath* path = anyPath(L, index);
  if (path == nullptr) luaL_typeerrorL(L, index, "Path");
  return path;
}

Vec2D checkPoint(lua_State* L, int index) {
  const float* v = luaL_checkvector(L, index);
  // The third component of the vector is dropped.
  return {v[0], v[1]};
}

void pushCommand(lua_State* L, const RawPath& path, int k) {
  auto* command = newRecord<PathCommandRecord>(L, kPathCommand);
  const std::vector<PathVerb>& verbs = path.verbs();
  // The record is already on the stack, so an index out of range yields a command of type "none"
  // with no points rather than nil.
  if (k < 0 || size_t(k) >= verbs.size()) return;
  size_t first = 0;
  // Points are stored without offsets, so the start is found by summing the verbs before k. For
  // move, quad, line and k = 2 it is 1 + 3 = 4, and the line's point is points[4]. The cost grows
  // with k, so reading a whole path by index is quadratic.
  for (int i = 0; i < k; ++i) first += pointCount(verbs[size_t(i)]);
  const size_t count = pointCount(verbs[size_t(k)]);
  command->type = commandType(verbs[size_t(k)]);
  const std::vector<Vec2D>& points = path.points();
  if (first + count <= points.size()) command->points.assign(points.begin() + first, points.begin() + first + count);
}

int pathIndex(lua_State* L) {
  ScriptedPath* path = checkAnyPath(L, 1);
  // A string key gives no value, even a numeric one such as "1".
  if (lua_type(L, 2) == LUA_TSTRING) return 0;
  // Scripts count from 1 and verbs from 0; index 0 becomes -1, which pushCommand answers with
  // "none".
  pushCommand(L, path->path, luaL_checkinteger(L, 2) - 1);
  return 1;
}

int pathLength(lua_State* L) {
  // Counts commands, not points, so path[#path] is the last command.
  lua_pushinteger(L, int(checkAnyPath(L, 1)->path.verbs().size()));
  return 1;
}

int pathNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  switch (which) {
    case atom("add"): {
      ScriptedPath* self = checkAnyPath(L, 1);
      const ScriptedPath* other = checkAnyPath(L, 2);
      // The transform applies to the geometry being added, not to what the path already holds.
      if (lua_gettop(L) == 3) {
        const Mat2D transform = checkMat2D(L, 3);
        // A copy first: a path may be added to itself.
        const RawPath source = other->path;
        self->path.addPath(source, &transform);
      } else {
        const RawPath source = other->path;
        self->path.addPath(source);
      }
      self->dirty = true;
      return 0;
    }
    case atom("contours"):
      return pushContours(L, checkAnyPath(L, 1)->path);
    case atom("measure"):
      return pushPathMeasure(L, checkAnyPath(L, 1)->path);
    case atom("moveTo"):
    case atom("lineTo"):
    case atom("quadTo"):
    case atom("cubicTo"):
    case atom("close"):
    case atom("reset"): {
      // The edits demand the Path tag, so calling one on a PathData raises an error.
      auto* self = checkRecord<ScriptedPath>(L, 1, kPath, "Path");
      RawPath& raw = self->path;
      if (which == atom("moveTo")) {
        raw.moveTo(checkPoint(L, 2));
      } else if (which == atom("lineTo")) {
        raw.lineTo(checkPoint(L, 2));
      } else if (which == atom("quadTo")) {
        const Vec2D control = checkPoint(L, 2);
        // Both points are checked before the raw path is touched, so a bad argument adds nothing.
        // The cubic below keeps to the same rule.
        raw.quadTo(control, checkPoint(L, 3));
      } else if (which == atom("cubicTo")) {
        const Vec2D out = checkPoint(L, 2), in = checkPoint(L, 3);
        raw.cubicTo(out, in, checkPoint(L, 4));
      } else if (which == atom("close")) {
        // Tests capacity, not size, so a path that once grew large gives up its storage even if it
        // is short now. Curves reach the limit through their points: 1366 cubics hold 4098.
        raw.close();
      } else if (raw.points().capacity() > kKeptStorage || raw.verbs().capacity() > kKeptStorage) {
        raw = RawPath();
      } else {
        raw.rewind();
      }
      // Reached once the edit has succeeded. Any number of edits between two draws costs a single
      // rebuild of the render path.
      self->dirty = true;
      return 0;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Path");
}

int pathNew(lua_State* L) {
  newRecord<ScriptedPath>(L, kPath);
  return 1;
}

int commandIndex(lua_State* L) {
  auto* command = checkRecord<PathCommandRecord>(L, 1, kPathCommand, "PathCommand");
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const int i = luaL_checkinteger(L, 2);
    // Testing for less than 1 first keeps a zero or negative index from wrapping in the unsigned
    // comparison. Out of range gives no value, while an unknown string key below is an error.
    if (i < 1 || size_t(i) > command->points.size()) return 0;
    const Vec2D p = command->points[size_t(i - 1)];
    lua_pushvector(L, p.x, p.y, 0);
    return 1;
  }
  const char* key = luaL_checkstring(L, 2);
  if (std::strcmp(key, "type") == 0) {
    lua_pushstring(L, command->type);
    return 1;
  }
  luaL_error(L, "'%s' is not a valid index of PathCommand", key);
}

int commandLength(lua_State* L) {
  // Three for "cubicTo", one for "moveTo" and "lineTo", none for "close" and "none".
  lua_pushinteger(L, int(checkRecord<PathCommandRecord>(L, 1, kPathCommand, "PathCommand")->points.size()));
  return 1;
}

int commandNamecall(lua_State* L) {
  const char* method = nullptr;
  // A command has no methods; the lookup serves to put the attempted name in the error.
  namecallAtom(L, &method);
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "PathCommand");
}

constexpr luaL_Reg kPathFunctions[] = {{"new", pathNew}, {nullptr, nullptr}};
}  // namespace

ScriptedPath* pushPathData(lua_State* L, const RawPath& path) {
  auto* record = newRecord<ScriptedPath>(L, kPathData);
  // Copied into the record, so the script may keep it after the host's path has changed or gone.
  record->path.addPath(path);
  return record;
}

// Returns null instead of raising, which leaves the wording of the error to the caller.
ScriptedPath* toScriptedPath(lua_State* L, int index) { return anyPath(L, index); }

// The renderer library's openers: paths, paints, gradients, buffers, images, the renderer, fonts, text and the GPU
// library.
int openRendererLibrary(lua_State* L) {
  openPathTypes(L);
  openPaintLibrary(L);
  openGradientLibrary(L);
  openBufferTypes(L);
  openImageTypes(L);
  openRendererType(L);
  openFontLibrary(L);
  openTextLibrary(L);
  return openGpuLibrary(L);
}

int openPathTypes(lua_State* L) {
  // Both types share these methods; the tag checks inside them tell an editable path from host
  // data. The list is a named variable because its array must outlive both registrations.
  const std::initializer_list<Metamethod> pathMethods = {
      {"__index", pathIndex}, {"__len", pathLength}, {"__namecall", pathNamecall}};
  registerType(L, "PathData", kPathData, destroyRecord<ScriptedPath>, pathMethods);
  luaL_register(L, "Path", kPathFunctions);
  lua_pop(L, 1);
  registerType(L, "Path", kPath, destroyRecord<ScriptedPath>, pathMethods);
  registerType(L, "PathCommand", kPathCommand, destroyRecord<PathCommandRecord>,
               {{"__index", commandIndex}, {"__len", commandLength}, {"__namecall", commandNamecall}});
  openPathMeasureTypes(L);
  return 0;
}
}  // namespace rive::lua
