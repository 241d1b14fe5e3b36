// The data that crosses between the render context and its backends: the
// frame's modes and feature bits, the GPU records the render context writes
// into the mapped per-flush buffers (and that the shaders read), the draw
// batches and the flush descriptor of one logical flush. Every record is a
// plain struct whose size the shaders rely on; the static_asserts hold them.
#pragma once
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include <cstddef>
#include <cstdint>

namespace rive::gpu {

// How the draws of a frame resolve overlaps and coverage.
enum class InterlockMode : uint32_t {
  rasterOrdering = 0,
  atomics = 1,
  clockwise = 2,
  clockwiseAtomic = 3,
  msaa = 4,
};
constexpr uint32_t kInterlockModeCount = 5;

enum class LoadAction : uint32_t {
  clear = 0,
  preserveRenderTarget = 1,
  dontCare = 2,
};

// Shader features of a batch (a pipeline is compiled per set of features).
namespace ShaderFeatures {
constexpr uint32_t enableClipping = 0x001;        // the draw is clipped by a clip id
constexpr uint32_t enableClipRect = 0x002;        // the draw has a clip rectangle
constexpr uint32_t enableAdvancedBlend = 0x004;   // a blend mode other than src-over, in the shader
constexpr uint32_t enableFeather = 0x008;         // feathered (soft-edged) fill or stroke
constexpr uint32_t enableImagePaint = 0x010;      // a path painted with an image texture
constexpr uint32_t enableEvenOdd = 0x020;         // even-odd fill rule
constexpr uint32_t enableNestedClipping = 0x040;  // a clip update inside another clip
constexpr uint32_t enableHSLBlendModes = 0x080;   // hue, saturation, color, luminosity
constexpr uint32_t enableFrameMode = 0x100;       // every draw of a frame whose frameMode is 1
constexpr uint32_t enableAngularGradient = 0x200;
constexpr uint32_t all = 0x3FF;
}  // namespace ShaderFeatures

// Misc flags of a batch; part of its pipeline key.
namespace ShaderMiscFlags {
constexpr uint32_t fixedFunctionColorOutput = 0x001;  // premultiplied colour out, src-over by the blend state
constexpr uint32_t rasterOrderedNonZero = 0x002;      // raster-ordered non-zero fill (merges only with fills)
constexpr uint32_t clipUpdateOnly = 0x004;            // writes the clip plane, not colour
constexpr uint32_t clockwiseNestedClip = 0x008;       // clockwiseAtomic: the draw tests an outer clip
constexpr uint32_t coveragePrepass = 0x010;           // writes coverage only; never blends
constexpr uint32_t atomicResolveOffscreen = 0x200;    // added by a backend: resolve through the offscreen texture
constexpr uint32_t paintOption = 0x400;               // the paint's option flag (RiveRenderPaint::option)
constexpr uint32_t rgba16FloatTarget = 0x800;         // added by a backend: the target is RGBA16 float
}  // namespace ShaderMiscFlags

// What a draw (and a batch, as the OR of its draws) puts on the target.
namespace DrawContents {
constexpr uint16_t none = 0;
constexpr uint16_t opaquePaint = 0x001;
constexpr uint16_t stroke = 0x002;
constexpr uint16_t featheredFill = 0x004;
constexpr uint16_t nonZeroFill = 0x008;
constexpr uint16_t clockwiseFill = 0x010;
constexpr uint16_t evenOddFill = 0x020;
constexpr uint16_t activeClip = 0x040;     // clipped by a clip id (for a clip update: nested)
constexpr uint16_t advancedBlend = 0x080;  // every blend mode but src-over
constexpr uint16_t clipUpdate = 0x100;
constexpr uint16_t fillRuleMask = nonZeroFill | clockwiseFill | evenOddFill;
}  // namespace DrawContents

// Barriers that precede a batch.
namespace BarrierFlags {
constexpr uint8_t none = 0;
constexpr uint8_t rasterOrder = 0x01;        // earlier pixel writes are visible
constexpr uint8_t atomicResolve = 0x02;      // before the atomics resolve
constexpr uint8_t msaaPostInit = 0x04;       // after the msaa initialize step
constexpr uint8_t clockwiseCoverage = 0x08;  // clockwiseAtomic: coverage before colour
constexpr uint8_t dstBlend = 0x10;           // the batch reads the destination colour
constexpr uint8_t preparedResolve = 0x20;    // before the resolve of a prepared flush
constexpr uint8_t drawBatchBreak = 0x40;     // the next batch may not merge into the last
}  // namespace BarrierFlags

// One backend draw call (or state step) per type. The patch constants of
// each type are in kDrawTypePatchConstants.
enum class DrawType : uint8_t {
  midpointFanPatches = 0,
  midpointFanCenterAAPatches = 1,  // feathered fills
  outerCurvePatches = 2,           // the curves around an interior triangulation
  interiorTriangulation = 3,
  atlasBlit = 4,
  imageRect = 5,
  imageMesh = 6,
  // msaa-mode patch draws. A fill takes three stencil sub-passes (7, 8, 9;
  // 11, 12, 13 triangulated) or one type the backend splits into them (10,
  // 14); nested clip updates take two (15, 16; 17, 18); strokes one.
  msaaMidpointFanPass0 = 7,
  msaaMidpointFanPass1 = 8,
  msaaMidpointFanPass2 = 9,
  msaaMidpointFans = 10,
  msaaOuterCurvePass0 = 11,
  msaaOuterCurvePass1 = 12,
  msaaOuterCurvePass2 = 13,
  msaaOuterCurves = 14,
  msaaMidpointFanTwoPass0 = 15,
  msaaMidpointFanTwoPass1 = 16,
  msaaOuterCurveTwoPass0 = 17,
  msaaOuterCurveTwoPass1 = 18,
  msaaStrokes = 19,
  msaaStrokesPathFlag = 20,
  msaaStrokesAlt = 21,
  clipReset = 22,   // 6 triangle vertices over a clip's bounds
  initialize = 23,  // a state step: nothing is drawn
  resolve = 24,     // a full-target strip of 4 vertices
};
constexpr uint32_t kDrawTypeCount = 25;

struct PatchConstants {
  uint32_t patchIndexCount;
  uint32_t firstPatchIndex;
  uint8_t baseShift;  // msaa types: the base element is shifted left by this
};
extern const PatchConstants kDrawTypePatchConstants[kDrawTypeCount];

// Flags ORed into the (shifted) base element of the msaa-mode patch draws.
constexpr uint32_t kMsaaOuterCurveBaseFlag = 0x20000000;
constexpr uint32_t kMsaaNoColorBaseFlag = 0x10000000;

// The number of tessellated vertices one patch covers.
constexpr uint32_t kMidpointFanPatchSegmentSpan = 8;
constexpr uint32_t kOuterCurvePatchSegmentSpan = 17;

// What a path or image paints with; the low bits of PaintData::params.
enum class PaintType : uint8_t {
  clipUpdate = 0,
  solidColor = 1,
  linearGradient = 2,
  radialGradient = 3,
  angularGradient = 4,
  image = 5,
};

// The renderer's colour functions: 0xAARRGGBB to premultiplied floats and
// to premultiplied RGBA8 with red in the lowest byte.
void unpackColorToRGBA32FPremul(ColorInt color, float out[4]);
uint32_t premultipliedRGBA8(ColorInt color);
// 0xAARRGGBB to straight RGBA8, red in the lowest byte (the records' colours).
constexpr uint32_t straightRGBA8(ColorInt c) {
  return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16) | (c & 0xFF000000);
}

// ---------------------------------------------------------------------------
// GPU records. Coordinates are floats; "pixel space" is the render target's,
// y down, origin at the top-left corner.

// Path record, 64 bytes, one per path id (the path buffer, 4 u32 per element).
struct PathData {
  float matrix[6];         // path space to pixel space, Mat2D order
  float strokeRadius;      // half the stroke width in path space; 0 for fills
  float featherRadius;     // in path space; 0 for a hard edge
  uint32_t zIndex;         // msaa depth order (larger draws later)
  uint32_t coverageFlags;  // kPathCoverage* below
  // Atlas draws: pixel = atlas texel * 1 / coverageScale - (coverageX, coverageY).
  float coverageX, coverageY, coverageScale;
  // Coverage-buffer draws: the first element and the row pitch of their region.
  uint32_t coverageBufferOffset;
  uint32_t coverageBufferPitch;
  uint32_t reserved;
};
static_assert(sizeof(PathData) == 64);
constexpr uint32_t kPathCoverageAtlas = 0x1;   // coverage comes from the feather atlas
constexpr uint32_t kPathCoverageBuffer = 0x2;  // coverage comes from the coverage buffer
constexpr uint32_t kPathCoverageEvenOdd = 0x4;
constexpr uint32_t kPathCoverageMsaaPathFlag = 0x8;  // PlatformFeatures::msaaPathFlag in msaa mode

// Paint record, 8 bytes, one per path id (the paint buffer, 2 u32 per element).
struct PaintData {
  // Bits 0-3 PaintType, 4-7 kPaintFlag*, 8-15 blend mode (the BlendMode
  // value), 16-31 clip id (0: not clipped; for a clip update, the id written).
  uint32_t params;
  // solidColor: straight RGBA8 (red lowest); clipUpdate: the outer clip id
  // of a nested clip, else 0; gradients and images: the opacity as f32 bits.
  uint32_t colorOrData;
};
static_assert(sizeof(PaintData) == 8);
constexpr uint32_t kPaintFlagEvenOdd = 0x10;
constexpr uint32_t kPaintFlagNonZero = 0x20;
constexpr uint32_t kPaintFlagClockwise = 0x40;
constexpr uint32_t kPaintFlagShaderBlend = 0x80;  // false for src-over and for msaaPathFlag in msaa mode
constexpr uint32_t kPaintBlendModeShift = 8;
constexpr uint32_t kPaintClipIDShift = 16;

// Paint-aux record, 128 bytes, one per path id (the paint-aux buffer, 4 f32
// per element): the transforms the paint needs per pixel.
struct PaintAuxData {
  // Gradients: pixel space to gradient space (linear: t = x; radial: t =
  // length; angular: t = atan2(y, x) / 2pi wrapped into [0, 1), a sweep from
  // +x towards +y). Images: pixel to uv.
  float matrix[6];
  // The ramp: u = gradTextureX.x + saturate(t) * gradTextureX.y along the
  // gradient texture's row gradTextureRow (a whole number). The row, not a
  // normalized coordinate, so that the texel read does not depend on the
  // texture's allocated height.
  float gradTextureX[2];
  float gradTextureRow;
  float imageOpacity;  // image paints
  float reserved0[2];
  // Pixel space to the clip rectangle's space, where the rectangle is
  // [-1, 1] x [-1, 1]; all zero when the draw has no clip rectangle.
  float clipRectInverseMatrix[6];
  // The clip rectangle's antialiasing: 1 / the pixel footprint on each axis.
  float clipRectInverseFwidth[2];
  float reserved1[12];
};
static_assert(sizeof(PaintAuxData) == 128);

// Contour record, 16 bytes (the contour buffer, 4 u32 per element). A
// flush's contour ids start at 1 and index its records directly: element 0
// is reserved (all zero), like path 0, and id 0 marks the padding vertices.
struct ContourData {
  // The contour's midpoint in path space, the fan's centre. With
  // kContourCountMidpoint in the path's draw, x is a vertex count instead.
  float midpointX, midpointY;
  uint32_t pathID;
  uint32_t vertexIndex0;  // its first tessellated vertex
};
static_assert(sizeof(ContourData) == 16);

// Gradient span, 16 bytes: one instance of the ramp pass, a horizontal run of
// one row of the 512-texel gradient texture.
struct GradientSpan {
  uint16_t x0, x1;          // in 1/128 texel; 65536 would be 512 texels
  uint32_t yWithFlags;      // row | kGradSpan* flags
  uint32_t color0, color1;  // straight RGBA8, red lowest
};
static_assert(sizeof(GradientSpan) == 16);
constexpr uint32_t kGradSpanFirst = 0x80000000;    // extend color0 to the row's start
constexpr uint32_t kGradSpanLast = 0x40000000;     // extend color1 to the row's end
constexpr uint32_t kGradSpanComplex = 0x20000000;  // a row of its own
constexpr uint32_t kGradSpanRowMask = 0x1FFFFFFF;

// Tessellation span, 64 bytes: one instance of the tessellation pass, which
// writes one texel per vertex into columns [x0, x1) of row y of the
// 2048-texel tessellation texture.
//
// A span of parametric segments P, polar segments Q and join segments J
// emits P + Q + J - 1 vertices (after any extra leading vertices, below):
// the curve cut into C = P + Q - 1 segments gives vertices k = 0 .. C-1 at
// t = k / C; then J join vertices at pts[3] whose tangent turns from the
// curve's end tangent to joinTangent, by j / (J - 1) for j = 0 .. J-1 (one
// vertex, the end point itself, when J = 1). A span whose column range is
// longer than that starts with the extra vertices, all at t = 0 (they pad a
// contour to whole patches). x1 below x0 writes the vertices right to left.
struct TessVertexSpan {
  float pts[8];                 // the cubic in path space: p0, p1, p2, p3
  float joinTangent[2];         // the direction the join turns to (the next curve's start tangent)
  uint32_t y;                   // texture row
  float reflectionY;            // row of the mirrored copy, or a quiet NaN (bits 0x7FC00000)
  uint32_t x0x1;                // int16 x0 in the low half (may be negative), int16 x1 in the high half
  uint32_t reflectionX0X1;      // the same for the mirrored copy, or 0xFFFFFFFF
  uint32_t segmentCounts;       // P in bits 0-9, Q in bits 10-19, J from bit 20
  uint32_t contourIDWithFlags;  // contour id in bits 0-15, kContourFlag*/kJoin* above
};
static_assert(sizeof(TessVertexSpan) == 64);
constexpr uint32_t kContourIDMask = 0xFFFF;
constexpr uint32_t kJoinTypeShift = 16;        // bits 16-17: the join's kind
constexpr uint32_t kJoinBevel = 0u << 16;      // J = 4 (J = 1 for no turn); with kContourFlagCap, a butt cap
constexpr uint32_t kJoinMiter = 1u << 16;      // J = 4: the third join vertex is the miter's tip
constexpr uint32_t kJoinRound = 2u << 16;      // J vertices evenly around the end point
constexpr uint32_t kJoinSquareCap = 3u << 16;  // a cap: join vertices pushed out by the radius along the tangent
constexpr uint32_t kJoinTypeMask = 3u << 16;
constexpr uint32_t kContourFlagCap = 0x00040000;       // the join is a cap (turns 180 degrees outward)
constexpr uint32_t kContourFlagMirrored = 0x00080000;  // the span was written forward and backward
constexpr uint32_t kContourFlagStroke = 0x00100000;    // the contour is stroked
constexpr uint32_t kContourFlagFeather = 0x00200000;   // feathered: the shader takes the Gaussian integral
constexpr uint32_t kContourFlagCapStart = 0x00400000;  // the cap starts its contour (it reaches back from the point)
constexpr uint32_t kContourFlagCapBaseStart =
    0x08000000;  // a butt or square cap reaches back from the span's first vertex
constexpr uint32_t kContourFlagCapBaseEnd = 0x10000000;  // and one forward from its last vertex
constexpr uint32_t kContourFlagPointList = 0x80000000;   // the points are a polyline of up to 5 points, not a cubic
constexpr uint32_t kSegmentCountMask = 0x3FF;
constexpr uint32_t kPolarSegmentShift = 10;
constexpr uint32_t kJoinSegmentShift = 20;

// Triangle vertex, 12 bytes: interior triangulations (path space) and the
// rectangles of atlas blits and clip resets (pixel space).
struct TriangleVertex {
  float x, y;
  // Path id in the low 16 bits; the signed winding weight of the triangle in
  // the high 16 (atlas blits carry +1, clip resets 0).
  uint32_t pathIDWithWeight;
};
static_assert(sizeof(TriangleVertex) == 12);

// Image rectangle record, 128 bytes: one per drawImage, an instance of the
// 12-vertex image-rect geometry (kImageRectVertices).
struct ImageRectData {
  float matrix[6];         // the unit square [0,1]^2 to pixel space (the image size is folded in)
  float textureMatrix[6];  // unit-square coordinates to texture uv
  float opacity;
  uint32_t trailingValue;          // the drawImage call's trailing 32-bit value
  float clipRectInverseMatrix[6];  // as in PaintAuxData
  float clipRectInverseFwidth[2];
  uint32_t clipIDAndBlend;  // clip id in bits 0-15, blend mode (BlendMode value) in 16-23
  uint32_t zIndex;
  float aaInverseScale[2];  // 1 / the pixel size of a unit-square step on each axis, for the AA ribbon
  uint32_t reserved[6];
};
static_assert(sizeof(ImageRectData) == 128);

// Image mesh record, 80 bytes: one per image-mesh draw or per instance.
struct ImageMeshData {
  float matrix[6];  // mesh vertex space to pixel space
  float opacity;
  float secondFactor;  // the trailing value (instances: clamped to [0, 1])
  float extra[4];      // the instance's two pairs of extra values (0, 0, 1, 1 for a plain draw)
  float clipRectInverseMatrix[6];
  uint32_t clipIDAndBlend;  // as in ImageRectData
  uint32_t zIndex;
};
static_assert(sizeof(ImageMeshData) == 80);

// Flush uniforms, 256 bytes, one block per logical flush.
struct FlushUniforms {
  float gradInverseViewportY;          // 1 / gradDataHeight
  float tessInverseViewportY;          // 1 / tessDataHeight
  float renderTargetInverseViewportX;  // 2 / width
  float renderTargetInverseViewportY;  // -2 / height
  uint32_t renderTargetWidth, renderTargetHeight;
  uint32_t colorClearValue;  // premultiplied RGBA8, red lowest
  uint32_t coverageClearValue;
  int32_t renderTargetUpdateBounds[4];  // left, top, right, bottom
  float atlasContentInverseViewport[2];
  int32_t frameValues[2];
  uint32_t coverageBufferPrefix;
  uint32_t pathIDGranularity;
  float vertexDiscardValue;  // a quiet NaN: a vertex at this position is culled
  uint32_t interlockMode;
  uint32_t frameMode;
  uint32_t wireframe;
  uint32_t reserved[42];
};
static_assert(sizeof(FlushUniforms) == 256);

// The image-rect geometry: 12 vertices (u, v, aaX, aaY) and 42 16-bit
// indices (14 triangles). (u, v) is a corner of the unit square; the four
// inner vertices have aa 0 and full coverage, the eight outer ones move half
// a pixel out along local x (aaX = +-1) or y (aaY = +-1) with zero coverage.
struct ImageRectVertex {
  float u, v, aaX, aaY;
};
static_assert(sizeof(ImageRectVertex) == 16);
extern const ImageRectVertex kImageRectVertices[12];
extern const uint16_t kImageRectIndices[42];

// ---------------------------------------------------------------------------
// Objects the backends make.

// A texture of the backend: images, canvas colour textures.
class Texture : public RefCnt<Texture> {
 public:
  Texture(uint32_t width, uint32_t height);
  virtual ~Texture() = default;
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  // Distinct per texture in the process (never 0); batches sort by it.
  uint32_t textureID() const { return m_textureID; }

 private:
  uint32_t m_width, m_height;
  uint32_t m_textureID;
};

// What a frame draws into; the backend's own subclass.
class RenderTarget : public RefCnt<RenderTarget> {
 public:
  RenderTarget(uint32_t width, uint32_t height) : m_width(width), m_height(height) {}
  virtual ~RenderTarget() = default;
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }

 private:
  uint32_t m_width, m_height;
};

// Element layouts of the storage buffers, given with their resizes.
enum class StorageBufferStructure : uint32_t {
  uint32x4 = 0,   // paths, contours
  uint32x2 = 1,   // paints
  float32x4 = 2,  // paint-aux records
};

// Pixel layouts of makeImageTexture.
enum class ImageTextureLayout : uint32_t {
  rgba8 = 0,
  bc7 = 4,
};

// What a backend can do; filled by its constructor, then never changed.
struct PlatformFeatures {
  bool supportsRasterOrdering = false;       // 0: rasterOrdering mode
  bool gradientRowsOnly = false;             // 1: every gradient takes a whole row
  bool supportsAtomics = false;              // 2: atomics mode
  bool supportsClockwise = false;            // 3: clockwise mode
  bool clockwiseFixedFunctionColor = false;  // 4: clockwise flushes may blend colour in fixed function
  bool supportsClockwiseAtomic = false;      // 5: clockwiseAtomic mode
  bool msaaPathFlag = false;                 // 6: msaa: the path flag and coarser grouping
  bool msaaNoDstReadList = false;            // 7: msaa: destination reads are not listed
  bool msaaCanDrawAll = false;               // 8: msaa: clipPath is always supported
  bool msaaFrameFlag = false;                // 9: msaa: the frame flag
  bool backendFlags10to14[5] = {};           // set by the backends for themselves
  bool atomicInitializeBatch = false;        // 15: atomics flushes start with an initialize batch
  bool msaaPreserveInitializeBatch = false;  // 16
  bool barrierAsBatch = false;               // 17: barrier 0x8 becomes an initialize batch
  uint8_t pathIDGranularity = 1;
  uint32_t maxTextureSize = 2048;
  uint64_t maxCoverageBufferLength = 0x2000000;  // in u32 elements
  bool scissorAwareBatching = false;
  bool trailingFlags[3] = {};  // set by the backends for themselves
  // Paths that their feather reaches across are drawn into the atlas (fills
  // with a narrow feather, strokes with their antialiased coverage) and
  // blurred there by the backend's separable Gaussian.
  bool atlasBlur = false;
};

// ---------------------------------------------------------------------------
// What the render context sizes per frame (element counts and texture sizes).
struct GpuAllocationCounts {
  enum Index : uint32_t {
    flushUniformBlocks,
    pathRecords,
    paintRecords,
    paintAuxRecords,
    contourRecords,
    gradSpans,
    tessSpans,
    triangleVertices,
    imageRectRecords,
    imageMeshRecords,
    gradTextureHeight,
    tessTextureHeight,
    atlasWidth,
    atlasHeight,
    planeWidth,
    planeHeight,
    planeCount,
    atomicCoverageWidth,
    atomicCoverageHeight,
    coverageBufferLength,
    count
  };
  uint64_t values[count] = {};

  uint64_t& operator[](uint32_t i) { return values[i]; }
  uint64_t operator[](uint32_t i) const { return values[i]; }
  friend bool operator==(const GpuAllocationCounts&, const GpuAllocationCounts&) = default;
};
static_assert(sizeof(GpuAllocationCounts) == 160);

// Bytes per element of the ten mapped buffers (GpuAllocationCounts 0 to 9).
constexpr size_t kBufferElementSizes[10] = {sizeof(FlushUniforms),  sizeof(PathData),       sizeof(PaintData),
                                            sizeof(PaintAuxData),   sizeof(ContourData),    sizeof(GradientSpan),
                                            sizeof(TessVertexSpan), sizeof(TriangleVertex), sizeof(ImageRectData),
                                            sizeof(ImageMeshData)};

// ---------------------------------------------------------------------------
// Draw batches and the flush descriptor.

class Draw;

// One backend draw call or state step; the draw list links them. They live
// in the frame's arena until the flush ends.
struct DrawBatch {
  DrawType drawType;
  uint32_t shaderMiscFlags;
  uint16_t drawContents;
  uint32_t elementCount;
  uint32_t baseElement;  // msaa patch types: shifted and flagged
  uint32_t patchIndexCount;
  uint32_t firstPatchIndex;
  uint8_t blendMode;    // BlendMode value of the first draw
  uint8_t barriers;     // BarrierFlags that precede the batch
  uint16_t scissor[4];  // left, top, right, bottom
  bool hasScissor;
  uint32_t shaderFeatures;
  const Texture* imageTexture;
  ImageSampler imageSampler;
  // Image meshes (types 5, 6): the backend's render buffers.
  const RenderBuffer* vertexBuffer;
  const RenderBuffer* uvBuffer;
  const RenderBuffer* indexBuffer;
  const Draw* firstDstReadDraw;  // the draws of this batch that read the destination
  DrawBatch* nextDstReadBatch;
  DrawBatch* next;
};

// An entry of the feather-atlas passes: a run of atlas draws' patches.
struct AtlasBatch {
  uint16_t scissor[4];  // left, top, right, bottom
  uint32_t patchCount;
  uint32_t basePatch;
};
static_assert(sizeof(AtlasBatch) == 16);

// A blur of the feather atlas: a region of coverage blurred across, through
// the fill rule, into the scratch plane and back down, as BlurUniforms.
struct AtlasBlur {
  int32_t region[4];  // left, top, right, bottom in texels
  int32_t step[2];    // unused here: each pass sets its own
  int32_t radius;
  uint32_t fillRule;  // 0: as drawn (strokes), 1: nonzero, 2: even-odd, 3: clockwise
  float weights[36];  // the taps of one side (kMaxGaussianBlurRadius + 1 used)
};
static_assert(sizeof(AtlasBlur) == 176);

// A blur's uniforms for pass 0 (across, through its fill rule) or pass 1
// (down, taking the first pass's coverage as it is).
inline AtlasBlur atlasBlurPass(const AtlasBlur& blur, int pass) {
  AtlasBlur out = blur;
  out.step[0] = pass == 0 ? 1 : 0;
  out.step[1] = pass == 0 ? 0 : 1;
  if (pass == 1) out.fillRule = 0;
  return out;
}

// Everything one backend flush draws; the render context fills it.
struct FlushDescriptor {
  RenderTarget* renderTarget;
  uint32_t combinedShaderFeatures;
  InterlockMode interlockMode;
  int32_t msaaSampleCount;
  LoadAction colorLoadAction;
  uint32_t clearColor;  // 0xAARRGGBB
  uint32_t coverageClearValue;
  float depthClearValue;
  uint8_t stencilClearValue;
  int32_t renderTargetUpdateBounds[4];  // left, top, right, bottom
  int32_t frameValues[2];
  bool backendPrepared;
  bool fixedFunctionColorOutput;
  uint16_t atlasTextureWidth, atlasTextureHeight;
  uint16_t atlasContentWidth, atlasContentHeight;
  uint32_t coverageBufferPrefix;
  bool needsCoverageClear;
  uint64_t flushUniformDataOffsetInBytes;
  uint64_t pathCount, firstPath, firstPaint, firstPaintAux;
  uint64_t contourCount, firstContour;
  uint64_t gradSpanCount, firstGradSpan;
  uint32_t tessVertexSpanCount, firstTessVertexSpan;
  uint32_t gradDataHeight;
  uint32_t gradTextureHeight;
  uint32_t tessDataHeight;
  bool clockwiseFillOverride;
  bool hasTriangleVertices;
  bool wireframe;
  int32_t frameMode;
  void* externalCommandList;
  const AtlasBatch* atlasFillBatches;
  uint64_t atlasFillBatchCount;
  const AtlasBatch* atlasStrokeBatches;
  uint64_t atlasStrokeBatchCount;
  const AtlasBlur* atlasBlurs;  // after the atlas passes, in order
  uint64_t atlasBlurCount;
  const DrawBatch* drawList;
  const DrawBatch* firstDstReadBatch;
  uint8_t trailingBarriers;
};

// The scissor a batch draws with (left, top, right, bottom): the flush's update
// bounds, cut by the batch's own scissor when it has one; all zeros when empty.
void batchScissor(const FlushDescriptor& desc, const DrawBatch& batch, uint16_t out[4]);

}  // namespace rive::gpu
