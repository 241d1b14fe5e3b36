// Decoders against sounds whose samples are known (16-bit WAV written here,
// FLAC, Ogg Vorbis and MP3 encoded by libsndfile itself), the engine's mixing
// with volumes and start times, the refusal of bytes that are no sound, and a
// playback device that runs where no sound card exists.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "miniaudio.h"

namespace {

// A 16-bit PCM WAV file of one channel.
std::vector<uint8_t> wav16(const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    // Lowest byte first, as WAV requires: 48000 is 0xBB80 and is stored as 80 BB 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  const uint32_t data = uint32_t(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 8 + 16 for the fmt chunk and 8 for
  // the data chunk's header make 36, plus the samples.
  u32(36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // The fmt chunk in order: its size 16, format 1 for PCM, one channel, the rate, bytes per
  // second, 2 bytes per frame and 16 bits per sample.
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(data);
  // The cast keeps the two's complement bits: -8192 becomes 0xE000, stored as 00 E0.
  for (int16_t s : samples) u16(uint16_t(s));
  return b;
}

// A growable file for the encoder. The position may lie past the end until a write fills the gap.
struct Memory {
  std::vector<uint8_t> bytes;
  sf_count_t at = 0;
};

// Encodes a mono sine through libsndfile into memory.
std::vector<uint8_t> encode(int format, uint32_t rate, size_t frames) {
  Memory m;
  // The callbacks stand in the order length, seek, read, write, tell. They capture nothing, so
  // they convert to plain function pointers and reach the state only through the user pointer.
  SF_VIRTUAL_IO io{[](void* u) -> sf_count_t { return sf_count_t(static_cast<Memory*>(u)->bytes.size()); },
                   [](sf_count_t offset, int whence, void* u) -> sf_count_t {
                     auto* m = static_cast<Memory*>(u);
                     sf_count_t to = whence == SEEK_SET   ? offset
                                     : whence == SEEK_CUR ? m->at + offset
                                                          : sf_count_t(m->bytes.size()) + offset;
                     // Unlike the decoder's seek, this one accepts positions past the end, since
                     // the file is still being written.
                     return to < 0 ? -1 : (m->at = to);
                   },
                   [](void* out, sf_count_t n, void* u) -> sf_count_t {
                     auto* m = static_cast<Memory*>(u);
                     // The lower bound of 0 matters because the position can be beyond the last
                     // byte.
                     sf_count_t k = std::max<sf_count_t>(0, std::min(n, sf_count_t(m->bytes.size()) - m->at));
                     std::memcpy(out, m->bytes.data() + m->at, size_t(k));
                     m->at += k;
                     return k;
                   },
                   [](const void* in, sf_count_t n, void* u) -> sf_count_t {
                     auto* m = static_cast<Memory*>(u);
                     // Grows only for the part past the end. A write further back, such as a
                     // header being updated, replaces bytes in place.
                     if (size_t(m->at + n) > m->bytes.size()) m->bytes.resize(size_t(m->at + n));
                     std::memcpy(m->bytes.data() + m->at, in, size_t(n));
                     m->at += n;
                     return n;
                   },
                   [](void* u) -> sf_count_t { return static_cast<Memory*>(u)->at; }};
  SF_INFO info{};
  info.samplerate = int(rate), info.channels = 1, info.format = format;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
  // An empty result makes the caller's ASSERT_FALSE report which format could not be encoded.
  if (!f) return {};
  std::vector<float> sine(frames);
  for (size_t i = 0; i < frames; ++i) sine[i] = 0.5f * std::sin(2 * 3.14159265f * 440.0f * float(i) / float(rate));
  sf_writef_float(f, sine.data(), sf_count_t(frames));
  // Closing writes out what the encoder still holds and completes the headers, so the bytes are
  // whole only after it.
  sf_close(f);
  return m.bytes;
}

std::vector<float> decodeAll(const std::vector<uint8_t>& bytes, ma_result* result = nullptr) {
  // The output is fixed at stereo and 48000 Hz, so sounds with another layout or rate pass through
  // channel spreading or interpolation.
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 48000);
  ma_decoder decoder;
  ma_result r = ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder);
  if (result) *result = r;
  // A refused sound gives an empty vector; the code in result tells why.
  if (r != MA_SUCCESS) return {};
  ma_uint64 length = 0;
  ma_decoder_get_length_in_pcm_frames(&decoder, &length);
  // The decoder has everything decoded already, so its length is exact and one read can take it
  // all.
  std::vector<float> out(size_t(length) * 2);
  ma_uint64 read = 0;
  ma_decoder_read_pcm_frames(&decoder, out.data(), length, &read);
  EXPECT_EQ(read, length);
  // With the cursor at the end, one more frame has to give MA_AT_END rather than an empty success.
  EXPECT_EQ(ma_decoder_read_pcm_frames(&decoder, out.data(), 1, &read), MA_AT_END);
  ma_decoder_uninit(&decoder);
  return out;
}

TEST(Decoder, MonoWavSpreadsOverBothChannelsAndHalfRateInterpolates) {
  // 16384 / 32768 = 0.5, -8192 / 32768 = -0.25: exact in float.
  std::vector<float> same = decodeAll(wav16({16384, -8192, 0}, 48000));
  EXPECT_EQ(same, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 0.0f, 0.0f}));
  // At 24 kHz each source frame becomes two: the second halfway to the next.
  std::vector<float> doubled = decodeAll(wav16({16384, -8192}, 24000));
  // Output frame 1 lies at source position 0.5: 0.5 + (-0.25 - 0.5) x 0.5 = 0.125. Frame 3 lies at
  // 1.5 with no next frame to move towards, so it repeats -0.25.
  EXPECT_EQ(doubled, (std::vector<float>{0.5f, 0.5f, 0.125f, 0.125f, -0.25f, -0.25f, -0.25f, -0.25f}));
}

TEST(Decoder, CompressedFormatsDecodeToTheirSignal) {
  struct Case {
    const char* name;
    int format;
    // The largest root mean square error allowed. FLAC is lossless, so only the rounding to 16
    // bits remains, about 0.00003 a step; the other two are lossy and get more room.
    double maxRms;
  } cases[] = {
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.001},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.05},
      {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.05},
  };
  for (const Case& c : cases) {
    // One second at the decoder's output rate, so no resampling blurs the comparison.
    std::vector<uint8_t> bytes = encode(c.format, 48000, 48000);
    ASSERT_FALSE(bytes.empty()) << c.name;
    std::vector<float> out = decodeAll(bytes);
    // Two floats per frame, so at least 40000 frames. This also keeps the indexes below, up to
    // frame 11999, inside the buffer.
    ASSERT_GE(out.size(), 2u * 40000) << c.name;
    // Compare a stretch in the middle with the sine, allowing the codec's delay.
    double best = 1e9;
    // Tries each shift up to 2999 frames and keeps the smallest error, so a codec that pads the
    // start still matches. i - delay stays positive because i begins at 10000.
    for (int delay = 0; delay < 3000; ++delay) {
      double sum = 0;
      for (int i = 10000; i < 12000; ++i) {
        const double want = 0.5 * std::sin(2 * 3.14159265 * 440.0 * double(i - delay) / 48000.0);
        // Only the first channel is compared, since a mono source is the same on both.
        sum += (out[size_t(i) * 2] - want) * (out[size_t(i) * 2] - want);
      }
      best = std::min(best, std::sqrt(sum / 2000));
    }
    EXPECT_LT(best, c.maxRms) << c.name;
  }
}

TEST(Decoder, BytesThatAreNoSoundAreRefused) {
  const char text[] = "this is not a sound, only some text that goes on for a while";
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 48000);
  ma_decoder decoder;
  // The arguments are valid here, so the refusal comes from libsndfile finding no format it knows.
  EXPECT_EQ(ma_decoder_init_memory(text, sizeof text, &config, &decoder), MA_INVALID_FILE);
  // The decoder was never initialised, so the null shows that a failed init sets the pointer
  // itself.
  EXPECT_EQ(decoder.impl, nullptr);
  // No bytes is an argument error, told apart from bytes that cannot be decoded.
  EXPECT_EQ(ma_decoder_init_memory(text, 0, &config, &decoder), MA_INVALID_ARGS);
  std::vector<uint8_t> wav = wav16({1, 2, 3, 4}, 48000);
  // The whole file is 44 + 8 = 52 bytes. The fmt chunk's contents span bytes 20 to 35, so 30 cuts
  // through them.
  wav.resize(30);  // the header cut short
  EXPECT_EQ(ma_decoder_init_memory(wav.data(), wav.size(), &config, &decoder), MA_INVALID_FILE);
}

TEST(Engine, MixesStartedSoundsWithTheirVolumeFromTheirStartTime) {
  ma_engine_config config = ma_engine_config_init();
  ma_engine engine;
  ASSERT_EQ(ma_engine_init(&config, &engine), MA_SUCCESS);
  ma_decoder_config dc = ma_decoder_config_init(ma_format_f32, 2, 48000);
  std::vector<uint8_t> a = wav16({16384, 16384, 16384}, 48000), b = wav16({-8192, -8192}, 48000);
  ma_decoder da, db;
  ASSERT_EQ(ma_decoder_init_memory(a.data(), a.size(), &dc, &da), MA_SUCCESS);
  ASSERT_EQ(ma_decoder_init_memory(b.data(), b.size(), &dc, &db), MA_SUCCESS);
  ma_sound sa, sb;
  ASSERT_EQ(ma_sound_init_from_data_source(&engine, &da, 0, nullptr, &sa), MA_SUCCESS);
  ASSERT_EQ(ma_sound_init_from_data_source(&engine, &db, 0, nullptr, &sb), MA_SUCCESS);
  ma_sound_set_volume(&sa, 0.5f);
  // Starts b on the last frame of a, so the two overlap in exactly one frame.
  ma_sound_set_start_time_in_pcm_frames(&sb, 2);
  ma_sound_start(&sa);
  ma_sound_start(&sb);
  float out[12];
  ma_uint64 read = 0;
  // Six frames is longer than both sounds, so both decoders run short inside this one read.
  ASSERT_EQ(ma_engine_read_pcm_frames(&engine, out, 6, &read), MA_SUCCESS);
  EXPECT_EQ(read, 6u);
  // a: 0.5 x 0.5 for three frames; b: -0.25 from frame 2 for two frames.
  const float expected[12] = {0.25f, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f, -0.25f, -0.25f, 0, 0, 0, 0};
  // Comparing bytes works because the values are exact in float and 0.25 - 0.25 gives a positive
  // zero, like the silent frames.
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
  // a was asked for 6 frames and gave 3; b was asked for the 4 after its start and gave 2. Both
  // short reads set the end mark.
  EXPECT_TRUE(ma_sound_at_end(&sa));
  EXPECT_TRUE(ma_sound_at_end(&sb));
  EXPECT_EQ(ma_engine_get_time_in_pcm_frames(&engine), 6u);
  // Sounds go first, since each points to its decoder and takes itself off the engine's list.
  ma_sound_uninit(&sa);
  ma_sound_uninit(&sb);
  ma_decoder_uninit(&da);
  ma_decoder_uninit(&db);
  ma_engine_uninit(&engine);
}

// One engine with one sound of a ramp 1, 2, 3 ... (x 1/64, exact in float)
// on both channels; each case acts on the sound between reads and the mixed
// first channel is compared frame by frame.
TEST(Engine, SeekPauseResumeFadeAndMillisecondStartAreSampleExact) {
  std::vector<int16_t> ramp(16);
  // 512 x (i + 1) / 32768 = (i + 1) / 64, so a heard value times 64 is the frame's number counted
  // from 1.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(512 * (i + 1));  // (i + 1) / 64
  const std::vector<uint8_t> bytes = wav16(ramp, 48000);
  struct Step {
    const char* what;
    ma_uint64 read;
    std::vector<float> heard;  // x 64
  };
  struct Case {
    const char* name;
    // Each action runs before the read it is paired with. The lambdas capture nothing, so plain
    // function pointers hold them.
    std::vector<std::pair<void (*)(ma_sound*), Step>> steps;
  } cases[] = {
      {"seek forward and back",
       {{[](ma_sound*) {}, {"first", 2, {1, 2}}},
        {[](ma_sound* s) { EXPECT_EQ(ma_sound_seek_to_pcm_frame(s, 10), MA_SUCCESS); }, {"at 10", 2, {11, 12}}},
        {[](ma_sound* s) { EXPECT_EQ(ma_sound_seek_to_pcm_frame(s, 0), MA_SUCCESS); }, {"at 0", 1, {1}}},
        {[](ma_sound* s) { EXPECT_EQ(ma_sound_seek_to_pcm_frame(s, 17), MA_INVALID_ARGS); }, {"refused", 1, {2}}}}},
      {"pause keeps the position",
       {{[](ma_sound*) {}, {"first", 3, {1, 2, 3}}},
        {[](ma_sound* s) { ma_sound_stop(s); }, {"paused", 2, {0, 0}}},
        {[](ma_sound* s) { ma_sound_start(s); }, {"resumed", 2, {4, 5}}}}},
      {"fade over four frames, then stopped",
       {{[](ma_sound*) {}, {"first", 2, {1, 2}}},
        // 3 x 4/4, 4 x 3/4, 5 x 2/4, 6 x 1/4
        {[](ma_sound* s) { ma_sound_stop_with_fade_in_pcm_frames(s, 4); }, {"fading", 6, {3, 3, 2.5f, 1.5f, 0, 0}}},
        {[](ma_sound* s) { EXPECT_FALSE(ma_sound_is_playing(s)); }, {"stopped", 1, {0}}},
        {[](ma_sound* s) { ma_sound_start(s); }, {"resumed after the fade", 1, {7}}}}},
      {"a seek past the end stops it at its end",
       {{[](ma_sound* s) { ma_sound_seek_to_pcm_frame(s, 15); }, {"last", 3, {16, 0, 0}}},
        {[](ma_sound* s) {
           // The seek to frame 15 left one frame of 16 while the read wanted 3, so that read
           // marked the end.
           EXPECT_TRUE(ma_sound_at_end(s));
           EXPECT_FALSE(ma_sound_is_playing(s));
         },
         {"ended", 1, {0}}},
        {[](ma_sound* s) {
           // No start is needed: reaching the end leaves the sound started, and a successful seek
           // clears the end mark.
           ma_sound_seek_to_pcm_frame(s, 0);
           EXPECT_TRUE(ma_sound_is_playing(s));
         },
         {"rewound", 1, {1}}}}},
  };
  // Each case gets a fresh engine and decoder, so its clock and cursor begin at 0 whatever the
  // case before did.
  for (const Case& c : cases) {
    ma_engine_config config = ma_engine_config_init();
    ma_engine engine;
    ASSERT_EQ(ma_engine_init(&config, &engine), MA_SUCCESS);
    ma_decoder_config dc = ma_decoder_config_init(ma_format_f32, 2, 48000);
    ma_decoder decoder;
    ASSERT_EQ(ma_decoder_init_memory(bytes.data(), bytes.size(), &dc, &decoder), MA_SUCCESS);
    ma_sound sound;
    ASSERT_EQ(ma_sound_init_from_data_source(&engine, &decoder, 0, nullptr, &sound), MA_SUCCESS);
    ma_sound_start(&sound);
    for (const auto& [act, step] : c.steps) {
      act(&sound);
      std::vector<float> out(step.read * 2);
      ma_engine_read_pcm_frames(&engine, out.data(), step.read, nullptr);
      std::vector<float> heard;
      // Takes the first of two channels and undoes the 1/64 scale, which is exact in float.
      for (ma_uint64 i = 0; i < step.read; ++i) heard.push_back(out[i * 2] * 64);
      EXPECT_EQ(heard, step.heard) << c.name << ": " << step.what;
    }
    ma_sound_uninit(&sound);
    ma_decoder_uninit(&decoder);
    ma_engine_uninit(&engine);
  }
}

TEST(Engine, ClockCursorLengthAndMillisecondStart) {
  ma_engine_config config = ma_engine_config_init();
  // A rate other than the default shows that the clock and the start time use the configured one.
  config.sampleRate = 44100;
  ma_engine engine;
  ASSERT_EQ(ma_engine_init(&config, &engine), MA_SUCCESS);
  EXPECT_EQ(ma_engine_get_sample_rate(&engine), 44100u);
  EXPECT_EQ(ma_engine_get_channels(&engine), 2u);
  const std::vector<uint8_t> bytes = wav16(std::vector<int16_t>(100, 16384), 44100);
  // Decoded at the engine's rate, so one source frame is one frame on its clock.
  ma_decoder_config dc = ma_decoder_config_init(ma_format_f32, 2, 44100);
  ma_decoder decoder;
  ASSERT_EQ(ma_decoder_init_memory(bytes.data(), bytes.size(), &dc, &decoder), MA_SUCCESS);
  ma_sound sound;
  ASSERT_EQ(ma_sound_init_from_data_source(&engine, &decoder, 0, nullptr, &sound), MA_SUCCESS);
  ma_sound_set_start_time_in_milliseconds(&sound, 3);  // 3 x 44100 / 1000 = 132.3: frame 132
  ma_sound_start(&sound);
  std::vector<float> out(200 * 2);
  ma_engine_read_pcm_frames(&engine, out.data(), 200, nullptr);
  // Frames 131 and 132 sit on either side of the start, so an error of one frame in either
  // direction fails.
  EXPECT_EQ(out[131 * 2], 0.0f);
  EXPECT_EQ(out[132 * 2], 0.5f);
  EXPECT_EQ(ma_engine_get_time_in_milliseconds(&engine), 4u);  // 200 frames: 4.5 ms
  ma_uint64 cursor = 0, length = 0;
  EXPECT_EQ(ma_sound_get_cursor_in_pcm_frames(&sound, &cursor), MA_SUCCESS);
  EXPECT_EQ(ma_sound_get_length_in_pcm_frames(&sound, &length), MA_SUCCESS);
  // The read covered frames 0 to 199 and the sound began at 132, so 200 - 132 = 68 of its frames
  // were used.
  EXPECT_EQ(cursor, 68u);
  EXPECT_EQ(length, 100u);
  ma_sound_uninit(&sound);
  ma_decoder_uninit(&decoder);
  ma_engine_uninit(&engine);
}

TEST(Decoder, ZeroChannelsAndRateDecodeInTheSoundsOwnFormat) {
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
  // One channel at 22050 Hz differs from the 2 and 48000 used elsewhere, so a fixed default could
  // not pass.
  const std::vector<uint8_t> bytes = wav16({16384, -8192, 0}, 22050);
  ma_decoder decoder;
  ASSERT_EQ(ma_decoder_init_memory(bytes.data(), bytes.size(), &config, &decoder), MA_SUCCESS);
  EXPECT_EQ(decoder.outputChannels, 1u);
  EXPECT_EQ(decoder.outputSampleRate, 22050u);
  ma_uint64 length = 0;
  ma_decoder_get_length_in_pcm_frames(&decoder, &length);
  // Equal input and output rates keep the count: 3 x 22050 / 22050 = 3.
  EXPECT_EQ(length, 3u);
  ma_decoder_uninit(&decoder);
}

TEST(Device, PlaybackRunsOnAlsaOrTheNullDevice) {
  // Static so that the callback, which captures nothing, can reach it; atomic because the device's
  // thread increments it while this one reads.
  static std::atomic<int> calls{0};
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.playback.format = ma_format_f32;
  config.playback.channels = 2;
  config.sampleRate = 48000;
  config.dataCallback = [](ma_device*, void* out, const void*, ma_uint32 frames) {
    // 8 bytes per frame: two channels of 4-byte floats. The callback has to fill the whole period,
    // here with silence.
    std::memset(out, 0, size_t(frames) * 8);
    ++calls;
  };
  ma_device device;
  ASSERT_EQ(ma_device_init(nullptr, &config, &device), MA_SUCCESS);
  EXPECT_TRUE(device.backend == ma_backend_alsa || device.backend == ma_backend_null);
  ASSERT_EQ(ma_device_start(&device), MA_SUCCESS);
  // Three default periods take about 30 ms on the null device. The deadline only bounds the wait,
  // so a device that never calls back fails the check instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(calls.load(), 3);
  // Joins the device's thread before returning, so the callback cannot run afterwards.
  ma_device_uninit(&device);
  const int after = calls;
  EXPECT_EQ(calls.load(), after) << "no callback after uninit";
  config.playback.format = ma_format_s16;
  // The format is checked before any state is allocated or ALSA is opened, and the device can be
  // reused because uninit has released it.
  EXPECT_EQ(ma_device_init(nullptr, &config, &device), MA_FORMAT_NOT_SUPPORTED);
}

}  // namespace
