// The engine's script log: everything the scene's scripts print or fail with,
// queued as lines ("I", "W" or "E", a tab, the text) until the host drains
// them. At most 512 lines wait; later ones are counted and reported once in a
// note line at the next drain. Any thread may append (script lanes print from
// their own); the mutex is held only to queue or to take lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ulvo {

class ScriptLog {
 public:
  static constexpr size_t kMaxLines = 512;

  // The letter of a scripting log level: 2 error, 1 warning, others output.
  static char letterOf(int level) { return level == 2 ? 'E' : level == 1 ? 'W' : 'I'; }

  void append(char letter, const char* text, size_t length);
  void append(char letter, const std::string& text) { append(letter, text.data(), text.size()); }
  // Moves whole lines, each with a line feed, into the buffer while they fit;
  // first puts the dropped-line note at the front. The bytes written; no NUL.
  uint32_t drain(char* buffer, uint32_t capacity);

  size_t queuedLines() const;
  uint64_t droppedLines() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::string> m_lines;
  uint64_t m_dropped = 0;
};

// The output callbacks of a WebAssembly script VM, tied to a log that they do
// not keep alive: once the engine (and its log) is gone, a VM or a thread hook
// that still holds them writes nothing. Printed text loses every carriage
// return and line feed at its end and is queued as an "I" line, also when
// nothing is left; an error is queued as an "E" line.
struct WasmLogCallbacks {
  std::function<void(const char* text, size_t length)> print;
  std::function<void(const char* text)> error;
};
WasmLogCallbacks makeWasmLogCallbacks(std::weak_ptr<ScriptLog> log);

}  // namespace ulvo
