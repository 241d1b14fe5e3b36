// rive::DataConverterRangeMapper: maps a number from the input range to the
// output range (and back), with clamping, wrapping, reversal and an easing
// interpolator between the ends.
#pragma once
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/generated/data_converter_range_mapper_base.hpp"

namespace rive {

class DataConverterRangeMapper : public DataConverterRangeMapperBase {
 public:
  enum Flags : uint32_t { clampLower = 1, clampUpper = 2, wrap = 4, reverse = 8 };
  DataKind outputKind() const override { return DataKind::number; }
  DataValue* convert(DataValue* input, DataBind* bind) override;
  DataValue* reverseConvert(DataValue* input, DataBind* bind) override;

  const KeyFrameInterpolator* interpolator() const { return m_interpolator.shared(); }
  void interpolator(const KeyFrameInterpolator* value) { m_interpolator.shared(value); }
  // What eases: the converter's own copy of a scripted interpolator once bound.
  const KeyFrameInterpolator* easing() const { return m_interpolator.get(); }
  // A scripted interpolator gets the converter's own copy, restarted at each bind.
  void bindFromContext(const DataContext* context, DataBind* bind) override;
  // Maps v from [a, b] to [c, d] under the converter's flags.
  float map(float v, float a, float b, float c, float d) const;

 protected:
  void resolveConverters(const File* file, int depth) override;

 private:
  ConverterInterpolator m_interpolator;
  DataValueNumber m_output;
};
}  // namespace rive
