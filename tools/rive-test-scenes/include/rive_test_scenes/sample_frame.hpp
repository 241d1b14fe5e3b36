// One frame of a real scene file, posed the same way for every renderer: the
// default artboard at a time of its first animation (or of the artboard's own
// clock when it has none), drawn from the top-left at a scale. The pixel tests
// and bench/render pose the samples through this, then draw the frame through
// the Cairo reference and through the GPU renderer.
#pragma once
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/file.hpp"
#include <memory>
#include <string>
#include <vector>

namespace rivescenes {
// The times, in seconds, at which the tests draw every sample.
inline constexpr float kSampleTimes[] = {0.0f, 0.5f, 2.0f};
// The samples whose 1920 x 1080 frames cost the Cairo reference the most
// (measured over all samples at 0.5 s), which bench/render draws.
inline constexpr const char* kHeavySamples[] = {"search_loop_viewmodel_2026.riv", "timer_audio_events_2024.riv",
                                                "character_converters_2026.riv"};

class SampleFrame {
 public:
  // Imports the bytes through `factory`, which must outlive the frame (the
  // file's paths, paints and images are the factory's). The bytes are copied.
  SampleFrame(std::vector<uint8_t> bytes, rive::Factory* factory);
  ~SampleFrame();
  SampleFrame(const SampleFrame&) = delete;
  SampleFrame& operator=(const SampleFrame&) = delete;

  // False when the file did not import or has no artboard; error() says which.
  bool ok() const { return m_artboard != nullptr; }
  const std::string& error() const { return m_error; }
  // The artboard's size.
  float width() const;
  float height() const;

  // Poses the artboard at `seconds`, from a fresh instance each time, so the
  // same time gives the same frame whatever was posed before.
  void pose(float seconds);
  // Sets every feather of the posed artboard and of its nested artboards to
  // strength 0, so that a renderer with feathers and Cairo, which has none,
  // draw the same hard edges. Returns how many feathers it found.
  int removeFeathers();
  // Draws the posed artboard, scaled by `scale` about the target's top-left.
  void draw(rive::Renderer& renderer, float scale = 1.0f) const;

 private:
  std::vector<uint8_t> m_bytes;
  rive::rcp<rive::File> m_file;
  std::unique_ptr<rive::ArtboardInstance> m_artboard;
  std::unique_ptr<rive::LinearAnimationInstance> m_animation;
  std::string m_error;
};

// Sets every feather of the artboard and of its nested artboards to strength 0;
// returns how many it found (what SampleFrame::removeFeathers does to its own).
int removeFeathers(rive::Artboard& artboard);

// The largest scale at which a width x height artboard fits a target.
float fitScale(float width, float height, int targetWidth, int targetHeight);

// The .riv files of a folder, by name; empty when the folder is missing.
std::vector<std::string> sampleFiles(const std::string& folder);
// A sample file's name as a test name: without ".riv", other than letters and
// digits turned into underscores.
std::string sampleTestName(const std::string& file);
// A file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);
}  // namespace rivescenes
