// The open graphic and the process-wide state behind the ulvove_ exports: the
// pool, the lost-device count, the Direct3D 12 loss reason and the test flags.
// Everything the engine is asked goes through the UlvoScene_ exports.
#pragma once

#include "ulvove_graphics.h"
#include "ulvoscene_core.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ulvove {

using Status = int32_t;

constexpr int64_t kMaxSteps = 360000;
constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kPoolCeiling = 16;

// A caller's message buffer. Messages are cut to len - 1 bytes and always
// terminated; a null buffer or a length of 0 receives nothing.
struct ErrorSink {
  char* buf = nullptr;
  uint32_t len = 0;
};

#if defined(__GNUC__)
#define ULVOVE_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ULVOVE_PRINTF(formatIndex, firstArgument)
#endif

// Formats the message into the sink and returns the status.
Status fail(ErrorSink err, Status status, const char* format, ...) ULVOVE_PRINTF(3, 4);
// Appends to a message already in the sink when there is room for more.
void appendIfRoom(ErrorSink err, const char* format, ...) ULVOVE_PRINTF(2, 3);

// A value the graphic owns (an initial value or a timeline item's value).
struct OwnedValue {
  std::string path;
  uint32_t type = 0;
  double number = 0.0;
  std::string text;
  uint32_t flag = 0;
  uint32_t index = 0;
  std::vector<uint8_t> pixels;  // rows packed at width x 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
};

struct SqueezeMark {
  std::string name;
  float minScale = 1.0f;
};

struct TimelineItem {
  int64_t step = 0;
  OwnedValue value;
};

// Process-wide state. The mutex guards only openCount and poolCap and is never
// held across an engine call.
struct Process {
  std::mutex poolMutex;
  uint32_t openCount = 0;
  uint32_t poolCap = 8;
  std::atomic<uint32_t> lostDevices{0};     // only grows
  std::atomic<int32_t> d3d12LossReason{0};  // never cleared once set
  std::atomic<bool> failNextReadback{false};
  std::atomic<int32_t> failReadbackReason{0};
  std::atomic<bool> failNextReload{false};
  std::atomic<bool> forceTracing{false};
};
Process& process();

}  // namespace ulvove

struct UlvoveGraphic {
  std::vector<uint8_t> bytes;  // kept for reloads and rebuilds
  uint32_t artboard = 0;
  int32_t requestedMachine = -1;
  int32_t viewModelInstance = 0;
  UlvoveFormat format{};
  int64_t rateNum = 1;
  int64_t rateDen = 1;
  int32_t fields = 1;
  float stepLength = 0.0f;
  std::vector<ulvove::OwnedValue> initialValues;
  std::vector<ulvove::SqueezeMark> marks;
  std::vector<ulvove::TimelineItem> items;  // sorted by step

  UlvoSceneEngine* engine = nullptr;  // null after a failed rebuild
  int64_t step = 0;
  uint64_t nextItem = 0;
  bool reprimeNeeded = false;

  uint32_t placedWidth = 1;
  uint32_t placedHeight = 1;
  uint32_t offsetX = 0;
  uint32_t offsetY = 0;
  float renderScale = 1.0f;

  bool hasScripts = false;
  bool wantsTracing = false;
  bool tracingOff = false;
  int32_t machine = -1;  // the state machine in use

  int64_t holdFrame = -1;
  int64_t holdFrames = 0;

  int64_t stepBudget = 30000;
  int64_t seekCeiling = ulvove::kMaxSteps;
  uint32_t timeBudgetMs = 2000;

  int64_t resets = 0;
  int64_t reloads = 0;
  int64_t rebuilds = 0;

  // The field pictures of a frame call, kept between calls so that a frame
  // does not allocate and fault in fresh buffers of the placed size.
  std::vector<uint8_t> pictures[2];
};

namespace ulvove {

// The word that names a value type in messages.
const char* typeWord(uint32_t type);

// Checks and copies one caller value (initial value or timeline item).
Status copyValue(const UlvoveValue& in, OwnedValue& out, ErrorSink err);

// The kind of the view-model property at the path (a value type, 0 none).
uint32_t propertyKind(UlvoSceneEngine* engine, const char* path);

// Puts one value into the engine.
Status applyValue(UlvoveGraphic& g, const OwnedValue& value, ErrorSink err);

// Drops the graphic's engine, counting a lost Direct3D 11 device.
void dropEngine(UlvoveGraphic& g);

// Builds (or rebuilds) the graphic's engine and primes it; on failure the
// graphic is left without an engine.
Status hostBuild(UlvoveGraphic& g, ErrorSink err);

// Goes back to step 0 on the current engine.
Status prime(UlvoveGraphic& g, ErrorSink err);

// True when ULVOVE_TEST_HOOKS is exactly "1"; else prints the refusal.
bool testHooksAllowed(const char* exportName);

// Steady-clock nanoseconds, for the time budget.
int64_t nowNanoseconds();

}  // namespace ulvove
