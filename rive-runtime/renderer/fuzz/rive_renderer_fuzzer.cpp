// libFuzzer target: RiveRenderer driven by a byte program of path building,
// fills, strokes, gradients, clips, transforms, opacity, images and frame
// ends, into the recording backend on a backend chosen by the first byte.
// Any record written past its mapped buffer, or a descriptor beyond the
// limits the backends rely on, stops the run.
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include <cstring>

namespace {
using namespace rive;
using namespace rive::gpu;

// Decodes the fuzz input as a small drawing program and runs it through a renderer. One Reader
// consumes the bytes front to back: the first selects the backend features, the next ones set up
// the frame, and after that each opcode byte takes its operands from the same stream. Path opcodes
// extend one shared RawPath, which later fills, strokes, gradients and clips reuse. The recorded
// flushes are checked and cleared at each frame end and once more after the last operation.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool more() const { return m_pos < m_size; }
  // Past the end this yields 0, so an operation cut short by the input still gets operands and
  // callers need no check of their own.
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    // The first byte read ends up highest: 01 02 03 04 gives 0x01020304.
    for (int i = 0; i < 4; i++) v = v << 8 | byte();
    return v;
  }
  // Mostly coordinates on and around the frame; a marker byte gives raw bits
  // (NaN, infinities, huge values).
  float coord() {
    const uint8_t kind = byte();
    if (kind == 0xFF) {
      const uint32_t bits = u32();
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    // The first byte steps by 2 from -64 (0) to 444 (254), and the second adds a fraction below 1:
    // bytes 42 and 128 give (42 - 32) * 2 + 0.5 = 20.5.
    return (static_cast<float>(kind) - 32.0f) * 2.0f + static_cast<float>(byte()) / 256.0f;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Each of the low seven bits switches one setting independently; selector 5, for example, turns on
// raster ordering and scissor-aware batching and leaves the path ID granularity at 1.
PlatformFeatures featuresFor(uint8_t selector) {
  PlatformFeatures f;
  f.supportsRasterOrdering = selector & 1;
  f.supportsAtomics = selector & 2;
  f.scissorAwareBatching = selector & 4;
  f.gradientRowsOnly = selector & 8;
  f.supportsClockwiseAtomic = selector & 16;
  f.msaaPathFlag = selector & 32;
  f.pathIDGranularity = selector & 64 ? 30 : 1;  // a small flush limit splits often
  f.maxTextureSize = 16384;
  return f;
}

// Call this after a flush. A trap is what makes libFuzzer report the input as a crash.
void checkFlushes(rivetest::RecordingContext& rc) {
  if (rc.context->writerOverflowCount() != 0) __builtin_trap();
  for (const auto& f : rc.backend->flushes) {
    const FlushDescriptor& d = f.desc;
    if (d.pathCount > rc.context->maxPathID() + 1 || d.contourCount > 65536 || d.tessDataHeight > 2048 ||
        d.gradDataHeight > 2048)
      __builtin_trap();
    // Widened to 64 bits before multiplying, as is the patch sum below, so a huge base element
    // cannot wrap round and pass the test.
    const uint64_t tessVertices = uint64_t(d.tessDataHeight) * 2048;
    for (const DrawBatch& b : f.batches) {
      // Each patch takes 8 tessellation vertices: a height of 1 gives 2048 vertices, so base plus
      // count may reach 256, and 257 traps.
      if ((b.drawType == DrawType::midpointFanPatches || b.drawType == DrawType::midpointFanCenterAAPatches) &&
          (uint64_t(b.baseElement) + b.elementCount) * 8 > tessVertices)
        __builtin_trap();
    }
  }
  // Emptied so that the next check sees only newer flushes and the recording does not grow over
  // many frames.
  rc.backend->flushes.clear();
  rc.backend->calls.clear();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  rivetest::RecordingContext rc(featuresFor(in.byte()));
  RenderContext& ctx = *rc.context;
  auto image = make_rcp<RiveRenderImage>(make_rcp<rivetest::RecordingTexture>(16, 16, 5));
  auto vertices = ctx.makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, 64);
  auto indices = ctx.makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::none, 12);
  RenderContext::FrameDescriptor frame;
  // Mostly the context's choice; the msaa mode with four samples or with one
  // (where the path flag is kept).
  const uint8_t samples = in.byte();
  // The low three bits choose the sample count and bit 3 the path flag: 8 gives four samples with
  // the flag, 1 gives one sample without it, 2 gives zero samples.
  frame.msaaSampleCount = samples % 8 == 0 ? 4 : samples % 8 == 1 ? 1 : 0;
  frame.pathFlag = samples & 8;
  frame.clearColor = in.u32();
  // Sizes run from 1 to 1021 in steps of 4, so neither dimension is zero.
  rc.begin(1 + in.byte() * 4u, 1 + in.byte() * 4u, frame);
  auto renderer = std::make_unique<RiveRenderer>(&ctx);
  RawPath raw;
  int ops = 0;
  // The cap bounds the time a long input can take.
  while (in.more() && ops++ < 4096) {
    // The remainder makes every byte a valid opcode, in any order, so a line may precede any move
    // and a restore may have no matching save.
    switch (in.byte() % 16) {
      case 0:
        raw.moveTo(in.coord(), in.coord());
        break;
      case 1:
        raw.lineTo(in.coord(), in.coord());
        break;
      case 2: {
        const float a = in.coord(), b = in.coord(), c = in.coord(), d = in.coord();
        raw.cubicTo(a, b, c, d, in.coord(), in.coord());
        break;
      }
      case 3:
        raw.close();
        break;
      case 4:
      // Two opcodes lead here, making plain draws more frequent. The path is not reset afterwards,
      // so later draws repeat its geometry with whatever has been added.
      case 5: {
        auto path = ctx.makeRenderPath(raw, static_cast<FillRule>(in.byte() % 3));
        auto paint = ctx.makeRenderPaint();
        paint->color(in.u32());
        paint->blendMode(blendModeFromValue(in.byte()));
        // Optional operands are read only when their flag bit is set, so the length of this
        // operation varies.
        if (in.byte() & 1) paint->feather(in.coord());
        if (in.byte() & 1) {
          paint->style(RenderPaintStyle::stroke);
          paint->thickness(in.coord());
          paint->join(static_cast<StrokeJoin>(in.byte() % 3));
          paint->cap(static_cast<StrokeCap>(in.byte() % 3));
        }
        renderer->drawPath(path.get(), paint.get());
        break;
      }
      case 6: {
        auto path = ctx.makeRenderPath(raw, static_cast<FillRule>(in.byte() % 2));
        renderer->clipPath(path.get());
        break;
      }
      case 7:
        renderer->save();
        break;
      case 8:
        renderer->restore();
        break;
      case 9: {
        float m[6];
        for (float& v : m) v = in.coord() / 32.0f;
        // The four linear entries stay divided by 32, keeping ordinary scales between -2 and about
        // 14, while the translation is multiplied back to pixel range.
        renderer->transform(Mat2D(m[0], m[1], m[2], m[3], m[4] * 32.0f, m[5] * 32.0f));
        break;
      }
      case 10:
        renderer->modulateOpacity(static_cast<float>(in.byte()) / 255.0f);
        break;
      case 11:
        renderer->drawImage(image.get(), ImageSampler{}, blendModeFromValue(in.byte()),
                            static_cast<float>(in.byte()) / 255.0f);
        break;
      case 12: {
        // From 0 to 4 stops, which fits both arrays and includes the empty gradient.
        const size_t count = in.byte() % 5;
        ColorInt colors[4];
        float stops[4];
        for (size_t i = 0; i < count; i++) {
          colors[i] = in.u32();
          stops[i] = static_cast<float>(in.byte()) / 200.0f;  // some beyond 1, some out of order
        }
        auto paint = ctx.makeRenderPaint();
        const uint8_t kind = in.byte() % 3;
        if (kind == 0)
          paint->shader(ctx.makeLinearGradient(in.coord(), in.coord(), in.coord(), in.coord(), colors, stops, count));
        else if (kind == 1)
          paint->shader(ctx.makeRadialGradient(in.coord(), in.coord(), in.coord(), colors, stops, count));
        else
          paint->shader(ctx.makeAngularGradient(colors, stops, count));
        auto path = ctx.makeRenderPath(raw, FillRule::nonZero);
        renderer->drawPath(path.get(), paint.get());
        break;
      }
      case 13: {
        // The flush must come first, as it produces the records to check. The next frame keeps the
        // descriptor and the path but gets a new size and a new renderer.
        rc.flush();
        checkFlushes(rc);
        rc.begin(1 + in.byte() * 4u, 1 + in.byte() * 4u, frame);
        renderer = std::make_unique<RiveRenderer>(&ctx);
        break;
      }
      case 14:
        renderer->drawImageMesh(image.get(), ImageSampler{}, vertices, vertices, indices, 8, in.byte() % 8,
                                BlendMode::srcOver, 1.0f);
        break;
      case 15: {
        // From 0 to 3 instances, so an empty instance list is drawn too.
        auto instances = ctx.makeImageMeshInstances(in.byte() % 4);
        for (size_t i = 0; i < instances->count(); i++) instances->data()[i].secondFactor = in.coord();
        renderer->drawImageMeshInstanced(image.get(), ImageSampler{}, vertices, vertices, indices, 8, 6, instances);
        break;
      }
    }
    // Keeps repeated draws of an ever-growing path from dominating the run.
    if (raw.points().size() > 512) raw.rewind();
  }
  // A frame is open at this point whatever the input held, since opcode 13 begins another one
  // straight after its flush.
  rc.flush();
  checkFlushes(rc);
  return 0;
}
