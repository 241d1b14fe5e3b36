/*
 * Answers the host's frame setup and render calls. Frame setup enlarges the output so that a
 * graphic of the sequence's size fits centred on a layer of another size, and the render repeats
 * that geometry to find where its frame belongs. A render gathers settings, template, timing,
 * field values and keyframes into one request, hands it to the frame service, then composites or
 * copies the answer. Problems appear as a status strip or the passed-through input, not as an
 * error code; only an abort returns a cancel code. The shared state is locked just around its
 * refusals and notices, not while rendering.
 */
#include "render.h"

#include "keyframes.h"
#include "params.h"
#include "pixels.h"
#include "plugin_log.h"
#include "plugin_state.h"
#include "status_text.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ulvo::adobe {

namespace {

struct RenderSettings {
  int32_t holdMode = 0;
  double holdPoint = 0;
  bool outAtClipEnd = true;
  double outLead = 1;
  bool inAtClipStart = true;
  int32_t designChoice = 0;
  double designWidth = 1920, designHeight = 1080;
};

RenderSettings readSettings(const Host& host) {
  RenderSettings s;
  int32_t hold = host.popupValue(kParamHold);
  // Popup entries 2 and 3 become hold modes 1 and 2; every other value, 1 included, becomes 0.
  s.holdMode = hold == 2 ? 1 : hold == 3 ? 2 : 0;
  s.holdPoint = host.sliderValue(kParamHoldPoint);
  s.outAtClipEnd = host.checkbox(kParamOutAtClipEnd);
  s.outLead = host.sliderValue(kParamOutLead);
  s.inAtClipStart = host.checkbox(kParamInAtClipStart);
  // Popup entries count from 1, so entry 1 becomes choice 0. Whatever falls outside 0..4 after the
  // shift also becomes 0.
  s.designChoice = host.popupValue(kParamDesignSize) - 1;
  if (s.designChoice < 0 || s.designChoice > 4) s.designChoice = 0;
  s.designWidth = host.sliderValue(kParamDesignWidth);
  s.designHeight = host.sliderValue(kParamDesignHeight);
  return s;
}

// A zero denominator counts as no scaling, so callers needn't test for it; 1/2 gives 0.5.
double ratio(Rational r) { return r.den == 0 ? 1.0 : double(r.num) / double(r.den); }

// Process-wide counts that cap the log at 400 setup, 100 placement and 4000 trace lines. They are
// atomic so that calls on several threads can share them.
std::atomic<int> frameSetupLines{0};
std::atomic<int> placedLines{0};
std::atomic<int> traceLines{0};

void traceRender(const Host& host, const std::string& prefix, const VideoRate& rate, int64_t frame, int64_t clip) {
  // The debug test comes first, so the trace count grows only while debug logging is on.
  if (!DebugLogEnabled() || traceLines.fetch_add(1) >= 4000) return;
  char text[768];
  uint32_t app = host.appId();
  int n = std::snprintf(text, sizeof text,
                        "%s app=%c%c%c%c cur=%d step=%d local_step=%d total=%d scale=%u field=%d rate=%lld/%lld "
                        "frame=%lld clip=%lld",
                        prefix.c_str(), char(app >> 24), char(app >> 16), char(app >> 8), char(app), host.currentTime(),
                        host.timeStep(), host.localTimeStep(), host.totalTime(), host.timeScale(), host.field(),
                        static_cast<long long>(rate.num), static_cast<long long>(rate.den),
                        static_cast<long long>(frame), static_cast<long long>(clip));
  // snprintf returns the length it wanted to write. Above 767 the text was cut and has no room
  // left, and below 1 there is nothing to append to, so the Premiere part is added only in
  // between.
  if (host.isPremiere() && n >= 1 && n <= 767) {
    if (const auto* u =
            static_cast<const PF_UtilitySuite4*>(host.acquireSuite(kPFUtilitySuite, kPFUtilitySuiteVersion4))) {
      A_long clipStart = -1, clipDur = -1, unscaledStart = -1, unscaledDur = -1, itemStart = -1, mediaFrame = -1,
             timeDisplay = 0, fieldType = -1;
      double speed = 0;
      int64_t ticks = 0;
      PF_ProgPtr ref = host.effectRef();
      // Each entry is 1 when its call failed, in call order, and they are printed side by side:
      // errs=000000100 means that only GetClipSpeed failed.
      int e[9] = {u->GetClipStart(ref, &clipStart) != 0,
                  u->GetClipDuration(ref, &clipDur) != 0,
                  u->GetUnscaledClipStart(ref, &unscaledStart) != 0,
                  u->GetUnscaledClipDuration(ref, &unscaledDur) != 0,
                  u->GetTrackItemStart(ref, &itemStart) != 0,
                  u->GetMediaTimecode(ref, &mediaFrame, &timeDisplay) != 0,
                  u->GetClipSpeed(ref, &speed) != 0,
                  u->GetMediaFrameRate(ref, &ticks) != 0,
                  u->GetMediaFieldType(ref, &fieldType) != 0};
      std::snprintf(text + n, sizeof text - n,
                    " | pr clipStart=%d clipDur=%d unscaledStart=%d unscaledDur=%d itemStart=%d mediaFrame=%d "
                    "timeDisplay=%d speed=%.4f ticksPerFrame=%lld fieldType=%d errs=%d%d%d%d%d%d%d%d%d",
                    clipStart, clipDur, unscaledStart, unscaledDur, itemStart, mediaFrame, timeDisplay, speed,
                    static_cast<long long>(ticks), fieldType, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
      host.releaseSuite(kPFUtilitySuite, kPFUtilitySuiteVersion4);
    }
  }
  LogDebug(text);
}

// World over a packed premultiplied BGRA frame region, for the shared pixel operations.
void placeFrame(const std::vector<uint8_t>& pixels, int fw, int fh, const World& out, bool compositing, int64_t nx,
                int64_t ny) {
  // Clips the frame to the output. A frame 1920 wide at nx = -100 over an output 1800 wide gives
  // x0 = 0 and x1 = min(1800, 1820) = 1800, so frame columns 100 to 1899 are drawn. A frame wholly
  // outside leaves an empty range and draws nothing.
  int64_t x0 = std::max<int64_t>(0, nx), y0 = std::max<int64_t>(0, ny);
  int64_t x1 = std::min<int64_t>(out.width, nx + fw), y1 = std::min<int64_t>(out.height, ny + fh);
  if (x0 >= x1 || y0 >= y1) return;
  int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
  // The pixel operations take frames with packed rows and no stride of their own, so the visible
  // part is first copied out of the wider frame row by row.
  std::vector<uint8_t> part(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(part.data() + size_t(y) * w * 4, pixels.data() + ((size_t(y0 - ny + y) * fw) + (x0 - nx)) * 4,
                size_t(w) * 4);
  // A window onto the output's own memory: it starts at x0, y0 and keeps the full row stride, so
  // drawing at its top-left corner lands in the right place.
  World region{out.row(static_cast<int32_t>(y0)) + x0 * 4, out.rowBytes, w, h};
  if (compositing)
    CompositeOver(part.data(), w, h, region);
  else
    CopyUnpremultiplied(part.data(), w, h, region);
}

}  // namespace

// Asks for the timeline that holds the effect, then for that timeline's frame size. A failure on
// the way returns facts with ok false; a missing or zero pixel aspect ratio alone leaves ok true
// with the default 1/1.
SequenceFacts ReadSequenceFacts(const Host& host) {
  SequenceFacts facts;
  if (!host.isPremiere() || !host.hasBasicSuite()) return facts;
  const auto* utility =
      static_cast<const PF_UtilitySuite4*>(host.acquireSuite(kPFUtilitySuite, kPFUtilitySuiteVersion4));
  if (!utility) return facts;
  PF_TimelineID timeline = 0;
  PF_Err e = utility->GetContainingTimelineID(host.effectRef(), &timeline);
  // Released before the error is looked at, so the early return below can't leave the suite
  // acquired.
  host.releaseSuite(kPFUtilitySuite, kPFUtilitySuiteVersion4);
  if (e != PF_Err_NONE) return facts;
  const auto* sequence = static_cast<const PrSDKSequenceInfoSuite1*>(
      host.acquireSuite(kPrSDKSequenceInfoSuite, kPrSDKSequenceInfoSuiteVersion1));
  if (!sequence) return facts;
  prRect rect{};
  // Empty or inverted rectangles are turned down, so width and height are positive whenever ok is
  // true.
  if (sequence->GetFrameRect(timeline, &rect) == 0 && rect.right > rect.left && rect.bottom > rect.top) {
    facts.width = rect.right - rect.left;
    facts.height = rect.bottom - rect.top;
    facts.ok = true;
    uint32_t num = 0, den = 0;
    if (sequence->GetPixelAspectRatio(timeline, &num, &den) == 0 && num != 0 && den != 0) {
      facts.aspectNum = static_cast<int32_t>(num);
      facts.aspectDen = static_cast<int32_t>(den);
    }
  }
  host.releaseSuite(kPrSDKSequenceInfoSuite, kPrSDKSequenceInfoSuiteVersion1);
  return facts;
}

// Centres the sequence frame on the layer, in downsampled pixels relative to the layer's corner. A
// 1920x1080 sequence over a 1280x720 layer at full resolution gives x = (1280 - 1920) / 2 = -320
// and y = -180. Without facts, with equal sizes, or when a scaled size rounds to 0, changed stays
// false and the rest stays zero.
AskedFrame ComputeAskedFrame(const Host& host, const SequenceFacts& facts) {
  AskedFrame asked;
  if (!facts.ok || (host.layerWidth() == facts.width && host.layerHeight() == facts.height)) return asked;
  double dx = ratio(host.downsampleX()), dy = ratio(host.downsampleY());
  long lw = std::lround(host.layerWidth() * dx), lh = std::lround(host.layerHeight() * dy);
  long aw = std::lround(facts.width * dx), ah = std::lround(facts.height * dy);
  if (aw > 0 && ah > 0) {
    asked.width = static_cast<int32_t>(aw);
    asked.height = static_cast<int32_t>(ah);
    // Floor keeps odd differences on the same side for both signs: -5 gives -3 and 5 gives 2,
    // where a plain cast would turn -2.5 into -2.
    asked.x = static_cast<int32_t>(std::floor((lw - aw) * 0.5));
    asked.y = static_cast<int32_t>(std::floor((lh - ah) * 0.5));
    asked.changed = true;
  }
  return asked;
}

PF_Err FrameSetup(const Host& host) {
  SequenceFacts facts = ReadSequenceFacts(host);
  AskedFrame a = ComputeAskedFrame(host, facts);
  bool log = frameSetupLines.fetch_add(1) < 400;
  char line[256];
  if (a.changed) {
    double dx = ratio(host.downsampleX()), dy = ratio(host.downsampleY());
    long lw = std::lround(host.layerWidth() * dx), lh = std::lround(host.layerHeight() * dy);
    // The output spans layer and sequence frame together. With x = -320 and a layer of 1280 under
    // a sequence of 1920, the width is max(1280, 1600) + 320 = 1920. With a sequence of 1000 on
    // the same layer, x is 140 and the width stays max(1280, 1140) = 1280.
    long width = std::max<long>(lw, a.x + a.width) - std::min(a.x, 0);
    long height = std::max<long>(lh, a.y + a.height) - std::min(a.y, 0);
    // Where the layer's corner sits inside the enlarged output: x = -320 gives 320, and a positive
    // x gives 0. Render reads the origin back from the host when it places the frame.
    int16_t originH = static_cast<int16_t>(-std::min(a.x, 0)), originV = static_cast<int16_t>(-std::min(a.y, 0));
    host.setOutputSize(static_cast<int32_t>(width), static_cast<int32_t>(height), originH, originV);
    std::snprintf(line, sizeof line, "frame setup: layer %dx%d, sequence %dx%d par %u/%u -> asked %dx%d origin %d,%d",
                  host.layerWidth(), host.layerHeight(), facts.width, facts.height, unsigned(facts.aspectNum),
                  unsigned(facts.aspectDen), int(width), int(height), originH, originV);
  } else {
    std::snprintf(line, sizeof line, "frame setup: layer %dx%d, sequence %s%dx%d (no change)", host.layerWidth(),
                  host.layerHeight(), facts.ok ? "" : "unknown ", facts.ok ? facts.width : 0,
                  facts.ok ? facts.height : 0);
  }
  if (log) LogDebug(line);
  return PF_Err_NONE;
}

// Copies only an input of exactly the output's size. Otherwise the output is cleared, so it
// doesn't keep what was in its memory before.
void PassThrough(const World& input, const World& output, bool composite) {
  if (composite && input.hasPixels() && input.width == output.width && input.height == output.height)
    CopyWorld(input, output);
  else
    ClearWorld(output);
}

void DrawStatusStrip(bool composite, const World& input, const World& output, const std::string& text) {
  if (!output.hasPixels()) return;
  int W = output.width, H = output.height;
  // Starts fully transparent, so outside the strip the input shows through when compositing and
  // the output is transparent when not.
  std::vector<uint8_t> buffer(size_t(W) * H * 4, 0);
  Band band;
  // The band is passed by reference here and then handed to the text call, so this order must
  // stay.
  DrawStripBand(buffer, W, H, band);
  DrawStripText(buffer, W, H, band, text);
  if (composite && input.hasPixels()) {
    CopyWorld(input, output);
    CompositeOver(buffer.data(), W, H, output);
  } else {
    CopyUnpremultiplied(buffer.data(), W, H, output);
  }
}

PF_Err Render(const Host& host) {
  RenderSettings settings = readSettings(host);
  bool composite = host.checkbox(kParamComposite);
  World input = host.input(), output = host.output();
  PluginState* state = CurrentPluginState();
  if (!state || !state->service) {
    DrawStatusStrip(composite, input, output, "Ulvo Graphic is not set up: restart the host");
    return PF_Err_NONE;
  }
  TemplateRef ref = CurrentTemplateRef(host);
  if (ref.path.empty()) {
    // A library pick without a path asks the user to open the panel; with neither, nothing has
    // been chosen and the input passes through.
    if (PickNumber(host.sliderValue(kParamLibraryPick)) != 0)
      DrawStatusStrip(composite, input, output, "Open the Ulvo Graphics panel to restore this graphic");
    else
      PassThrough(input, output, composite);
    return PF_Err_NONE;
  }
  TemplateLoadResult loaded = LoadTemplate(state->loader, ref.path);
  if (loaded.status != 0) {
    DrawStatusStrip(composite, input, output, LoadStatusMessage(loaded.status, ref.path));
    return PF_Err_NONE;
  }
  const Template& t = *loaded.loaded;
  std::optional<VideoRate> rate = NormalizeRate(host.localTimeStep(), host.timeScale(), 1, 1, true);
  if (!rate) {
    DrawStatusStrip(composite, input, output, "This frame rate can't be used for an Ulvo graphic");
    return PF_Err_NONE;
  }
  std::optional<int64_t> clip = NonNegativeTimeToFrames(host.totalTime(), host.timeScale(), *rate);
  std::optional<int64_t> current = TimeToFrames(host.currentTime(), host.timeScale(), *rate);
  char prefix[160];
  Rational par = host.pixelAspect(), dsx = host.downsampleX(), dsy = host.downsampleY();
  std::snprintf(prefix, sizeof prefix, "render out=%dx%d par=%d/%u ds=%d/%u,%d/%u", output.width, output.height,
                par.num, par.den, dsx.num, dsx.den, dsy.num, dsy.den);
  // Traced before the time checks below, so a call with an unusable time is logged too, with -1
  // for the number that couldn't be computed.
  traceRender(host, prefix, *rate, current.value_or(-1), clip.value_or(-1));
  if (!clip || !current || *clip <= 0) {
    PassThrough(input, output, composite);
    return PF_Err_NONE;
  }

  FrameRequest request;
  request.loaded = loaded.loaded;
  request.values = CurrentFieldValues(host);
  request.pictures = [](const std::string& path) { return LoadPicture(path); };
  request.format.rate = *rate;

  SequenceFacts facts = ReadSequenceFacts(host);
  AskedFrame asked = ComputeAskedFrame(host, facts);
  // True only when a larger frame was asked for and the output really differs from the input in
  // size. Otherwise the graphic simply fills the output from its corner.
  bool expanded = asked.changed && input.hasPixels() && (output.width != input.width || output.height != input.height);
  uint32_t g = static_cast<uint32_t>(expanded ? asked.width : output.width);
  uint32_t channelHeight = static_cast<uint32_t>(expanded ? asked.height : output.height);
  // The renderer works in a width corrected for pixel aspect, while g stays the width in output
  // pixels. The two differ when pixels aren't square, and the frame is then resampled back to g
  // further down.
  request.format.width = ScaleWidthByAspect(g, par.num, par.den);
  request.format.height = channelHeight;
  request.format.takeByLoadBg = true;

  request.timing = MakeClipTiming(static_cast<uint32_t>(settings.holdMode), settings.holdPoint, settings.outAtClipEnd,
                                  settings.outLead, settings.inAtClipStart);
  request.timing.triggerMarks = ReadTriggerMarks(host, !t.bindings.stateMachines.empty(), *clip, *current);
  request.timing.valueTracks = ReadValueTracks(host, t.bindings, *clip);
  request.clipLength = *clip;

  std::string identity = TemplateIdentity(t);
  bool refused;
  {
    // Held for the lookup alone, so renders on other threads don't wait for this one's frame.
    std::lock_guard lock(state->stateLock);
    refused = state->portraitRefusals.count(identity) != 0;
  }
  DesignSizeResult design = DesignSize(settings.designChoice, settings.designWidth, settings.designHeight, t.bindings,
                                       request.format.width, request.format.height, refused);
  request.format.designWidth = design.width;
  request.format.designHeight = design.height;
  request.format.artboard = design.artboard;

  // Holds host by reference, so it is valid only while this call runs.
  AbortCheck abort = [&host] { return host.aborted(); };
  FrameAnswer answer = state->service->RenderFrameRequest(request, *current, abort);
  // A portrait design that the renderer turns down for want of a state machine is remembered under
  // the template's identity. Later renders then pass refused to DesignSize and needn't fail first.
  // Two threads may both get here; inserting the same identity twice changes nothing.
  if (design.portrait && answer.status == StatusNoMachine) {
    {
      std::lock_guard lock(state->stateLock);
      state->portraitRefusals.insert(identity);
    }
    // The fallback plays the landscape design on the base artboard.
    FrameRequest landscape = request;
    landscape.format.designWidth = design.baseWidth;
    landscape.format.designHeight = design.baseHeight;
    landscape.format.artboard = 0;
    answer = state->service->RenderFrameRequest(landscape, *current, abort);
  }

  // Nothing has been written to the output at this point, so a cancelled render leaves it as the
  // host gave it.
  if (answer.status == StatusAborted) return PF_Interrupt_CANCEL;
  if (answer.status == StatusOutOfClip) {
    PassThrough(input, output, composite);
    return PF_Err_NONE;
  }
  // An OK status without a frame takes this branch too, so the code below can dereference the
  // frame.
  if (answer.status != StatusOk || !answer.frame) {
    std::string text = StatusText(answer.status);
    if (answer.status == StatusNoRenderer && !state->rendererError.empty()) text = state->rendererError;
    DrawStatusStrip(composite, input, output, text);
    return PF_Err_NONE;
  }

  std::vector<std::string> notes = FrameNotes(answer, double(rate->num) / double(rate->den));
  if (TemplateChanged(ref, t)) notes.push_back("The template changed since it was chosen");
  {
    std::lock_guard lock(state->stateLock);
    // Replaces the earlier list even when the new one is empty, so notes from a previous frame
    // don't linger once their cause is gone.
    state->notices[ref.path] = notes;
  }

  const Frame& frame = *answer.frame;
  std::vector<uint8_t> resampled;
  const std::vector<uint8_t>* pixels = &frame.pixels;
  uint32_t fw = frame.width;
  // pixels then points into resampled, which is declared outside this block so that it outlives
  // the drawing below.
  if (frame.width != g) {
    resampled = ResampleRows(frame.pixels, frame.width, frame.height, g);
    pixels = &resampled;
    fw = g;
  }
  int fh = static_cast<int>(frame.height);
  bool compositing = composite && input.hasPixels();
  if (!expanded) {
    if (compositing) {
      CopyWorld(input, output);
      CompositeOver(pixels->data(), static_cast<int>(fw), fh, output);
    } else {
      CopyUnpremultiplied(pixels->data(), static_cast<int>(fw), fh, output);
    }
    return PF_Err_NONE;
  }
  // Cleared first, because the input and the placed frame needn't cover the whole output.
  ClearWorld(output);
  double dx = ratio(dsx), dy = ratio(dsy);
  // The same size formula as in FrameSetup; change both together. If the output is larger than
  // that, the surplus becomes a left and top margin mx, my. With an asked width of 1920, origin
  // 320 and x = -320, an output 1920 wide puts the frame at nx = 0, and one 1930 wide puts it at
  // 10.
  long iw = std::max<long>(std::lround(host.layerWidth() * dx), asked.x + asked.width) - std::min(asked.x, 0);
  long ih = std::max<long>(std::lround(host.layerHeight() * dy), asked.y + asked.height) - std::min(asked.y, 0);
  long mx = std::max<long>(0, output.width - iw), my = std::max<long>(0, output.height - ih);
  int64_t nx = mx + host.outputOriginX() + asked.x, ny = my + host.outputOriginY() + asked.y;
  if (compositing && mx < output.width && my < output.height) {
    // Shares the output's memory and row stride from mx, my onward, so the copy writes straight
    // into the output. The test above keeps its width and height positive.
    World part{output.row(static_cast<int32_t>(my)) + mx * 4, output.rowBytes, static_cast<int32_t>(output.width - mx),
               static_cast<int32_t>(output.height - my)};
    CopyWorld(input, part);
  }
  placeFrame(*pixels, static_cast<int>(fw), fh, output, compositing, nx, ny);
  if (placedLines.fetch_add(1) < 100) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "placed: output %dx%d (asked %ldx%ld), input %dx%d at origin %d,%d, frame %ux%d at %lld,%lld",
                  output.width, output.height, iw, ih, input.width, input.height, host.outputOriginX(),
                  host.outputOriginY(), fw, fh, static_cast<long long>(nx), static_cast<long long>(ny));
    LogDebug(line);
  }
  return PF_Err_NONE;
}

}  // namespace ulvo::adobe
