#include "rive/audio_event.hpp"

#include "rive/artboard.hpp"
#include "rive/assets/audio_asset.hpp"

namespace rive {

bool AudioAsset::decode(Span<const uint8_t> bytes, Factory*) {
  // Bytes that are no sound leave the asset silent; the file still loads.
  m_source = AudioSource::Make(bytes);
  return true;
}

void AudioEvent::setAsset(FileAsset* asset) {
  if (asset != nullptr && asset->is<AudioAsset>()) FileAssetReferencer::setAsset(asset);
}

void AudioEvent::play(const Artboard* artboard) const {
  AudioEngine* engine = artboard ? artboard->audioEngine() : nullptr;
  auto* asset = static_cast<AudioAsset*>(m_fileAsset);
  if (engine == nullptr || asset == nullptr || asset->audioSource() == nullptr) return;
  engine->play(asset->audioSourceRef(), engine->timeInFrames(), static_cast<float>(asset->volume()));
}

}  // namespace rive
