// Vectored exception handlers over POSIX signals (see errhandlingapi.h).
//
// Handlers sit in a fixed array of atomic slots so that dispatch, which may run
// in a signal handler, takes no lock; registration takes a mutex.
#include <errhandlingapi.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The upper limit on registered handlers; the array cannot grow, since dispatch may be reading it
// inside a signal handler.
constexpr size_t kSlots = 64;
// g_previous uses the same index, so entry i there belongs to signal i here.
constexpr int kSignals[] = {SIGTRAP, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Slot order is dispatch order; front insertion shifts the others back.
std::array<std::atomic<PVECTORED_EXCEPTION_HANDLER>, kSlots> g_handlers{};
std::mutex g_registration;
struct sigaction g_previous[std::size(kSignals)];
// Read and written only while g_registration is held.
bool g_signalsHooked = false;

// Runs the handlers in slot order until one asks to continue. They get no thread context, as the
// second pointer is null.
LONG dispatch(EXCEPTION_RECORD* record) {
  EXCEPTION_POINTERS pointers{record, nullptr};
  for (auto& slot : g_handlers) {
    PVECTORED_EXCEPTION_HANDLER handler = slot.load(std::memory_order_acquire);
    if (!handler) continue;
    if (handler(&pointers) == EXCEPTION_CONTINUE_EXECUTION) return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD codeForSignal(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGTRAP:
      return EXCEPTION_BREAKPOINT;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case SIGBUS:
      return EXCEPTION_IN_PAGE_ERROR;
    default:
      // Of the hooked signals only SIGSEGV gets here. One sent by another process or by kill is
      // reported as a breakpoint, a real bad access as an access violation.
      return info && info->si_code == SI_USER ? EXCEPTION_BREAKPOINT : EXCEPTION_ACCESS_VIOLATION;
  }
}

void onSignal(int sig, siginfo_t* info, void* context) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = codeForSignal(sig, info);
  record.ExceptionAddress = info ? info->si_addr : nullptr;
  // Returning from a signal caused by a fault runs the same instruction again, so a handler that
  // continues must have removed the cause or the signal comes straight back.
  if (dispatch(&record) == EXCEPTION_CONTINUE_EXECUTION) return;
  // Unhandled: pass to whoever handled the signal before us, else die of it.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& previous = g_previous[i];
    // SA_SIGINFO decides which of the two function forms the earlier action used.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
    // An earlier setting to ignore the signal counts as no handler, and the process ends.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
      previous.sa_handler(sig);
      return;
    }
  }
  // SA_NODEFER leaves the signal unblocked inside the handler, so the raise takes effect here at
  // once.
  signal(sig, SIG_DFL);
  raise(sig);
}

// The caller holds g_registration. The hooks are set with the first registration and stay, even
// when every handler has been removed.
void hookSignals() {
  if (g_signalsHooked) return;
  g_signalsHooked = true;
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  // Saves each earlier action as it is replaced, for onSignal to fall back on.
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

}  // namespace

extern "C" {

PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (!handler) return nullptr;
  std::lock_guard lock(g_registration);
  hookSignals();
  // Handlers are kept packed from slot 0, so a used last slot means the array is full.
  if (g_handlers[kSlots - 1].load() != nullptr) return nullptr;
  // For an append, the search walks down over the empty slots: with slots 0 to 2 taken it stops at
  // 3.
  size_t at = kSlots - 1;
  if (first) {
    // Going from the back, each handler is copied before its slot is overwritten.
    for (size_t i = kSlots - 1; i > 0; --i) g_handlers[i].store(g_handlers[i - 1].load(), std::memory_order_release);
    at = 0;
  } else {
    while (at > 0 && g_handlers[at - 1].load() == nullptr) --at;
  }
  g_handlers[at].store(handler, std::memory_order_release);
  // The handle is the function's address, so registering one function twice gives equal handles,
  // and a removal takes the one that comes first in dispatch order.
  return reinterpret_cast<PVOID>(handler);
}

ULONG RemoveVectoredExceptionHandler(PVOID handle) {
  std::lock_guard lock(g_registration);
  for (size_t i = 0; i < kSlots; ++i) {
    if (reinterpret_cast<PVOID>(g_handlers[i].load()) != handle) continue;
    // Closing the gap keeps the order and the packing that registration relies on.
    for (size_t j = i; j + 1 < kSlots; ++j) g_handlers[j].store(g_handlers[j + 1].load(), std::memory_order_release);
    g_handlers[kSlots - 1].store(nullptr, std::memory_order_release);
    return 1;
  }
  return 0;
}

// Calls the handlers directly on the raising thread, without a signal. It returns only if a
// handler continues a continuable exception.
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  record.NumberParameters = argumentCount < EXCEPTION_MAXIMUM_PARAMETERS ? argumentCount : EXCEPTION_MAXIMUM_PARAMETERS;
  // With a null argument pointer the parameters stay zero, although the count is still reported.
  for (DWORD i = 0; arguments && i < record.NumberParameters; ++i) record.ExceptionInformation[i] = arguments[i];
  if (dispatch(&record) == EXCEPTION_CONTINUE_EXECUTION && !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE)) return;
  std::abort();
}

// Goes through SIGTRAP and so through onSignal. Before the first registration nothing is hooked,
// and the signal's default action ends the process.
void DebugBreak(void) { raise(SIGTRAP); }

}  // extern "C"
