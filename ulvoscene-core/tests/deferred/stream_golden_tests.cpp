// Golden bytes of every 2D opcode, worked out by hand from the stream's
// layout (little-endian fields, no alignment), written by the recorder and
// read back by the replay into the log fakes.
#include <gtest/gtest.h>

#include <functional>

#include "recording_fixture.h"

namespace deferred_testing {
namespace {

// Checks the exact bytes of the 2D commands and what they turn into on replay. Each table entry
// has a setup that prepares the recording, an act whose commands are compared with hand-written
// hex, and the log lines expected from replaying them. One LogReplay runs the setup and then the
// act, so the act finds the setup's objects. A second test walks the same hex to prove that no
// opcode lacks an entry, and the last two check how blobs are padded to 8 bytes.
struct Golden {
  const char* name;
  std::function<void(Recording&)> setup;
  std::function<void(Recording&)> act;
  // Hex of the commands that act adds, opcode first; the spaces just part the fields. Numbers are
  // stored low byte first, so 10.0f (0x41200000) reads 00002041.
  const char* bytes;
  // Log lines of the same commands, joined by a semicolon and a space. The log numbers objects in
  // one row across kinds, while the stream counts each kind from 0: in drawImageMesh the buffers
  // made after image0 are buffer1, buffer2 and buffer3, but their indices in the bytes are 0, 1
  // and 2.
  const char* replayed;
};

// gtest finds this overload when it prints a parameter; without it a failure would show the
// struct's raw bytes.
void PrintTo(const Golden& golden, std::ostream* os) { *os << golden.name; }

void none(Recording&) {}

const Golden kGolden[] = {
    {"makeRenderPath", none,
     [](Recording& r) { r.paths.push_back(r.session.makeRenderPath(twoPointPath(), FillRule::evenOdd)); },
     "00 00000000 00000000 0000000000000000 0800000000000000 02000000 02000000 0100000000000000",
     "make path0(2 verbs, 2 points, rule 1)"},
    {"makeEmptyRenderPath", none, [](Recording& r) { r.path(); }, "01 00000000 00000000", "make path0"},
    {"makeRenderPaint", none, [](Recording& r) { r.paint(); }, "02 00000000 00000000", "make paint0"},
    {"makeLinearGradient", none,
     [](Recording& r) {
       const ColorInt colors[] = {0xFF0000FF};
       const float stops[] = {0};
       // One colour takes 4 bytes of blob and the stops are aligned to 8, hence the offsets 0 and
       // 8 in the command, followed by the count 1.
       r.shaders.push_back(r.session.makeLinearGradient(0, 0, 10, 0, colors, stops, 1));
     },
     "03 00000000 00000000 00000000 00000000 00002041 00000000 0000000000000000 0800000000000000 "
     "0100000000000000",
     "make shader0(linear 0,0 10,0; ff0000ff@0)"},
    {"makeRadialGradient", none,
     [](Recording& r) {
       const ColorInt colors[] = {0xFF00FF00, 0xFFFF0000};
       const float stops[] = {0, 1};
       // Two colours fill 8 bytes, so the stops start at 8 with no padding. The count 2 stands
       // before the two offsets here, not after them as in the linear gradient.
       r.shaders.push_back(r.session.makeRadialGradient(1, 2, 0.5f, colors, stops, 2));
     },
     "04 00000000 00000000 0000803F 00000040 0000003F 02000000 0000000000000000 0800000000000000",
     "make shader0(radial 1,2 r0.5; ff00ff00@0 ffff0000@1)"},
    {"makeAngularGradient", none,
     [](Recording& r) {
       const ColorInt colors[] = {0xFFFFFFFF};
       const float stops[] = {0.5f};
       r.shaders.push_back(r.session.makeAngularGradient(colors, stops, 1));
     },
     "05 00000000 00000000 00000000 01000000 0000000000000000 0800000000000000",
     "make shader0(angular ; ffffffff@0.5)"},
    {"decodeImage", none, [](Recording& r) { r.image(); },
     "06 00000000 00000000 0000000000000000 18000000 03000000 0200000000000000", "make image0(24 bytes)"},
    {"makeRenderBuffer", none,
     [](Recording& r) {
       r.buffers.push_back(
           r.session.makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::mappedOnceAtInitialization, 12));
     },
     "07 00000000 00000000 00 01 0000 0C000000", "make buffer0(0, 1, 12)"},
    {"bufferContents", [](Recording& r) { r.buffer(RenderBufferType::vertex, 4); },
     [](Recording& r) {
       // The four bytes go to the blobs; the command carries their size, 4, and the log shows only
       // the first, ab.
       auto* bytes = static_cast<uint8_t*>(r.buffers[0]->map());
       bytes[0] = 0xAB, bytes[1] = 1, bytes[2] = 2, bytes[3] = 3;
       r.buffers[0]->unmap();
     },
     "08 0000000000000000 00000000 04000000", "buffer0.unmap(ab..)"},
    {"makeImageMeshInstances", none, [](Recording& r) { r.instances.push_back(r.session.makeImageMeshInstances(2)); },
     "09 00000000 00000000 02000000", "make instances0(2)"},
    {"instancesContents", [](Recording& r) { r.instances.push_back(r.session.makeImageMeshInstances(1)); },
     [](Recording& r) { r.instances[0]->touched(); }, "0A 0000000000000000 00000000 01000000", "instances0.touched(1)"},
    {"releaseResource", [](Recording& r) { r.path(); },
     [](Recording& r) {
       r.paths.clear();
       // The release is written at the start of the next frame, so this entry's bytes are a whole
       // new stream rather than the tail of the old one. Replaying it logs nothing.
       r.session.resetFrame();
     },
     "0B 00 000000 00000000 00000000", ""},
    {"rewind", [](Recording& r) { r.path(); }, [](Recording& r) { r.paths[0]->rewind(); }, "0C 00000000",
     "path0.rewind"},
    {"fillRule", [](Recording& r) { r.path(); }, [](Recording& r) { r.paths[0]->fillRule(FillRule::evenOdd); },
     "0D 00000000 01 000000", "path0.fillRule(1)"},
    {"addRawPath", [](Recording& r) { r.path(); }, [](Recording& r) { r.paths[0]->addRawPath(twoPointPath()); },
     "0E 0000000000000000 0800000000000000 00000000 02000000 02000000 00000000", "path0.addRawPath(2 verbs, 2 points)"},
    {"addRenderPath", [](Recording& r) { r.path(), r.path(); },
     [](Recording& r) { r.paths[0]->addRenderPath(r.paths[1].get(), Mat2D::fromTranslate(5, 0)); },
     "0F 00000000 01000000 0000803F 00000000 00000000 0000803F 0000A040 00000000",
     "path0.addRenderPath(path1, [1 0 0 1 5 0])"},
    {"style", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->style(RenderPaintStyle::stroke); },
     "10 00000000 00 000000", "paint0.style(0)"},
    {"color", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->color(0xFF336699); },
     "11 00000000 996633FF", "paint0.color(ff336699)"},
    {"thickness", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->thickness(2); },
     "12 00000000 00000040", "paint0.thickness(2)"},
    {"join", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->join(StrokeJoin::round); },
     "13 00000000 01 000000", "paint0.join(1)"},
    {"cap", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->cap(StrokeCap::square); },
     "14 00000000 02 000000", "paint0.cap(2)"},
    {"strokeAlignment", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->strokeAlignment(0); },
     "15 00000000 00 000000", "paint0.strokeAlignment(0)"},
    {"feather", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->feather(0.5f); },
     "16 00000000 0000003F", "paint0.feather(0.5)"},
    {"paintAmount", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->paintAmount(1); },
     "17 00000000 0000803F", "paint0.paintAmount(1)"},
    {"blendMode", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->blendMode(BlendMode::multiply); },
     "18 00000000 18 000000", "paint0.blendMode(24)"},
    {"shader",
     [](Recording& r) {
       r.paint();
       const ColorInt colors[] = {0xFF000000};
       const float stops[] = {0};
       r.shaders.push_back(r.session.makeLinearGradient(0, 0, 1, 0, colors, stops, 1));
     },
     [](Recording& r) { r.paints[0]->shader(r.shaders[0]); }, "19 00000000 00000000", "paint0.shader(shader1)"},
    {"shaderTransform", [](Recording& r) { r.paint(); },
     [](Recording& r) { r.paints[0]->setGradientTransform(Mat2D::fromScale(2, 2)); },
     "1A 00000000 00000040 00000000 00000000 00000040 00000000 00000000", "paint0.shaderTransform([2 0 0 2 0 0])"},
    {"image", [](Recording& r) { r.paint(), r.image(); },
     [](Recording& r) {
       // Repeat, mirror and nearest become the bytes 01 02 01, one zero byte follows, then the six
       // floats of the identity matrix.
       r.paints[0]->image(r.images[0], {ImageWrap::repeat, ImageWrap::mirror, ImageFilter::nearest}, Mat2D());
     },
     "1B 00000000 00000000 01 02 01 00 0000803F 00000000 00000000 0000803F 00000000 00000000",
     "paint0.image(image1, 1 2 1, [1 0 0 1 0 0])"},
    {"invalidateStroke", [](Recording& r) { r.paint(); }, [](Recording& r) { r.paints[0]->invalidateStroke(); },
     "1C 00000000", "paint0.invalidateStroke"},
    {"save", none, [](Recording& r) { r.screen->save(); }, "1D", "screen.save"},
    {"restore", [](Recording& r) { r.screen->save(); }, [](Recording& r) { r.screen->restore(); }, "1E",
     "screen.restore"},
    {"transform", none, [](Recording& r) { r.screen->transform(Mat2D::fromTranslate(1, 2)); },
     "1F 0000803F 00000000 00000000 0000803F 0000803F 00000040", "screen.transform([1 0 0 1 1 2])"},
    {"drawPath", [](Recording& r) { r.path(), r.paint(); },
     [](Recording& r) { r.screen->drawPath(r.paths[0].get(), r.paints[0].get()); },
     "20 00000000 00000000 00000000 00000000", "screen.drawPath(path0, paint1)"},
    {"clipPath", [](Recording& r) { r.path(); }, [](Recording& r) { r.screen->clipPath(r.paths[0].get()); },
     "21 00000000 00000000", "screen.clipPath(path0)"},
    {"clipPathWithOptions", [](Recording& r) { r.path(); },
     [](Recording& r) {
       // The first option is stored as a float (2 is 00000040), the other three as single bytes
       // with one zero byte after them.
       r.screen->clipPathWithOptions(r.paths[0].get(), {2, 1, 2, 0});
     },
     "22 00000000 00000000 00000040 01 02 00 00", "screen.clipPathWithOptions(path0, 2 1 2 0)"},
    {"drawImage", [](Recording& r) { r.image(); },
     [](Recording& r) { r.screen->drawImage(r.images[0].get(), {}, BlendMode::srcOver, 0.5f, 7); },
     "23 00000000 00 00 00 03 0000003F 07000000", "screen.drawImage(image0, 0 0 0, 3, 0.5, 7)"},
    {"drawImageMesh",
     [](Recording& r) {
       r.image();
       // Sized for the draw's 4 vertices and, below, its 6 indices: 32 / 4 = 8 bytes, or two
       // floats, a vertex and 12 / 6 = 2 bytes an index.
       r.buffer(RenderBufferType::vertex, 32), r.buffer(RenderBufferType::vertex, 32);
       r.buffer(RenderBufferType::index, 12);
     },
     [](Recording& r) {
       r.screen->drawImageMesh(r.images[0].get(), {}, r.buffers[0], r.buffers[1], r.buffers[2], 4, 6,
                               BlendMode::srcOver, 1, 0);
     },
     "24 00000000 00000000 01000000 02000000 00000000 00000000 00000000 04000000 06000000 00 00 00 03 0000803F "
     "00000000",
     "screen.drawImageMesh(image0, buffer1 buffer2 buffer3, 4 6, 3, 1, 0)"},
    {"drawImageMeshInstanced",
     [](Recording& r) {
       r.image();
       r.buffer(RenderBufferType::vertex, 32), r.buffer(RenderBufferType::vertex, 32);
       r.buffer(RenderBufferType::index, 12);
       r.instances.push_back(r.session.makeImageMeshInstances(1));
     },
     [](Recording& r) {
       r.screen->drawImageMeshInstanced(r.images[0].get(), {}, r.buffers[0], r.buffers[1], r.buffers[2], 4, 6,
                                        r.instances[0]);
     },
     "25 00000000 00000000 01000000 02000000 00000000 00000000 00000000 04000000 06000000 00000000 00000000 "
     "00 00 00 00",
     "screen.drawImageMeshInstanced(image0, 4 6, instances4)"},
    {"modulateOpacity", none, [](Recording& r) { r.screen->modulateOpacity(0.5f); }, "26 0000003F",
     "screen.modulateOpacity(0.5)"},
    {"modulateColor", none, [](Recording& r) { r.screen->modulateColor(0xFF00FF00, true); }, "27 00FF00FF 01000000",
     "screen.modulateColor(ff00ff00, 1)"},
    {"applyLayerMask", [](Recording& r) { r.image(); },
     [](Recording& r) {
       const uint8_t sampler[3] = {1, 1, 0};
       r.screen->applyLayerMask(r.images[0].get(), sampler, 2);
     },
     "28 00000000 01 01 00 02", "screen.applyLayerMask(image0, 1 1 0, 2)"},
    {"canvasContentBeginEnd", none,
     [](Recording& r) {
       Renderer* canvas = r.session.beginCanvasContent(r.canvasA.get(), 0xFF112233);
       canvas->save();
       // The save is still open, so the end writes a restore (1E) ahead of its own command (2A).
       r.session.endCanvasContent(r.canvasA.get());
     },
     "29 00000080 332211FF 1D 1E 2A 00000080", "begin canvas 0 (ff112233); canvas0.save; canvas0.restore"},
    {"newVersion",
     [](Recording& r) {
       r.path(), r.paint();
       // Without this draw the rewind in act would be the single command 0C. The draw still needs
       // the old contents, so the edit gets version 1, which the replay makes as a new object,
       // path2, filled from path0 before the rewind.
       r.screen->drawPath(r.paths[0].get(), r.paints[0].get());
     },
     [](Recording& r) { r.paths[0]->rewind(); }, "2B 00 000000 00000000 01000000 0C 00000000",
     "make path2; path2.addRenderPath(path0, [1 0 0 1 0 0]); path2.fillRule(0); path2.rewind"},
    {"sampledCanvas",
     [](Recording& r) {
       r.path(), r.paint();
       r.canvasRenderer = r.session.beginCanvasContent(r.canvasA.get(), 0);
       // The paint samples canvas B while canvas A is being drawn, so the draw is followed by 2C
       // with B's id, 0x80000001. Act's bytes hold no begin command, so the replay's second run
       // logs the draw on the screen.
       r.paints[0]->image(r.session.canvasImage(r.canvasB.get()), {}, Mat2D());
     },
     [](Recording& r) { r.canvasRenderer->drawPath(r.paths[0].get(), r.paints[0].get()); },
     "20 00000000 00000000 00000000 00000000 2C 01000080", "screen.drawPath(path0, paint1)"},
};

class GoldenBytes : public testing::TestWithParam<Golden> {};

TEST_P(GoldenBytes, RecordedAsWorkedOutAndReplayedBack) {
  const Golden& golden = GetParam();
  Recording r;
  golden.setup(r);
  // Copies, because act goes on to grow these vectors or, through resetFrame, to start them again.
  const std::vector<uint8_t> setupCommands = r.stream().commands, setupBlobs = r.stream().blobs;
  const uint32_t epoch = r.stream().frameEpoch;
  golden.act(r);
  // A changed epoch means that act reset the frame, so the stream is compared from its start. For
  // releaseResource the setup left 9 bytes and the new stream has 13; skipping 9 would leave just
  // 4 to compare.
  const size_t mark = r.stream().frameEpoch == epoch ? setupCommands.size() : 0;
  const std::vector<uint8_t> acted(r.stream().commands.begin() + mark, r.stream().commands.end());
  EXPECT_EQ(acted, hex(golden.bytes));

  LogReplay replay;
  ASSERT_TRUE(replay.run(setupCommands, setupBlobs));
  // The setup's lines are dropped, but its objects stay in replay for the next run.
  replay.log.lines.clear();
  // The whole blob store is passed, since offsets in act's commands count from its start, setup's
  // blobs included.
  EXPECT_TRUE(replay.run(acted, r.stream().blobs));
  EXPECT_EQ(replay.log.joined(), golden.replayed);
  EXPECT_EQ(replay.dropped, 0u);
}

// gtest needs each name to be unique and made of letters, digits and underscores, so the table's
// names must keep to that.
INSTANTIATE_TEST_SUITE_P(EveryOpcode, GoldenBytes, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

TEST(GoldenBytes, EveryOpcodeHasACase) {
  bool seen[cmd::kLastOp + 1] = {};
  for (const Golden& golden : kGolden)
    for (size_t at = 0, i = 0; at < hex(golden.bytes).size(); ++i) {
      const std::vector<uint8_t> bytes = hex(golden.bytes);
      ASSERT_LE(bytes[at], cmd::kLastOp) << golden.name;
      seen[bytes[at]] = true;
      // In canvasContentBeginEnd the steps are 29 at 0, 1D at 9, 1E at 10, 2A at 11, and the end
      // at 16.
      at += 1 + cmd::kPayloadSize[bytes[at]];
      // An entry must end exactly with a command's last byte; a payload size larger than the bytes
      // left fails here, with i as the command's number.
      ASSERT_LE(at, bytes.size()) << golden.name << " command " << i;
    }
  for (int op = 0; op <= cmd::kLastOp; ++op) EXPECT_TRUE(seen[op]) << "opcode " << op;
}

// The path's blobs: the verbs, zero padding to 8, then the points.
TEST(GoldenBytes, PathBlobsAreAlignedToEight) {
  Recording r;
  r.paths.push_back(r.session.makeRenderPath(twoPointPath(), FillRule::nonZero));
  // Move and line are the bytes 00 and 01, and the points (1, 2) and (3, 4) follow as floats. The
  // fill rule does not go into the blobs.
  EXPECT_EQ(r.stream().blobs, hex("00 01 000000000000 0000803F 00000040 00004040 00008040"));
}

TEST(GoldenBytes, BlobOfThreeThenEightStartsAtEight) {
  cmd::DeferredCommandBuffer stream;
  const uint8_t three[3] = {1, 2, 3}, eight[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(stream.appendBlob(three, 3), 0u);
  // The first blob ends at 3, which rounds up to 8 for the next start; the gap is filled with
  // zeros.
  EXPECT_EQ(stream.appendBlob(eight, 8), 8u);
  // An empty blob gets the current end, 16, as its offset and adds no bytes.
  EXPECT_EQ(stream.appendBlob(nullptr, 0), 16u);
  EXPECT_EQ(stream.blobs, hex("010203 0000000000 0909090909090909"));
}

}  // namespace
}  // namespace deferred_testing
