// Memory accounting through the state's allocator, and the garbage collector:
// a mark phase that runs to completion, then a sweep done in bounded steps
// (objects made during a sweep are born with the new white and survive it).
// Userdata destructors run as their objects are swept.
#include "core.h"

#include <algorithm>
#include <new>

namespace luau
{

namespace
{

constexpr uint8_t WHITE0 = 1, WHITE1 = 2, BLACK = 4, FIXED = 8;
constexpr uint8_t WHITEBITS = WHITE0 | WHITE1;

inline bool iswhite(const GCObject* o) { return (o->marked & WHITEBITS) != 0; }

struct Marker
{
    lua_State* L;
    global_State* g;
    GCObject* gray = nullptr;
    Table* weak = nullptr;

    void markobject(GCObject* o)
    {
        if (!o || !iswhite(o))
            return;
        o->marked = uint8_t((o->marked & ~WHITEBITS) | BLACK);
        switch (o->tt)
        {
        case LUA_TSTRING:
        case LUA_TBUFFER:
            return;
        case LUA_TUSERDATA:
        {
            Udata* u = reinterpret_cast<Udata*>(o);
            if (u->metatable)
                markobject(reinterpret_cast<GCObject*>(u->metatable));
            return;
        }
        case LUA_TUPVAL:
        {
            UpVal* uv = reinterpret_cast<UpVal*>(o);
            markvalue(uv->v);
            return;
        }
        case LUA_TTABLE:
            reinterpret_cast<Table*>(o)->gclist = gray;
            gray = o;
            return;
        case LUA_TFUNCTION:
            reinterpret_cast<Closure*>(o)->gclist = gray;
            gray = o;
            return;
        case LUA_TPROTO:
            reinterpret_cast<Proto*>(o)->gclist = gray;
            gray = o;
            return;
        case LUA_TTHREAD:
            reinterpret_cast<lua_State*>(o)->gclist = gray;
            gray = o;
            return;
        }
    }

    void markvalue(const TValue* v)
    {
        if (iscollectable(v) && v->tt != LUA_TDEADKEY)
            markobject(v->value.gc);
    }

    void traversetable(Table* h)
    {
        if (h->metatable)
            markobject(reinterpret_cast<GCObject*>(h->metatable));
        bool weakkey = false, weakvalue = false;
        if (h->metatable)
        {
            const TValue* mode = luaT_gettm(h->metatable, TM_MODE, g->tmname[TM_MODE]);
            if (mode && ttisstring(mode))
            {
                weakkey = strchr(getstr(tsvalue(mode)), 'k') != nullptr;
                weakvalue = strchr(getstr(tsvalue(mode)), 'v') != nullptr;
            }
        }
        if (weakkey || weakvalue)
        {
            h->gclist = reinterpret_cast<GCObject*>(weak);
            weak = h;
            h->nodemask8 = uint8_t((weakkey ? 1 : 0) | (weakvalue ? 2 : 0));
        }
        for (int i = 0; i < h->sizearray; i++)
            if (!weakvalue || ttisstring(&h->array[i]))
                markvalue(&h->array[i]);
        int n = sizenode(h);
        for (int i = 0; i < n; i++)
        {
            LuaNode* nd = &h->node[i];
            if (ttisnil(&nd->val))
            {
                if (iscollectable(&nd->key))
                    nd->key.tt = LUA_TDEADKEY; // keeps the pointer for 'next', never the object
                continue;
            }
            if (!weakkey || ttisstring(&nd->key))
                markvalue(&nd->key);
            if (!weakvalue || ttisstring(&nd->val))
                markvalue(&nd->val);
        }
    }

    void traverseclosure(Closure* cl)
    {
        markobject(reinterpret_cast<GCObject*>(cl->env));
        if (cl->isC)
        {
            for (int i = 0; i < cl->nupvalues; i++)
                markvalue(&cl->c.upvals[i]);
        }
        else
        {
            markobject(reinterpret_cast<GCObject*>(cl->l.p));
            for (int i = 0; i < cl->nupvalues; i++)
                markvalue(&cl->l.uprefs[i]);
        }
    }

    void traverseproto(Proto* p)
    {
        markobject(reinterpret_cast<GCObject*>(p->source));
        markobject(reinterpret_cast<GCObject*>(p->debugname));
        for (int i = 0; i < p->sizek; i++)
            markvalue(&p->k[i]);
        for (int i = 0; i < p->sizep; i++)
            markobject(reinterpret_cast<GCObject*>(p->p[i]));
        for (int i = 0; i < p->sizelocvars; i++)
            markobject(reinterpret_cast<GCObject*>(p->locvars[i].varname));
        for (int i = 0; i < p->sizeupvalues; i++)
            markobject(reinterpret_cast<GCObject*>(p->upvalues[i]));
    }

    void traversethread(lua_State* th)
    {
        markobject(reinterpret_cast<GCObject*>(th->gt));
        markobject(reinterpret_cast<GCObject*>(th->namecall));
        // everything live sits below the top: a Luau frame keeps its top at its frame end while it runs,
        // and a call's callee frame starts above the caller's live registers
        StkId lim = th->top;
        for (StkId o = th->stack; o < lim; o++)
            markvalue(o);
        // dead slots must not keep or point at collected objects
        for (StkId o = lim; o < th->stack + th->stacksize; o++)
            setnilvalue(o);
        for (UpVal* uv = th->openupval; uv; uv = uv->nextopen)
            markobject(reinterpret_cast<GCObject*>(uv));
    }

    void propagate()
    {
        while (gray)
        {
            GCObject* o = gray;
            switch (o->tt)
            {
            case LUA_TTABLE: gray = reinterpret_cast<Table*>(o)->gclist; traversetable(reinterpret_cast<Table*>(o)); break;
            case LUA_TFUNCTION: gray = reinterpret_cast<Closure*>(o)->gclist; traverseclosure(reinterpret_cast<Closure*>(o)); break;
            case LUA_TPROTO: gray = reinterpret_cast<Proto*>(o)->gclist; traverseproto(reinterpret_cast<Proto*>(o)); break;
            case LUA_TTHREAD: gray = reinterpret_cast<lua_State*>(o)->gclist; traversethread(reinterpret_cast<lua_State*>(o)); break;
            default: gray = nullptr; break;
            }
        }
    }

    static bool isdead(const TValue* v)
    {
        return iscollectable(v) && v->tt != LUA_TSTRING && v->tt != LUA_TDEADKEY && iswhite(v->value.gc);
    }

    void clearweak()
    {
        for (Table* h = weak; h; h = reinterpret_cast<Table*>(h->gclist))
        {
            for (int i = 0; i < h->sizearray; i++)
                if (isdead(&h->array[i]))
                    setnilvalue(&h->array[i]);
            int n = sizenode(h);
            for (int i = 0; i < n; i++)
            {
                LuaNode* nd = &h->node[i];
                if (ttisnil(&nd->val))
                    continue;
                if (isdead(&nd->key) || isdead(&nd->val))
                {
                    setnilvalue(&nd->val);
                    if (iscollectable(&nd->key))
                        nd->key.tt = LUA_TDEADKEY;
                }
            }
        }
    }
};

void freeobj(lua_State* L, GCObject* o)
{
    switch (o->tt)
    {
    case LUA_TTABLE: luaH_free(L, reinterpret_cast<Table*>(o)); break;
    case LUA_TFUNCTION: luaF_freeclosure(L, reinterpret_cast<Closure*>(o)); break;
    case LUA_TPROTO: luaF_freeproto(L, reinterpret_cast<Proto*>(o)); break;
    case LUA_TUPVAL: luaF_freeupval(L, reinterpret_cast<UpVal*>(o)); break;
    case LUA_TTHREAD: luaE_freethread(L, reinterpret_cast<lua_State*>(o)); break;
    case LUA_TUSERDATA:
    {
        Udata* u = reinterpret_cast<Udata*>(o);
        if (u->tag == UTAG_IDTOR)
        {
            void (*dtor)(void*) = nullptr;
            memcpy(&dtor, u->data + u->len - sizeof(dtor), sizeof(dtor));
            if (dtor)
                dtor(u->data);
        }
        else if (u->tag < LUA_UTAG_LIMIT && L->global->udatagc[u->tag])
            L->global->udatagc[u->tag](L, u->data);
        luaM_free(L, u, offsetof(Udata, data) + size_t(u->len));
        break;
    }
    case LUA_TBUFFER:
    {
        Buffer* b = reinterpret_cast<Buffer*>(o);
        luaM_free(L, b, offsetof(Buffer, data) + b->len);
        break;
    }
    case LUA_TSTRING: luaS_free(L, reinterpret_cast<TString*>(o)); break;
    }
}

// Sweeps up to 'budget' objects; returns true when the sweep is done.
bool sweepstep(lua_State* L, int budget)
{
    global_State* g = L->global;
    uint8_t dead = uint8_t(WHITEBITS & ~g->currentwhite);
    // the list position is kept as the previous object's next field
    static_assert(offsetof(GCObject, next) == 0, "next first");
    GCObject** cursor = reinterpret_cast<GCObject**>(g->sweepgc);
    while (budget-- > 0 && *cursor)
    {
        GCObject* o = *cursor;
        if ((o->marked & dead) && !(o->marked & FIXED))
        {
            *cursor = o->next;
            freeobj(L, o);
        }
        else
        {
            o->marked = uint8_t((o->marked & ~(WHITEBITS | BLACK)) | g->currentwhite);
            cursor = &o->next;
        }
    }
    g->sweepgc = reinterpret_cast<GCObject*>(cursor);
    if (*cursor)
        return false;
    // strings
    while (g->sweepstrpos < g->strt.size)
    {
        TString** sp = &g->strt.hash[g->sweepstrpos];
        while (*sp)
        {
            TString* s = *sp;
            if ((s->marked & dead) && !(s->marked & FIXED))
            {
                *sp = s->hnext;
                g->strt.nuse--;
                luaS_free(L, s);
            }
            else
            {
                s->marked = uint8_t((s->marked & ~(WHITEBITS | BLACK)) | g->currentwhite);
                sp = &s->hnext;
            }
        }
        g->sweepstrpos++;
        if (--budget <= 0 && g->sweepstrpos < g->strt.size)
            return false;
    }
    g->sweepgc = nullptr;
    return true;
}

void markall(lua_State* L)
{
    global_State* g = L->global;
    Marker m{L, g};
    m.markobject(reinterpret_cast<GCObject*>(g->mainthread));
    m.markvalue(&g->registry);
    for (int i = 0; i < LUA_T_COUNT; i++)
        m.markobject(reinterpret_cast<GCObject*>(g->mt[i]));
    for (int i = 0; i < LUA_UTAG_LIMIT; i++)
        m.markobject(reinterpret_cast<GCObject*>(g->udatamt[i]));
    for (int i = 0; i < LUA_LUTAG_LIMIT; i++)
        m.markobject(reinterpret_cast<GCObject*>(g->lightuserdataname[i]));
    // the running thread may not be reachable from the roots (a coroutine resumed from C)
    m.markobject(reinterpret_cast<GCObject*>(L));
    m.propagate();
    m.clearweak();
    // threads about to die give their open upvalues their values first
    uint8_t white = g->currentwhite;
    for (GCObject* o = g->allgc; o; o = o->next)
        if (o->tt == LUA_TTHREAD && (o->marked & white))
            luaF_close(reinterpret_cast<lua_State*>(o), reinterpret_cast<lua_State*>(o)->stack);
    // flip: survivors are black, the dead carry the old white; new objects get the new white
    g->currentwhite = uint8_t(WHITEBITS & ~g->currentwhite);
    // the main thread lives outside the swept list; it is white again for the next cycle
    g->mainthread->marked = g->currentwhite;
    g->sweepgc = reinterpret_cast<GCObject*>(&g->allgc);
    g->sweepstrpos = 0;
}

void setthreshold(global_State* g)
{
    size_t goal = g->totalbytes / 100 * size_t(g->gcgoal);
    g->GCthreshold = goal < g->totalbytes + 4096 ? g->totalbytes + 4096 : goal;
}

} // namespace

void* luaM_alloc(lua_State* L, size_t size)
{
    return luaM_realloc(L, nullptr, 0, size);
}

void* luaM_realloc(lua_State* L, void* block, size_t osize, size_t nsize)
{
    global_State* g = L->global;
    void* p = g->frealloc(g->ud, block, osize, nsize);
    if (!p && nsize > 0)
        luaD_throw(L, LUA_ERRMEM);
    g->totalbytes = g->totalbytes - osize + nsize;
    g->memcatbytes[L->activememcat] += nsize - osize;
    if (g->cb.onallocate)
        g->cb.onallocate(L, osize, nsize);
    return p;
}

void luaM_free(lua_State* L, void* block, size_t osize)
{
    if (!block)
        return;
    global_State* g = L->global;
    g->frealloc(g->ud, block, osize, 0);
    g->totalbytes -= osize;
    g->memcatbytes[L->activememcat] -= osize;
}

void luaC_link(lua_State* L, GCObject* o, int tt)
{
    global_State* g = L->global;
    o->tt = uint8_t(tt);
    o->marked = g->currentwhite;
    o->memcat = L->activememcat;
    o->next = g->allgc;
    g->allgc = o;
    // an object linked in front of the sweep cursor is never visited by this sweep, which is right:
    // it carries the new white. If the cursor sits at the list head, move it past the new object.
    if (g->sweepgc == reinterpret_cast<GCObject*>(&g->allgc))
        g->sweepgc = reinterpret_cast<GCObject*>(&o->next);
}

void luaC_fullgc(lua_State* L)
{
    global_State* g = L->global;
    if (g->gcinprogress)
        return;
    g->gcinprogress = true;
    // finish a pending sweep so that marks are consistent
    while (g->sweepgc && !sweepstep(L, 1 << 30))
    {
    }
    markall(L);
    while (!sweepstep(L, 1 << 30))
    {
    }
    if (g->strt.nuse < uint32_t(g->strt.size / 4) && g->strt.size > LUA_MINSTRTABSIZE * 2)
    {
        // shrinking is optional: without memory for the new table the old one stays
        try
        {
            luaS_resize(L, g->strt.size / 2);
        }
        catch (LuaException&)
        {
        }
    }
    setthreshold(g);
    g->gcinprogress = false;
}

void luaC_step(lua_State* L)
{
    global_State* g = L->global;
    if (!g->gcrunning || g->gcinprogress)
    {
        g->GCthreshold = g->totalbytes + 4096;
        return;
    }
    g->gcinprogress = true;
    if (g->cb.interrupt)
        g->cb.interrupt(L, 0);
    if (!g->sweepgc)
        markall(L);
    // sweep in slices proportional to the configured step, so pauses stay bounded
    int budget = std::max(64, g->gcstepsize * g->gcstepmul / 100 / 16);
    if (sweepstep(L, budget))
        setthreshold(g);
    else
        g->GCthreshold = g->totalbytes + size_t(g->gcstepsize);
    g->gcinprogress = false;
}

bool luaC_stepforced(lua_State* L, size_t budgetbytes)
{
    global_State* g = L->global;
    if (g->gcinprogress)
        return false;
    g->gcinprogress = true;
    if (!g->sweepgc)
        markall(L);
    int budget = int(std::max<size_t>(32, budgetbytes / 32));
    bool done = sweepstep(L, budget);
    if (done)
        setthreshold(g);
    g->gcinprogress = false;
    return done;
}

void luaC_freeall(lua_State* L)
{
    global_State* g = L->global;
    // destructors run for every userdata; then everything goes
    while (g->allgc)
    {
        GCObject* o = g->allgc;
        g->allgc = o->next;
        if (o != reinterpret_cast<GCObject*>(g->mainthread))
            freeobj(L, o);
    }
    for (int i = 0; i < g->strt.size; i++)
    {
        TString* s = g->strt.hash[i];
        while (s)
        {
            TString* n = s->hnext;
            luaS_free(L, s);
            s = n;
        }
        g->strt.hash[i] = nullptr;
    }
    g->strt.nuse = 0;
}

void luaC_freeobj(lua_State* L, GCObject* o)
{
    freeobj(L, o);
}

} // namespace luau
