// The conformance scripts' test helpers, written against the public C API only:
// what each helper does is what the script that calls it checks.
#include "harness.h"

#include "lualib.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace luautest {

namespace {

// Pushes f as a closure without upvalues and stores it under the global name, which also serves as
// its debug name. The continuation k is what the VM runs in place of f once a yield or a yieldable
// call is over, so each helper that does either must be registered with one; a helper that runs
// straight through leaves k null.
void setGlobal(lua_State* L, const char* name, lua_CFunction f, lua_Continuation k = nullptr) {
  lua_pushcclosurek(L, f, name, 0, k);
  lua_setglobal(L, name);
}

// ---- yielding C functions (cyield) ----
// A continuation finds its place from the frame's own slots, never from the
// values a resume passes, which it drops.

// singleYield(): yields 2, then returns 4
int singleYieldCont(lua_State* L, int) {
  // Values passed by the resume may lie below the 4; returning 1 hands back only the top of the
  // stack, so they are dropped.
  lua_pushinteger(L, 4);
  return 1;
}

int singleYield(lua_State* L) {
  lua_pushinteger(L, 2);
  // The body is not entered again after this: the resume goes to singleYieldCont.
  return lua_yield(L, 1);
}

// multipleYields(n): yields n+1, n+2, n+3, then returns n+4; slot 2 counts the yields
int multipleYieldsCont(lua_State* L, int) {
  // Cuts off whatever the resume passed, so n stays in slot 1 and the counter in slot 2.
  lua_settop(L, 2);
  int n = lua_tointeger(L, 1);
  int step = lua_tointeger(L, 2) + 1;
  lua_pushinteger(L, step);
  lua_replace(L, 2);
  lua_pushinteger(L, n + step);
  // The step is 2, 3 and 4 on successive resumes. For n = 10 the body yields 11, this yields 12
  // and 13, and the last entry returns 14.
  return step < 4 ? lua_yield(L, 1) : 1;
}

// The counter starts at 1 because this body makes the first yield itself. Extra arguments are cut
// first, or the counter would not land in slot 2.
int multipleYields(lua_State* L) {
  int n = luaL_checkinteger(L, 1);
  lua_settop(L, 1);
  lua_pushinteger(L, 1);
  lua_pushinteger(L, n + 1);
  return lua_yield(L, 1);
}

// the nested part of multipleYieldsWithNestedCall(n): yields 10n+5 and 10n+15, returns nothing
int nestedYieldsCont(lua_State* L, int) {
  // Slot 2 is 0 until the second yield is made and 1 afterwards, so the second resume ends the
  // call. For n = 2 the yields are 25 and 35.
  lua_settop(L, 2);
  if (lua_tointeger(L, 2) == 1) return 0;
  lua_pushinteger(L, 1);
  lua_replace(L, 2);
  lua_pushinteger(L, lua_tointeger(L, 1) * 10 + 15);
  return lua_yield(L, 1);
}

// Leaves n in slot 1 and the flag in slot 2, the layout nestedYieldsCont reads back.
int nestedYields(lua_State* L) {
  lua_settop(L, 1);
  lua_pushinteger(L, 0);
  lua_pushinteger(L, lua_tointeger(L, 1) * 10 + 5);
  return lua_yield(L, 1);
}

// multipleYieldsWithNestedCall(n, nested): the nested yields (or one yield of 11n), then 21n, then returns 22n.
// Slot 3 holds the step.
int multipleYieldsWithNestedCallCont(lua_State* L, int) {
  // Reached after the first yield or after the nested call, and again after the 21n yield. Both
  // first routes leave step 1 in slot 3, so the same code serves them. For n = 2 the script sees
  // 22 (plain) or 25 and 35 (nested), then 42, and gets 44 back.
  lua_settop(L, 3);
  int n = lua_tointeger(L, 1);
  int step = lua_tointeger(L, 3) + 1;
  lua_pushinteger(L, step);
  lua_replace(L, 3);
  if (step == 2) {
    lua_pushinteger(L, n * 21);
    return lua_yield(L, 1);
  }
  lua_pushinteger(L, n * 22);
  return 1;
}

int multipleYieldsWithNestedCall(lua_State* L) {
  int n = luaL_checkinteger(L, 1);
  bool nested = lua_toboolean(L, 2);
  // Fills slot 2 with nil when nested was not passed, so that the step pushed next is always slot
  // 3.
  lua_settop(L, 2);
  lua_pushinteger(L, 1);
  if (!nested) {
    lua_pushinteger(L, n * 11);
    return lua_yield(L, 1);
  }
  // The nested function has a continuation of its own, so its yields resume there first; only when
  // it returns does the outer continuation run. It is called for zero results, which leaves the
  // step on top.
  lua_pushcclosurek(L, nestedYields, "nestedYields", 0, nestedYieldsCont);
  lua_pushinteger(L, n);
  return lua_callyieldable(L, 1, 0);
}

// passthroughCall(f, ...): returns f(...)'s first result
int passthroughCallCont(lua_State*, int) { return 1; }

// The function already lies below its arguments, as a call expects, so the frame is passed on as
// it is. The continuation runs whether or not f yielded, and finds the single result on top.
int passthroughCall(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  return lua_callyieldable(L, lua_gettop(L) - 1, 1);
}

// passthroughCallMoreResults(f, ...): asks for three results and returns them
int passthroughCallMoreResultsCont(lua_State*, int) { return 3; }

int passthroughCallMoreResults(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // The call pads with nil or cuts to exactly three values, which is why the continuation can
  // return a fixed 3.
  return lua_callyieldable(L, lua_gettop(L) - 1, 3);
}

// passthroughCallArgReuse(f, ...): calls a copy of f with copies of the arguments, which stay below
int passthroughCallArgReuse(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  int n = lua_gettop(L);
  // The copies double the slots in use, so room is asked for before pushing them.
  luaL_checkstack(L, n, "passthroughCallArgReuse");
  for (int i = 1; i <= n; i++) lua_pushvalue(L, i);
  // Of the n copies one is the function, hence n - 1 arguments. With f, 1, 2 the originals keep
  // slots 1 to 3 and the result lands in slot 4, where passthroughCallCont returns it from the
  // top.
  return lua_callyieldable(L, n - 1, 1);
}

// passthroughCallVaradic(f, ...): returns all of f(...)'s results
int passthroughCallVaradicCont(lua_State* L, int) { return lua_gettop(L); }

int passthroughCallVaradic(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  // The call consumes f and its arguments, so afterwards the frame holds nothing but results and
  // its depth is their count.
  return lua_callyieldable(L, lua_gettop(L) - 1, LUA_MULTRET);
}

// passthroughCallWithState(f, ...): like passthroughCallVaradic, keeping a marker below the call
const int kMarker = 4711;

int passthroughCallWithStateCont(lua_State* L, int) {
  // Slot 1 lies below the call and must survive any yields inside it; the results start at slot 2,
  // so the marker is left out of the count.
  if (lua_tointeger(L, 1) != kMarker) luaL_error(L, "passthroughCallWithState lost its state");
  return lua_gettop(L) - 1;
}

int passthroughCallWithState(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_pushinteger(L, kMarker);
  // Moves the marker under f, which shifts f to slot 2. The depth then counts both marker and
  // function, hence the 2 taken off for the argument count.
  lua_insert(L, 1);
  return lua_callyieldable(L, lua_gettop(L) - 2, LUA_MULTRET);
}

// pcallThenCall(f, g): f() under pcall (its result, or -1 if it failed), times g() called plainly.
// Slot 3 holds f's result, slot 4 g's; the stack depth tells the continuation which call returned.
template <bool protectSecond>
int pcallThenCallCont(lua_State* L, int status) {
  // Depth 3 is f, g and the first result; depth 4 adds the second. A failed protected call also
  // leaves one value, the error, so the depth is the same on success and failure.
  if (lua_gettop(L) == 3) {
    if (status != LUA_OK) {
      lua_pop(L, 1);
      lua_pushinteger(L, -1);
    }
    lua_pushvalue(L, 2);
    if (protectSecond) return lua_pcallyieldable(L, 0, 1, 0);
    return lua_callyieldable(L, 0, 1);
  }
  // Only the protected variant can get here with a failure; a plain call's error leaves the helper
  // altogether. With f giving 6 and g giving 7 the result is 42; if f fails it is -7, and if g
  // fails under pcall it is -6.
  double second = status == LUA_OK ? lua_tonumber(L, 4) : -1;
  lua_pushnumber(L, lua_tonumber(L, 3) * second);
  return 1;
}

template <bool protectSecond>
int pcallThenCall(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // Extra arguments would spoil the depth test in the continuation. The call below uses a copy of
  // f, so both functions keep their slots.
  lua_settop(L, 2);
  lua_pushvalue(L, 1);
  return lua_pcallyieldable(L, 0, 1, 0);
}

// ---- the vector metatable (vector) ----

float vecDot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

int vecDotFn(lua_State* L) {
  const float* a = luaL_checkvector(L, 1);
  const float* b = luaL_checkvector(L, 2);
  lua_pushnumber(L, vecDot(a, b));
  return 1;
}

int vecCrossFn(lua_State* L) {
  const float* a = luaL_checkvector(L, 1);
  const float* b = luaL_checkvector(L, 2);
  lua_pushvector(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  return 1;
}

int vecIndex(lua_State* L) {
  const float* v = luaL_checkvector(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (name[0] != 0 && name[1] == 0) {
    // Setting the space bit turns an upper-case letter into lower case, so 'Y' and 'y' both give
    // 1. Other characters fall outside 0 to 2 and go on to the name tests.
    int c = (name[0] | ' ') - 'x';
    if (c >= 0 && c < 3) {
      lua_pushnumber(L, v[c]);
      return 1;
    }
  }
  if (strcmp(name, "Magnitude") == 0) {
    lua_pushnumber(L, std::sqrt(vecDot(v, v)));
    return 1;
  }
  if (strcmp(name, "Unit") == 0) {
    float m = std::sqrt(vecDot(v, v));
    lua_pushvector(L, v[0] / m, v[1] / m, v[2] / m);
    return 1;
  }
  if (strcmp(name, "Dot") == 0) {
    // Reading the field gives a plain function that takes both operands as arguments; the v:Dot(w)
    // form goes through vecNamecall instead.
    lua_pushcfunction(L, vecDotFn, nullptr);
    return 1;
  }
  luaL_error(L, "%s is not a valid member of vector", name);
}

// The object is argument 1 and the operand argument 2, just as vecDotFn and vecCrossFn expect, so
// they can be called directly on this frame.
int vecNamecall(lua_State* L) {
  const char* name = lua_namecallatom(L, nullptr);
  if (name && strcmp(name, "Dot") == 0) return vecDotFn(L);
  if (name && strcmp(name, "Cross") == 0) return vecCrossFn(L);
  luaL_error(L, "%s is not a valid method of vector", name ? name : "?");
}

// ---- int64 (userdata) ----

const int kInt64Tag = 1;

// Accepts an int64 userdata or a plain number, which lets operators mix the two. A number loses
// its fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Strings are not converted, since the
// type itself is tested.
int64_t toInt64(lua_State* L, int idx) {
  if (auto* p = static_cast<int64_t*>(lua_touserdatatagged(L, idx, kInt64Tag))) return *p;
  if (lua_type(L, idx) == LUA_TNUMBER) return int64_t(lua_tonumber(L, idx));
  luaL_typeerror(L, idx, "int64");
}

// The metatable comes from the tag, so registerTagMetatable must have run for kInt64Tag before the
// first value is made.
void pushInt64(lua_State* L, int64_t v) {
  *static_cast<int64_t*>(lua_newuserdatataggedwithmetatable(L, sizeof(int64_t), kInt64Tag)) = v;
}

int int64New(lua_State* L) {
  pushInt64(L, toInt64(L, 1));
  return 1;
}

// C++ division rounds toward zero, so the quotient is lowered by one when there is a remainder and
// the signs differ: -7 by 2 gives -3, then -4.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t intPow(int64_t a, int64_t b) {
  int64_t r = 1;
  for (int64_t i = 0; i < b; i++) r *= a;
  return r;
}

enum class Op { Add, Sub, Mul, Div, IDiv, Mod, Pow, Eq, Lt, Le };

// Each operator is its own instance, as a metamethod receives nothing that says which operator
// called it. Either operand may be the plain number.
template <Op op>
int int64Arith(lua_State* L) {
  int64_t a = toInt64(L, 1), b = toInt64(L, 2);
  // Tested before the switch because integer division by zero is undefined in C++; luaL_error does
  // not return.
  if ((op == Op::Div || op == Op::IDiv || op == Op::Mod) && b == 0) luaL_error(L, "division by zero");
  int64_t r = 0;
  switch (op) {
    case Op::Add:
      r = a + b;
      break;
    case Op::Sub:
      r = a - b;
      break;
    case Op::Mul:
      r = a * b;
      break;
    case Op::Div:
      r = a / b;
      break;  // rounds toward zero, unlike //
    case Op::IDiv:
      r = floorDiv(a, b);
      break;
    case Op::Mod:
      // Built on the floored quotient, so the result takes the divisor's sign: -7 mod 2 is -7 + 8
      // = 1, and 7 mod -2 is 7 - 8 = -1.
      r = a - floorDiv(a, b) * b;
      break;
    case Op::Pow:
      r = intPow(a, b);
      break;
    default:
      break;
  }
  pushInt64(L, r);
  return 1;
}

int int64Unm(lua_State* L) {
  pushInt64(L, -toInt64(L, 1));
  return 1;
}

// Anything but Eq and Lt is treated as Le. Greater-than needs no instance, since the VM swaps the
// operands and uses these. It consults __eq only when both sides have the same type, so an int64
// never equals a plain number.
template <Op op>
int int64Compare(lua_State* L) {
  int64_t a = toInt64(L, 1), b = toInt64(L, 2);
  lua_pushboolean(L, op == Op::Eq ? a == b : op == Op::Lt ? a < b : a <= b);
  return 1;
}

// Prints the integer itself, so all digits survive, whereas the value field passes through a
// double and is exact only up to 2^53.
int int64ToString(lua_State* L) {
  lua_pushfstring(L, "%lld", static_cast<long long>(toInt64(L, 1)));
  return 1;
}

int int64Index(lua_State* L) {
  int64_t* p = static_cast<int64_t*>(luaL_checkudatatagged(L, 1, kInt64Tag));
  if (strcmp(luaL_checkstring(L, 2), "value") != 0)
    luaL_error(L, "%s is not a valid member of int64", lua_tostring(L, 2));
  lua_pushnumber(L, double(*p));
  return 1;
}

// Writes into the userdata in place, so every reference to it sees the change. The new value goes
// through toInt64 and may be a number or another int64.
int int64NewIndex(lua_State* L) {
  int64_t* p = static_cast<int64_t*>(luaL_checkudatatagged(L, 1, kInt64Tag));
  if (strcmp(luaL_checkstring(L, 2), "value") != 0)
    luaL_error(L, "%s is not a valid member of int64", lua_tostring(L, 2));
  *p = toInt64(L, 3);
  return 0;
}

// ---- vec2 and vertex (udata_direct) ----

const int kVec2Tag = 2;
// Tags select both the metatable and the type check, so each type in a state needs its own.
const int kVertexTag = 3;

struct Vec2 {
  float x, y;
};

// Eight floats without padding. The uv is embedded, not referenced, so a vertex never shares
// storage with a vec2 the script holds.
struct Vertex {
  float pos[3];
  float normal[3];
  Vec2 uv;
};
static_assert(sizeof(Vec2) == 8 && sizeof(Vertex) == 32, "the script reads these sizes");

void pushVec2(lua_State* L, Vec2 v) {
  *static_cast<Vec2*>(lua_newuserdatataggedwithmetatable(L, sizeof(Vec2), kVec2Tag)) = v;
}

Vec2* checkVec2(lua_State* L, int idx) { return static_cast<Vec2*>(luaL_checkudatatagged(L, idx, kVec2Tag)); }

Vertex* checkVertex(lua_State* L, int idx) { return static_cast<Vertex*>(luaL_checkudatatagged(L, idx, kVertexTag)); }

int vec2New(lua_State* L) {
  pushVec2(L, {float(luaL_checknumber(L, 1)), float(luaL_checknumber(L, 2))});
  return 1;
}

// Copies all three parts into the new userdata; changing the vec2 afterwards leaves the vertex as
// it was.
int vertexNew(lua_State* L) {
  const float* pos = luaL_checkvector(L, 1);
  const float* normal = luaL_checkvector(L, 2);
  Vec2* uv = checkVec2(L, 3);
  auto* v = static_cast<Vertex*>(lua_newuserdatataggedwithmetatable(L, sizeof(Vertex), kVertexTag));
  memcpy(v->pos, pos, sizeof(v->pos));
  memcpy(v->normal, normal, sizeof(v->normal));
  v->uv = *uv;
  return 1;
}

// The length is worked out up front for both Magnitude and Unit: (3, 4) gives 5 and (0.6, 0.8).
int vec2Index(lua_State* L) {
  Vec2* v = checkVec2(L, 1);
  const char* name = luaL_checkstring(L, 2);
  float m = std::sqrt(v->x * v->x + v->y * v->y);
  if (strcmp(name, "X") == 0)
    lua_pushnumber(L, v->x);
  else if (strcmp(name, "Y") == 0)
    lua_pushnumber(L, v->y);
  else if (strcmp(name, "Magnitude") == 0)
    lua_pushnumber(L, m);
  else if (strcmp(name, "Unit") == 0)
    pushVec2(L, {v->x / m, v->y / m});
  else if (strcmp(name, "sizeof") == 0)
    lua_pushinteger(L, sizeof(Vec2));
  else
    luaL_error(L, "%s is not a valid member of vec2", name);
  return 1;
}

int vec2NewIndex(lua_State* L) {
  Vec2* v = checkVec2(L, 1);
  const char* name = luaL_checkstring(L, 2);
  // The value is checked before the field name, so a wrong type is reported even for an unknown
  // field.
  float value = float(luaL_checknumber(L, 3));
  if (strcmp(name, "X") == 0)
    v->x = value;
  else if (strcmp(name, "Y") == 0)
    v->y = value;
  else
    luaL_error(L, "%s is not a valid member of vec2", name);
  return 0;
}

int vec2Namecall(lua_State* L) {
  Vec2* v = checkVec2(L, 1);
  // The method name belongs to the namecall in progress, so it is fetched here, before Reenter can
  // start others.
  const char* name = lua_namecallatom(L, nullptr);
  if (name && strcmp(name, "Dot") == 0) {
    Vec2* o = checkVec2(L, 2);
    lua_pushnumber(L, v->x * o->x + v->y * o->y);
  } else if (name && strcmp(name, "Min") == 0) {
    Vec2* o = checkVec2(L, 2);
    // Takes the minimum per component: (1, 5) and (3, 2) give (1, 2).
    pushVec2(L, {std::fmin(v->x, o->x), std::fmin(v->y, o->y)});
  } else if (name && strcmp(name, "Clone") == 0)
    pushVec2(L, *v);
  else if (name && strcmp(name, "Reenter") == 0) {
    // runs script code, which makes namecalls of its own, in the middle of this one
    float sum = v->x + v->y;
    // The sum is already taken, so a callback that writes to this vec2 does not alter the result.
    lua_getglobal(L, "reenterCallback");
    lua_call(L, 0, 0);
    lua_pushnumber(L, sum);
  } else
    luaL_error(L, "%s is not a valid method of vec2", name ? name : "?");
  return 1;
}

// Reads give copies: v.uv.X = 1 changes a fresh vec2 and not the vertex. To change it, a script
// assigns a whole vec2 to v.uv.
int vertexIndex(lua_State* L) {
  Vertex* v = checkVertex(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (strcmp(name, "pos") == 0)
    lua_pushvector(L, v->pos[0], v->pos[1], v->pos[2]);
  else if (strcmp(name, "normal") == 0)
    lua_pushvector(L, v->normal[0], v->normal[1], v->normal[2]);
  else if (strcmp(name, "uv") == 0)
    pushVec2(L, v->uv);
  else if (strcmp(name, "sizeof") == 0)
    lua_pushinteger(L, sizeof(Vertex));
  else
    luaL_error(L, "%s is not a valid member of vertex", name);
  return 1;
}

// The new value is type-checked before anything is copied, so a failed assignment leaves the
// vertex untouched.
int vertexNewIndex(lua_State* L) {
  Vertex* v = checkVertex(L, 1);
  const char* name = luaL_checkstring(L, 2);
  if (strcmp(name, "pos") == 0)
    memcpy(v->pos, luaL_checkvector(L, 3), sizeof(v->pos));
  else if (strcmp(name, "normal") == 0)
    memcpy(v->normal, luaL_checkvector(L, 3), sizeof(v->normal));
  else if (strcmp(name, "uv") == 0)
    v->uv = *checkVec2(L, 3);
  else
    luaL_error(L, "%s is not a valid member of vertex", name);
  return 0;
}

int vertexNamecall(lua_State* L) {
  Vertex* v = checkVertex(L, 1);
  const char* name = lua_namecallatom(L, nullptr);
  if (!name || strcmp(name, "Clone") != 0) luaL_error(L, "%s is not a valid method of vertex", name ? name : "?");
  Vertex copy = *v;
  *static_cast<Vertex*>(lua_newuserdatataggedwithmetatable(L, sizeof(Vertex), kVertexTag)) = copy;
  return 1;
}

// Registers a metatable with these handlers and a __type name for the tag.
void registerTagMetatable(lua_State* L, int tag, const char* type, const luaL_Reg* handlers) {
  lua_newtable(L);
  // The list ends at the entry with a null name. Each lua_setfield pops its closure, which keeps
  // the table at the top for the next one.
  for (const luaL_Reg* h = handlers; h->name; h++) {
    lua_pushcfunction(L, h->func, nullptr);
    lua_setfield(L, -2, h->name);
  }
  lua_pushstring(L, type);
  lua_setfield(L, -2, "__type");
  // Pops the table and ties it to the tag, leaving the stack as it was found.
  lua_setuserdatametatable(L, tag);
}

}  // namespace

void openYieldHelpers(lua_State* L) {
  setGlobal(L, "singleYield", singleYield, singleYieldCont);
  setGlobal(L, "multipleYields", multipleYields, multipleYieldsCont);
  setGlobal(L, "multipleYieldsWithNestedCall", multipleYieldsWithNestedCall, multipleYieldsWithNestedCallCont);
  setGlobal(L, "passthroughCall", passthroughCall, passthroughCallCont);
  setGlobal(L, "passthroughCallMoreResults", passthroughCallMoreResults, passthroughCallMoreResultsCont);
  // Shares passthroughCallCont: that one returns just the top value, so the originals kept below
  // do no harm.
  setGlobal(L, "passthroughCallArgReuse", passthroughCallArgReuse, passthroughCallCont);
  setGlobal(L, "passthroughCallVaradic", passthroughCallVaradic, passthroughCallVaradicCont);
  setGlobal(L, "passthroughCallWithState", passthroughCallWithState, passthroughCallWithStateCont);
  // The function and its continuation must be instances with the same flag, since the continuation
  // is what makes the second call.
  setGlobal(L, "pcallThenCall", pcallThenCall<false>, pcallThenCallCont<false>);
  setGlobal(L, "pcallThenPcall", pcallThenCall<true>, pcallThenCallCont<true>);
}

// Vectors have one metatable for the whole type, so setting it on this throwaway zero vector gives
// it to all vectors in the state.
void openVectorHelpers(lua_State* L) {
  lua_pushvector(L, 0.0f, 0.0f, 0.0f);
  lua_newtable(L);
  // no debug names: argument errors then name no function, as the script expects
  lua_pushcfunction(L, vecIndex, nullptr);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, vecNamecall, nullptr);
  lua_setfield(L, -2, "__namecall");
  // Must follow the field writes, which would fail on a read-only table. From here on scripts
  // cannot alter the handlers.
  lua_setreadonly(L, -1, true);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

void openInt64Helpers(lua_State* L) {
  const luaL_Reg handlers[] = {
      {"__add", int64Arith<Op::Add>},
      {"__sub", int64Arith<Op::Sub>},
      {"__mul", int64Arith<Op::Mul>},
      {"__div", int64Arith<Op::Div>},
      {"__idiv", int64Arith<Op::IDiv>},
      {"__mod", int64Arith<Op::Mod>},
      {"__pow", int64Arith<Op::Pow>},
      {"__unm", int64Unm},
      {"__eq", int64Compare<Op::Eq>},
      {"__lt", int64Compare<Op::Lt>},
      {"__le", int64Compare<Op::Le>},
      {"__tostring", int64ToString},
      {"__index", int64Index},
      {"__newindex", int64NewIndex},
      {nullptr, nullptr},
  };
  // Registered before the constructor becomes visible, because int64New creates values that take
  // their metatable from the tag.
  registerTagMetatable(L, kInt64Tag, "int64", handlers);
  setGlobal(L, "int64", int64New);
}

void openVertexHelpers(lua_State* L) {
  const luaL_Reg vec2Handlers[] = {
      {"__index", vec2Index},
      {"__newindex", vec2NewIndex},
      {"__namecall", vec2Namecall},
      {nullptr, nullptr},
  };
  const luaL_Reg vertexHandlers[] = {
      {"__index", vertexIndex},
      {"__newindex", vertexNewIndex},
      {"__namecall", vertexNamecall},
      {nullptr, nullptr},
  };
  // Both types are opened together because a vertex is built from a vec2 and hands one back for
  // its uv.
  registerTagMetatable(L, kVec2Tag, "vec2", vec2Handlers);
  registerTagMetatable(L, kVertexTag, "vertex", vertexHandlers);
  setGlobal(L, "vec2", vec2New);
  setGlobal(L, "vertex", vertexNew);
}

// An empty string means success. lua_getupvalue pushes the value when the index exists and returns
// null, pushing nothing, when it does not, so a non-null name is the test for presence even if the
// name is empty.
std::string checkCloTestUpvalue(lua_State* L) {
  lua_getglobal(L, "clo_test");
  if (!lua_isfunction(L, -1)) return "clo_test is not a function";
  std::string error;
  // without debug information the upvalue has no name, but it is there
  const char* name = lua_getupvalue(L, -1, 1);
  if (!name)
    error = "clo_test has no upvalue 1";
  else if (lua_tonumber(L, -1) != 5)
    error = "upvalue 1 of clo_test is not 5";
  else {
    // Removes the first upvalue so that the closure is at -1 again for the second query, which is
    // expected to find nothing.
    lua_pop(L, 1);
    if (lua_getupvalue(L, -1, 2)) error = "clo_test has more than one upvalue";
  }
  // Clears the suspended thread's stack whichever check ended the test, since they leave different
  // numbers of values behind.
  lua_settop(L, 0);
  return error;
}

}  // namespace luautest
