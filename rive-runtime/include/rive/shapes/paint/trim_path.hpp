// rive::TrimPath: keeps the part of a stroke's outline between start and end
// (fractions of its length, shifted by offset), over all contours in
// sequence or over each contour alike.
#pragma once
#include "rive/generated/trim_path_base.hpp"
#include "rive/math/raw_path.hpp"

namespace rive {
enum class TrimPathMode : uint8_t { sequential = 1, synchronized = 2 };

class TrimPath : public TrimPathBase {
 public:
  TrimPathMode mode() const { return modeValue() == 2 ? TrimPathMode::synchronized : TrimPathMode::sequential; }
  RawPath apply(const RawPath& path) const;

 protected:
  void startChanged() override { invalidate(); }
  void endChanged() override { invalidate(); }
  void offsetChanged() override { invalidate(); }
  void modeValueChanged() override { invalidate(); }

 private:
  void invalidate();
};

// The trim itself, on any path.
RawPath trimPath(const RawPath& path, float start, float end, float offset, TrimPathMode mode);
// The point and unit tangent at a fraction (0..1) of the path's whole length;
// false for a path without length.
bool pathPointAt(const RawPath& path, float fraction, Vec2D* point, Vec2D* tangent);
}  // namespace rive
