// Exports of loading, selection, playback and timelines.
#include <algorithm>
#include <chrono>

#include "export_frame.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

extern "C" {

// The answer 2 is given here when the callback gets no engine; with one, the result of loadRiv
// passes through unchanged.
ULVOSCENE_API int32_t UlvoScene_LoadRiv(UlvoSceneEngine* engine, const uint8_t* bytes, uint32_t size) {
  return ulvo::exportFrame<ExportId::LoadRiv>(engine, [&](SceneEngine* e) { return e ? e->loadRiv(bytes, size) : 2; });
}

// Returns 11 whatever is passed, so a caller can ask with null timings to learn how many floats
// there are. The copy stops at the smaller of the two sizes: a count of 4 gets the first 4 values,
// a count of 20 gets 11 and leaves the other 9 floats untouched.
ULVOSCENE_API uint32_t UlvoScene_LastLoadTimings(UlvoSceneEngine* engine, float* timings, uint32_t count) {
  return ulvo::exportFrame<ExportId::LastLoadTimings>(engine, [&](SceneEngine* e) -> uint32_t {
    if (timings) std::copy_n(e->loadTimings, std::min<uint32_t>(count, 11), timings);
    return 11;
  });
}

// Stores the flag and does nothing else; any nonzero value counts as on. The next three setters
// work the same way.
ULVOSCENE_API void UlvoScene_SetTracingWanted(UlvoSceneEngine* engine, int32_t flag) {
  ulvo::exportFrame<ExportId::SetTracingWanted>(engine, [&](SceneEngine* e) { e->tracingWanted = flag != 0; });
}

ULVOSCENE_API void UlvoScene_SetPreviewCompatibility(UlvoSceneEngine* engine, int32_t flag) {
  ulvo::exportFrame<ExportId::SetPreviewCompatibility>(engine,
                                                       [&](SceneEngine* e) { e->previewCompatibility = flag != 0; });
}

ULVOSCENE_API void UlvoScene_SetRunUnsignedScripts(UlvoSceneEngine* engine, int32_t flag) {
  ulvo::exportFrame<ExportId::SetRunUnsignedScripts>(engine,
                                                     [&](SceneEngine* e) { e->runUnsignedScripts = flag != 0; });
}

ULVOSCENE_API void UlvoScene_SetPrewarmViews(UlvoSceneEngine* engine, int32_t flag) {
  ulvo::exportFrame<ExportId::SetPrewarmViews>(engine, [&](SceneEngine* e) { e->prewarmViews = flag != 0; });
}

// Answers 0 as long as no file is loaded.
ULVOSCENE_API uint32_t UlvoScene_GetArtboardCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetArtboardCount>(
      engine, [](SceneEngine* e) { return e->file ? static_cast<uint32_t>(e->file->artboardCount()) : 0u; });
}

// Counts on the source artboard and needs no running animation. Without a source artboard the
// count is 0, the same as for an artboard that has no animations.
ULVOSCENE_API uint32_t UlvoScene_GetAnimationCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetAnimationCount>(engine, [](SceneEngine* e) {
    const rive::Artboard* board = e->sourceArtboard();
    return board ? static_cast<uint32_t>(board->animationCount()) : 0u;
  });
}

ULVOSCENE_API uint32_t UlvoScene_GetStateMachineCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetStateMachineCount>(engine, [](SceneEngine* e) {
    const rive::Artboard* board = e->sourceArtboard();
    return board ? static_cast<uint32_t>(board->stateMachineCount()) : 0u;
  });
}

// Here -1 stands for "no source artboard"; otherwise the artboard's own default index is passed on
// as a signed number.
ULVOSCENE_API int32_t UlvoScene_GetDefaultStateMachineIndex(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetDefaultStateMachineIndex>(engine, [](SceneEngine* e) {
    const rive::Artboard* board = e->sourceArtboard();
    return board ? static_cast<int32_t>(board->defaultStateMachineIndex()) : -1;
  });
}

ULVOSCENE_API void UlvoScene_SetActiveArtboard(UlvoSceneEngine* engine, uint32_t index) {
  ulvo::exportFrame<ExportId::SetActiveArtboard>(engine, [&](SceneEngine* e) {
    // Choosing the artboard that is already active must not restart it, so this returns before the
    // reset. ResetArtboard is the call that resets without a change of index.
    if (index == e->activeArtboardIndex) return;
    e->activeArtboardIndex = index;
    // The index is kept even when no file is loaded; only the reset needs one. No range check is
    // made here.
    if (e->file) e->resetArtboard();
  });
}

ULVOSCENE_API void UlvoScene_SetActiveAnimation(UlvoSceneEngine* engine, int32_t index) {
  ulvo::exportFrame<ExportId::SetActiveAnimation>(engine, [&](SceneEngine* e) {
    // Must be compared before the next line overwrites the old index, since selectAnimation is
    // told whether this is a repeated choice.
    const bool same = index == e->activeAnimationIndex;
    e->activeAnimationIndex = index;
    // An animation and a state machine are not selected together, so picking an animation clears
    // the state machine index. Passing -1 only deselects the animation and leaves a selected state
    // machine alone.
    if (index != -1 && e->activeStateMachineIndex != -1) e->activeStateMachineIndex = -1;
    e->selectAnimation(same);
  });
}

ULVOSCENE_API void UlvoScene_SetActiveStateMachine(UlvoSceneEngine* engine, int32_t index) {
  ulvo::exportFrame<ExportId::SetActiveStateMachine>(engine, [&](SceneEngine* e) {
    // A repeated index is skipped only if its instance exists or if there is nothing to select.
    // When index 2 was stored but has no instance, calling again with 2 goes on and tries the
    // selection again.
    if (index == e->activeStateMachineIndex && (e->hasStateMachineInstance() || index == -1)) return;
    e->activeStateMachineIndex = index;
    // The counterpart of the rule in SetActiveAnimation: a chosen state machine drops both the
    // animation index and the animation object. While that object is absent, GetTime and
    // GetDuration answer 0. With -1 the animation stays as it is.
    if (index != -1) {
      e->activeAnimationIndex = -1;
      e->animation.reset();
    }
    e->selectStateMachine();
  });
}

ULVOSCENE_API void UlvoScene_SetViewModelInstance(UlvoSceneEngine* engine, uint32_t index) {
  ulvo::exportFrame<ExportId::SetViewModelInstance>(engine, [&](SceneEngine* e) {
    // The same index is skipped only while an instance is bound. After a binding that left none,
    // the caller can repeat the call with the same index to try again.
    if (index == e->requestedInstanceIndex && e->viewModelInstance) return;
    e->requestedInstanceIndex = index;
    e->bindViewModelInstance();
  });
}

// Answers 1 when the callback gets no engine, otherwise what resetArtboard returns.
ULVOSCENE_API int32_t UlvoScene_ResetArtboard(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::ResetArtboard>(engine, [](SceneEngine* e) { return e ? e->resetArtboard() : 1; });
}

ULVOSCENE_API void UlvoScene_Play(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::Play>(engine, [](SceneEngine* e) { e->play(); });
}

// Clears two separate flags, one for the scene and one for its audio; clearing only one would
// leave the other reporting playback. The animation is not touched, so GetTime keeps its value.
ULVOSCENE_API void UlvoScene_Pause(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::Pause>(engine, [](SceneEngine* e) {
    e->playing = false;
    e->audioPlaying.store(false);
  });
}

ULVOSCENE_API void UlvoScene_Stop(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::Stop>(engine, [](SceneEngine* e) { e->stop(); });
}

ULVOSCENE_API void UlvoScene_Seek(UlvoSceneEngine* engine, double seconds) {
  ulvo::exportFrame<ExportId::Seek>(engine, [&](SceneEngine* e) { e->seek(seconds); });
}

ULVOSCENE_API void UlvoScene_SetSpeed(UlvoSceneEngine* engine, float speed) {
  ulvo::exportFrame<ExportId::SetSpeed>(engine, [&](SceneEngine* e) { e->speed = speed; });
}

ULVOSCENE_API int32_t UlvoScene_IsPlaying(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::IsPlaying>(engine, [](SceneEngine* e) { return e->playing ? 1 : 0; });
}

// The time belongs to the linear animation alone. With no animation object, as after choosing a
// state machine, the answer is 0.
ULVOSCENE_API double UlvoScene_GetTime(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetTime>(
      engine, [](SceneEngine* e) { return e->animation ? double(e->animation->time()) : 0.0; });
}

ULVOSCENE_API double UlvoScene_GetDuration(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetDuration>(engine, [](SceneEngine* e) {
    if (!e->animation) return 0.0;
    // Divided in double, where durationOf divides in float.
    const rive::LinearAnimation& a = *e->animation->animation();
    // The animation's duration is counted in frames, so dividing by the rate gives seconds: 90
    // frames at a rate of 60 are 1.5.
    return double(a.duration()) / ulvo::rateOf(a);
  });
}

ULVOSCENE_API void UlvoScene_SetPlaybackMode(UlvoSceneEngine* engine, uint32_t mode) {
  ulvo::exportFrame<ExportId::SetPlaybackMode>(engine, [&](SceneEngine* e) {
    // A mode above 1 is ignored without an error and the earlier mode stays; GetPlaybackMode shows
    // which one is in force.
    if (mode <= 1) e->playbackMode = mode;
  });
}

ULVOSCENE_API uint32_t UlvoScene_GetPlaybackMode(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::GetPlaybackMode>(engine, [](SceneEngine* e) { return e->playbackMode; });
}

// Wraps the engine's advance in a steady clock, which changes of the system time do not disturb,
// and hands the milliseconds to the frame statistics. AdvanceHeld does not time itself here.
ULVOSCENE_API int32_t UlvoScene_Advance(UlvoSceneEngine* engine, double seconds) {
  return ulvo::exportFrame<ExportId::Advance>(engine, [&](SceneEngine* e) {
    const auto start = std::chrono::steady_clock::now();
    // The result is held in a variable so that the clock can be read again before returning.
    const int32_t result = e->advance(seconds);
    // Checked after the advance, so a call that leaves no artboard adds no time to the statistics.
    if (e->artboard)
      e->frameStats.addAdvanceMs(
          std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count());
    return result;
  });
}

ULVOSCENE_API int32_t UlvoScene_AdvanceHeld(UlvoSceneEngine* engine, double seekSeconds, double stepSeconds) {
  return ulvo::exportFrame<ExportId::AdvanceHeld>(
      engine, [&](SceneEngine* e) { return e->advanceHeld(seekSeconds, stepSeconds); });
}

ULVOSCENE_API int32_t UlvoScene_Settled(UlvoSceneEngine* engine) {
  // The settled flag counts only together with a state machine instance. A scene playing a linear
  // animation therefore answers 0 whatever the flag holds.
  return ulvo::exportFrame<ExportId::Settled>(
      engine, [](SceneEngine* e) { return e->hasStateMachineInstance() && e->settled ? 1 : 0; });
}

// Returns -1 for an unknown animation and then leaves the outputs unwritten; otherwise 1 with a
// work area and 0 without. Each output pointer may be null if the caller does not want that value.
ULVOSCENE_API int32_t UlvoScene_GetTimelineInfo(UlvoSceneEngine* engine, uint32_t animationIndex, float* duration,
                                                float* workStart, float* workEnd, float* frameRate) {
  return ulvo::exportFrame<ExportId::GetTimelineInfo>(engine, [&](SceneEngine* e) -> int32_t {
    const rive::LinearAnimation* a = e->animationAt(animationIndex);
    if (!a) return -1;
    const float rate = ulvo::rateOf(*a);
    const float length = ulvo::durationOf(*a);
    const bool work = a->enableWorkArea();
    if (duration) *duration = length;
    // Work area bounds are stored in frames and given out in seconds: at a rate of 60, frames 30
    // and 90 become 0.5 and 1.5. Without a work area the whole animation is reported, from 0 to
    // its length.
    if (workStart) *workStart = work ? float(a->workStart()) / rate : 0.0f;
    if (workEnd) *workEnd = work ? float(a->workEnd()) / rate : length;
    if (frameRate) *frameRate = rate;
    return work ? 1 : 0;
  });
}

ULVOSCENE_API int32_t UlvoScene_GetTimelineLoop(UlvoSceneEngine* engine, uint32_t animationIndex) {
  return ulvo::exportFrame<ExportId::GetTimelineLoop>(engine, [&](SceneEngine* e) -> int32_t {
    const rive::LinearAnimation* a = e->animationAt(animationIndex);
    // Loop values 0 to 2 are passed on. A larger one answers -1, just like a missing animation, so
    // a caller cannot tell the two apart.
    return a && a->loopValue() <= 2 ? static_cast<int32_t>(a->loopValue()) : -1;
  });
}

// Answers -1 when the callback gets no engine; otherwise stillSpans does the work and supplies the
// result.
ULVOSCENE_API int32_t UlvoScene_GetStillSpans(UlvoSceneEngine* engine, uint32_t animationIndex, float* spanPairs,
                                              uint32_t capacityInPairs) {
  return ulvo::exportFrame<ExportId::GetStillSpans>(
      engine, [&](SceneEngine* e) { return e ? e->stillSpans(animationIndex, spanPairs, capacityInPairs) : -1; });
}

ULVOSCENE_API int32_t UlvoScene_HasPendingAsyncWork(UlvoSceneEngine* engine) {
  // Nothing of a file works asynchronously in the scene runtime yet.
  return ulvo::exportFrame<ExportId::HasPendingAsyncWork>(engine, [](SceneEngine*) { return 0; });
}

}  // extern "C"
