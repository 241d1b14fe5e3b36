// The 2D drawing types of the renderer library: `Paint`, a script's paint that
// keeps a render paint of the scene's factory in step with its fields, and
// `Renderer`, the handle a script's draw callback draws through. A renderer
// handle is valid only for its callback: the host finishes it afterwards.
#pragma once
#include <cstdint>

#include "lua_host.hpp"
#include "rive/math/mat2d.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"

namespace rive {
class ShapePaint;
}

namespace rive::lua {
// The payload of `Paint` and of `PaintData` (a read-only description of a
// shape's paint, without a render paint).
struct ScriptedPaint {
  uint32_t style = 1;  // 0 stroke, 1 fill
  Mat2D gradientTransform;
  float thickness = 1;
  uint32_t join = 0;
  uint32_t cap = 0;
  float feather = 0;
  uint8_t blendMode = 3;
  uint32_t color = 0xFF000000;
  rcp<RenderShader> gradient;
  rcp<RenderPaint> renderPaint;
};

// The payload of a `Gradient` userdata: a shader of the scene's factory (null
// when the host has no factory).
struct ScriptedGradient {
  rcp<RenderShader> shader;
};

struct ScriptedRenderer {
  Renderer* renderer = nullptr;
  int32_t saves = 0;

  // Restores every save the script left open and detaches; true when none was.
  bool finish();
};

// A `Renderer` wrapping a renderer for one callback, pushed.
ScriptedRenderer* pushRenderer(lua_State* L, Renderer* renderer);

// A `PaintData` describing `paint`, pushed.
void pushPaintData(lua_State* L, const ShapePaint& paint);

int openPaintLibrary(lua_State* L);
int openGradientLibrary(lua_State* L);
int openRendererType(lua_State* L);
}  // namespace rive::lua
