// String templates: the number format of placeholders, the template parser
// and the converter that expands a template with its arguments.
#include "rive/data_bind/converters/string_template.hpp"
#include "rive/importers/importers.hpp"
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rive {
namespace {
// Expands the placeholders of a template with the values of its arguments. parseStringTemplate
// cuts the text into literal, named, indexed and automatic segments, and convertText walks them in
// order, letting the argument it finds append its value. The segments are kept with the text they
// came from and parsed again when that text changes or m_reparse is set. Number specs follow
// printf: parseNumberFormatSpec reads one into fields, and formatTemplateNumber builds a new
// conversion from those fields instead of passing the spec's text to snprintf.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIntegerConversion(char c) { return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X'; }

// Up to two digits; false when a third follows.
bool readTwoDigits(const std::string& s, size_t& p, int32_t& value) {
  // Digits are added onto value, so the caller sets it to 0 first. Finding none is no failure,
  // which is how ".f" gets precision 0.
  int count = 0;
  while (p < s.size() && isDigit(s[p])) {
    if (++count > 2) return false;
    value = value * 10 + (s[p] - '0');
    p++;
  }
  return true;
}

// The shortest form of six decimals: trailing zeros and a bare point cut.
std::string plainForm(float value) {
  // The longest float needs 48 bytes here: a sign, 39 integer digits, the point, six decimals and
  // the terminator.
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  std::string s(text);
  if (s.find('.') != std::string::npos) {
    const size_t last = s.find_last_not_of('0');
    s.erase(last + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0000001 prints as -0.000000 and is cut down to "-0".
  if (s == "-0") s = "0";
  return s;
}

// Measures with a null buffer first, then prints; the extra byte takes the terminator and is cut
// off again. T must match the conversion: a long long type for "ll", double for the floating
// forms.
template <typename T>
std::string print(const std::string& conversion, T value) {
  const int length = std::snprintf(nullptr, 0, conversion.c_str(), value);
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), conversion.c_str(), value);
  out.resize(static_cast<size_t>(length));
  return out;
}

// Commas between groups of three digits of the integer part.
std::string group(const std::string& text) {
  const size_t point = text.find('.');
  std::string integer = text.substr(0, point), rest = point == std::string::npos ? "" : text.substr(point);
  // Works from the right, so an insertion does not move the places still to come: 1234567 gets
  // commas at 4 and then at 1, giving 1,234,567.
  for (size_t at = integer.size() >= 3 ? integer.size() - 3 : 0; at > 0; at = at >= 3 ? at - 3 : 0) {
    // Stops at a sign or a space, so "-123" does not become "-,123".
    if (!isDigit(integer[at - 1])) break;
    integer.insert(at, 1, ',');
  }
  return integer + rest;
}

// ASCII punctuation except the characters the syntax needs: the backslash escapes, the underscore
// can begin a name and the colon (58) begins a spec.
bool isDelimiterByte(unsigned char c) {
  const bool punctuation =
      (c >= 33 && c <= 47) || (c >= 59 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  return punctuation && c != '\\' && c != '_';
}

// An empty delimiter has to be refused because startsAt would match it everywhere.
bool validDelimiter(const std::string& d) {
  if (d.empty() || d.size() > 4) return false;
  for (unsigned char c : d)
    if (!isDelimiterByte(c)) return false;
  return true;
}

bool startsAt(const std::string& text, size_t p, const std::string& what) {
  // compare throws when p lies past the end, hence the test before it.
  return p <= text.size() && text.compare(p, what.size(), what) == 0;
}
}  // namespace

// Reads an optional %, flags, width, precision and one conversion letter. "%05.1f" and "05.1f"
// both give zero fill, width 5, precision 1 and f. The result is written to out only on success,
// so a refused spec leaves the caller's value alone.
bool parseNumberFormatSpec(const std::string& spec, NumberFormatSpec& out) {
  NumberFormatSpec s;
  size_t p = 0;
  if (spec.size() > 1 && spec[0] == '%') p = 1;
  for (; p < spec.size(); p++) {
    const char c = spec[p];
    if (c == '-')
      s.leftJustify = true;
    else if (c == '+')
      s.plus = true;
    else if (c == ' ')
      s.space = true;
    else if (c == '0')
      s.zeroFill = true;
    else if (c == '#')
      s.alternate = true;
    else if (c == ',')
      s.grouping = true;
    else
      break;
  }
  if (p < spec.size() && isDigit(spec[p])) {
    s.width = 0;
    if (!readTwoDigits(spec, p, s.width)) return false;
  }
  if (p < spec.size() && spec[p] == '.') {
    p++;
    s.precision = 0;
    if (!readTwoDigits(spec, p, s.precision)) return false;
  }
  // Exactly one character must remain: "5" has no conversion letter and "ld" has one too many, so
  // both fail.
  if (spec.size() - p != 1) return false;
  const char c = spec[p];
  if (std::string("diuxXoeEfFgG").find(c) == std::string::npos) return false;
  s.conversion = c;
  // printf leaves # undefined for these conversions, so it must not reach the one built later.
  if (s.alternate && (c == 'd' || c == 'i' || c == 'u')) return false;
  if (s.grouping && s.zeroFill) return false;
  if (s.grouping && std::string("xXoeE").find(c) != std::string::npos) return false;
  out = s;
  return true;
}

std::string formatTemplateNumber(float value, const std::string& spec) {
  // Handled before the spec is read, so a width does not apply to these and the rounding below
  // never meets them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  NumberFormatSpec s;
  if (spec.empty() || !parseNumberFormatSpec(spec, s)) return plainForm(value);
  const bool integer = isIntegerConversion(s.conversion);
  std::string conversion = "%";
  if (s.leftJustify) conversion += '-';
  if (s.plus) conversion += '+';
  if (s.space) conversion += ' ';
  if (s.zeroFill) conversion += '0';
  if (s.alternate) conversion += '#';
  // A grouped number is padded after its commas are in, or it would come out too wide. For 12345
  // with ",8d", printing gives "12345", grouping gives "12,345", and two spaces fill it to 8.
  if (s.width >= 0 && !s.grouping) conversion += std::to_string(s.width);
  if (s.precision >= 0) conversion += "." + std::to_string(s.precision);
  if (integer) conversion += "ll";
  conversion += s.conversion;
  std::string text;
  if (integer) {
    // Converting a double outside the integer's range is undefined, so it is clamped just inside
    // that of long long. Halves round away from zero: 2.5 prints as 3.
    const double rounded = std::clamp(std::round(static_cast<double>(value)), -9e18, 9e18);
    if (s.conversion == 'd' || s.conversion == 'i') {
      text = print(conversion, static_cast<long long>(rounded));
    } else {
      // The unsigned conversions print negative numbers as 0.
      text = print(conversion, static_cast<unsigned long long>(rounded < 0 ? 0.0 : rounded));
    }
  } else {
    text = print(conversion, static_cast<double>(value));
  }
  if (!s.grouping) return text;
  text = group(text);
  // The size is cast to a signed type so that a negative width compares as smaller, not as a huge
  // unsigned number.
  if (s.width > static_cast<int32_t>(text.size())) {
    const std::string fill(static_cast<size_t>(s.width) - text.size(), ' ');
    text = s.leftJustify ? text + fill : fill + text;
  }
  return text;
}

void parseStringTemplate(const std::string& text, const std::string& start, const std::string& end,
                         std::vector<TemplateSegment>& segments) {
  segments.clear();
  auto literal = [&](std::string& pending) {
    if (pending.empty()) return;
    TemplateSegment segment;
    segment.text = std::move(pending);
    segments.push_back(std::move(segment));
    pending.clear();
  };
  std::string pending;
  // With an unusable delimiter the whole text becomes one literal, backslashes included.
  if (!validDelimiter(start) || !validDelimiter(end)) {
    pending = text;
    literal(pending);
    return;
  }
  int32_t automatic = 0;
  size_t p = 0;
  while (p < text.size()) {
    // Escapes are tested before placeholders: with { and } as delimiters, \{a} comes out as {a}. A
    // backslash before anything but the start delimiter or another backslash stays in the text.
    if (text[p] == '\\' && startsAt(text, p + 1, start)) {
      pending += start;
      p += 1 + start.size();
      continue;
    }
    if (text[p] == '\\' && p + 1 < text.size() && text[p + 1] == '\\') {
      pending += '\\';
      p += 2;
      continue;
    }
    if (startsAt(text, p, start)) {
      // q reads ahead while p stays put. If no closing delimiter is found, nothing has been
      // emitted and the start delimiter is kept as ordinary text.
      size_t q = p + start.size();
      TemplateSegment segment;
      if (q < text.size() && (isLetter(text[q]) || text[q] == '_')) {
        segment.kind = TemplateSegment::named;
        const size_t from = q;
        while (q < text.size() && (isLetter(text[q]) || isDigit(text[q]) || text[q] == '_')) q++;
        segment.name = text.substr(from, q - from);
      } else if (q < text.size() && isDigit(text[q])) {
        segment.kind = TemplateSegment::indexed;
        // Digits past the limit are consumed but not added, so the index is at most 999999999 and
        // fits in 32 bits.
        for (; q < text.size() && isDigit(text[q]); q++)
          if (segment.index < 100000000) segment.index = segment.index * 10 + (text[q] - '0');
      } else {
        segment.kind = TemplateSegment::automatic;
      }
      size_t close = std::string::npos;
      if (startsAt(text, q, end)) {
        close = q;
      } else if (q < text.size() && text[q] == ':') {
        // The spec runs to the first end delimiter: {0:.2f} gives index 0 and spec ".2f".
        close = text.find(end, q + 1);
        if (close != std::string::npos) segment.spec = text.substr(q + 1, close - q - 1);
      }
      if (close != std::string::npos) {
        literal(pending);
        // Counted once the placeholder is known to be closed. Explicit indexes do not move the
        // counter, so "{} {1} {}" uses arguments 0, 1 and 1.
        if (segment.kind == TemplateSegment::automatic) segment.index = automatic++;
        segments.push_back(std::move(segment));
        p = close + end.size();
        continue;
      }
    }
    pending += text[p];
    p++;
  }
  literal(pending);
}

// An argument joins the converter registered last, so it must be read after its converter and
// before another one.
StatusCode StringTemplateArgument::import(ImportStack& importStack) {
  auto* backboard = importStack.latest<BackboardImporter>(StackType::Backboard);
  DataConverter* last = backboard != nullptr ? backboard->lastDataConverter() : nullptr;
  if (last == nullptr || !last->is<DataConverterStringTemplate>()) return StatusCode::MissingObject;
  static_cast<DataConverterStringTemplate*>(last)->addArgument(this);
  return StatusCode::Ok;
}

void DataConverterStringTemplate::addArgument(StringTemplateArgument* argument) {
  argument->converter(this);
  m_arguments.push_back(argument);
}

const std::string& DataConverterStringTemplate::convertText(const std::string* input) {
  if (input == nullptr) {
    m_output.clear();
    return m_output;
  }
  // Only the parsing is cached; the arguments' values are read again on each call.
  if (m_reparse || *input != m_parsedText) {
    parseStringTemplate(*input, startDelimiter(), endDelimiter(), m_segments);
    m_parsedText = *input;
    m_reparse = false;
  }
  std::string out;
  for (const TemplateSegment& segment : m_segments) {
    const StringTemplateArgument* argument = nullptr;
    if (segment.kind == TemplateSegment::literal) {
      out += segment.text;
      continue;
    }
    if (segment.kind == TemplateSegment::named) {
      for (const StringTemplateArgument* a : m_arguments)
        if (a->name() == segment.name) {
          argument = a;
          break;
        }
    } else if (segment.index >= 0 && static_cast<size_t>(segment.index) < m_arguments.size()) {
      argument = m_arguments[static_cast<size_t>(segment.index)];
    }
    // An unknown name or an index past the end adds nothing: "Hi {x}!" becomes "Hi !".
    if (argument != nullptr) argument->appendValue(out, segment.spec);
  }
  m_output = std::move(out);
  return m_output;
}

Core* DataConverterStringTemplate::clone() const {
  auto* copy = new DataConverterStringTemplate();
  copy->copy(*this);
  for (const StringTemplateArgument* argument : m_arguments) {
    auto* cloned = static_cast<StringTemplateArgument*>(argument->clone());
    if (cloned == nullptr) continue;
    // The copy owns its cloned arguments here, while m_arguments holds plain pointers in index
    // order.
    copy->m_ownedArguments.emplace_back(cloned);
    copy->addArgument(cloned);
  }
  return copy;
}

DataValue* DataConverterStringTemplate::convert(DataValue* input, DataBind*) {
  const std::string* text =
      input != nullptr && input->isKind(DataKind::string) ? &static_cast<DataValueString*>(input)->value : nullptr;
  // Input that is not a string converts to empty text. The result is a member that the next
  // conversion overwrites.
  m_value.value = convertText(text);
  return &m_value;
}

Core* DataConverterStringTemplate::innerTargetFor(const Core* sourceTarget, DataConverter& clone) const {
  if (sourceTarget == this) return &clone;
  // An argument's bind follows the argument at the same place in the clone.
  const auto& cloned = static_cast<DataConverterStringTemplate&>(clone).m_arguments;
  for (size_t i = 0; i < m_arguments.size(); i++)
    if (m_arguments[i] == sourceTarget) return i < cloned.size() ? cloned[i] : nullptr;
  return nullptr;
}
}  // namespace rive
