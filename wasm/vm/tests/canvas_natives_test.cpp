// "rive_canvas_v1" over a forwarding WAT module: canvases backed by a live
// render context (the recording backend) or left pending, resizes, images
// that keep their backing, and frames recorded through a canvas host that
// end with their saves restored, by end_frame, release or the module call's
// return.
#include "host_module.h"

#include "host_objects.h"
#include "rive/canvas_host.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include "rive_test_renderer/recording_renderer.hpp"

#include <cstdio>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

const std::vector<HostImport> kImports = {
    {"canvas", "new", "ii", 'i'},         {"canvas", "release", "i"},       {"canvas", "width", "i", 'i'},
    {"canvas", "height", "i", 'i'},       {"canvas", "resize", "iii", 'i'}, {"canvas", "image", "i", 'i'},
    {"canvas", "begin_frame", "ii", 'i'}, {"canvas", "end_frame", "i"},     {"renderer", "save", "i"},
    {"image", "width", "i", 'i'},
};

// "frame"(canvas, saves, end, release): begins a frame, stores its renderer
// at 100, a second begin at 104 and a resize at 108 (both refused while it
// is open), saves that often, then ends it or releases the canvas when asked.
const char* kFrame = R"( (func (export "frame") (param $c i32) (param $saves i32) (param $end i32) (param $rel i32)
   (result i32) (local $r i32)
   (local.set $r (call $f6 (local.get $c) (i32.const 0xFF112233)))
   (i32.store (i32.const 100) (local.get $r))
   (i32.store (i32.const 104) (call $f6 (local.get $c) (i32.const 0)))
   (i32.store (i32.const 108) (call $f4 (local.get $c) (i32.const 1) (i32.const 1)))
   (block $done (loop $more
     (br_if $done (i32.eqz (local.get $saves)))
     (call $f8 (local.get $r))
     (local.set $saves (i32.sub (local.get $saves) (i32.const 1)))
     (br $more)))
   (if (local.get $end) (then (call $f7 (local.get $c))))
   (if (local.get $rel) (then (call $f1 (local.get $c))))
   (local.get $r))
)";

// A canvas host that logs what it is asked, with a renderer whose restores
// land in the same log.
struct LoggingRenderer : rivetest::RecordingRenderer {
  std::vector<std::string>* log = nullptr;
  void restore() override {
    log->push_back("restore");
    RecordingRenderer::restore();
  }
};
struct TestCanvasHost : rive::CanvasHost {
  rive::gpu::RenderContext* context = nullptr;
  std::vector<std::string> log;
  LoggingRenderer renderer;
  bool refuse = false;
  rive::rcp<rive::gpu::RenderCanvas> makeRenderCanvas(uint32_t width, uint32_t height) override {
    return context->makeDeferredRenderCanvas(width, height, 0);
  }
  bool supportsCapability(uint32_t) override { return false; }
  rive::rcp<rive::RenderImage> canvasImage(rive::gpu::RenderCanvas* canvas) override {
    return rive::ref_rcp<rive::RenderImage>(canvas->image());
  }
  rive::Renderer* beginCanvasContent(rive::gpu::RenderCanvas* canvas, rive::ColorInt clear) override {
    char line[64];
    std::snprintf(line, sizeof line, "begin %ux%u %08x", canvas->width(), canvas->height(), clear);
    log.push_back(line);
    renderer.log = &log;
    return refuse ? nullptr : &renderer;
  }
  void endCanvasContent(rive::gpu::RenderCanvas* canvas) override {
    log.push_back("end " + std::to_string(canvas->width()));
  }
};
struct CanvasFactory : rivetest::RecordingFactory {
  rive::gpu::RenderContext* context = nullptr;
  rive::CanvasHost* host = nullptr;
  rive::gpu::RenderContext* renderContext() override { return context; }
  using rive::Factory::canvasHost;
  rive::CanvasHost* canvasHost() override { return host; }
};

class CanvasNatives : public testing::Test {
 protected:
  void SetUp() override {
    s = startWat(forwardingModule(kImports, kFrame));
    ASSERT_TRUE(s->vm) << s->error;
    s->vm->factory = &factory;
    host.context = rc.context.get();
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  rive::HostCanvas* canvas(uint32_t handle) {
    return s->vm->handles.get<rive::HostCanvas>(handle, HostHandleKind::canvas);
  }
  rive::HostImage* image(uint32_t handle) { return s->vm->handles.get<rive::HostImage>(handle, HostHandleKind::image); }

  rivetest::RecordingContext rc;
  TestCanvasHost host;
  CanvasFactory factory;
  std::unique_ptr<Started> s;
};

}  // namespace

TEST_F(CanvasNatives, ALiveContextBacksCanvasesButRecordsNoFrames) {
  factory.context = rc.context.get();
  const uint32_t empty = call("canvas.new", {0, 100});
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(call("canvas.width", {empty}), 0u);
  EXPECT_EQ(call("canvas.image", {empty}), 0u);
  EXPECT_EQ(call("canvas.begin_frame", {empty, 0}), 0u);

  const uint32_t c = call("canvas.new", {64, 32});
  ASSERT_NE(c, 0u);
  EXPECT_EQ(call("canvas.width", {c}), 64u);
  EXPECT_EQ(call("canvas.height", {c}), 32u);
  EXPECT_TRUE(canvas(c)->backing->backing());         // the context backed it
  EXPECT_EQ(call("canvas.begin_frame", {c, 0}), 0u);  // no canvas host

  // The same size keeps the backing; an image made before shows it still.
  const uint32_t picture = call("canvas.image", {c});
  ASSERT_NE(picture, 0u);
  EXPECT_EQ(call("image.width", {picture}), 64u);
  rive::gpu::RenderCanvas* first = canvas(c)->backing.get();
  EXPECT_EQ(call("canvas.resize", {c, 64, 32}), 1u);
  EXPECT_EQ(canvas(c)->backing.get(), first);
  EXPECT_EQ(image(picture)->image.get(), first->image());

  // Another size replaces it; the image keeps the old one alive.
  EXPECT_EQ(call("canvas.resize", {c, 16, 8}), 1u);
  EXPECT_EQ(call("canvas.width", {c}), 16u);
  EXPECT_EQ(image(picture)->canvas.get(), first);
  call("canvas.release", {c});
  EXPECT_EQ(canvas(c), nullptr);
  EXPECT_EQ(call("image.width", {picture}), 64u);

  // A zero size drops the backing.
  const uint32_t d = call("canvas.new", {8, 8});
  EXPECT_EQ(call("canvas.resize", {d, 0, 5}), 1u);
  EXPECT_EQ(call("canvas.width", {d}), 0u);
  EXPECT_EQ(call("canvas.image", {d}), 0u);
}

TEST_F(CanvasNatives, WithoutContextSizesWaitForOne) {
  // Neither a context nor a host: only empty canvases.
  EXPECT_EQ(call("canvas.new", {4, 4}), 0u);
  EXPECT_NE(call("canvas.new", {0, 0}), 0u);

  // A host alone: the size is pending, and no frame begins on it.
  factory.host = &host;
  const uint32_t c = call("canvas.new", {20, 10});
  ASSERT_NE(c, 0u);
  EXPECT_EQ(call("canvas.width", {c}), 20u);
  EXPECT_FALSE(canvas(c)->backing);
  EXPECT_EQ(call("canvas.begin_frame", {c, 0}), 0u);
  EXPECT_EQ(call("canvas.resize", {c, 30, 10}), 1u);
  EXPECT_EQ(call("canvas.width", {c}), 30u);
  EXPECT_TRUE(host.log.empty());

  // Once a context exists the pending size is backed by the host.
  factory.context = rc.context.get();
  EXPECT_EQ(call("canvas.height", {c}), 10u);
  ASSERT_TRUE(canvas(c)->backing);
  EXPECT_EQ(canvas(c)->backing->width(), 30u);
  EXPECT_EQ(canvas(c)->pendingWidth, 0u);

  // No stale or foreign handle is a canvas.
  call("canvas.release", {c});
  for (uint32_t h : {c, 0u, 12345u}) {
    EXPECT_EQ(call("canvas.width", {h}), 0u);
    EXPECT_EQ(call("canvas.resize", {h, 1, 1}), 0u);
    EXPECT_EQ(call("canvas.begin_frame", {h, 0}), 0u);
    call("canvas.end_frame", {h});
  }
}

TEST_F(CanvasNatives, FramesEndWithTheirSavesRestored) {
  factory.context = rc.context.get();
  factory.host = &host;
  const uint32_t c = call("canvas.new", {64, 32});
  ASSERT_NE(c, 0u);
  struct Case {
    const char* what;
    uint32_t saves, end, release;
    std::vector<std::string> log;
    bool leftOpen;
  };
  const Case cases[] = {
      {"end_frame after three saves",
       3,
       1,
       0,
       {"begin 64x32 ff112233", "restore", "restore", "restore", "end 64"},
       false},
      {"left open at return", 2, 0, 0, {"begin 64x32 ff112233", "restore", "restore", "end 64"}, true},
      {"released while open", 1, 0, 1, {"begin 64x32 ff112233", "restore", "end 64"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host.log.clear();
    testing::internal::CaptureStderr();
    const uint32_t renderer = call("frame", {c, k.saves, k.end, k.release});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(renderer, 0u);
    EXPECT_EQ(s->u32At(100), renderer);
    EXPECT_EQ(s->u32At(104), 0u);  // one frame at a time
    EXPECT_EQ(s->u32At(108), 0u);  // no resize during it
    EXPECT_EQ(host.log, k.log);
    EXPECT_EQ(
        err.find("Canvas frame left open at script return. Call endFrame() before returning.\n") != std::string::npos,
        k.leftOpen);
    EXPECT_EQ(s->vm->handles.get<rive::HostRenderer>(renderer, HostHandleKind::renderer), nullptr);
    EXPECT_TRUE(s->vm->openCanvasFrames.empty());
    EXPECT_EQ(host.renderer.balance(), 0);
  }
  EXPECT_EQ(canvas(c), nullptr);  // the last case released it

  // A host that gives no renderer begins nothing.
  const uint32_t d = call("canvas.new", {8, 8});
  host.refuse = true;
  EXPECT_EQ(call("canvas.begin_frame", {d, 0}), 0u);
  EXPECT_EQ(canvas(d)->frameHost, nullptr);
}
