// rive::DataConverterInterpolator: eases its output from the value it shows
// towards each new input over its duration. A new input that arrives while an
// animation runs starts a second one from the current value, while the first
// finishes underneath. The first two frames with time snap to the input, so
// that a scene does not animate from defaults when it starts.
#pragma once
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/generated/data_converter_interpolator_base.hpp"
#include <memory>

namespace rive {

class DataConverterInterpolator : public DataConverterInterpolatorBase {
 public:
  DataKind outputKind() const override { return DataKind::input; }
  DataValue* convert(DataValue* input, DataBind* bind) override;
  bool advance(float elapsedSeconds) override;
  void reset() override;

  const KeyFrameInterpolator* interpolator() const { return m_interpolator.shared(); }
  void interpolator(const KeyFrameInterpolator* value) { m_interpolator.shared(value); }
  // What eases: the converter's own copy of a scripted interpolator once bound.
  const KeyFrameInterpolator* easing() const { return m_interpolator.get(); }
  // A scripted interpolator gets the converter's own copy, restarted at each bind.
  void bindFromContext(const DataContext* context, DataBind* bind) override;

 private:
  struct Animation {
    float elapsed = 0.0f;
    std::unique_ptr<DataValue> from, to;
    void copyFrom(const Animation& other);
  };
  Animation& newest() { return m_bIsNewest ? m_b : m_a; }
  float eased(float t) const;
  void step(float elapsedSeconds);
  void stepAnimation(Animation& animation, float elapsedSeconds);

  ConverterInterpolator m_interpolator;
  std::unique_ptr<DataValue> m_output, m_current;
  Animation m_a, m_b;
  bool m_bIsNewest = false;
  bool m_initialized = false;
  uint8_t m_advanceCount = 0;
};
}  // namespace rive
