// The engine's life cycle: its own device or a validated host device, the debug
// layer's message printing, and teardown.
#include "scene_engine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <d3d11sdklayers.h>
#include <errhandlingapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "device_loss.h"
#include "work_queue.h"

namespace ulvo {

// Creates, checks and destroys engines, and holds the process-wide state they share. An engine
// gets its device from the factory or takes a host's device that passed validateHostDevice. Both
// constructors lead to initHostBackend, which makes the render context or notes a loss met on the
// way. destroyEngine takes a working engine apart but leaves one with a lost device in memory. For
// the debug layer, one exception handler per process prints the messages of the latest info queue.
std::atomic<uint64_t> leakedEngines{0};
std::atomic<uint32_t> badAllocTestValue{0};

namespace {

std::atomic<bool> g_keptViews{true};
// Each way of making an engine has its own flag. A process that uses both reads the variable
// twice, and the later reading counts.
std::once_flag g_keptViewsOnceOwnDevice;
std::once_flag g_keptViewsOnceHostDevice;

PFN_D3D11_CREATE_DEVICE g_createDevice = D3D11CreateDevice;
RenderContextMaker g_renderContextMaker = nullptr;

// The info queue of the last engine made with the debug layer, and how many of
// its messages (counted over its whole life, discarded ones included) have been
// printed, so that each message is printed once however often the handler runs.
ID3D11InfoQueue* g_infoQueue = nullptr;
std::atomic<uint64_t> g_messagesPrinted{0};
std::once_flag g_handlerOnce;
std::atomic<uint32_t> g_handlerRegistrations{0};

void readKeptViews(std::once_flag& once) {
  std::call_once(once, [] {
    const char* value = std::getenv("ULVO_GFX_KEEP_VIEWS");
    // Only a leading '0' turns the switch off: "0" does, while "false", an empty value or an unset
    // variable leaves it on.
    g_keptViews.store(!(value && value[0] == '0'));
  });
}

// The debug layer breaks into the debugger on corruption and error messages; the
// resulting exception is where they get printed.
LONG printD3DMessages(PEXCEPTION_POINTERS) {
  // A vectored handler sees exceptions from the whole process, so it often runs with no queue held
  // and then just flushes stderr.
  ID3D11InfoQueue* queue = g_infoQueue;
  if (queue) {
    UINT64 stored = queue->GetNumStoredMessages();
    UINT64 discarded = queue->GetNumMessagesDiscardedByMessageCountLimit();
    UINT64 printed = g_messagesPrinted.load();
    for (UINT64 i = 0; i < stored; ++i) {
      // discarded + i is the message's number over the queue's life. With 10 discarded, 5 stored
      // and 12 printed, numbers 10 and 11 are skipped, 12 to 14 are printed, and the count becomes
      // 15.
      if (discarded + i < printed) continue;
      SIZE_T size = 0;
      if (FAILED(queue->GetMessage(i, nullptr, &size)) || size == 0) continue;
      // The first GetMessage call gave just the size. The buffer is made of 64-bit words so that
      // the message structure is aligned; 70 bytes round up to 9 words.
      std::vector<uint64_t> bytes((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
      auto* message = reinterpret_cast<D3D11_MESSAGE*>(bytes.data());
      if (SUCCEEDED(queue->GetMessage(i, message, &size)) && message->pDescription)
        std::fprintf(stderr, "[d3d] %s\n", message->pDescription);
    }
    g_messagesPrinted.store(std::max(printed, discarded + stored));
  }
  std::fflush(stderr);
  // The handler only prints. The exception goes on to the debugger or the next handler.
  return EXCEPTION_CONTINUE_SEARCH;
}

void holdInfoQueue(ID3D11Device* device) {
  // The global owns one reference, so the former engine's queue is released before another takes
  // its place.
  if (g_infoQueue) {
    g_infoQueue->Release();
    g_infoQueue = nullptr;
  }
  ID3D11InfoQueue* queue = nullptr;
  if (FAILED(device->QueryInterface(__uuidof(ID3D11InfoQueue), reinterpret_cast<void**>(&queue))) || !queue) return;
  static std::once_flag atExit;
  std::call_once(atExit, [] {
    std::atexit([] {
      // The pointer becomes null before the release, so an exception during exit finds no queue.
      if (ID3D11InfoQueue* held = std::exchange(g_infoQueue, nullptr)) held->Release();
    });
  });
  queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_CORRUPTION, TRUE);
  queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_ERROR, TRUE);
  // A new queue numbers its messages from 0. A count left from the former queue would hide its
  // first messages, so it is cleared before the queue is published.
  g_messagesPrinted.store(0);
  g_infoQueue = queue;
  // Each registration would add another call of the handler per exception, so it happens once per
  // process and later engines just swap the queue.
  std::call_once(g_handlerOnce, [] {
    if (AddVectoredExceptionHandler(1, printD3DMessages)) g_handlerRegistrations.fetch_add(1);
  });
}

}  // namespace

bool keptViewsEnabled() { return g_keptViews.load(); }

bool takeBadAllocTest(uint32_t code) {
  uint32_t expected = code;
  // Only a matching value is consumed, and just once: asking for 2 while 1 is set leaves the 1. A
  // failed exchange writes into `expected`, which is why the code is copied first.
  return badAllocTestValue.compare_exchange_strong(expected, 0);
}

void setRenderContextMakerForTesting(RenderContextMaker maker) { g_renderContextMaker = maker; }

void setDeviceFactoryForTesting(PFN_D3D11_CREATE_DEVICE factory) {
  g_createDevice = factory ? factory : D3D11CreateDevice;
}

uint32_t debugLayerHandlerRegistrations() { return g_handlerRegistrations.load(); }

void appendScriptLog(SceneEngine* engine, int level, const char* text, size_t length) {
  // A null text is logged as an empty line, whatever length came with it.
  if (engine) engine->scriptLog->append(ScriptLog::letterOf(level), text ? text : "", text ? length : 0);
}

void appendScriptLog(SceneEngine* engine, char letter, const std::string& text) {
  if (engine) engine->scriptLog->append(letter, text);
}

void copyCut(const char* text, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return;
  // With capacity 5, "device" becomes "devi" and the NUL. The text must not be null, since strlen
  // reads it.
  size_t length = std::min<size_t>(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

SceneEngine::SceneEngine() : workOwner(rive::newWorkOwner()) {
  const bool debugLayer = std::getenv("ULVOSCENE_D3D_DEBUG") != nullptr;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  auto create = [&](UINT flags) {
    // Feature level 11_0 is the only one offered, so hardware below it fails here.
    // ReleaseAndGetAddressOf lets the same lambda run a second time.
    return g_createDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, &level, 1, D3D11_SDK_VERSION,
                          device.ReleaseAndGetAddressOf(), nullptr, immediateContext.ReleaseAndGetAddressOf());
  };
  HRESULT hr = create(D3D11_CREATE_DEVICE_BGRA_SUPPORT | (debugLayer ? D3D11_CREATE_DEVICE_DEBUG : 0));
  // The debug flag fails where the SDK layers are not installed, so one more try is made without
  // it. If that fails too, the general failure branch below handles it.
  if (FAILED(hr) && debugLayer) {
    std::fputs("D3D debug layer unavailable (install Graphics Tools); creating a plain device\n", stderr);
    hr = create(D3D11_CREATE_DEVICE_BGRA_SUPPORT);
    if (SUCCEEDED(hr)) {
      // This branch returns before holdInfoQueue, since a plain device has no info queue to hold.
      initHostBackend();
      return;
    }
  }
  if (FAILED(hr)) {
    std::fputs("Failed to create D3D11 Device\n", stderr);
    device.Reset();
    immediateContext.Reset();
    return;
  }
  if (debugLayer) holdInfoQueue(device.Get());
  initHostBackend();
}

SceneEngine::SceneEngine(ComPtr<ID3D11Device> hostDevice)
    : workOwner(rive::newWorkOwner()), device(std::move(hostDevice)) {
  // A device has a single immediate context, so the engine works on the very one the host uses.
  // The device must not be null here.
  device->GetImmediateContext(immediateContext.ReleaseAndGetAddressOf());
  initHostBackend();
}

// The playback device calls into the engine from its own thread: it stops first.
SceneEngine::~SceneEngine() {
  stopAudioDevice();
  removeWasmLogCallbacks(this);
}

void SceneEngine::initHostBackend() {
  // The hook is set before the context is made, so that a loss during that work can end in the
  // catch below.
  deviceLostHook.exchange(raiseDeviceLost);
  try {
    CurrentEngineScope current(this);
    if (g_renderContextMaker)
      g_renderContextMaker(this);
    else
      d3d11RenderContext = rive::gpu::RenderContextD3DImpl::makeContextOnDevice(device, immediateContext);
  } catch (const DeviceLostUnwind& unwind) {
    noteUnwound(this, unwind.result);
    // activeRenderContext stays null on this path, which makes drawFrame draw nothing.
    return;
  }
  // A plain pointer without ownership: d3d11RenderContext keeps the object alive.
  activeRenderContext = d3d11RenderContext.get();
  const char* backend = std::getenv("ULVO_HOST_BACKEND");
  // Only the wish is recorded here; the context just made is a Direct3D 11 one either way. The
  // match is exact, so "D3D12" sets neither flag.
  hostBackendD3D12 = backend && std::strcmp(backend, "d3d12") == 0;
  hostBackendD3D11 = backend && std::strcmp(backend, "d3d11") == 0;
}

std::string validateHostDevice(IUnknown* device, ComPtr<ID3D11Device>* held) {
  if (!device) return "No device: UlvoScene_CreateEngineOnDevice needs an ID3D11Device.";
  // The reference stays local until the last check has passed, so a refusal leaves `held`
  // untouched and releases it on return.
  ComPtr<ID3D11Device> d3d;
  if (FAILED(device->QueryInterface(__uuidof(ID3D11Device), reinterpret_cast<void**>(d3d.GetAddressOf()))) || !d3d)
    return "Not an ID3D11Device.";
  if (d3d->GetFeatureLevel() < D3D_FEATURE_LEVEL_11_0) return "The device's feature level is below 11_0.";
  if (!(d3d->GetCreationFlags() & D3D11_CREATE_DEVICE_BGRA_SUPPORT))
    return "The device was made without D3D11_CREATE_DEVICE_BGRA_SUPPORT, which the shared BGRA pictures need.";
  HRESULT removed = d3d->GetDeviceRemovedReason();
  // Failure codes are negative as HRESULT, and S_OK is 0. The cast through uint32_t below keeps
  // the printed code at eight hex digits.
  if (removed < 0) {
    char text[96];
    std::snprintf(text, sizeof text, "The device was already removed (0x%08lx).",
                  static_cast<unsigned long>(static_cast<uint32_t>(removed)));
    return text;
  }
  *held = std::move(d3d);
  return {};
}

SceneEngine* createEngine() {
  readKeptViews(g_keptViewsOnceOwnDevice);
  return new SceneEngine();
}

SceneEngine* createEngineOnDevice(IUnknown* device, char* error, uint32_t capacity) {
  if (takeBadAllocTest(2)) throw std::bad_alloc();
  // The buffer is emptied first, so a success without a loss leaves an empty text and not what the
  // caller had in it.
  copyCut("", error, capacity);
  ComPtr<ID3D11Device> held;
  std::string refusal = validateHostDevice(device, &held);
  if (!refusal.empty()) {
    copyCut(refusal.c_str(), error, capacity);
    return nullptr;
  }
  readKeptViews(g_keptViewsOnceHostDevice);
  auto* engine = new SceneEngine(std::move(held));
  // Here the text is set and the engine is still returned. A caller must tell a refusal by the
  // null result, not by the text, and still has to destroy this engine.
  if (engine->d3d11Lost) copyCut("The device was lost while the engine was made; it is at state 11.", error, capacity);
  return engine;
}

void destroyEngine(SceneEngine* engine) {
  // The recorded flag decides; the device is not polled again here. The engine must not be null.
  if (engine->d3d11Lost) {
    // Tearing down on a dead device can hang or crash in the driver; the
    // memory stays allocated for the rest of the process instead.
    leakedEngines.fetch_add(1);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(engine);  // left on purpose, with all it holds: no leak to report
#endif
    std::fprintf(stderr,
                 "[ulvoscene] DestroyEngine on a lost D3D11 device (0x%08lx): the engine was left unfreed on purpose "
                 "(its render context, document%s and %zu design views), not torn down on a dead device\n",
                 // Design views (textures of other artboards) are not kept yet.
                 static_cast<unsigned long>(engine->lossResult), engine->file ? ", scripts" : "",
                 static_cast<size_t>(0));
    return;
  }
  if (engine->interop) engine->interop->waitIdle();
  // The document's objects go while the render contexts and the device are still whole, after the
  // Direct3D 12 work has come to rest.
  engine->dropInstances();
  delete engine;
}

}  // namespace ulvo
