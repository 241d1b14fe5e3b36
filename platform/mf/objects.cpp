// Start-up, attribute stores, media types, samples and memory buffers.
#include <mfreadwrite.h>

#include "mf_objects.h"
#include "mf_platform.h"

namespace ulvo::mf {

namespace {

// Counts start-ups and supplies the objects that pass between callers, reader and writer. A sample
// owns one reference to each buffer in its list, and it joins them by locking each one and copying
// its current length into a new MemoryBuffer. The MFCreate functions below hand the first
// reference to the caller and do not consult the start-up count; started() reports it to code that
// must. The count is atomic, so start-up and shutdown may come from several threads.
std::atomic<int> startups{0};

class Attributes final : public AttributeStore<IMFAttributes> {};

class MediaType final : public AttributeStore<IMFMediaType, IMFAttributes> {
 public:
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
  // Every subtype except NV12 and RGB32 counts as compressed, H.264 for example. A type without a
  // subtype gives an error instead of an answer.
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
    if (!compressed) return E_POINTER;
    GUID subtype{};
    if (FAILED(GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_ATTRIBUTENOTFOUND;
    *compressed = subtype != MFVideoFormat_NV12 && subtype != MFVideoFormat_RGB32;
    return S_OK;
  }
  // Equal when both hold the same items; the flags then report every part equal.
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override {
    if (!other || !flags) return E_POINTER;
    // A media type of another implementation gives null here and so compares as unequal.
    auto* theirs = dynamic_cast<MediaType*>(other);
    const bool equal = theirs && theirs->items() == items();
    *flags = equal ? 0xF : 0;
    return equal ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

class Sample final : public AttributeStore<IMFSample, IMFAttributes> {
 public:
  // Gives back the references taken in AddBuffer or ConvertToContiguousBuffer.
  ~Sample() override { RemoveAllBuffers(); }
  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override { return out(flags, flags_); }
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override {
    flags_ = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
    if (!hasTime_) return MF_E_NO_SAMPLE_TIMESTAMP;
    return out(time, time_);
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
    time_ = time, hasTime_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
    if (!hasDuration_) return MF_E_NO_SAMPLE_DURATION;
    return out(duration, duration_);
  }
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
    duration_ = duration, hasDuration_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override { return out(count, DWORD(buffers_.size())); }
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    if (index >= buffers_.size()) return E_INVALIDARG;
    *buffer = buffers_[index];
    (*buffer)->AddRef();
    return S_OK;
  }
  // Changes the sample: several buffers are replaced by one that holds their bytes in order, so
  // lengths 2 and 2 become one buffer of 4. A single buffer is returned as it is, without copying,
  // and an empty sample is an error.
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    if (buffers_.empty()) return E_UNEXPECTED;
    if (buffers_.size() > 1) {
      DWORD total = 0;
      GetTotalLength(&total);
      IMFMediaBuffer* joined = nullptr;
      HRESULT hr = MFCreateMemoryBuffer(total, &joined);
      if (FAILED(hr)) return hr;
      hr = CopyToBuffer(joined);
      if (FAILED(hr)) {
        joined->Release();
        return hr;
      }
      // The originals go only after the copy has succeeded, so a failure above leaves the sample
      // unchanged.
      RemoveAllBuffers();
      // The reference from creation passes to the list, so no AddRef here; the one below is for
      // the caller.
      buffers_.push_back(joined);
    }
    *buffer = buffers_[0];
    (*buffer)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    buffer->AddRef();
    buffers_.push_back(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override {
    if (index >= buffers_.size()) return E_INVALIDARG;
    // The release must come before the erase, which drops the pointer.
    buffers_[index]->Release();
    buffers_.erase(buffers_.begin() + index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
    for (IMFMediaBuffer* b : buffers_) b->Release();
    buffers_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
    if (!length) return E_POINTER;
    DWORD total = 0;
    for (IMFMediaBuffer* b : buffers_) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* destination) override {
    if (!destination) return E_POINTER;
    DWORD total = 0, capacity = 0;
    GetTotalLength(&total);
    BYTE* to = nullptr;
    HRESULT hr = destination->Lock(&to, &capacity, nullptr);
    if (FAILED(hr)) return hr;
    // Compares the capacity with the sum of the current lengths before copying. The destination is
    // already locked here, so this way out has to unlock it.
    if (capacity < total) {
      destination->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    DWORD at = 0;
    for (IMFMediaBuffer* b : buffers_) {
      BYTE* from = nullptr;
      DWORD n = 0;
      if (SUCCEEDED(b->Lock(&from, nullptr, &n))) {
        std::memcpy(to + at, from, n);
        at += n;
        b->Unlock();
      }
    }
    destination->Unlock();
    return destination->SetCurrentLength(at);
  }

 private:
  // Both arguments must give the same T, which is why GetBufferCount casts the size to DWORD.
  template <class T>
  static HRESULT out(T* to, T value) {
    if (!to) return E_POINTER;
    *to = value;
    return S_OK;
  }
  std::vector<IMFMediaBuffer*> buffers_;
  DWORD flags_ = 0;
  LONGLONG time_ = 0, duration_ = 0;
  // Zero is a valid time and duration, so these flags tell a value of 0 from one never set.
  bool hasTime_ = false, hasDuration_ = false;
};

}  // namespace

HRESULT MemoryBuffer::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown and IMFMediaBuffer share one pointer, because COM compares objects by their IUnknown
  // address. IMF2DBuffer is offered only when picture_ is set.
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFMediaBuffer))
    *object = static_cast<IMFMediaBuffer*>(this);
  else if (picture_ && iid == __uuidof(IMF2DBuffer))
    *object = static_cast<IMF2DBuffer*>(this);
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Locks are counted, not exclusive: a second Lock succeeds and gets the same pointer. Each one
// needs its own Unlock.
HRESULT MemoryBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) {
  if (!buffer) return E_POINTER;
  *buffer = bytes_.data();
  if (maxLength) *maxLength = DWORD(bytes_.size());
  if (currentLength) *currentLength = length_;
  ++locks_;
  return S_OK;
}

HRESULT MemoryBuffer::Unlock() {
  if (locks_ == 0) return E_INVALIDARG;  // not locked
  --locks_;
  return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* length) {
  if (!length) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD length) {
  // The length marks how much of the storage is in use; it never grows the storage.
  if (length > bytes_.size()) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* length) {
  if (!length) return E_POINTER;
  *length = DWORD(bytes_.size());
  return S_OK;
}

// Shares the lock count with Lock and counts only on success, so a failed call needs no Unlock2D.
HRESULT MemoryBuffer::Lock2D(BYTE** scanline0, LONG* pitch) {
  HRESULT hr = GetScanline0AndPitch(scanline0, pitch);
  if (SUCCEEDED(hr)) ++locks_;
  return hr;
}

HRESULT MemoryBuffer::Unlock2D() { return Unlock(); }

// Points to firstRow_ bytes into the storage, whereas Lock gives the start of it. It takes no lock
// of its own.
HRESULT MemoryBuffer::GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) {
  if (!scanline0 || !pitch) return E_POINTER;
  *scanline0 = bytes_.data() + firstRow_;
  *pitch = pitch_;
  return S_OK;
}

HRESULT MemoryBuffer::IsContiguousFormat(BOOL* contiguous) {
  if (!contiguous) return E_POINTER;
  *contiguous = pitch_ > 0;
  return S_OK;
}

HRESULT MemoryBuffer::GetContiguousLength(DWORD* length) { return GetCurrentLength(length); }

HRESULT MemoryBuffer::ContiguousCopyTo(BYTE* destination, DWORD length) {
  if (!destination) return E_POINTER;
  // Only the bytes in use must fit, so the destination may be smaller than the capacity.
  if (length < length_) return MF_E_BUFFERTOOSMALL;
  std::memcpy(destination, bytes_.data(), length_);
  return S_OK;
}

HRESULT MemoryBuffer::ContiguousCopyFrom(const BYTE* source, DWORD length) {
  if (!source) return E_POINTER;
  // Here the limit is the capacity, and the copied length then becomes the current length.
  if (length > bytes_.size()) return MF_E_BUFFERTOOSMALL;
  std::memcpy(bytes_.data(), source, length);
  length_ = length;
  return S_OK;
}

// MediaType is local to this file; other files create one through this function.
IMFMediaType* newMediaType() { return new MediaType(); }

bool started() { return startups.load() > 0; }

}  // namespace ulvo::mf

using namespace ulvo::mf;

extern "C" {

HRESULT MFStartup(ULONG version, DWORD) {
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  ++startups;
  return S_OK;
}

HRESULT MFShutdown(void) {
  int n = startups.load();
  // A failed exchange reloads n, so the loop retries with the fresh count and stops at zero. A
  // surplus MFShutdown therefore does nothing and still returns S_OK.
  while (n > 0 && !startups.compare_exchange_weak(n, n - 1)) {
  }
  return S_OK;
}

// The second parameter, the expected number of items, is ignored.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32) {
  if (!attributes) return E_POINTER;
  *attributes = new Attributes();
  return S_OK;
}

HRESULT MFCreateMediaType(IMFMediaType** type) {
  if (!type) return E_POINTER;
  *type = newMediaType();
  return S_OK;
}

HRESULT MFCreateSample(IMFSample** sample) {
  if (!sample) return E_POINTER;
  *sample = new Sample();
  return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = new MemoryBuffer(maxLength);
  return S_OK;
}

}  // extern "C"
