// Shared helpers of the runtime's tests: the shared folder, sample bytes,
// a factory that makes nothing and an import that captures stderr.
#pragma once
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace rivetest {
// Locates the shared folder and turns bytes into an imported file, returned with the import's
// result code and its stderr text. The environment variable wins over the path set at compile
// time.
inline std::string sharedDir() {
  if (const char* env = std::getenv("ULVO_SHARED_DIR")) return env;
  return ULVO_SHARED_DIR;
}

inline std::string samplesDir() { return sharedDir() + "/rive-format/samples"; }

inline std::vector<uint8_t> readFile(const std::string& path) {
  // A path that cannot be opened gives an empty vector, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct NullFactory : rive::Factory {};

struct ImportOutcome {
  rive::rcp<rive::File> file;
  rive::ImportResult result = rive::ImportResult::success;
  std::string errors;
};

inline ImportOutcome importBytes(const std::vector<uint8_t>& bytes, rive::Factory* factory) {
  ImportOutcome outcome;
  // googletest allows one stderr capture at a time, so this must not run inside another capture.
  testing::internal::CaptureStderr();
  outcome.file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), factory, &outcome.result);
  outcome.errors = testing::internal::GetCapturedStderr();
  return outcome;
}

inline ImportOutcome importBytes(const std::vector<uint8_t>& bytes) {
  // Static, so the factory outlives the call and the file it returns may still refer to it.
  static NullFactory factory;
  return importBytes(bytes, &factory);
}
}  // namespace rivetest
