/*
 * Turns each script message into one string of letter, tab and text, and holds it in a bounded
 * queue that the writing threads and the draining host share under one mutex. Once the queue is
 * full, new messages are only counted, and the next drain turns that count into a line of its own.
 * The callbacks made here hold the log weakly, so they lock it anew on each call.
 */
#include "script_log.h"

#include <cstring>

namespace ulvo {

void ScriptLog::append(char letter, const char* text, size_t length) {
  std::string line;
  line.reserve(length + 2);
  line += letter;
  line += '\t';
  line.append(text, length);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_lines.size() >= kMaxLines) {
    ++m_dropped;
    return;
  }
  m_lines.push_back(std::move(line));
}

uint32_t ScriptLog::drain(char* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_dropped != 0) {
    m_lines.push_front("E\t" + std::to_string(m_dropped) + " more script messages were dropped (the log was full)");
    m_dropped = 0;
  }
  if (!buffer || capacity == 0) return 0;
  uint64_t written = 0;
  // The + 1 is the line feed. "I", a tab and "hi" make 4 bytes and take 5, so a buffer of 8 gets
  // one such line and the second stays queued for a later call.
  while (!m_lines.empty() && written + m_lines.front().size() + 1 <= capacity) {
    const std::string& line = m_lines.front();
    std::memcpy(buffer + written, line.data(), line.size());
    buffer[written + line.size()] = '\n';
    written += line.size() + 1;
    m_lines.pop_front();
  }
  return static_cast<uint32_t>(written);
}

size_t ScriptLog::queuedLines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines.size();
}

uint64_t ScriptLog::droppedLines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

WasmLogCallbacks makeWasmLogCallbacks(std::weak_ptr<ScriptLog> log) {
  WasmLogCallbacks callbacks;
  callbacks.print = [log](const char* text, size_t length) {
    auto alive = log.lock();
    if (!alive) return;
    if (!text) length = 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    alive->append('I', text ? text : "", length);
  };
  callbacks.error = [log](const char* text) {
    if (auto alive = log.lock()) alive->append('E', text ? text : "", text ? std::strlen(text) : 0);
  };
  return callbacks;
}

}  // namespace ulvo
