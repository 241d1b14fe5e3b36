// Declarations and functions shared by the draw shaders: the flush's storage
// buffers, textures and samplers, record access, and the placement of a patch
// vertex on the tessellated path.

StructuredBuffer<uint4> g_paths : register(t2);      // 4 elements per path
StructuredBuffer<uint2> g_paints : register(t3);
StructuredBuffer<float4> g_paintAux : register(t4);  // 8 elements per path
StructuredBuffer<uint4> g_contours : register(t5);
Texture2D<uint4> g_tessTexture : register(t7);
Texture2D<float4> g_gradTexture : register(t8);
Texture1DArray<float> g_featherTexture : register(t9);
Texture2D<float> g_atlasTexture : register(t10);
Texture2D<float4> g_imageTexture : register(t11);
SamplerState g_repeatSampler : register(s8);
SamplerState g_featherSampler : register(s10);
SamplerState g_imageSampler : register(s11);

struct PathRecord {
  float4 xform;  // xx, xy, yx, yy
  float2 translate;
  float strokeRadius;
  float featherRadius;
  uint zIndex;         // the depth order of the msaa mode
  uint coverageFlags;
  float2 coverageOffset;
  float coverageScale;
};

PathRecord loadPath(uint pathID) {
  uint4 a = g_paths[pathID * 4u];
  uint4 b = g_paths[pathID * 4u + 1u];
  uint4 c = g_paths[pathID * 4u + 2u];
  uint4 d = g_paths[pathID * 4u + 3u];
  PathRecord p;
  p.xform = asfloat(a);
  p.translate = asfloat(b.xy);
  p.strokeRadius = asfloat(b.z);
  p.featherRadius = asfloat(b.w);
  p.zIndex = c.x;
  p.coverageFlags = c.y;
  p.coverageOffset = asfloat(c.zw);
  p.coverageScale = asfloat(d.x);
  return p;
}

float determinant2(float4 m) { return m.x * m.w - m.y * m.z; }

// The gradient and atlas textures are filtered here from loads, not by a
// sampler: a sampler's normalized coordinates round with the texture's
// allocated size, which follows the frames drawn before, so a frame's pixels
// would depend on them. Both match a clamped bilinear sampler at their
// texel positions; loads past the texture give 0, as the cleared texels do.

// A ramp's colour at u (0 to 1 across the 512 texels) on `row`, filtered
// along the row.
float4 gradientTexel(float u, uint row) {
  const float x = u * GRAD_TEXTURE_WIDTH - 0.5;
  const float fx = floor(x);
  const int x0 = int(fx);
  const float4 a = g_gradTexture.Load(int3(clamp(x0, 0, int(GRAD_TEXTURE_WIDTH) - 1), row, 0));
  const float4 b = g_gradTexture.Load(int3(clamp(x0 + 1, 0, int(GRAD_TEXTURE_WIDTH) - 1), row, 0));
  return a + (b - a) * (x - fx);
}

// The feather atlas's coverage at a position in texels.
float atlasTexel(float2 texel) {
  const float2 p = texel - 0.5;
  const float2 f = floor(p);
  const float2 t = p - f;
  const int2 i = int2(f);
  const float a = g_atlasTexture.Load(int3(i, 0)), b = g_atlasTexture.Load(int3(i.x + 1, i.y, 0));
  const float c = g_atlasTexture.Load(int3(i.x, i.y + 1, 0)), d = g_atlasTexture.Load(int3(i + 1, 0));
  const float top = a + (b - a) * t.x, bottom = c + (d - c) * t.x;
  return top + (bottom - top) * t.y;
}

// Contour id k is record k of the flush; record 0, the id of padding, is all zero.
uint4 loadContour(uint contourIDWithFlags) { return g_contours[contourIDWithFlags & CONTOUR_ID_MASK]; }

// The cumulative Gaussian of the feather tables over u in [0, 1] (3 sigmas
// each side of 0.5); slice 1 holds its inverse.
float featherIntegral(float u) {
  return g_featherTexture.SampleLevel(g_featherSampler, float2((saturate(u) * 511.0 + 0.5) / 512.0, 0.0), 0.0);
}

// The feathers blur each stretch of edge across its normal with a Gaussian
// of deviation f / 3, which the tables give. Where the edge curves with
// curvature k (1 / its radius, in pixels; positive where it bends around the
// covered side), the blur of the disk that osculates it is lower, at x
// deviations inside the edge, by the normal density at x times
// (k sigma / 2 + 3/8 (k sigma)^2 x), to second order in k sigma (the mean
// and the spread of the edge's rise over the Gaussian). That order holds to
// half a level up to k sigma = 1/4 and fails fast past it (10 levels at 0.4).
float curvatureLoss(float x, float k, float sigma) {
  const float ks = clamp(k * sigma, -1.0, 1.0);
  return (0.5 * ks + 0.375 * ks * ks * x) * exp(-0.5 * x * x) * 0.3989422804;
}

// Past k sigma = 1/4 the osculating disk's blur is integrated outright.
#define FEATHER_EXACT_CURVATURE 0.25

// erf to 1.5e-7 (Abramowitz and Stegun 7.1.26), for x >= 0.
float erfPositive(float x) {
  const float t = 1.0 / (1.0 + 0.3275911 * x);
  const float p = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  return 1.0 - p * exp(-x * x);
}

// The feather's kernel is the Gaussian cut at 3 deviations on each axis and
// rescaled, so that a straight edge's blur is the tables' integral. One slice
// of a disk across the line to its centre, unscaled.
float diskSliceTerm(float rho, float radius, float theta) {
  // The slice of the disk at x = rho + R cos(theta) covers |y| < R sin(theta).
  const float x = rho + radius * cos(theta), h = radius * sin(theta);
  return exp(-0.5 * x * x) * erfPositive(min(h, 3.0) * 0.7071067812) * h;
}

// A pair of symmetric Gauss-Legendre nodes over [mid - width, mid + width].
float diskNodePair(float rho, float radius, float mid, float width, float node, float weight) {
  return weight * (diskSliceTerm(rho, radius, mid - width * node) + diskSliceTerm(rho, radius, mid + width * node));
}

// The blur of a disk of `radius` at distance `rho` from its centre, both in
// deviations: over the slices across the line to the centre that the kernel
// reaches, in the angle around the centre, where the integrand is smooth
// (12-point Gauss-Legendre: 0.05 levels at worst).
float blurredDisk(float radius, float rho) {
  rho = abs(rho);
  const float t0 = acos(clamp((FEATHER_TABLE_SIGMAS - rho) / radius, -1.0, 1.0));
  const float t1 = acos(clamp((-FEATHER_TABLE_SIGMAS - rho) / radius, -1.0, 1.0));
  const float mid = 0.5 * (t0 + t1), width = 0.5 * (t1 - t0);
  const float sum = diskNodePair(rho, radius, mid, width, 0.1252334085, 0.2491470458) +
                    diskNodePair(rho, radius, mid, width, 0.3678314990, 0.2334925365) +
                    diskNodePair(rho, radius, mid, width, 0.5873179543, 0.2031674267) +
                    diskNodePair(rho, radius, mid, width, 0.7699026742, 0.1600783285) +
                    diskNodePair(rho, radius, mid, width, 0.9041172564, 0.1069393260) +
                    diskNodePair(rho, radius, mid, width, 0.9815606342, 0.0471753364);
  // 1 / (sqrt(2 pi) erf(3 / sqrt 2)^2): the density's factor and the cut
  // kernel's rescaling on both axes.
  return sum * width * 0.4011052;
}

// A feathered fill's coverage from the ribbon's linear coverage u (0 outside
// the feather, 1 inside; negative on a mirrored copy) and the edge's
// curvature k toward the side that u grows to. Where the edge bends sharply
// and the contour is the disk that osculates it (`diskWeight` 1, see
// placePatchVertex), that disk's blur is taken instead.
float featherFillCoverage(float u, float k, float f, float diskWeight) {
  const float a = abs(u), sigma = f / 3.0, x = 6.0 * a - 3.0;
  float coverage = featherIntegral(a) - curvatureLoss(x, k, sigma);
  const float ks = k * sigma;
  if (diskWeight > 0.0 && abs(ks) > FEATHER_EXACT_CURVATURE) {
    // Past an edge that bends away from the covered side, the outside of one.
    const float radius = 1.0 / abs(ks);
    const float disk = ks > 0.0 ? blurredDisk(radius, radius - x) : 1.0 - blurredDisk(radius, radius + x);
    coverage = lerp(coverage, disk, diskWeight);
  }
  return sign(u) * coverage;
}

// Whether a stroke of radius r whose centre line bends by k (> 0) has an
// inner edge too sharp for the edge model: k sigma / (1 - k r) past its limit.
bool strokeNeedsRing(float k, float r, float sigma) {
  return k * (sigma + FEATHER_EXACT_CURVATURE * r) > FEATHER_EXACT_CURVATURE;
}

// Coverage of a stroke of pixel radius r at signed pixel distance d from its
// centre line (positive to the left): a half-pixel ramp on each edge, or,
// with a feather radius f, the Gaussian blur of the stroke's profile, each
// edge corrected for its own curvature (the centre line's k, positive when
// it bends to the right, is k / (1 + k r) on the left edge and
// k / (1 - k r) on the right one).
// Where the centre line bends sharply and the contour is the circle that
// osculates it (`diskWeight`, as for fills), the stroke is that ring, whose
// blur is the difference of its two disks'.
float strokeCoverage(float d, float r, float f, float k, float diskWeight) {
  float a = abs(d);
  if (f > 0.0) {
    const float sigma = f / 3.0;
    const float left = featherIntegral((r - d) / (2.0 * f) + 0.5) -
                       curvatureLoss((r - d) / sigma, k / max(1.0 + k * r, 1e-3), sigma);
    const float right = featherIntegral((-r - d) / (2.0 * f) + 0.5) -
                        curvatureLoss((-r - d) / sigma, k / max(1.0 - k * r, 1e-3), sigma);
    float coverage = saturate(left - right);
    if (diskWeight > 0.0 && strokeNeedsRing(abs(k), r, sigma)) {
      // The centre is on the right of the path where it bends right.
      const float radius = 1.0 / abs(k), rho = abs(radius + (k > 0.0 ? d : -d));
      const float inner = radius > r ? blurredDisk((radius - r) / sigma, rho / sigma) : 0.0;
      coverage = lerp(coverage, saturate(blurredDisk((radius + r) / sigma, rho / sigma) - inner), diskWeight);
    }
    return coverage;
  }
  const float side = saturate(min(r + AA_RADIUS - a, 2.0 * r));
  if (f == 0.0) return side;
  // Unfeathered, k is a second edge's field and -1 - f weighs its corner with
  // the first: the lesser coverage suits a corner that opens to a half plane
  // (1), their overlap (c0 + c1 - 1, exact for a sliver narrower than the
  // pixel) a closed one (0); a right angle takes half of each, which is the
  // box filter's product of the two at the corner.
  const float e = saturate(k);
  return lerp(saturate(side + e - 1.0), min(side, e), saturate(-f - 1.0));
}

// An unfeathered stroke fragment's coverage at signed distance d from its
// centre line, joined with the next arm's (see placeJoinPartner): `p` holds
// that arm's rectangle fields (its inner side, its outer side and its start,
// each rising by 1 per pixel inward from its ribbon's outer line) and, in w,
// the side of the turn's inside times 1 + how far the gap between the two
// arms' inner edges opens (1 - turn / pi). Where both inner edges cross the
// pixel the gap is the corner of their outsides, so the union is the dual of
// strokeCoverage's corner: their sum past a sharp turn, where the two parts
// of the pixel are apart, tending to the larger at a shallow one. The other
// edges may overlap the fragment's own part, so near them the next arm adds
// nothing, and the outer half of the fragment's ribbon keeps its own.
float joinPartnerUnion(float coverage, float d, float4 p) {
  if (d * p.w <= 0.0) return coverage;
  const float other = saturate(p.x) * saturate(min(p.y, p.z) - 1.0);
  return lerp(saturate(coverage + other), max(coverage, other), saturate(abs(p.w) - 1.0));
}

// A path fragment's coverage delta from Varyings.coverage (laid out in
// path_draw.hlsl): a stroke's across its width, a feathered fill's integral,
// else the fill's signed coverage. `partner`: Varyings.partner.
float pathCoverageDelta(float4 c, float strokeDiskWeight, float4 partner) {
  if (c.z > 0.0) {
    const float coverage = strokeCoverage(c.y, c.z, c.w, c.x, strokeDiskWeight);
    return c.w > 0.0 ? coverage : joinPartnerUnion(coverage, c.y, partner);
  }
#ifdef IB
  if (c.w > 0.0) return featherFillCoverage(c.x, c.y, c.w, -c.z);
#endif
  return c.x;
}

// Non-zero or even-odd coverage of an accumulated (antialiased) winding.
float fillCoverage(float winding, bool evenOdd) {
  float w = abs(winding);
  if (evenOdd) return 1.0 - abs(w - 2.0 * floor(w * 0.5) - 1.0);
  return min(w, 1.0);
}

// The tessellated vertex at an index: a position in path space, the tangent's
// angle and the contour id with its flags.
struct TessVertex {
  float2 position;
  float theta;
  uint contourIDWithFlags;
};

TessVertex loadTessVertex(uint index) {
  uint4 t = g_tessTexture.Load(int3(index & (TESS_TEXTURE_WIDTH - 1u), index >> TESS_TEXTURE_WIDTH_LOG2, 0));
  TessVertex v;
  v.position = asfloat(t.xy);
  v.theta = asfloat(t.z);
  v.contourIDWithFlags = t.w;
  return v;
}

// The turn of the path's pixel-space tangent per pixel along the path at
// tessellated vertex `index` (v): over the segment to the next vertex, or,
// where that has no length (a join, or the seam between two curves), over
// the one from the previous vertex. 0 at a contour's ends and at sharp
// corners, whose turn takes no length.
float2 pixelTangentAt(PathRecord path, TessVertex v) {
  const float2 t = applyLinear(path.xform, float2(cos(v.theta), sin(v.theta)));
  const float len = length(t);
  return len > 0.0 ? t / len : float2(1.0, 0.0);
}

bool segmentCurvature(PathRecord path, TessVertex v, uint otherIndex, bool forward, out float k) {
  k = 0.0;
  TessVertex n = loadTessVertex(otherIndex);
  if ((n.contourIDWithFlags & CONTOUR_ID_MASK) != (v.contourIDWithFlags & CONTOUR_ID_MASK)) return false;
  const float len = length(applyLinear(path.xform, n.position - v.position));
  if (len < 1e-3) return false;
  const float2 a = pixelTangentAt(path, forward ? v : n), b = pixelTangentAt(path, forward ? n : v);
  // Bending right on the y-down screen is a positive cross product.
  k = atan2(a.x * b.y - a.y * b.x, dot(a, b)) / len;
  return true;
}

float pixelCurvature(PathRecord path, uint index, TessVertex v) {
  float k;
  if (segmentCurvature(path, v, index + 1u, true, k)) return k;
  if (index > 0u && segmentCurvature(path, v, index - 1u, false, k)) return k;
  return 0.0;
}

// Where a patch vertex lands, in pixels, and what it carries.
struct PatchPlacement {
  float2 pixel;
  float coverage;      // fills: signed fill coverage
  float2 strokeEdge;   // strokes: signed distance from the centre line, stroke radius (pixels)
  float feather;       // feather radius in pixels (0: none)
  float curvature;     // feathered paths: the path's curvature there (pixels), positive bending right
  float diskWeight;    // feathered fills: how far the osculating disk there is the contour (0 to 1)
  float edge;          // unfeathered strokes: a second edge's field (see strokeCoverage), 2 where there is none
  float cornerWeight;  // and how its corner with the first mixes them
  float4 partner;      // unfeathered strokes: the next arm's fields (see placeJoinPartner)
  uint pathID;
  bool discarded;      // the vertex takes its triangles out of the draw
  bool isStroke;
};

float cross2(float2 a, float2 b) { return a.x * b.y - a.y * b.x; }

// One side of a stroke at a vertex of path tangent t, in pixels. The pen is
// round in path space, so the edge point is the mapped path normal; `offset`
// stretches it along that normal until its part across the screen reaches
// the radius plus `fringe`, which keeps it on the mapped end line of the
// stroke there (a join's or a cap's edge starts on it).
struct StrokeSide {
  float2 offset;   // centre to the ribbon's edge on the +outset side
  float2 normal;   // unit screen normal, +outset side
  float2 tangent;  // unit screen tangent
  float radius;    // half width across the screen
};

StrokeSide strokeSide(PathRecord path, float2 t, float det, float fringe) {
  StrokeSide s;
  const float2 pt = applyLinear(path.xform, t);
  const float len = length(pt);
  s.tangent = len > 0.0 ? pt / len : float2(1.0, 0.0);
  s.normal = len > 0.0 ? float2(s.tangent.y, -s.tangent.x) : 0.0;
  const float2 edge = applyLinear(path.xform, float2(t.y, -t.x) * (det < 0.0 ? -1.0 : 1.0) * path.strokeRadius);
  const float across = dot(edge, s.normal);
  s.radius = abs(across);
  const float reach = s.radius + fringe;
  s.offset = s.normal * reach;
  // A pen squeezed nearly flat along the path keeps the plain offset.
  if (across > 1e-6 && dot(edge, edge) < 16.0 * across * across) s.offset = edge * (reach / across);
  return s;
}

// The point of the line through `o` along `dir` where the field dot(x - k, n)
// reaches `level`.
float2 alongToLevel(float2 o, float2 dir, float2 k, float2 n, float level, float limit) {
  const float rate = dot(dir, n);
  const float s = abs(rate) > 1e-3 ? (level - dot(o - k, n)) / rate : 0.0;
  return o + dir * clamp(s, -limit, limit);
}

// The ends of stroke sides at bevels, miters and flat caps (tess.hlsl marks
// their vertices). Each quad there carries exact linear fields: the distance
// from the first side's centre line (as the sides' ribbons do) and the field
// of a second edge, 0 at its ribbon's outer line and rising by 1 per pixel
// inward (a bevel's edge, a cap's end, or a miter's second side), so that
// both edges get their half-pixel ramps whatever the corner's angle. The
// quads next to them repeat the sides' places and take no pixels. A bevel's
// sides stop where its edge's ramp begins and go on from there with its
// field up to the bevel, so that past a sharp tip they too take its ramp.
void placeStrokeEnd(PathRecord path, uint index, TessVertex v, uint role, float outset, float det, float fringe,
                    float2 centre, inout PatchPlacement o) {
  const uint joinType = v.contourIDWithFlags & JOIN_TYPE_MASK;
  const StrokeSide own = strokeSide(path, float2(cos(v.theta), sin(v.theta)), det, fringe);
  float2 pixel;
  // Flat caps reach from `fringe` inside the stroke's end (where the side
  // before them stops) to `fringe` past their end edge, so that the edge's
  // whole ramp lies in the cap. Feathered ones keep the sides' profile alone.
  const float capFringe = o.feather > 0.0 ? 0.0 : fringe;
  if (role >= TESS_ROLE_CAP_BASE_START) {
    const float outward = role == TESS_ROLE_CAP_BASE_START ? -1.0 : 1.0;
    pixel = centre + own.offset * outset - own.tangent * (outward * capFringe);
  } else if (role >= TESS_ROLE_CAP_FIELD) {
    // The end edge runs along the mapped pen normal, pushed out by the radius
    // for a square cap; `ne` is its unit normal, outward.
    const float outward = (v.contourIDWithFlags & CONTOUR_FLAG_CAP_START) != 0u ? -1.0 : 1.0;
    const float push = joinType == JOIN_SQUARE_CAP ? path.strokeRadius : 0.0;
    const float2 endPoint = centre + applyLinear(path.xform, float2(cos(v.theta), sin(v.theta))) * (outward * push);
    const float2 dir = own.tangent * outward;
    float2 ne = float2(own.offset.y, -own.offset.x);
    ne = dot(ne, ne) > 0.0 ? normalize(ne) : dir;
    if (dot(ne, dir) < 0.0) ne = -ne;
    pixel = centre + own.offset * outset - dir * capFringe;
    if (role == TESS_ROLE_CAP_END) pixel = endPoint + own.offset * outset + dir * (capFringe / max(dot(dir, ne), 0.25));
    o.strokeEdge = float2(outset * (own.radius + fringe), own.radius);
    o.edge = fringe + dot(endPoint - pixel, ne);
    o.cornerWeight = 0.5;  // a right angle
  } else {
    // A join: the other tangent is a neighbour's.
    const bool miter = joinType == JOIN_MITER;
    // A bevel's vertex j of 8 (j < 4 at the first tangent) has role j + 1,
    // or j + 2 past the miter's tip.
    const int j = int(role) - (role < TESS_ROLE_TIP ? 1 : 2);
    int partner = miter ? (role == TESS_ROLE_FIELD_START ? 2 : role == TESS_ROLE_TIP ? 1 : -2) : (j < 4 ? 4 - j : 3 - j);
    const TessVertex other = loadTessVertex(uint(int(index) + partner));
    const StrokeSide side = strokeSide(path, float2(cos(other.theta), sin(other.theta)), det, fringe);
    const bool late = role >= TESS_ROLE_MID_SECOND;
    const StrokeSide s0 = late ? side : own, s1 = late ? own : side;
    const float sigma = cross2(s0.tangent, s1.tangent) >= 0.0 ? 1.0 : -1.0;  // the outer side's outset
    const bool outer = outset * sigma > 0.0;
    const float2 o0 = centre + s0.offset * sigma, o1 = centre + s1.offset * sigma;
    const float2 i0 = centre - s0.offset * sigma, i1 = centre - s1.offset * sigma;
    const float2 k0 = centre + s0.offset * (sigma * s0.radius / max(s0.radius + fringe, 1e-6));
    const float2 k1 = centre + s1.offset * (sigma * s1.radius / max(s1.radius + fringe, 1e-6));
    const float turn = acos(clamp(dot(s0.tangent, s1.tangent), -1.0, 1.0));
    float field, weight;
    if (miter) {
      // The ribbons' edges meet past the tip.
      const float c = cross2(s0.tangent, s1.tangent);
      const float2 tip = abs(c) > 1e-4 ? o0 + s0.tangent * clamp(cross2(o1 - o0, s1.tangent) / c, 0.0, 64.0) : o0;
      pixel = role == TESS_ROLE_FIELD_START ? (outer ? o0 : i0)
            : role == TESS_ROLE_TIP         ? (outer ? tip : 0.5 * (i0 + i1))
                                            : (outer ? o1 : i1);
      field = fringe + s1.radius - sigma * dot(pixel - centre, s1.normal);
      weight = 1.0 - turn / PI;
    } else {
      float2 chord = k1 - k0;
      float2 nb = dot(chord, chord) > 1e-12 ? normalize(float2(chord.y, -chord.x)) : s0.normal * sigma;
      if (dot(nb, k0 - centre) < 0.0) nb = -nb;
      const float limit = 4.0 * fringe;
      // Each side's outer line meets the bevel's edge's ramp from its inner
      // end (field 1) to its outer one (field 0). The sides reach their inner
      // lines; the bevel, split in the middle of its edge, is a fan around
      // the centre, each half with its own side's distance.
      const float2 a = alongToLevel(o0, s0.tangent, k0, nb, fringe, limit);
      const float2 b = alongToLevel(o1, s1.tangent, k0, nb, fringe, limit);
      const float2 outerPixel = role <= TESS_ROLE_SIDE_FIELD_START ? alongToLevel(o0, s0.tangent, k0, nb, -fringe, limit)
                              : role >= TESS_ROLE_SIDE_FIELD_END   ? alongToLevel(o1, s1.tangent, k0, nb, -fringe, limit)
                              : role == TESS_ROLE_FIELD_START      ? a
                              : role == TESS_ROLE_FIELD_END        ? b
                                                                   : 0.5 * (a + b);
      pixel = outer                                  ? outerPixel
            : role <= TESS_ROLE_SIDE_FIELD_START     ? i0
            : role >= TESS_ROLE_SIDE_FIELD_END       ? i1
                                                     : centre;
      field = fringe + dot(k0 - pixel, nb);
      // The corner between the bevel's edge and the side's edge.
      const float2 sideTangent = late ? s1.tangent : -s0.tangent, chordDir = late ? -chord : chord;
      weight = dot(chord, chord) > 1e-12 ? acos(clamp(dot(sideTangent, normalize(chordDir)), -1.0, 1.0)) / PI : 1.0;
    }
    if (role == TESS_ROLE_SIDE_START || role == TESS_ROLE_SIDE_END) {
      const StrokeSide s = role == TESS_ROLE_SIDE_START ? s0 : s1;
      o.strokeEdge = float2(outset * (s.radius + fringe), s.radius);
    } else if (!miter && late) {
      // The second side's half of a bevel: the distance from its own centre
      // line.
      o.strokeEdge = float2(dot(pixel - centre, s1.normal), s1.radius);
      o.edge = field;
      o.cornerWeight = weight;
    } else {
      // A miter is bounded by the two sides' outer edges alone, so there the
      // first side's field is one-sided: its profile is centred so far inward
      // that its inner ramp never shows (it darkened a sharp tip, which
      // reaches past the first side's inner edge). Strokes narrower than a
      // pixel keep the plain profile, whose cap at the stroke's width holds.
      const float d = dot(pixel - centre, s0.normal);
      const float reach = s0.radius + 64.0;
      o.strokeEdge = miter && s0.radius >= AA_RADIUS ? float2(sigma * d + (reach - s0.radius), reach)
                                                     : float2(d, s0.radius);
      o.edge = field;
      o.cornerWeight = weight;
    }
  }
  o.pixel = pixel;
}

bool sameTessContour(TessVertex a, TessVertex b) {
  return ((a.contourIDWithFlags ^ b.contourIDWithFlags) & CONTOUR_ID_MASK) == 0u;
}
bool sameTessPlace(TessVertex a, TessVertex b) { return sameTessContour(a, b) && all(a.position == b.position); }
uint tessRole(TessVertex v) { return (v.contourIDWithFlags & TESS_ROLE_MASK) >> TESS_ROLE_SHIFT; }

// Past a sharp turn the two arms of a stroke run side by side, and where the
// gap between their inner edges is narrower than a pixel both edges cross the
// same pixels, whose coverage is the union of the arms' parts: neither arm's
// own coverage, and not their larger (which the stroke keeps where its
// fragments meet). So the last quad of a straight arm, from `far` to the
// first vertex of the join at its end, also carries the next arm's rectangle
// fields when that arm is straight and reaches past wherever the quad's
// ribbon can meet its own (the rectangle is then stroke wherever the quad
// sees it). Both vertices of the quad find the same join and arm. The quads
// next to them repeat their places or lead into the join, where the fields
// drop off.
void placeJoinPartner(PathRecord path, uint index, TessVertex v, uint role, float det, float fringe,
                      inout PatchPlacement o) {
  if ((v.contourIDWithFlags & (CONTOUR_FLAG_CAP | TESS_VERTEX_FLAG_REFLECTED)) != 0u) return;
  uint e;  // the join's first vertex
  TessVertex j, before;
  const TessVertex next = loadTessVertex(index + 1u);
  if (role == TESS_ROLE_SIDE_START || (role == 0u && sameTessPlace(v, next))) {
    if (index == 0u) return;
    before = loadTessVertex(index - 1u);
    e = index, j = v;
  } else if (role == 0u || role == TESS_ROLE_CAP_BASE_START) {
    // A curve's next step is elsewhere; a join's vertices share its place.
    if (!sameTessPlace(next, loadTessVertex(index + 2u))) return;
    e = index + 1u, j = next, before = v;
  } else {
    return;
  }
  if (!sameTessContour(before, j) || sameTessPlace(before, j)) return;
  // The next arm's first vertex: past the join's vertices, at the same place.
  uint m = e;
  if (tessRole(j) == TESS_ROLE_SIDE_START) {
    m = e + 8u;
  } else if (tessRole(loadTessVertex(e + 1u)) == TESS_ROLE_FIELD_START) {
    m = e + 4u;
  } else {
    // A round join's vertices, up to 127 of them (the rounder joins of the
    // widest strokes keep the larger coverage).
    [loop] for (uint n = 1u; n <= 128u; ++n) {
      if (!sameTessPlace(loadTessVertex(e + n), j)) break;
      m = e + n;
    }
  }
  const TessVertex b = loadTessVertex(m), bEnd = loadTessVertex(m + 1u);
  if (m == e || !sameTessPlace(b, j) || tessRole(b) != 0u || (b.contourIDWithFlags & CONTOUR_FLAG_CAP) != 0u ||
      !sameTessContour(bEnd, b) || sameTessPlace(bEnd, b) || !sameTessPlace(bEnd, loadTessVertex(m + 2u)))
    return;
  const float2 centre = applyMatrix(path.xform, path.translate, j.position);
  const StrokeSide sa = strokeSide(path, float2(cos(j.theta), sin(j.theta)), det, fringe);
  const StrokeSide sb = strokeSide(path, float2(cos(b.theta), sin(b.theta)), det, fringe);
  const float c = dot(sa.tangent, sb.tangent);  // the cosine of the turn
  if (c > 0.9999 || sa.radius < AA_RADIUS || sb.radius < AA_RADIUS) return;
  // The two ribbons' bands part where their centre lines are their widths
  // apart, and the quad reaches no farther than its own arm.
  const float bands = sa.radius + sb.radius + 2.0 * fringe;
  const float reach = min(0.5 * bands / max(sqrt(0.5 * (1.0 + c)), 1e-3), length(applyMatrix(path.xform, path.translate,
                          before.position) - centre)) + bands;
  if (dot(applyMatrix(path.xform, path.translate, bEnd.position) - centre, sb.tangent) < reach) return;
  const float2 q = o.pixel - centre;
  const float d = dot(q, sb.normal);
  const float inside = cross2(sa.tangent, sb.tangent) >= 0.0 ? -1.0 : 1.0;  // outset +1 is on the left
  o.partner = float4(sb.radius + fringe - d, sb.radius + fringe + d, dot(q, sb.tangent) + fringe,
                     inside * (2.0 - acos(clamp(c, -1.0, 1.0)) / PI));
}

// How far the contour is the disk that osculates it at a point (`pixel`, of
// left normal `normal` and curvature k, positive bending right), whose blur the
// fragments then take. Where its centre of curvature is the contour's
// midpoint, it is: fully within a quarter of its radius of the midpoint, not
// at all past half of it (the mean of a closed contour's points counts its
// first twice: a fifth of the radius off the centre for four cubics). A small
// round corner of a larger shape is no such disk: its blur is nearer a sharp
// corner's, which the edge model comes closer to.
float osculatingDiskWeight(PathRecord path, uint4 contour, float2 pixel, float2 normal, float k) {
  const float2 centre = pixel - normal / k;
  const float2 midpoint = applyMatrix(path.xform, path.translate, asfloat(contour.xy));
  return saturate(2.0 - 4.0 * length(centre - midpoint) * abs(k));
}

// `aaRadius`: how far the antialiasing ribbon reaches past the path; 0 (the
// msaa mode's hard edges) also leaves feathers out.
PatchPlacement placePatchVertex(float4 patchA, float4 patchB, uint patchIndex, float aaRadius) {
  const float column = patchA.x, outset = patchA.y, vertexCoverage = patchA.z;
  const bool isMidpoint = patchA.w != 0.0;
  const bool outerCurve = patchB.x == PATCH_KIND_OUTER_CURVE;
  const bool featherFan = patchB.x == PATCH_KIND_FEATHER_FAN;
  const uint span = outerCurve ? OUTER_CURVE_PATCH_SPAN : MIDPOINT_FAN_PATCH_SPAN;

  TessVertex first = loadTessVertex(patchIndex * span);
  TessVertex v = loadTessVertex(patchIndex * span + uint(column));
  uint4 contour = loadContour(first.contourIDWithFlags);
  PatchPlacement o;
  o.pathID = contour.z;
  o.discarded = false;
  PathRecord path = loadPath(o.pathID);
  o.isStroke = path.strokeRadius > 0.0;
  const float det = determinant2(path.xform);
  const float scale = sqrt(abs(det));
  o.feather = path.featherRadius * scale;
  // An unfeathered stroke in the atlas (one blurred there) ramps over a
  // texel of it.
  if (o.isStroke && o.feather == 0.0 && (path.coverageFlags & PATH_COVERAGE_ATLAS) != 0u)
    aaRadius /= path.coverageScale;

  // A column that reaches into the next contour closes a fill back to its
  // first vertex (which turns the normal at the closing corner) and ends a
  // stroke by repeating its last vertex.
  uint index = patchIndex * span + uint(column);
  if ((v.contourIDWithFlags & CONTOUR_ID_MASK) != (first.contourIDWithFlags & CONTOUR_ID_MASK)) {
    index = o.isStroke ? index - 1u : contour.w;
    v = loadTessVertex(index);
  }
  const float weight = (v.contourIDWithFlags & TESS_VERTEX_FLAG_REFLECTED) != 0u ? -1.0 : 1.0;
  const float2 tangent = float2(cos(v.theta), sin(v.theta));
  const float2 pixelTangent = applyLinear(path.xform, tangent);
  const float tangentLength = length(pixelTangent);
  // Outset +1 is on the left of the direction of travel on the screen.
  const float2 screenNormal = tangentLength > 0.0 ? float2(pixelTangent.y, -pixelTangent.x) / tangentLength : 0.0;
  float2 pixel = applyMatrix(path.xform, path.translate, v.position);

  o.coverage = vertexCoverage * weight;
  o.strokeEdge = 0.0;
  o.curvature = o.feather > 0.0 && !isMidpoint ? pixelCurvature(path, index, v) : 0.0;
  o.diskWeight = 0.0;
  o.edge = 2.0;
  o.cornerWeight = 1.0;
  o.partner = float4(-1e5, -1e5, -1e5, 1.0);
  o.pixel = pixel;
  if (o.isStroke) {
    if (isMidpoint) o.discarded = true;
    const float fringe = aaRadius > 0.0 && o.feather > 0.0 ? o.feather : aaRadius;
    const uint role = (v.contourIDWithFlags & TESS_ROLE_MASK) >> TESS_ROLE_SHIFT;
    const StrokeSide side = strokeSide(path, tangent, det, fringe);
    o.pixel = pixel + side.offset * outset;
    o.strokeEdge = float2(outset * (side.radius + fringe), side.radius);
    if (role == 0u && o.feather > 0.0 && strokeNeedsRing(abs(o.curvature), side.radius, o.feather / 3.0)) {
      o.diskWeight = osculatingDiskWeight(path, contour, pixel, screenNormal, o.curvature);
      // The side toward the centre stops there, as a fill's inner row does.
      const float depth = 1.0 / abs(o.curvature);
      if (o.diskWeight > 0.0 && outset * o.curvature < 0.0 && side.radius + fringe > depth) {
        o.pixel = pixel + screenNormal * (outset * depth);
        o.strokeEdge.x = outset * depth;
      }
    }
    if (role == 0u && o.feather == 0.0 && index > 0u) {
      // The first vertex past a bevel starts its side where the bevel's last
      // one does, past its edge's ramp, so that the quad between them takes
      // no pixels and the side none that the ramp cuts.
      const TessVertex previous = loadTessVertex(index - 1u);
      if (tessRole(previous) == TESS_ROLE_SIDE_END && sameTessPlace(previous, v))
        placeStrokeEnd(path, index - 1u, previous, TESS_ROLE_SIDE_END, outset, det, fringe, pixel, o);
    }
    if (role != 0u) {
      placeStrokeEnd(path, index, v, role, outset, det, fringe, pixel, o);
      // Feathers blur the ends across the sides' profile alone (a bevel's
      // centre is on its side's centre line).
      const bool bevel = (v.contourIDWithFlags & JOIN_TYPE_MASK) == JOIN_BEVEL && role < TESS_ROLE_CAP_FIELD;
      if (o.feather > 0.0)
        o.strokeEdge = float2(bevel ? dot(o.pixel - pixel, side.normal) : outset * (side.radius + fringe), side.radius);
    }
    if (o.feather == 0.0 && aaRadius > 0.0) placeJoinPartner(path, index, v, role, det, fringe, o);
    return o;
  } else if (isMidpoint) {
    pixel = applyMatrix(path.xform, path.translate, asfloat(contour.xy));
  } else if (featherFan && abs(o.curvature) * o.feather > 3.0 * FEATHER_EXACT_CURVATURE) {
    // The edge bends too sharply for the feather's edge model.
    const float depth = 1.0 / abs(o.curvature);
    o.diskWeight = osculatingDiskWeight(path, contour, pixel, screenNormal, o.curvature);
    // A row past the centre (a disk narrower than its feather) would fold
    // back over the ribbon: it stops there, with the coverage of that depth.
    const float reach = o.diskWeight > 0.0 && outset * o.curvature < 0.0 ? min(o.feather, depth) : o.feather;
    pixel += screenNormal * (outset * reach);
    if (reach < o.feather) o.coverage = (0.5 - 0.5 * outset * reach / o.feather) * weight;
  } else {
    pixel += screenNormal * (outset * (featherFan ? o.feather : aaRadius));
  }
  o.pixel = pixel;
  return o;
}
