// A fake ulvove_graphics for the plug-in's tests: the eleven exports the plug-in
// binds (less any the variant leaves out, and with the ABI the variant answers),
// with knobs set through fake_ulvove_set. Frame pixels encode the frame number:
// B = frame & 0xFF, G = frame >> 8, R = 0x80, A = 0xFF (premultiplied, opaque).
#include <ulvove_graphics.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// C linkage keeps the names unmangled so they can be looked up by name, and default visibility
// exports them even in a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex knobsMutex;
// One map holds both the settings a test makes and the counts and last arguments the fake records,
// and fake_ulvove_get reads either kind.
std::map<std::string, long long> knobs;

// The fallback applies only to a key that was never stored; a knob set to 0 answers 0. The lock is
// taken in here, so a caller must not already hold knobsMutex.
long long knob(const char* key, long long fallback = 0) {
  std::lock_guard lock(knobsMutex);
  auto it = knobs.find(key);
  return it == knobs.end() ? fallback : it->second;
}

void bump(const char* key) {
  std::lock_guard lock(knobsMutex);
  ++knobs[key];
}

// Does nothing without a buffer; a text that is too long is cut and still terminated.
void message(char* buffer, uint32_t size, const char* text) {
  if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

// step is the position the last render reached, which the next partial answer continues from.
struct FakeGraphic {
  uint32_t width, height;
  int64_t step = 0;
};

}  // namespace

FAKE_EXPORT void fake_ulvove_set(const char* key, long long value) {
  std::lock_guard lock(knobsMutex);
  knobs[key] = value;
}

FAKE_EXPORT long long fake_ulvove_get(const char* key) { return knob(key); }

FAKE_EXPORT int32_t ulvove_abi_version(void) { return FAKE_ABI; }

// The count and the last arguments are recorded before any check, so "opens" includes refused
// attempts. A forced "open_status" wins over the portrait refusal, and that over the argument
// check.
FAKE_EXPORT int32_t ulvove_open(const uint8_t*, uint32_t length, uint32_t artboard, int32_t, int32_t,
                                const UlvoveFormat* format, const UlvoveValue*, uint32_t, const UlvoveSqueeze*,
                                uint32_t, UlvoveGraphic** out, char* errbuf, uint32_t errlen) {
  bump("opens");
  fake_ulvove_set("last_width", format ? format->width : 0);
  fake_ulvove_set("last_artboard", artboard);
  if (long long status = knob("open_status")) {
    message(errbuf, errlen, "fake open refused");
    return static_cast<int32_t>(status);
  }
  // Only artboards other than 0 are refused, so a second attempt with artboard 0 can succeed while
  // the knob is set.
  if (artboard != 0 && knob("refuse_portrait")) {
    message(errbuf, errlen, "no such artboard");
    return 3;
  }
  if (!format || !out || length == 0) return 1;
  *out = reinterpret_cast<UlvoveGraphic*>(new FakeGraphic{format->width, format->height});
  return 0;
}

// A null graphic isn't counted. Refused opens have no matching close, so "opens" and "closes"
// agree only when none was refused.
FAKE_EXPORT void ulvove_close(UlvoveGraphic* g) {
  if (!g) return;
  bump("closes");
  delete reinterpret_cast<FakeGraphic*>(g);
}

FAKE_EXPORT int32_t ulvove_set_timeline(UlvoveGraphic* g, const UlvoveTimelineItem*, uint32_t count, char*, uint32_t) {
  fake_ulvove_set("timeline_items", count);
  return g ? 0 : 1;
}

// Without knobs the timeline has 50 frames with the hold at 25. With "no_timeline" set the answer
// is 11 and t is left untouched.
FAKE_EXPORT int32_t ulvove_timeline(UlvoveGraphic* g, UlvoveTimeline* t, char* errbuf, uint32_t errlen) {
  if (!g || !t) return 1;
  if (knob("no_timeline")) {
    message(errbuf, errlen, "the artboard has no timeline");
    return 11;
  }
  t->duration = 2.0f;
  t->duration_frames = knob("duration_frames", 50);
  t->has_still = 1;
  t->hold_frame = knob("hold_frame", 25);
  t->loop = 0;
  return 0;
}

FAKE_EXPORT uint32_t ulvove_animation_count(UlvoveGraphic* g) { return g ? 1 : 0; }

#ifndef FAKE_WITHOUT_ANIMATION_INFO
FAKE_EXPORT int32_t ulvove_animation_info(UlvoveGraphic* g, uint32_t index, UlvoveAnimation* a, char*, uint32_t) {
  if (!g || !a || index != 0) return 1;
  a->duration = 2.0f;
  a->fps = 60.0f;
  a->duration_frames = 50;
  return 0;
}
#endif

// The recorded keys differ from "hold_frame", so setting a hold doesn't alter what ulvove_timeline
// answers.
FAKE_EXPORT int32_t ulvove_set_hold(UlvoveGraphic* g, int64_t frame, int64_t frames, char*, uint32_t) {
  fake_ulvove_set("hold_frame_set", frame);
  fake_ulvove_set("hold_frames_set", frames);
  return g ? 0 : 1;
}

// The checks run in a fixed order: partial answers first, then a forced status, then the buffer
// size, then drawing. "renders" counts calls, whatever they return.
FAKE_EXPORT int32_t ulvove_render_frame(UlvoveGraphic* g, int64_t frame, uint8_t* buffer, uint32_t size,
                                        UlvoveFrameInfo* info, char* errbuf, uint32_t errlen) {
  bump("renders");
  fake_ulvove_set("last_size", size);
  auto* fake = reinterpret_cast<FakeGraphic*>(g);
  if (!fake || !info) return 1;
  info->width = fake->width;
  info->height = fake->height;
  // "partial_calls": answer PARTIAL that many times, a step further each time, then draw.
  if (knob("partial_calls") > 0) {
    {
      std::lock_guard lock(knobsMutex);
      --knobs["partial_calls"];
    }
    // With "partial_calls" at 2, a new graphic answers 14 at step 10, 14 at step 20, and draws on
    // the third call.
    fake->step += 10;
    info->step = fake->step;
    info->steps_to_go = 1;
    return 14;
  }
  if (long long status = knob("render_status")) {
    // Setting "render_status" to 14 together with a fixed "stuck_step" imitates a seek that makes
    // no progress.
    info->step = knob("stuck_step", fake->step);
    message(errbuf, errlen, "fake render status");
    return static_cast<int32_t>(status);
  }
  // Widened to 64 bits before multiplying, so large dimensions don't wrap. A buffer that is too
  // small gets 12 and nothing is written to it.
  uint64_t bytes = uint64_t(fake->width) * fake->height * 4;
  if (size < bytes) return 12;
  for (uint64_t i = 0; i < bytes; i += 4) {
    // Frame 300 is 0x12C, so the first byte is 44 and the second 1.
    buffer[i] = static_cast<uint8_t>(frame);
    buffer[i + 1] = static_cast<uint8_t>(frame >> 8);
    buffer[i + 2] = 0x80;
    buffer[i + 3] = 0xFF;
  }
  fake->step = frame;
  info->step = frame;
  return 0;
}

// Both limits are echoed back, as if granted in full; a null graphic gets a budget of 0.
FAKE_EXPORT uint32_t ulvove_set_pool_cap(uint32_t cap) { return cap; }
FAKE_EXPORT uint32_t ulvove_set_time_budget(UlvoveGraphic* g, uint32_t ms) { return g ? ms : 0; }
