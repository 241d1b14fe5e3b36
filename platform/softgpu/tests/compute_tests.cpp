// The interpreter through compute shaders: arithmetic, control flow, memory,
// group-shared memory with barriers, atomics, and hostile input.
#include "support.h"

namespace softgpu::test {
namespace {

// Runs small HLSL compute shaders on the software GPU and compares the words they leave behind
// with values worked out in C++ or by hand. A test compiles its source, sizes its binding arrays
// from the program's slot counts, fills them by walking the program's resource list, dispatches,
// and reads its own vectors back. runCompute wraps that sequence for shaders that need only u0
// bound; tests with constants, images or a chosen path spell it out. Bindings point into the
// vectors, which must keep their storage until the dispatch returns. The last test exercises the
// decoder and dispatches nothing.
struct Buffer {
  std::vector<uint32_t> words;
  explicit Buffer(size_t n, uint32_t fill = 0) : words(n, fill) {}
  // Borrows the vector's storage and gives its size in bytes, not words. Resizing words while a
  // binding is in use would leave the binding pointing at freed memory.
  BufferBinding binding() {
    return BufferBinding{reinterpret_cast<uint8_t*>(words.data()), uint32_t(words.size() * 4)};
  }
};

// Runs a compute shader whose u0 is a RWByteAddressBuffer / RWStructuredBuffer.
std::vector<uint32_t> runCompute(const std::string& hlsl, size_t words, uint32_t groups, uint32_t threads = 0,
                                 std::vector<BufferBinding> extra = {}) {
  auto p = compile(hlsl, "cs_5_0");
  // An empty result marks a failed compile, which is why callers assert the size before they index
  // or loop over the words.
  if (!p) return {};
  Buffer out(words);
  // Sized by slot, not by register, and filled with default bindings, so a resource that no branch
  // below matches stays unbound. The test of unbound resources relies on this for u1.
  std::vector<BufferBinding> buffers(p->slots[int(SlotKind::Buffer)]);
  for (const ResourceUse& r : p->resources) {
    // Slot numbers count within one kind, so the slot of an image or sampler would index the wrong
    // array here.
    if (r.slotKind != SlotKind::Buffer) continue;
    if (r.cls == RegisterClass::U && r.reg == 0)
      buffers[r.firstSlot] = out.binding();
    else if (r.reg < extra.size() + 1 && r.reg >= 1)
      buffers[r.firstSlot] = extra[r.reg - 1];
    else if (r.cls != RegisterClass::U && r.reg < extra.size())
      buffers[r.firstSlot] = extra[r.reg];
  }
  Bindings b;
  b.buffers = buffers.data();
  Gpu gpu(threads);
  gpu.dispatch(p, b, groups, 1, 1);
  return out.words;
}

TEST(Interpreter, ArithmeticAndConversionsFollowDirect3D) {
  const char* src = R"(
RWStructuredBuffer<uint> o : register(u0);
cbuffer C : register(b0) { int zero; int minusOne; float nan; float big; };
[numthreads(1, 1, 1)] void main() {
  o[0] = 7u / (uint)zero;            // unsigned division by zero: all ones
  o[1] = (uint)(-7 / minusOne);      // 7
  o[2] = (uint)(int)nan;             // NaN converts to 0
  o[3] = (uint)(int)big;             // clamps to INT_MAX
  o[4] = (uint)(-big);               // negative to unsigned: 0
  o[5] = asuint(min(nan, 2.0));      // Direct3D min ignores NaN
  o[6] = 1u << (33 + zero);          // shift amounts use 5 bits
  o[7] = countbits(0xF0F0u) + firstbithigh(0x100u) * 100 + firstbitlow(0x8u) * 10000;
  o[8] = asuint(lerp(2.0, 4.0, 0.25)) ;
  o[9] = (uint)round(2.5) + (uint)floor(-1.5 + 10) * 10;
}
)";
  auto p = compile(src, "cs_5_0");
  ASSERT_TRUE(p);
  Buffer out(16), cb(4);
  // In shader order: zero, minusOne, nan and big, the floats given as their bit patterns. Coming
  // from a constant buffer, they are unknown to the HLSL compiler, so it cannot fold the edge
  // cases before the interpreter runs them.
  cb.words = {0, 0xFFFFFFFFu, 0x7FC00000u, 0x4F800000u /* 2^32 */};
  std::vector<BufferBinding> buffers(p->slots[0]);
  // The shader declares only u0 and b0, so whatever is not a U register must be the constant
  // buffer.
  for (const ResourceUse& r : p->resources)
    buffers[r.firstSlot] = r.cls == RegisterClass::U ? out.binding() : cb.binding();
  Bindings b;
  b.buffers = buffers.data();
  Gpu gpu(1);
  gpu.dispatch(p, b, 1, 1, 1);
  EXPECT_EQ(out.words[0], 0xFFFFFFFFu);
  EXPECT_EQ(out.words[1], 7u);
  EXPECT_EQ(out.words[2], 0u);
  EXPECT_EQ(out.words[3], 0x7FFFFFFFu);
  EXPECT_EQ(out.words[4], 0u);
  EXPECT_EQ(std::bit_cast<float>(out.words[5]), 2.0f);
  // The shift by 33 keeps its low five bits: 33 & 31 = 1, and 1u << 1 = 2.
  EXPECT_EQ(out.words[6], 2u);
  // Eight bits are set in 0xF0F0, the highest bit of 0x100 is bit 8 counted from the low end, and
  // the lowest of 0x8 is bit 3. The factors 100 and 10000 keep the three answers in separate
  // decimal digits: 30808.
  EXPECT_EQ(out.words[7], 8u + 8 * 100 + 3 * 10000);
  EXPECT_EQ(std::bit_cast<float>(out.words[8]), 2.5f);
  EXPECT_EQ(out.words[9], 3u + 8 * 10);  // round half away from zero, as HLSL
}

TEST(Interpreter, DivergentControlFlowReconverges) {
  // Each invocation takes its own path through loops, switches and early exits.
  const char* src = R"(
RWStructuredBuffer<uint> o : register(u0);
uint collatz(uint n) {
  uint steps = 0;
  while (n != 1) { n = (n & 1) ? 3 * n + 1 : n / 2; ++steps; if (steps > 200) break; }
  return steps;
}
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint i = id.x;
  uint v = collatz(i + 1);
  switch (i % 4) {
    case 0: v += 1000; break;
    case 1: v += 2000; break;
    case 2: if (i > 32) { o[i] = 7; return; } v += 3000; break;
    default: for (uint k = 0; k < i; ++k) { if (k == 5) continue; v += k; } break;
  }
  o[i] = v;
}
)";
  // Two groups make 128 invocations but the buffer holds 64 words, so the second group's writes
  // lie past its end and must be dropped.
  auto words = runCompute(src, 64, 2);
  ASSERT_EQ(words.size(), 64u);
  for (uint32_t i = 0; i < 64; ++i) {
    // Mirrors the shader for one invocation. For i = 2, n runs 3, 10, 5, 16, 8, 4, 2, 1: seven
    // steps, and case 2 makes it 3007.
    uint32_t n = i + 1, steps = 0;
    while (n != 1) {
      n = (n & 1) ? 3 * n + 1 : n / 2;
      if (++steps > 200) break;
    }
    uint32_t v = steps;
    switch (i % 4) {
      case 0:
        v += 1000;
        break;
      case 1:
        v += 2000;
        break;
      case 2:
        // Past 32 the shader stores 7 and returns, so the step count is lost and the store after
        // the switch must not run for that lane.
        v = i > 32 ? 7 : v + 3000;
        break;
      // The shader skips k = 5 with continue, which must still run the loop's increment. For i =
      // 7: 3 steps plus 0 + 1 + 2 + 3 + 4 + 6 gives 19.
      default:
        for (uint32_t k = 0; k < i; ++k)
          if (k != 5) v += k;
    }
    EXPECT_EQ(words[i], v) << "invocation " << i;
  }
}

// Lanes that part and meet again: a function called by a part of the lanes,
// some of which return from inside its loop, loops whose trip counts differ
// between lanes, and the branches, loops and switches that all lanes take
// together after them.
TEST(Interpreter, LanesThatMeetAgainBranchTogether) {
  const char* src = R"(
RWStructuredBuffer<uint> o : register(u0);
uint part(uint i) {
  uint v = 0;
  for (uint k = 0; k < 4; ++k) {
    if ((i & 7) == 3 && k == 2) return v + 500;
    v += (i & 1) != 0 ? k * 3 : k;
  }
  return v;
}
[numthreads(24, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint i = id.x, v = 0;
  if (i % 3 == 0) v = part(i);
  else for (uint k = 0; k < i % 5; ++k) v += 7;
  if (v < 100000) v += 1; else v = 0;
  for (uint n = 0; n < 3; ++n) {
    v = v * 2 + n;
    switch (n) { case 0: v += 3; break; case 2: v ^= 5; break; default: v += 1; break; }
  }
  o[i] = v;
}
)";
  // The dispatch id runs on across the two groups of 24, so the 48 words are written once each.
  auto words = runCompute(src, 48, 2);
  ASSERT_EQ(words.size(), 48u);
  for (uint32_t i = 0; i < 48; ++i) {
    uint32_t v = 0;
    if (i % 3 == 0) {
      for (uint32_t k = 0; k < 4; ++k) {
        // The break stands for the shader's early return of v + 500. Only i = 3 and i = 27 are
        // both multiples of three and 3 modulo 8, so a single lane in each group leaves the
        // function early.
        if ((i & 7) == 3 && k == 2) {
          v += 500;
          break;
        }
        v += (i & 1) ? k * 3 : k;
      }
    } else {
      v = 7 * (i % 5);
    }
    // The shader's test against 100000 holds for every lane, since v is at most 503 here; its else
    // branch runs with no lanes.
    v += 1;
    for (uint32_t n = 0; n < 3; ++n) {
      v = v * 2 + n;
      // For i = 3, part returns 3 + 500 = 503 and the increment gives 504. The rounds then give
      // 1008 + 3 = 1011, 2023 + 1 = 2024, and 4050 ^ 5 = 4055.
      v = n == 0 ? v + 3 : n == 2 ? v ^ 5 : v + 1;
    }
    EXPECT_EQ(words[i], v) << "invocation " << i;
  }
}

// Arithmetic with a constant second operand has handlers of its own on the
// fast path; half the lanes run it (a partial mask), and a vector of unequal
// constants keeps the general form. Both paths give the expected values.
TEST(Interpreter, ConstantOperandsGiveTheGeneralFormsResults) {
  const char* src = R"(
RWStructuredBuffer<uint> o : register(u0);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint i = id.x, at = i * 12;
  float f = float(i);
  if (i & 1) {
    o[at + 0] = asuint(f + 0.25);
    o[at + 1] = asuint(f - 0.25);
    o[at + 2] = asuint(f * 3.0);
    o[at + 3] = asuint((float4(f, f + 1, f + 2, f + 3) * 0.5).w);
    o[at + 4] = i + 7u;
    o[at + 5] = i - 7u;
    o[at + 6] = i * 5u;
    o[at + 7] = (i == 9u) + 2 * (i != 9u) + 4 * (i < 9u) + 8 * ((int)i < 9) + 16 * (f < 9.0) + 32 * (f > 9.0);
    o[at + 8] = asuint((f.xxxx + float4(1, 2, 3, 4)).y);
    o[at + 9] = asuint((f.xxxx * float4(2, 2, 2, 2)).w);
  } else {
    o[at] = 0xDEADu;
  }
}
)";
  auto p = compile(src, "cs_5_0");
  ASSERT_TRUE(p);
  size_t specialized = 0;
  // fastCode matches code index by index, so a differing handler marks a specialized instruction.
  // Without this count the comparison of the two paths would still pass if the special handlers
  // were never chosen.
  for (size_t k = 0; k < p->code.size(); ++k) specialized += p->fastCode[k].fn != p->code[k].fn;
  EXPECT_GE(specialized, 10u);  // each constant form above but the unequal vector's
  std::vector<uint32_t> results[2];
  for (Gpu::Path path : {Gpu::Path::Fast, Gpu::Path::Reference}) {
    Buffer out(64 * 12);
    std::vector<BufferBinding> buffers(p->slots[int(SlotKind::Buffer)], out.binding());
    Bindings b;
    b.buffers = buffers.data();
    Gpu gpu(1);
    gpu.setPath(path);
    gpu.dispatch(p, b, 1, 1, 1);
    // The comparison serves as the index: 0 holds the fast path's words, 1 the reference's.
    results[path == Gpu::Path::Reference] = out.words;
  }
  // Compares whole buffers, so a stray write by a masked-off lane or into the two spare words of
  // each invocation shows up too.
  EXPECT_EQ(results[0], results[1]);
  const std::vector<uint32_t>& w = results[0];
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t* o = w.data() + i * 12;
    const float f = float(i);
    // Even lanes sit out the arithmetic and store only their first word.
    if (!(i & 1)) {
      EXPECT_EQ(o[0], 0xDEADu) << i;
      continue;
    }
    // With i below 64 these sums and products are exact in a float, so the checks need no
    // tolerance.
    EXPECT_EQ(std::bit_cast<float>(o[0]), f + 0.25f) << i;
    EXPECT_EQ(std::bit_cast<float>(o[1]), f - 0.25f) << i;
    EXPECT_EQ(std::bit_cast<float>(o[2]), f * 3.0f) << i;
    EXPECT_EQ(std::bit_cast<float>(o[3]), (f + 3) * 0.5f) << i;
    EXPECT_EQ(o[4], i + 7u) << i;
    EXPECT_EQ(o[5], i - 7u) << i;
    EXPECT_EQ(o[6], i * 5u) << i;
    // Each comparison owns one bit: i = 9 gives 1, i = 3 gives 2 + 4 + 8 + 16 = 30, and i = 11
    // gives 2 + 32 = 34.
    EXPECT_EQ(o[7], (i == 9) + 2u * (i != 9) + 4u * (i < 9) + 8u * (i < 9) + 16u * (f < 9) + 32u * (f > 9)) << i;
    EXPECT_EQ(std::bit_cast<float>(o[8]), f + 2) << i;
    EXPECT_EQ(std::bit_cast<float>(o[9]), f * 2) << i;
  }
}

// Groups of three dimensions in a dispatch of three: every invocation's ids.
TEST(Interpreter, InvocationIdsOfThreeDimensionalGroups) {
  const char* src = R"(
RWStructuredBuffer<uint4> o : register(u0);
[numthreads(4, 3, 2)] void main(uint3 d : SV_DispatchThreadID, uint3 t : SV_GroupThreadID, uint3 g : SV_GroupID,
                                uint i : SV_GroupIndex) {
  uint at = ((g.z * 2 + g.y) * 3 + g.x) * 24 + i;
  o[at * 3 + 0] = uint4(d, i);
  o[at * 3 + 1] = uint4(t, 0);
  o[at * 3 + 2] = uint4(g, 0);
}
)";
  constexpr uint32_t kGroups[3] = {3, 2, 2}, kSize[3] = {4, 3, 2};
  auto p = compile(src, "cs_5_0");
  ASSERT_TRUE(p);
  for (Gpu::Path path : {Gpu::Path::Fast, Gpu::Path::Reference}) {
    // 12 groups of 24 invocations, each storing three uint4, which is 12 words.
    Buffer out(12 * 24 * 12);
    std::vector<BufferBinding> buffers(p->slots[int(SlotKind::Buffer)], out.binding());
    Bindings b;
    b.buffers = buffers.data();
    Gpu gpu(2);
    gpu.setPath(path);
    gpu.dispatch(p, b, kGroups[0], kGroups[1], kGroups[2]);
    for (uint32_t gz = 0; gz < 2; ++gz)
      for (uint32_t gy = 0; gy < 2; ++gy)
        for (uint32_t gx = 0; gx < 3; ++gx)
          for (uint32_t i = 0; i < 24; ++i) {
            // Undoes SV_GroupIndex, where x runs fastest: i = 17 is t = (1, 1, 1), since 1 * 12 +
            // 1 * 4 + 1 = 17.
            const uint32_t t[3] = {i % 4, i / 4 % 3, i / 12}, g[3] = {gx, gy, gz};
            // The same index as the shader's, times 4 because it counts uint4 elements and this
            // pointer counts words.
            const uint32_t* o = out.words.data() + ((((gz * 2 + gy) * 3 + gx) * 24 + i) * 3) * 4;
            for (int c = 0; c < 3; ++c) {
              EXPECT_EQ(o[c], g[c] * kSize[c] + t[c]) << "dispatch id " << c << " of " << gx << gy << gz << " " << i;
              EXPECT_EQ(o[4 + c], t[c]) << "group thread id " << c << " of invocation " << i;
              EXPECT_EQ(o[8 + c], g[c]) << "group id " << c;
            }
            EXPECT_EQ(o[3], i) << "group index";
          }
  }
}

TEST(Interpreter, GroupSharedReductionWithBarriers) {
  const char* src = R"(
RWStructuredBuffer<uint> o : register(u0);
groupshared uint part[128];
[numthreads(128, 1, 1)] void main(uint3 g : SV_GroupID, uint t : SV_GroupIndex) {
  part[t] = g.x * 1000 + t;
  GroupMemoryBarrierWithGroupSync();
  for (uint s = 64; s > 0; s >>= 1) {
    if (t < s) part[t] += part[t + s];
    GroupMemoryBarrierWithGroupSync();
  }
  if (t == 0) o[g.x] = part[0];
  // Reversed copy through shared memory.
  GroupMemoryBarrierWithGroupSync();
  part[t] = t * 3;
  GroupMemoryBarrierWithGroupSync();
  o[16 + g.x * 128 + t] = part[127 - t];
}
)";
  // The results must not depend on the thread count given to the Gpu.
  for (uint32_t threads : {1u, 8u}) {
    auto words = runCompute(src, 16 + 4 * 128, 4, threads);
    ASSERT_EQ(words.size(), 16u + 512);
    for (uint32_t g = 0; g < 4; ++g) {
      // The halving rounds fold the upper half onto the lower until part[0] holds the sum of 128
      // terms g * 1000 + t. For g = 2 that is 256000 + 8128 = 264128. A round reads only cells at
      // s or above and writes only below s, so the barrier between rounds is all the ordering it
      // needs.
      EXPECT_EQ(words[g], g * 1000 * 128 + 127 * 128 / 2);
      // Holds only if all 128 threads store t * 3 before any reads its mirror cell. A missed
      // barrier would leave values of the reduction here.
      for (uint32_t t = 0; t < 128; ++t) EXPECT_EQ(words[16 + g * 128 + t], (127 - t) * 3);
    }
  }
}

TEST(Interpreter, BufferAndTextureAtomics) {
  const char* src = R"(
RWByteAddressBuffer counters : register(u0);
RWTexture2D<uint> image : register(u1);
[numthreads(32, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  counters.InterlockedAdd(0, 1);
  counters.InterlockedMax(4, id.x * 7 % 50);
  uint old;
  counters.InterlockedOr(8, 1u << (id.x % 32), old);
  InterlockedAdd(image[uint2(id.x % 4, 0)], id.x);
  InterlockedMin(image[uint2(0, 1)], 1000 - id.x);
}
)";
  auto p = compile(src, "cs_5_0");
  ASSERT_TRUE(p);
  Buffer counters(4);
  Surface image(DXGI_FORMAT_R32_UINT, 4, 2);
  // Starts the texel of InterlockedMin at the largest uint, so that the first minimum can replace
  // it.
  memset(image.at(0, 1), 0xFF, 4);
  ImageView view = image.view();
  std::vector<BufferBinding> buffers(p->slots[0]);
  // Images are bound by address, so view has to outlive the dispatch.
  std::vector<const ImageView*> images(p->slots[1], nullptr);
  for (const ResourceUse& r : p->resources) {
    if (r.slotKind == SlotKind::Buffer) buffers[r.firstSlot] = counters.binding();
    if (r.slotKind == SlotKind::Image) images[r.firstSlot] = &view;
  }
  Bindings b;
  b.buffers = buffers.data();
  b.images = images.data();
  Gpu gpu(4);
  gpu.dispatch(p, b, 3, 1, 1);
  // Three groups of 32 threads add 1 each.
  EXPECT_EQ(counters.words[0], 96u);
  EXPECT_EQ(counters.words[1], 49u);  // max of (id * 7) % 50 over 0..95
  EXPECT_EQ(counters.words[2], 0xFFFFFFFFu);
  for (uint32_t x = 0; x < 4; ++x) {
    uint32_t sum = 0;
    for (uint32_t id = 0; id < 96; ++id)
      if (id % 4 == x) sum += id;
    // Each texel gathers 24 ids, for example 0 + 4 + ... + 92 = 1104 at x = 0, so a lost update
    // between lanes or threads changes the sum.
    EXPECT_EQ(image.u32(x, 0), sum);
  }
  EXPECT_EQ(image.u32(0, 1), 1000u - 95);
}

TEST(Interpreter, StructuredBuffersMatricesAndOutOfRangeAccess) {
  const char* src = R"(
struct Item { float2 a; uint b; float c; float4 d; };
StructuredBuffer<Item> items : register(t0);
cbuffer C : register(b0) { row_major float2x2 rm; float2x2 cm; uint index; };
RWStructuredBuffer<float> o : register(u0);
[numthreads(1, 1, 1)] void main() {
  Item it = items[1];
  o[0] = it.a.y + it.b;
  o[1] = it.d.z;
  o[2] = mul(rm, float2(1, 10)).y;   // row 1 of rm . (1, 10)
  o[3] = mul(cm, float2(1, 10)).y;
  o[4] = items[index].b;             // far out of range reads zero
  float local[4] = {1, 2, 3, 4};
  o[5] = local[index & 3] + local[(index + 1) & 3];
  uint n, stride;
  items.GetDimensions(n, stride);
  o[6] = n;
  o[7] = stride;
}
)";
  auto p = compile(src, "cs_5_0");
  ASSERT_TRUE(p);
  // Item: a (8 bytes), b (4), c (4), d (16): stride 32.
  std::vector<float> items(16, 0.0f);
  // One Item spans eight floats, so items[1] starts at index 8.
  items[8 + 1] = 5.0f;  // items[1].a.y
  uint32_t b1 = 3;
  // b is a uint, so its bits are copied in; assigning 3 to the float would store the pattern of
  // 3.0f.
  memcpy(&items[8 + 2], &b1, 4);  // items[1].b
  items[8 + 4 + 2] = 9.0f;        // items[1].d.z
  Buffer out(8);
  // rm row-major: [[1,2],[3,4]]; cm column-major storage of [[1,2],[3,4]]: columns (1,3),(2,4).
  std::vector<float> cb = {1, 2, 0, 0, 3, 4, 0, 0, 1, 3, 0, 0, 2, 4, 0, 0};
  cb.push_back(0);
  uint32_t idx = 1u << 30;
  memcpy(&cb.back(), &idx, 4);
  // Must come before the binding below takes cb.data(), since growing the vector may move it.
  // Twenty floats are the 80 bytes that binding states.
  cb.resize(20, 0.0f);
  std::vector<BufferBinding> buffers(p->slots[0]);
  for (const ResourceUse& r : p->resources) {
    if (r.cls == RegisterClass::U) buffers[r.firstSlot] = out.binding();
    // 64 bytes are two items of 32, the count and stride that GetDimensions must report in o[6]
    // and o[7].
    if (r.cls == RegisterClass::T) buffers[r.firstSlot] = {reinterpret_cast<uint8_t*>(items.data()), 64};
    if (r.cls == RegisterClass::B) buffers[r.firstSlot] = {reinterpret_cast<uint8_t*>(cb.data()), 80};
  }
  Bindings b;
  b.buffers = buffers.data();
  Gpu gpu(1);
  gpu.dispatch(p, b, 1, 1, 1);
  auto f = [&](int i) { return std::bit_cast<float>(out.words[size_t(i)]); };
  EXPECT_EQ(f(0), 8.0f);
  EXPECT_EQ(f(1), 9.0f);
  // Row 1 of the matrix is (3, 4), so 3 * 1 + 4 * 10 = 43. Reading the storage transposed would
  // give 2 * 1 + 4 * 10 = 42, so this and the next check tell the two layouts apart.
  EXPECT_EQ(f(2), 3.0f + 40.0f);
  EXPECT_EQ(f(3), 3.0f + 40.0f);
  EXPECT_EQ(f(4), 0.0f);
  EXPECT_EQ(f(5), 1.0f + 2.0f);
  EXPECT_EQ(f(6), 2.0f);
  EXPECT_EQ(f(7), 32.0f);
}

TEST(Interpreter, UnboundResourcesReadZeroAndDropWrites) {
  const char* src = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
RWStructuredBuffer<float4> o : register(u0);
RWStructuredBuffer<float4> missing : register(u1);
[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  missing[id.x] = 1;
  o[id.x] = t.SampleLevel(s, float2(0.5, 0.5), 0) + t.Load(int3(0, 0, 0)) + missing[id.x];
}
)";
  // Only u0 gets a binding. The shader writes 1 to missing before it reads it back, so a write
  // that was kept would show up in the sum.
  auto words = runCompute(src, 16, 1);
  ASSERT_EQ(words.size(), 16u);
  for (uint32_t w : words) EXPECT_EQ(w, 0u);
}

TEST(Decoder, RefusesDamagedModules) {
  auto p = compile(
      "RWStructuredBuffer<uint> o : register(u0); [numthreads(2,1,1)] void main(uint3 i : "
      "SV_DispatchThreadID) { o[i.x] = i.x * 3; }",
      "cs_5_0");
  ASSERT_TRUE(p);
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  std::string src =
      "RWStructuredBuffer<uint> o : register(u0); [numthreads(2,1,1)] void main(uint3 i : "
      "SV_DispatchThreadID) { o[i.x] = i.x * 3; }";
  // Compiled again directly because the decoder checks below need the raw SPIR-V words, which
  // readShaderBlob extracts from the blob.
  ASSERT_EQ(D3DCompile(src.data(), src.size(), nullptr, nullptr, nullptr, "main", "cs_5_0", 0, 0, &code, nullptr),
            S_OK);
  Reflection r;
  std::vector<uint32_t> spirv;
  ASSERT_TRUE(readShaderBlob(code->GetBufferPointer(), code->GetBufferSize(), r, spirv, nullptr));
  std::string why;
  // Three words are shorter than the five-word SPIR-V header.
  EXPECT_FALSE(decodeProgram(spirv.data(), 3, 16, &why));
  // The length is plausible this time, but the first word is not the SPIR-V magic number.
  std::vector<uint32_t> garbage(64, 0x12345678u);
  EXPECT_FALSE(decodeProgram(garbage.data(), garbage.size(), 16, &why));
  // Flip words one at a time; decoding may fail but must not crash, and what
  // decodes must run without touching memory outside its buffers.
  for (size_t i = 5; i < spirv.size(); i += 3) {
    std::vector<uint32_t> damaged = spirv;
    // A fresh copy each round keeps the damage to one word. In an instruction's first word the
    // mask changes both the word count in the high half and the opcode in the low half; in an
    // operand it changes an id or a literal.
    damaged[i] ^= 0x00010007u;
    // Either outcome is accepted, so the result is dropped; the check is that the call returns.
    auto d = decodeProgram(damaged.data(), damaged.size(), 16, &why);
    (void)d;
  }
}

}  // namespace
}  // namespace softgpu::test
