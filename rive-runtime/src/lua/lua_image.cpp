// `Image`, the image sampler made by `ImageSampler`, `Blob`, and the
// Context's decodeImage. Names are matched exactly through the user atoms.
#include <cstring>
#include <vector>

#include "atoms.hpp"
#include "gpu/lua_gpu.hpp"
#include "lua_assets.hpp"
#include "lua_promise.hpp"
#include "work_queue.h"

namespace rive::lua {
namespace {
// A record whose image is null still answers: its width and height read as 0 instead of raising.
int imageIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedImage>(L, 1, kImage, "Image");
  const int16_t key = indexKeyAtom(L);
  const RenderImage* image = self->image.get();
  switch (key) {
    case atom("width"):
      lua_pushinteger(L, image != nullptr ? image->width() : 0);
      return 1;
    case atom("height"):
      lua_pushinteger(L, image != nullptr ? image->height() : 0);
      return 1;
    default:
      break;
  }
  // `view` is matched by its text and not by an atom, and it yields a function to call where the
  // other keys yield a value. indexKeyAtom has already insisted on a string, so lua_tostring
  // cannot be null here.
  if (std::strcmp(lua_tostring(L, 2), "view") == 0) {
    lua_pushcfunction(L, imageView, "view");
    return 1;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Image");
}

// The wrap or filter value of the name at `index`, tested after all three
// arguments were found to be strings.
uint8_t samplerValue(lua_State* L, int index, bool wrap) {
  int which = -1;
  const char* text = lua_tostringatom(L, index, &which);
  // The numbers returned are cast straight to ImageWrap or ImageFilter by makeImageSampler, so
  // they must stay equal to the values of those enums.
  if (wrap) {
    if (which == atom("clamp")) return 0;
    if (which == atom("repeat")) return 1;
    if (which == atom("mirror")) return 2;
    luaL_error(L, "'%s' is not a valid ImageWrap", text);
  }
  if (which == atom("bilinear")) return 0;
  if (which == atom("nearest")) return 1;
  luaL_error(L, "'%s' is not a valid ImageFilter", text);
}

int makeImageSampler(lua_State* L) {
  // Types are checked for all three arguments before a name is looked up: ("bogus", 1, "nearest")
  // fails with the type error for argument 2, not with the bad wrap name.
  for (int i = 1; i <= 3; ++i)
    if (lua_type(L, i) != LUA_TSTRING) luaL_typeerrorL(L, i, "string");
  ImageSampler sampler;
  sampler.wrapX = ImageWrap(samplerValue(L, 1, true));
  sampler.wrapY = ImageWrap(samplerValue(L, 2, true));
  sampler.filter = ImageFilter(samplerValue(L, 3, false));
  *newRecord<ImageSampler>(L, kImageSampler) = sampler;
  return 1;
}

int blobIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedBlob>(L, 1, kBlob, "Blob");
  const int16_t key = indexKeyAtom(L);
  const BlobAsset* blob = self->blob.get();
  // Without an asset every string key gives no result, even one that would otherwise be an invalid
  // index.
  if (blob == nullptr) return 0;
  switch (key) {
    case atom("data"): {
      const Span<const uint8_t> bytes = blob->bytes();
      // An empty blob has no `data` at all, while its `size` still reads 0.
      if (bytes.empty()) return 0;
      // Each read of `data` makes a fresh buffer, so what a script writes into it does not reach
      // the asset, and reading it in a loop copies the bytes every time.
      void* copy = lua_newbuffer(L, bytes.size());
      std::memcpy(copy, bytes.data(), bytes.size());
      return 1;
    }
    case atom("name"):
      lua_pushlstring(L, blob->name().data(), blob->name().size());
      return 1;
    case atom("size"):
      lua_pushnumber(L, double(blob->bytes().size()));
      return 1;
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Blob");
}
// Decodes a script's bytes when the engine pumps its work, then settles the
// script's promise there, never inside a script call. Shared by the queue
// and the promise's cancel closure.
class ImageDecodeTask : public WorkTask {
 public:
  // The bytes are copied because the script may overwrite its buffer, or Luau may collect it,
  // before the work runs.
  ImageDecodeTask(const uint8_t* bytes, size_t size, ScriptingContext::ImageDecoder decoder, lua_State* L, int promise)
      : m_bytes(bytes, bytes + size), m_decoder(decoder), m_state(L), m_promise(promise) {}

  bool run() override {
    // The decoder must deliver four bytes per pixel: a 2 by 3 image needs exactly 24. Widening the
    // width first makes the product 64-bit; in 32 bits 65536 by 65536 would wrap to 0 and match an
    // empty result.
    if (m_decoder == nullptr || !m_decoder(m_bytes.data(), m_bytes.size(), m_pixels, m_width, m_height) ||
        m_pixels.size() != uint64_t(m_width) * m_height * 4) {
      m_pixels = {};
      errorText = "failed to decode image data";
      return false;
    }
    return true;
  }

  void completed() override {
    // The encoded bytes are released before settle allocates the script's copy of the pixels.
    m_bytes = {};
    settle(true);
  }
  void failed(const std::string&) override { settle(false); }
  // The state may be going away: nothing of Luau is touched.
  void cancelled() override {
    // A null state with a promise of -1 means that there is nothing left to settle; settle tests
    // for both and returns.
    m_state = nullptr;
    m_promise = -1;
  }

  // Called by the cancel closure: the promise reference is released there.
  void forget() { cancelled(); }

 private:
  // The promise settles inside a bounded, protected call: the result's
  // buffer may exceed the VM's memory and the handlers are script code.
  void settle(bool decoded) {
    lua_State* L = m_state;
    const int promise = m_promise;
    // The state and reference were copied to locals above, so the fields can be cleared before any
    // script code runs, and a second settle does nothing.
    cancelled();
    if (L == nullptr || promise < 0) return;
    // Room for the function, the task and the promise.
    lua_rawcheckstack(L, 3);
    lua_pushcfunction(L, decoded ? resolveDecoded : rejectDecoded, nullptr);
    lua_pushlightuserdata(L, this);
    lua_getref(L, promise);
    // The promise is on the stack now, which keeps it alive through the call, so its reference can
    // be released whatever the outcome.
    lua_unref(L, promise);
    ScriptingContext* context = ScriptingContext::of(L);
    const int status = context != nullptr ? context->callScript(L, nullptr, 2, 0) : lua_pcall(L, 2, 0, 0);
    // A failed call leaves its error value behind; popping it keeps the main thread's stack level.
    if (status != LUA_OK) lua_pop(L, 1);
    m_pixels = {};
  }

  // Runs as the protected function of settle, with the task as argument 1 and the promise as
  // argument 2. A promise that is no longer pending is left as it is.
  static int resolveDecoded(lua_State* L) {
    auto* task = static_cast<ImageDecodeTask*>(lua_tolightuserdata(L, 1));
    ScriptedPromise* promise = toPromise(L, 2);
    if (promise == nullptr || !promise->pending()) return 0;
    lua_createtable(L, 0, 3);
    void* data = lua_newbuffer(L, task->m_pixels.size());
    // An empty pixel vector may have a null data pointer, which must not be handed to memcpy.
    if (!task->m_pixels.empty()) std::memcpy(data, task->m_pixels.data(), task->m_pixels.size());
    lua_setfield(L, -2, "data");
    lua_pushnumber(L, task->m_width);
    lua_setfield(L, -2, "width");
    lua_pushnumber(L, task->m_height);
    lua_setfield(L, -2, "height");
    // The top is the result table, at index 3 above the two arguments.
    promise->resolve(L, lua_gettop(L));
    return 0;
  }

  // Mirrors resolveDecoded, but passes on the text that run left in errorText; the message given
  // to failed is not used.
  static int rejectDecoded(lua_State* L) {
    auto* task = static_cast<ImageDecodeTask*>(lua_tolightuserdata(L, 1));
    ScriptedPromise* promise = toPromise(L, 2);
    if (promise == nullptr || !promise->pending()) return 0;
    lua_pushlstring(L, task->errorText.data(), task->errorText.size());
    promise->reject(L, lua_gettop(L));
    return 0;
  }

  std::vector<uint8_t> m_bytes;
  ScriptingContext::ImageDecoder m_decoder;
  lua_State* m_state;
  int m_promise;
  std::vector<uint8_t> m_pixels;
  uint32_t m_width = 0, m_height = 0;
};

// The cancel closure's hold on its task.
void dropTask(void* memory) { (*static_cast<ImageDecodeTask**>(memory))->unref(); }

// Upvalues: the task's holder and the promise reference.
int cancelDecode(lua_State* L) {
  auto* task = *static_cast<ImageDecodeTask**>(lua_touserdata(L, lua_upvalueindex(1)));
  const int promise = int(lua_tointeger(L, lua_upvalueindex(2)));
  task->cancelFlag.store(1);
  // If the queue still finishes the task after this, settle finds no state and leaves the promise
  // alone.
  task->forget();
  if (promise >= 0) lua_unref(L, promise);
  return 0;
}
}  // namespace

// Returns a promise at once and leaves the decoding to the work queue. Argument 1 is the receiver,
// so the buffer is argument 2; an empty buffer or a missing context raises an error instead of
// rejecting.
int decodeImage(lua_State* L) {
  size_t size = 0;
  const void* bytes = luaL_checkbuffer(L, 2, &size);
  if (size == 0) luaL_error(L, "decodeImage: empty buffer");
  ScriptingContext* context = ScriptingContext::of(L);
  if (context == nullptr) luaL_error(L, "decodeImage: no scripting context");
  WorkQueue* queue = context->workQueue();
  ScriptedPromise* promise = pushPromise(L);
  // Luau's lua_ref does not pop its value, so the copy is popped by hand and the promise itself
  // stays on the stack as the return value.
  lua_pushvalue(L, -1);
  const int promiseRef = lua_ref(L, -1);
  lua_pop(L, 1);
  // The task keeps the main thread, since the coroutine calling this may be finished and collected
  // before the work completes.
  auto* task = new ImageDecodeTask(static_cast<const uint8_t*>(bytes), size, context->imageDecoder, lua_mainthread(L),
                                   promiseRef);
  task->targetKey = context->workOwner();
  task->ref();  // the cancel closure's
  *static_cast<ImageDecodeTask**>(lua_newuserdatadtor(L, sizeof(ImageDecodeTask*), dropTask)) = task;
  queue->enqueue(WorkTaskRef::adopt(task));
  // The task's holder is still on the stack below this number, so the closure takes both in the
  // order in which cancelDecode reads its upvalues.
  lua_pushinteger(L, promiseRef);
  lua_pushcclosure(L, cancelDecode, "decodeImage.cancel", 2);
  // Popping the closure afterwards leaves the promise on top again for the return.
  promise->onCancel = lua_ref(L, -1);
  lua_pop(L, 1);
  return 1;
}

void pushImage(lua_State* L, rcp<RenderImage> image) {
  newRecord<ScriptedImage>(L, kImage, ScriptedImage{std::move(image), nullptr, nullptr});
}

// The record holds the canvas together with its image, so the canvas lives at least as long as the
// script's value.
void pushCanvasImage(lua_State* L, rcp<RenderImage> image, rcp<gpu::RenderCanvas> canvas) {
  newRecord<ScriptedImage>(L, kImage, ScriptedImage{std::move(image), std::move(canvas), nullptr});
}

void pushBlob(lua_State* L, rcp<BlobAsset> blob) { newRecord<ScriptedBlob>(L, kBlob, ScriptedBlob{std::move(blob)}); }

// Returns a copy, so the caller does not depend on the userdata staying alive.
ImageSampler checkImageSampler(lua_State* L, int index) {
  return *checkRecord<ImageSampler>(L, index, kImageSampler, "ImageSampler");
}

// The records of both types registered here hold counted references, so each needs its destructor
// to release them when Luau collects the userdata.
int openImageTypes(lua_State* L) {
  registerType(L, "Image", kImage, destroyRecord<ScriptedImage>, {{"__index", imageIndex}});
  lua_pushcfunction(L, makeImageSampler, "ImageSampler");
  lua_setglobal(L, "ImageSampler");
  registerType(L, "Blob", kBlob, destroyRecord<ScriptedBlob>, {{"__index", blobIndex}});
  return 0;
}
}  // namespace rive::lua
