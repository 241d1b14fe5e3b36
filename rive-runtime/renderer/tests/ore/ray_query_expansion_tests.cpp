// The traced form of shaders that define the ray intrinsics: the exact text
// that replaces their bodies, and the shaders that keep their fallback.
#include "rive/renderer/ore/ray_query_expansion.hpp"

#include <gtest/gtest.h>

namespace rive::ore {
namespace {

// Compared character by character with the start of the expanded source. Registers in space63 are
// distinct from t0 to t3 in any other space, so a shader's own bindings there do not clash.
constexpr const char* kDeclarations =
    "RaytracingAccelerationStructure ulvo_rt_scene : register(t0, space63);\n"
    "ByteAddressBuffer ulvo_rt_geometry : register(t1, space63);\n"
    "ByteAddressBuffer ulvo_rt_instances : register(t2, space63);\n"
    "ByteAddressBuffer ulvo_rt_posed : register(t3, space63);\n";

// The two definitions are written differently on purpose of coverage: one has an "in" qualifier
// and its brace on the same line, the other a brace on its own line and a nested block. Signatures
// must survive as written, the nested brace must not end the body early, and the parameter names
// must turn up in the new code.
TEST(RayQueryExpansion, BothIntrinsicsGetTheirBodiesAndTheDeclarationsOnce) {
  std::string source =
      "struct Hit { float t; uint instance; float3 normal; float2 uv; };\n"
      "float ulvoRayOccluded(in float3 origin, float3 dir, float tmin, float tmax, uint mask) { return 0.0; }\n"
      "Hit ulvoRayHit(float3 o, float3 d, float t0, float t1, uint m)\n"
      "{\n"
      "    Hit h; h.t = -1; { h.instance = 0; } return h;\n"
      "}\n"
      "float4 main() : SV_Target { return ulvoRayOccluded(0, 1, 0, 9, 255).xxxx; }\n";
  std::string error;
  ASSERT_TRUE(expandRayIntrinsics(source, &error)) << error;
  // An instance record is 32 bytes: x and y are the byte offsets of its indices and vertices, z is
  // the value returned as instance, and w holds flags. Triangle 5 has its indices at x + 60, and
  // vertex 7 starts at y + 140 with its uv at y + 152. Flag 2 takes normals from the posed buffer,
  // 12 bytes apart, from the offset stored at byte 16 of the record. Without flag 1 the normal is
  // the reversed ray direction.
  const std::string expected =
      std::string(kDeclarations) +
      "struct Hit { float t; uint instance; float3 normal; float2 uv; };\n"
      "float ulvoRayOccluded(in float3 origin, float3 dir, float tmin, float tmax, uint mask) {\n"
      "    RayDesc ulvo_r;\n"
      "    ulvo_r.Origin = origin;\n"
      "    ulvo_r.Direction = dir;\n"
      "    ulvo_r.TMin = tmin;\n"
      "    ulvo_r.TMax = tmax;\n"
      "    RayQuery<RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES | "
      "RAY_FLAG_FORCE_OPAQUE> ulvo_q;\n"
      "    ulvo_q.TraceRayInline(ulvo_rt_scene, RAY_FLAG_NONE, uint(mask) & 0xFFu, ulvo_r);\n"
      "    ulvo_q.Proceed();\n"
      "    return ulvo_q.CommittedStatus() == COMMITTED_TRIANGLE_HIT ? 1.0f : 0.0f;\n"
      "}\n"
      "Hit ulvoRayHit(float3 o, float3 d, float t0, float t1, uint m)\n"
      "{\n"
      "    Hit ulvo_h;\n"
      "    ulvo_h.t = -1.0f;\n"
      "    ulvo_h.instance = 0u;\n"
      "    ulvo_h.normal = float3(0.0f, 0.0f, 0.0f);\n"
      "    ulvo_h.uv = float2(0.0f, 0.0f);\n"
      "    RayDesc ulvo_r;\n"
      "    ulvo_r.Origin = o;\n"
      "    ulvo_r.Direction = d;\n"
      "    ulvo_r.TMin = t0;\n"
      "    ulvo_r.TMax = t1;\n"
      "    RayQuery<RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES | RAY_FLAG_FORCE_OPAQUE> ulvo_q;\n"
      "    ulvo_q.TraceRayInline(ulvo_rt_scene, RAY_FLAG_NONE, uint(m) & 0xFFu, ulvo_r);\n"
      "    ulvo_q.Proceed();\n"
      "    if (ulvo_q.CommittedStatus() == COMMITTED_TRIANGLE_HIT)\n"
      "    {\n"
      "        uint4 ulvo_rec = ulvo_rt_instances.Load4(ulvo_q.CommittedInstanceIndex() * 32u);\n"
      "        uint3 ulvo_i = ulvo_rt_geometry.Load3(ulvo_rec.x + ulvo_q.CommittedPrimitiveIndex() * 12u);\n"
      "        float2 ulvo_b = ulvo_q.CommittedTriangleBarycentrics();\n"
      "        float3 ulvo_w = float3(1.0f - ulvo_b.x - ulvo_b.y, ulvo_b.x, ulvo_b.y);\n"
      "        float3 ulvo_n;\n"
      "        if ((ulvo_rec.w & 2u) != 0u)\n"
      "        {\n"
      "            uint ulvo_po = ulvo_rt_instances.Load(ulvo_q.CommittedInstanceIndex() * 32u + 16u);\n"
      "            ulvo_n = asfloat(ulvo_rt_posed.Load3(ulvo_po + ulvo_i.x * 12u)) * ulvo_w.x + "
      "asfloat(ulvo_rt_posed.Load3(ulvo_po + ulvo_i.y * 12u)) * ulvo_w.y + "
      "asfloat(ulvo_rt_posed.Load3(ulvo_po + ulvo_i.z * 12u)) * ulvo_w.z;\n"
      "        }\n"
      "        else\n"
      "        {\n"
      "            ulvo_n = asfloat(ulvo_rt_geometry.Load3(ulvo_rec.y + ulvo_i.x * 20u)) * ulvo_w.x + "
      "asfloat(ulvo_rt_geometry.Load3(ulvo_rec.y + ulvo_i.y * 20u)) * ulvo_w.y + "
      "asfloat(ulvo_rt_geometry.Load3(ulvo_rec.y + ulvo_i.z * 20u)) * ulvo_w.z;\n"
      "        }\n"
      "        float2 ulvo_uv = asfloat(ulvo_rt_geometry.Load2(ulvo_rec.y + ulvo_i.x * 20u + 12u)) * ulvo_w.x + "
      "asfloat(ulvo_rt_geometry.Load2(ulvo_rec.y + ulvo_i.y * 20u + 12u)) * ulvo_w.y + "
      "asfloat(ulvo_rt_geometry.Load2(ulvo_rec.y + ulvo_i.z * 20u + 12u)) * ulvo_w.z;\n"
      "        ulvo_n = (ulvo_rec.w & 1u) != 0u\n"
      "            ? mul(ulvo_n, (float3x3)ulvo_q.CommittedWorldToObject3x4())\n"
      "            : -ulvo_r.Direction;\n"
      "        ulvo_h.t = ulvo_q.CommittedRayT();\n"
      "        ulvo_h.instance = ulvo_rec.z;\n"
      "        ulvo_h.normal = normalize(ulvo_n);\n"
      "        ulvo_h.uv = ulvo_uv;\n"
      "    }\n"
      "    return ulvo_h;\n"
      "}\n"
      "float4 main() : SV_Target { return ulvoRayOccluded(0, 1, 0, 9, 255).xxxx; }\n";
  // Comparing the whole text also shows that the declarations appear once for both intrinsics, and
  // that the call in main is left alone. The occlusion query may stop at its first hit, while the
  // hit query leaves that flag out because it needs the closest one.
  EXPECT_EQ(source, expected);
}

// The struct's field names are read from the source, and their order decides their role: the first
// gets the distance, the second the instance, then the normal and the uv.
TEST(RayQueryExpansion, TheFieldsAreUsedByPositionWhateverTheirNames) {
  std::string source =
      "struct R { float dist; uint id; float3 n; float2 tex; };\n"
      "R ulvoRayHit(float3 a, float3 b, float c, float d, uint e) { R r; return r; }\n";
  ASSERT_TRUE(expandRayIntrinsics(source, nullptr));
  EXPECT_NE(source.find("    R ulvo_h;\n    ulvo_h.dist = -1.0f;\n    ulvo_h.id = 0u;\n"), std::string::npos);
  EXPECT_NE(source.find("        ulvo_h.n = normalize(ulvo_n);\n        ulvo_h.tex = ulvo_uv;\n"), std::string::npos);
  // Expanding one intrinsic must not bring in the other.
  EXPECT_EQ(source.find("ulvoRayOccluded"), std::string::npos);
  // Searching backwards from position 0 can only match at the start, so this asks whether the
  // source begins with the declarations. All four are there although only one intrinsic is
  // defined.
  EXPECT_EQ(source.rfind(kDeclarations, 0), 0u);
}

// A refusal returns false with a reason. One malformed definition is enough to refuse the whole
// source, as the four parameter case shows by adding a valid hit function after it.
TEST(RayQueryExpansion, ShadersThatKeepTheirFallback) {
  const std::string goodOccluded =
      "float ulvoRayOccluded(float3 o, float3 d, float a, float b, uint m) { return 0; }\n";
  const std::string goodHit =
      "struct H { float t; uint i; float3 n; float2 uv; };\nH ulvoRayHit(float3 o, float3 d, float a, float b, uint m) "
      "{ H h; "
      "return h; }\n";
  // Also the answer when a definition is not recognised at all: a return type on the line above, a
  // body that never closes, or a name that is only part of a longer identifier.
  const char* kNeither = "the source names an intrinsic but defines neither";
  const char* kOccluded = "ulvoRayOccluded must take (origin, dir, tmin, tmax, mask)";
  const char* kHit =
      "ulvoRayHit must take (origin, dir, tmin, tmax, mask) and return a struct of (t, instance, normal, uv)";
  // A struct that is absent and a struct with too few fields give the same text, since either way
  // the four result fields cannot be found.
  struct Case {
    const char* what;
    std::string source;
    const char* expected;  // "" expands
  } cases[] = {
      {"calls without a definition", "float4 main() : SV_Target { return ulvoRayHit(0, 0, 0, 1, 1).t; }\n", kNeither},
      {"four parameters", "float ulvoRayOccluded(float3 o, float3 d, float a, float b) { return 0; }\n" + goodHit,
       kOccluded},
      {"a struct of three fields",
       goodOccluded +
           "struct H { float t; uint i; float3 n; };\nH ulvoRayHit(float3 o, float3 d, float a, float b, uint m) { H "
           "h; return h; }\n",
       kHit},
      {"a return type without its struct",
       "H ulvoRayHit(float3 o, float3 d, float a, float b, uint m) { H h; return h; }\n", kHit},
      {"the return type on the line above",
       "float\nulvoRayOccluded(float3 o, float3 d, float a, float b, uint m) { return 0; }\n", kNeither},
      {"an unbalanced body", "float ulvoRayOccluded(float3 o, float3 d, float a, float b, uint m) { return 0;\n",
       kNeither},
      {"a longer identifier",
       "float myulvoRayOccluded(float3 o, float3 d, float a, float b, uint m) { return 0; }\n"
       "float ulvoRayOccludedX(float3 o, float3 d, float a, float b, uint m) { return 0; }\n",
       kNeither},
      {"a declaration before the definition",
       "float ulvoRayOccluded(float3 o, float3 d, float a, float b, uint m);\n" + goodOccluded, ""},
      {"both well formed", goodOccluded + goodHit, ""},
  };
  for (const Case& c : cases) {
    // The expansion edits its argument in place, so it works on a copy of the constant case.
    std::string source = c.source;
    std::string error;
    EXPECT_EQ(expandRayIntrinsics(source, &error), *c.expected == 0) << c.what;
    EXPECT_EQ(error, c.expected) << c.what;
  }
  // The declaration is left as it was and only the definition is rewritten.
  std::string declared = "float ulvoRayOccluded(float3 o, float3 d, float a, float b, uint m);\n" + goodOccluded;
  ASSERT_TRUE(expandRayIntrinsics(declared, nullptr));
  // The match runs from the end of the declaration into the rewritten body, which shows that the
  // two are still next to each other and that only the second has changed.
  EXPECT_NE(
      declared.find("uint m);\nfloat ulvoRayOccluded(float3 o, float3 d, float a, float b, uint m) {\n    RayDesc"),
      std::string::npos);
  // The fallback body must be gone, not merely preceded by the new one.
  EXPECT_EQ(declared.find("return 0;"), std::string::npos);
}

}  // namespace
}  // namespace rive::ore
