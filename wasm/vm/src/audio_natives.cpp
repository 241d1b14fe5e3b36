// "rive_audio_v1": the scene file's audio assets as sources, scheduled on
// the process's runtime audio engine at absolute or relative times (whole
// milliseconds) or frames (exact), the engine's clock (or the offline
// settings' while they are on), and the control of each playing sound.
// Sources and sounds are owned handles; the engine keeps a sound it plays
// in its list, so releasing the handle does not stop the sound.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/assets/audio_asset.hpp"

#include <cmath>

namespace rive {

// Lets a wasm module turn named audio assets into sources, start them on the runtime engine and
// steer the sounds that result. A module first asks for a source handle, passes it to one of the
// play functions, which all run through playAtTime or playAtFrame, and uses the sound handle it
// gets back for control. Each handle stands for a heap record that holds one counted reference,
// filed in the VM's handle table under its kind. Work on a handle that does not resolve returns 0
// or does nothing. The table near the end binds the functions to their import names.
struct HostAudioSource {
  rcp<AudioSource> source;
};
struct HostSound {
  rcp<AudioSound> sound;
};

// The pointer has lost its type, so the kind alone picks the cast: a record must be deleted as the
// struct it was filed with in addHostRecord. Other kinds are left untouched. Deleting the record
// drops only its own reference to the source or sound.
void destroyAudioRecord(HostHandleKind kind, void* object) {
  if (kind == HostHandleKind::audioSource) delete static_cast<HostAudioSource*>(object);
  if (kind == HostHandleKind::sound) delete static_cast<HostSound*>(object);
}

// Refusing null here means no record holds an empty source, so a handle other than 0 leads to a
// real one.
int32_t addAudioSourceHandle(WasmScriptingVM& vm, rcp<AudioSource> source) {
  if (!source) return 0;
  return addHostRecord(vm.handles, HostHandleKind::audioSource, new HostAudioSource{std::move(source)});
}

namespace {

// The pointer is borrowed from the record and adds no reference; a caller that passes it on must
// take its own with ref_rcp. A null VM gives null, so a non-null result also proves that the VM is
// there.
AudioSource* sourceOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostAudioSource>(uint32_t(handle), HostHandleKind::audioSource) : nullptr;
  return record ? record->source.get() : nullptr;
}

AudioSound* soundOf(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  auto* record = vm ? vm->handles.get<HostSound>(uint32_t(handle), HostHandleKind::sound) : nullptr;
  return record ? record->sound.get() : nullptr;
}

// A frame count of a module's f64: truncated toward zero; below 0 or not a
// number is 0 and what passes 2^64 is the last frame.
uint64_t framesOf(double value) {
  // Written as a negated test because every comparison with NaN is false: "value <= 0.0" would let
  // NaN through to the cast.
  if (!(value > 0.0)) return 0;
  // This must come before the cast, since converting a double outside the range of uint64_t is
  // undefined. The literal is exactly 2^64, which a double can hold, while UINT64_MAX cannot be
  // held exactly.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(value);
}

int32_t source(wasm_exec_env_t env, int32_t context, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  HostStringArg arg(vm, name, length);
  // An asset of that name without a source is passed over.
  FileAsset* asset =
      findContextAsset(vm, context, std::string_view(arg.text, arg.length), AudioAsset::TypeKey,
                       [](const FileAsset& a) { return static_cast<const AudioAsset&>(a).audioSource() != nullptr; });
  // The downcast rests on the type key given to the search, and the predicate has already seen
  // that this asset has a source.
  return asset ? addAudioSourceHandle(*vm, static_cast<AudioAsset*>(asset)->audioSourceRef()) : 0;
}

void sourceRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::audioSource);
}

float sourceDuration(wasm_exec_env_t env, int32_t handle) {
  AudioSource* s = sourceOf(hostVM(env), handle);
  return s ? float(s->duration()) : 0.0f;
}

int32_t sourceSampleRate(wasm_exec_env_t env, int32_t handle) {
  AudioSource* s = sourceOf(hostVM(env), handle);
  return s ? int32_t(s->sampleRate()) : 0;
}

int32_t sourceChannels(wasm_exec_env_t env, int32_t handle) {
  AudioSource* s = sourceOf(hostVM(env), handle);
  return s ? int32_t(s->channels()) : 0;
}

// A null sound becomes handle 0, so a module sees a refused play the same way as a bad source
// handle.
int32_t addSoundHandle(WasmScriptingVM& vm, rcp<AudioSound> sound) {
  return sound ? addHostRecord(vm.handles, HostHandleKind::sound, new HostSound{std::move(sound)}) : 0;
}

// Seconds land on whole milliseconds, round(seconds x 1000); 0 starts at once.
int32_t playAtTime(wasm_exec_env_t env, int32_t handle, float seconds, bool relative) {
  WasmScriptingVM* vm = hostVM(env);
  AudioSource* s = sourceOf(vm, handle);
  // The engine is fetched only for a source that resolved, so the one test below covers a missing
  // VM, source and engine, and makes *vm valid at the end.
  rcp<AudioEngine> engine = s ? AudioEngine::Runtime() : nullptr;
  if (!engine) return 0;
  // The offset is added to the engine's clock in seconds: with the clock at 2500 ms, 0.25 gives
  // 2.75 and a start of 2750.
  if (relative) seconds += float(engine->timeInMilliseconds()) / 1000.0f;
  const double milliseconds = std::round(double(seconds) * 1000.0);
  // The range test keeps the cast defined. Negative, NaN and huge times all fail it and become 0,
  // and so does 0.0004 s, which has been rounded to 0 ms.
  const uint64_t start = milliseconds > 0.0 && milliseconds < 1.8e19 ? uint64_t(milliseconds) : 0;
  // The source is borrowed from its record, so the engine is given a reference of its own and
  // playback outlives the source handle.
  return addSoundHandle(*vm, engine->playAtMilliseconds(ref_rcp(s), start));
}

int32_t playAtFrame(wasm_exec_env_t env, int32_t handle, double frame, bool relative) {
  WasmScriptingVM* vm = hostVM(env);
  AudioSource* s = sourceOf(vm, handle);
  rcp<AudioEngine> engine = s ? AudioEngine::Runtime() : nullptr;
  if (!engine) return 0;
  uint64_t start = framesOf(frame);
  // The clock is added after the conversion, in whole frames: 480.7 frames at clock 96000 start at
  // 96480. A negative offset has already become 0, which means now.
  if (relative) start += engine->timeInFrames();
  return addSoundHandle(*vm, engine->play(ref_rcp(s), start));
}

// Zero seconds from now, so the start is the engine's current time and not the 0 of an absolute
// time.
int32_t play(wasm_exec_env_t env, int32_t handle) { return playAtTime(env, handle, 0.0f, true); }
// The wrappers fix the relative flag, which the module does not pass, so that their parameters
// match the signatures in the table.
int32_t playAtTimeNative(wasm_exec_env_t env, int32_t handle, float seconds) {
  return playAtTime(env, handle, seconds, false);
}
int32_t playInTime(wasm_exec_env_t env, int32_t handle, float seconds) {
  return playAtTime(env, handle, seconds, true);
}
int32_t playAtFrameNative(wasm_exec_env_t env, int32_t handle, double frame) {
  return playAtFrame(env, handle, frame, false);
}
int32_t playInFrame(wasm_exec_env_t env, int32_t handle, double frames) {
  return playAtFrame(env, handle, frames, true);
}

float time(wasm_exec_env_t) {
  const OfflineAudioSettings offline = offlineAudioSettings();
  // Divides in double and narrows last: frame 72000 at 48000 Hz reads 1.5. A sample rate of 0
  // gives 0 instead of a division by zero.
  if (offline.enabled) return offline.sampleRate ? float(double(offline.framePosition) / offline.sampleRate) : 0.0f;
  rcp<AudioEngine> engine = AudioEngine::Runtime();
  return engine ? float(engine->timeInMilliseconds()) / 1000.0f : 0.0f;
}

// A double holds whole frames exactly up to 2^53, so a module can add to this value and pass it to
// play_at_frame without the rounding of the f32 seconds.
double timeFrame(wasm_exec_env_t) {
  const OfflineAudioSettings offline = offlineAudioSettings();
  if (offline.enabled) return double(offline.framePosition);
  rcp<AudioEngine> engine = AudioEngine::Runtime();
  return engine ? double(engine->timeInFrames()) : 0.0;
}

int32_t sampleRate(wasm_exec_env_t) {
  const OfflineAudioSettings offline = offlineAudioSettings();
  if (offline.enabled) return int32_t(offline.sampleRate);
  rcp<AudioEngine> engine = AudioEngine::Runtime();
  return engine ? int32_t(engine->sampleRate()) : 0;
}

void soundRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::sound);
}

void soundPlay(wasm_exec_env_t env, int32_t handle) {
  if (AudioSound* s = soundOf(env, handle)) s->play();
}

void soundPause(wasm_exec_env_t env, int32_t handle) {
  if (AudioSound* s = soundOf(env, handle)) s->pause();
}

void soundResume(wasm_exec_env_t env, int32_t handle) {
  if (AudioSound* s = soundOf(env, handle)) s->resume();
}

// The count is unsigned: a module that passes -1 asks for a fade of 4294967295 frames.
void soundStop(wasm_exec_env_t env, int32_t handle, uint32_t fadeFrames) {
  if (AudioSound* s = soundOf(env, handle)) s->stop(fadeFrames);
}

// A 0 stands both for a handle that does not resolve and for a seek the sound refused.
int32_t soundSeek(wasm_exec_env_t env, int32_t handle, float seconds) {
  AudioSound* s = soundOf(env, handle);
  return s && s->seekToTime(seconds) ? 1 : 0;
}

int32_t soundSeekFrame(wasm_exec_env_t env, int32_t handle, double frame) {
  AudioSound* s = soundOf(env, handle);
  // The frame goes through framesOf, so a negative or NaN position seeks to frame 0.
  return s && s->seekToFrame(framesOf(frame)) ? 1 : 0;
}

// A handle that does not resolve reads 0, just like a sound still playing, so a module that waits
// for 1 must keep its handle until then.
int32_t soundCompleted(wasm_exec_env_t env, int32_t handle) {
  AudioSound* s = soundOf(env, handle);
  return s && s->completed() ? 1 : 0;
}

float soundTime(wasm_exec_env_t env, int32_t handle) {
  AudioSound* s = soundOf(env, handle);
  return s ? s->timeInSeconds() : 0.0f;
}

double soundTimeFrame(wasm_exec_env_t env, int32_t handle) {
  AudioSound* s = soundOf(env, handle);
  return s ? double(s->timeInFrames()) : 0.0;
}

float soundVolume(wasm_exec_env_t env, int32_t handle) {
  AudioSound* s = soundOf(env, handle);
  return s ? s->volume() : 0.0f;
}

void soundSetVolume(wasm_exec_env_t env, int32_t handle, float volume) {
  if (AudioSound* s = soundOf(env, handle)) s->volume(volume);
}

// The cast erases the function's type, so the compiler cannot check the signature: it must match
// the parameters after the exec env by hand. i is i32, f is f32, F is f64, and *~ is a pointer
// with its byte length, so "(i*~)i" is a context, a name and its length, returning i32.
#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// WAMR keeps a registered symbol array by pointer and sorts it in place, so this one has static
// storage and is not const.
NativeSymbol gAudio[] = {
    ROW("source", source, "(i*~)i"),
    ROW("source_release", sourceRelease, "(i)"),
    ROW("source_duration", sourceDuration, "(i)f"),
    ROW("source_sample_rate", sourceSampleRate, "(i)i"),
    ROW("source_channels", sourceChannels, "(i)i"),
    ROW("play", play, "(i)i"),
    ROW("play_at_time", playAtTimeNative, "(if)i"),
    ROW("play_in_time", playInTime, "(if)i"),
    ROW("play_at_frame", playAtFrameNative, "(iF)i"),
    ROW("play_in_frame", playInFrame, "(iF)i"),
    ROW("time", time, "()f"),
    ROW("time_frame", timeFrame, "()F"),
    ROW("sample_rate", sampleRate, "()i"),
    ROW("sound_release", soundRelease, "(i)"),
    ROW("sound_play", soundPlay, "(i)"),
    ROW("sound_pause", soundPause, "(i)"),
    ROW("sound_resume", soundResume, "(i)"),
    ROW("sound_stop", soundStop, "(ii)"),
    ROW("sound_seek", soundSeek, "(if)i"),
    ROW("sound_seek_frame", soundSeekFrame, "(iF)i"),
    ROW("sound_completed", soundCompleted, "(i)i"),
    ROW("sound_time", soundTime, "(i)f"),
    ROW("sound_time_frame", soundTimeFrame, "(i)F"),
    ROW("sound_volume", soundVolume, "(i)f"),
    ROW("sound_set_volume", soundSetVolume, "(if)"),
};
#undef ROW

}  // namespace

// The table name and the row names are what modules import by, so renaming either breaks modules
// already built.
HostNativeTable audioNatives() { return hostTable("rive_audio_v1", gAudio); }

}  // namespace rive
