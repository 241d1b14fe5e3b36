// The reference counting and QueryInterface of the stand-ins' COM objects: a
// ComObject implements `Primary`, and QueryInterface also answers the further
// interfaces `Bases` that Primary derives from.
#pragma once

#include <windows.h>

#include <atomic>

namespace ulvo::win32 {

template <class Primary, class... Bases>
class ComObject : public Primary {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    Primary* self = this;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Primary)) *object = self;
    ((iid == __uuidof(Bases) ? (void)(*object = static_cast<Bases*>(self)) : (void)0), ...);
    if (!*object) return E_NOINTERFACE;
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace ulvo::win32
