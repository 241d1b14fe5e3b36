// The runtime's audio over the miniaudio layer: an engine without a device
// whose sounds each decode their source's bytes and are dropped once done.
#include "rive/audio/audio_engine.hpp"

#include <algorithm>

#include "miniaudio.h"

namespace rive {

struct AudioEngine::Mixer {
  ma_engine engine{};
};

struct AudioSound::Playing {
  rcp<AudioSource> source;
  ma_decoder decoder{};
  ma_sound sound{};
  bool made = false;
  ~Playing() {
    if (!made) return;
    ma_sound_uninit(&sound);
    ma_decoder_uninit(&decoder);
  }
};

rcp<AudioSource> AudioSource::Make(Span<const uint8_t> bytes) {
  if (bytes.size() == 0) return nullptr;
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 48000);
  ma_decoder probe;
  if (ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &probe) != MA_SUCCESS) return nullptr;
  ma_decoder_uninit(&probe);
  auto source = make_rcp<AudioSource>();
  source->m_bytes.assign(bytes.begin(), bytes.end());
  return source;
}

AudioSound::~AudioSound() = default;

void AudioSound::volume(float value) {
  if (m_playing) ma_sound_set_volume(&m_playing->sound, value);
}

float AudioSound::volume() const { return m_playing ? ma_sound_get_volume(&m_playing->sound) : 0.0f; }

bool AudioSound::completed() const { return !m_engine || !m_playing || ma_sound_at_end(&m_playing->sound); }

void AudioSound::stop() {
  if (m_playing) ma_sound_stop(&m_playing->sound);
}

rcp<AudioEngine> AudioEngine::Make(uint32_t channels, uint32_t sampleRate) {
  rcp<AudioEngine> engine(new AudioEngine(channels, sampleRate));
  ma_engine_config config = ma_engine_config_init();
  config.channels = channels;
  config.sampleRate = sampleRate;
  config.noDevice = 1;
  if (ma_engine_init(&config, &engine->m_mixer->engine) != MA_SUCCESS) return nullptr;
  return engine;
}

AudioEngine::AudioEngine(uint32_t channels, uint32_t sampleRate)
    : m_mixer(std::make_unique<Mixer>()), m_channels(channels), m_sampleRate(sampleRate) {}

AudioEngine::~AudioEngine() {
  // Sounds that outlive the engine (held by their callers) stop for good.
  for (rcp<AudioSound>& sound : m_sounds) {
    sound->m_playing.reset();
    sound->m_engine = nullptr;
  }
  m_sounds.clear();
  if (m_mixer->engine.impl) ma_engine_uninit(&m_mixer->engine);
}

uint64_t AudioEngine::timeInFrames() const { return ma_engine_get_time_in_pcm_frames(&m_mixer->engine); }

rcp<AudioSound> AudioEngine::play(rcp<AudioSource> source, uint64_t startFrame, float volume) {
  if (!source) return nullptr;
  auto playing = std::make_unique<AudioSound::Playing>();
  playing->source = source;
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, m_channels, m_sampleRate);
  if (ma_decoder_init_memory(source->bytes().data(), source->bytes().size(), &config, &playing->decoder) != MA_SUCCESS)
    return nullptr;
  if (ma_sound_init_from_data_source(&m_mixer->engine, &playing->decoder, 0, nullptr, &playing->sound) != MA_SUCCESS) {
    ma_decoder_uninit(&playing->decoder);
    return nullptr;
  }
  playing->made = true;
  ma_sound_set_volume(&playing->sound, volume);
  ma_sound_set_start_time_in_pcm_frames(&playing->sound, startFrame);
  ma_sound_start(&playing->sound);
  auto sound = make_rcp<AudioSound>();
  sound->m_playing = std::move(playing);
  sound->m_engine = this;
  std::lock_guard lock(m_mutex);
  m_sounds.push_back(sound);
  return sound;
}

void AudioEngine::readAudioFrames(float* frames, uint64_t count) {
  std::lock_guard lock(m_mutex);
  ma_engine_read_pcm_frames(&m_mixer->engine, frames, count, nullptr);
  // Finished sounds nobody else holds go.
  m_sounds.erase(std::remove_if(m_sounds.begin(), m_sounds.end(),
                                [](const rcp<AudioSound>& s) { return s->completed() && s->debugging_refcnt() == 1; }),
                 m_sounds.end());
}

void AudioEngine::sumAudioFrames(float* frames, uint64_t count) {
  m_scratch.resize(size_t(count) * m_channels);
  readAudioFrames(m_scratch.data(), count);
  for (size_t i = 0; i < m_scratch.size(); ++i) frames[i] += m_scratch[i];
}

}  // namespace rive
