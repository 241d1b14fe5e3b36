// A call publishes its job under the lock as one generation. A worker joins a
// generation only while its job is still published, and counts itself in before
// it lets go of the lock; the call withdraws the job once its items are taken
// and nobody is counted in. So a worker that wakes late finds no job, never the
// next call's item counter with a finished call's job.
#include "thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace softgpu {

namespace {
// A forked child has none of its parent's worker threads, and the pool's lock
// and condition variables may hold waiters that no longer exist: a pool made
// before a fork runs its loops on the calling thread in the child (the pixels
// do not depend on the thread count) and is never torn down there.
std::atomic<uint64_t> g_forks{0};

uint64_t forksSoFar() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return g_forks.load(std::memory_order_relaxed);
}
}  // namespace

struct ThreadPool::State {
  std::mutex callers;  // one parallelFor at a time
  std::mutex lock;
  std::condition_variable wake, done;
  // Published for the current generation; null between calls.
  const std::function<void(uint32_t, uint32_t)>* job = nullptr;
  uint32_t count = 0;
  uint64_t generation = 0;
  std::atomic<uint32_t> nextItem{0};
  uint32_t joined = 0;  // workers inside the current generation
  bool stop = false;
  std::vector<std::thread> threads;

  void work(uint32_t worker) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(uint32_t, uint32_t)>* task;
      uint32_t items;
      {
        std::unique_lock<std::mutex> l(lock);
        wake.wait(l, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
        if (!job) continue;  // that call has already ended
        task = job;
        items = count;
        ++joined;
      }
      for (uint32_t i; (i = nextItem.fetch_add(1, std::memory_order_relaxed)) < items;) (*task)(i, worker);
      std::lock_guard<std::mutex> l(lock);
      if (--joined == 0) done.notify_all();
    }
  }
};

ThreadPool::ThreadPool(uint32_t threads) : state_(new State), forks_(forksSoFar()) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Workers the system will not start leave their share to the others: the
  // pixels do not depend on the count, and a failed start must not end the
  // process.
  for (uint32_t w = 0; w + 1 < threads; ++w) {
    try {
      state_->threads.emplace_back([this, w] { state_->work(w + 1); });
    } catch (const std::system_error&) {
      break;
    }
  }
  workers_ = uint32_t(state_->threads.size());
}

ThreadPool::~ThreadPool() {
  if (forksSoFar() != forks_) {
    (void)state_.release();  // the threads and locks are the parent's
    return;
  }
  {
    std::lock_guard<std::mutex> l(state_->lock);
    state_->stop = true;
  }
  state_->wake.notify_all();
  for (auto& t : state_->threads) t.join();
}

void ThreadPool::parallelFor(uint32_t count, const std::function<void(uint32_t, uint32_t)>& fn) {
  if (count == 0) return;
  if (workers_ == 0 || count == 1 || forksSoFar() != forks_) {
    for (uint32_t i = 0; i < count; ++i) fn(i, 0);
    return;
  }
  State& s = *state_;
  std::lock_guard<std::mutex> turn(s.callers);
  {
    std::lock_guard<std::mutex> l(s.lock);
    s.job = &fn;
    s.count = count;
    s.nextItem.store(0, std::memory_order_relaxed);
    ++s.generation;
  }
  s.wake.notify_all();
  for (uint32_t i; (i = s.nextItem.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i, 0);
  // Every item is taken now; wait for the workers still running one, then
  // withdraw the job in the same hold of the lock, so no one can join after.
  std::unique_lock<std::mutex> l(s.lock);
  s.done.wait(l, [&] { return s.joined == 0; });
  s.job = nullptr;
}

}  // namespace softgpu
