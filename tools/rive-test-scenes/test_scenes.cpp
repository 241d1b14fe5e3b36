/*
 * Builds the list of scenes once, on first request, and looks scenes up in it by name. Each
 * entry's draw function wraps the given factory and renderer in a short-lived Kit and runs the
 * scene's body, which makes its paints, paths, images and buffers anew for that draw. Paints,
 * paths and buffers that the factory fails to make come back null, and the drawing helpers skip
 * them. Saves and restores are paired within a body, so a scene leaves the renderer's transform,
 * clip and opacity as it found them.
 */
#include "rive_test_scenes/test_scenes.hpp"
#include <cmath>
#include <cstring>
#include <numbers>
#include <png.h>

namespace rivescenes {
using namespace rive;

namespace {
constexpr float kPi = std::numbers::pi_v<float>;

// What a scene draws with: the factory's objects made on the spot.
struct Kit {
  Factory& f;
  Renderer& r;

  rcp<RenderPaint> solid(ColorInt color, BlendMode mode = BlendMode::srcOver) { return makeFill(f, color, mode); }
  rcp<RenderPaint> stroke(ColorInt color, float thickness, StrokeJoin join, StrokeCap cap) {
    return makeStroke(f, color, thickness, join, cap);
  }
  using Stops = std::initializer_list<std::pair<float, ColorInt>>;
  // A fill whose shader `make` builds from the stops' colours, positions and count.
  template <typename Make>
  rcp<RenderPaint> gradient(Stops stops, BlendMode mode, Make make) {
    // The paint starts as a plain fill and the shader then supplies the colours. Without a paint,
    // make is not called and null goes back to the caller, which draw accepts.
    auto p = solid(0xFF000000, mode);
    std::vector<ColorInt> colors;
    std::vector<float> positions;
    // The factory takes colours and positions as parallel arrays, so the pairs are split in step
    // and share one count.
    for (auto [at, c] : stops) positions.push_back(at), colors.push_back(c);
    if (p) p->shader(make(colors.data(), positions.data(), colors.size()));
    return p;
  }
  rcp<RenderPaint> linear(Vec2D from, Vec2D to, Stops stops, BlendMode mode = BlendMode::srcOver) {
    return gradient(stops, mode, [&](const ColorInt* c, const float* s, size_t n) {
      return f.makeLinearGradient(from.x, from.y, to.x, to.y, c, s, n);
    });
  }
  rcp<RenderPaint> radial(Vec2D centre, float radius, Stops stops, BlendMode mode = BlendMode::srcOver) {
    return gradient(stops, mode, [&](const ColorInt* c, const float* s, size_t n) {
      return f.makeRadialGradient(centre.x, centre.y, radius, c, s, n);
    });
  }
  void draw(const RawPath& path, const rcp<RenderPaint>& paint, FillRule rule = FillRule::nonZero) {
    auto p = f.makeRenderPath(path, rule);
    if (p && paint) r.drawPath(p.get(), paint.get());
  }
  void fill(const RawPath& path, ColorInt color, FillRule rule = FillRule::nonZero) { draw(path, solid(color), rule); }
  // A clip narrows those already set and lasts until the matching restore, so callers save first.
  void clip(const RawPath& path, FillRule rule = FillRule::nonZero) {
    if (auto p = f.makeRenderPath(path, rule)) r.clipPath(p.get());
  }
};

RawPath rect(float l, float t, float r, float b) {
  RawPath p;
  p.addRect(AABB(l, t, r, b));
  return p;
}

RawPath oval(float l, float t, float r, float b) {
  RawPath p;
  p.addOval(AABB(l, t, r, b));
  return p;
}

RawPath polyline(std::initializer_list<Vec2D> points, bool closed) {
  RawPath p;
  bool first = true;
  for (Vec2D v : points) {
    if (first)
      p.moveTo(v);
    else
      p.lineTo(v);
    first = false;
  }
  if (closed) p.close();
  return p;
}

// A star of `points` tips drawn by joining every second tip: its middle is
// wound twice, so the fill rules differ there.
RawPath pentagram(Vec2D c, float radius, int points = 5) {
  RawPath p;
  for (int i = 0; i < points; i++) {
    // Tip i sits at step 2i mod points, starting straight up. For five points the steps run 0, 2,
    // 4, 1, 3, a turn of 144 degrees each time. The count has to be odd: six would give 0, 2, 4,
    // 0, 2, 4, a triangle traced twice.
    const float a = -kPi / 2 + 2 * kPi * ((i * 2) % points) / points;
    const Vec2D v(c.x + radius * std::cos(a), c.y + radius * std::sin(a));
    if (i == 0)
      p.moveTo(v);
    else
      p.lineTo(v);
  }
  p.close();
  return p;
}

// Only the bounds are read, so the argument has to be an axis-aligned rectangle; another shape
// would come back as its bounding box. With y pointing down, the corners run counter-clockwise.
RawPath reversed(const RawPath& rectangle) {
  // The four corners of addRect in the other order.
  const AABB b = rectangle.bounds();
  return polyline({{b.minX, b.minY}, {b.minX, b.maxY}, {b.maxX, b.maxY}, {b.maxX, b.minY}}, true);
}

// Two cubics and a quadratic, the last ending on the start point so that closing adds no visible
// edge. The size s is not a bound: control points lie up to 1.5 times s to the side.
RawPath blob(Vec2D c, float s) {
  RawPath p;
  p.moveTo(c.x, c.y - s);
  p.cubicTo(c.x + s * 1.4f, c.y - s * 1.1f, c.x + s * 0.9f, c.y + s * 0.4f, c.x + s * 0.3f, c.y + s);
  p.cubicTo(c.x - s * 0.2f, c.y + s * 1.3f, c.x - s * 1.5f, c.y + s * 0.2f, c.x - s * 0.8f, c.y - s * 0.3f);
  p.quadTo({c.x - s * 0.5f, c.y - s * 1.2f}, {c.x, c.y - s});
  p.close();
  return p;
}

// At namespace scope the list's backing array lives as long as the program, so scenes can still
// read it when they are drawn after makeScenes has returned.
const std::initializer_list<std::pair<float, ColorInt>> kRainbow = {
    {0.0f, 0xFFFF0000}, {0.25f, 0xFFFFFF00}, {0.5f, 0xFF00FF00}, {0.75f, 0xFF00FFFF}, {1.0f, 0xFF8000FF}};

// An 8 x 8 picture: a colour per texel, the right column fading out.
rcp<RenderImage> testImage(Factory& f) {
  std::vector<uint8_t> bgra(8 * 8 * 4);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      // Bytes run blue, green, red, alpha. Blue rises with x and green with y, up to 7 * 36 = 252,
      // which still fits a byte, and red alternates like a chessboard.
      uint8_t* p = &bgra[(y * 8 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 36);
      p[1] = static_cast<uint8_t>(y * 36);
      p[2] = static_cast<uint8_t>(((x + y) & 1) != 0 ? 255 : 40);
      // Alpha drops below 255 only in the last column, from 64 in the top row to 64 + 7 * 24 = 232
      // in the bottom one. The colours are not multiplied by it, as encodePng expects.
      p[3] = static_cast<uint8_t>(x == 7 ? 64 + y * 24 : 255);
    }
  }
  const std::vector<uint8_t> png = encodePng(8, 8, bgra.data());
  return f.decodeImage(Span<const uint8_t>(png.data(), png.size()));
}

rcp<RenderBuffer> buffer(Factory& f, RenderBufferType type, const void* bytes, size_t size) {
  auto b = f.makeRenderBuffer(type, RenderBufferFlags::none, size);
  if (!b) return b;
  // The size counts bytes, and the write has to fall between map and unmap.
  std::memcpy(b->map(), bytes, size);
  b->unmap();
  return b;
}

// A grid mesh of n x n cells over `box`, with the UVs spanning [uv0, uv1] and
// inner vertices pushed by `warp` pixels.
void drawGridMesh(Kit& k, const RenderImage* image, ImageSampler sampler, AABB box, Vec2D uv0, Vec2D uv1, int n,
                  float warp, BlendMode mode = BlendMode::srcOver, float opacity = 1.0f) {
  std::vector<float> xy, uv;
  std::vector<uint16_t> index;
  for (int j = 0; j <= n; j++) {
    for (int i = 0; i <= n; i++) {
      const float s = static_cast<float>(i) / n, t = static_cast<float>(j) / n;
      const bool inner = i > 0 && i < n && j > 0 && j < n;
      // Only inner vertices move, so the mesh's outline stays exactly the box. The shift is at
      // most warp along each axis; with warp 5 and cells of 20 pixels, neighbours in a row keep
      // their order.
      const float dx = inner ? warp * std::sin(3.0f * t + i) : 0.0f, dy = inner ? warp * std::cos(2.0f * s + j) : 0.0f;
      xy.push_back(box.minX + s * box.width() + dx);
      xy.push_back(box.minY + t * box.height() + dy);
      uv.push_back(uv0.x + s * (uv1.x - uv0.x));
      uv.push_back(uv0.y + t * (uv1.y - uv0.y));
    }
  }
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) {
      // These are the cell's top left, top right, bottom left and bottom right vertices, numbered
      // by row with n + 1 to a row. With n = 2, the cell at i = 0, j = 1 has 3, 4, 6 and 7, giving
      // triangles 3, 4, 7 and 3, 7, 6. Indices have 16 bits, so n can be at most 255.
      const uint16_t a = static_cast<uint16_t>(j * (n + 1) + i), b = a + 1, c = a + n + 1, d = c + 1;
      index.insert(index.end(), {a, b, d, a, d, c});
    }
  }
  auto vb = buffer(k.f, RenderBufferType::vertex, xy.data(), xy.size() * 4);
  auto ub = buffer(k.f, RenderBufferType::vertex, uv.data(), uv.size() * 4);
  auto ib = buffer(k.f, RenderBufferType::index, index.data(), index.size() * 2);
  if (image && vb && ub && ib)
    k.r.drawImageMesh(image, sampler, vb, ub, ib, static_cast<uint32_t>(xy.size() / 2),
                      static_cast<uint32_t>(index.size()), mode, opacity);
}

const char* joinName(StrokeJoin j) {
  return j == StrokeJoin::miter ? "miter" : j == StrokeJoin::round ? "round" : "bevel";
}
const char* wrapName(ImageWrap w) {
  return w == ImageWrap::clamp ? "clamp" : w == ImageWrap::repeat ? "repeat" : "mirror";
}

struct Blend {
  BlendMode mode;
  const char* name;
};
// Each name is appended to "blend_" to form a scene name, so the names have to differ and keep to
// letters, digits and underscores. A row added here yields another scene.
const Blend kBlendModes[] = {
    {BlendMode::srcOver, "src_over"},
    {BlendMode::screen, "screen"},
    {BlendMode::overlay, "overlay"},
    {BlendMode::darken, "darken"},
    {BlendMode::lighten, "lighten"},
    {BlendMode::colorDodge, "color_dodge"},
    {BlendMode::colorBurn, "color_burn"},
    {BlendMode::hardLight, "hard_light"},
    {BlendMode::softLight, "soft_light"},
    {BlendMode::difference, "difference"},
    {BlendMode::exclusion, "exclusion"},
    {BlendMode::multiply, "multiply"},
    {BlendMode::hue, "hue"},
    {BlendMode::saturation, "saturation"},
    {BlendMode::color, "color"},
    {BlendMode::luminosity, "luminosity"},
};

std::vector<TestScene> makeScenes() {
  std::vector<TestScene> s;
  // The body is copied into the stored function, since it runs after this call has returned. The
  // Kit lives for one draw and only refers to the factory and renderer.
  auto add = [&s](std::string name, int w, int h, std::function<void(Kit&)> body) {
    s.push_back({std::move(name), w, h, [body](Factory& f, Renderer& r) {
                   Kit k{f, r};
                   body(k);
                 }});
  };

  // Fill rules.
  add("fill_nonzero_star", 64, 64, [](Kit& k) { k.fill(pentagram({32, 33}, 28), 0xFF2060E0); });
  // The star's middle has winding 2, an even number, so it stays empty here while the nonzero
  // scene fills it.
  add("fill_evenodd_star", 64, 64, [](Kit& k) { k.fill(pentagram({32, 33}, 28), 0xFF2060E0, FillRule::evenOdd); });
  add("fill_evenodd_nested", 64, 64, [](Kit& k) {
    RawPath p = rect(6, 6, 58, 58);
    p.addPath(oval(16, 14, 48, 50));
    p.addPath(rect(28, 28, 36, 36));
    k.fill(p, 0xFFE08020, FillRule::evenOdd);
  });
  add("fill_nonzero_counterwound_hole", 64, 64, [](Kit& k) {
    RawPath p = rect(6, 6, 58, 58);
    // The winding is 1 in the outer rectangle, 1 - 1 = 0 in this one and 0 + 1 = 1 in the next.
    p.addPath(reversed(rect(20, 18, 44, 46)));
    p.addPath(rect(26, 26, 38, 38));  // wound as the outer: filled again inside the hole
    k.fill(p, 0xFF20A040);
  });
  add("fill_clockwise_contours", 64, 64, [](Kit& k) {
    // Every contour clockwise, so the clockwise rule fills their union.
    RawPath p = oval(6, 10, 42, 46);
    p.addPath(oval(22, 18, 58, 54));
    k.fill(p, 0xFFA040C0, FillRule::clockwise);
  });
  add("fill_clockwise_counterwound", 64, 64, [](Kit& k) {
    // A counter-clockwise contour across a clockwise one: only the part of
    // the clockwise contour outside it is filled (winding above zero).
    RawPath p = oval(4, 8, 44, 56);
    p.addPath(reversed(rect(24, 20, 60, 40)));
    // This one lies inside the oval and clear of the reversed rectangle, so its winding is 2 and
    // it stays filled. The reversed rectangle's part beyond the oval has winding -1 and stays
    // empty, where nonzero would fill it.
    p.addPath(rect(8, 26, 20, 34));
    k.fill(p, 0xFF40A0C0, FillRule::clockwise);
  });
  add("fill_curves_subpixel", 64, 64, [](Kit& k) {
    k.r.save();
    k.r.translate(0.37f, 0.61f);
    k.fill(blob({24, 26}, 16), 0xFFD03030);
    k.r.rotate(0.4f);
    k.fill(oval(34, 10, 60, 28), 0xC03070F0);
    k.r.restore();
  });

  // Joins (each with the three caps) and strokes.
  for (StrokeJoin join : {StrokeJoin::miter, StrokeJoin::round, StrokeJoin::bevel}) {
    // The join is captured by value because the body runs after the loop has ended; the loops
    // below do the same.
    add(std::string("stroke_join_") + joinName(join), 96, 96, [join](Kit& k) {
      const StrokeCap caps[] = {StrokeCap::butt, StrokeCap::round, StrokeCap::square};
      const ColorInt colors[] = {0xFF30A0F0, 0xFF203080, 0xC0F04020};
      for (int i = 0; i < 3; i++) {
        const float y = 14.0f + i * 26.0f;
        // Corners of about 90, 60 and 150 degrees, and a 20 degree spike past the miter limit.
        k.draw(
            polyline({{10, y + 12}, {22, y}, {34, y + 12}, {46, y - 6}, {58, y + 8}, {86, y + 4}, {60, y + 13}}, false),
            k.stroke(colors[i], 5.0f, join, caps[i]));
      }
    });
  }
  // Butt and square caps ending between pixel centres, straight and slanted:
  // their end edges ramp as their sides do.
  add("stroke_caps_flat", 64, 64, [](Kit& k) {
    const StrokeCap caps[] = {StrokeCap::butt, StrokeCap::square};
    for (int i = 0; i < 2; i++) {
      const float y = 10.0f + i * 22.0f;
      // A 7 pixel stroke at y = 10 covers 6.5 to 13.5. The butt ends stay at x = 8.25 and 30.7,
      // while the square caps of the second row add half the thickness and reach 4.75 and 34.2.
      k.draw(polyline({{8.25f, y}, {30.7f, y}}, false), k.stroke(0xFF2060C0, 7.0f, StrokeJoin::miter, caps[i]));
      k.draw(polyline({{38.4f, y - 4}, {56.6f, y + 9}}, false), k.stroke(0xC0D04010, 5.0f, StrokeJoin::miter, caps[i]));
    }
    k.draw(polyline({{10.5f, 56.3f}, {54.2f, 52.1f}}, false),
           k.stroke(0xFF108040, 2.0f, StrokeJoin::miter, StrokeCap::butt));
  });
  add("stroke_closed_contours", 96, 64, [](Kit& k) {
    const StrokeJoin joins[] = {StrokeJoin::miter, StrokeJoin::round, StrokeJoin::bevel};
    for (int i = 0; i < 3; i++) {
      const float x = 8.0f + i * 30.0f;
      // A closed contour has no ends, so the cap plays no part and the start corner is joined like
      // the others.
      k.draw(polyline({{x, 52}, {x + 11, 10}, {x + 22, 52}}, true),
             k.stroke(0xFFF0A020, 4.0f, joins[i], StrokeCap::butt));
    }
  });
  add("stroke_thin", 64, 64, [](Kit& k) {
    const float widths[] = {0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 3; i++) {
      const float w = widths[i], o = i * 7.0f;
      k.draw(polyline({{4, 6 + o}, {60, 9 + o}}, false), k.stroke(0xFF000000, w, StrokeJoin::miter, StrokeCap::butt));
      k.draw(polyline({{6 + o, 28}, {14 + o * 2, 60}}, false),
             k.stroke(0xFF2040C0, w, StrokeJoin::miter, StrokeCap::round));
    }
    k.draw(oval(34, 30, 60, 58), k.stroke(0xFFC02020, 0.75f, StrokeJoin::round, StrokeCap::butt));
  });
  add("stroke_wide_curve", 96, 96, [](Kit& k) {
    RawPath p;
    p.moveTo(14, 78);
    p.cubicTo(10, 10, 86, 86, 80, 16);
    k.draw(p, k.stroke(0xC020A060, 22.0f, StrokeJoin::round, StrokeCap::round));
    k.draw(rect(20, 20, 50, 44), k.stroke(0xFF4050E0, 12.0f, StrokeJoin::miter, StrokeCap::butt));
  });
  add("stroke_transformed", 96, 64, [](Kit& k) {
    k.r.save();
    k.r.translate(48, 32);
    k.r.rotate(0.5f);
    k.r.scale(3.0f, 1.0f);
    // The stroke is widened before the transform, so the scale stretches it too: 3 * 3 = 9 pixels
    // thick at the oval's two sides, but 3 at its top and bottom.
    k.draw(oval(-12, -14, 12, 14), k.stroke(0xFF203060, 3.0f, StrokeJoin::miter, StrokeCap::butt));
    k.draw(polyline({{-10, 0}, {0, 10}, {10, -6}}, false),
           k.stroke(0xFFE04040, 2.0f, StrokeJoin::bevel, StrokeCap::square));
    k.r.restore();
  });
  add("stroke_gradient", 64, 64, [](Kit& k) {
    k.draw(blob({32, 32}, 20), k.stroke(0xFF000000, 6.0f, StrokeJoin::round, StrokeCap::round));
    auto paint = k.linear({4, 4}, {60, 60}, {{0.0f, 0xFFFF4000}, {1.0f, 0xFF0040FF}});
    // Kit makes gradients as fills, so the paint becomes a stroke here. The comma keeps both calls
    // under the null check.
    if (paint) paint->thickness(3.0f), paint->style(RenderPaintStyle::stroke);
    k.draw(pentagram({32, 32}, 26), paint);
  });

  // Gradients.
  add("gradient_linear_stops", 64, 64, [](Kit& k) {
    k.draw(
        rect(0, 0, 64, 64),
        k.linear({6, 4}, {58, 60}, {{0.0f, 0xFFFF0000}, {0.3f, 0x8000FF00}, {0.7f, 0xFF0000FF}, {1.0f, 0x00FFFFFF}}));
  });
  add("gradient_radial_stops", 64, 64, [](Kit& k) {
    k.draw(oval(2, 4, 62, 60), k.radial({28, 30}, 30, {{0.0f, 0xFFFFFFFF}, {0.4f, 0xFFF0C000}, {1.0f, 0x40600080}}));
  });
  add("gradient_transformed", 96, 64, [](Kit& k) {
    // The gradient is one unit long. Its transform, read from the right, stretches it to 40
    // pixels, turns it by 0.6 radians and moves its start to (8, 4).
    auto lin = k.linear({0, 0}, {1, 0}, kRainbow);
    if (lin)
      lin->setGradientTransform(Mat2D::fromTranslate(8, 4) * Mat2D::fromRotation(0.6f) * Mat2D::fromScale(40, 1));
    k.draw(rect(0, 0, 48, 64), lin);
    k.r.save();
    k.r.translate(72, 32);
    k.r.scale(1.0f, 0.5f);
    k.draw(oval(-22, -56, 22, 56), k.radial({0, 0}, 40, {{0.0f, 0xFF00FFFF}, {1.0f, 0xFF800000}}));
    k.r.restore();
  });
  add("gradient_angular", 64, 64, [](Kit& k) {
    auto p = k.solid(0xFF000000);
    // The gradient takes no centre, so the transform below places and turns it. The first and last
    // colours match, which closes the sweep without a seam.
    const ColorInt colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000};
    const float stops[] = {0.0f, 0.33f, 0.67f, 1.0f};
    if (p) p->shader(k.f.makeAngularGradient(colors, stops, 4));
    if (p) p->setGradientTransform(Mat2D::fromTranslate(30, 34) * Mat2D::fromRotation(0.3f));
    k.draw(oval(4, 6, 60, 60), p);
  });

  // Clips.
  add("clip_nested", 64, 64, [](Kit& k) {
    k.r.save();
    k.clip(oval(4, 4, 52, 56));
    k.r.save();
    k.r.translate(32, 32);
    k.r.rotate(0.5f);
    k.clip(rect(-12, -30, 30, 14));
    // The clip stays as it was set, so undoing the rotation leaves a tilted clip over upright
    // paint. The rectangle then covers the target exactly, from 0 to 64.
    k.r.rotate(-0.5f);
    k.draw(rect(-32, -32, 32, 32), k.linear({-32, 0}, {32, 0}, kRainbow));
    k.r.restore();
    k.fill(rect(0, 50, 64, 64), 0xFF303030);  // the first clip only
    k.r.restore();
    k.fill(rect(54, 0, 64, 10), 0xFF0080FF);  // no clip
  });
  // A rectangle clip under a rotation, which the raster-ordering mode draws
  // as a clip rectangle: its edges ramp over one pixel as the fill's do.
  add("clip_rotated_rect", 64, 64, [](Kit& k) {
    k.r.save();
    k.r.translate(32, 32);
    k.r.rotate(0.6f);
    k.clip(rect(-20, -14, 18, 16));
    k.r.rotate(-0.6f);
    k.fill(rect(-32, -32, 32, 32), 0xFF2080E0);
    k.r.restore();
  });
  add("clip_evenodd", 64, 64, [](Kit& k) {
    k.r.save();
    k.clip(pentagram({32, 32}, 30), FillRule::evenOdd);
    k.fill(rect(0, 0, 64, 64), 0xFF10A0A0);
    // The star's hollow middle has corners about 11.5 from the centre and this circle has radius
    // 12, so most of the red is clipped away and only its rim shows in the arms.
    k.fill(oval(20, 20, 44, 44), 0x80FF0000);
    k.r.restore();
  });

  // Opacity.
  add("opacity_modulated", 64, 64, [](Kit& k) {
    k.fill(rect(0, 0, 64, 32), 0xFF202020);
    k.r.save();
    k.r.modulateOpacity(0.7f);
    k.fill(oval(4, 4, 40, 40), 0xFFFF8000);
    k.r.save();
    // Opacities multiply: 0.7 * 0.5 = 0.35 applies up to the restore, after which the white
    // rectangle draws at 0.7 again.
    k.r.modulateOpacity(0.5f);
    k.fill(oval(24, 12, 60, 48), 0xC00080FF);
    k.draw(rect(8, 40, 56, 60), k.linear({8, 0}, {56, 0}, {{0.0f, 0xFFFFFFFF}, {1.0f, 0x8000FF00}}));
    k.r.restore();
    k.fill(rect(40, 2, 62, 20), 0x80FFFFFF);
    k.r.restore();
  });
  add("opacity_paint_alpha", 64, 64, [](Kit& k) {
    const ColorInt colors[] = {0x40FF0000, 0x8000FF00, 0xC00000FF, 0xFFFFFFFF};
    for (int i = 0; i < 4; i++) k.fill(oval(4.0f + i * 10, 4.0f + i * 8, 34.0f + i * 10, 34.0f + i * 8), colors[i]);
  });

  // Every blend mode: over an opaque rainbow, a translucent bar and bare target.
  for (const Blend& b : kBlendModes) {
    add(std::string("blend_") + b.name, 64, 64, [mode = b.mode](Kit& k) {
      k.draw(rect(0, 0, 64, 44), k.linear({0, 0}, {64, 0}, kRainbow));
      k.fill(rect(40, 0, 52, 64), 0x80204080);
      k.draw(oval(6, 6, 46, 46), k.radial({26, 26}, 20, {{0.0f, 0xFFFFFFF0}, {1.0f, 0xC0A02010}}, mode));
      // This rectangle crosses all three backdrops: the rainbow down to y = 44, the bar from x =
      // 40 to 52, and bare target in the rest.
      k.draw(rect(24, 30, 60, 60), k.solid(0xB0208040, mode));
    });
  }

  // Images with each sampler: a rotated, scaled image, then a mesh whose UVs
  // reach past the image on every side, so the wrap shows.
  for (ImageFilter filter : {ImageFilter::nearest, ImageFilter::bilinear}) {
    for (ImageWrap wrap : {ImageWrap::clamp, ImageWrap::repeat, ImageWrap::mirror}) {
      const std::string name =
          std::string("image_") + (filter == ImageFilter::nearest ? "nearest_" : "bilinear_") + wrapName(wrap);
      add(name, 96, 96, [filter, wrap](Kit& k) {
        auto image = testImage(k.f);
        if (!image) return;
        const ImageSampler sampler{wrap, wrap, filter};
        k.r.save();
        k.r.translate(30, 4);
        k.r.rotate(0.35f);
        k.r.scale(4.5f, 3.5f);
        k.r.drawImage(image.get(), sampler, BlendMode::srcOver, 1.0f);
        k.r.restore();
        // 4 by 3 pixels a texel, texel edges on pixel edges: no pixel centre lies
        // on a texel edge, where nearest sampling may go either way.
        drawGridMesh(k, image.get(), sampler, AABB(4, 40, 84, 88), {-0.75f, -0.5f}, {1.75f, 1.5f}, 2, 0.0f);
      });
    }
  }
  add("image_mixed_wraps", 96, 64, [](Kit& k) {
    auto image = testImage(k.f);
    if (!image) return;
    // 2 pixels a texel, texel edges on pixel edges (see the sampler scenes).
    drawGridMesh(k, image.get(), {ImageWrap::repeat, ImageWrap::mirror, ImageFilter::nearest}, AABB(0, 2, 48, 50),
                 {-1, -1}, {2, 2}, 1, 0.0f);
    // The wraps are given per axis, x first. UVs from -1 to 2 span three image widths, 24 texels
    // over 48 pixels.
    drawGridMesh(k, image.get(), {ImageWrap::clamp, ImageWrap::repeat, ImageFilter::bilinear}, AABB(48, 2, 96, 50),
                 {-1, -1}, {2, 2}, 1, 0.0f);
  });
  add("image_mesh_warped", 96, 96, [](Kit& k) {
    auto image = testImage(k.f);
    if (!image) return;
    k.r.save();
    k.r.translate(48, 48);
    k.r.rotate(-0.2f);
    drawGridMesh(k, image.get(), {}, AABB(-40, -40, 40, 40), {0, 0}, {1, 1}, 4, 5.0f);
    k.r.restore();
  });
  add("image_blend_opacity", 96, 64, [](Kit& k) {
    k.draw(rect(0, 0, 96, 64), k.linear({0, 0}, {0, 64}, {{0.0f, 0xFFF0F0F0}, {1.0f, 0xFF404040}}));
    auto image = testImage(k.f);
    if (!image) return;
    k.r.save();
    k.r.translate(4, 4);
    k.r.scale(5, 5);
    k.r.drawImage(image.get(), {ImageWrap::clamp, ImageWrap::clamp, ImageFilter::nearest}, BlendMode::multiply, 0.6f);
    k.r.restore();
    k.r.save();
    k.r.translate(50, 6);
    k.r.scale(5, 6);
    k.r.modulateOpacity(0.8f);
    // The two opacities multiply to 0.8 * 0.75 = 0.6, the same as the first image gets from its
    // argument alone.
    k.r.drawImage(image.get(), {}, BlendMode::screen, 0.75f);
    k.r.restore();
  });

  // Transforms: nested, with shear, undone by restore.
  add("transform_nested", 64, 64, [](Kit& k) {
    k.r.save();
    // A shear of 0.23: Cairo's coverage is least exact along edges of slope 0.2.
    k.r.transform(Mat2D(1.0f, 0.23f, 0.5f, 1.0f, 6, 4));
    // The matrix sends (x, y) to (x + 0.5y + 6, 0.23x + y + 4), so the corner (24, 20) lands at
    // (40, 29.52).
    k.fill(rect(0, 0, 24, 20), 0xFFE02060);
    k.r.save();
    k.r.translate(30, 10);
    k.r.rotate(0.8f);
    k.r.scale(1.5f, 0.75f);
    k.fill(oval(-10, -10, 10, 10), 0xFF20E060);
    k.r.restore();
    k.fill(rect(0, 28, 12, 40), 0xFF2060E0);
    k.r.restore();
    k.fill(rect(44, 44, 60, 60), 0xFF808080);
  });
  return s;
}
}  // namespace

rcp<RenderPaint> makeFill(Factory& factory, ColorInt color, BlendMode mode) {
  auto p = factory.makeRenderPaint();
  if (!p) return p;
  p->style(RenderPaintStyle::fill);
  p->color(color);
  p->blendMode(mode);
  return p;
}

rcp<RenderPaint> makeStroke(Factory& factory, ColorInt color, float thickness, StrokeJoin join, StrokeCap cap) {
  auto p = makeFill(factory, color);
  if (!p) return p;
  p->style(RenderPaintStyle::stroke);
  p->thickness(thickness);
  p->join(join);
  p->cap(cap);
  return p;
}

const std::vector<TestScene>& testScenes() {
  // Built on the first call and not changed afterwards, so references to the list and pointers
  // from findScene stay valid until the program exits.
  static const std::vector<TestScene> scenes = makeScenes();
  return scenes;
}

const TestScene* findScene(std::string_view name) {
  for (const TestScene& s : testScenes())
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> encodePng(int width, int height, const uint8_t* straightBgra) {
  // libpng wants the structure zeroed and its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // Without memory to write to, the call only reports the size needed. The dimensions are tested
  // first, so a negative one, already cast to a huge unsigned value, does not reach libpng. A row
  // stride of 0 means packed rows.
  if (width <= 0 || height <= 0 || !png_image_write_to_memory(&image, nullptr, &size, 0, straightBgra, 0, nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, straightBgra, 0, nullptr)) return {};
  // The second call stores the number of bytes it wrote, and the vector is cut to that.
  out.resize(size);
  return out;
}
}  // namespace rivescenes
