// Win32 kernel basics over POSIX and the C++ thread library: last error, events,
// mutexes, waits, handles, the environment and time.
#include "kernel_object.h"
#include "wide_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace ulvo::win32;

namespace {

// Kept per thread, so a failure on one thread cannot overwrite the code another is about to read.
// Successful calls here do not clear it, so it is worth reading only after a call that reported
// failure.
thread_local DWORD lastError = ERROR_SUCCESS;

// Waits on cv until ready() or the timeout; INFINITE waits for ever.
template <class Ready>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms, Ready ready) {
  // INFINITE needs its own branch, since as a number of milliseconds it would end after about 49.7
  // days. The lock must be held on entry and is held again on return, even after a timeout. A
  // timeout of 0 just tests ready() once.
  if (ms == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

// A manual-reset event stays signalled and lets every waiter through until reset() is called. An
// auto-reset event lets one wait through per signal.
class Event final : public KernelObject {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}
  void set() {
    std::lock_guard lock(mutex_);
    // The flag changes under the mutex, so a waiter cannot miss the signal between testing the
    // flag and going to sleep. With auto-reset, waking one thread is enough because that thread
    // clears the flag again.
    signalled_ = true;
    if (manualReset_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  DWORD wait(DWORD ms) override {
    std::unique_lock lock(mutex_);
    if (!waitFor(cv_, lock, ms, [&] { return signalled_; })) return WAIT_TIMEOUT;
    // The signal is consumed under the same lock that saw it, so two waiters cannot both take it.
    // Signals do not add up: two set() calls before a wait release only one waiter.
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manualReset_;
  bool signalled_;
};

// A recursive mutex that a thread owns, as Win32 mutexes are.
class Mutex final : public KernelObject {
 public:
  explicit Mutex(bool owned) {
    if (owned) {
      owner_ = std::this_thread::get_id();
      depth_ = 1;
    }
  }
  DWORD wait(DWORD ms) override {
    auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // The owner must not wait for depth_ to reach 0, because only its own release() can bring it
    // there. depth_ is tested as well because owner_ keeps its old value after the last release.
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return WAIT_OBJECT_0;
    }
    if (!waitFor(cv_, lock, ms, [&] { return depth_ == 0; })) return WAIT_TIMEOUT;
    owner_ = self;
    depth_ = 1;
    return WAIT_OBJECT_0;
  }
  // Only the owning thread may release, once for each successful wait. After two waits, the first
  // release takes depth_ from 2 to 1 and wakes nobody; the second frees the mutex.
  bool release() {
    std::lock_guard lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) cv_.notify_one();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int depth_ = 0;
};

// The pseudo-handle of the current process; never closed.
int currentProcessToken;

}  // namespace

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  // The name is not used, so two calls with the same name give two separate events.
  return toHandle(new Event(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE handle) {
  auto* event = objectFromHandle<Event>(handle);
  if (event == nullptr) return FALSE;
  event->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto* event = objectFromHandle<Event>(handle);
  if (event == nullptr) return FALSE;
  event->reset();
  return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR) {
  return toHandle(new Mutex(initialOwner != 0));
}

BOOL ReleaseMutex(HANDLE handle) {
  auto* mutex = objectFromHandle<Mutex>(handle);
  if (mutex == nullptr) return FALSE;
  if (!mutex->release()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto* object = objectFromHandle<KernelObject>(handle);
  // WAIT_FAILED can mean a bad handle or a valid object of a kind that cannot be waited on.
  return object == nullptr ? WAIT_FAILED : object->wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  // This test has to come first: the pseudo-handle points to a plain int, and objectFromHandle
  // would treat it as a KernelObject.
  if (handle == GetCurrentProcess()) return TRUE;
  auto* object = objectFromHandle<KernelObject>(handle);
  if (object == nullptr) return FALSE;
  object->closeHandle();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  auto* object = objectFromHandle<KernelObject>(source);
  if (object == nullptr || target == nullptr) return FALSE;
  // The duplicate is the same pointer with a higher handle count. Source and target therefore
  // compare equal, and each needs its own CloseHandle before the object is freed.
  object->addHandle();
  *target = source;
  return TRUE;
}

HANDLE GetCurrentProcess(void) { return &currentProcessToken; }
DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(gettid()); }

DWORD GetFileAttributesW(LPCWSTR fileName) {
  struct stat info {};
  if (fileName == nullptr || stat(toUtf8(fileName).c_str(), &info) != 0) {
    SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // A directory is reported as such whether or not it is writable; only other files are tested for
  // write access.
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return access(toUtf8(fileName).c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD length = static_cast<DWORD>(std::strlen(value));
  // When the value does not fit, the buffer is left alone and the result is the size needed with
  // the NUL. For "abc", size 3 returns 4 and copies nothing, while size 4 copies and returns 3. A
  // nonzero result below size therefore means success.
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, value, length + 1);
  return length;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  const char* value = name ? std::getenv(toUtf8(name).c_str()) : nullptr;
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Converted before measuring, because size and result count wide characters and not UTF-8 bytes.
  std::wstring wide = toWide(value);
  DWORD length = static_cast<DWORD>(wide.size());
  if (buffer == nullptr || size <= length) return length + 1;
  std::wmemcpy(buffer, wide.c_str(), length + 1);
  return length;
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr) return FALSE;
  // A null value removes the variable, and an existing one is overwritten.
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr) return FALSE;
  std::string n = toUtf8(name);
  return (value ? setenv(n.c_str(), toUtf8(value).c_str(), 1) : unsetenv(n.c_str())) == 0;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

ULONGLONG GetTickCount64(void) {
  using namespace std::chrono;
  // The steady clock never runs backwards when the system time is changed, so differences between
  // two readings hold.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  using namespace std::chrono;
  // Elapsed seconds are the difference of two counts divided by the frequency: 2500000 counts are
  // 0.0025 s.
  count->QuadPart = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000;  // the counter is in nanoseconds
  return TRUE;
}

void OutputDebugStringA(LPCSTR) {}

}  // extern "C"
