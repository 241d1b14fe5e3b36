// rive::StringTemplateArgument: a named value of a string template, which
// appends itself where a placeholder names it.
#pragma once
#include "rive/generated/string_template_argument_base.hpp"
#include <string>

namespace rive {
class DataConverterStringTemplate;

class StringTemplateArgument : public StringTemplateArgumentBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  // Appends the argument's value, formatted by the placeholder's spec.
  virtual void appendValue(std::string& out, const std::string& spec) const = 0;
  DataConverterStringTemplate* converter() const { return m_converter; }
  void converter(DataConverterStringTemplate* value) { m_converter = value; }

 private:
  DataConverterStringTemplate* m_converter = nullptr;
};

}  // namespace rive
