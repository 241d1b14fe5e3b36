// String templates: a converter that fills the placeholders of a template
// text (named, indexed or automatic, each with an optional number format)
// with the values of its arguments.
#pragma once
#include "rive/data_bind/converters/string_template_argument.hpp"
#include "rive/generated/data_converter_string_template_base.hpp"
#include "rive/generated/string_template_argument_number_base.hpp"
#include "rive/generated/string_template_argument_string_base.hpp"
#include <memory>
#include <string>
#include <vector>

namespace rive {
// A printf-style number format, as a placeholder's spec gives it.
struct NumberFormatSpec {
  bool leftJustify = false, plus = false, space = false, zeroFill = false, alternate = false, grouping = false;
  int32_t width = -1;
  int32_t precision = -1;
  char conversion = 0;
};

// Whether the spec is one this format accepts; fills `out` when it is.
bool parseNumberFormatSpec(const std::string& spec, NumberFormatSpec& out);
// The text of a number under a spec; a spec that is empty or not accepted
// gives the plain form (shortest of six decimals).
std::string formatTemplateNumber(float value, const std::string& spec);

struct TemplateSegment {
  enum Kind : uint8_t { literal = 0, named = 1, indexed = 2, automatic = 3 };
  Kind kind = literal;
  std::string text;
  std::string name;
  int32_t index = 0;
  std::string spec;
};
// Splits a template into literal text and placeholders between the
// delimiters; delimiters that are not short punctuation make it all literal.
void parseStringTemplate(const std::string& text, const std::string& start, const std::string& end,
                         std::vector<TemplateSegment>& segments);

class StringTemplateArgumentString : public StringTemplateArgumentStringBase {
 public:
  void appendValue(std::string& out, const std::string&) const override { out += text(); }
};

class StringTemplateArgumentNumber : public StringTemplateArgumentNumberBase {
 public:
  void appendValue(std::string& out, const std::string& spec) const override {
    out += formatTemplateNumber(number(), spec);
  }
};

class DataConverterStringTemplate : public DataConverterStringTemplateBase {
 public:
  // Takes the argument into its list (the argument stays with the file or
  // the clone that made it).
  void addArgument(StringTemplateArgument* argument);
  const std::vector<StringTemplateArgument*>& arguments() const { return m_arguments; }
  // The template filled in; a null input (not a string) gives "".
  const std::string& convertText(const std::string* input);
  Core* clone() const override;

  DataKind outputKind() const override { return DataKind::string; }
  // The input is the template; a non-string input gives "".
  DataValue* convert(DataValue* input, DataBind* bind) override;

 protected:
  Core* innerTargetFor(const Core* sourceTarget, DataConverter& clone) const override;
  void startDelimiterChanged() override { m_reparse = true; }
  void endDelimiterChanged() override { m_reparse = true; }

 private:
  std::vector<StringTemplateArgument*> m_arguments;
  // Arguments that clones own (the file owns those it read).
  std::vector<std::unique_ptr<Core>> m_ownedArguments;
  std::vector<TemplateSegment> m_segments;
  std::string m_parsedText;
  std::string m_output;
  DataValueString m_value;
  bool m_reparse = true;
};
}  // namespace rive
