// Compiled shaders against the interpreter: the same bits from every
// element-wise operation the compiler takes, over values at the edges (NaN,
// signalling NaN, signed zeros, infinities, subnormals, integer extremes),
// with every lane running and under the partial masks of divergent code.
#include "support.h"

#include "jit.h"

namespace softgpu::test {
namespace {

// Edge values, read by each lane at three strides so that every pair meets.
// One NaN payload, quiet and signalling: which of two different NaNs an
// operation passes on is the C++ compiler's choice of operand order, in the
// interpreter as much as here.
const uint32_t kEdges[] = {
    0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x7F800000u, 0xFF800000u, 0x7FC00001u, 0x7F800001u,
    0x40000000u, 0xC0000000u, 0x00000001u, 0x807FFFFFu, 0x3F000000u, 0x40490FDBu, 0x4F000000u, 0xCF000000u,
    0x4F800000u, 0x477FE000u, 0x477FF000u, 0x33800000u, 0x387FC000u, 0x3F7FFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu,
    0x00000021u, 0x0000001Fu, 0xC0400000u, 0x42C80000u, 0x3DCCCCCDu, 0xBEAAAAABu, 0x00FF00FFu, 0x12345678u,
};

// Every expression writes one word; divergent branches and a loop whose trip
// count differs per lane run parts of it under partial masks.
const char* kArithmeticCS = R"(
ByteAddressBuffer e : register(t0);
RWByteAddressBuffer o : register(u0);
static uint at;
void put(uint v) { o.Store(at, v); at += 4; }
void putf(float v) { put(asuint(v)); }
void all32(uint a, uint b, uint c) {
  float x = asfloat(a), y = asfloat(b), z = asfloat(c);
  int i = asint(a), j = asint(b);
  putf(x + y); putf(x - y); putf(x * y); putf(x / y); putf(-x);
  put(a + b); put(a - b); put(a * b); put(uint(-i));
  put(a << b); put(a >> b); put(uint(i >> j)); put(a | b); put(a & b); put(a ^ b); put(~a);
  put(x < y); put(x > y); put(x <= y); put(x >= y); put(x == y); put(x != y);
  put(!(x < y)); put(!(x >= y)); put(!(x == y));
  put(a < b); put(i < j); put(a >= b); put(i >= j); put(a == b); put(a != b); put(i > j); put(i <= j);
  put(isnan(x)); put(isinf(x)); put(uint(int(x))); put(uint(x)); putf(float(i)); putf(float(a));
  putf(min(x, y)); putf(max(x, y)); putf(clamp(x, y, z)); put(min(a, b)); put(max(a, b));
  put(uint(min(i, j))); put(uint(max(i, j))); put(clamp(a, b, c)); put(uint(clamp(i, j, asint(c))));
  putf(lerp(x, y, z)); putf(step(x, y)); putf(smoothstep(x, y, z)); putf(mad(x, y, z));
  putf(abs(x)); put(uint(abs(i))); putf(sign(x)); put(uint(sign(i))); putf(floor(x)); putf(ceil(x));
  putf(round(x)); putf(trunc(x)); putf(frac(x)); putf(sqrt(x)); putf(rsqrt(x)); putf(radians(x)); putf(degrees(x));
  put(firstbitlow(a)); put(firstbithigh(a)); put(firstbithigh(i)); put(countbits(a)); put(reversebits(a));
  float3 u = float3(x, y, z), v = float3(z, x, y);
  putf(dot(u, v)); putf(length(u)); putf(distance(u, v));
  float3 n = normalize(u), k = cross(u, v);
  putf(n.x); putf(n.y); putf(n.z); putf(k.x); putf(k.y); putf(k.z);
  float4 s = float4(u.zy, v.xx);
  s.y = x * 2.5;
  s = s * z;
  putf(s.x); putf(s.y); putf(s.z); putf(s.w);
  bool3 m = u < v;
  put(any(m)); put(all(m)); putf(m.y ? x : y); put((a & 1) ? b : c);
  bool p = x < y, q = a > b;
  put(p && q); put(p || q); put(p == q); put(p != q);
}
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  const uint N = 32;
  uint a = e.Load((id.x % N) * 4), b = e.Load(((id.x * 7 + 3) % N) * 4), c = e.Load(((id.x * 13 + 5) % N) * 4);
  at = id.x * 4 * 512;
  all32(a, b, c);
  if (id.x % 3 == 0) {
    all32(b, c, a);
  } else {
    float f = asfloat(a);
    for (uint r = 0; r < id.x % 5; ++r) f = f * 1.5 + asfloat(b);
    putf(f);
  }
}
)";

class CompiledShaders : public ::testing::Test {
 protected:
  void TearDown() override { setJitPolicy(std::nullopt); }
};

std::vector<uint32_t> dispatchOn(const std::shared_ptr<const Program>& p, Gpu::Path path, uint32_t groups) {
  std::vector<uint32_t> in(std::begin(kEdges), std::end(kEdges));
  std::vector<uint32_t> out(size_t(groups) * 64 * 512, 0xDEADBEEFu);
  std::vector<BufferBinding> buffers(p->slots[int(SlotKind::Buffer)]);
  for (const ResourceUse& r : p->resources)
    buffers[r.firstSlot] = r.cls == RegisterClass::U
                               ? BufferBinding{reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size() * 4)}
                               : BufferBinding{reinterpret_cast<uint8_t*>(in.data()), uint32_t(in.size() * 4)};
  Bindings b;
  b.buffers = buffers.data();
  Gpu gpu(2);
  gpu.setPath(path);
  EXPECT_TRUE(gpu.dispatch(p, b, groups, 1, 1));
  return out;
}

TEST_F(CompiledShaders, EveryOperationGivesTheInterpretersBits) {
  auto p = compile(kArithmeticCS, "cs_5_0", "main", 64);
  ASSERT_TRUE(p);
  if (jitAvailable()) {
    const CompiledProgram* compiled = p->jit->get(*p);
    ASSERT_TRUE(compiled);
    EXPECT_LT(compiled->code.size() * 2, p->fastCode.size()) << "most instructions compile";
  }
  setJitPolicy(JitPolicy::Now);
  const auto reference = dispatchOn(p, Gpu::Path::Reference, 2);
  const auto compiled = dispatchOn(p, Gpu::Path::Fast, 2);
  ASSERT_EQ(reference.size(), compiled.size());
  size_t differing = 0;
  for (size_t i = 0; i < reference.size(); ++i)
    if (reference[i] != compiled[i] && differing++ < 10)
      ADD_FAILURE() << "lane " << i / 512 << " word " << i % 512 << ": " << std::hex << reference[i] << " vs "
                    << compiled[i];
  EXPECT_EQ(differing, 0u);
}

// Tiered: the interpreter runs a program's first waves, the compiled code the
// rest, with the reference's results throughout.
TEST_F(CompiledShaders, TieredGivesTheInterpretersBits) {
  auto p = compile(kArithmeticCS, "cs_5_0", "main", 64);
  ASSERT_TRUE(p);
  const auto reference = dispatchOn(p, Gpu::Path::Reference, 3 * kTieredWaves);
  setJitPolicy(JitPolicy::Tiered);
  const auto tiered = dispatchOn(p, Gpu::Path::Fast, 3 * kTieredWaves);
  EXPECT_TRUE(reference == tiered);
}

}  // namespace
}  // namespace softgpu::test
