// The clip plan: how a graphic fits its layer's clip (In/Out triggers and
// Trigger keyframes for state machines, a hold for timelines, Value keys),
// as a hold, timeline items at steps and notes for the user.
#pragma once

#include "keyframes.h"
#include "renderer.h"

namespace ulvo::adobe {

struct ClipTiming {
  uint32_t holdMode = 0;  // 0 Automatic, 1 At point, 2 Off
  int64_t holdPointMs = 0;
  bool outAtClipEnd = true;
  bool inAtClipStart = true;
  int64_t outLeadMs = 0;
  std::vector<TriggerMark> triggerMarks;
  std::vector<ValueTrack> valueTracks;
};

enum PlanNote : int32_t {
  NoteOutCut = 0,
  NoteNoStill = 1,
  NoteNoInTrigger = 2,
  NoteNoOutTrigger = 3,
  NoteOutLeadTooLong = 4,
  NoteTriggerWithoutTrigger = 5,
  NoteTriggersNeedStateMachine = 6,
  NoteValueWithoutNumber = 7,
};

struct ClipPlan {
  int64_t holdFrame = -1;
  int64_t holdFrames = 0;
  std::vector<TimelineItem> triggerItems;
  std::vector<TimelineItem> valueItems;
  std::vector<int32_t> notes;  // each code at most once
  int64_t outCut = 0;
  bool has(PlanNote note) const;
};

ClipTiming MakeClipTiming(uint32_t holdMode, double holdPointSeconds, bool outAtClipEnd, double outLeadSeconds,
                          bool inAtClipStart);
ClipPlan BuildClipPlan(const TimelineFacts& facts, const ClipTiming& timing, int64_t clipLength, const VideoRate& rate,
                       const TemplateBindings& bindings);

}  // namespace ulvo::adobe
