// Random programs in the part of the language where Luau keeps Lua 5.1's
// semantics. Every value reaches the output through `out`, which prints numbers
// with "%.17g" (Luau and Lua format numbers differently by design) and error
// messages only where the program raised them itself (the VMs word theirs
// differently). Loops are bounded by construction, so that deleting any
// statement while shrinking cannot make a program run forever.
#include "program.h"

#include <cctype>

namespace luaudiff {

namespace {

const char* const kPrelude = R"lua(local negzero = -tonumber("0")
local function K(x) return x end
local function E(e)
  if type(e) == "string" then
    local p = string.find(e, "E:", 1, true)
    return p and string.sub(e, p) or "<message>"
  end
  return show1(e)
end
local function R(ok, ...)
  if ok then out(true, ...) else out(false, E((...))) end
end
local function I(x)
  if type(x) ~= "number" or x ~= x or x == math.huge or x == -math.huge then return 7 end
  x = math.fmod(x, 1000)
  return x - math.fmod(x, 1)
end
local function Q(t, x)
  x = I(x)
  if x < 1 then return 1 end
  if x > #t then return #t end
  return x
end
local function L(s)
  if type(s) == "string" and #s > 100 then return string.sub(s, 1, 100) end
  return s
end
local function S(x) return math.abs(I(x)) % 4 end
local function P(t, x)
  x = I(x)
  if x < 1 then return 1 end
  if x > #t + 1 then return #t + 1 end
  return x
end
)lua";

// The kinds of value the generator tells apart. Num to Map can be written as an expression by
// gen(); Obj, Fn and Co come into being through statements, so an expression can reach them just
// through a variable in scope. Arr holds integers and SArr strings, which lets sorting and
// concatenation pick elements of one kind.
enum Type { Num, Str, Bool, Arr, SArr, Map, Obj, Fn, Co, kTypes };

// A Lua variable that generated code may name at the current point. The type is the generator's
// own bookkeeping: it steers which expressions use the name, and nothing checks it against what
// the running program stores there.
struct Var {
  std::string name;
  Type type;
};

// No literal 0: with -0 in the same function Lua 5.1 would keep one constant for both (README.md);
// negzero is made at run time.
const char* const kNumbers[] = {"negzero",
                                "1",
                                "-1",
                                "2",
                                "3",
                                "7",
                                "10",
                                "0.5",
                                "-0.5",
                                "0.1",
                                "0.25",
                                "1.5",
                                "-2.75",
                                "100",
                                "255",
                                "256",
                                "1e10",
                                "-1e10",
                                "1e15",
                                "1e300",
                                "-1e300",
                                "1e-300",
                                "4.9406564584124654e-324",
                                "123456789",
                                "3.14159",
                                "9007199254740992",
                                "9007199254740993",
                                "9007199254740991",
                                "-9007199254740992",
                                "18014398509481984",
                                "2147483647",
                                "2147483648",
                                "-2147483648",
                                "4294967296",
                                "9223372036854775807",
                                "0.33333333333333331",
                                "math.huge",
                                "-math.huge",
                                "math.pi",
                                "(0/0)",
                                "0x10",
                                "0xff",
                                "0x7fffffff",
                                "0xfffffffffffff",
                                "0x20000000000001",
                                "1e308 * 10",
                                "2^53",
                                "2^53 + 1",
                                "-2^63",
                                "2^64"};

// Entries are Lua source, so an escape passes through two languages. "\"a\\0b\"" reaches Lua as
// "a\0b", a string of three bytes. The last entry reaches it as "\65\066\0067"; a decimal escape
// takes at most three digits, so this is A, B, the byte 6 and the character 7. In the long-bracket
// string the C++ newline is a real line break in the program.
const char* const kStrings[] = {"\"\"",
                                "\"a\"",
                                "\"abc\"",
                                "\"hello world\"",
                                "\"Hello, World!\"",
                                "\"abc123\"",
                                "\" x \"",
                                "\"a,b,,c\"",
                                "\"%d\"",
                                "\"a\\0b\"",
                                "\"\\255\\1\"",
                                "\"tab\\there\"",
                                "\"line\\nnext\"",
                                "\"12\"",
                                "\"0x1F\"",
                                "\"  42  \"",
                                "\"1e3\"",
                                "\"-7.5\"",
                                "\"(a(b)c)\"",
                                "\"key=value; k2=v2\"",
                                "\"THE END\"",
                                "\"aaa\"",
                                "\"  \"",
                                "\"x.y.z\"",
                                "\"[brackets]\"",
                                "\"3.0\"",
                                "\"\\\"quoted\\\"\"",
                                "'single'",
                                "[[long\nstring]]",
                                "\"\\65\\066\\0067\""};

// Strings that tonumber is asked about; inf and nan are left out (README.md).
const char* const kNumberStrings[] = {"\"10\"",
                                      "\" 10 \"",
                                      "\"10 x\"",
                                      "\"0x10\"",
                                      "\"0X1f\"",
                                      "\"-0x10\"",
                                      "\"1e2\"",
                                      "\"1E+2\"",
                                      "\".5\"",
                                      "\"5.\"",
                                      "\"-.5e-3\"",
                                      "\"\"",
                                      "\" \"",
                                      "\"+5\"",
                                      "\"0x\"",
                                      "\"1e\"",
                                      "\"e1\"",
                                      "\"1..2\"",
                                      "\"0x1p4\"",
                                      "\"0x.8\"",
                                      "\"0xA.8p1\"",
                                      "\"0x1P-2\"",
                                      "\"9007199254740993\"",
                                      "\"0x20000000000001\"",
                                      "\"0xf3c9f0ac9056a4a\"",
                                      "\"0x1fffffffffffff\"",
                                      "\"0xffffffffffffffff\"",
                                      "\"00012\"",
                                      "\"\\t7\\n\"",
                                      "\"1e400\"",
                                      "\"-1e400\"",
                                      "\"0x7fffffffffffffff\"",
                                      "\"12a\"",
                                      "\"- 1\"",
                                      "\"0.1\"",
                                      "\"1e-400\"",
                                      "\"  0x10  \"",
                                      "\"1 2\""};

// Digits for tonumber with a base; kept short so that every value is exact in a double.
const char* const kDigitStrings[] = {"\"ff\"",   "\"FF\"",  "\"zz\"", "\"777\"", "\"101\"", "\"8\"",
                                     "\" 11 \"", "\"z\"",   "\"1a\"", "\"\"",    "\"10\"",  "\"7fffffff\"",
                                     "\"g\"",    "\"12 \"", "\"0\"",  "\"Zz9\""};

// The list ends with malformed patterns: an open set, an unfinished capture and a lone percent
// sign. They raise an error in the VM's own words, which E prints as "<message>".
// patternStatement() catches that at the call, while in an expression the error runs up to the
// nearest enclosing pcall. Patterns that match the empty string, such as "a*" and "", exercise how
// a search steps forward.
const char* const kPatterns[] = {"\"%a+\"",
                                 "\"%d+\"",
                                 "\"[%w_]+\"",
                                 "\"(%a+)\"",
                                 "\"^%s*(.-)%s*$\"",
                                 "\"(%d)(%d)\"",
                                 "\"%s\"",
                                 "\"[^,]*\"",
                                 "\"%b()\"",
                                 "\"%f[%w]%w+\"",
                                 "\"()a\"",
                                 "\"a-b\"",
                                 "\"a*\"",
                                 "\"a?b\"",
                                 "\".\"",
                                 "\"%.\"",
                                 "\"[%a%d]\"",
                                 "\"(h)(e)\"",
                                 "\"[aeiou]\"",
                                 "\"%u\"",
                                 "\"%l+\"",
                                 "\"%p\"",
                                 "\"%x+\"",
                                 "\"[a-c]+\"",
                                 "\"(%w+)=(%w+)\"",
                                 "\"^a\"",
                                 "\"c$\"",
                                 "\"%c\"",
                                 "\"[%]]\"",
                                 "\"[^%s]+\"",
                                 "\"(a*(.)%w(%s*))\"",
                                 "\"%%\"",
                                 "\"%W\"",
                                 "\"%D+\"",
                                 "\"o\"",
                                 "\"\"",
                                 "\"[\"",
                                 "\"(()\"",
                                 "\"%\""};

// Replacement strings in Lua's gsub notation. "%0" is the whole match, so "<%0>" with the pattern
// "%a+" turns "abc" into "<abc>". "%1" is the first capture, or the whole match when the pattern
// has no captures, which makes these usable with the capture-free patterns too.
const char* const kReplacements[] = {"\"%1\"", "\"<%0>\"", "\"%%\"", "\"x\"", "\"\"", "\"[%1|%1]\"", "\"%0%0\""};

// Builds a program as a tree of nodes by recursive random choice. Statement generators make blocks
// and declare variables, expression generators make values from literals and variables in scope,
// and both draw from one `rng`, so the order and number of draws decide the program. The nodes of
// a sequence are written in braced lists, which C++ evaluates left to right; moving such draws
// into ordinary function arguments would leave their order to the compiler. Adding a table entry,
// a case or a draw changes what existing seeds produce.
class Gen51 {
 public:
  explicit Gen51(uint64_t seed) : rng(seed) {}

  // Makes four to seven independent snippets. The helpers go into the prelude, apart from the
  // body, so the tree that is later cut down holds just the snippets. `counter` runs on from one
  // snippet to the next, while the variable list and the fuel start afresh.
  Program program() {
    Program p;
    p.prelude = printingPrelude(true) + kPrelude;
    p.body.kind = Node::Block;
    int snippets = 4 + rng.below(4);
    for (int i = 0; i < snippets; i++) {
      // each snippet runs protected, so that a fault stops only its own output
      vars.clear();
      // Refilled for each snippet, so that a large first snippet leaves the later ones their full
      // share. The list is cleared just before because the locals of a snippet live inside its own
      // function and cannot be named from the next.
      fuel = 40;
      // The outer level starts at depth 2, which allows two levels of nested statements. An error
      // that escapes a snippet is printed through E, so both VMs show the same text although they
      // word their messages differently.
      p.body.kids.push_back(seq({text("do\nlocal ok, e = pcall(function()\n"), block(2),
                                 text("end)\nif not ok then out(\"err\", E(e)) end\nend")}));
    }
    return p;
  }

 private:
  Rng rng;
  // The variables visible at the point being generated, innermost last. Code that opens a scope
  // notes the size or copies the list, and puts it back when the scope closes; a name left behind
  // would be read as an undefined global in the program.
  std::vector<Var> vars;
  // Grows over the whole program, so a name made by fresh() belongs to one declaration. When a
  // declaration is deleted, its uses read nil instead of silently meaning another variable of the
  // same name.
  int counter = 0;
  int fuel = 0;              // statements this snippet may still add
  bool inCoroutine = false;  // yields are allowed only straight in a coroutine's body
  bool inVararg = false;

  // A leaf whose text is the same for both interpreters. The last two fields stay empty: the
  // simpler replacement, which seq() fills in, and the separate text for the peer, which literal()
  // fills in.
  static Node text(std::string s) { return Node{Node::Text, std::move(s), {}, {}, {}}; }
  // Lua 5.1 keeps one constant for 0 and -0 in a function, so a folded zero can take the other's sign;
  // the peer gets the literals through a call, which it cannot fold (README.md)
  static Node literal(const std::string& s) { return Node{Node::Text, "(" + s + ")", {}, {}, "K(" + s + ")"}; }
  // Joins parts that are rendered one after another. A non-empty `simpler` is a source text that
  // can stand in for the whole sequence; statements leave it empty because they have no value to
  // preserve.
  static Node seq(std::vector<Node> kids, std::string simpler = "") {
    return Node{Node::Seq, {}, std::move(kids), std::move(simpler), {}};
  }
  // The same as seq(), but the simpler form must be given. Callers pass a constant of the type the
  // expression has, such as 1 for a number or "s" for a string, so that putting it in place of the
  // expression keeps the surrounding code well formed.
  static Node expr(std::vector<Node> kids, std::string simpler) { return seq(std::move(kids), std::move(simpler)); }

  // The size comes from the array itself, so a table can grow without a count to update elsewhere.
  // This needs a real array: a plain pointer does not match the parameter.
  template <size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[rng.below(int(N))];
  }

  std::string fresh(const char* prefix) { return prefix + std::to_string(++counter); }

  // The values stay within 2 to 36, the bases tonumber accepts. The 7 below is the length of this
  // list and has to change with it.
  std::string base() {
    static const int bases[] = {2, 7, 8, 10, 16, 25, 36};
    return std::to_string(bases[rng.below(7)]);
  }

  // Replaces each placeholder in s with a fresh pick.
  static void replaceAll(std::string& s, const std::string& placeholder, const std::function<std::string()>& pick) {
    // The search starts again from the front after each replacement, so the picked text must not
    // contain the placeholder, or the loop would not end. The picker is called once per
    // occurrence: two $T in one template can become two different strings.
    for (size_t p; (p = s.find(placeholder)) != std::string::npos;) s.replace(p, placeholder.size(), pick());
  }

  // Counts the variables of the type, then walks to the chosen one: with three matches and k = 1
  // it returns the second. Without a match it returns null and draws nothing from `rng`. The
  // pointer goes into `vars` and is valid until that list changes; expression generators add no
  // variables, so it survives building an expression.
  const Var* findVar(Type t) {
    int n = 0;
    for (const Var& v : vars) n += v.type == t;
    if (n == 0) return nullptr;
    int k = rng.below(n);
    for (const Var& v : vars)
      if (v.type == t && k-- == 0) return &v;
    return nullptr;
  }

  // Prefers a variable, which lets statements act on values that earlier statements changed. Just
  // when none is in scope does it build a new value.
  Node varOr(Type t, int depth) {
    if (const Var* v = findVar(t)) return text(v->name);
    return gen(t, depth);
  }

  static const char* simplest(Type t) {
    switch (t) {
      case Num:
        return "1";
      case Str:
        return "\"s\"";
      case Bool:
        return "true";
      case Arr:
        return "{1, 2}";
      case SArr:
        return "{\"a\"}";
      case Map:
        return "{}";
      default:
        return "nil";
    }
  }

  // `depth` is the nesting still allowed in the expression. Numbers, strings and booleans pass a
  // smaller depth to their parts and fall back to literals and variables at zero, which is what
  // ends the recursion.
  Node gen(Type t, int depth) {
    switch (t) {
      case Num:
        return num(depth);
      case Str:
        return str(depth);
      case Bool:
        return boolean(depth);
      case Arr:
        return arr(depth);
      case SArr:
        return sarr(depth);
      case Map:
        return map(depth);
      // Objects, functions and coroutines have no one-expression form here, so the program gets
      // nil. The type() case in str() can hit this: with no coroutine in scope it emits type(nil),
      // which is still a valid program.
      default:
        return text(simplest(t));
    }
  }

  // Small and safe to print as text: an integer below 1000 in magnitude.
  Node small(int depth) { return expr({text("I("), num(depth), text(")")}, "2"); }

  Node num(int depth) {
    // At depth zero the draw is limited to the first three cases, which contain no nested
    // expression. The 22 covers cases 0 to 20 and the default, so a new case needs the bound
    // raised with it. str(), boolean() and statement() follow the same scheme.
    int choice = depth <= 0 ? rng.below(3) : rng.below(22);
    switch (choice) {
      case 0:
      case 1:
        return literal(pick(kNumbers));
      case 2:
        if (const Var* v = findVar(Num)) return text(v->name);
        return literal(pick(kNumbers));
      case 3:
      case 4:
      case 5: {
        static const char* const ops[] = {" + ", " - ", " * ", " / ", " % ", " ^ "};
        const char* op = pick(ops);
        // The exponent is 3 or 0.5, while the other operators take an arbitrary right-hand number.
        // Wrapping `op` in a std::string compares the text; comparing the pointers would not be
        // reliable.
        Node right = std::string(op) == " ^ " ? text(rng.below(2) ? "3" : "0.5") : num(depth - 1);
        return expr({text("("), num(depth - 1), text(op), right, text(")")}, "1");
      }
      case 6:
        return expr({text("(- "), num(depth - 1), text(")")}, "1");
      // math.frexp and math.modf return two values. Inside an operator the second is dropped, but
      // as the last argument of a call both are passed on: out(math.modf(-2.75)) prints -2 and
      // -0.75.
      case 7: {
        static const char* const fns[] = {"math.floor", "math.ceil",  "math.abs",   "math.sqrt", "math.exp",
                                          "math.log",   "math.log10", "math.sin",   "math.cos",  "math.tan",
                                          "math.asin",  "math.atan",  "math.sinh",  "math.cosh", "math.tanh",
                                          "math.deg",   "math.rad",   "math.frexp", "math.modf"};
        return expr({text(pick(fns)), text("("), num(depth - 1), text(")")}, "1");
      }
      case 8: {
        static const char* const fns[] = {"math.max", "math.min", "math.fmod", "math.pow", "math.atan2", "math.ldexp"};
        const char* f = pick(fns);
        // In Lua 5.1 the exponent of ldexp is converted to a C int. small() keeps it within
        // -999..999, whereas a plain number could be 1e300 or NaN, which no int can hold.
        Node b = std::string(f) == "math.ldexp" ? small(depth - 1) : num(depth - 1);
        return expr({text(f), text("("), num(depth - 1), text(", "), b, text(")")}, "1");
      }
      case 9:
        return expr({text("#"), varOr(Str, depth - 1)}, "1");
      case 10:
        return expr({text("#"), varOr(Arr, depth - 1)}, "1");
      // tonumber gives nil for text it rejects, and "or -1" turns that into a number the
      // surrounding arithmetic can use: "10 x" ends as -1. The next case works alike with a base:
      // "ff" is 255 in base 16 and -1 in base 10.
      case 11:
        return expr({text("(tonumber("), text(pick(kNumberStrings)), text(") or -1)")}, "1");
      case 12:
        return expr({text("(tonumber("), text(pick(kDigitStrings)), text(", "), text(base()), text(") or -1)")}, "1");
      // string.byte returns nothing for a position outside the string. The parentheses and "or -2"
      // make that a number: position 9 of "abc" gives -2, while position -1 gives the code of its
      // last character.
      case 13:
        return expr({text("(string.byte("), str(depth - 1), text(", "), small(depth - 1), text(") or -2)")}, "1");
      // When no function is in scope the case falls back to another number with less depth, so it
      // still ends. The cases for objects below do the same.
      case 14:
        if (const Var* v = findVar(Fn)) return expr({text(v->name + "("), num(depth - 1), text(")")}, "1");
        return num(depth - 1);
      case 15:
        return expr(
            {text("("), boolean(depth - 1), text(" and "), num(depth - 1), text(" or "), num(depth - 1), text(")")},
            "1");
      case 16:
        if (const Var* v = findVar(Obj)) return expr({text("rawget(" + v->name + ", \"v\")")}, "1");
        return num(depth - 1);
      case 17:
        return expr({text("(string.find("), str(depth - 1), text(", "), str(depth - 1), text(", 1, true) or 0)")}, "1");
      // gsub returns the new string and the number of replacements; select(2, ...) keeps the
      // number. With "aaa", the pattern "a" and the replacement "x" the value is 3.
      case 18:
        return expr({text("select(2, string.gsub("), str(depth - 1), text(", "), text(pick(kPatterns)), text(", "),
                     text(pick(kReplacements)), text("))")},
                    "1");
      // The left operand is a string of digits, so the addition goes through Lua's conversion of
      // strings to numbers: ("42" + 1) is 43.
      case 19:
        return expr({text("(\""), text(std::to_string(rng.below(100))), text("\" + "), num(depth - 1), text(")")}, "1");
      case 20:
        if (inVararg) return text("select(\"#\", ...)");
        return num(depth - 1);
      // The divisor is 1 to 9, so it cannot be zero. The left side may be negative, where Lua's %
      // takes the sign of the divisor: -7 % 3 is 2.
      default:
        return expr({text("("), small(depth - 1), text(" % "), text(std::to_string(1 + rng.below(9))), text(")")}, "1");
    }
  }

  Node str(int depth) {
    int choice = depth <= 0 ? rng.below(3) : rng.below(20);
    switch (choice) {
      case 0:
      case 1:
        return text(pick(kStrings));
      case 2:
        if (const Var* v = findVar(Str)) return text(v->name);
        return text(pick(kStrings));
      case 3:
        return expr({str(depth - 1), text(" .. "), str(depth - 1)}, "\"s\"");
      case 4:
        return expr({str(depth - 1), text(" .. "), small(depth - 1)}, "\"s\"");
      case 5:
        return expr({text("string.sub("), str(depth - 1), text(", "), small(depth - 1), text(", "), small(depth - 1),
                     text(")")},
                    "\"s\"");
      case 6: {
        static const char* const fns[] = {"string.upper", "string.lower", "string.reverse", "tostring"};
        return expr({text(pick(fns)), text("("), str(depth - 1), text(")")}, "\"s\"");
      }
      // S limits the count to 0 to 3, so a repeat gives at most three copies of its operand, and
      // nesting these calls cannot make strings explode in size.
      case 7:
        return expr({text("string.rep("), str(depth - 1), text(", S("), num(depth - 1), text("))")}, "\"s\"");
      case 8: {
        static const char* const intFormats[] = {"%d", "%5d", "%-5d|", "%05d",   "%+d", "% d", "%i", "%x",
                                                 "%X", "%o",  "%c",    "%-+6d|", "%#o", "%#x", "%3c"};
        static const char* const numFormats[] = {"%5.2f", "%g", "%e", "%.3f", "%10.4f", "%.0f",
                                                 "%.14g", "%G", "%E", "%.1e", "%-12g|", "%#x"};
        static const char* const strFormats[] = {"%s", "%s|%s", "%-5s|", "%5s", "%.3s", "[%s]", "%%%s", "%q", "%5.1s|"};
        switch (rng.below(3)) {
          case 0: {
            std::string f = pick(intFormats);
            // The operand is fitted to the conversion. "%c" gets 65 to 68, the letters A to D. The
            // hexadecimal and octal formats get a non-negative integer, since converting a
            // negative double to an unsigned C integer is not defined. The rest get an integer
            // from small(), which "%d" can print exactly.
            Node arg = (f == "%c" || f == "%3c") ? expr({text("65 + S("), num(depth - 1), text(")")}, "65")
                                                 : (f == "%x" || f == "%X" || f == "%o" || f == "%#o" || f == "%#x"
                                                        ? expr({text("math.abs("), small(depth - 1), text(")")}, "2")
                                                        : small(depth - 1));
            return expr({text("string.format(\"" + f + "\", "), arg, text(")")}, "\"s\"");
          }
          case 1: {
            std::string f = pick(numFormats);
            // The operand here may be fractional, infinite or NaN, which a hexadecimal integer
            // conversion cannot take, so this entry is printed with two decimals instead.
            if (f == "%#x") f = "%.2f";
            return expr({text("string.format(\"" + f + "\", "), num(depth - 1), text(")")}, "\"s\"");
          }
          default: {
            std::string f = pick(strFormats);
            // "%s|%s" is the one format in the table with two conversions, so it gets two strings.
            // In "%%%s" the first pair prints a percent sign and consumes no argument.
            Node args = f == "%s|%s" ? seq({str(depth - 1), text(", "), str(depth - 1)}) : str(depth - 1);
            return expr({text("string.format(\"" + f + "\", "), args, text(")")}, "\"s\"");
          }
        }
      }
      // The outer parentheses drop gsub's second result, the count, which would otherwise slip
      // into an argument list as an extra value. One draw in three adds a limit of 0 to 2
      // replacements: "aaa" with "a", "x" and a limit of 2 becomes "xxa".
      case 9:
        return expr({text("(string.gsub("), str(depth - 1), text(", "), text(pick(kPatterns)), text(", "),
                     text(pick(kReplacements)),
                     rng.below(3) == 0 ? seq({text(", "), text(std::to_string(rng.below(3)))}) : text(""), text("))")},
                    "\"s\"");
      // The "or" keeps just the first capture and replaces a failed match by "none". A position
      // capture makes the result a number rather than a string: "()a" on "abc" gives 1. Code that
      // takes this value must cope with both.
      case 10:
        return expr({text("(string.match("), str(depth - 1), text(", "), text(pick(kPatterns)), text(") or \"none\")")},
                    "\"s\"");
      case 11:
        return expr({text("tostring("), small(depth - 1), text(")")}, "\"s\"");
      case 12:
        return expr({text("tostring("), boolean(depth - 1), text(")")}, "\"s\"");
      case 13: {
        static const Type types[] = {Num, Str, Bool, Arr, Fn, Co};
        Type t = types[rng.below(6)];
        return expr({text("type("), varOr(t, depth - 1), text(")")}, "\"s\"");
      }
      case 14:
        return expr({text("table.concat("), varOr(rng.below(2) ? Arr : SArr, depth - 1), text(", "), str(0), text(")")},
                    "\"s\"");
      case 15:
        return expr({text("string.char(65 + S("), num(depth - 1), text("), 97 + S("), num(depth - 1), text("))")},
                    "\"s\"");
      case 16:
        return expr(
            {text("("), boolean(depth - 1), text(" and "), str(depth - 1), text(" or "), str(depth - 1), text(")")},
            "\"s\"");
      case 17:
        if (const Var* v = findVar(Co)) return text("coroutine.status(" + v->name + ")");
        return str(depth - 1);
      // The looked-up key is k0 to k3, the same range map() writes. A map has at most three
      // entries, so both present and missing keys occur; a missing one gives the string "nil".
      case 18:
        if (const Var* v = findVar(Map))
          return expr({text("tostring(" + v->name + "[\"k" + std::to_string(rng.below(4)) + "\"])")}, "\"s\"");
        return str(depth - 1);
      // An object without __tostring prints as a table address, which differs between processes.
      // The program therefore shows the type of the result and not its text.
      default:
        if (const Var* v = findVar(Obj)) return expr({text("type(tostring(" + v->name + "))")}, "\"s\"");
        return str(depth - 1);
    }
  }

  Node boolean(int depth) {
    int choice = depth <= 0 ? rng.below(2) : rng.below(12);
    static const char* const cmps[] = {" < ", " <= ", " > ", " >= ", " == ", " ~= "};
    switch (choice) {
      case 0:
        return text(rng.below(2) ? "true" : "false");
      case 1:
        if (const Var* v = findVar(Bool)) return text(v->name);
        return text("false");
      case 2:
      case 3:
        return expr({text("("), num(depth - 1), text(pick(cmps)), num(depth - 1), text(")")}, "true");
      case 4:
        return expr({text("("), str(depth - 1), text(pick(cmps)), str(depth - 1), text(")")}, "true");
      case 5:
        return expr({text("not "), boolean(depth - 1)}, "true");
      case 6:
        return expr(
            {text("("), boolean(depth - 1), text(rng.below(2) ? " and " : " or "), boolean(depth - 1), text(")")},
            "true");
      // Both draws may find the same object, which compares an object with itself. An order
      // comparison without a fitting metamethod raises an error, and since this expression has no
      // pcall of its own the rest of the enclosing protected code is skipped.
      case 7: {
        const Var* a = findVar(Obj);
        const Var* b = findVar(Obj);
        if (a && b) {
          static const char* const ocmps[] = {" == ", " ~= ", " < ", " <= ", " > "};
          return expr({text("(" + a->name + pick(ocmps) + b->name + ")")}, "true");
        }
        return boolean(depth - 1);
      }
      case 8:
        return expr({text("(string.find("), str(depth - 1), text(", "), text(pick(kPatterns)), text(") ~= nil)")},
                    "true");
      case 9:
        return expr({text("rawequal("), num(depth - 1), text(", "), num(depth - 1), text(")")}, "true");
      case 10:
        if (const Var* v = findVar(Arr))
          return expr({text("(" + v->name + "["), small(depth - 1), text("] == nil)")}, "true");
        return boolean(depth - 1);
      default:
        return expr({text("("), text(rng.below(2) ? "\"10\"" : "\"abc\""), text(" == "), str(depth - 1), text(")")},
                    "true");
    }
  }

  // Arrays without holes, of small integers or of strings; # is defined for them.
  Node arr(int depth) { return array(Num, 6, depth); }
  Node sarr(int depth) { return array(Str, 5, depth); }

  Node array(Type element, int most, int depth) {
    std::vector<Node> kids{text("{")};
    // Zero to `most` - 1 elements, so an array of integers has at most five, one of strings at
    // most four, and both may start empty. Code that uses an array has to allow for that.
    int n = rng.below(most);
    for (int i = 0; i < n; i++) {
      if (i) kids.push_back(text(", "));
      kids.push_back(element == Num ? small(depth - 1) : str(depth - 1));
    }
    kids.push_back(text("}"));
    return expr(std::move(kids), "{}");
  }

  // Zero to three entries. A key may be drawn twice, and the comma after the last entry is allowed
  // in a Lua table constructor.
  Node map(int depth) {
    std::vector<Node> kids{text("{")};
    int n = rng.below(4);
    for (int i = 0; i < n; i++)
      kids.push_back(seq({text("k" + std::to_string(rng.below(4)) + " = "), small(depth - 1), text(", ")}));
    kids.push_back(text("}"));
    return expr(std::move(kids), "{}");
  }

  // ---- statements ----

  Node block(int depth) {
    Node b;
    b.kind = Node::Block;
    size_t mark = vars.size();
    // One to eight statements at the outer level and one to four further in, as far as the fuel
    // lasts. A block met with no fuel left is empty, which is valid Lua.
    int n = 1 + rng.below(depth >= 2 ? 8 : 4);
    for (int i = 0; i < n && fuel > 0; i++) {
      // Taken before the statement is made, so that blocks nested in it see the smaller amount.
      // The whole snippet thus stays within 40 statements however they are nested.
      fuel--;
      b.kids.push_back(statement(depth));
    }
    // Forgets the locals this block declared, since its Lua scope ends here and later code could
    // not see them.
    vars.resize(mark);
    return b;
  }

  // strings stay short however often a loop doubles them
  static Node bounded(Type t, Node value) { return t == Str ? seq({text("L("), std::move(value), text(")")}) : value; }

  // The value arrives already generated and the name is added to the list last, so an initializer
  // cannot refer to the variable it initializes.
  Node declare(Type t, Node value) {
    value = bounded(t, std::move(value));
    std::string name = fresh(t == Fn ? "f" : "v");
    Node n = seq({text("local " + name + " = "), std::move(value)});
    vars.push_back({name, t});
    return n;
  }

  Node outStmt(int depth) {
    std::vector<Node> kids{text("out(")};
    int n = 1 + rng.below(3);
    for (int i = 0; i < n; i++) {
      if (i) kids.push_back(text(", "));
      // Numbers and strings are listed twice, so each has two chances in five and booleans one.
      // The table is a weighting, and removing a repeated entry also needs the 5 below changed.
      static const Type types[] = {Num, Num, Str, Str, Bool};
      kids.push_back(gen(types[rng.below(5)], depth));
    }
    kids.push_back(text(")"));
    return seq(std::move(kids));
  }

  Node statement(int depth) {
    // Here `depth` counts nested blocks, apart from the depth of 2 that many statements hand to
    // their expressions. At zero just cases 0 to 5 remain; they open no block, which ends the
    // recursion between block() and statement().
    int choice = depth <= 0 ? rng.below(6) : rng.below(29);
    switch (choice) {
      case 0:
      case 1:
      case 2:
        return outStmt(2);
      case 3: {
        static const Type types[] = {Num, Str, Bool, Arr, SArr, Map};
        Type t = types[rng.below(6)];
        return declare(t, gen(t, 2));
      }
      case 4: {
        static const Type types[] = {Num, Str, Bool};
        Type t = types[rng.below(3)];
        // Assigns to a variable in scope, including parameters and the control variables of for
        // loops. Counters that limit a while or repeat loop are kept out of `vars` for this
        // reason: an assignment to one could make the loop endless.
        if (const Var* v = findVar(t)) return seq({text(v->name + " = "), bounded(t, gen(t, 2))});
        return declare(t, gen(t, 2));
      }
      case 5:
        return tableStatement();
      case 6: {
        std::vector<Node> kids{text("if "), boolean(2), text(" then\n"), block(depth - 1)};
        if (rng.below(2)) kids.insert(kids.end(), {text("elseif "), boolean(2), text(" then\n"), block(depth - 1)});
        if (rng.below(2)) kids.insert(kids.end(), {text("else\n"), block(depth - 1)});
        kids.push_back(text("end"));
        return seq(std::move(kids));
      }
      case 7:
      case 8:
        return numericFor(depth);
      case 9:
        return genericFor(depth);
      case 10:
        return whileLoop(depth);
      case 11:
        return repeatLoop(depth);
      case 12:
      case 13:
        return function(depth);
      case 14:
        return varargFunction(depth);
      case 15:
        return multipleReturns();
      case 16:
      case 17:
        return metatable(depth);
      case 18:
        return coroutineStatement(depth);
      case 19:
      case 20:
        return errorStatement(depth);
      case 21:
        return patternStatement();
      case 22:
        return upvalueCounter();
      case 23:
        return sortStatement();
      case 24:
        return edgeStatement();
      case 25:
        return keyStatement();
      case 26:
        return multipleAssignment();
      case 27:
        return methodStatement();
      default:
        if (inCoroutine) return seq({text("out(\"resumed\", coroutine.yield("), num(1), text("))")});
        return outStmt(2);
    }
  }

  Node tableStatement() {
    // Works on an array of integers already in scope and declares one if there is none, so later
    // table statements have something to change.
    const Var* a = findVar(Arr);
    if (!a) return declare(Arr, arr(2));
    std::string t = a->name;
    switch (rng.below(9)) {
      case 0:
        return seq({text("table.insert(" + t + ", "), small(1), text(")")});
      // the value first: a call in it may shorten the array after the position was taken, leaving a hole
      case 1:
        return seq({text("do local x = "), small(1), text(" table.insert(" + t + ", P(" + t + ", "), num(1),
                    text("), x) end")});
      case 2:
        return text("out(table.remove(" + t + "))");
      // Q returns an index from 1 to the length: for three elements, 7 becomes 3 and 0.5 becomes
      // 1. With an empty array there is no such index, hence the test in the generated code.
      case 3:
        return seq({text("if #" + t + " > 0 then out(table.remove(" + t + ", Q(" + t + ", "), num(1), text("))) end")});
      // The bounds lie within -999..999. If the start is past the end the result is the empty
      // string; a range that touches a missing element raises an error, as positions 2 to 7 of a
      // three-element array do.
      case 4:
        return seq({text("out(table.concat(" + t + ", \",\", "), small(0), text(", "), small(0), text("))")});
      // The start is 0 to 3 and the end 0 to 5, so the range may begin before the array, run past
      // it or be empty. Missing elements come out as nil.
      case 5:
        return seq({text("out(unpack(" + t + ", "), text(std::to_string(rng.below(4))), text(", "),
                    text(std::to_string(rng.below(6))), text("))")});
      case 6:
        return text("out(#" + t + ", unpack(" + t + "))");
      case 7:
        return seq({text("do local x = "), small(1), text(" " + t + "[#" + t + " + 1] = x end")});
      // Drops the last element, which leaves no hole. On an empty array it assigns nil to index 0,
      // which changes nothing.
      default:
        return text(t + "[#" + t + "] = nil");
    }
  }

  // table.sort is not stable, so the two VMs may order equal elements differently. Equal integers
  // and equal strings print alike, which hides that. The comparators use strict < and >; a <=
  // would not be a valid order for the sort.
  Node sortStatement() {
    static const char* const comparators[] = {"", ", function(a, b) return a > b end",
                                              ", function(a, b) return a < b end"};
    Type t = rng.below(2) ? Arr : SArr;
    std::string name = fresh("t");
    Node value = t == Arr ? arr(2) : sarr(2);
    vars.push_back({name, t});
    return seq({text("local " + name + " = "), value,
                text("\ntable.sort(" + name + pick(comparators) + ")\nout(table.concat(" + name + ", \" \"))")});
  }

  // Closures made in the body of a numeric loop: each iteration has its own control variable.
  Node numericFor(int depth) {
    // "1, 0" runs no iteration and "5, 5" one. "10, 1, -3" visits 10, 7, 4 and 1. With fractional
    // steps the last iteration depends on rounding: adding 0.1 ten times to 0 gives slightly less
    // than 1, so "0, 1, 0.1" still runs at that value.
    static const char* const ranges[] = {"1, 3", "3, 1, -1", "1, 2, 0.25", "0, 1, 0.1", "-2, 2",    "1, 0",
                                         "5, 5", "1, 3.5",   "10, 1, -3",  "0.5, 2.5",  "1, 2, 0.3"};
    std::string i = fresh("i"), fs = fresh("fs");
    std::vector<Node> kids{text("local " + fs + " = {}\nfor " + i + " = " + pick(ranges) + " do\n")};
    size_t mark = vars.size();
    vars.push_back({i, Num});
    // Called with an argument the closure sets the loop variable, without one it reads it. The
    // code after the loop sets the first closure's variable to "set" and reads the first two, so a
    // variable shared between iterations would show in the second value.
    kids.push_back(text(fs + "[#" + fs + " + 1] = function(x) if x then " + i + " = x end return " + i + " end\n"));
    kids.push_back(block(depth - 1));
    // Changes the iteration's own copy; Lua counts the loop in a hidden variable, so the number of
    // iterations stays the same. If the body leaves the variable alone, the closures of "1, 3"
    // then return 10, 20 and 30.
    if (rng.below(3) == 0) kids.push_back(text(i + " = " + i + " * 10\n"));
    // The loop variable goes out of scope before the text after "end" is added.
    vars.resize(mark);
    kids.push_back(text("end\nfor k = 1, #" + fs + " do out(" + fs + "[k]()) end\nif #" + fs + " > 1 then " + fs +
                        "[1](\"set\") out(" + fs + "[1](), " + fs + "[2]()) end"));
    return seq(std::move(kids));
  }

  Node genericFor(int depth) {
    std::string k = fresh("k"), v = fresh("v"), fs = fresh("fs");
    std::vector<Node> kids;
    size_t mark = vars.size();
    switch (rng.below(4)) {
      case 0:
        // over a copy: the body may append to the array, and would then never end
        kids.push_back(seq({text("local " + fs + " = {}\nfor " + k + ", " + v + " in ipairs({unpack("), varOr(Arr, 1),
                            text(")}) do\n")}));
        vars.push_back({k, Num});
        vars.push_back({v, Num});
        break;
      case 1:
        // pairs order is unspecified: the keys are sorted before they are printed
        kids.push_back(seq({text("local " + fs + " = {}\nlocal keys = {}\nfor " + k + " in pairs("), varOr(Map, 1),
                            text(") do keys[#keys + 1] = " + k + " end\ntable.sort(keys)\nfor _, " + k +
                                 " in ipairs(keys) do\nlocal " + v + " = #" + k + "\n")}));
        vars.push_back({k, Str});
        vars.push_back({v, Num});
        break;
      // A stateless iterator written in place: s is the limit, 0 to 4, and c the previous control
      // value. For s = 3 the loop sees (1, 0), (2, 1) and (3, 4); then the function returns
      // nothing, which ends it. A limit of 0 runs no iteration.
      case 2:
        kids.push_back(seq({text("local " + fs + " = {}\nfor " + k + ", " + v +
                                 " in function(s, c) if c < s then return c + 1, c * c end end, "),
                            text(std::to_string(rng.below(5))), text(", 0 do\n")}));
        vars.push_back({k, Num});
        vars.push_back({v, Num});
        break;
      // Walks the matches of a string, with their lengths as the second variable. "[^,]+" needs at
      // least one character, so "a,b,,c" gives a, b and c without an empty field.
      default:
        kids.push_back(
            seq({text("local " + fs + " = {}\nfor " + k + " in string.gmatch("), str(1), text(", "),
                 text(rng.below(2) ? "\"%a+\"" : "\"[^,]+\""), text(") do\nlocal " + v + " = #" + k + "\n")}));
        vars.push_back({k, Str});
        vars.push_back({v, Num});
        break;
    }
    // Captures the control variable of this iteration. It is placed ahead of the body, so an
    // assignment to the variable in the body shows when the closures are called after the loop.
    kids.push_back(text(fs + "[#" + fs + " + 1] = function() return " + k + " end\n"));
    kids.push_back(block(depth - 1));
    vars.resize(mark);
    kids.push_back(text("end\nfor n = 1, #" + fs + " do out(" + fs + "[n]()) end"));
    return seq(std::move(kids));
  }

  Node whileLoop(int depth) {
    std::string g = fresh("g"), fs = fresh("fs");
    // The counter rises at the top of each pass and is not entered in `vars`, so generated code
    // cannot reset it and at most five passes run, fewer if the random condition turns false. Each
    // pass has its own c, which its closure raises on every call: after the first pass c is 2, so
    // that closure's two calls return 3 and 4.
    std::vector<Node> kids{seq({text("local " + fs + " = {}\nlocal " + g + " = 0\nwhile " + g + " < " +
                                     std::to_string(1 + rng.below(5)) + " and "),
                                boolean(1),
                                text(" do\n" + g + " = " + g + " + 1\nlocal c = " + g + " * 2\n" + fs + "[#" + fs +
                                     " + 1] = function() c = c + 1 return c end\n")})};
    kids.push_back(block(depth - 1));
    kids.push_back(text((rng.below(2) ? "if " + g + " == 2 then break end\n" : "") + std::string("end\nfor n = 1, #") +
                        fs + " do out(" + fs + "[n](), " + fs + "[n]()) end"));
    return seq(std::move(kids));
  }

  // Repeats at most four times, since the counter g reaches a limit of 1 to 4. x is a copy of it
  // that the body may read and assign; g itself is left out of `vars`, so the body cannot disturb
  // the limit.
  Node repeatLoop(int depth) {
    std::string g = fresh("g"), fs = fresh("fs"), x = fresh("x");
    std::vector<Node> kids{text("local " + fs + " = {}\nlocal " + g + " = 0\nrepeat\n" + g + " = " + g +
                                " + 1\nlocal " + x + " = " + g + "\n" + fs + "[#" + fs + " + 1] = function() return " +
                                x + " end\n")};
    size_t mark = vars.size();
    vars.push_back({x, Num});
    kids.push_back(block(depth - 1));
    vars.resize(mark);
    // the condition sees the body's locals
    kids.push_back(seq({text("until " + g + " >= " + std::to_string(1 + rng.below(4)) + " or " + x + " > "), num(1),
                        text("\nfor n = 1, #" + fs + " do out(" + fs + "[n]()) end")}));
    return seq(std::move(kids));
  }

  Node function(int depth) {
    std::string f = fresh("f");
    bool recursive = rng.below(3) == 0;
    std::vector<Node> kids{text("local function " + f + "(a, b)\n")};
    size_t mark = vars.size();
    // The outer variables stay in the list while the body is made, so the function can read and
    // assign them as upvalues.
    std::vector<Var> saved = vars;
    bool wasCoroutine = inCoroutine;
    inCoroutine = false;  // Lua 5.1 cannot yield across the pcalls and metamethods the function may be called from
    // b is not listed, because one of the two calls below leaves it nil and the other passes a
    // string.
    vars.push_back({"a", Num});
    if (recursive)
      kids.push_back(text("if type(a) ~= \"number\" or a <= 0 or a ~= a then return 0 end\nlocal r = " + f +
                          "(math.min(I(a), 4) - 1, b)\n"));
    kids.push_back(block(depth - 1));
    kids.push_back(seq({text("return "), num(2), recursive ? text(" + r") : text(""), text("\nend\n")}));
    vars = saved;
    inCoroutine = wasCoroutine;
    vars.resize(mark);
    // Registered after the body is complete. Later code, including later functions, may call this
    // function, but its random body cannot call itself, so no unbounded recursion arises.
    vars.push_back({f, Fn});
    kids.push_back(seq({text("out(" + f + "("), num(1), text("), " + f + "("), num(1), text(", \"x\"))")}));
    return seq(std::move(kids));
  }

  Node varargFunction(int depth) {
    std::string f = fresh("va");
    std::vector<Node> kids{text("local function " + f + "(...)\nlocal a, b = ...\nout(select(\"#\", ...), ...)\n")};
    bool saved = inVararg, wasCoroutine = inCoroutine;
    inVararg = true;
    inCoroutine = false;
    std::vector<Var> savedVars = vars;
    kids.push_back(block(depth - 1));
    vars = savedVars;
    inVararg = saved;
    inCoroutine = wasCoroutine;
    // The ways to pass on varargs: whole, cut to one value, in front of others, or behind them.
    // select(-1, ...) raises an error when the function was called without arguments, and this
    // ends the enclosing protected code.
    static const char* const tails[] = {
        "return ...",           "return select(2, ...)", "return select(-1, ...)",          "return a, b, ...",
        "return ..., \"last\"", "return (...)",          "return select(\"#\", ...), {...}"};
    kids.push_back(text(std::string(pick(tails)) + "\nend\n"));
    static const char* const args[] = {"",
                                       "1",
                                       "1, 2, 3",
                                       "nil",
                                       "nil, nil",
                                       "1, nil, 3",
                                       "\"a\", \"b\"",
                                       "nil, \"x\", nil",
                                       "1, 2, 3, 4, 5, 6, 7, 8"};
    const char* a = pick(args);
    // Uses the call where its results are kept in full, cut to one by parentheses, cut to one by a
    // following argument, counted, or collected in a table. In the last form the bounds 1 to 3 are
    // given to unpack, because the length of a table with nils inside is not well defined.
    switch (rng.below(5)) {
      case 0:
        kids.push_back(text("out(" + f + "(" + a + "))"));
        break;
      case 1:
        kids.push_back(text("out((" + f + "(" + a + ")))"));
        break;
      case 2:
        kids.push_back(text("out(" + f + "(" + a + "), \"tail\")"));
        break;
      case 3:
        kids.push_back(text("out(select(\"#\", " + f + "(" + a + ")))"));
        break;
      default:
        kids.push_back(text("local t = {" + f + "(" + a + ")}\nout(select(\"#\", unpack(t, 1, 3)))"));
        break;
    }
    return seq(std::move(kids));
  }

  Node multipleReturns() {
    std::string f = fresh("mr");
    static const char* const bodies[] = {"return x, x + 1, \"s\"",
                                         "return",
                                         "return nil, x",
                                         "return (x), (x)",
                                         "if x > 1 then return x end return x, x",
                                         "return x, "
                                         "x * 2, x * 3, x * 4"};
    // F stands for the function's name and is replaced below; a template must hold no other
    // capital F. With the body "return x, x + 1, \"s\"", select("#", F(1), F(2)) prints 4: one
    // value from the first call, which is cut, and three from the last. A body that returns too
    // little makes the "%d %d" format raise an error.
    static const char* const uses[] = {"out(F(1))",
                                       "out(F(2), F(3))",
                                       "local a, b, c, d = F(5)\nout(a, b, c, d)",
                                       "out(select(\"#\", F(1), F(2)))",
                                       "out((F(4)))",
                                       "out(F(1), \"x\", F(2))",
                                       "local a = F(3)\nout(a)",
                                       "out(select(\"#\", F(2)))",
                                       "out(string.format(\"%d %d\", F(7)))",
                                       "out(math.max(F(9)))"};
    std::string use = pick(uses);
    for (size_t p; (p = use.find('F')) != std::string::npos;) use.replace(p, 1, f);
    return text("local function " + f + "(x)\n" + pick(bodies) + "\nend\n" + use);
  }

  // Keys that are the same key (1 and 1.0, 0 and -0) and keys that only look alike (1 and "1").
  Node keyStatement() {
    static const char* const keys[] = {"1",  "1.0",   "\"1\"", "2^53", "2^53 + 1", "negzero", "0",     "1.5",
                                       "-1", "\"a\"", "true",  "3",    "0x10",     "16",      "1e300", "-math.huge"};
    std::string t = fresh("t");
    std::string code = "local " + t + " = {}\n";
    int n = 2 + rng.below(5);
    // The stored value is the number of the write, so the output shows which write to a key came
    // last. If "1" is written first and "1.0" fourth, reading either prints 3.
    for (int i = 0; i < n; i++) code += t + "[" + pick(keys) + "] = " + std::to_string(i) + "\n";
    code += "out(";
    for (int i = 0; i < 4; i++) code += std::string(i ? ", " : "") + t + "[" + pick(keys) + "]";
    // Writing to the key NaN raises an error, so it runs under pcall, while reading the key nil
    // just gives nil and needs no protection.
    code +=
        ")\nR(pcall(function() " + t + "[0 / 0] = 1 end))\nout(rawget(" + t + ", " + pick(keys) + "), " + t + "[nil])";
    return text(code);
  }

  // All values are evaluated before any target is assigned.
  Node multipleAssignment() {
    std::string t = fresh("t"), i = fresh("i");
    // Traced: a and b swap the number and the string, and c starts as nil. With the index at 1,
    // t[1] becomes "x" and the index 2. The next line swaps the first two elements, which leaves
    // 20, "x", 30. d and e take 1 and 2, and the third result is dropped.
    return seq(
        {text("local " + t + ", " + i + " = {10, 20, 30}, 1\nlocal a, b, c = "), num(1), text(", "), str(1),
         text("\na, b = b, a\n" + i + ", " + t + "[" + i + "] = " + i + " + 1, \"x\"\n" + t + "[1], " + t +
              "[2] = " + t + "[2], " + t + "[1]\nlocal d, e = (function() return 1, 2, 3 end)()\nout(a, b, c, d, e, " +
              i + ", " + t + "[1], " + t + "[2], " + t + "[3])")});
  }

  Node methodStatement() {
    std::string o = fresh("obj");
    // add returns self, which is what makes the chained calls work, and the object keeps the
    // changes. Starting from n = 5 the line prints 8, 6 and 12.
    std::vector<Node> kids{seq({text("local " + o + " = {n = "), small(1),
                                text("}\nfunction " + o +
                                     ":add(k) self.n = self.n + k return self end\n"
                                     "function " +
                                     o + ".twice(k) return k * 2 end\nout(" + o + ":add(1):add(2).n, " + o +
                                     ".twice(3), " + o + ".add(" + o + ", 4).n)\n")})};
    if (const Var* v = findVar(Str))
      kids.push_back(seq({text("out(" + v->name + ":upper(), " + v->name + ":sub(2), " + v->name + ":len(), " +
                               v->name + ":rep(2, nil), (\"%s|%d\"):format(" + v->name + ", "),
                          small(1), text("))")}));
    else
      kids.push_back(text("out((\"abc\"):upper(), (\"x\"):rep(3), #(\"%d\"):format(42))"));
    return seq(std::move(kids));
  }

  Node upvalueCounter() {
    std::string mk = fresh("mk");
    // The two pairs must not share n, while the two functions within a pair must. The expected
    // output is 2, 1 and 3.
    return text("local function " + mk +
                "()\nlocal n = 0\nreturn function() n = n + 1 return n end, function() return n end\nend\n"
                "local inc1, get1 = " +
                mk + "()\nlocal inc2, get2 = " + mk + "()\ninc1() inc1() inc2()\nout(get1(), get2(), inc1())");
  }

  // An object with a random subset of metamethods; the missing ones raise errors that pcall shows.
  Node metatable(int depth) {
    // The operators run under pcall, since a missing metamethod makes many of them raise an error.
    // The two __index entries can both be drawn; they fill the same field, so one replaces the
    // other.
    std::string mt = fresh("mt"), o = fresh("o"), o2 = fresh("o");
    std::string entries;
    static const char* const methods[] = {
        "__add = function(a, b) return (type(a) == \"table\" and rawget(a, \"v\") or a) + (type(b) == \"table\" and "
        "rawget(b, \"v\") or b) end",
        "__sub = function(a, b) return \"sub\" end",
        "__mul = function(a, b) return (type(a) == \"table\" and 2 or a) * 3 end",
        "__div = function(a, b) return 0.5 end",
        "__mod = function(a, b) return -1 end",
        "__pow = function(a, b) return \"pow\" end",
        "__unm = function(a) return setmetatable({v = -rawget(a, \"v\")}, getmetatable(a)) end",
        "__concat = function(a, b) return (type(a) == \"table\" and \"o\" or a) .. \"|\" .. (type(b) == \"table\" and "
        "\"o\" or b) end",
        "__eq = function(a, b) return rawget(a, \"v\") == rawget(b, \"v\") end",
        "__lt = function(a, b) return rawget(a, \"v\") < rawget(b, \"v\") end",
        "__le = function(a, b) return rawget(a, \"v\") <= rawget(b, \"v\") end",
        "__index = function(t, k) return k .. \"!\" end",
        "__index = {inherited = \"yes\", v2 = 5}",
        "__newindex = function(t, k, v) rawset(t, k, \"set:\" .. tostring(v)) end",
        "__call = function(self, x, y) return rawget(self, \"v\"), x, y end",
        "__tostring = function(self) return \"obj\" .. I(rawget(self, \"v\")) end",
        "__metatable = \"locked\"",
    };
    // __lt and __le come together: Lua 5.1 alone derives a <= b from __lt (README.md)
    bool order = rng.below(2);
    for (const char* m : methods) {
      std::string entry = m;
      bool isOrder = entry.rfind("__lt", 0) == 0 || entry.rfind("__le", 0) == 0;
      // The two order entries follow the single draw made above, and each other entry gets its
      // own.
      if (isOrder ? order : rng.below(2)) entries += entry + ",\n";
    }
    // The second object shares the metatable in two draws of three; otherwise it gets its own,
    // which takes over just __eq and __lt. Lua 5.1 calls __eq for two tables with different
    // metatables if both hold the same function, so this reaches that path, and arithmetic meets
    // an operand without metamethods.
    std::vector<Node> kids{
        text("local " + mt + " = {\n" + entries + "}\n"),
        seq({text("local " + o + " = setmetatable({v = "), small(1), text("}, " + mt + ")\n")}),
        seq({text("local " + o2 + " = setmetatable({v = "), small(1),
             text("}, " + (rng.below(3) ? mt : "{__eq = " + mt + ".__eq, __lt = " + mt + ".__lt}") + ")\n")})};
    vars.push_back({o, Obj});
    vars.push_back({o2, Obj});
    static const char* const uses[] = {"R(pcall(function() return A + 1 end))",
                                       "R(pcall(function() return 2 + A end))",
                                       "R(pcall(function() return A + B end))",
                                       "R(pcall(function() return A - 1 end))",
                                       "R(pcall(function() return A * 2 end))",
                                       "R(pcall(function() return A / B end))",
                                       "R(pcall(function() return A % 3 end))",
                                       "R(pcall(function() return A ^ 2 end))",
                                       "R(pcall(function() return rawget(-A, \"v\") end))",
                                       "R(pcall(function() return A .. \"s\" end))",
                                       "R(pcall(function() return \"s\" .. A .. B end))",
                                       "R(pcall(function() return 1 .. A end))",
                                       "R(pcall(function() return A == B, A ~= B, A == A end))",
                                       "R(pcall(function() return A < B, A > B end))",
                                       "R(pcall(function() return A <= B, A >= B end))",
                                       "R(pcall(function() return A.missing, A.inherited, A.v2 end))",
                                       "R(pcall(function() A.w = 5 return rawget(A, \"w\") end))",
                                       "R(pcall(function() return A(1, 2) end))",
                                       "R(pcall(function() return tostring(A) == tostring(A), type(tostring(A)) end))",
                                       "R(pcall(function() return getmetatable(A) == MT, type(getmetatable(A)) end))",
                                       "R(pcall(setmetatable, A, {}))",
                                       "R(pcall(function() return rawequal(A, B), rawequal(A, A) end))",
                                       "R(pcall(function() local t = {} t[A] = 1 t[B] = 2 return t[A] end))"};
    int n = 2 + rng.below(4);
    for (int i = 0; i < n; i++) {
      std::string use = pick(uses);
      // The names put in are lower case with digits, so these loops end. A template must hold no
      // capital A or B apart from the two placeholders. With the objects o4 and o5, "A + B"
      // becomes "o4 + o5".
      for (size_t p; (p = use.find("MT")) != std::string::npos;) use.replace(p, 2, mt);
      for (size_t p; (p = use.find('A')) != std::string::npos;) use.replace(p, 1, o);
      for (size_t p; (p = use.find('B')) != std::string::npos;) use.replace(p, 1, o2);
      kids.push_back(text(use + "\n"));
    }
    (void)depth;
    return seq(std::move(kids));
  }

  Node coroutineStatement(int depth) {
    std::string co = fresh("co");
    bool saved = inCoroutine;
    std::vector<Var> savedVars = vars;
    // The body may use a number called a, so each of the three forms below has to define one: the
    // first two declare a local, the third has a parameter of that name.
    vars.push_back({"a", Num});
    inCoroutine = true;
    // Generated before the form is chosen, with yields allowed. The coroutine's own name is not in
    // `vars` yet, so the random body cannot refer to it.
    Node body = block(depth - 1);
    inCoroutine = saved;
    vars = savedVars;
    if (rng.below(4) == 0) {
      // values both ways through yield and resume, the status seen from inside, a coroutine within
      std::string pre = "local " + co + "\n" + co +
                        " = coroutine.create(function(...)\nout(\"args\", ...)\nout(coroutine.status(" + co +
                        "))\nlocal x, y = coroutine.yield(1, nil, 3)\nout(\"got\", x, y)\nlocal a = 2\n";
      // While the inner coroutine runs, the outer one has the status "normal". The third call of
      // inner finds it finished, so pcall reports an error. If the body neither yields nor fails,
      // the third resume ends the coroutine with 0 and "end", and the last two find it dead; a
      // single yield in the body shifts this by one, and the three nils are then counted as 3.
      std::string post = "local inner = coroutine.wrap(function(v) out(coroutine.status(" + co +
                         ")) local w = coroutine.yield(v, \"in\") return w .. \"!\" end)\n"
                         "out(inner(\"first\"))\nout(inner(\"second\"))\nR(pcall(inner))\nreturn select(\"#\", "
                         "coroutine.yield()), \"end\"\nend)\n"
                         "R(coroutine.resume(" +
                         co + ", \"a\", nil))\nR(coroutine.resume(" + co + ", \"x\"))\nR(coroutine.resume(" + co +
                         "))\n"
                         "R(coroutine.resume(" +
                         co + ", nil, nil, nil))\nR(coroutine.resume(" + co + "))\nout(coroutine.status(" + co + "))";
      return seq({text(pre), body, text(post)});
    }
    if (rng.below(3) == 0) {
      // a generator in a for loop
      return seq({text("for w in coroutine.wrap(function() local a = 1\n"), body,
                  text("for i = 1, 3 do coroutine.yield(i * 2) end end) do out(\"gen\", w) end")});
    }
    std::vector<Node> kids{
        text("local " + co +
             " = coroutine.create(function(a, b)\nout(\"start\", a, b)\nlocal c = coroutine.yield(a)\n"),
        body, text(rng.below(3) == 0 ? "error({\"fail\"})\n" : (rng.below(2) ? "error(\"E:in coroutine\")\n" : "")),
        text("return \"done\", c\nend)\n")};
    // Only this form registers the coroutine for later statements, which can then print its
    // status.
    vars.push_back({co, Co});
    kids.push_back(
        seq({text("R(coroutine.resume(" + co + ", "), num(1), text(", \"b\"))\nout(coroutine.status(" + co + "))\n")}));
    // Resumes four more times, usually more often than the body yields, so that resuming a dead
    // coroutine is covered as well. A body with many yields may still be suspended at the end; the
    // status line shows which.
    kids.push_back(text("for n = 1, 4 do R(coroutine.resume(" + co + ", n)) end\nout(coroutine.status(" + co + "))"));
    return seq(std::move(kids));
  }

  Node errorStatement(int depth) {
    static const char* const values[] = {"{code = 5}", "42", "true", "nil", "\"E:plain\"", "false", "0.5", "{}"};
    std::string e = fresh("e");
    // Mixes ways to raise and catch. Where the thrown value is compared with the caught one, a
    // table checks that the same object comes back, in one case after being thrown again by an
    // outer function. The positions that error levels 1 and 2 add to a message are cut off by E.
    switch (rng.below(9)) {
      case 0:
        return text("local " + e + " = " + pick(values) + "\nlocal ok, got = pcall(error, " + e +
                    ")\nout(ok, got == " + e + ", type(got))");
      case 1:
        return text(std::string("R(pcall(error, ") + pick(values) + "))");
      case 2:
        return text("R(pcall(error, \"E:leveled\", " + std::to_string(rng.below(3)) + "))");
      case 3:
        return text("local " + e + " = {}\nlocal ok, got = pcall(function() local ok2, inner = pcall(error, " + e +
                    ") error(inner) end)\nout(ok, got == " + e + ")");
      case 4:
        return text(std::string("R(xpcall(function() error(") + pick(values) +
                    ") end, function(m) return type(m), m end))");
      case 5:
        return seq({text("R(pcall(function() local x = "), num(1),
                    text(" if x > 0 then error(\"E:positive\", 0) end return x end))")});
      case 6:
        return text("R(pcall(function() return nil + 1 end))");
      case 7: {
        std::vector<Node> kids{text("R(pcall(function()\n")};
        bool wasCoroutine = inCoroutine;
        inCoroutine = false;  // no yield across pcall in Lua 5.1 (README.md)
        kids.push_back(block(depth - 1));
        inCoroutine = wasCoroutine;
        kids.push_back(seq({text("error("), text(pick(values)), text(")\nend))")}));
        return seq(std::move(kids));
      }
      default:
        return text("R(pcall(error))");
    }
  }

  Node patternStatement() {
    // Except for the gmatch form, the library function itself is handed to pcall, so a malformed
    // pattern prints false and "<message>" and the snippet goes on. The start position of the
    // first form runs from -2 to 4, which covers counting from the end, 0, and starts past short
    // strings.
    switch (rng.below(5)) {
      case 0:
        return seq({text("R(pcall(string.find, "), str(1), text(", "), text(pick(kPatterns)), text(", "),
                    text(std::to_string(rng.below(7) - 2)), text("))")});
      case 1:
        return seq({text("R(pcall(string.match, "), str(1), text(", "), text(pick(kPatterns)), text("))")});
      case 2:
        // Two loop variables are taken whatever the number of captures. With "%a+" on "abc" the
        // second is nil and the entry reads "abc/nil"; "(%w+)=(%w+)" fills both.
        return seq(
            {text("R(pcall(function() local r = {} for a, b in string.gmatch("), str(1), text(", "),
             text(pick(kPatterns)),
             text(") do r[#r + 1] = tostring(a) .. \"/\" .. tostring(b) end return table.concat(r, \" \") end))")});
      case 3: {
        // A table or function that gives nil or false leaves the match as it was. "%2" needs a
        // pattern with two captures: "(h)(e)" on "hello" gives "ello", while a pattern with fewer
        // raises an error.
        static const char* const repls[] = {
            "{a = \"A\", b = false, hello = \"HI\"}",
            "function(c) if c == \"a\" then return nil end return \"<\" .. c .. \">\" end",
            "function() return false end", "\"%1%1\"", "\"%2\""};
        return seq({text("R(pcall(string.gsub, "), str(1), text(", "), text(pick(kPatterns)), text(", "),
                    text(pick(repls)), text("))")});
      }
      default:
        return seq({text("R(pcall(string.find, "), str(1), text(", "), str(0), text(", "),
                    text(std::to_string(rng.below(5) - 1)), text(", true))")});
    }
  }

  // Conversions, number edges and library calls on odd arguments.
  Node edgeStatement() {
    // Placeholders are filled below: $T with a string for tonumber, $D with digits and $B with a
    // base. "out(tonumber($D, $B))" can become out(tonumber("ff", 16)), which prints 255. Fixed
    // entries have the same text for both interpreters, without the K() call that literal() gives
    // the peer.
    static const char* const edges[] = {
        "out(tonumber($T))",
        "out(tonumber($T), tonumber($T))",
        "out(tonumber($D, $B))",
        "out(2^53 + 1 == 2^53, 2^53 + 2, -2^53 - 1, (2^53 + 1) % 2)",
        "out(math.floor(2^53 + 0.5), math.floor(-2^53 - 0.5), 2^63 % 3)",
        "out(string.format(\"%d\", 2^53), string.format(\"%d\", -2^53 - 2), string.format(\"%.0f\", 2^63))",
        "out(tostring(nil), tostring(true), tostring(\"x\"), tonumber(nil), tonumber(true))",
        "out(0x7fffffff + 1, 0xffffffff, 9007199254740993 - 9007199254740992)",
        "out(1e308 * 10, -1e308 * 10, 1e-320 / 2)",
        "out(negzero == 0, 1 / negzero, 0 / 0 == 0 / 0, math.huge - math.huge)",
        "out(5 % math.huge, -5 % math.huge, 5 % -math.huge)",
        "out(math.fmod(5, math.huge), math.fmod(-6, 4), math.fmod(6, -4))",
        "out(math.modf(-3.5))",
        "out(math.frexp(0.75))",
        "out(string.rep(\"ab\", 3, nil), string.rep(\"x\", 0), string.rep(\"x\", -1))",
        "out(string.sub(\"hello\", -100, 100), string.sub(\"hello\", 3, -3), string.sub(\"hello\", 0, 0))",
        "out(string.byte(\"hello\", -2, -1))",
        "out(select(-1, 1, 2, 3), select(2, \"a\", \"b\", \"c\"))",
        "out(#\"\\0\\0\", (\"x\"):rep(3), (\"%d\"):format(3))",
        "out(string.len(\"\\0abc\"), (\"abc\"):upper():lower())",
        "out(10 == \"10\", \"abc\" < \"abd\", \"\" < \"a\", \"Z\" < \"a\", \"a\\0b\" < \"a\\0c\")",
        "out(\"10\" + 5, \"3\" * \"4\", \"0x10\" + 0, - \"2\", \"1e1\" / 2)",
        "R(pcall(function() return \"x\" + 1 end))",
        "out(table.concat({}, \"x\"), table.concat({1, 2, 3}, \", \", 2), table.concat({\"a\", \"b\"}, \"\", 3))",
        "out(math.max(negzero, 0), math.min(0, negzero), math.max(3), math.min(1, 2, -1))",
        "out(tonumber(\"  \" .. $T))",
        "out(tostring(-123456789012), tostring(2^31))",
        "out(\"n:\" .. 12 .. -3)",
        "out(next({}), type(next))"};
    std::string e = pick(edges);
    replaceAll(e, "$T", [&] { return std::string(pick(kNumberStrings)); });
    replaceAll(e, "$D", [&] { return std::string(pick(kDigitStrings)); });
    replaceAll(e, "$B", [&] { return base(); });
    return text(e);
  }
};

}  // namespace

// A new generator is made for each call, so nothing carries over between seeds and a seed gives
// the same program whether it runs alone or within a range.
Program generateLua51Program(uint64_t seed) { return Gen51(seed).program(); }

}  // namespace luaudiff
