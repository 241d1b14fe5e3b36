/*
 * Turns JSON text into a JsonValue tree and such a tree back into text. ParseJson runs a one-use
 * Reader by recursive descent: readValue picks a branch from the next byte, containers call it
 * again one level deeper, and the readers share the position pos_. The first failure is kept with
 * its offset and passed up as false, and the caller's value is replaced only once the whole text
 * was accepted. WriteJson walks the tree, appending to one string, with object members in the
 * map's key order.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "hex.h"
#include "utf8.h"

namespace ulvo {

// The makers set the kind and its one matching field; the other fields keep their defaults, so
// code must look at kind before it reads a field.
JsonValue JsonValue::makeBool(bool b) {
  JsonValue v;
  v.kind = Boolean;
  v.boolean = b;
  return v;
}
JsonValue JsonValue::makeNumber(double n) {
  JsonValue v;
  v.kind = Number;
  v.number = n;
  return v;
}
JsonValue JsonValue::makeString(std::string s) {
  JsonValue v;
  v.kind = String;
  v.string = std::move(s);
  return v;
}
JsonValue JsonValue::makeArray(Array_t a) {
  JsonValue v;
  v.kind = Array;
  v.array = std::move(a);
  return v;
}
JsonValue JsonValue::makeObject(Object_t o) {
  JsonValue v;
  v.kind = Object;
  v.object = std::move(o);
  return v;
}

const JsonValue* JsonValue::member(std::string_view key) const {
  if (kind != Object) return nullptr;
  // The map compares std::string keys only, so the view is copied for the lookup. The pointer
  // returned below refers into this object and lasts only as long as that entry does.
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &it->second;
}

// Up to 2^53 a double holds every whole number exactly, so a value accepted here can be cast to a
// 64-bit integer without loss.
bool JsonIsInteger(const JsonValue& value) {
  return value.kind == JsonValue::Number && std::isfinite(value.number) && value.number == std::floor(value.number) &&
         std::fabs(value.number) <= 9007199254740992.0;
}

namespace {

// The outermost value has depth 0, so 65 nested arrays still pass (the innermost at depth 64) and
// the 66th fails.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool parse(JsonValue& out, std::string& error) {
    // A leading UTF-8 byte-order mark is skipped but still counted in error offsets: a text of the
    // mark alone fails at byte 3.
    if (text_.size() > 2 && static_cast<unsigned char>(text_[0]) == 0xEF &&
        static_cast<unsigned char>(text_[1]) == 0xBB && static_cast<unsigned char>(text_[2]) == 0xBF)
      pos_ = 3;
    // Filled locally and moved to the caller at the end, so a failure halfway leaves no partial
    // tree in `out`.
    JsonValue value;
    skipSpace();
    bool ok = readValue(value, 0);
    if (ok) {
      skipSpace();
      // Only white space may follow the value: "true x" fails at byte 5.
      if (pos_ != text_.size()) ok = fail("text after the value");
    }
    if (!ok) {
      error = error_.empty() ? "invalid JSON" : error_;
      return false;
    }
    out = std::move(value);
    return true;
  }

 private:
  // Returns false so that callers can write `return fail(...)`. Only the first reason is stored,
  // with pos_ as it stands at the call, so move pos_ before calling if the offset should point
  // elsewhere.
  bool fail(const char* reason) {
    if (error_.empty()) error_ = std::string(reason) + " at byte " + std::to_string(pos_);
    return false;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  // Needs atEnd() to be false; there is no bounds check here.
  char peek() const { return text_[pos_]; }
  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  bool matchWord(std::string_view word) {
    // Near the end substr gives a shorter piece, which simply does not match. The byte after the
    // word is not looked at: in "truex" the caller meets the 'x' and refuses it.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Expects white space to be skipped already and `out` to be freshly constructed, since the
  // string branch sets only the kind and the string.
  bool readValue(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting deeper than 64");
    if (atEnd()) return fail("unexpected end");
    char c = peek();
    if (c == '{') return readObject(out, depth);
    if (c == '[') return readArray(out, depth);
    if (c == '"') {
      out.kind = JsonValue::String;
      return readString(out.string);
    }
    if (matchWord("true")) {
      out = JsonValue::makeBool(true);
      return true;
    }
    if (matchWord("false")) {
      out = JsonValue::makeBool(false);
      return true;
    }
    if (matchWord("null")) {
      out = JsonValue();
      return true;
    }
    // Whatever matched nothing above ends here, so a stray byte such as the ']' in "[1,]" is
    // reported as "unexpected character".
    return readNumber(out);
  }

  bool readObject(JsonValue& out, int depth) {
    ++pos_;  // '{'
    out = JsonValue::makeObject({});
    skipSpace();
    // The empty object is handled before the loop; inside it a key is required, which is how a
    // trailing comma as in {"a":1,} is refused.
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (atEnd() || peek() != '"') return fail("expected a key");
      std::string key;
      if (!readString(key)) return false;
      skipSpace();
      if (atEnd() || peek() != ':') return fail("expected ':'");
      ++pos_;
      skipSpace();
      JsonValue member;
      if (!readValue(member, depth + 1)) return false;
      // emplace keeps the first member and reports the clash. The second value has been read by
      // then, so {"a":1,"a":2} fails at byte 12, after the 2.
      if (!out.object.emplace(std::move(key), std::move(member)).second) return fail("duplicate key");
      skipSpace();
      if (atEnd()) return fail("expected ',' or '}'");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool readArray(JsonValue& out, int depth) {
    ++pos_;  // '['
    out = JsonValue::makeArray({});
    skipSpace();
    // As with objects, only here may ']' come without an element before it.
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      JsonValue element;
      if (!readValue(element, depth + 1)) return false;
      out.array.push_back(std::move(element));
      skipSpace();
      if (atEnd()) return fail("expected ',' or ']'");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  // Four hex digits after "\u"; the reader stands after them on success.
  std::optional<unsigned> readHex4() {
    if (text_.size() - pos_ < 4) {
      fail("short \\u escape");
      return std::nullopt;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = text::hexDigitValue(text_[pos_]);
      if (digit < 0) {
        fail("bad \\u escape");
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(digit);
      ++pos_;
    }
    return value;
  }

  // Called with pos_ on the opening quote, for keys and values alike; `out` is assigned only when
  // the closing quote is reached.
  bool readString(std::string& out) {
    ++pos_;  // opening quote
    // Sized once to the raw text up to the closing quote: a value may be a key,
    // and growing would leave copies of it in freed memory.
    std::string value;
    value.reserve(rawStringLength());
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        out = std::move(value);
        return true;
      }
      // Control characters must come escaped. Other bytes, those of multi-byte UTF-8 included, are
      // copied unchanged.
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        value += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (atEnd()) return fail("unterminated escape");
      char e = peek();
      ++pos_;
      switch (e) {
        case '"':
          value += '"';
          break;
        case '/':
          value += '/';
          break;
        case '\\':
          value += '\\';
          break;
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'u': {
          auto unit = readHex4();
          if (!unit) return false;
          unsigned cp = *unit;
          // A low half may only follow a high half, which the next branch consumes together with
          // it, so one met here stands alone.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("lone surrogate");
            pos_ += 2;
            auto low = readHex4();
            if (!low) return false;
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone surrogate");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          text::appendUtf8(value, cp);
          break;
        }
        default:
          // Steps back so that the offset names the letter after the backslash.
          --pos_;
          return fail("bad escape");
      }
    }
  }

  // Bytes from here to the next unescaped quote (or the end): never less than the decoded value.
  size_t rawStringLength() const {
    // A backslash counts together with the byte after it, so an escaped quote does not end the
    // scan. A backslash as the last byte takes `at` one past the end, hence the min below.
    // Decoding never lengthens the text: a surrogate pair takes 12 bytes here and becomes 4.
    size_t at = pos_;
    while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
    return std::min(at, text_.size()) - pos_;
  }

  bool isDigit() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }

  // Walks the JSON grammar by hand first, because from_chars alone would also take forms JSON
  // forbids, such as "1." or "inf".
  bool readNumber(JsonValue& out) {
    size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (!isDigit()) return fail("unexpected character");
    // Nothing may follow a leading zero but a fraction or exponent: "01" is read as 0 and the 1 is
    // left for the caller to refuse.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (isDigit()) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!isDigit()) return fail("bad number");
      while (isDigit()) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!isDigit()) return fail("bad number");
      while (isDigit()) ++pos_;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // The whole span must convert. pos_ already stands after the number, so "1e400" is reported at
    // byte 5.
    if (ec != std::errc() || end != text_.data() + pos_ || !std::isfinite(value)) return fail("number out of range");
    out = JsonValue::makeNumber(value);
    return true;
  }

  // A view, not a copy: the text must stay alive while the reader runs.
  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

void writeString(std::string& out, const std::string& s) {
  out += '"';
  // The bytes are taken as unsigned; as signed characters, those from 0x80 up would compare below
  // 0x20 and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          // Six characters and the terminator, seven bytes of the eight.
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void writeNumber(std::string& out, double n) {
  char buffer[64];
  if (!std::isfinite(n)) {
    out += "null";  // JSON has no infinities or NaNs; callers never read this back
    return;
  }
  // Whole numbers up to 2^53 are written as plain digits without an exponent, and -0.0 becomes 0.
  // The range test must come before the cast, which is undefined for values long long cannot hold.
  if (n == std::floor(n) && std::fabs(n) <= 9007199254740992.0) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(n));
    out.append(buffer, end);
    return;
  }
  // The plain overload gives the shortest text that reads back exactly, choosing
  // the shorter of fixed and exponent form (exponent as e, sign, two digits or more).
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, end);
}

void writeValue(std::string& out, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Null:
      out += "null";
      break;
    case JsonValue::Boolean:
      out += v.boolean ? "true" : "false";
      break;
    case JsonValue::Number:
      writeNumber(out, v.number);
      break;
    case JsonValue::String:
      writeString(out, v.string);
      break;
    case JsonValue::Array: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v.array) {
        if (!first) out += ',';
        first = false;
        writeValue(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Object: {
      out += '{';
      bool first = true;
      // The map iterates in key order, so the order of insertion does not show in the text.
      for (const auto& [key, member] : v.object) {
        if (!first) out += ',';
        first = false;
        writeString(out, key);
        out += ':';
        writeValue(out, member);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

bool ParseJson(std::string_view text, JsonValue& out, std::string& error) { return Reader(text).parse(out, error); }

std::string WriteJson(const JsonValue& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

}  // namespace ulvo
