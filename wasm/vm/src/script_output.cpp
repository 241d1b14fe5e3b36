// Strings, trace lines, the date and the calendar record of script modules.
#include "script_output.h"

#include "wasm_scripting_vm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace rive {

namespace {

// Appends the UTF-8 form of code point cp; out has room for 4 bytes.
size_t putUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  // Lone surrogates also take this three-byte form. U+20AC becomes E2 82 AC.
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

// Calls put for each code point of UTF-16LE bytes; unpaired surrogates are
// code points of their own, a final odd byte is ignored.
template <typename Put>
void eachUtf16CodePoint(const uint8_t* bytes, size_t length, Put put) {
  size_t units = length / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    // The i + 1 < units test keeps the read of the second unit inside the input when a high
    // surrogate comes last.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      uint32_t lo = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
        put(((u - 0xD800) << 10) + (lo - 0xDC00) + 0x10000);
        ++i;
        continue;
      }
    }
    put(u);
  }
}

// Whole numbers below 1e21 print without an exponent; other finite values get the fewest
// significant digits that read back as the same double.
std::string numberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buffer[64];
  if (v == std::floor(v) && std::fabs(v) < 1e21) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    return buffer;
  }
  // 0.1 already round-trips at precision 1, while the sum 0.1 + 0.2 needs all 17 digits.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

}  // namespace

size_t utf8ToUtf16(const char* text, size_t length, uint8_t* dest, size_t capacity) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  size_t need = 0;
  // Counts every unit but stores only those that fit whole, low byte first. With a capacity of 3,
  // one unit is written and the count goes on, so a caller can compare the result with its
  // capacity to detect truncation.
  auto unit = [&](uint32_t u) {
    if (need + 2 <= capacity) {
      dest[need] = uint8_t(u);
      dest[need + 1] = uint8_t(u >> 8);
    }
    need += 2;
  };
  for (size_t i = 0; i < length;) {
    uint8_t b = s[i];
    if (b < 0x80) {
      unit(b);
      ++i;
      continue;
    }
    size_t extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    // The last byte needed is at i + extra. For the two bytes E2 82, extra is 2 and 0 + 2 >= 2, so
    // the cut-off sequence is dropped.
    if (i + extra >= length) break;  // the sequence would end at or past the end
    uint32_t cp = b & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += extra + 1;
    if (cp < 0x10000) {
      unit(cp);
    } else {
      // For 0x1F600 the remainder is 0xF600: its top bits 0x3D give D83D and its low ten bits
      // 0x200 give DE00.
      unit(0xD800 | ((cp - 0x10000) >> 10));
      unit(0xDC00 | ((cp - 0x10000) & 0x3FF));
    }
  }
  return need;
}

HostStringArg::HostStringArg(WasmScriptingVM* vm, const uint8_t* bytes, size_t byteLength) {
  if (!vm) vm = vmBeingInstantiated();
  // Without conversion, text borrows the caller's bytes and is valid only as long as they are.
  // Null bytes give a null text of length 0.
  if (!vm || !vm->utf16Strings || !bytes) {
    text = reinterpret_cast<const char*>(bytes);
    length = bytes ? byteLength : 0;
    return;
  }
  // Fewer than 130 bytes are at most 64 units. A unit needs at most 3 bytes of UTF-8, and a
  // surrogate pair 4 for its two units, so 192 bytes suffice and the 196-byte inline buffer cannot
  // overflow.
  if (byteLength < 130) {
    size_t n = 0;
    eachUtf16CodePoint(bytes, byteLength, [&](uint32_t cp) { n += putUtf8(cp, m_inline + n); });
    text = m_inline;
    length = n;
    return;
  }
  usedHeap = true;
  // Three bytes for each unit is the worst case, so the appends below do not reallocate.
  m_heap.reserve(byteLength / 2 * 3);
  eachUtf16CodePoint(bytes, byteLength, [&](uint32_t cp) {
    char b[4];
    m_heap.append(b, putUtf8(cp, b));
  });
  text = m_heap.data();
  length = m_heap.size();
}

std::string readConsoleString(wasm_exec_env_t env, uint32_t offset) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  // The byte length sits in the 4 bytes before the text, so an offset below 4 would wrap around in
  // the subtraction below.
  if (!vm || offset < 4) return {};
  const uint8_t* prefix = vm->memoryAt(offset - 4, 4);
  if (!prefix) {
    wasm_runtime_clear_exception(wasm_runtime_get_module_inst(env));  // read as empty, not a trap
    return {};
  }
  uint32_t length;
  // Copied rather than read through a cast pointer, since the module's offset need not be aligned.
  std::memcpy(&length, prefix, 4);
  if (length == 0) return {};
  const uint8_t* bytes = vm->memoryAt(offset, length);
  if (!bytes) {
    wasm_runtime_clear_exception(wasm_runtime_get_module_inst(env));  // read as empty, not a trap
    return {};
  }
  HostStringArg arg(vm, bytes, length);
  return arg.str();
}

std::string consoleTimerText(std::map<std::string, std::chrono::steady_clock::time_point>& timers,
                             const std::string& label, bool end) {
  auto it = timers.find(label);
  if (it == timers.end()) return "Timer '" + label + "' does not exist";
  // Measured before the erase below, which invalidates the iterator.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - it->second).count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, ": %.3fms", ms);
  if (end) timers.erase(it);
  return label + buffer;
}

void logConsoleTimer(WasmScriptingVM* vm, const std::string& label, bool end) {
  if (!vm) return;
  std::string text = vm->consoleTimerText(label, end);
  WasmScriptingVM::printLine(vm, text.data(), text.size());
}

std::string traceText(const std::string& message, int32_t count, const double numbers[5]) {
  std::string line = "trace: " + message;
  // A count above 5 is capped and a negative one adds nothing. Message "x" with count 2 and the
  // numbers 1 and 0.5 gives "trace: x 1 0.5".
  for (int32_t i = 0; i < count && i < 5; ++i) line += " " + numberText(numbers[i]);
  return line;
}

void traceLine(WasmScriptingVM* vm, const std::string& message, int32_t count, const double numbers[5]) {
  std::string line = traceText(message, count, numbers);
  WasmScriptingVM::printLine(vm, line.data(), line.size());
}

double wasmSteadyNowMs() { return std::getenv("RIVE_WASM_FIXED_DATE") ? 0.0 : double(steadyNowNs()) / 1e6; }

double wasmDateNow() {
  static std::once_flag once;
  static bool fixed = false;
  static double fixedValue = 0;
  // The variable is looked up once for the whole process, also when several threads ask first, so
  // later changes to it do not affect this clock.
  std::call_once(once, [] {
    if (const char* v = std::getenv("RIVE_WASM_FIXED_DATE")) {
      fixed = true;
      fixedValue = std::atof(v);
    }
  });
  if (fixed) return fixedValue;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Counts in steps of 100 ns, 10000 to the millisecond, so the result keeps a fraction: 15000
  // ticks give 1.5 ms.
  int64_t ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since).count();
  return double(ticks) / 10000;
}

void localtimeImport(wasm_exec_env_t env, uint32_t offset, const std::tm& t, int32_t utcOffsetSeconds) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) {
    wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "script module import without a vm");
    return;
  }
  uint8_t* p = vm->memoryAt(offset, 44);
  // Unlike readConsoleString, this path clears no exception, so a bad offset is not turned into an
  // empty result.
  if (!p) return;
  // The order is the layout the module reads: the nine tm fields as they stand, with months from 0
  // and years from 1900, then the UTC offset in seconds.
  const int32_t words[10] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday,  t.tm_mon,
                             t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst, utcOffsetSeconds};
  std::memcpy(p, words, sizeof words);
}

}  // namespace rive
