/*
 * Plays the host application for an effect module: it supplies memory handles, parameters, suites
 * and clip times and calls the module's entry point. Tests set fields on EffectHost, a command
 * turns them into PF_InData, and the plug-in calls back through the function pointers in it.
 * Callbacks that receive effect_ref find their host through it, while suite functions without it
 * use a thread-local pointer set before each call. Handles live in one process-wide map. The
 * parameter list has to be built before a test or render indexes it. LoadedPlugin supplies the
 * entry point from a private copy of the module.
 */
#include "test_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace ulvo::adobe::testing {

namespace {

// A handle is the address of the data member, so a block must not move once its handle is given
// out. The map therefore owns blocks through unique_ptr, and rehousing the pointer leaves the
// block in place.
struct HandleBlock {
  uint64_t size;
  std::vector<uint8_t> bytes;
  void* data;  // the handle points here
};

// Guards the map, not the bytes inside the blocks; callers on several threads have to keep those
// apart themselves.
std::mutex handlesMutex;
std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles;

// The pointer is used after the mutex is released, so it is good only until the handle is disposed
// of. An unknown or null handle gives null.
HandleBlock* blockOf(PF_Handle h) {
  std::lock_guard lock(handlesMutex);
  auto it = handles.find(h);
  return it == handles.end() ? nullptr : it->second.get();
}
// The lock callback receives no host, so this names the one whose failLocks counts: the one built
// last. It is atomic because render threads read it.
std::atomic<EffectHost*> lockFailer{nullptr};

void* lockHandle(PF_Handle h) {
  if (EffectHost* host = lockFailer.load(); host && host->failLocks) return nullptr;
  return *h;
}
void unlockHandle(PF_Handle) {}
uint64_t handleSize(PF_Handle h) {
  HandleBlock* block = blockOf(h);
  return block ? block->size : 0;
}

// The signature carries no buffer size, so output is cut at 256 bytes including the terminator,
// and callers need that much room for long text. The result is the uncut length, as with
// vsnprintf.
int hostSprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, 256, format, args);
  va_end(args);
  return n;
}

// Reports success with a null pointer, whichever kind of data is asked for.
PF_Err platformData(PF_ProgPtr, A_long, void* data) {
  *static_cast<void**>(data) = nullptr;
  return PF_Err_NONE;
}

// One per thread, because renders run on several threads at once and each sets it before entering
// the plug-in. It is null on a thread that has not come in through a host.
thread_local EffectHost* currentHost = nullptr;

// The plug-in is handed pointers to these tables, so they have static storage and outlive the host
// that filled them in.
PF_ParamUtilsSuite3 paramUtils{};
PF_UtilitySuite4 utility{};
PrSDKSequenceInfoSuite1 sequenceInfo{};

}  // namespace

// A view and not a copy: the plug-in writes straight into argb, so the image must stay alive and
// keep its size while the layer is in use. Rows have no padding.
PF_LayerDef Image::layer() {
  PF_LayerDef l{};
  l.data = reinterpret_cast<PF_Pixel*>(argb.data());
  l.rowbytes = width * 4;
  l.width = width;
  l.height = height;
  return l;
}

Image solid(int width, int height, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (size_t i = 0; i < image.argb.size(); i += 4) {
    image.argb[i] = a;
    image.argb[i + 1] = r;
    image.argb[i + 2] = g;
    image.argb[i + 3] = b;
  }
  return image;
}

PF_Handle EffectHost::newHandle(uint64_t size) {
  // The spare byte gives even an empty handle a real data pointer. It is not part of the reported
  // size.
  auto block = std::make_unique<HandleBlock>(HandleBlock{size, std::vector<uint8_t>(size + 1), nullptr});
  block->data = block->bytes.data();
  PF_Handle h = &block->data;
  std::lock_guard lock(handlesMutex);
  handles.emplace(h, std::move(block));
  return h;
}

void EffectHost::disposeHandle(PF_Handle h) {
  std::lock_guard lock(handlesMutex);
  handles.erase(h);
}

// Counts the handles of the whole process, so a test should compare two readings and not expect
// zero.
size_t EffectHost::liveHandles() {
  std::lock_guard lock(handlesMutex);
  return handles.size();
}

EffectHost::EffectHost(EffectMainFn main) : main_(main) {
  utils_.host_new_handle = newHandle;
  utils_.host_lock_handle = lockHandle;
  utils_.host_unlock_handle = unlockHandle;
  utils_.host_dispose_handle = disposeHandle;
  utils_.host_get_handle_size = handleSize;
  utils_.get_platform_data = platformData;
  utils_.ansi.sprintf = hostSprintf;
  basic_.AcquireSuite = acquireSuite;
  basic_.ReleaseSuite = releaseSuite;
  paramUtils.PF_UpdateParamUI = updateParamUi;
  utility.GetContainingTimelineID = [](PF_ProgPtr, PF_TimelineID* id) -> PF_Err {
    *id = 7;
    return PF_Err_NONE;
  };
  // Gets no effect reference, so the size comes from the host that entered on this thread; without
  // one the rectangle is empty.
  sequenceInfo.GetFrameRect = [](PF_TimelineID, prRect* rect) {
    EffectHost* host = currentHost;
    *rect = {0, 0, host ? host->sequenceWidth : 0, host ? host->sequenceHeight : 0};
    return 0;
  };
  sequenceInfo.GetPixelAspectRatio = [](PF_TimelineID, uint32_t* n, uint32_t* d) {
    *n = *d = 1;
    return 0;
  };
  lockFailer = this;
}

EffectHost::~EffectHost() { lockFailer = nullptr; }

// Reads the text behind the 8-byte header without checking the magic. The stored length is limited
// to what the block holds: 18 bytes with length 10 give ten characters, 9 bytes with length 9 give
// one.
std::string EffectHost::arbText(int32_t index) {
  HandleBlock* block = blockOf(params.at(index).u.arb_d.value);
  if (!block) return {};
  const uint8_t* p = static_cast<const uint8_t*>(block->data);
  if (block->size < 8) return {};
  uint32_t n = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
  return std::string(reinterpret_cast<const char*>(p + 8), std::min<uint64_t>(n, block->size - 8));
}

// Writes the same layout as the plug-in's flat form. The length is copied as it lies in memory,
// which matches arbText on a little-endian machine. A new handle replaces the old one, so copies
// of the old one no longer show the current value.
void EffectHost::setArbText(int32_t index, const std::string& text) {
  PF_Handle h = newHandle(text.size() + 8);
  auto* p = static_cast<uint8_t*>(*h);
  std::memcpy(p, "UGT1", 4);
  uint32_t n = static_cast<uint32_t>(text.size());
  std::memcpy(p + 4, &n, 4);
  std::memcpy(p + 8, text.data(), text.size());
  params.at(index).u.arb_d.value = h;
}

// Turns a frame number into host time by multiplying with frameDuration; checkout divides by the
// step to get the frame back.
PF_InData EffectHost::inData(int64_t frame) {
  PF_InData in{};
  in.inter.checkout_param = checkout;
  in.inter.checkin_param = checkin;
  in.inter.add_param = addParam;
  in.inter.abort = abort;
  in.utils = &utils_;
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
  in.appl_id = static_cast<A_long>(appId);
  // Host times are 32-bit; a test's large durations are clamped rather than wrapped.
  auto time32 = [](int64_t t) { return static_cast<A_long>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)); };
  in.current_time = time32(frame * frameDuration);
  in.time_step = frameDuration;
  in.local_time_step = frameDuration;
  // Widened before multiplying: 100 frames of 10^8 make 10^10, which is then clamped to
  // 2147483647.
  in.total_time = time32(int64_t(clipFrames) * frameDuration);
  in.time_scale = static_cast<A_u_long>(timeScale);
  in.width = layerWidth;
  in.height = layerHeight;
  in.downsample_x = downsample;
  in.downsample_y = downsample;
  in.pixel_aspect_ratio = pixelAspect;
  in.pica_basicP = &basic_;
  return in;
}

PF_Err EffectHost::command(PF_Cmd cmd, void* extra) {
  PF_InData in = inData(0);
  PF_OutData out{};
  std::vector<PF_ParamDef*> list;
  // The pointers are collected anew for each command, since addParam can make the vector move its
  // elements.
  for (PF_ParamDef& p : params) list.push_back(&p);
  currentHost = this;
  // Before paramsSetup there are no parameters, and the plug-in gets a null list.
  PF_Err e = main_(cmd, &in, &out, list.empty() ? nullptr : list.data(), nullptr, extra);
  lastOut = out;
  return e;
}

// Prepares the same data as a command but passes it to body instead of the entry point, so reading
// code can run without a module. The references end with the call and must not be kept.
void EffectHost::withCommandData(int64_t frame,
                                 const std::function<void(PF_InData&, PF_OutData&, PF_ParamDef**)>& body) {
  PF_InData in = inData(frame);
  PF_OutData out{};
  std::vector<PF_ParamDef*> list;
  for (PF_ParamDef& p : params) list.push_back(&p);
  currentHost = this;
  body(in, out, list.data());
  lastOut = out;
}

PF_Err EffectHost::paramsSetup() {
  params.clear();
  // The host supplies index 0 itself, so the first parameter the plug-in adds gets index 1.
  // Clearing the list first lets setup be repeated.
  params.emplace_back();  // the input layer
  std::memset(&params[0], 0, sizeof(PF_ParamDef));
  return command(PF_Cmd_PARAMS_SETUP);
}

PF_Err EffectHost::userChanged(int32_t index) {
  PF_UserChangedParamExtra extra{index};
  return command(PF_Cmd_USER_CHANGED_PARAM, &extra);
}

PF_Err EffectHost::frameSetup(PF_OutData& out) {
  PF_InData in = inData(0);
  out = PF_OutData{};
  std::vector<PF_ParamDef*> list;
  for (PF_ParamDef& p : params) list.push_back(&p);
  currentHost = this;
  return main_(PF_Cmd_FRAME_SETUP, &in, &out, list.data(), nullptr, nullptr);
}

// Works on local copies and leaves lastOut alone, so several threads can render through one host
// as long as no test changes params meanwhile. Without an input image the layer stays zeroed.
PF_Err EffectHost::render(int64_t frame, Image& output, Image* input) {
  PF_InData in = inData(frame);
  PF_OutData out{};
  // Each render gets its own copy of the definitions, as the host hands them in.
  std::vector<PF_ParamDef> copies = params;
  if (input) copies[0].u.ld = input->layer();
  std::vector<PF_ParamDef*> list;
  for (PF_ParamDef& p : copies) list.push_back(&p);
  PF_LayerDef layer = output.layer();
  currentHost = this;
  return main_(PF_Cmd_RENDER, &in, &out, list.data(), &layer, nullptr);
}

// Copies the definition and then, if the parameter has keys, replaces its value with the one at
// the requested time. Keys suit popups and sliders only, as the value is written to one of those
// two fields.
PF_Err EffectHost::checkout(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long, PF_ParamDef* out) {
  EffectHost* host = of(ref);
  ++host->checkouts_;
  if (index < 0 || static_cast<size_t>(index) >= host->params.size()) return PF_Err_INVALID_INDEX;
  std::lock_guard lock(host->mutex_);
  *out = host->params[index];
  auto k = host->keys.find(index);
  if (k == host->keys.end() || k->second.empty()) return PF_Err_NONE;
  int64_t frame = step > 0 ? time / step : 0;
  const auto& track = k->second;
  // Finds the first key after the frame. Before the first key its value applies, after the last
  // key that one holds. A slider with keys 0 at 0 and 10 at 10 gives 0 + 10 * 4 / 10 = 4 at frame
  // 4.
  auto after = track.upper_bound(frame);
  double value;
  if (after == track.begin()) {
    value = after->second;
  } else {
    auto before = std::prev(after);
    value = before->second;
    // Sliders interpolate linearly between keys; popups hold.
    if (out->param_type == PF_Param_FLOAT_SLIDER && after != track.end())
      value += (after->second - before->second) * double(frame - before->first) / double(after->first - before->first);
  }
  if (out->param_type == PF_Param_POPUP)
    out->u.pd.value = static_cast<A_long>(value);
  else
    out->u.fs_d.value = value;
  return PF_Err_NONE;
}

PF_Err EffectHost::checkin(PF_ProgPtr, PF_ParamDef*) { return PF_Err_NONE; }

// Ignores the index and appends, so parameters are numbered in the order they are added. Arbitrary
// data starts out with value and default sharing one handle.
PF_Err EffectHost::addParam(PF_ProgPtr ref, PF_ParamIndex, PF_ParamDef* def) {
  EffectHost* host = of(ref);
  host->params.push_back(*def);
  PF_ParamDef& p = host->params.back();
  if (p.param_type == PF_Param_ARBITRARY_DATA) p.u.arb_d.value = p.u.arb_d.dephault;
  return PF_Err_NONE;
}

// With abortAfter at 2 the first two questions are answered with go on and the third with cancel.
// The count is not reset here, so it runs across renders.
PF_Err EffectHost::abort(PF_ProgPtr ref) {
  EffectHost* host = of(ref);
  int asked = host->aborts++;
  int after = host->abortAfter.load();
  return after >= 0 && asked >= after ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

// Name and version must both match. The two Premiere suites exist only under its application id,
// so a plug-in elsewhere has to cope with the refusal, which leaves the suite pointer unwritten.
int32_t EffectHost::acquireSuite(const char* name, int32_t version, const void** suite) {
  EffectHost* host = currentHost;
  if (!std::strcmp(name, kPFParamUtilsSuite) && version == 3)
    *suite = &paramUtils;
  else if (!std::strcmp(name, kPFUtilitySuite) && version == 4 && host && host->appId == 0x50724D72u)
    *suite = &utility;
  else if (!std::strcmp(name, kPrSDKSequenceInfoSuite) && version == 1 && host && host->appId == 0x50724D72u)
    *suite = &sequenceInfo;
  else
    return 1;
  return 0;
}

int32_t EffectHost::releaseSuite(const char*, int32_t) { return 0; }

PF_Err EffectHost::updateParamUi(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  EffectHost* host = of(ref);
  // Refuses before anything is recorded, so a rejected update changes neither uiUpdates nor
  // params. For the chosen parameter only a popup with at most refuseMenusAbove entries passes.
  if (index == host->refuseUiUpdatesOf &&
      (def->param_type != PF_Param_POPUP || def->u.pd.num_choices > host->refuseMenusAbove))
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  host->uiUpdates.emplace_back(index, *def);
  host->params.at(index) = *def;
  return PF_Err_NONE;
}

// The loader returns the existing module when the same file is opened again. A copy in a new
// folder gives each instance its own globals and lets it find only the renderer placed beside it.
LoadedPlugin::LoadedPlugin(const std::string& variant) {
  namespace fs = std::filesystem;
  static std::atomic<int> counter{0};
  fs::path bin(ULVO_TEST_BIN_DIR);
  folder = (fs::temp_directory_path() / ("ulvo-plugin-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
               .string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(bin / "Ulvo Graphic.so", fs::path(folder) / "Ulvo Graphic.so");
  if (variant == "ulvove" || variant == "real") {
    // The real ulvove_graphics, over the video-editor library's fake engine
    // or over the real engine.
    for (const char* name : {"libulvove_graphics.so", "libulvoscene_core.so"})
      fs::copy_file(variant == "real" ? bin / name : bin / "ve-fake" / name, fs::path(folder) / name);
  } else if (!variant.empty()) {
    fs::copy_file(bin / ("fake-ulvove-" + variant) / "ulvove_graphics.so", fs::path(folder) / "ulvove_graphics.so");
  }
  // Unresolved symbols fail here and not in the middle of a test, and the module's symbols stay
  // hidden from later loads.
  module = dlopen((fs::path(folder) / "Ulvo Graphic.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(dlerror());
  main = reinterpret_cast<EffectMainFn>(dlsym(module, "EffectMain"));
}

// Releases only the reference that set or get took. Removing the files is possible while they are
// loaded, because the system keeps mapped files until they are unmapped.
LoadedPlugin::~LoadedPlugin() {
  if (fake) dlclose(fake);
  // The plug-in never unloads its renderer; the module stays loaded too.
  std::filesystem::remove_all(folder);
}

// Asks for the library only if it is already loaded, so that the test reaches the plug-in's own
// instance. The plug-in must have loaded its renderer first, which is why tests run globalSetup
// before this.
void LoadedPlugin::set(const char* key, long long value) {
  if (!fake) fake = dlopen((folder + "/ulvove_graphics.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto fn = reinterpret_cast<void (*)(const char*, long long)>(dlsym(fake, "fake_ulvove_set"));
  fn(key, value);
}

long long LoadedPlugin::get(const char* key) {
  if (!fake) fake = dlopen((folder + "/ulvove_graphics.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto fn = reinterpret_cast<long long (*)(const char*)>(dlsym(fake, "fake_ulvove_get"));
  return fn(key);
}

}  // namespace ulvo::adobe::testing
