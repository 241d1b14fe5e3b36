// The effect's entry points: EffectMain (command dispatch, every handler inside
// one guard) and PluginDataEntryFunction2 (registration); global setup/setdown.
#include "effect_interface.h"
#include "params.h"
#include "pipl.h"
#include "plugin_log.h"
#include "plugin_state.h"
#include "render.h"
#include "text_util.h"

#include <atomic>
#include <mutex>
#include <new>

// The C linkage keeps the names unmangled, so the host can find the "EffectMain" that registration
// names as a string; default visibility exports them even in a build that hides symbols.
#define ULVO_EXPORT extern "C" __attribute__((visibility("default")))

namespace ulvo::adobe {

namespace {

// Guards userCount and the creation and deletion of the state. The pointer is atomic because
// CurrentPluginState reads it without this lock.
std::mutex setupLock;
int32_t userCount = 0;
std::atomic<PluginState*> pluginState{nullptr};

PF_Err GlobalSetup(const Host& host) {
  // Comes before the count test because each setup call must fill in its own output data, even
  // when the state already exists.
  host.setVersionAndFlags(kEffectVersion, kOutFlags, kOutFlags2);
  std::lock_guard lock(setupLock);
  if (userCount++ != 0) return PF_Err_NONE;
  // The cast widens before the shift: 4096 megabytes is 2^32 bytes, which 32 bits cannot hold.
  SetPictureCacheLimit(uint64_t(PictureCacheMegabytes()) << 20);
  auto* state = new PluginState(uint64_t(TemplateCacheMegabytes()) << 20);
  pluginState.store(state);  // published at once, so it exists even if a later step fails
  std::shared_ptr<Backend> backend = LoadRenderer(RendererLibraryPath(), state->rendererError);
  // A missing renderer does not fail the setup: the service is built with a null backend and the
  // reason stays in rendererError.
  if (!backend) LogError("renderer not loaded: " + state->rendererError);
  FrameServiceSettings settings;
  settings.poolCap = PoolCapSetting();
  settings.cacheBytes = int64_t(CacheMegabytes()) * 1048576;
  settings.timeBudgetMs = 100;
  settings.waitStepMs = 50;
  settings.passTextSqueezes = false;
  state->service = std::make_unique<FrameService>(std::move(backend), settings);
  return PF_Err_NONE;
}

PF_Err GlobalSetdown() {
  std::lock_guard lock(setupLock);
  // Three setups need three setdowns before the state goes. An unmatched setdown leaves the count
  // at 0, and the exchange makes later reads return null.
  if (userCount > 0 && --userCount == 0) delete pluginState.exchange(nullptr);
  return PF_Err_NONE;
}

PF_Err dispatch(PF_Cmd cmd, const Host& host, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      host.writeAbout("Ulvo Graphic", 1, 0, "Plays an Ulvo .ulvoplay graphic as the Ulvo Video Editor plays it.");
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(host);
    case PF_Cmd_GLOBAL_SETDOWN:
      return GlobalSetdown();
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(host);
    case PF_Cmd_FRAME_SETUP:
      return FrameSetup(host);
    case PF_Cmd_RENDER:
      return Render(host);
    case PF_Cmd_USER_CHANGED_PARAM: {
      auto* changed = static_cast<const PF_UserChangedParamExtra*>(extra);
      // Without extra data the index is -1, which matches no parameter.
      return UserChangedParam(host, changed ? changed->param_index : -1);
    }
    case PF_Cmd_UPDATE_PARAMS_UI:
      return UpdateParamsUi(host);
    case PF_Cmd_ARBITRARY_CALLBACK:
      return ArbitraryCallback(host, static_cast<PF_ArbParamsExtra*>(extra));
  }
  // Commands without a case, such as PF_Cmd_SEQUENCE_SETUP, report success.
  return PF_Err_NONE;
}

}  // namespace

PluginState* CurrentPluginState() { return pluginState.load(); }

}  // namespace ulvo::adobe

ULVO_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                              PF_LayerDef* output, void* extra) {
  // C++ exceptions must not cross into the host, so they become error codes here; the Host is
  // built inside the guard too.
  try {
    return ulvo::adobe::dispatch(cmd, ulvo::adobe::Host(in_data, out_data, params, output), extra);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

ULVO_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback, void* /*basicSuite*/,
                                            const char* /*hostName*/, const char* /*hostVersion*/) {
  if (!callback) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  return callback(inPtr, "Ulvo Graphic", "ULVO Ulvo Graphic", "Ulvo", "EffectMain", PF_PLUG_IN_KIND_EFFECT, 13, 29, 8,
                  ulvo::adobe::kSupportUrl);
}
