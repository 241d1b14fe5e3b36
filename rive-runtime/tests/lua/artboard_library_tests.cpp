// The artboard library: an `Artboard` a script gets as an input, its fields
// and methods, and drawing it with a visitor over its `Drawable`s.
#include <gtest/gtest.h>

#include "../draw_support.hpp"
#include "rive/file.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
using namespace rivetest;

// Holds the number by which a script looks a custom property up: the 7 and 8 written below are
// what scripts pass to drawable:number(7), drawable:string(8) and drawModulated.
constexpr uint16_t kCustomKey = 449;
constexpr uint16_t tCustomNumber = 127, tCustomString = 130;

// A 100 x 50 artboard, origin in its middle, with a node "group" holding two
// 10 x 10 squares: "a" at
// (10, 0) with the number custom property 7 = 0.5, "b" at (30, 0) with the
// string custom property 8 = "hi". The animation "slide" (one second, looping)
// moves "a" from x 10 to 50.
rcp<File> twoSquares(Factory* factory) {
  // Parents are named by position, counted from the artboard as 0, so the order of the writes is
  // part of the data. The group is 1; "a" takes 2 to 5 (shape, rectangle, fill, colour) and its
  // custom number 6, so "b" starts at 7. An object inserted in between shifts the later numbers,
  // including the animation's object id.
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tArtboard)
      .stringProp(kName, "squares")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 50)
      .doubleProp(kOriginX, 0.5)
      .doubleProp(kOriginY, 0.5)
      .end();
  w.object(tNode).uintProp(kParent, 0).stringProp(kName, "group").end();
  // The index passed in must be the position the shape really lands on. The rectangle and fill
  // hang from it, and the colour hangs from the fill two places later: for "a", 2 + 2 = 4.
  auto square = [&](uint32_t index, const char* name, float x) {
    w.object(tShape).uintProp(kParent, 1).stringProp(kName, name).doubleProp(kNodeX, x).end();
    w.object(tRectangle).uintProp(kParent, index).doubleProp(kPathWidth, 10).doubleProp(kPathHeight, 10).end();
    w.object(tFill).uintProp(kParent, index).end();
    w.object(tSolidColor).uintProp(kParent, index + 2).colorProp(kColor, 0xFF0000FF).end();
  };
  square(2, "a", 10);
  w.object(tCustomNumber).uintProp(kParent, 2).uintProp(kCustomKey, 7).doubleProp(243, 0.5).end();
  square(7, "b", 30);
  w.object(tCustomString).uintProp(kParent, 7).uintProp(kCustomKey, 8).stringProp(246, "hi").end();
  // 60 frames at 60 frames a second make one second. The object stays open here, and the next
  // statement adds the loop setting and ends it.
  w.object(tLinearAnimation).stringProp(kAnimName, "slide").uintProp(kFps, 60).uintProp(kDuration, 60);
  w.uintProp(kLoop, 1).end();
  w.object(tKeyedObject).uintProp(kObjectId, 2).end();
  w.object(tKeyedProperty).uintProp(kPropertyKey, kNodeX).end();
  // The value runs evenly from this frame to the next: a quarter of the way in, x is 10 + 0.25 *
  // 40 = 20. The tests below count on that.
  w.object(tKeyFrameDouble).uintProp(kFrame, 0).uintProp(kInterpolation, 1).doubleProp(kDoubleValue, 10).end();
  w.object(tKeyFrameDouble).uintProp(kFrame, 60).doubleProp(kDoubleValue, 50).end();
  const ImportOutcome outcome = importBytes(w.bytes(), factory);
  // ASSERT_TRUE would not compile here, because it returns void from a function that returns a
  // file.
  EXPECT_TRUE(outcome.file) << outcome.errors;
  return outcome.file;
}

// Records the colours handed to modulateColor in call order, so that a test can check both the
// value set and the value that undoes it.
class ColorRecorder : public RecordingRenderer {
 public:
  void modulateColor(ColorInt color, bool replace) override {
    modulations.push_back(color);
    EXPECT_TRUE(replace);
  }
  std::vector<ColorInt> modulations;
};

class ArtboardLibrary : public ::testing::Test {
 protected:
  // The script's instance with the artboard as its input "board".
  uint32_t make(const std::string& body) {
    // The body is pasted in as the fields of the table the script returns, so it has to be a list
    // of table fields. The pt helper prints a vector as "x,y", which keeps the expected strings
    // short.
    const uint32_t instance = host.instantiate(std::string(kErrorsOfPrelude) +
                                                   "local function pt(v) return string.format('%g,%g', v.x, v.y) end\n"
                                                   "return function(context) return {" +
                                                   body + "} end",
                                               &owner);
    EXPECT_NE(instance, 0u);
    // The input is set only after the script is instantiated, so scripts here read self.board
    // inside their methods and not while the table is being built.
    host.vm().setInputArtboard(instance, "board", &owner, file->artboard(0));
    return instance;
  }

  // The order of these members matters: the file is imported with the factory, the owner points at
  // the file, and the host uses the factory. Destruction runs backwards, so the host goes before
  // the things it was given.
  RecordingFactory factory;
  rcp<File> file = twoSquares(&factory);
  FileOwner owner{file.get()};
  ScriptHost host{ScriptingVM::kDefaultMemoryLimit, 200, &factory};
};

// Checks the bounds with the origin in the middle (-50,-25 to 50,25) and again after frameOrigin
// is turned on and the width set to 30 (0,0 to 30,50). A new instance starts with frameOrigin
// false although its source has it true.
TEST_F(ArtboardLibrary, FieldsBoundsAndErrors) {
  const uint32_t instance = make(R"(
    probe = function(self)
        local b = self.board
        local lo, hi = b:bounds()
        local before = table.concat({ b.width, b.height, tostring(b.frameOrigin), pt(lo), pt(hi),
                                      tostring(b.data), b:propertyKey('nothing') }, ' ')
        b.frameOrigin = true
        b.width = 30
        lo, hi = b:bounds()
        local fresh = b:instance()
        print(before, pt(lo), pt(hi), fresh.frameOrigin, fresh ~= b,
              b:pointerDown(PointerEvent.new(1, Vector.xy(0, 0))),
              b:pointerScroll(ScrollEvent.new(1, Vector.xy(0, 0), Vector.xy(0, 1))),
              errorsOf({ function() return b.depth end, function() b.data = 1 end, function() b:spin() end,
                         function() b:instance(5) end, function() b:draw(5) end,
                         function() b:pointerUp(ScrollEvent.new(1, Vector.xy(0, 0), Vector.xy(0, 1))) end,
                         function() b:addToPath(Path.new(), nil) end }))
    end,
  )");
  host.vm().trigger(&owner, instance, "probe");
  // An unknown property name gives 4294967295, the largest 32-bit unsigned value, instead of an
  // error. Argument numbers count the artboard itself as #1, so the 5 in b:instance(5) is #2. An
  // explicit nil matrix is refused by addToPath, while leaving it out is accepted, as a later test
  // shows.
  EXPECT_EQ(host.lastPrint(),
            "100 50 false -50,-25 50,25 nil 4294967295\t0,0\t30,50\tfalse\ttrue\t0\t0\t"
            "'depth' is not a valid index of Artboard|'data' is not a valid index of Artboard|"
            "spin is not a valid method of Artboard|invalid argument #2 (ViewModel expected, got number)|"
            "invalid argument #2 (Renderer expected, got number)|"
            "invalid argument #2 (PointerEvent expected, got userdata)|"
            "invalid argument #3 (Mat2D expected, got nil)");
}

// The visitor decides what is drawn: it reads each drawable's custom
// properties and draws only "b"; a Drawable kept past the visit is invalid.
TEST_F(ArtboardLibrary, AVisitorDrawsWhatItChooses) {
  // The extra brackets around each lookup cut its results to exactly one value, so a lookup
  // returning nothing would still reach tostring as nil.
  const uint32_t instance = make(R"(
    draw = function(self, renderer)
        local seen = {}
        self.board:draw(renderer, function(tag, drawable, r)
            seen[#seen + 1] = table.concat({ tag, tostring((drawable:number(7))), tostring((drawable:string(8))),
                                             tostring((drawable:color(7))), tostring((drawable:boolean(8))) }, ',')
            if drawable:string(8) then drawable:draw(r) end
            self.kept = drawable
        end, 'v')
        print(table.concat(seen, ' '), errorsOf({ function() self.kept:draw(renderer) end }))
    end,
  )");
  RecordingRenderer renderer;
  host.vm().draw(&owner, instance, &renderer);
  // The trailing 'v' arrives as the visitor's first argument. "b" is visited before "a". A lookup
  // needs the right type as well as the key: "a" has a number under 7, yet color(7) gives nil.
  EXPECT_EQ(host.lastPrint(), "v,nil,hi,nil,nil v,0.5,nil,nil,nil\tDrawable is only valid inside the draw visitor");
  ASSERT_EQ(renderer.paths().size(), 1u);
  EXPECT_EQ(renderer.paths()[0]->transform, Mat2D::fromTranslate(30, 0));
}

// A visitor failing at the first drawable ("b", drawn first): its open save
// is restored, "a" is drawn as usual and draw raises the visitor's error.
TEST_F(ArtboardLibrary, AFailingVisitorLeavesTheRestDrawnAndRaises) {
  // The error is caught by errorsOf inside the script, so the print still runs and shows the
  // message that draw raised.
  const uint32_t instance = make(R"(
    draw = function(self, renderer)
        print(errorsOf({ function()
            self.board:draw(renderer, function(_, drawable, r) r:save() error('visitor broke') end)
        end }))
    end,
  )");
  RecordingRenderer renderer;
  host.vm().draw(&owner, instance, &renderer);
  EXPECT_EQ(host.lastPrint(), "visitor broke");
  // The one path is "a" at x 10; "b" is missing because its visitor failed before drawing it.
  ASSERT_EQ(renderer.paths().size(), 1u);
  EXPECT_EQ(renderer.paths()[0]->transform, Mat2D::fromTranslate(10, 0));
  EXPECT_EQ(renderer.balance(), 0);
  EXPECT_EQ(renderer.unbalancedRestores, 0);
}

// Only "a" (drawn after "b") has a number property of key 7: its colour
// channels are scaled by it while it draws, then the modulation is undone.
TEST_F(ArtboardLibrary, DrawModulatedScalesByANumberProperty) {
  const uint32_t instance = make(R"(
    draw = function(self, renderer) self.board:drawModulated(renderer, 7) end,
  )");
  ColorRecorder renderer;
  host.vm().draw(&owner, instance, &renderer);
  // The streamed message is evaluated only when the check fails, so errors()[0] is not read on an
  // empty list.
  EXPECT_TRUE(host.errors().empty()) << host.errors()[0];
  // Half of 255 is 127.5, which rounds to 0x80 in each colour channel, while alpha stays 0xFF.
  // White then undoes it. "b" adds no entry, but it is still drawn, hence two paths.
  EXPECT_EQ(renderer.modulations, (std::vector<ColorInt>{0xFF808080, 0xFFFFFFFF}));
  EXPECT_EQ(renderer.paths().size(), 2u);
}

// The first point is the corner of "b": 30 - 5 = 25 and 0 - 5 = -5. Each square gives five
// commands, the last of them a close, so two squares make 10.
TEST_F(ArtboardLibrary, AddToPathAddsTheVisibleShapes) {
  const uint32_t instance = make(R"(
    probe = function(self)
        local plain, moved = Path.new(), Path.new()
        self.board:addToPath(plain)
        self.board:addToPath(moved, Mat2D.withTranslation(0, 100))
        print(#plain, #moved, pt(plain[1][1]), pt(moved[1][1]), plain[#plain].type)
    end,
  )");
  host.vm().trigger(&owner, instance, "probe");
  // Two closed squares, "b" first, the moved copy 100 lower.
  EXPECT_EQ(host.lastPrint(), "10\t10\t25,-5\t25,95\tclose");
  EXPECT_TRUE(host.errors().empty());
}
TEST_F(ArtboardLibrary, NodesReadAndWriteTheirTransformsAndFamily) {
  // The new position and the group's x are written before advance(0), and the world transform is
  // read after it, giving 100 + 12 = 112 and 3. decompose takes a world transform and stores the
  // local one: 107 less the group's 100 is 7, and the earlier rotation of 0.5 becomes 0.
  const uint32_t instance = make(R"(
    probe = function(self)
        local b = self.board
        local a, group = b:node('a'), b:node('group')
        local kids = group.children
        local out = { #kids, kids[1].x, kids[2].x, a.parent.x, tostring(group.parent.parent), tostring(b:node('none')),
                      tostring(a.paint), tostring(a:asPaint()), tostring(group:asPath()) }
        a.position = Vector.xy(12, 3)
        a.scale = Vector.xy(2, 4)
        a.rotation = 0.5
        out[#out + 1] = table.concat({ a.x, a.y, a.scaleX, a.scaleY, a.rotation }, ',')
        group.x = 100
        b:advance(0)
        local m = a.worldTransform
        out[#out + 1] = m.tx .. ',' .. m.ty
        -- The world transform asked for, under the group's: x 7, y 1, scaled by 3 and 0.5.
        a:decompose(Mat2D.withTranslation(107, 1) * Mat2D.withScale(3, 0.5))
        out[#out + 1] = table.concat({ a.x, a.y, a.scaleX, a.scaleY, a.rotation }, ',')
        local path = b:node('a').children[1]:asPath()
        out[#out + 1] = #path
        out[#out + 1] = errorsOf({ function() return a.depth end, function() a.children = {} end,
                                   function() a:spin() end, function() a.worldTransform = 1 end,
                                   function() a.x = 'far' end })
        print(table.concat(out, ' '))
    end,
  )");
  host.vm().trigger(&owner, instance, "probe");
  // The five nils are the parent above the artboard's root, an unknown node name, the paint of a
  // shape read in two ways, and a group asked for as a path. In the failed assignments the value
  // is argument #3, after the object and the key.
  EXPECT_EQ(host.lastPrint(),
            "2 10 30 0 nil nil nil nil nil 12,3,2,4,0.5 112,3 7,1,3,0.5,0 5 "
            "'depth' is not a valid index of NodeData|'children' is not a valid index of NodeData|"
            "spin is not a valid method of NodeData|invalid argument #3 (Mat2D expected, got number)|"
            "invalid argument #3 (number expected, got string)");
}

// An animation plays on its artboard (the Artboard value dropped, a node
// reads it); its time set by seconds, frames or fraction loops into it.
TEST_F(ArtboardLibrary, AnAnimationPlaysAndSeeksOnItsArtboard) {
  // Each seek shows in a.x at once, with no advance of the artboard. Frame 15 of 60 is 0.25 s, so
  // x is 20. The fraction 1.75 wraps to 0.75, and so does the time -0.25, so both give 10 + 0.75 *
  // 40 = 40.
  const uint32_t instance = make(R"(
    probe = function(self)
        local slide = self.board:animation('slide')
        local a = self.board:node('a')
        self.board = nil
        collectgarbage()
        local out = { slide.duration, tostring(slide:advance(0.25)), a.x }
        slide:setTime(0.5) out[#out + 1] = a.x
        slide:setTimeFrames(15) out[#out + 1] = a.x
        slide:setTimePercentage(1.75) out[#out + 1] = a.x
        slide:setTime(-0.25) out[#out + 1] = a.x
        out[#out + 1] = errorsOf({ function() return slide.speed end, function() slide:play() end })
        print(table.concat(out, ' '))
    end,
    missing = function(self) print(select('#', self.board:animation('nothing'))) end,
  )");
  // This has to run before the probe, which sets self.board to nil. The count of 0 shows that an
  // unknown animation name returns no value at all, not a nil.
  host.vm().trigger(&owner, instance, "missing");
  EXPECT_EQ(host.lastPrint(), "0");
  host.vm().trigger(&owner, instance, "probe");
  EXPECT_EQ(host.lastPrint(),
            "1 true 20 30 20 40 40 'speed' is not a valid index of Animation|"
            "play is not a valid method of Animation");
}
}  // namespace
}  // namespace rive::test
