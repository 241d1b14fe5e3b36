/* ulvove_graphics: the video-editor graphics library, interface version 3.
 *
 * A host opens a graphic from the bytes of a scene file for one video format,
 * gives it timeline items and a hold, and asks for video frame N in any order;
 * the library steps the scene engine from step 0 in fixed steps of
 * 1 / (rate x fields) seconds and answers the same BGRA pixels for the same
 * frame every time.
 *
 * Conventions of every export:
 * - Plain C linkage; no exception crosses the interface; any thread may call,
 *   but one graphic must be used by one thread at a time.
 * - Results are status codes (UlvoveStatus). A failing call formats an English
 *   sentence into errbuf, cut to errlen - 1 bytes and always terminated;
 *   nothing is written when errbuf is null or errlen is 0. A successful call
 *   leaves errbuf as it was.
 * - UlvoveFormat, UlvoveFrameInfo, UlvoveTimeline and UlvoveAnimation begin
 *   with their own size. A stated size smaller than this library's is refused
 *   (ULVOVE_ERR_ARGUMENT, with a message naming the structure and ABI 3); a
 *   larger one is accepted and nothing past this library's size is touched.
 * - UlvoveValue, UlvoveSqueeze and UlvoveTimelineItem are passed as arrays of
 *   fixed 64-, 16- and 72-byte elements with a count.
 * - Every buffer passed in belongs to the caller; the library copies what it keeps.
 * - Pixels are premultiplied 8-bit BGRA, tightly packed, rows top to bottom.
 */
#ifndef ULVOVE_GRAPHICS_H
#define ULVOVE_GRAPHICS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ULVOVE_BUILDING)
#define ULVOVE_API __declspec(dllexport)
#else
#define ULVOVE_API __declspec(dllimport)
#endif
#else
#define ULVOVE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ULVOVE_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define ULVOVE_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#define ULVOVE_ABI_VERSION 3

/* Status codes. */
typedef enum UlvoveStatus {
  ULVOVE_OK = 0,
  ULVOVE_ERR_ARGUMENT = 1,     /* missing or malformed argument, structure too small, value out of range */
  ULVOVE_ERR_LOAD = 2,         /* the scene file did not load (or not again for ray tracing) */
  ULVOVE_ERR_NO_MACHINE = 3,   /* artboard or state-machine index out of range */
  ULVOVE_ERR_POOL_FULL = 4,    /* as many graphics are open as the pool cap allows */
  ULVOVE_ERR_UNKNOWN_PATH = 5, /* no view-model property of the value's kind at the path */
  ULVOVE_ERR_WRONG_TYPE = 6,   /* the path names a property of another kind */
  ULVOVE_ERR_NO_TRIGGER = 7,   /* neither a view-model trigger nor a state-machine input */
  ULVOVE_ERR_TOO_FAR = 8,      /* the frame lies past the graphic's seek ceiling */
  ULVOVE_ERR_DEVICE = 9,       /* the device was lost and not brought back, or the loss ceiling is reached */
  ULVOVE_ERR_READBACK = 10,    /* defined; never returned by this version */
  ULVOVE_ERR_UNSUPPORTED = 11, /* responsive fit, timeline or hold with a machine bound, held step refused */
  ULVOVE_ERR_BUFFER = 12,      /* the frame buffer is smaller than the frame */
  ULVOVE_ERR_ENGINE = 13,      /* the scene engine could not be created or could not report */
  ULVOVE_PARTIAL = 14          /* a budget ran out before the frame; call again */
} UlvoveStatus;

/* UlvoveValue.type */
enum {
  ULVOVE_VALUE_UNSET = 0,
  ULVOVE_VALUE_NUMBER = 1,
  ULVOVE_VALUE_STRING = 2,
  ULVOVE_VALUE_BOOL = 3,
  ULVOVE_VALUE_COLOR = 4,
  ULVOVE_VALUE_ENUM = 5,
  ULVOVE_VALUE_TRIGGER = 6,
  ULVOVE_VALUE_IMAGE = 7
};

/* UlvoveFormat.fit and .take_path */
enum { ULVOVE_FIT_CONTAIN = 0, ULVOVE_FIT_RESPONSIVE = 1 };
enum { ULVOVE_TAKE_ARMED = 0, ULVOVE_TAKE_LOADBG = 1 };

/* The process-wide number of lost Direct3D 11 devices after which no graphic
 * gets an engine any more. */
#define ULVOVE_LOST_DEVICE_CEILING 3

typedef struct UlvoveGraphic UlvoveGraphic;

/* The video format of a graphic (56 bytes). */
typedef struct UlvoveFormat {
  uint32_t size; /* the caller's size of this structure; at least 56 */
  uint32_t reserved;
  int64_t rate_num;         /* 1..1000000 */
  int64_t rate_den;         /* 1..1000000 */
  int32_t fields;           /* 1 progressive, 2 interlaced */
  uint32_t top_field_first; /* interlaced: nonzero puts the earlier field on the even rows */
  uint32_t width;           /* channel width, 1..8192 */
  uint32_t height;          /* channel height, 1..8192; even when interlaced */
  float design_width;       /* (0, 8192] */
  float design_height;      /* (0, 8192] */
  uint32_t fit;             /* ULVOVE_FIT_CONTAIN */
  uint32_t take_path;       /* ULVOVE_TAKE_ARMED or ULVOVE_TAKE_LOADBG */
} UlvoveFormat;

/* One value for the scene's view model (64 bytes). */
typedef struct UlvoveValue {
  const char* path; /* UTF-8 slash-separated view-model path; required unless type is 0 */
  uint32_t type;    /* ULVOVE_VALUE_* */
  uint32_t reserved;
  double number;         /* number; handed to the engine as a 32-bit float */
  const char* text;      /* string; null is the empty string */
  uint32_t flag;         /* bool; nonzero is true */
  uint32_t index;        /* colour: 32-bit ARGB; enum: the value index */
  const uint8_t* pixels; /* image: BGRA rows top to bottom */
  uint32_t image_width;  /* image: 1..8192 */
  uint32_t image_height; /* image: 1..8192 */
  uint32_t image_stride; /* image: bytes between rows; at least image_width x 4 */
  uint32_t reserved2;
} UlvoveValue;

/* A text squeeze mark (16 bytes). */
typedef struct UlvoveSqueeze {
  const char* text_name; /* text object name or nested path a/b/c; not empty */
  float min_scale;       /* (0, 1] */
  uint32_t reserved;
} UlvoveSqueeze;

/* A value due at a step (72 bytes); type 6 fires a trigger. */
typedef struct UlvoveTimelineItem {
  int64_t step; /* counted from the graphic's step 0; 0 or more */
  UlvoveValue value;
} UlvoveTimelineItem;

/* Facts about one call of ulvove_render_frame (88 bytes), written by the library. */
typedef struct UlvoveFrameInfo {
  uint32_t size;          /* the caller's size; at least 88; kept */
  uint32_t width;         /* channel width */
  uint32_t height;        /* channel height */
  uint32_t frame_bytes;   /* width x height x 4 */
  int32_t backend;        /* 11 Direct3D 11, 12 Direct3D 12 */
  uint32_t device_lost;   /* 1 when a loss or failed read-back happened in the call */
  uint32_t dropped_draws; /* draws the engine's last replay dropped */
  uint32_t reserved;
  int64_t steps_advanced;       /* steps advanced during the call */
  uint32_t reprimed;            /* 1 when the call went back to step 0 */
  uint32_t has_scripts;         /* 1 when the scene file holds script assets */
  uint32_t lost_reason;         /* HRESULT of the last loss seen in the call */
  uint32_t tracing_off;         /* 1 when ray tracing is wanted but off after a Direct3D 12 loss */
  int64_t step;                 /* the graphic's step after the call */
  int64_t steps_to_go;          /* with ULVOVE_PARTIAL: steps still to advance; else 0 */
  uint32_t lost_devices;        /* process-wide count of lost Direct3D 11 devices */
  uint32_t lost_device_ceiling; /* ULVOVE_LOST_DEVICE_CEILING */
  uint32_t settled;             /* 1 when a bound state machine settled at its last advance */
  uint32_t reserved2;
} UlvoveFrameInfo;

/* Facts of the artboard's first timeline (48 bytes). */
typedef struct UlvoveTimeline {
  uint32_t size;           /* at least 48; kept */
  float duration;          /* seconds */
  int64_t duration_frames; /* the duration in video frames */
  uint32_t has_still;      /* 1 when a still span was found */
  float still_start;       /* seconds: the longest still span's start */
  float still_end;         /* seconds: its end */
  uint32_t reserved;
  int64_t hold_frame; /* the video frame to hold at, or -1 */
  uint32_t loop;      /* 0 one-shot, 1 loop, 2 ping-pong */
  uint32_t reserved2;
} UlvoveTimeline;

/* Facts of one timeline of the artboard (40 bytes). */
typedef struct UlvoveAnimation {
  uint32_t size;          /* at least 40; kept */
  float duration;         /* seconds */
  float fps;              /* the animation's own rate (60 when it has none) */
  float work_start;       /* seconds (0 without a work area) */
  float work_end;         /* seconds (the duration without a work area) */
  uint32_t has_work_area; /* 1 when a work area is set */
  uint32_t loop;          /* 0 one-shot, 1 loop, 2 ping-pong */
  uint32_t reserved;
  int64_t duration_frames; /* the duration in video frames */
} UlvoveAnimation;

/* The layouts are part of the interface (x64). */
ULVOVE_STATIC_ASSERT(sizeof(void*) == 8, "ulvove_graphics is a 64-bit interface");
ULVOVE_STATIC_ASSERT(sizeof(UlvoveFormat) == 56, "UlvoveFormat is 56 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, rate_num) == 8, "UlvoveFormat.rate_num");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, rate_den) == 16, "UlvoveFormat.rate_den");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, fields) == 24, "UlvoveFormat.fields");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, top_field_first) == 28, "UlvoveFormat.top_field_first");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, width) == 32, "UlvoveFormat.width");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, height) == 36, "UlvoveFormat.height");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, design_width) == 40, "UlvoveFormat.design_width");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, design_height) == 44, "UlvoveFormat.design_height");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, fit) == 48, "UlvoveFormat.fit");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFormat, take_path) == 52, "UlvoveFormat.take_path");

ULVOVE_STATIC_ASSERT(sizeof(UlvoveValue) == 64, "UlvoveValue is 64 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, type) == 8, "UlvoveValue.type");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, number) == 16, "UlvoveValue.number");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, text) == 24, "UlvoveValue.text");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, flag) == 32, "UlvoveValue.flag");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, index) == 36, "UlvoveValue.index");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, pixels) == 40, "UlvoveValue.pixels");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, image_width) == 48, "UlvoveValue.image_width");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, image_height) == 52, "UlvoveValue.image_height");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveValue, image_stride) == 56, "UlvoveValue.image_stride");

ULVOVE_STATIC_ASSERT(sizeof(UlvoveSqueeze) == 16, "UlvoveSqueeze is 16 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveSqueeze, min_scale) == 8, "UlvoveSqueeze.min_scale");

ULVOVE_STATIC_ASSERT(sizeof(UlvoveTimelineItem) == 72, "UlvoveTimelineItem is 72 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimelineItem, value) == 8, "UlvoveTimelineItem.value");

ULVOVE_STATIC_ASSERT(sizeof(UlvoveFrameInfo) == 88, "UlvoveFrameInfo is 88 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, backend) == 16, "UlvoveFrameInfo.backend");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, device_lost) == 20, "UlvoveFrameInfo.device_lost");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, dropped_draws) == 24, "UlvoveFrameInfo.dropped_draws");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, steps_advanced) == 32, "UlvoveFrameInfo.steps_advanced");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, reprimed) == 40, "UlvoveFrameInfo.reprimed");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, has_scripts) == 44, "UlvoveFrameInfo.has_scripts");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, lost_reason) == 48, "UlvoveFrameInfo.lost_reason");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, tracing_off) == 52, "UlvoveFrameInfo.tracing_off");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, step) == 56, "UlvoveFrameInfo.step");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, steps_to_go) == 64, "UlvoveFrameInfo.steps_to_go");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, lost_devices) == 72, "UlvoveFrameInfo.lost_devices");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, lost_device_ceiling) == 76, "UlvoveFrameInfo.lost_device_ceiling");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, settled) == 80, "UlvoveFrameInfo.settled");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveFrameInfo, reserved2) == 84, "UlvoveFrameInfo.reserved2");

ULVOVE_STATIC_ASSERT(sizeof(UlvoveTimeline) == 48, "UlvoveTimeline is 48 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, duration) == 4, "UlvoveTimeline.duration");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, duration_frames) == 8, "UlvoveTimeline.duration_frames");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, has_still) == 16, "UlvoveTimeline.has_still");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, still_start) == 20, "UlvoveTimeline.still_start");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, still_end) == 24, "UlvoveTimeline.still_end");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, hold_frame) == 32, "UlvoveTimeline.hold_frame");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveTimeline, loop) == 40, "UlvoveTimeline.loop");

ULVOVE_STATIC_ASSERT(sizeof(UlvoveAnimation) == 40, "UlvoveAnimation is 40 bytes");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, duration) == 4, "UlvoveAnimation.duration");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, fps) == 8, "UlvoveAnimation.fps");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, work_start) == 12, "UlvoveAnimation.work_start");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, work_end) == 16, "UlvoveAnimation.work_end");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, has_work_area) == 20, "UlvoveAnimation.has_work_area");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, loop) == 24, "UlvoveAnimation.loop");
ULVOVE_STATIC_ASSERT(offsetof(UlvoveAnimation, duration_frames) == 32, "UlvoveAnimation.duration_frames");

/* 3. */
ULVOVE_API int32_t ulvove_abi_version(void);

/* Opens a graphic: checks the format, values and squeeze marks, takes a pool
 * place, builds its scene engine, selects artboard, state machine (-1: the
 * artboard's default) and view-model instance, and primes it at step 0.
 * The out handle is set to null first and written only on ULVOVE_OK. */
ULVOVE_API int32_t ulvove_open(const uint8_t* bytes, uint32_t length, uint32_t artboard, int32_t machine,
                               int32_t view_model_instance, const UlvoveFormat* format, const UlvoveValue* values,
                               uint32_t value_count, const UlvoveSqueeze* marks, uint32_t mark_count,
                               UlvoveGraphic** out, char* errbuf, uint32_t errlen);

/* Closes and frees a graphic and gives its pool place back; null is ignored. */
ULVOVE_API void ulvove_close(UlvoveGraphic* g);

/* Replaces all timeline items (a count of 0 clears them); all or nothing.
 * The next frame starts again from step 0. */
ULVOVE_API int32_t ulvove_set_timeline(UlvoveGraphic* g, const UlvoveTimelineItem* items, uint32_t count, char* errbuf,
                                       uint32_t errlen);

/* Facts of the artboard's first timeline. */
ULVOVE_API int32_t ulvove_timeline(UlvoveGraphic* g, UlvoveTimeline* out, char* errbuf, uint32_t errlen);

/* The artboard's number of timelines; 0 without an open graphic. */
ULVOVE_API uint32_t ulvove_animation_count(UlvoveGraphic* g);

/* Facts of timeline index of the artboard. */
ULVOVE_API int32_t ulvove_animation_info(UlvoveGraphic* g, uint32_t index, UlvoveAnimation* out, char* errbuf,
                                         uint32_t errlen);

/* Holds video frame `frame` for `frames` more frames (frames 0 clears the hold). */
ULVOVE_API int32_t ulvove_set_hold(UlvoveGraphic* g, int64_t frame, int64_t frames, char* errbuf, uint32_t errlen);

/* Renders video frame N into buffer (the whole channel, width x height x 4
 * bytes). A null buffer only reports the frame's facts. ULVOVE_PARTIAL means a
 * budget ran out: call again for the same frame. */
ULVOVE_API int32_t ulvove_render_frame(UlvoveGraphic* g, int64_t frame, uint8_t* buffer, uint32_t buffer_size,
                                       UlvoveFrameInfo* info, char* errbuf, uint32_t errlen);

/* Milliseconds to steps: ms x rate x fields / 1000 rounded half away from
 * zero; -1 for a rate outside 1..1000000 or fields other than 1 or 2.
 * The result is exact for every input; one that does not fit in 64 bits
 * saturates to INT64_MAX (or INT64_MIN for negative milliseconds).
 * -1 is also the step of some negative times (-20 ms at 25/1): a caller that
 * passes negative times tells a bad rate by checking the rate itself. */
ULVOVE_API int64_t ulvove_ms_to_step(int64_t ms, int64_t rate_num, int64_t rate_den, int32_t fields);

/* The IEEE-754 bits of the 32-bit float step length 1 / (rate x fields), the
 * exact step a graphic advances by; 0 for a bad rate. */
ULVOVE_API uint32_t ulvove_step_bits(int64_t rate_num, int64_t rate_den, int32_t fields);

/* The pool of open graphics: the cap in force (default 8, at most 16), the
 * number open now, and setting the cap (0 is refused; returns the cap in force). */
ULVOVE_API uint32_t ulvove_pool_cap(void);
ULVOVE_API uint32_t ulvove_pool_open(void);
ULVOVE_API uint32_t ulvove_set_pool_cap(uint32_t cap);

/* A graphic's limits, taking effect at the next ulvove_render_frame; each
 * returns the value in force (0 without a graphic). Seek ceiling and step
 * budget in steps, 1..360000 (defaults 360000 and 30000); time budget in
 * milliseconds, 50..10000 (default 2000). */
ULVOVE_API int64_t ulvove_set_seek_ceiling(UlvoveGraphic* g, int64_t steps);
ULVOVE_API int64_t ulvove_set_step_budget(UlvoveGraphic* g, int64_t steps);
ULVOVE_API uint32_t ulvove_set_time_budget(UlvoveGraphic* g, uint32_t milliseconds);

/* The process-wide count of lost Direct3D 11 devices. */
ULVOVE_API uint32_t ulvove_lost_devices(void);

/* Test hooks: they act only when the environment variable ULVOVE_TEST_HOOKS
 * is exactly "1"; otherwise each prints its refusal and returns 0. */
ULVOVE_API int32_t ulvove_debug_fail_next_readback(int32_t reason);
ULVOVE_API int32_t ulvove_debug_fail_next_reload(void);
ULVOVE_API int32_t ulvove_debug_force_tracing(int32_t on);
ULVOVE_API int32_t ulvove_debug_hang_gpu(UlvoveGraphic* g);
ULVOVE_API int32_t ulvove_debug_inject_d3d11_loss(UlvoveGraphic* g, uint32_t mode);
ULVOVE_API int32_t ulvove_debug_remove_d3d11(UlvoveGraphic* g);
ULVOVE_API int32_t ulvove_debug_rewind_counts(UlvoveGraphic* g, int64_t* resets, int64_t* reloads, int64_t* rebuilds);

#ifdef __cplusplus
}
#endif

#endif /* ULVOVE_GRAPHICS_H */
