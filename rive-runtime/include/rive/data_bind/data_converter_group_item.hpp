// rive::DataConverterGroupItem: One converter (by index among the file's converters) of a group.
#pragma once
#include "rive/generated/data_converter_group_item_base.hpp"

namespace rive {
class DataConverterGroupItem : public DataConverterGroupItemBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
