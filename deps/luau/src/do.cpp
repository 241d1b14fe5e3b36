// Errors, calls, protected calls and coroutines. Errors are C++ exceptions
// carrying only a status; the error value sits on the top of the stack. A
// protected call's frame can be marked as a handler, so that an error raised
// after a coroutine was resumed (its C stack long gone) still lands in it.
#include "core.h"

#include <cstdio>
#include <exception>
#include <new>

namespace luau {

#ifdef LUAU_HOST_UNWIND
// Built as a WebAssembly module without exceptions: an error is a long jump
// that the host performs. The protected call goes through the host's
// invoke_vii, which runs the table function and, when the long jump import
// traps, restores the shadow stack and reports it through setThrew.
extern "C" {
__attribute__((import_module("env"), import_name("invoke_vii"))) void luau_host_invoke(void (*f)(int, int), int, int);
__attribute__((import_module("env"), import_name("_emscripten_throw_longjmp"))) void luau_host_longjmp();
}
static int gThrownStatus = 0;
static int gThrew = 0;
extern "C" __attribute__((export_name("setThrew"))) void luau_set_threw(int threw, int) { gThrew = threw; }

[[noreturn]] void luaD_throw(lua_State*, int status) {
  gThrownStatus = status;
  luau_host_longjmp();
  __builtin_unreachable();
}

int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  // f takes two 32-bit arguments, as invoke_vii passes them
  int savedThrew = gThrew;
  gThrew = 0;
  luau_host_invoke(reinterpret_cast<void (*)(int, int)>(f), int(reinterpret_cast<intptr_t>(L)),
                   int(reinterpret_cast<intptr_t>(ud)));
  int status = gThrew ? gThrownStatus : 0;
  gThrew = savedThrew;
  return status;
}
#else
[[noreturn]] void luaD_throw(lua_State*, int status) { throw LuaException{status}; }
#endif

void luaG_pusherror(lua_State* L, const char* msg) {
  char buf[LUA_BUFFERSIZE];
  luaG_addinfo(L, buf, sizeof(buf), msg);
  lua_pushstring(L, buf);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  char msg[LUA_BUFFERSIZE];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof(msg), fmt, args);
  va_end(args);
  luaD_checkstack(L, 1);
  luaG_pusherror(L, msg);
  luaD_throw(L, LUA_ERRRUN);
}

static void seterrorobj(lua_State* L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM:
      setsvalue(oldtop, L->global->memerrmsg);
      break;
    case LUA_ERRERR:
      setsvalue(oldtop, luaS_new(L, "error in error handling"));
      break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN:
      *oldtop = L->top[-1];
      break;
  }
  L->top = oldtop + 1;
}

#ifndef LUAU_HOST_UNWIND
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
  try {
    f(L, ud);
    return 0;
  } catch (LuaException& e) {
    return e.status;
  } catch (std::bad_alloc&) {
    return LUA_ERRMEM;
  } catch (std::exception& e) {
    // a C++ exception from a C function is an error with its message
    try {
      lua_pushstring(L, e.what());
    } catch (...) {
      return LUA_ERRMEM;
    }
    return LUA_ERRRUN;
  }
}
#endif

void luaD_checkCstack(lua_State* L) {
  if (L->nCcalls == LUAI_MAXCCALLS)
    luaG_runerror(L, "C stack overflow");
  else if (L->nCcalls >= (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3)))
    luaD_throw(L, LUA_ERRERR);
}

// Replaces a non-function at func with its __call metamethod, the value becoming the first argument.
static StkId tryfuncTM(lua_State* L, StkId func) {
  const TValue* tm = luaT_gettmbyobj(L, func, TM_CALL);
  if (!ttisfunction(tm)) luaG_typeerror(L, func, "call");
  ptrdiff_t funcr = savestack(L, func);
  luaD_checkstack(L, 1);
  func = restorestack(L, funcr);
  for (StkId p = L->top; p > func; p--) p[0] = p[-1];
  L->top++;
  *func = *tm;
  return func;
}

int luau_precall(lua_State* L, StkId func, int nresults) {
  if (!ttisfunction(func)) func = tryfuncTM(L, func);
  Closure* cl = clvalue(func);
  if (!cl->isC) {
    Proto* p = cl->l.p;
    ptrdiff_t funcr = savestack(L, func);
    luaD_checkstack(L, p->maxstacksize);
    func = restorestack(L, funcr);
    CallInfo* ci = incr_ci(L);
    ci->func = func;
    ci->base = func + 1;
    ci->top = ci->base + p->maxstacksize;
    ci->savedpc = p->code;
    ci->nresults = nresults;
    ci->flags = 0;
    StkId argi = L->top;
    StkId argend = ci->base + p->numparams;
    while (argi < argend) setnilvalue(argi++);
    L->top = p->is_vararg ? argi : ci->top;
    L->base = ci->base;
    return 0;
  }
  ptrdiff_t funcr = savestack(L, func);
  luaD_checkstack(L, LUA_MINSTACK);
  func = restorestack(L, funcr);
  CallInfo* ci = incr_ci(L);
  ci->func = func;
  ci->base = func + 1;
  ci->top = L->top + LUA_MINSTACK;
  ci->savedpc = nullptr;
  ci->nresults = nresults;
  ci->flags = 0;
  L->base = ci->base;
  int n = cl->c.f(L);
  if (n < 0) return -1;  // yielded; the resume finishes this frame
  luau_poscall(L, L->top - n);
  return 1;
}

void luau_poscall(lua_State* L, StkId firstResult) {
  CallInfo* ci = L->ci;
  StkId res = ci->func;
  int wanted = ci->nresults;
  CallInfo* cip = --L->ci;
  L->base = cip->base;
  StkId vali = firstResult;
  StkId valend = L->top;
  if (wanted == LUA_MULTRET) {
    while (vali < valend) *res++ = *vali++;
    L->top = res;
    return;
  }
  int i = 0;
  for (; i < wanted && vali < valend; i++) *res++ = *vali++;
  for (; i < wanted; i++) setnilvalue(res++);
  bool cCaller = cip == L->base_ci || clvalue(cip->func)->isC;
  L->top = !cCaller && cip->top > res ? cip->top : res;
}

void luaD_call(lua_State* L, StkId func, int nresults) {
  if (++L->nCcalls >= LUAI_MAXCCALLS) luaD_checkCstack(L);
  ptrdiff_t old_func = savestack(L, func);
  if (luau_precall(L, func, nresults) == 0) {
    L->ci->flags |= CALLINFO_RETURN;
    bool oldactive = L->isactive;
    L->isactive = true;
    luau_execute(L);
    L->isactive = oldactive;
  }
  bool yielded = L->status == LUA_YIELD || L->status == LUA_BREAK;
  if (nresults != LUA_MULTRET && !yielded) L->top = restorestack(L, old_func) + nresults;
  L->nCcalls--;
  luaC_checkGC(L);
}

void luaD_callny(lua_State* L, StkId func, int nresults) {
  // a call that may not yield: the boundary moves up with it
  L->nCcalls++;
  luaD_call(L, func, nresults);
  L->nCcalls--;
}

static void callerrfunc(lua_State* L, void* ud) {
  StkId errfunc = static_cast<StkId>(ud);
  L->top[0] = L->top[-1];
  L->top[-1] = *errfunc;
  incr_top(L);
  luaD_call(L, L->top - 2, 1);
}

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
  unsigned short oldnCcalls = L->nCcalls;
  ptrdiff_t old_ci = (char*)L->ci - (char*)L->base_ci;
  bool oldactive = L->isactive;
  int status = luaD_rawrunprotected(L, func, u);
  if (status != 0) {
    int errstatus = status;
    if (ef) {
      // the handler runs on top of the failed frames, so a traceback still sees them
      if (status != LUA_ERRRUN) seterrorobj(L, status, L->top);
      if (L->top + 2 >= L->stack_last) luaD_reallocstack(L, L->stacksize + 20);
      int err = luaD_rawrunprotected(L, callerrfunc, restorestack(L, ef));
      if (err == 0)
        errstatus = LUA_ERRRUN;
      else if (status == LUA_ERRMEM && err == LUA_ERRMEM)
        errstatus = LUA_ERRMEM;
      else
        errstatus = LUA_ERRERR;
    }
    if (L->status == LUA_YIELD || L->status == LUA_BREAK) L->status = 0;
    StkId oldtop = restorestack(L, old_top);
    luaF_close(L, oldtop);
    seterrorobj(L, errstatus, oldtop);
    L->nCcalls = oldnCcalls;
    L->ci = (CallInfo*)((char*)L->base_ci + old_ci);
    L->base = L->ci->base;
    L->isactive = oldactive;
    luaD_restoreCIlimit(L);
    status = errstatus;
  }
  return status;
}

}  // namespace luau

using namespace luau;

// ---- coroutines ----

namespace {

CallInfo* findpcall(lua_State* L) {
  for (CallInfo* ci = L->ci; ci > L->base_ci; ci--)
    if (ci->flags & CALLINFO_HANDLE) return ci;
  return nullptr;
}

// Runs the frames left on a thread after a resume, down to the base frame or the next yield.
void unroll(lua_State* L) {
  while (L->status == 0 && L->ci != L->base_ci) {
    CallInfo* ci = L->ci;
    Closure* cl = clvalue(ci->func);
    if (!cl->isC)
      luau_execute(L);
    else {
      // the call below it returned, so a protected call of this frame is over
      ci->flags &= ~CALLINFO_HANDLE;
      int n = cl->c.cont ? cl->c.cont(L, LUA_OK) : int(L->top - L->base);
      if (n < 0) return;
      luau_poscall(L, L->top - n);
    }
  }
}

void resume_start(lua_State* L, void* ud) {
  int nargs = *static_cast<int*>(ud);
  StkId func = L->top - (nargs + 1);
  if (luau_precall(L, func, LUA_MULTRET) == 0) {
    L->ci->flags |= CALLINFO_RETURN;
    luau_execute(L);
  }
  unroll(L);
}

void resume_continue(lua_State* L, void* ud) {
  int nargs = *static_cast<int*>(ud);
  L->status = 0;
  CallInfo* ci = L->ci;
  if (clvalue(ci->func)->isC) {
    // the yielding C function returns the values passed to resume
    Closure* cl = clvalue(ci->func);
    bool forgloop = (ci->flags & CALLINFO_FORGLOOP) != 0;
    if (cl->c.cont && (ci->flags & CALLINFO_HANDLE) == 0 && ci != L->base_ci) {
      L->base = ci->base;  // the yield moved it over the yielded values
      int n = cl->c.cont(L, LUA_OK);
      if (n < 0) return;
      luau_poscall(L, L->top - n);
    } else
      luau_poscall(L, L->top - nargs);
    if (forgloop) luau_finishforgloop(L);
  }
  unroll(L);
}

struct HandleArgs {
  CallInfo* ci;
  int status;
  bool handled;  // the error already went through xpcall's handler
};

// Lands an error in the protected call frame ci: its continuation gets the error status.
void resume_handle(lua_State* L, void* ud) {
  HandleArgs* a = static_cast<HandleArgs*>(ud);
  CallInfo* ci = a->ci;
  Closure* cl = clvalue(ci->func);
  int n;
  if (a->handled) {
    // false and the handler's result
    L->top[0] = L->top[-1];
    setbvalue(L->top - 1, false);
    L->top++;
    n = 2;
  } else
    n = cl->c.cont(L, a->status);
  if (n >= 0) {
    luau_poscall(L, L->top - n);
    unroll(L);
  }
}

int resume_error(lua_State* L, const char* msg, int narg) {
  L->top -= narg;
  lua_pushstring(L, msg);
  return LUA_ERRRUN;
}

int runresume(lua_State* L, lua_State* from, int nargs, Pfunc body) {
  // The resuming thread's depth is checked before the resume adds its own level,
  // so 200 nested resumes fit (the depth scripts rely on).
  L->nCcalls = from ? from->nCcalls : 0;
  if (L->nCcalls >= LUAI_MAXCCALLS) return resume_error(L, "C stack overflow", nargs);
  L->baseCcalls = ++L->nCcalls;
  L->isactive = true;
  int status = luaD_rawrunprotected(L, body, &nargs);
  // errors after a yield go to the innermost protected call still on the frames
  while (status != 0) {
    CallInfo* ch = findpcall(L);
    if (!ch) break;
    TValue err = L->top[-1];
    if (status == LUA_ERRMEM) setsvalue(&err, L->global->memerrmsg);
    bool handled = false;
    if (clvalue(ch->func)->c.f == L->global->xpcallfn) {
      // xpcall's handler runs on top of the failed frames, as it would without the yield
      L->status = 0;
      luaD_checkstack(L, 3);
      L->top[0] = err;
      L->top++;
      ptrdiff_t hci = ch - L->base_ci;
      int herr = luaD_rawrunprotected(L, callerrfunc, ch->base);
      ch = L->base_ci + hci;  // the handler may have grown the frame array
      if (herr == 0)
        err = L->top[-1];
      else if (status == LUA_ERRMEM && herr == LUA_ERRMEM)
        setsvalue(&err, L->global->memerrmsg);  // as without the yield: still out of memory
      else {
        setsvalue(&err, luaS_new(L, "error in error handling"));
        status = LUA_ERRERR;
      }
      handled = true;
    }
    L->status = 0;
    L->ci = ch;
    L->base = ch->base;
    luaF_close(L, ch->base);
    ch->flags &= ~CALLINFO_HANDLE;
    L->nCcalls = L->baseCcalls;
    ptrdiff_t chi = ch - L->base_ci;
    luaD_restoreCIlimit(L);
    ch = L->base_ci + chi;
    // the error sits where the protected function was, as after lua_pcall (the VM's pcall frames: at base)
    L->top = ch->base + ((ch->flags & CALLINFO_VMPCALL) ? 0 : ch->pcallfunc);
    *L->top++ = err;
    HandleArgs a{ch, status, handled};
    status = luaD_rawrunprotected(L, resume_handle, &a);
  }
  L->isactive = false;
  if (status != 0) {
    // the thread is dead; a copy of the error stays on it for coroutine.close
    L->status = uint8_t(status);
    luaD_checkstack(L, 2);
    if (status == LUA_ERRMEM)
      setsvalue(L->top++, L->global->memerrmsg);
    else if (status == LUA_ERRERR)
      setsvalue(L->top++, luaS_new(L, "error in error handling"));
    L->top[0] = L->top[-1];
    L->top++;
  }
  L->nCcalls = from ? from->nCcalls : 0;
  return status != 0 ? status : L->status;
}

}  // namespace

int lua_resume(lua_State* L, lua_State* from, int nargs) {
  if (L->status != LUA_YIELD && L->status != LUA_BREAK) {
    if (L->status != 0) return resume_error(L, "cannot resume dead coroutine", nargs);
    if (L->ci != L->base_ci) return resume_error(L, "cannot resume non-suspended coroutine", nargs);
    if (L->top - L->base == nargs) return resume_error(L, "cannot resume dead coroutine", nargs);
    return runresume(L, from, nargs, resume_start);
  }
  return runresume(L, from, nargs, resume_continue);
}

int lua_resumeerror(lua_State* L, lua_State* from) {
  if (L->status != LUA_YIELD && L->status != LUA_BREAK)
    return resume_error(L, "cannot resume non-suspended coroutine", 1);
  // the yielded C frame fails with the value on top
  L->status = 0;
  int status = runresume(L, from, 1, [](lua_State* L1, void*) { luaD_throw(L1, LUA_ERRRUN); });
  return status;
}

int lua_yield(lua_State* L, int nresults) {
  if (L->nCcalls > L->baseCcalls) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
  L->base = L->top - nresults;
  L->status = LUA_YIELD;
  return -1;
}

int lua_break(lua_State* L) {
  if (L->nCcalls > L->baseCcalls) luaG_runerror(L, "attempt to break across metamethod/C-call boundary");
  L->status = LUA_BREAK;
  return -1;
}

int lua_isyieldable(lua_State* L) { return L->nCcalls <= L->baseCcalls; }
