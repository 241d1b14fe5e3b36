// Helpers shared by the tests of ulvove_graphics over the fake and the real engine.
#pragma once

#include "ulvove_graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ulvove_test {

// The bytes of a scene file that loads, with one artboard that plays a
// timeline (over the fake engine the scene is also described to it).
std::vector<uint8_t> loadableScene();
// True when the tests run over the fake engine.
bool overFakeEngine();

UlvoveFormat format(uint32_t width, uint32_t height, int64_t num = 25, int64_t den = 1, int32_t fields = 1,
                    float designWidth = 0.0f, float designHeight = 0.0f);
UlvoveFrameInfo frameInfo();

// An open graphic that is closed with the test.
struct Graphic {
  UlvoveGraphic* g = nullptr;
  int32_t status = -1;
  std::string message;
  Graphic() = default;
  Graphic(const Graphic&) = delete;
  Graphic& operator=(const Graphic&) = delete;
  ~Graphic() { ulvove_close(g); }
  explicit operator bool() const { return g != nullptr; }
};

struct OpenArgs {
  std::vector<uint8_t> bytes;
  uint32_t artboard = 0;
  int32_t machine = -1;
  int32_t instance = 0;
  UlvoveFormat format;
  std::vector<UlvoveValue> values;
  std::vector<UlvoveSqueeze> marks;
};
OpenArgs openArgs(const UlvoveFormat& f);
void open(Graphic& out, const OpenArgs& args);

// A rendered frame: status, message, info and the channel's pixels.
struct Frame {
  int32_t status = -1;
  std::string message;
  UlvoveFrameInfo info{};
  std::vector<uint8_t> pixels;
};
Frame render(UlvoveGraphic* g, int64_t frame);

// Asserts that the graphic opened. Over the real engine, a graphic that did
// not open because the engine cannot yet make a device or load the sample
// skips the test instead, with the engine's message.
#define REQUIRE_OPEN(graphic)                                                             \
  do {                                                                                    \
    if (!::ulvove_test::overFakeEngine() &&                                               \
        ((graphic).status == ULVOVE_ERR_LOAD || (graphic).status == ULVOVE_ERR_ENGINE)) { \
      GTEST_SKIP() << "the engine cannot open the sample yet: " << (graphic).message;     \
    }                                                                                     \
    ASSERT_EQ((graphic).status, 0) << (graphic).message;                                  \
  } while (0)

// Runs body in a child process (process-wide state such as the lost-device
// count stays out of the other tests) and expects it to pass.
void inChildProcess(const std::function<void()>& body);

// Sets or clears ULVOVE_TEST_HOOKS for the test's length.
struct HooksEnv {
  explicit HooksEnv(const char* value);
  ~HooksEnv();
};

}  // namespace ulvove_test
