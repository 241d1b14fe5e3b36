// rive::ElasticInterpolator: elastic easing in, out or both (easing 0, 1, 2)
// with an amplitude and a period in units of the keyframe span.
#pragma once
#include "rive/generated/elastic_interpolator_base.hpp"

namespace rive {
class ElasticInterpolator : public ElasticInterpolatorBase {
 public:
  float transform(float factor) const override;
};
}  // namespace rive
