// A small effect host for the plug-in's tests: it keeps the parameters the
// effect adds with per-parameter keyframes (so checkout_param at a time works),
// allocates handles, serves the three suites, makes ARGB worlds, counts aborts,
// and sends commands as After Effects or Premiere Pro would.
#pragma once

#include "effect_interface.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ulvo::adobe::testing {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
  PF_LayerDef layer();
  const uint8_t* at(int x, int y) const { return argb.data() + (size_t(y) * width + x) * 4; }
};

Image solid(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b);

using EffectMainFn = PF_Err (*)(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*);

class EffectHost {
 public:
  explicit EffectHost(EffectMainFn main);
  ~EffectHost();

  // Host facts.
  uint32_t appId = 0x46584354;  // 'FXTC', After Effects
  int32_t timeScale = 25, frameDuration = 1, clipFrames = 100;
  int32_t layerWidth = 64, layerHeight = 36;
  PF_RationalScale downsample{1, 1}, pixelAspect{1, 1};
  // Premiere Pro's sequence, when appId is 'PrMr'.
  int32_t sequenceWidth = 0, sequenceHeight = 0;
  bool failLocks = false;           // host_lock_handle answers null
  std::atomic<int> abortAfter{-1};  // abort answers non-zero after this many asks (-1 never)
  std::atomic<int> aborts{0};
  int32_t refuseUiUpdatesOf = -1;  // PF_UpdateParamUI refuses this index
  int32_t refuseMenusAbove = 0;    // ... and popups of more entries than this

  PF_Err command(PF_Cmd cmd, void* extra = nullptr);
  PF_Err globalSetup() { return command(PF_Cmd_GLOBAL_SETUP); }
  PF_Err globalSetdown() { return command(PF_Cmd_GLOBAL_SETDOWN); }
  PF_Err paramsSetup();
  PF_Err updateUi() { return command(PF_Cmd_UPDATE_PARAMS_UI); }
  PF_Err userChanged(int32_t index);
  PF_Err frameSetup(PF_OutData& out);
  // Renders the layer frame `frame` into `output` over `input` (may be empty).
  PF_Err render(int64_t frame, Image& output, Image* input);
  PF_Err arbitrary(PF_ArbParamsExtra& extra) { return command(PF_Cmd_ARBITRARY_CALLBACK, &extra); }

  // Calls `body` with in/out data and parameters as a render of `frame` would get them.
  void withCommandData(int64_t frame, const std::function<void(PF_InData&, PF_OutData&, PF_ParamDef**)>& body);

  // Parameters as the effect added them; keyframes per parameter by frame.
  std::vector<PF_ParamDef> params;
  std::map<int32_t, std::map<int64_t, double>> keys;
  void setKey(int32_t index, int64_t frame, double value) { keys[index][frame] = value; }
  std::string arbText(int32_t index);
  void setArbText(int32_t index, const std::string& text);
  std::vector<std::pair<int32_t, PF_ParamDef>> uiUpdates;
  PF_OutData lastOut{};
  int32_t checkouts() const { return checkouts_; }

  // Handles.
  static PF_Handle newHandle(uint64_t size);
  static void disposeHandle(PF_Handle h);
  static size_t liveHandles();

 private:
  PF_InData inData(int64_t frame);
  static EffectHost* of(PF_ProgPtr ref) { return reinterpret_cast<EffectHost*>(ref); }
  static PF_Err checkout(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*);
  static PF_Err checkin(PF_ProgPtr, PF_ParamDef*);
  static PF_Err addParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*);
  static PF_Err abort(PF_ProgPtr);
  static int32_t acquireSuite(const char*, int32_t, const void**);
  static int32_t releaseSuite(const char*, int32_t);
  static PF_Err updateParamUi(PF_ProgPtr, PF_ParamIndex, const PF_ParamDef*);

  EffectMainFn main_;
  PF_UtilCallbacks utils_{};
  SPBasicSuite basic_{};
  std::mutex mutex_;
  std::atomic<int32_t> checkouts_{0};
};

// The built plug-in module copied beside a fake renderer of the given variant
// ("abi3", "abi2", "missing", or "" for none) into a fresh folder and loaded,
// so each test has a fresh process-wide state.
struct LoadedPlugin {
  explicit LoadedPlugin(const std::string& variant);
  ~LoadedPlugin();
  EffectMainFn main = nullptr;
  void* module = nullptr;
  void* fake = nullptr;
  std::string folder;
  void set(const char* key, long long value);
  long long get(const char* key);
};

}  // namespace ulvo::adobe::testing
