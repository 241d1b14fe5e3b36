// Random cases of the libraries where Luau follows Lua 5.3/5.4 rather than 5.1:
// string.pack/unpack/packsize, utf8, and math and floor division on doubles.
// Every number is written as a float literal, so that Lua 5.4 computes with
// floats as Luau does. Errors of string.pack and its kin print the reason of
// the message, which both word alike; utf8 errors print only that they failed,
// as 5.3 and 5.4 word them differently (README.md).
#include "program.h"

#include <cstdlib>

namespace luaudiff {

namespace {

// Both wrappers pack pcall's results with their count r.n, so a nil among them is still printed,
// and a successful call prints true first. reason turns "name:3: bad argument #1 to 'f' (why)"
// into "why": the position goes first, then the text in the last parentheses is taken, and a
// message of another shape is kept whole. The code calls show1 and out, so it has to follow
// printingPrelude.
const char* const kPrelude = R"lua(local function reason(e)
  if type(e) ~= "string" then return show1(e) end
  e = string.gsub(e, "^[^:]*:%d+: ", "")
  return string.match(e, "argument #%d+ to '[^']*' %((.*)%)$") or e
end
local function C(f, ...)
  local r = table.pack(pcall(f, ...))
  if r[1] then out(table.unpack(r, 1, r.n)) else out(false, reason(r[2])) end
end
local function U(f, ...)
  local r = table.pack(pcall(f, ...))
  if r[1] then out(table.unpack(r, 1, r.n)) else out(false) end
end
)lua";

// The infinities and NaN are written as divisions in parentheses, because these texts are also
// pasted as operands: without them, a // 1.0 / 0.0 would group as (a // 1.0) / 0.0. The negative
// literals need none, since unary minus binds tighter than the floor division.
const char* const kFloats[] = {"0.0",
                               "-0.0",
                               "1.0",
                               "-1.0",
                               "0.5",
                               "-0.5",
                               "2.5",
                               "-2.5",
                               "3.7",
                               "-3.7",
                               "1e300",
                               "-1e300",
                               "1e-310",
                               "(1.0 / 0.0)",
                               "(-1.0 / 0.0)",
                               "(0.0 / 0.0)",
                               "9007199254740992.0",
                               "9007199254740993.0",
                               "2147483648.0",
                               "0.1",
                               "7.0",
                               "-7.0",
                               "1e15",
                               "4503599627370495.5",
                               "1e308",
                               "2.0",
                               "3.0",
                               "-3.0",
                               "0.75",
                               "123.456"};

// Integral values at the limits of the integer formats, as floats.
const char* const kIntegers[] = {"0.0",
                                 "1.0",
                                 "-1.0",
                                 "127.0",
                                 "128.0",
                                 "-128.0",
                                 "-129.0",
                                 "255.0",
                                 "256.0",
                                 "32767.0",
                                 "32768.0",
                                 "-32768.0",
                                 "-32769.0",
                                 "65535.0",
                                 "65536.0",
                                 "8388607.0",
                                 "16777215.0",
                                 "16777216.0",
                                 "2147483647.0",
                                 "2147483648.0",
                                 "-2147483648.0",
                                 "4294967295.0",
                                 "4294967296.0",
                                 "1099511627776.0",
                                 "-1099511627776.0",
                                 "9007199254740992.0",
                                 "-9007199254740992.0",
                                 "4611686018427387904.0",
                                 "-4611686018427387904.0",
                                 "72057594037927935.0"};

// The sizes above 8 are wider than the integer itself, so the extra bytes have to be filled when
// packing and checked when unpacking.
const char* const kIntFormats[] = {"b",  "B",  "h",  "H",  "i",  "I",  "l",  "L",  "i1", "i2", "i3",  "i4", "i5", "i6",
                                   "i7", "i8", "I1", "I2", "I3", "I4", "I5", "I6", "I7", "i9", "i16", "I9", "i12"};

// A prefix sets the byte order, the maximum alignment or both. Alignment matters even for a lone
// option: "!4" with "i3" asks for an alignment of 3, which is no power of two and raises, while
// "<!2" caps it at 2 and passes.
const char* const kEndians[] = {"", "", "<", ">", "=", "!", "!4", "<!2", ">!8"};

// Valid and malformed formats are mixed on purpose, so that the reasons of errors are compared
// too: "i0" and "i17" lie outside the sizes 1 to 16, and "X" lacks the option it should align to.
// In "!4 b i4" three bytes of padding follow the b, which makes 8 in all.
const char* const kFormats[] = {
    "<i2 >I3 =i4", "!4 b i4",   "!8 b d", "c3",         "s1",   "s2",         "z",          "f",      "d",   "n",
    "x",           "Xi4",       "bXh",    "!2 i3",      " i4 ", "<!4 i1 Xi8", "i0",         "i17",    "y",   "!17",
    "!3",          "X",         "c",      "s17",        "Xz",   "bb",         "hb",         "!4 h i", "z z", "c0",
    ">d <f",       "I2 x x I2", "s",      "!8 i3 !2 d", "i4 X", "c2 c2",      "=!4 b Xi2 h"};

// The backslashes are doubled so that Lua reads the escapes, not C++. A real zero byte here would
// end the C string early and cut the generated statement short.
const char* const kByteStrings[] = {"\"\"",
                                    "\"\\0\"",
                                    "\"\\255\"",
                                    "\"\\1\\2\"",
                                    "\"\\255\\255\"",
                                    "\"\\128\\0\"",
                                    "\"\\0\\128\"",
                                    "\"abcd\"",
                                    "\"\\1\\0\\0\\0\\0\\0\\0\\0\"",
                                    "\"\\255\\255\\255\\127\"",
                                    "\"\\0\\0\\0\\128\"",
                                    "\"hello\\0world\"",
                                    "\"\\3abc\"",
                                    "\"\\5ab\"",
                                    "\"\\0\\0\\128\\63\"",
                                    "\"\\0\\0\\0\\0\\0\\0\\240\\63\"",
                                    "\"\\255\\255\\255\\255\\255\\255\\255\\255\\255\"",
                                    "\"\\1\\0\\0\\0\\0\\0\\0\\0\\1\"",
                                    "\"\\2\\0hi\""};

// The lengths matter to the fixed-size options: "hello" is too long for c3 and raises, while "abc"
// in c5 is padded with zeros. The text with a zero byte inside is refused by z.
const char* const kTexts[] = {"\"abc\"", "\"\"", "\"a\\0b\"", "\"hello\"", "\"\\255\"", "\"a longer string\""};

// The values sit on both sides of the points where the encoding grows by a byte, such as 127 and
// 128 or 2047 and 2048. 55295 and 57344 are the neighbours of the surrogate range, and -1.0 has to
// fail.
const char* const kCodepoints[] = {"0.0",     "65.0",    "127.0",     "128.0", "2047.0", "2048.0", "55295.0", "57344.0",
                                   "65535.0", "65536.0", "1114111.0", "-1.0",  "233.0",  "8364.0", "119070.0"};

// UTF-8 text, valid and not; encoded surrogates are left out (README.md).
const char* const kUtf8[] = {"\"abc\"",
                             "\"\"",
                             "\"h\\195\\169llo\"",
                             "\"\\226\\130\\172\"",
                             "\"\\240\\157\\132\\158x\"",
                             "\"\\255\"",
                             "\"\\192\\128\"",
                             "\"\\226\\130\"",
                             "\"\\128\"",
                             "\"a\\128b\"",
                             "\"\\224\\128\\128\"",
                             "\"\\244\\144\\128\\128\"",
                             "\"\\248\\136\\128\\128\\128\"",
                             "\"\\0\"",
                             "\"\\194\\128\\223\\191\"",
                             "\"\\239\\191\\191\"",
                             "\"\\244\\143\\191\\191\""};

// utf8.codes raises on any invalid sequence as Lua 5.3 does; Debian's 5.4.4 skips stray continuation
// bytes instead, so none are given to it (README.md).
const char* const kUtf8Codes[] = {"\"abc\"",
                                  "\"\"",
                                  "\"h\\195\\169llo\"",
                                  "\"\\226\\130\\172\"",
                                  "\"\\240\\157\\132\\158x\"",
                                  "\"\\255\"",
                                  "\"\\192\\128\"",
                                  "\"\\226\\130\"",
                                  "\"\\0\"",
                                  "\"\\194\\128\\223\\191\"",
                                  "\"\\244\\143\\191\\191\"",
                                  "\"\\244\\144\\128\\128\""};

// Every choice draws from the one rng, so a draw that is added, removed or moved changes what the
// later ones get, and with them the programs of known seeds.
class Gen54 {
 public:
  explicit Gen54(uint64_t seed) : rng(seed) {}

  // Each statement is a Text node of its own in a Block, so shrink can delete it alone. As each
  // goes through C or U, a call that raises prints false and the statements after it still run.
  Program program() {
    Program p;
    p.prelude = printingPrelude(true) + kPrelude;
    p.body.kind = Node::Block;
    int n = 30 + rng.below(30);
    // The empty fields are kids, simpler and peerText: shrink has no replacement to try, and both
    // interpreters get the same text.
    for (int i = 0; i < n; i++) p.body.kids.push_back(Node{Node::Text, statement(), {}, {}, {}});
    return p;
  }

 private:
  Rng rng;

  // The array is taken by reference so that its length N is deduced and the index stays in range;
  // a plain pointer does not compile here. An entry listed twice is drawn twice as often.
  template <size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[rng.below(int(N))];
  }

  // Gives -3.0 to 5.0: a draw of 0 becomes "-3.0" and one of 8 becomes "5.0". This reaches
  // negative positions, zero, and positions past the end of the short strings.
  std::string small() { return std::to_string(rng.below(9) - 3) + ".0"; }

  std::string statement() {
    // Integer round trips own two of the 16 numbers, and default is left with 15 alone. A new case
    // needs a larger bound here, or it takes the place of the floor division.
    switch (rng.below(16)) {
      case 0:
      case 1: {
        std::string format = pick(kIntFormats), value = pick(kIntegers);
        // Lua 5.4 reads eight unsigned bytes back as a wrapped signed integer (README.md)
        bool wide = format == "L" || (format[0] == 'I' && format.size() > 1 && atoi(format.c_str() + 1) >= 8);
        // Among the formats listed, wide holds for "L" and "I9". Dropping the first character
        // turns "-129.0" into "129.0", so the value remains a float literal.
        if (wide && value[0] == '-') value = value.substr(1);
        std::string f = std::string("\"") + pick(kEndians) + format + "\"";
        // The same format packs and unpacks, so byte order and size agree. A value out of range
        // raises inside the function and C prints the reason, as for 128.0 with "b", whose largest
        // value is 127.
        return "C(function() return string.unpack(" + f + ", string.pack(" + f + ", " + value + ")) end)";
      }
      case 2: {
        std::string f = std::string("\"") + pick(kEndians) + pick(kIntFormats) + "\"";
        // Prints the packed bytes themselves, so a wrong byte order shows here even if unpack
        // would undo it. Nothing is read back, so negative values may meet the wide unsigned
        // formats.
        return std::string("C(string.pack, ") + f + ", " + pick(kIntegers) + ")";
      }
      case 3:
        // Options of variable length, s and z, have no fixed size, so packsize raises for them and
        // the reason is compared.
        return std::string("C(string.packsize, \"") + pick(kEndians) + pick(kFormats) + "\")";
      case 4: {
        std::string f = std::string("\"") + pick(kEndians) + (rng.below(2) ? pick(kIntFormats) : pick(kFormats)) + "\"";
        // a start below 1 is clamped by Lua 5.4 and refused by 5.3 (README.md)
        std::string init = rng.below(2) ? ", " + std::to_string(1 + rng.below(5)) + ".0" : "";
        // Format and bytes are drawn independently, so the data is often too short for the format.
        // The start may also lie past the end: 2.0 with an empty string raises, while 1.0 is still
        // a valid position.
        return std::string("C(string.unpack, ") + f + ", " + pick(kByteStrings) + init + ")";
      }
      case 5: {
        static const char* const strFormats[] = {"s1", "s2", "<s4", ">s2", "z", "c3", "c5", "c0", "s"};
        std::string f = std::string("\"") + pick(strFormats) + "\"";
        // Returning s before the unpacked values prints both the encoding and its decoding. With
        // "s1" and "abc" the line is 4: true "\3abc" "abc" 5, where 5 is the position after the
        // data.
        return std::string("C(function() local s = string.pack(") + f + ", " + pick(kTexts) +
               ") return s, string.unpack(" + f + ", s) end)";
      }
      case 6: {
        static const char* const floatFormats[] = {"f", "d", "n", "<f", ">d", "=n", "!8 b d"};
        std::string f = std::string("\"") + pick(floatFormats) + "\"";
        // f already carries its quotes, so the comparison needs them too. This format is the only
        // one here that takes two values, and 1.0 feeds its b.
        std::string extra = f == "\"!8 b d\"" ? "1.0, " : "";
        // Reading back through "f" shows the rounding to single precision: 0.1 returns as
        // 0.10000000149011612.
        return std::string("C(function() local s = string.pack(") + f + ", " + extra + pick(kFloats) +
               ") return s, string.unpack(" + f + ", s) end)";
      }
      case 7: {
        // numbers never go to a string option: Lua 5.4 would format floats as "1.0" (README.md)
        static const char* const mixed[] = {"i4 z d",     "<I2 s1 f",   ">b c3 n",     "!8 h s2 d", "i3 z f",
                                            "=B x z x d", "!4 i1 s4 f", "!2 b Xh z n", "I1 s1 d"};
        std::string f = std::string("\"") + pick(mixed) + "\"";
        // The arguments come as integer, text, float, so each format in mixed has to consume just
        // these three in this order; x and Xh only add padding and take none.
        return "C(function() local s = string.pack(" + f + ", " + pick(kIntegers) + ", " + pick(kTexts) + ", " +
               pick(kFloats) + ") return s, string.unpack(" + f + ", s) end)";
      }
      case 8: {
        std::string cps;
        int n = 1 + rng.below(3);
        // One code point out of range, such as -1.0, makes the whole call fail, so the others in
        // the list then print nothing.
        for (int i = 0; i < n; i++) cps += std::string(i ? ", " : "") + pick(kCodepoints);
        return "U(utf8.char, " + cps + ")";
      }
      case 9:
        // A position outside the string raises, while a start after the end gives an empty range,
        // for which only true is printed.
        return std::string("U(utf8.codepoint, ") + pick(kUtf8) + ", " + small() + ", " + small() + ")";
      case 10:
        // An invalid sequence does not raise here but returns nil and its position: for "a\128b"
        // the line is 3: true nil 2.
        return std::string("U(utf8.len, ") + pick(kUtf8) + (rng.below(2) ? ", " + small() + ", " + small() : "") + ")";
      case 11:
        // A start on a continuation byte raises unless the count is 0, and a character that is not
        // there gives nil.
        return std::string("U(utf8.offset, ") + pick(kUtf8) + ", " + small() + (rng.below(2) ? ", " + small() : "") +
               ")";
      case 12:
        // The loop runs inside the function so that an error in the middle of the iteration is
        // caught as well. Positions and code points are joined as text, as in 1:104 2:233 4:108
        // for the start of "h\195\169llo".
        return std::string("U(function() local r = {} for p, c in utf8.codes(") + pick(kUtf8Codes) +
               ") do r[#r + 1] = p .. \":\" .. c end return table.concat(r, \" \") end)";
      case 13: {
        static const char* const fns[] = {"math.floor", "math.ceil", "math.abs", "math.sqrt", "math.exp",  "math.log",
                                          "math.sin",   "math.cos",  "math.tan", "math.asin", "math.acos", "math.atan"};
        // Arguments outside a function's domain stay in, such as 2.5 for math.acos: the result is
        // NaN, which show1 prints as nan whatever its sign.
        std::string f = pick(fns), x = pick(kFloats);
        // math.modf is compared with Lua 5.1: 5.4 gives its fraction as +0 for integral arguments (README.md).
        // Lua 5.4 answers floor and ceil with an integer where one fits, which has no -0 (README.md)
        if ((f == "math.floor" || f == "math.ceil") && (x == "-0.0" || x == "-0.5")) x = "0.5";
        return "C(" + f + ", " + x + ")";
      }
      case 14: {
        static const char* const fns[] = {"math.fmod", "math.max", "math.min", "math.log"};
        std::string f = pick(fns), b = pick(kFloats);
        // Lua computes bases 2 and 10 with functions of their own, so these are drawn more often
        // than kFloats alone would give them; 10.0 is not in that list at all.
        if (f == "math.log" && rng.below(2)) b = rng.below(2) ? "2.0" : "10.0";
        return "C(" + f + ", " + pick(kFloats) + ", " + b + ")";
      }
      default:
        // The quotient is rounded toward minus infinity, so -7.0 // 2.0 prints as -4, and a
        // divisor of zero gives an infinity or NaN instead of an error.
        return std::string("C(function() return ") + pick(kFloats) + " // " + pick(kFloats) + " end)";
    }
  }
};

}  // namespace

Program generateLua54Program(uint64_t seed) { return Gen54(seed).program(); }

}  // namespace luaudiff
