#include "cairo_renderer/cairo_renderer.hpp"
#include "decoders.h"
#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <numbers>

namespace rivecairo {
using namespace rive;
using rivetest::PaintState;
using rivetest::RecordedBuffer;
using rivetest::RecordedPaint;
using rivetest::RecordedPath;
using rivetest::RecordedShader;

namespace {
// Cairo keeps coordinates in 24.8 fixed point and surfaces below 32768 a side.
constexpr int kMaxSurfaceSide = 32767;
// Copies of the image either side of it when one axis clamps and the other wraps.
constexpr int kWrapTiles = 8;
constexpr double kMiterLimit = 4.0;
// Windings above this count as this for the clockwise rule (paths of more contours).
constexpr int kMaxClockwiseWinding = 16;
// Curves become lines within this many pixels; Cairo's default of 0.1 moves
// curved edges enough to change their pixels by up to 25/255.
constexpr double kCurveTolerance = 0.01;

cairo_matrix_t toCairo(const Mat2D& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m[0], m[1], m[2], m[3], m[4], m[5]);
  return c;
}

bool isFinite(const Mat2D& m) {
  for (int i = 0; i < 6; i++)
    if (!std::isfinite(m[i])) return false;
  return true;
}

float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

cairo_operator_t cairoOperator(BlendMode mode) {
  switch (mode) {
    case BlendMode::srcOver:
      return CAIRO_OPERATOR_OVER;
    case BlendMode::screen:
      return CAIRO_OPERATOR_SCREEN;
    case BlendMode::overlay:
      return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::darken:
      return CAIRO_OPERATOR_DARKEN;
    case BlendMode::lighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::colorDodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::colorBurn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::hardLight:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::softLight:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::difference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::exclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::multiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::hue:
      return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::saturation:
      return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::color:
      return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::luminosity:
      return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  return CAIRO_OPERATOR_OVER;
}

void appendPath(cairo_t* cr, const RawPath& path) {
  cairo_new_path(cr);
  path.forEach([cr](PathVerb verb, const Vec2D* p) {
    switch (verb) {
      case PathVerb::move:
        cairo_move_to(cr, p[0].x, p[0].y);
        break;
      case PathVerb::line:
        cairo_line_to(cr, p[1].x, p[1].y);
        break;
      case PathVerb::quad:
      case PathVerb::cubic:
        cairo_curve_to(cr, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        break;
      case PathVerb::close:
        cairo_close_path(cr);
        break;
    }
  });
}

// The path for a fill or a clip. Cairo 1.16 fills a path of axis-aligned edges
// only through its own box code, which loses windings where contours of both
// directions overlap (about one random set of rectangles in 25); a slanted
// out-and-back edge of no area sends every fill through the general rasterizer.
void appendFillPath(cairo_t* cr, const RawPath& path) {
  appendPath(cr, path);
  if (path.points().empty()) return;
  double dx = 0.5, dy = 0.25;
  cairo_device_to_user_distance(cr, &dx, &dy);
  const Vec2D p = path.points().front();
  cairo_move_to(cr, p.x, p.y);
  cairo_rel_line_to(cr, dx, dy);
  cairo_close_path(cr);
}

struct Rgba {
  double r, g, b, a;
};

Rgba toRgba(ColorInt c, float opacity) {
  return {colorRed(c) / 255.0, colorGreen(c) / 255.0, colorBlue(c) / 255.0, colorAlpha(c) / 255.0 * opacity};
}

// The stops' colour at t, interpolated in straight colour as the gradient ramps are.
Rgba stopColor(const RecordedShader& g, float t, float opacity) {
  const size_t n = std::min(g.colors.size(), g.stops.size());
  if (t <= g.stops[0]) return toRgba(g.colors[0], opacity);
  for (size_t i = 1; i < n; i++) {
    if (t > g.stops[i]) continue;
    const float span = g.stops[i] - g.stops[i - 1];
    const double f = span > 0.0f ? (t - g.stops[i - 1]) / span : 1.0;
    const Rgba a = toRgba(g.colors[i - 1], opacity), b = toRgba(g.colors[i], opacity);
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f, a.a + (b.a - a.a) * f};
  }
  return toRgba(g.colors[n - 1], opacity);
}

// The angular gradient as an image of the surface: each pixel the colour at
// the angle of its centre in the gradient's space (as a GPU evaluates it),
// premultiplied. A pattern of Cairo's own would average the colours across
// each pixel, which near the centre, where they change fastest, is far from
// the centre's colour.
cairo_pattern_t* angularPattern(const RecordedShader& g, float opacity, const Mat2D& deviceToGradient, int width,
                                int height) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(image);
  uint8_t* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; data != nullptr && y < height; y++) {
    for (int x = 0; x < width; x++) {
      const Vec2D q = deviceToGradient * Vec2D(x + 0.5f, y + 0.5f);
      double t = std::atan2(q.y, q.x) / (2.0 * std::numbers::pi);
      if (t < 0.0) t += 1.0;
      const Rgba c = stopColor(g, static_cast<float>(t), opacity);
      uint8_t* px = data + static_cast<size_t>(y) * stride + x * 4;
      const double a = std::clamp(c.a, 0.0, 1.0);
      px[0] = static_cast<uint8_t>(std::lround(c.b * a * 255.0));
      px[1] = static_cast<uint8_t>(std::lround(c.g * a * 255.0));
      px[2] = static_cast<uint8_t>(std::lround(c.r * a * 255.0));
      px[3] = static_cast<uint8_t>(std::lround(a * 255.0));
    }
  }
  cairo_surface_mark_dirty(image);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_surface_destroy(image);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  return pattern;
}

// The paint's source in the path's space (the Cairo matrix must already be the
// path's transform `m`); null when it draws nothing.
cairo_pattern_t* paintSource(const PaintState& paint, float opacity, const Mat2D& m, int width, int height) {
  const auto* g = static_cast<const RecordedShader*>(paint.shader.get());
  if (g == nullptr)
    return cairo_pattern_create_rgba(colorRed(paint.color) / 255.0, colorGreen(paint.color) / 255.0,
                                     colorBlue(paint.color) / 255.0, colorAlpha(paint.color) / 255.0 * opacity);
  if (g->colors.empty() || g->stops.size() < g->colors.size()) return nullptr;
  // A singular gradient transform places the gradient as the identity does.
  Mat2D placement = paint.gradientTransform, toGradient;
  if (!isFinite(placement) || !placement.invert(&toGradient)) placement = toGradient = Mat2D();
  cairo_pattern_t* pattern = nullptr;
  switch (g->kind) {
    case RecordedShader::Kind::linear:
      pattern = cairo_pattern_create_linear(g->sx, g->sy, g->ex, g->ey);
      break;
    case RecordedShader::Kind::radial:
      pattern = cairo_pattern_create_radial(g->sx, g->sy, 0.0, g->sx, g->sy, std::max(g->radius, 0.0f));
      break;
    case RecordedShader::Kind::angular: {
      Mat2D deviceToGradient;
      if (!(m * placement).invert(&deviceToGradient)) return nullptr;
      // The image is in device space: from the path's space, the path's transform.
      pattern = angularPattern(*g, opacity, deviceToGradient, width, height);
      const cairo_matrix_t matrix = toCairo(m);
      cairo_pattern_set_matrix(pattern, &matrix);
      return pattern;
    }
  }
  for (size_t i = 0; i < g->colors.size(); i++) {
    const Rgba c = toRgba(g->colors[i], opacity);
    cairo_pattern_add_color_stop_rgba(pattern, unit(g->stops[i]), c.r, c.g, c.b, c.a);
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  const cairo_matrix_t matrix = toCairo(toGradient);
  cairo_pattern_set_matrix(pattern, &matrix);
  return pattern;
}

cairo_extend_t cairoExtend(ImageWrap wrap) {
  switch (wrap) {
    case ImageWrap::clamp:
      return CAIRO_EXTEND_PAD;
    case ImageWrap::repeat:
      return CAIRO_EXTEND_REPEAT;
    case ImageWrap::mirror:
      return CAIRO_EXTEND_REFLECT;
  }
  return CAIRO_EXTEND_PAD;
}

// An image's sampling pattern. Its space is the image's own texel space
// shifted by `origin` (in texels): set matrices with originShift().
struct ImagePattern {
  cairo_pattern_t* pattern = nullptr;
  Vec2D origin;
  ~ImagePattern() { cairo_pattern_destroy(pattern); }
  // User-to-texel matrix to the pattern's matrix.
  void setMatrix(const Mat2D& userToTexel) {
    const cairo_matrix_t m = toCairo(Mat2D::fromTranslate(-origin.x, -origin.y) * userToTexel);
    cairo_pattern_set_matrix(pattern, &m);
  }
};

// Tiles of the image into a new surface: tile (i, j) at column i - i0, row j - j0,
// flipped in an axis that mirrors where its index is odd.
cairo_surface_t* tileImage(cairo_surface_t* image, int w, int h, ImageSampler s, int i0, int i1, int j0, int j1) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * (i1 - i0 + 1), h * (j1 - j0 + 1));
  cairo_t* cr = cairo_create(out);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  for (int j = j0; j <= j1; j++) {
    for (int i = i0; i <= i1; i++) {
      const double x = static_cast<double>(w) * (i - i0), y = static_cast<double>(h) * (j - j0);
      const bool flipX = s.wrapX == ImageWrap::mirror && (i & 1) != 0;
      const bool flipY = s.wrapY == ImageWrap::mirror && (j & 1) != 0;
      // Destination to source: x - tile origin, or its mirror image.
      cairo_matrix_t m;
      cairo_matrix_init(&m, flipX ? -1 : 1, 0, 0, flipY ? -1 : 1, flipX ? x + w : -x, flipY ? y + h : -y);
      cairo_pattern_t* p = cairo_pattern_create_for_surface(image);
      cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
      cairo_pattern_set_matrix(p, &m);
      cairo_set_source(cr, p);
      cairo_pattern_destroy(p);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  return out;
}

// `texels` bounds the texture coordinates the draw reaches, in image sizes
// (0..1 is the image once).
void makeImagePattern(ImagePattern& out, const CairoImage& image, ImageSampler s, const AABB& texels) {
  const int w = image.width(), h = image.height();
  if (s.wrapX == s.wrapY) {
    out.pattern = cairo_pattern_create_for_surface(image.surface());
    cairo_pattern_set_extend(out.pattern, cairoExtend(s.wrapX));
  } else if (s.wrapX != ImageWrap::clamp && s.wrapY != ImageWrap::clamp) {
    // Repeat across, mirror down (or the other way): one period of each, repeated.
    const int i1 = s.wrapX == ImageWrap::mirror ? 1 : 0, j1 = s.wrapY == ImageWrap::mirror ? 1 : 0;
    cairo_surface_t* tiles = tileImage(image.surface(), w, h, s, 0, i1, 0, j1);
    out.pattern = cairo_pattern_create_for_surface(tiles);
    cairo_surface_destroy(tiles);
    cairo_pattern_set_extend(out.pattern, CAIRO_EXTEND_REPEAT);
  } else {
    // One axis clamps: copies along the other over the reach, padded beyond.
    auto range = [](float lo, float hi, int side, int* first, int* last) {
      const int most = std::min(kWrapTiles, (kMaxSurfaceSide / side - 1) / 2);
      *first = std::isfinite(lo) ? std::clamp(static_cast<int>(std::floor(lo)) - 1, -most, 0) : -most;
      *last = std::isfinite(hi) ? std::clamp(static_cast<int>(std::floor(hi)) + 1, 0, most) : most;
    };
    int i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    if (s.wrapX != ImageWrap::clamp)
      range(texels.minX, texels.maxX, w, &i0, &i1);
    else
      range(texels.minY, texels.maxY, h, &j0, &j1);
    cairo_surface_t* tiles = tileImage(image.surface(), w, h, s, i0, i1, j0, j1);
    out.pattern = cairo_pattern_create_for_surface(tiles);
    cairo_surface_destroy(tiles);
    cairo_pattern_set_extend(out.pattern, CAIRO_EXTEND_PAD);
    out.origin = Vec2D(static_cast<float>(i0) * w, static_cast<float>(j0) * h);
  }
  cairo_pattern_set_filter(out.pattern,
                           s.filter == ImageFilter::nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
}

const std::vector<uint8_t>* bufferBytes(const rcp<RenderBuffer>& buffer) {
  return buffer ? &static_cast<const RecordedBuffer*>(buffer.get())->bytes : nullptr;
}

Vec2D readVec2(const std::vector<uint8_t>& bytes, size_t index) {
  float xy[2];
  std::memcpy(xy, bytes.data() + index * 8, 8);
  return {xy[0], xy[1]};
}
}  // namespace

CairoImage::CairoImage(int width, int height, const uint8_t* premultipliedBgra) {
  m_width = width;
  m_height = height;
  m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(m_surface);
  uint8_t* data = cairo_image_surface_get_data(m_surface);
  const int stride = cairo_image_surface_get_stride(m_surface);
  if (data != nullptr)
    for (int y = 0; y < height; y++)
      std::memcpy(data + static_cast<size_t>(y) * stride, premultipliedBgra + static_cast<size_t>(y) * width * 4,
                  static_cast<size_t>(width) * 4);
  cairo_surface_mark_dirty(m_surface);
}

CairoImage::~CairoImage() { cairo_surface_destroy(m_surface); }

rcp<RenderImage> CairoFactory::decodeImage(Span<const uint8_t> encoded) {
  ulvo::wic::Decoded decoded;
  if (encoded.empty() || !ulvo::wic::decodePicture(encoded.data(), encoded.size(), decoded)) return nullptr;
  if (decoded.width == 0 || decoded.height == 0 || decoded.width > kMaxSurfaceSide || decoded.height > kMaxSurfaceSide)
    return nullptr;
  std::vector<uint8_t>& px = decoded.bgra;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    for (int c = 0; c < 3; c++) px[i + c] = static_cast<uint8_t>((px[i + c] * a + 127) / 255);
  }
  return make_rcp<CairoImage>(static_cast<int>(decoded.width), static_cast<int>(decoded.height), px.data());
}

CairoRenderer::CairoRenderer(int width, int height)
    : m_width(std::clamp(width, 1, kMaxSurfaceSide)),
      m_height(std::clamp(height, 1, kMaxSurfaceSide)),
      m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height)),
      m_cr(cairo_create(m_surface)) {
  cairo_set_tolerance(m_cr, kCurveTolerance);
}

CairoRenderer::~CairoRenderer() {
  cairo_destroy(m_cr);
  cairo_surface_destroy(m_surface);
}

void CairoRenderer::save() {
  m_states.push_back(m_states.back());
  cairo_save(m_cr);
}

void CairoRenderer::restore() {
  if (m_states.size() <= 1) return;
  m_states.pop_back();
  cairo_restore(m_cr);
}

void CairoRenderer::transform(const Mat2D& m) { m_states.back().transform = m_states.back().transform * m; }

void CairoRenderer::modulateOpacity(float opacity) { m_states.back().opacity *= unit(opacity); }

bool CairoRenderer::applyTransform() {
  const Mat2D& m = m_states.back().transform;
  Mat2D inverse;
  if (!isFinite(m) || !m.invert(&inverse)) return false;
  const cairo_matrix_t c = toCairo(m);
  cairo_set_matrix(m_cr, &c);
  return true;
}

void CairoRenderer::drawPath(RenderPath* renderPath, RenderPaint* renderPaint) {
  const auto* path = static_cast<const RecordedPath*>(renderPath);
  const auto* paint = static_cast<const RecordedPaint*>(renderPaint);
  if (path == nullptr || paint == nullptr || path->path.empty() || !path->path.isFinite()) return;
  const PaintState& s = paint->state;
  if (s.feather != 0.0f) {
    m_skippedFeathers++;
    return;
  }
  const bool stroke = s.style == RenderPaintStyle::stroke;
  if (stroke && !(s.thickness > 0.0f && std::isfinite(s.thickness))) return;
  if (!applyTransform()) return;
  cairo_pattern_t* source = paintSource(s, m_states.back().opacity, m_states.back().transform, m_width, m_height);
  if (source == nullptr) return;
  if (s.shader != nullptr) {
    setGridSource(source);
  } else {
    cairo_set_source(m_cr, source);
    cairo_pattern_destroy(source);
  }
  cairo_set_operator(m_cr, cairoOperator(s.blendMode));
  if (!stroke && path->rule == FillRule::clockwise) {
    fillClockwise(path->path);
    return;
  }
  if (!stroke) {
    appendFillPath(m_cr, path->path);
    cairo_set_fill_rule(m_cr, path->rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(m_cr);
    return;
  }
  appendPath(m_cr, path->path);
  cairo_set_line_width(m_cr, s.thickness);
  cairo_set_line_join(m_cr, s.join == StrokeJoin::round   ? CAIRO_LINE_JOIN_ROUND
                            : s.join == StrokeJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                          : CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(m_cr, s.cap == StrokeCap::round    ? CAIRO_LINE_CAP_ROUND
                           : s.cap == StrokeCap::square ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
  cairo_set_miter_limit(m_cr, kMiterLimit);
  cairo_stroke(m_cr);
}

void CairoRenderer::fillClockwise(const RawPath& path) {
  // Cairo has no rule for "winding above zero", so the coverage is built as a
  // mask: the sum over k = 1..n of the coverage where the winding is exactly
  // k, each found as 1 minus the non-zero fill of the path together with k
  // counter-clockwise boxes around it (winding - k inside them). A path of n
  // contours has no winding above n.
  const Mat2D& m = m_states.back().transform;
  AABB box = AABB::forExpansion();
  const AABB local = path.bounds();
  for (Vec2D corner : {Vec2D(local.minX, local.minY), Vec2D(local.maxX, local.minY), Vec2D(local.minX, local.maxY),
                       Vec2D(local.maxX, local.maxY)})
    box.expand(m * corner);
  // Whole pixels around the path.
  const double x0 = std::floor(box.minX) - 2.0, y0 = std::floor(box.minY) - 2.0;
  const double x1 = std::ceil(box.maxX) + 2.0, y1 = std::ceil(box.maxY) + 2.0;
  if (!(x1 > x0 && y1 > y0)) return;
  int contours = 0;
  for (PathVerb verb : path.verbs()) contours += verb == PathVerb::move;
  contours = std::min(contours, kMaxClockwiseWinding);

  cairo_save(m_cr);
  cairo_identity_matrix(m_cr);
  cairo_rectangle(m_cr, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(m_cr);
  cairo_push_group_with_content(m_cr, CAIRO_CONTENT_ALPHA);
  for (int k = 1; k <= contours; k++) {
    cairo_push_group_with_content(m_cr, CAIRO_CONTENT_ALPHA);
    cairo_set_source_rgba(m_cr, 0, 0, 0, 1);
    cairo_paint(m_cr);
    const cairo_matrix_t c = toCairo(m);
    cairo_set_matrix(m_cr, &c);
    appendPath(m_cr, path);
    cairo_identity_matrix(m_cr);
    // Each copy a pixel larger than the last, with one corner pulled out so
    // that no edges coincide and the path is not axis-aligned only.
    for (int i = 0; i < k; i++) {
      cairo_move_to(m_cr, x0 - i, y0 - i);
      cairo_line_to(m_cr, x0 - i, y1 + i);
      cairo_line_to(m_cr, x1 + i, y1 + i);
      cairo_line_to(m_cr, x1 + i + 1, y0 - i);
      cairo_close_path(m_cr);
    }
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_DEST_OUT);
    cairo_fill(m_cr);
    cairo_pop_group_to_source(m_cr);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_ADD);
    cairo_paint(m_cr);
  }
  cairo_pattern_t* mask = cairo_pop_group(m_cr);
  // The paint's source and blend mode, set before, come back with the pop.
  cairo_mask(m_cr, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(m_cr);
}

void CairoRenderer::clipPath(RenderPath* renderPath) {
  const auto* path = static_cast<const RecordedPath*>(renderPath);
  if (path == nullptr) return;
  if (!path->path.isFinite() || !applyTransform()) {
    cairo_identity_matrix(m_cr);
    cairo_new_path(m_cr);
    cairo_clip(m_cr);
    return;
  }
  appendFillPath(m_cr, path->path);
  cairo_set_fill_rule(m_cr, path->rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_clip(m_cr);
}

void CairoRenderer::drawImage(const RenderImage* renderImage, ImageSampler sampler, BlendMode blendMode,
                              float opacity) {
  const auto* image = static_cast<const CairoImage*>(renderImage);
  const float o = unit(opacity) * m_states.back().opacity;
  if (image == nullptr || !(o > 0.0f) || !applyTransform()) return;
  ImagePattern pattern;
  makeImagePattern(pattern, *image, sampler, AABB(0, 0, 1, 1));
  pattern.setMatrix(Mat2D());
  cairo_save(m_cr);
  cairo_rectangle(m_cr, 0, 0, image->width(), image->height());
  cairo_clip(m_cr);
  setGridSource(cairo_pattern_reference(pattern.pattern));
  cairo_set_operator(m_cr, cairoOperator(blendMode));
  cairo_paint_with_alpha(m_cr, o);
  cairo_restore(m_cr);
}

void CairoRenderer::drawImageMesh(const RenderImage* renderImage, ImageSampler sampler, rcp<RenderBuffer> vertices,
                                  rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                                  uint32_t indexCount, BlendMode blendMode, float opacity) {
  const auto* image = static_cast<const CairoImage*>(renderImage);
  const float o = unit(opacity) * m_states.back().opacity;
  const std::vector<uint8_t>*xy = bufferBytes(vertices), *uv = bufferBytes(uvCoords), *ix = bufferBytes(indices);
  if (image == nullptr || !(o > 0.0f) || xy == nullptr || uv == nullptr || ix == nullptr) return;
  if (xy->size() < vertexCount * 8ull || uv->size() < vertexCount * 8ull || ix->size() < indexCount * 2ull) return;
  if (!applyTransform()) return;
  const Vec2D texelSize(static_cast<float>(image->width()), static_cast<float>(image->height()));
  AABB reach = AABB::forExpansion();
  for (uint32_t i = 0; i < vertexCount; i++) reach.expand(readVec2(*uv, i));
  ImagePattern pattern;
  makeImagePattern(pattern, *image, sampler, reach);

  cairo_push_group(m_cr);
  cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
  for (uint32_t t = 0; t + 3 <= indexCount; t += 3) {
    uint16_t k[3];
    std::memcpy(k, ix->data() + t * 2, 6);
    if (k[0] >= vertexCount || k[1] >= vertexCount || k[2] >= vertexCount) continue;
    Vec2D p[3], q[3];
    for (int i = 0; i < 3; i++) {
      p[i] = readVec2(*xy, k[i]);
      const Vec2D c = readVec2(*uv, k[i]);
      q[i] = Vec2D(c.x * texelSize.x, c.y * texelSize.y);
    }
    // Texels of a point: q0 + Q * P^-1 * (point - p0), with P and Q the edge vectors.
    const Mat2D P(p[1].x - p[0].x, p[1].y - p[0].y, p[2].x - p[0].x, p[2].y - p[0].y, 0, 0);
    Mat2D Q(q[1].x - q[0].x, q[1].y - q[0].y, q[2].x - q[0].x, q[2].y - q[0].y, 0, 0);
    Mat2D inverseP, unused;
    if (!isFinite(P) || !isFinite(Q) || !P.invert(&inverseP)) continue;
    // Texels without area (one colour stretched) still need an invertible pattern matrix.
    if (!Q.invert(&unused)) Q = Mat2D(Q[0] + 1e-3f, Q[1], Q[2], Q[3] + 1e-3f, 0, 0);
    const Mat2D toTexels = Mat2D::fromTranslate(q[0].x, q[0].y) * Q * inverseP * Mat2D::fromTranslate(-p[0].x, -p[0].y);
    if (!toTexels.invert(&unused)) continue;
    pattern.setMatrix(toTexels);
    AABB bounds = AABB::forExpansion();
    for (const Vec2D& corner : p) bounds.expand(m_states.back().transform * corner);
    setGridSource(cairo_pattern_reference(pattern.pattern), &bounds);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, p[0].x, p[0].y);
    cairo_line_to(m_cr, p[1].x, p[1].y);
    cairo_line_to(m_cr, p[2].x, p[2].y);
    cairo_close_path(m_cr);
    cairo_fill(m_cr);
  }
  cairo_pop_group_to_source(m_cr);
  cairo_set_operator(m_cr, cairoOperator(blendMode));
  cairo_paint_with_alpha(m_cr, o);
}

void CairoRenderer::clear(ColorInt color) {
  cairo_save(m_cr);
  cairo_reset_clip(m_cr);
  cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
  const Rgba c = toRgba(color, 1.0f);
  cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a);
  cairo_paint(m_cr);
  cairo_restore(m_cr);
}

const uint8_t* CairoRenderer::row(int y) const {
  cairo_surface_flush(m_surface);
  return cairo_image_surface_get_data(m_surface) + static_cast<size_t>(y) * cairo_image_surface_get_stride(m_surface);
}

void CairoRenderer::setAntialias(bool antialias) {
  cairo_set_antialias(m_cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CairoRenderer::setPaintGrid(int cell, double offset) {
  m_gridCell = std::max(cell, 1);
  m_gridOffset = offset;
}

void CairoRenderer::setGridSource(cairo_pattern_t* pattern, const AABB* deviceBounds) {
  if (m_gridCell == 1) {
    cairo_set_source(m_cr, pattern);
    cairo_pattern_destroy(pattern);
    return;
  }
  const int cell = m_gridCell;
  const int w = (m_width + cell - 1) / cell, h = (m_height + cell - 1) / cell;
  cairo_surface_t* cells = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(cells);
  // Cell j's centre (j + 0.5) is the surface point cell * j + offset.
  cairo_matrix_t user, toCells, userToCells;
  cairo_get_matrix(m_cr, &user);
  cairo_matrix_init(&toCells, 1.0 / cell, 0, 0, 1.0 / cell, 0.5 - m_gridOffset / cell, 0.5 - m_gridOffset / cell);
  cairo_matrix_multiply(&userToCells, &user, &toCells);
  if (deviceBounds != nullptr) {
    // The cells the surface pixels there lie in, and one more each side.
    const double x0 = std::floor(deviceBounds->minX / cell) - 1, y0 = std::floor(deviceBounds->minY / cell) - 1;
    const double x1 = std::ceil(deviceBounds->maxX / cell) + 1, y1 = std::ceil(deviceBounds->maxY / cell) + 1;
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
  }
  cairo_set_matrix(cr, &userToCells);
  cairo_set_source(cr, pattern);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_pattern_destroy(pattern);
  cairo_pattern_t* shaded = cairo_pattern_create_for_surface(cells);
  cairo_surface_destroy(cells);
  cairo_pattern_set_filter(shaded, CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(shaded, CAIRO_EXTEND_PAD);
  // Surface pixel i (centre i + 0.5) takes cell i / cell, rounded down.
  cairo_matrix_t scale, userToPattern;
  cairo_matrix_init_scale(&scale, 1.0 / cell, 1.0 / cell);
  cairo_matrix_multiply(&userToPattern, &user, &scale);
  cairo_pattern_set_matrix(shaded, &userToPattern);
  cairo_set_source(m_cr, shaded);
  cairo_pattern_destroy(shaded);
}

std::vector<uint8_t> drawAtFourSamples(int width, int height, const std::function<void(CairoRenderer&)>& draw,
                                       std::string* error) {
  constexpr int kSamples[4][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};
  // The samples lie on a grid of 1/16 pixel: each is the centre of one pixel
  // of the picture drawn 16 times larger and moved by half a pixel. Cairo's
  // aliased rasterizer puts edges on 1/256 of its pixels and flattens curves
  // to 0.01 of one, which at the target's own scale sets the samples nearest
  // an edge on its other side; at 16 times they stay within 1/1600 pixel.
  // Drawn in tiles of 128 pixels, 2048 x 2048 a picture.
  constexpr int kScale = 16, kTile = 128;
  width = std::clamp(width, 1, kMaxSurfaceSide);
  height = std::clamp(height, 1, kMaxSurfaceSide);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  error->clear();
  for (int y0 = 0; y0 < height; y0 += kTile)
    for (int x0 = 0; x0 < width; x0 += kTile) {
      const int tw = std::min(kTile, width - x0), th = std::min(kTile, height - y0);
      CairoRenderer cairo(tw * kScale, th * kScale);
      cairo.setAntialias(false);
      // Picture pixel 16 j + 8 has its centre at the centre of target pixel j.
      cairo.setPaintGrid(kScale, kScale / 2 + 0.5);
      // Picture pixel i has its centre at target position i / 16 (plus the tile's corner).
      cairo.transform(
          Mat2D(kScale, 0, 0, kScale, 0.5f - static_cast<float>(kScale * x0), 0.5f - static_cast<float>(kScale * y0)));
      draw(cairo);
      if (error->empty()) *error = cairo.error();
      for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) {
          uint32_t sums[4] = {0, 0, 0, 0};
          for (const auto& s : kSamples) {
            const uint8_t* p = cairo.row(y * kScale + kScale / 2 + s[1]) + (x * kScale + kScale / 2 + s[0]) * 4;
            for (int c = 0; c < 4; c++) sums[c] += p[c];
          }
          uint8_t* o = out.data() + (static_cast<size_t>(y0 + y) * width + x0 + x) * 4;
          for (int c = 0; c < 4; c++) o[c] = static_cast<uint8_t>((sums[c] + 2) / 4);
        }
    }
  return out;
}

std::vector<uint8_t> CairoRenderer::pixels() const {
  std::vector<uint8_t> out(static_cast<size_t>(m_width) * m_height * 4);
  for (int y = 0; y < m_height; y++)
    std::memcpy(out.data() + static_cast<size_t>(y) * m_width * 4, row(y), static_cast<size_t>(m_width) * 4);
  return out;
}

bool CairoRenderer::writePng(const std::string& path) const {
  cairo_surface_flush(m_surface);
  return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::string CairoRenderer::error() const {
  const cairo_status_t status = cairo_status(m_cr);
  return status == CAIRO_STATUS_SUCCESS ? std::string() : cairo_status_to_string(status);
}
}  // namespace rivecairo
