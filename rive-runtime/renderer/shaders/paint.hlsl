// What a path or image paints with: the vertex stage turns the paint and
// paint-aux records into varyings (all linear in the pixel position), the pixel
// stage turns them into a premultiplied colour.

struct Varyings {
  float4 position : SV_Position;
  nointerpolation uint4 ids : TEXCOORD0;           // path id, paint params, paint data word, unused
  float4 paint : TEXCOORD1;                        // solid: colour; gradients: gradient space; images: uv
  nointerpolation float4 paintParams : TEXCOORD2;  // gradients: ramp u0, du, row and opacity; images: opacity in w
  float4 coverage : TEXCOORD3;                     // per draw type, see path_draw
  float4 clipRect : TEXCOORD4;                     // clip-rect space xy, its inverse fwidth
  float4 partner : TEXCOORD5;                      // unfeathered strokes: see placeJoinPartner
#if defined(BB) && defined(CB)
  float4 clipDistance : SV_ClipDistance0;  // the depth-stencil mode's clip rectangle (clipRectDistances)
#endif
};

#if defined(BB) && defined(CB)
// The depth-stencil mode cuts its draws at their clip rectangle's edges, so
// that the samples take the clip as they take every other edge: four clip
// distances, all 1 without a clip rectangle. Every pass of a path is cut
// alike, so that its winding passes count no samples that its cover leaves.
float4 clipRectDistances(uint pathID, float2 pixel) {
#ifdef AB
  const float4 aux3 = g_paintAux[pathID * 8u + 3u];
  const float4 aux4 = g_paintAux[pathID * 8u + 4u];
  if (all(aux4.zw == 0.0)) return 1.0;
  const float2 p = applyMatrix(aux3, aux4.xy, pixel);
  return float4(1.0 - p.x, 1.0 + p.x, 1.0 - p.y, 1.0 + p.y);
#else
  return 1.0;
#endif
}
#endif

#if defined(DB) && defined(FB)
// An atlas blit's coverage from the atlas at its texel position: a stroke's
// and a clockwise fill's saturate, else the fill rule's coverage of the
// blurred winding.
float atlasCoverage(Varyings v) {
  const float w = atlasTexel(v.coverage.xy);
  if (v.coverage.w != 0.0 || (v.ids.y & PAINT_FLAG_CLOCKWISE) != 0u) return saturate(w);
  return fillCoverage(w, v.coverage.z != 0.0);
}
#endif

// The vertex stage's, and the atomics mode's pixel stage's when it finishes
// an earlier path at a pixel.
#if defined(BB) || defined(ATOMIC_DRAW)
void writePaintVaryings(uint pathID, float2 pixel, inout Varyings o) {
  uint2 paint = g_paints[pathID];
  uint type = paint.x & PAINT_TYPE_MASK;
  float4 aux0 = g_paintAux[pathID * 8u];
  float4 aux1 = g_paintAux[pathID * 8u + 1u];
  float4 aux2 = g_paintAux[pathID * 8u + 2u];
  o.ids.x = pathID;
  o.ids.y = paint.x;
  o.ids.z = paint.y;
  o.paint = 0.0;
  o.paintParams = 0.0;
  if (type == PAINT_TYPE_SOLID) {
    o.paint = unpackColorPremul(paint.y);
  } else if (type != PAINT_TYPE_CLIP_UPDATE) {
    o.paint.xy = applyMatrix(aux0, aux1.xy, pixel);
    o.paintParams = float4(aux1.zw, aux2.x, asfloat(paint.y));
  }
#ifdef AB
  float4 aux3 = g_paintAux[pathID * 8u + 3u];
  float4 aux4 = g_paintAux[pathID * 8u + 4u];
  o.clipRect = float4(applyMatrix(aux3, aux4.xy, pixel), aux4.zw);
#else
  o.clipRect = 0.0;
#endif
}
#endif

#ifdef DB
float4 evaluatePaint(Varyings v) {
  uint type = v.ids.y & PAINT_TYPE_MASK;
  if (type == PAINT_TYPE_SOLID) return v.paint;
#ifdef GB
  if (type == PAINT_TYPE_IMAGE) return g_imageTexture.Sample(g_imageSampler, v.paint.xy) * v.paintParams.w;
#endif
  float t = v.paint.x;
  if (type == PAINT_TYPE_RADIAL) t = length(v.paint.xy);
#ifdef LE
  // The sweep starts on the gradient space's +x axis and turns towards +y.
  if (type == PAINT_TYPE_ANGULAR) {
    t = atan2(v.paint.y, v.paint.x) * (0.5 / PI);
    t = t < 0.0 ? t + 1.0 : t;
  }
#endif
  float4 c = gradientTexel(v.paintParams.x + saturate(t) * v.paintParams.y, uint(v.paintParams.z));
  return float4(c.rgb * c.a, c.a) * v.paintParams.w;
}

#ifndef CB
// Finishes a path's pixel once its coverage is known: applies the clips and
// either updates the clip plane or blends the paint onto the colour.
void finishPathPixel(Varyings v, int2 px, float coverage, bool first) {
  uint params = v.ids.y;
  uint type = params & PAINT_TYPE_MASK;
  uint clipID = params >> PAINT_CLIP_ID_SHIFT;
#ifdef AB
  coverage *= clipRectCoverage(v.clipRect);
#endif
  if (type == PAINT_TYPE_CLIP_UPDATE) {
    writeClip(px, clipID, v.ids.z, coverage, first);
    return;
  }
#ifdef N
  if (clipID != 0u) coverage *= clipCoverage(px, clipID);
#endif
  float4 dst = destinationColor(px, first);
  float4 src = evaluatePaint(v) * coverage;
  storeColor(px, blendColor(src, dst, (params >> PAINT_BLEND_SHIFT) & 0xffu));
}
#else
// The depth-stencil mode's colour of a path fragment at its coverage (the
// samples give the edges, the clip rectangle's too): the paint, and with the shader blend modes its
// blend onto the resolved destination.
float4 msaaPathColor(Varyings v, float coverage) {
  float4 src = evaluatePaint(v) * coverage;
#ifdef RB
  src = msaaBlendOutput(src, int2(v.position.xy), (v.ids.y >> PAINT_BLEND_SHIFT) & 0xffu);
#endif
  return src;
}
#endif
#endif
