/*
 * Exercises a pipeline cache that can compile on a worker thread, using a fake that builds trivial
 * objects and records each compile and link. In background mode a specialised request is queued
 * and the caller draws with a full-feature pipeline until the worker's result is collected; the
 * other modes are checked for their fallback and for sharing. A gate inside the fake's
 * createPipeline holds compiles back, so tests can fix the order of events between the two threads
 * without sleeping.
 */
#include "rive/renderer/async_pipeline_manager.hpp"
#include "rive/renderer/gpu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

using namespace rive::gpu;

namespace {

struct FakeShader {
  uint32_t features;
};
struct FakePipeline {
  uint32_t features;
  bool ok;
};

constexpr uint32_t kRasterOrdering = 0;

// A manager whose compiles are recorded, can be made to fail per feature set,
// and (for the background tests) wait at a gate the test opens.
class FakeManager final : public AsyncPipelineManager<FakePipeline, FakeShader, FakeShader> {
 public:
  explicit FakeManager(ShaderCompilationMode mode) : AsyncPipelineManager(mode) {}
  ~FakeManager() override {
    // Stop before opening, or the worker could take the next queued job.
    requestStop();
    openGate();
    // The worker runs this class's overrides and waits on its gate, so it has to be stopped here;
    // by the time the base destructor runs, those members are gone.
    stopWorker();
  }

  void closeGate() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_gateOpen = false;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(m_gateMutex);
      m_gateOpen = true;
    }
    m_gate.notify_all();
  }
  // Blocks until n compiles are held at the closed gate.
  void waitForGateWaiters(int n) {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // Call this with the gate closed. When it is open, createPipeline raises and lowers the count
    // within one hold of the mutex, and a waiter here might never see it.
    m_changed.wait(lock, [&] { return m_gateWaiters >= n; });
  }
  // Blocks until the worker's pipeline for the request has been handed over.
  void waitUntilCollected(const PipelineRequest& request) { waitForPipeline(pipelineKey(request, nullptr)); }

  // Atomic because the worker and the calling thread can both be compiling.
  std::atomic<int> vertexCompiles{0}, pixelCompiles{0};
  // Matched against the whole feature set of a request, not bit by bit, so listing one feature
  // does not fail the sets that contain it.
  std::set<uint32_t> failingFeatures;
  size_t pipelinesLinked = 0;
  std::multiset<uint32_t> linkedFeatures;
  // Static so that the shutdown test can still read it after its manager has been destroyed.
  static inline std::atomic<int> s_linkedInProcess{0};

 protected:
  std::unique_ptr<FakeShader> compileVertexShader(uint8_t, uint32_t features, uint32_t) override {
    ++vertexCompiles;
    return std::make_unique<FakeShader>(FakeShader{features});
  }
  std::unique_ptr<FakeShader> compilePixelShader(uint8_t, uint32_t features, uint32_t, uint32_t) override {
    ++pixelCompiles;
    return std::make_unique<FakeShader>(FakeShader{features});
  }
  // With background set this only queues the job and returns null. The worker comes back through
  // here with it clear, so its compiles and those of the calling thread pass the same gate.
  std::unique_ptr<FakePipeline> createPipeline(bool background, uint32_t key, const PipelineRequest& request,
                                               const PlatformFeatures* platformFeatures) override {
    if (background) {
      queueJob(key, request, platformFeatures);
      return nullptr;
    }
    {
      std::unique_lock<std::mutex> lock(m_gateMutex);
      ++m_gateWaiters;
      // Announces the arrival to waitForGateWaiters; the wait below then releases the mutex, which
      // lets a second thread arrive while this one is held.
      m_changed.notify_all();
      m_gate.wait(lock, [&] { return m_gateOpen; });
      --m_gateWaiters;
    }
    // The vertex key leaves out the features outside the vertex mask and the misc flags, so
    // requests for 0x100 and 0x300 share one vertex shader, while the pixel key keeps the whole
    // set and gives them two.
    getOrCreateVertexShader(
        shaderKey(request.drawType, request.shaderFeatures & kVertexShaderFeatureMask, request.interlockMode, 0),
        request);
    getOrCreatePixelShader(
        shaderKey(request.drawType, request.shaderFeatures, request.interlockMode, request.shaderMiscFlags), request);
    std::lock_guard<std::mutex> lock(m_gateMutex);
    ++pipelinesLinked;
    ++s_linkedInProcess;
    linkedFeatures.insert(request.shaderFeatures);
    m_changed.notify_all();
    // A failing set still gets an object, marked as not ok, and pipelineStatus reports the failure
    // from it. Null is what a queued job returns.
    return std::make_unique<FakePipeline>(
        FakePipeline{request.shaderFeatures, !failingFeatures.count(request.shaderFeatures)});
  }
  PipelineStatus pipelineStatus(const FakePipeline& p) const override {
    return p.ok ? PipelineStatus::ready : PipelineStatus::failed;
  }

 private:
  std::mutex m_gateMutex;
  // m_gate wakes compiles held at the gate; m_changed wakes a test waiting for compiles to arrive.
  // Both go with m_gateMutex.
  std::condition_variable m_gate, m_changed;
  // Open from the start, so tests that never touch the gate do not block.
  bool m_gateOpen = true;
  int m_gateWaiters = 0;
};

// Draw type 0 in raster-ordering mode may use every feature.
const uint32_t kFull = ShaderFeatures::all;
const PipelineRequest kSpecialised{0, ShaderFeatures::enableFrameMode, kRasterOrdering, 0};

}  // namespace

TEST(FullShaderFeatures, FollowsTheDrawTypeTheModeAndTheMiscFlags) {
  // Several rows differ in a single input. For draw type 6, misc flag 0x1 removes bit 0x4 (0x187
  // to 0x183); for type 23, either misc flag 0x200 or a request that already holds 0x4 adds it
  // (0x101 to 0x105).
  struct Case {
    uint8_t drawType;
    uint32_t features, mode, misc, expected;
  } cases[] = {
      {6, 0, 0, 0, 0x187},      {6, 0, 0, 0x1, 0x183},  {6, 0, 0, 0x10, 0x183}, {0, 0, 0, 0, 0x3FF},
      {23, 0, 1, 0x200, 0x105}, {23, 0x4, 1, 0, 0x105}, {23, 0, 1, 0, 0x101},   {4, 0, 1, 0, 0x3AB},
      {7, 0, 4, 0, 0x394},      {22, 0, 4, 0, 0x100},   {24, 0, 0, 0, 0x100},   {25, 0, 0, 0, 0},
      {0, 0, 2, 0, 0x3DF},      {0, 0, 3, 0, 0x39F},    {0, 0, 7, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fullShaderFeatures({c.drawType, c.features, c.mode, c.misc}, nullptr), c.expected)
        << int(c.drawType) << " mode " << c.mode << " misc " << c.misc;
  PlatformFeatures drawAll;
  drawAll.msaaCanDrawAll = true;
  // The platform flag adds one bit to the table's result for the same request, 0x394 | 0x2.
  EXPECT_EQ(fullShaderFeatures({7, 0, 4, 0}, &drawAll), 0x396u);
}

TEST(AsyncPipelineManager, BackgroundDrawsWithTheFullPipelineUntilTheSpecialisedOneIsCollected) {
  FakeManager manager(ShaderCompilationMode::background);
  manager.closeGate();
  // Open only once the worker's specialised compile and this thread's full one
  // both wait: opened earlier, a slow caller could find the specialised one done.
  std::thread opener([&] {
    manager.waitForGateWaiters(2);
    manager.openGate();
  });
  // The full pipeline is compiled here; the specialised one waits on the worker.
  const FakePipeline* first = manager.getPipeline(kSpecialised, nullptr);
  opener.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->features, kFull);
  manager.waitUntilCollected(kSpecialised);
  const FakePipeline* later = manager.getPipeline(kSpecialised, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->features, ShaderFeatures::enableFrameMode);
  // One link in all: the later call was given the worker's pipeline and did not compile the set
  // again.
  EXPECT_EQ(manager.linkedFeatures.count(ShaderFeatures::enableFrameMode), 1u);
}

TEST(AsyncPipelineManager, FullFeatureRequestsCompileOnTheCallingThreadOnce) {
  FakeManager manager(ShaderCompilationMode::background);
  const FakePipeline* a = manager.getPipeline({0, kFull, kRasterOrdering, 0}, nullptr);
  const FakePipeline* b = manager.getPipeline({0, kFull, kRasterOrdering, 0}, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(manager.pipelinesLinked, 1u);
}

TEST(AsyncPipelineManager, SynchronousModeFallsBackOnlyWhenTheAskedPipelineFails) {
  FakeManager manager(ShaderCompilationMode::synchronous);
  EXPECT_EQ(manager.getPipeline(kSpecialised, nullptr)->features, ShaderFeatures::enableFrameMode);
  // The frame-mode set alone has just been built with success, so the failure is staged on a
  // different set, whose pipeline does not exist yet.
  manager.failingFeatures = {ShaderFeatures::enableFrameMode | ShaderFeatures::enableClipping};
  PipelineRequest failing = kSpecialised;
  failing.shaderFeatures |= ShaderFeatures::enableClipping;
  EXPECT_EQ(manager.getPipeline(failing, nullptr)->features, kFull);
  // When the full pipeline fails too, nothing can draw.
  FakeManager broken(ShaderCompilationMode::synchronous);
  broken.failingFeatures = {ShaderFeatures::enableFrameMode, kFull};
  EXPECT_EQ(broken.getPipeline(kSpecialised, nullptr), nullptr);
}

TEST(AsyncPipelineManager, FullFeaturesOnlyModeGivesEveryRequestOnePipeline) {
  FakeManager manager(ShaderCompilationMode::fullFeaturesOnly);
  const FakePipeline* a = manager.getPipeline(kSpecialised, nullptr);
  const FakePipeline* b = manager.getPipeline({0, 0x3, kRasterOrdering, 0}, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->features, kFull);
}

TEST(AsyncPipelineManager, VertexShadersAreSharedAcrossFeaturesAboveTheLowFiveBits) {
  FakeManager manager(ShaderCompilationMode::synchronous);
  manager.getPipeline({0, 0x100, kRasterOrdering, 0}, nullptr);
  manager.getPipeline({0, 0x300, kRasterOrdering, 0}, nullptr);
  EXPECT_EQ(manager.vertexCompiles.load(), 1);
  EXPECT_EQ(manager.pixelCompiles.load(), 2);
}

TEST(AsyncPipelineManager, ShutdownFinishesTheRunningJobAndDropsTheQueue) {
  auto manager = std::make_unique<FakeManager>(ShaderCompilationMode::background);
  // Built while the gate is open, so the full pipeline is ready as the fallback. Otherwise the
  // first request in the loop would compile it on this thread and wait at the closed gate for
  // ever.
  manager->getPipeline({0, kFull, kRasterOrdering, 0}, nullptr);
  manager->closeGate();
  for (uint32_t f : {0x100u, 0x101u, 0x102u, 0x103u}) manager->getPipeline({0, f, kRasterOrdering, 0}, nullptr);
  // Read after the full pipeline was linked, so that link stays out of the difference.
  const int before = FakeManager::s_linkedInProcess;
  manager.reset();  // opens the gate and stops the worker
  // At most the job the worker had taken was compiled; the other three were dropped.
  EXPECT_LE(FakeManager::s_linkedInProcess - before, 1);
}
