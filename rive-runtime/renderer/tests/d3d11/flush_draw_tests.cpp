// The draw calls the Direct3D 11 flush issues for hand-made batch lists, seen
// through the stand-in's draw observer: instanced patches, msaa chunking and
// passes, steps that draw nothing, scissors, and the ramp and tessellation passes.
#include <d3d11_executor.h>

#include "d3d11_test_support.hpp"

using namespace rive::gpu;
using namespace rive::gpu::testing;
using ulvo::d3d11::DrawCall;

namespace {

constexpr uint32_t kAny = 0xFFFFFFFF;  // draws that set no uniforms: whatever the last left

// One draw as the tests compare it: the call's own numbers plus the two uniform words read when it
// was issued, so a wrong base or pass flag shows up even when the counts are right.
struct Drawn {
  DrawCall::Kind kind;
  uint32_t count, instances, start, startInstance;
  uint32_t word0, word1;  // the draw uniforms' first two words
};

// The two words match when either side is kAny, while every other field must be equal. The
// wildcard works on observed draws too, so a draw whose word really is 0xFFFFFFFF matches any
// expectation, and equality here is not transitive.
bool operator==(const Drawn& a, const Drawn& b) {
  auto same = [](uint32_t x, uint32_t y) { return x == y || x == kAny || y == kAny; };
  return a.kind == b.kind && a.count == b.count && a.instances == b.instances && a.start == b.start &&
         a.startInstance == b.startInstance && same(a.word0, b.word0) && same(a.word1, b.word1);
}

// Found by GoogleTest when a comparison fails. The words are printed in hex because flags and base
// share one word; the stream is put back to decimal for what follows.
std::ostream& operator<<(std::ostream& out, const Drawn& d) {
  return out << "{kind " << int(d.kind) << ", count " << d.count << ", instances " << d.instances << ", start "
             << d.start << ", startInstance " << d.startInstance << ", words 0x" << std::hex << d.word0 << " 0x"
             << d.word1 << std::dec << "}";
}

// State copied out while the draw is being issued, since the pipeline moves on afterwards. The
// depth-stencil pointer holds no reference: use it only for null and identity checks, never to
// read through.
struct Observed {
  Drawn drawn;
  D3D11_RECT scissor;
  const ID3D11DepthStencilState* depthStencil;
};

class FlushDraws : public D3D11Fixture {
 protected:
  void SetUp() override {
    D3D11Fixture::SetUp();
    // Runs once per draw and appends to `observed`, so the vector's order is the order of issue.
    // The callback captures this fixture.
    ulvo::d3d11::setDrawObserver(device.Get(), [this](const ulvo::d3d11::PipelineState& s, const DrawCall& c) {
      Observed o{
          {c.kind, c.count, c.instanceCount, c.start, c.startInstance, 0, 0}, s.scissors[0], s.depthStencilState.Get()};
      // The bytes are read now because a later draw may rewrite the same buffer. With no buffer
      // bound both words stay 0, which looks the same as a buffer of zeros.
      if (ID3D11Buffer* uniforms = s.stages[0].constantBuffers[1].Get()) {
        const std::byte* bytes = ulvo::d3d11::coreResource(uniforms)->data();
        std::memcpy(&o.drawn.word0, bytes, 4);
        std::memcpy(&o.drawn.word1, bytes + 4, 4);
      }
      observed.push_back(o);
    });
  }
  // The callback points at this fixture, so it has to be gone before the fixture is.
  void TearDown() override { ulvo::d3d11::setDrawObserver(device.Get(), nullptr); }

  // Flushes `batches` over `f`'s records in `mode` and returns the draws issued.
  std::vector<Observed> flush(HandFlush& f, std::vector<DrawBatch> batches, InterlockMode mode) {
    FlushDescriptor d = f.write(impl.get(), target.get(), 0xFFFFFFFF);
    d.interlockMode = mode;
    if (mode == InterlockMode::msaa) {
      d.msaaSampleCount = 4;
      d.fixedFunctionColorOutput = true;
    }
    // The links are addresses into this by-value vector, so it must not grow after this loop, and
    // the list is good only until the function returns. Writing i + 1 < size() keeps an empty
    // vector from wrapping size() - 1 around.
    for (size_t i = 0; i + 1 < batches.size(); ++i) batches[i].next = &batches[i + 1];
    d.drawList = batches.empty() ? nullptr : &batches[0];
    // Drops whatever was recorded before this flush. The result is returned by copy, so a second
    // flush leaves an earlier result intact.
    observed.clear();
    impl->flush(d);
    return observed;
  }

  std::vector<Observed> observed;
};

DrawBatch batch(DrawType type, uint32_t count, uint32_t base) { return handBatch(type, count, base); }

constexpr auto kIndexed = DrawCall::Kind::drawIndexed;
constexpr auto kIndexedInstanced = DrawCall::Kind::drawIndexedInstanced;
constexpr uint32_t kNoColor = kMsaaNoColorBaseFlag;
constexpr uint32_t kPass0 = 0x50000000;  // the first of a two-pass stroke's passes

}  // namespace

// Each case flushes a single batch and compares the whole list of draws, so a missing, extra or
// reordered draw fails. With raster ordering the patch base arrives as startInstance and in the
// first word; in msaa both are 0 and the second word carries it. Later chunks keep the same start
// index and add 65536 to that word: 5,000 fan patches give 4,096 * 24 = 98,304 indices, then 904 *
// 24 = 21,696. All chunks of one pass come before the next pass begins.
TEST_F(FlushDraws, EachBatchIssuesItsDrawsInChunksAndPasses) {
  // 48, or 0x30: nonzero, so a lost base is noticed, and clear of the bits used by the pass flag
  // and the chunk step. The second chunk of a first stroke pass thus reads 0x50000030 + 0x10000 =
  // 0x50010030.
  constexpr uint32_t B = 3 << 4;  // a shifted base
  struct Case {
    const char* name;
    InterlockMode mode;
    DrawBatch batch;
    std::vector<Drawn> expected;
  } cases[] = {
      {"fan patches: one instanced draw",
       InterlockMode::rasterOrdering,
       batch(DrawType::midpointFanPatches, 3, 1),
       {{kIndexedInstanced, 72, 3, 0, 1, 1, 0}}},
      {"5,000 msaa fan patches: 4,096 then 904",
       InterlockMode::msaa,
       batch(DrawType::msaaMidpointFanPass0, 5000, B | kNoColor),
       {{kIndexed, 4096 * 24, 1, 442, 0, 0, B | kNoColor}, {kIndexed, 904 * 24, 1, 442, 0, 0, (B | kNoColor) + 65536}}},
      {"2,049 msaa outer curves: 2,048 then 1",
       InterlockMode::msaa,
       batch(DrawType::msaaOuterCurvePass0, 2049, B),
       {{kIndexed, 2048 * 45, 1, 98746, 0, 0, B}, {kIndexed, 45, 1, 98746, 0, 0, B + 65536}}},
      {"10 path-flag stroke patches: two passes",
       InterlockMode::msaa,
       batch(DrawType::msaaStrokesPathFlag, 10, B),
       {{kIndexed, 1440, 1, 289210, 0, 0, B | kPass0}, {kIndexed, 1440, 1, 289210, 0, 0, B}}},
      {"1,025 path-flag stroke patches: two passes of 1,024 and 1",
       InterlockMode::msaa,
       batch(DrawType::msaaStrokesPathFlag, 1025, B),
       {{kIndexed, 1024 * 144, 1, 289210, 0, 0, B | kPass0},
        {kIndexed, 144, 1, 289210, 0, 0, (B | kPass0) + 65536},
        {kIndexed, 1024 * 144, 1, 289210, 0, 0, B},
        {kIndexed, 144, 1, 289210, 0, 0, B + 65536}}},
      // The winding sub-pass writes no colour; the cover sub-pass leaves the
      // counters at zero, so the third has nothing to draw and is left out.
      {"5,000 msaa fill patches: winding then cover sub-pass",
       InterlockMode::msaa,
       batch(DrawType::msaaMidpointFans, 5000, B),
       {{kIndexed, 4096 * 24, 1, 442, 0, 0, B | kNoColor},
        {kIndexed, 904 * 24, 1, 442, 0, 0, (B | kNoColor) + 65536},
        {kIndexed, 4096 * 24, 1, 442, 0, 0, B},
        {kIndexed, 904 * 24, 1, 442, 0, 0, B + 65536}}},
      {"no msaa patches: no draw", InterlockMode::msaa, batch(DrawType::msaaMidpointFanPass0, 0, B), {}},
      {"interior triangles: plain vertices",
       InterlockMode::rasterOrdering,
       batch(DrawType::interiorTriangulation, 9, 12),
       {{DrawCall::Kind::draw, 9, 1, 12, 0, kAny, kAny}}},
      {"image rectangles: one instanced draw",
       InterlockMode::rasterOrdering,
       batch(DrawType::imageRect, 1, 5),
       {{kIndexedInstanced, 42, 1, 0, 5, kAny, kAny}}},
      {"an msaa clip reset: six vertices with zero uniforms",
       InterlockMode::msaa,
       batch(DrawType::clipReset, 6, 30),
       {{DrawCall::Kind::draw, 6, 1, 30, 0, 0, 0}}},
      {"the atomics resolve: a strip of four",
       InterlockMode::atomics,
       batch(DrawType::resolve, 1, 0),
       {{DrawCall::Kind::draw, 4, 1, 0, 0, 0, 0}}},
      {"an initialize step draws nothing", InterlockMode::rasterOrdering, batch(DrawType::initialize, 1, 0), {}},
      {"an initialize step draws nothing in msaa", InterlockMode::msaa, batch(DrawType::initialize, 1, 0), {}},
  };
  // A new HandFlush for each case keeps records from piling up between them.
  for (const Case& c : cases) {
    HandFlush f;
    std::vector<Drawn> got;
    for (const Observed& o : flush(f, {c.batch}, c.mode)) got.push_back(o.drawn);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Two patches fit in one chunk, so each sub-pass is exactly one draw: winding first, then cover.
// Only the identity of the state objects is checked, not their settings.
TEST_F(FlushDraws, TheSubPassesOfAnMsaaFillTakeTheirOwnDepthStencilStates) {
  HandFlush f;
  auto drawn = flush(f, {batch(DrawType::msaaMidpointFans, 2, 16)}, InterlockMode::msaa);
  // Fatal on purpose, as the lines below index both draws.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NE(drawn[0].depthStencil, nullptr);
  EXPECT_NE(drawn[1].depthStencil, nullptr);
  EXPECT_NE(drawn[0].depthStencil, drawn[1].depthStencil);
}

TEST_F(FlushDraws, AScissorIsCutToTheUpdateBoundsOrEmptiedOutsideThem) {
  // Rectangles are left, top, right, bottom, against bounds of 64 x 64. In the second case only
  // the right edge is over, so 200 becomes 64; the third lies wholly outside and becomes all zeros
  // rather than an inverted rectangle.
  struct Case {
    uint16_t scissor[4];
    bool has;
    D3D11_RECT expected;
  } cases[] = {
      {{0, 0, 0, 0}, false, {0, 0, 64, 64}},
      {{10, 12, 200, 30}, true, {10, 12, 64, 30}},
      {{100, 100, 120, 120}, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    HandFlush f;
    DrawBatch b = batch(DrawType::midpointFanPatches, 1, 1);
    std::copy(c.scissor, c.scissor + 4, b.scissor);
    // Without this flag the rectangle is ignored: the first case's zeros give the full bounds, not
    // an empty scissor.
    b.hasScissor = c.has;
    auto drawn = flush(f, {b}, InterlockMode::rasterOrdering);
    ASSERT_EQ(drawn.size(), 1u);
    // The left edge labels a failure, being different in each case: 0, 10 and 100.
    EXPECT_EQ(drawn[0].scissor.left, c.expected.left) << c.scissor[0];
    EXPECT_EQ(drawn[0].scissor.top, c.expected.top) << c.scissor[0];
    EXPECT_EQ(drawn[0].scissor.right, c.expected.right) << c.scissor[0];
    EXPECT_EQ(drawn[0].scissor.bottom, c.expected.bottom) << c.scissor[0];
  }
}

// The ramp pass draws a strip per gradient span and the tessellation pass 12
// indices per span, each starting at the flush's first record; neither runs
// without records.
TEST_F(FlushDraws, RampAndTessellationPassesRunOnlyWithTheirSpans) {
  HandFlush f;
  const uint32_t path = f.addPath(kIdentity, 0, kSolidSrcOver, 0xFF0000FF);
  uint32_t patches;
  // Fills in `patches` and returns the base, so it has to run before the batch is built from them.
  const uint32_t first = f.addContour(path, {{8, 8}, {40, 8}, {40, 40}}, true, 0, &patches);
  // The contents of the two spans do not matter here, only their number, which becomes the ramp
  // draw's instance count.
  f.gradSpans.resize(2);
  auto drawn = flush(f, {batch(DrawType::midpointFanPatches, patches, first)}, InterlockMode::rasterOrdering);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].drawn.kind, DrawCall::Kind::drawInstanced);
  EXPECT_EQ(drawn[0].drawn.count, 4u);
  EXPECT_EQ(drawn[0].drawn.instances, 2u);
  EXPECT_EQ(drawn[0].drawn.startInstance, 0u);
  EXPECT_EQ(drawn[1].drawn.kind, kIndexedInstanced);
  EXPECT_EQ(drawn[1].drawn.count, 12u);
  EXPECT_EQ(drawn[1].drawn.instances, uint32_t(f.spans.size()));
  // The batch's own draw comes last, after both passes, with its base in startInstance and the
  // first word.
  EXPECT_EQ(drawn[2].drawn, (Drawn{kIndexedInstanced, 72, patches, 0, first, first, 0}));

  // No spans of either kind and a null draw list, so any draw seen would come from a pass that ran
  // with nothing to do.
  HandFlush none;
  EXPECT_TRUE(flush(none, {}, InterlockMode::rasterOrdering).empty());
}
