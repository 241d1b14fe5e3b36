// Damaged real samples: every cut and byte flip is refused or imports, never
// crashes, and whatever imports advances and draws without faults (these run
// under ASan in the asan preset).
#include "draw_support.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive_test_renderer/cpu_rasterizer.hpp"
#include <random>

namespace {
using namespace rivetest;
using rive::ImportResult;

std::vector<std::string> allSamples() {
  std::vector<std::string> out;
  std::ifstream in(samplesDir() + "/COUNTS.tsv");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(0, line.find('\t')));
  return out;
}

// Importing a prefix of a file either fails as malformed or (cut right after
// a record) succeeds; it never crashes or succeeds with a failure result.
void expectPrefixRefusedOrComplete(const std::vector<uint8_t>& bytes, size_t length, const std::string& name) {
  NullFactory factory;
  ImportResult result = ImportResult::success;
  auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), length), &factory, &result);
  if (file == nullptr) {
    EXPECT_EQ(result, ImportResult::malformed) << name << " cut at " << length;
  } else {
    EXPECT_EQ(result, ImportResult::success) << name << " cut at " << length;
  }
}

// Every truncation of every sample up to a size: each cut re-reads its
// prefix, so the bound keeps the work near-linear per sample. Optimised builds
// (as CI runs them) take more samples than debug and sanitizer builds.
#ifdef __OPTIMIZE__
constexpr size_t kEveryCutLimit = 10000;
#else
constexpr size_t kEveryCutLimit = 2000;
#endif

std::vector<std::string> samplesUpTo(size_t limit) {
  std::vector<std::string> out;
  for (const std::string& name : allSamples())
    if (readFile(samplesDir() + "/" + name).size() <= limit) out.push_back(name);
  return out;
}

class EveryTruncation : public testing::TestWithParam<std::string> {};

TEST_P(EveryTruncation, IsRefusedOrComplete) {
  const auto bytes = readFile(samplesDir() + "/" + GetParam());
  ASSERT_FALSE(bytes.empty());
  testing::internal::CaptureStderr();
  size_t complete = 0;
  for (size_t length = 0; length < bytes.size(); length++) {
    NullFactory factory;
    ImportResult result = ImportResult::success;
    auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), length), &factory, &result);
    if (file == nullptr) {
      EXPECT_EQ(result, ImportResult::malformed) << "cut at " << length;
    } else {
      EXPECT_EQ(result, ImportResult::success) << "cut at " << length;
      complete++;
    }
  }
  testing::internal::GetCapturedStderr();
  // Cuts between whole records may import; most cuts may not.
  EXPECT_LT(complete, bytes.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Samples, EveryTruncation, testing::ValuesIn(samplesUpTo(kEveryCutLimit)),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Every sample, cut at spread-out points (each cut re-reads the prefix, so
// the number of cuts shrinks as the file grows).
TEST(Malformed, TruncationsOfEverySample) {
  testing::internal::CaptureStderr();
  for (const std::string& name : allSamples()) {
    const auto bytes = readFile(samplesDir() + "/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    const size_t cuts = bytes.size() < 20000 ? 48 : (bytes.size() < 200000 ? 8 : 2);
    std::mt19937 rng(static_cast<uint32_t>(bytes.size()));
    for (size_t i = 0; i < cuts; i++) expectPrefixRefusedOrComplete(bytes, rng() % bytes.size(), name);
  }
  testing::internal::GetCapturedStderr();
}

TEST(Malformed, RandomByteFlipsNeverCrash) {
  std::mt19937 rng(1234);
  NullFactory factory;
  testing::internal::CaptureStderr();
  for (const char* name : {"new_file_2021_notoc.riv", "cat_blend_2023.riv", "logo_listener_events_2026.riv",
                           "mazi_minor2_2026.riv", "search_loop_viewmodel_2026.riv", "hero_layouts_nested_2026.riv"}) {
    const auto original = readFile(samplesDir() + "/" + name);
    for (int round = 0; round < 200; round++) {
      auto bytes = original;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; i++) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      ImportResult result = ImportResult::success;
      auto file = rive::File::import(rive::Span<const uint8_t>(bytes.data(), bytes.size()), &factory, &result);
      EXPECT_EQ(file != nullptr, result == ImportResult::success);
      if (file != nullptr) {
        for (size_t a = 0; a < file->artboardCount(); a++) file->artboardAt(a)->advance(0.0f);
      }
    }
  }
  testing::internal::GetCapturedStderr();
}

// Damaged copies of small samples (bytes overwritten by a fixed sequence):
// whatever imports must advance, animate and draw without faults.
TEST(BadData, DamagedSamplesDrawSaneOrNothing) {
  const char* const names[] = {"dash_bones_2022_notoc.riv", "lines_feather_2025.riv", "navbutton_2024.riv",
                               "puzzle_toolbar_2022.riv", "cat_blend_2023.riv"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  size_t drawnFiles = 0;
  for (const char* name : names) {
    const auto original = readFile(samplesDir() + "/" + name);
    ASSERT_FALSE(original.empty()) << name;
    for (int round = 0; round < 40; round++) {
      auto bytes = original;
      const int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits; e++) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
      RecordingFactory factory;
      const auto outcome = importBytes(bytes, &factory);
      if (!outcome.file) continue;
      for (size_t a = 0; a < outcome.file->artboardCount(); a++) {
        auto artboard = outcome.file->artboardAt(a);
        for (size_t i = 0; i < artboard->animationCount(); i++) {
          rive::LinearAnimationInstance instance(artboard->animation(i), artboard.get());
          instance.advanceAndApply(0.3f);
          instance.advanceAndApply(2.0f);
        }
        artboard->advance(0.016f);
        RecordingRenderer renderer;
        artboard->draw(&renderer);
        EXPECT_EQ(renderer.balance(), 0);
        CpuRenderer cpu(32, 32);
        artboard->draw(&cpu);
      }
      drawnFiles++;
    }
  }
  EXPECT_GT(drawnFiles, 0u);
}
}  // namespace
