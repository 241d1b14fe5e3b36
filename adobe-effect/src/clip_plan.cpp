/*
 * Turns a template's timeline facts, the timing settings and the clip length into one plan of
 * keyed items, an optional hold and notes. Value keys are planned first, whatever the graphic. A
 * graphic without a timeline then gets its trigger items and returns early; one with a timeline
 * gets either a cut or a hold. A setting that cannot be met leaves a note in the plan instead of
 * an error.
 */
#include "clip_plan.h"

#include <algorithm>
#include <cmath>

namespace ulvo::adobe {

namespace {

void addNote(ClipPlan& plan, PlanNote note) {
  if (!plan.has(note)) plan.notes.push_back(note);
}

TimelineItem item(int64_t frame, const VideoRate& rate, uint32_t kind, const std::string& path, double number = 0) {
  TimelineItem it;
  // Steps count fields, not frames: with rate.fields at 2, frame 10 becomes step 20.
  it.step = frame * static_cast<int64_t>(rate.fields);
  it.kind = kind;
  it.path = path;
  it.number = number;
  return it;
}

void sortByStep(std::vector<TimelineItem>& items) {
  // The stable sort keeps items of equal step in insertion order, so the In trigger stays ahead of
  // a mark on frame 0.
  std::stable_sort(items.begin(), items.end(),
                   [](const TimelineItem& a, const TimelineItem& b) { return a.step < b.step; });
}

int64_t secondsToMs(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return std::llround(seconds * 1000.0);
}

int64_t msToFramesOrZero(int64_t ms, const VideoRate& rate) {
  if (ms <= 0) return 0;
  return MillisecondsToFrames(ms, rate).value_or(0);
}

}  // namespace

bool ClipPlan::has(PlanNote note) const { return std::find(notes.begin(), notes.end(), note) != notes.end(); }

ClipTiming MakeClipTiming(uint32_t holdMode, double holdPoint, bool outAtClipEnd, double outLead, bool inAtClipStart) {
  ClipTiming t;
  t.holdMode = holdMode;
  t.holdPointMs = secondsToMs(holdPoint);
  t.outAtClipEnd = outAtClipEnd;
  t.outLeadMs = secondsToMs(outLead);
  t.inAtClipStart = inAtClipStart;
  return t;
}

ClipPlan BuildClipPlan(const TimelineFacts& facts, const ClipTiming& timing, int64_t clipLength, const VideoRate& rate,
                       const TemplateBindings& bindings) {
  ClipPlan plan;
  int64_t c = clipLength < 1 ? 1 : clipLength;

  std::vector<std::string> numbers = ValueFieldNames(bindings);
  for (const ValueTrack& track : timing.valueTracks) {
    if (std::find(numbers.begin(), numbers.end(), track.field) == numbers.end()) {
      addNote(plan, NoteValueWithoutNumber);
      continue;
    }
    for (const ValuePoint& p : track.points)
      if (p.frame >= 0 && p.frame < c && std::isfinite(p.value))
        plan.valueItems.push_back(item(p.frame, rate, 1, track.field, p.value));
  }
  sortByStep(plan.valueItems);

  if (facts.noTimeline) {
    if (timing.inAtClipStart) {
      std::string in = InTrigger(bindings);
      if (in.empty())
        addNote(plan, NoteNoInTrigger);
      else
        plan.triggerItems.push_back(item(0, rate, 6, in));
    }
    if (timing.outAtClipEnd) {
      std::string out = OutTrigger(bindings);
      if (out.empty()) {
        addNote(plan, NoteNoOutTrigger);
      } else {
        int64_t lead = std::max<int64_t>(0, msToFramesOrZero(timing.outLeadMs, rate));
        int64_t e = c - lead;
        // With c = 100, a lead of 20 frames puts Out on frame 80. A lead of 100 or more would
        // start before the clip, so Out moves to frame 1, after the In trigger.
        if (e <= 0) {
          addNote(plan, NoteOutLeadTooLong);
          e = 1;
        }
        // Without a lead, e equals c, one past the last frame, and no item is made unless the clip
        // is shorter than two frames.
        if (e < c || clipLength < 2) plan.triggerItems.push_back(item(e, rate, 6, out));
      }
    }
    std::vector<TriggerMenuItem> menu = TriggerMenuItems(bindings);
    for (const TriggerMark& mark : timing.triggerMarks) {
      if (mark.frame < 0 || mark.frame >= c) continue;
      // Mark numbers start at 1, so number 1 reads menu[0]; the range tests must run before the
      // index.
      if (mark.number >= 1 && static_cast<size_t>(mark.number) <= menu.size() && menu[mark.number - 1].keyable)
        plan.triggerItems.push_back(item(mark.frame, rate, 6, menu[mark.number - 1].name));
      else
        addNote(plan, NoteTriggerWithoutTrigger);
    }
    sortByStep(plan.triggerItems);
    return plan;
  }

  if (!timing.triggerMarks.empty()) addNote(plan, NoteTriggersNeedStateMachine);
  // At least 1, so the clamp below has a valid upper bound of d - 1.
  int64_t d = std::max<int64_t>(1, facts.durationFrames);
  if (c < d) {
    addNote(plan, NoteOutCut);
    plan.outCut = d - c;
  }
  if (timing.holdMode != 2 && timing.outAtClipEnd) {
    int64_t f;
    if (timing.holdMode == 1) {
      f = msToFramesOrZero(timing.holdPointMs, rate);
    } else {
      f = facts.holdFrame;
      if (f < 0) {
        addNote(plan, NoteNoStill);
        return plan;
      }
    }
    if (d < c) {
      // With d = 100 and c = 150, a hold point of 120 is clamped to frame 99 and held for 50
      // frames.
      plan.holdFrame = std::clamp<int64_t>(f, 0, d - 1);
      plan.holdFrames = c - d;
    }
  }
  return plan;
}

}  // namespace ulvo::adobe
