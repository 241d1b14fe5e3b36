// The declarations compile together and keep the documented layouts that
// callers fill field by field (sizes on x64).
#include <d3d11_4.h>
#include <d3d11sdklayers.h>
#include <d3d11_standin.h>
#include <dxgi1_6.h>
#include <d3d12.h>

#include <gtest/gtest.h>

#include <cstddef>

// Compile-time size and offset checks stop the build when a declared structure drifts from the
// layout callers fill, and one runtime test checks interface ids and subresource numbering.
static_assert(sizeof(D3D11_BUFFER_DESC) == 24);
static_assert(sizeof(D3D11_TEXTURE2D_DESC) == 44);
static_assert(offsetof(D3D11_TEXTURE2D_DESC, SampleDesc) == 20);
static_assert(sizeof(D3D11_SUBRESOURCE_DATA) == 16);
static_assert(sizeof(D3D11_MAPPED_SUBRESOURCE) == 16);
static_assert(sizeof(D3D11_BOX) == 24);
static_assert(sizeof(D3D11_SHADER_RESOURCE_VIEW_DESC) == 24);
static_assert(sizeof(D3D11_RENDER_TARGET_VIEW_DESC) == 20);
static_assert(sizeof(D3D11_UNORDERED_ACCESS_VIEW_DESC) == 20);
static_assert(sizeof(D3D11_DEPTH_STENCIL_VIEW_DESC) == 24);
static_assert(sizeof(D3D11_INPUT_ELEMENT_DESC) == 32);
// Two 4-byte flags come before eight render-target entries. At 32 bytes each that is 8 + 8 * 32 =
// 264; the 11.1 entries add two logic-op fields, so 8 + 8 * 40 = 328.
static_assert(sizeof(D3D11_BLEND_DESC) == 264);
static_assert(sizeof(D3D11_BLEND_DESC1) == 328);
static_assert(sizeof(D3D11_RASTERIZER_DESC) == 40);
static_assert(sizeof(D3D11_SAMPLER_DESC) == 52);
static_assert(sizeof(D3D11_DEPTH_STENCIL_DESC) == 52);
static_assert(sizeof(D3D11_VIEWPORT) == 24);
static_assert(sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT) == 16);
static_assert(sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS2) == 32);
static_assert(sizeof(D3D11_MESSAGE) == 32);

TEST(Declarations, InterfaceIdsAreDistinct) {
  EXPECT_NE(__uuidof(ID3D11Device), __uuidof(ID3D11Device5));
  EXPECT_NE(__uuidof(IDXGIFactory1), __uuidof(IDXGIFactory6));
  // Mip slice plus array slice times mip count: 2 + 3 * 4 = 14.
  EXPECT_EQ(D3D11CalcSubresource(2, 3, 4), 14u);
}
