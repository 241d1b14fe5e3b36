// The frame replay's order: the canvases by what they sample (with cycles
// and interleaved content), then the screen, releases after every draw.
#include <gtest/gtest.h>

#include <map>

#include "census.h"
#include "frame_plan.h"
#include "recording_fixture.h"

namespace deferred_testing {
namespace {

using cmd::DeferredFramePlan;

// A sink over the log fakes; canvases are named by the test.
class LogSink final : public cmd::DeferredFrameSink {
 public:
  // The factory, the screen renderer and the sink write to one log, so joined() shows their calls
  // in true relative order. The log is borrowed and must outlive the sink; the tests declare it
  // first.
  explicit LogSink(CallLog* log) : m_log(log), m_factory(log), m_screen(log, "screen") {}
  // Looked up with operator[], so a canvas the test left out logs an empty name rather than
  // failing.
  std::map<gpu::RenderCanvas*, std::string> names;

  Factory* factory() override { return &m_factory; }
  ore::Context* oreContext() override { return nullptr; }
  gpu::RenderContext* renderContext() override { return nullptr; }
  // The line marks the moment the replay turns to the screen. In the expected logs, whatever
  // stands before "accept" was drawn into canvases.
  Renderer* acceptFrameTarget(uint64_t target) override {
    m_log->add("accept %llu", static_cast<unsigned long long>(target));
    return &m_screen;
  }
  uint64_t target() override { return 0; }
  void beginOreFrame() override {}
  void endOreFrame() override {}
  void afterOreFrame() override {}
  const FrameTarget* frameTarget() override { return nullptr; }
  void setTargetMatches(bool) override {}
  // The returned renderer belongs to m_canvas. It stays alive past endCanvasContent and is
  // destroyed when the next canvas begins, so a caller must not keep the pointer across two
  // begins.
  Renderer* beginCanvasContent(gpu::RenderCanvas* canvas, ColorInt clear) override {
    m_log->add("begin %s (%08x)", names[canvas].c_str(), clear);
    m_canvas = std::make_unique<LogRenderer>(m_log, names[canvas]);
    return m_canvas.get();
  }
  void endCanvasContent() override { m_log->add("end"); }
  RenderImage* filterImage(RenderImage* image) override { return image; }
  // The two size arguments are dropped, as the log factory makes a 1x1 image whatever it is given.
  rcp<RenderImage> decodeImage(Span<const uint8_t> bytes, uint32_t, uint32_t) override {
    return m_factory.decodeImage(bytes);
  }
  Renderer* beginScreen(uint64_t, bool, ColorInt) override { return &m_screen; }
  OreFrameInfo oreFrameInfo() override { return {}; }
  gpu::RenderContext::FlushResources flushOptions() override { return {}; }
  CanvasFrameOptions canvasFrameOptions(gpu::RenderCanvas*) override { return {}; }

 private:
  CallLog* m_log;
  LogFactory m_factory;
  LogRenderer m_screen;
  std::unique_ptr<LogRenderer> m_canvas;
};

// Canvases A, B and C, backed (as a backend would) so that the replay draws them.
struct Frame : Recording {
  rcp<gpu::RenderCanvas> canvasC = gpu::makeUnbackedRenderCanvas(nullptr, 8, 8, 0);
  Frame() {
    for (gpu::RenderCanvas* canvas : {canvasA.get(), canvasB.get(), canvasC.get()})
      canvas->setBacking(make_rcp<gpu::RenderTarget>(8, 8), nullptr);
  }
  // Any letter other than A and B means C, so a typo in a case's contents would quietly draw into
  // C.
  gpu::RenderCanvas* canvas(char name) {
    return name == 'A' ? canvasA.get() : name == 'B' ? canvasB.get() : canvasC.get();
  }
  // `content` draws into the named canvas the images of the canvases named after it.
  void draw(const std::string& content) {
    // The first letter is the target and the rest are sampled: "AB" begins A, draws B's image into
    // it and ends A. "A" alone records content with no draws.
    Renderer* renderer = session.beginCanvasContent(canvas(content[0]), 0);
    for (char sampled : content.substr(1))
      renderer->drawImage(session.canvasImage(canvas(sampled)).get(), {}, BlendMode::srcOver, 1);
    session.endCanvasContent(canvas(content[0]));
  }
  // Turns ids back into letters in the order given, so an order can be compared with a string such
  // as "CAB". An id that belongs to none of the three canvases adds nothing, which shows up as a
  // shorter string.
  std::string names(const std::vector<uint32_t>& ids) {
    std::string out;
    for (uint32_t id : ids)
      for (char name : {'A', 'B', 'C'})
        if (session.canvasId(canvas(name)) == id) out += name;
    return out;
  }
};

// One recorded frame in short form, with the drawing order it must give and whether the samples
// form a cycle.
struct OrderCase {
  const char* name;
  std::vector<std::string> contents;  // in recorded order: canvas, then what it samples
  const char* order;
  bool cycle;
};

// A canvas is ready once those it samples are placed. In the chain, C needs B and B needs A, so
// the order is ABC. For "CA", "AB", "BA" none is ready: C, listed first, is placed, then A as the
// first listed of the remaining loop, then B, which gives CAB. In the last case A has two segments
// around B's, yet is placed once and makes no cycle.
const OrderCase kOrders[] = {
    {"NothingSampledKeepsTheListing", {"B", "A", "C"}, "BAC", false},
    {"SampledCanvasIsDrawnFirst", {"AB", "B"}, "BA", false},
    {"ChainIsDrawnFromItsEnd", {"CB", "BA", "A"}, "ABC", false},
    {"TwoWayCycleDrawsTheFirstListedFirst", {"AB", "BA"}, "AB", true},
    {"CanvasSamplingItselfIsACycle", {"AA"}, "A", true},
    {"CycleWithNoCanvasReadyPlacesTheFirstListed", {"CA", "AB", "BA"}, "CAB", true},
    {"SampleBetweenTwoSegmentsKeepsTheListing", {"A", "BA", "A"}, "AB", false},
};

class SampleOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(SampleOrder, Canvases) {
  Frame f;
  for (const std::string& content : GetParam().contents) f.draw(content);
  // Any segment still open has to be closed before the segments are read, or the order would be
  // built from an unfinished list.
  f.session.closeOpenSegment();
  const cmd::CanvasSampleOrder order = cmd::buildCanvasSampleOrder(f.stream().commands, f.session.segments());
  EXPECT_EQ(f.names(order.canvases), GetParam().order);
  EXPECT_EQ(order.cycle, GetParam().cycle);
}

// The case's name becomes part of the test's name, where gtest takes only letters, digits and
// underscores; hence names without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, SampleOrder, testing::ValuesIn(kOrders),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Runs the whole path from a recorded session to the log: plan, reset, replay. The replay state is
// new for each call, so no resource carries over from an earlier frame.
std::string replayed(Frame& f, LogSink& sink, CallLog& log) {
  sink.names = {{f.canvasA.get(), "A"}, {f.canvasB.get(), "B"}, {f.canvasC.get(), "C"}};
  DeferredFramePlan plan;
  cmd::planFrameReplay(plan, f.session);
  // Resetting before the replay proves that the plan stands alone: nothing may still be read from
  // the session's recording.
  f.session.resetFrame();
  cmd::DeferredReplayState state;
  cmd::replayFramePlan(state, plan, sink);
  return log.joined();
}

TEST(FrameReplay, CanvasSampledByTheScreenIsDrawnBeforeIt) {
  Frame f;
  // The screen samples A before A's content is recorded, so the expected order is the reverse of
  // the recorded one. The canvas image is not one of the log fakes and therefore prints as
  // "foreign".
  f.screen->drawImage(f.session.canvasImage(f.canvasA.get()).get(), {}, BlendMode::srcOver, 1);
  // The save is left without a restore here, yet the log must show A.restore before "end": the
  // canvas's save stack is balanced when its content closes.
  f.session.beginCanvasContent(f.canvasA.get(), 0xFF00FF00)->save();
  f.session.endCanvasContent(f.canvasA.get());
  CallLog log;
  LogSink sink(&log);
  EXPECT_EQ(replayed(f, sink, log),
            "begin A (ff00ff00); A.save; A.restore; end; accept 0; screen.drawImage(foreign, 0 0 0, 3, 1, 0)");
}

TEST(FrameReplay, CanvasWithTwoSegmentsIsBegunAndEndedOnce) {
  Frame f;
  Renderer* a = f.session.beginCanvasContent(f.canvasA.get(), 0);
  a->modulateOpacity(0.5f);
  // This screen call splits A's content into two segments. The log must join them, 0.5 then 0.75
  // under one begin, and move the screen's 0.25 behind them.
  f.screen->modulateOpacity(0.25f);
  a->modulateOpacity(0.75f);
  f.session.endCanvasContent(f.canvasA.get());
  CallLog log;
  LogSink sink(&log);
  EXPECT_EQ(replayed(f, sink, log),
            "begin A (00000000); A.modulateOpacity(0.5); A.modulateOpacity(0.75); end; accept 0; "
            "screen.modulateOpacity(0.25)");
}

TEST(FrameReplay, EmptyFrameBeginsNoTarget) {
  Frame f;
  CallLog log;
  LogSink sink(&log);
  EXPECT_EQ(replayed(f, sink, log), "");
}

TEST(FrameReplay, CanvasOnlyFrameStillBeginsTheSinksTarget) {
  Frame f;
  // Content without a single draw still gets its begin and end, and the screen's target is
  // accepted although nothing draws to it.
  f.draw("A");
  CallLog log;
  LogSink sink(&log);
  EXPECT_EQ(replayed(f, sink, log), "begin A (00000000); end; accept 0");
}

// Content commands outside their canvas's own segments (a damaged stream)
// open nothing: a second frame is never begun inside another.
TEST(FrameReplay, ContentOfAnotherCanvasOrOnTheScreenDrawsNothing) {
  Frame f;
  f.session.canvasId(f.canvasA.get());  // id 0
  f.session.canvasId(f.canvasB.get());  // id 1
  CallLog log;
  LogSink sink(&log);
  sink.names = {{f.canvasA.get(), "A"}, {f.canvasB.get(), "B"}};
  DeferredFramePlan plan;
  // Bytes 0 to 23 are canvas 0's segment: its begin at 0, a begin for canvas 1 at 9, a 1D at 18
  // and the end at 19. Bytes 24 to 33 are the screen's segment, with a begin for canvas 0 and
  // another 1D. Ids are little endian, so 01000080 reads as 0x80000001. The misplaced begins and
  // the 1D after each must leave no line in the log.
  plan.commands = hex("29 00000080 00000000 29 01000080 00000000 1D 2A 00000080  29 00000080 00000000 1D");
  plan.canvases = f.session.canvases();
  plan.segments = {{0, 0, 0, 24, 1}, {1, 0, 24, 34, 0}};
  cmd::DeferredReplayState state;
  cmd::replayFramePlan(state, plan, sink);
  EXPECT_EQ(log.joined(), "begin A (00000000); end; accept 0");
}

TEST(FrameReplay, ReleaseTakesEffectAfterTheFramesDraws) {
  CallLog log;
  LogSink sink(&log);
  DeferredFramePlan plan;
  // The two makes take bytes 0 to 17 and the release bytes 18 to 30, ahead of the draw at 31. The
  // paint has id 0 in the stream but logs as paint1, because the log factory numbers all its
  // objects with one counter.
  plan.commands =
      hex("01 00000000 00000000  02 00000000 00000000 0B 00 000000 00000000 00000000 20 00000000 00000000 00000000 "
          "00000000");
  // The segment starts at 31, so the makes and the release lie outside it and are handled apart
  // from the screen's draws.
  plan.segments = {{1, 0, 31, 48, 0}};
  cmd::DeferredReplayState state;
  cmd::replayFramePlan(state, plan, sink);
  EXPECT_EQ(log.joined(), "make path0; make paint1; accept 0; screen.drawPath(path0, paint1)");
  EXPECT_EQ(state.paths.current(0), nullptr) << "released after the draw";
}

}  // namespace
}  // namespace deferred_testing

namespace deferred_testing {
namespace {

// A stream in hex, its segments and the exact text that the census must print for them.
struct CensusCase {
  const char* name;
  const char* commands;
  std::vector<cmd::DeferredSegment> segments;
  const char* traceFrom;  // null: unset
  const char* printed;
};

// Offsets follow from command sizes. In the first case the begin takes 9 bytes and the 1D one, so
// drawImage is at 10; it takes 17, so the end is at 27. In the trace case, starting from 1 skips
// the 1D at 0; the transform takes 25 bytes and puts modulateOpacity at 26. The cut drawPath has 3
// payload bytes of 16 and is not counted. 0x63 is the 99 of the last case, and the 1D behind it is
// not reached.
const CensusCase kCensus[] = {
    {"WithoutTraceOnlySegmentsImagesContentAndSummary",
     "29 00000080 00000000 1D 23 01000080 00 00 00 03 0000003F 00000000 2A 00000080 20 00000000 00000000 00000000 "
     "00000000",
     {{0, 0, 0, 32, 1}, {1, 0, 32, 49, 0}},
     nullptr,
     "ore: census2d: segment canvas id=0 bytes [0,32) of 49\n"
     "ore: census2d: segment screen id=0 bytes [32,49) of 49\n"
     "ore: census2d: 0 canvasContentBegin id=0x80000000\n"
     "ore: census2d: drawImage at byte 10 image=0x80000001 canvasFlag=1 blend=3 opacity=0.50\n"
     "ore: census2d: 27 canvasContentEnd id=0x80000000\n"
     "ore: census2d: drawImage x1 drawPath x1\n"},
    {"TraceFromAByteOffset",
     "1D 1F 0000803F 00000000 00000000 0000803F 0000A040 00000000 26 0000003F 1E",
     {},
     "1",
     "ore: census2d: 1 transform [1.000 0.000 0.000 1.000 5.0 0.0]\n"
     "ore: census2d: 26 modulateOpacity 0.500\n"
     "ore: census2d: 31 restore\n"
     "ore: census2d: drawImage x0 drawPath x0\n"},
    {"CutPayloadIsAnOverrun", "1D 20 000000", {}, nullptr, "ore: census2d: drawImage x0 drawPath x0 (OVERRUN)\n"},
    {"BadOpcodeStopsTheWalk",
     "1D 63 1D",
     {},
     nullptr,
     "ore: census2d: BAD OPCODE 99 at 1\nore: census2d: drawImage x0 drawPath x0\n"},
};

class Census2D : public testing::TestWithParam<CensusCase> {};

TEST_P(Census2D, Lines) {
  const CensusCase& c = GetParam();
  cmd::DeferredFramePlan plan;
  plan.commands = hex(c.commands);
  plan.segments = c.segments;
  setenv("ULVOSCENE_LOG_ORE", "1", 1);
  // Set or cleared for every case, since the environment lasts for the whole process and a value
  // from an earlier case would change what this one prints.
  if (c.traceFrom)
    setenv("ULVOSCENE_TRACE2D_FROM", c.traceFrom, 1);
  else
    unsetenv("ULVOSCENE_TRACE2D_FROM");
  testing::internal::CaptureStderr();
  cmd::LogRecorded2D(plan);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
  // The same plan is logged again in the same process, so the switch must be read on each call; a
  // value cached by the first call would fail here.
  unsetenv("ULVOSCENE_LOG_ORE");
  testing::internal::CaptureStderr();
  cmd::LogRecorded2D(plan);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silent without ULVOSCENE_LOG_ORE";
}

INSTANTIATE_TEST_SUITE_P(Cases, Census2D, testing::ValuesIn(kCensus),
                         [](const testing::TestParamInfo<CensusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deferred_testing
