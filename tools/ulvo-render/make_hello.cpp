// make-hello-scene OUT.riv: writes the small scene the README renders, so a
// fresh clone has one of its own. Artboard "hello" (1920 × 1080): an orange
// ball that travels left to right and back and a teal square that turns, over
// a dark background; animation "loop" (2 s at 60 fps, ping-pong). Artboard
// "badge" (512 × 512): a disc that pulses, animation "pulse" (1 s, loop).
#include <cstdio>
#include <fstream>

#include "rivwriter/riv_writer.hpp"

namespace {

enum Key : uint16_t {
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kX = 13,
  kY = 14,
  kRotation = 15,
  kScaleX = 16,
  kScaleY = 17,
  kPathWidth = 20,
  kPathHeight = 21,
  kColor = 37,
  kObjectId = 51,
  kPropertyKey = 53,
  kAnimName = 55,
  kFps = 56,
  kDuration = 57,
  kLoop = 59,
  kFrame = 67,
  kInterpolation = 68,
  kDoubleValue = 70,
};
enum Type : uint16_t {
  tArtboard = 1,
  tShape = 3,
  tEllipse = 4,
  tRectangle = 7,
  tSolidColor = 18,
  tFill = 20,
  tBackboard = 23,
  tKeyedObject = 25,
  tKeyedProperty = 26,
  tKeyFrameDouble = 30,
  tLinearAnimation = 31,
};

// A filled shape of the artboard: shape, its path, fill and colour (4 objects).
void filledShape(rivwriter::Writer& w, uint32_t firstIndex, const char* name, uint16_t pathType, float x, float y,
                 float width, float height, uint32_t argb) {
  w.object(tShape)
      .uintProp(kParent, 0)
      .stringProp(kName, name)
      .doubleProp(kX, x)
      .doubleProp(kY, y)
      .end()
      .object(pathType)
      .uintProp(kParent, firstIndex)
      .doubleProp(kPathWidth, width)
      .doubleProp(kPathHeight, height)
      .end()
      .object(tFill)
      .uintProp(kParent, firstIndex)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, firstIndex + 2)
      .colorProp(kColor, argb)
      .end();
}

void keyed(rivwriter::Writer& w, uint32_t object, uint16_t property, uint32_t lastFrame, float from, float to) {
  w.object(tKeyedObject)
      .uintProp(kObjectId, object)
      .end()
      .object(tKeyedProperty)
      .uintProp(kPropertyKey, property)
      .end()
      .object(tKeyFrameDouble)
      .uintProp(kFrame, 0)
      .uintProp(kInterpolation, 1)
      .doubleProp(kDoubleValue, from)
      .end()
      .object(tKeyFrameDouble)
      .uintProp(kFrame, lastFrame)
      .uintProp(kInterpolation, 1)
      .doubleProp(kDoubleValue, to)
      .end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-hello-scene OUT.riv\n");
    return 2;
  }
  rivwriter::Writer w;
  w.object(tBackboard).end();
  w.object(tArtboard).stringProp(kName, "hello").doubleProp(kWidth, 1920).doubleProp(kHeight, 1080).end();
  // The runtime draws earlier drawables in front: the background comes last.
  filledShape(w, 1, "ball", tEllipse, 360, 620, 240, 240, 0xFFFF8A00);
  filledShape(w, 5, "square", tRectangle, 960, 300, 200, 200, 0xFF00B3A4);
  filledShape(w, 9, "background", tRectangle, 960, 540, 1920, 1080, 0xFF1B2A49);
  w.object(tLinearAnimation)
      .stringProp(kAnimName, "loop")
      .uintProp(kFps, 60)
      .uintProp(kDuration, 120)
      .uintProp(kLoop, 2)
      .end();
  keyed(w, 1, kX, 120, 360, 1560);
  keyed(w, 5, kRotation, 120, 0, 3.14159265f);

  w.object(tArtboard).stringProp(kName, "badge").doubleProp(kWidth, 512).doubleProp(kHeight, 512).end();
  filledShape(w, 1, "disc", tEllipse, 256, 256, 320, 320, 0xFFE8336A);
  w.object(tLinearAnimation)
      .stringProp(kAnimName, "pulse")
      .uintProp(kFps, 60)
      .uintProp(kDuration, 60)
      .uintProp(kLoop, 2)
      .end();
  keyed(w, 1, kScaleX, 60, 1.0f, 1.4f);
  keyed(w, 1, kScaleY, 60, 1.0f, 1.4f);

  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(w.bytes().data()), std::streamsize(w.bytes().size()));
  if (!out) {
    std::fprintf(stderr, "make-hello-scene: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
