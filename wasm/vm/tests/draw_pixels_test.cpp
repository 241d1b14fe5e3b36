// A module's draw of the artboard, through the renderer, path and paint
// modules, against the same drawing done natively: both through the GPU
// renderer on the Direct3D 11 stand-in, in each of its interlock modes, read
// back and compared byte for byte; and both recorded through deferred
// sessions, whose replays give the same commands and the same pixels.
#include "artboard_scene.h"
#include "host_module.h"

#include "d3d11/gpu_scene_support.hpp"
#include "deferred_session.h"
#include "host_objects.h"
#include "replay.h"
#include "rive_test_renderer/recording_renderer.hpp"

using namespace vmtest;
using rive::HostHandleKind;

namespace {

const std::vector<HostImport> kImports = {
    {"renderer", "save", "i"},             // $f0
    {"renderer", "restore", "i"},          // $f1
    {"renderer", "transform", "iffffff"},  // $f2
    {"renderer", "draw_path", "iii"},      // $f3
    {"renderer", "clip_path", "ii"},       // $f4
    {"artboard", "draw", "ii"},            // $f5
    {"artboard", "draw_visit", "ii"},      // $f6
    {"artboard", "drawable_draw", "ii"},   // $f7
    {"path", "new", "", 'i'},
    {"path", "update", "iiiiii"},
    {"paint", "new", "", 'i'},
    {"paint", "color", "ii"},
    {"paint", "feather", "if"},
    {"paint", "shader", "ii"},
    {"shader", "linear", "ffffiii", 'i'},
};

// The scripted drawable's draw: under a save, a skewed transform and a clip
// it draws the artboard (cell 32) whole, or with cell 48 set through a visit
// in which it draws each drawable itself; then, restored, its own path (cell
// 40) with its own paint (cell 44). The clip path is at cell 36.
const char* kDraw = R"(
 (func (export "host_obj_draw") (param i32 i32 i32)
   (i32.store (i32.const 12) (local.get 2))
   (call $f0 (local.get 2))
   (call $f2 (local.get 2) (f32.const 1) (f32.const 0.125) (f32.const -0.25) (f32.const 1) (f32.const 64)
     (f32.const 48))
   (call $f4 (local.get 2) (i32.load (i32.const 36)))
   (if (i32.load (i32.const 48))
     (then (call $f6 (i32.load (i32.const 32)) (local.get 2)))
     (else (call $f5 (i32.load (i32.const 32)) (local.get 2))))
   (call $f1 (local.get 2))
   (call $f3 (local.get 2) (i32.load (i32.const 40)) (i32.load (i32.const 44))))
 (func (export "host_draw_visit") (param i32 i32) (result i32)
   (call $f7 (local.get 1) (i32.load (i32.const 12)))
   (i32.const 1))
)";

constexpr int kWidth = 128, kHeight = 96;
constexpr uint32_t kData = 8192;

// Closed polygons: the clip (in the artboard's space) and the module's own path.
const std::vector<float> kClip = {-40, -30, 45, -26, 38, 28, -44, 22};
const std::vector<float> kTriangle = {88, 2, 126, 6, 110, 40};
constexpr float kFeather = 6;
const uint32_t kStops[] = {0xFFFFC000, 0x800040FF};
const float kStopAt[] = {0, 1};

rive::RawPath polygon(const std::vector<float>& points) {
  rive::RawPath raw;
  raw.moveTo(points[0], points[1]);
  for (size_t i = 2; i < points.size(); i += 2) raw.lineTo(points[i], points[i + 1]);
  raw.close();
  return raw;
}

// Premultiplied BGRA8 of an opaque colour 0xAARRGGBB.
bool shows(const std::vector<uint8_t>& frame, uint32_t color) {
  for (size_t i = 0; i < frame.size(); i += 4)
    if (frame[i] == (color & 0xFF) && frame[i + 1] == ((color >> 8) & 0xFF) && frame[i + 2] == ((color >> 16) & 0xFF) &&
        frame[i + 3] == 0xFF)
      return true;
  return false;
}

class DrawPixels : public testing::TestWithParam<rive::gpu::testing::FrameMode> {
 protected:
  void SetUp() override {
    if (!gpu.context()) GTEST_SKIP() << "no Direct3D 11 device";
  }
  // The scene imported with `factory`, and the module with its clip, path and
  // paint made through it.
  void prepare(rive::Factory* factory) {
    file = boardFile(factory);
    ASSERT_TRUE(file);
    s = startWat(forwardingModule(kImports, std::string(kMalloc) + kDraw));
    ASSERT_TRUE(s->vm) << s->error;
    s->vm->factory = factory;
    record = rive::makeHostArtboard(*file->artboard(), nullptr);
    const uint32_t board = s->vm->handles.add(HostHandleKind::artboard, record);
    const uint32_t clip = modulePath(kClip);
    const uint32_t path = modulePath(kTriangle);
    const uint32_t paint = s->call("paint.new");
    s->call("paint.feather", {paint, bits(kFeather)});
    s->vm->writeMemory(kData + 512, kStops, sizeof(kStops));
    s->vm->writeMemory(kData + 520, kStopAt, sizeof(kStopAt));
    const uint32_t shader =
        s->call("shader.linear", {bits(88), bits(0), bits(126), bits(40), kData + 512, kData + 520, 2});
    ASSERT_NE(shader, 0u);
    s->call("paint.shader", {paint, shader});
    const uint32_t cells[] = {board, clip, path, paint};
    s->vm->writeMemory(32, cells, sizeof(cells));
  }
  uint32_t modulePath(const std::vector<float>& points) {
    std::vector<uint8_t> verbs(points.size() / 2, 1);
    verbs[0] = 0;
    verbs.push_back(5);
    const uint32_t p = s->call("path.new");
    s->vm->writeMemory(kData, verbs.data(), uint32_t(verbs.size()));
    s->vm->writeMemory(kData + 256, points.data(), uint32_t(points.size() * 4));
    s->call("path.update", {p, kData, uint32_t(verbs.size()), kData + 256, uint32_t(points.size()), 0});
    return p;
  }
  std::vector<uint8_t> frame(const std::function<void(rive::Renderer&)>& draw) {
    const auto& mode = GetParam();
    return gpu.drawFrame(kWidth, kHeight, draw, mode.msaaSampleCount, mode.disableRasterOrdering);
  }
  // What the module makes and draws, written against the factory and the
  // renderer directly, in the module's order: its paint at the start, each
  // path's render path at the path's first use (as the path module builds it).
  struct Native {
    rive::Factory& factory;
    rive::rcp<rive::RenderPaint> paint;
    rive::rcp<rive::RenderPath> clip, path;
    explicit Native(rive::Factory& f) : factory(f), paint(f.makeRenderPaint()) {
      paint->feather(kFeather);
      paint->shader(factory.makeLinearGradient(88, 0, 126, 40, kStops, kStopAt, 2));
    }
    void draw(rive::Artboard& artboard, rive::Renderer& r) {
      r.save();
      r.transform(rive::Mat2D(1, 0.125f, -0.25f, 1, 64, 48));
      if (!clip) clip = factory.makeRenderPath(polygon(kClip), rive::FillRule::nonZero);
      r.clipPath(clip.get());
      artboard.draw(&r);
      r.restore();
      if (!path) path = factory.makeRenderPath(polygon(kTriangle), rive::FillRule::nonZero);
      r.drawPath(path.get(), paint.get());
    }
  };

  rive::gpu::testing::GpuFrameRenderer gpu{rive::gpu::testing::synchronousOptions()};
  // Before what it makes, so that it outlives them.
  rive::cmd::DeferredSession session;
  rive::rcp<rive::File> file;
  std::unique_ptr<Started> s;
  rive::HostArtboard* record = nullptr;
};

TEST_P(DrawPixels, AModulesDrawOfTheArtboardGivesTheNativePixels) {
  ASSERT_NO_FATAL_FAILURE(prepare(gpu.context()));
  Native scene(*gpu.context());
  const std::vector<uint8_t> native = frame([&](rive::Renderer& r) { scene.draw(*record->artboard, r); });
  // Squares a and b and the module's own gradient reach the frame (c, 4 x 4
  // and skewed, covers no pixel whole).
  for (uint32_t color : {0xFFFF0000u, 0xFF00FF00u}) EXPECT_TRUE(shows(native, color)) << std::hex << color;
  EXPECT_NE(native[(12 * kWidth + 110) * 4 + 3], 0);
  for (uint32_t visit : {0u, 1u}) {
    SCOPED_TRACE(visit ? "drawn drawable by drawable in a visit" : "drawn whole");
    s->vm->writeMemory(48, &visit, 4);
    const std::vector<uint8_t> module = frame([&](rive::Renderer& r) { s->vm->draw(nullptr, 7, &r); });
    EXPECT_TRUE(s->vm->lastTrapText.empty()) << s->vm->lastTrapText;
    EXPECT_EQ(rive::gpu::testing::byteDifference(module, native, kWidth), "");
  }
}

// Imported through a deferred session, the module's draw records what the
// native draw records through another session: replayed, the two streams
// give the same commands, and on the device the pixels of the native draw
// made directly. Frame by frame, as the engine replays: the second frame
// draws with what the first one made.
TEST_P(DrawPixels, ThroughADeferredSessionTheModuleRecordsTheNativeDraw) {
  rive::cmd::DeferredSession nativeSession;
  rive::rcp<rive::File> nativeFile = boardFile(&nativeSession);
  ASSERT_TRUE(nativeFile);
  rive::HostArtboard* nativeBoard = rive::makeHostArtboard(*nativeFile->artboard(), nullptr);
  ASSERT_TRUE(nativeBoard);
  Native scene(nativeSession);
  ASSERT_NO_FATAL_FAILURE(prepare(&session));
  rive::rcp<rive::File> liveFile = boardFile(gpu.context());
  rive::HostArtboard* liveBoard = rive::makeHostArtboard(*liveFile->artboard(), nullptr);
  ASSERT_TRUE(liveBoard);
  Native live(*gpu.context());
  const std::vector<uint8_t> direct = frame([&](rive::Renderer& r) { live.draw(*liveBoard->artboard, r); });

  struct Replay {
    rivetest::RecordingFactory factory;
    std::unique_ptr<rive::cmd::DeferredReplayState> state = rive::cmd::makeDeferredReplayState();
    std::vector<rivetest::DrawCommand> commands(const rive::cmd::DeferredCommandBuffer& stream) {
      rivetest::RecordingRenderer recorder;
      EXPECT_TRUE(rive::cmd::replayDeferredCommands(&factory, &recorder, stream.commands, stream.blobs, *state, {}));
      return recorder.commands;
    }
  } ofNative, ofModule;
  std::unique_ptr<rive::cmd::DeferredReplayState> onDevice = rive::cmd::makeDeferredReplayState();
  for (uint32_t visit : {0u, 1u}) {
    SCOPED_TRACE(visit ? "a later frame, drawable by drawable in a visit" : "the first frame, drawn whole");
    if (visit) {
      nativeSession.resetFrame();
      session.resetFrame();
    }
    scene.draw(*nativeBoard->artboard, *nativeSession.makeScreenRenderer());
    s->vm->writeMemory(48, &visit, 4);
    s->vm->draw(nullptr, 7, session.makeScreenRenderer().get());
    EXPECT_TRUE(s->vm->lastTrapText.empty()) << s->vm->lastTrapText;
    const std::vector<rivetest::DrawCommand> expected = ofNative.commands(nativeSession.stream());
    EXPECT_EQ(expected.size(), 6u);  // two clips, the three squares and the module's path
    EXPECT_TRUE(sameCommands(ofModule.commands(session.stream()), expected));
    const rive::cmd::DeferredCommandBuffer& recorded = session.stream();
    const std::vector<uint8_t> replayed = frame([&](rive::Renderer& r) {
      EXPECT_TRUE(
          rive::cmd::replayDeferredCommands(gpu.context(), &r, recorded.commands, recorded.blobs, *onDevice, {}));
    });
    EXPECT_EQ(rive::gpu::testing::byteDifference(replayed, direct, kWidth), "");
  }
  liveBoard->unref();
  nativeBoard->unref();
}

INSTANTIATE_TEST_SUITE_P(Modes, DrawPixels, testing::ValuesIn(rive::gpu::testing::kFrameModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
