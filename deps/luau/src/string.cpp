// Interned strings, number formatting and parsing, and chunk ids.
#include "core.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace luau {

// The string hash of the format description (the one behind the compiler's slot hints), sampling
// long strings: node positions, and so traversal order, then follow the reference layout.
static uint32_t hashstr(const char* s, size_t l) {
  uint32_t h = uint32_t(l);
  size_t step = (l >> 5) + 1;
  for (size_t l1 = l; l1 >= step; l1 -= step) h ^= (h << 5) + (h >> 2) + uint8_t(s[l1 - 1]);
  return h;
}

void luaS_resize(lua_State* L, int newsize) {
  global_State* g = L->global;
  // a sweep in progress walks the buckets by position: it starts over, which only revisits survivors
  g->sweepstrpos = 0;
  TString** nh = luaM_newarray<TString*>(L, newsize);
  for (int i = 0; i < newsize; i++) nh[i] = nullptr;
  for (int i = 0; i < g->strt.size; i++) {
    TString* p = g->strt.hash[i];
    while (p) {
      TString* next = p->hnext;
      uint32_t h = p->hash & uint32_t(newsize - 1);
      p->hnext = nh[h];
      nh[h] = p;
      p = next;
    }
  }
  luaM_freearray(L, g->strt.hash, g->strt.size);
  g->strt.hash = nh;
  g->strt.size = newsize;
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
  global_State* g = L->global;
  if (l > (1u << 30)) luaG_runerror(L, "string length overflow");
  uint32_t h = hashstr(str, l);
  for (TString* s = g->strt.hash[h & uint32_t(g->strt.size - 1)]; s; s = s->hnext)
    if (s->len == l && memcmp(str, s->data, l) == 0) {
      // a string found dead by the pending sweep comes back to life
      uint8_t other = uint8_t(3 & ~g->currentwhite);
      if (s->marked & other) s->marked = uint8_t((s->marked & ~3) | g->currentwhite);
      return s;
    }
  TString* s = static_cast<TString*>(luaM_alloc(L, offsetof(TString, data) + l + 1));
  s->tt = LUA_TSTRING;
  s->marked = g->currentwhite;
  s->memcat = L->activememcat;
  s->next = nullptr;
  s->atom = ATOM_UNDEF;
  s->hash = h;
  s->len = uint32_t(l);
  memcpy(s->data, str, l);
  s->data[l] = 0;
  uint32_t b = h & uint32_t(g->strt.size - 1);
  s->hnext = g->strt.hash[b];
  g->strt.hash[b] = s;
  g->strt.nuse++;
  if (g->strt.nuse > uint32_t(g->strt.size) && g->strt.size <= (1 << 29)) luaS_resize(L, g->strt.size * 2);
  return s;
}

void luaS_free(lua_State* L, TString* ts) { luaM_free(L, ts, offsetof(TString, data) + ts->len + 1); }

int16_t luaS_atom(lua_State* L, TString* ts) {
  if (ts->atom == ATOM_UNDEF) {
    auto cb = L->global->cb.useratom;
    ts->atom = cb ? cb(L, ts->data, ts->len) : int16_t(-1);
  }
  return ts->atom;
}

// Shortest digits that read back as n, laid out as JavaScript does: fixed notation
// for decimal exponents from -7 to 20, else d.ddde+x.
int luai_num2str(char* buf, double n) {
  if (n == 0) return snprintf(buf, 48, std::signbit(n) ? "-0" : "0");
  // the common case, an integer in int32 range, needs neither floor nor 64-bit division
  if (n >= -2147483648.0 && n <= 2147483647.0 && double(int32_t(n)) == n) {
    int32_t v = int32_t(n);
    uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    char digits[10];
    int nd = 0;
    do {
      digits[nd++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    char* o = buf;
    if (v < 0) *o++ = '-';
    while (nd) *o++ = digits[--nd];
    *o = 0;
    return int(o - buf);
  }
  if (std::isnan(n)) return snprintf(buf, 48, "nan");
  if (std::isinf(n)) return snprintf(buf, 48, n > 0 ? "inf" : "-inf");
  // integers print directly: every one below 2^53 is exact and shortest
  if (n == std::floor(n) && std::fabs(n) < 9007199254740992.0) {
    long long v = (long long)n;
    char digitsbuf[24];
    int nd = 0;
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    do {
      digitsbuf[nd++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    if (nd <= 21) {
      char* o = buf;
      if (v < 0) *o++ = '-';
      while (nd) *o++ = digitsbuf[--nd];
      *o = 0;
      return int(o - buf);
    }
  }
  char tmp[48];
  int prec = 14;
  snprintf(tmp, sizeof(tmp), "%.*e", prec, n);
  if (strtod(tmp, nullptr) == n) {
    // fifteen digits suffice; the shortest may have fewer
    for (prec = 0; prec < 14; prec++) {
      snprintf(tmp, sizeof(tmp), "%.*e", prec, n);
      if (strtod(tmp, nullptr) == n) break;
    }
    if (prec == 14) snprintf(tmp, sizeof(tmp), "%.*e", prec, n);
  } else {
    for (prec = 15; prec < 16; prec++) {
      snprintf(tmp, sizeof(tmp), "%.*e", prec, n);
      if (strtod(tmp, nullptr) == n) break;
    }
    if (prec == 16) snprintf(tmp, sizeof(tmp), "%.*e", prec, n);
  }
  // tmp: [-]d.ddddde[+-]xx
  char digits[24];
  int nd = 0;
  const char* p = tmp;
  bool neg = false;
  if (*p == '-') neg = true, p++;
  for (; *p && *p != 'e'; p++)
    if (*p != '.') digits[nd++] = *p;
  int exp = atoi(p + 1);
  while (nd > 1 && digits[nd - 1] == '0') nd--;
  char* o = buf;
  if (neg) *o++ = '-';
  int point = exp + 1;  // digits before the decimal point
  if (point > 0 && point <= 21) {
    for (int i = 0; i < point; i++) *o++ = i < nd ? digits[i] : '0';
    if (nd > point) {
      *o++ = '.';
      for (int i = point; i < nd; i++) *o++ = digits[i];
    }
  } else if (point <= 0 && point > -6) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -point; i++) *o++ = '0';
    for (int i = 0; i < nd; i++) *o++ = digits[i];
  } else {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      for (int i = 1; i < nd; i++) *o++ = digits[i];
    }
    o += snprintf(o, 8, "e%c%d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  }
  *o = 0;
  return int(o - buf);
}

bool luaO_str2d(const char* s, double* result) {
  const char* p = s;
  while (isspace((unsigned char)*p)) p++;
  bool neg = false;
  const char* q = p;
  if (*q == '-')
    neg = true, q++;
  else if (*q == '+')
    q++;
  double v;
  char* end;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
    // strtod rounds hex digits and hex fractions with a binary exponent once, correctly, as the lexer does
    if (!isxdigit((unsigned char)q[2]) && !(q[2] == '.' && isxdigit((unsigned char)q[3]))) return false;
    v = strtod(p, &end);
  } else if (q[0] == '0' && (q[1] == 'b' || q[1] == 'B')) {
    q += 2;
    if (*q != '0' && *q != '1') return false;
    double dv = 0;
    while (*q == '0' || *q == '1') dv = dv * 2 + (*q++ - '0');
    v = neg ? -dv : dv;
    end = const_cast<char*>(q);
  } else {
    v = strtod(p, &end);
    if (end == p) return false;
  }
  while (isspace((unsigned char)*end)) end++;
  if (*end != 0) return false;
  *result = v;
  return true;
}

const char* luaO_chunkid(char* buf, size_t buflen, const char* source, size_t srclen) {
  if (*source == '=') {
    size_t l = srclen - 1;
    if (l >= buflen) l = buflen - 1;
    memcpy(buf, source + 1, l);
    buf[l] = 0;
  } else if (*source == '@') {
    if (srclen <= buflen) {
      memcpy(buf, source + 1, srclen - 1);
      buf[srclen - 1] = 0;
    } else {
      // "..." plus the tail
      size_t keep = buflen - 4;
      memcpy(buf, "...", 3);
      memcpy(buf + 3, source + srclen - keep, keep);
      buf[3 + keep] = 0;
    }
  } else {
    const char* nl = strchr(source, '\n');
    size_t maxlen = buflen - sizeof("[string \"...\"]");
    size_t l = nl ? size_t(nl - source) : srclen;
    bool cut = nl != nullptr || l > maxlen;
    if (l > maxlen) l = maxlen;
    strcpy(buf, "[string \"");
    memcpy(buf + 9, source, l);
    buf[9 + l] = 0;
    if (cut) strcat(buf, "...");
    strcat(buf, "\"]");
  }
  return buf;
}

}  // namespace luau
