// LoadRenderer: ulvove_graphics bound at run time by eleven exports, wrapped
// as the plug-in's Backend and Graphic.
#include "renderer.h"

#include "frame_service.h"
#include "text_util.h"

#include <ulvove_graphics.h>
#include <windows.h>

#include <cstring>

namespace ulvo::adobe {

// The frame service passes the library's statuses on as its own.
constexpr bool sameStatus(ServiceStatus ours, UlvoveStatus library) { return int32_t(ours) == int32_t(library); }
// Checked while compiling, because the classes below hand the library's numbers back untranslated.
// If a listed status is renumbered on one side, the build stops instead of one failure being
// reported as another.
static_assert(sameStatus(StatusOk, ULVOVE_OK) && sameStatus(StatusNoMachine, ULVOVE_ERR_NO_MACHINE) &&
              sameStatus(StatusPoolFull, ULVOVE_ERR_POOL_FULL) && sameStatus(StatusDevice, ULVOVE_ERR_DEVICE) &&
              sameStatus(StatusUnsupported, ULVOVE_ERR_UNSUPPORTED) && sameStatus(StatusEngine, ULVOVE_ERR_ENGINE) &&
              sameStatus(StatusPartial, ULVOVE_PARTIAL));

namespace {

// Slots take their types from the library's header, so a changed signature there shows up as a
// compile error at the calls here. They are null until bind fills them, and a backend gets this
// table only after LoadRenderer has found all eleven set, which is why the calls need no null
// tests.
struct Api {
  decltype(&ulvove_abi_version) abiVersion = nullptr;
  decltype(&ulvove_open) open = nullptr;
  decltype(&ulvove_set_timeline) setTimeline = nullptr;
  decltype(&ulvove_render_frame) renderFrame = nullptr;
  decltype(&ulvove_close) close = nullptr;
  decltype(&ulvove_set_pool_cap) setPoolCap = nullptr;
  decltype(&ulvove_set_time_budget) setTimeBudget = nullptr;
  decltype(&ulvove_timeline) timeline = nullptr;
  decltype(&ulvove_set_hold) setHold = nullptr;
  decltype(&ulvove_animation_count) animationCount = nullptr;
  decltype(&ulvove_animation_info) animationInfo = nullptr;
};

constexpr uint32_t kMessageBytes = 512;

// Receives the library's message for one call. It starts zeroed, so an untouched buffer reads as
// an empty string, and strnlen stops at 512 bytes even when the text has no terminator.
struct MessageBuffer {
  char text[kMessageBytes] = {};
  std::string str() const { return std::string(text, strnlen(text, kMessageBytes)); }
};

// Owns one open library handle and closes it on destruction. The shared table keeps the function
// pointers alive for that close even when the backend that opened the graphic is already gone.
class UlvoveGraphicImpl final : public Graphic {
 public:
  UlvoveGraphicImpl(std::shared_ptr<const Api> api, UlvoveGraphic* handle) : api_(std::move(api)), handle_(handle) {}
  ~UlvoveGraphicImpl() override {
    if (handle_) api_->close(handle_);
  }

  int32_t setTimeline(const std::vector<TimelineItem>& items, std::string& message) override {
    // The C items borrow the strings and pixels of the caller's items, so their pointers are good
    // only while those stay unchanged, here for the length of the call. Value-initialised entries
    // leave the pixel pointer null and the image sizes zero for an item without an image.
    std::vector<UlvoveTimelineItem> list(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const TimelineItem& it = items[i];
      UlvoveTimelineItem& out = list[i];
      out.step = it.step;
      out.value.path = it.path.c_str();
      out.value.type = it.kind;
      out.value.number = it.number;
      out.value.text = it.text.c_str();
      out.value.flag = it.flag ? 1 : 0;
      out.value.index = it.index;
      if (it.image) {
        out.value.pixels = it.image->pixels.data();
        out.value.image_width = it.image->width;
        out.value.image_height = it.image->height;
        // Image rows are packed at four bytes per pixel, so a width of 100 gives a stride of 400.
        out.value.image_stride = it.image->width * 4;
      }
    }
    MessageBuffer m;
    int32_t status = api_->setTimeline(handle_, list.data(), static_cast<uint32_t>(list.size()), m.text, kMessageBytes);
    message = m.str();
    return status;
  }

  int32_t setHold(int64_t frame, int64_t frames, std::string& message) override {
    MessageBuffer m;
    int32_t status = api_->setHold(handle_, frame, frames, m.text, kMessageBytes);
    message = m.str();
    return status;
  }

  int32_t timeline(TimelineFacts& facts, std::string& message) override {
    UlvoveTimeline t{};
    t.size = sizeof t;
    MessageBuffer m;
    int32_t status = api_->timeline(handle_, &t, m.text, kMessageBytes);
    message = m.str();
    // On failure facts keeps what the caller put there, so the status must be tested before it is
    // read.
    if (status == 0) {
      facts.noTimeline = false;
      facts.duration = t.duration;
      facts.durationFrames = t.duration_frames;
      facts.hasStill = t.has_still != 0;
      facts.holdFrame = t.hold_frame;
      facts.loop = static_cast<int32_t>(t.loop);
    }
    return status;
  }

  int32_t animations(std::vector<AnimationFacts>& list, std::string& message) override {
    // Emptied here and again on failure, so the caller gets either every animation or none, never
    // the first few.
    list.clear();
    message.clear();
    uint32_t count = api_->animationCount(handle_);
    for (uint32_t i = 0; i < count; ++i) {
      UlvoveAnimation a{};
      a.size = sizeof a;
      MessageBuffer m;
      int32_t status = api_->animationInfo(handle_, i, &a, m.text, kMessageBytes);
      if (status != 0) {
        list.clear();
        message = m.str();
        return status;
      }
      // Filled by position, so the order must follow the fields of AnimationFacts. Only the exact
      // value 1 counts as having a work area.
      list.push_back({a.duration, a.fps, a.has_work_area == 1, a.work_start, a.work_end, static_cast<int32_t>(a.loop),
                      a.duration_frames});
    }
    return 0;
  }

  uint32_t setTimeBudget(uint32_t ms) override { return api_->setTimeBudget(handle_, ms); }

  int32_t renderFrame(int64_t frame, uint8_t* pixels, uint64_t size, FrameFacts& facts, std::string& message) override {
    UlvoveFrameInfo info{};
    info.size = sizeof info;
    MessageBuffer m;
    // The library takes a 32-bit size. A larger buffer is reported as 0xFFFFFFFF, since a plain
    // cast would wrap: 4 GiB plus 16 bytes would become 16.
    uint32_t size32 = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    int32_t status = api_->renderFrame(handle_, frame, pixels, size32, &info, m.text, kMessageBytes);
    message = m.str();
    // Copied whatever the status is, so details such as a lost device reach the caller with a
    // failed frame as well. Fields the library doesn't write stay zero.
    facts.width = info.width;
    facts.height = info.height;
    facts.backend = info.backend;
    facts.deviceLost = info.device_lost != 0;
    facts.droppedDraws = info.dropped_draws;
    facts.stepsAdvanced = info.steps_advanced;
    facts.reprimed = info.reprimed != 0;
    facts.tracingOff = info.tracing_off != 0;
    facts.step = info.step;
    facts.stepsToGo = info.steps_to_go;
    facts.lostDevices = info.lost_devices;
    facts.lostDeviceCeiling = info.lost_device_ceiling;
    facts.settled = info.settled != 0;
    return status;
  }

 private:
  std::shared_ptr<const Api> api_;
  UlvoveGraphic* handle_;
};

// Opens graphics through the shared function table and gives each one its own reference to it, so
// backend and graphics may be destroyed in either order.
class UlvoveBackendImpl final : public Backend {
 public:
  explicit UlvoveBackendImpl(std::shared_ptr<const Api> api) : api_(std::move(api)) {}

  int32_t open(const std::vector<uint8_t>& bytes, const VideoFormat& format,
               const std::vector<TextSqueezeEntry>& squeezes, std::unique_ptr<Graphic>& graphic,
               std::string& message) override {
    UlvoveFormat f{};
    f.size = sizeof f;
    f.rate_num = format.rate.num;
    f.rate_den = format.rate.den;
    f.fields = static_cast<int32_t>(format.rate.fields);
    f.top_field_first = format.rate.topFieldFirst ? 1 : 0;
    f.width = format.width;
    f.height = format.height;
    f.design_width = format.designWidth;
    f.design_height = format.designHeight;
    f.fit = 0;
    f.take_path = format.takeByLoadBg ? 1 : 0;
    // Marks point at the texts of squeezes and are used only during the open call. An empty list
    // goes over as a null pointer with count 0.
    std::vector<UlvoveSqueeze> marks(squeezes.size());
    for (size_t i = 0; i < squeezes.size(); ++i) marks[i] = {squeezes[i].text.c_str(), squeezes[i].minScale, 0};
    UlvoveGraphic* handle = nullptr;
    MessageBuffer m;
    int32_t status = api_->open(bytes.data(), static_cast<uint32_t>(bytes.size()), format.artboard, -1, 0, &f, nullptr,
                                0, marks.empty() ? nullptr : marks.data(), static_cast<uint32_t>(marks.size()), &handle,
                                m.text, kMessageBytes);
    message = m.str();
    // The handle passes to the new object, whose destructor closes it. On failure graphic is left
    // as the caller passed it.
    if (status == 0) graphic = std::make_unique<UlvoveGraphicImpl>(api_, handle);
    return status;
  }

  uint32_t setPoolCap(uint32_t cap) override { return api_->setPoolCap(cap); }

 private:
  std::shared_ptr<const Api> api_;
};

template <class F>
void bind(HMODULE module, const char* name, F& slot) {
  // GetProcAddress gives null for a name the library doesn't export. That null is stored without
  // complaint here and tested by LoadRenderer once all names are bound.
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// Converts the path, loads the library, binds the calls and then checks them before building a
// backend. Each failure sets error to a text for the user and returns null; on success error is
// left untouched.
std::shared_ptr<Backend> LoadRenderer(const std::string& path, std::string& error) {
  std::wstring widePath;
  if (path.empty() || !Utf8ToUtf16Strict(path, widePath)) {
    error = "the renderer's path is not valid UTF-8";
    return nullptr;
  }
  // Never unloaded: graphics and the process outlive any point where that would be safe.
  HMODULE module = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    error = "the Ulvo renderer is not installed (" + path + ")";
    return nullptr;
  }
  auto api = std::make_shared<Api>();
  bind(module, "ulvove_abi_version", api->abiVersion);
  bind(module, "ulvove_open", api->open);
  bind(module, "ulvove_set_timeline", api->setTimeline);
  bind(module, "ulvove_render_frame", api->renderFrame);
  bind(module, "ulvove_close", api->close);
  bind(module, "ulvove_set_pool_cap", api->setPoolCap);
  bind(module, "ulvove_set_time_budget", api->setTimeBudget);
  bind(module, "ulvove_timeline", api->timeline);
  bind(module, "ulvove_set_hold", api->setHold);
  bind(module, "ulvove_animation_count", api->animationCount);
  bind(module, "ulvove_animation_info", api->animationInfo);
  static const char kMissing[] = "the Ulvo renderer is missing calls this effect needs (wrong version)";
  // Tested before the other slots because it is called next. The rest are checked only once the
  // ABI is known to be 3, so a library of another ABI that also lacks some calls is reported by
  // its version number, which says more than missing calls would.
  if (!api->abiVersion) {
    error = kMissing;
    return nullptr;
  }
  int32_t abi = api->abiVersion();
  if (abi != 3) {
    error = "the Ulvo renderer is the wrong version (ABI " + std::to_string(abi) + ", this effect needs 3)";
    return nullptr;
  }
  if (!api->open || !api->setTimeline || !api->renderFrame || !api->close || !api->setPoolCap || !api->setTimeBudget ||
      !api->timeline || !api->setHold || !api->animationCount || !api->animationInfo) {
    error = kMissing;
    return nullptr;
  }
  // The table moves into the backend, and from here on only the backend and its graphics hold it.
  return std::make_shared<UlvoveBackendImpl>(std::move(api));
}

}  // namespace ulvo::adobe
