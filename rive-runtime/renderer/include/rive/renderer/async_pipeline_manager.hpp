// Draw pipelines compiled on demand, cached per key for the manager's life,
// and compiled on one background worker while a batch draws with the
// full-feature pipeline of its draw type. One instance per backend pipeline
// type; the Direct3D backends derive through D3DPipelineManager.
//
// Threads: every public call comes from the render thread. The worker makes
// pipelines (and the shaders they need) through createPipeline and hands them
// back through the completed list; the pipelines map is the render thread's
// alone. One mutex guards the jobs, the completed list, the stop flag and the
// entries of both shader maps; nothing is compiled while it is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rive::gpu {

struct PlatformFeatures;

struct PipelineRequest {
  uint8_t drawType = 0;
  uint32_t shaderFeatures = 0;
  uint32_t interlockMode = 0;
  uint32_t shaderMiscFlags = 0;
  // Pipeline state beyond the shaders, for backends whose pipeline objects
  // carry it (Direct3D 12); the shaders and the default key ignore it.
  uint16_t drawContents = 0;
  bool fixedFunctionColorOutput = false;
  uint8_t blendMode = 0;
  bool wireframe = false;
  bool unorm16Target = false;  // the target is RGBA16 unorm
  // The misc flags that choose only the msaa mode's fixed-function state (its
  // clip level and stencil sub-pass), and the samples its targets have.
  uint32_t msaaStateMiscFlags = 0;
  uint8_t sampleCount = 1;
};

enum class ShaderCompilationMode : uint32_t { background = 0, synchronous = 1, fullFeaturesOnly = 2 };
enum class PipelineStatus : uint32_t { ready = 1, failed = 2 };

// The lossless 32-bit key of a (draw type, features, interlock mode, misc
// flags) quadruple; also the key of the shaders, whose stages ignore some parts.
uint32_t shaderKey(uint8_t drawType, uint32_t shaderFeatures, uint32_t interlockMode, uint32_t shaderMiscFlags);

// Every shader feature the draw type may use under the interlock mode: a
// pipeline compiled with these can draw every batch of its draw type.
uint32_t fullShaderFeatures(const PipelineRequest& request, const PlatformFeatures* platformFeatures);

// The low feature bits, the only ones the vertex stage reads.
constexpr uint32_t kVertexShaderFeatureMask = 0x1F;

template <typename Pipeline, typename VertexShader, typename PixelShader, typename Key = uint32_t>
class AsyncPipelineManager {
 public:
  explicit AsyncPipelineManager(ShaderCompilationMode mode) : m_mode(mode) {}
  virtual ~AsyncPipelineManager() = default;

  AsyncPipelineManager(const AsyncPipelineManager&) = delete;
  AsyncPipelineManager& operator=(const AsyncPipelineManager&) = delete;

  // A pipeline owned by the manager for its lifetime, or null when even the
  // full-feature pipeline of the draw type cannot be made.
  const Pipeline* getPipeline(PipelineRequest request, const PlatformFeatures* platformFeatures) {
    for (;;) {
      const uint32_t full = fullShaderFeatures(request, platformFeatures);
      bool background = false;
      switch (m_mode) {
        case ShaderCompilationMode::synchronous:
          break;
        case ShaderCompilationMode::fullFeaturesOnly:
          request.shaderFeatures = full;
          break;
        default:
          background = request.shaderFeatures != full;
          break;
      }
      const bool isFull = request.shaderFeatures == full;
      const Key key = pipelineKey(request, platformFeatures);
      auto it = m_pipelines.find(key);
      if (it == m_pipelines.end()) {
        std::unique_ptr<Pipeline> made = createPipeline(background, key, request, platformFeatures);
        it = m_pipelines.emplace(key, std::move(made)).first;
        if (!background) {
          if (pipelineStatus(*it->second) != PipelineStatus::failed) return it->second.get();
          if (isFull) return nullptr;
        }
      }
      if (!it->second) {
        if (!collectCompleted(key) && isFull) waitForPipeline(key);
        it = m_pipelines.find(key);
      }
      if (it->second) {
        const PipelineStatus status = pipelineStatus(*it->second);
        if (status == PipelineStatus::ready) return it->second.get();
        if (status != PipelineStatus::failed && useUnreadyPipeline(!isFull, *it->second, request))
          return it->second.get();
      }
      if (isFull) return nullptr;
      request.shaderFeatures = full;
    }
  }

  ShaderCompilationMode mode() const { return m_mode; }

 protected:
  // Slots 1 to 6.
  virtual std::unique_ptr<VertexShader> compileVertexShader(uint8_t drawType, uint32_t shaderFeatures,
                                                            uint32_t interlockMode) = 0;
  virtual std::unique_ptr<PixelShader> compilePixelShader(uint8_t drawType, uint32_t shaderFeatures,
                                                          uint32_t interlockMode, uint32_t shaderMiscFlags) = 0;
  virtual std::unique_ptr<Pipeline> createPipeline(bool background, Key key, const PipelineRequest& request,
                                                   const PlatformFeatures* platformFeatures) = 0;
  virtual PipelineStatus pipelineStatus(const Pipeline& pipeline) const = 0;
  virtual bool useUnreadyPipeline(bool featuresDiffer, const Pipeline&, const PipelineRequest&) {
    (void)featuresDiffer;
    return false;
  }
  virtual void pipelineHook() {}

  virtual Key pipelineKey(const PipelineRequest& request, const PlatformFeatures* platformFeatures) const {
    (void)platformFeatures;
    return Key(shaderKey(request.drawType, request.shaderFeatures, request.interlockMode, request.shaderMiscFlags));
  }

  void queueJob(Key key, const PipelineRequest& request, const PlatformFeatures* platformFeatures) {
    // std::thread throws std::system_error when it cannot start; nothing is queued then.
    if (!m_worker.joinable()) m_worker = std::thread([this] { workerLoop(); });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back({request, key, platformFeatures});
    m_jobQueued.notify_one();
  }

  // Stores finished pipelines, latest first; stops as soon as `wanted` arrives.
  bool collectCompleted(std::optional<Key> wanted = std::nullopt) {
    for (;;) {
      std::pair<Key, std::unique_ptr<Pipeline>> done;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_completed.empty()) return !wanted.has_value();
        done = std::move(m_completed.back());
        m_completed.pop_back();
      }
      m_pipelines[done.first] = std::move(done.second);
      if (wanted && *wanted == done.first) return true;
    }
  }

  void waitForPipeline(Key key) {
    auto it = m_pipelines.find(key);
    if (it != m_pipelines.end() && it->second) return;
    if (collectCompleted(key)) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto job = m_jobs.begin(); job != m_jobs.end(); ++job) {
        if (job->key == key) {
          PipelineJob moved = *job;
          m_jobs.erase(job);
          m_jobs.push_front(moved);
          break;
        }
      }
    }
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_completed.empty()) m_jobDone.wait(lock);
      }
      if (collectCompleted(key)) return;
    }
  }

  const VertexShader* getOrCreateVertexShader(uint32_t key, const PipelineRequest& request) {
    return getOrCreateShader(m_vertexShaders, key, [&] {
      return compileVertexShader(request.drawType, request.shaderFeatures & kVertexShaderFeatureMask,
                                 request.interlockMode);
    });
  }

  const PixelShader* getOrCreatePixelShader(uint32_t key, const PipelineRequest& request) {
    return getOrCreateShader(m_pixelShaders, key, [&] {
      return compilePixelShader(request.drawType, request.shaderFeatures, request.interlockMode,
                                request.shaderMiscFlags);
    });
  }

  // The most derived destructor runs this before releasing what the worker uses.
  // The running job finishes; queued jobs are dropped.
  // The worker finishes the job it has taken and takes no other. Separate from
  // the join so that a subclass can release a compile it holds in between.
  void requestStop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_jobQueued.notify_all();
  }
  void stopWorker() {
    if (!m_worker.joinable()) return;
    requestStop();
    m_worker.join();
  }

 private:
  struct PipelineJob {
    PipelineRequest request;
    Key key;
    const PlatformFeatures* platformFeatures;
  };

  template <typename Record, typename Compile>
  const Record* getOrCreateShader(std::unordered_map<uint32_t, std::unique_ptr<Record>>& map, uint32_t key,
                                  Compile compile) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      auto it = map.find(key);
      if (it != map.end()) {
        m_shaderMade.wait(lock, [&] { return map[key] != nullptr; });
        return map[key].get();
      }
      map.emplace(key, nullptr);
    }
    std::unique_ptr<Record> record = compile();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = map[key];
    slot = std::move(record);
    m_shaderMade.notify_all();
    return slot.get();
  }

  void workerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_stop) return;
      if (m_jobs.empty()) {
        m_jobQueued.wait(lock);
        continue;
      }
      PipelineJob job = m_jobs.front();
      m_jobs.pop_front();
      lock.unlock();
      std::unique_ptr<Pipeline> made = createPipeline(false, job.key, job.request, job.platformFeatures);
      lock.lock();
      m_completed.emplace_back(job.key, std::move(made));
      m_jobDone.notify_all();
    }
  }

  std::unordered_map<uint32_t, std::unique_ptr<VertexShader>> m_vertexShaders;
  std::unordered_map<uint32_t, std::unique_ptr<PixelShader>> m_pixelShaders;
  std::unordered_map<Key, std::unique_ptr<Pipeline>> m_pipelines;
  std::deque<PipelineJob> m_jobs;
  std::vector<std::pair<Key, std::unique_ptr<Pipeline>>> m_completed;
  bool m_stop = false;
  ShaderCompilationMode m_mode;
  std::thread m_worker;
  std::mutex m_mutex;
  std::condition_variable m_jobQueued;
  std::condition_variable m_jobDone;
  std::condition_variable m_shaderMade;
};

}  // namespace rive::gpu
