// A base for the COM objects a Direct3D 11 device makes (resources, views,
// shaders, states, queries, fences): reference counting, QueryInterface along
// one interface chain, GetDevice and private data. The soft GPU makes its
// shaders, states and views from it too (see d3d11_executor.h), e.g.
//   class RenderTargetView final : public ulvo::d3d11::DeviceChild<ID3D11RenderTargetView1,
//       ID3D11RenderTargetView, ID3D11View> { ... GetResource, GetDesc, GetDesc1 ... };
// A child keeps its device's memory alive (an internal count) without keeping
// the device itself alive, so state bound in the immediate context does not
// form a cycle with the device.
#pragma once

#include <d3d11_4.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace ulvo::d3d11 {

// Private data of an object (SetPrivateData / SetPrivateDataInterface /
// GetPrivateData), as documented: an interface entry holds a reference.
class PrivateData {
 public:
  ~PrivateData();
  HRESULT get(REFGUID guid, UINT* size, void* data);
  HRESULT set(REFGUID guid, UINT size, const void* data);
  HRESULT setInterface(REFGUID guid, const IUnknown* object);

 private:
  struct Entry {
    GUID guid;
    std::vector<BYTE> bytes;
    IUnknown* object;
  };
  void erase(REFGUID guid);
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Internal reference to a device made by this stand-in (defined in device.cpp).
void addDeviceInternalRef(ID3D11Device* device);
void releaseDeviceInternalRef(ID3D11Device* device);

// `Top` is the most derived interface the object implements; `Bases` are the
// interfaces between it and ID3D11DeviceChild that QueryInterface also answers.
template <class Top, class... Bases>
class DeviceChild : public Top {
 public:
  explicit DeviceChild(ID3D11Device* device) : device_(device) { addDeviceInternalRef(device_); }
  virtual ~DeviceChild() { releaseDeviceInternalRef(device_); }
  DeviceChild(const DeviceChild&) = delete;
  DeviceChild& operator=(const DeviceChild&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == __uuidof(Top) || ((riid == __uuidof(Bases)) || ...) || riid == __uuidof(ID3D11DeviceChild) ||
        riid == __uuidof(IUnknown)) {
      *object = static_cast<Top*>(this);
      AddRef();
      return S_OK;
    }
    return queryOther(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
    if (device == nullptr) return;
    device_->AddRef();
    *device = device_;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return privateData_.get(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return privateData_.set(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return privateData_.setInterface(guid, object);
  }

  ID3D11Device* device() const { return device_; }

 protected:
  // Other interfaces (for example the DXGI ones of a resource); the default has none.
  virtual HRESULT queryOther(REFIID, void** object) {
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> references_{1};
  ID3D11Device* device_;
  PrivateData privateData_;
};

}  // namespace ulvo::d3d11
