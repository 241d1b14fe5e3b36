// Intrusive reference counting for runtime objects shared between owners
// (documents, asset loaders, script VMs): RefCnt as the counted base, rcp as
// the owning pointer.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

namespace rive {
template <typename T>
class RefCnt {
 public:
  RefCnt() = default;
  RefCnt(const RefCnt&) = delete;
  RefCnt& operator=(const RefCnt&) = delete;

  void ref() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void unref() const {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete static_cast<const T*>(this);
    }
  }
  int32_t debugging_refcnt() const { return m_refCount.load(std::memory_order_relaxed); }
  // Whether the caller's reference is the only one, so that changing the
  // object in place is seen by no one else.
  bool unique() const { return m_refCount.load(std::memory_order_acquire) == 1; }

 protected:
  ~RefCnt() = default;

 private:
  mutable std::atomic<int32_t> m_refCount{1};
};

template <typename T>
class rcp {
 public:
  rcp() = default;
  rcp(std::nullptr_t) {}
  // Adopts a reference the caller already holds.
  explicit rcp(T* ptr) : m_ptr(ptr) {}
  rcp(const rcp& o) : m_ptr(o.m_ptr) {
    if (m_ptr) m_ptr->ref();
  }
  rcp(rcp&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
  template <typename U>
  rcp(const rcp<U>& o) : m_ptr(o.get()) {
    if (m_ptr) m_ptr->ref();
  }
  template <typename U>
  rcp(rcp<U>&& o) noexcept : m_ptr(o.release()) {}
  ~rcp() {
    if (m_ptr) m_ptr->unref();
  }
  rcp& operator=(rcp o) noexcept {
    std::swap(m_ptr, o.m_ptr);
    return *this;
  }

  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  T* release() { return std::exchange(m_ptr, nullptr); }
  void reset() { rcp().swap(*this); }
  void swap(rcp& o) noexcept { std::swap(m_ptr, o.m_ptr); }
  bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }

 private:
  T* m_ptr = nullptr;
};

template <typename T, typename... Args>
rcp<T> make_rcp(Args&&... args) {
  return rcp<T>(new T(std::forward<Args>(args)...));
}

// Shares an object the caller keeps a reference to.
template <typename T>
rcp<T> ref_rcp(T* ptr) {
  if (ptr) ptr->ref();
  return rcp<T>(ptr);
}
}  // namespace rive
