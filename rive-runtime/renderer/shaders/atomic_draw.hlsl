// Draw types of the atomics mode: paths (patches, interior triangles and
// atlas blits, with the path draw chunk's vertex stage), image meshes and the
// resolve (draw type 24).
//
// No ordering holds between the fragments of one draw, so a pixel's coverage
// is gathered with 32-bit atomics in the coverage plane, one word per pixel:
//
//   bits 17..31  the id of the path that owns the pixel now
//   bits  0..16  its coverage, fixed point with 1.0 = 0x800, offset by 0x10000
//                (0x10000 is zero; fills may wind below it)
//
// So a flush clears the plane to 0x10000 (path 0, nothing) or, when it clears
// to an opaque colour, to 0x10800: path 0 is the clear colour at full
// coverage, and resolving it paints the clear. Draws that overlap are
// separated by barriers, and path ids grow in drawing order, so a word with
// another id belongs to a path that is complete. The fragment that takes the
// pixel from it (one compare-exchange wins) resolves that path: it blends its
// paint at its final coverage, or writes a clip update into the clip plane.
// The resolve draw finishes the last owner of every pixel.
//
// Without advanced blend modes the colour leaves through the output merger
// with source-over blending; with them it is blended in the shader on the
// colour plane (which the resolve then copies to the target when the colour
// lives offscreen: ID).

#define COVERAGE_PATH_ID_SHIFT 17u
#define COVERAGE_VALUE_MASK 0x1ffffu
#define COVERAGE_ZERO 0x10000
#define COVERAGE_ONE 2048.0

#ifdef BB
#ifdef NF
// The resolve: one strip over the whole target (the scissor keeps it to the
// update bounds), clockwise on the screen.
float4 main(uint vertexID : SV_VertexID) : SV_Position {
  return float4((vertexID & 1u) != 0u ? 1.0 : -1.0, (vertexID & 2u) != 0u ? -1.0 : 1.0, 0.0, 1.0);
}
#endif
#endif

#ifdef DB
#ifdef H
#define ATOMIC_OUTPUT void
#define ATOMIC_TARGET
#define ATOMIC_RETURN(c) return
#else
#define ATOMIC_OUTPUT float4
#define ATOMIC_TARGET : SV_Target
#define ATOMIC_RETURN(c) return c
#endif
// The resolve through the offscreen colour finds it in the register VE names
// when there is one: a Direct3D 11 render target takes u0 from the colour
// plane, which Direct3D 12's separate render-target binding leaves in place.
#if defined(ID) && defined(VE)
#define loadAtomicColor loadScratch
#define storeAtomicColor storeScratch
#else
#define loadAtomicColor loadColor
#define storeAtomicColor storeColor
#endif

int coverageFixed(float coverage) { return int(round(coverage * COVERAGE_ONE)); }
uint coverageWordID(uint word) { return word >> COVERAGE_PATH_ID_SHIFT; }
float coverageWordValue(uint word) {
  return float(int(word & COVERAGE_VALUE_MASK) - COVERAGE_ZERO) * (1.0 / COVERAGE_ONE);
}

// Adds a fragment's fixed-point coverage to its path's at the pixel (strokes
// and atlas blits keep the maximum). Returns true, with the word it replaced,
// when the fragment took the pixel from an earlier path.
bool addCoverage(int2 px, uint pathID, int delta, bool keepMax, out uint displaced) {
  const uint fresh = (pathID << COVERAGE_PATH_ID_SHIFT) | uint(COVERAGE_ZERO + delta);
  uint word = g_coveragePlane[px];
  displaced = 0u;
  [loop] for (;;) {
    if (coverageWordID(word) == pathID) {
      uint ignored;
      if (keepMax) InterlockedMax(g_coveragePlane[px], fresh, ignored);
      else InterlockedAdd(g_coveragePlane[px], uint(delta), ignored);
      return false;
    }
    uint original;
    InterlockedCompareExchange(g_coveragePlane[px], word, fresh, original);
    if (original == word) {
      displaced = word;
      return true;
    }
    word = original;
  }
  return false;
}

// The paint of path `pathID` at the pixel, as its vertex stage would have
// passed it.
Varyings paintAt(uint pathID, float4 position) {
  Varyings v;
  v.position = position;
  v.coverage = 0.0;
  v.partner = 0.0;
  writePaintVaryings(pathID, position.xy, v);
  v.ids.w = 0u;
  return v;
}

// Finishes the path of a displaced word: a clip update goes to the clip
// plane; a paint comes back premultiplied at its coverage (with advanced
// blend modes it is blended onto the colour plane here, and 0 returned).
float4 resolveWord(uint word, float4 position) {
  const int2 px = int2(position.xy);
  const uint pathID = coverageWordID(word);
  Varyings v = paintAt(pathID, position);
  const uint params = v.ids.y;
  const float total = coverageWordValue(word);
  // Strokes and the clear carry no fill rule; the clockwise rule counts only
  // positive winding.
  const uint rule = params & 0x70u;
  const float coverage = rule == 0u || (params & PAINT_FLAG_CLOCKWISE) != 0u
                             ? saturate(total)
                             : fillCoverage(total, (params & PAINT_FLAG_EVEN_ODD) != 0u);
  const uint clipID = params >> PAINT_CLIP_ID_SHIFT;
  if ((params & PAINT_TYPE_MASK) == PAINT_TYPE_CLIP_UPDATE) {
    // A clip update's outer clip id travels in its paint's data word.
    if (coverage > 0.0) {
      const float outer = v.ids.z != 0u ? clipCoverage(px, v.ids.z) : 1.0;
      g_clipPlane[px] = packIDAndValue(clipID, coverage * outer);
    }
    return 0.0;
  }
  float c = coverage;
#ifdef AB
  c *= clipRectCoverage(v.clipRect);
#endif
#ifdef N
  if (clipID != 0u) c *= clipCoverage(px, clipID);
#endif
  float4 src = c > 0.0 ? evaluatePaint(v) * c : 0.0;
#ifdef H
  if (c > 0.0) storeAtomicColor(px, blendColor(src, loadAtomicColor(px), (params >> PAINT_BLEND_SHIFT) & 0xffu));
  return 0.0;
#else
  return src;
#endif
}

#if defined(SD) || defined(EB) || defined(FB)
ATOMIC_OUTPUT main(Varyings v, bool frontFacing : SV_IsFrontFace) ATOMIC_TARGET {
  const int2 px = int2(v.position.xy);
  float delta;
  bool keepMax;
#ifdef FB
  delta = atlasCoverage(v);
  keepMax = true;
#else
  keepMax = v.coverage.z > 0.0;
  delta = pathCoverageDelta(v.coverage, float(v.ids.w) / 255.0, v.partner);
#ifdef SD
  // As in the raster-ordering mode: a fill's facing is its winding's sign,
  // and a stroke's folded-back triangles are dropped.
  if (!frontFacing) {
    if (keepMax) delta = 0.0;
    delta = -delta;
  }
#endif
#endif
  uint displaced;
  float4 color = 0.0;
  if (addCoverage(px, v.ids.x, coverageFixed(delta), keepMax, displaced)) color = resolveWord(displaced, v.position);
  ATOMIC_RETURN(color);
}
#endif

#ifdef TE
// An image mesh is not gathered: it finishes the path under it, then blends
// at once, leaving the pixel to path 0 with no coverage.
ATOMIC_OUTPUT main(MeshVaryings v) ATOMIC_TARGET {
  const int2 px = int2(v.position.xy);
  uint displaced;
  InterlockedExchange(g_coveragePlane[px], uint(COVERAGE_ZERO), displaced);
  float4 under = coverageWordValue(displaced) != 0.0 ? resolveWord(displaced, v.position) : 0.0;
  float coverage = v.opacity;
  if (any(v.clipRect.zw != 0.0)) {
    float2 d = (1.0 - abs(v.clipRect.xy)) * v.clipRect.zw;
    coverage *= saturate(min(d.x, d.y) + 0.5);
  }
#ifdef N
  if (v.clipIDAndBlend.x != 0u) coverage *= clipCoverage(px, v.clipIDAndBlend.x);
#endif
  float4 src = g_meshTexture.Sample(g_meshSampler, v.uv) * coverage;
#ifdef H
  storeColor(px, blendColor(src, loadColor(px), v.clipIDAndBlend.y));
  ATOMIC_RETURN(0.0);
#else
  ATOMIC_RETURN(src + under * (1.0 - src.a));
#endif
}
#endif

#ifdef NF
#if defined(H) && !defined(ID)
void main(float4 position : SV_Position) {
  resolveWord(g_coveragePlane[int2(position.xy)], position);
}
#elif defined(H)
// The colour lives offscreen: the resolve blends the last path onto it and
// writes the result to the target.
float4 main(float4 position : SV_Position) : SV_Target {
  const int2 px = int2(position.xy);
  resolveWord(g_coveragePlane[px], position);
  return loadAtomicColor(px);
}
#else
float4 main(float4 position : SV_Position) : SV_Target { return resolveWord(g_coveragePlane[int2(position.xy)], position); }
#endif
#endif
#endif
