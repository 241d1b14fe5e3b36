// The engine's life cycle: host-device checks with their texts and truncation,
// the bad-allocation test value, losses while the engine is made, teardown and
// the leaked-engine count, the debug layer's messages.
#include <d3d11sdklayers.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "device_loss.h"
#include "scene_engine.h"
#include "test_devices.h"
#include "ulvoscene_core.h"
#include "work_queue.h"

namespace ulvo {
namespace {

using Microsoft::WRL::ComPtr;

// 64 characters long, so a buffer needs 65 bytes to hold it with its terminator. The truncation
// test depends on that length.
const std::string kNoDevice = "No device: UlvoScene_CreateEngineOnDevice needs an ID3D11Device.";

// A COM object that is not a Direct3D device.
struct NotADevice : IUnknown {
  // Knows IUnknown and nothing else, so asking it for an ID3D11Device fails with E_NOINTERFACE, as
  // with any unrelated COM object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the object lives on the test's stack: no Release may ever free
  // it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Returns the text the call wrote. When the caller passes an engine pointer it owns the result and
// has to destroy it; otherwise an engine that was made is destroyed here.
std::string createOnDevice(void* device, uint32_t capacity, UlvoSceneEngine** engine = nullptr) {
  char buffer[256];
  // The fill makes bytes that were never written visible as 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  UlvoSceneEngine* made = UlvoScene_CreateEngineOnDevice(device, buffer, capacity);
  if (engine)
    *engine = made;
  else if (made)
    UlvoScene_DestroyEngine(made);
  // With capacity 0 there is no terminator to rely on, so only the first four bytes are taken, and
  // they show whether anything was written.
  return capacity ? std::string(buffer) : std::string(buffer, 4);
}

TEST(HostDevice, RefusedDevicesAnswerNullWithTheirText) {
  NotADevice notADevice;
  // Made with no creation flags, and so without BGRA support.
  ComPtr<ID3D11Device> noBgra = testing_devices::makeDevice(0);
  // Has BGRA support, so that the feature level is the only thing to refuse.
  ComPtr<ID3D11Device> level10 = testing_devices::makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, D3D_FEATURE_LEVEL_10_1);
  ComPtr<ID3D11Device> removed = testing_devices::makeDevice();
  // Removed before it is handed over, so the creation call has to notice a loss that it did not
  // cause.
  testing_devices::removeDevice(removed.Get());
  struct Case {
    void* device;
    std::string text;
  } cases[] = {
      {nullptr, kNoDevice},
      {&notADevice, "Not an ID3D11Device."},
      {level10.Get(), "The device's feature level is below 11_0."},
      {noBgra.Get(),
       "The device was made without D3D11_CREATE_DEVICE_BGRA_SUPPORT, which the shared BGRA pictures need."},
      {removed.Get(), "The device was already removed (0x887a0005)."},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value, so the null expected below can only have come from the call.
    UlvoSceneEngine* engine = reinterpret_cast<UlvoSceneEngine*>(1);
    EXPECT_EQ(createOnDevice(c.device, 256, &engine), c.text);
    EXPECT_EQ(engine, nullptr) << c.text;
  }
}

TEST(HostDevice, TextIsCutToTheBufferAndAlwaysTerminated) {
  // One byte always goes to the terminator: capacity 1 leaves an empty text, 10 leaves 9
  // characters, and 64 still cuts the last character of the 64. At 65 the text fits.
  struct Case {
    uint32_t capacity;
    std::string text;
  } cases[] = {
      {1, ""}, {10, kNoDevice.substr(0, 9)}, {64, kNoDevice.substr(0, 63)}, {65, kNoDevice}, {256, kNoDevice},
  };
  for (const Case& c : cases) EXPECT_EQ(createOnDevice(nullptr, c.capacity), c.text) << c.capacity;
  EXPECT_EQ(createOnDevice(nullptr, 0), "xxxx");  // capacity 0 writes nothing
  // A null buffer has to be tolerated even when a capacity is given with it.
  EXPECT_EQ(UlvoScene_CreateEngineOnDevice(nullptr, nullptr, 64), nullptr);
}

TEST(HostDevice, AcceptedDeviceGivesAnEngineOnItAndAnEmptyText) {
  ComPtr<ID3D11Device> device = testing_devices::makeDevice();
  UlvoSceneEngine* handle = nullptr;
  EXPECT_EQ(createOnDevice(device.Get(), 256, &handle), "");
  ASSERT_NE(handle, nullptr);
  SceneEngine* engine = SceneEngine::fromHandle(handle);
  // The engine uses the very device the host passed in, not one of its own.
  EXPECT_EQ(engine->device.Get(), device.Get());
  EXPECT_NE(engine->immediateContext, nullptr);
  EXPECT_NE(engine->workOwner, 0u);
  EXPECT_EQ(deviceLostHook.load(), &raiseDeviceLost);
  ASSERT_NE(engine->activeRenderContext, nullptr);
  // A new engine starts on the Direct3D 11 render context, whatever it may switch to at a later
  // load.
  EXPECT_EQ(engine->activeRenderContext, engine->d3d11RenderContext.get());
  EXPECT_EQ(engine->activeAnimationIndex, -1);
  EXPECT_TRUE(engine->runUnsignedScripts);
  EXPECT_EQ(engine->injectedLossSite, 1u);
  UlvoScene_DestroyEngine(handle);
}

TEST(HostDevice, BadAllocationTestValueFailsTheNextCreationOnly) {
  ComPtr<ID3D11Device> device = testing_devices::makeDevice();
  UlvoScene_DebugThrowBadAlloc(1);  // meant for the script log, not for us
  EXPECT_EQ(createOnDevice(device.Get(), 256), "");
  // The value is used up by the creation that fails. It therefore has to be set again for the
  // truncated case, and the creation after that succeeds without a reset.
  UlvoScene_DebugThrowBadAlloc(2);
  UlvoSceneEngine* engine = nullptr;
  EXPECT_EQ(createOnDevice(device.Get(), 256, &engine), "Out of memory while the engine was made.");
  EXPECT_EQ(engine, nullptr);
  UlvoScene_DebugThrowBadAlloc(2);
  // The failure text obeys the capacity too: 8 bytes hold the 7 characters "Out of " and the
  // terminator.
  EXPECT_EQ(createOnDevice(device.Get(), 8), "Out of ");
  EXPECT_EQ(createOnDevice(device.Get(), 256, &engine), "");
  EXPECT_NE(engine, nullptr);
  UlvoScene_DestroyEngine(engine);
  UlvoScene_DebugThrowBadAlloc(0);
}

TEST(HostDevice, HostBackendIsReadExactly) {
  ComPtr<ID3D11Device> device = testing_devices::makeDevice();
  struct Case {
    const char* value;
    bool d3d12, d3d11;
  } cases[] = {{"d3d12", true, false},   {"d3d11", false, true}, {"D3D12", false, false},
               {"d3d12 ", false, false}, {"", false, false},     {nullptr, false, false}};
  // All cases run in one process, so they also show that the variable is read for each engine and
  // not remembered from the first.
  for (const Case& c : cases) {
    if (c.value)
      setenv("ULVO_HOST_BACKEND", c.value, 1);
    else
      unsetenv("ULVO_HOST_BACKEND");
    UlvoSceneEngine* handle = nullptr;
    // Capacity 0, since only the engine matters here and not the text.
    createOnDevice(device.Get(), 0, &handle);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(SceneEngine::fromHandle(handle)->hostBackendD3D12, c.d3d12) << (c.value ? c.value : "unset");
    EXPECT_EQ(SceneEngine::fromHandle(handle)->hostBackendD3D11, c.d3d11) << (c.value ? c.value : "unset");
    UlvoScene_DestroyEngine(handle);
  }
  unsetenv("ULVO_HOST_BACKEND");
}

// A loss while the render context is made: the engine is returned lost, and
// destroying it leaves it allocated and counted.
TEST(EngineLifeCycle, LossWhileMadeGivesALostEngineThatIsLeftUnfreed) {
  ComPtr<ID3D11Device> device = testing_devices::makeDevice();
  // Takes the place of the real maker and raises the loss at the point where the render context
  // would be made.
  setRenderContextMakerForTesting([](SceneEngine*) { raiseDeviceLost(static_cast<int32_t>(0x887A0005u)); });
  UlvoSceneEngine* handle = nullptr;
  testing::internal::CaptureStderr();
  std::string text = createOnDevice(device.Get(), 256, &handle);
  std::string err = testing::internal::GetCapturedStderr();
  // Put back before the first ASSERT, which could leave the test early and let later engines be
  // made with this maker.
  setRenderContextMakerForTesting(nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(text, "The device was lost while the engine was made; it is at state 11.");
  EXPECT_EQ(err,
            "[ulvoscene] the D3D11 device was lost during a call (0x887a0005): the call was unwound; nothing draws "
            "until the engine is made again\n");
  // Taken before the destroy call and used after it, which is valid only because a lost engine is
  // left allocated.
  SceneEngine* engine = SceneEngine::fromHandle(handle);
  EXPECT_TRUE(engine->d3d11Lost);
  EXPECT_TRUE(engine->d3d11NoticePending);
  EXPECT_EQ(pendingDeviceLoss.load(), 0u);

  // The count covers the whole process, so the test compares the difference and not an absolute
  // number.
  uint64_t leaked = UlvoScene_DebugLeakedEngines();
  testing::internal::CaptureStderr();
  UlvoScene_DestroyEngine(handle);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ulvoscene] DestroyEngine on a lost D3D11 device (0x887a0005): the engine was left unfreed on purpose "
            "(its render context, document and 0 design views), not torn down on a dead device\n");
  EXPECT_EQ(UlvoScene_DebugLeakedEngines(), leaked + 1);
  EXPECT_TRUE(engine->d3d11Lost);  // still allocated
  delete engine;                   // the test's own clean-up, for the leak checker
}

TEST(EngineLifeCycle, DestroyIgnoresNullAndCancelsTheEnginesWork) {
  UlvoScene_DestroyEngine(nullptr);
  ComPtr<ID3D11Device> device = testing_devices::makeDevice();
  UlvoSceneEngine* handle = UlvoScene_CreateEngineOnDevice(device.Get(), nullptr, 0);
  ASSERT_NE(handle, nullptr);
  // Reports its cancellation through a flag on the test's stack, so the flag has to outlive the
  // task. Running the task does not touch the flag; only cancelled() sets it.
  struct Waited : rive::WorkTask {
    explicit Waited(bool* cancelled) : cancelledFlag(cancelled) {}
    bool run() override { return true; }
    void cancelled() override { *cancelledFlag = true; }
    bool* cancelledFlag;
  };
  bool cancelled = false;
  {
    // Work enqueued inside this scope belongs to the engine, which is how destroying the engine
    // can pick it out of the shared queue. The block closes the scope before the engine goes.
    rive::WorkOwnerScope owner(SceneEngine::fromHandle(handle)->workOwner);
    rive::WorkQueue::instance()->enqueue(rive::WorkTaskRef::adopt(new Waited(&cancelled)));
  }
  uint64_t leaked = UlvoScene_DebugLeakedEngines();
  UlvoScene_DestroyEngine(handle);
  EXPECT_TRUE(cancelled);
  // A healthy engine is really freed, so the leak count must not move.
  EXPECT_EQ(UlvoScene_DebugLeakedEngines(), leaked);
}

TEST(EngineLifeCycle, OwnDeviceEngineHasADeviceWithBgraSupport) {
  UlvoSceneEngine* handle = UlvoScene_CreateEngine();
  ASSERT_NE(handle, nullptr);
  SceneEngine* engine = SceneEngine::fromHandle(handle);
  ASSERT_TRUE(engine->hasDevice());
  EXPECT_TRUE(engine->device->GetCreationFlags() & D3D11_CREATE_DEVICE_BGRA_SUPPORT);
  EXPECT_EQ(engine->device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  UlvoScene_DestroyEngine(handle);
}

// Own device creation: a debug device that cannot be made falls back to a plain
// one; no device at all leaves an engine without one.
TEST(EngineLifeCycle, OwnDeviceFallsBackFromTheDebugLayerAndReportsNoDevice) {
  // Static because the factory is installed as a plain function: a lambda with captures could not
  // be converted to one.
  static UINT flagsAsked[4];
  static int calls;
  static bool failPlain;
  auto factory = [](IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                    const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdk, ID3D11Device** device,
                    D3D_FEATURE_LEVEL* reached, ID3D11DeviceContext** context) -> HRESULT {
    // The mask keeps the index within the four entries even if the factory is called more often
    // than expected.
    flagsAsked[calls++ & 3] = flags;
    // A debug device is always refused, and a plain one only when the case asks for it. Other
    // requests go to the real D3D11CreateDevice, so the first case ends with a working device.
    if ((flags & D3D11_CREATE_DEVICE_DEBUG) || failPlain) return DXGI_ERROR_SDK_COMPONENT_MISSING;
    return D3D11CreateDevice(adapter, type, software, flags, levels, levelCount, sdk, device, reached, context);
  };
  const std::string kPlain = "D3D debug layer unavailable (install Graphics Tools); creating a plain device\n";
  const std::string kFailed = "Failed to create D3D11 Device\n";
  struct Case {
    bool debug, plainFails;
    std::string err;
    bool hasDevice;
  } cases[] = {{true, false, kPlain, true}, {true, true, kPlain + kFailed, false}, {false, true, kFailed, false}};
  for (const Case& c : cases) {
    calls = 0;
    failPlain = c.plainFails;
    if (c.debug) setenv("ULVOSCENE_D3D_DEBUG", "0", 1);  // any value asks for it
    setDeviceFactoryForTesting(factory);
    testing::internal::CaptureStderr();
    UlvoSceneEngine* handle = UlvoScene_CreateEngine();
    std::string err = testing::internal::GetCapturedStderr();
    // The factory and the variable are put back before the ASSERT below, so an early exit cannot
    // affect later tests.
    setDeviceFactoryForTesting(nullptr);
    unsetenv("ULVOSCENE_D3D_DEBUG");
    ASSERT_NE(handle, nullptr);  // hosts rely on a handle
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(SceneEngine::fromHandle(handle)->hasDevice(), c.hasDevice);
    // With the debug layer asked for there are two attempts, first with the debug flag and then
    // without. Otherwise there is a single plain one, which is not repeated when it fails.
    EXPECT_EQ(calls, c.debug ? 2 : 1);
    EXPECT_EQ(flagsAsked[0], D3D11_CREATE_DEVICE_BGRA_SUPPORT | (c.debug ? UINT(D3D11_CREATE_DEVICE_DEBUG) : 0u));
    if (c.debug) {
      EXPECT_EQ(flagsAsked[1], static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT));
    }
    UlvoScene_DestroyEngine(handle);
  }
}

// No hardware device: the handle is kept (hosts rely on it), the failure is
// printed, and the engine answers as no engine would until it is destroyed.
TEST(EngineLifeCycle, DevicelessEngineKeepsItsHandleAndCanBeDestroyed) {
  SceneEngine* engine = testing_devices::makeDevicelessEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(engine->hasDevice());
  // No device is not the same as a lost device, so this has to answer false without a device to
  // ask.
  EXPECT_FALSE(engine->checkDeviceRemoved());
  uint64_t leaked = UlvoScene_DebugLeakedEngines();
  UlvoScene_DestroyEngine(engine->handle());
  // With no dead device to protect, the engine is freed in the usual way and not left behind.
  EXPECT_EQ(UlvoScene_DebugLeakedEngines(), leaked);
}

// The debug layer's messages are printed by an exception handler registered
// once per process, and each message only once however many exceptions come.
TEST(DebugLayer, HandlerIsRegisteredOnceAndEachMessageIsPrintedOnce) {
  setenv("ULVOSCENE_D3D_DEBUG", "", 1);
  UlvoSceneEngine* first = UlvoScene_CreateEngine();
  // The second engine is there to show that registration is not repeated for each engine.
  UlvoSceneEngine* second = UlvoScene_CreateEngine();
  unsetenv("ULVOSCENE_D3D_DEBUG");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(debugLayerHandlerRegistrations(), 1u);

  ComPtr<ID3D11InfoQueue> queue;  // the last engine's queue is the one printed
  ASSERT_EQ(SceneEngine::fromHandle(second)->device.As(&queue), S_OK);
  queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_ERROR, FALSE);  // we raise the exceptions ourselves
  queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_CORRUPTION, FALSE);
  queue->AddApplicationMessage(D3D11_MESSAGE_SEVERITY_WARNING, "first message");
  // The 0 puts this handler at the end of the chain, after the one that prints. It then resumes
  // execution; without it the breakpoint would go unhandled and end the test process.
  PVOID resume = AddVectoredExceptionHandler(0, [](PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_EXECUTION; });
  testing::internal::CaptureStderr();
  // The first exception prints the first message. The second finds one new message and prints only
  // that, and the third finds nothing new.
  RaiseException(EXCEPTION_BREAKPOINT, 0, 0, nullptr);
  queue->AddApplicationMessage(D3D11_MESSAGE_SEVERITY_WARNING, "second message");
  RaiseException(EXCEPTION_BREAKPOINT, 0, 0, nullptr);
  RaiseException(EXCEPTION_BREAKPOINT, 0, 0, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // Removed at once, because it would swallow every later exception in the process that reached
  // it.
  RemoveVectoredExceptionHandler(resume);
  EXPECT_EQ(err, "[d3d] first message\n[d3d] second message\n");
  UlvoScene_DestroyEngine(first);
  UlvoScene_DestroyEngine(second);
}

}  // namespace
}  // namespace ulvo
