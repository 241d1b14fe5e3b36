/*
 * Prepares and drives library calls for the tests. A test usually goes from format() through
 * openArgs() and open() to render(). open() and render() do not assert: they store the status and
 * message, so each test decides what counts as a failure. inChildProcess() is for work that
 * changes process-wide state; its verdict reaches the parent only as an exit code.
 */
#include "support.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace ulvove_test {

UlvoveFormat format(uint32_t width, uint32_t height, int64_t num, int64_t den, int32_t fields, float designWidth,
                    float designHeight) {
  UlvoveFormat f{};
  f.size = sizeof f;
  f.rate_num = num;
  f.rate_den = den;
  f.fields = fields;
  f.top_field_first = 1;
  f.width = width;
  f.height = height;
  f.design_width = designWidth > 0.0f ? designWidth : float(width);
  f.design_height = designHeight > 0.0f ? designHeight : float(height);
  f.fit = ULVOVE_FIT_CONTAIN;
  f.take_path = ULVOVE_TAKE_ARMED;
  return f;
}

UlvoveFrameInfo frameInfo() {
  UlvoveFrameInfo info{};
  info.size = sizeof info;
  return info;
}

OpenArgs openArgs(const UlvoveFormat& f) {
  OpenArgs a;
  a.bytes = loadableScene();
  a.format = f;
  return a;
}

void open(Graphic& out, const OpenArgs& a) {
  char err[512] = "";
  out.status = ulvove_open(a.bytes.data(), static_cast<uint32_t>(a.bytes.size()), a.artboard, a.machine, a.instance,
                           &a.format, a.values.data(), static_cast<uint32_t>(a.values.size()), a.marks.data(),
                           static_cast<uint32_t>(a.marks.size()), &out.g, err, sizeof err);
  out.message = err;
}

Frame render(UlvoveGraphic* g, int64_t frame) {
  Frame f;
  f.info = frameInfo();
  UlvoveFrameInfo probe = frameInfo();
  // This first call passes no pixel buffer and its status is ignored; only frame_bytes is wanted,
  // to size the buffer.
  ulvove_render_frame(g, frame, nullptr, 0, &probe, nullptr, 0);
  f.pixels.assign(probe.frame_bytes, 0xEE);
  char err[512] = "";
  f.status =
      ulvove_render_frame(g, frame, f.pixels.data(), static_cast<uint32_t>(f.pixels.size()), &f.info, err, sizeof err);
  f.message = err;
  return f;
}

void inChildProcess(const std::function<void()>& body) {
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors copied from the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child process did not exit";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process failed (its messages are above)";
}

HooksEnv::HooksEnv(const char* value) {
  if (value) {
    setenv("ULVOVE_TEST_HOOKS", value, 1);
  } else {
    unsetenv("ULVOVE_TEST_HOOKS");
  }
}

// Clears the variable; an earlier value is not put back.
HooksEnv::~HooksEnv() { unsetenv("ULVOVE_TEST_HOOKS"); }

}  // namespace ulvove_test
