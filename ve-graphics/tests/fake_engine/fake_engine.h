// A fake scene engine for the tests of ulvove_graphics: a shared library named
// like the real engine that exports the UlvoScene_ functions ulvove_graphics
// imports, over a scene that the test describes here instead of a file.
//
// Its pictures encode what the engine did, so a test can tell at which step a
// frame was drawn: every pixel is a little-endian u32, and along a row the
// pixels repeat the record below (picture column x holds field x % 4).
#pragma once

#include "ulvoscene_core.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace ulvofake {

// The four fields a picture repeats along its rows.
struct Picture {
  uint32_t advances = 0;  // advances by more than 0 seconds since the last (re)load or reset
  float time = 0.0f;      // seconds advanced, held or not
  float timeline = 0.0f;  // the animation's time (a held advance does not move it)
  float number = 0.0f;    // the value of the view model's first number property (0 without one)
};
// Reads the record of the picture's pixels starting at px (16 bytes).
Picture decode(const uint8_t* px);

struct Animation {
  float duration = 2.0f;
  float fps = 60.0f;
  bool workArea = false;
  float workStart = 0.0f;
  float workEnd = 0.0f;
  int32_t loop = 0;         // 0 one-shot, 1 loop, 2 ping-pong; others are reported as they are
  bool unreadable = false;  // timeline info and still spans answer -1
  std::vector<std::pair<float, float>> stillSpans;
};

struct Artboard {
  uint32_t machines = 0;
  int32_t defaultMachine = -1;
  std::vector<Animation> animations{Animation{}};
  std::vector<std::string> machineTriggers;  // trigger inputs of every machine
};

// A view-model property; kind uses the ulvove value types (1 number ... 7 image).
struct Property {
  std::string path;
  uint32_t kind = 1;
  float number = 0.0f;
  std::string text;
  int32_t word = 0;  // bool, colour, enum index or trigger fire count
};

// What LoadRiv loads when the bytes begin with "RIVE" ("OLD!" answers 1, other
// bytes 2).
struct Scene {
  std::vector<Artboard> artboards{Artboard{}};
  std::vector<Property> properties;
  uint32_t scripts = 0;
  bool traceable = false;  // a load with tracing wanted draws on Direct3D 12
  bool settled = false;
  uint32_t droppedDraws = 0;
};

// Failures the next calls of any engine meet.
struct Faults {
  int createFailures = 0;           // CreateEngine answers null
  bool noTexture = false;           // GetSharedTextureHandle answers null
  std::deque<int32_t> loadResults;  // LoadRiv answers these first, in order
  int readFailures = 0;             // ReadPixels answers 0
  int wrongSizeReads = 0;           // ReadPixels reports a picture one pixel wider
};

struct Options {
  bool log = false;          // engines record their calls in log
  int64_t nsPerAdvance = 0;  // the fake clock moves by this at every advance
};

Scene& scene();
Faults& faults();
Options& options();
// Back to the defaults above; engines already made live on.
void reset();

int createdEngines();
int liveEngines();
int leakedEngines();  // destroyed while Direct3D 11 lost: left unfreed, as the engine does
UlvoSceneEngine* lastEngine();

// Arms a Direct3D 12 loss that the engine's next Render meets.
void loseD3D12(UlvoSceneEngine* engine);
// Queues work tasks that the engine's advances run, up to 32 at a time.
void queueWork(UlvoSceneEngine* engine, uint32_t tasks);

}  // namespace ulvofake

struct UlvoSceneEngine {
  uint32_t mode = 0;
  bool tracingWanted = false;
  float renderScale = 1.0f;
  uint32_t texWidth = 0;
  uint32_t texHeight = 0;
  std::vector<std::pair<std::string, float>> squeezes;

  bool loaded = false;
  ulvofake::Scene file;
  uint32_t artboard = 0;
  int32_t machine = -1;
  uint32_t viewModelInstance = 0;
  bool playing = false;
  std::vector<ulvofake::Property> values;
  uint32_t imageWidth = 0;
  uint32_t imageHeight = 0;

  int32_t backend = 11;
  int32_t lostState = 0;
  int32_t lostReason = 0;
  std::deque<int32_t> notices;
  int32_t injectedLoss = 0;
  bool reportRemoved = false;
  bool holdFence = false;
  bool loseD3D12 = false;

  double time = 0.0;
  double timeline = 0.0;
  uint32_t advances = 0;
  uint32_t renders = 0;
  ulvofake::Picture drawn;
  uint32_t pendingWork = 0;
  uint32_t workRun = 0;
  uint32_t loads = 0;

  std::vector<std::string> log;
};

extern "C" int64_t UlvoFake_NowNanoseconds(void);
