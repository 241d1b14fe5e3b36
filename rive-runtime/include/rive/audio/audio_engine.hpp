// The runtime's audio: sources (encoded sound bytes), sounds (one playing of
// a source, or a renderer that makes its samples), engines that mix their
// sounds, read by their owner in frames of 32-bit float samples, channels
// interleaved, and the process's runtime engine with its playback device.
// Mixing is sample-exact: reading an engine into a buffer gives the same
// samples on every run, which offline rendering relies on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rive/refcnt.hpp"
#include "rive/span.hpp"

namespace rive {

class AudioEngine;

class AudioSource : public RefCnt<AudioSource> {
 public:
  // Copies the bytes; null when they are not a sound the decoders read
  // (WAV, FLAC, Ogg Vorbis, MP3). The sound's own format is measured here,
  // once.
  static rcp<AudioSource> Make(Span<const uint8_t> bytes);
  Span<const uint8_t> bytes() const { return {m_bytes.data(), m_bytes.size()}; }
  uint32_t channels() const { return m_channels; }
  uint32_t sampleRate() const { return m_sampleRate; }
  // In the sound's own frames and rate.
  uint64_t lengthInFrames() const { return m_frames; }
  double duration() const { return m_sampleRate ? double(m_frames) / m_sampleRate : 0.0; }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_channels = 0, m_sampleRate = 0;
  uint64_t m_frames = 0;
};

// Makes samples on the engine's audio thread, mixed like a sound.
class AudioRenderer : public RefCnt<AudioRenderer> {
 public:
  virtual ~AudioRenderer() = default;
  // Fills `frames` frames of the engine's channels (the buffer holds zeros);
  // `position` is the engine's frame when the renderer joined the mix,
  // advanced by every frame it rendered since.
  virtual void render(float* out, uint64_t frames, uint64_t position) = 0;
};

class AudioSound : public RefCnt<AudioSound> {
 public:
  ~AudioSound();
  void volume(float value);
  float volume() const;
  // The sound reached its end, was stopped (once a fade is over) or lost
  // its engine.
  bool completed() const;
  // Stops for good: at once, or, when `fadeFrames` is not 0, the sound is
  // playing and the fade ends before the sound does, after fading out
  // linearly over that many frames.
  void stop(uint64_t fadeFrames = 0);
  // Pause keeps the position; resume goes on from it; play rewinds to frame
  // 0 first. A stopped sound does none of them.
  void pause();
  void resume();
  void play();
  // False past the sound's end, before 0, or for a stopped sound.
  bool seekToFrame(uint64_t frame);
  bool seekToTime(double seconds);
  // The position in the engine's frames (0 when the sound is gone), and in
  // seconds of whole milliseconds.
  uint64_t timeInFrames() const;
  float timeInSeconds() const;

 private:
  friend class AudioEngine;
  struct Playing;
  std::unique_ptr<Playing> m_playing;
  rcp<AudioRenderer> m_renderer;
  uint64_t m_rendered = 0;          // the renderer's position
  AudioEngine* m_engine = nullptr;  // cleared when the engine goes first
  std::atomic<bool> m_stopped{false};
};

class AudioEngine : public RefCnt<AudioEngine> {
 public:
  // Null for a channel count or rate the mixer does not take.
  static rcp<AudioEngine> Make(uint32_t channels, uint32_t sampleRate);
  ~AudioEngine();

  // The process's runtime engine, made on first use (2 channels, the rate of
  // the default playback device, which then reads it in real time); null
  // when no device can be made. A host that renders offline installs its own
  // engine, which it reads itself, before that; null puts back the default.
  static rcp<AudioEngine> Runtime();
  static void UseAsRuntime(rcp<AudioEngine> engine);

  uint32_t channels() const { return m_channels; }
  uint32_t sampleRate() const { return m_sampleRate; }
  // Frames mixed so far, and whole milliseconds of them.
  uint64_t timeInFrames() const;
  uint64_t timeInMilliseconds() const;

  // Starts the source from its beginning once the engine's time reaches
  // `startFrame` (0: at once); null when it cannot be decoded.
  rcp<AudioSound> play(rcp<AudioSource> source, uint64_t startFrame = 0, float volume = 1.0f);
  // The same at a whole millisecond of the engine's clock (0: at once).
  rcp<AudioSound> playAtMilliseconds(rcp<AudioSource> source, uint64_t milliseconds, float volume = 1.0f);
  // The renderer joins the mix; the sound stands for it until removeSound.
  rcp<AudioSound> addRenderer(rcp<AudioRenderer> renderer);
  // Leaves the mix; a renderer's last render call has returned when this does.
  void removeSound(AudioSound* sound);
  // Mixes the next frames into `frames` (overwritten) or onto them (sum).
  void readAudioFrames(float* frames, uint64_t count);
  void sumAudioFrames(float* frames, uint64_t count);

 private:
  AudioEngine(uint32_t channels, uint32_t sampleRate);
  rcp<AudioSound> start(rcp<AudioSource> source, float volume, uint64_t startFrame, uint64_t startMilliseconds);
  struct Mixer;
  std::unique_ptr<Mixer> m_mixer;
  uint32_t m_channels, m_sampleRate;
  std::mutex m_mutex;  // the sound list; held while a read mixes
  std::vector<rcp<AudioSound>> m_sounds;
  std::vector<float> m_scratch, m_rendered;
};

// The process's offline audio settings: off unless a host that renders
// offline switches them on; then lanes take this format and clock in place
// of the runtime engine's.
struct OfflineAudioSettings {
  bool enabled = false;
  uint32_t sampleRate = 48000;
  uint32_t channels = 2;
  uint32_t blockFrames = 1024;
  uint64_t framePosition = 0;
};
// A copy, taken under the settings' mutex.
OfflineAudioSettings offlineAudioSettings();
void setOfflineAudioSettings(const OfflineAudioSettings& settings);

}  // namespace rive
