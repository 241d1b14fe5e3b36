// The fake scene engine: the UlvoScene_ exports that ulvove_graphics imports,
// with the engine's documented results, over a test-described scene.
#include "fake_engine.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>

namespace ulvofake {
namespace {

// One World shared by the process holds the scene, faults and options that a test sets; LoadRiv
// copies the scene into the engine, which then works on its own copy. Advance and AdvanceHeld move
// the engine's times and its advance counter, Render freezes them into drawn, and ReadPixels
// writes that record out as pixels for decode to read back. An advance therefore shows only after
// a Render. Loss lives in lostState: 12 after a Direct3D 12 loss that the engine outlives, 11
// after a Direct3D 11 loss, when calls such as LoadRiv, Advance, Render and ReadPixels fail or do
// nothing.
constexpr int32_t kDeviceRemoved = static_cast<int32_t>(0x887A0005u);  // DXGI_ERROR_DEVICE_REMOVED
constexpr int32_t kDeviceHung = static_cast<int32_t>(0x887A0006u);     // DXGI_ERROR_DEVICE_HUNG

// Engines may be made and destroyed on several threads at once; each engine
// itself is used by one thread at a time.
struct World {
  // Held while engines are made, destroyed or loaded and while a read-back takes its faults. The
  // accessors scene(), faults() and options() hand out plain references without it, so a test
  // changes them only while no other thread is in an engine call.
  std::mutex mutex;
  Scene scene;
  Faults faults;
  Options options;
  int created = 0;
  int live = 0;
  // Owns the engines that were destroyed while lost. They stay allocated as long as the static
  // World does, and reset() does not empty the list, so the count runs over the whole process.
  std::vector<std::unique_ptr<UlvoSceneEngine>> leaked;
  // Does not own the engine. It becomes null when that engine is destroyed and does not fall back
  // to an older one that is still live.
  UlvoSceneEngine* last = nullptr;
  // Atomic because engines on different threads add to it in their advances without taking the
  // mutex.
  std::atomic<int64_t> clockNs{0};
};

World& world() {
  static World w;
  return w;
}

void note(UlvoSceneEngine* e, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(UlvoSceneEngine* e, const char* format, ...) {
  // Takes no lock: CreateEngine calls this with the mutex already held, and a std::mutex must not
  // be locked twice by one thread.
  if (!world().options.log) {
    return;
  }
  char line[256];
  va_list args;
  va_start(args, format);
  // A line longer than 255 characters is cut and still terminated, so long paths or texts may be
  // logged incomplete.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  e->log.emplace_back(line);
}

// State 12 does not count as lost, because after a Direct3D 12 loss the engine goes on drawing on
// Direct3D 11.
bool lost(const UlvoSceneEngine* e) { return e->lostState == 11; }

void loseD3D11(UlvoSceneEngine* e) {
  e->lostState = 11;
  e->lostReason = kDeviceRemoved;
  e->notices.push_back(2);
}

// The scene as it is right after a load or reset.
void restart(UlvoSceneEngine* e) {
  // Values come back from the engine's own file copy, so later edits of scene() are not seen until
  // the next load. The artboard, machine, play state and the last drawn record are left as they
  // were.
  e->time = 0.0;
  e->timeline = 0.0;
  e->advances = 0;
  e->values = e->file.properties;
}

const Artboard* activeArtboard(const UlvoSceneEngine* e) {
  return e->loaded && e->artboard < e->file.artboards.size() ? &e->file.artboards[e->artboard] : nullptr;
}

const Animation* animation(const UlvoSceneEngine* e, uint32_t index) {
  const Artboard* a = activeArtboard(e);
  return a && index < a->animations.size() && !a->animations[index].unreadable ? &a->animations[index] : nullptr;
}

Property* property(UlvoSceneEngine* e, const char* path, uint32_t kind) {
  // Path and kind must both match, so asking for a string as a number answers null just like a
  // missing path. With duplicates the first in file order wins. The pointer leads into values and
  // does not outlive the next restart.
  if (!e || !path) {
    return nullptr;
  }
  for (Property& p : e->values) {
    if (p.kind == kind && p.path == path) {
      return &p;
    }
  }
  return nullptr;
}

void runWork(UlvoSceneEngine* e) {
  // One call runs at most 32 tasks and leaves the rest queued: 70 pending tasks take three
  // advances, running 32, 32 and 6.
  uint32_t tasks = std::min<uint32_t>(e->pendingWork, 32);
  e->pendingWork -= tasks;
  e->workRun += tasks;
}

void putWord(uint8_t* px, uint32_t v) {
  px[0] = uint8_t(v);
  px[1] = uint8_t(v >> 8);
  px[2] = uint8_t(v >> 16);
  px[3] = uint8_t(v >> 24);
}

uint32_t getWord(const uint8_t* px) {
  return uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16 | uint32_t(px[3]) << 24;
}

uint32_t floatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

}  // namespace

Picture decode(const uint8_t* px) {
  Picture p;
  // The words come in the order in which ReadPixels packs them. px must point at a picture column
  // that is a multiple of 4; from column 1 the first word read would be the time, not the
  // advances.
  p.advances = getWord(px);
  uint32_t t = getWord(px + 4);
  std::memcpy(&p.time, &t, 4);
  uint32_t l = getWord(px + 8);
  std::memcpy(&p.timeline, &l, 4);
  uint32_t n = getWord(px + 12);
  std::memcpy(&p.number, &n, 4);
  return p;
}

Scene& scene() { return world().scene; }
Faults& faults() { return world().faults; }
Options& options() { return world().options; }
void reset() {
  World& w = world();
  // Only what a test describes goes back to defaults. The created, live and leaked counts, the
  // last engine and the clock run on, so tests compare counts against an earlier reading.
  w.scene = Scene{};
  w.faults = Faults{};
  w.options = Options{};
}
int createdEngines() { return world().created; }
int liveEngines() { return world().live; }
int leakedEngines() { return static_cast<int>(world().leaked.size()); }
UlvoSceneEngine* lastEngine() { return world().last; }
void loseD3D12(UlvoSceneEngine* e) { e->loseD3D12 = true; }
void queueWork(UlvoSceneEngine* e, uint32_t tasks) { e->pendingWork += tasks; }

}  // namespace ulvofake

using namespace ulvofake;

extern "C" {

int64_t UlvoFake_NowNanoseconds(void) { return world().clockNs.load(); }

UlvoSceneEngine* UlvoScene_CreateEngine(void) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  // A failed creation uses up one fault and is not counted as created.
  if (w.faults.createFailures > 0) {
    --w.faults.createFailures;
    return nullptr;
  }
  auto* e = new UlvoSceneEngine;
  ++w.created;
  ++w.live;
  w.last = e;
  note(e, "CreateEngine");
  return e;
}

void UlvoScene_DestroyEngine(UlvoSceneEngine* e) {
  if (!e) {
    return;
  }
  World& w = world();
  std::lock_guard lock(w.mutex);
  // Drops for a leaked engine too, so liveEngines() counts the engines that callers still hold,
  // not the ones still allocated.
  --w.live;
  if (w.last == e) {
    w.last = nullptr;
  }
  if (lost(e)) {
    w.leaked.emplace_back(e);
    return;
  }
  delete e;
}

void UlvoScene_SetPlaybackMode(UlvoSceneEngine* e, uint32_t mode) {
  // Mode 1 moves time on every advance; mode 0 moves it only once Play was called. Other modes are
  // ignored and keep the current one.
  if (e && mode <= 1) {
    e->mode = mode;
  }
}

void UlvoScene_SetTracingWanted(UlvoSceneEngine* e, int32_t flag) {
  if (e) {
    // Has no effect on a file already loaded: the backend is chosen in LoadRiv, so the caller has
    // to load again.
    e->tracingWanted = flag != 0;
    note(e, "SetTracingWanted %d", flag != 0);
  }
}

void UlvoScene_SetRenderScale(UlvoSceneEngine* e, float scale) {
  if (e && scale > 0.0f) {
    e->renderScale = scale;
  }
}

UlvoSceneSharedHandle UlvoScene_GetSharedTextureHandle(UlvoSceneEngine* e, uint32_t width, uint32_t height) {
  if (!e || lost(e) || world().faults.noTexture || width == 0 || height == 0) {
    return nullptr;
  }
  // The size is what ReadPixels reports later; until a call gets this far texWidth is 0 and
  // read-backs answer 0. The handle is just the engine's own address.
  e->texWidth = width;
  e->texHeight = height;
  return e;
}

void UlvoScene_ClearTextSqueezes(UlvoSceneEngine* e) {
  if (e) {
    e->squeezes.clear();
  }
}

void UlvoScene_AddTextSqueeze(UlvoSceneEngine* e, const char* name, float minimumScale) {
  if (e && name && name[0]) {
    e->squeezes.emplace_back(name, minimumScale);
  }
}

int32_t UlvoScene_LoadRiv(UlvoSceneEngine* e, const uint8_t* bytes, uint32_t size) {
  if (!e) {
    return 2;
  }
  if (lost(e)) {
    return -1;
  }
  note(e, "LoadRiv");
  ++e->loads;
  std::lock_guard lock(world().mutex);
  int32_t result = 2;
  // Queued results come before any look at the bytes, so a queued 0 loads the scene whatever the
  // bytes are, and a queued failure refuses good ones.
  if (!world().faults.loadResults.empty()) {
    result = world().faults.loadResults.front();
    world().faults.loadResults.pop_front();
  } else if (bytes && size >= 4 && std::memcmp(bytes, "RIVE", 4) == 0) {
    result = 0;
  } else if (bytes && size >= 4 && std::memcmp(bytes, "OLD!", 4) == 0) {
    result = 1;
  }
  if (result != 0) {
    e->loaded = false;
    return result;
  }
  e->loaded = true;
  e->file = world().scene;
  e->artboard = 0;
  e->machine = e->file.artboards.empty() ? -1 : e->file.artboards[0].defaultMachine;
  // Direct3D 12 needs tracing wanted before this load, a traceable scene and no earlier Direct3D
  // 12 loss on this engine. lostState stays 12, so a reload after such a loss remains on 11.
  e->backend = e->tracingWanted && e->file.traceable && e->lostState != 12 ? 12 : 11;
  restart(e);
  return 0;
}

uint32_t UlvoScene_ScriptCount(UlvoSceneEngine* e) { return e && e->loaded ? e->file.scripts : 0; }

uint32_t UlvoScene_GetArtboardCount(UlvoSceneEngine* e) {
  return e && e->loaded ? static_cast<uint32_t>(e->file.artboards.size()) : 0;
}

void UlvoScene_SetActiveArtboard(UlvoSceneEngine* e, uint32_t index) {
  if (!e || lost(e) || !e->loaded || index >= e->file.artboards.size()) {
    return;
  }
  note(e, "SetActiveArtboard %u", index);
  e->artboard = index;
  // Changing the artboard unbinds the machine, even one the load had chosen, so a machine must be
  // selected after the artboard.
  e->machine = -1;
  restart(e);
}

uint32_t UlvoScene_GetStateMachineCount(UlvoSceneEngine* e) {
  const Artboard* a = e ? activeArtboard(e) : nullptr;
  return a ? a->machines : 0;
}

int32_t UlvoScene_GetDefaultStateMachineIndex(UlvoSceneEngine* e) {
  const Artboard* a = e ? activeArtboard(e) : nullptr;
  return a ? a->defaultMachine : -1;
}

void UlvoScene_SetActiveStateMachine(UlvoSceneEngine* e, int32_t index) {
  if (!e) {
    return;
  }
  note(e, "SetActiveStateMachine %d", index);
  const Artboard* a = activeArtboard(e);
  // An index outside the artboard's machines unbinds instead of keeping the old one: with 2
  // machines, index 2 gives -1.
  e->machine = a && index >= 0 && static_cast<uint32_t>(index) < a->machines ? index : -1;
}

void UlvoScene_SetViewModelInstance(UlvoSceneEngine* e, uint32_t index) {
  if (e && !lost(e)) {
    note(e, "SetViewModelInstance %u", index);
    e->viewModelInstance = index;
  }
}

void UlvoScene_Play(UlvoSceneEngine* e) {
  if (e) {
    note(e, "Play");
    e->playing = true;
  }
}

int32_t UlvoScene_ResetArtboard(UlvoSceneEngine* e) {
  if (!e) {
    return 1;
  }
  if (lost(e)) {
    return -1;
  }
  if (!e->loaded) {
    return 1;
  }
  note(e, "ResetArtboard");
  restart(e);
  return 0;
}

int32_t UlvoScene_Advance(UlvoSceneEngine* e, double seconds) {
  if (!e || lost(e)) {
    return 0;
  }
  note(e, "Advance %g", seconds);
  runWork(e);
  world().clockNs += world().options.nsPerAdvance;
  if (e->mode == 1 || e->playing) {
    e->time += seconds;
    e->timeline += seconds;
    // An advance by 0 still runs work, moves the fake clock and is logged, but it does not count
    // as a step in the picture.
    if (seconds > 0.0) {
      ++e->advances;
    }
  }
  return e->loaded ? 1 : 0;
}

int32_t UlvoScene_AdvanceHeld(UlvoSceneEngine* e, double seek, double delta) {
  const Artboard* a = e ? activeArtboard(e) : nullptr;
  // Holding needs mode 1, no bound machine and at least one animation. A refused call answers -1
  // before it logs or moves anything.
  if (!e || lost(e) || !a || e->mode != 1 || e->machine >= 0 || a->animations.empty()) {
    return -1;
  }
  note(e, "AdvanceHeld %g %g", seek, delta);
  runWork(e);
  world().clockNs += world().options.nsPerAdvance;
  // A negative seek leaves the timeline where it stands. Otherwise it is capped at the first
  // animation's length: a seek to 3 in a 2 second animation lands on 2.
  if (seek >= 0.0) {
    e->timeline = std::min<double>(seek, a->animations[0].duration);
  }
  e->time += delta;
  if (delta > 0.0) {
    ++e->advances;
  }
  return 1;
}

void UlvoScene_Render(UlvoSceneEngine* e) {
  if (!e || lost(e)) {
    return;
  }
  note(e, "Render");
  // Returns before drawn is updated, so no new picture exists. This check comes before the
  // Direct3D 12 one, so when both losses are armed the Direct3D 11 one is met.
  if (e->reportRemoved || e->injectedLoss != 0) {
    // The device check (or the injected result) unwinds the call.
    e->reportRemoved = false;
    e->injectedLoss = 0;
    loseD3D11(e);
    return;
  }
  if (e->backend == 12 && (e->loseD3D12 || e->holdFence)) {
    // The hand-off hangs or the device is removed: reload and go on on Direct3D 11.
    e->lostState = 12;
    e->lostReason = e->holdFence ? kDeviceHung : kDeviceRemoved;
    e->notices.push_back(1);
    e->loseD3D12 = false;
    e->holdFence = false;
    e->backend = 11;
    // The reload sets time and advances to 0, and the call then draws that starting picture. The
    // caller has to step again from the start to reach its frame.
    restart(e);
  }
  ++e->renders;
  float number = 0.0f;
  for (const Property& p : e->values) {
    if (p.kind == 1) {
      number = p.number;
      break;
    }
  }
  e->drawn = {e->advances, static_cast<float>(e->time), static_cast<float>(e->timeline), number};
}

int32_t UlvoScene_TakeDeviceLostNotice(UlvoSceneEngine* e) {
  if (!e || e->notices.empty()) {
    return 0;
  }
  // A Direct3D 12 notice goes first even when it was queued later: notices 2, 1 are handed out as
  // 1, then 2, then 0 for none.
  auto d3d12 = std::find(e->notices.begin(), e->notices.end(), 1);
  auto taken = d3d12 != e->notices.end() ? d3d12 : e->notices.begin();
  int32_t notice = *taken;
  e->notices.erase(taken);
  return notice;
}

int32_t UlvoScene_GetDeviceLostState(UlvoSceneEngine* e) { return e ? e->lostState : 0; }
int32_t UlvoScene_GetDeviceLostReason(UlvoSceneEngine* e) { return e ? e->lostReason : 0; }
int32_t UlvoScene_GetBackend(UlvoSceneEngine* e) { return e ? e->backend : 11; }

uint32_t UlvoScene_ReadPixels(UlvoSceneEngine* e, void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height) {
  if (!e) {
    return 0;
  }
  // A reported removal is met by whichever comes first, Render or this read-back.
  if (e->reportRemoved) {
    e->reportRemoved = false;
    loseD3D11(e);
  }
  if (lost(e) || e->texWidth == 0) {
    return 0;
  }
  std::unique_lock lock(world().mutex);
  Faults& f = world().faults;
  if (f.readFailures > 0) {
    --f.readFailures;
    return 0;
  }
  uint32_t w = e->texWidth;
  if (f.wrongSizeReads > 0) {
    --f.wrongSizeReads;
    // The needed size grows along with the width: a 16x8 picture asks for 17 x 8 x 4 = 544 bytes,
    // so a caller's 512 byte buffer is left unwritten.
    ++w;
  }
  lock.unlock();
  const uint32_t h = e->texHeight;
  if (width) *width = w;
  if (height) *height = h;
  const uint32_t need = w * h * 4;
  // With no buffer or too small a one nothing is written, yet the size needed is still returned,
  // so 0 is left to mean failure.
  if (bgra && capacity >= need) {
    const uint32_t record[4] = {e->drawn.advances, floatBits(e->drawn.time), floatBits(e->drawn.timeline),
                                floatBits(e->drawn.number)};
    auto* out = static_cast<uint8_t*>(bgra);
    for (uint32_t x = 0; x < w; ++x) {
      putWord(out + size_t(x) * 4, record[x % 4]);
    }
    for (uint32_t y = 1; y < h; ++y) {
      std::memcpy(out + size_t(y) * w * 4, out, size_t(w) * 4);
    }
  }
  return need;
}

uint32_t UlvoScene_GetDroppedDraws(UlvoSceneEngine* e) { return e && e->loaded ? e->file.droppedDraws : 0; }
int32_t UlvoScene_Settled(UlvoSceneEngine* e) { return e && e->machine >= 0 && e->file.settled ? 1 : 0; }

uint32_t UlvoScene_GetAnimationCount(UlvoSceneEngine* e) {
  const Artboard* a = e ? activeArtboard(e) : nullptr;
  return a ? static_cast<uint32_t>(a->animations.size()) : 0;
}

int32_t UlvoScene_GetTimelineInfo(UlvoSceneEngine* e, uint32_t index, float* duration, float* workStart, float* workEnd,
                                  float* frameRate) {
  const Animation* a = e ? animation(e, index) : nullptr;
  if (!a) {
    return -1;
  }
  if (duration) *duration = a->duration;
  if (workStart) *workStart = a->workArea ? a->workStart : 0.0f;
  if (workEnd) *workEnd = a->workArea ? a->workEnd : a->duration;
  if (frameRate) *frameRate = a->fps;
  return a->workArea ? 1 : 0;
}

int32_t UlvoScene_GetTimelineLoop(UlvoSceneEngine* e, uint32_t index) {
  const Animation* a = e ? animation(e, index) : nullptr;
  return a ? a->loop : 255;
}

int32_t UlvoScene_GetStillSpans(UlvoSceneEngine* e, uint32_t index, float* pairs, uint32_t capacity) {
  const Animation* a = e ? animation(e, index) : nullptr;
  if (!a) {
    return -1;
  }
  if (pairs) {
    // capacity counts pairs, so the caller's array needs twice as many floats. The returned count
    // is the full number of spans, even when fewer fit.
    for (uint32_t i = 0; i < capacity && i < a->stillSpans.size(); ++i) {
      pairs[i * 2] = a->stillSpans[i].first;
      pairs[i * 2 + 1] = a->stillSpans[i].second;
    }
  }
  return static_cast<int32_t>(a->stillSpans.size());
}

int32_t UlvoScene_VMGetNumber(UlvoSceneEngine* e, const char* path, float* value) {
  Property* p = property(e, path, 1);
  if (p && value) *value = p->number;
  return p != nullptr;
}

static int32_t getWordProperty(UlvoSceneEngine* e, const char* path, uint32_t kind, int32_t* value) {
  Property* p = property(e, path, kind);
  if (p && value) *value = p->word;
  return p != nullptr;
}

int32_t UlvoScene_VMGetBool(UlvoSceneEngine* e, const char* path, int32_t* v) { return getWordProperty(e, path, 3, v); }
int32_t UlvoScene_VMGetColor(UlvoSceneEngine* e, const char* path, int32_t* v) {
  return getWordProperty(e, path, 4, v);
}
int32_t UlvoScene_VMGetEnum(UlvoSceneEngine* e, const char* path, int32_t* v) { return getWordProperty(e, path, 5, v); }
int32_t UlvoScene_VMGetTrigger(UlvoSceneEngine* e, const char* path, int32_t* v) {
  return getWordProperty(e, path, 6, v);
}

uint32_t UlvoScene_VMGetString(UlvoSceneEngine* e, const char* path, char* text, uint32_t capacity) {
  Property* p = property(e, path, 2);
  if (!p) {
    return 0;
  }
  // Counts the terminator, so an empty text answers 1 and stays apart from the 0 of a missing
  // property.
  const uint32_t need = static_cast<uint32_t>(p->text.size() + 1);
  if (text && capacity >= need) {
    std::memcpy(text, p->text.c_str(), need);
  }
  return need;
}

int32_t UlvoScene_VMSetNumber(UlvoSceneEngine* e, const char* path, float value) {
  Property* p = property(e, path, 1);
  if (p) {
    note(e, "VMSetNumber %s %g", path, value);
    // Written to values only, so the next restart brings back the file's number.
    p->number = value;
  }
  return p != nullptr;
}

int32_t UlvoScene_VMSetString(UlvoSceneEngine* e, const char* path, const char* text) {
  Property* p = property(e, path, 2);
  if (p) {
    note(e, "VMSetString %s %s", path, text ? text : "");
    p->text = text ? text : "";
  }
  return p != nullptr;
}

static int32_t setWordProperty(UlvoSceneEngine* e, const char* path, uint32_t kind, int32_t value, const char* name) {
  Property* p = property(e, path, kind);
  if (p) {
    note(e, "%s %s %d", name, path, value);
    p->word = value;
  }
  return p != nullptr;
}

int32_t UlvoScene_VMSetBool(UlvoSceneEngine* e, const char* path, int32_t v) {
  return setWordProperty(e, path, 3, v != 0, "VMSetBool");
}
int32_t UlvoScene_VMSetColor(UlvoSceneEngine* e, const char* path, int32_t v) {
  return setWordProperty(e, path, 4, v, "VMSetColor");
}
int32_t UlvoScene_VMSetEnum(UlvoSceneEngine* e, const char* path, int32_t v) {
  return setWordProperty(e, path, 5, v, "VMSetEnum");
}

int32_t UlvoScene_VMFireTrigger(UlvoSceneEngine* e, const char* path) {
  Property* p = property(e, path, 6);
  if (p) {
    note(e, "VMFireTrigger %s", path);
    ++p->word;
  }
  return p != nullptr;
}

int32_t UlvoScene_SMFireTrigger(UlvoSceneEngine* e, const char* name) {
  const Artboard* a = e ? activeArtboard(e) : nullptr;
  // Needs a bound machine. A match is logged and answered with 1 but changes nothing else in the
  // engine.
  if (!a || e->machine < 0 || !name) {
    return 0;
  }
  if (std::find(a->machineTriggers.begin(), a->machineTriggers.end(), name) == a->machineTriggers.end()) {
    return 0;
  }
  note(e, "SMFireTrigger %s", name);
  return 1;
}

int32_t UlvoScene_VMSetImagePixels(UlvoSceneEngine* e, const char* path, const uint8_t* bgra, uint32_t width,
                                   uint32_t height, uint32_t stride) {
  // Rows may be padded, so a stride above width x 4 is accepted. The pixels themselves are not
  // read; only the size is kept.
  if (!e || lost(e) || !bgra || width == 0 || height == 0 || stride < width * 4) {
    return 0;
  }
  if (!property(e, path, 7)) {
    return 0;
  }
  note(e, "VMSetImagePixels %s %ux%u", path, width, height);
  e->imageWidth = width;
  e->imageHeight = height;
  return 1;
}

void UlvoScene_DebugHoldD3D12Fence(UlvoSceneEngine* e, int32_t flag) {
  if (e && e->backend == 12) {
    e->holdFence = flag != 0;
  }
}

void UlvoScene_DebugInjectD3D11Loss(UlvoSceneEngine* e, int32_t code) {
  if (e && (code == 1 || code == 2)) {
    // Both codes end the same way in Render, with the device-removed reason.
    e->injectedLoss = code;
  }
}

void UlvoScene_DebugReportD3D11Removed(UlvoSceneEngine* e) {
  if (e) {
    e->reportRemoved = true;
  }
}

}  // extern "C"
