// The 2D census log.
#include "census.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace rive::cmd {

namespace {

// The variable is read again for every line.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...) {
  // The test sits here and not in the callers, so the walks below run in full even when nothing is
  // printed.
  if (!std::getenv("ULVOSCENE_LOG_ORE")) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

float f32(const uint8_t* p) { return readField<float>(p); }
uint32_t u32(const uint8_t* p) { return readField<uint32_t>(p); }

}  // namespace

// Walks the 2D commands by adding each opcode's fixed payload size, since the stream carries no
// lengths. It stops at the first command it cannot step over, and the totals at the end then cover
// just the commands before it.
void LogRecorded2D(const DeferredFramePlan& plan) {
  const std::vector<uint8_t>& c = plan.commands;
  for (const DeferredSegment& s : plan.segments)
    line("ore: census2d: segment %s id=%llu bytes [%u,%u) of %zu\n", s.kind == 1 ? "screen" : "canvas",
         static_cast<unsigned long long>(s.target), s.begin, s.end, c.size());
  const char* from = std::getenv("ULVOSCENE_TRACE2D_FROM");
  // Without the variable the start is SIZE_MAX, which no offset reaches, so the traced lines stay
  // off.
  const size_t traceStart = from ? std::strtoull(from, nullptr, 10) : SIZE_MAX;
  size_t images = 0, paths = 0;
  bool overrun = false;
  for (size_t at = 0; at < c.size();) {
    const uint8_t op = c[at];
    // An unknown opcode has no payload size, so the next command cannot be found; the check also
    // keeps the table lookup in range.
    if (op > kLastOp) {
      line("ore: census2d: BAD OPCODE %u at %zu\n", op, at);
      break;
    }
    // The offset is below the size here, so the subtraction cannot wrap. A transform with 10 bytes
    // behind its opcode ends the walk, as it needs 24.
    if (c.size() - at - 1 < kPayloadSize[op]) {
      overrun = true;
      break;
    }
    const uint8_t* p = c.data() + at + 1;
    const bool traced = at >= traceStart;
    switch (static_cast<Op>(op)) {
      case Op::drawImage:
        ++images;
        // The flag is bit 31 of the image id, which externalId sets on images the stream did not
        // make.
        line("ore: census2d: drawImage at byte %zu image=0x%x canvasFlag=%d blend=%u opacity=%.2f\n", at, u32(p),
             u32(p) >> 31 ? 1 : 0, p[7], f32(p + 8));
        break;
      case Op::drawPath:
        ++paths;
        if (traced) line("ore: census2d: %zu drawPath\n", at);
        break;
      case Op::transform:
        if (traced)
          line("ore: census2d: %zu transform [%.3f %.3f %.3f %.3f %.1f %.1f]\n", at, f32(p), f32(p + 4), f32(p + 8),
               f32(p + 12), f32(p + 16), f32(p + 20));
        break;
      case Op::modulateOpacity:
        if (traced) line("ore: census2d: %zu modulateOpacity %.3f\n", at, f32(p));
        break;
      case Op::canvasContentBegin:
        line("ore: census2d: %zu canvasContentBegin id=0x%x\n", at, u32(p));
        break;
      case Op::canvasContentEnd:
        line("ore: census2d: %zu canvasContentEnd id=0x%x\n", at, u32(p));
        break;
      case Op::save:
      case Op::restore:
      case Op::clipPath:
        if (traced) line("ore: census2d: %zu %s\n", at, op == 29 ? "save" : op == 30 ? "restore" : "clipPath");
        break;
      default:
        break;
    }
    at += 1 + kPayloadSize[op];
  }
  line("ore: census2d: drawImage x%zu drawPath x%zu%s\n", images, paths, overrun ? " (OVERRUN)" : "");
}

void LogRecordedOre(const DeferredFramePlan& plan) {
  using namespace ore::cmd;
  const std::vector<uint8_t>& c = plan.oreCommands;
  size_t counts[24] = {};
  bool overrun = false;
  size_t at = 0;
  // Opcodes are 4 bytes wide here. The offset never passes the end, because both advances are
  // checked first, so the unsigned subtractions cannot wrap.
  while (c.size() - at >= 4) {
    const uint32_t op = u32(c.data() + at);
    at += 4;
    // An unknown opcode counts as having no payload, so the walk goes on with the next 4 bytes
    // instead of stopping as the 2D one does.
    const size_t size = op <= kLastOreOp ? kOrePayloadSize[op] : 0;
    if (c.size() - at < size) {
      overrun = true;
      break;
    }
    if (op < 24) ++counts[op];
    const uint8_t* p = c.data() + at;
    switch (static_cast<OreOp>(op)) {
      case OreOp::wrapCanvasView:
        line("ore: census: wrapCanvasView id=%u gen=%u canvasId=%u mode=%u\n", u32(p), u32(p + 4), u32(p + 8),
             u32(p + 12));
        break;
      case OreOp::beginRenderPass: {
        // A pass without colour attachments prints zeros in place of the first attachment's
        // fields.
        const bool any = u32(p + 16) != 0;
        line("ore: census: beginRenderPass colors=%u view0=%u resolve0=%u load0=%u store0=%u ds=%u\n", u32(p + 16),
             any ? u32(p + 20) : 0, any ? u32(p + 24) : 0, any ? p[44] : 0, any ? p[45] : 0, u32(p + 132));
        break;
      }
      case OreOp::makeTexture:
        line("ore: census: makeTexture id=%u %ux%u fmt=%u samples=%u rt=%d\n", u32(p), u32(p + 24), u32(p + 28), p[44],
             u32(p + 40), p[46] ? 1 : 0);
        break;
      case OreOp::makeTextureView:
        line("ore: census: makeTextureView id=%u texture=%u\n", u32(p), u32(p + 8));
        break;
      default:
        break;
    }
    at += size;
  }
  for (uint32_t op = 0; op < 24; ++op)
    if (counts[op]) line("ore: census: %s x%zu\n", oreOpName(op), counts[op]);
  // Both tests are needed: a stream that ends right after an opcode wanting a payload shows only
  // in the flag, while 1 to 3 stray bytes show only in the remainder.
  if (overrun || c.size() - at != 0) line("ore: census: STREAM OVERRUN\n");
}

}  // namespace rive::cmd
