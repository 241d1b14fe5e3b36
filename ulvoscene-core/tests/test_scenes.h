// Small scene files for the engine's tests, written with rivwriter, and an
// engine handle that is destroyed with the test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scene_engine.h"
#include "ulvoscene_core.h"

namespace rivwriter {
class Writer;
}

namespace ulvo::testing_scenes {

// An animation of the test scene: the rectangle's shape moves in x from
// `fromX` at frame 0 to `toX` at the last frame.
struct Timeline {
  std::string name = "move";
  uint32_t fps = 60;
  uint32_t frames = 60;
  uint32_t loop = 0;           // 0 one-shot, 1 loop, 2 ping-pong
  uint32_t interpolation = 1;  // 0 hold, 1 linear
  float fromX = 16, toX = 48;
  uint32_t lastKey = 0;  // frame of the second keyframe; 0 for the last frame
  // When not -1, the first keyframe eases along the interpolator that is
  // this object of the artboard (interpolation 2).
  int32_t interpolator = -1;
  bool workArea = false;
  uint32_t workStart = 0, workEnd = 0;
};

struct SceneSpec {
  float width = 64, height = 64;
  uint32_t argb = 0xFFFF0000;  // the rectangle's solid colour
  // When not 0, a rectangle of this colour over the whole artboard, written
  // after the box and so drawn behind it (objects 5 to 8).
  uint32_t backgroundArgb = 0;
  std::vector<Timeline> timelines = {Timeline{}};
  bool stateMachine = false;  // adds an (empty) state machine
  uint32_t artboards = 1;     // further artboards are empty and 32 × 32
  // File assets, in this order: image assets "image0", "image1"… (their
  // pictures outside the file), then a font asset when asked for.
  uint32_t imageAssets = 0;
  bool fontAsset = false;
  // Then Luau script assets "script0", "script1"… with an unsigned one-line body.
  uint32_t scriptAssets = 0;
  // Then these unsigned script assets, in order.
  struct Script {
    std::string name;
    std::string bytecode;
    bool isModule = false;
  };
  std::vector<Script> scripts = {};
  // Then shader assets of these names with these unsigned bundles.
  struct Shader {
    std::string name;
    std::vector<uint8_t> bundle;
  };
  std::vector<Shader> shaders = {};
  // When not -1, a scripted drawable of that entry of `scripts` with its
  // origin at (drawableX, drawableY), written last (so drawn in front).
  int32_t drawableScript = -1;
  float drawableX = 0, drawableY = 0;
  // When not -1, an image of that image asset centred on the artboard,
  // written after the box (so drawn behind it) and the background.
  int32_t centredImage = -1;
  // When not -1, the artboard's view model (property 583); view models
  // are the test's to write, in `viewModels`, before the artboard.
  int32_t viewModel = -1;
  // When not -1, the artboard is laid out with this object as its style (one
  // of `moreObjects`).
  int32_t artboardStyle = -1;
  std::function<void(rivwriter::Writer&)> viewModels = {};
  // More objects of the artboard, written after the drawable (their indices
  // go on from the last object written), and more artboards after all others.
  std::function<void(rivwriter::Writer&)> moreObjects = {};
  std::function<void(rivwriter::Writer&)> moreArtboards = {};
};

// A 64 × 64 artboard named "main" with a 16 × 16 rectangle of `argb`, its
// shape (named "box") at (16, 16), so the rectangle covers [8, 24] × [8, 24].
std::vector<uint8_t> scene(const SceneSpec& spec = {});

// The shape's x in the engine's artboard instance (NaN without one).
float boxX(SceneEngine* engine);

// An engine on its own device, destroyed with the holder. One whose device
// was lost is left allocated by UlvoScene_DestroyEngine; the holder frees it
// then, for the leak checker.
struct Engine {
  UlvoSceneEngine* handle;
  Engine() : handle(UlvoScene_CreateEngine()) {}
  // On a host's device.
  explicit Engine(ID3D11Device* device) : handle(UlvoScene_CreateEngineOnDevice(device, nullptr, 0)) {}
  ~Engine() {
    SceneEngine* engine = SceneEngine::fromHandle(handle);
    const bool lost = engine && engine->d3d11Lost;
    UlvoScene_DestroyEngine(handle);
    if (lost) delete engine;
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  SceneEngine* operator->() const { return SceneEngine::fromHandle(handle); }
  operator UlvoSceneEngine*() const { return handle; }
  int32_t load(const std::vector<uint8_t>& bytes) const {
    return UlvoScene_LoadRiv(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

// The pixels of a texture opened on another device, rows packed.
std::vector<uint8_t> readShared(ID3D11Device* device, ID3D11Texture2D* opened);
// The samples of the shared folder ($ULVO_SHARED_DIR, else the configured one).
std::string samplesFolder();
// The bytes of a sample of the shared folder (empty when it is not there).
std::vector<uint8_t> sample(const std::string& name);
// The DejaVu Sans of the system (fonts-dejavu-core); empty when it is missing.
std::vector<uint8_t> dejaVu();

}  // namespace ulvo::testing_scenes
