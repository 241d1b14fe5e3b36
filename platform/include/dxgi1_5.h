// DXGI 1.5 declarations: IDXGIFactory5 (CheckFeatureSupport) and IDXGIDevice4,
// in vtable order.
#pragma once

#include <dxgi1_4.h>

// Adds a feature query to the factory and, to the device, forms of offer and reclaim that take
// flags and tell more outcomes apart.
typedef enum DXGI_FEATURE { DXGI_FEATURE_PRESENT_ALLOW_TEARING = 0 } DXGI_FEATURE;

typedef enum DXGI_OFFER_RESOURCE_FLAGS { DXGI_OFFER_RESOURCE_FLAG_ALLOW_DECOMMIT = 0x1 } DXGI_OFFER_RESOURCE_FLAGS;

// Separates lost contents from memory that was decommitted and could not be committed again; in
// the latter case the resource is still unusable.
typedef enum DXGI_RECLAIM_RESOURCE_RESULTS {
  DXGI_RECLAIM_RESOURCE_RESULT_OK = 0,
  DXGI_RECLAIM_RESOURCE_RESULT_DISCARDED = 1,
  DXGI_RECLAIM_RESOURCE_RESULT_NOT_COMMITTED = 2
} DXGI_RECLAIM_RESOURCE_RESULTS;

// The type behind the void pointer depends on Feature, and the size must match it: the tearing
// query takes a BOOL, so 4 bytes.
interface IDXGIFactory5 : public IDXGIFactory4 {
  virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE Feature, void* pFeatureSupportData,
                                                        UINT FeatureSupportDataSize) = 0;
};

interface IDXGIDevice4 : public IDXGIDevice3 {
  virtual HRESULT STDMETHODCALLTYPE OfferResources1(UINT NumResources, IDXGIResource* const* ppResources,
                                                    DXGI_OFFER_RESOURCE_PRIORITY Priority, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReclaimResources1(UINT NumResources, IDXGIResource* const* ppResources,
                                                      DXGI_RECLAIM_RESOURCE_RESULTS* pResults) = 0;
};

WINADAPTER_IID(IDXGIFactory5, 0x7632e1f5, 0xee65, 0x4dca, 0x87, 0xfd, 0x84, 0xcd, 0x75, 0xf8, 0x83, 0x8d);
WINADAPTER_IID(IDXGIDevice4, 0x95b4f95f, 0xd8da, 0x4ca4, 0x9e, 0xe6, 0x3b, 0x76, 0xd5, 0x96, 0x8a, 0x10);
