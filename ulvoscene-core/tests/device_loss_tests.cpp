// Device loss: the injection codes and their sites, the notices and states,
// the backend counters, and the Direct3D 12 fall-back over a fake interop
// device that keeps the interop's contract (shared pictures on the engine's
// device, a fence that submits advance, removal and hang).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "device_loss.h"
#include "rive/renderer/d3d/d3d_check.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include "test_scenes.h"

namespace ulvo {
namespace {

using Microsoft::WRL::ComPtr;
using namespace testing_scenes;

// Both values are the standard DXGI codes for a removed and a hung device. They are kept unsigned
// here, so comparisons with an HRESULT or a signed reason need a cast.
constexpr uint32_t kRemoved = 0x887A0005u, kHung = 0x887A0006u;
// Compared with the whole captured stderr, so a second copy of the line or any other output fails
// the test as well.
const std::string kUnwindLine =
    "[ulvoscene] the D3D11 device was lost during a call (0x887a0005): the call was unwound; nothing draws until "
    "the engine is made again\n";

// The engine makes and destroys this object itself, through the installed maker, so a test usually
// sees it only from outside. That is why the counters and switches are static: they can be set
// before an instance exists and read after it is gone. The fence is just two numbers, the last
// submitted value and the last completed one.
class FakeInterop : public D3D12Interop {
 public:
  explicit FakeInterop(ID3D11Device* device)
      : m_device(device), m_context(std::make_unique<rivetest::RecordingBackend>()) {
    ++made;
  }
  ~FakeInterop() override {
    // Counted before the report below, and the thread is joined, so once the destructor returns
    // the report has been made in full.
    ++destroyed;
    // As a lost device's pipeline worker does, on its own thread, when the
    // compile it was running fails.
    if (reportLossWhenDestroyed) std::thread([] { rive::gpu::isDeviceLostResult(int32_t(kRemoved)); }).join();
  }
  bool rayQueries() const override { return fakeRayQueries; }
  // Its render context records what it is given and draws nothing.
  rive::gpu::RenderContext* renderContext() override { return &m_context; }
  void beginFrame() override { ++framesBegun; }
  // The recording target lives only for this call and takes nothing but its size from the picture.
  // The picture's texture is never drawn into, so tests on this fake can check the size of a
  // read-back but not its colours.
  void flushRenderContext(SharedPicture* picture) override {
    rive::gpu::RenderContext::FlushResources resources;
    rivetest::RecordingRenderTarget target(picture->width, picture->height);
    resources.renderTarget = &target;
    m_context.flush(resources);
    ++flushes;
  }
  // Each submit measures 2 ms of GPU time (ticks of 1 MHz) in its slot.
  void submitFrame(SharedPicture*) override {
    ++m_submitted;
    // While the fence is held the completed value stays behind. Letting go does not move it by
    // itself; the next submit does, in one jump: with submit 1 held and submit 2 not, the
    // completed value goes from 0 straight to 2.
    if (!holdFence) m_completed = m_submitted;
    // With a zero frequency no slot is written, which gives a test frames without GPU times.
    if (timestampFrequency) {
      // The slot is picked by fence value, so it is reused after kTimestampSlots submits. Submit
      // 3, for example, begins at tick 3000 and ends at 5000: 2000 ticks of 1 MHz, or 2 ms.
      TimestampSlot& slot = timestampRing[m_submitted % kTimestampSlots];
      slot = {m_submitted, frameTag, true, 1000 * m_submitted, 1000 * m_submitted + 2000};
    }
  }
  void queueD3D11Wait(ID3D11DeviceContext*) override {}
  // Answers at once instead of blocking, so a held fence shows up as a failed wait and cannot
  // stall the test run.
  bool waitFrameFence(uint64_t value) override { return m_completed >= value; }
  bool waitIdle() override { return !m_removed; }
  uint64_t lastSubmitted() const override { return m_submitted; }
  uint64_t completedFenceValue() const override { return m_completed; }
  bool isDeviceRemoved() override { return m_removed || m_hung; }
  // A hang takes precedence when both flags are set.
  HRESULT deviceRemovedReason() override { return m_hung ? HRESULT(kHung) : m_removed ? HRESULT(kRemoved) : S_OK; }
  // The texture is a real one on the engine's own Direct3D 11 device. If its creation fails, the
  // picture's width and height keep their former values, but the texture it held has been
  // released.
  bool makeSharedPicture(uint32_t width, uint32_t height, SharedPicture& picture) override {
    const D3D11_TEXTURE2D_DESC desc = textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                                  D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    if (FAILED(m_device->CreateTexture2D(&desc, nullptr, picture.texture11.ReleaseAndGetAddressOf()))) return false;
    picture.width = width, picture.height = height;
    return true;
  }
  // Borrows the shared picture's creation. The local picture ends with this call, and the
  // reference assigned to the caller's pointer keeps the texture alive. Only successful creations
  // are counted.
  bool makeUploadTexture(uint32_t width, uint32_t height, ComPtr<IUnknown>& texture) override {
    SharedPicture picture;
    if (!makeSharedPicture(width, height, picture)) return false;
    texture = picture.texture11;
    ++uploadTextures;
    return true;
  }
  void uploadPixels(IUnknown*, const uint8_t*, uint32_t) override { ++uploads; }
  // The result carries the size alone and has no tie to the upload texture passed in.
  rive::rcp<rive::gpu::Texture> wrapUploadTexture(IUnknown*, uint32_t width, uint32_t height) override {
    return rive::make_rcp<rivetest::RecordingTexture>(width, height, 1);
  }
  // Only sets a flag. Nothing is told to the engine, which finds out when it next asks about the
  // device.
  void debugLoseDevice() override { m_removed = true; }
  void hang() { m_hung = true; }

  // Shared by all instances and kept from test to test. The fixture resets made, destroyed and the
  // two switches, but a test that reads the other counters has to zero them itself.
  static inline int made = 0, destroyed = 0, framesBegun = 0, flushes = 0, uploadTextures = 0, uploads = 0;
  static inline bool fakeRayQueries = false, reportLossWhenDestroyed = false;

 private:
  // Borrowed without a reference, so the device has to outlive the fake.
  ID3D11Device* m_device;
  rive::gpu::RenderContext m_context;
  uint64_t m_submitted = 0, m_completed = 0;
  bool m_removed = false, m_hung = false;
};

// Leaves the reason text alone, since it is for the case where no interop can be made.
std::unique_ptr<D3D12Interop> makeFake(ID3D11Device* device, std::string*) {
  return std::make_unique<FakeInterop>(device);
}
// The null result together with the text is what the engine turns into its "D3D12 unavailable"
// line.
std::unique_ptr<D3D12Interop> refuse(ID3D11Device*, std::string* reason) {
  *reason = "no adapter with Direct3D 12";
  return nullptr;
}

// Engines made while ULVO_HOST_BACKEND has a value, with the fake interop.
class D3D12Backend : public ::testing::Test {
 protected:
  // The maker, the fake's statics and the pending loss are process-wide, so whatever an earlier
  // test left in them would otherwise reach this one. The maker has to be in place before an
  // engine first looks for an interop.
  void SetUp() override {
    setD3D12InteropMakerForTesting(makeFake);
    FakeInterop::made = FakeInterop::destroyed = 0;
    FakeInterop::fakeRayQueries = FakeInterop::reportLossWhenDestroyed = false;
    pendingDeviceLoss.store(0);
  }
  // Runs after the test body's locals are gone, so engines held there are destroyed while the fake
  // maker is still installed. The environment is cleared again here in case it was left set.
  void TearDown() override {
    setD3D12InteropMakerForTesting(nullptr);
    unsetenv("ULVO_HOST_BACKEND");
    pendingDeviceLoss.store(0);
  }
  // The variable is set only around the construction. The engine therefore has to pick up its wish
  // while it is made, and other engines in the same test do not inherit it.
  static std::unique_ptr<Engine> engineWith(const char* backend) {
    setenv("ULVO_HOST_BACKEND", backend, 1);
    auto engine = std::make_unique<Engine>();
    unsetenv("ULVO_HOST_BACKEND");
    return engine;
  }
  // An engine on Direct3D 12 with an 8 × 8 output and the test scene loaded,
  // the lines of its interop taken off stderr.
  static std::unique_ptr<Engine> loadedOnD3D12() {
    // The checks in this helper are EXPECT and not ASSERT because gtest's ASSERT macros return
    // without a value, which a function with a result cannot do.
    auto engine = engineWith("d3d12");
    EXPECT_NE(UlvoScene_GetSharedTextureHandle(*engine, 8, 8), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine->load(scene()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(UlvoScene_GetBackend(*engine), 12);
    return engine;
  }
};

TEST(InjectedLoss, CodesArmTheirModeAndSite) {
  // A code carries both a mode and a site. In this table the codes below 10 are the mode itself at
  // site 1. Above that the last digit is the site: 12 gives mode 1 at site 2, 16 mode 1 at site 6,
  // 21 mode 2 at site 1 and 35 mode 2 at site 5. Code 0 also puts the site back to 1.
  struct Case {
    int32_t code;
    uint32_t mode, site;
  } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {7, 7, 1}, {12, 1, 2}, {16, 1, 6}, {21, 2, 1}, {35, 2, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new engine for each code, so that no case passes on what the one before it armed.
    Engine engine;
    UlvoScene_DebugInjectD3D11Loss(engine, c.code);
    EXPECT_EQ(engine->injectedLossMode, c.mode);
    EXPECT_EQ(engine->injectedLossSite, c.site);
  }
}

// Where an armed loss unwinds and what the engine reports afterwards.
TEST(InjectedLoss, UnwindsTheCallMarksTheEngineAndNoticesOnce) {
  struct Case {
    const char* name;
    int32_t code;
    bool viaReset;  // site 2: UlvoScene_ResetArtboard, else UlvoScene_Render
  } cases[] = {
      {"render, once", 1, false}, {"render, twice", 21, false}, {"reset", 12, true}, {"reset, twice", 22, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 8, 8), nullptr);
    ASSERT_EQ(engine.load(scene()), 0);
    // Armed after the load, so that the loss strikes in the call under test.
    UlvoScene_DebugInjectD3D11Loss(engine, c.code);
    testing::internal::CaptureStderr();
    // The reset reports the unwound call through its result; for the render, the checks below on
    // state, reason and notice have to tell.
    if (c.viaReset)
      EXPECT_EQ(UlvoScene_ResetArtboard(engine), -1);
    else
      UlvoScene_Render(engine);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnwindLine) << "one line, however often it was raised";
    // The call has consumed the loss. A value left here is process-wide and could be taken for a
    // loss of another engine.
    EXPECT_EQ(pendingDeviceLoss.load(), 0u);
    EXPECT_EQ(UlvoScene_GetDeviceLostState(engine), 11);
    EXPECT_EQ(UlvoScene_GetDeviceLostReason(engine), int32_t(kRemoved));
    // Notice 2 stands for the Direct3D 11 loss, and taking it clears it, so the second call
    // answers 0. The state of 11 is not cleared by this.
    EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(engine), 2);
    EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(engine), 0);
    // Lost for good: the refused exports answer neutral, the others from memory.
    EXPECT_EQ(engine.load(scene()), -1);
    EXPECT_EQ(UlvoScene_Advance(engine, 0.1), 0);
    EXPECT_EQ(UlvoScene_GetSharedTextureHandle(engine, 8, 8), nullptr);
    // Still answered from the document loaded before the loss; the refused load just above did not
    // replace it.
    EXPECT_EQ(UlvoScene_GetAnimationCount(engine), 1u);
    // With a null buffer this call asks for the size needed. A working 8 × 8 output would answer 8
    // * 8 * 4 = 256.
    EXPECT_EQ(UlvoScene_ReadPixels(engine, nullptr, 0, nullptr, nullptr), 0u);
  }
}

TEST(InjectedLoss, ADisarmedOrElsewhereArmedLossDoesNothing) {
  Engine engine;
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 8, 8), nullptr);
  UlvoScene_DebugInjectD3D11Loss(engine, 1);
  // Code 0 takes back the loss armed on the line above, so the render that follows must go
  // through.
  UlvoScene_DebugInjectD3D11Loss(engine, 0);
  UlvoScene_Render(engine);
  UlvoScene_DebugInjectD3D11Loss(engine, 13);  // the monitor frame, which never runs here
  UlvoScene_Render(engine);
  EXPECT_EQ(UlvoScene_GetDeviceLostState(engine), 0);
  EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(engine), 0);
}

TEST(DeviceLoss, TheLostHandlerOutsideACallAndTheCounters) {
  // An arbitrary marker: called outside an engine call, the handler has to leave the pending value
  // as it finds it.
  pendingDeviceLoss.store(0x1234);
  EXPECT_EQ(UlvoScene_DebugCallLostHandler(), 1);
  EXPECT_EQ(pendingDeviceLoss.load(), 0x1234u);
  pendingDeviceLoss.store(0);
  uint64_t counters[40];
  // Filled with ones so that an untouched entry can be told from a counter of zero. With a
  // capacity of 4, entry 4 must still hold the fill.
  std::fill(std::begin(counters), std::end(counters), ~0ull);
  EXPECT_EQ(UlvoScene_BackendCounters(counters, 4), 4u);
  EXPECT_EQ(counters[4], ~0ull);
  // The result is the number written, not the capacity: 40 entries are offered and 19 are filled.
  EXPECT_EQ(UlvoScene_BackendCounters(counters, 40), 19u);
  EXPECT_EQ(UlvoScene_BackendCounters(nullptr, 40), 0u);
  EXPECT_EQ(UlvoScene_BackendCounters(counters, 0), 0u);
  // A null engine has to be accepted by these exports, each of which answers with its neutral
  // value.
  EXPECT_EQ(UlvoScene_GetBackend(nullptr), 11);
  EXPECT_EQ(UlvoScene_GetDeviceLostState(nullptr), 0);
  EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(nullptr), 0);
  EXPECT_EQ(UlvoScene_DebugIdleD3D12(nullptr), -1);
}

TEST_F(D3D12Backend, InteropMadeOnceAndItsAbsenceReportedOnce) {
  // Replaces the maker that SetUp installed, before the engine makes its first attempt.
  setD3D12InteropMakerForTesting(refuse);
  auto engine = engineWith("d3d12");
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine->load(scene()), 0);
  EXPECT_EQ(engine->load(scene()), 0);
  EXPECT_EQ(UlvoScene_CanTrace(*engine), 0);
  // The capture spans two loads and a CanTrace. Since the comparison is exact, a second report in
  // any of the three would fail it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ulvoscene] D3D12 unavailable: no adapter with Direct3D 12\n");
  EXPECT_EQ(UlvoScene_GetBackend(*engine), 11);
  EXPECT_EQ(UlvoScene_DebugIdleD3D12(*engine), -1);

  // "d3d11" holds the engine on Direct3D 11 without trying.
  setD3D12InteropMakerForTesting(makeFake);
  auto held = engineWith("d3d11");
  EXPECT_EQ(UlvoScene_CanTrace(*held), 0);
  // The refusing maker creates no fake, so the count is still at the zero from SetUp and would
  // show an attempt by the held engine.
  EXPECT_EQ(FakeInterop::made, 0);
  // Other spellings set neither wish.
  for (const char* value : {"D3D12", "d3d12 "}) {
    auto other = engineWith(value);
    EXPECT_FALSE((*other)->hostBackendD3D12);
    EXPECT_FALSE((*other)->hostBackendD3D11);
  }
}

TEST_F(D3D12Backend, TracingWantedUsesTheInteropOnlyWithRayQueries) {
  for (bool rays : {false, true}) {
    SCOPED_TRACE(rays);
    FakeInterop::fakeRayQueries = rays;
    Engine engine;
    // The environment variable plays no part here; the wish for tracing alone makes the engine
    // look for an interop.
    UlvoScene_SetTracingWanted(engine, 1);
    testing::internal::CaptureStderr();
    // The interop is made in both passes, as the "ready" line shows. Without ray queries it is not
    // used, and the load below stays on Direct3D 11.
    EXPECT_EQ(UlvoScene_CanTrace(engine), rays ? 1 : 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[ulvoscene] D3D12 ready (ray queries ") + (rays ? "on" : "off") + ")\n");
    EXPECT_EQ(engine.load(scene()), 0);
    EXPECT_EQ(UlvoScene_GetBackend(engine), rays ? 12 : 11);
    // Takes effect through the load that follows, which also moves an engine already on Direct3D
    // 12 back to Direct3D 11.
    UlvoScene_SetPreviewCompatibility(engine, 1);
    EXPECT_EQ(engine.load(scene()), 0);
    EXPECT_EQ(UlvoScene_GetBackend(engine), 11) << "preview compatibility holds it on Direct3D 11";
  }
}

// A lost Direct3D 12 device: the next render falls back, reloads the file on
// Direct3D 11 and plays on; the engine never makes an interop again.
TEST_F(D3D12Backend, ALostDirect3D12DeviceFallsBackAndReloads) {
  for (bool hang : {false, true}) {
    SCOPED_TRACE(hang ? "hung" : "removed");
    auto engine = engineWith("d3d12");
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(*engine, 16, 16), nullptr);
    testing::internal::CaptureStderr();
    // Two artboards give the reloaded file a count that can be checked after the fall-back.
    ASSERT_EQ(engine->load(scene({.artboards = 2})), 0);
    EXPECT_EQ(UlvoScene_GetBackend(*engine), 12);
    EXPECT_TRUE((*engine)->d3d12Picture.made());
    UlvoScene_Render(*engine);
    // A null buffer asks for the size: 16 * 16 * 4 = 1024 bytes, which the real read below must
    // then deliver.
    EXPECT_EQ(UlvoScene_ReadPixels(*engine, nullptr, 0, nullptr, nullptr), 16u * 16 * 4);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    EXPECT_EQ(UlvoScene_ReadPixels(*engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
    EXPECT_EQ(UlvoScene_DebugIdleD3D12(*engine), 1);
    EXPECT_EQ(UlvoScene_GetDeviceLostReason(*engine), 0);

    // The hang is a method of the fake, so the interop is cast back to it. That holds because the
    // fixture's maker made it.
    if (hang)
      static_cast<FakeInterop*>((*engine)->interop.get())->hang();
    else
      UlvoScene_DebugLoseD3D12Device(*engine);
    EXPECT_EQ(UlvoScene_GetDeviceLostReason(*engine), int32_t(hang ? kHung : kRemoved)) << "read, not acted on";
    // This render is where the loss is acted on: the interop goes, the file is loaded again on
    // Direct3D 11, and the notice is set.
    UlvoScene_Render(*engine);
    const std::string lines = testing::internal::GetCapturedStderr();
    // Searched for instead of compared whole, because the capture began before the load and holds
    // the interop's other lines too.
    EXPECT_NE(lines.find(std::string("[ulvoscene] the D3D12 device was lost (") + (hang ? "0x887a0006" : "0x887a0005") +
                         "): drawing on D3D11 for this session\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(UlvoScene_GetBackend(*engine), 11);
    EXPECT_EQ(UlvoScene_GetDeviceLostState(*engine), 12);
    EXPECT_EQ(UlvoScene_GetArtboardCount(*engine), 2u) << "the file was reloaded";
    // Equal counts mean that the lost interop is gone and that no other is alive in its place.
    EXPECT_EQ(FakeInterop::destroyed, FakeInterop::made);
    EXPECT_EQ(UlvoScene_CanTrace(*engine), 0);
    EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(*engine), 1);
    EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(*engine), 0);
    EXPECT_EQ(engine->load(scene()), 0);
    EXPECT_EQ(UlvoScene_GetBackend(*engine), 11) << "an earlier Direct3D 12 loss holds it on Direct3D 11";
    // SetUp runs once per test, not once per pass. The engine of this pass is still alive here,
    // but its interop is already destroyed, so it adds nothing to the counts after the reset.
    FakeInterop::made = FakeInterop::destroyed = 0;
  }
}

TEST_F(D3D12Backend, BothNoticesAreReportedDirect3D12First) {
  auto engine = loadedOnD3D12();
  // The order matters: the first render falls back from Direct3D 12, and only then is the Direct3D
  // 11 device reported removed. Neither notice is taken in between, so both are waiting at the
  // end, while the state shows the later loss, 11.
  testing::internal::CaptureStderr();
  UlvoScene_DebugLoseD3D12Device(*engine);
  UlvoScene_Render(*engine);
  UlvoScene_DebugReportD3D11Removed(*engine);
  UlvoScene_Render(*engine);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(UlvoScene_GetDeviceLostState(*engine), 11);
  EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(*engine), 1);
  EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(*engine), 2);
  EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(*engine), 0);
}

// The lost device reports its loss once more while the fall-back tears it
// down: that loss goes with it, and the next engine starts on Direct3D 12.
TEST_F(D3D12Backend, ALossTheLostDeviceReportsWhileTornDownStaysWithIt) {
  // Set before the loss, because the fall-back destroys the interop inside the render below.
  FakeInterop::reportLossWhenDestroyed = true;
  {
    auto engine = loadedOnD3D12();
    testing::internal::CaptureStderr();
    UlvoScene_DebugLoseD3D12Device(*engine);
    UlvoScene_Render(*engine);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(UlvoScene_GetBackend(*engine), 11);
    EXPECT_EQ(FakeInterop::destroyed, 1);
    // The report came from a thread with no current engine, so nothing may be left for the next
    // engine to find.
    EXPECT_EQ(pendingDeviceLoss.load(), 0u);
    EXPECT_EQ(UlvoScene_GetDeviceLostReason(*engine), int32_t(kRemoved));
  }
  // Switched off so that the second engine's interop can be destroyed without a report.
  FakeInterop::reportLossWhenDestroyed = false;
  auto next = loadedOnD3D12();
  UlvoScene_Render(*next);
  EXPECT_EQ(UlvoScene_GetBackend(*next), 12);
  EXPECT_EQ(UlvoScene_GetDeviceLostState(*next), 0);
}

// A lost engine's pipeline worker may fail on its removed device at any time
// later, on its own thread: a healthy Direct3D 12 engine stays on Direct3D 12.
TEST_F(D3D12Backend, ALossReportedWhereNoEngineIsCurrentLeavesOtherEnginesAlone) {
  auto engine = loadedOnD3D12();
  // The code is recognised as a loss, yet it must not become pending. The join makes sure the
  // report is over before the value is read.
  std::thread([] { EXPECT_TRUE(rive::gpu::isDeviceLostResult(int32_t(kRemoved))); }).join();
  EXPECT_EQ(pendingDeviceLoss.load(), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine->load(scene()), 0);
  UlvoScene_Render(*engine);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("device was lost"), std::string::npos);
  EXPECT_EQ(UlvoScene_GetBackend(*engine), 12);
  EXPECT_EQ(UlvoScene_GetDeviceLostState(*engine), 0);
  EXPECT_EQ(UlvoScene_GetDeviceLostReason(*engine), 0);
}

// A failed load leaves the document and the bytes that loaded, so a later
// fall-back reloads what was playing, not the bytes that failed.
TEST_F(D3D12Backend, AFallBackReloadsTheLastBytesThatLoaded) {
  auto engine = engineWith("d3d12");
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(*engine, 8, 8), nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(engine->load(scene({.artboards = 3})), 0);
  std::vector<uint8_t> broken = scene();
  // Half of the bytes are cut off to make the load fail. Result 2 is that failure, and the
  // three-artboard document stays.
  broken.resize(broken.size() / 2);
  EXPECT_EQ(engine->load(broken), 2);
  EXPECT_EQ(UlvoScene_GetBackend(*engine), 12) << "the backend choice of the failed load is undone";
  UlvoScene_DebugLoseD3D12Device(*engine);
  UlvoScene_Render(*engine);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(UlvoScene_GetBackend(*engine), 11);
  EXPECT_EQ(UlvoScene_GetArtboardCount(*engine), 3u);
  // Compares with a newly built scene, which relies on scene() giving the same bytes for the same
  // options.
  EXPECT_EQ((*engine)->keptBytes, scene({.artboards = 3}));
}

TEST_F(D3D12Backend, APendingLossAtTheEndOfALoadFallsBackAtOnce) {
  auto engine = engineWith("d3d12");
  testing::internal::CaptureStderr();
  // Stands in for a loss that was noticed while loading. The fake is never marked as removed, so
  // the reason checked below has to come from this value. The load still succeeds, as the file
  // ends up loaded on Direct3D 11.
  pendingDeviceLoss.store(kRemoved);
  EXPECT_EQ(engine->load(scene()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(UlvoScene_GetBackend(*engine), 11);
  EXPECT_EQ(UlvoScene_GetDeviceLostState(*engine), 12);
  EXPECT_EQ(UlvoScene_GetDeviceLostReason(*engine), int32_t(kRemoved));
  EXPECT_EQ(pendingDeviceLoss.load(), 0u);
  EXPECT_EQ(UlvoScene_GetAnimationCount(*engine), 1u);
}

TEST_F(D3D12Backend, AssetFramesGoThroughUploadTexturesAndAreDroppedByTheFallBack) {
  auto engine = engineWith("d3d12");
  testing::internal::CaptureStderr();
  ASSERT_EQ(engine->load(scene({.imageAssets = 1})), 0);
  std::vector<uint8_t> pixels(16 * 16 * 4, 9);
  // Zeroed here because SetUp does not reset these two.
  FakeInterop::uploadTextures = FakeInterop::uploads = 0;
  // Frames of one size share a texture: three calls make one texture and three uploads. The last
  // argument is the row length, 16 pixels * 4 bytes = 64.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(UlvoScene_SetAssetFrame(*engine, 0, 5, pixels.data(), 16, 16, 64), 1);
  EXPECT_EQ(FakeInterop::uploadTextures, 1);
  EXPECT_EQ(FakeInterop::uploads, 3);
  // On Direct3D 12 the pixels live in the interop's upload texture, so the slot has no Direct3D 11
  // one until after the fall-back.
  EXPECT_EQ((*engine)->assetFrames[5].texture11, nullptr);
  UlvoScene_DebugLoseD3D12Device(*engine);
  UlvoScene_Render(*engine);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(*engine, 5), 0u) << "the frames of Direct3D 12 went with it";
  ASSERT_EQ(UlvoScene_SetAssetFrame(*engine, 0, 5, pixels.data(), 16, 16, 64), 1);
  EXPECT_NE((*engine)->assetFrames[5].texture11, nullptr);
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(*engine, 5), 1u);
}

// A scene drawn through the deferred layer falls back like any other: the
// objects its replays made on the lost device go with it, and the reload
// records and replays afresh on Direct3D 11.
TEST_F(D3D12Backend, AFallBackReloadsADeferredSceneAfresh) {
  auto engine = engineWith("d3d12");
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(*engine, 64, 64), nullptr);
  testing::internal::CaptureStderr();
  // Has to stay set until the second render is over, because the reload happens inside that render
  // and must take the deferred path as well.
  setenv("ULVOSCENE_FORCE_ORE", "1", 1);
  ASSERT_EQ(engine->load(scene()), 0);
  UlvoScene_Render(*engine);
  UlvoScene_DebugLoseD3D12Device(*engine);
  UlvoScene_Render(*engine);
  unsetenv("ULVOSCENE_FORCE_ORE");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(UlvoScene_GetBackend(*engine), 11);
  EXPECT_NE((*engine)->deferredSession, nullptr);
  UlvoScene_Render(*engine);
  EXPECT_EQ((*engine)->droppedDraws, 0u);
  std::vector<uint8_t> pixels(64 * 64 * 4);
  // Real pixels can be checked here, since the engine now draws on Direct3D 11 and not through the
  // fake. Pixel (16, 16) starts at byte (16 * 64 + 16) * 4 = 4160 and lies inside the rectangle,
  // which covers 8 to 23 both ways.
  ASSERT_EQ(UlvoScene_ReadPixels(*engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
  // The test scene's red 16 x 16 rectangle at (8, 8), in BGRA.
  EXPECT_EQ(std::vector<uint8_t>(&pixels[(16 * 64 + 16) * 4], &pixels[(16 * 64 + 16) * 4 + 4]),
            (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
}

TEST_F(D3D12Backend, GpuTimesComeFromTheInteropsTimestamps) {
  auto engine = loadedOnD3D12();
  UlvoScene_Render(*engine);  // no timestamps yet: the GPU field stays -1
  (*engine)->interop->timestampFrequency = 1000000;
  UlvoScene_Render(*engine);
  UlvoScene_Render(*engine);
  UlvoSceneFrameRecord records[3];
  // Records come oldest first and frames count from 0, so records[1] is frame 1, the first one
  // drawn with timestamps.
  ASSERT_EQ(UlvoScene_FrameStats(*engine, records, 3), 3u);
  EXPECT_FLOAT_EQ(records[0].gpuMs, -1.0f);
  // A frame's timestamps are read at the end of a render once its fence has passed.
  EXPECT_FLOAT_EQ(records[1].gpuMs, 2.0f);
  EXPECT_FLOAT_EQ(records[2].gpuMs, 2.0f);
  EXPECT_EQ(records[1].frameNumber, 1u);
}

TEST_F(D3D12Backend, AHeldFenceFailsTheReadBack) {
  auto engine = loadedOnD3D12();
  // The submit still advances, but its fence value never completes, so the read-back fails with 0
  // bytes instead of returning old or partial pixels.
  UlvoScene_DebugHoldD3D12Fence(*engine, 1);
  UlvoScene_Render(*engine);
  std::vector<uint8_t> pixels(8 * 8 * 4);
  EXPECT_EQ(UlvoScene_ReadPixels(*engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), 0u);
  UlvoScene_DebugHoldD3D12Fence(*engine, 0);
  // Releasing the hold completes nothing in the fake; it takes this render's submit to bring the
  // completed value up to date.
  UlvoScene_Render(*engine);
  EXPECT_EQ(UlvoScene_ReadPixels(*engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
}

}  // namespace
}  // namespace ulvo
