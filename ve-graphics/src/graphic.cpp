// Opening and closing graphics, the host build, the priming and the pool.
#include "graphic.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace ulvove {

// The state shared by every graphic in the process. A function-local static is built on first use,
// and C++ makes that first use thread-safe. The pool numbers are read and written under poolMutex,
// while the loss and tracing values go through atomic-style loads.
Process& process() {
  static Process state;
  return state;
}

// Hands the status back so that a caller can report and leave in one return statement. vsnprintf
// cuts the text to len - 1 characters and terminates it; without a buffer the status is still
// returned.
Status fail(ErrorSink err, Status status, const char* format, ...) {
  if (err.buf && err.len > 0) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(err.buf, err.len, format, args);
    va_end(args);
  }
  return status;
}

// Extends the message already in the buffer, which must hold terminated text beforehand. With len
// 8 and 5 characters present, 3 bytes remain: two more characters and the terminator. With 7
// present there is no room and nothing changes.
void appendIfRoom(ErrorSink err, const char* format, ...) {
  if (!err.buf || err.len == 0) {
    return;
  }
  size_t used = strnlen(err.buf, err.len - 1);
  if (used + 1 >= err.len) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(err.buf + used, err.len - used, format, args);
  va_end(args);
}

// The word order must follow the ULVOVE_VALUE_ numbers, since the type is the index. The range
// check keeps an unknown type from reading past the table.
const char* typeWord(uint32_t type) {
  static const char* const words[] = {"unset", "number", "string", "bool", "colour", "enum", "trigger", "image"};
  return type >= 1 && type <= 7 ? words[type] : "unset";
}

// Makes a deep copy, so the graphic can apply the value again at each priming after the caller has
// freed its buffers. An unknown type leaves out untouched; a later failure may leave it partly
// filled, and the caller must then discard it.
Status copyValue(const UlvoveValue& in, OwnedValue& out, ErrorSink err) {
  if (in.type > ULVOVE_VALUE_IMAGE) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "value type %d is not one this renderer knows", static_cast<int>(in.type));
  }
  out = OwnedValue{};
  out.type = in.type;
  // Tested before the path, because an unset value is allowed to have none.
  if (in.type == ULVOVE_VALUE_UNSET) {
    return ULVOVE_OK;
  }
  if (!in.path || !in.path[0]) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "a value of type %d has no path", static_cast<int>(in.type));
  }
  out.path = in.path;
  out.number = in.number;
  // A std::string must not be built from a null pointer, so null becomes the empty string here.
  out.text = in.text ? in.text : "";
  out.flag = in.flag;
  out.index = in.index;
  if (in.type == ULVOVE_VALUE_IMAGE) {
    // The order of the tests matters: the width is bounded before it is multiplied by 4, so the
    // 32-bit product cannot wrap and let a short stride through.
    bool good = in.pixels && in.image_width >= 1 && in.image_width <= kMaxSide && in.image_height >= 1 &&
                in.image_height <= kMaxSide && in.image_stride >= in.image_width * 4u;
    if (!good) {
      return fail(err, ULVOVE_ERR_ARGUMENT, "image for '%s' is empty, over %u px a side, or its stride is short",
                  in.path, kMaxSide);
    }
    size_t row = size_t(in.image_width) * 4;
    out.pixels.resize(row * in.image_height);
    // Copying row by row drops the padding. An image 100 pixels wide with stride 512 has its row y
    // read at 512 x y and stored at 400 x y, which is why applyValue can pass width x 4 as the
    // stride.
    for (uint32_t y = 0; y < in.image_height; ++y) {
      std::memcpy(out.pixels.data() + row * y, in.pixels + size_t(in.image_stride) * y, row);
    }
    out.width = in.image_width;
    out.height = in.image_height;
  }
  return ULVOVE_OK;
}

// Finds a property's kind by trying one getter after another; the first that answers decides.
// There is no probe for images, so UNSET means that none of these six kinds was found at the path.
uint32_t propertyKind(UlvoSceneEngine* engine, const char* path) {
  float number = 0.0f;
  int32_t word = 0;
  if (UlvoScene_VMGetNumber(engine, path, &number)) return ULVOVE_VALUE_NUMBER;
  if (UlvoScene_VMGetBool(engine, path, &word)) return ULVOVE_VALUE_BOOL;
  if (UlvoScene_VMGetColor(engine, path, &word)) return ULVOVE_VALUE_COLOR;
  if (UlvoScene_VMGetEnum(engine, path, &word)) return ULVOVE_VALUE_ENUM;
  if (UlvoScene_VMGetTrigger(engine, path, &word)) return ULVOVE_VALUE_TRIGGER;
  char probe[4];
  if (UlvoScene_VMGetString(engine, path, probe, sizeof probe) != 0) return ULVOVE_VALUE_STRING;
  return ULVOVE_VALUE_UNSET;
}

// Sets one value on the engine. The plain setters record their answer in found and share the
// diagnosis after the switch; triggers and images have other ways to fail and return from their
// own cases.
Status applyValue(UlvoveGraphic& g, const OwnedValue& v, ErrorSink err) {
  UlvoSceneEngine* e = g.engine;
  const char* path = v.path.c_str();
  int32_t found = 0;
  switch (v.type) {
    case ULVOVE_VALUE_UNSET:
      return ULVOVE_OK;
    case ULVOVE_VALUE_NUMBER:
      found = UlvoScene_VMSetNumber(e, path, static_cast<float>(v.number));
      break;
    case ULVOVE_VALUE_STRING:
      found = UlvoScene_VMSetString(e, path, v.text.c_str());
      break;
    case ULVOVE_VALUE_BOOL:
      found = UlvoScene_VMSetBool(e, path, v.flag != 0);
      break;
    case ULVOVE_VALUE_COLOR:
      // The cast keeps the 32 bits and changes only how they read: opaque black, 0xFF000000, is
      // passed as -16777216.
      found = UlvoScene_VMSetColor(e, path, static_cast<int32_t>(v.index));
      break;
    case ULVOVE_VALUE_ENUM:
      found = UlvoScene_VMSetEnum(e, path, static_cast<int32_t>(v.index));
      break;
    case ULVOVE_VALUE_TRIGGER:
      // The state machine is asked only when the view model has not fired, so a name known to both
      // fires once, in the view model.
      if (UlvoScene_VMFireTrigger(e, path) || UlvoScene_SMFireTrigger(e, path)) {
        return ULVOVE_OK;
      }
      return fail(err, ULVOVE_ERR_NO_TRIGGER, "no view-model trigger or state-machine input is named '%s'", path);
    case ULVOVE_VALUE_IMAGE:
      if (UlvoScene_VMSetImagePixels(e, path, v.pixels.data(), v.width, v.height, v.width * 4)) {
        return ULVOVE_OK;
      }
      // A refused image can mean a lost device or a bad path, so the device state is asked before
      // the template is blamed.
      if (UlvoScene_GetDeviceLostState(e) != ULVOSCENE_DEVICE_HEALTHY) {
        return fail(err, ULVOVE_ERR_DEVICE, "the image for '%s' was not set: the graphics card was lost", path);
      }
      return fail(err, ULVOVE_ERR_UNKNOWN_PATH,
                  "the template has no image field '%s' (or it has no placeholder to fill)", path);
    default:
      return ULVOVE_OK;
  }
  if (found) {
    return ULVOVE_OK;
  }
  // The probes run only after a failed set. A number sent to a string field is thus reported as
  // the wrong type, and a path where no probe answers as unknown.
  uint32_t kind = propertyKind(e, path);
  if (kind != ULVOVE_VALUE_UNSET) {
    return fail(err, ULVOVE_ERR_WRONG_TYPE, "'%s' is a %s field, not a %s", path, typeWord(kind), typeWord(v.type));
  }
  return fail(err, ULVOVE_ERR_UNKNOWN_PATH, "the template has no %s field '%s'", typeWord(v.type), path);
}

// Every engine is given up through here so that its loss is counted. The state has to be read
// before the engine is destroyed, and clearing the pointer makes a second call do nothing, so one
// engine cannot be counted twice.
void dropEngine(UlvoveGraphic& g) {
  if (!g.engine) {
    return;
  }
  if (UlvoScene_GetDeviceLostState(g.engine) == ULVOSCENE_DEVICE_D3D11_LOST) {
    process().lostDevices.fetch_add(1);
  }
  UlvoScene_DestroyEngine(g.engine);
  g.engine = nullptr;
}

// Brings a loaded engine to step 0: selects machine and view-model instance, applies the initial
// values, then advances by zero time and renders. A value that fails returns early with
// reprimeNeeded still set.
Status prime(UlvoveGraphic& g, ErrorSink err) {
  UlvoSceneEngine* e = g.engine;
  // Until the priming completes the graphic must go back to step 0 again.
  g.reprimeNeeded = true;
  if (g.machine >= 0) {
    UlvoScene_SetActiveStateMachine(e, g.machine);
  }
  UlvoScene_SetViewModelInstance(e, static_cast<uint32_t>(g.viewModelInstance));
  UlvoScene_Play(e);
  // The values go in before the first advance, so step 0 is already evaluated with them.
  for (const OwnedValue& v : g.initialValues) {
    if (Status s = applyValue(g, v, err); s != ULVOVE_OK) {
      return s;
    }
  }
  UlvoScene_Advance(e, 0.0);
  UlvoScene_Render(e);
  // The two take paths differ only here: an armed take gets a second zero-length advance after the
  // render, the other stays as rendered.
  if (g.format.take_path == ULVOVE_TAKE_ARMED) {
    UlvoScene_Advance(e, 0.0);
  }
  // Step and timeline cursor return to the start together; otherwise items due early would be
  // skipped on the way forward. The flag is cleared last, when nothing can fail any more.
  g.step = 0;
  g.nextItem = 0;
  g.reprimeNeeded = false;
  return ULVOVE_OK;
}

namespace {

// Turns the requested machine into g.machine, where -1 means that none is selected. A request of
// -1 takes the engine's default, which is checked against the machine count before it is believed.
Status selectMachine(UlvoveGraphic& g, ErrorSink err) {
  UlvoSceneEngine* e = g.engine;
  uint32_t m = UlvoScene_GetStateMachineCount(e);
  if (g.requestedMachine == -1) {
    g.machine = -1;
    if (m > 0) {
      int32_t def = UlvoScene_GetDefaultStateMachineIndex(e);
      if (def >= 0 && static_cast<uint32_t>(def) >= m) {
        return fail(err, ULVOVE_ERR_NO_MACHINE,
                    "ulvoscene_core named machine %d as artboard %u's default, but it has %u", def, g.artboard, m);
      }
      g.machine = def < 0 ? -1 : def;
    }
    return ULVOVE_OK;
  }
  // A negative request other than -1 becomes a huge unsigned number, -2 for example 4294967294, so
  // the one comparison below refuses it along with indices that are too high.
  uint32_t asked = static_cast<uint32_t>(g.requestedMachine);
  if (asked < m) {
    g.machine = g.requestedMachine;
    return ULVOVE_OK;
  }
  if (m == 0) {
    return fail(err, ULVOVE_ERR_NO_MACHINE, "state machine %u asked for; artboard %u has none (it plays its timeline)",
                asked, g.artboard);
  }
  return fail(err, ULVOVE_ERR_NO_MACHINE, "state machine %u asked for; artboard %u has %u", asked, g.artboard, m);
}

// Sets up a newly created engine up to step 0. Playback mode, scale and render target come first,
// then the file, and only then the artboard, machine and instance, which are chosen from what the
// file holds.
Status buildSteps(UlvoveGraphic& g, ErrorSink err) {
  UlvoSceneEngine* e = g.engine;
  UlvoScene_SetPlaybackMode(e, 1);
  UlvoScene_SetTracingWanted(e, 0);
  UlvoScene_SetRenderScale(e, g.renderScale);
  // The handle itself is not kept; the call serves to find out that a device and a target of the
  // placed size can be had before the file is loaded.
  if (!UlvoScene_GetSharedTextureHandle(e, g.placedWidth, g.placedHeight)) {
    return fail(err, ULVOVE_ERR_ENGINE, "no Direct3D 11 device or render target (%ux%u): is there a GPU?",
                g.placedWidth, g.placedHeight);
  }
  UlvoScene_ClearTextSqueezes(e);
  for (const SqueezeMark& mark : g.marks) {
    UlvoScene_AddTextSqueeze(e, mark.name.c_str(), mark.minScale);
  }
  const uint32_t length = static_cast<uint32_t>(g.bytes.size());
  if (int32_t r = UlvoScene_LoadRiv(e, g.bytes.data(), length); r != 0) {
    return fail(err, ULVOVE_ERR_LOAD, "the file did not load: %s",
                r == 1 ? "made by a newer or older runtime than this one (unsupported version)" : "malformed");
  }
  uint32_t artboards = UlvoScene_GetArtboardCount(e);
  // Indices start at 0, so in a file with two artboards index 2 is already out of range.
  if (g.artboard >= artboards) {
    return fail(err, ULVOVE_ERR_NO_MACHINE, "artboard %u asked for; the file has %u", g.artboard, artboards);
  }
  UlvoScene_SetActiveArtboard(e, g.artboard);
  if (Status s = selectMachine(g, err); s != ULVOVE_OK) {
    return s;
  }
  if (g.machine >= 0) {
    UlvoScene_SetActiveStateMachine(e, g.machine);
  }
  // The instance is selected now, although prime does it again, because the property probes below
  // look up their paths in the view model.
  UlvoScene_SetViewModelInstance(e, static_cast<uint32_t>(g.viewModelInstance));

  // The presence of either property is enough; its value is not read, so a field set to false asks
  // for tracing as well. The process-wide switch forces it for scenes with neither.
  g.wantsTracing = process().forceTracing.load() || propertyKind(e, "ulvoRayTracing") != ULVOVE_VALUE_UNSET ||
                   propertyKind(e, "ulvoGI") != ULVOVE_VALUE_UNSET;
  if (g.wantsTracing) {
    // An earlier Direct3D 12 loss in the process is no error here: the scene stays as loaded on
    // Direct3D 11, and tracingOff records that tracing was wanted but not given.
    if (process().d3d12LossReason.load() != 0) {
      g.tracingOff = true;
    } else {
      // Tracing has to be asked for before the file is loaded a second time. The artboard is then
      // selected anew; machine and instance follow in prime.
      UlvoScene_SetTracingWanted(e, 1);
      if (int32_t r = UlvoScene_LoadRiv(e, g.bytes.data(), length); r != 0) {
        return fail(err, ULVOVE_ERR_LOAD, "the file loaded on Direct3D 11 but not again for ray tracing (result %d)",
                    r);
      }
      UlvoScene_SetActiveArtboard(e, g.artboard);
    }
  }
  g.hasScripts = UlvoScene_ScriptCount(e) != 0;
  return prime(g, err);
}

}  // namespace

// Replaces the graphic's engine with a new, primed one. The old engine is dropped first, so that a
// loss it suffered is in the count tested next.
Status hostBuild(UlvoveGraphic& g, ErrorSink err) {
  constexpr uint32_t ceiling = ULVOVE_LOST_DEVICE_CEILING;
  dropEngine(g);
  if (uint32_t lost = process().lostDevices.load(); lost > ceiling) {
    return fail(err, ULVOVE_ERR_DEVICE,
                "the graphics card was lost %u times this session (the ceiling is %u); nothing more is drawn until "
                "the editor restarts: restart the editor",
                lost, ceiling);
  }
  g.engine = UlvoScene_CreateEngine();
  if (!g.engine) {
    return fail(err, ULVOVE_ERR_ENGINE, "ulvoscene_core could not create a host");
  }
  Status s = buildSteps(g, err);
  // After a failed build no half-prepared engine stays behind: g.engine is null, and a device lost
  // during the build has been counted.
  if (s != ULVOVE_OK) {
    dropEngine(g);
  }
  return s;
}

bool testHooksAllowed(const char* exportName) {
  const char* gate = std::getenv("ULVOVE_TEST_HOOKS");
  // Only the exact text 1 passes; a value of 10 fails at the second character.
  if (gate && gate[0] == '1' && gate[1] == '\0') {
    return true;
  }
  std::fprintf(stderr, "ulvove: %s refused: test hooks need ULVOVE_TEST_HOOKS=1 in the environment\n", exportName);
  return false;
}

namespace {

// Validates the caller's format before anything is allocated. The stated size is tested first,
// because a smaller structure could end before the bytes copied below.
Status checkFormat(const UlvoveFormat* f, ErrorSink err) {
  if (!f) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "no format");
  }
  if (f->size < sizeof(UlvoveFormat)) {
    return fail(err, ULVOVE_ERR_ARGUMENT,
                "the format says it is %u bytes; this library's UlvoveFormat is %u (ABI %d): the caller was built "
                "against another header",
                f->size, static_cast<uint32_t>(sizeof(UlvoveFormat)), ULVOVE_ABI_VERSION);
  }
  // Only the library's own 56 bytes are read, whatever the caller's size.
  UlvoveFormat c;
  std::memcpy(&c, f, sizeof c);
  auto inRate = [](int64_t v) { return v >= 1 && v <= 1000000; };
  if (!inRate(c.rate_num) || !inRate(c.rate_den) || (c.fields != 1 && c.fields != 2)) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "rate %lld/%lld with %d fields is not a video rate",
                static_cast<long long>(c.rate_num), static_cast<long long>(c.rate_den), c.fields);
  }
  if (c.take_path > 1) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "take path %d is not one Orvel uses (0 armed, 1 LOADBG)",
                static_cast<int>(c.take_path));
  }
  if (c.width == 0 || c.width > kMaxSide || c.height == 0 || c.height > kMaxSide) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "channel %ux%u is outside 1..%u", c.width, c.height, kMaxSide);
  }
  // Two fields share the rows of a frame, so an odd height could not be split equally.
  if (c.fields == 2 && c.height % 2 != 0) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "an interlaced channel needs an even height, not %u", c.height);
  }
  auto inDesign = [](float v) { return v > 0.0f && v <= 8192.0f; };  // a NaN fails
  if (!inDesign(c.design_width) || !inDesign(c.design_height)) {
    return fail(err, ULVOVE_ERR_ARGUMENT,
                "design size %gx%g is not a template size (take it from the bindings sidecar)",
                static_cast<double>(c.design_width), static_cast<double>(c.design_height));
  }
  // A known fit that is not offered gets its own status, so a host can tell it from a number that
  // means nothing, which the next test refuses.
  if (c.fit == ULVOVE_FIT_RESPONSIVE) {
    return fail(err, ULVOVE_ERR_UNSUPPORTED,
                "responsive fit (resize and re-flow, as Orvel does for a layout under the artboard) is not supported: "
                "templates are 16:9 for now, so every template is contained and centred (open it with "
                "ULVOVE_FIT_CONTAIN)");
  }
  if (c.fit != ULVOVE_FIT_CONTAIN) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "fit %d is not one this renderer knows", static_cast<int>(c.fit));
  }
  return ULVOVE_OK;
}

// Fits the design inside the channel without distortion and centres it. The smaller ratio wins: a
// 1920x1080 design in a 1440x1080 channel has ratios 1 and 0.75, is placed at 1440x810 and starts
// at row 135.
void place(UlvoveGraphic& g) {
  const UlvoveFormat& f = g.format;
  float scale = std::fmin(static_cast<float>(f.height) / f.design_height, static_cast<float>(f.width) / f.design_width);
  auto side = [](float scaled, uint32_t channel) {
    // Rounding can bring a very flat design to nothing: 8192x1 in a 1920x1080 channel has a height
    // of about 0.23, which becomes 0 and is raised to 1. The upper limit also keeps the unsigned
    // offsets below from wrapping.
    long v = std::lround(scaled);
    v = v > static_cast<long>(channel) ? static_cast<long>(channel) : v;
    return static_cast<uint32_t>(v < 1 ? 1 : v);
  };
  g.placedWidth = side(scale * f.design_width, f.width);
  g.placedHeight = side(scale * f.design_height, f.height);
  // An odd remainder puts the extra pixel on the right or bottom: 5 spare columns leave 2 before
  // and 3 after.
  g.offsetX = (f.width - g.placedWidth) / 2;
  g.offsetY = (f.height - g.placedHeight) / 2;
  g.renderScale = scale;
}

void leavePool() {
  std::lock_guard lock(process().poolMutex);
  // The count is unsigned, so going below 0 would wrap to a huge number and make the pool look
  // full.
  if (process().openCount > 0) {
    --process().openCount;
  }
}

}  // namespace

}  // namespace ulvove

using namespace ulvove;

extern "C" {

ULVOVE_API int32_t ulvove_abi_version(void) { return ULVOVE_ABI_VERSION; }

// Works in stages: check and copy the input, take a pool place, then build the engine. Failures
// before the place is taken need no cleanup beyond the unique_ptr; later ones must also give the
// place back.
ULVOVE_API int32_t ulvove_open(const uint8_t* bytes, uint32_t length, uint32_t artboard, int32_t machine,
                               int32_t view_model_instance, const UlvoveFormat* format, const UlvoveValue* values,
                               uint32_t value_count, const UlvoveSqueeze* marks, uint32_t mark_count,
                               UlvoveGraphic** out, char* errbuf, uint32_t errlen) {
  ErrorSink err{errbuf, errlen};
  if (!out || !bytes || length == 0 || (value_count && !values) || (mark_count && !marks)) {
    return fail(err, ULVOVE_ERR_ARGUMENT, "open needs the file's bytes and somewhere to put the graphic");
  }
  *out = nullptr;
  if (Status s = checkFormat(format, err); s != ULVOVE_OK) {
    return s;
  }
  std::unique_ptr<UlvoveGraphic> owned;
  bool admitted = false;
  try {
    owned = std::make_unique<UlvoveGraphic>();
    UlvoveGraphic* g = owned.get();
    // Takes only this library's size even from a larger caller structure, and the next line makes
    // the stored size agree.
    std::memcpy(&g->format, format, sizeof g->format);
    g->format.size = sizeof g->format;
    g->rateNum = g->format.rate_num;
    g->rateDen = g->format.rate_den;
    g->fields = g->format.fields;
    // Worked out in double and narrowed once at the end: 25/1 with two fields gives 1 / 50, a step
    // of 0.02 seconds.
    g->stepLength = static_cast<float>(1.0 / ((double(g->rateNum) / double(g->rateDen)) * g->fields));
    g->bytes.assign(bytes, bytes + length);
    g->artboard = artboard;
    g->requestedMachine = machine;
    g->viewModelInstance = view_model_instance;

    g->initialValues.resize(value_count);
    for (uint32_t i = 0; i < value_count; ++i) {
      if (Status s = copyValue(values[i], g->initialValues[i], err); s != ULVOVE_OK) {
        return s;
      }
    }
    for (uint32_t i = 0; i < mark_count; ++i) {
      const UlvoveSqueeze& m = marks[i];
      // The range test is written as a negated condition so that a NaN scale is refused as well.
      if (!m.text_name || !m.text_name[0] || !(m.min_scale > 0.0f && m.min_scale <= 1.0f)) {
        return fail(err, ULVOVE_ERR_ARGUMENT, "squeeze mark %u needs a text name and a minimum scale in (0, 1]", i);
      }
      g->marks.push_back({m.text_name, m.min_scale});
    }
    place(*g);
    {
      // Test and increment share one lock, so two threads cannot both take the last place. The
      // block ends before the engine is built, because a failed build closes the graphic, and that
      // locks the same mutex again.
      std::lock_guard lock(process().poolMutex);
      if (process().openCount >= process().poolCap) {
        return fail(err, ULVOVE_ERR_POOL_FULL, "%u graphics are open, the most at once is %u: close one first",
                    process().openCount, process().poolCap);
      }
      ++process().openCount;
      admitted = true;
    }
    if (Status s = hostBuild(*g, err); s != ULVOVE_OK) {
      // The pointer is released first so that ulvove_close alone frees the graphic and gives its
      // place back, once.
      ulvove_close(owned.release());
      return s;
    }
    *out = owned.release();
    return ULVOVE_OK;
  } catch (const std::bad_alloc&) {
    // The engine is dropped while the graphic that holds its pointer still exists. The admitted
    // flag then tells whether a place was taken: running out of memory while copying values must
    // not lower the count.
    if (owned) {
      dropEngine(*owned);
      owned.reset();
    }
    if (admitted) {
      leavePool();
    }
    return fail(err, ULVOVE_ERR_ENGINE, "out of memory while opening the graphic");
  }
}

// Undoes a successful open, so it may be called only once per handle; a second call would use
// freed memory and give back another graphic's place.
ULVOVE_API void ulvove_close(UlvoveGraphic* g) {
  if (!g) {
    return;
  }
  dropEngine(*g);
  delete g;
  leavePool();
}

ULVOVE_API uint32_t ulvove_pool_cap(void) {
  std::lock_guard lock(process().poolMutex);
  return process().poolCap;
}

ULVOVE_API uint32_t ulvove_pool_open(void) {
  std::lock_guard lock(process().poolMutex);
  return process().openCount;
}

// Lowering the cap closes nothing. With 5 graphics open and a cap of 2, new opens are refused
// until only 1 is left.
ULVOVE_API uint32_t ulvove_set_pool_cap(uint32_t cap) {
  std::lock_guard lock(process().poolMutex);
  if (cap == 0) {
    std::fprintf(stderr, "ulvove: a pool cap of 0 was refused; it stays %u\n", process().poolCap);
  } else if (cap > kPoolCeiling) {
    std::fprintf(stderr, "ulvove: a pool cap of %u is over the ceiling; set to %u\n", cap, kPoolCeiling);
    process().poolCap = kPoolCeiling;
  } else {
    process().poolCap = cap;
  }
  return process().poolCap;
}

ULVOVE_API uint32_t ulvove_lost_devices(void) { return process().lostDevices.load(); }

ULVOVE_API int64_t ulvove_set_seek_ceiling(UlvoveGraphic* g, int64_t steps) {
  if (!g || !g->engine) {
    return 0;
  }
  // Out-of-range requests are clamped, not refused: -5 becomes 1. The caller learns the limit in
  // force from the return value.
  g->seekCeiling = steps < 1 ? 1 : steps > kMaxSteps ? kMaxSteps : steps;
  return g->seekCeiling;
}

ULVOVE_API int64_t ulvove_set_step_budget(UlvoveGraphic* g, int64_t steps) {
  if (!g || !g->engine) {
    return 0;
  }
  g->stepBudget = steps < 1 ? 1 : steps > kMaxSteps ? kMaxSteps : steps;
  return g->stepBudget;
}

ULVOVE_API uint32_t ulvove_set_time_budget(UlvoveGraphic* g, uint32_t milliseconds) {
  if (!g || !g->engine) {
    return 0;
  }
  // A request of 10 becomes 50, and 60000 becomes 10000.
  g->timeBudgetMs = milliseconds < 50 ? 50 : milliseconds > 10000 ? 10000 : milliseconds;
  return g->timeBudgetMs;
}

}  // extern "C"
