// The os library (time and dates only) and the debug library's info and traceback.
#include "core.h"

#include <cstring>
#include <ctime>

using namespace luau;

namespace {

// Serves two libraries to scripts: one for clock readings and calendar time, one for inspecting
// functions and call stacks. Calendar work goes through the C tm structure, with getfield and
// setfield moving single values between it and a Lua table on top of the stack. The stack queries
// can look at another coroutine, but their results are pushed on the caller's stack. Nothing is
// kept between calls.
int os_clock(lua_State* L) {
  lua_pushnumber(L, lua_clock());
  return 1;
}

// Expects the date table on top of the stack and leaves the stack as it found it. A negative
// default marks the field as required; a value that does not convert to a number counts as
// missing.
int getfield(lua_State* L, const char* key, int d) {
  lua_getfield(L, -1, key);
  int isnum;
  double v = lua_tonumberx(L, -1, &isnum);
  lua_pop(L, 1);
  if (!isnum) {
    if (d < 0) luaL_error(L, "field '%s' missing in date table", key);
    return d;
  }
  return truncInt32(v);
}

int os_time(lua_State* L) {
  time_t t;
  if (lua_isnoneornil(L, 1))
    t = time(nullptr);
  else {
    luaL_checktype(L, 1, LUA_TTABLE);
    // Dropping extra arguments puts the table on top, where getfield looks for it.
    lua_settop(L, 1);
    tm ts{};
    ts.tm_sec = getfield(L, "sec", 0);
    ts.tm_min = getfield(L, "min", 0);
    // A missing hour means noon: year 1970, month 1, day 1 alone gives 43200.
    ts.tm_hour = getfield(L, "hour", 12);
    ts.tm_mday = getfield(L, "day", -1);
    // tm counts months from 0 and years from 1900. timegm normalises out-of-range fields, so month
    // 13 becomes January of the next year.
    ts.tm_mon = getfield(L, "month", -1) - 1;
    ts.tm_year = getfield(L, "year", -1) - 1900;
    // dates are UTC
    t = timegm(&ts);
  }
  if (t == time_t(-1))
    lua_pushnil(L);
  else
    lua_pushnumber(L, double(t));
  return 1;
}

void setfield(lua_State* L, const char* key, int value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

int os_date(lua_State* L) {
  const char* s = luaL_optstring(L, 1, "%c");
  time_t t = lua_isnoneornil(L, 2) ? time(nullptr) : time_t(luaL_checknumber(L, 2));
  if (t < 0) {
    lua_pushnil(L);
    return 1;
  }
  tm stm;
  tm* ts;
  // A leading '!' selects UTC, otherwise local time is used. os_time reads its fields as UTC, so
  // "!*t" is the form that converts back to the same time in any zone.
  if (*s == '!') {
    ts = gmtime_r(&t, &stm);
    s++;
  } else
    ts = localtime_r(&t, &stm);
  if (!ts) {
    lua_pushnil(L);
    return 1;
  }
  if (strcmp(s, "*t") == 0) {
    lua_createtable(L, 0, 9);
    setfield(L, "sec", ts->tm_sec);
    setfield(L, "min", ts->tm_min);
    setfield(L, "hour", ts->tm_hour);
    setfield(L, "day", ts->tm_mday);
    setfield(L, "month", ts->tm_mon + 1);
    setfield(L, "year", ts->tm_year + 1900);
    setfield(L, "wday", ts->tm_wday + 1);
    setfield(L, "yday", ts->tm_yday + 1);
    lua_pushboolean(L, ts->tm_isdst);
    lua_setfield(L, -2, "isdst");
    return 1;
  }
  luaL_Strbuf b;
  luaL_buffinit(L, &b);
  for (; *s; s++) {
    // A lone '%' at the end of the format is copied as text. Catching it here also keeps the
    // terminator away from strchr below, which would find it.
    if (*s != '%' || s[1] == 0) {
      luaL_addchar(&b, *s);
      continue;
    }
    static const char kAllowed[] = "aAbBcdHIjmMpSUwWxXyYzZ%";
    s++;
    if (!strchr(kAllowed, *s)) luaL_argerror(L, 1, "invalid conversion specifier");
    char cc[3] = {'%', *s, 0};
    char buff[200];
    size_t n = strftime(buff, sizeof(buff), cc, ts);
    luaL_addlstring(&b, buff, n);
  }
  luaL_pushresult(&b);
  return 1;
}

int os_difftime(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) - luaL_optnumber(L, 2, 0));
  return 1;
}

const luaL_Reg kOsFuncs[] = {
    {"clock", os_clock}, {"date", os_date}, {"difftime", os_difftime}, {"time", os_time}, {nullptr, nullptr},
};

// debug.info(thread?, level or function, options)
int db_info(lua_State* L) {
  // An optional leading thread shifts the other arguments by one; arg holds that shift.
  int arg = 0;
  lua_State* L1 = L;
  if (lua_isthread(L, 1)) {
    L1 = lua_tothread(L, 1);
    arg = 1;
  }
  int level = -1;
  bool isfunc = lua_isfunction(L, arg + 1);
  if (!isfunc) {
    level = luaL_checkinteger(L, arg + 1);
    luaL_argcheck(L, level >= 0, arg + 1, "level can't be negative");
  }
  const char* options = luaL_checkstring(L, arg + 2);
  lua_Debug ar;
  if (isfunc) {
    // A function is queried from the stack through index -1, while stack levels are never
    // negative, so the two cases cannot be confused.
    lua_pushvalue(L, arg + 1);
    if (!lua_getinfo(L, -1, "sln", &ar)) return 0;
    lua_pop(L, 1);
  } else if (!lua_getinfo(L1, level, "sln", &ar))
    return 0;
  int results = 0;
  // Results follow the order of the option letters: "ln" returns the line, then the name. 'a' adds
  // two values, the others one.
  for (const char* it = options; *it; ++it) {
    switch (*it) {
      case 's':
        lua_pushstring(L, ar.short_src);
        results++;
        break;
      case 'l':
        lua_pushinteger(L, ar.currentline);
        results++;
        break;
      case 'n':
        lua_pushstring(L, ar.name ? ar.name : "");
        results++;
        break;
      case 'f':
        if (isfunc)
          lua_pushvalue(L, arg + 1);
        else {
          lua_Debug far;
          lua_getinfo(L1, level, "f", &far);
          // The query leaves the function on L1's stack, so it must be moved when another thread
          // is inspected.
          if (L1 != L) lua_xmove(L1, L, 1);
        }
        results++;
        break;
      case 'a': {
        lua_Debug aar;
        if (isfunc) {
          lua_pushvalue(L, arg + 1);
          lua_getinfo(L, -1, "a", &aar);
          lua_pop(L, 1);
        } else
          lua_getinfo(L1, level, "a", &aar);
        lua_pushinteger(L, aar.nparams);
        lua_pushboolean(L, aar.isvararg);
        results += 2;
        break;
      }
      default:
        luaL_argerror(L, arg + 2, "invalid option");
    }
  }
  return results;
}

int db_traceback(lua_State* L) {
  int arg = 0;
  lua_State* L1 = L;
  if (lua_isthread(L, 1)) {
    L1 = lua_tothread(L, 1);
    arg = 1;
  }
  const char* msg = luaL_optstring(L, arg + 1, nullptr);
  // Level 1 leaves out this function itself when tracing the running thread; another thread is
  // shown from its top, level 0.
  int level = luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0);
  luaL_argcheck(L, level >= 0, arg + 2, "level can't be negative");
  luaL_traceback(L, L1, msg, level);
  return 1;
}

const luaL_Reg kDbFuncs[] = {
    {"info", db_info},
    {"traceback", db_traceback},
    {nullptr, nullptr},
};

}  // namespace

// The table made by luaL_register stays on the stack as the single result.
int luaopen_os(lua_State* L) {
  luaL_register(L, LUA_OSLIBNAME, kOsFuncs);
  return 1;
}

int luaopen_debug(lua_State* L) {
  luaL_register(L, LUA_DBLIBNAME, kDbFuncs);
  return 1;
}
