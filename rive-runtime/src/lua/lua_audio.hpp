// The "audio" library: `Audio`, which schedules sounds on the audio engine of
// the scripted object whose script is running (its artboard's) at exact
// times or frames; `AudioSource`, a sound of the file, which the Context's
// `audio` gives; and `AudioSound`, one playing of a source.
#pragma once
#include "lua_host.hpp"
#include "rive/audio/audio_engine.hpp"

namespace rive::lua {
void pushAudioSource(lua_State* L, rcp<AudioSource> source);

int openAudioLibrary(lua_State* L);
}  // namespace rive::lua
