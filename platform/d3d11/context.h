// The immediate context: bound state (PipelineState), the resource commands
// (copies, updates, maps), queries, fences and flushes done here, and the
// execution commands handed to the device's Executor. Commands run at once on
// the calling thread, so the results of earlier commands are complete, except
// behind a GPU-side Wait on a fence that has not reached its value: from there
// on commands queue in order (with the state and data they were given) and run
// when the fence gets there, on the thread that signals it or at the
// context's next call. Map waits for the queue; GetData answers S_FALSE for a
// query whose End is still queued.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "objects.h"

namespace ulvo::d3d11 {

using HeldCommands = d3dcore::HeldCommands;

class Context final : public ID3D11DeviceContext4 {
 public:
  explicit Context(Device* device) : device_(device), held_(std::make_shared<HeldCommands>()) {}
  ~Context();

  // The immediate context lives and dies with its device.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return device_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return device_->Release(); }

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* s, void* d) override { return private_.get(g, s, d); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT s, const void* d) override { return private_.set(g, s, d); }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* o) override {
    return private_.setInterface(g, o);
  }

#define ULVO_STAGE_METHODS(P, STAGE, SHADER)                                                                          \
  void STDMETHODCALLTYPE P##SetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) override {                     \
    setConstantBuffers(STAGE, s, n, b, nullptr, nullptr);                                                             \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##SetConstantBuffers1(UINT s, UINT n, ID3D11Buffer* const* b, const UINT* f, const UINT* c) \
      override {                                                                                                      \
    setConstantBuffers(STAGE, s, n, b, f, c);                                                                         \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##SetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) override {         \
    setShaderResources(STAGE, s, n, v);                                                                               \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##SetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) override {                      \
    setSamplers(STAGE, s, n, v);                                                                                      \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##SetShader(SHADER* shader, ID3D11ClassInstance* const*, UINT) override {                   \
    setShader(STAGE, shader);                                                                                         \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##GetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) override {                           \
    getConstantBuffers(STAGE, s, n, b, nullptr, nullptr);                                                             \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##GetConstantBuffers1(UINT s, UINT n, ID3D11Buffer** b, UINT* f, UINT* c) override {        \
    getConstantBuffers(STAGE, s, n, b, f, c);                                                                         \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##GetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) override {               \
    getShaderResources(STAGE, s, n, v);                                                                               \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##GetSamplers(UINT s, UINT n, ID3D11SamplerState** v) override {                            \
    getSamplers(STAGE, s, n, v);                                                                                      \
  }                                                                                                                   \
  void STDMETHODCALLTYPE P##GetShader(SHADER** shader, ID3D11ClassInstance**, UINT* instances) override {             \
    getShader(STAGE, __uuidof(SHADER), reinterpret_cast<void**>(shader), instances);                                  \
  }

  ULVO_STAGE_METHODS(VS, Stage::vertex, ID3D11VertexShader)
  ULVO_STAGE_METHODS(HS, Stage::hull, ID3D11HullShader)
  ULVO_STAGE_METHODS(DS, Stage::domain, ID3D11DomainShader)
  ULVO_STAGE_METHODS(GS, Stage::geometry, ID3D11GeometryShader)
  ULVO_STAGE_METHODS(PS, Stage::pixel, ID3D11PixelShader)
  ULVO_STAGE_METHODS(CS, Stage::compute, ID3D11ComputeShader)
#undef ULVO_STAGE_METHODS

  void STDMETHODCALLTYPE DrawIndexed(UINT count, UINT start, INT base) override;
  void STDMETHODCALLTYPE Draw(UINT count, UINT start) override;
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE*) override;
  void STDMETHODCALLTYPE Unmap(ID3D11Resource*, UINT) override;
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) override;
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT, UINT, ID3D11Buffer* const*, const UINT*, const UINT*) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer*, DXGI_FORMAT, UINT) override;
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT, UINT, UINT, INT, UINT) override;
  void STDMETHODCALLTYPE DrawInstanced(UINT, UINT, UINT, UINT) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
  void STDMETHODCALLTYPE Begin(ID3D11Asynchronous*) override;
  void STDMETHODCALLTYPE End(ID3D11Asynchronous*) override;
  HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous*, void*, UINT, UINT) override;
  void STDMETHODCALLTYPE SetPredication(ID3D11Predicate*, BOOL) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*) override;
  void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView* const*,
                                                                   ID3D11DepthStencilView*, UINT, UINT,
                                                                   ID3D11UnorderedAccessView* const*,
                                                                   const UINT*) override;
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState*, const FLOAT[4], UINT) override;
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState*, UINT) override;
  void STDMETHODCALLTYPE SOSetTargets(UINT, ID3D11Buffer* const*, const UINT*) override;
  void STDMETHODCALLTYPE DrawAuto() override;
  void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer*, UINT) override;
  void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer*, UINT) override;
  void STDMETHODCALLTYPE Dispatch(UINT, UINT, UINT) override;
  void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer*, UINT) override;
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState*) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT, const D3D11_VIEWPORT*) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT, const D3D11_RECT*) override;
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource*, UINT, UINT, UINT, UINT, ID3D11Resource*, UINT,
                                               const D3D11_BOX*) override;
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource*, ID3D11Resource*) override;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) override;
  void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer*, UINT, ID3D11UnorderedAccessView*) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView*, const FLOAT[4]) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView*, const UINT[4]) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView*, const FLOAT[4]) override;
  void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView*, UINT, FLOAT, UINT8) override;
  void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView*) override;
  void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource*, FLOAT) override;
  FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource*) override;
  void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT) override;
  void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList*, BOOL) override;
  void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView* const*, const UINT*) override;
  void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout**) override;
  void STDMETHODCALLTYPE IAGetVertexBuffers(UINT, UINT, ID3D11Buffer**, UINT*, UINT*) override;
  void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer**, DXGI_FORMAT*, UINT*) override;
  void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY*) override;
  void STDMETHODCALLTYPE GetPredication(ID3D11Predicate**, BOOL*) override;
  void STDMETHODCALLTYPE OMGetRenderTargets(UINT, ID3D11RenderTargetView**, ID3D11DepthStencilView**) override;
  void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView**,
                                                                   ID3D11DepthStencilView**, UINT, UINT,
                                                                   ID3D11UnorderedAccessView**) override;
  void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState**, FLOAT[4], UINT*) override;
  void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState**, UINT*) override;
  void STDMETHODCALLTYPE SOGetTargets(UINT, ID3D11Buffer**) override;
  void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState**) override;
  void STDMETHODCALLTYPE RSGetViewports(UINT*, D3D11_VIEWPORT*) override;
  void STDMETHODCALLTYPE RSGetScissorRects(UINT*, D3D11_RECT*) override;
  void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView**) override;
  void STDMETHODCALLTYPE ClearState() override;
  void STDMETHODCALLTYPE Flush() override { finishHeld(false); }
  D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return D3D11_DEVICE_CONTEXT_IMMEDIATE; }
  UINT STDMETHODCALLTYPE GetContextFlags() override { return 0; }
  HRESULT STDMETHODCALLTYPE FinishCommandList(BOOL, ID3D11CommandList**) override;

  // 11.1
  void STDMETHODCALLTYPE CopySubresourceRegion1(ID3D11Resource*, UINT, UINT, UINT, UINT, ID3D11Resource*, UINT,
                                                const D3D11_BOX*, UINT) override;
  void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT,
                                            UINT) override;
  void STDMETHODCALLTYPE DiscardResource(ID3D11Resource*) override {}
  void STDMETHODCALLTYPE DiscardView(ID3D11View*) override {}
  void STDMETHODCALLTYPE SwapDeviceContextState(ID3DDeviceContextState*, ID3DDeviceContextState**) override;
  void STDMETHODCALLTYPE ClearView(ID3D11View*, const FLOAT[4], const D3D11_RECT*, UINT) override;
  void STDMETHODCALLTYPE DiscardView1(ID3D11View*, const D3D11_RECT*, UINT) override {}

  // 11.2
  HRESULT STDMETHODCALLTYPE UpdateTileMappings(ID3D11Resource*, UINT, const D3D11_TILED_RESOURCE_COORDINATE*,
                                               const D3D11_TILE_REGION_SIZE*, ID3D11Buffer*, UINT, const UINT*,
                                               const UINT*, const UINT*, UINT) override;
  HRESULT STDMETHODCALLTYPE CopyTileMappings(ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*, ID3D11Resource*,
                                             const D3D11_TILED_RESOURCE_COORDINATE*, const D3D11_TILE_REGION_SIZE*,
                                             UINT) override;
  void STDMETHODCALLTYPE CopyTiles(ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*,
                                   const D3D11_TILE_REGION_SIZE*, ID3D11Buffer*, UINT64, UINT) override;
  void STDMETHODCALLTYPE UpdateTiles(ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*,
                                     const D3D11_TILE_REGION_SIZE*, const void*, UINT) override;
  HRESULT STDMETHODCALLTYPE ResizeTilePool(ID3D11Buffer*, UINT64) override;
  void STDMETHODCALLTYPE TiledResourceBarrier(ID3D11DeviceChild*, ID3D11DeviceChild*) override {}
  BOOL STDMETHODCALLTYPE IsAnnotationEnabled() override { return FALSE; }
  void STDMETHODCALLTYPE SetMarkerInt(LPCWSTR, INT) override {}
  void STDMETHODCALLTYPE BeginEventInt(LPCWSTR, INT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}

  // 11.3 and 11.4
  void STDMETHODCALLTYPE Flush1(D3D11_CONTEXT_TYPE, HANDLE event) override;
  void STDMETHODCALLTYPE SetHardwareProtectionState(BOOL) override {}
  void STDMETHODCALLTYPE GetHardwareProtectionState(BOOL* enabled) override {
    if (enabled) *enabled = FALSE;
  }
  HRESULT STDMETHODCALLTYPE Signal(ID3D11Fence*, UINT64) override;
  HRESULT STDMETHODCALLTYPE Wait(ID3D11Fence*, UINT64) override;

  const PipelineState& state() const { return state_; }

 private:
  void setConstantBuffers(Stage stage, UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* first,
                          const UINT* sizes);
  void setShaderResources(Stage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views);
  void setSamplers(Stage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers);
  void setShader(Stage stage, ID3D11DeviceChild* shader);
  void getConstantBuffers(Stage stage, UINT start, UINT count, ID3D11Buffer** buffers, UINT* first, UINT* sizes);
  void getShaderResources(Stage stage, UINT start, UINT count, ID3D11ShaderResourceView** views);
  void getSamplers(Stage stage, UINT start, UINT count, ID3D11SamplerState** samplers);
  void getShader(Stage stage, REFIID riid, void** shader, UINT* instances);
  bool slotsValid(const char* call, UINT start, UINT count, UINT slots);
  bool live() const { return !device_->removed(); }
  // Runs the command now when nothing is held, else queues it behind the waits.
  template <class F>
  void submit(F&& command) {
    if (held_->held.load(std::memory_order_acquire)) {
      std::lock_guard lock(held_->mutex);
      held_->drainLocked();
      if (!held_->entries.empty()) {
        held_->entries.push_back({nullptr, 0, std::function<void()>(std::forward<F>(command))});
        return;
      }
    }
    command();
  }
  // Runs what can run; with `wait`, blocks until nothing is held (the device
  // hangs and is removed when a fence does not move for kHeldTimeoutMs).
  // True when nothing is held any more.
  bool finishHeld(bool wait);
  void draw(const DrawCall& call);
  void copyRegion(const char* call, ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                  ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box);
  void copyResource(ID3D11Resource* destination, ID3D11Resource* source);
  void update(const char* call, ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* data,
              UINT rowPitch, UINT depthPitch);

  Device* device_;
  PipelineState state_;
  PrivateData private_;
  std::shared_ptr<HeldCommands> held_;
};

}  // namespace ulvo::d3d11
