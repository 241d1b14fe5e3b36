// SceneEngine: the object behind every engine handle of the exported interface.
// One heap object per handle, used by one thread at a time. It owns the
// Direct3D 11 device (its own, or a reference to the host's), the render
// contexts and everything one playing scene needs; the exports' bodies operate
// on its members.
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "artboard_pictures.h"
#include "asset_frames.h"
#include "d3d12_interop.h"
#include "deferred_session.h"
#include "replay.h"
#include "frame_stats.h"
#include "live_video.h"
#include "miniaudio.h"
#include "rive/audio/audio_engine.hpp"
#include "rive/scripting/scripting_vm.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/render_context.hpp"
#include "script_log.h"
#include "text_squeeze.h"
#include "ulvoscene_core.h"
#include "view_model_access.h"

namespace rive {
class ImageAsset;
namespace gpu {
class RenderContext;
}
}  // namespace rive

namespace ulvo {

using Microsoft::WRL::ComPtr;

class SceneEngine {
 public:
  // Own device. Without a hardware device the engine exists with no device
  // and every export answers as for no engine.
  SceneEngine();
  // A host device, already validated (validateHostDevice).
  explicit SceneEngine(ComPtr<ID3D11Device> hostDevice);
  ~SceneEngine();
  SceneEngine(const SceneEngine&) = delete;
  SceneEngine& operator=(const SceneEngine&) = delete;

  static SceneEngine* fromHandle(UlvoSceneEngine* handle) { return reinterpret_cast<SceneEngine*>(handle); }
  UlvoSceneEngine* handle() { return reinterpret_cast<UlvoSceneEngine*>(this); }

  bool hasDevice() const { return device != nullptr; }
  // Polls the device's removed reason; marks the engine lost when it is removed.
  bool checkDeviceRemoved();
  // Direct3D 11 lost with notice 2 pending and the result recorded, in one step.
  void markD3D11Lost(uint32_t result);

  // Loading (load.cpp).
  int32_t loadRiv(const uint8_t* bytes, uint32_t size);
  void bindViewModelInstance();
  void publishRayTracingState();

  // Selection and playback (playback.cpp).
  // Both re-measure the squeezed texts after the step.
  int32_t advance(double seconds);
  int32_t advanceHeld(double seekSeconds, double stepSeconds);
  // Text squeezes: the queued requests are resolved against each new
  // artboard instance; the resolved ones are applied after every advance.
  void resolveTextSqueezes();
  bool applyTextSqueezes(bool force);
  int32_t resetArtboard();
  void selectAnimation(bool keepTime);
  void selectStateMachine();
  void autoSelectAnimation();
  // The artboard instance with its animation and machine (the bindings go too).
  void dropArtboardInstance();
  // Everything of the document: the owner's work (what was queued before
  // `workQueuedBefore`: a load keeps what the new file's import queued), the
  // view model, the artboard instance and the file.
  void dropInstances(uint64_t workQueuedBefore = UINT64_MAX);
  // Registers the loaded file's unverified script assets in its Luau host
  // when unsigned scripts may run (verified ones are the import's).
  void registerFileScripts();
  void reapplyForDraw();
  void refreshChangedMeshes();
  void requestRedraw();
  int32_t stillSpans(uint32_t animationIndex, float* pairs, uint32_t capacity);
  // The active artboard's source (the artboard the file holds), or null.
  const rive::Artboard* sourceArtboard() const;
  const rive::LinearAnimation* animationAt(uint32_t index) const;
  void play();
  void stop();
  void seek(double seconds);
  // Makes the artboard instance of the active artboard index (or the default).
  void makeArtboardInstance();
  int32_t advanceStep(double seconds);
  int32_t advanceHeldStep(double seekSeconds, double stepSeconds);

  // Rendering and read-back (render.cpp).
  HANDLE sharedTextureHandle(uint32_t width, uint32_t height);
  void render();
  void drawFrame();
  // The deferred branch of drawFrame: records the artboard, replays the frame.
  void drawDeferredFrame(const rive::gpu::RenderContext::FrameDescriptor& frame);
  void handOffD3D12Frame();
  uint32_t readPixels(void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height);

  // Asset frames and host pixels (asset_frames.cpp).
  rive::ImageAsset* imageAssetAt(uint32_t index);
  int32_t setAssetFrame(int32_t assetIndex, uint64_t key, const uint8_t* bgra, uint32_t width, uint32_t height,
                        uint32_t stride);
  int32_t setAssetPixels(int32_t assetIndex, uint64_t key, const uint8_t* rgba, uint32_t width, uint32_t height);
  int32_t bindAssetImage(int32_t assetIndex, uint64_t key);
  void releaseAssetFrame(uint64_t key);
  void evictAssetFrames(uint64_t limit = kHostImageBytesLimit);
  void showOnAsset(rive::ImageAsset* asset, rive::rcp<rive::RenderImage> image);
  void clearHostPictures();

  // Device loss and the Direct3D 12 fall-back (device_loss.cpp).
  D3D12Interop* ensureD3D12Interop();
  void fallBackToD3D11();
  bool d3d12Unhealthy();
  // Raises an armed injected loss when `site` is the armed one.
  void injectedLossAt(uint32_t site);

  // Identity, device and output.
  const uint64_t workOwner;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> immediateContext;
  ComPtr<ID3D11Texture2D> sharedTexture;
  ComPtr<ID3D11Texture2D> renderTexture;
  HANDLE sharedHandle = nullptr;
  uint32_t outputWidth = 0, outputHeight = 0;
  float renderScale = 1.0f;
  std::unique_ptr<rive::gpu::RenderContext> d3d11RenderContext;
  // Over the render texture (or the shared texture without one).
  rive::rcp<rive::gpu::RenderTargetD3D> outputRenderTarget;
  rive::gpu::RenderContextD3DImpl* d3d11Backend() const {
    return d3d11RenderContext ? d3d11RenderContext->static_impl_cast<rive::gpu::RenderContextD3DImpl>() : nullptr;
  }
  // The Direct3D 11 render context, or the Direct3D 12 interop's.
  rive::gpu::RenderContext* activeRenderContext = nullptr;
  std::unique_ptr<D3D12Interop> interop;
  bool onD3D12 = false;
  SharedPicture d3d12Picture;

  // Backend wishes and device loss.
  bool tracingWanted = false;
  bool hostBackendD3D12 = false;
  bool hostBackendD3D11 = false;
  bool previewCompatibility = false;
  bool interopTried = false;
  std::string interopUnavailableReason;
  bool d3d12Lost = false;
  bool d3d12NoticePending = false;
  uint32_t lossResult = 0;
  bool d3d11Lost = false;
  bool d3d11NoticePending = false;
  bool reportRemoved = false;
  uint32_t injectedLossMode = 0;
  uint32_t injectedLossSite = 1;

  // Frame statistics and document.
  FrameStats frameStats;
  uint32_t droppedDraws = 0;
  // The bytes of the last load that succeeded: what a fall-back reloads.
  std::vector<uint8_t> keptBytes;
  float loadTimings[11] = {};
  rive::rcp<rive::File> file;
  // Files with scripted drawables or marked for the deferred recording are
  // imported through a session and drawn by recording and replaying each
  // frame; the replay state keeps their live objects (it must end before the
  // render contexts, declared above).
  std::unique_ptr<rive::cmd::DeferredSession> deferredSession;
  std::unique_ptr<rive::cmd::DeferredReplayState> replayState;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::vector<TextSqueezeRequest> textSqueezeRequests;
  std::vector<TextSqueeze> textSqueezes;
  std::string textSqueezeReport;
  std::map<const rive::Core*, uint64_t> meshVertexHashes;
  std::unordered_map<uint64_t, HostImage> hostImages;
  uint64_t useStamp = 0;
  std::unordered_map<uint64_t, AssetFrame> assetFrames;
  uint64_t hostImageBytes = 0;

  // Playback and selection.
  std::unique_ptr<rive::LinearAnimationInstance> animation;
  int32_t activeAnimationIndex = -1;
  bool hasStateMachineInstance() const { return stateMachine != nullptr; }
  int32_t activeStateMachineIndex = -1;
  bool playing = false;
  uint32_t playbackMode = 0;
  bool settled = false;
  bool keptViewsPending = false;
  bool prewarmViews = false;
  float speed = 1.0f;
  uint32_t requestedInstanceIndex = 0;
  int32_t boundViewModelIndex = -1;
  int32_t boundInstanceIndex = -1;
  uint32_t activeArtboardIndex = 0;
  bool runUnsignedScripts = true;
  // Shared so that output callbacks left with a script VM or a thread's
  // VM-created hook can tell that the engine is gone (makeWasmLogCallbacks).
  std::shared_ptr<ScriptLog> scriptLog = std::make_shared<ScriptLog>();
  std::atomic<bool> audioPlaying{false};

  // Audio (audio.cpp). The mutex guards the two engines and the preview sound;
  // the device's thread mixes under it.
  void startAudioDevice();
  void stopAudioDevice();
  void mixAudio(float* frames, uint32_t frameCount);
  void rebuildArtboardAudio(bool recheck);
  int32_t previewSound(const uint8_t* bytes, uint32_t size, float volume);
  uint32_t audioState();
  std::mutex audioMutex;
  rive::rcp<rive::AudioEngine> artboardAudio, previewAudio;
  rive::rcp<rive::AudioSound> previewPlaying;
  ma_device audioDevice{};
  int32_t audioOutputMode = 0;  // 1: the engine's own device plays; 0: the host pulls
  bool hasAudio = false;
  bool audioDeviceRunning = false;
  bool audioDeviceFailed = false;
  std::atomic<bool> audioMuted{false};

  // The active state machine and what the host reads of it
  // (state_machine_access.cpp).
  struct StateMachineReports {
    // Parallel lists, oldest first, at most 64 after each collection.
    std::vector<std::string> eventNames, eventProperties;
    // Per layer, the index of the state it last entered; -1 until seen.
    std::vector<int32_t> currentStates;
  };
  std::unique_ptr<rive::StateMachineInstance> stateMachine;
  StateMachineReports machineReports;
  // After each advance of the machine and each input event.
  void collectStateMachineEvents();
  void collectStateChanges();
  // A new machine starts with no events and no states seen.
  void resetMachineReports();
  // The machine advanced and applied by 0, and its new states collected.
  void settleMachine();
  int32_t deliverPointer(int32_t kind, float x, float y, int32_t pointerId);

  // The bound view-model instance and its trigger watchers
  // (view_model_access.cpp).
  std::vector<std::unique_ptr<TriggerCounter>> triggerWatchers;
  rive::rcp<rive::ViewModelInstance> viewModelInstance;
  // The value at a slash-separated path, or null.
  rive::ViewModelInstanceValue* findViewModelValue(const char* path) const;
  // Watches the triggers of an instance and of its nested instances to
  // eight levels below it.
  void watchTriggers(rive::ViewModelInstance* instance, int depth);
  void dropTriggerWatchers();

  // Live video (live_video.cpp) and the monitor output (monitor_output.cpp).
  // Declared last: their sources, images and targets go before the render
  // contexts they were made with.
  int32_t startClipSource(uint64_t id, const char* path, uint32_t flags, int32_t assetIndex);
  int32_t startDeckLinkSource(uint64_t id, int32_t device, int32_t assetIndex);
  void updateLiveSources();
  int32_t liveLookReference(uint64_t id, int32_t capture);
  int32_t startMonitor(int32_t device, int32_t mode);
  int32_t startKeyedMonitor(int32_t fillDevice, int32_t mode, int32_t keyDevice, int32_t internalKeying);
  int32_t monitorTestTarget(uint32_t width, uint32_t height);
  bool ensureMonitorTarget(uint32_t width, uint32_t height);
  void renderMonitorFrame();
  uint32_t monitorReadPixels(void* bgra, uint32_t capacity);
  std::unordered_map<uint64_t, LiveBinding> liveBindings;
  MonitorOutput monitor;

  // Onion skins and artboard views (artboard_pictures.cpp).
  // Draws one frame into `target` (on Direct3D 12 through `picture`, then
  // copied into `texture`), cleared to transparent.
  void drawOffscreen(rive::gpu::RenderTargetD3D* target, SharedPicture& picture, ID3D11Texture2D* texture,
                     uint32_t width, uint32_t height, const std::function<void(rive::Renderer&)>& draw);
  // Copies a texture's rows, tightly packed, through `staging` (a staging
  // texture of its size) or, when that is null, one made for the call.
  bool readTexture(ID3D11Texture2D* texture, uint32_t width, uint32_t height, void* bgra,
                   ID3D11Texture2D* staging = nullptr);
  bool prepareOnion(int32_t animationIndex, uint32_t& width, uint32_t& height);
  bool ensureOnionTarget(uint32_t width, uint32_t height);
  uint32_t readOnion(int32_t animationIndex, const double* times, const float* weights, int32_t count, bool composite,
                     void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height);
  HANDLE artboardTexture(uint32_t index, uint32_t width, uint32_t height);
  void drawArtboardViews();
  uint32_t readViewPixels(uint32_t index, void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height);
  OnionState onion;
  std::map<uint32_t, ArtboardView> artboardViews;

 private:
  void initHostBackend();
};

// Checks a host's device; on success the text is empty and `held` holds the
// ID3D11Device reference.
std::string validateHostDevice(IUnknown* device, ComPtr<ID3D11Device>* held);

// Bodies of UlvoScene_CreateEngine, UlvoScene_CreateEngineOnDevice and
// UlvoScene_DestroyEngine.
SceneEngine* createEngine();
SceneEngine* createEngineOnDevice(IUnknown* device, char* error, uint32_t capacity);
void destroyEngine(SceneEngine* engine);

// An animation's rate (0 in the file means 60 here) and its length in seconds.
inline float rateOf(const rive::LinearAnimation& a) { return a.fps() ? float(a.fps()) : 60.0f; }
inline float durationOf(const rive::LinearAnimation& a) { return float(a.duration()) / rateOf(a); }

// A 2D texture of one level and one sample.
D3D11_TEXTURE2D_DESC textureDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind,
                                 UINT misc = 0);
// A BGRA texture the engine draws a picture into beside its own frame.
D3D11_TEXTURE2D_DESC pictureDesc(uint32_t width, uint32_t height, UINT misc = 0);

// Queues a script's message in the engine's log: a scripting log level (2
// error, 1 warning, else output) or the line's letter. A null engine is ignored.
void appendScriptLog(SceneEngine* engine, int level, const char* text, size_t length);
void appendScriptLog(SceneEngine* engine, char letter, const std::string& text);
// A Luau host whose printed lines and errors go to the engine's log; null when
// none could be made. The factory is the import's (a render context or a
// recording session).
rive::rcp<rive::ScriptingVM> makeScriptingVM(SceneEngine* engine, rive::Factory* factory,
                                             size_t memoryLimit = rive::ScriptingVM::kDefaultMemoryLimit);
// Makes every WebAssembly script VM that an import starts on the calling
// thread print and fail into the engine's log (the thread keeps the hook);
// the first call also lets imports start their script modules and gives the
// modules' image decodes the platform decoder.
void installWasmLogCallbacks(SceneEngine* engine);
// Clears the calling thread's hook when this engine installed it (the engine
// is going; a hook on another thread stays, and its callbacks go quiet).
void removeWasmLogCallbacks(const SceneEngine* engine);

// Copies text cut to capacity - 1 bytes with a NUL; nothing for a null buffer
// or capacity 0.
void copyCut(const char* text, char* buffer, uint32_t capacity);

// Process-wide state of the engine's life cycle.
extern std::atomic<uint64_t> leakedEngines;      // engines left unfreed on a lost device
extern std::atomic<uint32_t> badAllocTestValue;  // 1 next DrainScriptLog, 2 next CreateEngineOnDevice throws
// Consumes the bad-allocation test value when it equals `code`.
bool takeBadAllocTest(uint32_t code);
// The kept-views switch read once from ULVO_GFX_KEEP_VIEWS (on unless it starts with '0').
bool keptViewsEnabled();

// Test seam: what makes the engine's own device (D3D11CreateDevice; null restores it).
void setDeviceFactoryForTesting(PFN_D3D11_CREATE_DEVICE factory);
// Test seam: what makes the Direct3D 11 render context during initHostBackend
// in place of the Direct3D 11 backend.
using RenderContextMaker = void (*)(SceneEngine* engine);
void setRenderContextMakerForTesting(RenderContextMaker maker);
// How often the debug layer's exception handler was registered (at most once).
uint32_t debugLayerHandlerRegistrations();

}  // namespace ulvo
