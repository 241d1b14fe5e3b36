// The engine's audio through AudioRead's pull mode: an audio event of a scene
// plays its sound's samples from the pull after the step that fires it, mute
// zeroes them while the sound goes on, a paused scene is silent, a preview
// plays once, bytes that are no sound are refused, and the state bits and the
// output modes follow what runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

// A mono 16-bit 48 kHz WAV; sample k is value(k).
template <class Value>
std::vector<uint8_t> wav(uint32_t frames, Value value) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  u32(36 + frames * 2);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  u32(frames * 2);
  for (uint32_t k = 0; k < frames; ++k) u16(uint16_t(int16_t(value(k))));
  return b;
}

// Sample k of the scene's sound: a ramp of 300 steps of 100, so k's value is
// exact in float as (k % 300 + 1) x 100 / 32768.
int16_t ramp(uint32_t k) { return int16_t((k % 300 + 1) * 100); }
float rampAt(uint32_t k) { return float(ramp(k)) / 32768.0f; }

// A 64 x 64 artboard with an audio event (object 1) on a 2-second sound, keyed
// at frame 32 of a 64 fps animation that a state machine plays from its entry.
std::vector<uint8_t> audioScene(bool withEvent = true) {
  enum : uint16_t {
    kName = 4,
    kParent = 5,
    kWidth = 7,
    kHeight = 8,
    kObjectId = 51,
    kPropertyKey = 53,
    kAnimName = 55,
    kFps = 56,
    kDuration = 57,
    kFrame = 67,
    kAssetName = 203,
    kAssetId = 204,
    kBytes = 212,
    kSmName = 138,
    kAnimationId = 149,
    kStateTo = 151,
    kTrigger = 395,
    kAudioAssetId = 408,
  };
  enum : uint16_t {
    tArtboard = 1,
    tBackboard = 23,
    tKeyedObject = 25,
    tKeyedProperty = 26,
    tLinearAnimation = 31,
    tStateMachine = 53,
    tLayer = 57,
    tAnimationState = 61,
    tAnyState = 62,
    tEntryState = 63,
    tExitState = 64,
    tTransition = 65,
    tFileAssetContents = 106,
    tKeyFrameCallback = 171,
    tAudioAsset = 406,
    tAudioEvent = 407,
    tNode = 2,
  };
  rivwriter::Writer w;
  w.object(tBackboard).end();
  w.object(tAudioAsset)
      .stringProp(kAssetName, "ramp")
      .uintProp(kAssetId, 1)
      .end()
      .object(tFileAssetContents)
      .bytesProp(kBytes, wav(96000, ramp))
      .end();
  w.object(tArtboard).stringProp(kName, "main").doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  if (withEvent)
    w.object(tAudioEvent).uintProp(kParent, 0).stringProp(kName, "ramp").uintProp(kAudioAssetId, 0).end();
  else
    w.object(tNode).uintProp(kParent, 0).stringProp(kName, "quiet").end();
  w.object(tLinearAnimation).stringProp(kAnimName, "clip").uintProp(kFps, 64).uintProp(kDuration, 128).end();
  if (withEvent)
    w.object(tKeyedObject)
        .uintProp(kObjectId, 1)
        .end()
        .object(tKeyedProperty)
        .uintProp(kPropertyKey, kTrigger)
        .end()
        .object(tKeyFrameCallback)
        .uintProp(kFrame, 32)
        .end();
  w.object(tStateMachine)
      .stringProp(kAnimName, "machine")
      .end()
      .object(tLayer)
      .stringProp(kSmName, "layer")
      .end()
      .object(tEntryState)
      .end()
      .object(tTransition)
      .uintProp(kStateTo, 3)
      .end()
      .object(tAnyState)
      .end()
      .object(tExitState)
      .end()
      .object(tAnimationState)
      .uintProp(kAnimationId, 0)
      .end();
  return w.bytes();
}

constexpr uint32_t kStepFrames = 48000 / 64;  // one 1/64-second step of audio

struct AudioScene {
  Engine engine;
  std::vector<float> chunk = std::vector<float>(kStepFrames * 2);
  explicit AudioScene(bool withEvent = true) {
    EXPECT_EQ(engine.load(audioScene(withEvent)), 0);
    UlvoScene_SetActiveStateMachine(engine, 0);
    UlvoScene_Play(engine);
  }
  // One step of the scene, then the step's audio.
  const std::vector<float>& step() {
    UlvoScene_Advance(engine, 1.0 / 64);
    EXPECT_EQ(UlvoScene_AudioRead(engine, chunk.data(), kStepFrames), kStepFrames);
    return chunk;
  }
  static bool silent(const std::vector<float>& c) {
    for (float v : c)
      if (v != 0.0f) return false;
    return true;
  }
};

TEST(EngineAudio, AnAudioEventPlaysItsSamplesFromThePullAfterItsStep) {
  AudioScene s;
  EXPECT_EQ(UlvoScene_AudioState(s.engine) & 7u, 1u) << "has audio; no device in pull mode";
  // Step 1 takes the machine from its entry into the animation state, which
  // plays from step 2 on: after step n its time is (n - 1) / 64 s, so the
  // keyframe at 0.5 s is crossed on step 33, and its sound starts with the
  // pull that follows that step.
  int fired = -1;
  for (int step = 1; step <= 40 && fired < 0; ++step)
    if (!AudioScene::silent(s.step())) fired = step;
  ASSERT_GT(fired, 0) << "the event never sounded";
  EXPECT_EQ(fired, 33);
  for (uint32_t f = 0; f < kStepFrames; ++f) {
    ASSERT_EQ(s.chunk[f * 2], rampAt(f)) << "frame " << f;
    ASSERT_EQ(s.chunk[f * 2 + 1], rampAt(f)) << "mono on both channels";
  }
  // Muted: zeros, while the sound goes on underneath.
  UlvoScene_SetAudioMuted(s.engine, 1);
  EXPECT_TRUE(AudioScene::silent(s.step()));
  UlvoScene_SetAudioMuted(s.engine, 0);
  s.step();
  EXPECT_EQ(s.chunk[0], rampAt(2 * kStepFrames)) << "continued past the muted step";
  // Paused: the scene's engine is not read, and its sound waits.
  UlvoScene_Pause(s.engine);
  std::vector<float> paused(kStepFrames * 2, 1.0f);
  EXPECT_EQ(UlvoScene_AudioRead(s.engine, paused.data(), kStepFrames), kStepFrames);
  EXPECT_TRUE(AudioScene::silent(paused));
  UlvoScene_Play(s.engine);
  EXPECT_EQ(UlvoScene_AudioRead(s.engine, paused.data(), kStepFrames), kStepFrames);
  EXPECT_EQ(paused[0], rampAt(3 * kStepFrames)) << "from where it stood";
}

TEST(EngineAudio, APreviewPlaysOnceAtItsVolumeAndNoSoundIsRefused) {
  AudioScene s(false);
  EXPECT_EQ(UlvoScene_AudioState(s.engine), 0u) << "no audio event";
  std::vector<uint8_t> beep = wav(1000, [](uint32_t) { return int16_t(16384); });  // 0.5
  ASSERT_EQ(UlvoScene_PreviewSound(s.engine, beep.data(), uint32_t(beep.size()), 0.5f), 1);
  EXPECT_EQ(UlvoScene_AudioState(s.engine), 8u);
  const char text[] = "not a sound at all, just words in a row";
  EXPECT_EQ(UlvoScene_PreviewSound(s.engine, reinterpret_cast<const uint8_t*>(text), sizeof text, 1.0f), 0);
  EXPECT_EQ(UlvoScene_PreviewSound(s.engine, beep.data(), 0, 1.0f), 0);
  EXPECT_EQ(UlvoScene_PreviewSound(s.engine, nullptr, 10, 1.0f), 0);
  EXPECT_EQ(UlvoScene_AudioState(s.engine), 8u) << "the refusals left the preview playing";

  std::vector<float> out(1200 * 2, 9.0f);
  ASSERT_EQ(UlvoScene_AudioRead(s.engine, out.data(), 1200), 1200u);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[999 * 2 + 1], 0.25f);
  EXPECT_EQ(out[1000 * 2], 0.0f) << "after its last frame";
  EXPECT_EQ(UlvoScene_AudioState(s.engine), 0u) << "completed";
  ASSERT_EQ(UlvoScene_AudioRead(s.engine, out.data(), 1200), 1200u);
  EXPECT_TRUE(AudioScene::silent(out)) << "once";

  // A second preview replaces the first, which stops.
  ASSERT_EQ(UlvoScene_PreviewSound(s.engine, beep.data(), uint32_t(beep.size()), 1.0f), 1);
  ASSERT_EQ(UlvoScene_PreviewSound(s.engine, beep.data(), uint32_t(beep.size()), 0.25f), 1);
  ASSERT_EQ(UlvoScene_AudioRead(s.engine, out.data(), 10), 10u);
  EXPECT_EQ(out[0], 0.125f) << "only the second sounds";
  UlvoScene_StopPreview(s.engine);
  EXPECT_EQ(UlvoScene_AudioState(s.engine), 0u);
}

TEST(EngineAudio, TheEnginesOwnDeviceRunsOnlyWithSomethingToPlay) {
  {
    AudioScene quiet(false);
    UlvoScene_SetAudioOutput(quiet.engine, 1);
    EXPECT_EQ(UlvoScene_AudioState(quiet.engine) & 2u, 0u) << "nothing to play: no device";
  }
  AudioScene s;
  UlvoScene_SetAudioOutput(s.engine, 1);
  // ALSA, or the null device where there is no sound card: it runs either way.
  EXPECT_EQ(UlvoScene_AudioState(s.engine) & 7u, 3u);
  std::vector<float> out(20, 7.0f);
  EXPECT_EQ(UlvoScene_AudioRead(s.engine, out.data(), 10), 0u) << "the device pulls";
  EXPECT_EQ(out[0], 7.0f);
  UlvoScene_SetAudioOutput(s.engine, 2);  // anything but 1 is host pull
  EXPECT_EQ(UlvoScene_AudioState(s.engine) & 2u, 0u);
  EXPECT_EQ(UlvoScene_AudioRead(s.engine, out.data(), 10), 10u);
  EXPECT_EQ(UlvoScene_AudioRead(s.engine, nullptr, 10), 0u);
  EXPECT_EQ(UlvoScene_AudioRead(nullptr, out.data(), 10), 0u);
  EXPECT_EQ(UlvoScene_AudioState(nullptr), 0u);
}

}  // namespace
}  // namespace ulvo
