// Fences and the kernel objects behind shared handles.
#include <chrono>
#include <set>

#include "d3dcore.h"

namespace ulvo::d3dcore {
namespace {

// Every live shared object, so that a handle is checked before it is followed.
struct LiveSet {
  std::mutex mutex;
  std::set<const void*> objects;
};
LiveSet& live() {
  static LiveSet* set = new LiveSet;  // outlives static destructors that close handles
  return *set;
}

void enroll(const void* object) {
  std::lock_guard lock(live().mutex);
  live().objects.insert(object);
}

}  // namespace

Fence::~Fence() {
  for (const Waiter& waiter : waiters_)
    if (waiter.event) CloseHandle(waiter.event);
}

void Fence::signal(uint64_t value) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    value_.store(value, std::memory_order_release);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->value <= value) {
        ready.push_back(std::move(*it));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  changed_.notify_all();
  // Outside the lock: a callback may signal or wait on this fence again.
  for (Waiter& waiter : ready) {
    if (waiter.event) {
      SetEvent(waiter.event);
      CloseHandle(waiter.event);
    } else {
      waiter.callback();
    }
  }
}

void Fence::onCompletion(uint64_t value, std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (value_.load(std::memory_order_acquire) < value) {
      waiters_.push_back({value, nullptr, std::move(callback)});
      return;
    }
  }
  callback();
}

bool Fence::setEventOnCompletion(uint64_t value, HANDLE event) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  {
    std::lock_guard lock(mutex_);
    if (value_.load(std::memory_order_acquire) < value) {
      waiters_.push_back({value, own, nullptr});
      return true;
    }
  }
  bool set = SetEvent(own);
  CloseHandle(own);
  return set;
}

bool Fence::waitFor(uint64_t value, uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  auto reached = [&] { return value_.load(std::memory_order_acquire) >= value; };
  if (milliseconds == INFINITE) {
    changed_.wait(lock, reached);
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), reached);
}

SharedObject::SharedObject(Kind kind, const std::shared_ptr<Resource>& resource) : kind_(kind) {
  if (kind == Kind::legacyResource) {
    legacyResource_ = resource;
    legacyOwner_ = resource.get();
  } else
    resource_ = resource;
  enroll(this);
}

SharedObject::SharedObject(std::shared_ptr<Fence> fence) : kind_(Kind::ntFence), fence_(std::move(fence)) {
  enroll(this);
}

SharedObject::~SharedObject() {
  std::lock_guard lock(live().mutex);
  live().objects.erase(this);
}

void SharedObject::releaseLegacy(SharedObject* object, const Resource* owner) {
  {
    std::lock_guard lock(live().mutex);
    // The owner check keeps a new object at a reused address from being closed.
    if (live().objects.count(object) == 0 || object->kind_ != Kind::legacyResource || object->legacyOwner_ != owner)
      return;
    object->addHandle();
  }
  object->closeHandle();
  object->closeHandle();
}

std::shared_ptr<Resource> SharedObject::resource() const {
  return kind_ == Kind::legacyResource ? legacyResource_.lock() : resource_;
}

SharedObject* acquireShared(HANDLE handle) {
  std::lock_guard lock(live().mutex);
  if (handle == nullptr || live().objects.count(handle) == 0) return nullptr;
  // The set holds only SharedObjects, so the cast is sound; the count taken
  // under the lock keeps the object alive against a concurrent CloseHandle.
  auto* object = static_cast<SharedObject*>(static_cast<win32::KernelObject*>(handle));
  object->addHandle();
  return object;
}

HANDLE makeNtHandle(const std::shared_ptr<Resource>& resource) {
  return new SharedObject(SharedObject::Kind::ntResource, resource);
}

HANDLE makeNtHandle(const std::shared_ptr<Fence>& fence) { return new SharedObject(fence); }

void HeldCommands::drainLocked() {
  while (!entries.empty()) {
    Entry& front = entries.front();
    if (front.fence) {
      if (front.fence->completedValue() < front.value) break;
      entries.pop_front();
      continue;
    }
    std::function<void()> run = std::move(front.run);
    entries.pop_front();
    run();
  }
  held.store(!entries.empty(), std::memory_order_release);
}

}  // namespace ulvo::d3dcore
