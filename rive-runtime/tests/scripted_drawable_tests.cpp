// Scripted drawables in a file: bound to their script's generator on the
// file's own Luau host, drawn through the script's Renderer at the drawable's
// world transform, with the saves a script leaves open restored; and
// scripted transitions between children.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "draw_support.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard_component_list.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/scripted/scripted_drawable.hpp"
#include "rive/scripted/scripted_layout.hpp"
#include "rive/solo.hpp"
#include "rive/scripted/scripted_transition.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/scripting/module_details.hpp"
#include "signing_support.hpp"

namespace rivetest {
namespace {
using Bytes = std::vector<uint8_t>;

class ScriptedDrawables : public ::testing::Test {
 protected:
  // A signed script asset, then an artboard with a scripted drawable at (10, 20).
  std::unique_ptr<Drawn> drawScript(const std::string& source) {
    rivwriter::Writer w = scriptWriter(source);
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
    w.object(603).uintProp(kParent, 0).doubleProp(kNodeX, 10).doubleProp(kNodeY, 20).uintProp(848, 0).end();
    return importAndDraw(w);
  }

  // A writer that has written the backboard and the signed script asset
  // "drawer" of the source, with its handler mask when one is given.
  rivwriter::Writer scriptWriter(const std::string& source, std::optional<uint32_t> handlerMask = std::nullopt) {
    const std::string chunk = rive::compileLuau(source);
    const Bytes body(chunk.begin(), chunk.end());
    rivwriter::Writer w;
    w.object(23).end();
    w.object(529).stringProp(203, "drawer");
    if (handlerMask) w.uintProp(1022, *handlerMask);
    w.end();
    w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
    return w;
  }

  // The file written so far with a state machine added, its default artboard
  // and the machine over it, advanced once.
  struct Played {
    RecordingFactory factory;
    ImportOutcome outcome;
    std::unique_ptr<rive::ArtboardInstance> artboard;
    std::unique_ptr<rive::StateMachineInstance> machine;
  };
  std::unique_ptr<Played> play(rivwriter::Writer& w) {
    w.object(53).stringProp(kAnimName, "machine").end();
    auto played = std::make_unique<Played>();
    played->outcome = importBytes(w.bytes(), &played->factory);
    if (!played->outcome.file) return played;
    played->artboard = played->outcome.file->artboardDefault();
    played->machine = std::make_unique<rive::StateMachineInstance>(played->outcome.file->artboard()->stateMachine(0),
                                                                   played->artboard.get());
    played->machine->advance(0.0f);
    return played;
  }

  rivwriter::AssetSigner signer{5};
  SignerKeyScope keyScope{signer};
};

constexpr const char* kSquare = R"(
local square = Path.new()
square:moveTo(Vector.xy(0, 0)) square:lineTo(Vector.xy(8, 0)) square:lineTo(Vector.xy(8, 8)) square:close()
)";

TEST_F(ScriptedDrawables, TheScriptDrawsAtTheDrawablesTransform) {
  const auto drawn = drawScript(std::string(kSquare) + R"(
return function(context)
    local paint = Paint.with({ color = 0xFF00FF00, style = 'stroke', thickness = 2 })
    return {
        draw = function(self, renderer)
            renderer:save() -- left open: the host restores it
            renderer:transform(Mat2D.withTranslation(1, 1))
            renderer:drawPath(square, paint)
        end,
    }
end
)");
  ASSERT_TRUE(drawn->outcome.file) << drawn->outcome.errors;
  // The artboard's own clip comes first.
  const std::vector<const DrawCommand*> paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 1u) << drawn->outcome.errors;
  const DrawCommand& command = *paths[0];
  EXPECT_EQ(command.transform, rive::Mat2D(1, 0, 0, 1, 11, 21));
  EXPECT_EQ(command.paint.color, 0xFF00FF00u);
  EXPECT_EQ(command.paint.style, rive::RenderPaintStyle::stroke);
  EXPECT_EQ(command.paint.thickness, 2.0f);
  EXPECT_EQ(command.path.points().size(), 3u);
  EXPECT_EQ(drawn->renderer.balance(), 0);
  EXPECT_EQ(drawn->renderer.unbalancedRestores, 0);
}

// A listener on the view model's number "level" recolours what the script
// draws: green while the level is above 0, blue otherwise.
TEST_F(ScriptedDrawables, AViewModelListenerRecoloursTheDrawing) {
  rivwriter::Writer w = scriptWriter(std::string(kSquare) + R"(
return function(context)
    local paint = Paint.with({ color = 0xFF0000FF })
    local listening = false
    return {
        draw = function(self, renderer)
            if not listening then
                local level = context:viewModel().level
                level:addListener(function() paint.color = level.value > 0 and 0xFF00FF00 or 0xFF0000FF end)
                listening = true
            end
            renderer:drawPath(square, paint)
        end,
    }
end
)");
  w.object(435).stringProp(557, "root").end();
  w.object(431).stringProp(557, "level").end();
  w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
  RecordingFactory factory;
  ImportOutcome outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  std::unique_ptr<rive::ArtboardInstance> artboard = outcome.file->artboardDefault();
  rive::rcp<rive::ViewModelInstance> vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  artboard->bindViewModelInstance(vm);
  auto* level = static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("level"));
  const struct {
    float level;
    uint32_t color;
  } steps[] = {{0, 0xFF0000FF}, {2, 0xFF00FF00}, {5, 0xFF00FF00}, {0, 0xFF0000FF}};
  for (const auto& step : steps) {
    level->propertyValue(step.level);
    artboard->advance(0.0f);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    const std::vector<const DrawCommand*> paths = renderer.paths();
    ASSERT_EQ(paths.size(), 1u) << step.level;
    EXPECT_EQ(paths[0]->paint.color, step.color) << step.level;
  }
}

// Gradients are the factory's shaders, made with the stops as given; paints
// and their copies hand the same shader to their render paints.
TEST_F(ScriptedDrawables, GradientsReachTheRenderPaints) {
  const auto drawn = drawScript(std::string(kSquare) + R"(
return function(context)
    local stops = { { position = 0, color = 0xFFFF0000 }, { position = 0.75, color = 0xFF0000FF }, 5,
                    { position = 1, color = 0xFF00FF00 } }
    local linear = Paint.with({ gradient = Gradient.linear(Vector.xy(1, 2), Vector.xy(3, 4), stops) })
    local radial = Paint.new()
    radial.gradient = Gradient.radial(Vector.xy(4, 4), 6, { { position = 0.5, color = -1 } })
    local removed = linear:copy()
    removed.gradient = nil
    return {
        draw = function(self, renderer)
            renderer:drawPath(square, linear)
            renderer:drawPath(square, radial)
            renderer:drawPath(square, linear:copy())
            renderer:drawPath(square, removed)
        end,
    }
end
)");
  ASSERT_TRUE(drawn->outcome.file) << drawn->outcome.errors;
  const std::vector<const DrawCommand*> paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 4u) << drawn->outcome.errors;
  const auto* linear = static_cast<const RecordedShader*>(paths[0]->paint.shader.get());
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear->kind, RecordedShader::Kind::linear);
  EXPECT_EQ(std::vector<float>({linear->sx, linear->sy, linear->ex, linear->ey}), std::vector<float>({1, 2, 3, 4}));
  // The number between the second and third stops ends the list.
  EXPECT_EQ(linear->colors, (std::vector<rive::ColorInt>{0xFFFF0000, 0xFF0000FF}));
  EXPECT_EQ(linear->stops, (std::vector<float>{0, 0.75f}));
  const auto* radial = static_cast<const RecordedShader*>(paths[1]->paint.shader.get());
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->kind, RecordedShader::Kind::radial);
  EXPECT_EQ(std::vector<float>({radial->sx, radial->sy, radial->radius}), std::vector<float>({4, 4, 6}));
  EXPECT_EQ(radial->colors, (std::vector<rive::ColorInt>{0xFFFFFFFF}));
  EXPECT_EQ(paths[2]->paint.shader.get(), linear);
  EXPECT_EQ(paths[3]->paint.shader, nullptr);
}

TEST_F(ScriptedDrawables, WithoutADrawHandlerOrAGeneratorNothingIsDrawn) {
  const char* const sources[] = {
      "return function(context) return {} end",
      "return { not_a_generator = true }",
      "return function(context) error('refused', 0) end",
      // A restore past the script's own saves is refused before the renderer sees it.
      "return function(context) return { draw = function(self, renderer) renderer:restore() end } end",
  };
  for (const char* source : sources) {
    const auto drawn = drawScript(source);
    ASSERT_TRUE(drawn->outcome.file) << source;
    EXPECT_TRUE(drawn->renderer.paths().empty()) << source;
    EXPECT_EQ(drawn->renderer.balance(), 0) << source;
    EXPECT_EQ(drawn->renderer.unbalancedRestores, 0) << source;
  }
}
// The artboard's advance runs the script's: it keeps the artboard going while
// the script asks for frames, and an update the script asked for runs first.
TEST_F(ScriptedDrawables, TheScriptAdvancesWithItsArtboard) {
  const auto drawn = drawScript(std::string(kSquare) + R"(
local kept = {}
return function(context)
    kept.context = context
    return {
        advance = function(self, seconds)
            self.total = (self.total or 0) + seconds
            if self.total >= 0.5 and not self.asked then
                self.asked = true
                kept.context:markNeedsUpdate()
            end
            return self.total < 1
        end,
        update = function(self) self.updates = (self.updates or 0) + 1 end,
        draw = function(self, renderer)
            renderer:save()
            renderer:transform(Mat2D.withTranslation(self.total or 0, self.updates or 0))
            renderer:drawPath(square, Paint.new())
            renderer:restore()
        end,
    }
end
)");
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const float steps[] = {0.25f, 0.25f, 0.5f, 0.5f};
  const bool going[] = {true, true, false, false};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(drawn->artboard->advance(steps[i]), going[i]) << i;
  RecordingRenderer renderer;
  drawn->artboard->draw(&renderer);
  ASSERT_EQ(renderer.paths().size(), 1u);
  // Advanced by 0.25, 0.25 and 0.5 (updated first), then no more: it stopped
  // asking for frames.
  EXPECT_EQ(renderer.paths()[0]->transform, rive::Mat2D(1, 0, 0, 1, 11, 21));
}

// Inputs: a number from the file, a colour, string and trigger bound to the
// view model "main" and a view-model input bound to its nested "child".
// Binds name key 0 for kinds whose inputs have no value key.
TEST_F(ScriptedDrawables, InputsReachTheScriptAndFollowTheirBinds) {
  rivwriter::Writer w = scriptWriter(R"(
return function(context)
    return {
        draw = function(self, renderer)
            local side = self.size + self.child.m.value
            local p = Path.new()
            p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(side, 0)) p:lineTo(Vector.xy(side, side)) p:close()
            local paint = Paint.with({ color = self.tint, style = 'stroke', thickness = #self.label })
            for i = 0, self.pulses or 0 do renderer:drawPath(p, paint) end
        end,
        pulse = function(self) self.pulses = (self.pulses or 0) + 1 end,
    }
end
)");
  // View model 0 "main": s, t, c, child (view model 1 "inner": m).
  w.object(435).stringProp(557, "main").end();
  w.object(443).stringProp(557, "s").end();
  w.object(502).stringProp(557, "t").end();
  w.object(440).stringProp(557, "c").end();
  w.object(436).stringProp(557, "child").uintProp(565, 1).end();
  w.object(435).stringProp(557, "inner").end();
  w.object(431).stringProp(557, "m").end();
  w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
  auto input = [&](uint16_t type, const char* name, std::vector<uint8_t> path) {
    w.object(type).uintProp(kParent, 1).stringProp(kName, name);
    if (type == 611) w.doubleProp(243, 4);
    w.end();
    if (!path.empty()) w.object(447).uintProp(586, 0).bytesProp(588, path).end();
  };
  input(611, "size", {});
  input(626, "tint", {0, 2});
  input(627, "label", {0, 0});
  input(618, "pulse", {0, 1});
  input(612, "child", {0, 3});
  RecordingFactory factory;
  const auto outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  auto* child =
      static_cast<rive::ViewModelInstanceViewModel*>(vm->propertyValue("child"))->referenceViewModelInstance();
  ASSERT_NE(child, nullptr);
  auto* m = static_cast<rive::ViewModelInstanceNumber*>(child->propertyValue("m"));
  auto* label = static_cast<rive::ViewModelInstanceString*>(vm->propertyValue("s"));
  auto* tint = static_cast<rive::ViewModelInstanceColor*>(vm->propertyValue("c"));
  auto* pulse = static_cast<rive::ViewModelInstanceTrigger*>(vm->propertyValue("t"));
  m->propertyValue(2);
  label->propertyValue("abc");
  tint->propertyValue(0xFF112233);
  artboard->bindViewModelInstance(vm);

  struct Frame {
    size_t paths;
    float side;
    rive::ColorInt color;
    float thickness;
  };
  auto expectFrame = [&](const Frame& f) {
    artboard->advance(0.0f);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    const std::vector<const DrawCommand*> paths = renderer.paths();
    ASSERT_EQ(paths.size(), f.paths) << outcome.errors;
    const rive::RawPath& path = paths[0]->path;
    ASSERT_EQ(path.points().size(), 3u);
    EXPECT_EQ(path.points()[2], rive::Vec2D(f.side, f.side));
    EXPECT_EQ(paths[0]->paint.color, f.color);
    EXPECT_EQ(paths[0]->paint.thickness, f.thickness);
  };
  // The first frame: 4 + 2, the bound colour and a three-letter label;
  // binding records the trigger's count without firing it.
  expectFrame({1, 6, 0xFF112233, 3});
  m->propertyValue(5);
  label->propertyValue("hello");
  tint->propertyValue(0xFF445566);
  pulse->fire();
  expectFrame({2, 9, 0xFF445566, 5});
  // A child bound in place of the first is the script's next view model.
  auto other = outcome.file->createViewModelInstance(outcome.file->viewModelAt(1));
  static_cast<rive::ViewModelInstanceNumber*>(other->propertyValue("m"))->propertyValue(20);
  static_cast<rive::ViewModelInstanceViewModel*>(vm->propertyValue("child"))->replaceReference(other);
  expectFrame({2, 24, 0xFF445566, 5});
  EXPECT_EQ(outcome.errors, "");
}
// An artboard input bound to the view model's artboard value: the script
// draws a fresh instance of the artboard named; the artboard that holds the
// drawable is refused (it would instance itself again).
TEST_F(ScriptedDrawables, AnArtboardInputDrawsAnInstanceOfTheBoundArtboard) {
  rivwriter::Writer w = scriptWriter(R"(
return function(context)
    return {
        draw = function(self, renderer)
            if self.board then self.board:draw(renderer) end
        end,
    }
end
)");
  w.object(435).stringProp(557, "main").end();
  w.object(598).stringProp(557, "art").end();
  w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  w.object(603).uintProp(kParent, 0).doubleProp(kNodeX, 10).uintProp(848, 0).end();
  w.object(621).uintProp(kParent, 1).stringProp(kName, "board").end();
  w.object(447).uintProp(586, 0).bytesProp(588, std::vector<uint8_t>{0, 0}).end();
  w.object(tArtboard).stringProp(kName, "child").doubleProp(kWidth, 20).doubleProp(kHeight, 20).end();
  w.object(tShape).uintProp(kParent, 0).doubleProp(kNodeX, 5).end();
  w.object(tRectangle).uintProp(kParent, 1).doubleProp(kPathWidth, 4).doubleProp(kPathHeight, 4).end();
  w.object(tFill).uintProp(kParent, 1).end();
  w.object(tSolidColor).uintProp(kParent, 3).colorProp(kColor, 0xFF00FF00).end();
  RecordingFactory factory;
  const auto outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  auto* art = static_cast<rive::ViewModelInstanceArtboard*>(vm->propertyValue("art"));
  artboard->bindViewModelInstance(vm);
  const struct {
    uint32_t index;
    size_t paths;
  } steps[] = {{0xFFFFFFFF, 0}, {1, 1}, {0, 1}};
  for (const auto& step : steps) {
    art->propertyValue(step.index);
    artboard->advance(0.0f);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    const std::vector<const DrawCommand*> paths = renderer.paths();
    ASSERT_EQ(paths.size(), step.paths) << step.index;
    // The child's square under the drawable's transform.
    if (!paths.empty()) {
      EXPECT_EQ(paths[0]->transform, rive::Mat2D::fromTranslate(15, 0));
    }
  }
  EXPECT_EQ(outcome.errors, "");
}
// A state machine hands pointer events to scripted drawables with pointer
// handlers in the drawable's own space; an exit reaches "pointerExit". A
// scripted layout is never under the pointer (layout gives it no size yet):
// each of its events is an exit.
TEST_F(ScriptedDrawables, PointerEventsReachTheScriptInItsSpace) {
  for (const uint16_t type : {603, 637}) {
    rivwriter::Writer w = scriptWriter(R"(
return function(context)
    return {
        draw = function(self, renderer)
            for _, at in ipairs(self.log or {}) do
                local p = Path.new() p:moveTo(at) p:lineTo(at + Vector.xy(1, 0))
                renderer:drawPath(p, Paint.new())
            end
        end,
        pointerDown = function(self, event)
            self.log = self.log or {}
            table.insert(self.log, event.position)
            event:hit(true)
        end,
        pointerExit = function(self, event)
            self.log = self.log or {}
            table.insert(self.log, Vector.xy(-1, event.id))
        end,
    }
end
)");
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
    w.object(type).uintProp(kParent, 0).doubleProp(kNodeX, 10).doubleProp(kNodeY, 20).uintProp(848, 0).end();
    const std::unique_ptr<Played> played = play(w);
    ASSERT_TRUE(played->machine) << played->outcome.errors;
    rive::ArtboardInstance* artboard = played->artboard.get();
    rive::StateMachineInstance& machine = *played->machine;
    const bool layout = type == 637;
    EXPECT_EQ(machine.pointerDown(rive::Vec2D(15, 27), 3), layout ? rive::HitResult::none : rive::HitResult::hit);
    // No "pointerMove" or "pointerUp" handler: not handled.
    EXPECT_EQ(machine.pointerUp(rive::Vec2D(15, 27)), rive::HitResult::none);
    EXPECT_EQ(machine.pointerExit(rive::Vec2D(0, 0), 7), rive::HitResult::none);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    const std::vector<const DrawCommand*> paths = renderer.paths();
    const std::vector<rive::Vec2D> logged =
        layout ? std::vector<rive::Vec2D>{{-1, 3}, {-1, 0}, {-1, 7}} : std::vector<rive::Vec2D>{{5, 7}, {-1, 7}};
    ASSERT_EQ(paths.size(), logged.size()) << type;
    for (size_t i = 0; i < logged.size(); ++i) EXPECT_EQ(paths[i]->path.points()[0], logged[i]) << type;
  }
}

// A scripted layout in a column, hugging through its layout participant: the
// layout asks its script's "measure", tells "resize" the size it gave, and
// the layout is under the pointer only inside that size. A measure under an
// offer of at most some width is capped by it.
TEST_F(ScriptedDrawables, AScriptedLayoutIsMeasuredAndSizedByItsLayout) {
  constexpr uint32_t kMask = (1u << 2) | (1u << 12) | (1u << 8) | (1u << 3);  // measure, resize, draw, pointerDown
  {
    const float board = 200;
    rivwriter::Writer w = scriptWriter(R"(
return function(context)
    return {
        measure = function(self) return Vector.xy(30, 12) end,
        resize = function(self, size) self.size = size end,
        pointerDown = function(self, event) event:hit() end,
        draw = function(self, renderer)
            if not self.size then return end
            local p = Path.new()
            p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(self.size.x, 0)) p:lineTo(self.size) p:close()
            renderer:drawPath(p, Paint.new())
        end,
    }
end
)",
                                       kMask);
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, board).doubleProp(kHeight, 100);
    w.uintProp(494, 1).boolProp(196, false).end();
    w.object(420).uintProp(kParent, 0).uintProp(598, 2).end();                    // 1: a row
    w.object(637).uintProp(kParent, 0).uintProp(848, 0).end();                    // 2
    w.object(1066).uintProp(kParent, 2).uintProp(655, 2).uintProp(656, 2).end();  // hugging both ways
    const std::unique_ptr<Played> played = play(w);
    ASSERT_TRUE(played->machine) << played->outcome.errors;
    rive::ArtboardInstance* artboard = played->artboard.get();
    artboard->advance(0.0f);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    const std::vector<const DrawCommand*> paths = renderer.paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0]->path.points()[2], rive::Vec2D(30, 12));
    EXPECT_EQ(played->machine->pointerDown(rive::Vec2D(29, 11)), rive::HitResult::hit);
    EXPECT_EQ(played->machine->pointerDown(rive::Vec2D(31, 11)), rive::HitResult::none);
    auto* layout = static_cast<rive::ScriptedLayout*>(artboard->objects()[2]);
    EXPECT_EQ(layout->measureLayout(20, YGMeasureModeAtMost, 50, YGMeasureModeUndefined), rive::Vec2D(20, 12));
    EXPECT_EQ(layout->measureLayout(20, YGMeasureModeExactly, 5, YGMeasureModeAtMost), rive::Vec2D(20, 5));
  }
}

// Scrolls reach a drawable (at (10, 20), scaled by 2 vertically) with a
// recorded "pointerScroll" handler in its space, delta included, while they
// are inside the artboard; a handled gesture holds the scrolls after it
// wherever they are until a phase that ends it, or until a tenth of a second
// of advancing passes without one.
TEST_F(ScriptedDrawables, ScrollsReachTheScriptAndAHandledGestureHoldsThem) {
  constexpr uint32_t kMask = (1u << 21) | (1u << 8);  // pointerScroll, draw
  rivwriter::Writer w = scriptWriter(R"(
return function(context)
    return {
        draw = function(self, renderer)
            for _, line in ipairs(self.log or {}) do
                local p = Path.new() p:moveTo(line[1]) p:lineTo(line[1] + line[2])
                renderer:drawPath(p, Paint.new())
            end
        end,
        pointerScroll = function(self, event)
            self.log = self.log or {}
            table.insert(self.log, { event.position, event.delta })
            event:hit()
        end,
    }
end
)",
                                     kMask);
  w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  w.object(603)
      .uintProp(kParent, 0)
      .doubleProp(kNodeX, 10)
      .doubleProp(kNodeY, 20)
      .doubleProp(17, 2)
      .uintProp(848, 0)
      .end();
  const std::unique_ptr<Played> played = play(w);
  ASSERT_TRUE(played->machine) << played->outcome.errors;
  rive::ArtboardInstance* artboard = played->artboard.get();
  rive::StateMachineInstance& machine = *played->machine;
  enum Phase : uint8_t { begin = 0, update = 1, end = 2 };
  const struct {
    rive::Vec2D at;
    Phase phase;
    bool precise;
    float advanceBefore;
    bool handled;
  } steps[] = {
      {{100, 24}, begin, false, 0, false},  // outside the artboard
      {{14, 24}, begin, false, 0, true},    // starts a gesture
      {{100, 100}, update, true, 0, true},  // held though outside
      {{100, 100}, end, false, 0, true},    // held, then let go
      {{100, 100}, update, false, 0, false},   {{14, 24}, begin, false, 0, true},
      {{100, 100}, update, true, 0.2f, false},  // the hold ran out
  };
  for (const auto& step : steps) {
    if (step.advanceBefore > 0) artboard->advance(step.advanceBefore);
    rive::ScrollDetails details;
    details.deltaY = -8;
    details.phase = step.phase;
    details.precise = step.precise;
    EXPECT_EQ(machine.pointerScroll(step.at, details, 0.5f, 1),
              step.handled ? rive::HitResult::hitOpaque : rive::HitResult::none)
        << step.at.x << "," << step.at.y << " " << int(step.phase);
  }
  RecordingRenderer renderer;
  artboard->draw(&renderer);
  const std::vector<const DrawCommand*> paths = renderer.paths();
  ASSERT_EQ(paths.size(), 4u);
  // The first: at (4, 2) in the drawable's space, the delta halved.
  EXPECT_EQ(paths[0]->path.points()[0], rive::Vec2D(4, 2));
  EXPECT_EQ(paths[0]->path.points()[1], rive::Vec2D(4, -2));
  EXPECT_EQ(paths[1]->path.points()[0], rive::Vec2D(90, 40));
}
// A script that logs the gamepad events it gets, forwards each to its
// artboard input "board" when it has one (logging 300, 400 or 500 plus the
// answer), and draws one line per entry at the entry's height.
constexpr const char* kGamepadLogger = R"(
local function log(self, code) self.log = self.log or {} table.insert(self.log, code) end
local function forward(self, base, answer) if self.board then log(self, base + answer(self.board)) end end
return function(context)
    return {
        draw = function(self, renderer)
            if self.board then self.board:draw(renderer) end
            for i, code in ipairs(self.log or {}) do
                local p = Path.new() p:moveTo(Vector.xy(i, code)) p:lineTo(Vector.xy(i + 1, code))
                renderer:drawPath(p, Paint.new())
            end
        end,
        gamepadEvent = function(self, e)
            log(self, e.changeIndex * 10 + (e.south and 1 or 0))
            forward(self, 300, function(board) return board:gamepadEvent(e) end)
        end,
        gamepadConnected = function(self, e)
            log(self, 100 + e.deviceId)
            forward(self, 400, function(board) return board:gamepadConnected(e) end)
        end,
        gamepadDisconnected = function(self, e)
            log(self, 200)
            forward(self, 500, function(board) return board:gamepadDisconnected(e) end)
        end,
    }
end
)";

// A change of the second button with south pressed (logged 21), pad 7
// connecting (107) and disconnecting (200).
std::vector<rive::GamepadInvocation> gamepadEvents() {
  rive::GamepadInvocation change;
  change.kind = rive::GamepadInvocation::kEvent;
  change.state.buttonMask = 1;
  change.changeIndex = 1;
  change.changeValue = 1;
  rive::GamepadInvocation connected;
  connected.state.deviceId = 7;
  rive::GamepadInvocation gone;
  gone.kind = rive::GamepadInvocation::kDisconnected;
  return {change, connected, gone};
}

// The heights of the lines drawn, in drawing order.
std::vector<float> loggedCodes(rive::ArtboardInstance& artboard) {
  artboard.advance(0.0f);
  RecordingRenderer renderer;
  artboard.draw(&renderer);
  std::vector<float> codes;
  for (const DrawCommand* path : renderer.paths()) codes.push_back(path->path.points()[0].y);
  return codes;
}

// Gamepad events reach every scripted drawable whose script records a
// handler for the event's kind (here not disconnections), and the machines
// of nested artboards, whose drawables take them too; only the artboard's
// own drawables make the event handled.
TEST_F(ScriptedDrawables, GamepadEventsReachScriptedDrawablesAndNestedMachines) {
  constexpr uint32_t kMask = (1u << 8) | (1u << 18) | (1u << 20);  // draw, connected, event
  for (const bool outerDrawable : {true, false}) {
    rivwriter::Writer w = scriptWriter(kGamepadLogger, kMask);
    w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
    if (outerDrawable) w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
    const uint32_t nested = outerDrawable ? 2 : 1;
    w.object(92).uintProp(kParent, 0).uintProp(197, 1).doubleProp(kNodeX, 50).end();
    w.object(95).uintProp(kParent, nested).uintProp(198, 0).end();
    w.object(53).stringProp(kAnimName, "outer").end();
    w.object(tArtboard).stringProp(kName, "inner").doubleProp(kWidth, 20).doubleProp(kHeight, 20).end();
    w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
    const std::unique_ptr<Played> played = play(w);
    ASSERT_TRUE(played->machine) << played->outcome.errors;
    const rive::HitResult handled = outerDrawable ? rive::HitResult::hit : rive::HitResult::none;
    const rive::HitResult expected[] = {handled, handled, rive::HitResult::none};
    const std::vector<rive::GamepadInvocation> events = gamepadEvents();
    for (size_t i = 0; i < events.size(); i++)
      EXPECT_EQ(played->machine->gamepadEvent(events[i]), expected[i]) << outerDrawable << " " << i;
    const std::vector<float> heard = outerDrawable ? std::vector<float>{21, 107, 21, 107} : std::vector<float>{21, 107};
    EXPECT_EQ(loggedCodes(*played->artboard), heard) << outerDrawable;
    EXPECT_EQ(played->outcome.errors, "");
  }
}

// A component list's items run their artboard's default machine, when it has
// one, and a gamepad event for the list reaches those machines' scripted
// drawables.
TEST_F(ScriptedDrawables, ComponentListItemsRunTheirMachinesAndHearGamepadEvents) {
  constexpr uint32_t kMask = (1u << 8) | (1u << 18) | (1u << 20);
  rivwriter::Writer w = scriptWriter(kGamepadLogger, kMask);
  w.object(435).stringProp(557, "main").end();
  for (const bool machine : {true, false}) {
    w.object(tArtboard).stringProp(kName, machine ? "card" : "plain").doubleProp(kWidth, 20).doubleProp(kHeight, 20);
    if (machine) w.uintProp(236, 0);  // its default machine
    w.end();
    w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
    w.object(53).stringProp(kAnimName, "machine").end();
  }
  RecordingFactory factory;
  const auto outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto item = [&](const char* artboard) {
    return rive::newViewModelInstanceListItem(outcome.file->createViewModelInstance(outcome.file->viewModelAt(0)),
                                              outcome.file->artboard(artboard));
  };
  rive::ArtboardComponentList list;
  list.updateList({item("card"), item("plain"), item("card")});
  ASSERT_EQ(list.realizedCount(), 3u);
  const bool runs[] = {true, false, true};
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(list.stateMachine(i) != nullptr, runs[i]) << i;
  EXPECT_EQ(list.dispatchGamepad(gamepadEvents()[0]), rive::HitResult::hit);
  EXPECT_EQ(list.dispatchGamepad(gamepadEvents()[2]), rive::HitResult::none);  // no handler recorded
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(loggedCodes(*list.artboardInstance(i)), runs[i] ? std::vector<float>{21} : std::vector<float>{}) << i;
  EXPECT_EQ(outcome.errors, "");
}

// A script hands the events it gets on to its artboard input, whose machine
// routes them to the input's own scripted drawable: each answer is 1, and
// disconnections count too when the script records their handler.
TEST_F(ScriptedDrawables, AScriptForwardsGamepadEventsToAnArtboardItHolds) {
  constexpr uint32_t kMask = (1u << 8) | (1u << 18) | (1u << 19) | (1u << 20);
  rivwriter::Writer w = scriptWriter(kGamepadLogger, kMask);
  w.object(435).stringProp(557, "main").end();
  w.object(598).stringProp(557, "art").end();
  w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
  w.object(621).uintProp(kParent, 1).stringProp(kName, "board").end();
  w.object(447).uintProp(586, 0).bytesProp(588, std::vector<uint8_t>{0, 0}).end();
  w.object(53).stringProp(kAnimName, "host machine").end();
  w.object(tArtboard).stringProp(kName, "child").doubleProp(kWidth, 20).doubleProp(kHeight, 20);
  w.uintProp(236, 0).end();  // its default machine
  w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
  w.object(53).stringProp(kAnimName, "child machine").end();
  RecordingFactory factory;
  const auto outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto machine =
      std::make_unique<rive::StateMachineInstance>(outcome.file->artboard()->stateMachine(0), artboard.get());
  auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  static_cast<rive::ViewModelInstanceArtboard*>(vm->propertyValue("art"))->propertyValue(1);
  machine->bindViewModelInstance(vm);
  machine->advance(0.0f);
  for (const rive::GamepadInvocation& event : gamepadEvents())
    EXPECT_EQ(machine->gamepadEvent(event), rive::HitResult::hit) << int(event.kind);
  // The child's drawable (drawn by the host's script first), then the host's.
  EXPECT_EQ(loggedCodes(*artboard), (std::vector<float>{21, 107, 200, 21, 301, 107, 401, 200, 501}));
  EXPECT_EQ(outcome.errors, "");
}
// A drawable hands keys and typed text to its script when the script
// records their handlers; the script takes a key by answering true.
TEST_F(ScriptedDrawables, KeysAndTextReachTheScriptWhenItRecordsTheirHandlers) {
  for (const uint32_t mask : {(1u << 8) | (1u << 16) | (1u << 17), 1u << 8}) {
    rivwriter::Writer w = scriptWriter(R"(
local function log(self, code) self.log = self.log or {} table.insert(self.log, code) end
return function(context)
    return {
        draw = function(self, renderer)
            for i, code in ipairs(self.log or {}) do
                local p = Path.new() p:moveTo(Vector.xy(i, code)) p:lineTo(Vector.xy(i + 1, code))
                renderer:drawPath(p, Paint.new())
            end
        end,
        keyboardEvent = function(self, e) log(self, e.key) return e.key == 65 and e.phase == 'down' end,
        textEvent = function(self, e) log(self, #e.text) return true end,
    }
end
)",
                                       mask);
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
    w.object(603).uintProp(kParent, 0).uintProp(848, 0).end();
    RecordingFactory factory;
    const auto outcome = importBytes(w.bytes(), &factory);
    ASSERT_TRUE(outcome.file) << outcome.errors;
    auto artboard = outcome.file->artboardDefault();
    auto* drawable = artboard->find<rive::ScriptedDrawable>("");
    ASSERT_NE(drawable, nullptr);
    const bool heard = mask != (1u << 8);
    EXPECT_EQ(drawable->dispatchKeyboard(65, 0, 1, 0), heard);
    EXPECT_FALSE(drawable->dispatchKeyboard(66, 0, 1, 0));
    EXPECT_FALSE(drawable->dispatchKeyboard(65, 0, 0, 0));  // released
    EXPECT_EQ(drawable->dispatchText("abc"), heard);
    EXPECT_EQ(loggedCodes(*artboard), heard ? std::vector<float>({65, 66, 65, 3}) : std::vector<float>{}) << mask;
  }
}
// A transition shows its active nested child ("one", red); choosing "two"
// (blue, at x 50) hands the script both children and the direction, and the
// script draws them while its advance goes on; then "two" shows by itself.
// A script that does not manage the destination leaves it visible.
TEST_F(ScriptedDrawables, ATransitionLetsItsScriptDrawTheChangeOfChild) {
  constexpr rive::ColorInt kRed = 0xFFFF0000, kBlue = 0xFF0000FF;
  for (const char* managesTo : {"nil", "false"}) {
    rivwriter::Writer w = scriptWriter(std::string(R"(
return function(context)
    return {
        managesTo = )") + managesTo + R"(,
        changed = function(self, from, to, direction)
            self.forward = direction == 1 and from.width == 20
            self.steps = 2
        end,
        advance = function(self) self.steps = self.steps - 1 return self.steps > 0 end,
        draw = function(self, renderer, from, to)
            if not self.forward then return end
            from:draw(renderer)
            if to then to:draw(renderer) end
        end,
    }
end
)");
    w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
    w.object(110).uintProp(kParent, 0).uintProp(848, 0).uintProp(273, 2).end();
    w.object(92).uintProp(kParent, 1).stringProp(kName, "one").uintProp(197, 1).end();
    w.object(92).uintProp(kParent, 1).stringProp(kName, "two").uintProp(197, 2).doubleProp(kNodeX, 50).end();
    for (const rive::ColorInt color : {kRed, kBlue}) {
      w.object(tArtboard).doubleProp(kWidth, 20).doubleProp(kHeight, 20).end();
      w.object(tShape).uintProp(kParent, 0).end();
      w.object(tRectangle).uintProp(kParent, 1).doubleProp(kPathWidth, 4).doubleProp(kPathHeight, 4).end();
      w.object(tFill).uintProp(kParent, 1).end();
      w.object(tSolidColor).uintProp(kParent, 3).colorProp(kColor, color).end();
    }
    RecordingFactory factory;
    const auto outcome = importBytes(w.bytes(), &factory);
    ASSERT_TRUE(outcome.file) << outcome.errors;
    auto artboard = outcome.file->artboardDefault();
    auto* transition = artboard->find<rive::ScriptedTransition>("");
    auto* one = artboard->find<rive::NestedArtboard>("one");
    auto* two = artboard->find<rive::NestedArtboard>("two");
    ASSERT_TRUE(transition != nullptr && one != nullptr && two != nullptr);
    auto colors = [&] {
      artboard->advance(0.0f);
      RecordingRenderer renderer;
      artboard->draw(&renderer);
      std::vector<rive::ColorInt> out;
      for (const DrawCommand* path : renderer.paths()) out.push_back(path->paint.color);
      std::sort(out.begin(), out.end());
      return out;
    };
    const bool managed = std::string(managesTo) == "nil";
    EXPECT_EQ(colors(), std::vector<rive::ColorInt>{kRed}) << managesTo;
    transition->activeChildId(3);
    EXPECT_TRUE(transition->transitioning());
    EXPECT_TRUE(one->isHidden());
    EXPECT_EQ(two->isHidden(), managed) << managesTo;
    EXPECT_EQ(colors(), (std::vector<rive::ColorInt>{kBlue, kRed})) << managesTo;
    EXPECT_TRUE(artboard->advance(0.1f));
    EXPECT_TRUE(transition->transitioning());
    artboard->advance(0.1f);
    EXPECT_FALSE(transition->transitioning());
    EXPECT_EQ(transition->currentChild(), two);
    EXPECT_EQ(colors(), std::vector<rive::ColorInt>{kBlue}) << managesTo;
    EXPECT_EQ(outcome.errors, "");
  }
}
// A transition's child is chosen by position among its nested children or by
// name, directly or through a bind of a number or a string to property 273;
// a position or name that none has changes nothing. Without a script the
// change is immediate.
TEST_F(ScriptedDrawables, ATransitionChoosesItsChildByIndexOrName) {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(435).stringProp(557, "main").end();
  w.object(431).stringProp(557, "pick").end();
  w.object(443).stringProp(557, "name").end();
  w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
  w.object(110).uintProp(kParent, 0).uintProp(273, 2).end();
  w.object(447).uintProp(586, 273).bytesProp(588, std::vector<uint8_t>{0, 0}).end();
  w.object(447).uintProp(586, 273).bytesProp(588, std::vector<uint8_t>{0, 1}).end();
  for (const char* name : {"one", "two", "three"})
    w.object(92).uintProp(kParent, 1).stringProp(kName, name).uintProp(197, 1).end();
  w.object(tArtboard).doubleProp(kWidth, 20).doubleProp(kHeight, 20).end();
  RecordingFactory factory;
  const auto outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto* transition = artboard->find<rive::ScriptedTransition>("");
  ASSERT_NE(transition, nullptr);
  auto shown = [&] {
    rive::NestedArtboard* child = transition->currentChild();
    return child != nullptr ? child->name() : std::string("none");
  };
  EXPECT_EQ(shown(), "one");
  transition->activateChild(2);
  EXPECT_EQ(shown(), "three");
  EXPECT_EQ(transition->activeChildId(), 4u);
  transition->activateChild(3);
  transition->activateChildNamed("four");
  EXPECT_EQ(shown(), "three");
  transition->activateChildNamed("two");
  EXPECT_EQ(shown(), "two");
  EXPECT_FALSE(artboard->find<rive::NestedArtboard>("two")->isCollapsed());
  EXPECT_TRUE(artboard->find<rive::NestedArtboard>("three")->isCollapsed());
  EXPECT_FALSE(transition->transitioning());

  // Bound: "pick" (a number) and "name" (a string).
  auto vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  auto* pick = static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("pick"));
  auto* name = static_cast<rive::ViewModelInstanceString*>(vm->propertyValue("name"));
  artboard->bindViewModelInstance(vm);
  const struct {
    float pick;
    const char* name;
    const char* shown;
  } steps[] = {{0, "", "one"}, {2.4f, "", "three"}, {-1, "", "three"}, {7, "", "three"}, {7, "two", "two"}};
  for (const auto& step : steps) {
    pick->propertyValue(step.pick);
    name->propertyValue(step.name);
    artboard->advance(0.0f);
    EXPECT_EQ(shown(), step.shown) << step.pick << " " << step.name;
  }
  EXPECT_EQ(outcome.errors, "");
}

// The items of a list bound to a transition are children after its nested
// ones: each shown item gets an artboard instance of its own, of the
// artboard of its view model, drawn at the transition with its opacity. A
// scripted change between an item and a nested child is a transition like
// any other; emptying the list (property 414) drops the instances. Under a
// solo, the transition keeps its inactive nested children collapsed.
TEST_F(ScriptedDrawables, ATransitionShowsTheItemsOfItsList) {
  constexpr rive::ColorInt kRed = 0xFFFF0000, kBlue = 0xFF0000FF;
  rivwriter::Writer w = scriptWriter(R"(
return function(context)
    return {
        changed = function(self, from, to, direction)
            self.direction = direction
            self.steps = 2
        end,
        advance = function(self) self.steps = self.steps - 1 return self.steps > 0 end,
        draw = function(self, renderer, from, to)
            if self.direction ~= 1 then return end
            from:draw(renderer)
            to:draw(renderer)
        end,
    }
end
)");
  w.object(435).stringProp(557, "card").end();
  w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
  w.object(147).uintProp(kParent, 0).uintProp(296, 2).end();                                          // 1: solo
  w.object(110).uintProp(kParent, 1).uintProp(848, 0).uintProp(273, 4).doubleProp(kNodeX, 30).end();  // 2
  w.object(tNode).uintProp(kParent, 1).end();                                                         // 3
  w.object(92).uintProp(kParent, 2).stringProp(kName, "one").uintProp(197, 1).end();                  // 4
  w.object(92).uintProp(kParent, 2).stringProp(kName, "two").uintProp(197, 1).end();                  // 5
  for (const rive::ColorInt color : {kBlue, kRed}) {
    w.object(tArtboard).doubleProp(kWidth, 20).doubleProp(kHeight, 20);
    if (color == kRed) w.uintProp(583, 0);  // the card's view model
    w.end();
    w.object(tShape).uintProp(kParent, 0).end();
    w.object(tRectangle).uintProp(kParent, 1).doubleProp(kPathWidth, 4).doubleProp(kPathHeight, 4).end();
    w.object(tFill).uintProp(kParent, 1).end();
    w.object(tSolidColor).uintProp(kParent, 3).colorProp(kColor, color).end();
  }
  RecordingFactory factory;
  const auto outcome = importBytes(w.bytes(), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  auto artboard = outcome.file->artboardDefault();
  auto* transition = artboard->find<rive::ScriptedTransition>("");
  auto* one = artboard->find<rive::NestedArtboard>("one");
  auto* two = artboard->find<rive::NestedArtboard>("two");
  ASSERT_TRUE(transition != nullptr && one != nullptr && two != nullptr);
  // The colours drawn and the x of each path's first point.
  auto drawn = [&] {
    artboard->advance(0.0f);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    std::vector<std::pair<rive::ColorInt, float>> out;
    for (const DrawCommand* path : renderer.paths()) out.push_back({path->paint.color, path->transform[4]});
    std::sort(out.begin(), out.end());
    return out;
  };
  using Drawn = std::vector<std::pair<rive::ColorInt, float>>;
  EXPECT_EQ(drawn(), (Drawn{{kBlue, 30}}));
  const rive::rcp<rive::ViewModelInstance> a = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  const rive::rcp<rive::ViewModelInstance> b = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  const std::vector<rive::rcp<rive::ViewModelInstanceListItem>> items = {
      rive::newViewModelInstanceListItem(a, nullptr), rive::newViewModelInstanceListItem(b, nullptr)};
  transition->updateList(items);
  EXPECT_EQ(transition->currentChild(), one) << "no item is active yet";
  transition->activateChild(5);  // past the two nested children and the two items
  EXPECT_EQ(transition->currentChild(), one);

  // Nested child 0 to item 0 (index 2): a scripted change forwards.
  transition->activateChild(2);
  EXPECT_TRUE(transition->transitioning());
  ASSERT_NE(transition->itemInstance(0), nullptr);
  EXPECT_EQ(transition->itemInstance(1), nullptr) << "made on demand";
  EXPECT_EQ(drawn(), (Drawn{{kBlue, 30}, {kRed, 30}}));
  artboard->advance(0.1f);
  artboard->advance(0.1f);
  EXPECT_FALSE(transition->transitioning());
  EXPECT_EQ(transition->currentItem(), transition->itemInstance(0));
  EXPECT_EQ(transition->currentChild(), nullptr);
  EXPECT_TRUE(one->isCollapsed());
  EXPECT_EQ(drawn(), (Drawn{{kRed, 30}}));
  // The instance takes the transition's opacity.
  transition->opacity(0.5f);
  artboard->advance(0.0f);
  EXPECT_EQ(transition->itemInstance(0)->opacity(), 0.5f);
  transition->opacity(1.0f);

  // The same list again changes nothing; property 414 set to none empties it.
  transition->updateList(items);
  EXPECT_NE(transition->itemInstance(0), nullptr);
  transition->itemSourceId(7);
  EXPECT_NE(transition->itemInstance(0), nullptr);
  transition->itemSourceId(0xFFFFFFFF);
  EXPECT_EQ(transition->itemInstance(0), nullptr);
  EXPECT_EQ(transition->currentItem(), nullptr);

  // A solo that closes and reopens the transition leaves "two" collapsed.
  transition->activateChildNamed("one");
  auto* solo = artboard->find<rive::Solo>("");
  ASSERT_NE(solo, nullptr);
  solo->activateChild(1);
  EXPECT_TRUE(one->isCollapsed());
  solo->activateChild(0);
  EXPECT_FALSE(one->isCollapsed());
  EXPECT_TRUE(two->isCollapsed());
  EXPECT_EQ(outcome.errors, "");
}
}  // namespace
}  // namespace rivetest
