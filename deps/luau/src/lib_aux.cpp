// The auxiliary library: argument checks with Luau's messages, metatables by
// name, the string builder, tracebacks, the library openers and the sandbox.
#include "core.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace luau;

// Yields a name only while a C function is running: at the base call level or inside a Luau
// function the result is null, and the error helpers below then drop the "to '...'" part. A C
// function registered as "__namecall" serves many methods, so the method name being called, kept
// in L->namecall, is reported instead.
static const char* currfuncname(lua_State* L) {
  Closure* cl = L->ci > L->base_ci ? curr_func(L) : nullptr;
  const char* debugname = cl && cl->isC ? cl->c.debugname : nullptr;
  if (debugname && strcmp(debugname, "__namecall") == 0) return L->namecall ? getstr(L->namecall) : nullptr;
  return debugname;
}

// Does not return, since both branches end in a raised error. luaL_checkoption relies on this and
// has no return after its call.
void luaL_argerrorL(lua_State* L, int narg, const char* extramsg) {
  const char* fname = currfuncname(L);
  if (fname) luaL_error(L, "invalid argument #%d to '%s' (%s)", narg, fname, extramsg);
  luaL_error(L, "invalid argument #%d (%s)", narg, extramsg);
}

void luaL_typeerrorL(lua_State* L, int narg, const char* tname) {
  const char* fname = currfuncname(L);
  const TValue* obj = index2addr(L, narg);
  // The comparison is by address, not by type: an absent argument resolves to the shared nil
  // object, while a nil that was really passed has its own slot and is reported as "got nil"
  // further down.
  if (obj == luaO_nilobject) {
    if (fname) luaL_error(L, "missing argument #%d to '%s' (%s expected)", narg, fname, tname);
    luaL_error(L, "missing argument #%d (%s expected)", narg, tname);
  }
  const char* got = luaT_objtypename(L, obj);
  if (fname) luaL_error(L, "invalid argument #%d to '%s' (%s expected, got %s)", narg, fname, tname, got);
  luaL_error(L, "invalid argument #%d (%s expected, got %s)", narg, tname, got);
}

static void tag_error(lua_State* L, int narg, int tag) { luaL_typeerror(L, narg, lua_typename(L, tag)); }

// Pushes exactly one string in every case, an empty one when no line is known, so that luaL_errorL
// can concatenate two values without checking.
void luaL_where(lua_State* L, int level) {
  lua_Debug ar;
  if (lua_getinfo(L, level, "sl", &ar) && ar.currentline > 0) {
    lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
    return;
  }
  lua_pushliteral(L, "");
}

void luaL_errorL(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  // The position goes on the stack before the message, because lua_concat joins the two in stack
  // order. Level 1 is the caller of the running function, so a C function's error is blamed on the
  // line that called it.
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  lua_error(L);
}

// Returns the position in lst, which must end with a null pointer: with {"read", "write",
// nullptr}, "write" gives 1. The default goes through the same search, so a def that is not in lst
// raises the error too.
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]) {
  const char* name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
  for (int i = 0; lst[i]; i++)
    if (strcmp(lst[i], name) == 0) return i;
  const char* msg = lua_pushfstring(L, "invalid option '%s'", name);
  luaL_argerrorL(L, narg, msg);
}

// Leaves one value on the stack either way: the existing registry entry with result 0, or the new
// table with result 1. Any entry other than nil counts as taken, even if it is not a table.
int luaL_newmetatable(lua_State* L, const char* tname) {
  lua_getfield(L, LUA_REGISTRYINDEX, tname);
  if (!lua_isnil(L, -1)) return 0;
  lua_pop(L, 1);
  lua_newtable(L);
  // lua_setfield pops the value it stores, so a second reference is pushed to leave one for the
  // caller.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, tname);
  return 1;
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
  void* p = lua_touserdata(L, ud);
  if (p != nullptr && lua_getmetatable(L, ud)) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    // The type is proved by the identity of the metatable, compared raw so that no __eq handler
    // can take part. An unregistered tname yields nil here, which never equals a metatable and
    // ends in the type error.
    if (lua_rawequal(L, -1, -2)) {
      lua_pop(L, 2);
      return p;
    }
    lua_pop(L, 2);
  }
  luaL_typeerrorL(L, ud, tname);
}

void* luaL_checkudatatagged(lua_State* L, int ud, int tag) {
  void* p = lua_touserdatatagged(L, ud, tag);
  if (!p) luaL_typeerrorL(L, ud, lua_getuserdataname(L, tag));
  return p;
}

void* luaL_checkbuffer(lua_State* L, int narg, size_t* len) {
  void* b = lua_tobuffer(L, narg, len);
  if (!b) tag_error(L, narg, LUA_TBUFFER);
  return b;
}

void luaL_checkstack(lua_State* L, int space, const char* mes) {
  if (!lua_checkstack(L, space)) {
    if (mes) luaL_error(L, "stack overflow (%s)", mes);
    luaL_error(L, "stack overflow");
  }
}

void luaL_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

// Only an absent argument is refused; an explicit nil passes.
void luaL_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_error(L, "missing argument #%d", narg);
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
  const char* s = lua_tolstring(L, narg, len);
  if (!s) tag_error(L, narg, LUA_TSTRING);
  return s;
}

// For an absent or nil argument def is returned as it is, so a null def gives a null result with
// length 0. Any other value must pass the full string check.
const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    if (len) *len = def ? strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

double luaL_checknumber(lua_State* L, int narg) {
  int isnum;
  double d = lua_tonumberx(L, narg, &isnum);
  // The flag decides, not the value, because 0 is also a valid number.
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

// The default replaces only a missing or nil argument; a value of the wrong type still raises the
// error of the check function. The other luaL_opt wrappers below behave the same way.
double luaL_optnumber(lua_State* L, int narg, double def) { return luaL_opt(L, luaL_checknumber, narg, def); }

// Strict, unlike a Luau condition: nil and numbers are refused rather than read as false or true.
int luaL_checkboolean(lua_State* L, int narg) {
  if (!lua_isboolean(L, narg)) tag_error(L, narg, LUA_TBOOLEAN);
  return lua_toboolean(L, narg);
}

int luaL_optboolean(lua_State* L, int narg, int def) { return luaL_opt(L, luaL_checkboolean, narg, def); }

int luaL_checkinteger(lua_State* L, int narg) {
  int isnum;
  int d = lua_tointegerx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

int luaL_optinteger(lua_State* L, int narg, int def) { return luaL_opt(L, luaL_checkinteger, narg, def); }

unsigned luaL_checkunsigned(lua_State* L, int narg) {
  int isnum;
  unsigned d = lua_tounsignedx(L, narg, &isnum);
  if (!isnum) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

unsigned luaL_optunsigned(lua_State* L, int narg, unsigned def) { return luaL_opt(L, luaL_checkunsigned, narg, def); }

int64_t luaL_checkinteger64(lua_State* L, int narg) {
  int isint;
  int64_t v = lua_tointeger64(L, narg, &isint);
  if (!isint) luaL_typeerrorL(L, narg, "integer");
  return v;
}

int64_t luaL_optinteger64(lua_State* L, int narg, int64_t def) { return luaL_opt(L, luaL_checkinteger64, narg, def); }

const float* luaL_checkvector(lua_State* L, int narg) {
  const float* v = lua_tovector(L, narg);
  if (!v) tag_error(L, narg, LUA_TVECTOR);
  return v;
}

const float* luaL_optvector(lua_State* L, int narg, const float* def) {
  return luaL_opt(L, luaL_checkvector, narg, def);
}

// Pushes the field and returns 1, or returns 0 with the stack unchanged. The lookup is raw, so an
// __index on the metatable itself is not followed.
int luaL_getmetafield(lua_State* L, int obj, const char* event) {
  if (!lua_getmetatable(L, obj)) return 0;
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);
    return 0;
  }
  lua_remove(L, -2);
  return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
  // The handler is pushed before obj is used again, which would shift a negative index: with three
  // values on the stack, -1 must become 3 first.
  obj = lua_absindex(L, obj);
  if (!luaL_getmetafield(L, obj, event)) return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

static int libsize(const luaL_Reg* l) {
  int size = 0;
  for (; l->name; l++) size++;
  return size;
}

// With a libname the functions go into the table found or created for it; with null they go into
// the table already on top of the stack. In both cases that table is on top at the end.
void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) {
  if (libname) {
    int size = libsize(l);
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
    lua_getfield(L, -1, libname);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      // A global table that already has this name is extended rather than replaced. A non-null
      // result means that something other than a table is in the way.
      if (luaL_findtable(L, LUA_GLOBALSINDEX, libname, size) != nullptr)
        luaL_error(L, "name conflict for module '%s'", libname);
      lua_pushvalue(L, -1);
      // The stack holds _LOADED, the library table and its copy, so -3 is _LOADED. Later
      // registrations under the same name then find this table.
      lua_setfield(L, -3, libname);
    }
    lua_remove(L, -2);
  }
  for (; l->name; l++) {
    lua_pushcfunction(L, l->func, l->name);
    lua_setfield(L, -2, l->name);
  }
}

// Walks a dotted path from the table at idx and creates the missing levels. Success returns null
// with the last table pushed; a conflict pushes nothing and returns the rest of the path from the
// segment that is not a table. For "a.b" where b holds a number, the result points at "b".
const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint) {
  const char* e;
  lua_pushvalue(L, idx);
  do {
    e = strchr(fname, '.');
    if (e == nullptr) e = fname + strlen(fname);
    lua_pushlstring(L, fname, size_t(e - fname));
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      // A level in the middle of the path is sized for its one known child; szhint applies to the
      // last level only.
      lua_createtable(L, 0, (*e == '.' ? 1 : szhint));
      lua_pushlstring(L, fname, size_t(e - fname));
      lua_pushvalue(L, -2);
      lua_settable(L, -4);
    } else if (!lua_istable(L, -1)) {
      lua_pop(L, 2);
      return fname;
    }
    lua_remove(L, -2);
    // After the last segment this points past the terminator, but the loop ends on *e before it is
    // read.
    fname = e + 1;
  } while (*e == '.');
  return nullptr;
}

const char* luaL_typename(lua_State* L, int idx) {
  const TValue* obj = index2addr(L, idx);
  if (obj == luaO_nilobject && idx > 0) return "no value";
  return luaT_objtypename(L, obj);
}

// Pushes one string and returns a pointer into it, so the caller must keep that value on the stack
// while using the pointer. The value at idx stays in place.
const char* luaL_tolstring(lua_State* L, int idx, size_t* len) {
  if (luaL_callmeta(L, idx, "__tostring")) {
    // lua_isstring also accepts numbers, so a numeric result passes and is converted by the call
    // below.
    if (!lua_isstring(L, -1)) luaL_error(L, "'__tostring' must return a string");
    return lua_tolstring(L, -1, len);
  }
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, idx) ? "true" : "false");
      break;
    case LUA_TNUMBER: {
      char buf[48];
      int n = luai_num2str(buf, lua_tonumber(L, idx));
      lua_pushlstring(L, buf, size_t(n));
      break;
    }
    case LUA_TSTRING:
      lua_pushvalue(L, idx);
      break;
    case LUA_TVECTOR: {
      const float* v = lua_tovector(L, idx);
      char b[3][48];
      for (int i = 0; i < 3; i++) luai_num2str(b[i], double(v[i]));
      lua_pushfstring(L, "%s, %s, %s", b[0], b[1], b[2]);
      break;
    }
    case LUA_TINTEGER:
      lua_pushfstring(L, "%lld", (long long)lua_tointeger64(L, idx, nullptr));
      break;
    default: {
      const void* ptr = lua_topointer(L, idx);
      // The printed number is the encoded pointer, not the raw one, padded to 16 hex digits: 0x1f
      // would appear as 0x000000000000001f.
      uintptr_t enc = lua_encodepointer(L, uintptr_t(ptr));
      lua_pushfstring(L, "%s: 0x%016llx", luaL_typename(L, idx), (unsigned long long)enc);
      break;
    }
  }
  return lua_tolstring(L, -1, len);
}

void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level) {
  luaL_Strbuf buf;
  luaL_buffinit(L, &buf);
  if (msg) {
    luaL_addstring(&buf, msg);
    luaL_addstring(&buf, "\n");
  }
  lua_Debug ar;
  for (int i = level; lua_getinfo(L1, i, "sln", &ar); i++) {
    if (strcmp(ar.what, "C") == 0) continue;
    if (ar.source) luaL_addstring(&buf, ar.short_src);
    if (ar.currentline > 0) {
      char line[32];
      snprintf(line, sizeof(line), ":%d", ar.currentline);
      luaL_addstring(&buf, line);
    }
    if (ar.name) {
      luaL_addstring(&buf, " function ");
      luaL_addstring(&buf, ar.name);
    }
    luaL_addstring(&buf, "\n");
  }
  luaL_pushresult(&buf);
}

// ---- string builder ----

static size_t getnextbuffersize(lua_State* L, size_t currentsize, size_t desiredsize) {
  // Grows by half, or straight to the need if that is larger: from 1000 bytes, a need of 1200
  // gives 1500 and a need of 1800 gives 1800.
  size_t newsize = currentsize + currentsize / 2;
  if (SIZE_MAX - desiredsize < currentsize) luaL_error(L, "buffer too large");
  if (newsize < desiredsize) newsize = desiredsize;
  return newsize;
}

void luaL_buffinit(lua_State* L, luaL_Strbuf* B) {
  B->p = B->buffer;
  B->end = B->p + LUA_BUFFERSIZE;
  B->L = L;
  B->storage = nullptr;
}

char* luaL_buffinitsize(lua_State* L, luaL_Strbuf* B, size_t size) {
  luaL_buffinit(L, B);
  return luaL_prepbuffsize(B, size);
}

// The growing storage is a userdata kept on the stack so that it is freed on errors.
char* luaL_prepbuffsize(luaL_Strbuf* B, size_t size) {
  // Makes room for size more bytes at the returned pointer without advancing B->p. Once storage
  // exists it must be on top of the stack at every call, because it is found there at index -1.
  // The first growth leaves one extra value on the stack; later ones swap it in place.
  lua_State* L = B->L;
  char* base = B->storage ? reinterpret_cast<char*>(lua_touserdata(L, -1)) : B->buffer;
  size_t capacity = size_t(B->end - base);
  size_t used = size_t(B->p - base);
  if (capacity - used >= size) return B->p;
  size_t nsize = getnextbuffersize(L, capacity, used + size);
  if (nsize > (1u << 30)) luaL_error(L, "string length overflow");
  char* nb = static_cast<char*>(lua_newuserdatatagged(L, nsize, 0));
  // The bytes are copied while the old storage is still on the stack, as removing it leaves it
  // open to collection.
  memcpy(nb, base, used);
  if (B->storage) lua_remove(L, -2);
  B->storage = nb;
  B->p = nb + used;
  B->end = nb + nsize;
  return B->p;
}

void luaL_addlstring(luaL_Strbuf* B, const char* s, size_t len) {
  if (size_t(B->end - B->p) < len) luaL_prepbuffsize(B, len);
  memcpy(B->p, s, len);
  B->p += len;
}

// Takes the value on top of the stack, directly above the storage if there is one, and pops it
// after appending.
void luaL_addvalue(luaL_Strbuf* B) {
  lua_State* L = B->L;
  size_t vl;
  const char* s = lua_tolstring(L, -1, &vl);
  if (!s) return;
  if (size_t(B->end - B->p) < vl) {
    // keep the value below the storage while the storage is replaced
    if (B->storage) lua_insert(L, -2);
    luaL_prepbuffsize(B, vl);
    // Whether the storage was just created or replaced, it is now on top with the value right
    // below, hence -2.
    s = lua_tolstring(L, -2, &vl);
    memcpy(B->p, s, vl);
    B->p += vl;
    lua_remove(L, -2);
    return;
  }
  memcpy(B->p, s, vl);
  B->p += vl;
  lua_pop(L, 1);
}

void luaL_addvalueany(luaL_Strbuf* B, int idx) {
  lua_State* L = B->L;
  // Fixed before luaL_tolstring pushes its result. A negative idx counts from the top with the
  // storage included.
  idx = lua_absindex(L, idx);
  size_t len;
  luaL_tolstring(L, idx, &len);
  luaL_addvalue(B);
}

// Swaps the storage for the finished string, or just pushes the string if the inline buffer
// sufficed. The builder must be initialised again before further use.
void luaL_pushresult(luaL_Strbuf* B) {
  lua_State* L = B->L;
  if (B->storage) {
    char* base = reinterpret_cast<char*>(lua_touserdata(L, -1));
    lua_pushlstring(L, base, size_t(B->p - base));
    lua_remove(L, -2);
  } else
    lua_pushlstring(L, B->buffer, size_t(B->p - B->buffer));
}

// For callers that wrote straight into the pointer from luaL_buffinitsize or luaL_prepbuffsize:
// size is the number of bytes really written, which B->p does not include yet.
void luaL_pushresultsize(luaL_Strbuf* B, size_t size) {
  B->p += size;
  luaL_pushresult(B);
}

// ---- libraries and sandbox ----

static const luaL_Reg kLibs[] = {
    {"", luaopen_base},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_BITLIBNAME, luaopen_bit32},
    {LUA_BUFFERLIBNAME, luaopen_buffer},
    {LUA_VECLIBNAME, luaopen_vector},
    {nullptr, nullptr},
};

void luaL_openlibs(lua_State* L) {
  for (const luaL_Reg* lib = kLibs; lib->func; lib++) {
    lua_pushcfunction(L, lib->func, nullptr);
    lua_pushstring(L, lib->name);
    // Results are dropped, so an opener has to store its library itself.
    lua_call(L, 1, 0);
  }
}

// Call it after the libraries are opened: only tables that are globals at this moment are frozen,
// and tables nested inside them are not visited.
void luaL_sandbox(lua_State* L) {
  // every table-valued global becomes read-only
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_istable(L, -1)) lua_setreadonly(L, -1, true);
    // Pops the value but keeps the key, which lua_next needs to find the next pair.
    lua_pop(L, 1);
  }
  // the string metatable too
  lua_pushliteral(L, "");
  // All strings share one metatable, so any string leads to it.
  if (lua_getmetatable(L, -1)) {
    lua_setreadonly(L, -1, true);
    lua_pop(L, 2);
  } else
    lua_pop(L, 1);
  lua_setreadonly(L, LUA_GLOBALSINDEX, true);
  lua_setsafeenv(L, LUA_GLOBALSINDEX, true);
}

// Gives the thread its own writable globals: new names stay in its table, while reads of missing
// ones fall through __index to the previous globals.
void luaL_sandboxthread(lua_State* L) {
  lua_newtable(L);
  lua_newtable(L);
  // Must come before the lua_replace below, while the index still names the old globals.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__index");
  // Frozen so that a script cannot redirect __index.
  lua_setreadonly(L, -1, true);
  lua_setmetatable(L, -2);
  lua_replace(L, LUA_GLOBALSINDEX);
  // The flag belongs to a table, so the fresh one needs it set anew.
  lua_setsafeenv(L, LUA_GLOBALSINDEX, true);
}
