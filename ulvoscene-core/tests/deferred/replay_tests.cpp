// The 2D replay over damaged and tricky streams: bad opcodes and cut
// payloads stop the span, unknown or released handles drop the draw and
// count it, ranges past the blobs read as empty, and versions hand each draw
// the object it was recorded with.
#include <gtest/gtest.h>

// A namespace of the system's name inside rive, declared first as some headers
// do: the stream headers still find the text hash they name.
namespace rive::ulvo {}

#include "recording_fixture.h"

namespace deferred_testing {
namespace {

struct BadInput;
// GoogleTest finds this by argument-dependent lookup and prints a failing row by its name instead
// of its raw bytes.
void PrintTo(const BadInput& c, std::ostream* os);

struct BadInput {
  const char* name;
  const char* commands;
  // 0 runs the whole stream, 1 runs the makes and edits without the draws, 2 runs the draws alone.
  uint8_t passKind;
  // What run returns: false when the span stops early, still true when a draw is merely dropped.
  bool completes;
  const char* log;
  uint32_t dropped;
  const char* message;  // the ABORT line, or "" for none
};

// Handles: a path and a paint made at index 0, generation 0.
#define MAKE_PATH_AND_PAINT "01 00000000 00000000  02 00000000 00000000 "
// Opcode 20, the path and paint indexes, then a version for each, all as 32-bit little-endian
// numbers. The log shows paint1 for paint index 0 because the log factory numbers objects of all
// kinds with one counter.
#define DRAW_0_0 "20 00000000 00000000 00000000 00000000 "

// Each row is an opcode byte followed by its payload. In "1D 1D FF 1D" two saves run, FF at byte 2
// stops the span and the last save never runs. A last good opcode of 255 means none came before.
// In "1D 02 000000" the missing payload bytes read as zero, so the paint is still made before the
// stop, and the message gives byte 2, where the payload starts. Out-of-range enumerators are
// replaced: join 9 becomes 0 and style 7 becomes 1. The mesh row asks for counts of 2 and 4 from
// buffers of 8, 8 and 6 bytes.
const BadInput kBadInput[] = {
    {"OnlyAnOpcodeOutOfRange", "2D", 0, false, "", 0,
     "rive replay ABORT: opcode 45 at byte 0 of 1, last good opcode 255 at byte 0\n"},
    {"OpcodeOutOfRangeAfterGoodOnes", "1D 1D FF 1D", 0, false, "screen.save; screen.save", 0,
     "rive replay ABORT: opcode 255 at byte 2 of 4, last good opcode 29 at byte 1\n"},
    {"CutPayloadRunsOnZerosThenStops", "1D 02 000000", 0, false, "screen.save; make paint0", 0,
     "rive replay ABORT: payload overrun at byte 2 of 5\n"},
    {"CutPayloadOfASkippedCommandDoesNotRun", "02 00", 2, false, "", 0,
     "rive replay ABORT: payload overrun at byte 1 of 2\n"},
    {"DrawOfHandlesNeverMade", "20 05000000 07000000 00000000 00000000", 0, true, "", 1, ""},
    {"DrawOfAReleasedPath", MAKE_PATH_AND_PAINT "0B 00 000000 00000000 00000000 " DRAW_0_0, 0, true,
     "make path0; make paint1", 1, ""},
    {"ReleaseOfAnotherGenerationLeavesTheEntry", MAKE_PATH_AND_PAINT "0B 00 000000 00000000 01000000 " DRAW_0_0, 0,
     true, "make path0; make paint1; screen.drawPath(path0, paint1)", 0, ""},
    {"ReleaseOfAnUnknownKindIsIgnored", MAKE_PATH_AND_PAINT "0B 09 000000 00000000 00000000 " DRAW_0_0, 0, true,
     "make path0; make paint1; screen.drawPath(path0, paint1)", 0, ""},
    {"DrawOfAVersionNeverMade", MAKE_PATH_AND_PAINT "20 00000000 00000000 03000000 00000000", 0, true,
     "make path0; make paint1", 1, ""},
    {"IndexPastTheTableEndIsNotStored",
     "01 05000000 00000000  02 00000000 00000000 20 05000000 00000000 00000000 00000000", 0, true,
     "make path0; make paint1", 1, ""},
    {"BlobRangesPastTheEndReadAsEmpty",
     "00 00000000 00000000 0001000000000000 0800000000000000 02000000 02000000 0000000000000000", 0, true,
     "make path0(0 verbs, 0 points, rule 0)", 0, ""},
    {"GradientCountThatOverflowsMakesNothing",
     "03 00000000 00000000 00000000 00000000 00000000 00000000 0000000000000000 0000000000000000 FFFFFFFFFFFFFFFF", 0,
     true, "", 0, ""},
    {"EnumeratorsOutOfRangeAreClamped", "02 00000000 00000000  13 00000000 09 000000  10 00000000 07 000000", 0, true,
     "make paint0; paint0.join(0); paint0.style(1)", 0, ""},
    {"SettingOfAnUnmadePaintDoesNothing", "11 04000000 FF0000FF", 0, true, "", 0, ""},
    {"ContentEndWithoutBeginReturnsToTheScreen", "2A 00000080 1D", 0, true, "screen.save", 0, ""},
    {"ContentBeginWithoutEndDrawsIntoTheCanvas", "29 03000080 00000000 1D", 0, true,
     "begin canvas 3 (00000000); canvas3.save", 0, ""},
    {"RestoreWithoutSaveIsIgnored", "1E 1D 1E 1E", 0, true, "screen.save; screen.restore", 0, ""},
    {"ImageDrawOfAnUnmadeImage", "23 03000000 00 00 00 03 0000803F 00000000", 0, true, "", 1, ""},
    {"MeshCountsPastTheBuffersAreDropped",
     "06 00000000 00000000 0000000000000000 00000000 00000000 0000000000000000 "
     "07 00000000 00000000 01 00 0000 08000000  07 01000000 00000000 01 00 0000 08000000 "
     "07 02000000 00000000 00 00 0000 06000000 "
     "24 00000000 00000000 01000000 02000000 00000000 00000000 00000000 02000000 04000000 00 00 00 03 0000803F "
     "00000000",
     0, true, "make image0(0 bytes); make buffer1(1, 0, 8); make buffer2(1, 0, 8); make buffer3(0, 0, 6)", 1, ""},
    {"BufferContentsPastTheBlobsDoNothing",
     "07 00000000 00000000 01 00 0000 04000000  08 0000000000000000 00000000 04000000", 0, true,
     "make buffer0(1, 0, 4)", 0, ""},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class DamagedStream : public testing::TestWithParam<BadInput> {};

// Replays one row into a fresh LogReplay, so no handles carry over, then compares the return
// value, the calls, the drop count and stderr.
TEST_P(DamagedStream, EndsTheSpanOrDropsTheDraw) {
  const BadInput& c = GetParam();
  LogReplay replay;
  testing::internal::CaptureStderr();
  // The blobs are empty, so a row that names a non-empty blob range reaches past their end.
  const bool completed = replay.run(hex(c.commands), {}, c.passKind);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(completed, c.completes);
  EXPECT_EQ(replay.log.joined(), c.log);
  EXPECT_EQ(replay.dropped, c.dropped);
  // An abort must match to the letter. Otherwise only the word ABORT is ruled out, as a dropped
  // draw may write its own line to stderr.
  if (*c.message) {
    EXPECT_EQ(err, c.message);
  } else {
    EXPECT_EQ(err.find("ABORT"), std::string::npos) << err;
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedStream, testing::ValuesIn(kBadInput),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(Replay, DroppedDrawWithoutACounterIsDroppedSilently) {
  LogReplay replay;
  // Takes away the counter set by the constructor; with null the drop is neither counted nor
  // reported.
  replay.options.droppedDraws = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(replay.run(hex(MAKE_PATH_AND_PAINT "0B 00 000000 00000000 00000000 " DRAW_0_0), {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(replay.log.joined(), "make path0; make paint1");
}

TEST(Replay, DroppedDrawsAreReportedAtTheFirstAndEvery120th) {
  LogReplay replay;
  std::string commands;
  // No handle is made, so all 121 draws drop. Draws 1 and 121 are reported, which makes 121 the
  // shortest stream that shows the second line. Opcode 32 in the message is hex 20.
  for (int i = 0; i < 121; ++i) commands += DRAW_0_0;
  testing::internal::CaptureStderr();
  replay.run(hex(commands.c_str()), {});
  const std::string line = "rive replay: dropped draw opcode=32 handles=0,0 (unresolved at replay)\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  EXPECT_EQ(replay.dropped, 121u);
}

TEST(Replay, DrawPassRunsOnlyDraws) {
  const std::vector<uint8_t> stream = hex(MAKE_PATH_AND_PAINT DRAW_0_0);
  LogReplay replay;
  // On an empty state the draw pass skips the two makes, so its draw finds no path or paint and is
  // dropped.
  replay.run(stream, {}, 2);
  EXPECT_EQ(replay.log.joined(), "");
  EXPECT_EQ(replay.dropped, 1u);
  // The edit pass fills the state, and the draw pass below then finds the objects there. Clearing
  // the log between them leaves just the draw to compare.
  replay.run(stream, {}, 1);
  replay.log.lines.clear();
  replay.run(stream, {}, 2);
  EXPECT_EQ(replay.log.joined(), "screen.drawPath(path0, paint1)");
}

// Edits all run before any draw: the first draw still gets the path as it was.
TEST(Replay, DrawBeforeAnEditGetsTheCopyMadeBeforeIt) {
  Recording r;
  RenderPath* path = r.path();
  RenderPaint* paint = r.paint();
  path->moveTo(0, 0), path->lineTo(4, 0);
  // This draw is recorded with version 0 of the path. The lineTo after it starts version 1, which
  // the second draw names.
  r.screen->drawPath(path, paint);
  path->lineTo(4, 4);
  r.screen->drawPath(path, paint);

  LogReplay replay;
  // Both passes must go through the same LogReplay, since the second one looks up the versions the
  // first one stored.
  replay.run(r.stream().commands, r.stream().blobs, 1);
  replay.log.lines.clear();
  replay.run(r.stream().commands, r.stream().blobs, 2);
  // The names follow the order of making: path0, paint1, then path2, the object that holds the
  // path after the late edit.
  EXPECT_EQ(replay.log.joined(), "screen.drawPath(path0, paint1); screen.drawPath(path2, paint1)");
  // Looks up index 0 by version: version 0 keeps the 2 points of the first draw, version 1 has all
  // 3.
  auto* older = dynamic_cast<LogPath*>(replay.state.paths.find(0, 0));
  auto* current = dynamic_cast<LogPath*>(replay.state.paths.find(0, 1));
  ASSERT_TRUE(older && current);
  EXPECT_EQ(older->raw.points().size(), 2u);
  EXPECT_EQ(current->raw.points().size(), 3u);
}

TEST(Replay, SaveDepthsAreKeptPerRendererForTheFrame) {
  LogReplay replay;
  std::unordered_map<Renderer*, int> depths;
  // Two saves in one run and three restores in the next share this map, so two restores pass and
  // the third is ignored. With depths counted afresh in each run, all three would be ignored.
  replay.options.saveDepths = &depths;
  replay.run(hex("1D 1D"), {});
  replay.run(hex("1E 1E 1E"), {});
  EXPECT_EQ(replay.log.joined(), "screen.save; screen.save; screen.restore; screen.restore");
}

TEST(Replay, ImagePaintWaitsForTheFilterAndIsRetried) {
  LogReplay replay;
  bool ready = false;
  // Captures ready by reference, so setting it later changes the answer without replacing the
  // callback. Null means the filtered image isn't there yet.
  replay.options.filterImage = [&](RenderImage* image) { return ready ? image : nullptr; };
  replay.run(hex("06 00000000 00000000 0000000000000000 00000000 00000000 0000000000000000 "
                 "02 00000000 00000000 "
                 "1B 00000000 00000000 00 00 00 00 0000803F 00000000 00000000 0000803F 00000000 00000000"),
             {});
  // The list holds the paint's table index, 0, while the log calls the same paint paint1.
  EXPECT_EQ(replay.state.waitingImagePaints, std::vector<uint32_t>{0});
  ready = true;
  replay.log.lines.clear();
  // No stream is passed: the image, sampler and matrix come from what the state kept. 0000803F is
  // 1.0 as a little-endian float, which gives the identity matrix in the log. A paint that gets
  // its image leaves the waiting list.
  cmd::retryPendingImagePaints(replay.state, replay.options);
  EXPECT_EQ(replay.log.joined(), "paint1.image(image0, 0 0 0, [1 0 0 1 0 0])");
  EXPECT_TRUE(replay.state.waitingImagePaints.empty());
}

}  // namespace
}  // namespace deferred_testing
