/*
 * Turns the outcome of a frame into text for the layer: a headline for a status that failed, and a
 * list of short notes for a frame that was drawn. It also works out the size and artboard a
 * template is drawn with, and compares recorded digests with those of the loaded template. The
 * functions don't call one another and keep nothing between calls, so each result depends on the
 * arguments alone.
 */
#include "status_text.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace ulvo::adobe {

// An empty string means there is no headline, which covers success, an aborted frame and a time
// outside the clip. A status without a case of its own reaches the last return, which puts its
// StatusName in brackets.
std::string StatusText(int32_t status) {
  switch (status) {
    case 0:
    case StatusAborted:
    case StatusOutOfClip:
      return {};
    case 2:
      return "This file can't be opened as an Ulvo graphic";
    case 4:
      return "Too many Ulvo graphics are open at once: raise the limit or close some";
    case 5:
    case 6:
    case 7:
      return "The template doesn't match its field file: re-export it from the Ulvo editor";
    case 9:
      return "Restart Premiere to draw Ulvo graphics again (the graphics card was reset too often)";
    case 11:
      return "This template uses something Ulvo Graphic can't draw yet";
    case 13:
      return "No Direct3D 11 graphics device: Ulvo graphics can't be drawn on this machine";
    case StatusNotMoving:
      return "The graphic stopped seeking: move the playhead to try again";
    case StatusNoRenderer:
      return "Ulvo renderer not installed or the wrong version: reinstall Ulvo Graphic";
    case StatusClipTooLong:
      return "This clip is longer than an Ulvo graphic can be";
  }
  return std::string("Ulvo graphic can't be drawn (") + StatusName(status) + ")";
}

// Several notes can apply to one frame; they come out in the order of the checks below, and an
// empty list means there is nothing to report.
std::vector<std::string> FrameNotes(const FrameAnswer& a, double fps) {
  std::vector<std::string> notes;
  char buffer[160];
  const ClipPlan& plan = a.plan;
  if (plan.has(NoteOutCut)) {
    // A cut of 50 frames at 25 fps reads "50 frames (2.00 s)". With a rate of zero or less the
    // division is skipped and the seconds read 0.00.
    std::snprintf(buffer, sizeof buffer, "Out cut: the clip is %lld frames (%.2f s) shorter than the graphic",
                  static_cast<long long>(plan.outCut), fps > 0 ? static_cast<double>(plan.outCut) / fps : 0.0);
    notes.push_back(buffer);
  }
  static const std::pair<PlanNote, const char*> kPlanNotes[] = {
      {NoteNoStill, "No still part found: set a hold point to hold the middle"},
      {NoteNoInTrigger, "This template has no trigger named \"in\""},
      {NoteNoOutTrigger, "This template has no trigger named \"out\""},
      {NoteOutLeadTooLong, "The out lead is longer than the clip: the Out starts on frame 1"},
      {NoteTriggerWithoutTrigger, "A Trigger keyframe has a number this template has no trigger for"},
      {NoteTriggersNeedStateMachine, "Trigger keyframes work only on templates with a state machine"},
      {NoteValueWithoutNumber, "A Value control names a field this template has no number for"},
  };
  for (const auto& [note, text] : kPlanNotes)
    if (plan.has(note)) notes.push_back(text);
  // The count doubles as the condition, so an empty list adds no note. One path gives "1 value
  // isn't in this template", three give "3 values aren't in this template".
  if (size_t n = a.match.extraPaths.size())
    notes.push_back(std::to_string(n) + (n == 1 ? " value isn't" : " values aren't") + " in this template");
  if (size_t n = a.match.mismatchedPaths.size())
    notes.push_back(std::to_string(n) + (n == 1 ? " value doesn't" : " values don't") +
                    " fit this template's field (type or option changed)");
  for (const std::string& picture : a.match.missingPictures)
    notes.push_back("Picture not found: " + FileNameOfPath(picture));
  if (a.squeezesNotApplied) notes.push_back("Text squeeze not applied yet");
  if (a.frameFacts.tracingOff) notes.push_back("Ray tracing is off until Premiere restarts");
  if (a.frameFacts.lostDevices > 0 && a.frameFacts.lostDeviceCeiling > 0) {
    std::snprintf(buffer, sizeof buffer, "The graphics card was reset %u of %u times; restart Premiere soon",
                  a.frameFacts.lostDevices, a.frameFacts.lostDeviceCeiling);
    notes.push_back(buffer);
  }
  if (a.frameFacts.droppedDraws > 0) notes.push_back("Part of the graphic wasn't drawn on this frame");
  return notes;
}

// Picks a base size from the choice, then adapts it when the output is taller than wide. A choice
// without a case, a template without a size and a custom size that isn't finite and positive fall
// back to 1920 × 1080. The base fields keep the size from before the portrait rules.
DesignSizeResult DesignSize(int32_t choice, double customWidth, double customHeight, const TemplateBindings& b,
                            uint32_t outputWidth, uint32_t outputHeight, bool portraitRefused) {
  double w = 1920, h = 1080;
  switch (choice) {
    case 0:
      if (b.hasSize) {
        w = b.width;
        h = b.height;
      }
      break;
    case 2:
      w = 3840, h = 2160;
      break;
    case 3:
      w = 1280, h = 720;
      break;
    case 4:
      if (std::isfinite(customWidth) && std::isfinite(customHeight) && customWidth > 0 && customHeight > 0) {
        w = customWidth;
        h = customHeight;
      }
      break;
    default:
      break;
  }
  DesignSizeResult r;
  r.width = r.baseWidth = static_cast<float>(w);
  r.height = r.baseHeight = static_cast<float>(h);
  // A square output counts as landscape. After a refused portrait the caller gets artboard 0 and
  // the unturned size.
  if (outputWidth >= outputHeight || portraitRefused) return r;
  if (b.hasPortraitArtboard) {
    // A negative index means no portrait artboard is to be used, although the template does state
    // one.
    if (b.portraitArtboard < 0) return r;
    r.artboard = static_cast<uint32_t>(b.portraitArtboard);
    r.portrait = b.portraitArtboard != 0;
    if (b.hasPortraitSize) {
      double m = 1;
      // The portrait size is scaled as the chosen size relates to the template's own. A 1920 ×
      // 1080 template drawn at 3840 × 2160 gives m = 2, so a 1080 × 1920 portrait becomes 2160 ×
      // 3840. The smaller ratio wins when the two differ.
      if (choice != 0 && b.hasSize) m = std::min(h / b.height, w / b.width);
      r.width = static_cast<float>(b.portraitWidth * m);
      r.height = static_cast<float>(b.portraitHeight * m);
      return r;
    }
    if (b.portraitArtboard == 0) return r;
  } else {
    // The template says nothing about portrait, so artboard 1 is assumed.
    r.artboard = 1;
    r.portrait = true;
  }
  // 1920 × 1080 becomes 1080 × 1920, while a base size that is already upright or square stays as
  // it is.
  if (w > h) std::swap(r.width, r.height);
  return r;
}

// An empty digest in the reference can't be compared and is passed over, so a reference without
// digests doesn't count as changed. One differing digest is enough.
bool TemplateChanged(const TemplateRef& ref, const Template& loaded) {
  return (!ref.sha256.empty() && ref.sha256 != loaded.sha256) ||
         (!ref.sidecarSha256.empty() && ref.sidecarSha256 != loaded.sidecarSha256);
}

}  // namespace ulvo::adobe
