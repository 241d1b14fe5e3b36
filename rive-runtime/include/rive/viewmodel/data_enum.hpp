// rive::DataEnum: An enum of the file.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "rive/generated/data_enum_base.hpp"

namespace rive {
class DataEnum : public DataEnumBase {
 public:
  StatusCode import(ImportStack& importStack) override;

  // One value: the key scripts and binds see, and its text.
  struct Value {
    std::string key;
    std::string value;
  };
  const std::vector<Value>& values() const { return m_values; }
  void addValue(std::string key, std::string value) { m_values.push_back({std::move(key), std::move(value)}); }
  // The position of the value with `key`, or the number of values.
  size_t indexOf(std::string_view key) const;

 private:
  std::vector<Value> m_values;
};
}  // namespace rive
