// The info queue of a debug device: the device's recorded messages, their
// count limit, a storage filter that denies by severity and category, and the
// break and mute switches. Break-on switches are kept and reported, but no
// debugger break is raised: there is no debugger interface here.
#include <cstring>

#include "objects.h"

namespace ulvo::d3d11 {
namespace {

// COM object that acts as a view onto the device's MessageLog. It holds no messages or settings
// itself, so queues made for the same log see the same contents, limits and switches. Access to
// messages, counters and filter lists is serialized by the log's own mutex.
class InfoQueue final : public ID3D11InfoQueue {
 public:
  // The internal reference on the device is held for the queue's whole life and dropped in the
  // destructor. Because log_ is a shared pointer destroyed after the destructor body, the log
  // outlasts that release.
  InfoQueue(Device* device) : device_(device), log_(device->log()) { device_->addInternalRef(); }
  ~InfoQueue() { device_->releaseInternalRef(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11InfoQueue)) {
      *object = static_cast<ID3D11InfoQueue*>(this);
      AddRef();
      return S_OK;
    }
    // Other interfaces are looked up on the device, so a caller can get from the queue back to it;
    // a reference gained that way is counted by the device, not here. The cast picks one base
    // through which to make the call.
    return static_cast<ID3D11Device5*>(device_)->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, and references_ with it, may be gone by the
    // time of the return.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetMessageCountLimit(UINT64 limit) override {
    std::lock_guard lock(log_->mutex);
    log_->limit = limit;
    return S_OK;
  }
  // Empties the messages alone; the allowed, denied and discarded counters keep their values.
  void STDMETHODCALLTYPE ClearStoredMessages() override {
    std::lock_guard lock(log_->mutex);
    log_->messages.clear();
  }
  // Meant to be called twice: first with a null message to learn the size, then with a buffer of
  // at least that size. Another thread may clear or add messages between the calls, so the index
  // and size are checked again each time.
  HRESULT STDMETHODCALLTYPE GetMessage(UINT64 index, D3D11_MESSAGE* message, SIZE_T* length) override {
    if (length == nullptr) return E_INVALIDARG;
    std::lock_guard lock(log_->mutex);
    if (index >= log_->messages.size()) return E_INVALIDARG;
    const auto& stored = log_->messages[index];
    // The struct and its text share one buffer, and the extra byte holds the terminator. For "abc"
    // this is sizeof(D3D11_MESSAGE) + 4.
    SIZE_T needed = sizeof(D3D11_MESSAGE) + stored.text.size() + 1;
    if (message == nullptr) {
      *length = needed;
      return S_OK;
    }
    // A buffer that is too small is left unwritten, and the required size is handed back for a
    // retry.
    if (*length < needed) {
      *length = needed;
      return DXGI_ERROR_MORE_DATA;
    }
    // The text goes directly behind the struct, and the description pointer refers to it there. It
    // therefore stays valid after the log is cleared, but just as long as the caller's buffer, and
    // a bytewise copy of that buffer would still point into the first one.
    char* text = reinterpret_cast<char*>(message + 1);
    std::memcpy(text, stored.text.c_str(), stored.text.size() + 1);
    *message = {stored.category, stored.severity, D3D11_MESSAGE_ID_UNKNOWN, text, stored.text.size() + 1};
    *length = needed;
    return S_OK;
  }
  UINT64 STDMETHODCALLTYPE GetNumMessagesAllowedByStorageFilter() override {
    std::lock_guard lock(log_->mutex);
    return log_->allowed;
  }
  UINT64 STDMETHODCALLTYPE GetNumMessagesDeniedByStorageFilter() override {
    std::lock_guard lock(log_->mutex);
    return log_->denied;
  }
  UINT64 STDMETHODCALLTYPE GetNumStoredMessages() override {
    std::lock_guard lock(log_->mutex);
    return log_->messages.size();
  }
  // No retrieval filter is applied, so this equals the stored count. The lock is taken inside the
  // method it calls.
  UINT64 STDMETHODCALLTYPE GetNumStoredMessagesAllowedByRetrievalFilter() override { return GetNumStoredMessages(); }
  UINT64 STDMETHODCALLTYPE GetNumMessagesDiscardedByMessageCountLimit() override {
    std::lock_guard lock(log_->mutex);
    return log_->discarded;
  }
  UINT64 STDMETHODCALLTYPE GetMessageCountLimit() override {
    std::lock_guard lock(log_->mutex);
    return log_->limit;
  }

  // Reads the severities and categories of the deny list; allow lists and message IDs are not
  // consulted. Entries are appended to those from earlier calls, and duplicates are kept.
  HRESULT STDMETHODCALLTYPE AddStorageFilterEntries(D3D11_INFO_QUEUE_FILTER* filter) override {
    if (filter == nullptr) return E_INVALIDARG;
    std::lock_guard lock(log_->mutex);
    const auto& deny = filter->DenyList;
    // Testing the list pointer in the loop condition means a count of 2 with a null list adds
    // nothing instead of reading through null.
    for (UINT i = 0; i < deny.NumSeverities && deny.pSeverityList; ++i)
      log_->deniedSeverities.push_back(deny.pSeverityList[i]);
    for (UINT i = 0; i < deny.NumCategories && deny.pCategoryList; ++i)
      log_->deniedCategories.push_back(deny.pCategoryList[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStorageFilter(D3D11_INFO_QUEUE_FILTER* filter, SIZE_T* length) override {
    return emptyFilter(filter, length);
  }
  void STDMETHODCALLTYPE ClearStorageFilter() override {
    std::lock_guard lock(log_->mutex);
    log_->deniedSeverities.clear();
    log_->deniedCategories.clear();
  }
  HRESULT STDMETHODCALLTYPE PushEmptyStorageFilter() override { return push(log_->storageFilterDepth); }
  HRESULT STDMETHODCALLTYPE PushCopyOfStorageFilter() override { return push(log_->storageFilterDepth); }
  HRESULT STDMETHODCALLTYPE PushStorageFilter(D3D11_INFO_QUEUE_FILTER* filter) override {
    push(log_->storageFilterDepth);
    return AddStorageFilterEntries(filter);
  }
  void STDMETHODCALLTYPE PopStorageFilter() override { pop(log_->storageFilterDepth); }
  UINT STDMETHODCALLTYPE GetStorageFilterStackSize() override { return log_->storageFilterDepth; }

  // Retrieval filters are checked for null and then dropped, which is why GetRetrievalFilter
  // answers with an empty filter.
  HRESULT STDMETHODCALLTYPE AddRetrievalFilterEntries(D3D11_INFO_QUEUE_FILTER* filter) override {
    return filter ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetRetrievalFilter(D3D11_INFO_QUEUE_FILTER* filter, SIZE_T* length) override {
    return emptyFilter(filter, length);
  }
  void STDMETHODCALLTYPE ClearRetrievalFilter() override {}
  HRESULT STDMETHODCALLTYPE PushEmptyRetrievalFilter() override { return push(log_->retrievalFilterDepth); }
  HRESULT STDMETHODCALLTYPE PushCopyOfRetrievalFilter() override { return push(log_->retrievalFilterDepth); }
  HRESULT STDMETHODCALLTYPE PushRetrievalFilter(D3D11_INFO_QUEUE_FILTER* filter) override {
    return filter ? push(log_->retrievalFilterDepth) : E_INVALIDARG;
  }
  void STDMETHODCALLTYPE PopRetrievalFilter() override { pop(log_->retrievalFilterDepth); }
  UINT STDMETHODCALLTYPE GetRetrievalFilterStackSize() override { return log_->retrievalFilterDepth; }

  HRESULT STDMETHODCALLTYPE AddMessage(D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity,
                                       D3D11_MESSAGE_ID, LPCSTR text) override {
    // MESSAGE is the highest severity, with value 4, so 4 is accepted and 5 is rejected.
    if (text == nullptr || severity > D3D11_MESSAGE_SEVERITY_MESSAGE) return E_INVALIDARG;
    log_->add(category, severity, text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddApplicationMessage(D3D11_MESSAGE_SEVERITY severity, LPCSTR text) override {
    return AddMessage(D3D11_MESSAGE_CATEGORY_APPLICATION_DEFINED, severity, D3D11_MESSAGE_ID_UNKNOWN, text);
  }
  HRESULT STDMETHODCALLTYPE SetBreakOnCategory(D3D11_MESSAGE_CATEGORY, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY severity, BOOL enable) override {
    // The severity is used as an array index below, so this range check has to come first.
    if (severity > D3D11_MESSAGE_SEVERITY_MESSAGE) return E_INVALIDARG;
    std::lock_guard lock(log_->mutex);
    // Comparing with FALSE turns any non-zero BOOL into true; 2 counts as enabled.
    log_->breakOnSeverity[severity] = enable != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBreakOnID(D3D11_MESSAGE_ID, BOOL) override { return S_OK; }
  BOOL STDMETHODCALLTYPE GetBreakOnCategory(D3D11_MESSAGE_CATEGORY) override { return FALSE; }
  BOOL STDMETHODCALLTYPE GetBreakOnSeverity(D3D11_MESSAGE_SEVERITY severity) override {
    if (severity > D3D11_MESSAGE_SEVERITY_MESSAGE) return FALSE;
    std::lock_guard lock(log_->mutex);
    return log_->breakOnSeverity[severity];
  }
  BOOL STDMETHODCALLTYPE GetBreakOnID(D3D11_MESSAGE_ID) override { return FALSE; }
  void STDMETHODCALLTYPE SetMuteDebugOutput(BOOL mute) override {
    std::lock_guard lock(log_->mutex);
    log_->muted = mute != FALSE;
  }
  BOOL STDMETHODCALLTYPE GetMuteDebugOutput() override {
    std::lock_guard lock(log_->mutex);
    return log_->muted;
  }

 private:
  // Follows the same two-call pattern as GetMessage: a null filter asks for the size, and a large
  // enough buffer receives a zeroed filter with no entries.
  static HRESULT emptyFilter(D3D11_INFO_QUEUE_FILTER* filter, SIZE_T* length) {
    if (length == nullptr) return E_INVALIDARG;
    if (filter == nullptr) {
      *length = sizeof(D3D11_INFO_QUEUE_FILTER);
      return S_OK;
    }
    if (*length < sizeof(D3D11_INFO_QUEUE_FILTER)) return DXGI_ERROR_MORE_DATA;
    *filter = {};
    return S_OK;
  }
  // Takes the depth by reference so the storage and retrieval stacks can share the code. A depth
  // count is all that is kept; no filter contents are saved.
  HRESULT push(UINT& depth) {
    std::lock_guard lock(log_->mutex);
    ++depth;
    return S_OK;
  }
  void pop(UINT& depth) {
    std::lock_guard lock(log_->mutex);
    // The last level cannot be popped: 3 becomes 2, but 1 stays 1, and the unsigned count cannot
    // wrap below zero.
    if (depth > 1) --depth;
  }

  // Starts at 1 for the reference that makeInfoQueue hands to its caller.
  std::atomic<ULONG> references_{1};
  Device* device_;
  std::shared_ptr<MessageLog> log_;
};

}  // namespace

// The caller receives the initial reference and must release it; no extra AddRef is made. The
// value stored in out is an ID3D11InfoQueue pointer and has to be read back as that type.
HRESULT makeInfoQueue(Device* device, void** out) {
  *out = static_cast<ID3D11InfoQueue*>(new InfoQueue(device));
  return S_OK;
}

}  // namespace ulvo::d3d11
