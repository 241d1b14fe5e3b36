// The runtime's audio: sources (encoded sound bytes), sounds (one playing of
// a source) and engines that mix their sounds, read by their owner in frames
// of 32-bit float samples, channels interleaved.
#pragma once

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
  // (WAV, FLAC, Ogg Vorbis, MP3).
  static rcp<AudioSource> Make(Span<const uint8_t> bytes);
  Span<const uint8_t> bytes() const { return {m_bytes.data(), m_bytes.size()}; }

 private:
  std::vector<uint8_t> m_bytes;
};

class AudioSound : public RefCnt<AudioSound> {
 public:
  ~AudioSound();
  void volume(float value);
  float volume() const;
  // The sound reached its end (or its engine is gone).
  bool completed() const;
  void stop();

 private:
  friend class AudioEngine;
  struct Playing;
  std::unique_ptr<Playing> m_playing;
  AudioEngine* m_engine = nullptr;  // cleared when the engine goes first
};

class AudioEngine : public RefCnt<AudioEngine> {
 public:
  // Null for a channel count or rate the mixer does not take.
  static rcp<AudioEngine> Make(uint32_t channels, uint32_t sampleRate);
  ~AudioEngine();

  uint32_t channels() const { return m_channels; }
  uint32_t sampleRate() const { return m_sampleRate; }
  // Frames mixed so far.
  uint64_t timeInFrames() const;

  // Starts the source from its beginning once the engine's time reaches
  // `startFrame` (0: at once); null when it cannot be decoded.
  rcp<AudioSound> play(rcp<AudioSource> source, uint64_t startFrame = 0, float volume = 1.0f);
  // Mixes the next frames into `frames` (overwritten) or onto them (sum).
  void readAudioFrames(float* frames, uint64_t count);
  void sumAudioFrames(float* frames, uint64_t count);

 private:
  AudioEngine(uint32_t channels, uint32_t sampleRate);
  struct Mixer;
  std::unique_ptr<Mixer> m_mixer;
  uint32_t m_channels, m_sampleRate;
  std::mutex m_mutex;  // the sound list
  std::vector<rcp<AudioSound>> m_sounds;
  std::vector<float> m_scratch;
};

}  // namespace rive
