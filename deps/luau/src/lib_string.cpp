// The string library: byte and character functions, patterns (find, match,
// gmatch, gsub), format, split, and binary pack / unpack / packsize.
#include "core.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace luau;

namespace {

// Implements string handling for Lua scripts: byte operations, a backtracking pattern matcher,
// printf-style formatting, and conversion between values and binary layouts. Scripts count
// positions from 1 and may count from the end with negative numbers, which posrelat turns into
// forward positions before the callers clamp them. The pattern functions fill a MatchState with
// prepstate, reset its level before each attempt and run match, then read the captures from the
// same state. Packing, unpacking and size calculation all read their format through getdetails, so
// the three agree on sizes and alignment.
int posrelat(int pos, size_t len) {
  if (pos >= 0) return pos;
  // The magnitude is computed unsigned, so the most negative int does not overflow. For length 5,
  // -1 becomes 5 and -6 becomes 0, meaning before the start.
  if (0u - size_t(pos) > len) return 0;
  return int(len) + pos + 1;
}

int str_len(lua_State* L) {
  size_t l;
  luaL_checklstring(L, 1, &l);
  lua_pushinteger(L, int(l));
  return 1;
}

int str_sub(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int start = posrelat(luaL_checkinteger(L, 2), l);
  int end = posrelat(luaL_optinteger(L, 3, -1), l);
  // Out-of-range ends are clamped, not rejected. sub("hello", 2, -2) has start 2 and end 4, giving
  // "ell"; crossed ends give an empty string.
  if (start < 1) start = 1;
  if (end > int(l)) end = int(l);
  if (start <= end)
    lua_pushlstring(L, s + start - 1, size_t(end - start + 1));
  else
    lua_pushliteral(L, "");
  return 1;
}

int str_reverse(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Strbuf b;
  char* p = luaL_buffinitsize(L, &b, l);
  for (size_t i = 0; i < l; i++) p[i] = s[l - i - 1];
  luaL_pushresultsize(&b, l);
  return 1;
}

int str_lower(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Strbuf b;
  char* p = luaL_buffinitsize(L, &b, l);
  // tolower is defined only for EOF and unsigned char values, so bytes from 128 up must be cast
  // before the call.
  for (size_t i = 0; i < l; i++) p[i] = char(tolower((unsigned char)s[i]));
  luaL_pushresultsize(&b, l);
  return 1;
}

int str_upper(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  luaL_Strbuf b;
  char* p = luaL_buffinitsize(L, &b, l);
  for (size_t i = 0; i < l; i++) p[i] = char(toupper((unsigned char)s[i]));
  luaL_pushresultsize(&b, l);
  return 1;
}

int str_rep(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int n = luaL_checkinteger(L, 2);
  // Returning early also makes sure the division below never has a zero divisor.
  if (n <= 0 || l == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  // The limit is tested by division, because the product itself could overflow. The result may be
  // at most 2^30 bytes.
  if (l > (1u << 30) / size_t(n)) luaL_error(L, "string length overflow");
  size_t total = l * size_t(n);
  luaL_Strbuf b;
  char* p = luaL_buffinitsize(L, &b, total);
  for (int i = 0; i < n; i++) memcpy(p + size_t(i) * l, s, l);
  luaL_pushresultsize(&b, total);
  return 1;
}

int str_byte(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int posi = posrelat(luaL_optinteger(L, 2, 1), l);
  // The end defaults to the start, so byte(s, i) returns a single value.
  int pose = posrelat(luaL_optinteger(L, 3, posi), l);
  if (posi <= 0) posi = 1;
  if (size_t(pose) > l) pose = int(l);
  if (posi > pose) return 0;
  int n = pose - posi + 1;
  // Each byte becomes its own result, so the stack must grow to hold the whole slice.
  luaL_checkstack(L, n, "string slice too long");
  for (int i = 0; i < n; i++) lua_pushinteger(L, (unsigned char)s[posi + i - 1]);
  return n;
}

int str_char(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Strbuf b;
  char* p = luaL_buffinitsize(L, &b, size_t(n));
  for (int i = 1; i <= n; i++) {
    int c = luaL_checkinteger(L, i);
    // The cast changes a number outside 0..255, which makes the comparison fail.
    luaL_argcheck(L, (unsigned char)c == c, i, "invalid value");
    p[i - 1] = char(c);
  }
  luaL_pushresultsize(&b, size_t(n));
  return 1;
}

// ---- patterns ----

constexpr char L_ESC = '%';
constexpr const char* SPECIALS = "^$*+?.([%-";
constexpr int CAP_UNFINISHED = -1;
constexpr int CAP_POSITION = -2;
// Bounds recursion of match within one attempt: the 200th nested call still runs and the next one
// raises an error before the C stack can run out.
constexpr int MAXCCALLS = 200;

// State shared by all matcher functions during one search. level counts the captures opened so
// far. A capture's len is its length once closed, or one of the two negative CAP_ marks.
// matchdepth counts down the nested match calls still allowed.
struct MatchState {
  int matchdepth;
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  int level;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[LUA_MAXCAPTURES];
};

// Declared early because the repetition and capture helpers call it for the rest of the pattern
// while match calls them.
const char* match(MatchState* ms, const char* s, const char* p);

// Turns the digit of a back-reference into an array index: '1' gives 0, while '0' gives -1 and is
// rejected. A capture that is still open cannot be referred to.
int check_capture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
    luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  return l;
}

int capture_to_close(MatchState* ms) {
  int level = ms->level;
  // Searching from the newest capture down pairs a ')' with the innermost open '('.
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == CAP_UNFINISHED) return level;
  luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just after one pattern item, which is where a repetition mark would stand.
// For "%d+" that is the '+', for "[a-z]*" the '*'.
const char* classEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case L_ESC:
      if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      // The body runs before the test for ']', so a ']' directly after '[' or '[^' belongs to the
      // set instead of closing it.
      do {
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        // Skipping the character after the escape keeps "%]" from ending the set.
        if (*(p++) == L_ESC && p < ms->p_end) p++;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

bool match_class(int c, int cl) {
  bool res;
  switch (tolower(cl)) {
    case 'a':
      res = isalpha(c);
      break;
    case 'c':
      res = iscntrl(c);
      break;
    case 'd':
      res = isdigit(c);
      break;
    case 'g':
      res = isgraph(c);
      break;
    case 'l':
      res = islower(c);
      break;
    case 'p':
      res = ispunct(c);
      break;
    case 's':
      res = isspace(c);
      break;
    case 'u':
      res = isupper(c);
      break;
    case 'w':
      res = isalnum(c);
      break;
    case 'x':
      res = isxdigit(c);
      break;
    case 'z':
      res = (c == 0);
      break;
    default:
      // A letter that names no class, or a punctuation mark, stands for itself. Returning here
      // skips the negation below, so "%." matches only a dot.
      return cl == c;
  }
  // An upper-case class letter means the complement: "%D" matches what "%d" does not.
  if (isupper(cl)) res = !res;
  return res;
}

// p points at the '[' and ec at the closing ']'. sig is the answer for a character found in the
// set, so a leading '^' simply swaps the two outcomes.
bool matchbracketclass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == L_ESC) {
      p++;
      if (match_class(c, (unsigned char)*p)) return sig;
    } else if (*(p + 1) == '-' && (p + 2 < ec)) {
      p += 2;
      if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p) return sig;
    } else if ((unsigned char)*p == c)
      return sig;
  }
  return !sig;
}

bool singlematch(MatchState* ms, const char* s, const char* p, const char* ep) {
  // Must come first: at the end of the subject there is no character left to match, not even for
  // '.'.
  if (s >= ms->src_end) return false;
  int c = (unsigned char)*s;
  switch (*p) {
    case '.':
      return true;
    case L_ESC:
      return match_class(c, (unsigned char)*(p + 1));
    case '[':
      return matchbracketclass(c, p, ep - 1);
    default:
      return (unsigned char)*p == c;
  }
}

const char* matchbalance(MatchState* ms, const char* s, const char* p) {
  if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (*s != *p) return nullptr;
  int b = *p, e = *(p + 1), cont = 1;
  while (++s < ms->src_end) {
    // The closing character is tested before the opening one, so "%b''" with equal delimiters ends
    // at the next quote. For "%b()" on "(a(b)c)d" the count goes 1, 2, 1, 0 and the match ends
    // just before "d".
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b)
      cont++;
  }
  return nullptr;
}

// Greedy repetition: takes as many items as possible, then gives them back one at a time until the
// rest of the pattern matches. For ".*b" on "abcb" it takes four characters, fails, and succeeds
// with three.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (singlematch(ms, s + i, p, ep)) i++;
  while (i >= 0) {
    const char* res = match(ms, (s + i), ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more item only when that
// fails, so it finds the shortest run.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = match(ms, s, ep + 1);
    if (res != nullptr)
      return res;
    else if (singlematch(ms, s, p, ep))
      s++;
    else
      return nullptr;
  }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, int what) {
  int level = ms->level;
  if (level >= LUA_MAXCAPTURES) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = match(ms, s, p);
  // A failed branch must leave the level as it was, or the next alternative would see a capture
  // that never matched.
  if (res == nullptr) ms->level--;
  return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
  int l = capture_to_close(ms);
  // Closing the capture is provisional. If the rest of the pattern fails, it is marked open again
  // so that backtracking can close it at another place.
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  if (res == nullptr) ms->capture[l].len = CAP_UNFINISHED;
  return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
  l = check_capture(ms, l);
  // For a position capture the negative mark turns into a huge size_t, so the length test fails
  // and the reference does not match.
  size_t len = size_t(ms->capture[l].len);
  if (size_t(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

// Matches the pattern from p against the subject from s and returns the end of the match, or null.
// Single items without a repetition mark advance in the loop; captures and repetitions recurse for
// the rest of the pattern. Normal exits pass through done, which gives back the depth taken on
// entry.
const char* match(MatchState* ms, const char* s, const char* p) {
  if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
  while (p != ms->p_end) {
    switch (*p) {
      case '(':
        if (*(p + 1) == ')')
          s = start_capture(ms, s, p + 2, CAP_POSITION);
        else
          s = start_capture(ms, s, p + 1, CAP_UNFINISHED);
        goto done;
      case ')':
        s = end_capture(ms, s, p + 1);
        goto done;
      case '$':
        // '$' is an anchor only as the last pattern character; elsewhere it is matched as an
        // ordinary one.
        if ((p + 1) != ms->p_end) goto dflt;
        s = (s == ms->src_end) ? s : nullptr;
        goto done;
      case L_ESC:
        switch (*(p + 1)) {
          case 'b':
            s = matchbalance(ms, s, p + 2);
            if (s != nullptr) {
              // Skips the four characters of "%bxy".
              p += 4;
              continue;
            }
            goto done;
          case 'f': {
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = classEnd(ms, p);
            // Both ends of the subject count as '\0' here, so a frontier can match at the first or
            // last position. The frontier consumes nothing: only p moves on. "%f[%w]" matches
            // where a word begins.
            char previous = (s == ms->src_init) ? '\0' : *(s - 1);
            if (!matchbracketclass((unsigned char)previous, p, ep - 1) &&
                matchbracketclass((unsigned char)(s < ms->src_end ? *s : '\0'), p, ep - 1)) {
              p = ep;
              continue;
            }
            s = nullptr;
            goto done;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = match_capture(ms, s, (unsigned char)*(p + 1));
            if (s != nullptr) {
              p += 2;
              continue;
            }
            goto done;
          default:
            goto dflt;
        }
      default:
      dflt : {
        const char* ep = classEnd(ms, p);
        if (!singlematch(ms, s, p, ep)) {
          // The item did not match here, but these three marks allow zero occurrences, so matching
          // goes on after the mark. With '+' or no mark the attempt fails.
          if (*ep == '*' || *ep == '?' || *ep == '-') {
            p = ep + 1;
            continue;
          }
          s = nullptr;
        } else {
          switch (*ep) {
            case '?': {
              // Tries with the optional item taken first, and without it only if the rest then
              // fails.
              const char* res = match(ms, s + 1, ep + 1);
              if (res != nullptr)
                s = res;
              else {
                p = ep + 1;
                continue;
              }
              break;
            }
            case '+':
              // One occurrence has just matched, so '+' is that one followed by a greedy run of
              // zero or more.
              s = max_expand(ms, s + 1, p, ep);
              break;
            case '*':
              s = max_expand(ms, s, p, ep);
              break;
            case '-':
              s = min_expand(ms, s, p, ep);
              break;
            default:
              s++;
              p = ep;
              continue;
          }
        }
        goto done;
      }
    }
  }
done:
  ms->matchdepth++;
  return s;
}

void push_onecapture(MatchState* ms, int i, const char* s, const char* e) {
  // With no captures in the pattern, index 0 stands for the whole match, which lets "%1" and table
  // lookups work for such patterns.
  if (i >= ms->level) {
    if (i == 0)
      lua_pushlstring(ms->L, s, size_t(e - s));
    else
      luaL_error(ms->L, "invalid capture index %%%d", i + 1);
  } else {
    ptrdiff_t l = ms->capture[i].len;
    if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
    if (l == CAP_POSITION)
      lua_pushinteger(ms->L, int(ms->capture[i].init - ms->src_init) + 1);
    else
      lua_pushlstring(ms->L, ms->capture[i].init, size_t(l));
  }
}

int push_captures(MatchState* ms, const char* s, const char* e) {
  // A null s suppresses the whole match; find passes it because it has already pushed the two
  // positions.
  int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, nlevels, "too many captures");
  for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
  return nlevels;
}

bool nospecials(const char* p, size_t l) {
  size_t upto = 0;
  do {
    if (strpbrk(p + upto, SPECIALS)) return false;
    // strpbrk stops at a zero byte, so the scan restarts after each one. Without this, special
    // characters behind an embedded zero would be missed.
    upto += strlen(p + upto) + 1;
  } while (upto <= l);
  return true;
}

// Does not set level: callers must zero it before each call to match, since a failed or earlier
// attempt must not leave captures behind.
void prepstate(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms->L = L;
  ms->matchdepth = MAXCCALLS;
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
}

const char* lmemfind(const char* s1, size_t l1, const char* s2, size_t l2) {
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  const char* init;
  l2--;
  // l1 now counts the possible starting places: a 2-byte needle in 5 bytes has 4. memchr finds the
  // first byte and memcmp checks the remaining l2 bytes.
  l1 = l1 - l2;
  while (l1 > 0 && (init = static_cast<const char*>(memchr(s1, *s2, l1))) != nullptr) {
    init++;
    if (memcmp(init, s2 + 1, l2) == 0) return init - 1;
    l1 -= size_t(init - s1);
    s1 = init;
  }
  return nullptr;
}

int str_find_aux(lua_State* L, bool find) {
  size_t ls, lp;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  // a start past the end is clamped to just after it, where an empty match can still be found, as in Lua 5.1
  int init = posrelat(luaL_optinteger(L, 3, 1), ls);
  if (init < 1)
    init = 1;
  else if (init > int(ls) + 1)
    init = int(ls) + 1;
  // Plain text skips the matcher and uses the faster byte search, either on request or because the
  // pattern has no special characters.
  if (find && (lua_toboolean(L, 4) || nospecials(p, lp))) {
    const char* s2 = lmemfind(s + init - 1, ls - size_t(init) + 1, p, lp);
    if (s2) {
      lua_pushinteger(L, int(s2 - s + 1));
      // The end is inclusive: "ll" in "hello" is found at offset 2 and gives 3 and 4. An empty
      // pattern gives an end one below its start.
      lua_pushinteger(L, int(s2 - s + lp));
      return 2;
    }
  } else {
    MatchState ms;
    const char* s1 = s + init - 1;
    bool anchor = (*p == '^');
    if (anchor) {
      p++;
      lp--;
    }
    prepstate(&ms, L, s, ls, p, lp);
    do {
      ms.level = 0;
      const char* res = match(&ms, s1, p);
      if (res != nullptr) {
        if (find) {
          lua_pushinteger(L, int(s1 - s + 1));
          lua_pushinteger(L, int(res - s));
          return push_captures(&ms, nullptr, nullptr) + 2;
        }
        return push_captures(&ms, s1, res);
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  lua_pushnil(L);
  return 1;
}

int str_find(lua_State* L) { return str_find_aux(L, true); }
int str_match(lua_State* L) { return str_find_aux(L, false); }

// The iterator keeps the subject, the pattern and the next 0-based offset in its three upvalues.
// '^' is not treated as an anchor here, so it matches a literal '^'.
int gmatch_aux(lua_State* L) {
  size_t ls, lp;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
  MatchState ms;
  prepstate(&ms, L, s, ls, p, lp);
  for (const char* src = s + size_t(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.src_end; src++) {
    ms.level = 0;
    const char* e = match(&ms, src, p);
    if (e != nullptr) {
      int newstart = int(e - s);
      // Without the extra step an empty match would be found at the same place forever.
      if (e == src) newstart++;  // empty match: go at least one position
      lua_pushinteger(L, newstart);
      lua_replace(L, lua_upvalueindex(3));
      return push_captures(&ms, src, e);
    }
  }
  return 0;
}

int str_gmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Trims the stack so that the three values on it are captured in the order gmatch_aux reads
  // them.
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, gmatch_aux, nullptr, 3);
  return 1;
}

void add_s(MatchState* ms, luaL_Strbuf* b, const char* s, const char* e) {
  size_t l;
  // Index 3 is the replacement; a number given there is converted to its text.
  const char* news = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != L_ESC)
      luaL_addchar(b, news[i]);
    else {
      i++;
      if (i >= l) luaL_error(ms->L, "invalid replacement string");
      if (!isdigit((unsigned char)news[i])) {
        if (news[i] != L_ESC) luaL_error(ms->L, "invalid use of '%c' in replacement string", L_ESC);
        luaL_addchar(b, news[i]);
      } else if (news[i] == '0')
        luaL_addlstring(b, s, size_t(e - s));
      else {
        // Pushes the capture's value, which luaL_addvalue then moves into the buffer, so the stack
        // is balanced again.
        push_onecapture(ms, news[i] - '1', s, e);
        luaL_addvalue(b);
      }
    }
  }
}

void add_value(MatchState* ms, luaL_Strbuf* b, const char* s, const char* e, int tr) {
  lua_State* L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = push_captures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      // The key is the first capture, or the whole match when there are none.
      push_onecapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      add_s(ms, b, s, e);
      return;
  }
  // nil or false from the function or table means no replacement: the matched text is put back,
  // though the match still counts.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, size_t(e - s));
  } else if (!lua_isstring(L, -1))
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  luaL_addvalue(b);
}

int str_gsub(lua_State* L) {
  size_t srcl, lp;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  int tr = lua_type(L, 3);
  // The default is the most matches there can be: one at each byte and one at the end. Replacing
  // "" by "-" in "abc" gives "-a-b-c-" with a count of 4.
  int max_s = luaL_optinteger(L, 4, int(srcl) + 1);
  bool anchor = (*p == '^');
  luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                   "string/function/table");
  if (anchor) {
    p++;
    lp--;
  }
  luaL_Strbuf b;
  luaL_buffinit(L, &b);
  MatchState ms;
  prepstate(&ms, L, src, srcl, p, lp);
  int n = 0;
  while (n < max_s) {
    ms.level = 0;
    const char* e = match(&ms, src, p);
    if (e) {
      n++;
      add_value(&ms, &b, src, e, tr);
    }
    // A non-empty match jumps to its end. Otherwise one byte is copied so the loop advances, and
    // at the end of the subject it stops.
    if (e && e > src)
      src = e;
    else if (src < ms.src_end)
      luaL_addchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  // Adds what was not scanned, after the replacement limit or an anchored attempt ended the loop
  // early.
  luaL_addlstring(&b, src, size_t(ms.src_end - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

// ---- format ----

constexpr const char* FLAGS = "-+ #0";

// Writes a string as a quoted literal that Lua can read back. A zero byte becomes three digits, so
// a digit that follows is not taken as part of the escape.
void addquoted(lua_State* L, luaL_Strbuf* b, int arg) {
  size_t l;
  const char* s = luaL_checklstring(L, arg, &l);
  luaL_addchar(b, '"');
  while (l--) {
    switch (*s) {
      case '"':
      case '\\':
      case '\n':
        luaL_addchar(b, '\\');
        luaL_addchar(b, *s);
        break;
      case '\r':
        luaL_addlstring(b, "\\r", 2);
        break;
      case '\0':
        luaL_addlstring(b, "\\000", 4);
        break;
      default:
        luaL_addchar(b, *s);
        break;
    }
    s++;
  }
  luaL_addchar(b, '"');
}

// Copies one format item into form with its '%' and returns the position of the conversion letter.
// For "5.2f" it builds "%5.2f", sets size to 4 and returns the 'f'. Width and precision have at
// most two digits each.
const char* scanformat(lua_State* L, const char* strfrmt, char* form, size_t* size) {
  const char* p = strfrmt;
  while (*p != '\0' && strchr(FLAGS, *p) != nullptr) p++;
  if (size_t(p - strfrmt) >= sizeof(FLAGS)) luaL_error(L, "invalid format (repeated flags)");
  if (isdigit((unsigned char)*p)) p++;
  if (isdigit((unsigned char)*p)) p++;
  if (*p == '.') {
    p++;
    if (isdigit((unsigned char)*p)) p++;
    if (isdigit((unsigned char)*p)) p++;
  }
  if (isdigit((unsigned char)*p)) luaL_error(L, "invalid format (width or precision too long)");
  *(form++) = '%';
  *size = size_t(p - strfrmt) + 1;
  memcpy(form, strfrmt, *size);
  form += *size;
  *form = '\0';
  return p;
}

// Puts "ll" before the conversion letter, turning "%5d" into "%5lld". form needs room for two more
// characters.
void addInt64Format(char form[], const char* formatIndicator, size_t formatItemSize) {
  // the conversion goes through long long
  size_t len = strlen(form);
  char spec = form[len - 1];
  form[len - 1] = 'l';
  form[len] = 'l';
  form[len + 1] = spec;
  form[len + 2] = 0;
  (void)formatIndicator;
  (void)formatItemSize;
}

int str_format(lua_State* L) {
  int top = lua_gettop(L);
  int arg = 1;
  size_t sfl;
  const char* strfrmt = luaL_checklstring(L, arg, &sfl);
  const char* strfrmt_end = strfrmt + sfl;
  luaL_Strbuf b;
  luaL_buffinit(L, &b);
  while (strfrmt < strfrmt_end) {
    if (*strfrmt != L_ESC)
      luaL_addchar(&b, *strfrmt++);
    else if (*++strfrmt == L_ESC)
      luaL_addchar(&b, *strfrmt++);
    else if (*strfrmt == '*') {
      strfrmt++;
      if (++arg > top) luaL_error(L, "missing argument #%d", arg);
      // "%*" takes a value of any type and needs no conversion letter.
      luaL_addvalueany(&b, arg);
    } else {
      char form[32];
      // Large enough for the widest number: "%99.99f" of the largest double has 309 digits, a
      // point and 99 decimals, plus a possible sign.
      char buff[512];
      size_t formatItemSize = 0;
      if (++arg > top) luaL_error(L, "missing argument #%d", arg);
      strfrmt = scanformat(L, strfrmt, form, &formatItemSize);
      char formatIndicator = *strfrmt++;
      switch (formatIndicator) {
        case 'c': {
          int n = snprintf(buff, sizeof(buff), form, truncInt32(luaL_checknumber(L, arg)));
          luaL_addlstring(&b, buff, size_t(n));  // the character may be NUL
          continue;
        }
        case 'd':
        case 'i': {
          addInt64Format(form, "ll", formatItemSize);
          double d = luaL_checknumber(L, arg);
          snprintf(buff, sizeof(buff), form, (long long)truncInt64(d));
          break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
          double d = luaL_checknumber(L, arg);
          addInt64Format(form, "ll", formatItemSize);
          // The unsigned cast prints a negative value in two's complement, so -1 with "%x" gives
          // sixteen f digits.
          snprintf(buff, sizeof(buff), form, (unsigned long long)truncInt64(d));
          break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
          snprintf(buff, sizeof(buff), form, luaL_checknumber(L, arg));
          break;
        case 'q':
          addquoted(L, &b, arg);
          continue;
        case 's': {
          size_t l;
          const char* s = luaL_checklstring(L, arg, &l);
          // Width has at most two digits, so it could not pad a string of 100 or more bytes.
          // Shorter strings, or ones cut by a precision, fit in buff.
          if (!strchr(form, '.') && l >= 100) {
            // no precision and long string: keep it whole
            lua_pushvalue(L, arg);
            luaL_addvalue(&b);
            continue;
          }
          snprintf(buff, sizeof(buff), form, s);
          break;
        }
        default:
          luaL_error(L, "invalid option '%%%c' to 'format'", formatIndicator);
      }
      luaL_addlstring(&b, buff, strlen(buff));
    }
  }
  luaL_pushresult(&b);
  return 1;
}

int str_split(lua_State* L) {
  size_t haystackLen;
  const char* haystack = luaL_checklstring(L, 1, &haystackLen);
  size_t needleLen;
  const char* needle = luaL_optlstring(L, 2, ",", &needleLen);
  const char* begin = haystack;
  const char* end = haystack + haystackLen;
  // Taken before begin may move, so that with an empty separator the first piece still starts at
  // the first byte.
  const char* spanStart = begin;
  int numMatches = 0;
  lua_createtable(L, 0, 0);
  // An empty separator matches at each position after the first byte, including the end, which
  // splits "abc" into "a", "b" and "c". An empty input then gives an empty table.
  if (needleLen == 0) begin++;
  for (const char* iter = begin; iter <= end - needleLen; iter++) {
    if (memcmp(iter, needle, needleLen) == 0) {
      lua_pushinteger(L, ++numMatches);
      lua_pushlstring(L, spanStart, size_t(iter - spanStart));
      lua_settable(L, -3);
      spanStart = iter + needleLen;
      // Together with the loop's own step this moves past the whole separator, so matches never
      // overlap.
      if (needleLen > 0) iter += needleLen - 1;
    }
  }
  // Adds the piece after the last separator, even if it is empty: "a," gives "a" and "". With an
  // empty separator the loop has already added the last byte.
  if (needleLen > 0) {
    lua_pushinteger(L, ++numMatches);
    lua_pushlstring(L, spanStart, size_t(end - spanStart));
    lua_settable(L, -3);
  }
  return 1;
}

// ---- pack / unpack ----

constexpr int MAXINTSIZE = 16;
constexpr int MAXALIGN = 8;

enum KOption { Kint, Kuint, Kfloat, Kchar, Kstring, Kzstr, Kpadding, Kpaddalign, Knop };

// Settings that format options change as they are read: byte order, and the largest alignment,
// which starts at 1 in the callers and so means no padding until '!' raises it.
struct Header {
  lua_State* L;
  bool islittle;
  int maxalign;
};

bool digit(int c) { return '0' <= c && c <= '9'; }

int getnum(const char** fmt, int df) {
  if (!digit(**fmt)) return df;
  int a = 0;
  do {
    a = a * 10 + (*((*fmt)++) - '0');
  } while (digit(**fmt) && a <= (INT32_MAX - 9) / 10);
  return a;
}

int getnumlimit(Header* h, const char** fmt, int df) {
  int sz = getnum(fmt, df);
  if (sz > MAXINTSIZE || sz <= 0) luaL_error(h->L, "integral size (%d) out of limits [1,%d]", sz, MAXINTSIZE);
  return sz;
}

// Reads one option with its optional size and moves fmt past it. Options that only change the
// settings return Knop with size 0. The sizes of the letters are fixed here and do not depend on
// the platform.
KOption getoption(Header* h, const char** fmt, int* size) {
  int opt = *((*fmt)++);
  *size = 0;
  switch (opt) {
    case 'b':
      *size = 1;
      return Kint;
    case 'B':
      *size = 1;
      return Kuint;
    case 'h':
      *size = 2;
      return Kint;
    case 'H':
      *size = 2;
      return Kuint;
    case 'l':
      *size = 8;
      return Kint;
    case 'L':
      *size = 8;
      return Kuint;
    case 'j':
      *size = 8;
      return Kint;
    case 'J':
      *size = 8;
      return Kuint;
    case 'T':
      *size = 8;
      return Kuint;
    case 'f':
      *size = 4;
      return Kfloat;
    case 'd':
      *size = 8;
      return Kfloat;
    case 'n':
      *size = 8;
      return Kfloat;
    case 'i':
      *size = getnumlimit(h, fmt, 4);
      return Kint;
    case 'I':
      *size = getnumlimit(h, fmt, 4);
      return Kuint;
    case 's':
      *size = getnumlimit(h, fmt, 8);
      return Kstring;
    case 'c':
      *size = getnum(fmt, -1);
      if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
      return Kchar;
    case 'z':
      return Kzstr;
    case 'x':
      *size = 1;
      return Kpadding;
    case 'X':
      return Kpaddalign;
    case ' ':
      break;
    case '<':
      h->islittle = true;
      break;
    case '>':
      h->islittle = false;
      break;
    case '=':
      h->islittle = true;
      break;
    case '!':
      h->maxalign = getnumlimit(h, fmt, MAXALIGN);
      break;
    default:
      luaL_error(h->L, "invalid format option '%c'", opt);
  }
  return Knop;
}

// Adds alignment to getoption: ntoalign is the number of padding bytes needed before the item,
// given the bytes already used.
KOption getdetails(Header* h, size_t totalsize, const char** fmt, int* psize, int* ntoalign) {
  KOption opt = getoption(h, fmt, psize);
  int align = *psize;
  if (opt == Kpaddalign) {
    // 'X' aligns for the option after it, which is read and used up here only for its size. Its
    // own size stays 0, so nothing but padding results.
    if (**fmt == '\0' || getoption(h, fmt, &align) == Kchar || align == 0)
      luaL_argerror(h->L, 1, "invalid next option for option 'X'");
  }
  if (align <= 1 || opt == Kchar)
    *ntoalign = 0;
  else {
    if (align > h->maxalign) align = h->maxalign;
    // The mask arithmetic below works only for powers of two. With 5 bytes used and alignment 4, 4
    // - 1 = 3 bytes are added; with 8 used, the outer mask turns 4 into 0.
    if ((align & (align - 1)) != 0) luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
    *ntoalign = (align - int(totalsize & size_t(align - 1))) & (align - 1);
  }
  return opt;
}

// Writes the lowest byte first and picks its place by byte order. The buffer space is reserved up
// front, so b->p has to be advanced by hand.
void packint(luaL_Strbuf* b, unsigned long long n, bool islittle, int size, bool neg) {
  char* buff = luaL_prepbuffsize(b, size_t(size));
  buff[islittle ? 0 : size - 1] = char(n & 0xff);
  for (int i = 1; i < size; i++) {
    n >>= 8;
    buff[islittle ? i : size - 1 - i] = char(n & 0xff);
  }
  // n holds only 8 bytes, so the shifts leave zeros beyond them. A negative number needs 0xff
  // there to keep its value in the wider field.
  if (neg && size > 8)
    for (int i = 8; i < size; i++) buff[islittle ? i : size - 1 - i] = char(0xff);
  b->p += size;
}

void copywithendian(char* dest, const char* src, int size, bool islittle) {
  // Little-endian data is copied as it lies in memory, which takes the host itself to be
  // little-endian. Big-endian data is reversed.
  if (islittle)
    memcpy(dest, src, size_t(size));
  else {
    dest += size - 1;
    while (size-- != 0) *(dest--) = *(src++);
  }
}

int str_pack(lua_State* L) {
  luaL_Strbuf b;
  Header h{L, true, 1};
  const char* fmt = luaL_checkstring(L, 1);
  int arg = 1;
  size_t totalsize = 0;
  // Separates the arguments from whatever the buffer puts on the stack: reading one argument too
  // many finds this nil and raises a type error.
  lua_pushnil(L);
  luaL_buffinit(L, &b);
  while (*fmt != '\0') {
    int size, ntoalign;
    KOption opt = getdetails(&h, totalsize, &fmt, &size, &ntoalign);
    totalsize += size_t(ntoalign + size);
    while (ntoalign-- > 0) luaL_addchar(&b, 0);
    // Assumes that the option takes an argument; options that take none undo this at the end of
    // the switch.
    arg++;
    switch (opt) {
      case Kint: {
        double d = luaL_checknumber(L, arg);
        long long n = truncInt64(d);
        if (size < 8) {
          long long lim = 1ll << ((size * 8) - 1);
          // For one byte lim is 128, so -128 to 127 are accepted.
          luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
        }
        packint(&b, (unsigned long long)n, h.islittle, size, (n < 0));
        break;
      }
      case Kuint: {
        double d = luaL_checknumber(L, arg);
        long long n = truncInt64(d);
        // A negative number turns into a huge unsigned one and is rejected by the same test.
        if (size < 8) luaL_argcheck(L, (unsigned long long)n < (1ull << (size * 8)), arg, "unsigned overflow");
        packint(&b, (unsigned long long)n, h.islittle, size, false);
        break;
      }
      case Kfloat: {
        char* buff = luaL_prepbuffsize(&b, size_t(size));
        double n = luaL_checknumber(L, arg);
        if (size == 4) {
          float f = float(n);
          copywithendian(buff, reinterpret_cast<char*>(&f), size, h.islittle);
        } else
          copywithendian(buff, reinterpret_cast<char*>(&n), size, h.islittle);
        b.p += size;
        break;
      }
      case Kchar: {
        size_t len;
        const char* s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(L, len <= size_t(size), arg, "string longer than given size");
        luaL_addlstring(&b, s, len);
        while (len++ < size_t(size)) luaL_addchar(&b, 0);
        break;
      }
      case Kstring: {
        size_t len;
        const char* s = luaL_checklstring(L, arg, &len);
        // The first test guards the shift, which would be undefined for 64 bits or more. A
        // one-byte prefix allows up to 255 bytes.
        luaL_argcheck(L, size >= int(sizeof(size_t)) || len < (size_t(1) << (size * 8)), arg,
                      "string length does not fit in given size");
        packint(&b, len, h.islittle, size, false);
        luaL_addlstring(&b, s, len);
        // Only the length prefix was counted before; the text must be added too, or later items
        // would be misaligned.
        totalsize += len;
        break;
      }
      case Kzstr: {
        size_t len;
        const char* s = luaL_checklstring(L, arg, &len);
        // Text with an inner zero is refused because unpacking would stop at it.
        luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
        luaL_addlstring(&b, s, len);
        luaL_addchar(&b, 0);
        totalsize += len + 1;
        break;
      }
      case Kpadding:
        luaL_addchar(&b, 0);
        [[fallthrough]];
      case Kpaddalign:
      case Knop:
        arg--;
        break;
    }
  }
  luaL_pushresult(&b);
  return 1;
}

int str_packsize(lua_State* L) {
  Header h{L, true, 1};
  const char* fmt = luaL_checkstring(L, 1);
  size_t totalsize = 0;
  while (*fmt != '\0') {
    int size, ntoalign;
    KOption opt = getdetails(&h, totalsize, &fmt, &size, &ntoalign);
    luaL_argcheck(L, opt != Kstring && opt != Kzstr, 1, "variable-length format");
    size += ntoalign;
    // Tested by subtraction so the sum cannot overflow. "!8i4d" needs 4 bytes, 4 of padding and 8
    // more: 16.
    luaL_argcheck(L, totalsize <= size_t(INT32_MAX) - size_t(size), 1, "format result too large");
    totalsize += size_t(size);
  }
  lua_pushinteger(L, int(totalsize));
  return 1;
}

long long unpackint(lua_State* L, const char* str, bool islittle, int size, bool issigned) {
  unsigned long long res = 0;
  int limit = (size <= 8) ? size : 8;
  for (int i = limit - 1; i >= 0; i--) {
    res <<= 8;
    res |= (unsigned long long)(unsigned char)str[islittle ? i : size - 1 - i];
  }
  if (size < 8) {
    if (issigned) {
      unsigned long long mask = 1ull << (size * 8 - 1);
      // Extends the sign of a short integer: the byte 0xff with mask 0x80 gives 0x7f, and 0x7f -
      // 0x80 is -1.
      res = ((res ^ mask) - mask);
    }
  } else if (size > 8) {
    for (int i = limit; i < size; i++) {
      // Bytes beyond the eighth may hold only the sign: 0xff for a negative signed value, else 0.
      // Anything more would be lost.
      if ((unsigned char)str[islittle ? i : size - 1 - i] != ((issigned && (long long)res < 0) ? 0xff : 0))
        luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
    }
  }
  return (long long)res;
}

int str_unpack(lua_State* L) {
  Header h{L, true, 1};
  const char* fmt = luaL_checkstring(L, 1);
  size_t ld;
  const char* data = luaL_checklstring(L, 2, &ld);
  int posi = posrelat(luaL_optinteger(L, 3, 1), ld) - 1;
  int n = 0;
  // The position just after the last byte is accepted, so an empty tail can be read. Position 0
  // becomes -1 and fails.
  luaL_argcheck(L, size_t(posi) <= ld && posi >= 0, 3, "initial position out of string");
  size_t pos = size_t(posi);
  while (*fmt != '\0') {
    int size, ntoalign;
    // Alignment counts from the start of the data, not from the initial position.
    KOption opt = getdetails(&h, pos, &fmt, &size, &ntoalign);
    luaL_argcheck(L, size_t(ntoalign + size) <= ld - pos, 2, "data string too short");
    pos += size_t(ntoalign);
    // Two slots: one for this item and one for the final position.
    luaL_checkstack(L, 2, "too many results");
    n++;
    switch (opt) {
      case Kint:
      case Kuint: {
        long long res = unpackint(L, data + pos, h.islittle, size, (opt == Kint));
        // Values with the top bit set would come out negative if they were converted as signed.
        if (opt == Kuint && size >= 8)
          lua_pushnumber(L, double((unsigned long long)res));
        else
          lua_pushnumber(L, double(res));
        break;
      }
      case Kfloat: {
        if (size == 4) {
          float f;
          copywithendian(reinterpret_cast<char*>(&f), data + pos, size, h.islittle);
          lua_pushnumber(L, double(f));
        } else {
          double d;
          copywithendian(reinterpret_cast<char*>(&d), data + pos, size, h.islittle);
          lua_pushnumber(L, d);
        }
        break;
      }
      case Kchar:
        lua_pushlstring(L, data + pos, size_t(size));
        break;
      case Kstring: {
        size_t len = size_t(unpackint(L, data + pos, h.islittle, size, false));
        // The prefix is known to fit, so the subtraction cannot wrap, while pos + len might with a
        // corrupt length.
        luaL_argcheck(L, len <= ld - pos - size_t(size), 2, "data string too short");
        lua_pushlstring(L, data + pos + size, len);
        pos += len;
        break;
      }
      case Kzstr: {
        size_t len = strnlen(data + pos, ld - pos);
        // strnlen stops at the end of the data; reaching it means that no zero byte was found.
        luaL_argcheck(L, pos + len < ld, 2, "unfinished string for format 'z'");
        lua_pushlstring(L, data + pos, len);
        pos += len + 1;
        break;
      }
      case Kpaddalign:
      case Kpadding:
      case Knop:
        n--;
        break;
    }
    pos += size_t(size);
  }
  // The extra last result is the 1-based position after the data read, ready to be passed as the
  // next start.
  lua_pushinteger(L, int(pos) + 1);
  return n + 1;
}

const luaL_Reg kStrFuncs[] = {
    {"byte", str_byte},     {"char", str_char},   {"find", str_find},       {"format", str_format},
    {"gmatch", str_gmatch}, {"gsub", str_gsub},   {"len", str_len},         {"lower", str_lower},
    {"match", str_match},   {"rep", str_rep},     {"reverse", str_reverse}, {"sub", str_sub},
    {"upper", str_upper},   {"split", str_split}, {"pack", str_pack},       {"packsize", str_packsize},
    {"unpack", str_unpack}, {nullptr, nullptr},
};

}  // namespace

int luaopen_string(lua_State* L) {
  luaL_register(L, LUA_STRLIBNAME, kStrFuncs);
  // strings index the library through their metatable
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "");
  // Strings share one metatable, so setting it through this one string gives it to them all. The
  // string is only a carrier and is popped afterwards.
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  // Copies the library table from below the metatable into __index, which makes s:upper() find
  // str_upper. After the pop only the library is left to return.
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  return 1;
}
