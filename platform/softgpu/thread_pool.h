// The soft GPU's thread pool: one parallel loop at a time over a fixed set of
// workers and the calling thread. In a process forked after the pool was
// made, its loops run on the calling thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace softgpu {

class ThreadPool {
 public:
  explicit ThreadPool(uint32_t threads);  // 0: one per hardware thread
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  uint32_t size() const { return workers_ + 1; }
  // Runs fn(item, worker) for item in [0, count) across the workers and the
  // calling thread (worker indices 0 .. size() - 1). Returns once every item has
  // run and no worker can touch fn any more. Calls from several threads take
  // turns; fn must not call parallelFor on the same pool.
  void parallelFor(uint32_t count, const std::function<void(uint32_t, uint32_t)>& fn);

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t workers_ = 0;
  uint64_t forks_ = 0;  // forks of the process before the pool was made
};

}  // namespace softgpu
