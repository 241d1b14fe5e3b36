// Image decodes asked for by a script: a work task decodes the bytes on the
// pumping thread, and the result reaches the module when the VM is not inside
// a call.
#include "wasm_scripting_vm.h"

#include "work_queue.h"

#include <atomic>
#include <cstring>

namespace rive {

namespace {
std::atomic<WasmImageDecoder> gDecoder{nullptr};
}

void setWasmImageDecoder(WasmImageDecoder decoder) { gDecoder = decoder; }

class WasmImageDecodeTask : public WorkTask {
 public:
  WasmImageDecodeTask(const uint8_t* bytes, size_t size, WasmScriptingVM* vm, int32_t requestId)
      : m_bytes(bytes, bytes + size), m_vm(vm), m_requestId(requestId) {}

  bool run() override {
    m_pixels.clear();
    // Loaded once, so the null test and the call use the same pointer even if another thread sets
    // a decoder in between.
    WasmImageDecoder decode = gDecoder.load();
    if (!decode || !decode(m_bytes.data(), m_bytes.size(), m_pixels, m_width, m_height)) {
      // A decoder that fails may have left part of its output behind.
      m_pixels.clear();
      errorText = "failed to decode image data";
      return false;
    }
    return true;
  }
  void completed() override {
    // The pixels are lent only for this call, and their size counts four bytes a pixel: a 2 by 3
    // image passes 24.
    if (m_vm)
      m_vm->imageDecoded(m_requestId, int32_t(m_width), int32_t(m_height), m_pixels.data(),
                         uint32_t(m_width * m_height * 4));
    // When delivery was postponed, the pending map still keeps this task alive, so its buffers are
    // freed here rather than with it.
    m_pixels = {};
    m_bytes = {};
  }
  void failed(const std::string& error) override {
    if (m_vm) m_vm->imageDecodeFailed(m_requestId, error);
  }
  void cancelled() override { m_vm = nullptr; }

 private:
  std::vector<uint8_t> m_bytes;
  WasmScriptingVM* m_vm;
  int32_t m_requestId;
  std::vector<uint8_t> m_pixels;
  uint32_t m_width = 0, m_height = 0;
};

void WasmScriptingVM::queueImageDecode(const uint8_t* bytes, size_t size, int32_t requestId) {
  if (!workTargetKey) workTargetKey = newWorkOwner();
  auto* task = new WasmImageDecodeTask(bytes, size, this, requestId);
  task->targetKey = workTargetKey;
  task->ref();  // the pending map's reference
  // try_emplace leaves an existing entry untouched, so for a repeated id the old task's reference
  // is dropped by hand before the new task takes its place.
  auto [it, inserted] = pendingDecodes.try_emplace(requestId, task);
  if (!inserted) {
    it->second->unref();
    it->second = task;
  }
  WorkQueue::instance()->enqueue(WorkTaskRef::adopt(task));
}

void WasmScriptingVM::cancelImageDecode(int32_t requestId) {
  auto it = pendingDecodes.find(requestId);
  if (it == pendingDecodes.end()) return;
  // The flag is set first because dropping the map's reference may free the task.
  it->second->cancelFlag.store(1);
  takePendingDecode(requestId);
}

void WasmScriptingVM::releasePendingDecodes() {
  for (auto& [id, task] : pendingDecodes) task->unref();
  pendingDecodes.clear();
}

// A result is delivered once per pending id; false when the id was released
// or replaced meanwhile.
bool WasmScriptingVM::takePendingDecode(int32_t requestId) {
  auto it = pendingDecodes.find(requestId);
  if (it == pendingDecodes.end()) return false;
  it->second->unref();
  pendingDecodes.erase(it);
  return true;
}

void WasmScriptingVM::imageDecoded(int32_t requestId, int32_t width, int32_t height, const uint8_t* pixels,
                                   uint32_t byteCount) {
  // Inside a call the result is not delivered but posted for later. The pixels are copied because
  // the task clears its buffer as soon as this returns.
  if (callDepth != 0) {
    std::vector<uint8_t> copy(pixels, pixels + byteCount);
    postCompletion([this, requestId, width, height, copy = std::move(copy)] {
      imageDecoded(requestId, width, height, copy.data(), uint32_t(copy.size()));
    });
    return;
  }
  // The entry is taken even when the VM is not ready, so a result that cannot be delivered still
  // leaves nothing pending.
  if (!takePendingDecode(requestId) || !isReady()) return;
  DecodedImageResult r;
  r.ok = true;
  r.requestId = requestId;
  r.width = width;
  r.height = height;
  r.pixels = pixels;
  r.byteCount = byteCount;
  deliverDecodedImage(r);
}

void WasmScriptingVM::imageDecodeFailed(int32_t requestId, const std::string& text) {
  if (callDepth != 0) {
    postCompletion([this, requestId, text] { imageDecodeFailed(requestId, text); });
    return;
  }
  if (!takePendingDecode(requestId) || !isReady()) return;
  DecodedImageResult r;
  r.requestId = requestId;
  r.message = text;
  deliverDecodedImage(r);
}

void WasmScriptingVM::deliverDecodedImage(const DecodedImageResult& r) {
  if (r.ok) {
    uint32_t buffer = 0;
    uint32_t args[2] = {luauState, r.byteCount};
    // A buffer from host_image_buffer stays with the module, while one from malloc is freed after
    // the call. malloc is tried only when that export did not run; if it ran and gave 0, the
    // allocation counts as failed.
    bool own = callExport("host_image_buffer", 2, args, &buffer) == kExportRan;
    if (!own && callExport("malloc", 1, &r.byteCount, &buffer) != kExportRan) buffer = 0;
    if (!buffer) {
      // ok stays false in this result, so the nested call takes the message path and cannot
      // recurse again.
      DecodedImageResult failure;
      failure.requestId = r.requestId;
      failure.message = "failed to allocate decoded pixels";
      deliverDecodedImage(failure);
      return;
    }
    writeMemory(buffer, r.pixels, r.byteCount);
    uint32_t call[6] = {luauState, uint32_t(r.requestId), uint32_t(r.width), uint32_t(r.height), buffer, r.byteCount};
    uint32_t ignored = 0;
    callExport("host_image_decoded", 6, call, &ignored);
    if (!own) freeModuleMemory(buffer);
    return;
  }
  uint32_t message = allocModuleString(r.message.c_str());
  if (!message) return;
  uint32_t call[3] = {luauState, uint32_t(r.requestId), message}, ignored = 0;
  callExport("host_image_decode_failed", 3, call, &ignored);
  freeModuleMemory(message);
}

}  // namespace rive
