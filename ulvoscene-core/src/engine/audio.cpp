// The engine's audio: the artboard's audio engine and the preview engine,
// mixed into the host's buffer (pull mode) or by the engine's own playback
// device, which is made and released on short threads of their own so that it
// lives in the multithreaded COM apartment whatever the caller's is.
#include <wincodec.h>  // CoInitializeEx

#include <cstring>
#include <thread>

#include "scene_engine.h"

namespace ulvo {

namespace {

constexpr uint32_t kChannels = 2, kSampleRate = 48000;

void deviceData(ma_device* device, void* output, const void*, ma_uint32 frameCount) {
  static_cast<SceneEngine*>(device->pUserData)->mixAudio(static_cast<float*>(output), frameCount);
}

// Runs `work` on a thread of its own in the multithreaded apartment and joins
// it; false when no thread could be made.
template <class Work>
bool onApartmentThread(Work work) {
  try {
    std::thread thread([&] {
      const bool entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
      work();
      if (entered) CoUninitialize();
    });
    thread.join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

void SceneEngine::mixAudio(float* frames, uint32_t frameCount) {
  std::memset(frames, 0, size_t(frameCount) * kChannels * sizeof(float));
  std::lock_guard lock(audioMutex);
  // A paused scene's engine is not read, so its time stands still.
  if (artboardAudio && audioPlaying.load()) artboardAudio->sumAudioFrames(frames, frameCount);
  if (previewAudio) previewAudio->sumAudioFrames(frames, frameCount);
  // Muted: both engines still consume their frames.
  if (audioMuted.load()) std::memset(frames, 0, size_t(frameCount) * kChannels * sizeof(float));
}

void SceneEngine::startAudioDevice() {
  if (audioDeviceRunning || audioDeviceFailed || audioOutputMode != 1) return;
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.playback.format = ma_format_f32;
  config.playback.channels = kChannels;
  config.sampleRate = kSampleRate;
  config.dataCallback = deviceData;
  config.pUserData = this;
  bool started = false;
  const bool ran = onApartmentThread([&] {
    if (ma_device_init(nullptr, &config, &audioDevice) != MA_SUCCESS) return;
    // A device that was made but would not start is released, so that a
    // later attempt makes it afresh.
    if (ma_device_start(&audioDevice) != MA_SUCCESS) {
      ma_device_uninit(&audioDevice);
      return;
    }
    started = true;
  });
  if (ran && started)
    audioDeviceRunning = true;
  else
    audioDeviceFailed = true;
}

void SceneEngine::stopAudioDevice() {
  if (!audioDeviceRunning) return;
  // Without a thread the device is released on the caller's: it must go.
  if (!onApartmentThread([&] { ma_device_uninit(&audioDevice); })) ma_device_uninit(&audioDevice);
  audioDeviceRunning = false;
}

void SceneEngine::rebuildArtboardAudio(bool recheck) {
  if (recheck) hasAudio = artboard && artboard->hasAudio();
  if (!hasAudio && !artboardAudio) return;
  rive::rcp<rive::AudioEngine> fresh = hasAudio ? rive::AudioEngine::Make(kChannels, kSampleRate) : nullptr;
  {
    std::lock_guard lock(audioMutex);
    std::swap(artboardAudio, fresh);
  }
  fresh = nullptr;  // the old engine goes outside the mutex
  if (artboard) artboard->audioEngine(artboardAudio);
  if (artboardAudio) startAudioDevice();
}

int32_t SceneEngine::previewSound(const uint8_t* bytes, uint32_t size, float volume) {
  if (!bytes || size == 0) return 0;
  rive::rcp<rive::AudioSource> source = rive::AudioSource::Make(rive::Span<const uint8_t>(bytes, size));
  if (!source) return 0;
  rive::rcp<rive::AudioEngine> engine = rive::AudioEngine::Make(kChannels, kSampleRate);
  if (!engine) return 0;
  rive::rcp<rive::AudioSound> sound = engine->play(source, 0, 1.0f);
  if (!sound) return 0;
  sound->volume(volume);
  {
    std::lock_guard lock(audioMutex);
    std::swap(previewAudio, engine);
    std::swap(previewPlaying, sound);
  }
  sound = nullptr;
  engine = nullptr;
  startAudioDevice();
  return 1;
}

uint32_t SceneEngine::audioState() {
  uint32_t state = (hasAudio ? 1u : 0u) | (audioDeviceRunning ? 2u : 0u) | (audioDeviceFailed ? 4u : 0u);
  std::lock_guard lock(audioMutex);
  if (previewPlaying && !previewPlaying->completed()) state |= 8;
  return state;
}

}  // namespace ulvo
