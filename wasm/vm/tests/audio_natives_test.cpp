// "rive_audio_v1" over a forwarding WAT module, with an engine that the test
// installs as the runtime engine and reads itself, so every start is checked
// at its exact frame: sources from the scene file's assets and their format,
// scheduling at times and frames, the clock and the offline settings, the
// control of a playing sound, and handles that are no object.
#include "host_module.h"

#include "host_objects.h"
#include "rive/audio/audio_engine.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

using namespace vmtest;
using rive::HostHandleKind;

namespace {

const std::vector<HostImport> kImports = {
    {"audio", "source", "iii", 'i'},
    {"audio", "source_release", "i"},
    {"audio", "source_duration", "i", 'f'},
    {"audio", "source_sample_rate", "i", 'i'},
    {"audio", "source_channels", "i", 'i'},
    {"audio", "play", "i", 'i'},
    {"audio", "play_at_time", "if", 'i'},
    {"audio", "play_in_time", "if", 'i'},
    {"audio", "play_at_frame", "id", 'i'},
    {"audio", "play_in_frame", "id", 'i'},
    {"audio", "time", "", 'f'},
    {"audio", "time_frame", "", 'd'},
    {"audio", "sample_rate", "", 'i'},
    {"audio", "sound_release", "i"},
    {"audio", "sound_play", "i"},
    {"audio", "sound_pause", "i"},
    {"audio", "sound_resume", "i"},
    {"audio", "sound_stop", "ii"},
    {"audio", "sound_seek", "if", 'i'},
    {"audio", "sound_seek_frame", "id", 'i'},
    {"audio", "sound_completed", "i", 'i'},
    {"audio", "sound_time", "i", 'f'},
    {"audio", "sound_time_frame", "i", 'd'},
    {"audio", "sound_volume", "i", 'f'},
    {"audio", "sound_set_volume", "if"},
};

// A 16-bit PCM WAV; each sample is `value`, or with `ramp` frame i is
// (i + 1) / 64 (exact in float).
std::vector<uint8_t> wav(uint32_t frames, uint16_t channels, uint32_t rate, bool ramp = false) {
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
  for (size_t i = 0; i < size_t(frames) * channels; ++i)
    put16(44 + i * 2, ramp ? uint16_t(512 * (i / channels + 1)) : 16384);
  return out;
}

// Sounds "beep" (mono, 100 frames at 48 kHz), "ramp" (16 frames), "wide"
// (stereo, 441 frames at 44.1 kHz) and two "twice", the first no sound.
rive::rcp<rive::File> sceneFile() {
  rivwriter::Writer w;
  w.object(23).end();
  auto sound = [&](const char* name, const std::vector<uint8_t>& bytes) {
    w.object(406).stringProp(203, name).end();
    w.object(106).bytesProp(212, bytes).end();
  };
  sound("beep", wav(100, 1, 48000));
  sound("ramp", wav(16, 1, 48000, true));
  sound("wide", wav(441, 2, 44100));
  sound("twice", {1, 2, 3, 4});
  sound("twice", wav(8, 1, 8000));
  w.object(1).stringProp(4, "board").end();
  static rivetest::RecordingFactory factory;
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}

struct Object : rive::ScriptedObject {
  rive::File* scene = nullptr;
  rive::File* file() const override { return scene; }
};

constexpr uint32_t kData = 8192;

double h(uint32_t handle) { return double(int32_t(handle)); }

class AudioNatives : public testing::Test {
 protected:
  void SetUp() override {
    s = startWat(forwardingModule(kImports));
    ASSERT_TRUE(s->vm) << s->error;
    file = sceneFile();
    ASSERT_TRUE(file);
    object.scene = file.get();
    context = s->vm->handles.add(HostHandleKind::objectContext, &object);
    fresh();
  }
  void TearDown() override {
    if (s && s->vm) s->vm->handles.remove(context, HostHandleKind::objectContext);
    rive::AudioEngine::UseAsRuntime(nullptr);
    rive::setOfflineAudioSettings({});
  }
  void fresh() {
    engine = rive::AudioEngine::Make(2, 48000);
    rive::AudioEngine::UseAsRuntime(engine);
  }
  double number(const char* name, std::vector<double> args = {}) {
    double result = 0;
    EXPECT_EQ(s->vm->callExportNumbers(name, args.data(), uint32_t(args.size()), &result), rive::kExportRan) << name;
    return result;
  }
  uint32_t source(const std::string& name) {
    s->vm->writeMemory(kData, name.data(), uint32_t(name.size()));
    return uint32_t(number("audio.source", {h(context), kData, double(name.size())}));
  }
  // The engine's next frames, first channel x 64.
  std::vector<float> heard(uint32_t frames) {
    std::vector<float> out(size_t(frames) * 2), first;
    engine->readAudioFrames(out.data(), frames);
    for (uint32_t i = 0; i < frames; ++i) first.push_back(out[i * 2] * 64);
    return first;
  }
  // The first frame with sound among the next `frames`, -1 when none.
  int64_t firstSounding(uint64_t frames) {
    const std::vector<float> first = heard(uint32_t(frames));
    for (size_t i = 0; i < first.size(); ++i)
      if (first[i] != 0.0f) return int64_t(i);
    return -1;
  }

  rive::rcp<rive::File> file;
  Object object;
  std::unique_ptr<Started> s;
  uint32_t context = 0;
  rive::rcp<rive::AudioEngine> engine;
};

TEST_F(AudioNatives, SourcesComeFromTheFilesSoundsWithTheirOwnFormat) {
  const struct {
    const char* name;
    float duration;
    double rate, channels;
  } cases[] = {
      {"beep", 100.0f / 48000, 48000, 1},
      {"wide", 0.01f, 44100, 2},
      {"twice", 0.001f, 8000, 1},  // the asset without a sound is passed over
  };
  for (const auto& c : cases) {
    const uint32_t handle = source(c.name);
    ASSERT_NE(handle, 0u) << c.name;
    EXPECT_EQ(float(number("audio.source_duration", {h(handle)})), c.duration) << c.name;
    EXPECT_EQ(number("audio.source_sample_rate", {h(handle)}), c.rate) << c.name;
    EXPECT_EQ(number("audio.source_channels", {h(handle)}), c.channels) << c.name;
  }
  EXPECT_EQ(source("none"), 0u);
  EXPECT_EQ(source("bee"), 0u);
  // Handles that are no source: unknown, released, of another kind.
  const uint32_t beep = source("beep");
  number("audio.source_release", {h(beep)});
  const uint32_t sound = uint32_t(number("audio.play", {h(source("ramp"))}));
  ASSERT_NE(sound, 0u);
  for (uint32_t handle : {0u, 12345u, beep, sound, context}) {
    EXPECT_EQ(number("audio.source_duration", {h(handle)}), 0.0) << handle;
    EXPECT_EQ(number("audio.source_channels", {h(handle)}), 0.0) << handle;
    EXPECT_EQ(number("audio.play", {h(handle)}), 0.0) << handle;
  }
}

TEST_F(AudioNatives, SoundsStartAtTheirTimeOrFrame) {
  const struct {
    const char* native;
    double argument;
    uint32_t engineAt;  // frames mixed before the call
    int64_t start;
  } cases[] = {
      {"audio.play_at_time", 0.0014, 0, 48},     // 1 ms
      {"audio.play_at_time", 1.0004, 0, 48000},  // 1000 ms
      {"audio.play_at_time", 1.0006, 0, 48048},  // 1001 ms
      {"audio.play_at_time", 0.0, 480, 480},     // no start time: at once
      {"audio.play_in_time", 0.5, 4800, 28800},  // 100 ms + 500 ms
      {"audio.play_at_frame", 1.9, 0, 1},        // truncated
      {"audio.play_at_frame", 0.0, 480, 480},    // at once
      {"audio.play_at_frame", -5.0, 480, 480},   // what is below 0 is frame 0
      {"audio.play_in_frame", 0.0, 480, 480},    // the current frame
      {"audio.play_in_frame", 480.0, 96000, 96480},
  };
  for (const auto& c : cases) {
    fresh();
    if (c.engineAt) heard(c.engineAt);
    const uint32_t beep = source("beep");
    const uint32_t sound = uint32_t(number(c.native, {h(beep), c.argument}));
    ASSERT_NE(sound, 0u) << c.native << " " << c.argument;
    EXPECT_EQ(c.engineAt + firstSounding(uint64_t(c.start - c.engineAt + 10)), c.start)
        << c.native << " " << c.argument;
  }
  fresh();
  heard(960);
  number("audio.play", {h(source("beep"))});
  EXPECT_EQ(firstSounding(10), 0) << "play starts now";
}

TEST_F(AudioNatives, TheClockIsTheEnginesOrTheOfflineSettings) {
  heard(4800);
  EXPECT_EQ(float(number("audio.time")), 0.1f);
  EXPECT_EQ(number("audio.time_frame"), 4800.0);
  EXPECT_EQ(number("audio.sample_rate"), 48000.0);
  rive::setOfflineAudioSettings({true, 44100, 2, 1024, 88200});
  EXPECT_EQ(float(number("audio.time")), 2.0f);
  EXPECT_EQ(number("audio.time_frame"), 88200.0);
  EXPECT_EQ(number("audio.sample_rate"), 44100.0);
  // Sounds are scheduled on the engine's clock all the same.
  number("audio.play_in_frame", {h(source("beep")), 10.0});
  EXPECT_EQ(firstSounding(20), 10);
}

// The ramp played now, acted on between reads of the engine.
TEST_F(AudioNatives, ASoundPausesResumesSeeksStopsWithAFadeAndTellsItsPosition) {
  const uint32_t sound = uint32_t(number("audio.play", {h(source("ramp"))}));
  ASSERT_NE(sound, 0u);
  EXPECT_EQ(heard(2), (std::vector<float>{1, 2}));
  number("audio.sound_pause", {h(sound)});
  EXPECT_EQ(heard(2), (std::vector<float>{0, 0}));
  EXPECT_EQ(number("audio.sound_time_frame", {h(sound)}), 2.0);
  EXPECT_EQ(number("audio.sound_completed", {h(sound)}), 0.0);
  number("audio.sound_resume", {h(sound)});
  EXPECT_EQ(heard(1), (std::vector<float>{3}));
  EXPECT_EQ(number("audio.sound_seek_frame", {h(sound), 10.5}), 1.0);
  EXPECT_EQ(heard(1), (std::vector<float>{11}));
  EXPECT_EQ(number("audio.sound_seek_frame", {h(sound), 17}), 0.0);
  EXPECT_EQ(number("audio.sound_seek", {h(sound), 0.0001}), 1.0);  // 4.8 frames: 4
  EXPECT_EQ(heard(1), (std::vector<float>{5}));
  number("audio.sound_play", {h(sound)});
  EXPECT_EQ(heard(2), (std::vector<float>{1, 2}));
  number("audio.sound_set_volume", {h(sound), 0.5});
  EXPECT_EQ(float(number("audio.sound_volume", {h(sound)})), 0.5f);
  EXPECT_EQ(heard(1), (std::vector<float>{1.5f}));
  number("audio.sound_set_volume", {h(sound), 1.0});
  // A fade of four frames from frame 3: 4 x 4/4, 5 x 3/4, 6 x 2/4, 7 x 1/4.
  number("audio.sound_stop", {h(sound), 4});
  EXPECT_EQ(number("audio.sound_completed", {h(sound)}), 0.0);
  EXPECT_EQ(heard(6), (std::vector<float>{4, 3.75f, 3, 1.75f, 0, 0}));
  EXPECT_EQ(number("audio.sound_completed", {h(sound)}), 1.0);
  EXPECT_EQ(number("audio.sound_seek_frame", {h(sound), 0}), 0.0) << "a stopped sound stays stopped";

  // Stopped at once with no fade; a sound that reaches its end completes.
  const uint32_t once = uint32_t(number("audio.play", {h(source("ramp"))}));
  number("audio.sound_stop", {h(once), 0});
  EXPECT_EQ(number("audio.sound_completed", {h(once)}), 1.0);
  const uint32_t whole = uint32_t(number("audio.play", {h(source("ramp"))}));
  heard(20);
  EXPECT_EQ(number("audio.sound_completed", {h(whole)}), 1.0);
  EXPECT_EQ(number("audio.sound_time_frame", {h(whole)}), 16.0);
}

TEST_F(AudioNatives, AReleasedHandleLeavesItsSoundPlaying) {
  const uint32_t sound = uint32_t(number("audio.play", {h(source("ramp"))}));
  number("audio.sound_release", {h(sound)});
  EXPECT_EQ(heard(2), (std::vector<float>{1, 2}));
  // Handles that are no sound answer 0 and change nothing.
  for (uint32_t handle : {0u, sound, context, source("beep")}) {
    number("audio.sound_stop", {h(handle), 0});
    number("audio.sound_pause", {h(handle)});
    EXPECT_EQ(number("audio.sound_completed", {h(handle)}), 0.0);
    EXPECT_EQ(number("audio.sound_time_frame", {h(handle)}), 0.0);
    EXPECT_EQ(number("audio.sound_seek_frame", {h(handle), 1}), 0.0);
    EXPECT_EQ(number("audio.sound_volume", {h(handle)}), 0.0);
  }
  EXPECT_EQ(heard(1), (std::vector<float>{3}));
}

}  // namespace
