// A factory and renderer for the deferred layer's tests that make plain
// objects and write every call they receive into one log, one line a call.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "rive/factory.hpp"
#include "rive/renderer.hpp"

namespace deferred_testing {

using namespace rive;

// Held by plain pointer in the fakes that log, so it must outlive them all.
struct CallLog {
  std::vector<std::string> lines;
  // The attribute lets the compiler check the arguments against the format. The format counts as
  // argument 2 because the hidden this is argument 1.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Cuts a line at 255 characters instead of overrunning the buffer, so a very long call, such
    // as a gradient with many stops, is logged without its tail.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.emplace_back(text);
  }
  // Puts "; " between lines and none at the ends, so an untouched log gives the empty string that
  // tests can compare with.
  std::string joined() const {
    std::string all;
    for (const std::string& line : lines) all += (all.empty() ? "" : "; ") + line;
    return all;
  }
};

// %g drops trailing zeros, so the identity prints as [1 0 0 1 0 0]. Six numbers of at most 12
// characters, with spaces, brackets and terminator, need 80 bytes of the 96.
inline std::string matText(const Mat2D& m) {
  char text[96];
  std::snprintf(text, sizeof text, "[%g %g %g %g %g %g]", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// Lets the renderer and paint find a fake's name from a library base pointer by dynamic_cast
// across the object's bases. That works because the library type is polymorphic and both bases are
// public.
struct Named {
  std::string name;
};

// Besides logging, it keeps the geometry and fill rule, so a test can compare the path's final
// contents as well as the calls that built it.
class LogPath final : public RenderPath, public Named {
 public:
  LogPath(CallLog* log, std::string n) : m_log(log) { name = std::move(n); }
  void rewind() override { m_log->add("%s.rewind", name.c_str()), raw.rewind(); }
  void fillRule(FillRule v) override { m_log->add("%s.fillRule(%d)", name.c_str(), int(v)), rule = v; }
  void addRawPath(const RawPath& path) override {
    m_log->add("%s.addRawPath(%zu verbs, %zu points)", name.c_str(), path.verbs().size(), path.points().size());
    raw.addPath(path);
  }
  void addRenderPath(RenderPath* path, const Mat2D& m) override {
    // An unchecked cast: the other path must be a LogPath too, as those made by LogFactory are.
    auto* other = static_cast<LogPath*>(path);
    m_log->add("%s.addRenderPath(%s, %s)", name.c_str(), other->name.c_str(), matText(m).c_str());
    // The other path's points are copied in through the matrix, so later changes to it don't reach
    // this path.
    raw.addPath(other->raw, &m);
  }
  // The single-verb calls neither log nor change raw. Geometry gets in through addRawPath,
  // addRenderPath or the factory.
  void moveTo(float, float) override {}
  void lineTo(float, float) override {}
  void cubicTo(float, float, float, float, float, float) override {}
  void close() override {}
  RawPath raw;
  FillRule rule = FillRule::nonZero;

 private:
  CallLog* m_log;
};

// Keeps no paint state: the order of setter lines in the log is all there is to check. Enums are
// printed as their integer values and colors as eight hex digits.
class LogPaint final : public RenderPaint, public Named {
 public:
  LogPaint(CallLog* log, std::string n) : m_log(log) { name = std::move(n); }
  void style(RenderPaintStyle v) override { m_log->add("%s.style(%d)", name.c_str(), int(v)); }
  void color(ColorInt v) override { m_log->add("%s.color(%08x)", name.c_str(), v); }
  void thickness(float v) override { m_log->add("%s.thickness(%g)", name.c_str(), v); }
  void join(StrokeJoin v) override { m_log->add("%s.join(%d)", name.c_str(), int(v)); }
  void cap(StrokeCap v) override { m_log->add("%s.cap(%d)", name.c_str(), int(v)); }
  void strokeAlignment(uint8_t v) override { m_log->add("%s.strokeAlignment(%d)", name.c_str(), v); }
  void feather(float v) override { m_log->add("%s.feather(%g)", name.c_str(), v); }
  void paintAmount(float v) override { m_log->add("%s.paintAmount(%g)", name.c_str(), v); }
  void blendMode(BlendMode v) override { m_log->add("%s.blendMode(%d)", name.c_str(), int(v)); }
  void shader(rcp<RenderShader> s) override {
    // The cast result is used without a check, so a non-null shader has to be one of these fakes.
    // Null logs as "none", which is how clearing a shader is seen.
    m_log->add("%s.shader(%s)", name.c_str(), s ? dynamic_cast<Named*>(s.get())->name.c_str() : "none");
  }
  void setGradientTransform(const Mat2D& m) override {
    // Logged as shaderTransform, not under the method's own name; expected strings must use that
    // word.
    m_log->add("%s.shaderTransform(%s)", name.c_str(), matText(m).c_str());
  }
  void image(rcp<RenderImage> image, ImageSampler s, const Mat2D& m) override {
    // The three integers are wrapX, wrapY and filter, in that order, as in the renderer's
    // drawImage line.
    m_log->add("%s.image(%s, %d %d %d, %s)", name.c_str(),
               image ? dynamic_cast<Named*>(image.get())->name.c_str() : "none", int(s.wrapX), int(s.wrapY),
               int(s.filter), matText(m).c_str());
  }
  void invalidateStroke() override { m_log->add("%s.invalidateStroke", name.c_str()); }

 private:
  CallLog* m_log;
};

struct LogShader final : RenderShader, Named {
  explicit LogShader(std::string n) { name = std::move(n); }
};

// The size goes into the base's own fields, so code that asks the image for its width and height
// gets these values.
struct LogImage final : RenderImage, Named {
  LogImage(std::string n, int w, int h) {
    name = std::move(n);
    m_width = w, m_height = h;
  }
};

class LogBuffer final : public RenderBuffer, public Named {
 public:
  // The storage starts as zeros, so a buffer that was never written logs 00 on unmap.
  LogBuffer(CallLog* log, std::string n, RenderBufferType t, RenderBufferFlags f, size_t size)
      : RenderBuffer(t, f, size), bytes(size), m_log(log) {
    name = std::move(n);
  }
  // Hands out the storage itself and logs nothing; the write becomes visible at unmap, which
  // prints the first byte alone, for example buffer0.unmap(0a..). An empty buffer has no first
  // byte and prints 00.
  void* map() override { return bytes.data(); }
  void unmap() override { m_log->add("%s.unmap(%02x..)", name.c_str(), bytes.empty() ? 0 : bytes[0]); }
  std::vector<uint8_t> bytes;

 private:
  CallLog* m_log;
};

class LogInstances final : public ImageMeshInstances, public Named {
 public:
  LogInstances(CallLog* log, std::string n, size_t count) : ImageMeshInstances(count), m_log(log) {
    name = std::move(n);
  }
  void touched() override { m_log->add("%s.touched(%zu)", name.c_str(), count()); }

 private:
  CallLog* m_log;
};

class LogFactory final : public Factory {
 public:
  explicit LogFactory(CallLog* log) : m_log(log) {}
  // Buffers are made no larger than this (the fuzzer's memory bound).
  size_t bufferCap = SIZE_MAX;
  // The line shows the size asked for while the buffer gets the capped one: with a cap of 16, a
  // request for 100 logs 100 and makes 16 bytes. Code that fills the buffer has to go by the
  // buffer's own size.
  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType t, RenderBufferFlags f, size_t size) override {
    std::string n = "buffer" + std::to_string(m_made++);
    m_log->add("make %s(%d, %d, %zu)", n.c_str(), int(t), int(f), size);
    return make_rcp<LogBuffer>(m_log, n, t, f, size < bufferCap ? size : bufferCap);
  }
  rcp<ImageMeshInstances> makeImageMeshInstances(uint64_t count) override {
    std::string n = "instances" + std::to_string(m_made++);
    m_log->add("make %s(%llu)", n.c_str(), (unsigned long long)count);
    return make_rcp<LogInstances>(m_log, n, count);
  }
  // Shared by the three gradient makers, which differ in kind and in the text of their geometry. A
  // black to white linear one logs as make shader0(linear 0,0 1,0; ff000000@0 ffffffff@1).
  rcp<RenderShader> gradient(const char* kind, const std::string& values, const ColorInt colors[], const float stops[],
                             size_t count) {
    std::string n = "shader" + std::to_string(m_made++);
    std::string list;
    // Reads count entries from both arrays, so colors and stops must be equally long. A count of 0
    // touches neither and leaves the list empty.
    for (size_t i = 0; i < count; ++i) {
      char item[40];
      std::snprintf(item, sizeof item, " %08x@%g", colors[i], stops[i]);
      list += item;
    }
    m_log->add("make %s(%s %s;%s)", n.c_str(), kind, values.c_str(), list.c_str());
    return make_rcp<LogShader>(n);
  }
  rcp<RenderShader> makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                       const float stops[], size_t count) override {
    char v[96];
    std::snprintf(v, sizeof v, "%g,%g %g,%g", sx, sy, ex, ey);
    return gradient("linear", v, colors, stops, count);
  }
  rcp<RenderShader> makeRadialGradient(float cx, float cy, float r, const ColorInt colors[], const float stops[],
                                       size_t count) override {
    char v[96];
    std::snprintf(v, sizeof v, "%g,%g r%g", cx, cy, r);
    return gradient("radial", v, colors, stops, count);
  }
  rcp<RenderShader> makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) override {
    // An angular gradient has no geometry, so its line has nothing between the kind and the
    // semicolon but a space.
    return gradient("angular", "", colors, stops, count);
  }
  rcp<RenderPath> makeRenderPath(const RawPath& raw, FillRule rule) override {
    std::string n = "path" + std::to_string(m_made++);
    m_log->add("make %s(%zu verbs, %zu points, rule %d)", n.c_str(), raw.verbs().size(), raw.points().size(),
               int(rule));
    auto path = make_rcp<LogPath>(m_log, n);
    // Filled in directly instead of through addRawPath and fillRule, so that making a path leaves
    // one line and not three.
    path->raw = raw;
    path->rule = rule;
    return path;
  }
  rcp<RenderPath> makeEmptyRenderPath() override {
    std::string n = "path" + std::to_string(m_made++);
    m_log->add("make %s", n.c_str());
    return make_rcp<LogPath>(m_log, n);
  }
  rcp<RenderPaint> makeRenderPaint() override {
    std::string n = "paint" + std::to_string(m_made++);
    m_log->add("make %s", n.c_str());
    return make_rcp<LogPaint>(m_log, n);
  }
  // The bytes are counted but not decoded: damaged or empty data still gives a 1x1 image, so this
  // fake can't stand for a failed decode.
  rcp<RenderImage> decodeImage(Span<const uint8_t> bytes) override {
    std::string n = "image" + std::to_string(m_made++);
    m_log->add("make %s(%zu bytes)", n.c_str(), bytes.size());
    return make_rcp<LogImage>(n, 1, 1);
  }

 private:
  CallLog* m_log;
  // One counter for all kinds, so a name's number tells its place in the order of creation: a path
  // and then a paint are path0 and paint1. An extra or missing make shifts the later numbers.
  int m_made = 0;
};

// Starts each line with its own name, which keeps calls on a canvas apart from calls on the screen
// within the shared log.
class LogRenderer final : public Renderer {
 public:
  LogRenderer(CallLog* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  void save() override { m_log->add("%s.save", m_name.c_str()); }
  void restore() override { m_log->add("%s.restore", m_name.c_str()); }
  void transform(const Mat2D& m) override { m_log->add("%s.transform(%s)", m_name.c_str(), matText(m).c_str()); }
  void drawPath(RenderPath* path, RenderPaint* paint) override {
    // Both objects must be fakes that derive from Named; the names are read through the cast
    // without a check.
    m_log->add("%s.drawPath(%s, %s)", m_name.c_str(), dynamic_cast<Named*>(path)->name.c_str(),
               dynamic_cast<Named*>(paint)->name.c_str());
  }
  void clipPath(RenderPath* path) override {
    m_log->add("%s.clipPath(%s)", m_name.c_str(), dynamic_cast<Named*>(path)->name.c_str());
  }
  void clipPathWithOptions(RenderPath* path, const ClipStrokeOptions& o) override {
    m_log->add("%s.clipPathWithOptions(%s, %g %u %u %u)", m_name.c_str(), dynamic_cast<Named*>(path)->name.c_str(),
               o.thickness, o.join, o.cap, o.strokeAlignment);
  }
  void drawImage(const RenderImage* image, ImageSampler s, BlendMode b, float opacity, uint32_t amount) override {
    m_log->add("%s.drawImage(%s, %d %d %d, %d, %g, %u)", m_name.c_str(), imageName(image), int(s.wrapX), int(s.wrapY),
               int(s.filter), int(b), opacity, amount);
  }
  // Forwards with amount 0, so both overloads give lines of the same shape and a trailing 0 may
  // mean either one.
  void drawImage(const RenderImage* image, ImageSampler s, BlendMode b, float opacity) override {
    drawImage(image, s, b, opacity, 0);
  }
  // The sampler is not logged, so a test can't see a wrong one here. The buffers appear as
  // vertices, uvs, indices, and all three must be set.
  void drawImageMesh(const RenderImage* image, ImageSampler, rcp<RenderBuffer> v, rcp<RenderBuffer> uv,
                     rcp<RenderBuffer> ix, uint32_t vc, uint32_t ic, BlendMode b, float opacity,
                     uint32_t amount) override {
    m_log->add("%s.drawImageMesh(%s, %s %s %s, %u %u, %d, %g, %u)", m_name.c_str(), imageName(image),
               dynamic_cast<Named*>(v.get())->name.c_str(), dynamic_cast<Named*>(uv.get())->name.c_str(),
               dynamic_cast<Named*>(ix.get())->name.c_str(), vc, ic, int(b), opacity, amount);
  }
  void drawImageMesh(const RenderImage* image, ImageSampler s, rcp<RenderBuffer> v, rcp<RenderBuffer> uv,
                     rcp<RenderBuffer> ix, uint32_t vc, uint32_t ic, BlendMode b, float opacity) override {
    drawImageMesh(image, s, v, uv, ix, vc, ic, b, opacity, 0);
  }
  // Of the buffers and the sampler nothing is logged; the line has the image, the two counts and
  // the instances' name.
  void drawImageMeshInstanced(const RenderImage* image, ImageSampler, rcp<RenderBuffer>, rcp<RenderBuffer>,
                              rcp<RenderBuffer>, uint32_t vc, uint32_t ic, rcp<ImageMeshInstances> in) override {
    m_log->add("%s.drawImageMeshInstanced(%s, %u %u, %s)", m_name.c_str(), imageName(image), vc, ic,
               dynamic_cast<Named*>(in.get())->name.c_str());
  }
  void modulateOpacity(float f) override { m_log->add("%s.modulateOpacity(%g)", m_name.c_str(), f); }
  void modulateColor(ColorInt c, bool replace) override {
    m_log->add("%s.modulateColor(%08x, %d)", m_name.c_str(), c, replace);
  }
  // The array parameter is really a pointer, and three bytes are read from it, so the caller must
  // supply at least that many.
  void applyLayerMask(const RenderImage* image, const uint8_t s[3], uint8_t mode) override {
    m_log->add("%s.applyLayerMask(%s, %d %d %d, %d)", m_name.c_str(), imageName(image), s[0], s[1], s[2], mode);
  }

  // The one name lookup that is checked: null, or an image that isn't a fake, such as a session's
  // canvas image, gives "foreign". The pointer belongs to the image and lasts as long as its name.
  static const char* imageName(const RenderImage* image) {
    auto* named = dynamic_cast<const Named*>(image);
    return named ? named->name.c_str() : "foreign";
  }

 private:
  CallLog* m_log;
  std::string m_name;
};

}  // namespace deferred_testing
