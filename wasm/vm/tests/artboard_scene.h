// The small scene file of the artboard tests, imported with the factory that
// the renderer under test draws with, and the comparison of recorded draws.
#pragma once

#include "rive/file.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

namespace vmtest {

// Artboard 100 x 50 with origin (0.5, 0.5): 1 node "group" at (10, 20)
// holding 2 shape "a" (a 10 x 10 square at (5, 0)); 6 shape "b" (a 20 x 20
// square at the origin, custom number 7 = 0.5); 11 shape "c" (4 x 4, custom
// string 7 "hi"); the animation "spin" of 60 frames at 30 fps. Drawn c, b, a
// (the file's first drawable is the top-most).
inline rive::rcp<rive::File> boardFile(rive::Factory* factory) {
  enum : uint16_t { kName = 4, kParent = 5, kWidth = 7, kHeight = 8, kOriginX = 11, kOriginY = 12, kX = 13, kY = 14 };
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1)
      .stringProp(kName, "board")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 50)
      .doubleProp(kOriginX, 0.5f)
      .doubleProp(kOriginY, 0.5f)
      .end();
  w.object(2).stringProp(kName, "group").uintProp(kParent, 0).doubleProp(kX, 10).doubleProp(kY, 20).end();
  auto square = [&](const char* name, uint32_t parent, uint32_t index, float x, float size, uint32_t color) {
    w.object(3).stringProp(kName, name).uintProp(kParent, parent).doubleProp(kX, x).end();
    w.object(7).uintProp(kParent, index).doubleProp(20, size).doubleProp(21, size).end();
    w.object(20).uintProp(kParent, index).end();
    w.object(18).uintProp(kParent, index + 2).colorProp(37, color).end();
  };
  square("a", 1, 2, 5, 10, 0xFFFF0000);
  square("b", 0, 6, 0, 20, 0xFF00FF00);
  w.object(127).uintProp(kParent, 6).uintProp(449, 7).doubleProp(243, 0.5f).end();
  square("c", 0, 11, 0, 4, 0xFF0000FF);
  w.object(130).uintProp(kParent, 11).uintProp(449, 7).stringProp(246, "hi").end();
  w.object(31).stringProp(55, "spin").uintProp(56, 30).uintProp(57, 60).end();
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), factory);
}

// What a recorded command shows of a frame.
inline bool sameCommands(const std::vector<rivetest::DrawCommand>& a, const std::vector<rivetest::DrawCommand>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto &x = a[i], &y = b[i];
    if (x.kind != y.kind || x.depth != y.depth || x.paint.color != y.paint.color || x.rule != y.rule ||
        x.path.points() != y.path.points() || x.path.verbs() != y.path.verbs())
      return false;
    for (int k = 0; k < 6; ++k)
      if (x.transform[k] != y.transform[k]) return false;
  }
  return true;
}

}  // namespace vmtest
