// The recorder's rules (settings written on change, versions, ids and their
// reuse) and the session's routing into segments, with the release guards
// that may run on any thread.
#include <gtest/gtest.h>

#include <thread>

#include "ore/ore_test_support.hpp"
#include "recording_fixture.h"
#include "rive/scripting/pass_bind_state.hpp"

namespace deferred_testing {
namespace {

using cmd::DeferredSegment;

// Drives paints, paths and renderers through a Recording and checks the bytes and segments they
// leave in the session's stream. Calls append commands, resetFrame starts the next frame with just
// the queued releases in the stream, and closeOpenSegment must run before segments are compared.
// This helper cuts a stream down to its opcodes by stepping over one opcode byte and the payload
// size listed for it, so a wrong size would make payload read as opcodes.
std::vector<uint8_t> opcodes(const std::vector<uint8_t>& commands) {
  std::vector<uint8_t> ops;
  for (size_t at = 0; at < commands.size(); at += 1 + cmd::kPayloadSize[commands[at]]) ops.push_back(commands[at]);
  return ops;
}

// The comparison is with the last colour set, not with the default: going to red and back to
// 0xFF000000 writes two colour commands (17).
TEST(Recorder, ColourIsWrittenOnlyWhenItChanges) {
  Recording r;
  RenderPaint* paint = r.paint();
  const size_t made = r.stream().commands.size();
  paint->color(0xFF000000);  // the default
  EXPECT_EQ(r.stream().commands.size(), made);
  paint->color(0xFFFF0000);
  paint->color(0xFF000000);
  EXPECT_EQ(opcodes(r.stream().commands), (std::vector<uint8_t>{2, 17, 17}));
}

TEST(Recorder, EditAfterADrawInTheSameFrameMakesANewVersion) {
  Recording r;
  RenderPath* path = r.path();
  RenderPaint* paint = r.paint();
  path->moveTo(0, 0), path->lineTo(1, 0);
  r.screen->drawPath(path, paint);
  // The first draw still refers to the old points, so this edit goes to a copy: newVersion (43)
  // comes before the second addRawPath (14).
  path->moveTo(5, 5), path->lineTo(6, 5);
  r.screen->drawPath(path, paint);
  EXPECT_EQ(opcodes(r.stream().commands), (std::vector<uint8_t>{1, 2, 14, 32, 43, 14, 32}));
  const std::vector<uint8_t>& c = r.stream().commands;
  // After two makes (9 bytes each), an addRawPath (33) and a draw (17):
  // newVersion {path, index 0, version 1}; the second draw names version 1.
  const size_t newVersion = 9 + 9 + 33 + 17;
  EXPECT_EQ(std::vector<uint8_t>(c.begin() + newVersion, c.begin() + newVersion + 13),
            hex("2B 00 000000 00000000 01000000"));
  EXPECT_EQ(std::vector<uint8_t>(c.end() - 16, c.end()), hex("00000000 00000000 01000000 00000000"));
}

// A line that goes on with a contour already written cannot be appended (a
// written raw path starts with a move): the path is written again whole.
TEST(Recorder, ContinuedContourIsWrittenAgainWhole) {
  Recording r;
  RenderPath* path = r.path();
  path->moveTo(0, 0), path->lineTo(4, 0);
  r.screen->clipPath(path);
  // The clip has used the path in this frame, hence newVersion (43). The new version starts as a
  // copy, and rewind (12) empties it so that the first two points are not there twice.
  path->lineTo(4, 4);
  path->lineTo(4, 4);  // to the last point: dropped
  r.screen->clipPath(path);
  EXPECT_EQ(opcodes(r.stream().commands), (std::vector<uint8_t>{1, 14, 33, 43, 12, 14, 33}));
  // The last addRawPath: 3 verbs (move, line, line) and 3 points.
  const std::vector<uint8_t>& c = r.stream().commands;
  // The clipPath at the end is 9 bytes; the 16 before it are the path index, the two counts and a
  // zero word.
  EXPECT_EQ(std::vector<uint8_t>(c.end() - 9 - 16, c.end() - 9), hex("00000000 03000000 03000000 00000000"));
}

TEST(Recorder, EditOfAPathDrawnInAnEarlierFrameMakesNoNewVersion) {
  Recording r;
  RenderPath* path = r.path();
  RenderPaint* paint = r.paint();
  r.screen->drawPath(path, paint);
  // The reset drops the recorded draw that needed the old contents, so the path can be edited in
  // place.
  r.session.resetFrame();
  path->rewind();
  EXPECT_EQ(opcodes(r.stream().commands), (std::vector<uint8_t>{12}));
}

TEST(Recorder, RestoreWithNothingSavedWritesNothing) {
  Recording r;
  r.screen->transform(Mat2D::fromScale(2, 2));
  r.screen->restore();
  EXPECT_EQ(opcodes(r.stream().commands), (std::vector<uint8_t>{31}));
  EXPECT_EQ(r.screen->currentMatrix(), Mat2D::fromScale(2, 2));
}

TEST(Recorder, CanvasImageKeepsItsExternalIdForTheFrame) {
  Recording r;
  rcp<RenderImage> image = r.session.canvasImage(r.canvasA.get());
  r.screen->drawImage(image.get(), {}, BlendMode::srcOver, 1);
  r.screen->drawImage(image.get(), {}, BlendMode::srcOver, 1);
  const std::vector<uint8_t>& c = r.stream().commands;
  // An external id has its top bit set: canvas 0 is 0x80000000, stored low byte first.
  EXPECT_EQ(std::vector<uint8_t>(c.begin() + 1, c.begin() + 5), hex("00000080"));
  // A drawImage takes 17 bytes, so the second one's id starts at 17 + 1.
  EXPECT_EQ(std::vector<uint8_t>(c.begin() + 18, c.begin() + 22), hex("00000080"));
}

TEST(Recorder, ReleasedIndexIsReusedWithTheNextGeneration) {
  Recording r;
  r.path();
  r.paths.clear();
  // The queued release is written here, ahead of the make that takes index 0 again; generation 1
  // tells the new path from the old.
  r.session.resetFrame();
  r.path();
  EXPECT_EQ(r.stream().commands, hex("0B 00 000000 00000000 00000000  01 00000000 01000000"));
}

TEST(Recorder, ARefusedPipelineIsReportedOncePerFrame) {
  Recording r;
  const rcp<rive::ore::Pipeline> pipeline = make_rcp<rive::ore::testing::FakePipeline>(rive::ore::PipelineDesc{});
  // Each call makes a fresh pass, so what was already said has to be remembered in the frame
  // layer's refusedPipelines, until the reset.
  auto reportOnANewPass = [&] {
    rive::PassBindState pass;
    pass.refusePipeline(pipeline.get());
    return rive::reportRefusedPipeline(&r.session.deferredFrameLayer()->refusedPipelines, pass, "RenderPass::draw",
                                       "draws");
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reportOnANewPass(), 0);
  EXPECT_EQ(reportOnANewPass(), 1) << "the frame has reported this pipeline";
  r.session.resetFrame();
  EXPECT_EQ(reportOnANewPass(), 0) << "a new frame reports it again";
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "rive ore: RenderPass::draw: setPipeline was refused; this pass's draws are skipped until a pipeline is "
      "accepted (said once for this pipeline)\n";
  EXPECT_EQ(printed, line + line);
}

TEST(Recorder, ForeignObjectsAreNotDrawn) {
  Recording r, other;
  RenderPaint* paint = r.paint();
  // An index has meaning just in the stream that made it; in r, this path's index could name
  // another object or none.
  RenderPath* foreign = other.path();
  const size_t before = r.stream().commands.size();
  testing::internal::CaptureStderr();
  r.screen->drawPath(foreign, paint);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.stream().commands.size(), before);
  // The line is printed at most 16 times per process, so it may be used up.
  if (!err.empty()) {
    EXPECT_EQ(err,
              "rive deferred: drawPath with a foreign resource (made by a different factory), draw will be "
              "dropped\n");
  }
}

struct RouteCase {
  const char* name;
  std::function<void(Recording&)> draw;
  // Each is {0 for a canvas or 1 for the screen, canvas index, first byte, end byte (exclusive),
  // begin flag}. The flag is 1 when beginCanvasContent opened the segment, and 0 for the screen
  // and for a canvas reopened after an interruption.
  std::vector<DeferredSegment> segments;
};

// Offsets: a save is 1 byte, canvasContentBegin 9, canvasContentEnd 5.
const RouteCase kRoutes[] = {
    {"CanvasScreenCanvasScreen",
     [](Recording& r) {
       // Begin 9, save 1, restore 1 and end 5 bytes give the first segment, [0, 16).
       r.session.beginCanvasContent(r.canvasA.get(), 0xFF0000FF)->save();
       r.session.endCanvasContent(r.canvasA.get());  // restore
       r.screen->save();
       r.session.beginCanvasContent(r.canvasA.get(), 0xFF0000FF);  // canvas id 0 again
       // Drawing on the screen closes the open canvas segment first: 17 + 9 + 5 = 31, and the save
       // takes [31, 32).
       r.screen->save();
     },
     {{0, 0, 0, 16, 1}, {1, 0, 16, 17, 0}, {0, 0, 17, 31, 1}, {1, 0, 31, 32, 0}}},
    {"BeginWhileOpenClosesTheSegment",
     [](Recording& r) {
       r.session.beginCanvasContent(r.canvasA.get(), 0)->save();
       // Closes the first segment with an end but no restore for its open save: 9 + 1 + 5 = 15.
       // The second segment then runs to 15 + 9 + 5 = 29.
       r.session.beginCanvasContent(r.canvasA.get(), 0);
     },
     {{0, 0, 0, 15, 1}, {0, 0, 15, 29, 1}}},
    {"NestedContentReturnsToTheOuterCanvasThenTheScreen",
     [](Recording& r) {
       r.screen->save();
       r.session.beginCanvasContent(r.canvasA.get(), 0)->save();
       r.session.beginCanvasContent(r.canvasB.get(), 0)->save();
       r.session.endCanvasContent(r.canvasB.get());
       // Canvas A still has an open save when B ends, so A is opened again just to take its
       // restore: 9 + 1 + 5 = 15 bytes, from 32 to 47.
       r.session.endCanvasContent(r.canvasA.get());
       r.screen->save();
     },
     {{1, 0, 0, 1, 0}, {0, 0, 1, 16, 1}, {0, 1, 16, 32, 1}, {0, 0, 32, 47, 0}, {1, 0, 47, 48, 0}}},
    {"EmptyScreenSegmentIsDroppedEmptyCanvasSegmentKept",
     [](Recording& r) {
       r.screen->save();
       r.screen->restore();  // restore pops: one more command
       r.session.beginCanvasContent(r.canvasA.get(), 0);
       r.session.endCanvasContent(r.canvasA.get());
     },
     {{1, 0, 0, 2, 0}, {0, 0, 2, 16, 1}}},
};

class Routing : public testing::TestWithParam<RouteCase> {};

TEST_P(Routing, Segments) {
  Recording r;
  GetParam().draw(r);
  // A canvas segment may still be open here; closing it writes its end command and fixes its end
  // offset.
  r.session.closeOpenSegment();
  EXPECT_EQ(r.session.segments(), GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P(Cases, Routing, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST(Routing, ReopenedCanvasSegmentCarriesItsClearColourAndNoBeginFlag) {
  Recording r;
  Renderer* a = r.session.beginCanvasContent(r.canvasA.get(), 0xFF0000FF);
  r.screen->save();
  // The renderer from the first begin still works after the screen has drawn; it reopens canvas A
  // by itself.
  a->save();
  r.session.closeOpenSegment();
  const std::vector<uint8_t>& c = r.stream().commands;
  // begin A, end A, save (screen), begin A with the stored colour, save, end A
  EXPECT_EQ(c, hex("29 00000080 FF0000FF 2A 00000080 1D 29 00000080 FF0000FF 1D 2A 00000080"));
  ASSERT_EQ(r.session.segments().size(), 3u);
  EXPECT_EQ(r.session.segments()[2], (DeferredSegment{0, 0, 15, 30, 0}));
}

TEST(Session, BothFormsOfTheCanvasHostAreTheSession) {
  cmd::DeferredSession session;
  const Factory& asConst = session;
  EXPECT_EQ(session.canvasHost(), static_cast<CanvasHost*>(&session));
  EXPECT_EQ(asConst.canvasHost(), static_cast<CanvasHost*>(&session));
}

TEST(ReleaseGuard, PathDyingAfterItsSessionPostsNothing) {
  rcp<RenderPath> survivor;
  {
    cmd::DeferredSession session;
    survivor = session.makeEmptyRenderPath();
  }
  survivor->moveTo(1, 1);  // records into the orphaned stream it shares
  survivor.reset();        // the stream is no longer registered: dropped
}

TEST(ReleaseGuard, ReleasesPostedFromOtherThreadsWhileStreamsComeAndGo) {
  constexpr int kPaths = 200;
  cmd::DeferredSession kept;
  std::vector<rcp<RenderPath>> keptPaths, goingPaths;
  auto going = std::make_unique<cmd::DeferredSession>();
  for (int i = 0; i < kPaths; ++i) keptPaths.push_back(kept.makeEmptyRenderPath());
  for (int i = 0; i < kPaths; ++i) goingPaths.push_back(going->makeEmptyRenderPath());
  std::thread a([&] { keptPaths.clear(); });
  std::thread b([&] { goingPaths.clear(); });
  // This may fall before, between or after the releases on the other thread, so nothing is
  // expected of this session's stream.
  going.reset();  // unregistered while its resources die on the other thread
  a.join(), b.join();
  // Both threads are joined first, so all 200 releases are queued; at 13 bytes each the new stream
  // holds 2600.
  kept.resetFrame();
  EXPECT_EQ(kept.stream().commands.size(), size_t(kPaths) * 13);
  EXPECT_EQ(opcodes(kept.stream().commands), std::vector<uint8_t>(kPaths, 11));
}

}  // namespace
}  // namespace deferred_testing
