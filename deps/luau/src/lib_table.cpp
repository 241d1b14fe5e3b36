// The table library.
#include "core.h"

#include <cstring>

using namespace luau;

namespace
{

Table* checkwritable(lua_State* L, int idx)
{
    luaL_checktype(L, idx, LUA_TTABLE);
    Table* t = hvalue(index2addr(L, idx));
    if (t->readonly)
        luaG_readonlyerror(L);
    return t;
}

int tinsert(lua_State* L)
{
    checkwritable(L, 1);
    int n = lua_objlen(L, 1);
    int pos;
    switch (lua_gettop(L))
    {
    case 2:
        pos = n + 1;
        break;
    case 3:
    {
        pos = luaL_checkinteger(L, 2);
        // a position outside 1..n+1 is stored without moving anything
        for (int i = n; i >= pos && pos >= 1; i--)
        {
            lua_rawgeti(L, 1, i);
            lua_rawseti(L, 1, i + 1);
        }
        break;
    }
    default:
        luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

int tremove(lua_State* L)
{
    checkwritable(L, 1);
    int n = lua_objlen(L, 1);
    int pos = luaL_optinteger(L, 2, n);
    if (lua_gettop(L) >= 2 && n == 0 && (pos == 0 || pos == n))
        ; // allowed on empty tables
    else if (n + 1 == pos)
    {
        lua_rawgeti(L, 1, pos);
        lua_pushnil(L);
        lua_rawseti(L, 1, pos);
        return 1;
    }
    else
        luaL_argcheck(L, n == 0 ? pos == 0 || pos == n : (1 <= pos && pos <= n + 1), 2, "position out of bounds");
    if (n == 0)
        return 0;
    lua_rawgeti(L, 1, pos);
    for (; pos < n; pos++)
    {
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, n);
    return 1;
}

void addfield(lua_State* L, luaL_Strbuf* b, int i)
{
    lua_rawgeti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (at index %d) in table for 'concat'", i);
    luaL_addvalue(b);
}

int tconcat(lua_State* L)
{
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optinteger(L, 3, 1);
    int last = luaL_opt(L, luaL_checkinteger, 4, lua_objlen(L, 1));
    luaL_Strbuf b;
    luaL_buffinit(L, &b);
    for (; i < last; i++)
    {
        addfield(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last)
        addfield(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

int tpack(lua_State* L)
{
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    for (int i = n; i >= 1; i--)
    {
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, i);
    }
    lua_pushinteger(L, n);
    lua_setfield(L, -2, "n");
    return 1;
}

int tunpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optinteger(L, 2, 1);
    int e = luaL_opt(L, luaL_checkinteger, 3, lua_objlen(L, 1));
    if (i > e)
        return 0;
    unsigned n = unsigned(e) - unsigned(i);
    if (n >= unsigned(INT32_MAX) || !lua_checkstack(L, int(++n)))
        luaL_error(L, "too many results to unpack");
    Table* t = hvalue(index2addr(L, 1));
    for (int k = i; k <= e; k++)
    {
        *L->top = *luaH_getnum(t, k);
        L->top++;
    }
    return int(n);
}

// sort: introsort-free quicksort as in the classic reference, with error on invalid order functions
bool sortless(lua_State* L, int a, int b)
{
    if (!lua_isnil(L, 2))
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        bool res = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return res;
    }
    return lua_lessthan(L, a, b);
}

void set2(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

void auxsort(lua_State* L, int l, int u)
{
    while (l < u)
    {
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (sortless(L, -1, -2))
            set2(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1)
            break;
        int i = (l + u) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (sortless(L, -2, -1))
            set2(L, i, l);
        else
        {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (sortless(L, -1, -2))
                set2(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2)
            break;
        lua_rawgeti(L, 1, i);
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        set2(L, i, u - 1);
        i = l;
        int j = u - 1;
        for (;;)
        {
            while (lua_rawgeti(L, 1, ++i), sortless(L, -1, -2))
            {
                if (i >= u)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sortless(L, -3, -1))
            {
                if (j <= l)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i)
            {
                lua_pop(L, 3);
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        set2(L, u - 1, i);
        if (i - l < u - i)
        {
            j = l;
            i = i - 1;
            l = i + 2;
        }
        else
        {
            j = i + 1;
            i = u;
            u = j - 2;
        }
        auxsort(L, j, i);
    }
}

int tsort(lua_State* L)
{
    checkwritable(L, 1);
    int n = lua_objlen(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    auxsort(L, 1, n);
    return 0;
}

int tfind(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    int init = luaL_optinteger(L, 3, 1);
    luaL_argcheck(L, init > 0, 3, "index out of range");
    for (int i = init;; i++)
    {
        if (lua_rawgeti(L, 1, i) == LUA_TNIL)
        {
            lua_pop(L, 1);
            break;
        }
        bool eq = lua_equal(L, -1, 2); // __eq takes part
        lua_pop(L, 1);
        if (eq)
        {
            lua_pushinteger(L, i);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int tclear(lua_State* L)
{
    checkwritable(L, 1);
    lua_cleartable(L, 1);
    return 0;
}

int tclone(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, !luaL_getmetafield(L, 1, "__metatable"), 1, "table has a protected metatable");
    lua_clonetable(L, 1);
    hvalue(L->top - 1)->readonly = 0;
    return 1;
}

int tfreeze(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, !lua_getreadonly(L, 1), 1, "table is already frozen");
    luaL_argcheck(L, !luaL_getmetafield(L, 1, "__metatable"), 1, "table has a protected metatable");
    lua_setreadonly(L, 1, true);
    lua_pushvalue(L, 1);
    return 1;
}

int tisfrozen(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushboolean(L, lua_getreadonly(L, 1));
    return 1;
}

int tmove(lua_State* L)
{
    int f = luaL_checkinteger(L, 2);
    int e = luaL_checkinteger(L, 3);
    int t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    luaL_checktype(L, 1, LUA_TTABLE);
    checkwritable(L, tt);
    if (e >= f)
    {
        luaL_argcheck(L, f > 0 || e < INT32_MAX + f, 3, "too many elements to move");
        int n = e - f;
        luaL_argcheck(L, t <= INT32_MAX - n, 4, "destination wrap around");
        Table* src = hvalue(index2addr(L, 1));
        int64_t entries = int64_t(src->sizearray) + sizenode(src);
        if (int64_t(n) > entries * 4 && !lua_rawequal(L, 1, tt))
        {
            // a sparse source: visit the keys it has instead of the whole range
            lua_createtable(L, 0, 0);
            int keys = lua_gettop(L);
            int count = 0;
            for (int i = 0; i < src->sizearray; i++)
                if (!ttisnil(&src->array[i]) && i + 1 >= f && i + 1 <= e)
                {
                    lua_pushinteger(L, i + 1);
                    lua_rawseti(L, keys, ++count);
                }
            for (int i = 0; i < sizenode(src); i++)
            {
                LuaNode* nd = &src->node[i];
                if (!ttisnil(&nd->val) && ttisnumber(&nd->key))
                {
                    double k = nvalue(&nd->key);
                    if (k >= f && k <= e && k == double(int(k)))
                    {
                        lua_pushnumber(L, k);
                        lua_rawseti(L, keys, ++count);
                    }
                }
            }
            // destination keys in range whose source is nil are cleared, as a full copy would
            Table* dst = hvalue(index2addr(L, tt));
            auto clearIfMissing = [&](double k) {
                if (k >= double(t) && k <= double(t) + n && k == double(int(k)))
                {
                    lua_rawgeti(L, 1, int(k) - t + f);
                    bool missing = lua_isnil(L, -1);
                    lua_pop(L, 1);
                    if (missing)
                    {
                        lua_pushnumber(L, k);
                        lua_rawseti(L, keys, ++count);
                    }
                }
            };
            int copies = count;
            for (int i = 0; i < dst->sizearray; i++)
                if (!ttisnil(&dst->array[i]))
                    clearIfMissing(double(i + 1));
            for (int i = 0; i < sizenode(dst); i++)
                if (!ttisnil(&dst->node[i].val) && ttisnumber(&dst->node[i].key))
                    clearIfMissing(nvalue(&dst->node[i].key));
            for (int i = copies + 1; i <= count; i++)
            {
                lua_rawgeti(L, keys, i);
                int k = lua_tointeger(L, -1);
                lua_pop(L, 1);
                lua_pushnil(L);
                lua_rawseti(L, tt, k);
            }
            for (int i = 1; i <= copies; i++)
            {
                lua_rawgeti(L, keys, i);
                int k = lua_tointeger(L, -1);
                lua_pop(L, 1);
                lua_rawgeti(L, 1, k);
                lua_rawseti(L, tt, t + (k - f));
            }
            lua_pop(L, 1);
        }
        else if (t > e || t <= f || (tt != 1 && !lua_rawequal(L, 1, tt)))
            for (int i = 0; i <= n; i++)
            {
                lua_rawgeti(L, 1, f + i);
                lua_rawseti(L, tt, t + i);
            }
        else
            for (int i = n; i >= 0; i--)
            {
                lua_rawgeti(L, 1, f + i);
                lua_rawseti(L, tt, t + i);
            }
    }
    lua_pushvalue(L, tt);
    return 1;
}

int tcreate(lua_State* L)
{
    int size = luaL_checkinteger(L, 1);
    luaL_argcheck(L, size >= 0, 1, "size out of range");
    bool fill = !lua_isnoneornil(L, 2);
    lua_createtable(L, size, 0);
    if (fill)
    {
        Table* t = hvalue(L->top - 1);
        for (int i = 0; i < size; i++)
            t->array[i] = *index2addr(L, 2);
    }
    return 1;
}

int tmaxn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    double max = 0;
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER)
        {
            double v = lua_tonumber(L, -1);
            if (v > max)
                max = v;
        }
    }
    lua_pushnumber(L, max);
    return 1;
}

int tgetn(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushinteger(L, lua_objlen(L, 1));
    return 1;
}

int tforeach(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);
    }
    return 0;
}

int tforeachi(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    int n = lua_objlen(L, 1);
    for (int i = 1; i <= n; i++)
    {
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    return 0;
}

const luaL_Reg kTabFuncs[] = {
    {"concat", tconcat}, {"insert", tinsert}, {"remove", tremove}, {"sort", tsort}, {"pack", tpack},
    {"unpack", tunpack}, {"find", tfind}, {"clear", tclear}, {"clone", tclone}, {"freeze", tfreeze},
    {"isfrozen", tisfrozen}, {"move", tmove}, {"create", tcreate}, {"maxn", tmaxn}, {"getn", tgetn},
    {"foreach", tforeach}, {"foreachi", tforeachi}, {nullptr, nullptr},
};

} // namespace

int luaopen_table(lua_State* L)
{
    luaL_register(L, LUA_TABLIBNAME, kTabFuncs);
    lua_pushcfunction(L, tunpack, "unpack");
    lua_setglobal(L, "unpack");
    return 1;
}
