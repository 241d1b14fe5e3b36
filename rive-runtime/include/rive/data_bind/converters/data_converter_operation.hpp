// rive::DataConverterOperation: a number combined with the converter's value
// by an operation (add, subtract, multiply, divide, modulo); towards the
// source the inverse operation runs. Other inputs pass through.
#pragma once
#include "rive/generated/data_converter_operation_base.hpp"

namespace rive {
class DataConverterOperation : public DataConverterOperationBase {
 public:
  enum Operation : uint32_t { add = 0, subtract = 1, multiply = 2, divide = 3, modulo = 4 };
  DataKind outputKind() const override { return DataKind::number; }
  DataValue* convert(DataValue* input, DataBind* bind) override;
  DataValue* reverseConvert(DataValue* input, DataBind* bind) override;
  // The operation applied to a number (division by zero gives 0, as the
  // target property cannot hold an infinity usefully).
  static float apply(uint32_t operation, float a, float b);

 private:
  DataValueNumber m_output;
};
}  // namespace rive
