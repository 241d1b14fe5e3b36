// Kernel objects behind HANDLEs. A HANDLE is a pointer to a KernelObject with a
// handle count; CloseHandle drops one count and the last one frees the object.
// Other stand-ins (shared GPU resources, fences) put their own objects here.
#pragma once

#include <windows.h>

#include <atomic>

namespace ulvo::win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  void addHandle() { handles_.fetch_add(1, std::memory_order_relaxed); }
  void closeHandle() {
    if (handles_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Waitable objects answer WaitForSingleObject; the others fail it.
  virtual DWORD wait(DWORD /*milliseconds*/) { return WAIT_FAILED; }

 private:
  std::atomic<int> handles_{1};
};

// The object behind a handle of the wanted type, or null (with ERROR_INVALID_HANDLE).
template <class T>
T* objectFromHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* object = dynamic_cast<T*>(static_cast<KernelObject*>(handle));
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

inline HANDLE toHandle(KernelObject* object) { return static_cast<HANDLE>(object); }

}  // namespace ulvo::win32
