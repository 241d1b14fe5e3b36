// Media Foundation's core objects: attribute stores, media types, samples and
// memory buffers (plain and 2-D). Methods are declared in their documented
// order. Implemented in platform/mf.
#pragma once

#include <propidl.h>
#include <windows.h>

// Media Foundation's GUIDs are C++17 inline constants here, so that no
// translation unit has to instantiate them (and no INITGUID is needed).
#define MF_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// The values are PROPVARIANT type tags, so an item's type can be compared directly with the vt
// field of its value.
typedef enum _MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  // VARENUM in propidl.h has no names for the tags of strings, blobs and interface pointers, so
  // they stand here as numbers.
  MF_ATTRIBUTE_STRING = 31,
  MF_ATTRIBUTE_BLOB = 0x1011,
  MF_ATTRIBUTE_IUNKNOWN = 13,
} MF_ATTRIBUTE_TYPE;

// The direction matters, since "our" is the object Compare is called on. With a = {X=1} and b =
// {X=1, Y=2}, a.Compare(b) holds for OUR_ITEMS, INTERSECTION and SMALLER, but not for THEIR_ITEMS
// or ALL_ITEMS, because a lacks Y.
typedef enum _MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
} MF_ATTRIBUTES_MATCH_TYPE;

// A store of typed values keyed by GUID. Declaration order fixes the vtable slots, and
// IMFMediaType and IMFSample continue after these, so a method inserted or moved here shifts the
// slots of both and breaks code built against the old layout. There is no virtual destructor:
// objects end through Release.
struct IMFAttributes : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  // The length leaves out the terminating null, while the size given to GetString must include it:
  // a string of 3 characters needs a buffer of 4.
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
  // The string is allocated for the caller, who frees it with CoTaskMemFree. GetAllocatedBlob
  // follows the same rule.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  // Hands out a new reference, typed by iid, which the caller releases.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* object) = 0;
  // The PROPVARIANT of propidl.h has no string, blob or interface member, so values of those kinds
  // go in through SetString, SetBlob and SetUnknown.
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) = 0;
  // Holds off other threads until UnlockStore. Keep it around a GetCount and GetItemByIndex loop,
  // or another thread's change can shift the indexes between two calls. Each lock needs its own
  // unlock, on error paths too.
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) = 0;
};

// A media type is itself an attribute store, so it can be passed straight to helpers such as
// MFSetAttributeSize, and its major type is the value under MF_MT_MAJOR_TYPE.
struct IMFMediaType : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
  // Types that differ give S_FALSE, which is a success code, so SUCCEEDED does not mean equal:
  // compare with S_OK, or look at the flags to see which parts match.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, LPVOID* value) = 0;
  // Takes the same GUID that GetRepresentation was given, since the GUID tells how the block was
  // allocated.
  virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID representation, LPVOID value) = 0;
};

// A block of bytes with a fixed capacity and a separate count of valid bytes. The pointer from
// Lock may be used until the matching Unlock.
struct IMFMediaBuffer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
  // Writing through the locked pointer does not change the valid length, so a producer calls this
  // after filling the buffer; otherwise readers see the old length. It may not exceed the maximum
  // length.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;
};

// Does not derive from IMFMediaBuffer, so a caller holding one interface reaches the other through
// QueryInterface.
struct IMF2DBuffer : public IUnknown {
  // Row y starts at scanline0 + y * pitch. The pitch is signed and may exceed the row's pixel
  // bytes: with a pitch of -7680, row 1 lies 7680 bytes before row 0, so scanline0 need not be the
  // lowest address.
  virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
  // Takes no lock itself, so its pointer is meaningful between Lock2D and Unlock2D.
  virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) = 0;
  // The destination has rows without the pitch's padding; size it with GetContiguousLength rather
  // than pitch times height.
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD length) = 0;
};

// Timed data held in a list of buffers, with attributes of its own. Times and durations count
// 100-nanosecond units: one frame at 30 per second lasts about 333333.
struct IMFSample : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  // Joins several buffers into one, which then replaces them in the sample. The caller gets a
  // reference to release.
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;
  // The target needs a maximum length of at least GetTotalLength.
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) = 0;
};

// Declared without a body, so it can be passed as a pointer but not called.
struct IMFByteStream;

// Ties each interface to its identifier for typed look-ups. The GUID must stay with its own
// interface, or QueryInterface would hand back a pointer of another type.
WINADAPTER_IID(IMFAttributes, 0x2cd2d921, 0xc447, 0x44a7, 0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3);
WINADAPTER_IID(IMFMediaType, 0x44ae0fa8, 0xea31, 0x4109, 0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55);
WINADAPTER_IID(IMFMediaBuffer, 0x045fa593, 0x8799, 0x42b8, 0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07);
WINADAPTER_IID(IMF2DBuffer, 0x7dc9d5f9, 0x9ed9, 0x44ec, 0x9b, 0xbf, 0x06, 0x00, 0xbb, 0x58, 0x9f, 0xbb);
WINADAPTER_IID(IMFSample, 0xc40a00f2, 0xb93a, 0x4d80, 0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4);
