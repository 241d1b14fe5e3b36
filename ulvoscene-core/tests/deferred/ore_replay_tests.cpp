// The ore replay on a logging device: tables that persist across frames, the
// skip and drop rules with their messages (at the 1st and every 120th
// occurrence), and damaged streams, which end the frame's ore replay or drop
// draws and never read out of bounds.
#include <gtest/gtest.h>

#include "census.h"
#include "frame_plan.h"
#include "ore_fakes.h"

namespace deferred_testing {
namespace {

using namespace rive::ore::cmd;
using rive::cmd::OreReplayTables;
using rive::cmd::replayOreCommands;

// Runs replayOreCommands over streams that a DeferredOreContext recorded or that a test wrote word
// by word, and checks the calls reaching a logging device, the tables left behind and the lines on
// stderr. SetUp records a texture and a view, which take indices 0 and 1, so the first object a
// recording test makes gets index 2. The replays within one test share the fixture's tables unless
// the test clears them. The tests after the fixture check the frame step without an ore context
// and the census printed by LogRecordedOre.
class OreReplay : public ::testing::Test {
 public:
  void SetUp() override {
    caps.featuresKnown = true;
    caps.backendType = 3;
    caps.features.computeShaders = caps.features.storageBuffers = true;
    recording = std::make_unique<DeferredOreContext>(caps);
    TextureDesc t;
    t.width = t.height = 4;
    t.renderable = true;
    texture = recording->makeTexture(t);
    TextureViewDesc v;
    v.texture = texture.get();
    view = recording->makeTextureView(v);
  }
  // Replays what was recorded since the last call, as one frame.
  void replayFrame() {
    replayOreCommands(&live, recording->stream().commands, recording->stream().blobs, tables, {});
    // The reset comes after the replay has read the streams. Ids live on in the recording and live
    // objects in tables, so a later frame can name what an earlier one made.
    recording->resetFrame();
  }
  // Bypasses the recording, so the ids written by hand must fit what tables holds at that moment.
  void replayBytes(const Bytes& commands, const Bytes& blobs = {}) {
    replayOreCommands(&live, commands.b, blobs.b, tables, {});
  }
  RenderPassDesc pass() {
    RenderPassDesc d;
    d.colorAttachments[0].view = view.get();
    d.colorAttachmentCount = 1;
    return d;
  }

  ReplayCaps caps;
  OreLog log;
  // live is given a pointer to log and tables holds objects made by live, so the order of these
  // three members is also the order in which they must be built, and the reverse of their
  // destruction.
  LogOreContext live{&log};
  OreReplayTables tables;
  std::unique_ptr<DeferredOreContext> recording;
  rcp<Texture> texture;
  rcp<TextureView> view;
};

TEST_F(OreReplay, AStreamReplayedTwiceMakesNothingTheSecondTime) {
  rcp<Buffer> b = recording->makeBuffer({BufferUsage::vertex, 16});
  // Copies of the streams, so that both replays get the same bytes with no resetFrame between
  // them.
  const std::vector<uint8_t> commands = recording->stream().commands, blobs = recording->stream().blobs;
  replayOreCommands(&live, commands, blobs, tables, {});
  const size_t made = log.lines.size();
  EXPECT_EQ(made, 3u);  // texture, view, buffer
  replayOreCommands(&live, commands, blobs, tables, {});
  EXPECT_EQ(log.lines.size(), made);
}

TEST_F(OreReplay, ADestroyOfAnOlderGenerationLeavesTheNewOneLive) {
  rcp<Buffer> b = recording->makeBuffer({BufferUsage::vertex, 16});  // index 2
  replayFrame();
  // Dropping the last reference and resetting the frame frees index 2. The next buffer takes the
  // index again with generation 1, which is how a late destroy can be told from a current one.
  b = nullptr;
  recording->resetFrame();  // destroyResource {2, 0} heads the frame
  rcp<Buffer> again = recording->makeBuffer({BufferUsage::vertex, 32});
  ASSERT_EQ(recordedResource(again.get())->id, (OreId{2, 1}));
  replayFrame();
  ASSERT_TRUE(tables.entries[2].resource);
  EXPECT_EQ(static_cast<Buffer*>(tables.entries[2].resource.get())->size(), 32u);
  // Opcode 22 carries an index and a generation: {2, 0} names the buffer that is already gone, {2,
  // 1} the one now in the entry.
  Bytes stale;
  stale.u32(22).u32(2).u32(0);
  replayBytes(stale);
  EXPECT_TRUE(tables.entries[2].resource) << "generation 0 is gone already";
  Bytes current;
  current.u32(22).u32(2).u32(1);
  replayBytes(current);
  EXPECT_FALSE(tables.entries[2].resource);
}

TEST_F(OreReplay, ASkippedGroupsReasonExplainsTheDroppedDraws) {
  rcp<BindGroupLayout> layout = recording->makeBindGroupLayout(0, nullptr, 0, "refuse me");
  BindGroupDesc g;
  g.layout = layout.get();
  g.label = "g";
  rcp<BindGroup> group = recording->makeBindGroup(g);  // index 3
  rcp<RenderPass> p = recording->beginRenderPass(pass());
  // The layout at index 2 has no live object after the replay, so the group that names it is
  // skipped and its handle, 3, drops the draws of this pass.
  p->setBindGroup(0, group.get(), nullptr, 0);
  p->draw(3, 1, 0, 0);
  p->finish();
  p = recording->beginRenderPass(pass());
  p->draw(4, 1, 0, 0);
  p->finish();
  ::testing::internal::CaptureStderr();
  replayFrame();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The lines may fall between two reports of their counters (other tests raise them too).
  if (err.find("skip make") != std::string::npos) {
    EXPECT_NE(err.find("rive ore replay: skip make bindGroup 'g' id=3 gen=0 (unresolved dep, churn)\n"),
              std::string::npos)
        << err;
  }
  if (err.find("dropped pass draws") != std::string::npos) {
    EXPECT_NE(err.find("rive ore replay: bind group handle 3 dropped pass draws: bindGroup 'g' skipped, unresolved "
                       "dependency\n"),
              std::string::npos)
        << err;
  }
  // The reason is kept per index in the tables and does not depend on the message counters, so it
  // is checked without the conditions used above.
  EXPECT_EQ(tables.reasons[3], "bindGroup 'g' skipped, unresolved dependency");
  EXPECT_FALSE(log.has("draw 3 1 0 0")) << "dropped with its pass";
  EXPECT_EQ(log.count("finish"), 2u) << "a dropped pass still finishes";
  EXPECT_TRUE(log.has("draw 4 1 0 0")) << "the next pass begins undropped";
}

TEST_F(OreReplay, APassLeftOpenIsDeletedWithoutItsFinish) {
  Bytes s;
  // Opcode 0 begins a pass: no label, one colour attachment without view or resolve, 20 bytes for
  // the rest of that attachment, 84 for the other three (3 x 28), no depth view, a depth clear of
  // 1 and 12 closing bytes.
  s.u32(0).absent().u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).zeros(20).zeros(84).u32(0xFFFFFFFF).f32(1).zeros(12);
  // Opcode 9 draws 3 vertices, 1 instance. No finish (11) follows, so the pass is still open when
  // the stream ends.
  s.u32(9).u32(3).u32(1).u32(0).u32(0);
  replayBytes(s);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"beginRenderPass colors=1 view0=null", "draw 3 1 0 0", "delete unfinished pass"}))
      << "a colour view of 0xFFFFFFFF is a null view, not a drop";
}

TEST_F(OreReplay, AForeignResourceResolvesOnlyAsItsOwnKind) {
  // Handles with the top bit set refer to this list: 0x80000000 is its entry 0, the 256-byte
  // buffer.
  std::vector<rcp<Resource>> foreign = {live.makeBuffer({BufferUsage::vertex, 256})};
  rive::cmd::OreResolvers resolvers;
  resolvers.foreign = &foreign;
  Bytes s;
  // A pass whose colour view names the foreign buffer is dropped; one with no view begins.
  s.u32(0).absent().u32(1).u32(0x80000000).u32(0xFFFFFFFF).zeros(20).zeros(84).u32(0xFFFFFFFF).f32(1).zeros(12);
  s.u32(0).absent().u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).zeros(20).zeros(84).u32(0xFFFFFFFF).f32(1).zeros(12);
  s.u32(2).u32(0).u32(0x80000000).u32(0);                // the buffer as a vertex buffer
  s.u32(4).u32(0).u32(0x80000000).u64(0).u32(0).u32(0);  // the buffer as a bind group: dropped
  s.u32(9).u32(3).u32(1).u32(0).u32(0).u32(11);
  // Making the foreign buffer on the live device already logged a line, which is not part of the
  // replay.
  log.lines.clear();
  ::testing::internal::CaptureStderr();
  replayOreCommands(&live, s.b, {}, tables, resolvers);
  ::testing::internal::GetCapturedStderr();
  // The first begin and the draw do not appear: a buffer resolves neither as a colour view nor as
  // a bind group. The vertex buffer call does, because there the kind fits.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"beginRenderPass colors=1 view0=null", "setVertexBuffer 0 size=256 +0",
                                                 "finish", "delete pass"}));
}

// Each message kind, raised 240 times, prints twice (the 1st and every 120th).
TEST_F(OreReplay, EveryMessageComesAtTheFirstAndEvery120thOccurrence) {
  // Each call of once must raise its message a single time and leave the tables so that the next
  // call raises it again.
  struct Case {
    const char* text;
    std::function<void(OreReplay&)> once;
  };
  const std::vector<Case> cases = {
      {"rive ore replay: skip make textureView '' id=9 gen=0 (unresolved dep, churn)",
       [](OreReplay& t) {
         Bytes s;
         s.u32(17).u32(9).u32(0).u32(40).zeros(16).zeros(4);  // a view of a texture never made
         // Nine empty entries make 9 the next index, while 40 stays past the end of the table, so
         // the view's texture cannot be resolved.
         t.tables.entries.resize(9);
         t.replayBytes(s);
         t.tables.entries.clear();
       }},
      {"rive ore replay: make shader module 'refuse' id=0 gen=0 failed: makeShaderModule: refused",
       [](OreReplay& t) {
         Bytes s, blobs;
         blobs.text("refuse");
         // The text takes 7 bytes, six letters and the terminator. It fills the second of the
         // eight blob references, which is the label.
         s.u32(15).u32(0).u32(0).absent().ref(0, 7);
         for (int i = 0; i < 6; ++i) s.absent();
         s.zeros(8);
         t.replayBytes(s, blobs);
         t.tables.entries.clear();
       }},
      {"rive ore replay: vertex buffer handle 7 dropped pass draws: why",
       [](OreReplay& t) {
         // A handle with a stored reason prints that reason. Handle 8 in the next case has none
         // and gets the churned line instead.
         t.tables.reasons[7] = "why";
         Bytes s;
         s.u32(2).u32(0).u32(7).u32(0);
         t.replayBytes(s);
       }},
      {"rive ore replay: index buffer handle 8 churned, dropping pass draws",
       [](OreReplay& t) {
         Bytes s;
         s.u32(3).u32(8).u32(0).u32(2);
         t.replayBytes(s);
       }},
      {"rive ore replay: makeComputePipeline id=1 gen=0 failed: refused compute",
       [](OreReplay& t) {
         Bytes s, blobs;
         blobs.text("refuse");
         // A plain module is made at index 0 first, so the pipeline finds its module and fails in
         // the device, not as an unresolved dependency.
         s.u32(15).u32(0).u32(0);
         for (int i = 0; i < 8; ++i) s.absent();
         s.zeros(8);
         s.u32(29).u32(1).u32(0).absent().absent().ref(0, 7).u32(0).u32(0);
         t.replayBytes(s, blobs);
         t.tables.entries.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::testing::internal::CaptureStderr();
    // Any 240 occurrences in a row hold two that print, wherever earlier tests left the counter:
    // from a fresh one they are the 1st and the 121st.
    for (int i = 0; i < 240; ++i) c.once(*this);
    const std::string err = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find(c.text); at != std::string::npos; at = err.find(c.text, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << err.substr(0, 400);
  }
}

// log is the complete list of expected device calls, so an extra call fails a case just as an
// absent one does.
struct Damaged {
  const char* name;
  Bytes commands, blobs;
  std::vector<std::string> log;
};

TEST_F(OreReplay, DamagedStreamsEndTheFrameOrDropDrawsAndNeverReadOutOfBounds) {
  std::vector<Damaged> cases;
  auto add = [&](const char* name, Bytes c, std::vector<std::string> expected, Bytes blobs = {}) {
    cases.push_back({name, std::move(c), std::move(blobs), std::move(expected)});
  };
  Bytes buffer;  // makeBuffer index 0, 16 bytes
  buffer.u32(12).u32(0).u32(0).absent().absent().u32(16).u8(0).u8(0).zeros(2);
  {
    Bytes s = buffer;
    // The command is 52 bytes, a 4-byte opcode and a 48-byte payload. With 49 left the payload is
    // incomplete and the buffer is not made.
    s.b.resize(s.b.size() - 3);
    add("a truncated command", s, {});
  }
  {
    Bytes s;
    s.u32(99);
    // A whole makeBuffer follows the unknown opcode. The empty log shows that the replay stops
    // there and does not search for the next command.
    s.b.insert(s.b.end(), buffer.b.begin(), buffer.b.end());
    add("an opcode past the table ends the frame", s, {});
  }
  {
    Bytes s = buffer;
    s.u32(12).u32(1);  // cut inside the next payload
    add("a cut payload after a whole command", s, {"makeBuffer 16 usage=0 data=0"});
  }
  {
    Bytes s = buffer;
    s.b.insert(s.b.end(), {1, 2});
    add("one to three stray bytes at the end", s, {"makeBuffer 16 usage=0 data=0"});
  }
  {
    Bytes s;
    // The blob has 4 bytes for a 16-byte buffer. Handing them on would let the device read 12
    // bytes too many, so the buffer is made with no data.
    s.u32(12).u32(0).u32(0).ref(0, 4).absent().u32(16).u8(0).u8(0).zeros(2);
    Bytes blobs;
    blobs.u32(1);
    add("initial contents shorter than the buffer are not read", s, {"makeBuffer 16 usage=0 data=0"}, blobs);
  }
  {
    Bytes s;
    s.u32(12).u32(0).u32(0).ref(8, 16).absent().u32(16).u8(0).u8(0).zeros(2);
    add("contents past the blob area", s, {"makeBuffer 16 usage=0 data=0"});
  }
  {
    Bytes s = buffer;
    // The colour view handle is 0, the index of the buffer just made. Neither begin, draw nor
    // finish reaches the device.
    s.u32(0).absent().u32(1).u32(0).u32(0xFFFFFFFF).zeros(20).zeros(84).u32(0xFFFFFFFF).f32(1).zeros(12);
    s.u32(9).u32(3).u32(1).u32(0).u32(0).u32(11);
    add("a colour view that names a buffer drops the pass", s, {"makeBuffer 16 usage=0 data=0"});
  }
  {
    Bytes s;
    // The words are a finish, a draw with its four values, a compute finish and a dispatch of 1 x
    // 1 x 1.
    s.u32(11).u32(9).u32(3).u32(1).u32(0).u32(0).u32(33).u32(32).u32(1).u32(1).u32(1);
    add("pass commands without a pass do nothing", s, {});
  }
  {
    Bytes begin;
    begin.u32(0).absent().u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFF).zeros(20).zeros(84).u32(0xFFFFFFFF).f32(1).zeros(12);
    Bytes s = begin;
    s.b.insert(s.b.end(), begin.b.begin(), begin.b.end());
    // The first finish ends the second pass and the other finds no pass open. The log also shows
    // that the new pass begins before the old one is deleted.
    s.u32(11).u32(11);
    add("a pass begun inside a pass replaces it", s,
        {"beginRenderPass colors=1 view0=null", "beginRenderPass colors=1 view0=null", "delete unfinished pass",
         "finish", "delete pass"});
  }
  {
    Bytes s = buffer;
    // The texture upload names the buffer at index 0 and wants 4 bytes, the buffer update below
    // wants 99, and the blob area is empty.
    s.u32(21).u32(0).zeros(44).u64(0).u64(4);
    s.u32(20).u32(0).u32(0).u64(0).u32(99).u32(0);
    add("uploads past the blob area or into another kind are ignored", s, {"makeBuffer 16 usage=0 data=0"});
  }
  {
    Bytes s;
    s.u32(12).u32(5).u32(0).absent().absent().u32(16).u8(0).u8(0).zeros(2);
    add("an index beyond the table's end registers nothing", s, {"makeBuffer 16 usage=0 data=0"});
  }
  {
    Bytes s;
    // One layout entry takes 28 bytes, so the count of 1000000 would need 28000000 where 28 are
    // present. The layout is made with no entries.
    s.u32(16).u32(0).u32(0).ref(0, 28).absent().u32(0).u32(1000000);
    Bytes blobs;
    blobs.zeros(28);
    add("a layout whose count passes its blob", s, {"makeBindGroupLayout 0 n=0"}, blobs);
  }
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    // The streams number their objects from 0, so a table left by the previous case would change
    // what they resolve to.
    tables = {};
    ::testing::internal::CaptureStderr();
    // Each damaged stream sits in buffers of exactly its size, so ASan sees any read past them.
    std::vector<uint8_t> commands(c.commands.b), blobs(c.blobs.b);
    replayOreCommands(&live, commands, blobs, tables, {});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.lines, c.log);
  }
}

// The frame replay's ore step: with no ore context the bytes are dropped with a line.
class NoOreSink final : public rive::cmd::HostFrameSink {
 public:
  // The overrides give empty answers, apart from filterImage, which hands its argument back, so
  // the sink offers no ore context to the replay.
  NoOreSink() : HostFrameSink(0) {}
  rive::gpu::RenderContext* renderContext() override { return nullptr; }
  const FrameTarget* frameTarget() override { return nullptr; }
  void setTargetMatches(bool) override {}
  rive::RenderImage* filterImage(rive::RenderImage* image) override { return image; }
  rcp<rive::RenderImage> decodeImage(rive::Span<const uint8_t>, uint32_t, uint32_t) override { return nullptr; }
  rive::Renderer* beginScreen(uint64_t, bool, rive::ColorInt) override { return nullptr; }
  OreFrameInfo oreFrameInfo() override { return {}; }
  rive::gpu::RenderContext::FlushResources flushOptions() override { return {}; }
  CanvasFrameOptions canvasFrameOptions(rive::gpu::RenderCanvas*) override { return {}; }
};

TEST(OreReplayFrame, WithoutAnOreContextTheFramesOreBytesAreDropped) {
  rive::cmd::DeferredFramePlan plan;
  plan.oreCommands.assign(52, 0);
  rive::cmd::DeferredReplayState state;
  NoOreSink sink;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 240; ++i) rive::cmd::replayOreStream(plan, sink, state, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "rive deferred: no ore context, dropping 52 ore command bytes (canvas content will be lost)\n";
  // Of the 240 calls two print, and the comparison is exact, so any other output on stderr would
  // fail the test.
  EXPECT_EQ(err, line + line);
}

std::string oreCensus(const std::vector<uint8_t>& commands) {
  rive::cmd::DeferredFramePlan plan;
  plan.oreCommands = commands;
  setenv("ULVOSCENE_LOG_ORE", "1", 1);
  ::testing::internal::CaptureStderr();
  rive::cmd::LogRecordedOre(plan);
  std::string printed = ::testing::internal::GetCapturedStderr();
  unsetenv("ULVOSCENE_LOG_ORE");
  ::testing::internal::CaptureStderr();
  // The same plan is logged again with the variable unset, so each census check also proves that
  // the setting is read at every call.
  rive::cmd::LogRecordedOre(plan);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "silent without ULVOSCENE_LOG_ORE";
  return printed;
}

TEST(OreCensus, TexturesViewsPassesAndACountPerOpcode) {
  DeferredOreContext ore;
  rcp<Buffer> a = ore.makeBuffer({}), b = ore.makeBuffer({});
  TextureDesc t;
  t.width = 4;
  t.height = 2;
  rcp<Texture> texture = ore.makeTexture(t);
  EXPECT_EQ(oreCensus(ore.stream().commands),
            "ore: census: makeTexture id=2 4x2 fmt=2 samples=1 rt=0\n"
            "ore: census: makeBuffer x2\n"
            "ore: census: makeTexture x1\n");
  // The reset empties the stream but not the numbering: the next census lists only new commands,
  // while the view gets id 3 and still names texture 2.
  ore.resetFrame();
  TextureViewDesc v;
  v.texture = texture.get();
  rcp<TextureView> view = ore.makeTextureView(v);
  RenderPassDesc d;
  d.colorAttachments[0].view = view.get();
  d.colorAttachments[0].loadOp = LoadOp::load;
  d.colorAttachmentCount = 1;
  ore.beginRenderPass(d)->finish();
  rcp<TextureView> wrapped = ore.recordImageViewById(6, 2, 2);
  // A handle that is not set prints as 4294967295, which is 0xFFFFFFFF in the stream.
  EXPECT_EQ(oreCensus(ore.stream().commands),
            "ore: census: makeTextureView id=3 texture=2\n"
            "ore: census: beginRenderPass colors=1 view0=3 resolve0=4294967295 load0=1 store0=0 ds=4294967295\n"
            "ore: census: wrapCanvasView id=4 gen=0 canvasId=6 mode=2\n"
            "ore: census: beginRenderPass x1\n"
            "ore: census: finish x1\n"
            "ore: census: makeTextureView x1\n"
            "ore: census: wrapCanvasView x1\n");
}

TEST(OreCensus, ACutPayloadOrStrayBytesAreAnOverrun) {
  Bytes cut;
  // The makeBuffer payload is 48 bytes, so 47 are one too few.
  cut.u32(12).zeros(47);
  EXPECT_EQ(oreCensus(cut.b), "ore: census: STREAM OVERRUN\n");
  Bytes stray;
  stray.u32(33).u8(1).u8(2);
  EXPECT_EQ(oreCensus(stray.b), "ore: census: STREAM OVERRUN\n") << "finishComputePass (33) is past the counted 24";
  Bytes unknown;
  // The census steps over the unknown opcode's four bytes and counts the finish behind it, whereas
  // the replay ends the frame at such an opcode.
  unknown.u32(99).u32(11);
  EXPECT_EQ(oreCensus(unknown.b), "ore: census: finish x1\n") << "an opcode past the table has no payload here";
}

}  // namespace
}  // namespace deferred_testing
