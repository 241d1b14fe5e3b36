// Pixel stage of draw types 0 to 3 in the raster-ordering mode: the fragment
// adds its coverage to the path's at the pixel and blends the path's paint,
// at its coverage so far, onto the colour under the path.
//
// A fill is the fan of triangles from each contour's midpoint to its path
// moved half a pixel to the right of the direction of travel, plus the ribbon
// one pixel wide along the path whose coverage ramps from 1 (right) to 0
// (left): the fan's winding plus the ribbon's ramp is the antialiased winding
// number of the path at every pixel.

#ifdef DB
void main(Varyings v, bool frontFacing : SV_IsFrontFace) {
  int2 px = int2(v.position.xy);
  bool isStroke = v.coverage.z > 0.0;
  float delta = pathCoverageDelta(v.coverage, float(v.ids.w) / 255.0, v.partner);
#ifdef SD
  // A fill triangle's facing is the sign of its winding: fans turning
  // counterclockwise around the midpoint, and ribbons where an edge folds back.
  // A stroke's ribbon folds back only on the inside of a join, which its other
  // triangles cover; those folds are dropped as culling would.
  if (!frontFacing) {
    if (isStroke) discard;
    delta = -delta;
  }
#endif
  bool first;
  float total = accumulateCoverage(px, v.ids.x, delta, isStroke, first);
  bool evenOdd = (v.ids.y & PAINT_FLAG_EVEN_ODD) != 0u;
  // The clockwise rule counts only positive (clockwise on screen) winding.
  bool clockwise = (v.ids.y & PAINT_FLAG_CLOCKWISE) != 0u;
  float coverage = isStroke || clockwise ? saturate(total) : fillCoverage(total, evenOdd);
  finishPathPixel(v, px, coverage, first);
}
#endif
