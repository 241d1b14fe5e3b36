// Direct3D 11.2 declarations: ID3D11DeviceContext2 (tiled resources,
// annotations) and ID3D11Device2, in vtable order.
#pragma once

#include <d3d11_1.h>

// A position counted in tiles, not texels. With tiles of 128 by 128 texels, X = 2 and Y = 1 name
// the tile whose first texel is at (256, 128).
typedef struct D3D11_TILED_RESOURCE_COORDINATE {
  UINT X;
  UINT Y;
  UINT Z;
  UINT Subresource;
} D3D11_TILED_RESOURCE_COORDINATE;

// Describes a region in one of two ways. With bUseBox set it is a box, and NumTiles must equal the
// product of its sides: 4 by 2 by 1 needs 8. Without it the sides are ignored and NumTiles tiles
// are taken in order, running on from row to row and into the following subresources.
typedef struct D3D11_TILE_REGION_SIZE {
  UINT NumTiles;
  BOOL bUseBox;
  UINT Width;
  UINT16 Height;
  UINT16 Depth;
} D3D11_TILE_REGION_SIZE;

// The smallest mips may not fill a tile and then share a group of packed ones. That group is
// mapped as a unit, and its tiles are counted here because they cannot be worked out from the mip
// sizes.
typedef struct D3D11_PACKED_MIP_DESC {
  UINT8 NumStandardMips;
  UINT8 NumPackedMips;
  UINT NumTilesForPackedMips;
  UINT StartTileIndexInOverallResource;
} D3D11_PACKED_MIP_DESC;

// A tile is 64 KiB whatever the format, so its shape depends on the texel size: at 4 bytes per
// texel a 2D tile is 128 by 128, as 128 * 128 * 4 = 65536.
typedef struct D3D11_TILE_SHAPE {
  UINT WidthInTexels;
  UINT HeightInTexels;
  UINT DepthInTexels;
} D3D11_TILE_SHAPE;

// Sizes are rounded up to whole tiles: a mip of 1000 by 512 texels with tiles of 128 by 128 takes
// 8 by 4.
typedef struct D3D11_SUBRESOURCE_TILING {
  UINT WidthInTiles;
  UINT16 HeightInTiles;
  UINT16 DepthInTiles;
  UINT StartTileIndexInOverallResource;
} D3D11_SUBRESOURCE_TILING;

// These methods follow all the slots of ID3D11DeviceContext1, and their order is fixed for the
// same reason. In UpdateTileMappings the region arrays run in parallel, as do the range arrays, so
// each must hold as many entries as its count says. Each BeginEventInt needs a matching EndEvent.
interface ID3D11DeviceContext2 : public ID3D11DeviceContext1 {
  virtual HRESULT STDMETHODCALLTYPE UpdateTileMappings(
      ID3D11Resource* pTiledResource, UINT NumTiledResourceRegions,
      const D3D11_TILED_RESOURCE_COORDINATE* pTiledResourceRegionStartCoordinates,
      const D3D11_TILE_REGION_SIZE* pTiledResourceRegionSizes, ID3D11Buffer* pTilePool, UINT NumRanges,
      const UINT* pRangeFlags, const UINT* pTilePoolStartOffsets, const UINT* pRangeTileCounts, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTileMappings(
      ID3D11Resource* pDestTiledResource, const D3D11_TILED_RESOURCE_COORDINATE* pDestRegionStartCoordinate,
      ID3D11Resource* pSourceTiledResource, const D3D11_TILED_RESOURCE_COORDINATE* pSourceRegionStartCoordinate,
      const D3D11_TILE_REGION_SIZE* pTileRegionSize, UINT Flags) = 0;
  virtual void STDMETHODCALLTYPE CopyTiles(ID3D11Resource* pTiledResource,
                                           const D3D11_TILED_RESOURCE_COORDINATE* pTileRegionStartCoordinate,
                                           const D3D11_TILE_REGION_SIZE* pTileRegionSize, ID3D11Buffer* pBuffer,
                                           UINT64 BufferStartOffsetInBytes, UINT Flags) = 0;
  virtual void STDMETHODCALLTYPE UpdateTiles(ID3D11Resource* pDestTiledResource,
                                             const D3D11_TILED_RESOURCE_COORDINATE* pDestTileRegionStartCoordinate,
                                             const D3D11_TILE_REGION_SIZE* pDestTileRegionSize,
                                             const void* pSourceTileData, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeTilePool(ID3D11Buffer* pTilePool, UINT64 NewSizeInBytes) = 0;
  virtual void STDMETHODCALLTYPE TiledResourceBarrier(ID3D11DeviceChild* pTiledResourceOrViewAccessBeforeBarrier,
                                                      ID3D11DeviceChild* pTiledResourceOrViewAccessAfterBarrier) = 0;
  virtual BOOL STDMETHODCALLTYPE IsAnnotationEnabled() = 0;
  virtual void STDMETHODCALLTYPE SetMarkerInt(LPCWSTR pLabel, INT Data) = 0;
  virtual void STDMETHODCALLTYPE BeginEventInt(LPCWSTR pLabel, INT Data) = 0;
  virtual void STDMETHODCALLTYPE EndEvent() = 0;
};

// In GetResourceTiling pNumSubresourceTilings works both ways: the caller puts in the capacity of
// the array and reads back how many entries were filled. CheckMultisampleQualityLevels1 differs
// from the older call by its Flags, which let it ask about tiled resources.
interface ID3D11Device2 : public ID3D11Device1 {
  virtual void STDMETHODCALLTYPE GetImmediateContext2(ID3D11DeviceContext2** ppImmediateContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDeferredContext2(UINT ContextFlags,
                                                           ID3D11DeviceContext2** ppDeferredContext) = 0;
  virtual void STDMETHODCALLTYPE GetResourceTiling(ID3D11Resource* pTiledResource, UINT* pNumTilesForEntireResource,
                                                   D3D11_PACKED_MIP_DESC* pPackedMipDesc,
                                                   D3D11_TILE_SHAPE* pStandardTileShapeForNonPackedMips,
                                                   UINT* pNumSubresourceTilings, UINT FirstSubresourceTilingToGet,
                                                   D3D11_SUBRESOURCE_TILING* pSubresourceTilingsForNonPackedMips) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels1(DXGI_FORMAT Format, UINT SampleCount, UINT Flags,
                                                                   UINT* pNumQualityLevels) = 0;
};

// An object that implements this interface should answer to the ids of its base interfaces as
// well, since callers may ask for whichever level they were written against.
WINADAPTER_IID(ID3D11DeviceContext2, 0x420d5b32, 0xb90c, 0x4da4, 0xbe, 0xf0, 0x35, 0x9f, 0x6a, 0x24, 0xa8, 0x3a);
WINADAPTER_IID(ID3D11Device2, 0x9d06dffa, 0xd1e5, 0x4d07, 0x83, 0xa8, 0x1b, 0xb1, 0x23, 0xf2, 0xf8, 0x41);
