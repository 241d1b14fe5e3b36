// Scripted drawables in a file: bound to their script's generator on the
// file's own Luau host, drawn through the script's Renderer at the drawable's
// world transform, with the saves a script leaves open restored.
#include <gtest/gtest.h>

#include "draw_support.hpp"
#include "rive/file.hpp"
#include "rive/scripting/module_details.hpp"
#include "signing_support.hpp"

namespace rivetest {
namespace {
using Bytes = std::vector<uint8_t>;

class ScriptedDrawables : public ::testing::Test {
 protected:
  // A signed script asset, then an artboard with a scripted drawable at (10, 20).
  std::unique_ptr<Drawn> drawScript(const std::string& source) {
    const std::string chunk = rive::compileLuau(source);
    const Bytes body(chunk.begin(), chunk.end());
    rivwriter::Writer w;
    w.object(23).end();
    w.object(529).stringProp(203, "drawer").end();
    w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
    w.object(603).uintProp(kParent, 0).doubleProp(kNodeX, 10).doubleProp(kNodeY, 20).uintProp(848, 0).end();
    return importAndDraw(w);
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
}  // namespace
}  // namespace rivetest
