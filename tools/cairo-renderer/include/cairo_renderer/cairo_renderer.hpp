// A rive::Factory and rive::Renderer over a Cairo image surface: the
// independent 2-D reference that the GPU renderer's pixel tests and bench/render
// compare against. Test and benchmark support only, never in a deliverable.
//
// The surface is premultiplied BGRA8 (Cairo's ARGB32 on a little-endian CPU),
// cleared to transparent black. What Cairo draws, and where it differs from the
// GPU renderer:
// - Coverage: Cairo's antialiasing is exact for the edges of axis-aligned
//   rectangles. Other paths go through its scan converter's 15 sub-rows a
//   pixel, which put a horizontal edge on the nearest sub-row (up to 8.5/255
//   off, in steps of 17); along slanted edges they put a pixel's coverage up to
//   18/255 off the exact area (12 to 16/255 for most slopes, the most near
//   slope 0.2; about 2.5/255 on average over the edge pixels of random
//   triangles). Curves are flattened to within 0.01 pixel (Cairo's default
//   of 0.1 moves curved edges by up to 25/255).
// - Fill rules: nonZero and evenOdd as Cairo's winding and even-odd rules.
//   clockwise (fill where the winding number is above zero, a clockwise contour
//   on screen counting +1) has no Cairo rule: fills build it as a mask from
//   non-zero fills (see fillClockwise; exact for paths of up to 16 contours).
//   Clips need a Cairo path, so a clockwise clip is a nonZero clip, the same
//   wherever no counter-clockwise contour overlaps another contour.
// - Strokes: Cairo's joins and caps in the path's own space (the transform
//   scales the pen), miter limit 4. A thickness of 0 draws nothing.
// - Gradients: linear and radial (one circle about the centre) with pad extend;
//   stops are interpolated by pixman, in straight (unpremultiplied) colour.
//   Angular gradients, which Cairo lacks, are computed here at each pixel
//   centre and drawn as an image: t = atan2(y, x) / 2pi of the gradient's
//   space, wrapped to 0..1, so the sweep starts on +x and turns towards +y
//   (clockwise on screen).
// - The paint's gradient transform maps the gradient's space into the path's.
// - Blend modes: Cairo's operators of the same names (PDF blend formulas).
// - Opacity: the paint colour's alpha, the image opacity and every
//   modulateOpacity in force multiply; gradients take it into their stops.
// - Images: nearest is Cairo's nearest filter, bilinear its bilinear filter
//   (pure bilinear with pixman's 7-bit weights, no mip levels, so minified
//   images alias where a mipmapped GPU sampler would not). Wraps: clamp is
//   Cairo's pad extend, repeat its repeat, mirror its reflect. Cairo has one
//   extend for both axes; when wrapX and wrapY differ, the image is tiled into
//   a larger surface first (exact for repeat with mirror; with clamp, exact
//   within 8 image sizes either side of the image in the other axis).
// - Image meshes: each triangle is an affine map of the image, filled without
//   antialiasing (pixel centres, as a GPU rasterises) into a group that is then
//   composited once with the blend mode and opacity; for source-over this is
//   the same as drawing triangle by triangle.
// - Feathers: Cairo has no Gaussian edge; a paint with a non-zero feather is
//   not drawn (the GPU tests check feathers against the Gaussian integral;
//   rivescenes::SampleFrame::removeFeathers takes them out of a sample).
// - Paths or transforms with non-finite numbers, and singular transforms,
//   draw nothing; a clip under a singular transform clips everything away.
#pragma once
#include "rive_test_renderer/recording_renderer.hpp"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace rivecairo {
// A decoded image as a premultiplied ARGB32 Cairo surface.
class CairoImage : public rive::RenderImage {
 public:
  // Premultiplied BGRA8, rows packed (width * 4 bytes).
  CairoImage(int width, int height, const uint8_t* premultipliedBgra);
  ~CairoImage() override;
  cairo_surface_t* surface() const { return m_surface; }

 private:
  cairo_surface_t* m_surface;
};

// The recording factory's paths, paints, shaders and buffers (the renderer
// reads them back), with images really decoded (PNG, JPEG, GIF, BMP, TIFF,
// WebP) and premultiplied.
class CairoFactory : public rivetest::RecordingFactory {
 public:
  rive::rcp<rive::RenderImage> decodeImage(rive::Span<const uint8_t> encoded) override;
};

class CairoRenderer : public rive::Renderer {
 public:
  // A width x height surface of transparent black; sizes below 1 become 1.
  CairoRenderer(int width, int height);
  ~CairoRenderer() override;
  CairoRenderer(const CairoRenderer&) = delete;
  CairoRenderer& operator=(const CairoRenderer&) = delete;

  void save() override;
  void restore() override;
  void transform(const rive::Mat2D& m) override;
  void drawPath(rive::RenderPath* path, rive::RenderPaint* paint) override;
  void clipPath(rive::RenderPath* path) override;
  void drawImage(const rive::RenderImage* image, rive::ImageSampler sampler, rive::BlendMode blendMode,
                 float opacity) override;
  void drawImageMesh(const rive::RenderImage* image, rive::ImageSampler sampler, rive::rcp<rive::RenderBuffer> vertices,
                     rive::rcp<rive::RenderBuffer> uvCoords, rive::rcp<rive::RenderBuffer> indices,
                     uint32_t vertexCount, uint32_t indexCount, rive::BlendMode blendMode, float opacity) override;
  void modulateOpacity(float opacity) override;

  // Off: a pixel is covered when its centre is inside (Cairo's aliased scan
  // conversion), as one sample of a multisampled target is.
  void setAntialias(bool antialias);
  // Paints other than solid colours (gradients and images) evaluated once per
  // cell of `cell` x `cell` surface pixels, at the point `offset` from the
  // cell's corner on each axis, and given to every covered pixel of the cell:
  // a GPU shading a multisampled pixel once for its samples. 1: at every pixel.
  void setPaintGrid(int cell, double offset);

  // Sets every pixel to the colour (0xAARRGGBB), whatever the clip.
  void clear(rive::ColorInt color);

  int width() const { return m_width; }
  int height() const { return m_height; }
  // Row y of the surface: width premultiplied BGRA8 pixels.
  const uint8_t* row(int y) const;
  // The whole surface, rows packed (width * 4 bytes a row).
  std::vector<uint8_t> pixels() const;
  // Writes the surface as a PNG, for looking at a failure; false on error.
  bool writePng(const std::string& path) const;
  // Empty while Cairo reports no error, else its message.
  std::string error() const;
  // Path draws left undrawn because their paint has a feather.
  int skippedFeathers() const { return m_skippedFeathers; }

 private:
  struct State {
    rive::Mat2D transform;
    float opacity = 1.0f;
  };
  // Sets the Cairo matrix to the current transform; false (nothing set) when
  // it is singular or not finite.
  bool applyTransform();
  // Fills the path where its winding is above zero with the source and
  // operator already set, under the current transform.
  void fillClockwise(const rive::RawPath& path);
  void drawImageRect(const CairoImage& image, rive::ImageSampler sampler, rive::BlendMode blendMode, float opacity);
  // Sets `pattern` (taken) as the source, evaluated on the paint grid under the
  // current matrix; `deviceBounds`, when given, is all of the surface it is used in.
  void setGridSource(cairo_pattern_t* pattern, const rive::AABB* deviceBounds = nullptr);

  int m_width, m_height;
  cairo_surface_t* m_surface;
  cairo_t* m_cr;
  std::vector<State> m_states{State{}};
  int m_skippedFeathers = 0;
  int m_gridCell = 1;
  double m_gridOffset = 0.5;
};

// What a 4x multisampled target resolves to when each of its samples is drawn
// as Cairo draws an aliased pixel: the mean of the four pixels of a 16 times
// larger aliased picture that lie at Direct3D's standard sample positions (in
// 1/16 pixel: (-2, -6), (6, -2), (-6, 2), (2, 6)), exact to 1/1600 pixel. As a GPU shades a multisampled pixel once
// for its samples, gradients and images are evaluated at each pixel's centre and written to the samples that the
// draw covers. `error` gets what Cairo refused, empty when nothing.
std::vector<uint8_t> drawAtFourSamples(int width, int height, const std::function<void(CairoRenderer&)>& draw,
                                       std::string* error);
}  // namespace rivecairo
