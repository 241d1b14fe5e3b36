// Loading a scene file: the backend choice, the import with its image loader,
// the new artboard and its selection, and the timings of each phase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rive/core_schema.hpp"
#include "rive/factory.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "scene_engine.h"
#include "wic_image.h"
#include "work_queue.h"

namespace ulvo {

namespace {

using Clock = std::chrono::steady_clock;

float msSince(Clock::time_point start) {
  return std::chrono::duration<float, std::milli>(Clock::now() - start).count();
}

// Puts the backend choice back unless the load commits.
struct BackendGuard {
  SceneEngine* engine;
  bool onD3D12;
  rive::gpu::RenderContext* context;
  bool committed = false;
  ~BackendGuard() {
    if (committed) return;
    engine->onD3D12 = onD3D12;
    engine->activeRenderContext = context;
  }
};

std::atomic<uint32_t> g_dumpCounter{0};

void dumpBytes(const uint8_t* bytes, uint32_t size) {
  const char* folder = std::getenv("ULVOSCENE_DUMP_RIV");
  if (!folder) return;
  char path[1024];
  std::snprintf(path, sizeof path, "%s/load_%03u.riv", folder, g_dumpCounter.fetch_add(1));
  FILE* out = std::fopen(path, "wb");
  if (!out) return;
  std::fwrite(bytes, 1, size, out);
  std::fclose(out);
  std::fprintf(stderr, "[ulvoscene] dumped %u bytes to %s\n", size, path);
}

constexpr uint16_t kScriptedDrawable = 603;

// The 13 bytes "ulvo3d_engine" anywhere in the file mark it for the
// deferred recording.
bool holdsMarker(rive::Span<const uint8_t> bytes) {
  static constexpr char kMarker[] = "ulvo3d_engine";
  const uint8_t* end = bytes.data() + bytes.size();
  return std::search(bytes.data(), end, kMarker, kMarker + 13) != end;
}

bool holdsScriptedDrawable(const rive::File& file) {
  for (const rive::Artboard* board : file.artboards())
    for (const rive::Core* object : board->objects())
      if (object && object->isTypeOf(kScriptedDrawable)) return true;
  return false;
}

}  // namespace

int32_t SceneEngine::loadRiv(const uint8_t* bytes, uint32_t size) {
  frameStats.reset();
  if (!bytes || size == 0 || !activeRenderContext) return 2;
  // The bytes become the kept bytes only once they have loaded: a fall-back
  // to Direct3D 11 reloads the kept bytes, which must be a document that loads.
  std::vector<uint8_t> incoming(bytes, bytes + size);

  BackendGuard guard{this, onD3D12, activeRenderContext};
  bool wantD3D12 = false;
  if (hostBackendD3D11 || previewCompatibility || d3d12Lost) {
    wantD3D12 = false;
  } else if (hostBackendD3D12) {
    wantD3D12 = ensureD3D12Interop() != nullptr;
  } else if (tracingWanted) {
    wantD3D12 = interop && interop->rayQueries();
  }
  onD3D12 = wantD3D12;
  activeRenderContext = onD3D12 ? interop->renderContext() : d3d11RenderContext.get();
  if (onD3D12 && !d3d12Picture.made() && outputWidth != 0 &&
      !interop->makeSharedPicture(outputWidth, outputHeight, d3d12Picture))
    std::fputs("[ulvoscene] D3D12: the shared picture could not be made\n", stderr);
  // The render context is the import's factory.
  rive::Factory* factory = activeRenderContext;
  if (!factory) return 2;

  dumpBytes(bytes, size);
  const Clock::time_point start = Clock::now();
  std::fill(std::begin(loadTimings), std::end(loadTimings), 0.0f);

  // Each import gets a Luau host of its own, which its file keeps.
  rive::rcp<rive::ScriptingVM> scriptingVM = makeScriptingVM(this, factory);
  installWasmLogCallbacks(this);
  // Work that the new file's scripts queue while it is imported is theirs:
  // dropping the previous document keeps it.
  const uint64_t importWork = rive::WorkQueue::instance()->nextSequence();
  auto loader = rive::make_rcp<WicImageLoader>();
  const rive::Span<const uint8_t> kept(incoming.data(), incoming.size());
  // A session whose render context is the active one; its imports record.
  // Each import has a loader of its own: a loader's pending images belong to
  // the file it imported, and the plain file may be released.
  struct DeferredImport {
    rive::rcp<rive::File> file;
    std::unique_ptr<rive::cmd::DeferredSession> session;
    rive::rcp<WicImageLoader> loader;
  };
  auto importDeferred = [&](rive::ImportResult* outcome) {
    // The recording answers the scripts' capability questions as the live device would.
    rive::ore::Context* ore = activeRenderContext->oreContext();
    const rive::ore::cmd::ReplayCaps caps =
        ore ? rive::ore::cmd::ReplayCaps::fromContext(*ore) : rive::ore::cmd::ReplayCaps{};
    DeferredImport made{nullptr, std::make_unique<rive::cmd::DeferredSession>(caps), rive::make_rcp<WicImageLoader>()};
    made.session->attachRenderContext(activeRenderContext);
    made.file =
        rive::File::import(kept, made.session.get(), outcome, made.loader, makeScriptingVM(this, made.session.get()));
    if (!made.file || *outcome != rive::ImportResult::success) made = {};
    return made;
  };
  auto installDeferred = [&](std::unique_ptr<rive::cmd::DeferredSession> session) {
    deferredSession = std::move(session);
    rive::cmd::resetDeferredReplayState(replayState);
  };

  // Marked files are imported once, straight through a session.
  rive::ImportResult result = rive::ImportResult::malformed;
  rive::rcp<rive::File> imported;
  bool singleImported = false;
  if (holdsMarker(kept) && !std::getenv("ULVO_NO_SINGLE_IMPORT")) {
    DeferredImport single = importDeferred(&result);
    if (single.session) {
      singleImported = true;
      imported = std::move(single.file);
      loader = std::move(single.loader);
      installDeferred(std::move(single.session));
    }
  }
  if (!singleImported) imported = rive::File::import(kept, factory, &result, loader, scriptingVM);
  loadTimings[0] = msSince(start);
  // The previous instances are dropped below, once their animation time is
  // kept; a plain file draws directly.
  if (imported && result == rive::ImportResult::success && !singleImported) {
    deferredSession.reset();
    replayState.reset();
    if (std::getenv("ULVOSCENE_FORCE_ORE") || holdsScriptedDrawable(*imported)) {
      const Clock::time_point reimport = Clock::now();
      rive::ImportResult again = rive::ImportResult::malformed;
      DeferredImport deferred = importDeferred(&again);
      if (deferred.session) {
        imported = std::move(deferred.file);
        loader = std::move(deferred.loader);
        installDeferred(std::move(deferred.session));
      } else {
        std::fputs("scripted GPU layer: deferred import failed\n", stderr);
      }
      loadTimings[1] = msSince(reimport);
    }
  }
  if (!imported || result != rive::ImportResult::success) return static_cast<int32_t>(result);

  Clock::time_point phase = Clock::now();
  loader->uploadPending(activeRenderContext);
  loadTimings[2] = msSince(phase);

  // The animation's time and the playing flag carry over to the new document.
  const float keptTime = animation ? animation->time() : 0.0f;
  const bool keptPlaying = playing;
  phase = Clock::now();
  dropInstances(importWork);
  loadTimings[3] = msSince(phase);
  file = std::move(imported);
  phase = Clock::now();
  registerFileScripts();
  loadTimings[4] = msSince(phase);

  const Clock::time_point instanceStart = Clock::now();
  makeArtboardInstance();
  keptViewsPending = artboard && prewarmViews;
  prewarmViews = false;
  audioPlaying.store(false);
  rebuildArtboardAudio(true);
  loadTimings[7] = msSince(instanceStart);

  phase = Clock::now();
  selectAnimation(false);
  if (animation) animation->time(std::clamp(keptTime, 0.0f, durationOf(*animation->animation())));
  selectStateMachine();
  loadTimings[8] = msSince(phase);
  phase = Clock::now();
  if (!hasStateMachineInstance()) {
    bindViewModelInstance();
    loadTimings[9] = msSince(phase);
  }
  publishRayTracingState();

  guard.committed = true;
  const bool previousOnD3D12 = guard.onD3D12;
  keptBytes = std::move(incoming);
  if (onD3D12 != previousOnD3D12) clearHostPictures();
  if (previousOnD3D12 && interop) interop->waitIdle();
  playing = keptPlaying && (animation || hasStateMachineInstance());

  if (onD3D12 && interop && d3d12Unhealthy()) {
    fallBackToD3D11();
    return 0;
  }
  phase = Clock::now();
  if (artboard) artboard->advance(0.0f);
  loadTimings[10] = msSince(phase);
  loadTimings[5] = msSince(instanceStart);
  loadTimings[6] = msSince(start);
  return 0;
}

void SceneEngine::bindViewModelInstance() {
  dropTriggerWatchers();
  auto unbind = [this] {
    viewModelInstance = nullptr;
    // The machine holds the artboard's context: it lets go first, so that no
    // path that stops here leaves it with the context the artboard frees.
    if (stateMachine && stateMachine->dataContext()) stateMachine->dataContext(nullptr);
    if (artboard) artboard->bindViewModelInstance(nullptr);
    boundViewModelIndex = -1;
    boundInstanceIndex = -1;
  };
  const rive::Artboard* board = sourceArtboard();
  if (!file || !board || board->viewModelId() >= file->viewModels().size()) {
    unbind();
    return;
  }
  const auto viewModelIndex = static_cast<int32_t>(board->viewModelId());
  if (!viewModelInstance || viewModelIndex != boundViewModelIndex ||
      requestedInstanceIndex != static_cast<uint32_t>(boundInstanceIndex)) {
    unbind();
    rive::ViewModel* viewModel = file->viewModelAt(size_t(viewModelIndex));
    if (!viewModel) return;
    rive::rcp<rive::ViewModelInstance> made;
    if (requestedInstanceIndex < viewModel->instances().size())
      made = file->createViewModelInstanceAt(size_t(viewModelIndex), requestedInstanceIndex);
    if (!made) made = file->createDefaultViewModelInstance(viewModel);
    if (!made) return;
    viewModelInstance = std::move(made);
    boundViewModelIndex = viewModelIndex;
    boundInstanceIndex = static_cast<int32_t>(requestedInstanceIndex);
  }
  if (stateMachine) {
    stateMachine->bindViewModelInstance(viewModelInstance);
  } else {
    artboard->bindViewModelInstance(viewModelInstance);
  }
  watchTriggers(viewModelInstance.get(), 0);
  // The scene runtime keeps no views of nested artboards to build: the wish
  // is consumed with nothing built.
  keptViewsPending = false;
  artboard->advance(0.0f);
}

void SceneEngine::publishRayTracingState() {
  if (!viewModelInstance) return;
  const bool rayTracing = onD3D12 && interop && interop->rayQueries();
  rive::ViewModelInstanceValue* flag = viewModelInstance->propertyValue("ulvoRayTracing");
  if (flag && flag->is<rive::ViewModelInstanceBoolean>())
    static_cast<rive::ViewModelInstanceBoolean*>(flag)->propertyValue(rayTracing);  // notifies only on a change
  rive::ViewModelInstanceValue* level = viewModelInstance->propertyValue("ulvoRayTracingLevel");
  if (level && level->is<rive::ViewModelInstanceNumber>())
    static_cast<rive::ViewModelInstanceNumber*>(level)->propertyValue(rayTracing ? 3.0f : 0.0f);
}

}  // namespace ulvo
