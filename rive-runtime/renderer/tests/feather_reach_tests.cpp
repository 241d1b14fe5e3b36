#include "rive/math/raw_path.hpp"
#include "rive/renderer/draw.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

using namespace rive;
using namespace rive::gpu;

namespace {
// A 160 x 120 rectangle at (40, 40) whose top-left corner is a quarter
// circle of radius r.
RawPath cornerRoundedRect(float r) {
  const float k = r * (1 - 0.5522847f);
  RawPath p;
  p.moveTo(40 + r, 40);
  p.lineTo(200, 40);
  p.lineTo(200, 160);
  p.lineTo(40, 160);
  p.lineTo(40, 40 + r);
  p.cubicTo(40, 40 + k, 40 + k, 40, 40 + r, 40);
  p.close();
  return p;
}

RawPath oval(float l, float t, float r, float b) {
  RawPath p;
  p.addOval({l, t, r, b});
  return p;
}

RawPath rect(float l, float t, float r, float b) {
  RawPath p;
  p.addRect({l, t, r, b});
  return p;
}
}  // namespace

TEST(FeatherReach, NarrowShapesAndTightCurvesAreReachedAcross) {
  struct Case {
    const char* name;
    std::function<RawPath()> path;
    Mat2D matrix;
    float feather;
    bool across;
  } cases[] = {
      {"ellipse 20x10 under 40", [] { return oval(118, 123, 138, 133); }, Mat2D(), 40, true},
      {"ellipse 120x30 under 40", [] { return oval(68, 113, 188, 143); }, Mat2D(), 40, true},
      // Its tightest radius of curvature is 50^2 / 80 = 31.25, past 24.
      {"ellipse 160x100 under 12", [] { return oval(48, 78, 208, 178); }, Mat2D(), 12, false},
      {"ellipse 160x100 under 12 scaled by a quarter", [] { return oval(48, 78, 208, 178); },
       Mat2D(0.25f, 0, 0, 0.25f, 0, 0), 12, true},
      {"ellipse 160x100 under 16", [] { return oval(48, 78, 208, 178); }, Mat2D(), 16, true},
      {"corner of radius 4 under 24", [] { return cornerRoundedRect(4); }, Mat2D(), 24, true},
      {"corner of radius 40 under 40", [] { return cornerRoundedRect(40); }, Mat2D(), 40, true},
      {"corner of radius 40 under 19", [] { return cornerRoundedRect(40); }, Mat2D(), 19, false},
      {"rectangle 160x120 under 40", [] { return rect(40, 40, 200, 160); }, Mat2D(), 40, false},
      {"rectangle rotated by 30 degrees", [] { return rect(40, 40, 200, 160); },
       Mat2D(0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0), 40, false},
      {"bar 120x8 under 24", [] { return rect(68, 124, 188, 132); }, Mat2D(), 24, true},
      {"bar 120x8 stretched to 120x64", [] { return rect(68, 124, 188, 132); }, Mat2D(1, 0, 0, 8, 0, 0), 24, false},
      // Each contour on its own: a small square beside a large one.
      {"a 10 px square beside a large rectangle",
       [] {
         RawPath p = rect(0, 0, 200, 200);
         p.addRect({220, 0, 230, 10});
         return p;
       },
       Mat2D(), 20, true},
      {"no feather", [] { return oval(118, 123, 138, 133); }, Mat2D(), 0, false},
      {"a feather that is not a number", [] { return oval(118, 123, 138, 133); }, Mat2D(), NAN, false},
      {"a contour of a lone point",
       [] {
         RawPath p = rect(0, 0, 200, 200);
         p.moveTo(300, 300);
         return p;
       },
       Mat2D(), 20, false},
  };
  for (const Case& c : cases) EXPECT_EQ(featherReachesAcross(c.path(), c.matrix, c.feather), c.across) << c.name;
}
