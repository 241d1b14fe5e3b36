/*
 * Samples the host's parameters frame by frame and reduces them to the frames where something
 * changes. Both readers go through checkoutAt, copy the value out and check the definition in
 * again before the next frame. A failed checkout ends a reading early and keeps what was found so
 * far. Each full reading costs one host call per frame of the clip, which is why its time is
 * logged for the first 200 readings of each kind.
 */
#include "keyframes.h"

#include "formats.h"
#include "host_adapter.h"
#include "params.h"
#include "plugin_log.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ulvo::adobe {

namespace {

// Frame i is read at host time i × local_time_step, computed in 64 bits; a time
// the host's 32-bit interface cannot carry ends the reading like a failed checkout.
bool checkoutAt(const Host& host, int32_t index, int64_t frame, PF_ParamDef& def) {
  // With a step of 1001, frame 100 is read at 100100; frame 2145338 still fits in 32 bits and
  // frame 2145339 does not.
  int64_t time = frame * static_cast<int64_t>(host.localTimeStep());
  if (time < INT32_MIN || time > INT32_MAX) return false;
  // Callers reuse one definition for all frames, so what the last frame left in it is cleared
  // first.
  std::memset(&def, 0, sizeof def);
  return host.checkoutParam(index, static_cast<int32_t>(time), host.localTimeStep(), host.timeScale(), def) ==
         PF_Err_NONE;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::atomic<int> triggerReadings{0};
std::atomic<int> valueReadings{0};

}  // namespace

std::vector<TriggerMark> ReadTriggerMarks(const Host& host, bool hasStateMachine, int64_t clipLength, int64_t current) {
  std::vector<TriggerMark> marks;
  PF_ParamDef def;
  // Without a state machine only the current frame counts, so the result is at most one mark, and
  // it is there on every frame that holds an entry other than None.
  if (!hasStateMachine) {
    if (checkoutAt(host, kParamTrigger, current, def)) {
      int32_t v = Host::popupValueOf(def);
      host.checkinParam(def);
      if (v > 1) marks.push_back({current, v - 1});
    }
    return marks;
  }
  auto start = std::chrono::steady_clock::now();
  // Starting from None (1) gives a clip that opens on a trigger its mark at frame 0.
  int32_t previous = 1;
  for (int64_t i = 0; i < clipLength; ++i) {
    if (!checkoutAt(host, kParamTrigger, i, def)) break;
    int32_t v = Host::popupValueOf(def);
    host.checkinParam(def);
    // Only a change to a real entry makes a mark. Values 1, 1, 3, 3, 1, 3 give number 2 at frames
    // 2 and 5; firing the same entry twice needs another value in between.
    if (v != previous && v > 1) marks.push_back({i, v - 1});
    previous = v;
  }
  if (triggerReadings.fetch_add(1) < 200) {
    char ms[64];
    std::snprintf(ms, sizeof ms, "%f", msSince(start));
    LogDebug("trigger marks: " + std::to_string(marks.size()) + " in " + std::to_string(clipLength) +
             " frames, read in " + ms + " ms");
  }
  return marks;
}

std::vector<ValueTrack> ReadValueTracks(const Host& host, const TemplateBindings& bindings, int64_t clipLength) {
  std::vector<std::string> names = ValueFieldNames(bindings);
  auto start = std::chrono::steady_clock::now();
  std::vector<ValueTrack> tracks;
  PF_ParamDef def;
  for (int k = 1; k <= 6; ++k) {
    // The field choice cannot vary over time, so one read serves the whole clip. Entry 1 is Off,
    // and entry 2 is names[0].
    int32_t m = host.popupValue(ValueFieldParam(k));
    if (m <= 1) continue;
    ValueTrack track;
    // A choice beyond the template's fields still yields a track, with an empty field name.
    if (static_cast<size_t>(m - 2) < names.size()) track.field = names[m - 2];
    for (int64_t i = 0; i < clipLength; ++i) {
      if (!checkoutAt(host, ValueSliderParam(k), i, def)) break;
      double v = Host::sliderValueOf(def);
      host.checkinParam(def);
      // NaN != NaN, so a NaN always counts as a change.
      if (track.points.empty() || !(v == track.points.back().value)) track.points.push_back({i, v});
    }
    tracks.push_back(std::move(track));
  }
  if (!tracks.empty() && valueReadings.fetch_add(1) < 200) {
    char ms[64];
    std::snprintf(ms, sizeof ms, "%f", msSince(start));
    LogDebug("value tracks: " + std::to_string(tracks.size()) + " over " + std::to_string(clipLength) +
             " frames, read in " + ms + " ms");
  }
  return tracks;
}

}  // namespace ulvo::adobe
