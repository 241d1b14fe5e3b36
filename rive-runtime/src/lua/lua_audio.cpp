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
struct ScriptedAudioSound {
  rcp<AudioSound> sound;
};

AudioEngine* engineOf(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  ScriptedObject* object = context != nullptr ? context->currentObject() : nullptr;
  return object != nullptr ? object->audioEngine() : nullptr;
}

// The engine's time in whole milliseconds.
uint64_t millisecondsOf(const AudioEngine& engine) { return engine.timeInFrames() * 1000 / engine.sampleRate(); }

int audioTime(lua_State* L) {
  const AudioEngine* engine = engineOf(L);
  lua_pushnumber(L, engine != nullptr ? float(millisecondsOf(*engine)) / 1000.0f : 0.0f);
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
  return value >= 1.0 && value < 1.8e19 ? uint64_t(value) : 0;
}

enum class Start { now, atTime, inTime, atFrame, inFrame };

// Times land on whole milliseconds; frames are exact.
int play(lua_State* L, Start start) {
  const auto* source = checkRecord<ScriptedAudioSource>(L, 1, kAudioSource, "AudioSource");
  AudioEngine* engine = engineOf(L);
  if (engine == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  if (source->source == nullptr) return 0;
  uint64_t frame = 0;
  if (start == Start::atFrame || start == Start::inFrame) {
    frame = framesArgument(L);
    if (start == Start::inFrame) frame += engine->timeInFrames();
  } else {
    float seconds = start == Start::now ? 0.0f : float(lua_tonumber(L, 2));
    if (start != Start::atTime) seconds += float(millisecondsOf(*engine)) / 1000.0f;
    const double milliseconds = std::round(double(seconds) * 1000.0);
    if (seconds != 0.0f && milliseconds > 0.0 && milliseconds < 1.8e16)
      frame = uint64_t(milliseconds) * engine->sampleRate() / 1000;
  }
  rcp<AudioSound> sound = engine->play(source->source, frame);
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

// The engine decodes as it plays and measures nothing ahead.
int sourceIndex(lua_State* L) {
  checkRecord<ScriptedAudioSource>(L, 1, kAudioSource, "AudioSource");
  if (indexKeyAtom(L) == atom("duration"))
    luaL_error(L, "AudioSource.duration is not available: sources are not measured");
  invalidIndex(L, "AudioSource");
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
  self->sound->volume(float(luaL_checknumber(L, 3)));
  return 0;
}

int soundNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedAudioSound* self = checkSound(L);
  switch (which) {
    // The engine stops sounds at once: a fade is not applied.
    case atom("stop"):
      self->sound->stop();
      return 0;
    case atom("completed"):
      lua_pushboolean(L, self->sound->completed());
      return 1;
    // A playing sound cannot be moved or paused on this engine.
    case atom("play"):
    case atom("pause"):
    case atom("resume"):
    case atom("seek"):
    case atom("seekFrame"):
    case atom("time"):
    case atom("timeFrame"):
      luaL_error(L, "AudioSound:%s is not available: playing sounds cannot be moved or paused", method);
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
  lua_pop(L, 1);
  registerType(L, "AudioSource", kAudioSource, destroyRecord<ScriptedAudioSource>, {{"__index", sourceIndex}});
  registerType(L, "AudioSound", kAudioSound, destroyRecord<ScriptedAudioSound>,
               {{"__index", soundIndex}, {"__newindex", soundNewIndex}, {"__namecall", soundNamecall}});
  return 0;
}
}  // namespace rive::lua
