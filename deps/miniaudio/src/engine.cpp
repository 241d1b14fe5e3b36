// The mixing engine: started sounds summed with their volume, each from its
// start time on the engine's frame clock until its decoder runs out or a fade
// out ends. Every sound's state changes under the engine's mutex, so a change
// lands between two reads, never inside one.
#include <algorithm>
#include <mutex>
#include <vector>

#include "miniaudio.h"

// Mixes sounds on demand: the engine's owner calls the read function, which pulls each playing
// sound's decoder into a scratch buffer, adds it to the output with its gain and then advances the
// clock. A sound joins the engine's list at init and leaves it at uninit. It holds plain pointers
// to its engine and decoder and owns neither, so the decoder has to outlive the sound. The sound
// calls reach that state through one locking helper, while the read holds the same mutex for its
// whole mix.
struct ma_sound_impl {
  ma_engine* engine = nullptr;
  ma_decoder* source = nullptr;
  float volume = 1.0f;
  ma_uint64 startFrame = 0;
  bool started = false;
  bool atEnd = false;
  // fadeTotal stays as the divisor while fadeLeft counts down; a new fade sets both to the same
  // number.
  ma_uint64 fadeTotal = 0, fadeLeft = 0;  // frames of a fade out; 0: none
};

struct ma_engine_impl {
  ma_uint32 channels = 2, sampleRate = 48000;
  // Frames handed out so far; start times are compared with this clock.
  ma_uint64 time = 0;
  std::mutex mutex;  // the sound list and every sound's state
  std::vector<ma_sound_impl*> sounds;
  // Kept between reads so that its storage is reused; used only under the mutex.
  std::vector<float> scratch;
};

ma_engine_config ma_engine_config_init(void) { return {2, 48000, 1}; }

ma_result ma_engine_init(const ma_engine_config* config, ma_engine* engine) {
  if (!engine) return MA_INVALID_ARGS;
  engine->impl = nullptr;
  // Zero is refused here, whereas the decoder's config takes it as the sound's own value.
  if (!config || config->channels == 0 || config->channels > 8 || config->sampleRate == 0) return MA_INVALID_ARGS;
  if (!config->noDevice) return MA_INVALID_OPERATION;  // engines here are read by their owner
  auto* impl = new ma_engine_impl();
  impl->channels = config->channels, impl->sampleRate = config->sampleRate;
  engine->impl = impl;
  return MA_SUCCESS;
}

void ma_engine_uninit(ma_engine* engine) {
  if (!engine || !engine->impl) return;
  // Detaches the sounds that remain, so their later calls skip the lock and the list instead of
  // reaching a deleted engine.
  for (ma_sound_impl* s : engine->impl->sounds) s->engine = nullptr;
  delete engine->impl;
  engine->impl = nullptr;
}

ma_result ma_engine_read_pcm_frames(ma_engine* engine, void* frames, ma_uint64 frameCount, ma_uint64* framesRead) {
  if (framesRead) *framesRead = 0;
  if (!engine || !engine->impl || !frames) return MA_INVALID_ARGS;
  ma_engine_impl& e = *engine->impl;
  auto* out = static_cast<float*>(frames);
  // Sounds are added on top, so the output has to begin as silence. Frames that no sound covers
  // stay zero.
  std::fill(out, out + frameCount * e.channels, 0.0f);
  std::lock_guard lock(e.mutex);
  for (ma_sound_impl* s : e.sounds) {
    if (!s->started || s->atEnd || s->source->outputChannels != e.channels) continue;
    // The part of this read at or after the sound's start.
    const ma_uint64 skip = s->startFrame > e.time ? s->startFrame - e.time : 0;
    // The sound begins in a later read, so its decoder is not touched and its cursor stays put.
    if (skip >= frameCount) continue;
    const ma_uint64 room = frameCount - skip;
    // A fade reads no further than its end, so the cursor stays where it stopped.
    const ma_uint64 want = s->fadeLeft ? std::min(room, s->fadeLeft) : room;
    e.scratch.resize(size_t(want) * e.channels);
    ma_uint64 got = 0;
    // The result code is not needed, since got tells how much arrived and is 0 at the end.
    ma_decoder_read_pcm_frames(s->source, e.scratch.data(), want, &got);
    float* to = out + skip * e.channels;
    for (size_t f = 0; f < size_t(got); ++f) {
      float gain = s->volume;
      // The gain is taken before the count drops: a fade of 4 frames plays at 4/4, 3/4, 2/4 and
      // 1/4 of the volume.
      if (s->fadeLeft) gain = s->volume * float(double(s->fadeLeft--) / double(s->fadeTotal));
      for (size_t c = 0; c < e.channels; ++c) to[f * e.channels + c] += e.scratch[f * e.channels + c] * gain;
    }
    // Only a short read marks the end. A sound whose last frame exactly fills the read is marked
    // on the next one, which gets nothing.
    if (got < want) s->atEnd = true;
    // A finished fade ends as a stop does. A nonzero total with nothing left tells this case from
    // no fade at all.
    if (s->fadeTotal && !s->fadeLeft) s->started = false, s->fadeTotal = 0;
  }
  // Advanced after the loop, because every skip is measured from the first frame of this read. It
  // also moves when no sound plays.
  e.time += frameCount;
  if (framesRead) *framesRead = frameCount;
  return MA_SUCCESS;
}

ma_uint64 ma_engine_get_time_in_pcm_frames(const ma_engine* engine) {
  if (!engine || !engine->impl) return 0;
  std::lock_guard lock(engine->impl->mutex);
  return engine->impl->time;
}

ma_uint64 ma_engine_get_time_in_milliseconds(const ma_engine* engine) {
  if (!engine || !engine->impl) return 0;
  // Rounded down. The rate is read without the lock because it is set only in ma_engine_init.
  return ma_engine_get_time_in_pcm_frames(engine) * 1000 / engine->impl->sampleRate;
}

ma_uint32 ma_engine_get_sample_rate(const ma_engine* engine) {
  return engine && engine->impl ? engine->impl->sampleRate : 0;
}

ma_uint32 ma_engine_get_channels(const ma_engine* engine) {
  return engine && engine->impl ? engine->impl->channels : 0;
}

ma_result ma_sound_init_from_data_source(ma_engine* engine, ma_decoder* source, ma_uint32, void*, ma_sound* sound) {
  if (!sound) return MA_INVALID_ARGS;
  sound->impl = nullptr;
  if (!engine || !engine->impl || !source || !source->impl) return MA_INVALID_ARGS;
  // The mixer adds channel to channel and frame to frame with no conversion, so the decoder has to
  // deliver the engine's layout and rate.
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
    // Taken off the list under the lock before the delete, so a read running meanwhile finishes
    // with the sound first and no later one finds it.
    list.erase(std::remove(list.begin(), list.end(), sound->impl), list.end());
  }
  delete sound->impl;
  sound->impl = nullptr;
}

namespace {
// Runs f on the sound's state, under the mutex while the engine lives. For a null or
// uninitialised-again sound f does not run, so callers keep the value they preset. The mutex is
// not recursive, so f must not call anything that locks the engine.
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
  // Cancels a running fade, so the sound returns to full volume. The position and atEnd stay: a
  // sound that has ended needs a seek to be heard again.
  locked(sound, [](ma_sound_impl& s) { s.started = true, s.fadeTotal = s.fadeLeft = 0; });
  return MA_SUCCESS;
}

ma_result ma_sound_stop(ma_sound* sound) {
  if (!sound || !sound->impl) return MA_INVALID_ARGS;
  locked(sound, [](ma_sound_impl& s) { s.started = false, s.fadeTotal = s.fadeLeft = 0; });
  return MA_SUCCESS;
}

ma_result ma_sound_stop_with_fade_in_pcm_frames(ma_sound* sound, ma_uint64 frames) {
  if (!sound || !sound->impl) return MA_INVALID_ARGS;
  // A total of 0 means no fade, so a fade of no length has to be a plain stop.
  if (frames == 0) return ma_sound_stop(sound);
  locked(sound, [&](ma_sound_impl& s) {
    if (s.started) s.fadeTotal = s.fadeLeft = frames;
  });
  return MA_SUCCESS;
}

ma_result ma_sound_seek_to_pcm_frame(ma_sound* sound, ma_uint64 frame) {
  if (!sound || !sound->impl) return MA_INVALID_ARGS;
  ma_result result = MA_SUCCESS;
  locked(sound, [&](ma_sound_impl& s) {
    result = ma_decoder_seek_to_pcm_frame(s.source, frame);
    // Cleared only when the seek worked; a refused one leaves both the position and the end mark.
    if (result == MA_SUCCESS) s.atEnd = false;
  });
  return result;
}

ma_result ma_sound_get_cursor_in_pcm_frames(const ma_sound* sound, ma_uint64* cursor) {
  if (!sound || !sound->impl || !cursor) return MA_INVALID_ARGS;
  ma_result result = MA_SUCCESS;
  locked(sound, [&](ma_sound_impl& s) { result = ma_decoder_get_cursor_in_pcm_frames(s.source, cursor); });
  return result;
}

ma_result ma_sound_get_length_in_pcm_frames(const ma_sound* sound, ma_uint64* length) {
  if (!sound || !sound->impl || !length) return MA_INVALID_ARGS;
  ma_result result = MA_SUCCESS;
  locked(sound, [&](ma_sound_impl& s) { result = ma_decoder_get_length_in_pcm_frames(s.source, length); });
  return result;
}

ma_bool32 ma_sound_is_playing(const ma_sound* sound) {
  bool playing = false;
  locked(sound, [&](ma_sound_impl& s) { playing = s.started && !s.atEnd; });
  return playing;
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

void ma_sound_set_start_time_in_milliseconds(ma_sound* sound, ma_uint64 milliseconds) {
  locked(sound, [&](ma_sound_impl& s) {
    // Reads the engine directly because the lock is already held. Without an engine 48000 is
    // assumed, so 10 ms gives frame 480.
    const ma_uint32 rate = s.engine && s.engine->impl ? s.engine->impl->sampleRate : 48000;
    s.startFrame = milliseconds * rate / 1000;
  });
}

ma_bool32 ma_sound_at_end(const ma_sound* sound) {
  // A sound without state counts as ended.
  bool end = true;
  locked(sound, [&](ma_sound_impl& s) { end = s.atEnd; });
  return end;
}
