// Fixtures for the drawing and animation tests: small files written with
// rivwriter, imported with the recording factory, drawn into the recording
// renderer.
#pragma once
#include "rive/artboard.hpp"
#include "rivwriter/riv_writer.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "test_support.hpp"

namespace rivetest {
// Property keys the fixtures write.
enum Key : uint16_t {
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kOriginX = 11,
  kOriginY = 12,
  kNodeX = 13,
  kNodeY = 14,
  kRotation = 15,
  kOpacity = 18,
  kPathWidth = 20,
  kPathHeight = 21,
  kVertexX = 24,
  kVertexY = 25,
  kRadius = 26,
  kCornerTL = 31,
  kIsClosed = 32,
  kColor = 37,
  kFillRule = 40,
  kThickness = 47,
  kCap = 48,
  kJoin = 49,
  kObjectId = 51,
  kPropertyKey = 53,
  kAnimName = 55,
  kFps = 56,
  kDuration = 57,
  kSpeed = 58,
  kLoop = 59,
  kWorkStart = 60,
  kWorkEnd = 61,
  kWorkArea = 62,
  kX1 = 63,
  kY1 = 64,
  kX2 = 65,
  kY2 = 66,
  kFrame = 67,
  kInterpolation = 68,
  kInterpolator = 69,
  kDoubleValue = 70,
  kColorValue = 88,
  kTrimStart = 114,
  kTrimEnd = 115,
  kTrimOffset = 116,
  kTrimMode = 117,
  kPathOriginX = 123,
  kPathOriginY = 124,
  kPoints = 125,
  kInnerRadius = 127,
  kLinkRadius = 164,
  kDashOffset = 690,
  kDashLength = 692,
};
// Type keys.
enum Type : uint16_t {
  tArtboard = 1,
  tNode = 2,
  tShape = 3,
  tEllipse = 4,
  tStraightVertex = 5,
  tRectangle = 7,
  tPointsPath = 16,
  tSolidColor = 18,
  tFill = 20,
  tStroke = 24,
  tKeyedObject = 25,
  tKeyedProperty = 26,
  tCubicEase = 28,
  tKeyFrameDouble = 30,
  tLinearAnimation = 31,
  tKeyFrameColor = 37,
  tTrimPath = 47,
  tStar = 52,
  tCubicValue = 138,
  tElastic = 174,
  tDashPath = 506,
  tDash = 507,
};

// A writer that has written the backboard and one artboard.
inline rivwriter::Writer artboardWriter(float width, float height) {
  // Order sets the numbers here: the artboard is object 0, and what a test writes next is 1, 2, 3
  // and so on. A kParent value is such a number, so putting an object in the middle of a fixture
  // shifts the parents written after it.
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(tArtboard)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, width)
      .doubleProp(kHeight, height)
      .end();
  return w;
}

// Members are destroyed in reverse order, so the renderer and the instance go before the outcome
// that holds the file.
struct Drawn {
  ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  RecordingRenderer renderer;
};

inline std::unique_ptr<Drawn> importAndDraw(const rivwriter::Writer& w) {
  // Static because the import takes its address, and the file and instance are still used after
  // this function returns.
  static RecordingFactory factory;
  auto drawn = std::make_unique<Drawn>();
  drawn->outcome = importBytes(w.bytes(), &factory);
  // A failed import still returns a Drawn, with a null artboard and nothing recorded. Tests check
  // one of these before they index into the paths.
  if (!drawn->outcome.file) return drawn;
  drawn->artboard = drawn->outcome.file->artboardDefault();
  if (!drawn->artboard) return drawn;
  // Zero seconds: transforms and paths are brought up to date for the draw while time stands
  // still.
  drawn->artboard->advance(0.0f);
  drawn->artboard->draw(&drawn->renderer);
  return drawn;
}

// The tolerance applies to x and y separately. A failure is reported at these lines, not at the
// caller's, and the test goes on.
inline void expectNear(rive::Vec2D actual, rive::Vec2D expected, float tolerance = 1e-3f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}
}  // namespace rivetest
