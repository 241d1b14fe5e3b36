/*
 * Luau bindings that start sounds on an audio engine and control them afterwards. The engine comes
 * from the object whose script is running, looked up afresh on each library call, so nothing here
 * stores it. The play functions share one routine that turns a time or frame argument into a call
 * on the engine and wraps the resulting sound in a record. That record's metamethods then act on
 * the sound directly, without going back to the engine lookup. The open function must run before
 * records are pushed, since it registers their types.
 */
#include "lua_audio.hpp"

#include <cmath>

#include "atoms.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/scripting_context.hpp"

namespace rive::lua {
namespace {
struct ScriptedAudioSource {
  rcp<AudioSource> source;
};
// Holds a non-null sound: the one place that creates this record returns early on null, and the
// metamethods dereference it without a check.
struct ScriptedAudioSound {
  rcp<AudioSound> sound;
};

// Null when there is no scripting context, no current object, or no engine on that object. Callers
// must handle it: the clock functions push 0 and `play` pushes nil.
AudioEngine* engineOf(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  ScriptedObject* object = context != nullptr ? context->currentObject() : nullptr;
  return object != nullptr ? object->audioEngine() : nullptr;
}

int audioTime(lua_State* L) {
  const AudioEngine* engine = engineOf(L);
  lua_pushnumber(L, engine != nullptr ? float(engine->timeInMilliseconds()) / 1000.0f : 0.0f);
  return 1;
}

int audioTimeFrame(lua_State* L) {
  const AudioEngine* engine = engineOf(L);
  lua_pushinteger(L, engine != nullptr ? int32_t(uint32_t(engine->timeInFrames())) : 0);
  return 1;
}

int audioSampleRate(lua_State* L) {
  const AudioEngine* engine = engineOf(L);
  lua_pushnumber(L, engine != nullptr ? engine->sampleRate() : 0);
  return 1;
}

// A frame count of argument 2: truncated towards zero; what is no positive
// finite number (a non-number reads 0) is frame 0.
uint64_t framesArgument(lua_State* L) {
  const double value = lua_tonumber(L, 2);
  // The upper bound lies just under 2^64, so the conversion stays in range, and a NaN fails the
  // first comparison. 2.9 gives 2, 0.5 gives 0.
  return value >= 1.0 && value < 1.8e19 ? uint64_t(value) : 0;
}

// Whole milliseconds of a start time in seconds; 0 (at once) for what rounds
// to none or is no finite time.
uint64_t startMilliseconds(float seconds) {
  // Scaled in double before rounding: 0.25 gives 250, while 0.0004 gives 0.4, rounds to none and
  // so starts at once.
  const double milliseconds = std::round(double(seconds) * 1000.0);
  return seconds != 0.0f && milliseconds > 0.0 && milliseconds < 1.8e16 ? uint64_t(milliseconds) : 0;
}

// The `at` forms take an absolute position on the engine's clock, the `in` forms an offset from
// its current one.
enum class Start { now, atTime, inTime, atFrame, inFrame };

// Times land on whole milliseconds; frames are exact.
int play(lua_State* L, Start start) {
  // The source is checked before the engine, so a wrong argument raises an error even where no
  // audio can play.
  const auto* source = checkRecord<ScriptedAudioSource>(L, 1, kAudioSource, "AudioSource");
  AudioEngine* engine = engineOf(L);
  if (engine == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  // An empty source returns no value at all, unlike the explicit nil for a missing engine.
  if (source->source == nullptr) return 0;
  rcp<AudioSound> sound;
  if (start == Start::atFrame || start == Start::inFrame) {
    uint64_t frame = framesArgument(L);
    // Only the argument is truncated: with the engine at frame 48000, 100.7 gives 48100.
    if (start == Start::inFrame) frame += engine->timeInFrames();
    sound = engine->play(source->source, frame);
  } else {
    float seconds = start == Start::now ? 0.0f : float(lua_tonumber(L, 2));
    // `now` is an offset of zero from the clock, so at 2.5 seconds it asks for millisecond 2500;
    // `atTime` skips the addition.
    if (start != Start::atTime) seconds += float(engine->timeInMilliseconds()) / 1000.0f;
    sound = engine->playAtMilliseconds(source->source, startMilliseconds(seconds));
  }
  if (sound == nullptr) return 0;
  newRecord<ScriptedAudioSound>(L, kAudioSound, ScriptedAudioSound{std::move(sound)});
  return 1;
}

int audioPlay(lua_State* L) { return play(L, Start::now); }
int audioPlayAtTime(lua_State* L) { return play(L, Start::atTime); }
int audioPlayInTime(lua_State* L) { return play(L, Start::inTime); }
int audioPlayAtFrame(lua_State* L) { return play(L, Start::atFrame); }
int audioPlayInFrame(lua_State* L) { return play(L, Start::inFrame); }

[[noreturn]] void invalidIndex(lua_State* L, const char* type) {
  size_t length = 0;
  luaL_error(L, "'%s' is not a valid index of %s", keyText(L, 2, &length), type);
}

// The length the source measured once, when it was made.
int sourceIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedAudioSource>(L, 1, kAudioSource, "AudioSource");
  if (indexKeyAtom(L) != atom("duration")) invalidIndex(L, "AudioSource");
  if (self->source == nullptr) return 0;
  lua_pushnumber(L, self->source->duration());
  return 1;
}

ScriptedAudioSound* checkSound(lua_State* L) {
  return checkRecord<ScriptedAudioSound>(L, 1, kAudioSound, "AudioSound");
}

int soundIndex(lua_State* L) {
  const ScriptedAudioSound* self = checkSound(L);
  if (indexKeyAtom(L) != atom("volume")) invalidIndex(L, "AudioSound");
  lua_pushnumber(L, self->sound->volume());
  return 1;
}

int soundNewIndex(lua_State* L) {
  ScriptedAudioSound* self = checkSound(L);
  if (indexKeyAtom(L) != atom("volume")) invalidIndex(L, "AudioSound");
  // A non-number raises an error here, whereas the frame and seek arguments below read it as 0.
  self->sound->volume(float(luaL_checknumber(L, 3)));
  return 0;
}

int soundNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedAudioSound* self = checkSound(L);
  AudioSound& sound = *self->sound;
  switch (which) {
    // Atoms serve as case labels, so they are compile-time constants, and two method names with
    // the same atom would not compile.
    case atom("play"):
      sound.play();
      return 0;
    case atom("stop"):
      // Without an argument the frame reads as 0.
      sound.stop(framesArgument(L));
      return 0;
    case atom("pause"):
      sound.pause();
      return 0;
    case atom("resume"):
      sound.resume();
      return 0;
    case atom("seek"):
      lua_pushboolean(L, sound.seekToTime(lua_tonumber(L, 2)));
      return 1;
    case atom("seekFrame"):
      lua_pushboolean(L, sound.seekToFrame(framesArgument(L)));
      return 1;
    case atom("completed"):
      lua_pushboolean(L, sound.completed());
      return 1;
    case atom("time"):
      lua_pushnumber(L, sound.timeInSeconds());
      return 1;
    case atom("timeFrame"):
      lua_pushnumber(L, double(sound.timeInFrames()));
      return 1;
    default:
      luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "AudioSound");
  }
}

constexpr luaL_Reg kAudioFunctions[] = {
    {"time", audioTime},
    {"timeFrame", audioTimeFrame},
    {"sampleRate", audioSampleRate},
    {"play", audioPlay},
    {"playAtTime", audioPlayAtTime},
    {"playInTime", audioPlayInTime},
    {"playAtFrame", audioPlayAtFrame},
    {"playInFrame", audioPlayInFrame},
    {nullptr, nullptr},
};
}  // namespace

void pushAudioSource(lua_State* L, rcp<AudioSource> source) {
  newRecord<ScriptedAudioSource>(L, kAudioSource, ScriptedAudioSource{std::move(source)});
}

int openAudioLibrary(lua_State* L) {
  luaL_register(L, "Audio", kAudioFunctions);
  // `luaL_register` leaves the library table on the stack; popping it keeps the stack balanced.
  lua_pop(L, 1);
  registerType(L, "AudioSource", kAudioSource, destroyRecord<ScriptedAudioSource>, {{"__index", sourceIndex}});
  registerType(L, "AudioSound", kAudioSound, destroyRecord<ScriptedAudioSound>,
               {{"__index", soundIndex}, {"__newindex", soundNewIndex}, {"__namecall", soundNamecall}});
  return 0;
}
}  // namespace rive::lua
