// Frames drawn on several soft-GPU thread counts, for the tests that show the
// pixels do not depend on them. The count is fixed per process, so each one
// draws in a child process of its own, which leaves its pixels in a file. The
// children are started afresh, not forked, since a fork keeps none of the
// threads of a soft GPU that an earlier test in this process started.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace rive::gpu::testing {

// The pixels that `draw` gives with each thread count, in order; empty where
// the child failed (`draw` giving none fails it). A child runs the calling
// test again up to this call and finds the parent's folder in the environment
// variable `folderVariable`, which must be the calling test's own.
inline std::vector<std::vector<uint8_t>> framesOnSoftGpuThreads(const char* folderVariable,
                                                                std::initializer_list<const char*> threadCounts,
                                                                const std::function<std::vector<uint8_t>()>& draw) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!getenv(folderVariable))
    setenv(folderVariable,
           (std::filesystem::temp_directory_path() / (std::string(folderVariable) + "-" + std::to_string(getpid())))
               .c_str(),
           1);
  const std::filesystem::path dir = getenv(folderVariable);
  std::filesystem::create_directories(dir);
  std::vector<std::vector<uint8_t>> frames;
  for (const char* threads : threadCounts) {
    const std::string file = (dir / threads).string();
    EXPECT_EXIT(
        {
          setenv("ULVO_SOFTGPU_THREADS", threads, 1);
          const std::vector<uint8_t> pixels = draw();
          std::ofstream(file, std::ios::binary)
              .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
          std::exit(pixels.empty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(file, std::ios::binary);
    frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  return frames;
}

}  // namespace rive::gpu::testing
