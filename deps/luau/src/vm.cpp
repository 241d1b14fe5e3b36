// The interpreter: one loop over the instruction words with computed-goto
// dispatch. Fast paths (numbers, plain tables, string keys) stay inline; the
// rest (metamethods, coercions, errors) lives in the helpers above the loop.
#include "bytecode.h"
#include "core.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#ifndef LUAU_HOST_UNWIND
#include <mutex>
#endif

namespace luau {

// ---- metatables and type names ----

const TValue* luaT_gettm(Table* events, TMS event, TString* ename) {
  // The lookup is by the interned name of the event. Absence comes back as a null pointer here,
  // while luaT_gettmbyobj reports it as a nil value, so the two results need different tests.
  const TValue* tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {
    // A miss is remembered in the metatable itself, one bit per event: event 3 sets 0x08. The
    // cache byte has room for eight events, so higher ones are looked up again each time.
    if (event < 8) events->tmcache |= uint8_t(1u << event);
    return nullptr;
  }
  return tm;
}

// Tables and userdata carry a metatable of their own; other types share one per type tag through
// the global state. The result may be null.
Table* luaT_getmetatable(lua_State* L, const TValue* o) {
  switch (o->tt) {
    case LUA_TTABLE:
      return hvalue(o)->metatable;
    case LUA_TUSERDATA:
      return uvalue(o)->metatable;
    default:
      return L->global->mt[o->tt];
  }
}

// Never returns null: a missing metatable gives luaO_nilobject, so callers test with ttisnil
// alone.
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event) {
  Table* mt = luaT_getmetatable(L, o);
  if (!mt) return luaO_nilobject;
  const TValue* tm = luaH_getstr(mt, L->global->tmname[event]);
  return tm;
}

// A __type string in the metatable wins for userdata and for types with a shared metatable, and a
// tagged light userdata takes its registered name. Anything else, and any __type that is not a
// string, ends in the built-in name for the type tag.
TString* luaT_objtypenamestr(lua_State* L, const TValue* o) {
  global_State* g = L->global;
  if (ttisuserdata(o) && uvalue(o)->tag != UTAG_PROXY && uvalue(o)->metatable)  // proxies cannot claim a type
  {
    const TValue* type = luaH_getstr(uvalue(o)->metatable, g->tmname[TM_TYPE]);
    if (ttisstring(type)) return tsvalue(type);
  } else if (ttislightuserdata(o)) {
    int tag = o->extra;
    // The cast turns a negative tag into a huge unsigned value, so one comparison rejects both
    // ends of the range before the array is indexed.
    if (unsigned(tag) < LUA_LUTAG_LIMIT && g->lightuserdataname[tag]) return g->lightuserdataname[tag];
  } else if (Table* mt = g->mt[o->tt]; mt && o->tt != LUA_TTABLE) {
    // Tables are left out, so a __type field on a table's metatable does not change the name in
    // error messages.
    const TValue* type = luaH_getstr(mt, g->tmname[TM_TYPE]);
    if (ttisstring(type)) return tsvalue(type);
  }
  return g->ttname[o->tt];
}

const char* luaT_objtypename(lua_State* L, const TValue* o) { return getstr(luaT_objtypenamestr(L, o)); }

// ---- errors ----

int currentpc(lua_State*, CallInfo* ci) {
  Closure* cl = clvalue(ci->func);
  if (cl->isC || !ci->savedpc) return -1;
  // savedpc points at the word after the one being executed, hence the minus one: savedpc == code
  // + 5 means instruction 4. C functions and frames without a savedpc gave -1 above.
  return int(ci->savedpc - cl->l.p->code) - 1;
}

int currentline(lua_State* L, CallInfo* ci) {
  int pc = currentpc(L, ci);
  if (pc < 0) return -1;
  return luaG_getline(clvalue(ci->func)->l.p, pc);
}

void luaG_addinfo(lua_State* L, char* buf, size_t bufsize, const char* msg) {
  CallInfo* ci = L->ci;
  // Only a Luau function has a source position. Errors raised while a C function is the current
  // frame, or at the base frame, keep the bare message.
  if (ci > L->base_ci && ttisfunction(ci->func) && !clvalue(ci->func)->isC) {
    Proto* p = clvalue(ci->func)->l.p;
    char chunk[LUA_IDSIZE];
    luaO_chunkid(chunk, sizeof(chunk), getstr(p->source), p->source->len);
    snprintf(buf, bufsize, "%s:%d: %s", chunk, currentline(L, ci), msg);
  } else
    snprintf(buf, bufsize, "%s", msg);
}

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
  luaG_runerror(L, "attempt to %s a %s value", op, luaT_objtypename(L, o));
}

void luaG_indexerror(lua_State* L, const TValue* o, const TValue* key) {
  // A string key of up to 64 bytes is quoted in the message; longer strings and other keys are
  // described by type. luaG_runerror does not return, so the second call is reached only when the
  // first is skipped.
  if (ttisstring(key) && tsvalue(key)->len <= 64)
    luaG_runerror(L, "attempt to index %s with '%s'", luaT_objtypename(L, o), getstr(tsvalue(key)));
  luaG_runerror(L, "attempt to index %s with %s", luaT_objtypename(L, o), luaT_objtypename(L, key));
}

void luaG_readonlyerror(lua_State* L) { luaG_runerror(L, "attempt to modify a readonly table"); }

[[noreturn]] static void methoderror(lua_State* L, const TValue* o, TString* name) {
  luaG_runerror(L, "attempt to call missing method '%s' of %s", getstr(name), luaT_objtypename(L, o));
}

// Indexed by op - TM_ADD in aritherror, so the order here must stay that of the TMS events from
// TM_ADD to TM_UNM.
static const char* const kArithNames[] = {"add", "sub", "mul", "div", "idiv", "mod", "pow", "unm"};

[[noreturn]] static void aritherror(lua_State* L, const TValue* a, const TValue* b, TMS op) {
  const char* n = kArithNames[op - TM_ADD];
  TString* ta = luaT_objtypenamestr(L, a);
  TString* tb = luaT_objtypenamestr(L, b);
  // The type names are compared as string objects, not by content. Negation passes its operand
  // twice and therefore gets the one-name message.
  if (ta == tb) luaG_runerror(L, "attempt to perform arithmetic (%s) on %s", n, getstr(ta));
  luaG_runerror(L, "attempt to perform arithmetic (%s) on %s and %s", n, getstr(ta), getstr(tb));
}

[[noreturn]] static void ordererror(lua_State* L, const TValue* a, const TValue* b, TMS op) {
  luaG_runerror(L, "attempt to compare %s %s %s", luaT_objtypename(L, a),
                op == TM_LT ? "<" : "<=", luaT_objtypename(L, b));
}

// ---- conversions ----

bool luaV_tonumber(const TValue* o, double* n) {
  // Leaves the operand untouched and writes the number through n, unlike luaV_tostring, which
  // converts in place.
  if (ttisnumber(o)) {
    *n = nvalue(o);
    return true;
  }
  if (ttisstring(o)) return luaO_str2d(getstr(tsvalue(o)), n);
  return false;
}

bool luaV_tostring(lua_State* L, StkId obj) {
  // False also for a value that is already a string, so callers check ttisstring first and use
  // this as the second choice.
  if (!ttisnumber(obj)) return false;
  char buf[48];
  int l = luai_num2str(buf, nvalue(obj));
  // The number in the slot is replaced by its string, so the operand's register itself changes
  // type.
  setsvalue(obj, luaS_newlstr(L, buf, size_t(l)));
  return true;
}

// Equality without metamethods. Numbers and vector components follow floating-point rules: NaN
// differs from itself and 0 equals -0. Types not listed compare by object address, which works for
// strings because equal strings are interned as one object.
bool luaO_rawequalObj(const TValue* a, const TValue* b) {
  if (a->tt != b->tt) return false;
  switch (a->tt) {
    case LUA_TNIL:
      return true;
    case LUA_TNUMBER:
      return nvalue(a) == nvalue(b);
    case LUA_TBOOLEAN:
      return a->value.b == b->value.b;
    case LUA_TLIGHTUSERDATA:
      return a->value.p == b->value.p && a->extra == b->extra;
    case LUA_TVECTOR: {
      // The third component of a vector lives in the extra field as raw bits, so it is copied out
      // to a float before comparing; comparing the bits would separate 0 from -0.
      float za, zb;
      memcpy(&za, &a->extra, 4);
      memcpy(&zb, &b->extra, 4);
      return a->value.v[0] == b->value.v[0] && a->value.v[1] == b->value.v[1] && za == zb;
    }
    case LUA_TINTEGER:
      return a->value.l == b->value.l;
    default:
      return a->value.gc == b->value.gc;
  }
}

// ---- metamethod calls ----

// Calls f(p1, p2) with one result into res.
static void callTMres(lua_State* L, StkId res, const TValue* f, const TValue* p1, const TValue* p2) {
  // The destination is kept as an offset from the stack's start, because growing the stack or
  // running the handler can reallocate it and leave res dangling. It becomes a pointer again after
  // the call.
  ptrdiff_t result = savestack(L, res);
  TValue fc = *f, a = *p1, b = *p2;  // the stack may move
  luaD_checkstack(L, 3);
  L->top[0] = fc;
  L->top[1] = a;
  L->top[2] = b;
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  res = restorestack(L, result);
  // With one result requested, the call leaves exactly one value above the old top; popping it
  // restores the top the caller had.
  L->top--;
  *res = *L->top;
}

// Calls f(p1, p2) and returns its one result.
static TValue callTMval(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2) {
  // The operands may be stack slots, so they are copied before luaD_checkstack can move the stack.
  // The result is returned by value and the caller needs no destination slot that survives the
  // call.
  TValue fc = *f, a = *p1, b = *p2;
  luaD_checkstack(L, 3);
  L->top[0] = fc;
  L->top[1] = a;
  L->top[2] = b;
  L->top += 3;
  luaD_call(L, L->top - 3, 1);
  L->top--;
  return *L->top;
}

// The three-argument form for __newindex; it asks for no results, so the top ends where it began.
static void callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, const TValue* p3) {
  TValue fc = *f, a = *p1, b = *p2, c = *p3;
  luaD_checkstack(L, 4);
  L->top[0] = fc;
  L->top[1] = a;
  L->top[2] = b;
  L->top[3] = c;
  L->top += 4;
  luaD_call(L, L->top - 4, 0);
}

// Bounds how many __index or __newindex links one access follows, so a metatable chain that loops
// back on itself ends in an error instead of hanging.
constexpr int MAXTAGLOOP = 100;

void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  // The key is copied because it may be a stack slot that val overwrites or that a handler call
  // moves. Each pass of the loop looks at one link: a raw hit or a missing __index ends it, a
  // function handler is called, and any other handler becomes the next object to index.
  TValue tcopy, kcopy = *key;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      const TValue* res = luaH_get(h, &kcopy);
      // The raw value is tested first, so __index applies only to absent or nil fields. With no
      // handler, res is nil and that nil is the answer.
      if (!ttisnil(res) || (tm = fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
        *val = *res;
        return;
      }
    } else {
      // a vector's components read as x, y and z (either case) before any metatable
      if (ttisvector(t) && ttisstring(&kcopy) && tsvalue(&kcopy)->len == 1) {
        // Setting bit 0x20 folds the case: 'X' (0x58) becomes 'x' (0x78). Then c - 'x' is 0 or 1,
        // the position in the two-element array; z is stored apart and read by vz.
        const char c = getstr(tsvalue(&kcopy))[0] | ' ';
        if (c == 'x' || c == 'y') {
          setnvalue(val, vvalue(t)[c - 'x']);
          return;
        }
        if (c == 'z') {
          setnvalue(val, vz(t));
          return;
        }
      }
      tm = luaT_gettmbyobj(L, t, TM_INDEX);
      if (ttisnil(tm)) luaG_indexerror(L, t, &kcopy);
    }
    if (ttisfunction(tm)) {
      // The handler receives the current link t, not the object the access started from, when the
      // chain has already moved on.
      callTMres(L, val, tm, t, &kcopy);
      return;
    }
    // The handler is copied to a local before t points at it, so the next pass does not depend on
    // the metatable slot it came from.
    tcopy = *tm;
    t = &tcopy;
  }
  luaG_runerror(L, "'__index' chain too long; possible loop");
}

void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  // Key and value are copied up front since both may be stack slots. The loop then follows
  // __newindex links the way luaV_gettable follows __index.
  TValue tcopy, kcopy = *key, vcopy = *val;
  for (int loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {
      Table* h = hvalue(t);
      const TValue* oldval = luaH_get(h, &kcopy);
      // An existing non-nil field is written directly even when the metatable has __newindex; the
      // handler is for new keys only.
      if (!ttisnil(oldval) || (tm = fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
        // The readonly test stands after the handler test, so a readonly table with __newindex
        // still forwards new keys to its handler and fails only when it would be written itself.
        if (h->readonly) luaG_readonlyerror(L);
        // Assigning nil to an absent key must not create an entry. A nil or NaN key is excluded
        // from this shortcut and goes on to luaH_set.
        if (ttisnil(oldval) && ttisnil(&vcopy) && !ttisnil(&kcopy) &&
            !(ttisnumber(&kcopy) && nvalue(&kcopy) != nvalue(&kcopy)))
          return;  // nil under a missing key changes nothing
        TValue* slot = ttisnil(oldval) ? luaH_set(L, h, &kcopy) : const_cast<TValue*>(oldval);
        *slot = vcopy;
        // The collector has to hear that h now refers to the new value; without the barrier a
        // collection in progress could miss it.
        luaC_barriert(L, h, &vcopy);
        return;
      }
    } else {
      tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
      if (ttisnil(tm)) luaG_indexerror(L, t, &kcopy);
    }
    if (ttisfunction(tm)) {
      callTM(L, tm, t, &kcopy, &vcopy);
      return;
    }
    tcopy = *tm;
    t = &tcopy;
  }
  luaG_runerror(L, "'__newindex' chain too long; possible loop");
}

static const TValue* getbinTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
  // The left operand's handler takes precedence; the right one is asked only when the left has
  // none. The result is a nil value when neither has one.
  const TValue* tm = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
  return tm;
}

static double arithnum(double a, double b, TMS op) {
  switch (op) {
    case TM_ADD:
      return a + b;
    case TM_SUB:
      return a - b;
    case TM_MUL:
      return a * b;
    case TM_DIV:
      return a / b;
    case TM_IDIV:
      return std::floor(a / b);
    case TM_MOD:
      // The remainder takes the sign of the divisor: -5 and 3 give -5 - floor(-1.67) * 3 = -5 + 6
      // = 1, where the C operator would give -2.
      return a - std::floor(a / b) * b;
    case TM_POW:
      return std::pow(a, b);
    case TM_UNM:
      return -a;
    default:
      return 0;
  }
}

static void luaV_doarith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
  // The slow path of arithmetic, tried in a fixed order: numbers and numeric strings, then
  // vectors, then metamethods. So "10" + 5 gives 15 without looking at the string metatable.
  double b, c;
  if (luaV_tonumber(rb, &b) && luaV_tonumber(rc, &c)) {
    setnvalue(ra, arithnum(b, c, op));
    return;
  }
  // vectors; a numeric string on the other side counts as a number
  if (ttisvector(rb) || ttisvector(rc)) {
    // These locals hold a converted string operand, and rb or rc is redirected to them; the
    // registers keep their strings. A handler called further down sees the number as well.
    TValue nb, nc;
    double d;
    if (ttisstring(rb) && luaV_tonumber(rb, &d)) {
      setnvalue(&nb, d);
      rb = &nb;
    }
    if (ttisstring(rc) && luaV_tonumber(rc, &d)) {
      setnvalue(&nc, d);
      rc = &nc;
    }
    const TValue* vb = rb;
    const TValue* vc = rc;
    float zb = 0, zc = 0;
    if (ttisvector(vb)) memcpy(&zb, &vb->extra, 4);
    if (ttisvector(vc)) memcpy(&zc, &vc->extra, 4);
    // Power and modulo have no vector form, so two vectors with those operators fall through to
    // the metamethod lookup. Negation arrives here with the same vector on both sides.
    if (ttisvector(vb) && ttisvector(vc) && op != TM_POW && op != TM_MOD) {
      float x1 = vb->value.v[0], y1 = vb->value.v[1], x2 = vc->value.v[0], y2 = vc->value.v[1];
      switch (op) {
        case TM_ADD:
          setvvalue(ra, x1 + x2, y1 + y2, zb + zc);
          return;
        case TM_SUB:
          setvvalue(ra, x1 - x2, y1 - y2, zb - zc);
          return;
        case TM_MUL:
          setvvalue(ra, x1 * x2, y1 * y2, zb * zc);
          return;
        case TM_DIV:
          setvvalue(ra, x1 / x2, y1 / y2, zb / zc);
          return;
        case TM_IDIV:
          setvvalue(ra, std::floor(x1 / x2), std::floor(y1 / y2), std::floor(zb / zc));
          return;
        case TM_UNM:
          setvvalue(ra, -x1, -y1, -zb);
          return;
        default:
          break;
      }
    } else if (ttisvector(vb) && ttisnumber(vc) && (op == TM_MUL || op == TM_DIV || op == TM_IDIV)) {
      // The scalar is narrowed to float, the precision of the components. Only multiplication and
      // the two divisions mix vector and number; addition or subtraction goes on to metamethods.
      float s = float(nvalue(vc));
      float x = vb->value.v[0], y = vb->value.v[1];
      if (op == TM_MUL)
        setvvalue(ra, x * s, y * s, zb * s);
      else if (op == TM_DIV)
        setvvalue(ra, x / s, y / s, zb / s);
      else
        setvvalue(ra, std::floor(x / s), std::floor(y / s), std::floor(zb / s));
      return;
    } else if (ttisnumber(vb) && ttisvector(vc) && (op == TM_MUL || op == TM_DIV || op == TM_IDIV)) {
      // Division is not symmetric: 6 / (1, 2, 3) divides the scalar by each component and gives
      // (6, 3, 2).
      float s = float(nvalue(vb));
      float x = vc->value.v[0], y = vc->value.v[1];
      if (op == TM_MUL)
        setvvalue(ra, s * x, s * y, s * zc);
      else if (op == TM_DIV)
        setvvalue(ra, s / x, s / y, s / zc);
      else
        setvvalue(ra, std::floor(s / x), std::floor(s / y), std::floor(s / zc));
      return;
    }
  }
  const TValue* tm = getbinTM(L, rb, rc, op);
  if (ttisnil(tm)) aritherror(L, rb, rc, op);
  callTMres(L, ra, tm, rb, rc);
}

bool luaV_equalobj(lua_State* L, const TValue* a, const TValue* b) {
  // Values of different types are unequal without any coercion or metamethod: 1 and "1" never
  // match.
  if (a->tt != b->tt) return false;
  if (a->tt != LUA_TTABLE && a->tt != LUA_TUSERDATA) return luaO_rawequalObj(a, b);
  // __eq decides even for the same object, when both sides share it
  Table* mt1 = luaT_getmetatable(L, a);
  Table* mt2 = luaT_getmetatable(L, b);
  const TValue* tm = fasttm(L, mt1, TM_EQ);
  if (!tm) return a->value.gc == b->value.gc;
  // With two different metatables the __eq handlers must be the same value in both; otherwise the
  // objects are compared by address.
  if (mt1 != mt2) {
    const TValue* tm2 = fasttm(L, mt2, TM_EQ);
    if (!tm2 || !luaO_rawequalObj(tm, tm2)) return a->value.gc == b->value.gc;
  }
  TValue r = callTMval(L, tm, a, b);
  return !isfalsey(&r);
}

static int l_strcmp(const TString* ls, const TString* rs) {
  size_t ll = ls->len, lr = rs->len;
  // Bytes are compared over the shorter length and the length breaks ties, so "ab" sorts before
  // "abc". Explicit lengths let embedded zero bytes take part.
  int r = memcmp(getstr(ls), getstr(rs), ll < lr ? ll : lr);
  if (r != 0) return r;
  return ll < lr ? -1 : (ll > lr ? 1 : 0);
}

static int callorderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
  // Three-way result: -1 when there is no handler that both operands share, otherwise 0 or 1 from
  // the call. Callers must test for -1 before using it as a truth value.
  const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
  if (ttisnil(tm1)) return -1;
  const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
  if (!luaO_rawequalObj(tm1, tm2)) return -1;
  TValue r = callTMval(L, tm1, p1, p2);
  return !isfalsey(&r);
}

bool luaV_lessthan(lua_State* L, const TValue* l, const TValue* r) {
  // Operands of different types go straight to the error, without a metamethod lookup.
  if (l->tt == r->tt) {
    if (ttisnumber(l)) return nvalue(l) < nvalue(r);
    if (ttisstring(l)) return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
    int res = callorderTM(L, l, r, TM_LT);
    if (res != -1) return res != 0;
  }
  ordererror(L, l, r, TM_LT);
}

bool luaV_lessequal(lua_State* L, const TValue* l, const TValue* r) {
  if (l->tt == r->tt) {
    if (ttisnumber(l)) return nvalue(l) <= nvalue(r);
    if (ttisstring(l)) return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
    int res = callorderTM(L, l, r, TM_LE);
    if (res != -1) return res != 0;
    // Without __le, a <= b is answered as not (b < a): __lt is called with the operands swapped
    // and its result inverted, so a 0 from the handler means true.
    res = callorderTM(L, r, l, TM_LT);
    if (res != -1) return res == 0;
  }
  ordererror(L, l, r, TM_LE);
}

// Concatenates base[last-total+1 .. last] into base[last-total+1].
// Operands that are all strings or numbers and fit the stack buffer: the numbers are formatted straight
// into the result rather than interned as strings of their own first. False leaves the operands as they were.
static bool concatPlain(lua_State* L, int total, int last) {
  constexpr int kMaxParts = 8;
  if (total > kMaxParts) return false;
  // The operands are addressed from the last one back: with last = 6 and total = 3 the first is
  // base[4].
  StkId first = L->base + last - total + 1;
  char nums[kMaxParts][48];
  const char* parts[kMaxParts];
  size_t lens[kMaxParts];
  size_t tl = 0;
  for (int i = 0; i < total; i++) {
    const TValue* o = first + i;
    if (ttisstring(o)) {
      parts[i] = getstr(tsvalue(o));
      lens[i] = tsvalue(o)->len;
    } else if (ttisnumber(o)) {
      // parts[i] points into nums, so that array must stay alive until the copy below.
      parts[i] = nums[i];
      lens[i] = size_t(luai_num2str(nums[i], nvalue(o)));
    } else
      return false;
    tl += lens[i];
    // Checked after each operand, so the sum stays below the size of buf before anything is copied
    // into it.
    if (tl >= LUA_BUFFERSIZE) return false;
  }
  char buf[LUA_BUFFERSIZE];
  size_t pos = 0;
  for (int i = 0; i < total; i++) {
    memcpy(buf + pos, parts[i], lens[i]);
    pos += lens[i];
  }
  setsvalue(first, luaS_newlstr(L, buf, tl));
  return true;
}

void luaV_concat(lua_State* L, int total, int last) {
  if (concatPlain(L, total, last)) return;
  // Works from the right-hand end, which makes concatenation right associative. Each round folds
  // the last n operands into the leftmost of their slots, and that slot becomes the last operand
  // of the next round. total must be at least 2 on entry.
  do {
    StkId top = L->base + last + 1;
    int n = 2;
    // The left operand is only tested, while a number on the right is turned into a string in its
    // slot. If the left one does not qualify, the right one reaches the handler unconverted.
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !(ttisstring(top - 1) || luaV_tostring(L, top - 1))) {
      const TValue* tm = getbinTM(L, top - 2, top - 1, TM_CONCAT);
      if (ttisnil(tm))
        luaG_runerror(L, "attempt to concatenate %s with %s", luaT_objtypename(L, top - 2),
                      luaT_objtypename(L, top - 1));
      TValue tmc = *tm;
      // The result goes to base[last - 1], the slot of the left operand, as the shared bookkeeping
      // for n == 2 expects.
      callTMres(L, L->base + last - 1, &tmc, top - 2, top - 1);
      top = L->base + last + 1;
    } else if (tsvalue(top - 1)->len == 0)
      luaV_tostring(L, top - 2);
    else {
      // as many string-like values as possible at once
      size_t tl = tsvalue(top - 1)->len;
      // The test above proved that top - 2 is a string or a number, so n reaches at least 2. The
      // scan stops at the first operand that is neither, which is left for a later round.
      for (n = 1; n < total && (ttisstring(top - n - 1) || luaV_tostring(L, top - n - 1)); n++) {
        size_t l = tsvalue(top - n - 1)->len;
        // Compares with the room left under 2^30 before adding, so the check does not rely on a
        // sum that is already too large.
        if (l > (1u << 30) - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      char stackbuf[LUA_BUFFERSIZE];
      char* buf = tl < sizeof(stackbuf) ? stackbuf : static_cast<char*>(luaM_alloc(L, tl));
      size_t pos = 0;
      // Copies from the deepest slot to the top one, which is source order.
      for (int i = n; i > 0; i--) {
        TString* s = tsvalue(top - i);
        memcpy(buf + pos, getstr(s), s->len);
        pos += s->len;
      }
      TString* r;
      if (buf == stackbuf)
        r = luaS_newlstr(L, buf, tl);
      else {
        // Creating the string can throw, and the heap buffer is not owned by the collector. The
        // protected call returns the status instead, so the buffer is freed first and the error
        // raised again afterwards.
        auto make = [&] { r = luaS_newlstr(L, buf, tl); };
        int status = luaD_protect(L, make);
        luaM_free(L, buf, tl);
        if (status) luaD_throw(L, status);
      }
      setsvalue(top - n, r);
    }
    // n operands became one: with total = 3 and last = 5, folding all three leaves total = 1, last
    // = 3 and ends the loop; a handler call (n = 2) leaves total = 2, last = 4.
    total -= n - 1;
    last -= n - 1;
  } while (total > 1);
}

void luaV_dolen(lua_State* L, StkId ra, const TValue* rb) {
  const TValue* tm = nullptr;
  switch (rb->tt) {
    case LUA_TTABLE: {
      Table* h = hvalue(rb);
      // Strings never consult __len, tables do so before the built-in length, and other types have
      // nothing but __len.
      if ((tm = fasttm(L, h->metatable, TM_LEN)) == nullptr) {
        setnvalue(ra, double(luaH_getn(h)));
        return;
      }
      break;
    }
    case LUA_TSTRING:
      setnvalue(ra, double(tsvalue(rb)->len));
      return;
    default:
      tm = luaT_gettmbyobj(L, rb, TM_LEN);
      if (ttisnil(tm)) tm = nullptr;
  }
  if (!tm) luaG_typeerror(L, rb, "get length of");
  // The handler can move the stack, so the destination is kept as an offset across the call.
  ptrdiff_t rar = savestack(L, ra);
  TValue r = callTMval(L, tm, rb, luaO_nilobject);
  ra = restorestack(L, rar);
  *ra = r;
  if (!ttisnumber(ra)) luaG_runerror(L, "'__len' must return a number");
}

static void doimport(lua_State* L, Table* env, uint32_t id, const TValue* k, StkId res) {
  // The word packs a path of up to three names: two top bits for the count, then three 10-bit
  // constant indices from high to low. For count 2 with constants 5 and 7 it is 2 << 30 | 5 << 20
  // | 7 << 10, and the lookup is env[k[5]][k[7]].
  int count = int(id >> 30);
  int ids[3] = {int(id >> 20) & 1023, int(id >> 10) & 1023, int(id) & 1023};
  TValue t;
  sethvalue(&t, env);
  TValue cur = t;
  for (int i = 0; i < count; i++) {
    TValue key = k[ids[i]];
    luaV_gettable(L, &cur, &key, res);
    cur = *res;
  }
}

// ---- the loop ----

// a - floor(a / b) * b, with exact integer paths for the common case of integral operands
static inline double nummod(double a, double b) {
  // integral operands and a positive 32-bit divisor: the remainder is exact and equals the formula,
  // whose zero results are all +0 for finite a
  int32_t ia = truncInt32(a), ib = truncInt32(b);
  // Converting back to double proves that nothing was lost: 7.5 truncates to 7 and fails the test.
  if (__builtin_expect(ib > 0 && double(ia) == a && double(ib) == b, 1)) {
    int32_t r = ia % ib;
    // The C remainder has the sign of the dividend, so a negative one is moved up by the divisor:
    // -5 % 3 is -2 in C and becomes 1.
    return double(r < 0 ? r + ib : r);
  }
  // below 2^51 the rounded quotient never crosses an integer and the product is exact, so the 64-bit
  // remainder equals the formula; nearer 2^53 the formula's roundings show and must be kept
  if (a >= -2251799813685248.0 && a <= 2251799813685248.0 && b >= -2251799813685248.0 && b <= 2251799813685248.0) {
    int64_t ia = int64_t(a), ib = int64_t(b);
    // A zero divisor is kept away from the integer operator, where it would be undefined; the
    // formula below turns it into NaN.
    if (double(ia) == a && double(ib) == b && ib != 0) {
      int64_t r = ia % ib;
      // The xor is negative when remainder and divisor differ in sign: 5 and -3 leave 2, which is
      // corrected to -1.
      if (r != 0 && ((r ^ ib) < 0)) r += ib;
      if (r != 0) return double(r);
      // a zero result takes its sign from the formula below
    }
  }
  return a - std::floor(a / b) * b;
}

void luau_finishforgloop(lua_State* L) {
  // the generic-for step whose iterator just returned into L->ci; its savedpc points at the FORGLOOP
  CallInfo* ci = L->ci;
  // The loop resumes at the word that savedpc names, so this reads the instruction without
  // consuming it and then chooses where the caller continues.
  const uint32_t* lpc = ci->savedpc;
  uint32_t li = *lpc;
  StkId lra = ci->base + insnA(li);
  lra[2] = lra[3];
  // A nil first value ends the loop and skips the instruction and its extra word. Otherwise the
  // jump counts from the extra word, as it does in the handler's own branches.
  ci->savedpc = ttisnil(lra + 3) ? lpc + 2 : lpc + 1 + insnD(li);
  L->top = ci->top;
}

// The opcodes the loop has a handler for (several share one); every opcode must be listed exactly once.
// clang-format off
#define LUAU_VM_OPCODES(X)                                                                                        \
  X(NOP) X(BREAK) X(LOADNIL) X(LOADB) X(LOADN) X(LOADK) X(MOVE) X(GETGLOBAL)                                      \
  X(SETGLOBAL) X(GETUPVAL) X(SETUPVAL) X(CLOSEUPVALS) X(GETIMPORT) X(GETTABLE) X(SETTABLE) X(GETTABLEKS)          \
  X(SETTABLEKS) X(GETTABLEN) X(SETTABLEN) X(NEWCLOSURE) X(NAMECALL) X(CALL) X(RETURN) X(JUMP)                     \
  X(JUMPBACK) X(JUMPIF) X(JUMPIFNOT) X(JUMPIFEQ) X(JUMPIFLE) X(JUMPIFLT) X(JUMPIFNOTEQ) X(JUMPIFNOTLE)            \
  X(JUMPIFNOTLT) X(ADD) X(SUB) X(MUL) X(DIV) X(MOD) X(POW) X(ADDK)                                                \
  X(SUBK) X(MULK) X(DIVK) X(MODK) X(POWK) X(AND) X(OR) X(ANDK)                                                    \
  X(ORK) X(CONCAT) X(NOT) X(MINUS) X(LENGTH) X(NEWTABLE) X(DUPTABLE) X(SETLIST)                                   \
  X(FORNPREP) X(FORNLOOP) X(FORGLOOP) X(FORGPREP_INEXT) X(FASTCALL3) X(FORGPREP_NEXT) X(NATIVECALL) X(GETVARARGS) \
  X(DUPCLOSURE) X(PREPVARARGS) X(LOADKX) X(JUMPX) X(FASTCALL) X(COVERAGE) X(CAPTURE) X(SUBRK)                     \
  X(DIVRK) X(FASTCALL1) X(FASTCALL2) X(FASTCALL2K) X(FORGPREP) X(JUMPXEQKNIL) X(JUMPXEQKB) X(JUMPXEQKN)           \
  X(JUMPXEQKS) X(IDIV) X(IDIVK) X(GETUDATAKS) X(SETUDATAKS) X(NAMECALLUDATA) X(NEWCLASSMEMBER) X(CALLFB)          \
  X(CMPPROTO) X(FASTPCALL) X(NEWCLASS)
// clang-format on

namespace {
constexpr Op kHandledOps[] = {
#define X(op) OP_##op,
    LUAU_VM_OPCODES(X)
#undef X
};

// Together with the length check in the assertion below, having no duplicate means that no opcode
// is missing.
constexpr bool eachOpcodeOnce() {
  bool seen[OP__COUNT] = {};
  for (Op op : kHandledOps) {
    if (op >= OP__COUNT || seen[op]) return false;
    seen[op] = true;
  }
  return true;
}
}  // namespace

static_assert(sizeof(kHandledOps) / sizeof(kHandledOps[0]) == OP__COUNT && eachOpcodeOnce(),
              "every opcode needs exactly one entry in LUAU_VM_OPCODES");

static void execute(lua_State* L) {
  // Every slot starts as CASE_INVALID (the loader refuses those opcodes) and each handler is stored at its
  // own opcode's number, so an entry can neither be missing nor land at another opcode's index; the first
  // call fills the table.
  static const void* kDispatch[256];
  // Double-checked initialisation: the acquire load pairs with the release store, so a thread that
  // sees true also sees the filled table. The second test, under the lock, stops a thread that
  // waited from filling it again.
  static std::atomic<bool> dispatchFilled{false};
  if (!dispatchFilled.load(std::memory_order_acquire)) {
#ifndef LUAU_HOST_UNWIND
    static std::mutex fill;  // a WebAssembly module has one thread
    std::lock_guard<std::mutex> lock(fill);
#endif
    if (!dispatchFilled.load(std::memory_order_relaxed)) {
      for (const void*& slot : kDispatch) slot = &&CASE_INVALID;
#define X(op) kDispatch[OP_##op] = &&CASE_##op;
      LUAU_VM_OPCODES(X)
#undef X
      dispatchFilled.store(true, std::memory_order_release);
    }
  }

  // These locals mirror the current frame, with pc at the next word to read. base goes stale
  // whenever the stack is reallocated, and savedpc in the frame lags behind pc until SAVEPC stores
  // it.
  const uint32_t* pc;
  Closure* cl;
  StkId base;
  TValue* k;
  uint32_t insn;

// Fetches a word, steps past it and jumps on its low byte. Handlers therefore run with pc one word
// beyond their instruction, and jump distances count from there.
#define VM_NEXT() goto* kDispatch[(insn = *pc++) & 0xff]
  // Register and constant operands as byte offsets: a TValue is 16 bytes, so a field shifted to bit 4 and
  // masked is already the offset, which saves the scaling on every operand.
  static_assert(sizeof(TValue) == 16, "operand decoding assumes 16-byte values");
// Field A sits in bits 8 to 15. With A = 3 the word holds 0x300, and shifting by 4 gives 0x30, or
// 48 bytes, the offset of the third 16-byte slot.
#define VM_SLOT(p, shift) reinterpret_cast<TValue*>(reinterpret_cast<char*>(p) + ((insn >> (shift)) & 0xff0u))
// Expands to an expression on the current base and insn, so writing RA again after a protected
// call gives the valid address, whereas a StkId saved earlier may not.
#define RA VM_SLOT(base, 4)
#define RB VM_SLOT(base, 12)
#define RC VM_SLOT(base, 20)
#define KB VM_SLOT(k, 12)
#define KC VM_SLOT(k, 20)
// The running opcode, read back from the code (n words behind pc) rather than kept in a register across
// dispatches for the few handlers that serve two opcodes.
#define VM_OPCODE(n) insnOp(pc[-(n)])
// Anything that can raise an error, yield or inspect the frame reads its position from savedpc, so
// it must be stored first; error messages derive their line from it.
#define SAVEPC() (L->ci->savedpc = pc)
// Wraps calls that may raise an error or move the stack: the position is saved before and base
// reloaded after. Pointers into the stack taken earlier are not refreshed.
#define VM_PROTECT(x) \
  {                   \
    SAVEPC();         \
    x;                \
    base = L->base;   \
  }
// When the callback leaves a non-zero status, the loop returns with savedpc one word back. For an
// instruction that has not consumed an extra word that is the instruction itself, which then runs
// again on resumption; this is why the check stands ahead of the handler's work.
#define VM_INTERRUPT()                         \
  {                                            \
    if (auto intr = L->global->cb.interrupt) { \
      SAVEPC();                                \
      intr(L, -1);                             \
      if (L->status != 0) {                    \
        L->ci->savedpc--;                      \
        return;                                \
      }                                        \
    }                                          \
  }

// Reloads the cached locals from L->ci after the current frame has changed. Whoever jumps here
// must have set L->ci, L->base and that frame's savedpc.
reentry:
  cl = clvalue(L->ci->func);
  base = L->base;
  k = cl->l.p->k;
  pc = L->ci->savedpc;
  VM_NEXT();

CASE_NOP:
CASE_COVERAGE:
  VM_NEXT();

CASE_LOADNIL:
  setnilvalue(RA);
  VM_NEXT();

CASE_LOADB:
  setbvalue(RA, insnB(insn) != 0);
  // C lets a load skip what follows: with C = 1 the next instruction is passed over, so the true
  // and false loads of a comparison can stand side by side.
  pc += insnC(insn);
  VM_NEXT();

CASE_LOADN:
  setnvalue(RA, double(insnD(insn)));
  VM_NEXT();

CASE_LOADK:
  *RA = k[insnD(insn)];
  VM_NEXT();

CASE_LOADKX:
  *RA = k[*pc++];
  VM_NEXT();

CASE_MOVE:
  *RA = *RB;
  VM_NEXT();

CASE_GETGLOBAL : {
  uint32_t aux = *pc++;
  TValue* kv = &k[aux];
  Table* h = cl->env;
  const TValue* res = luaH_getstr(h, tsvalue(kv));
  // A nil result is still final when the environment has no __index; only a nil with a handler
  // takes the slow path.
  if (!ttisnil(res) || !fasttm(L, h->metatable, TM_INDEX)) {
    *RA = *res;
    VM_NEXT();
  }
  TValue g;
  sethvalue(&g, h);
  VM_PROTECT(luaV_gettable(L, &g, kv, RA));
  VM_NEXT();
}

CASE_SETGLOBAL : {
  uint32_t aux = *pc++;
  TValue* kv = &k[aux];
  Table* h = cl->env;
  TValue* slot = const_cast<TValue*>(luaH_getstr(h, tsvalue(kv)));
  // Only a field that already has a value is overwritten here. New globals and readonly
  // environments go to luaV_settable, which handles __newindex and raises the error.
  if (!ttisnil(slot) && !h->readonly) {
    *slot = *RA;
    luaC_barriert(L, h, RA);
    VM_NEXT();
  }
  TValue g;
  sethvalue(&g, h);
  VM_PROTECT(luaV_settable(L, &g, kv, RA));
  VM_NEXT();
}

CASE_GETUPVAL : {
  TValue* ur = &cl->l.uprefs[insnB(insn)];
  *RA = ttisupval(ur) ? *upvalue(ur)->v : *ur;
  VM_NEXT();
}

CASE_SETUPVAL : {
  TValue* ur = &cl->l.uprefs[insnB(insn)];
  if (ttisupval(ur))
    *upvalue(ur)->v = *RA;
  else
    *ur = *RA;
  // The barrier names the object that now holds the value: the shared UpVal or, for a direct slot,
  // the closure itself.
  luaC_barrier(L, ttisupval(ur) ? obj2gco(upvalue(ur)) : obj2gco(cl), RA);
  VM_NEXT();
}

CASE_CLOSEUPVALS:
  luaF_close(L, RA);
  VM_NEXT();

CASE_GETIMPORT : {
  TValue* kv = &k[insnD(insn)];
  // The extra word is consumed before the choice, so both paths continue at the same instruction.
  uint32_t aux = *pc++;
  // The constant can hold an import resolved in advance. It is used only while the environment is
  // marked safeenv; otherwise the path in aux is looked up afresh.
  if (!ttisnil(kv) && cl->env->safeenv) {
    *RA = *kv;
    VM_NEXT();
  }
  VM_PROTECT(doimport(L, cl->env, aux, k, RA));
  VM_NEXT();
}

CASE_GETTABLE : {
  StkId rb = RB;
  StkId rc = RC;
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    if (ttisnumber(rc)) {
      // the array part first; the truncation is defined for any double, and a miss ends in luaH_get
      double n = nvalue(rc);
      // Subtracting one in unsigned arithmetic folds the lower bound into the size test: key 0
      // becomes 0xffffffff and fails. A key of 2.5 truncates to 2 and is caught by the comparison
      // with n.
      unsigned i = unsigned(truncInt32(n)) - 1u;
      if (__builtin_expect(i < unsigned(h->sizearray) && double(int(i + 1u)) == n, 1)) {
        const TValue* res = &h->array[i];
        if (__builtin_expect(!ttisnil(res), 1) || !fasttm(L, h->metatable, TM_INDEX)) {
          *RA = *res;
          VM_NEXT();
        }
      }
    }
    const TValue* res = luaH_get(h, rc);
    if (!ttisnil(res) || !fasttm(L, h->metatable, TM_INDEX)) {
      *RA = *res;
      VM_NEXT();
    }
  }
  VM_PROTECT(luaV_gettable(L, rb, rc, RA));
  VM_NEXT();
}

CASE_SETTABLE : {
  StkId rb = RB;
  StkId rc = RC;
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    if (ttisnumber(rc) && !h->readonly) {
      double n = nvalue(rc);
      int i = truncInt32(n);
      // Keys 1 to sizearray qualify. A nil element may be filled directly only when there is no
      // __newindex to ask.
      if (double(i) == n && unsigned(i) - 1u < unsigned(h->sizearray) &&
          (!ttisnil(&h->array[i - 1]) || !fasttm(L, h->metatable, TM_NEWINDEX))) {
        h->array[i - 1] = *RA;
        luaC_barriert(L, h, RA);
        VM_NEXT();
      }
      // With sizearray = 4, key 5 takes this path. A metatable or a nil value rules it out, since
      // those need the full rules of luaV_settable.
      if (double(i) == n && i == h->sizearray + 1 && !h->metatable && !ttisnil(RA)) {
        // an append: the table grows its array part
        TValue v = *RA;
        TValue* slot;
        VM_PROTECT(slot = luaH_setnum(L, h, i));
        *slot = v;
        luaC_barriert(L, h, &v);
        VM_NEXT();
      }
    } else if (ttisstring(rc) && !h->readonly) {
      // a key already present with a value: no __newindex applies
      TValue* slot = const_cast<TValue*>(luaH_getstr(h, tsvalue(rc)));
      if (!ttisnil(slot)) {
        *slot = *RA;
        luaC_barriert(L, h, RA);
        VM_NEXT();
      }
    }
  }
  VM_PROTECT(luaV_settable(L, rb, rc, RA));
  VM_NEXT();
}

CASE_GETUDATAKS:
CASE_GETTABLEKS : {
  uint32_t aux = *pc++;
  // The extra word is already consumed, so the opcode is two words behind pc. The userdata form
  // keeps the constant index in the low 16 bits of aux.
  if (VM_OPCODE(2) == OP_GETUDATAKS) aux &= 0xffff;
  StkId rb = RB;
  TValue* kv = &k[aux];
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    const TValue* res = luaH_getstr(h, tsvalue(kv));
    if (!ttisnil(res) || !fasttm(L, h->metatable, TM_INDEX)) {
      *RA = *res;
      VM_NEXT();
    }
  }
  VM_PROTECT(luaV_gettable(L, rb, kv, RA));
  VM_NEXT();
}

CASE_SETUDATAKS:
CASE_SETTABLEKS : {
  uint32_t aux = *pc++;
  if (VM_OPCODE(2) == OP_SETUDATAKS) aux &= 0xffff;
  StkId rb = RB;
  TValue* kv = &k[aux];
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    TValue* slot = const_cast<TValue*>(luaH_getstr(h, tsvalue(kv)));
    // As with globals, only a present value in a writable table is replaced in place; the
    // remaining cases go through luaV_settable.
    if (!ttisnil(slot) && !h->readonly) {
      *slot = *RA;
      luaC_barriert(L, h, RA);
      VM_NEXT();
    }
  }
  VM_PROTECT(luaV_settable(L, rb, kv, RA));
  VM_NEXT();
}

CASE_GETTABLEN : {
  StkId rb = RB;
  int c = insnC(insn);
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    // C holds the key minus one, so it is the array position directly: C = 0 means key 1. The slow
    // path adds the one back.
    if (unsigned(c) < unsigned(h->sizearray)) {
      const TValue* res = &h->array[c];
      if (!ttisnil(res) || !fasttm(L, h->metatable, TM_INDEX)) {
        *RA = *res;
        VM_NEXT();
      }
    }
  }
  TValue key;
  setnvalue(&key, double(c + 1));
  VM_PROTECT(luaV_gettable(L, rb, &key, RA));
  VM_NEXT();
}

CASE_SETTABLEN : {
  StkId rb = RB;
  int c = insnC(insn);
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    if (unsigned(c) < unsigned(h->sizearray) && !h->readonly &&
        (!ttisnil(&h->array[c]) || !fasttm(L, h->metatable, TM_NEWINDEX))) {
      h->array[c] = *RA;
      luaC_barriert(L, h, RA);
      VM_NEXT();
    }
  }
  TValue key;
  setnvalue(&key, double(c + 1));
  VM_PROTECT(luaV_settable(L, rb, &key, RA));
  VM_NEXT();
}

CASE_NEWCLOSURE : {
  Proto* pv = cl->l.p->p[insnD(insn)];
  Closure* ncl;
  VM_PROTECT(ncl = luaF_newLclosure(L, pv->nups, cl->env, pv));
  // The closure is placed in its register before the captures are read, so it is reachable from
  // the stack during the allocations that follow.
  setclvalue(RA, ncl);
  for (int ui = 0; ui < pv->nups; ui++) {
    // One capture word per upvalue follows the instruction and is consumed here. A value capture
    // copies the register, a reference capture shares an UpVal with the enclosing frame, and the
    // remaining kind takes over the parent's own upvalue.
    uint32_t cap = *pc++;
    switch (insnA(cap)) {
      case LCT_VAL:
        ncl->l.uprefs[ui] = base[insnB(cap)];
        break;
      case LCT_REF: {
        UpVal* uv;
        VM_PROTECT(uv = luaF_findupval(L, base + insnB(cap)));
        setgcvalue(&ncl->l.uprefs[ui], uv, LUA_TUPVAL);
        break;
      }
      default:
        ncl->l.uprefs[ui] = cl->l.uprefs[insnB(cap)];
        break;
    }
  }
  // Collection is checked last, once the upvalue slots are filled.
  VM_PROTECT(luaC_checkGC(L));
  VM_NEXT();
}

CASE_DUPCLOSURE : {
  TValue* kv = &k[insnD(insn)];
  Closure* kcl = clvalue(kv);
  Proto* pv = kcl->l.p;
  // Without upvalues and with the same environment a copy could not behave differently, so the
  // constant closure itself is reused and repeated evaluation yields the same object.
  if (pv->nups == 0 && kcl->env == cl->env) {
    setclvalue(RA, kcl);
    VM_NEXT();
  }
  Closure* ncl;
  VM_PROTECT(ncl = luaF_newLclosure(L, pv->nups, cl->env, pv));
  setclvalue(RA, ncl);
  for (int ui = 0; ui < pv->nups; ui++) {
    uint32_t cap = *pc++;
    // Only two cases exist here: the parent's upvalue, or a plain copy of the register.
    if (insnA(cap) == LCT_UPVAL)
      ncl->l.uprefs[ui] = cl->l.uprefs[insnB(cap)];
    else
      ncl->l.uprefs[ui] = base[insnB(cap)];
  }
  VM_PROTECT(luaC_checkGC(L));
  VM_NEXT();
}

CASE_NAMECALLUDATA:
CASE_NAMECALL : {
  uint32_t aux = *pc++;
  if (VM_OPCODE(2) == OP_NAMECALLUDATA) aux &= 0xffff;
  StkId ra = RA;
  StkId rb = RB;
  TValue* kv = &k[aux];
  if (ttistable(rb)) {
    Table* h = hvalue(rb);
    const TValue* res = luaH_getstr(h, tsvalue(kv));
    if (!ttisnil(res)) {
      // The object is moved before the method is stored, because A and B may name the same
      // register; the other order would overwrite the object.
      ra[1] = *rb;
      *ra = *res;
      VM_NEXT();
    }
    const TValue* idx = fasttm(L, h->metatable, TM_INDEX);
    if (!idx) {
      SAVEPC();
      methoderror(L, rb, tsvalue(kv));
    }
    if (ttistable(idx)) {
      // the usual class layout: methods one __index table away
      const TValue* m = luaH_getstr(hvalue(idx), tsvalue(kv));
      if (!ttisnil(m)) {
        ra[1] = *rb;
        *ra = *m;
        VM_NEXT();
      }
    }
    // The lookup writes its result to RA, which may be the object's own register, so the object is
    // held in a local and placed at ra[1] afterwards.
    TValue obj = *rb;
    VM_PROTECT(luaV_gettable(L, &obj, kv, RA));
    ra = RA;
    ra[1] = obj;
    if (ttisnil(ra)) {
      SAVEPC();
      methoderror(L, &obj, tsvalue(kv));
    }
    VM_NEXT();
  }
  Table* mt = ttisuserdata(rb) ? uvalue(rb)->metatable : L->global->mt[rb->tt];
  const TValue* tmnc = fasttm(L, mt, TM_NAMECALL);
  if (tmnc)  // any callable value: the CALL that follows invokes it
  {
    ra[1] = *rb;
    *ra = *tmnc;
    // The handler finds out which method was asked for through L->namecall; the call itself passes
    // only the object and the arguments.
    L->namecall = tsvalue(kv);
    VM_NEXT();
  }
  TValue obj = *rb;
  VM_PROTECT(luaV_gettable(L, &obj, kv, RA));
  ra = RA;
  ra[1] = obj;
  if (ttisnil(ra)) {
    SAVEPC();
    methoderror(L, &obj, tsvalue(kv));
  }
  VM_NEXT();
}

CASE_CALLFB:
  pc++;  // the feedback slot
  goto call;
CASE_CALL:
call : {
  VM_INTERRUPT();
  StkId ra = RA;
  // B and C store the count plus one, and zero means open-ended: B = 3 is two arguments, while B =
  // 0 gives -1 and takes everything up to L->top.
  int nparams = insnB(insn) - 1;
  int nresults = insnC(insn) - 1;
  StkId argtop = nparams == -1 ? L->top : ra + 1 + nparams;
  L->top = argtop;
  int r;
  if (ttisfunction(ra) && clvalue(ra)->isC && clvalue(ra)->c.f == L->global->pcallfn && nparams != 0) {
    // pcall runs here: its frame catches errors (see luau_execute) and its continuation finishes it
    SAVEPC();
    ptrdiff_t rar = savestack(L, ra);
    luaD_checkstack(L, LUA_MINSTACK);
    ra = restorestack(L, rar);
    CallInfo* pci = incr_ci(L);
    // This is the frame of pcall itself; the function it protects sits at ra + 1 with its
    // arguments behind it. savedpc is null because a C frame has no bytecode position.
    pci->func = ra;
    pci->base = ra + 1;
    pci->top = L->top + LUA_MINSTACK;
    pci->savedpc = nullptr;
    pci->nresults = nresults;
    pci->flags = CALLINFO_HANDLE | CALLINFO_VMPCALL;
    L->base = pci->base;
    r = luau_precall(L, ra + 1, LUA_MULTRET);
    // A Luau callee runs in this loop, and RETURN later invokes the continuation. A negative
    // result is a yield; otherwise the C callee has finished and the continuation runs right here.
    if (r == 0) goto reentry;
    if (r < 0) return;
    int n = clvalue(L->ci->func)->c.cont(L, LUA_OK);
    luau_poscall(L, L->top - n);
    base = L->base;
    if (nresults != LUA_MULTRET) L->top = L->ci->top;
    VM_NEXT();
  }
  if (ttisfunction(ra) && !clvalue(ra)->isC) {
    // a Luau callee: its frame is set up here and runs in this loop
    Closure* ncl = clvalue(ra);
    Proto* p = ncl->l.p;
    SAVEPC();
    // The remaining room is compared in bytes. Growing moves the stack, so ra is rebuilt from its
    // offset and argtop reread from L->top, which was set to the same place above.
    if ((char*)L->stack_last - (char*)argtop <= int(p->maxstacksize * sizeof(TValue))) {
      ptrdiff_t rar = savestack(L, ra);
      luaD_growstack(L, p->maxstacksize);
      ra = restorestack(L, rar);
      argtop = L->top;
    }
    CallInfo* nci = incr_ci(L);
    nci->func = ra;
    nci->base = ra + 1;
    nci->top = nci->base + p->maxstacksize;
    nci->savedpc = p->code;
    nci->nresults = nresults;
    nci->flags = 0;
    // Parameters the caller did not supply are filled with nil.
    StkId argend = nci->base + p->numparams;
    while (argtop < argend) setnilvalue(argtop++);
    // A vararg function must still know where its arguments end, so the top stays there for
    // PREPVARARGS; other functions get the full frame at once.
    L->top = p->is_vararg ? argtop : nci->top;
    L->base = nci->base;
    cl = ncl;
    base = L->base;
    k = p->k;
    pc = p->code;
    VM_NEXT();
  }
  VM_PROTECT(r = luau_precall(L, ra, nresults));
  if (r == 0) goto reentry;  // a Luau frame: run it in this loop
  if (r < 0) return;         // yielded from C
  // a C function has returned; for fixed results the frame's top is restored
  if (nresults != LUA_MULTRET) L->top = L->ci->top;
  VM_NEXT();
}

CASE_RETURN : {
  VM_INTERRUPT();
  StkId ra = RA;
  int b = insnB(insn) - 1;
  // An open-ended return takes its values up to L->top. The results are copied down onto the
  // function's slot, lower than their source, so an ascending copy does not overwrite values still
  // to be read.
  if (b == LUA_MULTRET) b = int(L->top - ra);
  CallInfo* ci = L->ci;
  CallInfo* cip = ci - 1;
  StkId res = ci->func;
  int nresults = ci->nresults;
  int i = 0;
  if (nresults == LUA_MULTRET) {
    for (; i < b; i++) res[i] = ra[i];
    L->top = res + b;
  } else {
    for (; i < b && i < nresults; i++) res[i] = ra[i];
    for (; i < nresults; i++) setnilvalue(&res[i]);
    // a C caller (this loop returns to it) sees its stack end at the results, as after lua_call
    bool cCaller = (ci->flags & CALLINFO_RETURN) != 0;
    L->top = !cCaller && cip->top > res + nresults ? cip->top : res + nresults;
  }
  // The caller becomes current before the flags are examined, since luau_finishforgloop works on
  // L->ci.
  L->ci = cip;
  L->base = cip->base;
  if (ci->flags & CALLINFO_FORGLOOP) luau_finishforgloop(L);
  // This frame was entered from C, so the loop itself ends; otherwise execution goes on in the
  // caller's frame.
  if (ci->flags & CALLINFO_RETURN) return;
  if (clvalue(cip->func)->isC) {
    // returning into a protected call that this loop runs
    int n = clvalue(cip->func)->c.cont(L, LUA_OK);
    luau_poscall(L, L->top - n);
  }
  goto reentry;
}

CASE_JUMP:
  pc += insnD(insn);
  VM_NEXT();

CASE_JUMPBACK:
  // The interrupt is polled on backward jumps, as on calls and loop steps, so that a loop without
  // calls can still be stopped.
  VM_INTERRUPT();
  pc += insnD(insn);
  VM_NEXT();

CASE_JUMPX:
  VM_INTERRUPT();
  pc += insnE(insn);
  VM_NEXT();

CASE_JUMPIF:
  if (!isfalsey(RA)) pc += insnD(insn);
  VM_NEXT();

CASE_JUMPIFNOT:
  if (isfalsey(RA)) pc += insnD(insn);
  VM_NEXT();

CASE_JUMPIFEQ:
CASE_JUMPIFNOTEQ : {
  StkId ra = RA;
  // The extra word holds the second register and is read without moving pc. A taken jump counts
  // from that word, and an untaken one steps over it.
  StkId rb = base + *pc;
  bool eq;
  if (ra->tt != rb->tt)
    eq = false;
  else if (ttisnumber(ra))
    eq = nvalue(ra) == nvalue(rb);
  else if (ra->tt == LUA_TTABLE || ra->tt == LUA_TUSERDATA) {
    VM_PROTECT(eq = luaV_equalobj(L, RA, base + *pc));
  } else
    eq = luaO_rawequalObj(ra, rb);
  // One test serves both opcodes: for JUMPIFNOTEQ the right side is false, so the jump is taken
  // when eq is false.
  if (eq == (VM_OPCODE(1) == OP_JUMPIFEQ))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

CASE_JUMPIFLE:
CASE_JUMPIFNOTLE : {
  StkId ra = RA;
  StkId rb = base + *pc;
  bool r;
  if (ttisnumber(ra) && ttisnumber(rb))
    r = nvalue(ra) <= nvalue(rb);
  else
    VM_PROTECT(r = luaV_lessequal(L, RA, base + *pc));
  // The negated opcode tests for a false result rather than swapping the operands, so a comparison
  // with NaN takes the NOTLE jump.
  if (r == (VM_OPCODE(1) == OP_JUMPIFLE))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

CASE_JUMPIFLT:
CASE_JUMPIFNOTLT : {
  StkId ra = RA;
  StkId rb = base + *pc;
  bool r;
  if (ttisnumber(ra) && ttisnumber(rb))
    r = nvalue(ra) < nvalue(rb);
  else
    VM_PROTECT(r = luaV_lessthan(L, RA, base + *pc));
  if (r == (VM_OPCODE(1) == OP_JUMPIFLT))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

CASE_JUMPXEQKNIL : {
  uint32_t aux = *pc;
  bool eq = ttisnil(RA);
  // The top bit of aux inverts the test. With it clear the jump is taken on equality, with it set
  // on inequality.
  if (eq != ((aux >> 31) != 0))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

CASE_JUMPXEQKB : {
  uint32_t aux = *pc;
  StkId ra = RA;
  // The low bit of aux is the boolean to match; a nil or any other type counts as unequal.
  bool eq = ttisboolean(ra) && ra->value.b == int(aux & 1);
  if (eq != ((aux >> 31) != 0))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

CASE_JUMPXEQKN : {
  uint32_t aux = *pc;
  StkId ra = RA;
  // The low 24 bits of aux select the constant, leaving the top bit for the inversion.
  bool eq = ttisnumber(ra) && nvalue(ra) == nvalue(&k[aux & 0xffffff]);
  if (eq != ((aux >> 31) != 0))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

CASE_JUMPXEQKS : {
  uint32_t aux = *pc;
  StkId ra = RA;
  // Strings are interned, so comparing the pointers is enough.
  bool eq = ttisstring(ra) && tsvalue(ra) == tsvalue(&k[aux & 0xffffff]);
  if (eq != ((aux >> 31) != 0))
    pc += insnD(insn);
  else
    pc++;
  VM_NEXT();
}

// Generates the register and the constant form of an operator from one expression in b and c. The
// constant form checks only the left operand's type, so the constant it names must be a number.
#define ARITH(opname, tm, expr)                                  \
  CASE_##opname : {                                              \
    StkId rb = RB;                                               \
    StkId rc = RC;                                               \
    if (__builtin_expect(ttisnumber(rb) && ttisnumber(rc), 1)) { \
      double b = nvalue(rb), c = nvalue(rc);                     \
      setnvalue(RA, expr);                                       \
      VM_NEXT();                                                 \
    }                                                            \
    VM_PROTECT(luaV_doarith(L, RA, rb, rc, tm));                 \
    VM_NEXT();                                                   \
  }                                                              \
  CASE_##opname##K : {                                           \
    StkId rb = RB;                                               \
    TValue* rc = KC;                                             \
    if (__builtin_expect(ttisnumber(rb), 1)) {                   \
      double b = nvalue(rb), c = nvalue(rc);                     \
      setnvalue(RA, expr);                                       \
      VM_NEXT();                                                 \
    }                                                            \
    VM_PROTECT(luaV_doarith(L, RA, rb, rc, tm));                 \
    VM_NEXT();                                                   \
  }

  // The expressions are expanded inside both handlers. Modulo goes through nummod for its integer
  // paths, and squaring avoids the call to std::pow.
  ARITH(ADD, TM_ADD, b + c)
  ARITH(SUB, TM_SUB, b - c)
  ARITH(MUL, TM_MUL, b * c)
  ARITH(DIV, TM_DIV, b / c)
  ARITH(MOD, TM_MOD, nummod(b, c))
  ARITH(POW, TM_POW, (c == 2 ? b * b : std::pow(b, c)))
  ARITH(IDIV, TM_IDIV, std::floor(b / c))

CASE_SUBRK : {
  // The constant is the left operand here, so B indexes the constants and C the registers, and
  // only the register needs a type check.
  TValue* rb = KB;
  StkId rc = RC;
  if (ttisnumber(rc)) {
    setnvalue(RA, nvalue(rb) - nvalue(rc));
    VM_NEXT();
  }
  VM_PROTECT(luaV_doarith(L, RA, rb, rc, TM_SUB));
  VM_NEXT();
}

CASE_DIVRK : {
  TValue* rb = KB;
  StkId rc = RC;
  if (ttisnumber(rc)) {
    setnvalue(RA, nvalue(rb) / nvalue(rc));
    VM_NEXT();
  }
  VM_PROTECT(luaV_doarith(L, RA, rb, rc, TM_DIV));
  VM_NEXT();
}

CASE_AND:
  *RA = isfalsey(RB) ? *RB : *RC;
  VM_NEXT();

CASE_OR:
  *RA = isfalsey(RB) ? *RC : *RB;
  VM_NEXT();

CASE_ANDK:
  *RA = isfalsey(RB) ? *RB : *KC;
  VM_NEXT();

CASE_ORK:
  *RA = isfalsey(RB) ? *KC : *RB;
  VM_NEXT();

CASE_CONCAT : {
  // B and C are the first and last operand registers, both included: B = 2 and C = 4 concatenate
  // three values, and the result appears in base[2].
  int b = insnB(insn), c = insnC(insn);
  // the operands occupy b..c; CONCAT may use the slots above them
  VM_PROTECT({
    L->top = base + c + 1;
    luaV_concat(L, c - b + 1, c);
  });
  *RA = base[b];
  // The concatenation lowered the top to just past its operands; it goes back to the frame's full
  // extent before the collector may run.
  L->top = L->ci->top;
  VM_PROTECT(luaC_checkGC(L));
  VM_NEXT();
}

CASE_NOT:
  setbvalue(RA, isfalsey(RB));
  VM_NEXT();

CASE_MINUS : {
  StkId rb = RB;
  if (ttisnumber(rb)) {
    setnvalue(RA, -nvalue(rb));
    VM_NEXT();
  }
  // The operand is passed twice so that negation can share the two-operand path; a __unm handler
  // receives it as both arguments.
  VM_PROTECT(luaV_doarith(L, RA, rb, rb, TM_UNM));
  VM_NEXT();
}

CASE_LENGTH : {
  StkId rb = RB;
  if (ttistable(rb) && !fasttm(L, hvalue(rb)->metatable, TM_LEN)) {
    setnvalue(RA, double(luaH_getn(hvalue(rb))));
    VM_NEXT();
  }
  if (ttisstring(rb)) {
    setnvalue(RA, double(tsvalue(rb)->len));
    VM_NEXT();
  }
  VM_PROTECT(luaV_dolen(L, RA, rb));
  VM_NEXT();
}

CASE_NEWTABLE : {
  uint32_t aux = *pc++;
  int b = insnB(insn);
  Table* t;
  // aux presizes the array part. B encodes the hash size as a power of two plus one: 0 means none,
  // 1 gives 1 and 4 gives 8.
  VM_PROTECT(t = luaH_new(L, int(aux), b == 0 ? 0 : (1 << (b - 1))));
  // Storing the table in its register first keeps it reachable when the collection step below
  // runs.
  sethvalue(RA, t);
  VM_PROTECT(luaC_checkGC(L));
  VM_NEXT();
}

CASE_DUPTABLE : {
  Table* t;
  VM_PROTECT(t = luaH_clone(L, hvalue(&k[insnD(insn)])));
  sethvalue(RA, t);
  VM_PROTECT(luaC_checkGC(L));
  VM_NEXT();
}

CASE_SETLIST : {
  uint32_t aux = *pc++;
  StkId ra = RA;
  StkId rb = RB;
  int c = insnC(insn) - 1;
  if (c == LUA_MULTRET) {
    // An open-ended list runs up to the top left by the preceding call or vararg expansion, and
    // the frame's normal top is restored once the count is known.
    c = int(L->top - rb);
    L->top = L->ci->top;
  }
  Table* h = hvalue(ra);
  if (h->readonly) {
    SAVEPC();
    luaG_readonlyerror(L);
  }
  // aux is the first index: starting at 5 with three values, the last is 7. The array is grown
  // once for the whole batch rather than element by element.
  int last = int(aux) + c - 1;
  if (c > 0 && last > h->sizearray) VM_PROTECT(luaH_resizearray(L, h, last));
  for (int i = 0; i < c; i++) {
    TValue* slot;
    VM_PROTECT(slot = luaH_setnum(L, h, int(aux) + i));
    *slot = base[insnB(insn) + i];
  }
  // One barrier on the table covers the whole batch.
  luaC_barriertall(L, h);
  VM_NEXT();
}

CASE_FORNPREP : {
  StkId ra = RA;
  // The slots are limit, step and index, in that order. Numeric strings are converted in place, so
  // FORNLOOP can rely on numbers; the initial value is checked first, then the limit, then the
  // step.
  if (!ttisnumber(ra) || !ttisnumber(ra + 1) || !ttisnumber(ra + 2)) {
    double v;
    SAVEPC();
    if (!luaV_tonumber(ra + 2, &v))
      luaG_runerror(L, "invalid 'for' initial value (number expected, got %s)", luaT_objtypename(L, ra + 2));
    setnvalue(ra + 2, v);
    if (!luaV_tonumber(ra, &v))
      luaG_runerror(L, "invalid 'for' limit (number expected, got %s)", luaT_objtypename(L, ra));
    setnvalue(ra, v);
    if (!luaV_tonumber(ra + 1, &v))
      luaG_runerror(L, "invalid 'for' step (number expected, got %s)", luaT_objtypename(L, ra + 1));
    setnvalue(ra + 1, v);
  }
  double limit = nvalue(ra), step = nvalue(ra + 1), idx = nvalue(ra + 2);
  // The condition is the continue test negated, not reversed, so a NaN bound skips the loop. From
  // 1 to 0 with step 1 the body does not run at all.
  if (!(step > 0 ? idx <= limit : limit <= idx)) pc += insnD(insn);
  VM_NEXT();
}

CASE_FORNLOOP : {
  VM_INTERRUPT();
  StkId ra = RA;
  // The step is added before the test: from 1 to 10 by 4 the index takes 1, 5 and 9, and 13 ends
  // the loop.
  double limit = nvalue(ra), step = nvalue(ra + 1), idx = nvalue(ra + 2) + step;
  ra[2].value.n = idx;  // FORNPREP made all three numbers
  if (__builtin_expect(step > 0 ? idx <= limit : limit <= idx, 1)) pc += insnD(insn);
  VM_NEXT();
}

CASE_FORGPREP_NEXT : {
  StkId ra = RA;
  // When the triple has the shape of a built-in traversal, it is rewritten to the form FORGLOOP
  // handles inline: nil as generator and a position counter, starting at 0, in the control slot.
  // Other functions are left to be called normally.
  if (ttisfunction(ra) && clvalue(ra)->isC && ttistable(ra + 1) && ttisnil(ra + 2) && cl->env->safeenv) {
    setnilvalue(ra);
    setpvalue(ra + 2, reinterpret_cast<void*>(uintptr_t(0)), 0);
  } else if (!ttisfunction(ra)) {
    SAVEPC();
    luaG_typeerror(L, ra, "iterate over");
  }
  pc += insnD(insn);
  VM_NEXT();
}

CASE_FORGPREP_INEXT : {
  StkId ra = RA;
  // The same rewrite for ipairs-style loops, whose control value starts at 0 instead of nil.
  if (ttisfunction(ra) && clvalue(ra)->isC && ttistable(ra + 1) && ttisnumber(ra + 2) && nvalue(ra + 2) == 0 &&
      cl->env->safeenv) {
    setnilvalue(ra);
    setpvalue(ra + 2, reinterpret_cast<void*>(uintptr_t(0)), 0);
  } else if (!ttisfunction(ra)) {
    SAVEPC();
    luaG_typeerror(L, ra, "iterate over");
  }
  pc += insnD(insn);
  VM_NEXT();
}

CASE_FORGPREP : {
  StkId ra = RA;
  if (!ttisfunction(ra)) {
    // For a value that is not a function, __iter is tried first, then __call, and last the plain
    // traversal that only tables have.
    Table* mt = ttistable(ra) ? hvalue(ra)->metatable : ttisuserdata(ra) ? uvalue(ra)->metatable : nullptr;
    const TValue* iter = fasttm(L, mt, TM_ITER);
    if (iter && ttisfunction(iter)) {
      // __iter(obj) gives the generator, its state and the first control value
      SAVEPC();
      L->top = ra + 1;
      // The object moves up to become the argument before its slot is taken by the handler. The
      // three results then land in ra to ra + 2, where the loop expects them.
      ra[1] = *ra;
      *ra = *iter;
      L->top = ra + 2;
      VM_PROTECT(luaD_call(L, RA, 3));
      L->top = L->ci->top;
    } else if (fasttm(L, mt, TM_CALL)) {
      // the loop calls the object through __call
    } else if (ttistable(ra)) {
      ra[1] = *ra;
      setnilvalue(ra);
      setpvalue(ra + 2, reinterpret_cast<void*>(uintptr_t(0)), 0);
    } else {
      SAVEPC();
      luaG_typeerror(L, ra, "iterate over");
    }
  }
  pc += insnD(insn);
  VM_NEXT();
}

CASE_FORGLOOP : {
  VM_INTERRUPT();
  uint32_t aux = *pc;
  StkId ra = RA;
  // A nil generator with a table behind it is the mark left by the prepare instructions for inline
  // traversal.
  if (ttisnil(ra) && ttistable(ra + 1)) {
    Table* h = hvalue(ra + 1);
    // The control slot holds the position to look at next. Positions run through the array part
    // and then the hash nodes: with sizearray = 4, position 6 is node[2].
    uintptr_t index = uintptr_t(ra[2].value.p);
    int nvars = int(aux & 0xff);
    if (aux & 0x80000000u) {
      // ipairs: consecutive integer keys from 1
      const TValue* v = luaH_getnum(h, int(index + 1));
      if (!ttisnil(v)) {
        setpvalue(ra + 2, reinterpret_cast<void*>(index + 1), 0);
        setnvalue(ra + 3, double(index + 1));
        ra[4] = *v;
        // The step yields a key and a value; loop variables beyond those two are set to nil.
        for (int i = 2; i < nvars; i++) setnilvalue(ra + 3 + i);
        pc += insnD(insn);
        VM_NEXT();
      }
      pc++;
      VM_NEXT();
    }
    int sizearray = h->sizearray;
    for (; index < uintptr_t(sizearray); index++)
      if (!ttisnil(&h->array[index])) {
        // Position + 1 is stored, so the next step starts after this element; nil entries passed
        // on the way are not visited again.
        setpvalue(ra + 2, reinterpret_cast<void*>(index + 1), 0);
        setnvalue(ra + 3, double(index + 1));
        ra[4] = h->array[index];
        for (int i = 2; i < nvars; i++) setnilvalue(ra + 3 + i);
        pc += insnD(insn);
        VM_NEXT();
      }
    int sizen = sizenode(h);
    for (; index < uintptr_t(sizearray + sizen); index++) {
      LuaNode* n = &h->node[index - uintptr_t(sizearray)];
      if (!ttisnil(&n->val)) {
        setpvalue(ra + 2, reinterpret_cast<void*>(index + 1), 0);
        ra[3] = n->key;
        ra[4] = n->val;
        for (int i = 2; i < nvars; i++) setnilvalue(ra + 3 + i);
        pc += insnD(insn);
        VM_NEXT();
      }
    }
    // Both parts are exhausted, so execution continues after the extra word, behind the loop.
    pc++;
    VM_NEXT();
  }
  // a generator function (or callable object)
  ra[3] = ra[0];
  // Generator, state and control are copied to fresh slots because the call overwrites its
  // function slot with results, while the originals are needed for the next step.
  ra[4] = ra[1];
  ra[5] = ra[2];
  L->top = ra + 6;
  {
    // the iterator (a function or a callable object) is called from this loop, so it may yield;
    // its return completes this step
    L->ci->savedpc = pc - 1;
    int r = luau_precall(L, ra + 3, int(aux & 0xff));
    if (r == 0) {
      // The flag goes on the callee's frame, which is current now; when that frame returns, RETURN
      // sees it and finishes the loop step in the caller.
      L->ci->flags |= CALLINFO_FORGLOOP;
      goto reentry;
    }
    if (r < 0) {
      L->ci->flags |= CALLINFO_FORGLOOP;  // the yielded C frame; the resume finishes the step
      return;
    }
    luau_finishforgloop(L);
    goto reentry;
  }
}

CASE_GETVARARGS : {
  StkId ra = RA;
  int b = insnB(insn) - 1;
  // The frame is laid out as function, old parameter slots, extra arguments, base. With the
  // function at 10, two parameters and base at 16, there are 16 - 10 - 2 - 1 = 3 extras, in slots
  // 13 to 15.
  int n = int(base - L->ci->func) - cl->l.p->numparams - 1;
  if (b == LUA_MULTRET) {
    ptrdiff_t rar = savestack(L, ra);
    VM_PROTECT(luaD_checkstack(L, n));
    ra = restorestack(L, rar);
    // Computed after the stack check, from the reloaded base.
    StkId src = base - n;
    for (int j = 0; j < n; j++) ra[j] = src[j];
    L->top = ra + n;
  } else {
    StkId src = base - n;
    for (int j = 0; j < b && j < n; j++) ra[j] = src[j];
    // Requested values beyond those passed become nil; when enough were passed this loop does not
    // run.
    for (int j = n; j < b; j++) setnilvalue(ra + j);
  }
  VM_NEXT();
}

CASE_PREPVARARGS : {
  int numparams = insnA(insn);
  Proto* p = cl->l.p;
  // move the fixed parameters above the extra ones; varargs stay just below the new base
  VM_PROTECT(luaD_checkstack(L, p->maxstacksize + numparams + 1));
  StkId fixed = base;
  // The call left L->top just past the arguments, so the new base starts there. It is read after
  // the stack check, which may have moved the stack.
  StkId nbase = L->top;
  for (int j = 0; j < numparams; j++) {
    nbase[j] = fixed[j];
    // The old copies are cleared so that the abandoned slots do not keep the parameters' values
    // alive.
    setnilvalue(fixed + j);
  }
  L->ci->base = nbase;
  L->ci->top = nbase + p->maxstacksize;
  L->base = nbase;
  L->top = L->ci->top;
  base = nbase;
  VM_NEXT();
}

CASE_FASTCALL:
CASE_FASTCALL1:
CASE_FASTCALL2:
CASE_FASTCALL2K:
CASE_FASTCALL3 : {
  // builtins run only in a safe environment; declining falls into the ordinary call sequence
  int op = VM_OPCODE(1);
  // These forms carry an extra word. It must be stepped over when the builtin declines, or it
  // would be executed as an instruction.
  bool hasaux = op != OP_FASTCALL && op != OP_FASTCALL1;
  int bfid = insnA(insn);
  luau_FastFunction f = luauF_table[bfid];
  if (f && cl->env->safeenv) {
    // C is the distance to the ordinary CALL that this instruction stands in for. That word
    // supplies the destination register and the argument and result counts.
    const uint32_t* callpc = pc + insnC(insn);
    uint32_t call = *callpc;
    StkId ra = base + insnA(call);
    int nparams = insnB(call) - 1;
    int nresults = insnC(call) - 1;
    StkId args;
    TValue* arg0;
    TValue kbuf[2];
    if (op == OP_FASTCALL) {
      // In the plain form the arguments are already laid out for the call; the first is passed
      // apart from the rest, as in the other forms.
      arg0 = ra + 1;
      args = ra + 2;
      if (nparams == LUA_MULTRET) nparams = int(L->top - ra - 1);
    } else {
      arg0 = RB;
      if (op == OP_FASTCALL1) {
        args = nullptr;
        nparams = 1;
      } else if (op == OP_FASTCALL2K) {
        kbuf[0] = k[*pc];
        args = kbuf;
        nparams = 2;
      } else if (op == OP_FASTCALL2) {
        args = base + *pc;
        nparams = 2;
      } else {
        // The second and third argument registers are packed into the low two bytes of the extra
        // word. They are copied to a local array because the builtin expects them adjacent.
        kbuf[0] = base[*pc & 0xff];
        kbuf[1] = base[(*pc >> 8) & 0xff];
        args = kbuf;
        nparams = 3;
      }
    }
    int n;
    VM_PROTECT(n = f(L, ra, arg0, nresults, args, nparams));
    if (n >= 0) {
      // Recomputed from the reloaded base, since the builtin may have moved the stack.
      ra = base + insnA(call);
      if (nresults == LUA_MULTRET)
        L->top = ra + n;
      else {
        for (int j = n; j < nresults; j++) setnilvalue(ra + j);
        L->top = L->ci->top;  // the arguments may have come from a call that moved it
      }
      // Success skips the fallback instructions and the CALL. A negative count means the builtin
      // declined, and the fallback runs as if this instruction were absent.
      pc = callpc + 1;
      VM_NEXT();
    }
  }
  if (hasaux) pc++;
  VM_NEXT();
}

CASE_FASTPCALL:
  VM_NEXT();  // declined: the fallback loads pcall or xpcall and calls it

CASE_CMPPROTO:
  // run-time proto ids belong to an inliner that this VM does not have: never equal
  pc += insnD(insn);
  VM_NEXT();

// Capture words are consumed by the closure handlers, so reaching one by dispatch is an error like
// the other opcodes here.
CASE_BREAK:
CASE_NATIVECALL:
CASE_CAPTURE:
CASE_NEWCLASSMEMBER:
CASE_NEWCLASS:
CASE_INVALID:
  SAVEPC();
  luaG_runerror(L, "unsupported instruction");
}

// Lands an error in the innermost protected call that this loop started above 'entry'; false when there is none.
static bool recover(lua_State* L, ptrdiff_t entry, unsigned short nCcalls, int status) {
  CallInfo* ch = nullptr;
  // Walks from the innermost frame outwards and stops above the entry frame, so a pcall belonging
  // to an outer run of the loop is not taken over. Both flags are required, since only frames set
  // up by the CALL handler carry the pair.
  for (CallInfo* ci = L->ci; ci > L->base_ci + entry; ci--)
    if ((ci->flags & (CALLINFO_HANDLE | CALLINFO_VMPCALL)) == (CALLINFO_HANDLE | CALLINFO_VMPCALL)) {
      ch = ci;
      break;
    }
  if (!ch) return false;
  // The error value lies on the part of the stack about to be discarded, so it is copied out
  // before the upvalues are closed and the top is reset.
  TValue err;
  if (status == LUA_ERRMEM)
    setsvalue(&err, L->global->memerrmsg);
  else if (status == LUA_ERRERR)
    setsvalue(&err, luaS_new(L, "error in error handling"));
  else
    err = L->top[-1];
  luaF_close(L, ch->base);
  L->status = 0;
  L->ci = ch;
  L->base = ch->base;
  // The C calls that the error cut short never lowered the counter, so the value from entry is put
  // back.
  L->nCcalls = nCcalls;
  // Adjusting the limit may reallocate the frame array, so the frame is remembered by index across
  // it.
  ptrdiff_t chi = ch - L->base_ci;
  luaD_restoreCIlimit(L);
  ch = L->base_ci + chi;
  L->top = ch->base;
  *L->top++ = err;
  // The continuation runs with the error as the single value on its frame and the failure status,
  // and luau_poscall hands its results to pcall's caller.
  int n = clvalue(ch->func)->c.cont(L, status);
  luau_poscall(L, L->top - n);
  if (ch->nresults != LUA_MULTRET) L->top = L->ci->top;
  return true;
}

void luau_execute(lua_State* L) {
  // Taken once, before the loop: the entry frame is kept as an index because the array may move,
  // and both values must describe the state before any callee ran.
  ptrdiff_t entry = L->ci - L->base_ci;
  unsigned short nCcalls = L->nCcalls;
  for (;;) {
    // a C++ exception from a C function comes back as an ordinary error carrying its message
    auto run = [&] { execute(L); };
    // After a recovery the loop calls execute again, which resumes at L->ci, the frame that called
    // pcall. A zero status covers a normal return as well as a yield, and an error with no handler
    // above the entry frame is thrown on to the outer caller.
    int status = luaD_protect(L, run);
    if (status == 0) return;
    if (!recover(L, entry, nCcalls, status)) luaD_throw(L, status);
  }
}

}  // namespace luau
