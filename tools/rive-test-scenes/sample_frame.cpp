/*
 * Imports a .riv file, poses its default artboard at a chosen time and draws it, scaled, to a
 * renderer. Construction imports and poses at zero; a later pose swaps in a fresh artboard
 * instance, which draw and the size queries then read. Removing feathers edits that instance only,
 * so it has to be repeated after a new pose. The free functions list the samples in a folder, turn
 * file names into test names and read files.
 */
#include "rive_test_scenes/sample_frame.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/shapes/paint/feather.hpp"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace rivescenes {
SampleFrame::SampleFrame(std::vector<uint8_t> bytes, rive::Factory* factory) : m_bytes(std::move(bytes)) {
  rive::ImportResult result = rive::ImportResult::success;
  m_file = rive::File::import(rive::Span<const uint8_t>(m_bytes.data(), m_bytes.size()), factory, &result);
  if (!m_file) {
    m_error = "the file did not import (result " + std::to_string(static_cast<int>(result)) + ")";
    return;
  }
  pose(0.0f);
  if (!m_artboard) m_error = "the file has no artboard";
}

SampleFrame::~SampleFrame() = default;

float SampleFrame::width() const { return m_artboard ? m_artboard->width() : 0.0f; }
float SampleFrame::height() const { return m_artboard ? m_artboard->height() : 0.0f; }

void SampleFrame::pose(float seconds) {
  if (!m_file) return;
  // The animation refers to the artboard, so it has to go before that artboard is replaced below.
  m_animation.reset();
  // A new instance each time makes the time absolute: pose(1) and then pose(2) shows second 2, not
  // second 3.
  m_artboard = m_file->artboardDefault();
  if (!m_artboard) return;
  // Bound to its default view-model instance, as the engine binds it.
  if (auto viewModel = m_file->createDefaultViewModelInstanceForArtboard(m_artboard.get()))
    m_artboard->bindViewModelInstance(std::move(viewModel));
  m_artboard->advance(0.0f);
  if (m_artboard->animationCount() > 0) {
    m_animation = std::make_unique<rive::LinearAnimationInstance>(m_artboard->animation(0), m_artboard.get());
    m_animation->advanceAndApply(seconds);
  } else {
    m_artboard->advance(seconds);
  }
}

int removeFeathers(rive::Artboard& artboard) {
  int found = 0;
  for (rive::Core* object : artboard.objects()) {
    if (object == nullptr) continue;
    if (object->is<rive::Feather>()) {
      static_cast<rive::Feather*>(object)->strength(0.0f);
      found++;
    } else if (object->is<rive::NestedArtboard>()) {
      if (rive::ArtboardInstance* nested = static_cast<rive::NestedArtboard*>(object)->artboardInstance())
        found += removeFeathers(*nested);
    }
  }
  return found;
}

// The qualified name is needed because this member hides the free function.
int SampleFrame::removeFeathers() { return m_artboard ? rivescenes::removeFeathers(*m_artboard) : 0; }

void SampleFrame::draw(rive::Renderer& renderer, float scale) const {
  if (!m_artboard) return;
  renderer.save();
  if (scale != 1.0f) renderer.scale(scale, scale);
  m_artboard->draw(&renderer);
  renderer.restore();
}

float fitScale(float width, float height, int targetWidth, int targetHeight) {
  if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height)) return 1.0f;
  // The smaller ratio lets both sides fit: 500 by 250 into 100 by 100 gives min(0.2, 0.4) = 0.2.
  return std::min(static_cast<float>(targetWidth) / width, static_cast<float>(targetHeight) / height);
}

std::vector<std::string> sampleFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".riv") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string sampleTestName(const std::string& file) {
  std::string name = file.size() > 4 && file.ends_with(".riv") ? file.substr(0, file.size() - 4) : file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace rivescenes
