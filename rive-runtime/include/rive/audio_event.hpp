// rive::AudioEvent: an event that, when it fires, plays its audio asset on the
// audio engine of the artboard that holds it, at the asset's volume.
#pragma once
#include "rive/generated/audio_event_base.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"

namespace rive {
class Artboard;

class AudioEvent : public AudioEventBase, public FileAssetReferencer {
 public:
  void setAsset(FileAsset* asset) override;
  // Plays on `artboard`'s engine; nothing without an engine or a decoded asset.
  void play(const Artboard* artboard) const;
};
}  // namespace rive
