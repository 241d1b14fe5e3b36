// Exports of the engine's audio.
#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

extern "C" {

// Lets a host pull mixed sound from an engine, or hand playback to the engine's own audio device.
// Under mode 1 of SetAudioOutput the device may run and AudioRead answers 0 frames; under any
// other mode the device is stopped and AudioRead mixes into the caller's buffer. The preview and
// artboard audio pointers are read and cleared under audioMutex.
ULVOSCENE_API uint32_t UlvoScene_AudioRead(UlvoSceneEngine* engine, float* samples, uint32_t frames) {
  return ulvo::exportFrame<ExportId::AudioRead>(engine, [&](SceneEngine* e) -> uint32_t {
    if (e->audioOutputMode == 1 || !samples) return 0;
    e->mixAudio(samples, frames);
    return frames;
  });
}

ULVOSCENE_API uint32_t UlvoScene_AudioState(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::AudioState>(engine, [](SceneEngine* e) { return e->audioState(); });
}

ULVOSCENE_API void UlvoScene_SetAudioMuted(UlvoSceneEngine* engine, int32_t muted) {
  ulvo::exportFrame<ExportId::SetAudioMuted>(engine, [&](SceneEngine* e) { e->audioMuted.exchange(muted != 0); });
}

ULVOSCENE_API void UlvoScene_SetAudioOutput(UlvoSceneEngine* engine, int32_t mode) {
  ulvo::exportFrame<ExportId::SetAudioOutput>(engine, [&](SceneEngine* e) {
    e->audioOutputMode = mode == 1 ? 1 : 0;
    if (mode == 1) {
      e->audioDeviceFailed = false;
      bool engines;
      {
        // The lock covers just the look at the two pointers, so startAudioDevice is called with
        // audioMutex released.
        std::lock_guard lock(e->audioMutex);
        engines = e->artboardAudio || e->previewAudio;
      }
      if (engines) e->startAudioDevice();
    } else {
      e->stopAudioDevice();
    }
  });
}

ULVOSCENE_API int32_t UlvoScene_PreviewSound(UlvoSceneEngine* engine, const uint8_t* bytes, uint32_t size,
                                             float volume) {
  return ulvo::exportFrame<ExportId::PreviewSound>(
      engine, [&](SceneEngine* e) { return e->previewSound(bytes, size, volume); });
}

ULVOSCENE_API void UlvoScene_StopPreview(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::StopPreview>(engine, [](SceneEngine* e) {
    std::lock_guard lock(e->audioMutex);
    // The playing sound is dropped before the audio it belongs to, both under one hold of the
    // lock.
    e->previewPlaying = nullptr;
    e->previewAudio = nullptr;
  });
}

}  // extern "C"
