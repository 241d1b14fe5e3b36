// The tessellation pass: each span (one instance, "QD" "RD" "UC" "XB") writes
// one texel per vertex into columns [x0, x1) of its row of the 2048-texel
// tessellation texture (right to left when x1 < x0), and its mirrored copy
// into the reflection's row. Vertex ids 0 to 3 are the span's rectangle, 4 to
// 7 the reflection's.
//
// A texel is (x, y, tangent angle, contour id with flags) of the
// vertex in path space. A span of P parametric, Q polar and J join segments
// gives P + Q + J - 1 vertices after any extra leading vertices: the curve
// cut into P + Q - 1 equal steps of t, then J join vertices at its end point
// whose tangent turns to the join tangent (a round cap turns half a circle
// around the outside). Bevels, miters, butt and square caps keep their
// vertices at the end point and mark each with its role (TESS_ROLE_*): the
// draw pass places them in pixels, where their antialiasing is known.

struct TessVaryings {
  float4 position : SV_Position;
  nointerpolation float4 p01 : TEXCOORD0;
  nointerpolation float4 p23 : TEXCOORD1;
  nointerpolation float4 joinAndRadius : TEXCOORD2;  // join tangent, stroke radius, sign of the path matrix determinant
  nointerpolation uint4 span : TEXCOORD3;            // x0x1 of this copy, reflected flag, segment counts, contour
};

#ifdef BB
StructuredBuffer<uint4> g_paths : register(t2);
StructuredBuffer<uint4> g_contours : register(t5);

TessVaryings main(float4 p01 : QD, float4 p23 : RD, float4 joinRow : UC, uint4 words : XB, uint vertexID : SV_VertexID) {
  bool reflection = vertexID >= 4u;
  uint x0x1 = reflection ? words.y : words.x;
  float row = reflection ? joinRow.w : float(asuint(joinRow.z));
  int x0 = int(x0x1 << 16) >> 16;
  int x1 = int(x0x1) >> 16;
  float left = float(min(x0, x1)), right = float(max(x0, x1));
  if (reflection && isnan(joinRow.w)) right = left;  // no mirrored copy: an empty rectangle
  uint corner = vertexID & 3u;
  float x = (corner & 1u) != 0u ? right : left;
  float y = (corner & 2u) != 0u ? row + 1.0 : row;
  TessVaryings o;
  o.position = float4(x * (2.0 / float(TESS_TEXTURE_WIDTH)) - 1.0, 1.0 - y * 2.0 * u_tessInverseViewportY, 0.0, 1.0);
  o.p01 = p01;
  o.p23 = p23;
  // Contour id k is record k of the flush; record 0 (padding's id) is all zero.
  uint contourID = words.w & CONTOUR_ID_MASK;
  uint pathID = g_contours[contourID].z;
  uint4 m = g_paths[pathID * 4u];
  uint4 m2 = g_paths[pathID * 4u + 1u];
  float4 xform = asfloat(m);
  float det = xform.x * xform.w - xform.y * xform.z;
  o.joinAndRadius = float4(joinRow.xy, asfloat(m2.z), det < 0.0 ? -1.0 : 1.0);
  o.span = uint4(x0x1, reflection ? 1u : 0u, words.z, words.w);
  return o;
}
#endif

#ifdef DB
float2 cubicPoint(float2 p0, float2 p1, float2 p2, float2 p3, float t) {
  float s = 1.0 - t;
  return s * s * s * p0 + 3.0 * s * s * t * p1 + 3.0 * s * t * t * p2 + t * t * t * p3;
}

float2 cubicTangent(float2 p0, float2 p1, float2 p2, float2 p3, float t) {
  float s = 1.0 - t;
  float2 d = 3.0 * (s * s * (p1 - p0) + 2.0 * s * t * (p2 - p1) + t * t * (p3 - p2));
  // At a coincident control point the derivative vanishes; the chord to the
  // next distinct point gives the direction.
  if (dot(d, d) < 1e-12) d = t < 0.5 ? (any(p2 != p0) ? p2 - p0 : p3 - p0) : (any(p3 != p1) ? p3 - p1 : p3 - p0);
  return d;
}

// The polyline through the four points and the join tangent's slot, as a
// fifth point, in four equal steps of t.
void polylineAt(float2 q[5], float t, out float2 position, out float2 tangent) {
  float f = saturate(t) * 4.0;
  uint i = min(uint(f), 3u);
  position = lerp(q[i], q[i + 1u], f - float(i));
  tangent = q[i + 1u] - q[i];
}

uint4 main(TessVaryings v) : SV_Target {
  int x0 = int(v.span.x << 16) >> 16;
  int x1 = int(v.span.x) >> 16;
  int column = int(v.position.x);
  int k = x1 >= x0 ? column - x0 : x0 - 1 - column;
  int n = abs(x1 - x0);
  uint counts = v.span.z;
  int parametric = int(counts & SEGMENT_COUNT_MASK);
  int polar = int((counts >> POLAR_SEGMENT_SHIFT) & SEGMENT_COUNT_MASK);
  int joinSegments = int(counts >> JOIN_SEGMENT_SHIFT);
  int curveSteps = max(parametric + polar - 1, 1);
  int i = k - (n - (parametric + polar + joinSegments - 1));  // extra leading vertices sit at t = 0
  uint contour = v.span.w;
  float2 p0 = v.p01.xy, p1 = v.p01.zw, p2 = v.p23.xy, p3 = v.p23.zw;
  float2 position, tangent;
  bool pointList = (contour & CONTOUR_FLAG_POINT_LIST) != 0u;
  float2 q[5] = {p0, p1, p2, p3, v.joinAndRadius.xy};
  bool cap = (contour & CONTOUR_FLAG_CAP) != 0u;
  uint joinType = contour & JOIN_TYPE_MASK;
  // Butt and square caps run along the stroke's own direction; the draw pass
  // places their ends. A start cap's travel is its join tangent.
  bool flatCap = cap && joinType != JOIN_ROUND;
  bool capStart = (contour & CONTOUR_FLAG_CAP_START) != 0u;
  float2 capTangent = capStart ? v.joinAndRadius.xy : -v.joinAndRadius.xy;
  uint role = 0u;
  if (i < curveSteps) {
    float t = float(max(i, 0)) / float(curveSteps);
    if (pointList) {
      polylineAt(q, t, position, tangent);
    } else {
      position = cubicPoint(p0, p1, p2, p3, t);
      // A cap's curve is its point alone; it arrives against its join tangent.
      tangent = flatCap ? capTangent : cap ? -v.joinAndRadius.xy : cubicTangent(p0, p1, p2, p3, t);
    }
    if (flatCap) role = capStart ? TESS_ROLE_CAP_END : TESS_ROLE_CAP_FIELD;
    else if (i == 0 && (contour & CONTOUR_FLAG_CAP_BASE_START) != 0u) role = TESS_ROLE_CAP_BASE_START;
  } else {
    // Join vertex j of J at the curve's end.
    int j = i - curveSteps;
    float2 endTangent;
    if (pointList) {
      polylineAt(q, 1.0, position, endTangent);
    } else {
      position = p3;
      endTangent = cap ? -v.joinAndRadius.xy : cubicTangent(p0, p1, p2, p3, 1.0);
    }
    float theta0 = atan2(endTangent.y, endTangent.x);
    float2 jt = v.joinAndRadius.xy;
    float theta1 = any(jt != 0.0) ? atan2(jt.y, jt.x) : theta0;
    float turn = theta1 - theta0;
    turn -= 2.0 * PI * floor((turn + PI) / (2.0 * PI));  // to [-pi, pi)
    if (flatCap) {
      // Start: the cap's far end, then its near end twice; end: the near
      // end, then the far end twice. The repeated vertex takes no pixels: a
      // plain side there would cover the ramp inside the end edge fully.
      tangent = capTangent;
      role = capStart ? TESS_ROLE_CAP_FIELD : TESS_ROLE_CAP_END;
    } else if (!cap && (joinType == JOIN_MITER ? joinSegments == 4 : joinType == JOIN_BEVEL && joinSegments == 8)) {
      // A miter (four vertices) or a bevel (eight) at the end point, whose
      // places and coverage fields the draw pass works out in pixels from the
      // two tangents (each vertex finds the other in a neighbour).
      bool miter = joinType == JOIN_MITER;
      tangent = (miter ? j >= 3 : j >= 4) ? jt : endTangent;
      if (miter) role = j == 0 ? 0u : j == 1 ? TESS_ROLE_FIELD_START : j == 2 ? TESS_ROLE_TIP : TESS_ROLE_FIELD_END;
      else role = j == 0 ? TESS_ROLE_SIDE_START : j == 1 ? TESS_ROLE_SIDE_FIELD_START : j == 2 ? TESS_ROLE_FIELD_START
                : j == 3 ? TESS_ROLE_MID_FIRST : j == 4 ? TESS_ROLE_MID_SECOND : j == 5 ? TESS_ROLE_FIELD_END
                : j == 6 ? TESS_ROLE_SIDE_FIELD_END : TESS_ROLE_SIDE_END;
    } else {
      if (cap) turn = PI * v.joinAndRadius.w;  // around the outside, which a mirroring matrix swaps
      // A single join vertex keeps the curve's end tangent; the next span's first
      // vertex turns the normal at the same point.
      float f = joinSegments > 1 ? float(j) / float(joinSegments - 1) : 0.0;
      float theta = theta0 + turn * f;
      tangent = float2(cos(theta), sin(theta));
      if (j == joinSegments - 1 && (contour & CONTOUR_FLAG_CAP_BASE_END) != 0u) role = TESS_ROLE_CAP_BASE_END;
    }
  }
  float theta = atan2(tangent.y, tangent.x);
  return uint4(asuint(position.x), asuint(position.y), asuint(theta),
               contour | role << TESS_ROLE_SHIFT | (v.span.y != 0u ? TESS_VERTEX_FLAG_REFLECTED : 0u));
}
#endif
