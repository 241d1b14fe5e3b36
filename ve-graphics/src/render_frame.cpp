// ulvove_render_frame: video frame N is the state reached by stepping the
// engine from the primed step 0 in fixed steps, never by seeking in time.
#include "graphic.h"

#include <chrono>
#include <cstring>
#include <new>

namespace ulvove {

#if defined(ULVOVE_CLOCK_FROM_ENGINE)
// Test builds take their clock from the fake engine, so that the time budget
// can be driven by the work a test makes the engine do.
extern "C" int64_t UlvoFake_NowNanoseconds(void);
int64_t nowNanoseconds() { return UlvoFake_NowNanoseconds(); }
#else
// The steady clock does not jump when the system time is changed. Only the difference between two
// readings has a meaning.
int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
#endif

namespace {

// What one call carries across restarts: first and last are engine steps, both included, and i
// counts steps since the call began or since its last device loss. Frame 10 with two fields covers
// steps 20 and 21.
struct FrameCall {
  UlvoveGraphic& g;
  int64_t frame;
  int64_t first;
  int64_t last;
  UlvoveFrameInfo& info;
  ErrorSink err;
  int64_t i = 0;
  int losses = 0;
  int64_t startNs = 0;
};

// Going back to step 0: reset, reload or rebuild, as the graphic allows.
Status reprime(UlvoveGraphic& g, ErrorSink err) {
  Process& p = process();
  // Without scripts an artboard reset is enough, and a refused reset falls back to a full rebuild.
  // With scripts the file is loaded again from the kept bytes.
  if (!g.hasScripts) {
    if (UlvoScene_ResetArtboard(g.engine) == 0) {
      ++g.resets;
      return prime(g, err);
    }
    ++g.rebuilds;
    return hostBuild(g, err);
  }
  bool rebuild = false;
  if (g.wantsTracing && !g.tracingOff && p.d3d12LossReason.load() != 0) {
    // The rebuild turns tracing off; an armed reload failure is moot.
    p.failNextReload.store(false);
    rebuild = true;
  } else if (p.failNextReload.exchange(false)) {
    // The exchange disarms the flag, so one armed failure forces one rebuild and the next reload
    // runs normally.
    rebuild = true;
  } else if (UlvoScene_LoadRiv(g.engine, g.bytes.data(), static_cast<uint32_t>(g.bytes.size())) != 0) {
    rebuild = true;
  }
  if (rebuild) {
    ++g.rebuilds;
    return hostBuild(g, err);
  }
  UlvoScene_SetActiveArtboard(g.engine, g.artboard);
  ++g.reloads;
  return prime(g, err);
}

// The hold begins on the frame after holdFrame. With two fields, holdFrame 10 and holdFrames 5,
// steps 22 to 31 are held, which are frames 11 to 15.
bool inHold(const UlvoveGraphic& g, int64_t step) {
  if (g.holdFrames < 1) {
    return false;
  }
  const int64_t f = g.fields;
  return f * (g.holdFrame + 1) <= step && step < f * (g.holdFrame + 1 + g.holdFrames);
}

// A reason of 0 is stored as -1, because reprime reads 0 in d3d12LossReason as no loss at all.
void noteD3D12Loss(UlvoveGraphic& g, int32_t reason) {
  process().d3d12LossReason.store(reason != 0 ? reason : -1);
  if (g.wantsTracing) {
    g.tracingOff = true;
  }
}

// Picture means the field's buffer is filled. LossCounted means the graphic was rebuilt or marked
// for repriming, so the frame must be stepped again from the start. Failed means status already
// holds the error.
enum class Drawn { Picture, LossCounted, Failed };

// Renders one of the frame's steps into its field picture, surviving a loss
// by rebuilding the graphic.
Drawn drawField(FrameCall& c, int64_t k, Status& status) {
  UlvoveGraphic& g = c.g;
  // Read before rendering, since a loss may move the engine off Direct3D 12; the readback path
  // below needs to know what this step was drawn on.
  const int32_t backend = UlvoScene_GetBackend(g.engine);
  UlvoScene_Render(g.engine);
  char scratch[256] = {};
  if (int32_t notice = UlvoScene_TakeDeviceLostNotice(g.engine); notice != 0) {
    c.info.device_lost = 1;
    c.info.lost_reason = static_cast<uint32_t>(UlvoScene_GetDeviceLostReason(g.engine));
    if (notice == ULVOSCENE_NOTICE_D3D12_LOST) {
      noteD3D12Loss(g, static_cast<int32_t>(c.info.lost_reason));
    }
    if (UlvoScene_GetDeviceLostState(g.engine) != ULVOSCENE_DEVICE_D3D11_LOST) {
      // The engine went on without Direct3D 12: start again from step 0.
      g.reprimeNeeded = true;
      return Drawn::LossCounted;
    }
    // The rebuild writes its message to scratch so that it can be quoted inside the caller's
    // message. A failed rebuild leaves no engine, and later calls are then refused at the export.
    if (hostBuild(g, {scratch, sizeof scratch}) != ULVOVE_OK) {
      status = fail(c.err, ULVOVE_ERR_DEVICE,
                    "the Direct3D 11 device was lost (reason 0x%08X), and the host did not rebuild: %s",
                    c.info.lost_reason, scratch);
      return Drawn::Failed;
    }
    return Drawn::LossCounted;
  }

  bool readFailed = false;
  int32_t reason = 0;
  Process& p = process();
  if (p.failNextReadback.exchange(false)) {
    readFailed = true;
    reason = p.failReadbackReason.exchange(0);
  } else {
    uint32_t w = 0;
    uint32_t h = 0;
    const uint32_t expected = g.placedWidth * g.placedHeight * 4;
    // The first call, with no buffer, only asks for the size and dimensions; the pixels are copied
    // by the second call once these match the placed picture.
    uint32_t size = UlvoScene_ReadPixels(g.engine, nullptr, 0, &w, &h);
    // A picture of any other size than the placed one cannot be placed.
    if (size == 0 || w != g.placedWidth || h != g.placedHeight || size != expected) {
      readFailed = true;
    } else {
      std::vector<uint8_t>& picture = g.pictures[k];
      picture.resize(size);
      if (UlvoScene_ReadPixels(g.engine, picture.data(), size, &w, &h) != size) {
        readFailed = true;
      }
    }
    if (readFailed) {
      reason = UlvoScene_GetDeviceLostReason(g.engine);
    }
  }
  if (!readFailed) {
    return Drawn::Picture;
  }
  // A failed readback is reported as a device loss even when the engine gives no reason, and it
  // leads to a full rebuild, not just a reprime.
  c.info.device_lost = 1;
  c.info.lost_reason = static_cast<uint32_t>(reason);
  // The loss was Direct3D 12's when the engine says so, or, with no state set, when it drew on Direct3D 12.
  const int32_t state = UlvoScene_GetDeviceLostState(g.engine);
  if (state == ULVOSCENE_DEVICE_D3D12_LOST ||
      (state == ULVOSCENE_DEVICE_HEALTHY && backend == ULVOSCENE_BACKEND_D3D12)) {
    noteD3D12Loss(g, reason);
  }
  if (hostBuild(g, {scratch, sizeof scratch}) != ULVOVE_OK) {
    status = fail(c.err, ULVOVE_ERR_DEVICE,
                  "the frame could not be read back (device lost, reason 0x%08X), and the host did not rebuild: %s",
                  c.info.lost_reason, scratch);
    return Drawn::Failed;
  }
  return Drawn::LossCounted;
}

// The placed rectangle must lie inside the format, or the unsigned margins wrap around. For a
// 1920-wide format with an 800-wide picture at offset 100, a row is 400 bytes of left margin, 3200
// of picture and 4080 of right margin.
void compose(const UlvoveGraphic& g, uint8_t* buffer) {
  const size_t channelRow = size_t(g.format.width) * 4;
  const size_t rowBytes = size_t(g.placedWidth) * 4;
  const size_t left = size_t(g.offsetX) * 4;
  const size_t right = channelRow - left - rowBytes;
  const size_t below = size_t(g.offsetY) + g.placedHeight;
  // Everything outside the placed picture is zero; only the margins are
  // cleared, as the picture's rows are written over anyway.
  std::memset(buffer, 0, channelRow * g.offsetY);
  std::memset(buffer + channelRow * below, 0, channelRow * (g.format.height - below));
  // Interlaced: the earlier step's picture takes the even channel rows when
  // the top field comes first, else the odd ones.
  const uint32_t earlierParity = g.format.top_field_first ? 0 : 1;
  for (uint32_t r = 0; r < g.placedHeight; ++r) {
    const uint32_t y = g.offsetY + r;
    // Parity is taken from the channel row y, not the picture row r, so an odd offsetY does not
    // swap the fields. With the top field first and offsetY 51, picture row 0 lands on row 51 and
    // comes from the later picture.
    const int k = g.fields == 2 && (y % 2) != earlierParity ? 1 : 0;
    uint8_t* row = buffer + channelRow * y;
    std::memset(row, 0, left);
    std::memcpy(row + left, g.pictures[k].data() + rowBytes * r, rowBytes);
    std::memset(row + left + rowBytes, 0, right);
  }
}

Status stepToFrame(FrameCall& c, uint8_t* buffer) {
  UlvoveGraphic& g = c.g;
  c.startNs = nowNanoseconds();
  for (;;) {
    // The engine only steps forward, so an earlier frame means starting over. With two fields,
    // frame 10 leaves step at 22: frame 11 carries straight on, while asking for frame 10 again
    // reprimes.
    if (g.reprimeNeeded || g.step > c.first) {
      if (Status s = reprime(g, c.err); s != ULVOVE_OK) {
        return s;
      }
      c.info.reprimed = 1;
    }
    bool again = false;
    while (!again && g.step <= c.last) {
      // The budgets apply only before the frame's own steps, so a frame is not cut off between its
      // fields. Requiring i to be at least 1 lets a call take a step before it may stop.
      if (g.step < c.first && c.i >= 1) {
        const bool stepCap = c.i >= g.stepBudget;
        // The clock is read only on every 256th step, to keep its cost out of the stepping loop.
        const bool outOfTime =
            !stepCap && c.i % 256 == 0 && nowNanoseconds() - c.startNs >= int64_t(g.timeBudgetMs) * 1000000;
        if (stepCap || outOfTime) {
          c.info.step = g.step;
          c.info.steps_to_go = c.last - g.step + 1;
          c.info.backend = UlvoScene_GetBackend(g.engine);
          c.info.tracing_off = g.tracingOff;
          return fail(c.err, ULVOVE_PARTIAL,
                      "frame %lld: at step %lld, %lld steps to go (stopped at the %s); call again",
                      static_cast<long long>(c.frame), static_cast<long long>(g.step),
                      static_cast<long long>(c.info.steps_to_go), stepCap ? "step cap" : "time budget");
        }
      }
      ++c.i;
      // Items due on this step go in before the advance, so their values already count in this
      // step's picture.
      while (g.nextItem < g.items.size() && g.items[g.nextItem].step <= g.step) {
        const TimelineItem& item = g.items[g.nextItem];
        if (Status s = applyValue(g, item.value, c.err); s != ULVOVE_OK) {
          appendIfRoom(c.err, " (due on step %lld)", static_cast<long long>(item.step));
          // Earlier items may already be in the engine, so the next call starts again from step 0.
          g.reprimeNeeded = true;
          return s;
        }
        ++g.nextItem;
      }
      const double stepSeconds = g.stepLength;
      if (inHold(g, g.step)) {
        if (UlvoScene_AdvanceHeld(g.engine, -1.0, stepSeconds) < 0) {
          g.reprimeNeeded = true;
          return fail(c.err, ULVOVE_ERR_UNSUPPORTED,
                      "frame %lld: the timeline could not be held at step %lld (ulvoscene_core refused the held "
                      "tick: a machine bound, or no timeline)",
                      static_cast<long long>(c.frame), static_cast<long long>(g.step));
        }
      } else {
        UlvoScene_Advance(g.engine, stepSeconds);
      }
      // Held steps count too. From here g.step names the next step to take, and advanced the one
      // just taken; steps before the frame are not drawn.
      const int64_t advanced = g.step++;
      ++c.info.steps_advanced;
      if (advanced < c.first) {
        continue;
      }
      Status status = ULVOVE_OK;
      switch (drawField(c, advanced - c.first, status)) {
        case Drawn::Picture:
          break;
        case Drawn::Failed:
          return status;
        case Drawn::LossCounted:
          // One loss per call is survived by stepping again; the second ends the call.
          if (++c.losses == 2) {
            return fail(c.err, ULVOVE_ERR_DEVICE, "the GPU was lost twice drawing frame %lld; nothing was returned",
                        static_cast<long long>(c.frame));
          }
          // The replay gets a fresh step budget, but startNs stays, so the time budget still runs
          // from the start of the call.
          c.i = 0;
          again = true;
          break;
      }
    }
    if (!again) {
      break;
    }
  }
  // The caller's buffer is first written here, after all fields are drawn, so a partial or failed
  // call leaves it untouched.
  compose(g, buffer);
  c.info.backend = UlvoScene_GetBackend(g.engine);
  c.info.dropped_draws = UlvoScene_GetDroppedDraws(g.engine);
  c.info.tracing_off = g.tracingOff;
  c.info.settled = g.machine >= 0 && UlvoScene_Settled(g.engine) == 1;
  c.info.step = g.step;
  c.info.steps_to_go = 0;
  return ULVOVE_OK;
}

Status renderFrame(UlvoveGraphic* g, int64_t frame, uint8_t* buffer, uint32_t bufferSize, UlvoveFrameInfo& info,
                   ErrorSink err) {
  // Filled in before the checks, so that a refused call or one without a buffer still learns the
  // frame's size.
  info.width = g->format.width;
  info.height = g->format.height;
  info.frame_bytes = g->format.width * g->format.height * 4;
  info.has_scripts = g->hasScripts;
  info.step = g->step;
  if (frame < 0) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "frame %lld is before the clip", static_cast<long long>(frame));
  }
  const int64_t fields = g->fields;
  // The first test keeps the multiplication from overflowing. With two fields and a ceiling of
  // 360000 steps, frame 179999 is the last one accepted.
  if (frame > kMaxSteps / fields || frame * fields + fields > g->seekCeiling) {
    return fail(err, ULVOVE_ERR_TOO_FAR,
                "frame %lld is past this graphic's seek ceiling of %lld steps (%lld frames); nothing was stepped. "
                "Is the frame number right?",
                static_cast<long long>(frame), static_cast<long long>(g->seekCeiling),
                static_cast<long long>(g->seekCeiling / fields));
  }
  if (!buffer) {
    // A null buffer is a size query: nothing is stepped.
    return ULVOVE_OK;
  }
  if (bufferSize < info.frame_bytes) {
    return fail(err, ULVOVE_ERR_BUFFER, "the buffer holds %u bytes, the frame needs %u", bufferSize, info.frame_bytes);
  }
  FrameCall call{*g, frame, frame * fields, frame * fields + fields - 1, info, err, 0, 0, 0};
  try {
    return stepToFrame(call, buffer);
  } catch (const std::bad_alloc&) {
    // Memory may run out between a step and its picture, so the next call must not carry on from
    // here.
    g->reprimeNeeded = true;
    return fail(err, ULVOVE_ERR_ENGINE, "out of memory while rendering frame %lld", static_cast<long long>(frame));
  }
}

}  // namespace

}  // namespace ulvove

using namespace ulvove;

extern "C" ULVOVE_API int32_t ulvove_render_frame(UlvoveGraphic* g, int64_t frame, uint8_t* buffer,
                                                  uint32_t buffer_size, UlvoveFrameInfo* info, char* errbuf,
                                                  uint32_t errlen) {
  ErrorSink err{errbuf, errlen};
  Status status;
  if (!g || !g->engine || !info) {
    status = fail(err, ULVOVE_ERR_ARGUMENT, "no open graphic, or nowhere to put the frame's info");
  } else if (info->size < sizeof(UlvoveFrameInfo)) {
    // Returns at once, because writing any field could run past the caller's smaller struct.
    return fail(err, ULVOVE_ERR_ARGUMENT,
                "the frame info says it is %u bytes; this library's UlvoveFrameInfo is %u (ABI %d): the caller was "
                "built against another header",
                info->size, static_cast<uint32_t>(sizeof(UlvoveFrameInfo)), ULVOVE_ABI_VERSION);
  } else {
    // Only the library's own bytes are written; the caller's size is kept.
    UlvoveFrameInfo local{};
    local.size = info->size;
    status = renderFrame(g, frame, buffer, buffer_size, local, err);
    // Copied back on failure as well, since a partial result reports its progress through the
    // info.
    std::memcpy(info, &local, sizeof local);
  }
  // The size is tested again because a call refused for lack of a graphic also arrives here, with
  // its info still unchecked.
  if (info && info->size >= sizeof(UlvoveFrameInfo)) {
    info->lost_devices = process().lostDevices.load();
    info->lost_device_ceiling = ULVOVE_LOST_DEVICE_CEILING;
  }
  return status;
}
