// The audio layer's interface, with the names and shapes of miniaudio's: a
// playback device (ALSA, with a null device that paces the data callback in
// real time where no sound card exists), decoders of WAV, FLAC, Ogg Vorbis and
// MP3 bytes (libsndfile) to the caller's format, and a mixing engine of sounds
// with their volume. Only what the scene engine and the runtime's audio use.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t ma_result;
typedef uint32_t ma_uint32;
typedef uint64_t ma_uint64;
typedef uint32_t ma_bool32;

#define MA_SUCCESS 0
#define MA_ERROR (-1)
#define MA_INVALID_ARGS (-2)
#define MA_INVALID_OPERATION (-3)
#define MA_OUT_OF_MEMORY (-4)
#define MA_INVALID_FILE (-10)
#define MA_AT_END (-17)
#define MA_FORMAT_NOT_SUPPORTED (-200)
#define MA_FAILED_TO_INIT_BACKEND (-300)

typedef enum ma_format {
  ma_format_unknown = 0,
  ma_format_u8,
  ma_format_s16,
  ma_format_s24,
  ma_format_s32,
  ma_format_f32
} ma_format;
typedef enum ma_device_type { ma_device_type_playback = 1 } ma_device_type;
typedef enum ma_backend { ma_backend_alsa, ma_backend_null } ma_backend;

struct ma_context;  // contexts are not provided: pass null
struct ma_device;
typedef void (*ma_device_data_proc)(ma_device* device, void* output, const void* input, ma_uint32 frameCount);

struct ma_device_config {
  ma_device_type deviceType;
  ma_uint32 sampleRate;          // 0: 48000
  ma_uint32 periodSizeInFrames;  // 0: 10 ms
  struct {
    ma_format format;  // only ma_format_f32
    ma_uint32 channels;
  } playback;
  ma_device_data_proc dataCallback;
  void* pUserData;
};

struct ma_device_impl;
struct ma_device {
  void* pUserData;
  ma_device_data_proc onData;
  ma_uint32 sampleRate;
  struct {
    ma_format format;
    ma_uint32 channels;
  } playback;
  ma_backend backend;
  ma_device_impl* impl;
};

ma_device_config ma_device_config_init(ma_device_type type);
// ALSA's default playback device, else the null device.
ma_result ma_device_init(ma_context* context, const ma_device_config* config, ma_device* device);
ma_result ma_device_start(ma_device* device);
ma_result ma_device_stop(ma_device* device);
void ma_device_uninit(ma_device* device);

struct ma_decoder_config {
  ma_format format;      // only ma_format_f32
  ma_uint32 channels;    // 0: the sound's own
  ma_uint32 sampleRate;  // 0: the sound's own
};
struct ma_decoder_impl;
struct ma_decoder {
  ma_format outputFormat;
  ma_uint32 outputChannels;
  ma_uint32 outputSampleRate;
  ma_decoder_impl* impl;
};

ma_decoder_config ma_decoder_config_init(ma_format format, ma_uint32 channels, ma_uint32 sampleRate);
// Decodes the bytes (copied) into the configured format: mono is spread over
// both channels, further channels are dropped, the rate is converted by
// linear interpolation. MA_INVALID_FILE for bytes that are no sound.
ma_result ma_decoder_init_memory(const void* data, size_t size, const ma_decoder_config* config, ma_decoder* decoder);
ma_result ma_decoder_read_pcm_frames(ma_decoder* decoder, void* frames, ma_uint64 frameCount, ma_uint64* framesRead);
ma_result ma_decoder_seek_to_pcm_frame(ma_decoder* decoder, ma_uint64 frame);
ma_result ma_decoder_get_length_in_pcm_frames(ma_decoder* decoder, ma_uint64* length);
ma_result ma_decoder_get_cursor_in_pcm_frames(ma_decoder* decoder, ma_uint64* cursor);
ma_result ma_decoder_uninit(ma_decoder* decoder);

struct ma_engine_config {
  ma_uint32 channels;
  ma_uint32 sampleRate;
  ma_bool32 noDevice;  // only engines without a device: the caller reads
};
struct ma_engine_impl;
struct ma_engine {
  ma_engine_impl* impl;
};
struct ma_sound_impl;
struct ma_sound {
  ma_sound_impl* impl;
};

ma_engine_config ma_engine_config_init(void);
ma_result ma_engine_init(const ma_engine_config* config, ma_engine* engine);
void ma_engine_uninit(ma_engine* engine);
// Mixes the started sounds into `frames` (overwritten), advancing the engine's time.
ma_result ma_engine_read_pcm_frames(ma_engine* engine, void* frames, ma_uint64 frameCount, ma_uint64* framesRead);
ma_uint64 ma_engine_get_time_in_pcm_frames(const ma_engine* engine);
// Whole milliseconds, rounded down.
ma_uint64 ma_engine_get_time_in_milliseconds(const ma_engine* engine);
ma_uint32 ma_engine_get_sample_rate(const ma_engine* engine);
ma_uint32 ma_engine_get_channels(const ma_engine* engine);

// A sound plays a decoder the caller keeps alive, from the decoder's position.
ma_result ma_sound_init_from_data_source(ma_engine* engine, ma_decoder* source, ma_uint32 flags, void* group,
                                         ma_sound* sound);
void ma_sound_uninit(ma_sound* sound);
ma_result ma_sound_start(ma_sound* sound);
ma_result ma_sound_stop(ma_sound* sound);
void ma_sound_set_volume(ma_sound* sound, float volume);
float ma_sound_get_volume(const ma_sound* sound);
// The sound starts once the engine's time reaches this frame (or millisecond,
// frame = ms x rate / 1000 rounded down).
void ma_sound_set_start_time_in_pcm_frames(ma_sound* sound, ma_uint64 frame);
void ma_sound_set_start_time_in_milliseconds(ma_sound* sound, ma_uint64 milliseconds);
// Started, not yet at its end and not stopped by a finished fade.
ma_bool32 ma_sound_is_playing(const ma_sound* sound);
ma_bool32 ma_sound_at_end(const ma_sound* sound);
// Moves the sound's decoder; a frame past its length is refused
// (MA_INVALID_ARGS). Seeking clears the end.
ma_result ma_sound_seek_to_pcm_frame(ma_sound* sound, ma_uint64 frame);
ma_result ma_sound_get_cursor_in_pcm_frames(const ma_sound* sound, ma_uint64* cursor);
ma_result ma_sound_get_length_in_pcm_frames(const ma_sound* sound, ma_uint64* length);
// Ramps the gain linearly from the volume down to 0 over the next `frames`
// mixed frames of the sound (frame i of the ramp at volume x (frames - i) /
// frames), then stops it; 0 stops at once. A later start cancels the fade.
ma_result ma_sound_stop_with_fade_in_pcm_frames(ma_sound* sound, ma_uint64 frames);
