// Playback devices: ALSA's default PCM, written by a thread of the device's
// own, or, when ALSA has no device to give (no sound card), the null device,
// whose thread calls the data callback once a period in real time and drops
// what it writes.
#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "miniaudio.h"

// Runs a playback device that pulls audio from the caller's callback on a thread of its own. Init
// checks the config and tries ALSA; a null pcm afterwards selects the timed loop instead of the
// writing one. Start sets the running flag and spawns the thread, which calls back once per period
// until stop clears the flag and joins it. Uninit stops first, then closes the PCM and frees the
// state. Because stop joins, it has to be called from a thread other than the device's own.
struct ma_device_impl {
  snd_pcm_t* pcm = nullptr;
  ma_uint32 periodFrames = 0;
  std::thread thread;
  std::atomic<bool> running{false};
};

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The latency goes to ALSA in microseconds: 480 frames at 48000 Hz give 40000. The 1 before it
// allows ALSA to resample.
snd_pcm_t* openAlsa(ma_uint32 channels, ma_uint32 rate, ma_uint32 periodFrames) {
  static std::once_flag silenced;
  // The handler is global to the ALSA library, so setting it once serves every device.
  std::call_once(silenced, [] { snd_lib_error_set_handler(quietAlsa); });
  snd_pcm_t* pcm = nullptr;
  // Mode 0 opens the PCM blocking, so the writes in playThread wait for room and pace its loop.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  // Four periods of latency, as miniaudio's default buffer holds.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                         unsigned(uint64_t(periodFrames) * 4 * 1000000 / rate)) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

void playThread(ma_device* device) {
  ma_device_impl& d = *device->impl;
  // Zeroed only here. Later the callback finds the previous period in it, so it has to fill the
  // whole buffer.
  std::vector<float> buffer(size_t(d.periodFrames) * device->playback.channels);
  const auto period = std::chrono::nanoseconds(uint64_t(d.periodFrames) * 1000000000 / device->sampleRate);
  auto next = std::chrono::steady_clock::now();
  while (d.running) {
    device->onData(device, buffer.data(), nullptr, d.periodFrames);
    if (d.pcm) {
      snd_pcm_sframes_t n = snd_pcm_writei(d.pcm, buffer.data(), d.periodFrames);
      // Handles an underrun or a suspend so that later writes can go on; the 1 suppresses its
      // messages.
      if (n < 0) snd_pcm_recover(d.pcm, int(n), 1);
    } else {
      // The deadline advances from the previous deadline, not from now, so time spent in the
      // callback does not add up as drift.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
}

}  // namespace

ma_device_config ma_device_config_init(ma_device_type type) {
  ma_device_config config{};
  config.deviceType = type;
  return config;
}

ma_result ma_device_init(ma_context* context, const ma_device_config* config, ma_device* device) {
  if (!device) return MA_INVALID_ARGS;
  device->impl = nullptr;
  if (context || !config || config->deviceType != ma_device_type_playback || !config->dataCallback)
    return MA_INVALID_ARGS;
  if (config->playback.format != ma_format_f32 || config->playback.channels == 0 || config->playback.channels > 8)
    return MA_FORMAT_NOT_SUPPORTED;
  device->pUserData = config->pUserData;
  device->onData = config->dataCallback;
  device->sampleRate = config->sampleRate ? config->sampleRate : 48000;
  device->playback.format = ma_format_f32;
  device->playback.channels = config->playback.channels;
  auto* impl = new ma_device_impl();
  // The default period is a hundredth of a second: 480 frames at 48000 Hz.
  impl->periodFrames = config->periodSizeInFrames ? config->periodSizeInFrames : device->sampleRate / 100;
  impl->pcm = openAlsa(device->playback.channels, device->sampleRate, impl->periodFrames);
  device->backend = impl->pcm ? ma_backend_alsa : ma_backend_null;
  device->impl = impl;
  return MA_SUCCESS;
}

ma_result ma_device_start(ma_device* device) {
  if (!device || !device->impl) return MA_INVALID_ARGS;
  ma_device_impl& d = *device->impl;
  if (d.running) return MA_SUCCESS;
  // Set before the thread exists, because its loop tests the flag first and would otherwise leave
  // at once.
  d.running = true;
  try {
    d.thread = std::thread(playThread, device);
  } catch (...) {
    d.running = false;
    return MA_FAILED_TO_INIT_BACKEND;
  }
  return MA_SUCCESS;
}

ma_result ma_device_stop(ma_device* device) {
  if (!device || !device->impl) return MA_INVALID_ARGS;
  ma_device_impl& d = *device->impl;
  d.running = false;
  // A device that was never started has no thread to join. Joining before the drop keeps the PCM
  // from being used by two threads.
  if (d.thread.joinable()) d.thread.join();
  if (d.pcm) snd_pcm_drop(d.pcm);
  return MA_SUCCESS;
}

void ma_device_uninit(ma_device* device) {
  if (!device || !device->impl) return;
  ma_device_stop(device);
  if (device->impl->pcm) snd_pcm_close(device->impl->pcm);
  delete device->impl;
  device->impl = nullptr;
}
