// The mixing engine: started sounds summed with their volume, each from its
// start time on the engine's frame clock until its decoder runs out.
#include <algorithm>
#include <mutex>
#include <vector>

#include "miniaudio.h"

struct ma_sound_impl {
  ma_engine* engine = nullptr;
  ma_decoder* source = nullptr;
  float volume = 1.0f;
  ma_uint64 startFrame = 0;
  bool started = false;
  bool atEnd = false;
};

struct ma_engine_impl {
  ma_uint32 channels = 2, sampleRate = 48000;
  ma_uint64 time = 0;
  std::mutex mutex;  // the sound list and every sound's state
  std::vector<ma_sound_impl*> sounds;
  std::vector<float> scratch;
};

ma_engine_config ma_engine_config_init(void) { return {2, 48000, 1}; }

ma_result ma_engine_init(const ma_engine_config* config, ma_engine* engine) {
  if (!engine) return MA_INVALID_ARGS;
  engine->impl = nullptr;
  if (!config || config->channels == 0 || config->channels > 8 || config->sampleRate == 0) return MA_INVALID_ARGS;
  if (!config->noDevice) return MA_INVALID_OPERATION;  // engines here are read by their owner
  auto* impl = new ma_engine_impl();
  impl->channels = config->channels, impl->sampleRate = config->sampleRate;
  engine->impl = impl;
  return MA_SUCCESS;
}

void ma_engine_uninit(ma_engine* engine) {
  if (!engine || !engine->impl) return;
  for (ma_sound_impl* s : engine->impl->sounds) s->engine = nullptr;
  delete engine->impl;
  engine->impl = nullptr;
}

ma_result ma_engine_read_pcm_frames(ma_engine* engine, void* frames, ma_uint64 frameCount, ma_uint64* framesRead) {
  if (framesRead) *framesRead = 0;
  if (!engine || !engine->impl || !frames) return MA_INVALID_ARGS;
  ma_engine_impl& e = *engine->impl;
  auto* out = static_cast<float*>(frames);
  std::fill(out, out + frameCount * e.channels, 0.0f);
  std::lock_guard lock(e.mutex);
  for (ma_sound_impl* s : e.sounds) {
    if (!s->started || s->atEnd || s->source->outputChannels != e.channels) continue;
    // The part of this read at or after the sound's start.
    const ma_uint64 skip = s->startFrame > e.time ? s->startFrame - e.time : 0;
    if (skip >= frameCount) continue;
    const ma_uint64 want = frameCount - skip;
    e.scratch.resize(size_t(want) * e.channels);
    ma_uint64 got = 0;
    ma_decoder_read_pcm_frames(s->source, e.scratch.data(), want, &got);
    float* to = out + skip * e.channels;
    for (size_t i = 0; i < size_t(got) * e.channels; ++i) to[i] += e.scratch[i] * s->volume;
    if (got < want) s->atEnd = true;
  }
  e.time += frameCount;
  if (framesRead) *framesRead = frameCount;
  return MA_SUCCESS;
}

ma_uint64 ma_engine_get_time_in_pcm_frames(const ma_engine* engine) {
  return engine && engine->impl ? engine->impl->time : 0;
}

ma_result ma_sound_init_from_data_source(ma_engine* engine, ma_decoder* source, ma_uint32, void*, ma_sound* sound) {
  if (!sound) return MA_INVALID_ARGS;
  sound->impl = nullptr;
  if (!engine || !engine->impl || !source || !source->impl) return MA_INVALID_ARGS;
  if (source->outputChannels != engine->impl->channels) return MA_FORMAT_NOT_SUPPORTED;
  auto* impl = new ma_sound_impl();
  impl->engine = engine, impl->source = source;
  std::lock_guard lock(engine->impl->mutex);
  engine->impl->sounds.push_back(impl);
  sound->impl = impl;
  return MA_SUCCESS;
}

void ma_sound_uninit(ma_sound* sound) {
  if (!sound || !sound->impl) return;
  if (ma_engine* engine = sound->impl->engine; engine && engine->impl) {
    std::lock_guard lock(engine->impl->mutex);
    auto& list = engine->impl->sounds;
    list.erase(std::remove(list.begin(), list.end(), sound->impl), list.end());
  }
  delete sound->impl;
  sound->impl = nullptr;
}

namespace {
template <class F>
void locked(const ma_sound* sound, F f) {
  if (!sound || !sound->impl) return;
  ma_engine* engine = sound->impl->engine;
  if (engine && engine->impl) {
    std::lock_guard lock(engine->impl->mutex);
    f(*sound->impl);
  } else {
    f(*sound->impl);
  }
}
}  // namespace

ma_result ma_sound_start(ma_sound* sound) {
  if (!sound || !sound->impl) return MA_INVALID_ARGS;
  locked(sound, [](ma_sound_impl& s) { s.started = true; });
  return MA_SUCCESS;
}

ma_result ma_sound_stop(ma_sound* sound) {
  if (!sound || !sound->impl) return MA_INVALID_ARGS;
  locked(sound, [](ma_sound_impl& s) { s.started = false; });
  return MA_SUCCESS;
}

void ma_sound_set_volume(ma_sound* sound, float volume) {
  locked(sound, [&](ma_sound_impl& s) { s.volume = volume; });
}

float ma_sound_get_volume(const ma_sound* sound) {
  float v = 0;
  locked(sound, [&](ma_sound_impl& s) { v = s.volume; });
  return v;
}

void ma_sound_set_start_time_in_pcm_frames(ma_sound* sound, ma_uint64 frame) {
  locked(sound, [&](ma_sound_impl& s) { s.startFrame = frame; });
}

ma_bool32 ma_sound_at_end(const ma_sound* sound) {
  bool end = true;
  locked(sound, [&](ma_sound_impl& s) { end = s.atEnd; });
  return end;
}
