// Scripted scene objects drawn by the engine on Direct3D 11, checked by
// their pixels: an interpolator that eases an animation, a layout that its
// script measures, view-model listeners that recolour a scripted drawable,
// and a transition whose script draws the change between two nested
// artboards. (A scripted drawable that draws a
// path, and GPU passes, are the deferred frame tests'.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

enum : uint16_t {
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kX = 13,
  kY = 14,
  kPathWidth = 20,
  kPathHeight = 21,
  kColor = 37,
  kVmName = 557,
  kScriptedInterpolatorScript = 1015,
  kScriptAsset = 848,
  kActiveChild = 273,
  kNestedArtboardId = 197,
  kBindKey = 586,
  kBindPath = 588,
};

std::string bytecodeOf(const char* source) {
  const uint32_t size = UlvoScene_CompileScript(source, 0, nullptr, 0, nullptr, 0);
  std::string bytecode(size, '\0');
  EXPECT_EQ(UlvoScene_CompileScript(source, 0, bytecode.data(), size, nullptr, 0), size);
  return bytecode;
}

// The engine's 64 x 64 frame, BGRA.
struct Frame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 64 * 4);
  std::vector<uint8_t> at(uint32_t x, uint32_t y) const {
    return std::vector<uint8_t>(&pixels[(y * 64 + x) * 4], &pixels[(y * 64 + x) * 4 + 4]);
  }
};
Frame render(Engine& engine) {
  Frame frame;
  UlvoScene_Render(engine);
  EXPECT_EQ(UlvoScene_ReadPixels(engine, frame.pixels.data(), uint32_t(frame.pixels.size()), nullptr, nullptr),
            frame.pixels.size());
  return frame;
}

const std::vector<uint8_t> kClear = {0, 0, 0, 0}, kRedPixel = {0, 0, 255, 255}, kGreenPixel = {0, 255, 0, 255},
                           kBluePixel = {255, 0, 0, 255};

void load(Engine& engine, const SceneSpec& spec) {
  UlvoScene_SetRunUnsignedScripts(engine, 1);
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 64, 64), nullptr);
  ASSERT_EQ(engine.load(scene(spec)), 0);
}

// The box moves from x 16 to 48 over a second along a scripted interpolator
// that squares the factor: half-way it is at 24 (linear: 32), so it covers
// [16, 32) and not [32, 40).
TEST(ScriptPixels, AnInterpolatorEasesTheAnimation) {
  SceneSpec spec;
  spec.scripts = {{"curve", bytecodeOf(R"(
return function(context)
    return {
        transform = function(self, f) return f * f end,
        transformValue = function(self, a, b, f) return a + (b - a) * f * f end,
    }
end)")}};
  // Object 5, after the box's four.
  spec.moreObjects = [](rivwriter::Writer& w) { w.object(972).uintProp(kScriptedInterpolatorScript, 0).end(); };
  spec.timelines[0].interpolator = 5;
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(load(engine, spec));
  UlvoScene_SetPlaybackMode(engine, 1);
  EXPECT_GE(UlvoScene_AdvanceHeld(engine, 0.5, 0.0), 0);
  const Frame frame = render(engine);
  EXPECT_EQ(frame.at(18, 16), kRedPixel);
  EXPECT_EQ(frame.at(30, 16), kRedPixel);
  EXPECT_EQ(frame.at(34, 16), kClear);
  // Without the script the same animation is linear.
  spec.timelines[0].interpolator = -1;
  Engine linear;
  ASSERT_NO_FATAL_FAILURE(load(linear, spec));
  UlvoScene_SetPlaybackMode(linear, 1);
  EXPECT_GE(UlvoScene_AdvanceHeld(linear, 0.5, 0.0), 0);
  const Frame straight = render(linear);
  EXPECT_EQ(straight.at(18, 16), kClear);
  EXPECT_EQ(straight.at(34, 16), kRedPixel);
}

// The artboard is laid out as a column; a scripted layout in it hugs the
// 30 x 12 its script measures, and its draw fills the size the layout gave
// it, in green at the column's start.
TEST(ScriptPixels, ALayoutDrawsTheSizeItsScriptMeasured) {
  SceneSpec spec;
  spec.scripts = {{"measured", bytecodeOf(R"(
return function(context)
    return {
        measure = function(self) return Vector.xy(30, 12) end,
        resize = function(self, size) self.size = size end,
        draw = function(self, renderer)
            if not self.size then return end
            local p = Path.new()
            p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(self.size.x, 0)) p:lineTo(self.size)
            p:lineTo(Vector.xy(0, self.size.y)) p:close()
            renderer:drawPath(p, Paint.with({color = 0xFF00FF00}))
        end,
    }
end)")}};
  // Objects 5 (the column's style), 6 (the layout) and 7 (its participant, hugging).
  spec.artboardStyle = 5;
  spec.moreObjects = [](rivwriter::Writer& w) {
    w.object(420).uintProp(kParent, 0).uintProp(598, 0).end();
    w.object(637).uintProp(kParent, 0).uintProp(kScriptAsset, 0).end();
    w.object(1066).uintProp(kParent, 6).uintProp(655, 2).uintProp(656, 2).end();
  };
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(load(engine, spec));
  UlvoScene_Advance(engine, 0.0);
  const Frame frame = render(engine);
  EXPECT_EQ(frame.at(28, 2), kGreenPixel);
  EXPECT_EQ(frame.at(28, 10), kGreenPixel);
  EXPECT_EQ(frame.at(28, 13), kClear);
  EXPECT_EQ(frame.at(31, 2), kClear);
  EXPECT_EQ(frame.at(16, 20), kRedPixel) << "the box is not laid out";
}

// A scripted drawable at (40, 40) draws a 16 x 16 square in blue; its
// listener on the view model's number "level" makes it green once the host
// sets the number above 0, and blue again at 0.
TEST(ScriptPixels, ViewModelListenersRecolourTheDrawable) {
  SceneSpec spec;
  spec.viewModels = [](rivwriter::Writer& w) {
    w.object(435).stringProp(kVmName, "root").end();
    w.object(431).stringProp(kVmName, "level").end();
  };
  spec.viewModel = 0;
  spec.scripts = {{"listener", bytecodeOf(R"(
return function(context)
    local square = Path.new()
    square:moveTo(Vector.xy(0, 0)) square:lineTo(Vector.xy(16, 0)) square:lineTo(Vector.xy(16, 16))
    square:lineTo(Vector.xy(0, 16)) square:close()
    local paint = Paint.with({color = 0xFF0000FF})
    local listening = false
    return {
        draw = function(self, renderer)
            if not listening then
                local level = context:viewModel().level
                level:addListener(function()
                    paint.color = level.value > 0 and 0xFF00FF00 or 0xFF0000FF
                end)
                listening = true
            end
            renderer:drawPath(square, paint)
        end,
    }
end)")}};
  spec.drawableScript = 0;
  spec.drawableX = spec.drawableY = 40;
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(load(engine, spec));
  EXPECT_EQ(render(engine).at(48, 48), kBluePixel);
  ASSERT_EQ(UlvoScene_VMSetNumber(engine, "level", 2), 1);
  UlvoScene_Advance(engine, 0.0);
  Frame frame = render(engine);
  EXPECT_EQ(frame.at(48, 48), kGreenPixel);
  EXPECT_EQ(frame.at(16, 16), kRedPixel) << "the box stays";
  ASSERT_EQ(UlvoScene_VMSetNumber(engine, "level", 0), 1);
  UlvoScene_Advance(engine, 0.0);
  EXPECT_EQ(render(engine).at(48, 48), kBluePixel);
}

// A transition at (32, 40) between nested artboards "one" (a red 16 x 16
// artboard, at x 0) and "two" (blue, at x 20), chosen by the view model's
// number "pick": while the change runs (two advances) both are hidden and
// the script draws only the source, at its place; then "two" shows by itself.
TEST(ScriptPixels, ATransitionsScriptDrawsTheChange) {
  SceneSpec spec;
  spec.viewModels = [](rivwriter::Writer& w) {
    w.object(435).stringProp(kVmName, "root").end();
    w.object(431).stringProp(kVmName, "pick").end();
  };
  spec.viewModel = 0;
  spec.scripts = {{"fade", bytecodeOf(R"(
return function(context)
    return {
        changed = function(self, from, to, direction) self.steps = 2 end,
        advance = function(self) self.steps = self.steps - 1 return self.steps > 0 end,
        draw = function(self, renderer, from, to) from:draw(renderer) end,
    }
end)")}};
  // Objects 5 (the transition), its bind, 6 and 7 (the nested artboards).
  spec.moreObjects = [](rivwriter::Writer& w) {
    w.object(110).uintProp(kParent, 0).uintProp(kScriptAsset, 0).uintProp(kActiveChild, 6);
    w.doubleProp(kX, 32).doubleProp(kY, 40).end();
    w.object(447).uintProp(kBindKey, kActiveChild).bytesProp(kBindPath, std::vector<uint8_t>{0, 0}).end();
    w.object(92).uintProp(kParent, 5).stringProp(kName, "one").uintProp(kNestedArtboardId, 1).end();
    w.object(92).uintProp(kParent, 5).stringProp(kName, "two").uintProp(kNestedArtboardId, 2);
    w.doubleProp(kX, 20).end();
  };
  spec.moreArtboards = [](rivwriter::Writer& w) {
    for (const uint32_t color : {0xFFFF0000u, 0xFF0000FFu}) {
      w.object(1).doubleProp(kWidth, 16).doubleProp(kHeight, 16).end();
      w.object(3).uintProp(kParent, 0).doubleProp(kX, 8).doubleProp(kY, 8).end();
      w.object(7).uintProp(kParent, 1).doubleProp(kPathWidth, 16).doubleProp(kPathHeight, 16).end();
      w.object(20).uintProp(kParent, 1).end();
      w.object(18).uintProp(kParent, 3).colorProp(kColor, color).end();
    }
  };
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(load(engine, spec));
  // Held by the host, each advance steps the scene.
  UlvoScene_SetPlaybackMode(engine, 1);
  // Nested artboards draw about their origin; the samples are inside both ways.
  UlvoScene_Advance(engine, 0.0);
  Frame frame = render(engine);
  EXPECT_EQ(frame.at(34, 42), kRedPixel);
  EXPECT_EQ(frame.at(54, 42), kClear);
  ASSERT_EQ(UlvoScene_VMSetNumber(engine, "pick", 1), 1);
  UlvoScene_Advance(engine, 0.0);
  frame = render(engine);
  EXPECT_EQ(frame.at(34, 42), kRedPixel) << "drawn by the script";
  EXPECT_EQ(frame.at(54, 42), kClear) << "the destination is the script's to draw, and it does not";
  UlvoScene_Advance(engine, 0.1);
  UlvoScene_Advance(engine, 0.1);
  frame = render(engine);
  EXPECT_EQ(frame.at(34, 42), kClear);
  EXPECT_EQ(frame.at(54, 42), kBluePixel);
}

}  // namespace
}  // namespace ulvo
