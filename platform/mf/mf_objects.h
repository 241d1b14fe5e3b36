// The stand-in's COM objects shared by the reader and the writer: the
// attribute store (and media types, which are attribute stores), samples and
// memory buffers, which also answer as 2-D buffers when they carry a picture.
#pragma once

#include <mfapi.h>
#include <mferror.h>

#include "com_object.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ulvo::mf {

using win32::ComObject;

// Orders GUIDs by their raw bytes. The order has no meaning of its own; the map only needs it to
// be consistent, with two keys equal exactly when all 16 bytes match.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

using AttributeValue = std::variant<UINT32, UINT64, double, GUID, std::wstring, std::vector<UINT8>>;
using AttributeMap = std::map<GUID, AttributeValue, GuidLess>;

// The typed attribute methods of every attribute store; the PROPVARIANT
// methods, allocated copies and IUnknown values are not provided.
template <class Interface, class... Bases>
class AttributeStore : public ComObject<Interface, Bases...> {
 public:
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }
  // The key is looked up before the pointer is checked, so a missing key gives
  // MF_E_ATTRIBUTENOTFOUND even when type is null. The value getters check the pointer first.
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    auto it = items_.find(key);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    if (!type) return E_POINTER;
    // Indexed by the variant's alternative number, so the order must match AttributeValue: a
    // stored GUID has index 3 and gives MF_ATTRIBUTE_GUID. A change to one list needs the same
    // change in the other.
    static constexpr MF_ATTRIBUTE_TYPE kTypes[] = {MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE,
                                                   MF_ATTRIBUTE_GUID,   MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB};
    *type = kTypes[it->second.index()];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID, REFPROPVARIANT, BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override { return get(key, value); }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override { return get(key, value); }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override { return get(key, value); }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override { return get(key, value); }
  // The length is in characters without the NUL. A null length is accepted, and the call then only
  // tells whether the key holds a string.
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    std::wstring text;
    HRESULT hr = get(key, &text);
    if (SUCCEEDED(hr) && length) *length = UINT32(text.size());
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override {
    std::wstring text;
    HRESULT hr = get(key, &text);
    if (FAILED(hr)) return hr;
    // The size counts characters including the NUL: "abc" needs a size of at least 4 and reports a
    // length of 3. When the buffer is too small nothing is written, not even the length, so
    // callers get the size from GetStringLength first.
    if (!value || size < text.size() + 1) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::copy(text.begin(), text.end(), value);
    value[text.size()] = 0;
    if (length) *length = UINT32(text.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
    std::vector<UINT8> blob;
    HRESULT hr = get(key, &blob);
    if (SUCCEEDED(hr) && size) *size = UINT32(blob.size());
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) override {
    std::vector<UINT8> blob;
    HRESULT hr = get(key, &blob);
    if (FAILED(hr)) return hr;
    // A blob has no terminator, so a size equal to the blob's is enough. The buffer must be
    // non-null even for an empty blob.
    if (!buffer || size < blob.size()) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::copy(blob.begin(), blob.end(), buffer);
    if (blobSize) *blobSize = UINT32(blob.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, LPVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
  // Deleting a key that isn't there also succeeds.
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
    items_.erase(key);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    items_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override { return set(key, value); }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override { return set(key, value); }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override { return set(key, value); }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override { return set(key, GUID(value)); }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
    if (!value) return E_POINTER;
    return set(key, std::wstring(value));
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    // Null with size 0 is allowed and stores an empty blob. CopyAllItems relies on this, as an
    // empty vector's data() may be null.
    if (!buffer && size) return E_POINTER;
    return set(key, std::vector<UINT8>(buffer, buffer + size));
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockStore() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnlockStore() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
    if (!count) return E_POINTER;
    *count = UINT32(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override;

  // This is the live map, not a copy: later sets and deletes show through it, and deleting an item
  // invalidates iterators to it.
  const AttributeMap& items() const { return items_; }

 private:
  // Backs the typed getters. The stored type must match exactly, with no widening: a value set
  // with SetUINT32 and read with GetUINT64 gives MF_E_INVALIDTYPE. On failure the caller's value
  // is left as it was.
  template <class T>
  HRESULT get(REFGUID key, T* value) {
    if (!value) return E_POINTER;
    auto it = items_.find(key);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    if (!std::holds_alternative<T>(it->second)) return MF_E_INVALIDTYPE;
    *value = std::get<T>(it->second);
    return S_OK;
  }
  // Replaces an earlier value under the key whatever its type, so setting a number over a string
  // also changes the item's type.
  HRESULT set(REFGUID key, AttributeValue value) {
    items_[key] = std::move(value);
    return S_OK;
  }

  AttributeMap items_;
};

// Copies every item through the destination's typed setters.
template <class Interface, class... Bases>
HRESULT AttributeStore<Interface, Bases...>::CopyAllItems(IMFAttributes* destination) {
  if (!destination) return E_POINTER;
  // Cleared first so that the destination ends up with these items alone, not a merge with its old
  // ones. If a setter fails later, the destination keeps the items copied so far.
  destination->DeleteAllItems();
  for (const auto& [key, value] : items_) {
    HRESULT hr = std::visit(
        [&](const auto& v) -> HRESULT {
          using T = std::decay_t<decltype(v)>;
          // The branches must be if constexpr, since v has a different type in each instantiation
          // and the untaken calls would not compile. The last branch takes whatever is left, today
          // only the blob. Passing strings by c_str() loses nothing, because SetString stored them
          // only up to their NUL.
          if constexpr (std::is_same_v<T, UINT32>)
            return destination->SetUINT32(key, v);
          else if constexpr (std::is_same_v<T, UINT64>)
            return destination->SetUINT64(key, v);
          else if constexpr (std::is_same_v<T, double>)
            return destination->SetDouble(key, v);
          else if constexpr (std::is_same_v<T, GUID>)
            return destination->SetGUID(key, v);
          else if constexpr (std::is_same_v<T, std::wstring>)
            return destination->SetString(key, v.c_str());
          else
            return destination->SetBlob(key, v.data(), UINT32(v.size()));
        },
        value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A memory buffer; with a picture layout (first row, pitch) it also answers
// as a 2-D buffer, whose first row may lie anywhere in the memory (bottom-up
// pictures have a negative pitch).
class MemoryBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
 public:
  // The memory starts zeroed at its full size, while the current length starts at 0.
  explicit MemoryBuffer(DWORD maxLength) : bytes_(maxLength) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count starts at 1, so whoever creates the buffer owns the first reference. The new count
  // is kept in a local because the members are gone after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override;
  HRESULT STDMETHODCALLTYPE Unlock2D() override;
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override;
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override;
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD length) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD length) override;

  // For a bottom-up picture of 2 rows of 16 bytes, pass offset 16 and pitch -16: row 0 is at byte
  // 16 and row 1 at byte 0. The layout isn't checked against the memory size here, so the caller
  // must pass one that fits.
  void setPicture(size_t firstRowOffset, LONG pitch) {
    picture_ = true;
    firstRow_ = firstRowOffset;
    pitch_ = pitch;
  }
  // The start of the memory, which for a bottom-up picture is its last row, not its first.
  BYTE* data() { return bytes_.data(); }

 private:
  // Private, so that a buffer can't live on the stack or be deleted directly; its life ends
  // through Release.
  ~MemoryBuffer() = default;
  std::atomic<ULONG> refs_{1};
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;
  int locks_ = 0;
  bool picture_ = false;
  size_t firstRow_ = 0;
  LONG pitch_ = 0;
};

IMFMediaType* newMediaType();

}  // namespace ulvo::mf
