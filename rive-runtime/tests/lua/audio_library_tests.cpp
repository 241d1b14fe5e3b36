// The audio library: sounds of the file scheduled on the owner's audio engine
// at times (whole milliseconds) and frames (exact), and what a sound answers.
#include <gtest/gtest.h>

#include <cstring>

#include "../test_support.hpp"
#include "rive/file.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
// Builds a small file with two sounds, runs Luau probes that play them on an audio engine, and
// checks the samples that the engine then mixes. The engine's clock moves only when a test reads
// frames from it, so a test sets the current time by how many frames it reads before a script
// runs. A script reaches the engine through the owner, which must have it before the probe is
// triggered; a test that gives none checks the silent case. Results come back as mixed samples or
// as the last printed line.
constexpr uint32_t kRate = 48000;

// A mono 16-bit WAV of `frames` samples at half of full scale, or of the
// ramp (i + 1) / 64 (exact in float).
std::vector<uint8_t> wav(uint32_t frames, bool ramp = false) {
  std::vector<uint8_t> out(44 + frames * 2);
  // Values are copied in the byte order of the host, which gives a correct WAV on a little-endian
  // machine.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); };
  std::memcpy(out.data(), "RIFF", 4);
  // The RIFF size leaves out the 8 bytes of its own tag and size field: 100 frames make 244 bytes,
  // so 236 is stored.
  put32(4, uint32_t(out.size() - 8));
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, 1);
  put32(24, kRate);
  put32(28, kRate * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put32(40, frames * 2);
  // A 16-bit sample is divided by 32768 when read as float, so 16384 becomes 0.5 and the ramp's
  // first sample, 512, becomes 1/64. The ramp fits a signed sample up to 63 frames.
  for (uint32_t i = 0; i < frames; ++i) put16(44 + i * 2, ramp ? uint16_t(512 * (i + 1)) : 16384);
  return out;
}

// A file with the sounds "beep" (100 frames) and "ramp" (16 frames).
rcp<File> fileWithBeep() {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(406).stringProp(203, "beep").end();
  w.object(106).bytesProp(212, wav(100)).end();
  w.object(406).stringProp(203, "ramp").end();
  w.object(106).bytesProp(212, wav(16, true)).end();
  w.object(1).stringProp(4, "board").end();
  const rivetest::ImportOutcome outcome = rivetest::importBytes(w.bytes());
  EXPECT_TRUE(outcome.file) << outcome.errors;
  return outcome.file;
}

// The first frame the engine mixes with sound in it, reading `frames` frames.
int64_t firstSoundingFrame(AudioEngine& engine, uint64_t frames) {
  // Two floats per frame, since the engines here have two channels; only the first channel is
  // examined. The read moves the engine's clock on, and the answer counts from where that read
  // began, with -1 for silence.
  std::vector<float> out(frames * 2);
  engine.readAudioFrames(out.data(), frames);
  for (uint64_t i = 0; i < frames; ++i)
    if (out[i * 2] != 0.0f) return int64_t(i);
  return -1;
}

class AudioLibrary : public ::testing::Test {
 protected:
  // The script's instance, its generator keeping `beep`.
  uint32_t make(const std::string& body) {
    // The body is pasted into the returned table, so it must be a list of fields. Its functions
    // capture beep, ramp and context as upvalues.
    const uint32_t instance = host.instantiate(std::string(kErrorsOfPrelude) +
                                                   "local context\n"
                                                   "return function(given)\n"
                                                   "context = given\n"
                                                   "local beep = context:audio('beep')\n"
                                                   "local ramp = context:audio('ramp')\n"
                                                   "return {" +
                                                   body + "} end",
                                               &owner);
    EXPECT_NE(instance, 0u);
    return instance;
  }

  // The owner holds a plain pointer to the file, so the file is declared first and destroyed last.
  rcp<File> file = fileWithBeep();
  FileOwner owner{file.get()};
  ScriptHost host;
};

TEST_F(AudioLibrary, SoundsStartAtTheirTimeOrFrame) {
  // Times round to the nearest millisecond, at 48 frames each: 1.0006 s is 1001 ms, or frame
  // 48048. Frames drop their fraction, so 480.7 gives 480. A frame already past, such as 0 when
  // the clock is at 480, starts the sound at once.
  const struct {
    const char* call;
    uint64_t engineAt;  // frames mixed before the call
    int64_t start;
  } cases[] = {
      {"Audio.playAtTime(beep, 1.0004)", 0, 48000},  // 1000 ms
      {"Audio.playAtTime(beep, 1.0006)", 0, 48048},  // 1001 ms
      {"Audio.playInTime(beep, 0.5)", 4800, 28800},  // 100 ms + 500 ms
      {"Audio.playAtFrame(beep, 480.7)", 0, 480},   {"Audio.playInFrame(beep, 480)", 96000, 96480},
      {"Audio.playAtFrame(beep, 0)", 480, 480},     {"Audio.play(beep)", 960, 960},
  };
  for (const auto& c : cases) {
    // A new engine for each case puts the clock back to 0 and leaves behind the sound of the case
    // before.
    owner.engine = AudioEngine::Make(2, kRate);
    ASSERT_NE(owner.engine, nullptr);
    const uint32_t instance = make(std::string("go = function(self) self.sound = ") + c.call + " end,");
    if (c.engineAt > 0) {
      // This read sets the clock for the relative calls and also shows that nothing sounds before
      // the script runs.
      ASSERT_EQ(firstSoundingFrame(*owner.engine, c.engineAt), -1);
    }
    host.vm().trigger(&owner, instance, "go");
    EXPECT_TRUE(host.errors().empty()) << c.call << ": " << host.lastPrint();
    // The found index is relative to this read, so the frames already mixed are added: 4800 +
    // 24000 = 28800. The 10 extra frames leave room for the start itself; silence would give
    // engineAt - 1 and fail.
    EXPECT_EQ(int64_t(c.engineAt) + firstSoundingFrame(*owner.engine, c.start - c.engineAt + 10), c.start) << c.call;
  }
}

TEST_F(AudioLibrary, ClocksSoundsAndErrors) {
  owner.engine = AudioEngine::Make(2, kRate);
  const uint32_t instance = make(R"(
    probe = function(self)
        local sound = Audio.play(beep)
        local before = sound:completed()
        sound.volume = 0.25
        local volume = sound.volume
        sound:stop()
        print(Audio.sampleRate(), Audio.time(), Audio.timeFrame(), tostring(before), volume,
              tostring(sound:completed()), tostring(beep.duration == 100 / 48000),
              errorsOf({ function() Audio.play(5) end,
                         function() return beep.loudness end,
                         function() sound:spin() end, function() return sound.speed end,
                         function() sound.volume = 'loud' end, function() ramp.pause(5) end }))
    end,
  )");
  // Reading 4800 frames first gives the clocks a value other than zero: 4800 / 48000 is 0.1 s,
  // printed with the digits of a float widened to double.
  std::vector<float> frames(2 * 4800);
  owner.engine->readAudioFrames(frames.data(), 4800);
  host.vm().trigger(&owner, instance, "probe");
  EXPECT_EQ(host.lastPrint(),
            "48000\t0.10000000149011612\t4800\tfalse\t0.25\ttrue\ttrue\t"
            "invalid argument #1 to 'play' (AudioSource expected, got number)|"
            "'loudness' is not a valid index of AudioSource|"
            "spin is not a valid method of AudioSound|'speed' is not a valid index of AudioSound|"
            "invalid argument #3 (number expected, got string)|"
            "'pause' is not a valid index of AudioSource");
}

// The ramp played at once, acted on between engine reads: each step's Luau
// runs, then the step's frames are mixed and their first channel (x 64)
// compared; a step that prints is compared with its print.
TEST_F(AudioLibrary, SoundsPauseResumeSeekRewindAndFadeAtExactFrames) {
  // The code runs before its frames are read. A read of 0 only inspects state, and a null printed
  // skips the comparison, because the last print may belong to an earlier step.
  struct Step {
    const char* code;
    uint32_t read;
    std::vector<float> heard;
    const char* printed = nullptr;
  };
  // A fade of four frames scales samples 3, 4, 5, 6 by 1, 0.75, 0.5, 0.25, giving 3, 3, 2.5, 1.5.
  // After two of the ramp's 16 frames, a fade of 14 would reach its end, so it stops at once. A
  // refused seek keeps the position, which is why 7 follows 6. Two frames are under a millisecond,
  // so time() is 0 while timeFrame() is 2.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"pause and resume",
       {{"", 2, {1, 2}},
        {"self.sound:pause()", 2, {0, 0}},
        {"print(self.sound:timeFrame(), tostring(self.sound:completed()))", 0, {}, "2\tfalse"},
        {"self.sound:resume()", 2, {3, 4}}}},
      {"seek and rewind",
       {{"print(tostring(self.sound:seekFrame(10.9)), self.sound:timeFrame())", 2, {11, 12}, "true\t10"},
        {"print(tostring(self.sound:seek(0.0001)))", 2, {5, 6}, "true"},  // 4.8 frames: frame 4
        {"print(tostring(self.sound:seekFrame(17)), tostring(self.sound:seek(-1)))", 1, {7}, "false\tfalse"},
        {"self.sound:play()", 2, {1, 2}},
        {"print(self.sound:time(), self.sound:timeFrame())", 0, {}, "0\t2"}}},
      {"stop with a fade of four frames",
       {{"", 2, {1, 2}},
        {"self.sound:stop(4) print(tostring(self.sound:completed()))", 6, {3, 3, 2.5f, 1.5f, 0, 0}, "false"},
        {"print(tostring(self.sound:completed()))", 0, {}, "true"},
        {"self.sound:resume() self.sound:play()", 2, {0, 0}}}},
      {"stop at once: no number, no fade, or a fade past the end",
       {{"self.sound:stop('soon') print(tostring(self.sound:completed()))", 2, {0, 0}, "true"}}},
      {"a fade that would outlast the sound stops at once", {{"", 2, {1, 2}}, {"self.sound:stop(14)", 2, {0, 0}}}},
      {"a fade of 0 stops at once", {{"self.sound:stop(0)", 1, {0}}}},
      {"the end",
       {{"", 17, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}},
        {"print(tostring(self.sound:completed()))", 0, {}, "true"}}},
  };
  for (const auto& c : cases) {
    owner.engine = AudioEngine::Make(2, kRate);
    std::string body = "start = function(self) self.sound = Audio.play(ramp) end,";
    // Steps become methods s0, s1 and so on of one instance, so they share self.sound.
    for (size_t i = 0; i < c.steps.size(); ++i)
      body += "s" + std::to_string(i) + " = function(self) " + c.steps[i].code + " end,";
    const uint32_t instance = make(body);
    host.vm().trigger(&owner, instance, "start");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      host.vm().trigger(&owner, instance, ("s" + std::to_string(i)).c_str());
      EXPECT_TRUE(host.errors().empty()) << c.name << " " << i << ": " << host.lastPrint();
      if (step.printed) {
        EXPECT_EQ(host.lastPrint(), step.printed) << c.name << " " << i;
      }
      std::vector<float> out(size_t(step.read) * 2);
      if (step.read) owner.engine->readAudioFrames(out.data(), step.read);
      std::vector<float> heard;
      // Ramp samples are multiples of 1/64, so scaling by 64 gives exact floats that can be
      // compared without a tolerance.
      for (uint32_t f = 0; f < step.read; ++f) heard.push_back(out[f * 2] * 64);
      EXPECT_EQ(heard, step.heard) << c.name << " " << i;
    }
  }
}

// Without an engine the clocks read 0 and nothing plays; a name no sound
// has gives no source.
TEST_F(AudioLibrary, WithoutAnEngineNothingPlays) {
  // The owner's engine is left unset here. Counting with select tells an empty return apart from a
  // returned nil, which would count as 1.
  const uint32_t instance = make(R"(
    probe = function(self)
        print(Audio.time(), Audio.timeFrame(), Audio.sampleRate(), tostring(Audio.play(beep)),
              tostring(Audio.playAtFrame(beep, 10)), select('#', context:audio('none')))
    end,
  )");
  host.vm().trigger(&owner, instance, "probe");
  EXPECT_EQ(host.lastPrint(), "0\t0\t0\tnil\tnil\t0");
}
}  // namespace
}  // namespace rive::test
