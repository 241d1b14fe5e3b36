// The runtime's audio engine: sources that measure their own format, sounds
// that end for good when stopped, renderers mixed at their frame positions
// and leaving the mix, the process's runtime engine and the offline settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "rive/audio/audio_engine.hpp"

namespace {
using rive::AudioEngine;
using rive::AudioSource;

// A 16-bit PCM WAV of `channels` channels, every sample 16384 (0.5).
std::vector<uint8_t> wav(uint32_t frames, uint16_t channels, uint32_t rate) {
  std::vector<uint8_t> out(44 + size_t(frames) * channels * 2);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
  std::memcpy(out.data(), "RIFF", 4);
  put32(4, uint32_t(out.size() - 8));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16), put16(20, 1), put16(22, channels), put32(24, rate);
  put32(28, rate * channels * 2), put16(32, uint16_t(channels * 2)), put16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put32(40, frames * channels * 2);
  for (size_t i = 0; i < size_t(frames) * channels; ++i) put16(44 + i * 2, 16384);
  return out;
}

rive::rcp<AudioSource> sourceOf(const std::vector<uint8_t>& bytes) {
  return AudioSource::Make(rive::Span<const uint8_t>(bytes.data(), bytes.size()));
}

TEST(AudioSource, MeasuresItsOwnChannelsRateAndDuration) {
  const struct {
    uint32_t frames;
    uint16_t channels;
    uint32_t rate;
    double duration;
  } cases[] = {{441, 1, 22050, 0.02}, {96000, 2, 48000, 2.0}, {3, 6, 8000, 3.0 / 8000}};
  for (const auto& c : cases) {
    rive::rcp<AudioSource> source = sourceOf(wav(c.frames, c.channels, c.rate));
    ASSERT_NE(source, nullptr) << c.rate;
    EXPECT_EQ(source->channels(), c.channels);
    EXPECT_EQ(source->sampleRate(), c.rate);
    EXPECT_EQ(source->lengthInFrames(), c.frames);
    EXPECT_DOUBLE_EQ(source->duration(), c.duration);
  }
  const uint8_t text[] = "no sound at all, only words";
  EXPECT_EQ(AudioSource::Make(rive::Span<const uint8_t>(text, sizeof text)), nullptr);
}

// Writes each frame's position into its first channel and counts its calls.
class PositionRenderer : public rive::AudioRenderer {
 public:
  void render(float* out, uint64_t frames, uint64_t position) override {
    for (uint64_t i = 0; i < frames; ++i) out[i * 2] = float(position + i);
    ++calls;
  }
  std::atomic<int> calls{0};
};

// Settings the mixer refuses make no engine, and say so.
TEST(AudioEngine, AnEngineTheMixerRefusesIsNoneAndSaysSo) {
  const struct { uint32_t channels, sampleRate; } cases[] = {{0, 48000}, {9, 48000}, {2, 0}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(rive::AudioEngine::Make(c.channels, c.sampleRate), nullptr) << c.channels << " " << c.sampleRate;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "AudioEngine::Make - failed to init engine\n");
  }
  testing::internal::CaptureStderr();
  EXPECT_NE(rive::AudioEngine::Make(2, 48000), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AudioEngine, RenderersMixAtTheirPositionsUntilRemoved) {
  rive::rcp<AudioEngine> engine = AudioEngine::Make(2, 48000);
  std::vector<float> out(2 * 8);
  engine->readAudioFrames(out.data(), 5);
  auto renderer = rive::make_rcp<PositionRenderer>();
  rive::rcp<rive::AudioSound> sound = engine->addRenderer(renderer);
  ASSERT_NE(sound, nullptr);
  EXPECT_FALSE(sound->completed());
  // A sound of the source mixes with it: 0.5 on every frame.
  rive::rcp<rive::AudioSound> tone = engine->play(sourceOf(wav(100, 1, 48000)));
  for (uint64_t at : {5, 8}) {
    engine->readAudioFrames(out.data(), 3);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(out[i * 2], float(at + i) + 0.5f) << at + i;
    EXPECT_EQ(out[1], 0.5f);
  }
  engine->removeSound(sound.get());
  EXPECT_TRUE(sound->completed());
  engine->readAudioFrames(out.data(), 3);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(renderer->calls.load(), 2);
  engine->removeSound(sound.get());  // a second removal finds nothing
}

TEST(AudioEngine, MillisecondStartsLandOnTheEnginesFrames) {
  rive::rcp<AudioEngine> engine = AudioEngine::Make(2, 44100);
  rive::rcp<rive::AudioSound> sound = engine->playAtMilliseconds(sourceOf(wav(10, 1, 44100)), 3);
  std::vector<float> out(2 * 200);
  engine->readAudioFrames(out.data(), 200);
  EXPECT_EQ(out[131 * 2], 0.0f);  // 3 ms at 44100 Hz: frame 132
  EXPECT_EQ(out[132 * 2], 0.5f);
  EXPECT_EQ(engine->timeInMilliseconds(), 4u);
  EXPECT_TRUE(sound->completed());
}

TEST(AudioEngine, TheRuntimeEngineIsOneForTheProcessOrTheOneAHostInstalls) {
  rive::rcp<AudioEngine> own = AudioEngine::Make(2, 44100);
  AudioEngine::UseAsRuntime(own);
  EXPECT_EQ(AudioEngine::Runtime().get(), own.get());
  EXPECT_EQ(AudioEngine::Runtime().get(), own.get());
  AudioEngine::UseAsRuntime(nullptr);
  // The default one is read by a playback device (the null device where no
  // sound card exists), at the device's rate.
  rive::rcp<AudioEngine> made = AudioEngine::Runtime();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->channels(), 2u);
  EXPECT_EQ(made->sampleRate(), 48000u);
  EXPECT_EQ(AudioEngine::Runtime().get(), made.get());
  AudioEngine::UseAsRuntime(nullptr);
}

TEST(OfflineAudioSettings, AreOffUntilAHostSetsThem) {
  rive::OfflineAudioSettings settings = rive::offlineAudioSettings();
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(settings.sampleRate, 48000u);
  EXPECT_EQ(settings.channels, 2u);
  EXPECT_EQ(settings.blockFrames, 1024u);
  EXPECT_EQ(settings.framePosition, 0u);
  rive::setOfflineAudioSettings({true, 44100, 1, 512, 99});
  settings = rive::offlineAudioSettings();
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.sampleRate, 44100u);
  EXPECT_EQ(settings.framePosition, 99u);
  rive::setOfflineAudioSettings({});
}

}  // namespace
