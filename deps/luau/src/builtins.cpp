// Builtins for the FASTCALL instructions. A builtin returns the number of
// results it wrote, or -1 to decline, in which case the ordinary call runs.
// Each one computes exactly what its library function computes, and declines
// whenever the library would convert an argument, raise an error, consult a
// metatable or need more stack than the frame has; the library then decides.
// The VM pads missing fixed results with nil.
#include "bytecode.h"
#include "core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace luau {

namespace {

// Argument i (0-based) of a call whose first argument is arg0 and the rest follow at args.
inline TValue* arg(TValue* arg0, StkId args, int i) { return i == 0 ? arg0 : args + (i - 1); }

// An omitted optional argument: absent or nil, as luaL_opt* reads it.
inline bool isNone(TValue* arg0, StkId args, int nparams, int i) { return i >= nparams || ttisnil(arg(arg0, args, i)); }

// luaL_checkinteger truncates to int; only values for which that is defined are taken here.
inline bool toInt(const TValue* o, int* out) {
  // The bounds are open and one wider than int at the low end, so a value that truncates into
  // range is taken: 2147483647.5 gives 2147483647 and -2147483648.5 gives -2147483648. The test is
  // negated so that NaN, which fails both comparisons, is refused before the cast.
  if (!ttisnumber(o)) return false;
  double d = nvalue(o);
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  *out = int(d);
  return true;
}

// bit32's argument conversion: modulo 2^32 through a 64-bit integer.
inline bool toUnsigned(const TValue* o, uint32_t* out) {
  // Fractions are dropped towards zero and the low 32 bits are kept: -1 becomes 4294967295 and
  // 4294967301 becomes 5. Casting the double straight to uint32_t would be undefined for both a
  // negative and an oversized value, hence the step through int64_t and the range test, which also
  // refuses NaN.
  if (!ttisnumber(o)) return false;
  double d = nvalue(o);
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  *out = uint32_t(int64_t(d));
  return true;
}

// Looks the event up directly in the metatable's own fields and counts any non-nil value as
// present. A value with no metatable gives false.
inline bool hasMeta(lua_State* L, const TValue* o, TMS event) {
  Table* mt = luaT_getmetatable(L, o);
  return mt && !ttisnil(luaH_getstr(mt, L->global->tmname[event]));
}

// Results that do not fit the frame go through the library, which grows the stack.
inline bool fits(lua_State* L, StkId res, int n) { return res + n <= L->ci->top; }

// ---- base library ----

int fAssert(lua_State*, StkId res, TValue* arg0, int nresults, StkId args, int nparams) {
  // A false or nil condition is declined, so the library raises the error. A negative nresults
  // means that every result is wanted; otherwise the count is capped, so three arguments with
  // nresults 2 copy only the first two.
  if (nparams < 1 || isfalsey(arg0)) return -1;
  // assert returns all of its arguments; res lies below them, so copying upwards is safe
  int n = nresults < 0 ? nparams : std::min(nparams, nresults);
  for (int i = 0; i < n; i++) res[i] = *arg(arg0, args, i);
  return n;
}

// The name comes from the type tag alone, through the shared ttname strings, so nothing is
// allocated. fTypeof passes the whole value on instead, which lets the name depend on more than
// the tag.
int fType(lua_State* L, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1) return -1;
  setsvalue(res, L->global->ttname[arg0->tt]);
  return 1;
}

int fTypeof(lua_State* L, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1) return -1;
  setsvalue(res, luaT_objtypenamestr(L, arg0));
  return 1;
}

// Compares without calling an equality metamethod. With at least two arguments the second is at
// args itself, because args starts after arg0.
int fRawequal(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 2) return -1;
  setbvalue(res, luaO_rawequalObj(arg0, args));
  return 1;
}

// No metatable is consulted, so a missing key simply gives nil, by way of the nil object that
// luaH_get points to.
int fRawget(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 2 || !ttistable(arg0)) return -1;
  *res = *luaH_get(hvalue(arg0), args);
  return 1;
}

int fRawset(lua_State* L, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 3 || !ttistable(arg0)) return -1;
  Table* h = hvalue(arg0);
  const TValue* key = args;
  // readonly tables, invalid keys and nil stores keep the library's behaviour
  if (h->readonly || ttisnil(key) || (ttisnumber(key) && nvalue(key) != nvalue(key)) || ttisnil(args + 1)) return -1;
  // The value and the table are copied out before the store, so neither the barrier nor the result
  // depends on the argument slots afterwards.
  TValue v = args[1];
  TValue t = *arg0;
  *luaH_set(L, h, key) = v;
  // The collector may already have scanned this table, so a store has to be reported to it;
  // without the barrier a newly stored object could be freed while the table still refers to it.
  // Every direct write into a table here needs this.
  luaC_barriert(L, h, &v);
  *res = t;
  return 1;
}

// Tables report their border from luaH_getn and strings their byte length. Any other type is
// declined, so the library answers for it.
int fRawlen(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1) return -1;
  if (ttistable(arg0))
    setnvalue(res, double(luaH_getn(hvalue(arg0))));
  else if (ttisstring(arg0))
    setnvalue(res, double(tsvalue(arg0)->len));
  else
    return -1;
  return 1;
}

int fGetmetatable(lua_State* L, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1) return -1;
  Table* mt = luaT_getmetatable(L, arg0);
  if (!mt) {
    setnilvalue(res);
    return 1;
  }
  // A metatable with a __metatable field hides itself: the caller receives that field's value in
  // place of the real table.
  const TValue* protectedMt = luaH_getstr(mt, L->global->tmname[TM_METATABLE]);
  if (ttisnil(protectedMt))
    sethvalue(res, mt);
  else
    *res = *protectedMt;
  return 1;
}

int fSetmetatable(lua_State* L, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 2 || !ttistable(arg0) || !(ttisnil(args) || ttistable(args))) return -1;
  Table* h = hvalue(arg0);
  // Changing a readonly table or one whose metatable has __metatable set is an error in the
  // library, so both cases go there before anything is modified.
  if (h->readonly || hasMeta(L, arg0, TM_METATABLE)) return -1;
  Table* mt = ttisnil(args) ? nullptr : hvalue(args);
  h->metatable = mt;
  luaC_objbarrier(L, h, mt);
  // The cached metamethod lookups of both tables are reset, so that the next lookup reads the
  // fields again. A stale cache could hide a metamethod that the new link makes visible.
  h->tmcache = 0;
  if (mt) mt->tmcache = 0;
  *res = *arg0;
  return 1;
}

int fTonumber(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 1) return -1;
  // Only the default base is handled, either omitted or given as the number 10. Another base, or a
  // base that is not a number, is left to the library.
  if (!isNone(arg0, args, nparams, 1) && !(ttisnumber(args) && nvalue(args) == 10)) return -1;
  double n;
  // A value that cannot be converted is an ordinary nil result and not a reason to decline.
  if (luaV_tonumber(arg0, &n))
    setnvalue(res, n);
  else
    setnilvalue(res);
  return 1;
}

int fTostring(lua_State* L, StkId res, TValue* arg0, int, StkId, int nparams) {
  // A __tostring field has to be called, which a builtin does not do, so it is checked before the
  // switch for every type, strings and numbers included.
  if (nparams < 1 || hasMeta(L, arg0, TM_TOSTRING)) return -1;
  switch (arg0->tt) {
    case LUA_TNIL:
      setsvalue(res, luaS_new(L, "nil"));
      return 1;
    case LUA_TBOOLEAN:
      setsvalue(res, luaS_new(L, arg0->value.b ? "true" : "false"));
      return 1;
    case LUA_TSTRING:
      *res = *arg0;
      return 1;
    case LUA_TNUMBER: {
      char buf[48];
      int n = luai_num2str(buf, nvalue(arg0));
      setsvalue(res, luaS_newlstr(L, buf, size_t(n)));
      return 1;
    }
    // Types without a fixed text, such as tables and functions, are formatted by the library.
    default:
      return -1;
  }
}

// select(n, ...) with one result wanted; the extra arguments are read from the frame.
int fSelect(lua_State* L, StkId res, TValue* arg0, int nresults, StkId, int) {
  if (nresults != 1) return -1;
  CallInfo* ci = L->ci;
  // The variable arguments lie directly below base, after the function slot and the fixed
  // parameters. With base 5 slots above func and one fixed parameter, 5 - 1 - 1 leaves 3 of them,
  // at base[-3] to base[-1].
  int nvar = int(ci->base - ci->func) - clvalue(ci->func)->l.p->numparams - 1;
  // Only the first character is looked at, so any string beginning with # asks for the count.
  // Other strings fail toInt below and are declined.
  if (ttisstring(arg0) && getstr(tsvalue(arg0))[0] == '#') {
    setnvalue(res, double(nvar));
    return 1;
  }
  int i;
  // Zero and negative positions are declined, which leaves counting from the end and the range
  // error to the library.
  if (!toInt(arg0, &i) || i < 1) return -1;
  // With 3 variable arguments, position 2 reads base[2 - 1 - 3], that is base[-2], the second of
  // them. A position past the last gives nil.
  if (i <= nvar)
    *res = ci->base[i - 1 - nvar];
  else
    setnilvalue(res);
  return 1;
}

// ---- math ----

template <double (*F)(double)>
int math1(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  // F is a template argument, so each operation becomes its own function with the signature the
  // table needs. Strings that look like numbers are declined, not converted.
  if (nparams < 1 || !ttisnumber(arg0)) return -1;
  setnvalue(res, F(nvalue(arg0)));
  return 1;
}

template <double (*F)(double, double)>
int math2(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 2 || !ttisnumber(arg0) || !ttisnumber(args)) return -1;
  setnvalue(res, F(nvalue(arg0), nvalue(args)));
  return 1;
}

// These wrappers give every operation one plain double signature to use as a template argument of
// math1 or math2, where the std names are overloaded for several types.
double absd(double x) { return std::fabs(x); }
double acosd(double x) { return std::acos(x); }
double asind(double x) { return std::asin(x); }
double atand(double x) { return std::atan(x); }
double ceild(double x) { return std::ceil(x); }
double coshd(double x) { return std::cosh(x); }
double cosd(double x) { return std::cos(x); }
double degd(double x) { return x / (M_PI / 180.0); }  // as Lua 5.1 and the library function compute it
double expd(double x) { return std::exp(x); }
double floord(double x) { return std::floor(x); }
double log10d(double x) { return std::log10(x); }
double radd(double x) { return x * (M_PI / 180.0); }
double sinhd(double x) { return std::sinh(x); }
double sind(double x) { return std::sin(x); }
double sqrtd(double x) { return std::sqrt(x); }
double tanhd(double x) { return std::tanh(x); }
double tand(double x) { return std::tan(x); }
// Zero, negative zero and NaN fail both comparisons and give 0.
double signd(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundd(double x) { return std::round(x); }
double atan2d(double y, double x) { return std::atan2(y, x); }
// The result takes the sign of the dividend: fmod(-5, 3) is -2. This differs from a floored
// modulo, which would give 1.
double fmodd(double a, double b) { return std::fmod(a, b); }
double powd(double a, double b) { return std::pow(a, b); }

int fLog(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 1 || !ttisnumber(arg0)) return -1;
  double x = nvalue(arg0);
  if (isNone(arg0, args, nparams, 1))
    setnvalue(res, std::log(x));
  else if (ttisnumber(args)) {
    double base = nvalue(args);
    // Bases 2 and 10 have their own functions because the quotient of two rounded logarithms can
    // miss an exact answer: log(1000) / log(10) comes out just below 3 in double arithmetic.
    setnvalue(res, base == 2 ? std::log2(x) : base == 10 ? std::log10(x) : std::log(x) / std::log(base));
  } else
    return -1;
  return 1;
}

int fFrexp(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1 || !ttisnumber(arg0)) return -1;
  int e;
  // Splits x into m * 2^e with the magnitude of m in [0.5, 1) for finite nonzero input: 8 gives
  // 0.5 and 4. The argument is read before either result slot is written.
  double m = std::frexp(nvalue(arg0), &e);
  setnvalue(res, m);
  setnvalue(res + 1, double(e));
  return 2;
}

int fModf(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1 || !ttisnumber(arg0)) return -1;
  double ip;
  double fp = std::modf(nvalue(arg0), &ip);
  setnvalue(res, ip);
  // Both parts keep the sign of the argument, so -3.25 gives -3 and -0.25. For an infinite
  // argument the fraction is set to plain 0, where modf would return a zero carrying the sign.
  setnvalue(res + 1, std::isinf(ip) ? 0.0 : fp);
  return 2;
}

int fLdexp(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  int e;
  if (nparams < 2 || !ttisnumber(arg0) || !toInt(args, &e)) return -1;
  setnvalue(res, std::ldexp(nvalue(arg0), e));
  return 1;
}

template <bool IsMax>
int fMinMax(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 1 || !ttisnumber(arg0)) return -1;
  double r = nvalue(arg0);
  // A comparison with NaN is false, so a NaN after the first argument is skipped while a NaN in
  // first place stays: max(1, NaN) is 1 and max(NaN, 1) is NaN. Nothing is written until every
  // argument has proved to be a number.
  for (int i = 1; i < nparams; i++) {
    if (!ttisnumber(args + i - 1)) return -1;
    double d = nvalue(args + i - 1);
    if (IsMax ? d > r : d < r) r = d;
  }
  setnvalue(res, r);
  return 1;
}

int fClamp(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 3 || !ttisnumber(arg0) || !ttisnumber(args) || !ttisnumber(args + 1)) return -1;
  double v = nvalue(arg0), lo = nvalue(args), hi = nvalue(args + 1);
  // Written as a negated test so that a NaN bound is declined as well as a reversed range. A NaN
  // value passes this line and is returned unchanged.
  if (!(lo <= hi)) return -1;
  setnvalue(res, v < lo ? lo : v > hi ? hi : v);
  return 1;
}

int fLerp(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 3 || !ttisnumber(arg0) || !ttisnumber(args) || !ttisnumber(args + 1)) return -1;
  double a = nvalue(arg0), b = nvalue(args), t = nvalue(args + 1);
  // At t = 1 the formula can miss b through rounding, for example when a is huge and b is small,
  // so the end point is returned directly.
  setnvalue(res, t == 1.0 ? b : a + (b - a) * t);
  return 1;
}

// Kind 0 tests for NaN, 1 for infinity and any other value for finiteness.
template <int Kind>
int fClassify(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1 || !ttisnumber(arg0)) return -1;
  double x = nvalue(arg0);
  setbvalue(res, Kind == 0 ? std::isnan(x) : Kind == 1 ? std::isinf(x) : std::isfinite(x));
  return 1;
}

// ---- bit32 ----

// band, bor, bxor and btest over any number of arguments.
template <int Kind>
int fBitFold(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  // The start value is the identity of the operation: all ones for the two and-folds, zero for or
  // and xor. With no arguments band therefore gives 4294967295, btest gives true, and bor and bxor
  // give 0.
  uint32_t r = Kind == 0 || Kind == 3 ? ~0u : 0u;
  for (int i = 0; i < nparams; i++) {
    uint32_t v;
    if (!toUnsigned(arg(arg0, args, i), &v)) return -1;
    r = Kind == 0 || Kind == 3 ? r & v : Kind == 1 ? r | v : r ^ v;
  }
  if (Kind == 3)
    setbvalue(res, r != 0);
  else
    setnvalue(res, double(r));
  return 1;
}

template <int Kind>
int fBitUnary(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  uint32_t v;
  if (nparams < 1 || !toUnsigned(arg0, &v)) return -1;
  // Kind 0 inverts, 1 counts leading zeros, 2 counts trailing zeros and 3 reverses the bytes. The
  // counting intrinsics are undefined for 0, so that input gets the full width of 32 explicitly.
  uint32_t r = Kind == 0   ? ~v
               : Kind == 1 ? (v ? unsigned(__builtin_clz(v)) : 32u)
               : Kind == 2 ? (v ? unsigned(__builtin_ctz(v)) : 32u)
                           : __builtin_bswap32(v);
  setnvalue(res, double(r));
  return 1;
}

// Positive counts shift left and negative ones right. Counts of 32 or more give 0 explicitly,
// because shifting a 32-bit value that far is undefined in C++. The count must not be INT_MIN,
// since it is negated here; fShift refuses that value first.
uint32_t shiftBits(uint32_t r, int i) {
  if (i < 0) {
    i = -i;
    return i >= 32 ? 0 : r >> i;
  }
  return i >= 32 ? 0 : r << i;
}

// 0 lshift, 1 rshift, 2 arshift, 3 lrotate, 4 rrotate
template <int Kind>
int fShift(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  uint32_t r;
  int i;
  if (nparams < 2 || !toUnsigned(arg0, &r) || !toInt(args, &i)) return -1;
  // the library negates the count, which is undefined for INT_MIN: it decides that case
  if (i == INT32_MIN) return -1;
  switch (Kind) {
    case 0:
      r = shiftBits(r, i);
      break;
    case 1:
      r = shiftBits(r, -i);
      break;
    case 2:
      // A negative count shifts left, and a clear top bit makes the arithmetic and logical right
      // shifts equal, so both cases share shiftBits. Otherwise the sign bit is copied in:
      // 0x80000000 by 4 gives 0xF8000000, and a count of 32 or more gives all ones.
      if (i < 0 || !(r & 0x80000000u))
        r = shiftBits(r, -i);
      else
        r = i >= 32 ? ~0u : uint32_t(int32_t(r) >> i);
      break;
    default: {
      // Masking reduces any count to 0..31, negative ones too: a left rotation by -1 becomes one
      // by 31. A right rotation is the left rotation by the negated count.
      int s = (Kind == 3 ? i : -i) & 31;
      // A zero rotation is skipped because the other half would shift by 32, which is undefined.
      if (s) r = (r << s) | (r >> (32 - s));
      break;
    }
  }
  setnvalue(res, double(r));
  return 1;
}

// The lowest n bits set: 8 gives 0xFF. Full width is a separate case, as shifting by 32 is
// undefined.
inline uint32_t maskBits(int n) { return n >= 32 ? ~0u : ~((~0u) << n); }

int fExtract(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  uint32_t r;
  int f, w = 1;
  if (nparams < 2 || !toUnsigned(arg0, &r) || !toInt(args, &f)) return -1;
  if (!isNone(arg0, args, nparams, 2) && !toInt(args + 1, &w)) return -1;
  // The field must lie within bits 0 to 31. The test subtracts from 32 because f + w could
  // overflow int for large arguments. Invalid fields are declined, so the library raises the
  // error.
  if (f < 0 || w <= 0 || f > 32 - w) return -1;
  setnvalue(res, double((r >> f) & maskBits(w)));
  return 1;
}

// bit32.extract with a constant field: the constant is f + 32 * (w - 1).
int fExtractK(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  uint32_t r;
  if (nparams < 2 || !toUnsigned(arg0, &r) || !ttisnumber(args)) return -1;
  int fw = truncInt32(nvalue(args));
  // Undoes the packing: field 4 with width 8 is stored as 4 + 32 * 7 = 228, where 228 & 31 gives 4
  // and (228 >> 5) + 1 gives 8.
  int f = fw & 31, w = (fw >> 5) + 1;
  if (f + w > 32) return -1;
  setnvalue(res, double((r >> f) & maskBits(w)));
  return 1;
}

int fReplace(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  uint32_t r, v;
  int f, w = 1;
  if (nparams < 3 || !toUnsigned(arg0, &r) || !toUnsigned(args, &v) || !toInt(args + 1, &f)) return -1;
  if (!isNone(arg0, args, nparams, 3) && !toInt(args + 2, &w)) return -1;
  if (f < 0 || w <= 0 || f > 32 - w) return -1;
  uint32_t m = maskBits(w);
  // Clears the field in r, then inserts the low w bits of v: r = 0xFF, v = 0x12, f = 4 and w = 4
  // keep 0x0F and insert 2, which gives 0x2F. Higher bits of v are masked off so that they cannot
  // spill past the field.
  setnvalue(res, double((r & ~(m << f)) | ((v & m) << f)));
  return 1;
}

// ---- string ----

inline int posrelat(int pos, size_t len) {
  // Turns a position counted from the end into one counted from 1: for length 5, -1 gives 5 and -5
  // gives 1. Positions before the start give 0, so the result is never negative. It can still
  // exceed the length, which callers have to clamp.
  if (pos >= 0) return pos;
  if (0u - size_t(pos) > len) return 0;
  return int(len) + pos + 1;
}

int fStrlen(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  if (nparams < 1 || !ttisstring(arg0)) return -1;
  setnvalue(res, double(tsvalue(arg0)->len));
  return 1;
}

int fStrbyte(lua_State* L, StkId res, TValue* arg0, int nresults, StkId args, int nparams) {
  if (nparams < 1 || !ttisstring(arg0)) return -1;
  // The bytes are read through this pointer and not through arg0, because a result slot may be the
  // one that held the string.
  TString* s = tsvalue(arg0);
  size_t l = s->len;
  int i = 1, j;
  if (!isNone(arg0, args, nparams, 1) && !toInt(args, &i)) return -1;
  int posi = posrelat(i, l);
  j = posi;
  if (!isNone(arg0, args, nparams, 2) && !toInt(args + 1, &j)) return -1;
  // Without an end position only the byte at the start position is returned. The end is taken from
  // posi before it is clamped, so position 0 gives the empty range 1..0 and no results.
  int pose = isNone(arg0, args, nparams, 2) ? posi : posrelat(j, l);
  if (posi <= 0) posi = 1;
  if (size_t(pose) > l) pose = int(l);
  int n = posi > pose ? 0 : pose - posi + 1;
  int want = nresults < 0 ? n : std::min(n, nresults);
  if (!fits(L, res, want)) return -1;
  for (int k = 0; k < want; k++) setnvalue(res + k, double(uint8_t(getstr(s)[posi + k - 1])));
  return want;
}

int fStrchar(lua_State* L, StkId res, TValue* arg0, int, StkId args, int nparams) {
  char buf[32];
  // The characters are gathered in a fixed buffer, so longer argument lists are left to the
  // library.
  if (nparams > int(sizeof(buf))) return -1;
  for (int i = 0; i < nparams; i++) {
    int c;
    // The round trip through unsigned char refuses codes outside 0..255, such as 256, which would
    // become 0, and -1, which would become 255.
    if (!toInt(arg(arg0, args, i), &c) || (unsigned char)c != c) return -1;
    buf[i] = char(c);
  }
  setsvalue(res, luaS_newlstr(L, buf, size_t(nparams)));
  return 1;
}

int fStrsub(lua_State* L, StkId res, TValue* arg0, int, StkId args, int nparams) {
  int i, j = -1;
  if (nparams < 2 || !ttisstring(arg0) || !toInt(args, &i)) return -1;
  if (!isNone(arg0, args, nparams, 2) && !toInt(args + 1, &j)) return -1;
  TString* s = tsvalue(arg0);
  size_t l = s->len;
  int start = posrelat(i, l), end = posrelat(j, l);
  if (start < 1) start = 1;
  if (end > int(l)) end = int(l);
  // When the range covers the whole string the existing string is returned without creating one.
  // For "hello", sub(-3) gives start 3 and end 5 and copies three bytes.
  if (start == 1 && end == int(l))
    *res = *arg0;
  else if (start <= end)
    setsvalue(res, luaS_newlstr(L, getstr(s) + start - 1, size_t(end - start + 1)));
  else
    setsvalue(res, luaS_newlstr(L, "", 0));
  return 1;
}

// ---- table ----

// table.insert(t, v): an append.
int fInsert(lua_State* L, StkId, TValue* arg0, int, StkId args, int nparams) {
  // The form with a position has three arguments and moves elements, so it is declined, as is
  // appending nil.
  if (nparams != 2 || !ttistable(arg0) || ttisnil(args)) return -1;
  Table* h = hvalue(arg0);
  if (h->readonly) return -1;
  TValue v = *args;
  // The new element goes one past the border that luaH_getn reports, so an empty table receives it
  // at index 1.
  int n = luaH_getn(h);
  *luaH_setnum(L, h, n + 1) = v;
  luaC_barriert(L, h, &v);
  return 0;
}

int fUnpack(lua_State* L, StkId res, TValue* arg0, int nresults, StkId args, int nparams) {
  if (nparams < 1 || !ttistable(arg0)) return -1;
  Table* h = hvalue(arg0);
  int i = 1, e;
  if (!isNone(arg0, args, nparams, 1) && !toInt(args, &i)) return -1;
  if (isNone(arg0, args, nparams, 2))
    e = luaH_getn(h);
  else if (!toInt(args + 1, &e))
    return -1;
  // The size is computed in 64 bits first, as a range such as -2147483648 to 2147483647 would
  // overflow int. More than 255 values are declined, which keeps n within the local array below.
  // An empty range returns no results.
  int n = i > e ? 0 : (int64_t(e) - i + 1 > 255 ? -1 : e - i + 1);
  if (n < 0) return -1;
  int want = nresults < 0 ? n : std::min(n, nresults);
  if (!fits(L, res, want)) return -1;
  // the values are read before any is written: the table may sit in a result slot
  TValue vals[255];
  for (int k = 0; k < want; k++) vals[k] = *luaH_getnum(h, i + k);
  for (int k = 0; k < want; k++) res[k] = vals[k];
  return want;
}

// ---- vector ----

inline bool vec(const TValue* o, float v[3]) {
  if (!ttisvector(o)) return false;
  v[0] = o->value.v[0];
  v[1] = o->value.v[1];
  v[2] = vz(o);
  return true;
}

int fVector(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  if (nparams < 2 || !ttisnumber(arg0) || !ttisnumber(args)) return -1;
  // An omitted or nil third component is 0; any other value has to be a number. All three are
  // narrowed from double to float when stored.
  double z = 0.0;
  if (!isNone(arg0, args, nparams, 2)) {
    if (!ttisnumber(args + 1)) return -1;
    z = nvalue(args + 1);
  }
  setvvalue(res, float(nvalue(arg0)), float(nvalue(args)), float(z));
  return 1;
}

int fMagnitude(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  float v[3];
  if (nparams < 1 || !vec(arg0, v)) return -1;
  // The squares are added in float and only the sum is widened before the root: (3, 4, 0) gives 25
  // and then 5.
  setnvalue(res, std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  return 1;
}

int fNormalize(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  float v[3];
  if (nparams < 1 || !vec(arg0, v)) return -1;
  // One reciprocal scales all three components. A zero vector has an infinite reciprocal, and 0
  // times infinity makes each component NaN.
  float invSqrt = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  setvvalue(res, v[0] * invSqrt, v[1] * invSqrt, v[2] * invSqrt);
  return 1;
}

int fCross(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  float a[3], b[3];
  if (nparams < 2 || !vec(arg0, a) || !vec(args, b)) return -1;
  // The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and
  // swapping them gives (0, 0, -1).
  setvvalue(res, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  return 1;
}

int fDot(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  float a[3], b[3];
  if (nparams < 2 || !vec(arg0, a) || !vec(args, b)) return -1;
  setnvalue(res, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  return 1;
}

float ffloor(float x) { return std::floor(x); }
float fceil(float x) { return std::ceil(x); }
float fabsv(float x) { return std::fabs(x); }
float fsign(float x) { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }

// Applies F to each component separately; the component is passed as float, so no double rounding
// step comes in between.
template <float (*F)(float)>
int fVecMap(lua_State*, StkId res, TValue* arg0, int, StkId, int nparams) {
  float v[3];
  if (nparams < 1 || !vec(arg0, v)) return -1;
  setvvalue(res, F(v[0]), F(v[1]), F(v[2]));
  return 1;
}

int fVecClamp(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  float v[3], mn[3], mx[3];
  if (nparams < 3 || !vec(arg0, v) || !vec(args, mn) || !vec(args + 1, mx)) return -1;
  float r[3];
  for (int i = 0; i < 3; i++) {
    // Each axis needs an ordered pair of bounds, and NaN bounds fail too. Results collect in r, so
    // declining at a later axis leaves res unwritten and the arguments intact for the library
    // call.
    if (!(mn[i] <= mx[i])) return -1;
    r[i] = v[i] < mn[i] ? mn[i] : v[i] > mx[i] ? mx[i] : v[i];
  }
  setvvalue(res, r[0], r[1], r[2]);
  return 1;
}

template <bool IsMax>
int fVecMinMax(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  float r[3];
  if (nparams < 1 || !vec(arg0, r)) return -1;
  for (int i = 1; i < nparams; i++) {
    float b[3];
    if (!vec(args + i - 1, b)) return -1;
    // Components are compared independently, so the result may equal none of the inputs: the
    // maximum of (1, 5, 0) and (3, 2, 0) is (3, 5, 0).
    for (int c = 0; c < 3; c++)
      if (IsMax ? b[c] > r[c] : b[c] < r[c]) r[c] = b[c];
  }
  setvvalue(res, r[0], r[1], r[2]);
  return 1;
}

int fVecLerp(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  float a[3], b[3];
  if (nparams < 3 || !vec(arg0, a) || !vec(args, b) || !ttisnumber(args + 1)) return -1;
  float t = float(nvalue(args + 1));
  setvvalue(res, a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t);
  return 1;
}

// ---- buffer ----

// The byte offset of an access of 'size' bytes, when it lies inside the buffer.
inline bool bufferSlot(TValue* arg0, StkId args, int nparams, size_t size, char** at) {
  if (nparams < 2 || !ttisbuffer(arg0) || !ttisnumber(args)) return false;
  Buffer* b = bufvalue(arg0);
  size_t len = b->len;
  double d = nvalue(args);
  // The order of the tests matters: NaN and negative offsets go first, d is bounded by the length
  // before it is cast, and size > len is refused before len - size could wrap around. With 8 bytes
  // and size 4, offset 4 passes and 5 is declined. A fraction is dropped, so 3.7 addresses byte 3.
  if (!(d >= 0) || d > double(len) || size > len || double(int64_t(d)) != std::floor(d) || size_t(d) > len - size)
    return false;
  *at = b->data + size_t(d);
  return true;
}

template <typename T>
int fBufRead(lua_State*, StkId res, TValue* arg0, int, StkId args, int nparams) {
  char* at;
  if (!bufferSlot(arg0, args, nparams, sizeof(T), &at)) return -1;
  T v;
  // Copied with memcpy because the offset need not be aligned for T. The bytes are taken in the
  // machine's own order, as fBufWrite stores them.
  memcpy(&v, at, sizeof(T));
  setnvalue(res, double(v));
  return 1;
}

template <typename T>
int fBufWrite(lua_State*, StkId, TValue* arg0, int, StkId args, int nparams) {
  char* at;
  if (nparams < 3 || !ttisnumber(args + 1) || !bufferSlot(arg0, args, nparams, sizeof(T), &at)) return -1;
  double d = nvalue(args + 1);
  T v;
  // Integers keep their low bits, so writing 300 as one byte stores 44 and -1 stores 255.
  // Floating-point types take the other branch, where a 32-bit float rounds the value.
  if constexpr (sizeof(T) < 8 && !std::is_floating_point_v<T>) {
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return -1;
    v = T(uint32_t(int64_t(d)));  // integers wrap
  } else
    v = T(d);
  memcpy(at, &v, sizeof(T));
  return 0;
}

struct Table256 {
  // Indexed by builtin number. Entries that the constructor does not assign stay null, meaning
  // there is no fast version, so a caller has to test the entry before calling it.
  luau_FastFunction f[256] = {};
  Table256() {
    f[LBF_ASSERT] = fAssert;
    f[LBF_MATH_ABS] = math1<absd>;
    f[LBF_MATH_ACOS] = math1<acosd>;
    f[LBF_MATH_ASIN] = math1<asind>;
    f[LBF_MATH_ATAN2] = math2<atan2d>;
    f[LBF_MATH_ATAN] = math1<atand>;
    f[LBF_MATH_CEIL] = math1<ceild>;
    f[LBF_MATH_COSH] = math1<coshd>;
    f[LBF_MATH_COS] = math1<cosd>;
    f[LBF_MATH_DEG] = math1<degd>;
    f[LBF_MATH_EXP] = math1<expd>;
    f[LBF_MATH_FLOOR] = math1<floord>;
    f[LBF_MATH_FMOD] = math2<fmodd>;
    f[LBF_MATH_FREXP] = fFrexp;
    f[LBF_MATH_LDEXP] = fLdexp;
    f[LBF_MATH_LOG10] = math1<log10d>;
    f[LBF_MATH_LOG] = fLog;
    f[LBF_MATH_MAX] = fMinMax<true>;
    f[LBF_MATH_MIN] = fMinMax<false>;
    f[LBF_MATH_MODF] = fModf;
    f[LBF_MATH_POW] = math2<powd>;
    f[LBF_MATH_RAD] = math1<radd>;
    f[LBF_MATH_SINH] = math1<sinhd>;
    f[LBF_MATH_SIN] = math1<sind>;
    f[LBF_MATH_SQRT] = math1<sqrtd>;
    f[LBF_MATH_TANH] = math1<tanhd>;
    f[LBF_MATH_TAN] = math1<tand>;
    // The template numbers here and below select the branch inside fShift, fBitFold and fBitUnary,
    // so they must be changed together with those functions.
    f[LBF_BIT32_ARSHIFT] = fShift<2>;
    f[LBF_BIT32_BAND] = fBitFold<0>;
    f[LBF_BIT32_BNOT] = fBitUnary<0>;
    f[LBF_BIT32_BOR] = fBitFold<1>;
    f[LBF_BIT32_BXOR] = fBitFold<2>;
    f[LBF_BIT32_BTEST] = fBitFold<3>;
    f[LBF_BIT32_EXTRACT] = fExtract;
    f[LBF_BIT32_LROTATE] = fShift<3>;
    f[LBF_BIT32_LSHIFT] = fShift<0>;
    f[LBF_BIT32_REPLACE] = fReplace;
    f[LBF_BIT32_RROTATE] = fShift<4>;
    f[LBF_BIT32_RSHIFT] = fShift<1>;
    f[LBF_TYPE] = fType;
    f[LBF_STRING_BYTE] = fStrbyte;
    f[LBF_STRING_CHAR] = fStrchar;
    f[LBF_STRING_LEN] = fStrlen;
    f[LBF_TYPEOF] = fTypeof;
    f[LBF_STRING_SUB] = fStrsub;
    f[LBF_MATH_CLAMP] = fClamp;
    f[LBF_MATH_SIGN] = math1<signd>;
    f[LBF_MATH_ROUND] = math1<roundd>;
    f[LBF_RAWSET] = fRawset;
    f[LBF_RAWGET] = fRawget;
    f[LBF_RAWEQUAL] = fRawequal;
    f[LBF_TABLE_INSERT] = fInsert;
    f[LBF_TABLE_UNPACK] = fUnpack;
    f[LBF_VECTOR] = fVector;
    f[LBF_BIT32_COUNTLZ] = fBitUnary<1>;
    f[LBF_BIT32_COUNTRZ] = fBitUnary<2>;
    f[LBF_SELECT_VARARG] = fSelect;
    f[LBF_RAWLEN] = fRawlen;
    f[LBF_BIT32_EXTRACTK] = fExtractK;
    f[LBF_GETMETATABLE] = fGetmetatable;
    f[LBF_SETMETATABLE] = fSetmetatable;
    f[LBF_TONUMBER] = fTonumber;
    f[LBF_TOSTRING] = fTostring;
    f[LBF_BIT32_BYTESWAP] = fBitUnary<3>;
    // Reads exist in signed and unsigned forms but integer writes only in unsigned ones, because
    // the stored bits are the same: a byte written as -1 or 255 reads back as -1 here and as 255
    // through the unsigned reader.
    f[LBF_BUFFER_READI8] = fBufRead<int8_t>;
    f[LBF_BUFFER_READU8] = fBufRead<uint8_t>;
    f[LBF_BUFFER_WRITEU8] = fBufWrite<uint8_t>;
    f[LBF_BUFFER_READI16] = fBufRead<int16_t>;
    f[LBF_BUFFER_READU16] = fBufRead<uint16_t>;
    f[LBF_BUFFER_WRITEU16] = fBufWrite<uint16_t>;
    f[LBF_BUFFER_READI32] = fBufRead<int32_t>;
    f[LBF_BUFFER_READU32] = fBufRead<uint32_t>;
    f[LBF_BUFFER_WRITEU32] = fBufWrite<uint32_t>;
    f[LBF_BUFFER_READF32] = fBufRead<float>;
    f[LBF_BUFFER_WRITEF32] = fBufWrite<float>;
    f[LBF_BUFFER_READF64] = fBufRead<double>;
    f[LBF_BUFFER_WRITEF64] = fBufWrite<double>;
    f[LBF_VECTOR_MAGNITUDE] = fMagnitude;
    f[LBF_VECTOR_NORMALIZE] = fNormalize;
    f[LBF_VECTOR_CROSS] = fCross;
    f[LBF_VECTOR_DOT] = fDot;
    f[LBF_VECTOR_FLOOR] = fVecMap<ffloor>;
    f[LBF_VECTOR_CEIL] = fVecMap<fceil>;
    f[LBF_VECTOR_ABS] = fVecMap<fabsv>;
    f[LBF_VECTOR_SIGN] = fVecMap<fsign>;
    f[LBF_VECTOR_CLAMP] = fVecClamp;
    f[LBF_VECTOR_MIN] = fVecMinMax<false>;
    f[LBF_VECTOR_MAX] = fVecMinMax<true>;
    f[LBF_MATH_LERP] = fLerp;
    f[LBF_VECTOR_LERP] = fVecLerp;
    f[LBF_MATH_ISNAN] = fClassify<0>;
    f[LBF_MATH_ISINF] = fClassify<1>;
    f[LBF_MATH_ISFINITE] = fClassify<2>;
  }
};

// Filled by its constructor during static initialisation, so initialisers in other source files
// must not rely on its entries being set yet.
const Table256 kTable;

}  // namespace

// The functions above have internal linkage, so they are reached from elsewhere through this
// pointer. Both the pointer and the entries are const.
const luau_FastFunction* const luauF_tablePtr = kTable.f;

}  // namespace luau
