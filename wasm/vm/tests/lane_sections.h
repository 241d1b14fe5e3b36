// Test support for lane modules (also used by bench/wasm-host): script
// modules that carry lane modules in custom sections, built byte by byte.
#pragma once

#include "rive/span.hpp"
#include "task_pool.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lanetest {

inline std::vector<uint8_t> leb(uint32_t v) {
  std::vector<uint8_t> out;
  do {
    const uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
  return out;
}

// A custom section of that name holding `content`.
inline std::vector<uint8_t> custom(const std::string& name, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> body = leb(uint32_t(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), content.begin(), content.end());
  std::vector<uint8_t> out = {0};
  const std::vector<uint8_t> size = leb(uint32_t(body.size()));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The content of a ".names" section.
inline std::vector<uint8_t> namesList(const std::vector<std::string>& names) {
  std::vector<uint8_t> out = leb(uint32_t(names.size()));
  for (const std::string& n : names) {
    const std::vector<uint8_t> l = leb(uint32_t(n.size()));
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// A script module, (module (memory (export "memory") 1)), with the given
// sections appended.
inline std::vector<uint8_t> script(const std::vector<std::vector<uint8_t>>& sections) {
  std::vector<uint8_t> bytes = {0x00, 0x61, 0x73, 0x6D, 1,   0,   0,   0,   5,   3,   1, 0, 1,
                                7,    10,   1,    6,    'm', 'e', 'm', 'o', 'r', 'y', 2, 0};
  for (const auto& s : sections) bytes.insert(bytes.end(), s.begin(), s.end());
  return bytes;
}

inline rive::Span<const uint8_t> span(const std::vector<uint8_t>& v) {
  return rive::Span<const uint8_t>(v.data(), v.size());
}

// Holds a pool's thread until opened.
struct Gate : rive::JobTask {
  std::mutex m;
  std::condition_variable cv;
  bool open = false, started = false;
  void run() override {
    std::unique_lock<std::mutex> lock(m);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void waitStarted() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return started; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace lanetest
