// rive::AudioAsset: a sound of the file; its in-band bytes become an audio
// source when they are a sound the decoders read.
#pragma once
#include "rive/audio/audio_engine.hpp"
#include "rive/generated/audio_asset_base.hpp"

namespace rive {
class AudioAsset : public AudioAssetBase {
 public:
  bool decode(Span<const uint8_t> bytes, Factory* factory) override;
  AudioSource* audioSource() const { return m_source.get(); }
  rcp<AudioSource> audioSourceRef() const { return m_source; }
  void audioSource(rcp<AudioSource> source) { m_source = std::move(source); }

 private:
  rcp<AudioSource> m_source;
};
}  // namespace rive
