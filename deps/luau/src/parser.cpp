// Lexer and recursive-descent parser of Luau. Type annotations, type aliases,
// casts, generics and attributes are recognised and skipped; everything else
// becomes the tree of ast.h with names resolved to their locals.
#include "ast.h"
#ifdef LUAU_HOST_UNWIND
#include "core.h"
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace luau {

#ifdef LUAU_HOST_UNWIND
// luaD_throw carries a status code but no line or text, so the details wait in this one static
// slot. Each new syntax error overwrites the one before, so read it before parsing again.
SyntaxError& pendingSyntaxError() {
  static SyntaxError error;
  return error;
}
// The slot is filled before the throw because control does not come back from luaD_throw. The code
// kSyntaxRefused tells the catching side that the details are in pendingSyntaxError().
[[noreturn]] void raiseSyntaxError(int line, const std::string& message) {
  pendingSyntaxError() = {line, message};
  luaD_throw(nullptr, kSyntaxRefused);
}
#else
// Without the host unwinder the error travels as an ordinary C++ exception, so whoever calls
// parse() has to catch SyntaxError.
[[noreturn]] void raiseSyntaxError(int line, const std::string& message) { throw SyntaxError{line, message}; }
#endif

namespace {

// Named kinds start at 256 so that a one-character token can use its own character code as its
// type without a clash. The reserved words must stay last and in the order of kReserved, because
// both next() and tokenText() convert between the two by offset from T_AND.
enum Tok : int {
  T_EOF = 256,
  T_NAME,
  T_NUMBER,
  T_STRING,
  T_INTERP_SIMPLE,
  T_INTERP_BEGIN,
  T_INTERP_MID,
  T_INTERP_END,
  T_EQ,
  T_NE,
  T_LE,
  T_GE,
  T_CONCAT,
  T_DOTS,
  T_DCOLON,
  T_ARROW,
  T_IDIV,
  T_ADDA,
  T_SUBA,
  T_MULA,
  T_DIVA,
  T_IDIVA,
  T_MODA,
  T_POWA,
  T_CONCATA,
  // reserved words
  T_AND,
  T_BREAK,
  T_DO,
  T_ELSE,
  T_ELSEIF,
  T_END,
  T_FALSE,
  T_FOR,
  T_FUNCTION,
  T_IF,
  T_IN,
  T_LOCAL,
  T_NIL,
  T_NOT,
  T_OR,
  T_REPEAT,
  T_RETURN,
  T_THEN,
  T_TRUE,
  T_UNTIL,
  T_WHILE,
};

// Entry i belongs to the token T_AND + i: "do" is entry 2 and T_DO is T_AND + 2. Words such as
// continue, type and export are absent on purpose of the grammar: they lex as plain names and
// parseStat decides from the next token.
const char* const kReserved[] = {"and", "break",    "do",     "else", "elseif", "end",   "false",
                                 "for", "function", "if",     "in",   "local",  "nil",   "not",
                                 "or",  "repeat",   "return", "then", "true",   "until", "while"};

// Which fields count depends on type: number is set for T_NUMBER, and text for names, strings and
// segments of interpolated strings. The text is a copy, so a token does not point into the source.
struct Token {
  int type = T_EOF;
  int line = 1;
  std::string text;  // names and decoded strings
  double number = 0;
};

// Produces one token per call of next() and raises on the first malformed one. It is nearly
// context free; the exception is the brace stack, which tells whether a '}' ends a table or
// resumes an interpolated string.
class Lexer {
 public:
  Lexer(const char* s, size_t n) : end(s + n), p(s) {
    // a leading #! line is a shebang
    if (n >= 2 && s[0] == '#' && s[1] == '!')
      while (p < end && *p != '\n') p++;
  }

  // Names, numbers, quoted forms and brackets are recognised by their first character; what is
  // left is matched against the operators, longest first, and last as a single character.
  Token next() {
    Token t;
    skipSpace();
    // Taken after the white space but before the token is read, so a long string that spans lines
    // carries the line it starts on.
    t.line = line;
    // The end can be asked for repeatedly and gives T_EOF each time, which the parser's lookahead
    // relies on.
    if (p >= end) {
      t.type = T_EOF;
      return t;
    }
    char c = *p;
    if (isalpha((unsigned char)c) || c == '_') {
      const char* s = p;
      while (p < end && (isalnum((unsigned char)*p) || *p == '_')) p++;
      t.text.assign(s, p);
      t.type = T_NAME;
      // Text stays filled in even when the type changes from T_NAME to a reserved word.
      for (int i = 0; i < int(sizeof(kReserved) / sizeof(kReserved[0])); i++)
        if (t.text == kReserved[i]) t.type = T_AND + i;
      return t;
    }
    // A dot begins a number only when a digit follows: .5 is a number, while .x and .. fall
    // through to the operators.
    if (isdigit((unsigned char)c) || (c == '.' && p + 1 < end && isdigit((unsigned char)p[1]))) {
      readNumber(t);
      return t;
    }
    switch (c) {
      case '"':
      case '\'':
        readString(t, c);
        return t;
      case '`':
        // readInterp expects p on the first character of a segment, so the delimiter is stepped
        // over here, as it is at the '}' below.
        p++;
        readInterp(t, true);
        return t;
      case '[': {
        // Both [[ and [=[ open a long string. For t[1] the level is -1 and the bracket is an
        // ordinary token.
        int level = longBracketLevel();
        if (level >= 0) {
          t.type = T_STRING;
          readLong(t.text, level, "string");
          return t;
        }
        p++;
        t.type = '[';
        return t;
      }
      case '{':
        // An ordinary brace is recorded too, so that its '}' is not mistaken for the end of an
        // interpolation. In `{f({1})}` the stack holds true, false: the first '}' pops false and
        // is a token, the second pops true and resumes the string.
        braces.push_back(false);
        p++;
        t.type = '{';
        return t;
      case '}':
        if (!braces.empty() && braces.back()) {
          // The entry is popped before reading on, because readInterp pushes a new one if the next
          // segment ends at another '{'.
          braces.pop_back();
          p++;
          readInterp(t, false);
          return t;
        }
        // With nothing open the '}' is still returned as a token, and the parser reports it with
        // its own context.
        if (!braces.empty()) braces.pop_back();
        p++;
        t.type = '}';
        return t;
    }
    auto two = [&](char a, char b) { return p + 1 < end && p[0] == a && p[1] == b; };
    auto three = [&](const char* s) { return p + 2 < end && p[0] == s[0] && p[1] == s[1] && p[2] == s[2]; };
    // Three-character operators are tried before the shorter ones; otherwise "..." would lex as
    // ".." and ".", and "//=" as "//" and "=".
    struct {
      const char* s;
      int t;
    } ops[] = {{"...", T_DOTS}, {"..=", T_CONCATA}, {"//=", T_IDIVA}};
    for (auto& o : ops)
      if (three(o.s)) {
        p += 3;
        t.type = o.t;
        return t;
      }
    // The pairs << and >> are deliberately not tokens here: the parser sees two separate '<' or
    // '>', which lets nested type arguments close with >>.
    struct {
      char a, b;
      int t;
    } ops2[] = {{'=', '=', T_EQ},     {'~', '=', T_NE},    {'<', '=', T_LE},   {'>', '=', T_GE},   {'.', '.', T_CONCAT},
                {':', ':', T_DCOLON}, {'-', '>', T_ARROW}, {'/', '/', T_IDIV}, {'+', '=', T_ADDA}, {'-', '=', T_SUBA},
                {'*', '=', T_MULA},   {'/', '=', T_DIVA},  {'%', '=', T_MODA}, {'^', '=', T_POWA}};
    for (auto& o : ops2)
      if (two(o.a, o.b)) {
        p += 2;
        t.type = o.t;
        return t;
      }
    if (strchr("+-*/%^#<>=(){}[];:,.&|?@!~", c) == nullptr)
      error(line, std::string("Unexpected character '") + c + "'");
    p++;
    // The cast keeps the type in the range 0 to 255, below the named kinds, even where char is
    // signed.
    t.type = (unsigned char)c;
    return t;
  }

  [[noreturn]] void error(int l, const std::string& msg) { raiseSyntaxError(l, msg); }

 private:
  const char* end;
  const char* p;
  int line = 1;
  std::vector<bool> braces;  // true: the brace opened an interpolation

  // White space and comments can alternate, so the loop runs until a pass finds neither. Line
  // feeds have to be counted wherever p moves over them, or the lines in later errors and nodes
  // drift.
  void skipSpace() {
    for (;;) {
      while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')) {
        if (*p == '\n') line++;
        p++;
      }
      if (p + 1 < end && p[0] == '-' && p[1] == '-') {
        p += 2;
        if (p < end && *p == '[') {
          // Only a complete opener such as --[[ or --[=[ starts a block comment. With "--[ note"
          // the level is -1 and the text is skipped to the end of the line instead.
          int level = longBracketLevel();
          if (level >= 0) {
            // The comment is read by the same routine as a long string, which also counts its
            // lines; the collected text is thrown away.
            std::string dummy;
            readLong(dummy, level, "comment");
            continue;
          }
        }
        while (p < end && *p != '\n') p++;
        continue;
      }
      return;
    }
  }

  // At '[': the level of a long bracket [==[ or -1.
  int longBracketLevel() {
    // Looks ahead through q and leaves p where it is, so the caller can still treat '[' as a plain
    // token. [[ gives 0, [==[ gives 2, and [=x gives -1.
    const char* q = p + 1;
    int level = 0;
    while (q < end && *q == '=') q++, level++;
    if (q < end && *q == '[') return level;
    return -1;
  }

  // Expects p at the first '[' of an opener already checked by longBracketLevel, and leaves it
  // after the closing bracket. No escapes are decoded in between.
  void readLong(std::string& out, int level, const char* what) {
    int startLine = line;
    // Two brackets plus the equals signs: [==[ has level 2 and is 4 characters long.
    p += level + 2;
    // One line break directly after the opener is not part of the text, though it still counts as
    // a line.
    if (p < end && *p == '\r') p++;
    if (p < end && *p == '\n') p++, line++;
    for (;;) {
      // Reports the line of the opener, since the place where the input ran out says little about
      // which bracket was left open.
      if (p >= end) error(startLine, std::string("Malformed ") + what + "; did you forget to finish it?");
      if (*p == ']') {
        // The closer must have the same number of equals signs. On a mismatch only the ']' is
        // taken as text, so the next one gets its own chance: [=[a]]=] yields "a]".
        const char* q = p + 1;
        int l = 0;
        while (q < end && *q == '=') q++, l++;
        if (l == level && q < end && *q == ']') {
          p = q + 1;
          return;
        }
      }
      if (*p == '\n') line++;
      out.push_back(*p++);
    }
  }

  // Numbers with a 0x or 0b prefix are summed digit by digit here; decimal ones are collected and
  // handed to strtod. Underscores are dropped in both.
  void readNumber(Token& t) {
    const char* s = p;
    if (p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'b' || p[1] == 'B')) {
      int base = (p[1] == 'x' || p[1] == 'X') ? 16 : 2;
      p += 2;
      double v = 0;
      bool any = false;
      bool overflow = false;
      uint64_t iv = 0;
      while (p < end && (isalnum((unsigned char)*p) || *p == '_')) {
        char c = *p++;
        if (c == '_') continue;
        // Letters beyond f map to 99, so the single test against base refuses them as well as a
        // digit too large for the base, such as the 2 in 0b12.
        int d = isdigit((unsigned char)c) ? c - '0' : (isxdigit((unsigned char)c) ? (tolower(c) - 'a' + 10) : 99);
        if (d >= base) error(t.line, "Malformed number");
        // Tested before the multiplication: if the top 4 bits (hexadecimal) or the top bit
        // (binary) are in use, the next digit pushes them out. 0xFFFFFFFFFFFFFFFF still fits, one
        // more digit does not, and leading zeros do no harm.
        if (iv > (UINT64_MAX >> (base == 16 ? 4 : 1))) overflow = true;
        iv = iv * base + d;
        // The same value is kept as a double, so there is still a usable result once iv has
        // wrapped.
        v = v * base + d;
        any = true;
      }
      // Catches a bare prefix and one followed by underscores alone, such as 0x_.
      if (!any) error(t.line, "Malformed number");
      // A hexadecimal literal over 64 bits is refused, while a binary one goes on and takes the
      // approximate value from v.
      if (overflow && base == 16) error(t.line, "Integer number value is out of range");
      t.type = T_NUMBER;
      t.number = overflow ? v : double(iv);
      return;
    }
    std::string digits;
    // Takes everything that could belong to a number and leaves the judgement to strtod, so 3abc
    // is one malformed number and not 3 followed by a name. A sign belongs only after an e: 1e-5
    // is read whole, 1-5 stops after the 1.
    while (p < end && (isalnum((unsigned char)*p) || *p == '_' || *p == '.' ||
                       ((*p == '+' || *p == '-') && (p[-1] == 'e' || p[-1] == 'E')))) {
      if (*p != '_') digits.push_back(*p);
      p++;
    }
    char* e = nullptr;
    t.number = strtod(digits.c_str(), &e);
    // strtod stops at the first character it cannot use, so anything but the end of the text means
    // leftovers, as in 1.2.3. The letter test also refuses the hexadecimal, nan and inf spellings
    // that strtod itself would accept.
    if (e != digits.c_str() + digits.size() || digits.find_first_of("xXnN") != std::string::npos)
      error(t.line, "Malformed number");
    (void)s;
    t.type = T_NUMBER;
  }

  // Decodes one escape after a backslash; false when the escape is not valid.
  void readEscape(std::string& out) {
    // On entry p is at the backslash and on return it is past the whole escape. A bad escape
    // raises an error, so callers have nothing to test.
    p++;  // the backslash
    if (p >= end) error(line, "Malformed string; did you forget to finish it?");
    char c = *p;
    switch (c) {
      case 'a':
        out.push_back('\a');
        p++;
        return;
      case 'b':
        out.push_back('\b');
        p++;
        return;
      case 'f':
        out.push_back('\f');
        p++;
        return;
      case 'n':
        out.push_back('\n');
        p++;
        return;
      case 'r':
        out.push_back('\r');
        p++;
        return;
      case 't':
        out.push_back('\t');
        p++;
        return;
      case 'v':
        out.push_back('\v');
        p++;
        return;
      case '\\':
      case '"':
      case '\'':
      case '`':
      // Escaping the brace is the way to put a '{' into an interpolated string without opening an
      // expression.
      case '{':
        out.push_back(c);
        p++;
        return;
      // A backslash before a line break continues the string on the next line, which readString
      // and readInterp would otherwise refuse.
      case '\n':
        out.push_back('\n');
        line++;
        p++;
        return;
      case '\r':
        out.push_back('\n');
        p++;
        // A CR LF pair becomes one '\n' and counts as one line.
        if (p < end && *p == '\n') p++;
        line++;
        return;
      // Skips all white space that follows, line breaks included, and adds nothing to the text, so
      // a long string can be indented in the source.
      case 'z':
        p++;
        while (p < end && isspace((unsigned char)*p)) {
          if (*p == '\n') line++;
          p++;
        }
        return;
      case 'x': {
        p++;
        int v = 0;
        // Exactly two digits are required: \x41 gives 4 * 16 + 1 = 65, the letter A, and \x4
        // followed by a non-digit is an error.
        for (int i = 0; i < 2; i++) {
          if (p >= end || !isxdigit((unsigned char)*p)) error(line, "Invalid hexadecimal escape sequence");
          v = v * 16 + (isdigit((unsigned char)*p) ? *p - '0' : tolower(*p) - 'a' + 10);
          p++;
        }
        out.push_back(char(v));
        return;
      }
      case 'u': {
        p++;
        if (p >= end || *p != '{') error(line, "Invalid Unicode escape sequence");
        p++;
        uint32_t v = 0;
        int n = 0;
        while (p < end && isxdigit((unsigned char)*p)) {
          v = v * 16 + (isdigit((unsigned char)*p) ? *p - '0' : tolower(*p) - 'a' + 10);
          // Checking after each digit also keeps v from wrapping, however many digits are written.
          if (v > 0x10FFFF) error(line, "Invalid Unicode escape sequence");
          p++, n++;
        }
        if (n == 0 || p >= end || *p != '}') error(line, "Invalid Unicode escape sequence");
        p++;
        if (v < 0x80)
          out.push_back(char(v));
        else if (v < 0x800) {
          out.push_back(char(0xC0 | (v >> 6)));
          out.push_back(char(0x80 | (v & 63)));
        } else if (v < 0x10000) {
          out.push_back(char(0xE0 | (v >> 12)));
          out.push_back(char(0x80 | ((v >> 6) & 63)));
          out.push_back(char(0x80 | (v & 63)));
        } else {
          out.push_back(char(0xF0 | (v >> 18)));
          out.push_back(char(0x80 | ((v >> 12) & 63)));
          out.push_back(char(0x80 | ((v >> 6) & 63)));
          out.push_back(char(0x80 | (v & 63)));
        }
        return;
      }
      default:
        if (!isalnum((unsigned char)c)) {
          out.push_back(c);  // an escaped punctuation or space character stands for itself
          p++;
          return;
        }
        if (isdigit((unsigned char)c)) {
          int v = 0;
          // At most three decimal digits are used, so \0651 is the character 65 followed by a
          // plain 1. The result must fit a byte, hence \256 is refused.
          for (int i = 0; i < 3 && p < end && isdigit((unsigned char)*p); i++) v = v * 10 + (*p++ - '0');
          if (v > 255) error(line, "Invalid escape sequence");
          out.push_back(char(v));
          return;
        }
        // What reaches this point is a letter with no meaning after a backslash.
        error(line, "Invalid escape sequence");
    }
  }

  // The text ends at the same quote that opened it; the other kind is ordinary text. An escaped
  // quote is consumed by readEscape and so never seen by the closing test.
  void readString(Token& t, char quote) {
    p++;
    t.type = T_STRING;
    for (;;) {
      if (p >= end || *p == '\n' || *p == '\r') error(t.line, "Malformed string; did you forget to finish it?");
      if (*p == quote) {
        p++;
        return;
      }
      if (*p == '\\')
        readEscape(t.text);
      else
        t.text.push_back(*p++);
    }
  }

  // Reads an interpolated-string segment up to '`' or '{'.
  void readInterp(Token& t, bool first) {
    // One call reads one segment of text: `a{x}b{y}c` gives BEGIN "a", MID "b" and END "c", with
    // the tokens of x and y lexed normally in between. The flag first says whether the segment
    // follows the opening backtick or a '}'.
    for (;;) {
      if (p >= end || *p == '\n' || *p == '\r')
        error(t.line, "Malformed interpolated string; did you forget to add a '`'?");
      if (*p == '`') {
        p++;
        t.type = first ? T_INTERP_SIMPLE : T_INTERP_END;
        return;
      }
      if (*p == '{') {
        p++;
        if (p < end && *p == '{')
          error(t.line, "Double braces are not permitted within interpolated strings; did you mean '\\{'?");
        // Marks the brace so that next() comes back here at its matching '}'.
        braces.push_back(true);
        t.type = first ? T_INTERP_BEGIN : T_INTERP_MID;
        return;
      }
      if (*p == '\\')
        readEscape(t.text);
      else
        t.text.push_back(*p++);
    }
  }
};

// Gives the wording for "got ..." and "Expected ..." in error messages. Names show their text;
// numbers and strings show only their kind.
std::string tokenText(const Token& t) {
  switch (t.type) {
    case T_EOF:
      return "<eof>";
    case T_NAME:
      return "'" + t.text + "'";
    case T_NUMBER:
      return "number";
    case T_STRING:
      return "string";
    case T_INTERP_SIMPLE:
    case T_INTERP_BEGIN:
    case T_INTERP_MID:
    case T_INTERP_END:
      return "interpolated string";
    case T_EQ:
      return "'=='";
    case T_NE:
      return "'~='";
    case T_LE:
      return "'<='";
    case T_GE:
      return "'>='";
    case T_CONCAT:
      return "'..'";
    case T_DOTS:
      return "'...'";
    case T_DCOLON:
      return "'::'";
    case T_ARROW:
      return "'->'";
    case T_IDIV:
      return "'//'";
    case T_ADDA:
      return "'+='";
    case T_SUBA:
      return "'-='";
    case T_MULA:
      return "'*='";
    case T_DIVA:
      return "'/='";
    case T_IDIVA:
      return "'//='";
    case T_MODA:
      return "'%='";
    case T_POWA:
      return "'^='";
    case T_CONCATA:
      return "'..='";
    default:
      // The default covers reserved words and single characters only. A new kind added before
      // T_AND needs its own case above, or it would be printed as a character.
      if (t.type >= T_AND) return std::string("'") + kReserved[t.type - T_AND] + "'";
      return std::string("'") + char(t.type) + "'";
  }
}

// Describes a kind without an actual token, so the text is empty. That suits punctuation and
// reserved words; identifiers go through expectName instead.
std::string tokenName(int type) {
  Token t;
  t.type = type;
  return tokenText(t);
}

// Has roughly one method per grammar rule, each starting at cur and leaving cur on the first token
// it did not use. The fields fn, scope and loopDepth describe the surrounding code and have to be
// restored by whoever changes them. There is no recovery: the first error leaves the parser by
// raising.
class Parser {
 public:
  Parser(const char* s, size_t n, ParseResult& r) : lex(s, n), res(r) {
    // Both lookahead tokens are filled here in source order, so a lexical error in either one is
    // already raised by the constructor.
    cur = lex.next();
    ahead = lex.next();
  }

  void parseMain() {
    Function* f = newFunction(nullptr, 0);
    // The main chunk accepts '...', which parseSimple allows only in a vararg function.
    f->vararg = true;
    res.main = f;
    // Must be set before the block is parsed, since declare takes the owner of each local from it
    // and loop statements write to it.
    fn = f;
    f->body = parseBlock();
    // parseBlock also stops at tokens such as end or until. At the top level nothing opened a
    // block for them to close, so anything but the end of input is an error.
    if (cur.type != T_EOF) expectedError("<eof>");
    fn = nullptr;
  }

 private:
  Lexer lex;
  // The caller owns the result; every node, function and local is stored in its arena, and the
  // tree links them by raw pointers.
  ParseResult& res;
  // The grammar is decided with cur and one token of lookahead, for example to tell {x} from {x =
  // 1}.
  Token cur, ahead;
  // The function whose body is being parsed.
  Function* fn = nullptr;
  std::vector<std::pair<std::string, Local*>> scope;  // visible locals, innermost last
  // Counts the loops open inside the current function only; parseFunctionBody starts it again at
  // 0.
  int loopDepth = 0;
  int prevLine = 1;  // line of the token before cur

  void advance() {
    // Saved before cur is replaced; parseSuffixed uses it to see whether a '(' starts on a new
    // line.
    prevLine = cur.line;
    cur = std::move(ahead);
    ahead = lex.next();
  }

  [[noreturn]] void error(int line, const std::string& msg) { raiseSyntaxError(line, msg); }

  // Builds the message from cur, so call it before advancing past the offending token.
  [[noreturn]] void expectedError(const char* what) {
    error(cur.line, std::string("Expected ") + what + ", got " + tokenText(cur));
  }

  void expect(int type, const char* context = nullptr) {
    if (cur.type != type) {
      std::string msg = "Expected " + tokenName(type);
      if (context) msg += std::string(" when parsing ") + context;
      error(cur.line, msg + ", got " + tokenText(cur));
    }
    advance();
  }

  void expectMatch(int type, int open, int openLine) {
    if (cur.type == type) {
      advance();
      return;
    }
    std::string msg =
        "Expected " + tokenName(type) + " (to close " + tokenName(open) + " at line " + std::to_string(openLine);
    error(cur.line, msg + "), got " + tokenText(cur));
  }

  std::string expectName(const char* context) {
    if (cur.type != T_NAME)
      error(cur.line, std::string("Expected identifier when parsing ") + context + ", got " + tokenText(cur));
    // Copied first, because advance replaces cur.
    std::string n = cur.text;
    advance();
    return n;
  }

  bool isName(const char* s) const { return cur.type == T_NAME && cur.text == s; }

  Function* newFunction(Function* parent, int line) {
    auto f = std::make_unique<Function>();
    f->parent = parent;
    f->line = line;
    // The plain pointer is taken before ownership moves to the arena. It stays valid as the vector
    // grows, since only the unique_ptr moves and not the object.
    Function* r = f.get();
    res.arena.functions.push_back(std::move(f));
    return r;
  }

  // The name is visible from this call on, so the moment of the call decides the scoping: after
  // the values for "local x = x", before the body for a local function. A repeated name adds a
  // second entry that hides the first.
  Local* declare(const std::string& name, int line) {
    auto l = std::make_unique<Local>();
    l->name = name;
    l->line = line;
    // The owner is the current function, so fn must already be switched when parameters are
    // declared.
    l->owner = fn;
    Local* r = l.get();
    res.arena.locals.push_back(std::move(l));
    scope.push_back({name, r});
    return r;
  }

  Expr* resolve(const std::string& name, int line) {
    // Searches from the innermost name outwards, so a shadowing local is found first.
    for (size_t i = scope.size(); i-- > 0;)
      if (scope[i].first == name) {
        Local* l = scope[i].second;
        bool up = l->owner != fn;
        if (up) {
          l->captured = true;
          // Each function between the use and the owner gets the upvalue, not just the innermost.
          // If x belongs to the main chunk and is used in g, which sits inside f, both g and f
          // list it, so f can hand it on.
          for (Function* f = fn; f && f != l->owner; f = f->parent) {
            // A function lists a captured local once, however often it is used.
            bool have = false;
            for (Local* u : f->upvals) have |= (u == l);
            if (!have) f->upvals.push_back(l);
          }
        }
        return res.arena.expr<ExprLocal>(line, l, up);
      }
    // Reached only when no local of that name is in scope, so a local called getfenv does not set
    // the flag.
    if (name == "getfenv" || name == "setfenv") res.usesFenv = true;
    return res.arena.expr<ExprGlobal>(line, name);
  }

  // Tokens that end a block without belonging to it; the caller checks that the right one came.
  static bool blockFollow(const Token& t) {
    return t.type == T_EOF || t.type == T_END || t.type == T_ELSE || t.type == T_ELSEIF || t.type == T_UNTIL;
  }

  Block* parseBlock() {
    Block* b = res.arena.stat<Block>(cur.line);
    // Cutting scope back to this mark hides the locals of the block. The Local objects live on in
    // the arena for the tree.
    size_t mark = scope.size();
    parseBlockBody(b);
    scope.resize(mark);
    return b;
  }

  // Statements into b without opening a scope (repeat-until needs the scope open).
  void parseBlockBody(Block* b) {
    while (!blockFollow(cur)) {
      if (cur.type == T_RETURN) {
        // Return has to be the last statement, so the block ends here whatever follows.
        b->body.push_back(parseReturn());
        break;
      }
      Stat* s = parseStat();
      // A type alias yields no statement and comes back as null.
      if (s) b->body.push_back(s);
      if (cur.type == ';') advance();
      // Break and continue end the block as well; a statement after them makes the caller fail on
      // its closing token.
      if (s && (s->kind == StatKind::Break || s->kind == StatKind::Continue)) break;
    }
    b->endLine = cur.line;
  }

  Stat* parseReturn() {
    StatReturn* r = res.arena.stat<StatReturn>(cur.line);
    advance();
    // A return without values leaves the list empty.
    if (!blockFollow(cur) && cur.type != ';') parseExprList(r->list);
    if (cur.type == ';') advance();
    if (!blockFollow(cur)) error(cur.line, "Expected <eof>, got " + tokenText(cur));
    return r;
  }

  void parseExprList(std::vector<Expr*>& list) {
    // At least one expression is required, and after each comma another, so a trailing comma is an
    // error.
    list.push_back(parseExpr());
    while (cur.type == ',') {
      advance();
      list.push_back(parseExpr());
    }
  }

  void skipAttributes() {
    while (cur.type == '@') {
      advance();
      if (cur.type == '[') {
        // The list form @[...] may contain nested brackets, so it is skipped by counting depth
        // until the first bracket is closed. End of input is checked inside because the lexer
        // keeps returning T_EOF and the loop would not finish.
        int depth = 0;
        do {
          if (cur.type == '[')
            depth++;
          else if (cur.type == ']')
            depth--;
          else if (cur.type == T_EOF)
            expectedError("']'");
          advance();
        } while (depth > 0);
      } else
        expectName("attribute");
    }
  }

  // Chooses by the first token, with ahead used only for the words that are not reserved. Returns
  // null for type aliases, which leave nothing in the tree.
  Stat* parseStat() {
    int line = cur.line;
    switch (cur.type) {
      case T_IF:
        return parseIf();
      case T_WHILE: {
        advance();
        Expr* c = parseExpr();
        expect(T_DO, "while loop");
        // Raised around the body only, so break and continue are judged by the loops that contain
        // them.
        loopDepth++;
        Block* b = parseBlock();
        loopDepth--;
        expectMatch(T_END, T_WHILE, line);
        fn->hasLoops = true;
        return res.arena.stat<StatWhile>(line, c, b);
      }
      case T_DO: {
        advance();
        Block* b = parseBlock();
        expectMatch(T_END, T_DO, line);
        // A do block needs no node of its own kind: the Block is the statement.
        return b;
      }
      case T_FOR:
        return parseFor();
      case T_REPEAT: {
        advance();
        Block* b = res.arena.stat<Block>(line);
        // The scope is handled here and not by parseBlock, because the condition may use locals of
        // the body, as in "repeat local x = f() until x". It is cut back only after the condition
        // is parsed.
        size_t mark = scope.size();
        loopDepth++;
        parseBlockBody(b);
        loopDepth--;
        expectMatch(T_UNTIL, T_REPEAT, line);
        StatRepeat* r = res.arena.stat<StatRepeat>(line, b);
        r->cond = parseExpr();
        scope.resize(mark);
        fn->hasLoops = true;
        return r;
      }
      case T_FUNCTION:
        return parseFunctionStat();
      case T_LOCAL:
        return parseLocal();
      case T_BREAK:
        if (loopDepth == 0) error(line, "break statement must be inside a loop");
        advance();
        return res.arena.stat<Stat>(StatKind::Break, line);
      case '@': {
        skipAttributes();
        if (cur.type == T_FUNCTION) return parseFunctionStat();
        if (cur.type == T_LOCAL) return parseLocal();
        expectedError("'function' after attribute");
      }
      case T_NAME:
        // The word continue is a statement only if the next token cannot carry on an expression.
        // "continue = 1" and "continue()" treat it as an ordinary variable.
        if (cur.text == "continue" && !continuesExpr(ahead)) {
          if (loopDepth == 0) error(line, "continue statement must be inside a loop");
          advance();
          return res.arena.stat<Stat>(StatKind::Continue, line);
        }
        // "type T = ..." declares an alias, while "type(x)" has a '(' next and remains a call.
        if (cur.text == "type" && (ahead.type == T_NAME || ahead.type == T_FUNCTION)) {
          advance();
          parseTypeAliasRest();
          return nullptr;
        }
        if (cur.text == "export" && ahead.type == T_NAME && ahead.text == "type") {
          advance();
          advance();
          parseTypeAliasRest();
          return nullptr;
        }
        break;
      default:
        break;
    }
    return parseExprStat();
  }

  // Tokens that, after a name, form a call, an index or an assignment. A string or table counts,
  // since it can be a call argument without parentheses.
  static bool continuesExpr(const Token& t) {
    switch (t.type) {
      case '(':
      case '.':
      case '[':
      case ':':
      case '=':
      case ',':
      case '{':
      case T_STRING:
      case T_INTERP_SIMPLE:
      case T_INTERP_BEGIN:
      case T_ADDA:
      case T_SUBA:
      case T_MULA:
      case T_DIVA:
      case T_IDIVA:
      case T_MODA:
      case T_POWA:
      case T_CONCATA:
        return true;
      default:
        return false;
    }
  }

  Stat* parseIf() {
    int line = cur.line;
    advance();  // if / elseif
    Expr* c = parseExpr();
    expect(T_THEN, "if statement");
    Block* t = parseBlock();
    StatIf* s = res.arena.stat<StatIf>(line, c, t);
    if (cur.type == T_ELSEIF) {
      // An elseif is a nested StatIf as the else branch. The chain shares one end, which the
      // innermost call consumes, so this level returns without expecting it.
      s->elseBody = parseIf();
      return s;
    }
    if (cur.type == T_ELSE) {
      advance();
      s->elseBody = parseBlock();
    }
    expectMatch(T_END, T_IF, line);
    return s;
  }

  Stat* parseFor() {
    int line = cur.line;
    advance();
    int varLine = cur.line;
    // The first name is common to both loop forms; the token after it tells them apart, '=' for
    // numeric and ',' or in for generic.
    std::string n1 = expectName("for loop");
    skipOptionalTypeAnnotation();
    if (cur.type == '=') {
      advance();
      StatFor* s = res.arena.stat<StatFor>(line);
      // The bounds are parsed before the variable is declared, so in "for i = i, 10" the second i
      // is the outer one.
      s->from = parseExpr();
      expect(',', "for loop");
      s->to = parseExpr();
      if (cur.type == ',') {
        advance();
        s->step = parseExpr();
      }
      expect(T_DO, "for loop");
      // The control variable lives in a scope around the body, which parseBlock does not remove,
      // hence the extra mark.
      size_t mark = scope.size();
      s->var = declare(n1, varLine);
      loopDepth++;
      s->body = parseBlock();
      loopDepth--;
      scope.resize(mark);
      expectMatch(T_END, T_FOR, line);
      fn->hasLoops = true;
      return s;
    }
    StatForIn* s = res.arena.stat<StatForIn>(line);
    // Names and lines are held back until the iterator expressions are parsed, so those cannot see
    // the loop variables.
    std::vector<std::pair<std::string, int>> names{{n1, varLine}};
    while (cur.type == ',') {
      advance();
      int l = cur.line;
      names.push_back({expectName("for loop"), l});
      skipOptionalTypeAnnotation();
    }
    expect(T_IN, "for loop");
    parseExprList(s->values);
    expect(T_DO, "for loop");
    size_t mark = scope.size();
    for (auto& n : names) s->vars.push_back(declare(n.first, n.second));
    loopDepth++;
    s->body = parseBlock();
    loopDepth--;
    scope.resize(mark);
    expectMatch(T_END, T_FOR, line);
    fn->hasLoops = true;
    return s;
  }

  Stat* parseFunctionStat() {
    int line = cur.line;
    advance();
    int nameLine = cur.line;
    std::string name = expectName("function name");
    // The first name is looked up like any variable, so the statement assigns to a local in scope
    // if there is one, and to a global otherwise.
    Expr* target = resolve(name, nameLine);
    std::string debugname = name;
    bool method = false;
    while (cur.type == '.' || cur.type == ':') {
      bool colon = cur.type == ':';
      advance();
      int l = cur.line;
      std::string n = expectName("function name");
      target = res.arena.expr<ExprIndexName>(l, target, n, l);
      // Only the last part is kept: a.b:c gets the debug name "c".
      debugname = n;
      if (colon) {
        method = true;
        // A method name ends the path; nothing may follow it but the function body.
        break;
      }
    }
    noteAssign(target);
    ExprFunction* f = parseFunctionBody(method, line, debugname);
    return res.arena.stat<StatFunction>(line, target, f);
  }

  Stat* parseLocal() {
    int line = cur.line;
    advance();
    if (cur.type == T_FUNCTION) {
      advance();
      int nl = cur.line;
      std::string name = expectName("variable name");
      // Declared before the body is parsed, so the function can call itself by name.
      Local* v = declare(name, nl);
      ExprFunction* f = parseFunctionBody(false, line, name);
      return res.arena.stat<StatLocalFunction>(line, v, f);
    }
    if (cur.type == '@') {
      skipAttributes();
      expect(T_FUNCTION);
      int nl = cur.line;
      std::string name = expectName("variable name");
      Local* v = declare(name, nl);
      ExprFunction* f = parseFunctionBody(false, line, name);
      return res.arena.stat<StatLocalFunction>(line, v, f);
    }
    StatLocal* s = res.arena.stat<StatLocal>(line);
    std::vector<std::pair<std::string, int>> names;
    for (;;) {
      int l = cur.line;
      names.push_back({expectName("variable name"), l});
      if (cur.type == '<')  // Lua 5.4 attributes are not Luau
        error(cur.line, "Expected '=' or end of statement");
      skipOptionalTypeAnnotation();
      if (cur.type != ',') break;
      advance();
    }
    if (cur.type == '=') {
      advance();
      parseExprList(s->values);
    }
    // Declared only after the values, so "local x = x" reads the outer x. With fewer values than
    // names the list is simply shorter.
    for (auto& n : names) s->vars.push_back(declare(n.first, n.second));
    return s;
  }

  // Records writes made after declaration: locals get a flag, globals are listed by name, possibly
  // more than once. Assigning to a field changes neither, since the variable itself keeps its
  // value.
  void noteAssign(Expr* target) {
    if (target->kind == ExprKind::Local)
      static_cast<ExprLocal*>(target)->local->written = true;
    else if (target->kind == ExprKind::Global)
      res.assignedGlobals.push_back(static_cast<ExprGlobal*>(target)->name);
  }

  Stat* parseExprStat() {
    int line = cur.line;
    // Assignments and calls start alike, so the left side is parsed first and the next token
    // decides which it was.
    Expr* e = parseSuffixed();
    if (cur.type == ',' || cur.type == '=') {
      StatAssign* s = res.arena.stat<StatAssign>(line);
      checkAssignable(e);
      s->vars.push_back(e);
      while (cur.type == ',') {
        advance();
        Expr* v = parseSuffixed();
        checkAssignable(v);
        s->vars.push_back(v);
      }
      expect('=', "assignment");
      parseExprList(s->values);
      // Marked after the right-hand sides are parsed, when all the targets are known.
      for (Expr* v : s->vars) noteAssign(v);
      return s;
    }
    BinOp op;
    switch (cur.type) {
      case T_ADDA:
        op = BinOp::Add;
        break;
      case T_SUBA:
        op = BinOp::Sub;
        break;
      case T_MULA:
        op = BinOp::Mul;
        break;
      case T_DIVA:
        op = BinOp::Div;
        break;
      case T_IDIVA:
        op = BinOp::IDiv;
        break;
      case T_MODA:
        op = BinOp::Mod;
        break;
      case T_POWA:
        op = BinOp::Pow;
        break;
      case T_CONCATA:
        op = BinOp::Concat;
        break;
      default:
        // An expression alone does nothing, so only a call may stand as a statement.
        if (e->kind != ExprKind::Call) error(line, "Incomplete statement: expected assignment or a function call");
        return res.arena.stat<StatExpr>(line, e);
    }
    checkAssignable(e);
    advance();
    // A compound assignment takes one target and one value; a comma after either is not part of
    // it.
    Expr* v = parseExpr();
    noteAssign(e);
    return res.arena.stat<StatCompoundAssign>(line, op, e, v);
  }

  void checkAssignable(Expr* e) {
    if (e->kind != ExprKind::Local && e->kind != ExprKind::Global && e->kind != ExprKind::IndexName &&
        e->kind != ExprKind::IndexExpr)
      error(e->line, "Assigned expression must be a variable or a field");
  }

  // Expects cur just after the keyword and any name, at '<' or '('. The outer names stay in scope
  // during the body, which is how resolve finds upvalues.
  ExprFunction* parseFunctionBody(bool method, int line, const std::string& debugname) {
    Function* f = newFunction(fn, line);
    f->debugname = debugname;
    Function* saved = fn;
    int savedLoop = loopDepth;
    fn = f;
    // A break inside this function cannot leave a loop outside it, so the count starts again.
    loopDepth = 0;
    size_t mark = scope.size();
    // Declared before the listed parameters and after fn is switched, so it belongs to the new
    // function.
    if (method) f->self = declare("self", line);
    if (cur.type == '<') skipGenericList();
    int openLine = cur.line;
    expect('(', "function");
    std::vector<std::pair<std::string, int>> params;
    if (cur.type != ')') {
      for (;;) {
        if (cur.type == T_DOTS) {
          advance();
          f->vararg = true;
          if (cur.type == ':') {
            advance();
            skipTypeOrPack();
          }
          // Nothing may follow '...' in the parameter list, so the closing parenthesis is expected
          // next.
          break;
        }
        int l = cur.line;
        params.push_back({expectName("function parameter"), l});
        skipOptionalTypeAnnotation();
        if (cur.type != ',') break;
        advance();
      }
    }
    expectMatch(')', '(', openLine);
    if (cur.type == ':') {
      advance();
      skipReturnType();
    }
    // Declared after the whole header, so an expression in a typeof annotation does not see the
    // parameters.
    for (auto& p : params) f->params.push_back(declare(p.first, p.second));
    f->body = parseBlock();
    expectMatch(T_END, T_FUNCTION, line);
    // Removes self and the parameters; parseBlock has already removed the locals of the body.
    scope.resize(mark);
    fn = saved;
    loopDepth = savedLoop;
    return res.arena.expr<ExprFunction>(line, f);
  }

  // expressions

  Expr* parseExpr(int limit = 0) {
    // Precedence climbing: an operator is taken only if its left priority is above limit, and its
    // right side is parsed with the right priority as the new limit. For a - b - c the inner call
    // has limit 6, refuses the second '-' (6 <= 6), and the result groups as (a - b) - c.
    Expr* e;
    int line = cur.line;
    if (cur.type == T_NOT || cur.type == '-' || cur.type == '#') {
      UnOp op = cur.type == T_NOT ? UnOp::Not : cur.type == '-' ? UnOp::Minus : UnOp::Len;
      advance();
      // The limit 8 lies between '*' (7) and '^' (10), so -x^2 is -(x^2) while -a * b is (-a) * b.
      Expr* operand = parseExpr(8);
      e = res.arena.expr<ExprUnary>(line, op, operand);
    } else
      e = parseSimple();
    for (;;) {
      BinOp op;
      int left, right;
      switch (cur.type) {
        case '+':
          op = BinOp::Add;
          left = 6;
          right = 6;
          break;
        case '-':
          op = BinOp::Sub;
          left = 6;
          right = 6;
          break;
        case '*':
          op = BinOp::Mul;
          left = 7;
          right = 7;
          break;
        case '/':
          op = BinOp::Div;
          left = 7;
          right = 7;
          break;
        case T_IDIV:
          op = BinOp::IDiv;
          left = 7;
          right = 7;
          break;
        case '%':
          op = BinOp::Mod;
          left = 7;
          right = 7;
          break;
        case '^':
          op = BinOp::Pow;
          // A left priority above the right one makes the operator right associative: in 2^3^2 the
          // inner call has limit 9, takes the second '^' (10 > 9), and gives 2^(3^2).
          left = 10;
          right = 9;
          break;
        case T_CONCAT:
          op = BinOp::Concat;
          // Right associative in the same way, so a .. b .. c groups as a .. (b .. c).
          left = 5;
          right = 4;
          break;
        case T_EQ:
          op = BinOp::Eq;
          left = 3;
          right = 3;
          break;
        case T_NE:
          op = BinOp::Ne;
          left = 3;
          right = 3;
          break;
        case '<':
          op = BinOp::Lt;
          left = 3;
          right = 3;
          break;
        case T_LE:
          op = BinOp::Le;
          left = 3;
          right = 3;
          break;
        case '>':
          op = BinOp::Gt;
          left = 3;
          right = 3;
          break;
        case T_GE:
          op = BinOp::Ge;
          left = 3;
          right = 3;
          break;
        case T_AND:
          // Binds tighter than or: in "a or b and c" the right side is parsed with limit 1 and
          // takes the and.
          op = BinOp::And;
          left = 2;
          right = 2;
          break;
        case T_OR:
          op = BinOp::Or;
          left = 1;
          right = 1;
          break;
        default:
          return e;
      }
      if (left <= limit) return e;
      // The node gets the line of the operator, not that of its left operand.
      int l = cur.line;
      advance();
      Expr* r = parseExpr(right);
      e = res.arena.expr<ExprBinary>(l, op, e, r);
    }
  }

  Expr* parseSimple() {
    int line = cur.line;
    Expr* e;
    switch (cur.type) {
      case T_NIL:
        advance();
        e = res.arena.expr<Expr>(ExprKind::Nil, line);
        break;
      case T_TRUE:
        advance();
        e = res.arena.expr<Expr>(ExprKind::True, line);
        break;
      case T_FALSE:
        advance();
        e = res.arena.expr<Expr>(ExprKind::False, line);
        break;
      case T_NUMBER:
        // The node is made before advancing, because the value sits in cur.
        e = res.arena.expr<ExprNumber>(line, cur.number);
        advance();
        break;
      case T_STRING:
        e = res.arena.expr<ExprString>(line, cur.text);
        advance();
        break;
      case T_INTERP_SIMPLE:
      case T_INTERP_BEGIN:
        e = parseInterp();
        break;
      case T_DOTS:
        if (!fn->vararg) error(line, "Cannot use '...' outside of a vararg function");
        advance();
        e = res.arena.expr<Expr>(ExprKind::Varargs, line);
        break;
      case '{':
        e = parseTable();
        break;
      case T_FUNCTION:
        advance();
        e = parseFunctionBody(false, line, "");
        break;
      case '@':
        skipAttributes();
        if (cur.type != T_FUNCTION) expectedError("'function' after attribute");
        advance();
        e = parseFunctionBody(false, line, "");
        break;
      case T_IF:
        e = parseIfElseExpr();
        break;
      default:
        e = parseSuffixed();
        break;
    }
    if (cur.type == T_DCOLON) {
      advance();
      skipType();
      // The type of a cast is dropped, and the value is wrapped in the same node that parentheses
      // make.
      e = res.arena.expr<ExprGroup>(line, e);
    }
    return e;
  }

  // Unlike the statement, the expression has no end and must have an else, since it needs a value
  // on both paths. An elseif becomes a nested node in the else position.
  Expr* parseIfElseExpr() {
    int line = cur.line;
    advance();
    Expr* c = parseExpr();
    expect(T_THEN, "if then else expression");
    Expr* t = parseExpr();
    Expr* f;
    if (cur.type == T_ELSEIF)
      f = parseIfElseExpr();
    else {
      expect(T_ELSE, "if then else expression");
      f = parseExpr();
    }
    return res.arena.expr<ExprIfElse>(line, c, t, f);
  }

  Expr* parsePrimary() {
    int line = cur.line;
    if (cur.type == T_NAME) {
      std::string n = cur.text;
      advance();
      return resolve(n, line);
    }
    if (cur.type == '(') {
      advance();
      Expr* e = parseExpr();
      expectMatch(')', '(', line);
      // Parentheses are kept as a node so that later stages can tell (f()) from f().
      return res.arena.expr<ExprGroup>(line, e);
    }
    error(line, "Expected identifier when parsing expression, got " + tokenText(cur));
  }

  Expr* parseSuffixed() {
    // The expression grows from the left: each suffix wraps what has been read so far, so a.b[c]
    // is an index of c on the node for a.b.
    Expr* e = parsePrimary();
    for (;;) {
      int line = cur.line;
      switch (cur.type) {
        case '.': {
          advance();
          int nl = cur.line;
          std::string n = expectName("field name");
          e = res.arena.expr<ExprIndexName>(nl, e, n, nl);
          break;
        }
        case '[': {
          advance();
          Expr* i = parseExpr();
          expectMatch(']', '[', line);
          e = res.arena.expr<ExprIndexExpr>(line, e, i);
          break;
        }
        case ':': {
          advance();
          int nl = cur.line;
          std::string n = expectName("method name");
          Expr* m = res.arena.expr<ExprIndexName>(nl, e, n, nl);
          if (cur.type == '<' && ahead.type == '<') skipExplicitInstantiation();
          ExprCall* c = res.arena.expr<ExprCall>(nl, m);
          // The flag tells this call from a.b(...), whose callee is the same kind of node.
          c->self = true;
          parseArgs(c);
          e = c;
          break;
        }
        case '(':
        case '{':
        case T_STRING:
        case T_INTERP_SIMPLE:
        case T_INTERP_BEGIN: {
          // A '(' on a new line could start the next statement, so it is refused. Strings and
          // tables cannot start a statement and are accepted there.
          if (cur.type == '(' && cur.line != lastLine(e))
            error(line,
                  "Ambiguous syntax: this looks like an argument list for a function call, but could also be "
                  "a start of new statement; use ';' to separate statements");
          ExprCall* c = res.arena.expr<ExprCall>(line, e);
          parseArgs(c);
          e = c;
          break;
        }
        case '<':
          // Two '<' in a row are explicit type arguments, skipped before the call; a single one is
          // a comparison and is left for parseExpr.
          if (ahead.type == '<') {
            skipExplicitInstantiation();
            break;
          }
          return e;
        default:
          return e;
      }
    }
  }

  // Ignores its argument: it is called right after the expression was read, when the previous
  // token is the last one of that expression.
  int lastLine(Expr*) const { return prevLine; }

  void parseArgs(ExprCall* c) {
    if (cur.type == T_STRING) {
      c->args.push_back(res.arena.expr<ExprString>(cur.line, cur.text));
      advance();
    } else if (cur.type == T_INTERP_SIMPLE || cur.type == T_INTERP_BEGIN)
      c->args.push_back(parseInterp());
    else if (cur.type == '{')
      c->args.push_back(parseTable());
    else {
      int line = cur.line;
      // Also what refuses a method name without arguments, such as a:b on its own.
      expect('(');
      if (cur.type != ')') parseExprList(c->args);
      expectMatch(')', '(', line);
    }
  }

  Expr* parseInterp() {
    // There is always one string more than expressions, with empty ones kept: `a{x}` stores "a"
    // and "", and the expression x.
    ExprInterp* e = res.arena.expr<ExprInterp>(cur.line);
    if (cur.type == T_INTERP_SIMPLE) {
      e->strings.push_back(cur.text);
      advance();
      return e;
    }
    for (;;) {
      // cur is a BEGIN or MID segment
      e->strings.push_back(cur.text);
      advance();
      if (cur.type == '}') error(cur.line, "Malformed interpolated string, expected expression inside '{}'");
      e->exprs.push_back(parseExpr());
      if (cur.type == T_INTERP_END) {
        e->strings.push_back(cur.text);
        advance();
        return e;
      }
      // Any other token here means that the expression ended before its '}', as in `{a b}`.
      if (cur.type != T_INTERP_MID) error(cur.line, "Malformed interpolated string; did you forget to add a '}'?");
    }
  }

  Expr* parseTable() {
    int line = cur.line;
    ExprTable* t = res.arena.expr<ExprTable>(line);
    expect('{');
    while (cur.type != '}') {
      // An item is [key] = value, name = value or a plain value. A name counts as a key only when
      // '=' follows it; otherwise it begins an expression.
      if (cur.type == '[') {
        int l = cur.line;
        advance();
        Expr* k = parseExpr();
        expectMatch(']', '[', l);
        expect('=', "table field");
        t->items.push_back({TableItem::General, k, parseExpr()});
      } else if (cur.type == T_NAME && ahead.type == '=') {
        Expr* k = res.arena.expr<ExprString>(cur.line, cur.text);
        advance();
        advance();
        t->items.push_back({TableItem::Record, k, parseExpr()});
      } else
        t->items.push_back({TableItem::List, nullptr, parseExpr()});
      // Either separator is accepted, also after the last item. Without one the loop ends and
      // expectMatch reports the open brace.
      if (cur.type == ',' || cur.type == ';')
        advance();
      else if (cur.type != '}')
        break;
    }
    expectMatch('}', '{', line);
    return t;
  }

  // types: parsed only to be skipped

  void skipOptionalTypeAnnotation() {
    if (cur.type == ':') {
      advance();
      skipType();
    }
  }

  void skipExplicitInstantiation() {
    advance();  // <
    advance();  // <
    // An empty list, as in f<<>>, is allowed.
    if (!(cur.type == '>')) {
      for (;;) {
        skipTypeOrPack();
        if (cur.type != ',') break;
        advance();
      }
    }
    expect('>');
    expect('>');
  }

  void skipGenericList() {
    expect('<');
    for (;;) {
      // Each entry is a name, optionally followed by '...' for a pack and by a default type. At
      // least one is required.
      expectName("generic type");
      if (cur.type == T_DOTS) advance();
      if (cur.type == '=') {
        advance();
        skipTypeOrPack();
      }
      if (cur.type != ',') break;
      advance();
    }
    expect('>');
  }

  void parseTypeAliasRest() {
    if (cur.type == T_FUNCTION) {
      // a type function: parse its body as a function and drop it
      int line = cur.line;
      advance();
      std::string name = expectName("type function name");
      Function* saved = fn;
      auto savedScope = scope;
      // Parsing the body as an ordinary function finds its matching end and checks its syntax; the
      // returned node is not attached to the tree.
      parseFunctionBody(false, line, name);
      fn = saved;
      scope = savedScope;
      return;
    }
    expectName("type name");
    if (cur.type == '<') skipGenericList();
    expect('=', "type alias");
    skipType();
  }

  void skipReturnType() { skipTypeOrPack(); }

  // A type, or a type pack where one is allowed: "...T", "(A, B)".
  void skipTypeOrPack() {
    if (cur.type == T_DOTS) {
      advance();
      skipType();
      return;
    }
    // The form T... names a generic pack, recognised by the '...' after the name.
    if (cur.type == T_NAME && ahead.type == T_DOTS) {
      advance();
      advance();
      return;
    }
    skipType();
  }

  void skipType() {
    // A leading '|' or '&' is allowed, so that a union can be written with one member per line.
    if (cur.type == '|' || cur.type == '&') advance();
    skipSimpleType();
    // Precedence and the mixing of '|' and '&' are not looked at, because nothing is built from
    // the type.
    for (;;) {
      if (cur.type == '?')
        advance();
      else if (cur.type == '|' || cur.type == '&') {
        advance();
        skipSimpleType();
      } else
        break;
    }
  }

  void skipTypeParams() {
    expect('<');
    if (cur.type != '>')
      for (;;) {
        if (cur.type == '(')
          skipParenTypes();  // a pack
        else
          skipTypeOrPack();
        if (cur.type != ',') break;
        advance();
      }
    // Works for nested lists such as Map<string, Array<number>> because the lexer delivers >> as
    // two tokens.
    expect('>');
  }

  void skipParenTypes() {
    int line = cur.line;
    expect('(');
    // Serves parameter lists, type packs and parenthesised types alike. A name followed by ':' is
    // a label, as in (x: number), and is stepped over. The list may be empty.
    while (cur.type != ')') {
      if (cur.type == T_NAME && ahead.type == ':') {
        advance();
        advance();
      }
      skipTypeOrPack();
      if (cur.type != ',') break;
      advance();
    }
    expectMatch(')', '(', line);
  }

  void skipSimpleType() {
    int line = cur.line;
    switch (cur.type) {
      case T_NIL:
      case T_TRUE:
      case T_FALSE:
      case T_STRING:
      case T_INTERP_SIMPLE:
        advance();
        return;
      case T_NAME:
        // The argument of typeof is a real expression, so the normal parser reads it and the
        // result is dropped. Without a '(' the word is an ordinary type name.
        if (cur.text == "typeof" && ahead.type == '(') {
          advance();
          advance();
          parseExpr();
          expectMatch(')', '(', line);
          return;
        }
        advance();
        // One prefix is allowed, as in module.Type.
        if (cur.type == '.') {
          advance();
          expectName("type name");
        }
        if (cur.type == '<') skipTypeParams();
        return;
      case '{': {
        advance();
        while (cur.type != '}') {
          // The words read and write are modifiers only before a name or '['. In {read: number} a
          // ':' follows, so read is the field name.
          if (cur.type == T_NAME && (cur.text == "read" || cur.text == "write") &&
              (ahead.type == T_NAME || ahead.type == '['))
            advance();
          if (cur.type == '[') {
            advance();
            skipType();
            expect(']');
            expect(':');
            skipType();
          } else if (cur.type == T_NAME && ahead.type == ':') {
            advance();
            advance();
            skipType();
          } else
            skipType();
          if (cur.type == ',' || cur.type == ';')
            advance();
          else
            break;
        }
        expectMatch('}', '{', line);
        return;
      }
      case '<':
        skipGenericList();
        skipParenTypes();
        expect(T_ARROW);
        skipTypeOrPackReturn();
        return;
      case '(':
        skipParenTypes();
        // Without an arrow the parentheses only grouped a type; with one they were the parameters
        // of a function type.
        if (cur.type == T_ARROW) {
          advance();
          skipTypeOrPackReturn();
        }
        return;
      case T_FUNCTION:
        advance();
        skipParenTypes();
        if (cur.type == T_ARROW) {
          advance();
          skipTypeOrPackReturn();
        }
        return;
      case T_DOTS:
        advance();
        skipType();
        return;
      default:
        error(cur.line, "Expected type, got " + tokenText(cur));
    }
  }

  void skipTypeOrPackReturn() {
    // A '(' may open a returned pack, a grouped type or the parameters of another function type.
    // In (A) -> (B) -> C the arrow after (B) shows the last case, and the method calls itself for
    // C.
    if (cur.type == '(') {
      skipParenTypes();
      if (cur.type == T_ARROW) {
        advance();
        skipTypeOrPackReturn();
      } else {
        // Picks up what may follow a parenthesised type, as in (A)? or (A) | B, since
        // skipParenTypes stops at the ')'.
        while (cur.type == '?' || cur.type == '|' || cur.type == '&') {
          if (cur.type == '?')
            advance();
          else {
            advance();
            skipSimpleType();
          }
        }
      }
      return;
    }
    skipTypeOrPack();
  }
};

}  // namespace

// Reads the source in place and by size, so it need not end in a zero byte. On a syntax error
// control leaves through raiseSyntaxError, and result may then hold nodes of an unfinished tree.
void parse(const char* source, size_t size, ParseResult& result) {
  Parser p(source, size, result);
  p.parseMain();
}

}  // namespace luau
