// Numbers shared by the shaders and the render context's records (gpu.hpp).
#define TESS_TEXTURE_WIDTH 2048u
#define TESS_TEXTURE_WIDTH_LOG2 11u
#define GRAD_TEXTURE_WIDTH 512.0

// Tessellation span flags (TessVertexSpan::contourIDWithFlags).
#define CONTOUR_ID_MASK 0xffffu
#define JOIN_TYPE_MASK 0x30000u
#define JOIN_BEVEL 0x00000u
#define JOIN_MITER 0x10000u
#define JOIN_ROUND 0x20000u
#define JOIN_SQUARE_CAP 0x30000u
#define CONTOUR_FLAG_CAP 0x40000u
#define CONTOUR_FLAG_MIRRORED 0x80000u
#define CONTOUR_FLAG_STROKE 0x100000u
#define CONTOUR_FLAG_FEATHER 0x200000u
#define CONTOUR_FLAG_CAP_START 0x00400000u
#define CONTOUR_FLAG_CAP_BASE_START 0x08000000u
#define CONTOUR_FLAG_CAP_BASE_END 0x10000000u
#define CONTOUR_FLAG_POINT_LIST 0x80000000u
// The role of a tessellated vertex at a bevel, a miter or a flat cap, set by
// the tessellation pass in bits 23-26 of the texel's flags.
#define TESS_ROLE_SHIFT 23u
#define TESS_ROLE_MASK 0x07800000u
#define TESS_ROLE_SIDE_START 1u        // a bevel's first vertex: the stroke before it, to where the bevel's ramp begins
#define TESS_ROLE_SIDE_FIELD_START 2u  // the same place with the bevel's fields: the rest of that side
#define TESS_ROLE_FIELD_START 3u       // the join's fields, at the first tangent
#define TESS_ROLE_TIP 4u               // a miter's tip
#define TESS_ROLE_MID_FIRST 5u         // the middle of a bevel's edge, with the first side's distance
#define TESS_ROLE_MID_SECOND 6u        // the same place with the second side's
#define TESS_ROLE_FIELD_END 7u         // the join's fields, at the second tangent
#define TESS_ROLE_SIDE_FIELD_END 8u    // where the bevel's ramp ends on the second side, with the fields
#define TESS_ROLE_SIDE_END 9u          // a bevel's last vertex: the stroke after it, from there
#define TESS_ROLE_CAP_FIELD 10u        // a cap's base, with the field of its end edge
#define TESS_ROLE_CAP_END 11u          // a cap's end, past its edge by the antialiasing
#define TESS_ROLE_CAP_BASE_START 12u   // the stroke's first vertex before a flat cap: it gives the cap its ramp
#define TESS_ROLE_CAP_BASE_END 13u     // the same at the stroke's last vertex
// Set by the tessellation pass on the texels of a span's mirrored copy: its
// triangles wind the other way and count negatively.
#define TESS_VERTEX_FLAG_REFLECTED 0x40000000u
#define SEGMENT_COUNT_MASK 0x3ffu
#define POLAR_SEGMENT_SHIFT 10u
#define JOIN_SEGMENT_SHIFT 20u

// Patch kinds of the patch vertex buffer.
#define PATCH_KIND_FEATHER_FAN 1.0
#define PATCH_KIND_OUTER_CURVE 2.0
#define MIDPOINT_FAN_PATCH_SPAN 8u
#define OUTER_CURVE_PATCH_SPAN 17u

// Paint records.
#define PAINT_TYPE_MASK 0xfu
#define PAINT_TYPE_CLIP_UPDATE 0u
#define PAINT_TYPE_SOLID 1u
#define PAINT_TYPE_LINEAR 2u
#define PAINT_TYPE_RADIAL 3u
#define PAINT_TYPE_ANGULAR 4u
#define PAINT_TYPE_IMAGE 5u
#define PAINT_FLAG_EVEN_ODD 0x10u
#define PAINT_FLAG_CLOCKWISE 0x40u
#define PAINT_BLEND_SHIFT 8u
#define PAINT_CLIP_ID_SHIFT 16u

// Path records.
#define PATH_COVERAGE_ATLAS 0x1u
#define PATH_COVERAGE_EVEN_ODD 0x4u

// Blend modes (the file's numbers).
#define BLEND_SRC_OVER 3u
#define BLEND_SCREEN 14u
#define BLEND_OVERLAY 15u
#define BLEND_DARKEN 16u
#define BLEND_LIGHTEN 17u
#define BLEND_COLOR_DODGE 18u
#define BLEND_COLOR_BURN 19u
#define BLEND_HARD_LIGHT 20u
#define BLEND_SOFT_LIGHT 21u
#define BLEND_DIFFERENCE 22u
#define BLEND_EXCLUSION 23u
#define BLEND_MULTIPLY 24u
#define BLEND_HUE 25u
#define BLEND_SATURATION 26u
#define BLEND_COLOR 27u
#define BLEND_LUMINOSITY 28u

// Gradient spans.
#define GRAD_SPAN_FIRST 0x80000000u
#define GRAD_SPAN_LAST 0x40000000u
#define GRAD_SPAN_ROW_MASK 0x1fffffffu

// Antialiasing ribbons reach this far (in pixels) to each side of an edge.
#define AA_RADIUS 0.5
// A feather radius covers this many standard deviations of its Gaussian, the
// range of the feather tables.
#define FEATHER_TABLE_SIGMAS 3.0
#define PI 3.14159265358979
