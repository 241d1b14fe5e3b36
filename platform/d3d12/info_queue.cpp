// The info queue of a device made after the debug layer was enabled: the
// device's recorded messages, their count limit, mute and break switches.
// Filters are accepted and kept empty; break-on switches are reported, but no
// debugger break is raised: there is no debugger interface here.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <cstring>

namespace ulvo::d3d12 {
namespace {

// Holds no messages of its own. Every count, limit and switch it keeps lives in the device's
// MessageLog, and the methods here take log_.mutex around each direct access to it.
class InfoQueue final : public ID3D12InfoQueue {
 public:
  // The queue takes a reference on the device and gives it back in the destructor, so the device
  // that supplied log_ is not released from under a living queue.
  explicit InfoQueue(Device* device) : device_(device), log_(device->log()) { device_->AddRef(); }
  ~InfoQueue() { device_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12InfoQueue)) {
      *object = static_cast<ID3D12InfoQueue*>(this);
      AddRef();
      return S_OK;
    }
    // Ids the queue does not answer itself go to the device, whose result is returned unchanged.
    return device_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because references_ may not be read after delete this. The
    // atomic decrement lets just one caller see zero.
    ULONG left = --references_;
    if (!left) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetMessageCountLimit(UINT64 limit) override {
    std::lock_guard lock(log_.mutex);
    // Stores the number only; messages already in the log are not trimmed here.
    log_.limit = limit;
    return S_OK;
  }
  void STDMETHODCALLTYPE ClearStoredMessages() override {
    std::lock_guard lock(log_.mutex);
    // Leaves the limit and the discarded count as they were.
    log_.messages.clear();
  }
  // Meant to be called twice: first with a null message to learn the size, then with a buffer of
  // that size. The lock is dropped between the calls, so index and size are checked again each
  // time.
  HRESULT STDMETHODCALLTYPE GetMessage(UINT64 index, D3D12_MESSAGE* message, SIZE_T* length) override {
    if (!length) return E_INVALIDARG;
    std::lock_guard lock(log_.mutex);
    if (index >= log_.messages.size()) return E_INVALIDARG;
    const auto& stored = log_.messages[index];
    // The record and its text share one block. A text of "abc" needs sizeof(D3D12_MESSAGE) + 4
    // bytes, the last being the terminator.
    const SIZE_T needed = sizeof(D3D12_MESSAGE) + stored.text.size() + 1;
    if (!message) {
      *length = needed;
      return S_OK;
    }
    // A short buffer is left untouched, and the needed size goes back through length so the caller
    // can retry.
    if (*length < needed) {
      *length = needed;
      return DXGI_ERROR_MORE_DATA;
    }
    // The text starts right behind the struct, inside the caller's buffer. The stored pointer is
    // therefore good only while that buffer stays where it is.
    char* text = reinterpret_cast<char*>(message + 1);
    memcpy(text, stored.text.c_str(), stored.text.size() + 1);
    *message = {stored.category, stored.severity, stored.id, text, stored.text.size() + 1};
    *length = needed;
    return S_OK;
  }
  // With no filter in effect, the allowed count is the stored count. The lock is taken in
  // GetNumStoredMessages, not here.
  UINT64 STDMETHODCALLTYPE GetNumMessagesAllowedByStorageFilter() override { return GetNumStoredMessages(); }
  UINT64 STDMETHODCALLTYPE GetNumMessagesDeniedByStorageFilter() override { return 0; }
  UINT64 STDMETHODCALLTYPE GetNumStoredMessages() override {
    std::lock_guard lock(log_.mutex);
    return log_.messages.size();
  }
  UINT64 STDMETHODCALLTYPE GetNumStoredMessagesAllowedByRetrievalFilter() override { return GetNumStoredMessages(); }
  UINT64 STDMETHODCALLTYPE GetNumMessagesDiscardedByMessageCountLimit() override {
    std::lock_guard lock(log_.mutex);
    return log_.discarded;
  }
  UINT64 STDMETHODCALLTYPE GetMessageCountLimit() override {
    std::lock_guard lock(log_.mutex);
    return log_.limit;
  }
  HRESULT STDMETHODCALLTYPE AddStorageFilterEntries(D3D12_INFO_QUEUE_FILTER*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetStorageFilter(D3D12_INFO_QUEUE_FILTER* filter, SIZE_T* length) override {
    return emptyFilter(filter, length);
  }
  void STDMETHODCALLTYPE ClearStorageFilter() override {}
  HRESULT STDMETHODCALLTYPE PushEmptyStorageFilter() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PushCopyOfStorageFilter() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PushStorageFilter(D3D12_INFO_QUEUE_FILTER*) override { return S_OK; }
  void STDMETHODCALLTYPE PopStorageFilter() override {}
  // Constant, since pushes and pops are accepted without being tracked.
  UINT STDMETHODCALLTYPE GetStorageFilterStackSize() override { return 1; }
  HRESULT STDMETHODCALLTYPE AddRetrievalFilterEntries(D3D12_INFO_QUEUE_FILTER*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetRetrievalFilter(D3D12_INFO_QUEUE_FILTER* filter, SIZE_T* length) override {
    return emptyFilter(filter, length);
  }
  void STDMETHODCALLTYPE ClearRetrievalFilter() override {}
  HRESULT STDMETHODCALLTYPE PushEmptyRetrievalFilter() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PushCopyOfRetrievalFilter() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PushRetrievalFilter(D3D12_INFO_QUEUE_FILTER*) override { return S_OK; }
  void STDMETHODCALLTYPE PopRetrievalFilter() override {}
  UINT STDMETHODCALLTYPE GetRetrievalFilterStackSize() override { return 1; }
  HRESULT STDMETHODCALLTYPE AddMessage(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity,
                                       D3D12_MESSAGE_ID id, LPCSTR text) override {
    if (!text) return E_INVALIDARG;
    // Recording is left to the device, and no lock is held during the call. Note that category
    // moves from first argument to last.
    device_->message(severity, id, text, category);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddApplicationMessage(D3D12_MESSAGE_SEVERITY severity, LPCSTR text) override {
    return AddMessage(D3D12_MESSAGE_CATEGORY_APPLICATION_DEFINED, severity, D3D12_MESSAGE_ID_UNKNOWN, text);
  }
  HRESULT STDMETHODCALLTYPE SetBreakOnCategory(D3D12_MESSAGE_CATEGORY, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBreakOnSeverity(D3D12_MESSAGE_SEVERITY severity, BOOL enable) override {
    // The unsigned cast lets one comparison guard both ends of the array index: -1 becomes a huge
    // value and is refused like 5.
    if (unsigned(severity) > D3D12_MESSAGE_SEVERITY_MESSAGE) return E_INVALIDARG;
    std::lock_guard lock(log_.mutex);
    // Severity is the one break switch that is remembered; those for category and id are dropped,
    // and their getters return FALSE.
    log_.breakOnSeverity[severity] = enable;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBreakOnID(D3D12_MESSAGE_ID, BOOL) override { return S_OK; }
  BOOL STDMETHODCALLTYPE GetBreakOnCategory(D3D12_MESSAGE_CATEGORY) override { return FALSE; }
  BOOL STDMETHODCALLTYPE GetBreakOnSeverity(D3D12_MESSAGE_SEVERITY severity) override {
    if (unsigned(severity) > D3D12_MESSAGE_SEVERITY_MESSAGE) return FALSE;
    std::lock_guard lock(log_.mutex);
    return log_.breakOnSeverity[severity];
  }
  BOOL STDMETHODCALLTYPE GetBreakOnID(D3D12_MESSAGE_ID) override { return FALSE; }
  void STDMETHODCALLTYPE SetMuteDebugOutput(BOOL mute) override {
    std::lock_guard lock(log_.mutex);
    log_.muted = mute;
  }
  BOOL STDMETHODCALLTYPE GetMuteDebugOutput() override {
    std::lock_guard lock(log_.mutex);
    return log_.muted;
  }

 private:
  // A null filter is a size query. Otherwise the caller's length must cover the struct, which is
  // then zeroed to describe a filter with no entries.
  static HRESULT emptyFilter(D3D12_INFO_QUEUE_FILTER* filter, SIZE_T* length) {
    if (!length) return E_INVALIDARG;
    if (filter) {
      if (*length < sizeof *filter) return DXGI_ERROR_MORE_DATA;
      *filter = {};
    }
    *length = sizeof(D3D12_INFO_QUEUE_FILTER);
    return S_OK;
  }
  // Starts at one, the reference that makeInfoQueue hands to its caller.
  std::atomic<ULONG> references_{1};
  Device* device_;
  MessageLog& log_;
};

}  // namespace

// Builds a new queue on each call. Both pointers must be non-null, as neither is checked, and the
// caller must Release the result.
HRESULT makeInfoQueue(Device* device, void** out) {
  *out = static_cast<ID3D12InfoQueue*>(new InfoQueue(device));
  return S_OK;
}

}  // namespace ulvo::d3d12
