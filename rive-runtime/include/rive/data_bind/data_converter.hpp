// rive::DataConverter: A converter between a data bind's source and target.
#pragma once
#include "rive/generated/data_converter_base.hpp"

namespace rive {
class DataConverter : public DataConverterBase {
public:
    StatusCode import(ImportStack& importStack) override;
};
} // namespace rive
