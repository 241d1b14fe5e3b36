// Shared math: colours, coverage words and coordinate conversions.

// A record colour (straight RGBA8, red in the lowest byte) as premultiplied floats.
float4 unpackColorPremul(uint c) {
  float4 v = float4(c & 0xffu, (c >> 8) & 0xffu, (c >> 16) & 0xffu, c >> 24) * (1.0 / 255.0);
  return float4(v.rgb * v.a, v.a);
}

uint packRGBA8(float4 c) {
  uint4 b = uint4(round(saturate(c) * 255.0));
  return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}

float4 unpackRGBA8(uint c) {
  return float4(c & 0xffu, (c >> 8) & 0xffu, (c >> 16) & 0xffu, c >> 24) * (1.0 / 255.0);
}

// Per-pixel coverage words: an id in the high 16 bits, a half float below.
uint packIDAndValue(uint id, float value) { return (id << 16) | (f32tof16(value) & 0xffffu); }
uint wordID(uint word) { return word >> 16; }
float wordValue(uint word) { return f16tof32(word & 0xffffu); }

float2 pixelToNDC(float2 pixel) {
  return float2(pixel.x * u_renderTargetInverseViewportX - 1.0, pixel.y * u_renderTargetInverseViewportY + 1.0);
}

// A Mat2D as (xx, xy, yx, yy) and (tx, ty).
float2 applyMatrix(float4 m, float2 translate, float2 p) { return m.xy * p.x + m.zw * p.y + translate; }
float2 applyLinear(float4 m, float2 v) { return m.xy * v.x + m.zw * v.y; }

#ifdef DB
// Antialiased coverage of a clip rectangle, whose space maps it to [-1, 1]^2.
// A draw without one has an all-zero record (a pipeline with clip rectangles
// also draws batches without them).
float clipRectCoverage(float4 clipRect) {
  if (all(clipRect.zw == 0.0)) return 1.0;
  float2 d = (1.0 - abs(clipRect.xy)) * clipRect.zw;
  return saturate(min(d.x, d.y) + 0.5);
}
#endif

#ifndef H
// Source-over of a premultiplied source (its coverage already applied).
float4 blendColor(float4 src, float4 dst, uint blendMode) { return src + dst * (1.0 - src.a); }
#endif

#if defined(DB) && !defined(CB) && (defined(SD) || defined(EB) || defined(FB) || defined(TE) || defined(NF))
// The per-pixel planes of the raster-ordering and atomics modes: the colour
// (the target itself or an offscreen copy), the clip plane, the scratch colour
// (the colour under the path now drawing, so that every fragment can blend the
// path's whole coverage so far onto it) and the coverage plane (path id and
// accumulated coverage).
#ifdef SC
PLS_TEXTURE2D<unorm float4> g_colorPlane : register(u0);
PLS_TEXTURE2D<unorm float4> g_scratchPlane : register(u2);
float4 loadColor(int2 px) { return g_colorPlane[px]; }
void storeColor(int2 px, float4 c) { g_colorPlane[px] = c; }
float4 loadScratch(int2 px) { return g_scratchPlane[px]; }
void storeScratch(int2 px, float4 c) { g_scratchPlane[px] = c; }
#else
PLS_TEXTURE2D<uint> g_colorPlane : register(u0);
PLS_TEXTURE2D<uint> g_scratchPlane : register(u2);
float4 loadColor(int2 px) { return unpackRGBA8(g_colorPlane[px]); }
void storeColor(int2 px, float4 c) { g_colorPlane[px] = packRGBA8(c); }
float4 loadScratch(int2 px) { return unpackRGBA8(g_scratchPlane[px]); }
void storeScratch(int2 px, float4 c) { g_scratchPlane[px] = packRGBA8(c); }
#endif
PLS_TEXTURE2D<uint> g_clipPlane : register(u1);
PLS_TEXTURE2D<uint> g_coveragePlane : register(u3);

// Adds a fragment's coverage to its path's coverage so far at the pixel
// (strokes and single-coverage draws keep the maximum). `first` tells that
// the path had not touched the pixel before.
float accumulateCoverage(int2 px, uint pathID, float delta, bool keepMax, out bool first) {
  uint word = g_coveragePlane[px];
  first = wordID(word) != pathID;
  float previous = first ? 0.0 : wordValue(word);
  float total = keepMax ? max(previous, delta) : previous + delta;
  g_coveragePlane[px] = packIDAndValue(pathID, total);
  return total;
}

// The colour the path blends onto: the colour plane when it first reaches
// the pixel (kept in the scratch plane for its later fragments).
float4 destinationColor(int2 px, bool first) {
  if (!first) return loadScratch(px);
  float4 dst = loadColor(px);
  storeScratch(px, dst);
  return dst;
}

float clipCoverage(int2 px, uint clipID) {
  uint word = g_clipPlane[px];
  return wordID(word) == clipID ? wordValue(word) : 0.0;
}

// A clip update writes its coverage (times the outer clip's, for a nested
// clip) under its id; the outer coverage waits in the scratch plane.
void writeClip(int2 px, uint clipID, uint outerClipID, float coverage, bool first) {
  float outer;
  if (first) {
    outer = outerClipID != 0u ? clipCoverage(px, outerClipID) : 1.0;
    storeScratch(px, float4(outer, 0.0, 0.0, 0.0));
  } else {
    outer = loadScratch(px).r;
  }
  g_clipPlane[px] = packIDAndValue(clipID, coverage * outer);
}
#endif
