// The runtime's audio over the miniaudio layer: an engine without a device
// whose sounds each decode their source's bytes and are dropped once done,
// renderers mixed after the sounds, and the runtime engine that a playback
// device of its own reads.
#include "rive/audio/audio_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "miniaudio.h"

namespace rive {

// The engine is zero-filled so that ~AudioEngine can tell one that was never set up and skip its
// teardown.
struct AudioEngine::Mixer {
  ma_engine engine{};
};

// The sound pulls from the decoder, and the decoder reads the source's bytes in place rather than
// copying them, so the source has to live as long as both. The destructor body takes down the
// sound before the decoder it reads, and the source reference goes last because members die in
// reverse order.
struct AudioSound::Playing {
  rcp<AudioSource> source;
  ma_decoder decoder{};
  ma_sound sound{};
  // True once decoder and sound are both set up. Until then start() cleans up after itself and the
  // destructor must not touch either.
  bool made = false;
  ~Playing() {
    if (!made) return;
    ma_sound_uninit(&sound);
    ma_decoder_uninit(&decoder);
  }
};

// Returns null for empty or undecodable bytes, so a non-null source has been opened by a decoder
// at least once.
rcp<AudioSource> AudioSource::Make(Span<const uint8_t> bytes) {
  if (bytes.size() == 0) return nullptr;
  // Channels and rate 0: the sound's own, measured once here.
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
  ma_decoder probe;
  if (ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &probe) != MA_SUCCESS) return nullptr;
  auto source = make_rcp<AudioSource>();
  source->m_channels = probe.outputChannels;
  source->m_sampleRate = probe.outputSampleRate;
  ma_decoder_get_length_in_pcm_frames(&probe, &source->m_frames);
  ma_decoder_uninit(&probe);
  // The source keeps its own copy, so the caller may free the bytes as soon as this returns.
  source->m_bytes.assign(bytes.begin(), bytes.end());
  return source;
}

AudioSound::~AudioSound() = default;

// Does nothing for a renderer's sound or once the engine is gone, since neither has a Playing; the
// getter then returns 0.
void AudioSound::volume(float value) {
  if (m_playing) ma_sound_set_volume(&m_playing->sound, value);
}

float AudioSound::volume() const { return m_playing ? ma_sound_get_volume(&m_playing->sound) : 0.0f; }

// A renderer has no end of its own and is done when stopped or removed. A paused sound is not
// done, because pause() leaves m_stopped false, so the engine keeps it in its list.
bool AudioSound::completed() const {
  if (!m_engine) return true;
  if (m_renderer) return m_stopped;
  if (!m_playing || ma_sound_at_end(&m_playing->sound)) return true;
  // A fading sound is done once the fade has stopped it.
  return m_stopped && !ma_sound_is_playing(&m_playing->sound);
}

// Stopping is final: pause, resume, play and the seeks all check m_stopped and then do nothing.
// For a renderer's sound the flag is the whole effect.
void AudioSound::stop(uint64_t fadeFrames) {
  m_stopped = true;
  if (!m_playing) return;
  ma_sound* sound = &m_playing->sound;
  ma_uint64 cursor = 0, length = 0;
  ma_sound_get_cursor_in_pcm_frames(sound, &cursor);
  ma_sound_get_length_in_pcm_frames(sound, &length);
  // A fade has to end before the sound does, otherwise the stop is immediate. With 48000 frames
  // and the cursor at 47000, a fade of 999 runs and one of 1000 does not. The min keeps the
  // unsigned subtraction from wrapping when the cursor is past the length.
  if (fadeFrames && ma_sound_is_playing(sound) && fadeFrames < length - std::min(cursor, length))
    ma_sound_stop_with_fade_in_pcm_frames(sound, fadeFrames);
  else
    ma_sound_stop(sound);
}

// ma_sound_stop keeps the cursor, so resume() goes on from the same frame, whereas play() rewinds
// to 0 first.
void AudioSound::pause() {
  if (m_playing && !m_stopped) ma_sound_stop(&m_playing->sound);
}

void AudioSound::resume() {
  if (m_playing && !m_stopped) ma_sound_start(&m_playing->sound);
}

void AudioSound::play() {
  if (!m_playing || m_stopped) return;
  ma_sound_seek_to_pcm_frame(&m_playing->sound, 0);
  ma_sound_start(&m_playing->sound);
}

// Frames count at the engine's rate, not the file's, because start() has the decoder convert to
// that rate.
bool AudioSound::seekToFrame(uint64_t frame) {
  return m_playing && !m_stopped && ma_sound_seek_to_pcm_frame(&m_playing->sound, frame) == MA_SUCCESS;
}

bool AudioSound::seekToTime(double seconds) {
  // The negated test also refuses NaN. The upper bound lies just under 2^64, so the cast below
  // stays defined. At 48000 Hz, 1.5 seconds becomes frame 72000.
  if (!m_engine || !(seconds >= 0.0) || seconds * m_engine->sampleRate() >= 1.8e19) return false;
  return seekToFrame(uint64_t(seconds * m_engine->sampleRate()));
}

uint64_t AudioSound::timeInFrames() const {
  ma_uint64 cursor = 0;
  if (m_playing && m_engine) ma_sound_get_cursor_in_pcm_frames(&m_playing->sound, &cursor);
  return cursor;
}

float AudioSound::timeInSeconds() const {
  if (!m_engine) return 0.0f;
  // Integer division cuts the result to whole milliseconds: 72040 frames at 48000 Hz give 1500 and
  // so 1.5 seconds.
  return float(timeInFrames() * 1000 / m_engine->sampleRate()) / 1000.0f;
}

rcp<AudioEngine> AudioEngine::Make(uint32_t channels, uint32_t sampleRate) {
  rcp<AudioEngine> engine(new AudioEngine(channels, sampleRate));
  ma_engine_config config = ma_engine_config_init();
  config.channels = channels;
  config.sampleRate = sampleRate;
  // With no device nothing pulls the sound by itself; time advances when someone calls
  // readAudioFrames.
  config.noDevice = 1;
  if (ma_engine_init(&config, &engine->m_mixer->engine) != MA_SUCCESS) {
    std::fputs("AudioEngine::Make - failed to init engine\n", stderr);
    return nullptr;
  }
  return engine;
}

AudioEngine::AudioEngine(uint32_t channels, uint32_t sampleRate)
    : m_mixer(std::make_unique<Mixer>()), m_channels(channels), m_sampleRate(sampleRate) {}

AudioEngine::~AudioEngine() {
  // Sounds that outlive the engine (held by their callers) stop for good.
  for (rcp<AudioSound>& sound : m_sounds) {
    // Each ma_sound is attached to the engine's node graph, so all of them must be torn down
    // before ma_engine_uninit below.
    sound->m_playing.reset();
    sound->m_renderer = nullptr;
    // This pointer is not counted. Clearing it makes completed() true and the time queries return
    // 0 for a sound its caller still holds.
    sound->m_engine = nullptr;
  }
  m_sounds.clear();
  if (m_mixer->engine.impl) ma_engine_uninit(&m_mixer->engine);
}

namespace {

// The runtime engine and the device that reads it; never destroyed, so that
// no device thread outlives what it reads at the process's exit.
struct RuntimeAudio {
  // Guards the three fields below; Runtime and UseAsRuntime hold it throughout.
  std::mutex mutex;
  rcp<AudioEngine> engine;
  ma_device device{};
  bool deviceMade = false;
};

RuntimeAudio& runtimeAudio() {
  static RuntimeAudio* runtime = new RuntimeAudio();
  return *runtime;
}

// Runs on the device's thread. The engine pointer is not counted here; the reference in
// RuntimeAudio keeps it alive while the device runs.
void readRuntime(ma_device* device, void* output, const void*, ma_uint32 frames) {
  static_cast<AudioEngine*>(device->pUserData)->readAudioFrames(static_cast<float*>(output), frames);
}

}  // namespace

// Creates engine and device on first use. A failure stores nothing, so the next call tries again.
rcp<AudioEngine> AudioEngine::Runtime() {
  RuntimeAudio& runtime = runtimeAudio();
  std::lock_guard lock(runtime.mutex);
  if (runtime.engine) return runtime.engine;
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.playback.format = ma_format_f32;
  config.playback.channels = 2;
  config.dataCallback = readRuntime;
  if (ma_device_init(nullptr, &config, &runtime.device) != MA_SUCCESS) return nullptr;
  // The device comes first because the engine takes over the rate it actually opened with, which
  // spares a second resampling.
  rcp<AudioEngine> engine = Make(2, runtime.device.sampleRate);
  // Must be set before the device starts, as the callback may run at once and reads it.
  runtime.device.pUserData = engine.get();
  if (!engine || ma_device_start(&runtime.device) != MA_SUCCESS) {
    ma_device_uninit(&runtime.device);
    return nullptr;
  }
  runtime.deviceMade = true;
  runtime.engine = engine;
  return engine;
}

void AudioEngine::UseAsRuntime(rcp<AudioEngine> engine) {
  RuntimeAudio& runtime = runtimeAudio();
  std::lock_guard lock(runtime.mutex);
  // The device goes before the engine is replaced, since its callback holds a bare pointer to the
  // old one. The new engine gets no device, so its owner has to read it. Passing null lets the
  // next Runtime() build a fresh pair.
  if (runtime.deviceMade) ma_device_uninit(&runtime.device);
  runtime.deviceMade = false;
  runtime.engine = std::move(engine);
}

uint64_t AudioEngine::timeInFrames() const { return ma_engine_get_time_in_pcm_frames(&m_mixer->engine); }

uint64_t AudioEngine::timeInMilliseconds() const { return ma_engine_get_time_in_milliseconds(&m_mixer->engine); }

// startFrame is a point on the engine's clock, not an offset into the sound; a point already past
// starts it at once.
rcp<AudioSound> AudioEngine::play(rcp<AudioSource> source, uint64_t startFrame, float volume) {
  return start(std::move(source), volume, startFrame, 0);
}

rcp<AudioSound> AudioEngine::playAtMilliseconds(rcp<AudioSource> source, uint64_t milliseconds, float volume) {
  return start(std::move(source), volume, 0, milliseconds);
}

// Every call opens its own decoder over the shared bytes, so one source can play several times at
// once, each with its own cursor.
rcp<AudioSound> AudioEngine::start(rcp<AudioSource> source, float volume, uint64_t startFrame,
                                   uint64_t startMilliseconds) {
  if (!source) return nullptr;
  auto playing = std::make_unique<AudioSound::Playing>();
  playing->source = source;
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, m_channels, m_sampleRate);
  if (ma_decoder_init_memory(source->bytes().data(), source->bytes().size(), &config, &playing->decoder) != MA_SUCCESS)
    return nullptr;
  if (ma_sound_init_from_data_source(&m_mixer->engine, &playing->decoder, 0, nullptr, &playing->sound) != MA_SUCCESS) {
    // made is still false here, so the Playing destructor will not release the decoder.
    ma_decoder_uninit(&playing->decoder);
    return nullptr;
  }
  playing->made = true;
  ma_sound_set_volume(&playing->sound, volume);
  // Zero milliseconds falls to the frame branch, where frame 0 means at once.
  if (startMilliseconds)
    ma_sound_set_start_time_in_milliseconds(&playing->sound, startMilliseconds);
  else
    ma_sound_set_start_time_in_pcm_frames(&playing->sound, startFrame);
  ma_sound_start(&playing->sound);
  auto sound = make_rcp<AudioSound>();
  sound->m_playing = std::move(playing);
  sound->m_engine = this;
  // The list is also walked by readAudioFrames, which may be running on the device's thread.
  std::lock_guard lock(m_mutex);
  m_sounds.push_back(sound);
  return sound;
}

rcp<AudioSound> AudioEngine::addRenderer(rcp<AudioRenderer> renderer) {
  if (!renderer) return nullptr;
  auto sound = make_rcp<AudioSound>();
  sound->m_renderer = std::move(renderer);
  sound->m_engine = this;
  std::lock_guard lock(m_mutex);
  // The renderer's clock starts at the engine's current frame. It is taken under the lock so that
  // no read can advance the engine between this and the insertion.
  sound->m_rendered = timeInFrames();
  m_sounds.push_back(sound);
  return sound;
}

// Once the sound is erased under the lock, no later read can call its renderer. A sound that is
// not in the list is left untouched.
void AudioEngine::removeSound(AudioSound* sound) {
  if (!sound) return;
  rcp<AudioSound> kept;  // released after the lock: a renderer may go with it
  {
    std::lock_guard lock(m_mutex);
    auto at =
        std::find_if(m_sounds.begin(), m_sounds.end(), [&](const rcp<AudioSound>& s) { return s.get() == sound; });
    if (at == m_sounds.end()) return;
    kept = std::move(*at);
    m_sounds.erase(at);
    kept->m_stopped = true;
  }
  if (kept->m_playing) ma_sound_stop(&kept->m_playing->sound);
  // A renderer that holds its owner, which holds this sound, lets go here.
  kept->m_renderer = nullptr;
}

// Overwrites frames with count * m_channels interleaved floats, then adds each renderer on top.
void AudioEngine::readAudioFrames(float* frames, uint64_t count) {
  std::lock_guard lock(m_mutex);
  ma_engine_read_pcm_frames(&m_mixer->engine, frames, count, nullptr);
  const size_t samples = size_t(count) * m_channels;
  for (const rcp<AudioSound>& sound : m_sounds) {
    if (!sound->m_renderer) continue;
    // Zeroed for each renderer, so one that writes nothing adds silence instead of the previous
    // one's samples.
    m_rendered.assign(samples, 0.0f);
    // The last argument is the position of the block's first frame: added at 4800 and read in
    // blocks of 512, a renderer sees 4800, then 5312.
    sound->m_renderer->render(m_rendered.data(), count, sound->m_rendered);
    sound->m_rendered += count;
    for (size_t i = 0; i < samples; ++i) frames[i] += m_rendered[i];
  }
  // Finished sounds nobody else holds go.
  m_sounds.erase(std::remove_if(m_sounds.begin(), m_sounds.end(),
                                [](const rcp<AudioSound>& s) { return s->completed() && s->debugging_refcnt() == 1; }),
                 m_sounds.end());
}

// Adds to what frames already holds; the scratch buffer is needed because readAudioFrames
// overwrites its output.
void AudioEngine::sumAudioFrames(float* frames, uint64_t count) {
  m_scratch.resize(size_t(count) * m_channels);
  readAudioFrames(m_scratch.data(), count);
  for (size_t i = 0; i < m_scratch.size(); ++i) frames[i] += m_scratch[i];
}

namespace {
std::mutex& offlineMutex() {
  // Built on first use, so the settings work even when called during static initialisation.
  static std::mutex mutex;
  return mutex;
}
OfflineAudioSettings& offline() {
  static OfflineAudioSettings settings;
  return settings;
}
}  // namespace

// Returns a copy, so the caller reads nothing shared after the lock is released.
OfflineAudioSettings offlineAudioSettings() {
  std::lock_guard lock(offlineMutex());
  return offline();
}

void setOfflineAudioSettings(const OfflineAudioSettings& settings) {
  std::lock_guard lock(offlineMutex());
  offline() = settings;
}

}  // namespace rive
