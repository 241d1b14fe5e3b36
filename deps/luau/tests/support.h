// Test helpers: states with the standard libraries, compiling and running
// source through the public API.
#pragma once

#include "lua.h"
#include "luacode.h"
#include "lualib.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace luautest
{

struct StateCloser
{
    void operator()(lua_State* L) const { lua_close(L); }
};
using StatePtr = std::unique_ptr<lua_State, StateCloser>;

inline std::string compile(const std::string& source)
{
    size_t size = 0;
    char* bc = luau_compile(source.data(), source.size(), nullptr, &size);
    std::string out(bc, size);
    free(bc);
    return out;
}

// loadstring(source, chunkname?) as the conformance scripts expect it
inline int loadstring(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    const char* chunkname = luaL_optstring(L, 2, s);
    std::string bc = compile(std::string(s, l));
    if (luau_load(L, chunkname, bc.data(), bc.size(), 0) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// The conformance scripts ask whether native code runs; it never does here.
inline int isNativeIfSupported(lua_State* L)
{
    lua_pushboolean(L, false);
    return 1;
}

inline StatePtr newState()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, loadstring, "loadstring");
    lua_setglobal(L, "loadstring");
    lua_pushcfunction(L, isNativeIfSupported, "is_native_if_supported");
    lua_setglobal(L, "is_native_if_supported");
    return StatePtr(L);
}

struct RunResult
{
    int status = -1;
    std::string value; // the first result or the error message
};

// Compiles and runs source on the main thread of L (emptied first); returns the status and first result.
inline RunResult run(lua_State* L, const std::string& source, const char* chunkname = "=test")
{
    RunResult r;
    if (lua_status(L) != LUA_OK)
        lua_resetthread(L); // a failed run leaves the thread dead
    lua_settop(L, 0);
    std::string bc = compile(source);
    if (luau_load(L, chunkname, bc.data(), bc.size(), 0) != 0)
    {
        r.status = LUA_ERRSYNTAX;
        r.value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return r;
    }
    r.status = lua_resume(L, nullptr, 0);
    if (lua_gettop(L) > 0)
    {
        const char* s = luaL_tolstring(L, r.status == LUA_OK ? 1 : -1, nullptr);
        r.value = s ? s : "";
    }
    lua_settop(L, 0);
    return r;
}

} // namespace luautest
