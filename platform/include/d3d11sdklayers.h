// Direct3D 11 debug-layer declarations: ID3D11Debug and the info queue
// (ID3D11InfoQueue) with its message, category, severity and filter types,
// in vtable order. A device made with D3D11_CREATE_DEVICE_DEBUG answers
// ID3D11InfoQueue and records its messages there.
#pragma once

#include <d3d11.h>

// Gives access to the debug layer: a device records messages in a queue, and the program reads,
// filters or adds to them. A message first meets the storage filter, which decides whether it is
// kept, and then the count limit set here by default. The retrieval filter applies later, when
// messages are read, and hides them without deleting them. Both kinds of filter are stacks, so a
// piece of code can push its own and pop it afterwards. ID3D11Debug is the separate interface for
// validation and live-object reports.
#define D3D11_INFO_QUEUE_DEFAULT_MESSAGE_COUNT_LIMIT 1024

// Bits that may be combined; SUMMARY | DETAIL is 0x3.
typedef enum D3D11_RLDO_FLAGS {
  D3D11_RLDO_SUMMARY = 0x1,
  D3D11_RLDO_DETAIL = 0x2,
  D3D11_RLDO_IGNORE_INTERNAL = 0x4
} D3D11_RLDO_FLAGS;

// Values are consecutive ordinals, so a filter names several categories through an array, not by
// ORing them.
typedef enum D3D11_MESSAGE_CATEGORY {
  D3D11_MESSAGE_CATEGORY_APPLICATION_DEFINED = 0,
  D3D11_MESSAGE_CATEGORY_MISCELLANEOUS = 1,
  D3D11_MESSAGE_CATEGORY_INITIALIZATION = 2,
  D3D11_MESSAGE_CATEGORY_CLEANUP = 3,
  D3D11_MESSAGE_CATEGORY_COMPILATION = 4,
  D3D11_MESSAGE_CATEGORY_STATE_CREATION = 5,
  D3D11_MESSAGE_CATEGORY_STATE_SETTING = 6,
  D3D11_MESSAGE_CATEGORY_STATE_GETTING = 7,
  D3D11_MESSAGE_CATEGORY_RESOURCE_MANIPULATION = 8,
  D3D11_MESSAGE_CATEGORY_EXECUTION = 9,
  D3D11_MESSAGE_CATEGORY_SHADER = 10
} D3D11_MESSAGE_CATEGORY;

// Smaller numbers are more severe. A test for errors or worse is therefore Severity <=
// D3D11_MESSAGE_SEVERITY_ERROR, which takes in 0 and 1.
typedef enum D3D11_MESSAGE_SEVERITY {
  D3D11_MESSAGE_SEVERITY_CORRUPTION = 0,
  D3D11_MESSAGE_SEVERITY_ERROR = 1,
  D3D11_MESSAGE_SEVERITY_WARNING = 2,
  D3D11_MESSAGE_SEVERITY_INFO = 3,
  D3D11_MESSAGE_SEVERITY_MESSAGE = 4
} D3D11_MESSAGE_SEVERITY;

// The platform's list has thousands of identifiers; the stand-in reports every
// message under UNKNOWN and says what happened in the description.
typedef enum D3D11_MESSAGE_ID { D3D11_MESSAGE_ID_UNKNOWN = 0 } D3D11_MESSAGE_ID;

// A record of variable size: GetMessage places the description text in the same caller-supplied
// buffer, behind the structure. Allocating only sizeof(D3D11_MESSAGE) is too little, and
// pDescription is valid only as long as that buffer.
typedef struct D3D11_MESSAGE {
  D3D11_MESSAGE_CATEGORY Category;
  D3D11_MESSAGE_SEVERITY Severity;
  D3D11_MESSAGE_ID ID;
  const char* pDescription;
  SIZE_T DescriptionByteLength;
} D3D11_MESSAGE;

// Three pairs of count and array, one for each property a message can be matched on. A count must
// not exceed the length of its array; a count of 0 leaves that property out, and its pointer can
// then be null.
typedef struct D3D11_INFO_QUEUE_FILTER_DESC {
  UINT NumCategories;
  D3D11_MESSAGE_CATEGORY* pCategoryList;
  UINT NumSeverities;
  D3D11_MESSAGE_SEVERITY* pSeverityList;
  UINT NumIDs;
  D3D11_MESSAGE_ID* pIDList;
} D3D11_INFO_QUEUE_FILTER_DESC;

// Zero-initialise the whole structure before filling in part of it, or stray counts will be read
// along with stray pointers. To drop INFO messages, set DenyList.NumSeverities to 1 and point
// pSeverityList at that one value.
typedef struct D3D11_INFO_QUEUE_FILTER {
  D3D11_INFO_QUEUE_FILTER_DESC AllowList;
  D3D11_INFO_QUEUE_FILTER_DESC DenyList;
} D3D11_INFO_QUEUE_FILTER;

// Obtained from the device by QueryInterface. ReportLiveDeviceObjects helps to find leaked
// references; the caller's own references to the device and to this interface are still alive at
// that moment and count as well.
interface ID3D11Debug : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFeatureMask(UINT Mask) = 0;
  virtual UINT STDMETHODCALLTYPE GetFeatureMask() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPresentPerRenderOpDelay(UINT Milliseconds) = 0;
  virtual UINT STDMETHODCALLTYPE GetPresentPerRenderOpDelay() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSwapChain(IDXGISwapChain* pSwapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSwapChain(IDXGISwapChain** ppSwapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateContext(ID3D11DeviceContext* pContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportLiveDeviceObjects(D3D11_RLDO_FLAGS Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ValidateContextForDispatch(ID3D11DeviceContext* pContext) = 0;
};

// Reading takes two calls to GetMessage: the first with a null pMessage to get the byte length,
// the second with a buffer of that size. Indexes run from 0 to
// GetNumStoredMessagesAllowedByRetrievalFilter() - 1, so with 3 visible messages they are 0, 1 and
// 2. Reading does not remove anything; ClearStoredMessages does. Match every push of a filter with
// a pop of the same kind, since the storage and retrieval stacks are separate.
interface ID3D11InfoQueue : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetMessageCountLimit(UINT64 MessageCountLimit) = 0;
  virtual void STDMETHODCALLTYPE ClearStoredMessages() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMessage(UINT64 MessageIndex, D3D11_MESSAGE* pMessage,
                                               SIZE_T* pMessageByteLength) = 0;
  virtual UINT64 STDMETHODCALLTYPE GetNumMessagesAllowedByStorageFilter() = 0;
  virtual UINT64 STDMETHODCALLTYPE GetNumMessagesDeniedByStorageFilter() = 0;
  virtual UINT64 STDMETHODCALLTYPE GetNumStoredMessages() = 0;
  virtual UINT64 STDMETHODCALLTYPE GetNumStoredMessagesAllowedByRetrievalFilter() = 0;
  virtual UINT64 STDMETHODCALLTYPE GetNumMessagesDiscardedByMessageCountLimit() = 0;
  virtual UINT64 STDMETHODCALLTYPE GetMessageCountLimit() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddStorageFilterEntries(D3D11_INFO_QUEUE_FILTER* pFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStorageFilter(D3D11_INFO_QUEUE_FILTER* pFilter, SIZE_T* pFilterByteLength) = 0;
  virtual void STDMETHODCALLTYPE ClearStorageFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE PushEmptyStorageFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE PushCopyOfStorageFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE PushStorageFilter(D3D11_INFO_QUEUE_FILTER* pFilter) = 0;
  virtual void STDMETHODCALLTYPE PopStorageFilter() = 0;
  virtual UINT STDMETHODCALLTYPE GetStorageFilterStackSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRetrievalFilterEntries(D3D11_INFO_QUEUE_FILTER* pFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRetrievalFilter(D3D11_INFO_QUEUE_FILTER* pFilter, SIZE_T* pFilterByteLength) = 0;
  virtual void STDMETHODCALLTYPE ClearRetrievalFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE PushEmptyRetrievalFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE PushCopyOfRetrievalFilter() = 0;
  virtual HRESULT STDMETHODCALLTYPE PushRetrievalFilter(D3D11_INFO_QUEUE_FILTER* pFilter) = 0;
  virtual void STDMETHODCALLTYPE PopRetrievalFilter() = 0;
  virtual UINT STDMETHODCALLTYPE GetRetrievalFilterStackSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddMessage(D3D11_MESSAGE_CATEGORY Category, D3D11_MESSAGE_SEVERITY Severity,
                                               D3D11_MESSAGE_ID ID, LPCSTR pDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddApplicationMessage(D3D11_MESSAGE_SEVERITY Severity, LPCSTR pDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBreakOnCategory(D3D11_MESSAGE_CATEGORY Category, BOOL bEnable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY Severity, BOOL bEnable) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBreakOnID(D3D11_MESSAGE_ID ID, BOOL bEnable) = 0;
  virtual BOOL STDMETHODCALLTYPE GetBreakOnCategory(D3D11_MESSAGE_CATEGORY Category) = 0;
  virtual BOOL STDMETHODCALLTYPE GetBreakOnSeverity(D3D11_MESSAGE_SEVERITY Severity) = 0;
  virtual BOOL STDMETHODCALLTYPE GetBreakOnID(D3D11_MESSAGE_ID ID) = 0;
  virtual void STDMETHODCALLTYPE SetMuteDebugOutput(BOOL bMute) = 0;
  virtual BOOL STDMETHODCALLTYPE GetMuteDebugOutput() = 0;
};

// These ids are what a caller passes to QueryInterface on the device to reach the two interfaces.
WINADAPTER_IID(ID3D11Debug, 0x79cf2233, 0x7536, 0x4948, 0x9d, 0x36, 0x1e, 0x46, 0x92, 0xdc, 0x57, 0x60);
WINADAPTER_IID(ID3D11InfoQueue, 0x6543dbb6, 0x1b48, 0x42f5, 0xab, 0x82, 0xe9, 0x7e, 0xc7, 0x43, 0x26, 0xf6);
