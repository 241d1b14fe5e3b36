// Timeline items, timeline facts, holds and the conversions between
// milliseconds, steps and video frames.
#include "graphic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace ulvove {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// These bounds are what the integer arithmetic below leans on: fields x num stays within 2 x 10^6
// and 1000 x den within 10^9, and neither divisor can be zero.
bool goodRate(int64_t num, int64_t den, int32_t fields) {
  return num >= 1 && num <= 1000000 && den >= 1 && den <= 1000000 && (fields == 1 || fields == 2);
}

// 64 x 64 -> 128-bit unsigned product, for exact comparisons of products.
struct Wide {
  uint64_t hi = 0;
  uint64_t lo = 0;
  bool operator<(const Wide& o) const { return hi < o.hi || (hi == o.hi && lo < o.lo); }
};

// Long multiplication on 32-bit halves. mid adds three values below 2^32, so it cannot overflow,
// and its upper half is the carry into hi.
Wide multiply(uint64_t a, uint64_t b) {
  const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xFFFFFFFFu)};
}

// q x k + extra, or nothing when it passes limit.
bool addProduct(uint64_t q, uint64_t k, uint64_t extra, uint64_t limit, uint64_t& out) {
  // The bound is tested by division because q * k itself could wrap. extra is compared first,
  // otherwise limit - extra would wrap below zero. On false, out keeps its old value.
  if (extra > limit || (k != 0 && q > (limit - extra) / k)) {
    return false;
  }
  out = q * k + extra;
  return true;
}

// trunc(x) for a non-negative double, saturated to the 64-bit range.
int64_t truncToInt64(double x) {
  // Written as a negated comparison so that NaN lands here too and gives 0.
  if (!(x >= 0.0)) {
    return 0;
  }
  // As a double the literal rounds up to 2^63. Anything from there on saturates, so the cast,
  // undefined for such values, never sees them.
  return x >= 9223372036854775807.0 ? kInt64Max : static_cast<int64_t>(x);
}

// The animation's own frame rate as a whole number when it is usable, else 0.
int64_t frameGrid(float fps) {
  // Adding a half and truncating rounds to nearest: 29.97 gives 30. Rates outside 1 to 1000, and
  // NaN, give 0, which sends callers to their floating-point branch.
  return fps >= 1.0f && fps <= 1000.0f ? static_cast<int64_t>(std::trunc(fps + 0.5f)) : 0;
}

// Seconds of an animation at its own rate in video frames at num/den (a
// ceiling, snapped to the animation's frame grid when it has one). Huge or
// infinite times saturate instead of overflowing.
int64_t durationFrames(float seconds, float fps, int64_t num, int64_t den) {
  if (!(seconds > 0.0f)) {
    return 0;
  }
  if (int64_t n = frameGrid(fps)) {
    // (a x num + d - 1) / d with d = n x den, split as a = q x d + r so that
    // nothing overflows: r x num stays below 10^15.
    const uint64_t a = static_cast<uint64_t>(truncToInt64(double(n) * double(seconds) + 0.5));
    // For 2.5 s at 60 fps shown at 25/1: a = 150, d = 60, q = 2, r = 30. The remainder gives (750
    // + 59) / 60 = 13, and 2 x 25 + 13 = 63, the ceiling of 62.5 frames.
    const uint64_t d = uint64_t(n) * uint64_t(den);
    const uint64_t q = a / d, r = a % d;
    uint64_t frames = 0;
    if (!addProduct(q, uint64_t(num), (r * uint64_t(num) + d - 1) / d, uint64_t(kInt64Max), frames)) {
      return kInt64Max;
    }
    return static_cast<int64_t>(frames);
  }
  double x = double(seconds) * double(num) / double(den);
  int64_t whole = truncToInt64(x);
  // Leaving here keeps whole + 1 below from overflowing.
  if (whole == kInt64Max) {
    return kInt64Max;
  }
  // The tolerance absorbs rounding noise: 62.00005 frames stay 62, while 62.5 become 63.
  return x - double(whole) > 0.0001 ? whole + 1 : whole;
}

}  // namespace
}  // namespace ulvove

using namespace ulvove;

extern "C" {

ULVOVE_API int32_t ulvove_set_timeline(UlvoveGraphic* g, const UlvoveTimelineItem* items, uint32_t count, char* errbuf,
                                       uint32_t errlen) {
  ErrorSink err{errbuf, errlen};
  // A count of 0 is accepted with or without an items pointer and empties the timeline.
  if (!g || !g->engine || (count && !items)) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "no open graphic, or no items");
  }
  try {
    // The new list is built aside and moved in only at the end, so a refusal at any item, or
    // running out of memory, leaves the graphic's present items as they were.
    std::vector<TimelineItem> next(count);
    for (uint32_t i = 0; i < count; ++i) {
      const UlvoveTimelineItem& in = items[i];
      if (in.step < 0) {
        return fail(err, ULVOVE_ERR_ARGUMENT, "item %u is due before the clip starts (step %lld)", i,
                    static_cast<long long>(in.step));
      }
      next[i].step = in.step;
      if (Status s = copyValue(in.value, next[i].value, err); s != ULVOVE_OK) {
        return s;
      }
      const uint32_t type = next[i].value.type;
      // These three types skip the property lookup below, so their paths are not checked against
      // the template here.
      if (type == ULVOVE_VALUE_UNSET || type == ULVOVE_VALUE_TRIGGER || type == ULVOVE_VALUE_IMAGE) {
        continue;
      }
      const char* path = next[i].value.path.c_str();
      uint32_t kind = propertyKind(g->engine, path);
      if (kind == ULVOVE_VALUE_UNSET) {
        return fail(err, ULVOVE_ERR_UNKNOWN_PATH, "the template has no %s field '%s'", typeWord(type), path);
      }
      if (kind != type) {
        return fail(err, ULVOVE_ERR_WRONG_TYPE, "'%s' is a %s field, not a %s", path, typeWord(kind), typeWord(type));
      }
    }
    // The sort must be stable: items due at the same step keep the order the caller gave them.
    std::stable_sort(next.begin(), next.end(),
                     [](const TimelineItem& a, const TimelineItem& b) { return a.step < b.step; });
    g->items = std::move(next);
    // Steps already taken ran under the old items, so the graphic cannot simply carry on from
    // where it stands.
    g->reprimeNeeded = true;
    return ULVOVE_OK;
  } catch (const std::bad_alloc&) {
    return fail(err, ULVOVE_ERR_ENGINE, "out of memory while copying %u timeline items", count);
  }
}

ULVOVE_API int32_t ulvove_timeline(UlvoveGraphic* g, UlvoveTimeline* out, char* errbuf, uint32_t errlen) {
  ErrorSink err{errbuf, errlen};
  if (!g || !g->engine || !out) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "no open graphic, or nowhere to put the timeline");
  }
  // The caller fills in size before the call. A larger struct is accepted, and only the part this
  // library knows is cleared and written.
  if (out->size < sizeof(UlvoveTimeline)) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "the timeline struct says it is %u bytes; this library's is %u (ABI %d)",
                out->size, static_cast<uint32_t>(sizeof(UlvoveTimeline)), ULVOVE_ABI_VERSION);
  }
  if (g->machine >= 0) {
    return fail(err, ULVOVE_ERR_UNSUPPORTED,
                "state machine %d is bound: a machine template's In and Out are placed by its triggers, not by a "
                "timeline",
                g->machine);
  }
  // The clearing would wipe the caller's size, so it is saved and put back. From here on, a
  // refusal leaves a cleared struct whose hold_frame of -1 means no hold.
  const uint32_t callerSize = out->size;
  std::memset(out, 0, sizeof *out);
  out->size = callerSize;
  out->hold_frame = -1;

  UlvoSceneEngine* e = g->engine;
  if (UlvoScene_GetAnimationCount(e) == 0) {
    return fail(err, ULVOVE_ERR_UNSUPPORTED,
                "the artboard has no timeline: it plays by itself (scripts, nested artboards), with no In or Out to "
                "hold between");
  }
  float duration = 0.0f;
  float fps = 0.0f;
  if (UlvoScene_GetTimelineInfo(e, 0, &duration, nullptr, nullptr, &fps) < 0) {
    return fail(err, ULVOVE_ERR_ENGINE, "ulvoscene_core could not read timeline 0");
  }
  out->duration = duration;
  out->duration_frames = durationFrames(duration, fps, g->rateNum, g->rateDen);
  int32_t loop = UlvoScene_GetTimelineLoop(e, 0);
  if (loop < 0 || loop > 2) {
    return fail(err, ULVOVE_ERR_ENGINE, "ulvoscene_core could not read timeline 0's loop mode (%d)", loop);
  }
  out->loop = static_cast<uint32_t>(loop);

  // Asked with no buffer first, for the count alone; the second call below fills an array of that
  // size, two floats to a span.
  int32_t n = UlvoScene_GetStillSpans(e, 0, nullptr, 0);
  if (n < 0) {
    return fail(err, ULVOVE_ERR_ENGINE, "ulvoscene_core could not read timeline 0's still spans");
  }
  // The limit also bounds the allocation that follows, to 8192 floats.
  if (n > 4096) {
    return fail(err, ULVOVE_ERR_ENGINE, "timeline 0 reports %d still spans; more than 4096 is not a timeline to trust",
                n);
  }
  if (n > 0) {
    std::vector<float> spans(size_t(n) * 2, 0.0f);
    int32_t returned = UlvoScene_GetStillSpans(e, 0, spans.data(), static_cast<uint32_t>(n));
    // The second answer may be smaller than the first, or negative on failure. Taking the lesser
    // keeps reads inside what was filled, and a negative count runs no pass of the loop.
    int32_t usable = std::min(n, returned);
    float best = 0.0f;
    for (int32_t k = 0; k < usable; ++k) {
      float start = spans[size_t(k) * 2];
      float end = spans[size_t(k) * 2 + 1];
      // The longest span wins, and the earliest among equals. Starting from 0 with a strict
      // comparison passes over empty, reversed and NaN spans.
      if (end - start > best) {
        best = end - start;
        out->has_still = 1;
        out->still_start = start;
        out->still_end = end;
      }
    }
  }
  if (out->has_still) {
    // Frame k shows the time after k + 1 frame periods, so the first frame at or past the still's
    // start is one less than the frames needed to reach it. A still from 1.0 s at 25/1 gives l =
    // 25 and k = 24.
    int64_t l = durationFrames(out->still_start, fps, g->rateNum, g->rateDen);
    int64_t k = l > 0 ? l - 1 : 0;
    bool beforeEnd;
    if (int64_t n = frameGrid(fps)) {
      // Compared exactly: k + 1 is at most the saturated frame count.
      const Wide shown = multiply(uint64_t(k) + 1, uint64_t(g->rateDen) * uint64_t(n));
      const int64_t end = truncToInt64(double(out->still_end) * double(n) + 0.5);
      // This is (k + 1) x den / num < end / n with both sides multiplied out, in 128 bits because
      // the products can pass 64. For k = 24 at 25/1, n = 50 and an end of 1.02 s: 25 x 50 = 1250
      // is below 51 x 25 = 1275, so frame 24 can hold.
      beforeEnd = shown < multiply(uint64_t(end), uint64_t(g->rateNum));
    } else {
      beforeEnd = double(out->still_end) > (double(k) + 1.0) * double(g->rateDen) / double(g->rateNum);
    }
    // A still too short for a video frame to land inside it is reported through has_still, yet
    // hold_frame stays -1.
    if (beforeEnd) {
      out->hold_frame = k;
    }
  }
  return ULVOVE_OK;
}

ULVOVE_API uint32_t ulvove_animation_count(UlvoveGraphic* g) {
  return g && g->engine ? UlvoScene_GetAnimationCount(g->engine) : 0;
}

ULVOVE_API int32_t ulvove_animation_info(UlvoveGraphic* g, uint32_t index, UlvoveAnimation* out, char* errbuf,
                                         uint32_t errlen) {
  ErrorSink err{errbuf, errlen};
  if (!g || !g->engine || !out) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "no open graphic, or nowhere to put the timeline's facts");
  }
  if (out->size < sizeof(UlvoveAnimation)) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "the animation struct says it is %u bytes; this library's is %u (ABI %d)",
                out->size, static_cast<uint32_t>(sizeof(UlvoveAnimation)), ULVOVE_ABI_VERSION);
  }
  const uint32_t callerSize = out->size;
  std::memset(out, 0, sizeof *out);
  out->size = callerSize;
  UlvoSceneEngine* e = g->engine;
  uint32_t count = UlvoScene_GetAnimationCount(e);
  // Checked after the struct was cleared, so an index out of range leaves zeros behind, not the
  // caller's old facts.
  if (index >= count) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "timeline %u asked for; the artboard has %u", index, count);
  }
  float duration = 0.0f, workStart = 0.0f, workEnd = 0.0f, fps = 0.0f;
  int32_t infoResult = UlvoScene_GetTimelineInfo(e, index, &duration, &workStart, &workEnd, &fps);
  int32_t loop = UlvoScene_GetTimelineLoop(e, index);
  if (infoResult < 0 || loop < 0 || loop > 2) {
    return fail(err, ULVOVE_ERR_ENGINE, "ulvoscene_core could not read timeline %u (info %d, loop %d)", index,
                infoResult, loop);
  }
  out->duration = duration;
  out->fps = fps;
  out->work_start = workStart;
  out->work_end = workEnd;
  // Only a result of exactly 1 marks a work area; 0 is still a success, without one.
  out->has_work_area = infoResult == 1;
  out->loop = static_cast<uint32_t>(loop);
  out->duration_frames = durationFrames(duration, fps, g->rateNum, g->rateDen);
  return ULVOVE_OK;
}

ULVOVE_API int32_t ulvove_set_hold(UlvoveGraphic* g, int64_t frame, int64_t frames, char* errbuf, uint32_t errlen) {
  ErrorSink err{errbuf, errlen};
  if (!g || !g->engine) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "no open graphic");
  }
  // Clearing comes before the state machine check, so it also succeeds on a machine template.
  // Whatever frame was passed is ignored, and a re-prime is asked for only if a hold was set.
  if (frames == 0) {
    if (g->holdFrames != 0) {
      g->reprimeNeeded = true;
    }
    g->holdFrame = -1;
    g->holdFrames = 0;
    return ULVOVE_OK;
  }
  if (g->machine >= 0) {
    return fail(err, ULVOVE_ERR_UNSUPPORTED,
                "state machine %d is bound: a machine template is held by its triggers, not by a hold", g->machine);
  }
  const int64_t fields = g->fields;
  // The step limit becomes a frame limit. With 2 fields and a ceiling of 10 steps, frame 2 held
  // for 2 frames gives (2 + 2 + 1) x 2 = 10 and passes; held for 3 it gives 12 and is refused.
  const int64_t most = kMaxSteps / fields;
  // Both are at most 360000 before the sum is formed, so it cannot overflow.
  if (frame < 0 || frames < 0 || frame > most || frames > most || (frame + frames + 1) * fields > g->seekCeiling) {
    return fail(err, ULVOVE_ERR_ARGUMENT,
                "a hold of frame %lld for %lld frames is outside this graphic's seek ceiling (%lld steps)",
                static_cast<long long>(frame), static_cast<long long>(frames), static_cast<long long>(g->seekCeiling));
  }
  // Setting the same hold again costs nothing: the steps already taken remain valid.
  if (frame != g->holdFrame || frames != g->holdFrames) {
    g->reprimeNeeded = true;
  }
  g->holdFrame = frame;
  g->holdFrames = frames;
  return ULVOVE_OK;
}

ULVOVE_API int64_t ulvove_ms_to_step(int64_t ms, int64_t rate_num, int64_t rate_den, int32_t fields) {
  if (!goodRate(rate_num, rate_den, fields)) {
    return -1;
  }
  // round(|ms| x k / c), half away from zero, with |ms| = q x c + r so that
  // nothing overflows (2 r k stays below 4 x 10^15); the sign is put back after.
  const uint64_t k = uint64_t(fields) * uint64_t(rate_num);
  const uint64_t c = 1000 * uint64_t(rate_den);
  const bool negative = ms < 0;
  // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64, whose
  // negation does not fit in a signed one.
  const uint64_t magnitude = negative ? 0 - uint64_t(ms) : uint64_t(ms);
  const uint64_t q = magnitude / c, r = magnitude % c;
  // The negative side reaches one further, to 2^63.
  const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(kInt64Max);
  uint64_t step = 0;
  // Adding c before dividing by 2c rounds halves up on the magnitude. 20 ms at 25/1 with 1 field:
  // k = 25, c = 1000, r = 20, so (1000 + 1000) / 2000 = 1; 19 ms gives 1950 / 2000 = 0.
  if (!addProduct(q, k, (2 * r * k + c) / (2 * c), limit, step)) {
    return negative ? kInt64Min : kInt64Max;
  }
  return negative ? static_cast<int64_t>(0 - step) : static_cast<int64_t>(step);
}

ULVOVE_API uint32_t ulvove_step_bits(int64_t rate_num, int64_t rate_den, int32_t fields) {
  if (!goodRate(rate_num, rate_den, fields)) {
    return 0;
  }
  // Worked out in double and narrowed to float once. Callers get exact bits, so even a
  // rearrangement of this expression could change the answer. A bad rate's 0 cannot be mistaken
  // for a step, since a valid one is above zero.
  const float step = static_cast<float>(1.0 / ((double(rate_num) / double(rate_den)) * fields));
  return std::bit_cast<uint32_t>(step);
}

}  // extern "C"
