// rive::DashPath and rive::Dash: cut a stroke's outline into dashes. The
// dashes (children of the dash path, in order) alternate drawn and skipped
// lengths, repeated along each contour from the offset; lengths and the
// offset may be fractions of the contour's length.
#pragma once
#include "rive/generated/dash_base.hpp"
#include "rive/generated/dash_path_base.hpp"
#include "rive/math/raw_path.hpp"
#include <vector>

namespace rive {
class DashPath : public DashPathBase {
 public:
  RawPath apply(const RawPath& path) const;
  void invalidate();

 protected:
  void offsetChanged() override { invalidate(); }
  void offsetIsPercentageChanged() override { invalidate(); }
};

class Dash : public DashBase {
 protected:
  void lengthChanged() override { invalidate(); }
  void lengthIsPercentageChanged() override { invalidate(); }

 private:
  void invalidate();
};

struct DashInterval {
  float length;
  bool isPercentage;
};
// At most this many dashes per contour; a pattern finer than that leaves the
// rest of the contour undrawn rather than spending unbounded time.
constexpr size_t maxDashesPerContour = 10000;
RawPath dashPath(const RawPath& path, const std::vector<DashInterval>& pattern, float offset, bool offsetIsPercentage);
}  // namespace rive
