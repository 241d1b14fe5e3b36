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
  if (!std::getenv("ULVOSCENE_LOG_ORE")) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

float f32(const uint8_t* p) { return readField<float>(p); }
uint32_t u32(const uint8_t* p) { return readField<uint32_t>(p); }

}  // namespace

void LogRecorded2D(const DeferredFramePlan& plan) {
  const std::vector<uint8_t>& c = plan.commands;
  for (const DeferredSegment& s : plan.segments)
    line("ore: census2d: segment %s id=%llu bytes [%u,%u) of %zu\n", s.kind == 1 ? "screen" : "canvas",
         static_cast<unsigned long long>(s.target), s.begin, s.end, c.size());
  const char* from = std::getenv("ULVOSCENE_TRACE2D_FROM");
  const size_t traceStart = from ? std::strtoull(from, nullptr, 10) : SIZE_MAX;
  size_t images = 0, paths = 0;
  bool overrun = false;
  for (size_t at = 0; at < c.size();) {
    const uint8_t op = c[at];
    if (op > kLastOp) {
      line("ore: census2d: BAD OPCODE %u at %zu\n", op, at);
      break;
    }
    if (c.size() - at - 1 < kPayloadSize[op]) {
      overrun = true;
      break;
    }
    const uint8_t* p = c.data() + at + 1;
    const bool traced = at >= traceStart;
    switch (static_cast<Op>(op)) {
      case Op::drawImage:
        ++images;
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

}  // namespace rive::cmd
