// `Paint` and `Renderer`. Names (styles, joins, caps, blend modes) are matched
// through the user atoms, so they are exact and case-sensitive.
#include "lua_paint.hpp"

#include <cmath>
#include <vector>

#include "atoms.hpp"
#include "lua_assets.hpp"
#include "lua_mesh.hpp"
#include "lua_math.hpp"
#include "lua_names.hpp"
#include "lua_path.hpp"
#include "rive/factory.hpp"
#include "rive/scripting/scripting_context.hpp"
#include "rive/shapes/paint/blend_mode.hpp"
#include "rive/shapes/solid_color.hpp"
#include "rive/shapes/paint/stroke.hpp"

namespace rive::lua {
namespace {
// Backs a script's paints, gradients and draw calls with render objects from the host's factory. A
// field assignment is checked, stored in the ScriptedPaint record and passed on to its render
// paint; a new or copied paint has its fields passed on together by forwardAll. Draw calls enter
// through rendererNamecall, which checks the arguments, then that the handle still has a renderer,
// and brings render paths and mesh buffers up to date as it needs them. The handle counts the
// script's open saves, so the host must call finish after the callback. Without a factory, paints
// keep their fields but paths are not drawn.
constexpr Name kStyles[] = {{atom("stroke"), "stroke", 0}, {atom("fill"), "fill", 1}};
// The values are cast straight to StrokeJoin when a paint is forwarded, so they must stay equal to
// that enumeration's. The same holds for kCaps and StrokeCap.
constexpr Name kJoins[] = {{atom("miter"), "miter", 0}, {atom("round"), "round", 1}, {atom("bevel"), "bevel", 2}};
constexpr Name kCaps[] = {{atom("butt"), "butt", 0}, {atom("round"), "round", 1}, {atom("square"), "square", 2}};
// The numbers are what a paint stores and what blendModeFromValue takes; they have gaps, so they
// are not positions in the table. The first entry doubles as the fallback of nameOf: a stored
// value without a row here reads back as "srcOver". A paint set to "additive" keeps 12 and so
// still reads back as "additive", whatever it draws as.
constexpr Name kBlendModes[] = {
    {atom("srcOver"), "srcOver", 3},        {atom("additive"), "additive", 12},
    {atom("screen"), "screen", 14},         {atom("overlay"), "overlay", 15},
    {atom("darken"), "darken", 16},         {atom("lighten"), "lighten", 17},
    {atom("colorDodge"), "colorDodge", 18}, {atom("colorBurn"), "colorBurn", 19},
    {atom("hardLight"), "hardLight", 20},   {atom("softLight"), "softLight", 21},
    {atom("difference"), "difference", 22}, {atom("exclusion"), "exclusion", 23},
    {atom("multiply"), "multiply", 24},     {atom("hue"), "hue", 25},
    {atom("saturation"), "saturation", 26}, {atom("color"), "color", 27},
    {atom("luminosity"), "luminosity", 28},
};

// Shared by the paint field and the image draws, so both accept the same names and raise the same
// error.
uint32_t checkBlendMode(lua_State* L, int index) { return checkName(L, index, kBlendModes, "BlendMode"); }

// Accepts the kPaint tag and not kPaintData, which keeps the read-only descriptions out of
// assignment, copying and drawing.
ScriptedPaint* checkPaint(lua_State* L, int index) { return checkRecord<ScriptedPaint>(L, index, kPaint, "Paint"); }

// Additive output has no blend mode of its own in the renderer: it draws as
// source over.
void forwardAll(ScriptedPaint& paint) {
  RenderPaint* render = paint.renderPaint.get();
  // A paint made without a factory has no render paint; its record still holds the fields for
  // scripts to read.
  if (render == nullptr) return;
  // Every field is sent, defaults included, so the result does not depend on the state a new
  // render paint starts in.
  render->style(paint.style == 0 ? RenderPaintStyle::stroke : RenderPaintStyle::fill);
  render->color(paint.color);
  render->thickness(paint.thickness);
  render->join(static_cast<StrokeJoin>(paint.join));
  render->cap(static_cast<StrokeCap>(paint.cap));
  render->feather(paint.feather);
  render->blendMode(blendModeFromValue(paint.blendMode));
  render->shader(paint.gradient);
  Mat2D inverse;
  // The renderer is given the inverse of the script's matrix: a scale by 2 is passed on as a scale
  // by 0.5. A matrix that cannot be inverted, such as a scale by 0, is passed on as the identity,
  // while the record keeps what the script assigned.
  render->setGradientTransform(paint.gradientTransform.invert(&inverse) ? inverse : Mat2D());
}

void pushGradient(lua_State* L, rcp<RenderShader> shader) {
  // No metatable: a script can only hold a gradient and hand it to a paint.
  void* memory = lua_newuserdatatagged(L, sizeof(ScriptedGradient), kGradient);
  // The userdata is raw memory, so the record is constructed in place. It takes over the caller's
  // reference to the shader, which the destructor set for kGradient releases at collection.
  new (memory) ScriptedGradient{std::move(shader)};
}

// Null both when the state has no scripting context and when the context has no factory, so
// callers need a single test.
Factory* factoryOf(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  return context != nullptr ? context->factory() : nullptr;
}

// Argument 3's stops, read raw up to the first element that is not a table.
struct Stops {
  // Parallel to positions: entry i of both describes one stop, which lets the gradient makers pass
  // a single count.
  std::vector<ColorInt> colors;
  std::vector<float> positions;
};

// Leaves the stack as it found it when it returns. An empty table is accepted and gives no stops.
Stops checkStops(lua_State* L) {
  luaL_checktype(L, 3, LUA_TTABLE);
  Stops stops;
  for (int i = 1;; ++i) {
    lua_rawgeti(L, 3, i);
    // A nil past the end stops the loop as well as any other value that is not a table, so stops
    // behind a hole in the array are not seen.
    if (!lua_istable(L, -1)) break;
    lua_pushstring(L, "position");
    lua_rawget(L, -2);
    lua_pushstring(L, "color");
    lua_rawget(L, -3);
    // With the stop at -3, its position is at -2 and its color at -1. The type itself is tested,
    // so a numeric string is refused rather than converted.
    for (int field : {-2, -1}) {
      if (lua_type(L, field) == LUA_TNUMBER) continue;
      // The error names the stops argument and the type of the field found.
      lua_pushvalue(L, field);
      lua_replace(L, 3);
      luaL_typeerrorL(L, 3, "number");
    }
    stops.positions.push_back(float(lua_tonumber(L, -2)));
    // The color passes through a 64-bit integer so that values above the signed 32-bit range
    // survive and the low 32 bits are kept: 4278190080 becomes 0xFF000000, and -1 becomes
    // 0xFFFFFFFF.
    stops.colors.push_back(ColorInt(uint64_t(int64_t(std::trunc(lua_tonumber(L, -1))))));
    // Drops the stop and its two fields, so the stack does not grow with the number of stops.
    lua_pop(L, 3);
  }
  lua_pop(L, 1);
  return stops;
}

int gradientLinear(lua_State* L) {
  const float* from = luaL_checkvector(L, 1);
  const float* to = luaL_checkvector(L, 2);
  const Stops stops = checkStops(L);
  Factory* factory = factoryOf(L);
  // Without a factory the script still gets a gradient, one with a null shader; assigning it to a
  // paint is the same as assigning no gradient.
  pushGradient(L, factory != nullptr ? factory->makeLinearGradient(from[0], from[1], to[0], to[1], stops.colors.data(),
                                                                   stops.positions.data(), stops.colors.size())
                                     : nullptr);
  return 1;
}

int gradientRadial(lua_State* L) {
  const float* center = luaL_checkvector(L, 1);
  const float radius = float(luaL_checknumber(L, 2));
  const Stops stops = checkStops(L);
  Factory* factory = factoryOf(L);
  pushGradient(L, factory != nullptr ? factory->makeRadialGradient(center[0], center[1], radius, stops.colors.data(),
                                                                   stops.positions.data(), stops.colors.size())
                                     : nullptr);
  return 1;
}

constexpr luaL_Reg kGradientFunctions[] = {{"linear", gradientLinear}, {"radial", gradientRadial}, {nullptr, nullptr}};

// Leaves the paint on top of the stack. The pointer is good for as long as the userdata stays
// reachable, so callers keep it on the stack while they work on it.
ScriptedPaint* pushPaint(lua_State* L) {
  auto* paint = newRecord<ScriptedPaint>(L, kPaint);
  if (Factory* factory = factoryOf(L)) paint->renderPaint = factory->makeRenderPaint();
  forwardAll(*paint);
  return paint;
}

// Assigns one field from the value at `value`; unknown keys do nothing.
void assignField(lua_State* L, ScriptedPaint& paint, int16_t key, int value) {
  RenderPaint* render = paint.renderPaint.get();
  // In each case the value is checked before the record is written, and the record before the
  // render paint. A value that raises an error therefore leaves both as they were, still in step.
  switch (key) {
    case atom("style"):
      paint.style = checkName(L, value, kStyles, "PaintStyle");
      if (render) render->style(paint.style == 0 ? RenderPaintStyle::stroke : RenderPaintStyle::fill);
      break;
    case atom("join"):
      paint.join = checkName(L, value, kJoins, "StrokeJoin");
      if (render) render->join(static_cast<StrokeJoin>(paint.join));
      break;
    case atom("cap"):
      paint.cap = checkName(L, value, kCaps, "StrokeCap");
      if (render) render->cap(static_cast<StrokeCap>(paint.cap));
      break;
    case atom("blendMode"):
      paint.blendMode = uint8_t(checkBlendMode(L, value));
      if (render) render->blendMode(blendModeFromValue(paint.blendMode));
      break;
    case atom("thickness"):
      paint.thickness = float(luaL_checknumber(L, value));
      if (render) render->thickness(paint.thickness);
      break;
    case atom("feather"):
      paint.feather = float(luaL_checknumber(L, value));
      if (render) render->feather(paint.feather);
      break;
    case atom("color"):
      paint.color = uint32_t(luaL_checkunsigned(L, value));
      if (render) render->color(paint.color);
      break;
    case atom("gradient"): {
      const auto* gradient = static_cast<const ScriptedGradient*>(lua_touserdatatagged(L, value, kGradient));
      // A value that is not a gradient, nil included, raises no error and clears the shader.
      paint.gradient = gradient != nullptr ? gradient->shader : nullptr;
      if (render) render->shader(paint.gradient);
      break;
    }
    case atom("gradientTransform"): {
      // As with the gradient, a value of another type is no error: it resets the transform to the
      // identity.
      paint.gradientTransform = lua_touserdatatagged(L, value, kMat2D) ? checkMat2D(L, value) : Mat2D();
      Mat2D inverse;
      if (render) render->setGradientTransform(paint.gradientTransform.invert(&inverse) ? inverse : Mat2D());
      break;
    }
    default:
      break;
  }
}

// Every string-keyed entry of the table at `table`, as by assignment.
void applyTable(lua_State* L, ScriptedPaint& paint, int table) {
  // The nil key starts the traversal. Its order is unspecified, which does no harm because each
  // key sets a field of its own.
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    // Array entries and other keys are passed over, so {[1] = "fill"} changes nothing.
    if (lua_type(L, -2) == LUA_TSTRING) {
      int key = -1;
      lua_tostringatom(L, -2, &key);
      // The value lies on top of the stack; its absolute index stays right even if something is
      // pushed above it.
      assignField(L, paint, int16_t(key), lua_gettop(L));
    }
    // Removes the value and leaves the key, which lua_next needs to find the following entry.
    lua_pop(L, 1);
  }
}

int paintNew(lua_State* L) {
  pushPaint(L);
  return 1;
}

int paintWith(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  ScriptedPaint* paint = pushPaint(L);
  // The new paint sits at 2, above the table at 1, and is on top again when the traversal ends. A
  // bad field raises an error from here, and the half-filled paint is left to the collector.
  applyTable(L, *paint, 1);
  return 1;
}

// The field of `paint` named by the key at 2; nil for other keys.
int pushPaintField(lua_State* L, const ScriptedPaint* paint) {
  switch (indexKeyAtom(L)) {
    case atom("style"):
      lua_pushstring(L, nameOf(kStyles, paint->style));
      return 1;
    case atom("join"):
      lua_pushstring(L, nameOf(kJoins, paint->join));
      return 1;
    case atom("cap"):
      lua_pushstring(L, nameOf(kCaps, paint->cap));
      return 1;
    case atom("blendMode"):
      lua_pushstring(L, nameOf(kBlendModes, paint->blendMode));
      return 1;
    case atom("thickness"):
      lua_pushnumber(L, paint->thickness);
      return 1;
    case atom("feather"):
      lua_pushnumber(L, paint->feather);
      return 1;
    case atom("color"):
      lua_pushunsigned(L, paint->color);
      return 1;
    case atom("gradient"):
      if (paint->gradient == nullptr) {
        lua_pushnil(L);
      } else {
        // Each read makes a new userdata around the same shader, so two reads of the field do not
        // compare equal.
        pushGradient(L, paint->gradient);
      }
      return 1;
    case atom("gradientTransform"): {
      // The matrix as the script assigned it, not the inverse that the render paint was given.
      const Mat2D& m = paint->gradientTransform;
      pushMat2D(L, m);
      return 1;
    }
    default:
      lua_pushnil(L);
      return 1;
  }
}

int paintIndex(lua_State* L) { return pushPaintField(L, checkPaint(L, 1)); }
// The same fields behind a different tag. A description's gradient reads as nil, since
// pushPaintData does not fill it in.
int paintDataIndex(lua_State* L) {
  return pushPaintField(L, checkRecord<ScriptedPaint>(L, 1, kPaintData, "PaintData"));
}

int paintNewIndex(lua_State* L) {
  ScriptedPaint* paint = checkPaint(L, 1);
  // A key that is not a string is ignored, just as an unknown name is.
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  int key = -1;
  lua_tostringatom(L, 2, &key);
  assignField(L, *paint, int16_t(key), 3);
  return 0;
}

int paintNamecall(lua_State* L) {
  const char* method = nullptr;
  if (namecallAtom(L, &method) == atom("copy")) {
    const ScriptedPaint* source = checkPaint(L, 1);
    // Counts arguments rather than testing for nil: copy(nil) has two and fails the table check,
    // while a third argument turns the overrides off.
    const bool overrides = lua_gettop(L) == 2;
    if (overrides) luaL_checktype(L, 2, LUA_TTABLE);
    ScriptedPaint* copy = pushPaint(L);
    // The assignment below copies the source's render paint as well, which would leave two paints
    // drawing through one object. The copy's own is set aside first and put back after.
    rcp<RenderPaint> own = std::move(copy->renderPaint);
    *copy = *source;
    copy->renderPaint = std::move(own);
    // The render paint put back still holds the defaults from pushPaint, so the copied fields are
    // sent to it before the overrides are applied.
    forwardAll(*copy);
    if (overrides) applyTable(L, *copy, 2);
    return 1;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Paint");
}

constexpr luaL_Reg kPaintFunctions[] = {{"new", paintNew}, {"with", paintWith}, {nullptr, nullptr}};

// The render path of a script path, filled again when its geometry changed.
RenderPath* renderPathOf(lua_State* L, ScriptedPath& path) {
  // The null test covers a path drawn earlier without a factory: its flag is already cleared, yet
  // the next draw tries again.
  if (path.dirty || path.renderPath == nullptr) {
    Factory* factory = factoryOf(L);
    path.renderPath = factory != nullptr ? factory->makeRenderPath(path.path, FillRule::nonZero) : nullptr;
    path.dirty = false;
  }
  return path.renderPath.get();
}

ScriptedPath* checkPath(lua_State* L, int index) {
  ScriptedPath* path = toScriptedPath(L, index);
  // PathData is accepted as well, although the error names Path.
  if (path == nullptr) luaL_typeerrorL(L, index, "Path");
  return path;
}

int rendererNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedRenderer>(L, 1, kRenderer, "Renderer");
  // Called after a method's arguments are checked, so a wrong argument is reported before a handle
  // that has outlived its callback.
  auto valid = [&]() {
    if (self->renderer == nullptr) luaL_error(L, "%s is no longer valid.", "Renderer");
    return self->renderer;
  };
  switch (which) {
    case atom("drawPath"): {
      ScriptedPath* path = checkPath(L, 2);
      ScriptedPaint* paint = checkPaint(L, 3);
      Renderer* renderer = valid();
      RenderPath* render = renderPathOf(L, *path);
      // With no factory either object may be null; the call then draws nothing and raises no
      // error.
      if (render != nullptr && paint->renderPaint != nullptr) renderer->drawPath(render, paint->renderPaint.get());
      return 0;
    }
    case atom("clipPath"): {
      ScriptedPath* path = checkPath(L, 2);
      Renderer* renderer = valid();
      if (RenderPath* render = renderPathOf(L, *path)) renderer->clipPath(render);
      return 0;
    }
    case atom("save"):
      valid()->save();
      // Counted after the renderer has saved, so that a dead handle leaves the count alone.
      ++self->saves;
      return 0;
    case atom("restore"): {
      Renderer* renderer = valid();
      // The count covers the script's own saves, so this stops a script from undoing state that
      // was saved before its callback began.
      if (self->saves == 0) {
        luaL_error(L, "%s save/restore stack was unbalanced by trying to restore more times than saved.", "Renderer");
      }
      renderer->restore();
      --self->saves;
      return 0;
    }
    case atom("transform"): {
      const Mat2D m = checkMat2D(L, 2);
      valid()->transform(m);
      return 0;
    }
    case atom("modulateOpacity"): {
      const float opacity = float(luaL_checknumber(L, 2));
      valid()->modulateOpacity(opacity);
      return 0;
    }
    case atom("modulateColor"):
    case atom("setColorModulation"): {
      const uint32_t color = uint32_t(luaL_checkunsigned(L, 2));
      valid()->modulateColor(color, which == atom("setColorModulation"));
      return 0;
    }
    case atom("drawImage"): {
      const auto* image = checkRecord<ScriptedImage>(L, 2, kImage, "Image");
      const ImageSampler sampler = checkImageSampler(L, 3);
      const BlendMode blendMode = blendModeFromValue(checkBlendMode(L, 4));
      const float opacity = float(luaL_checknumber(L, 5));
      Renderer* renderer = valid();
      if (image->image != nullptr) renderer->drawImage(image->image.get(), sampler, blendMode, opacity);
      return 0;
    }
    case atom("drawImageMesh"):
    case atom("drawImageMeshInstanced"): {
      const auto* image = checkRecord<ScriptedImage>(L, 2, kImage, "Image");
      const ImageSampler sampler = checkImageSampler(L, 3);
      auto* positions = checkRecord<ScriptedVertexBuffer>(L, 4, kVertexBuffer, "VertexBuffer");
      auto* coordinates = checkRecord<ScriptedVertexBuffer>(L, 5, kVertexBuffer, "VertexBuffer");
      auto* triangles = checkRecord<ScriptedTriangleBuffer>(L, 6, kTriangleBuffer, "TriangleBuffer");
      const bool instanced = which == atom("drawImageMeshInstanced");
      // Argument 7 depends on the method: the instances here, a blend mode otherwise. The
      // instanced form reads no blend mode or opacity from the script, hence the fixed values
      // below.
      ScriptedMeshInstances* instances =
          instanced ? checkRecord<ScriptedMeshInstances>(L, 7, kMeshInstances, "MeshInstances") : nullptr;
      const BlendMode blendMode = instanced ? BlendMode::srcOver : blendModeFromValue(checkBlendMode(L, 7));
      const float opacity = instanced ? 1.0f : float(luaL_checknumber(L, 8));
      Renderer* renderer = valid();
      // Returns before the buffers are asked for, so a mesh without an image costs no buffer
      // building.
      if (image->image == nullptr) return 0;
      const auto vertexCount = uint32_t(positions->vertices.size());
      const auto indexCount = uint32_t(triangles->indices.size());
      // current returns a plain pointer and the record keeps its reference; ref_rcp adds one for
      // the renderer to take.
      rcp<RenderBuffer> vertices = ref_rcp(positions->current(L));
      rcp<RenderBuffer> uvs = ref_rcp(coordinates->current(L));
      rcp<RenderBuffer> indices = ref_rcp(triangles->current(L));
      if (instanced) {
        renderer->drawImageMeshInstanced(image->image.get(), sampler, std::move(vertices), std::move(uvs),
                                         std::move(indices), vertexCount, indexCount, ref_rcp(instances->current()));
      } else {
        renderer->drawImageMesh(image->image.get(), sampler, std::move(vertices), std::move(uvs), std::move(indices),
                                vertexCount, indexCount, blendMode, opacity);
      }
      return 0;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Renderer");
}
}  // namespace

bool ScriptedRenderer::finish() {
  // Taken before the loop brings the count to zero. With two saves open, the renderer is restored
  // twice and the result is false; a second call finds nothing to do and returns true.
  const bool balanced = saves == 0;
  if (renderer != nullptr)
    for (; saves > 0; --saves) renderer->restore();
  renderer = nullptr;
  saves = 0;
  return balanced;
}

ScriptedRenderer* pushRenderer(lua_State* L, Renderer* renderer) {
  auto* record = newRecord<ScriptedRenderer>(L, kRenderer);
  // The renderer is borrowed, not owned. Collecting the handle restores nothing, so the returned
  // record is what the host uses to finish it.
  record->renderer = renderer;
  return record;
}

void pushPaintData(lua_State* L, const ShapePaint& paint) {
  auto* data = newRecord<ScriptedPaint>(L, kPaintData);
  data->style = paint.style() == RenderPaintStyle::stroke ? 0 : 1;
  // A fill keeps the record's defaults here: thickness 1, a butt cap and a miter join.
  if (paint.is<Stroke>()) {
    const auto& stroke = static_cast<const Stroke&>(paint);
    data->thickness = stroke.thickness();
    data->cap = stroke.cap();
    data->join = stroke.join();
  }
  // A paint without a solid color reads as opaque black, the default.
  if (paint.solidColor() != nullptr) data->color = paint.solidColor()->colorValue();
  data->feather = paint.featherStrength();
  data->blendMode = uint8_t(paint.blendModeValue());
}

int openPaintLibrary(lua_State* L) {
  luaL_register(L, "Paint", kPaintFunctions);
  lua_pop(L, 1);
  registerType(L, "Paint", kPaint, destroyRecord<ScriptedPaint>,
               {{"__index", paintIndex}, {"__newindex", paintNewIndex}, {"__namecall", paintNamecall}});
  // Without a __newindex entry, a script's assignment to a description is an error.
  registerType(L, "PaintData", kPaintData, destroyRecord<ScriptedPaint>, {{"__index", paintDataIndex}});
  return 0;
}

int openGradientLibrary(lua_State* L) {
  luaL_register(L, "Gradient", kGradientFunctions);
  lua_pop(L, 1);
  // Gradients have no metatable, so the destructor is tied to the tag directly; without it their
  // shaders would never be released.
  lua_setuserdatadtor(L, kGradient, destroyRecord<ScriptedGradient>);
  return 0;
}

int openRendererType(lua_State* L) {
  registerType(L, "Renderer", kRenderer, destroyRecord<ScriptedRenderer>, {{"__namecall", rendererNamecall}});
  return 0;
}
}  // namespace rive::lua
