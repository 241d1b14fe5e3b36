// rive::DataEnum: An enum of the file.
#pragma once
#include "rive/generated/data_enum_base.hpp"

namespace rive {
class DataEnum : public DataEnumBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
