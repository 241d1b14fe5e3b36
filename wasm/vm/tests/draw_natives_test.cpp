// The drawing import modules over a forwarding WAT module and a recording
// factory and renderer: paths, paints, gradients, the renderer lent for one
// draw with the module's save depth, measures, image meshes with render buffers and
// instances, transition children, 4 x 4 matrices, and the traps and quiet
// refusals of each.
#include "host_module.h"

#include "host_objects.h"
#include "rive_test_renderer/recording_renderer.hpp"

#include <cmath>

using namespace vmtest;
using rive::HostHandleKind;
using rivetest::DrawCommand;

namespace {

// Each row gives import module, name, parameter letters and an optional result letter, i for i32
// and f for f32. Tests call a row as module.name with raw 32-bit cells, so a nonzero f argument
// goes through bits() and an f result through floatOf(). A literal 0 needs no bits(), being also
// the pattern of 0.0f.
const std::vector<HostImport> kImports = {
    {"renderer", "save", "i"},
    {"renderer", "restore", "i"},
    {"renderer", "transform", "iffffff"},
    {"renderer", "draw_path", "iii"},
    {"renderer", "clip_path", "ii"},
    {"renderer", "modulate_opacity", "if"},
    {"renderer", "modulate_color", "iii"},
    {"renderer", "draw_image", "iiiif"},
    {"renderer", "draw_image_mesh", "iiiiiiif"},
    {"renderer", "draw_image_mesh_instanced", "iiiiiii"},
    {"paint", "new", "", 'i'},
    {"paint", "release", "i"},
    {"paint", "style", "ii"},
    {"paint", "color", "ii"},
    {"paint", "thickness", "if"},
    {"paint", "join", "ii"},
    {"paint", "cap", "ii"},
    {"paint", "blend_mode", "ii"},
    {"paint", "feather", "if"},
    {"paint", "shader", "ii"},
    {"paint", "shader_transform", "iii"},
    {"shader", "linear", "ffffiii", 'i'},
    {"shader", "radial", "fffiii", 'i'},
    {"shader", "release", "i"},
    {"path", "new", "", 'i'},
    {"path", "update", "iiiiii"},
    {"path", "release", "i"},
    {"path", "add", "iiffffff"},
    {"path", "verbs", "iii", 'i'},
    {"path", "points", "iii", 'i'},
    {"path", "effect_result", "iiii"},
    {"measure", "path_new", "iiii", 'i'},
    {"measure", "contours_new", "iiii", 'i'},
    {"measure", "contour_next", "i", 'i'},
    {"measure", "length", "i", 'f'},
    {"measure", "is_closed", "i", 'i'},
    {"measure", "pos_tan", "ifii"},
    {"measure", "warp", "iffii"},
    {"measure", "extract", "iffi", 'i'},
    {"measure", "extract_read", "iiiii", 'i'},
    {"measure", "release", "i"},
    {"transition", "child_draw", "ii"},
    {"transition", "child_width", "i", 'f'},
    {"transition", "child_height", "i", 'f'},
    {"buffer", "new", "iii", 'i'},
    {"buffer", "update", "iii"},
    {"buffer", "release", "i"},
    {"mesh_instances", "new", "i", 'i'},
    {"mesh_instances", "resize", "ii"},
    {"mesh_instances", "update", "iiii"},
    {"mesh_instances", "release", "i"},
    {"mat4", "multiply", "iiiiii"},
    {"mat4", "invert", "iiii", 'i'},
    {"image", "width", "i", 'i'},
    {"image", "height", "i", 'i'},
    {"image", "release", "i"},
};

// Records what a draw leaves out: the opacity and colour modulations.
struct ModulatingRenderer : rivetest::RecordingRenderer {
  std::vector<float> opacities;
  std::vector<std::pair<uint32_t, bool>> colors;
  void modulateOpacity(float o) override { opacities.push_back(o); }
  void modulateColor(rive::ColorInt c, bool replace) override { colors.emplace_back(c, replace); }
};

// Counts the notifications from the base class, so that a test can tell an update that was taken
// from one that was ignored.
struct CountingInstances : rive::ImageMeshInstances {
  using rive::ImageMeshInstances::ImageMeshInstances;
  int touches = 0;
  void touched() override { ++touches; }
};
struct InstancesFactory : rivetest::RecordingFactory {
  // Every instance object made through the fixture's factory is a CountingInstances. The
  // static_cast in the render buffer and instances test depends on this.
  rive::rcp<rive::ImageMeshInstances> makeImageMeshInstances(uint64_t count) override {
    return rive::make_rcp<CountingInstances>(size_t(count));
  }
};

// Arrays share this area at fixed distances, mostly +64, +256, +512 and +600. A later put() at the
// same offset overwrites the earlier array, so check the sizes before adding one.
constexpr uint32_t kData = 8192;  // where tests place arrays in module memory
// Two WebAssembly pages of 64 KiB. Tests subtract a few bytes from it to build ranges that begin
// inside memory and run past its end.
constexpr uint32_t kMemoryEnd = 2 * 65536;

class DrawNatives : public testing::Test {
 protected:
  // The factory is set before a test body runs, because the natives that make paints, paths,
  // shaders and buffers need it. The renderer handle stays valid for the whole test, unlike one
  // lent for a single draw.
  void SetUp() override {
    s = startWat(forwardingModule(kImports));
    ASSERT_TRUE(s->vm) << s->error;
    vm().factory = &factory;
    renderer = vm().handles.add(HostHandleKind::renderer, &record);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, hence the test for a VM.
    // The handle refers to a fixture member, so it is taken out here while both still exist.
    if (s->vm) vm().handles.remove(renderer, HostHandleKind::renderer);
  }
  WasmScriptingVM& vm() { return *s->vm; }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  // The trap text of a call that must fail.
  std::string trap(const char* name, std::vector<uint32_t> args) {
    // Expecting the exit code first means that a call which unexpectedly succeeds is reported
    // under its own name, whatever text is returned below.
    EXPECT_EQ(s->code(name, std::move(args)), rive::kExportFailed) << name;
    return vm().lastTrapText;
  }
  // Copies the values as raw bytes and returns the offset, so that a put() can stand directly in
  // an argument list. The write is complete before the native is entered.
  template <class T>
  uint32_t put(uint32_t offset, const std::vector<T>& values) {
    vm().writeMemory(offset, values.data(), uint32_t(values.size() * sizeof(T)));
    return offset;
  }
  std::vector<float> floatsAt(uint32_t offset, uint32_t count) {
    std::vector<float> v(count);
    std::memcpy(v.data(), vm().memoryAt(offset, count * 4), count * 4);
    return v;
  }
  // A path holding the given geometry.
  uint32_t path(const std::vector<uint8_t>& verbs, const std::vector<float>& points, uint32_t rule = 0) {
    // Verbs go to kData and points 256 bytes later, so up to 256 verbs fit before the two overlap.
    // Each use overwrites the arrays of the previous one.
    uint32_t p = call("path.new");
    call("path.update",
         {p, put(kData, verbs), uint32_t(verbs.size()), put(kData + 256, points), uint32_t(points.size()), rule});
    return p;
  }
  // One move, three lines and a close. The close takes no point, so four points, or 8 floats, are
  // enough.
  uint32_t square() { return path({0, 1, 1, 1, 5}, {0, 0, 10, 0, 10, 10, 0, 10}); }

  // The VM is given the addresses of factory and record, and record that of recorder. Members are
  // destroyed in reverse order, so s must stay last for the VM to go before the objects it points
  // to.
  InstancesFactory factory;
  ModulatingRenderer recorder;
  // Starts with a save count of 0, so a restore without an earlier save in the same test traps.
  rive::HostRenderer record{&recorder, 0};
  uint32_t renderer = 0;
  std::unique_ptr<Started> s;
};

}  // namespace

TEST_F(DrawNatives, PathArraysMustAgree) {
  // The floats field counts single coordinates. A move or line takes 2, a quad (2) takes 4, a
  // cubic (4) takes 6 and a close (5) none, so {0, 2, 4} needs 2 + 4 + 6 = 12.
  struct Case {
    std::vector<uint8_t> verbs;
    size_t floats;
    bool consistent;
  } cases[] = {
      {{}, 0, true},         {{0, 1, 5}, 4, true}, {{0, 1, 5}, 5, false},
      {{0, 2, 4}, 12, true}, {{1, 1}, 4, false},  // no leading move
      {{0, 3}, 2, false},                         // 3 is no verb
      {{0, 6}, 2, false},
  };
  for (const Case& c : cases) {
    // Starts from a path of two verbs. No accepted case has exactly two, so the verb count read
    // back shows whether the update replaced the geometry or left it alone.
    uint32_t p = path({0, 1}, {1, 1, 2, 2});
    std::vector<float> points(c.floats, 3.0f);
    uint32_t verbs = put(kData, c.verbs), cells = put(kData + 256, points);
    std::vector<uint32_t> args = {p, verbs, uint32_t(c.verbs.size()), cells, uint32_t(c.floats), 1};
    if (c.consistent) {
      call("path.update", args);
      EXPECT_EQ(call("path.verbs", {p, kData + 512, 16}), c.verbs.size());
    } else {
      EXPECT_EQ(trap("path.update", args), "Path: verbs and points do not match");
      EXPECT_EQ(call("path.verbs", {p, kData + 512, 16}), 2u) << "the path is unchanged";
    }
    // This local hides the fixture's record member, which is the renderer's, until the end of the
    // loop body.
    auto* record = vm().handles.get<rive::HostPath>(p, HostHandleKind::path);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->renderPath, nullptr) << "an update rebuilds at once, also for an empty path";
    call("path.release", {p});
  }
}

TEST_F(DrawNatives, PathUpdateChecksTheFillRuleFirstAndReadsBack) {
  uint32_t p = square();
  // Fill rule 3 traps before the (inconsistent) arrays are looked at.
  EXPECT_EQ(trap("path.update", {p, put(kData, std::vector<uint8_t>{1}), 1, kData + 256, 0, 3}),
            "3 is not a valid FillRule");
  // Verbs and points come back as stored; too small buffers get only the count.
  put(kData + 512, std::vector<uint8_t>{0xEE});
  // The result is the full verb count even when the given capacity is smaller, so a module can ask
  // for the size first and read afterwards.
  EXPECT_EQ(call("path.verbs", {p, kData + 512, 4}), 5u);
  EXPECT_EQ(vm().memoryAt(kData + 512, 1)[0], 0xEE) << "nothing copied";
  EXPECT_EQ(call("path.verbs", {p, kData + 512, 5}), 5u);
  // The first verb is still 0 although the module's array at kData was overwritten with 1 above:
  // the path keeps its own copy.
  EXPECT_EQ(std::vector<uint8_t>(vm().memoryAt(kData + 512, 5), vm().memoryAt(kData + 512, 5) + 5),
            (std::vector<uint8_t>{0, 1, 1, 1, 5}));
  // Capacity and result count floats here, so the square's four points give 8.
  EXPECT_EQ(call("path.points", {p, kData + 600, 8}), 8u);
  EXPECT_EQ(floatsAt(kData + 600, 8), (std::vector<float>{0, 0, 10, 0, 10, 10, 0, 10}));
  // A cell count whose 4 x count bytes cross the end of memory traps.
  EXPECT_EQ(trap("path.points", {p, kMemoryEnd - 16, 8}), "out of bounds memory access");
  // No verbs with two cells would be a mismatch too, but the range is checked first: 8 bytes from
  // kMemoryEnd - 4 end 4 bytes outside.
  EXPECT_EQ(trap("path.update", {p, kData, 0, kMemoryEnd - 4, 2, 0}), "out of bounds memory access");
  // Stale, zero and wrong-kind handles answer 0.
  call("path.release", {p});
  // Releasing a handle a second time must be harmless.
  call("path.release", {p});
  EXPECT_EQ(call("path.verbs", {p, kData + 512, 8}), 0u);
  EXPECT_EQ(call("path.points", {0, kData + 512, 8}), 0u);
  // The renderer's handle is live but of another kind, and the lookup by kind refuses it just like
  // a stale one.
  EXPECT_EQ(call("path.verbs", {renderer, kData + 512, 8}), 0u);
}

TEST_F(DrawNatives, DrawingAPathRecordsThePaintAndTheTransform) {
  uint32_t p = square();
  uint32_t paint = call("paint.new");
  ASSERT_NE(paint, 0u);
  // Style 0 is stroke, as the recorded command shows. Thickness, join and cap below are given
  // values that differ from 0, so a setter that did nothing would be noticed.
  call("paint.style", {paint, 0});
  call("paint.color", {paint, 0xFF336699});
  call("paint.thickness", {paint, bits(3.5f)});
  call("paint.join", {paint, 2});
  call("paint.cap", {paint, 1});
  call("paint.blend_mode", {paint, 24});
  call("paint.feather", {paint, bits(2.0f)});
  // The six cells arrive in Mat2D order: the scale in the first and fourth, the translation (5, 7)
  // in the last two.
  call("renderer.transform", {renderer, bits(2), 0, 0, bits(2), bits(5), bits(7)});
  call("renderer.draw_path", {renderer, p, paint});
  ASSERT_EQ(recorder.commands.size(), 1u);
  const DrawCommand& c = recorder.commands[0];
  EXPECT_EQ(c.kind, DrawCommand::Kind::path);
  EXPECT_EQ(c.transform, rive::Mat2D(2, 0, 0, 2, 5, 7));
  EXPECT_EQ(c.rule, rive::FillRule::nonZero);
  EXPECT_EQ(c.path.points().size(), 4u);
  EXPECT_EQ(c.paint.style, rive::RenderPaintStyle::stroke);
  EXPECT_EQ(c.paint.color, 0xFF336699u);
  EXPECT_EQ(c.paint.thickness, 3.5f);
  EXPECT_EQ(c.paint.join, rive::StrokeJoin::bevel);
  EXPECT_EQ(c.paint.cap, rive::StrokeCap::round);
  EXPECT_EQ(c.paint.blendMode, rive::BlendMode::multiply);
  EXPECT_EQ(c.paint.feather, 2.0f);

  // A fresh path draws nothing; a stale paint or renderer draws nothing.
  call("renderer.draw_path", {renderer, call("path.new"), paint});
  // Here and in the next call a live path handle stands where a paint or a renderer belongs.
  // Neither call may trap or record a command.
  call("renderer.draw_path", {renderer, p, p});
  call("renderer.draw_path", {p, p, paint});
  EXPECT_EQ(recorder.commands.size(), 1u);
  call("paint.release", {paint});
  call("paint.release", {paint});
  // Setting a property on a released paint is ignored without a trap, and so is the draw that
  // follows.
  call("paint.color", {paint, 0});
  call("renderer.draw_path", {renderer, p, paint});
  EXPECT_EQ(recorder.commands.size(), 1u);
}

TEST_F(DrawNatives, PaintEnumerationsTrapAndChangeNothing) {
  uint32_t paint = call("paint.new");
  // The rows sit on both sides of the limits: 2 and 13 are refused next to the accepted 3 and 12,
  // and 29 next to 28. The value is printed as unsigned, so 0xFFFFFFFF reads 4294967295 and not
  // -1.
  struct Case {
    const char* native;
    uint32_t value;
    const char* trapText;  // null: accepted
  } cases[] = {
      {"paint.join", 3, "3 is not a valid StrokeJoin"},
      {"paint.cap", 3, "3 is not a valid StrokeCap"},
      {"paint.cap", 2, nullptr},
      {"paint.blend_mode", 13, "13 is not a valid BlendMode"},
      {"paint.blend_mode", 2, "2 is not a valid BlendMode"},
      {"paint.blend_mode", 29, "29 is not a valid BlendMode"},
      {"paint.blend_mode", 0xFFFFFFFF, "4294967295 is not a valid BlendMode"},
      {"paint.blend_mode", 3, nullptr},
      {"paint.blend_mode", 12, nullptr},
      {"paint.blend_mode", 28, nullptr},
  };
  // Points into the recorded paint behind the handle, so later native calls show through it. It
  // holds as long as the paint is not released.
  auto* state = &static_cast<rivetest::RecordedPaint*>(
                     vm().handles.get<rive::HostPaint>(paint, HostHandleKind::paint)->paint.get())
                     ->state;
  for (const Case& c : cases) {
    // A copy and not a reference, since the comparison after a trap needs the values from before
    // the call.
    const rivetest::PaintState before = *state;
    if (c.trapText) {
      EXPECT_EQ(trap(c.native, {paint, c.value}), c.trapText);
      EXPECT_EQ(state->join, before.join);
      EXPECT_EQ(state->cap, before.cap);
      EXPECT_EQ(state->blendMode, before.blendMode);
    } else {
      call(c.native, {paint, c.value});
    }
  }
  // The last accepted rows win: blend mode 28 from the final row and cap 2 from the third. The
  // refused values in between left no trace.
  EXPECT_EQ(uint32_t(state->blendMode), 28u);
  EXPECT_EQ(state->cap, rive::StrokeCap::square);
  // Paint style is passed through unchecked.
  call("paint.style", {paint, 7});
  EXPECT_EQ(uint32_t(state->style), 7u);
}

TEST_F(DrawNatives, GradientsReadTheirStopsFromModuleMemory) {
  uint32_t colors = put(kData, std::vector<uint32_t>{0xFFFF0000, 0xFF0000FF});
  uint32_t stops = put(kData + 64, std::vector<float>{0, 1});
  // Four coordinates come first, then the offsets of colors and stops, and one count that serves
  // both arrays.
  uint32_t linear = call("shader.linear", {bits(1), bits(2), bits(3), bits(4), colors, stops, 2});
  ASSERT_NE(linear, 0u);
  // A bare pointer that owns nothing. It is compared again after the handle is released, which
  // works because the paint holds a reference by then.
  auto* shader = static_cast<rivetest::RecordedShader*>(
      vm().handles.get<rive::HostGradient>(linear, HostHandleKind::gradient)->shader.get());
  EXPECT_EQ(shader->kind, rivetest::RecordedShader::Kind::linear);
  EXPECT_EQ(shader->ex, 3.0f);
  EXPECT_EQ(shader->colors, (std::vector<rive::ColorInt>{0xFFFF0000, 0xFF0000FF}));
  EXPECT_EQ(shader->stops, (std::vector<float>{0, 1}));
  uint32_t radial = call("shader.radial", {bits(5), bits(6), bits(7), colors, stops, 2});
  EXPECT_NE(radial, 0u);

  // Stops outside memory trap; a count past the limit is quietly refused.
  EXPECT_EQ(trap("shader.linear", {0, 0, 0, 0, colors, kMemoryEnd - 4, 2}), "out of bounds memory access");
  // 0x40000000 stops of 4 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic. The count
  // therefore has to be refused before a byte length is formed from it.
  EXPECT_EQ(call("shader.radial", {0, 0, 0, colors, stops, 0x40000000}), 0u);

  // A paint takes the shader and its transform; handle 0 clears it.
  uint32_t paint = call("paint.new");
  auto* state = &static_cast<rivetest::RecordedPaint*>(
                     vm().handles.get<rive::HostPaint>(paint, HostHandleKind::paint)->paint.get())
                     ->state;
  call("paint.shader", {paint, linear});
  EXPECT_EQ(state->shader.get(), shader);
  // Six valid floats lie in memory, but the call announces 5, so it is the announced count that
  // decides.
  call("paint.shader_transform", {paint, put(kData + 128, std::vector<float>{1, 0, 0, 1, 9, 8}), 5});
  EXPECT_EQ(state->gradientTransform, rive::Mat2D()) << "fewer than 6 cells change nothing";
  call("paint.shader_transform", {paint, kData + 128, 6});
  EXPECT_EQ(state->gradientTransform, rive::Mat2D(1, 0, 0, 1, 9, 8));
  call("shader.release", {linear});
  EXPECT_EQ(state->shader.get(), shader) << "the paint keeps its own reference";
  // Clearing drops the paint's reference, so from here on the test looks at state->shader and no
  // longer uses the bare pointer.
  call("paint.shader", {paint, 0});
  EXPECT_EQ(state->shader, nullptr);
}

TEST_F(DrawNatives, AddedGeometryIsRebuiltAtTheDraw) {
  uint32_t source = square();
  uint32_t target = call("path.new");
  // Unlike path.update, path.add builds no render path but sets the rebuild flag, so several adds
  // can share one rebuild. The matrix moves the square by 100 in x.
  call("path.add", {target, source, bits(1), 0, 0, bits(1), bits(100), 0});
  auto* record = vm().handles.get<rive::HostPath>(target, HostHandleKind::path);
  EXPECT_TRUE(record->rebuild);
  EXPECT_EQ(record->renderPath, nullptr);
  // Adding a path to itself doubles it, reading the source before it grows.
  call("path.add", {source, source, bits(1), 0, 0, bits(1), 0, bits(50)});
  // A capacity of 0 asks for the count alone. Five verbs added to themselves give 10; reading the
  // source while it grows could give another number or read moved storage.
  EXPECT_EQ(call("path.verbs", {source, kData, 0}), 10u);

  uint32_t paint = call("paint.new");
  call("renderer.draw_path", {renderer, target, paint});
  // Clipping has to rebuild as drawing does: the doubled source was changed after its last update,
  // and 4 + 4 = 8 points must reach the renderer.
  call("renderer.clip_path", {renderer, source});
  EXPECT_FALSE(record->rebuild);
  ASSERT_EQ(recorder.commands.size(), 2u);
  // The first corner (0, 0) arrives at (100, 0), so the matrix was applied when the geometry was
  // added.
  EXPECT_EQ(recorder.commands[0].path.points()[0], rive::Vec2D(100, 0));
  EXPECT_EQ(recorder.commands[0].rule, rive::FillRule::clockwise) << "a new path's fill rule";
  EXPECT_EQ(recorder.commands[1].kind, DrawCommand::Kind::clip);
  EXPECT_EQ(recorder.commands[1].path.points().size(), 8u);

  // effect_result outside a path effect does nothing, whatever it is given.
  call("path.effect_result", {kData, 1, kData, 1});
  rive::RawPath output;
  // The VM borrows the address of a local variable. It is set back to null at the end of the test,
  // because the VM lives on until the fixture is destroyed.
  vm().pathEffectOutput = &output;
  call("path.effect_result",
       {put(kData, std::vector<uint8_t>{0, 1}), 2, put(kData + 64, std::vector<float>{1, 2, 3, 4}), 4});
  // One move and one line with 4 floats give 2 points. Inside an effect the arrays must agree just
  // as for path.update.
  EXPECT_EQ(output.points().size(), 2u);
  EXPECT_EQ(trap("path.effect_result", {kData, 2, kData + 64, 3}), "Path: verbs and points do not match");
  vm().pathEffectOutput = nullptr;
}

TEST_F(DrawNatives, RestoreBelowTheModulesOwnSavesTraps) {
  // One save allows one restore. The second restore below traps on the module's own count and does
  // not reach the recorder, whose unbalancedRestores stays 0.
  call("renderer.save", {renderer});
  call("renderer.modulate_opacity", {renderer, bits(0.5f)});
  call("renderer.modulate_color", {renderer, 0x80FF0000, 1});
  call("renderer.restore", {renderer});
  EXPECT_EQ(recorder.balance(), 0);
  EXPECT_EQ(recorder.opacities, (std::vector<float>{0.5f}));
  EXPECT_EQ(recorder.colors, (std::vector<std::pair<uint32_t, bool>>{{0x80FF0000, true}}));
  EXPECT_EQ(trap("renderer.restore", {renderer}),
            "Renderer save/restore stack was unbalanced by trying to restore more times than saved.");
  EXPECT_EQ(recorder.unbalancedRestores, 0);
}

TEST_F(DrawNatives, ADrawRestoresTheSavesTheModuleLeftOpen) {
  // host_obj_draw saves twice and restores once; the host closes the third.
  const char* imports = R"(
 (import "rive_renderer_v1" "save" (func $save (param i32)))
 (import "rive_renderer_v1" "restore" (func $restore (param i32))))";
  // Parameter 2 of both exports is the renderer handle. The draw stores it at address 64, so that
  // the test can look the handle up after the draw has ended.
  const char* body = R"(
 (func (export "host_obj_draw") (param i32 i32 i32)
   (i32.store (i32.const 64) (local.get 2))
   (call $save (local.get 2)) (call $save (local.get 2)) (call $restore (local.get 2)))
 (func (export "host_obj_transition_draw") (param i32 i32 i32 i32 i32)
   (call $restore (local.get 2))))";
  auto d = startWat(module(body, imports));
  ASSERT_TRUE(d->vm) << d->error;
  rivetest::RecordingRenderer outer;
  outer.save();  // a save of the host's own, out of the module's reach
  d->vm->draw(nullptr, 3, &outer);
  // The balance goes from 1 to 3 with the two saves and to 2 with the restore. Closing the save
  // left open brings it back to 1, the host's own.
  EXPECT_EQ(outer.balance(), 1);
  EXPECT_EQ(outer.unbalancedRestores, 0);
  uint32_t lent = d->u32At(64);
  EXPECT_EQ(d->vm->handles.get(lent, HostHandleKind::renderer), nullptr) << "the handle dies with the draw";

  // A restore as the first call traps; the host's save stays.
  rive::TransitionChildRecord none;
  // The renderer already carries one save, but it was made outside the module and does not count
  // for it. Its restore therefore traps with outer's balance still at 1.
  d->vm->transitionDraw(nullptr, 3, &outer, none, none);
  EXPECT_EQ(d->vm->lastTrapText,
            "Renderer save/restore stack was unbalanced by trying to restore more times than saved.");
  EXPECT_EQ(outer.balance(), 1);
}

TEST_F(DrawNatives, ImagesAndMeshesCheckSamplerAndBlendMode) {
  // Allocated with new and registered by hand, since the import table has no native that makes an
  // image. The handle is given up through image.release at the end.
  auto* image = new rive::HostImage{rive::make_rcp<rivetest::RecordedImage>(8, 4)};
  uint32_t img = vm().handles.add(HostHandleKind::image, image);
  EXPECT_EQ(call("image.width", {img}), 8u);
  EXPECT_EQ(call("image.height", {img}), 4u);

  // The key fits wrapX + 3 * wrapY + 9 * filter. 17 is 2 + 3 * 2 + 9 * 1, so mirror, mirror,
  // nearest; 5 is 2 + 3 * 1, so mirror and repeat. With 3 * 3 * 2 combinations the last key is 17,
  // and 18 is refused.
  call("renderer.draw_image", {renderer, img, 17, 3, bits(0.25f)});
  ASSERT_EQ(recorder.commands.size(), 1u);
  EXPECT_EQ(recorder.commands[0].sampler.wrapX, rive::ImageWrap::mirror);
  EXPECT_EQ(recorder.commands[0].sampler.wrapY, rive::ImageWrap::mirror);
  EXPECT_EQ(recorder.commands[0].sampler.filter, rive::ImageFilter::nearest);
  EXPECT_EQ(recorder.commands[0].opacity, 0.25f);
  call("renderer.draw_image", {renderer, img, 5, 12, bits(1)});
  EXPECT_EQ(recorder.commands[1].sampler.wrapX, rive::ImageWrap::mirror);
  EXPECT_EQ(recorder.commands[1].sampler.wrapY, rive::ImageWrap::repeat);
  EXPECT_EQ(uint32_t(recorder.commands[1].blendMode), 12u);
  EXPECT_EQ(trap("renderer.draw_image", {renderer, img, 18, 3, bits(1)}), "18 is not a valid ImageSampler key");
  EXPECT_EQ(trap("renderer.draw_image", {renderer, img, 0, 13, bits(1)}), "13 is not a valid BlendMode");

  // A 36-byte vertex buffer holds 4 vertices; 12 bytes of indices are 6.
  uint32_t vertices = call("buffer.new", {1, 0, 36});
  uint32_t uvs = call("buffer.new", {1, 0, 32});
  uint32_t indices = call("buffer.new", {0, 0, 12});
  // The length must equal the buffer's 12 bytes exactly, or the update would be ignored and the
  // index comparison below would fail.
  call("buffer.update", {indices, put(kData, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), 12});
  call("renderer.draw_image_mesh", {renderer, img, 0, vertices, uvs, indices, 3, bits(1)});
  ASSERT_EQ(recorder.commands.size(), 3u);
  // A vertex is two floats, 8 bytes: 36 / 8 gives 4 and the 4 bytes left over are dropped. An
  // index is 2 bytes, so 12 bytes hold 6.
  EXPECT_EQ(recorder.commands[2].vertexCount, 4u);
  EXPECT_EQ(recorder.commands[2].indexCount, 6u);
  EXPECT_EQ(recorder.commands[2].indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  // Handles resolve first: a bad index buffer with a bad blend mode is quiet.
  call("renderer.draw_image_mesh", {renderer, img, 0, vertices, uvs, img, 13, bits(1)});
  // The same blend mode with a proper index buffer gets past the handle lookup and reaches the
  // check that traps.
  EXPECT_EQ(trap("renderer.draw_image_mesh", {renderer, img, 0, vertices, uvs, indices, 13, bits(1)}),
            "13 is not a valid BlendMode");

  // Instanced: one mesh per instance record, through the renderer's default.
  uint32_t instances = call("mesh_instances.new", {2});
  call("renderer.draw_image_mesh_instanced", {renderer, img, 0, vertices, uvs, indices, instances});
  // The three commands from before plus one for each of the two instances.
  EXPECT_EQ(recorder.commands.size(), 5u);
  EXPECT_EQ(trap("renderer.draw_image_mesh_instanced", {renderer, img, 18, vertices, uvs, indices, instances}),
            "18 is not a valid ImageSampler key");
  // An image handle in the place of the instances is refused quietly, and the command count stays
  // at 5.
  call("renderer.draw_image_mesh_instanced", {renderer, img, 0, vertices, uvs, indices, img});
  EXPECT_EQ(recorder.commands.size(), 5u);

  call("image.release", {img});
  EXPECT_EQ(call("image.width", {img}), 0u);
}

TEST_F(DrawNatives, RenderBuffersAndInstancesTakeWhatFits) {
  EXPECT_EQ(trap("buffer.new", {2, 0, 8}), "2 is not a valid RenderBufferType");
  EXPECT_EQ(trap("buffer.new", {0, 2, 8}), "2 is not a valid RenderBufferFlags");
  // Type 1 with flag 1 makes a vertex buffer that accepts a single update. Type 0 is the index
  // buffer.
  uint32_t once = call("buffer.new", {1, 1, 8});
  auto* buffer = static_cast<rivetest::RecordedBuffer*>(
      vm().handles.get<rive::HostRenderBuffer>(once, HostHandleKind::renderBuffer)->buffer.get());
  uint32_t bytes = put(kData, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  call("buffer.update", {once, bytes, 7});
  EXPECT_EQ(buffer->bytes[0], 0) << "a length one short of the size does nothing";
  // This update is still accepted, so the ignored one before it did not use up the single update.
  call("buffer.update", {once, bytes, 8});
  EXPECT_EQ(buffer->bytes[7], 8);
  EXPECT_EQ(trap("buffer.update", {once, bytes, 8}),
            "RenderBuffer: a buffer mapped once at initialization takes one update");
  uint32_t many = call("buffer.new", {1, 0, 8});
  call("buffer.update", {many, bytes, 8});
  call("buffer.update", {many, bytes, 8});
  call("buffer.release", {many});
  // An update through a released handle is ignored, with no trap.
  call("buffer.update", {many, bytes, 8});

  uint32_t handle = call("mesh_instances.new", {3});
  auto* instances = static_cast<CountingInstances*>(
      vm().handles.get<rive::HostMeshInstances>(handle, HostHandleKind::meshInstances)->instances.get());
  // One record is 12 cells, 48 bytes. The first six are the identity matrix, and comparing raw
  // bytes also fixes the layout that modules write into.
  const float expected[12] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0};
  EXPECT_EQ(std::memcmp(&instances->data()[2], expected, 48), 0) << "records start at their defaults";
  std::vector<float> two(24, 0);
  // Cell 4 of each record is matrix[4]. The second record starts 12 cells later, so 40 and 41 tell
  // which record landed where.
  two[4] = 40, two[12 + 4] = 41;
  uint32_t records = put(kData + 64, two);
  // Start 2 plus two records needs 4 places where there are 3. The update is refused whole and
  // does not write the first record, which would have fitted.
  call("mesh_instances.update", {handle, 2, records, 96});
  EXPECT_EQ(instances->data()[2].matrix[4], 0.0f) << "two records do not fit at the last";
  EXPECT_EQ(instances->touches, 1);
  call("mesh_instances.update", {handle, 1, records, 95});
  EXPECT_EQ(instances->touches, 1) << "a length that is no multiple of 48 is ignored";
  // Start 1 plus two records ends exactly at the count of 3, the largest update that fits here.
  call("mesh_instances.update", {handle, 1, records, 96});
  EXPECT_EQ(instances->data()[1].matrix[4], 40.0f);
  EXPECT_EQ(instances->data()[2].matrix[4], 41.0f);
  call("mesh_instances.resize", {handle, 5});
  EXPECT_EQ(instances->count(), 5u);
  EXPECT_EQ(instances->data()[4].opacity, 1.0f);
  // Two more than before the update that fitted: that update and the resize were notified, while
  // the refused ones were not.
  EXPECT_EQ(instances->touches, 3);
  // Sizes past what one object may hold are refused.
  EXPECT_EQ(call("buffer.new", {1, 0, 0xFFFFFFFF}), 0u);
  EXPECT_EQ(call("mesh_instances.new", {0xFFFFFFFF}), 0u);
  // A refused resize keeps the old records and the count of 5.
  call("mesh_instances.resize", {handle, 0xFFFFFFFF});
  EXPECT_EQ(instances->count(), 5u);
  // A huge cell count traps here, whereas the gradient natives answer an excessive stop count with
  // 0.
  EXPECT_EQ(trap("path.update", {call("path.new"), kData, 0, kData, 0xFFFFFFFF, 0}), "out of bounds memory access");
  call("mesh_instances.release", {handle});
  call("mesh_instances.resize", {handle, 1});
}

TEST_F(DrawNatives, Mat4MultipliesAndInvertsInPlace) {
  // Column-major: a translation by (1, 2, 3) and a scale by 2.
  const std::vector<float> translate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const std::vector<float> scale = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  // Each matrix is 16 floats, 64 bytes, so b starts right behind a. The lengths passed to the mat4
  // natives are in bytes.
  uint32_t a = put(kData, translate), b = put(kData + 64, scale);
  call("mat4.multiply", {a, 64, a, 64, b, 64});  // destination is the left operand
  // The translation stays (1, 2, 3), which shows that a is the left operand; scale times
  // translation would give (2, 4, 6). Writing into an operand requires that its cells are read
  // before they are overwritten.
  EXPECT_EQ(floatsAt(a, 16), (std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));
  EXPECT_EQ(call("mat4.invert", {kData + 128, 64, a, 64}), 1u);
  // The inverse halves the scale and turns the translation into -(1, 2, 3) / 2.
  EXPECT_EQ(floatsAt(kData + 128, 16),
            (std::vector<float>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -0.5f, -1, -1.5f, 1}));
  // The zero matrix is not inverted and the destination keeps its contents.
  uint32_t zero = put(kData + 256, std::vector<float>(16, 0));
  EXPECT_EQ(call("mat4.invert", {kData + 128, 64, zero, 64}), 0u);
  EXPECT_EQ(floatsAt(kData + 128, 1)[0], 0.5f);
  // Short buffers do nothing; ranges past memory trap before the native runs.
  call("mat4.multiply", {b, 63, a, 64, a, 64});
  // The product of a with itself would put 4 here, so the 2 shows that a destination one byte
  // short was left alone.
  EXPECT_EQ(floatsAt(b, 1)[0], 2.0f);
  EXPECT_EQ(call("mat4.invert", {kData + 128, 64, a, 60}), 0u);
  // The destination is 64 bytes from kMemoryEnd - 32 and runs 32 bytes past the end.
  EXPECT_EQ(trap("mat4.invert", {kMemoryEnd - 32, 64, a, 64}), "out of bounds memory access");
}

TEST_F(DrawNatives, TransitionChildrenDrawTheirArtboard) {
  rive::Artboard artboard;
  artboard.width(120);
  artboard.height(80);
  rive::TransitionChildRecord child;
  // The record and the artboard are locals that the handle refers to, so the handle has to be
  // removed before the test returns.
  child.drawable = &artboard;
  child.transform[4] = 15;
  uint32_t handle = vm().handles.add(HostHandleKind::transitionChild, &child);
  EXPECT_EQ(floatOf(call("transition.child_width", {handle})), 120.0f);
  EXPECT_EQ(floatOf(call("transition.child_height", {handle})), 80.0f);
  // Handle 0 stands for no child and measures 0 instead of trapping.
  EXPECT_EQ(floatOf(call("transition.child_width", {0})), 0.0f);
  call("transition.child_draw", {handle, renderer});
  // Drawing the child must close any save it makes on the renderer. The module's own count has to
  // stay 0 as well, or the module could restore more than it saved.
  EXPECT_EQ(recorder.balance(), 0);
  EXPECT_EQ(record.saveCount, 0);
  vm().handles.remove(handle, HostHandleKind::transitionChild);
}

TEST_F(DrawNatives, MeasuresFollowTheGeometry) {
  // Two closed squares of side 10: one contour each, 40 long.
  const std::vector<uint8_t> verbs = {0, 1, 1, 1, 5, 0, 1, 1, 1, 5};
  const std::vector<float> points = {0, 0, 10, 0, 10, 10, 0, 10, 20, 0, 30, 0, 30, 10, 20, 10};
  uint32_t v = put(kData, verbs), p = put(kData + 64, points);
  uint32_t whole = call("measure.path_new", {v, 10, p, 16});
  ASSERT_NE(whole, 0u);
  EXPECT_EQ(floatOf(call("measure.length", {whole})), 80.0f);
  EXPECT_EQ(call("measure.is_closed", {whole}), 0u) << "two closed contours";
  // The distance runs on across contours: 45 is 40 for the first square and 5 into the second, so
  // (25, 0) with the tangent (1, 0).
  call("measure.pos_tan", {whole, bits(45), kData + 256, 4});
  EXPECT_EQ(floatsAt(kData + 256, 4), (std::vector<float>{25, 0, 1, 0}));
  // At distance 5 the point is (5, 0) with the tangent (1, 0). The normal is (0, 1), and twice
  // that gives (5, 2).
  call("measure.warp", {whole, bits(5), bits(2), kData + 256, 2});
  EXPECT_EQ(floatsAt(kData + 256, 2), (std::vector<float>{5, 2})) << "the point moved along the normal";
  // Writes a marker first, since the earlier results at this offset would hide whether the refused
  // call wrote something.
  put(kData + 256, std::vector<float>{-1, -1, -1, -1});
  call("measure.pos_tan", {whole, bits(5), kData + 256, 3});
  EXPECT_EQ(floatsAt(kData + 256, 1)[0], -1.0f) << "fewer than 4 cells write nothing";

  // Cut across both contours: each later contour begins a subpath.
  EXPECT_EQ(call("measure.extract", {whole, bits(35), bits(45), 1}), 4u);
  EXPECT_EQ(call("measure.extract_read", {whole, kData + 512, 3, kData + 600, 8}), 0u) << "too few verbs";
  // extract keeps its result in the measure, and the refused read before this one did not discard
  // it. The return value is the number of floats, not of verbs.
  EXPECT_EQ(call("measure.extract_read", {whole, kData + 512, 4, kData + 600, 8}), 8u);
  EXPECT_EQ(std::vector<uint8_t>(vm().memoryAt(kData + 512, 4), vm().memoryAt(kData + 512, 4) + 4),
            (std::vector<uint8_t>{0, 1, 0, 1}));
  // Distance 35 is halfway down the left side, (0, 5), and the first contour ends at (0, 0). The
  // second runs from (20, 0) to (25, 0), which gives two moves and two lines.
  EXPECT_EQ(floatsAt(kData + 600, 8), (std::vector<float>{0, 5, 0, 0, 20, 0, 25, 0}));

  // The iterator hands out each contour once, then 0 for good.
  uint32_t contours = call("measure.contours_new", {v, 10, p, 16});
  EXPECT_EQ(floatOf(call("measure.length", {contours})), 0.0f) << "an iterator measures nothing itself";
  uint32_t first = call("measure.contour_next", {contours});
  uint32_t second = call("measure.contour_next", {contours});
  EXPECT_EQ(call("measure.contour_next", {contours}), 0u);
  // Asking again after the end must keep answering 0 and not start over.
  EXPECT_EQ(call("measure.contour_next", {contours}), 0u);
  call("measure.release", {contours});
  EXPECT_EQ(floatOf(call("measure.length", {second})), 40.0f) << "a contour outlives its iterator";
  EXPECT_EQ(call("measure.is_closed", {first}), 1u);
  call("measure.pos_tan", {second, bits(15), kData + 256, 4});
  // 15 along the second square is its 10 long first side and 5 up the next, so (30, 5) heading in
  // the direction (0, 1).
  EXPECT_EQ(floatsAt(kData + 256, 4), (std::vector<float>{30, 5, 0, 1}));
  EXPECT_EQ(call("measure.extract", {second, bits(5), bits(15), 0}), 3u);
  // The first 5 verbs and 8 floats describe the first square alone. A measure over one closed
  // contour reports closed, unlike the one over both.
  uint32_t one = call("measure.path_new", {v, 5, p, 8});
  EXPECT_EQ(call("measure.is_closed", {one}), 1u);

  // Bad arrays trap; stale handles are quiet.
  EXPECT_EQ(trap("measure.path_new", {v, 10, p, 15}), "Path: verbs and points do not match");
  // 16 floats are 64 bytes, and only 32 remain before the end of memory.
  EXPECT_EQ(trap("measure.contours_new", {v, 10, kMemoryEnd - 32, 16}), "out of bounds memory access");
  call("measure.release", {second});
  EXPECT_EQ(floatOf(call("measure.length", {second})), 0.0f);
  EXPECT_EQ(call("measure.extract", {second, 0, bits(5), 1}), 0u);
  // A live handle of another kind answers 0, as a stale one does.
  EXPECT_EQ(call("measure.is_closed", {renderer}), 0u);
}
