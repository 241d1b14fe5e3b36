// Queries (events, timestamps, disjoint intervals and the counters that read
// as zero here) and fences (ID3D11Fence over a core fence, shareable).
#include <chrono>
#include <cstring>

#include "objects.h"

namespace ulvo::d3d11 {
namespace {

// Timestamps count nanoseconds of the steady clock.
constexpr UINT64 kTimestampFrequency = 1'000'000'000;

// The steady clock never runs backwards, so a later timestamp is never smaller than an earlier
// one. Its nanosecond count matches kTimestampFrequency, so two results 1,000,000 apart are one
// millisecond.
UINT64 nowTicks() {
  return UINT64(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Returns the exact byte count getData insists on. 0 marks a type this code does not know, and
// makeQuery relies on that to refuse it.
UINT dataSize(D3D11_QUERY query) {
  switch (query) {
    case D3D11_QUERY_EVENT:
    case D3D11_QUERY_OCCLUSION_PREDICATE:
    case D3D11_QUERY_SO_OVERFLOW_PREDICATE:
    case D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM0:
    case D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM1:
    case D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM2:
    case D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM3:
      return sizeof(BOOL);
    case D3D11_QUERY_OCCLUSION:
    case D3D11_QUERY_TIMESTAMP:
      return sizeof(UINT64);
    case D3D11_QUERY_TIMESTAMP_DISJOINT:
      return sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT);
    case D3D11_QUERY_PIPELINE_STATISTICS:
      return sizeof(D3D11_QUERY_DATA_PIPELINE_STATISTICS);
    case D3D11_QUERY_SO_STATISTICS:
    case D3D11_QUERY_SO_STATISTICS_STREAM0:
    case D3D11_QUERY_SO_STATISTICS_STREAM1:
    case D3D11_QUERY_SO_STATISTICS_STREAM2:
    case D3D11_QUERY_SO_STATISTICS_STREAM3:
      return sizeof(D3D11_QUERY_DATA_SO_STATISTICS);
    default:
      return 0;
  }
}

// The per-stream enum values alternate: statistics 8, predicate 9, statistics 10, predicate 11, up
// to predicate 15. Counted from stream 0's predicate, even distances are predicates and odd ones
// are statistics, hence the modulo test.
bool isPredicate(D3D11_QUERY query) {
  return query == D3D11_QUERY_OCCLUSION_PREDICATE || query == D3D11_QUERY_SO_OVERFLOW_PREDICATE ||
         (query >= D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM0 && query <= D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM3 &&
          (query - D3D11_QUERY_SO_OVERFLOW_PREDICATE_STREAM0) % 2 == 0);
}

// Holds the state and result bytes of one query. It moves from idle through building to ended, or
// waits in held while its End is queued. Event and timestamp queries skip building because they
// have no Begin.
template <class Top, class... Bases>
class QueryImpl final : public DeviceChild<Top, Bases...>, public QueryControl {
 public:
  QueryImpl(Device* device, const D3D11_QUERY_DESC1& desc)
      : DeviceChild<Top, Bases...>(device), device_(device), desc_(desc), size_(dataSize(desc.Query)) {}

  UINT STDMETHODCALLTYPE GetDataSize() override { return size_; }
  void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) override {
    if (desc) *desc = {desc_.Query, desc_.MiscFlags};
  }
  void getDesc1(D3D11_QUERY_DESC1* desc) {
    if (desc) *desc = desc_;
  }

  // During a held End the state stays put and only begun_ records the call, so the later end() can
  // tell that a Begin did arrive.
  void begin() override {
    if (desc_.Query == D3D11_QUERY_EVENT || desc_.Query == D3D11_QUERY_TIMESTAMP) {
      device_->error("Begin: event and timestamp queries take End only");
      return;
    }
    if (state_ != State::held) state_ = State::building;  // a held End already answers "not ready"
    begun_ = true;
  }

  void end() override {
    // A bracketed query that is idle or already ended is refused here. A second End without a new
    // Begin therefore keeps the earlier result readable.
    if (desc_.Query != D3D11_QUERY_EVENT && desc_.Query != D3D11_QUERY_TIMESTAMP && state_ != State::building &&
        state_ != State::held) {
      device_->error("End: the query was not begun");
      return;
    }
    // The check that endHeld had to postpone. Going back to idle matters: left in held, getData
    // would answer S_FALSE forever and a polling caller would never stop.
    if (state_ == State::held && !begun_ && desc_.Query != D3D11_QUERY_EVENT && desc_.Query != D3D11_QUERY_TIMESTAMP) {
      device_->error("End: the query was not begun");
      state_ = State::idle;
      return;
    }
    std::memset(data_, 0, sizeof data_);  // counters read as zero: nothing here counts them
    if (desc_.Query == D3D11_QUERY_EVENT) {
      BOOL done = TRUE;
      std::memcpy(data_, &done, sizeof done);
    } else if (desc_.Query == D3D11_QUERY_TIMESTAMP) {
      UINT64 now = nowTicks();
      std::memcpy(data_, &now, sizeof now);
    } else if (desc_.Query == D3D11_QUERY_TIMESTAMP_DISJOINT) {
      D3D11_QUERY_DATA_TIMESTAMP_DISJOINT disjoint{kTimestampFrequency, FALSE};
      std::memcpy(data_, &disjoint, sizeof disjoint);
    }
    state_ = State::ended;  // commands run at once, so the results are ready
    begun_ = false;
  }
  // Whether Begin came first is known only when the held End runs.
  void endHeld() override { state_ = State::held; }

  // The held test comes before the argument checks, so a pending query answers S_FALSE whatever
  // buffer is passed.
  HRESULT getData(void* data, UINT size) override {
    if (state_ == State::held) return S_FALSE;
    if (state_ != State::ended) {
      device_->error("GetData: the query has not been ended");
      return DXGI_ERROR_INVALID_CALL;
    }
    // A null pointer with size 0 is a pure readiness poll and copies nothing.
    if (data == nullptr && size == 0) return S_OK;
    if (data == nullptr || size != size_) {
      device_->error("GetData: the size must be the query's data size");
      return E_INVALIDARG;
    }
    std::memcpy(data, data_, size_);
    return S_OK;
  }

 private:
  enum class State { idle, building, held, ended };
  Device* device_;
  D3D11_QUERY_DESC1 desc_;
  UINT size_;
  State state_ = State::idle;
  bool begun_ = false;
  // Sized for pipeline statistics, the largest result dataSize can name, so the copies in end()
  // and getData stay inside it. The alignment suits the 64-bit counters.
  alignas(8) BYTE data_[sizeof(D3D11_QUERY_DATA_PIPELINE_STATISTICS)] = {};
};

// Adds GetDesc1 to the query behaviour by forwarding to a QueryImpl. Callers only get interfaces
// of this outer object; the inner one is a plain member that lives and dies with it.
class Query1 final : public DeviceChild<ID3D11Query1, ID3D11Query, ID3D11Asynchronous>, public QueryControl {
 public:
  Query1(Device* device, const D3D11_QUERY_DESC1& desc) : DeviceChild(device), inner_(device, desc) {}
  UINT STDMETHODCALLTYPE GetDataSize() override { return inner_.GetDataSize(); }
  void STDMETHODCALLTYPE GetDesc(D3D11_QUERY_DESC* desc) override { inner_.GetDesc(desc); }
  void STDMETHODCALLTYPE GetDesc1(D3D11_QUERY_DESC1* desc) override { inner_.getDesc1(desc); }
  void begin() override { inner_.begin(); }
  void endHeld() override { inner_.endHeld(); }
  void end() override { inner_.end(); }
  HRESULT getData(void* data, UINT size) override { return inner_.getData(data, size); }

 private:
  QueryImpl<ID3D11Query, ID3D11Asynchronous> inner_;
};

using Predicate = QueryImpl<ID3D11Predicate, ID3D11Query, ID3D11Asynchronous>;

// A COM face over a shared core fence. The core may outlive this object, because coreFence and
// shared handles work on the shared_ptr rather than on the wrapper.
class Fence final : public DeviceChild<ID3D11Fence> {
 public:
  Fence(Device* device, std::shared_ptr<d3dcore::Fence> core, bool shared)
      : DeviceChild(device), device_(device), core_(std::move(core)), shared_(shared) {}

  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD access, LPCWSTR name,
                                               HANDLE* handle) override {
    // The null test must precede the write below it. Clearing the handle next means each later
    // failure leaves the caller with null instead of an old value.
    if (handle == nullptr) return E_INVALIDARG;
    *handle = nullptr;
    if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    if (!shared_) {
      device_->error("ID3D11Fence::CreateSharedHandle: the fence was not made with D3D11_FENCE_FLAG_SHARED");
      return E_INVALIDARG;
    }
    if (access == 0) return E_INVALIDARG;
    if (name != nullptr) {
      device_->error("ID3D11Fence::CreateSharedHandle: named shared handles are not available");
      return DXGI_ERROR_UNSUPPORTED;
    }
    *handle = d3dcore::makeNtHandle(core_);
    return S_OK;
  }
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return core_->completedValue(); }
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override {
    if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    if (event == nullptr) {
      device_->error("ID3D11Fence::SetEventOnCompletion: no event");
      return E_INVALIDARG;
    }
    return core_->setEventOnCompletion(value, event) ? S_OK : E_INVALIDARG;
  }

  const std::shared_ptr<d3dcore::Fence>& core() { return core_; }

 private:
  Device* device_;
  std::shared_ptr<d3dcore::Fence> core_;
  bool shared_;
};

}  // namespace

// Validates first, then creates. A predicate-type query asked for without the predicate flag is
// accepted and becomes a Query1; only the reverse mismatch is refused.
HRESULT makeQuery(Device* device, const D3D11_QUERY_DESC1& desc, bool predicate, REFIID riid, void** out) {
  if (dataSize(desc.Query) == 0 || (desc.MiscFlags & ~UINT(D3D11_QUERY_MISC_PREDICATEHINT)) ||
      desc.ContextType > D3D11_CONTEXT_TYPE_VIDEO || (predicate && !isPredicate(desc.Query))) {
    device->error("CreateQuery: unknown query type or flags, or a predicate of a non-predicate type");
    return E_INVALIDARG;
  }
  // With no output pointer the call is a validity check: the description passed, and nothing is
  // created.
  if (out == nullptr) return S_FALSE;
  IUnknown* object;
  if (predicate)
    object = static_cast<ID3D11Predicate*>(new Predicate(device, desc));
  else
    object = static_cast<ID3D11Query1*>(new Query1(device, desc));
  // QueryInterface takes the caller's reference, and the Release drops the one held from creation.
  // If riid is not supported, that Release destroys the object, so nothing leaks.
  HRESULT result = object->QueryInterface(riid, out);
  object->Release();
  return result;
}

// A cross-cast from the API interface to the QueryControl base beside it. It gives null for null
// and for an object that does not implement QueryControl, so callers must test the result.
QueryControl* queryControl(ID3D11Asynchronous* query) { return query ? dynamic_cast<QueryControl*>(query) : nullptr; }

// Uses the same hand-over as makeQuery: the reference from QueryInterface is the one that
// survives.
HRESULT makeFence(Device* device, std::shared_ptr<d3dcore::Fence> core, bool shared, REFIID riid, void** out) {
  auto* fence = new Fence(device, std::move(core), shared);
  HRESULT result = fence->QueryInterface(riid, out);
  fence->Release();
  return result;
}

// Returns a shared owner of the core fence, or null when the argument is null or not this file's
// Fence.
std::shared_ptr<d3dcore::Fence> coreFence(ID3D11Fence* fence) {
  auto* object = fence ? dynamic_cast<Fence*>(fence) : nullptr;
  return object ? object->core() : nullptr;
}

}  // namespace ulvo::d3d11
