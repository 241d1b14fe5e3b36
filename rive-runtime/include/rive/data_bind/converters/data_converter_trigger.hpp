// rive::DataConverterTrigger: turns every change of its input into one fire
// of a trigger; its output is the fire count.
#pragma once
#include "rive/generated/data_converter_trigger_base.hpp"
#include <memory>

namespace rive {
class DataConverterTrigger : public DataConverterTriggerBase {
 public:
  DataKind outputKind() const override { return DataKind::trigger; }
  DataValue* convert(DataValue* input, DataBind* bind) override;
  DataValue* reverseConvert(DataValue* input, DataBind* bind) override { return convert(input, bind); }
  void reset() override;

 private:
  std::unique_ptr<DataValue> m_last;
  DataValueTrigger m_output;
};
}  // namespace rive
