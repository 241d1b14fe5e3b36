// A command list that forwards every call to a real one and notes the calls
// that show a flush's passes and draws: pipelines, stencil references, the
// draw constants of root 1, draws, target bindings, clears, resolves and copies.
#pragma once

#include <d3d12.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace rive::gpu::testing {

// Wraps a command list so that a test can record real work and afterwards read which calls were
// made, in order. Each interface method passes its arguments on to the wrapped list, and a chosen
// few first append a NotedCall through a private helper. The entry holds the method's name and up
// to five numbers whose meaning depends on that name. Calls outside the chosen few leave no trace,
// so a missing entry does not prove that nothing was recorded. The wrapper borrows the real list
// and keeps its own reference count, which controls no lifetime.
struct NotedCall {
  std::string name;
  // Filled from the left with the arguments the helper keeps. Slots a call does not use stay 0, so
  // an expected entry can leave them out.
  uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
  const void* object = nullptr;  // the pipeline set, or the depth-stencil view's presence
  // Compares every field, the object by address only, so whole entries can be checked in one step.
  bool operator==(const NotedCall&) const = default;
};

class RecordingCommandList final : public ID3D12GraphicsCommandList {
 public:
  // Takes no reference on the list, so the caller has to keep it alive for as long as the wrapper
  // is used.
  explicit RecordingCommandList(ID3D12GraphicsCommandList* list) : m_list(list) {}

  // Entries are in call order and build up over the wrapper's life. Nothing in the class empties
  // this, so a test that wants one flush alone has to clear it first.
  std::vector<NotedCall> calls;

  // Answers with the wrapper itself for the command list interfaces and IUnknown, so code that
  // asks for one of these goes on being noted.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == __uuidof(ID3D12GraphicsCommandList) || riid == __uuidof(ID3D12CommandList) ||
        riid == __uuidof(IUnknown)) {
      *object = static_cast<ID3D12GraphicsCommandList*>(this);
      // The caller receives a reference of its own and is expected to release it.
      AddRef();
      return S_OK;
    }
    // Other interfaces come straight from the real list. Calls made through such a pointer bypass
    // the wrapper and are not noted.
    return m_list->QueryInterface(riid, object);
  }
  // Counts references to the wrapper only. The real list's count does not change.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  // Reaching zero deletes nothing, because an object with automatic storage must not be freed
  // here. Outside references have to be gone before it leaves its scope.
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the test's stack

  // Private data and names go to the real list, so they are found there whichever of the two
  // objects is asked.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
    return m_list->GetPrivateData(guid, pDataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
    return m_list->SetPrivateData(guid, DataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
    return m_list->SetPrivateDataInterface(guid, pData);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return m_list->SetName(Name); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppvDevice) override {
    return m_list->GetDevice(riid, ppvDevice);
  }
  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return m_list->GetType(); }
  // Most recording methods return nothing, so an invalid call shows up in the real list's result
  // here, which is passed back unchanged.
  HRESULT STDMETHODCALLTYPE Close() override { return m_list->Close(); }
  // Starts the real list again but keeps the entries noted so far. A pipeline given as the initial
  // state is not noted as a SetPipelineState call.
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* pAllocator, ID3D12PipelineState* pInitialState) override {
    return m_list->Reset(pAllocator, pInitialState);
  }
  // The pipeline passed here leaves no entry either, so the last SetPipelineState entry may not be
  // the pipeline in force.
  void STDMETHODCALLTYPE ClearState(ID3D12PipelineState* pPipelineState) override {
    m_list->ClearState(pPipelineState);
  }
  void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation,
                                       UINT StartInstanceLocation) override {
    // The note comes before the forwarded call, as in every noted method, so the entry exists even
    // if the real list objects to the arguments.
    noteDrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation);
    m_list->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation);
  }
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation,
                                              INT BaseVertexLocation, UINT StartInstanceLocation) override {
    noteDrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation,
                             StartInstanceLocation);
    m_list->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation,
                                 StartInstanceLocation);
  }
  // Compute work is forwarded without a note, so it cannot be seen in the entries.
  void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override {
    m_list->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ);
  }
  // Not noted, so buffer copies such as uploads do not mix with the passes and draws.
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* pDstBuffer, UINT64 DstOffset, ID3D12Resource* pSrcBuffer,
                                          UINT64 SrcOffset, UINT64 NumBytes) override {
    m_list->CopyBufferRegion(pDstBuffer, DstOffset, pSrcBuffer, SrcOffset, NumBytes);
  }
  // Also forwarded silently. Of the copy methods, only CopyResource leaves an entry.
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* pDst, UINT DstX, UINT DstY, UINT DstZ,
                                           const D3D12_TEXTURE_COPY_LOCATION* pSrc, const D3D12_BOX* pSrcBox) override {
    m_list->CopyTextureRegion(pDst, DstX, DstY, DstZ, pSrc, pSrcBox);
  }
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource* pDstResource, ID3D12Resource* pSrcResource) override {
    noteCopyResource(pDstResource, pSrcResource);
    m_list->CopyResource(pDstResource, pSrcResource);
  }
  void STDMETHODCALLTYPE CopyTiles(ID3D12Resource* pTiledResource,
                                   const D3D12_TILED_RESOURCE_COORDINATE* pTileRegionStartCoordinate,
                                   const D3D12_TILE_REGION_SIZE* pTileRegionSize, ID3D12Resource* pBuffer,
                                   UINT64 BufferStartOffsetInBytes, D3D12_TILE_COPY_FLAGS Flags) override {
    m_list->CopyTiles(pTiledResource, pTileRegionStartCoordinate, pTileRegionSize, pBuffer, BufferStartOffsetInBytes,
                      Flags);
  }
  // Marks the point where a multisampled target is resolved, in order with the draws around it.
  void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* pDstResource, UINT DstSubresource,
                                            ID3D12Resource* pSrcResource, UINT SrcSubresource,
                                            DXGI_FORMAT Format) override {
    noteResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
    m_list->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY PrimitiveTopology) override {
    m_list->IASetPrimitiveTopology(PrimitiveTopology);
  }
  // Viewport and scissor changes are not noted, so the entries cannot show which area a draw
  // covers.
  void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D12_VIEWPORT* pViewports) override {
    m_list->RSSetViewports(NumViewports, pViewports);
  }
  void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D12_RECT* pRects) override {
    m_list->RSSetScissorRects(NumRects, pRects);
  }
  void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT BlendFactor[4]) override {
    m_list->OMSetBlendFactor(BlendFactor);
  }
  void STDMETHODCALLTYPE OMSetStencilRef(UINT StencilRef) override {
    noteOMSetStencilRef(StencilRef);
    m_list->OMSetStencilRef(StencilRef);
  }
  void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* pPipelineState) override {
    noteSetPipelineState(pPipelineState);
    m_list->SetPipelineState(pPipelineState);
  }
  // Barriers reach the real list, where the debug layer can check them, but their place among the
  // draws does not appear in the entries.
  void STDMETHODCALLTYPE ResourceBarrier(UINT NumBarriers, const D3D12_RESOURCE_BARRIER* pBarriers) override {
    m_list->ResourceBarrier(NumBarriers, pBarriers);
  }
  // Draws inside a bundle were recorded on another list, so they add nothing to the entries here.
  void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList* pCommandList) override {
    m_list->ExecuteBundle(pCommandList);
  }
  void STDMETHODCALLTYPE SetDescriptorHeaps(UINT NumDescriptorHeaps,
                                            ID3D12DescriptorHeap* const* ppDescriptorHeaps) override {
    m_list->SetDescriptorHeaps(NumDescriptorHeaps, ppDescriptorHeaps);
  }
  void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* pRootSignature) override {
    m_list->SetComputeRootSignature(pRootSignature);
  }
  // Root signature changes are not noted, though they decide what the root index in a constant's
  // entry refers to.
  void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* pRootSignature) override {
    m_list->SetGraphicsRootSignature(pRootSignature);
  }
  void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT RootParameterIndex,
                                                       D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override {
    m_list->SetComputeRootDescriptorTable(RootParameterIndex, BaseDescriptor);
  }
  void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT RootParameterIndex,
                                                        D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override {
    m_list->SetGraphicsRootDescriptorTable(RootParameterIndex, BaseDescriptor);
  }
  // Only the graphics form of this call is noted. Compute constants pass through without an entry.
  void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT RootParameterIndex, UINT SrcData,
                                                     UINT DestOffsetIn32BitValues) override {
    m_list->SetComputeRoot32BitConstant(RootParameterIndex, SrcData, DestOffsetIn32BitValues);
  }
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT RootParameterIndex, UINT SrcData,
                                                      UINT DestOffsetIn32BitValues) override {
    // The root index is not filtered here. Constants of every root parameter are noted, and a
    // reader picks the ones it wants by the first number.
    noteSetGraphicsRoot32BitConstant(RootParameterIndex, SrcData, DestOffsetIn32BitValues);
    m_list->SetGraphicsRoot32BitConstant(RootParameterIndex, SrcData, DestOffsetIn32BitValues);
  }
  void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet,
                                                      const void* pSrcData, UINT DestOffsetIn32BitValues) override {
    m_list->SetComputeRoot32BitConstants(RootParameterIndex, Num32BitValuesToSet, pSrcData, DestOffsetIn32BitValues);
  }
  // The form that sets several values at once is not noted. Code that moved from the single form
  // to this one would still draw the same but would lose its entries.
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet,
                                                       const void* pSrcData, UINT DestOffsetIn32BitValues) override {
    m_list->SetGraphicsRoot32BitConstants(RootParameterIndex, Num32BitValuesToSet, pSrcData, DestOffsetIn32BitValues);
  }
  void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT RootParameterIndex,
                                                          D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {
    m_list->SetComputeRootConstantBufferView(RootParameterIndex, BufferLocation);
  }
  // Root views are forwarded by GPU address and not noted, so entries do not show which buffers a
  // draw reads.
  void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT RootParameterIndex,
                                                           D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {
    m_list->SetGraphicsRootConstantBufferView(RootParameterIndex, BufferLocation);
  }
  void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT RootParameterIndex,
                                                          D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {
    m_list->SetComputeRootShaderResourceView(RootParameterIndex, BufferLocation);
  }
  void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT RootParameterIndex,
                                                           D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {
    m_list->SetGraphicsRootShaderResourceView(RootParameterIndex, BufferLocation);
  }
  void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT RootParameterIndex,
                                                           D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {
    m_list->SetComputeRootUnorderedAccessView(RootParameterIndex, BufferLocation);
  }
  void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT RootParameterIndex,
                                                            D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {
    m_list->SetGraphicsRootUnorderedAccessView(RootParameterIndex, BufferLocation);
  }
  // Buffer bindings are not noted. A DrawIndexedInstanced entry gives the range of indices but not
  // the buffer they come from.
  void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* pView) override {
    m_list->IASetIndexBuffer(pView);
  }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumViews,
                                            const D3D12_VERTEX_BUFFER_VIEW* pViews) override {
    m_list->IASetVertexBuffers(StartSlot, NumViews, pViews);
  }
  void STDMETHODCALLTYPE SOSetTargets(UINT StartSlot, UINT NumViews,
                                      const D3D12_STREAM_OUTPUT_BUFFER_VIEW* pViews) override {
    m_list->SOSetTargets(StartSlot, NumViews, pViews);
  }
  // This entry is what separates one pass from the next in the list of calls.
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumRenderTargetDescriptors,
                                            const D3D12_CPU_DESCRIPTOR_HANDLE* pRenderTargetDescriptors,
                                            BOOL RTsSingleHandleToDescriptorRange,
                                            const D3D12_CPU_DESCRIPTOR_HANDLE* pDepthStencilDescriptor) override {
    noteOMSetRenderTargets(NumRenderTargetDescriptors, pRenderTargetDescriptors, RTsSingleHandleToDescriptorRange,
                           pDepthStencilDescriptor);
    m_list->OMSetRenderTargets(NumRenderTargetDescriptors, pRenderTargetDescriptors, RTsSingleHandleToDescriptorRange,
                               pDepthStencilDescriptor);
  }
  void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE DepthStencilView,
                                               D3D12_CLEAR_FLAGS ClearFlags, FLOAT Depth, UINT8 Stencil, UINT NumRects,
                                               const D3D12_RECT* pRects) override {
    noteClearDepthStencilView(DepthStencilView, ClearFlags, Depth, Stencil, NumRects, pRects);
    m_list->ClearDepthStencilView(DepthStencilView, ClearFlags, Depth, Stencil, NumRects, pRects);
  }
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView, const FLOAT ColorRGBA[4],
                                               UINT NumRects, const D3D12_RECT* pRects) override {
    noteClearRenderTargetView(RenderTargetView, ColorRGBA, NumRects, pRects);
    m_list->ClearRenderTargetView(RenderTargetView, ColorRGBA, NumRects, pRects);
  }
  // Clears through unordered access views are not noted, so clear entries come only from render
  // target and depth-stencil views.
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE ViewGPUHandleInCurrentHeap,
                                                      D3D12_CPU_DESCRIPTOR_HANDLE ViewCPUHandle,
                                                      ID3D12Resource* pResource, const UINT Values[4], UINT NumRects,
                                                      const D3D12_RECT* pRects) override {
    m_list->ClearUnorderedAccessViewUint(ViewGPUHandleInCurrentHeap, ViewCPUHandle, pResource, Values, NumRects,
                                         pRects);
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE ViewGPUHandleInCurrentHeap,
                                                       D3D12_CPU_DESCRIPTOR_HANDLE ViewCPUHandle,
                                                       ID3D12Resource* pResource, const FLOAT Values[4], UINT NumRects,
                                                       const D3D12_RECT* pRects) override {
    m_list->ClearUnorderedAccessViewFloat(ViewGPUHandleInCurrentHeap, ViewCPUHandle, pResource, Values, NumRects,
                                          pRects);
  }
  void STDMETHODCALLTYPE DiscardResource(ID3D12Resource* pResource, const D3D12_DISCARD_REGION* pRegion) override {
    m_list->DiscardResource(pResource, pRegion);
  }
  void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override {
    m_list->BeginQuery(pQueryHeap, Type, Index);
  }
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override {
    m_list->EndQuery(pQueryHeap, Type, Index);
  }
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type, UINT StartIndex,
                                          UINT NumQueries, ID3D12Resource* pDestinationBuffer,
                                          UINT64 AlignedDestinationBufferOffset) override {
    m_list->ResolveQueryData(pQueryHeap, Type, StartIndex, NumQueries, pDestinationBuffer,
                             AlignedDestinationBufferOffset);
  }
  // Predication is not noted. A draw's entry shows that it was recorded, not that the GPU carried
  // it out.
  void STDMETHODCALLTYPE SetPredication(ID3D12Resource* pBuffer, UINT64 AlignedBufferOffset,
                                        D3D12_PREDICATION_OP Operation) override {
    m_list->SetPredication(pBuffer, AlignedBufferOffset, Operation);
  }
  void STDMETHODCALLTYPE SetMarker(UINT Metadata, const void* pData, UINT Size) override {
    m_list->SetMarker(Metadata, pData, Size);
  }
  void STDMETHODCALLTYPE BeginEvent(UINT Metadata, const void* pData, UINT Size) override {
    m_list->BeginEvent(Metadata, pData, Size);
  }
  void STDMETHODCALLTYPE EndEvent() override { m_list->EndEvent(); }
  // Draws started from an argument buffer are not noted, since their counts lie in GPU memory and
  // are not arguments of this call.
  void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature* pCommandSignature, UINT MaxCommandCount,
                                         ID3D12Resource* pArgumentBuffer, UINT64 ArgumentBufferOffset,
                                         ID3D12Resource* pCountBuffer, UINT64 CountBufferOffset) override {
    m_list->ExecuteIndirect(pCommandSignature, MaxCommandCount, pArgumentBuffer, ArgumentBufferOffset, pCountBuffer,
                            CountBufferOffset);
  }

 private:
  // The parameters follow the field order of NotedCall, because the entry is built by position. A
  // change to one order needs the same change in the other.
  void note(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0,
            const void* object = nullptr) {
    calls.push_back({name, a, b, c, d, e, object});
  }
  // The five zeros fill the number slots so that the pointer lands in the object field. No
  // reference is taken, so the pointer serves only for comparison.
  void noteSetPipelineState(ID3D12PipelineState* p) { note("SetPipelineState", 0, 0, 0, 0, 0, p); }
  void noteOMSetStencilRef(UINT ref) { note("OMSetStencilRef", ref); }
  // Keeps the order of the API call: root index, value, offset. Writing 12 to offset 0 of root 1
  // gives a = 1, b = 12, c = 0.
  void noteSetGraphicsRoot32BitConstant(UINT root, UINT value, UINT offset) {
    note("SetGraphicsRoot32BitConstant", root, value, offset);
  }
  // Four arguments fill a to d, and e stays 0.
  void noteDrawInstanced(UINT count, UINT instances, UINT start, UINT startInstance) {
    note("DrawInstanced", count, instances, start, startInstance);
  }
  void noteDrawIndexedInstanced(UINT count, UINT instances, UINT start, INT baseVertex, UINT startInstance) {
    // The base vertex is signed and the slot is not, so a negative value wraps: -1 is noted as
    // 4294967295. Expected values need the same cast.
    note("DrawIndexedInstanced", count, instances, start, uint32_t(baseVertex), startInstance);
  }
  // Keeps the number of render targets and whether a depth-stencil view is bound, as 0 or 1 in b.
  // One target with a depth-stencil view gives a = 1, b = 1. The handles themselves are left out,
  // so two passes with different targets can give equal entries.
  void noteOMSetRenderTargets(UINT n, const D3D12_CPU_DESCRIPTOR_HANDLE*, BOOL,
                              const D3D12_CPU_DESCRIPTOR_HANDLE* dsv) {
    note("OMSetRenderTargets", n, dsv != nullptr);
  }
  // Keeps the flags and the stencil value. Clearing depth and stencil together combines flags 1
  // and 2, so a = 3. The depth value and the rectangles are dropped.
  void noteClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_CLEAR_FLAGS flags, FLOAT, UINT8 stencil, UINT,
                                 const D3D12_RECT*) {
    note("ClearDepthStencilView", uint32_t(flags), stencil);
  }
  // Notes only that a clear took place. Neither the colour nor the target is kept, so an entry
  // cannot tell one clear from another.
  void noteClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE, const FLOAT*, UINT, const D3D12_RECT*) {
    note("ClearRenderTargetView");
  }
  // Keeps the format as its numeric value, so DXGI_FORMAT_R8G8B8A8_UNORM is noted as 28. Source
  // and destination are left out.
  void noteResolveSubresource(ID3D12Resource*, UINT, ID3D12Resource*, UINT, DXGI_FORMAT format) {
    note("ResolveSubresource", uint32_t(format));
  }
  // Only the fact and position of the copy are kept, not the two resources.
  void noteCopyResource(ID3D12Resource*, ID3D12Resource*) { note("CopyResource"); }

  // Borrowed from the constructor's caller and not released here.
  ID3D12GraphicsCommandList* m_list;
  // Starts at 1 for the owner of the object, so balanced AddRef and Release calls by the code
  // under test bring it back to 1.
  std::atomic<ULONG> m_refs{1};
};

}  // namespace rive::gpu::testing
