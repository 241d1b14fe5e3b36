// The format table: storage size and typeless family of every format the
// stand-ins store.
#include "d3dcore.h"

namespace ulvo::d3dcore {
namespace {

// Maps a DXGI format to a shared, constant description of its storage: bytes per block, block edge
// in pixels, family number, and whether it is typeless or a depth format. Two small builders make
// the entries and one switch picks among them, so adding a format means adding a case and, if no
// entry fits, a new entry. The entries are static, so callers get pointers that stay valid for the
// whole run and must not be freed. Family 0 marks formats with no relatives. Formats without a
// case give null, which callers must test for.
constexpr FormatInfo plain(uint16_t bytes, uint8_t family, bool typeless = false, bool depth = false) {
  return FormatInfo{bytes, 1, family, typeless, depth};
}
// The byte count covers a whole 4x4 block, not a pixel. An 8x8 texture with 8-byte blocks is 2
// blocks wide and 2 high, so it holds 4 * 8 = 32 bytes before any row alignment.
constexpr FormatInfo block(uint16_t bytes, uint8_t family, bool typeless = false) {
  return FormatInfo{bytes, 4, family, typeless, false};
}

// Typed, typeless and depth variants of one family are separate entries, so relatives must be
// compared by family number and not by pointer. Equal size does not imply kinship: r16g16b16a16
// and r32g32 both take 8 bytes but are families 3 and 4.
const FormatInfo* lookup(DXGI_FORMAT format) {
  // Families are numbered as the DXGI format list groups them.
  static constexpr FormatInfo r32g32b32a32 = plain(16, 1), r32g32b32a32Typeless = plain(16, 1, true);
  static constexpr FormatInfo r32g32b32 = plain(12, 2), r32g32b32Typeless = plain(12, 2, true);
  static constexpr FormatInfo r16g16b16a16 = plain(8, 3), r16g16b16a16Typeless = plain(8, 3, true);
  static constexpr FormatInfo r32g32 = plain(8, 4), r32g32Typeless = plain(8, 4, true);
  // The depth format carries the same family number as its typeless form, which lets a typeless
  // resource be matched with its depth use. Families 9, 10 and 12 below follow the same pattern.
  static constexpr FormatInfo r32g8x24Typeless = plain(8, 5, true), d32s8 = plain(8, 5, false, true);
  static constexpr FormatInfo r10g10b10a2 = plain(4, 6), r10g10b10a2Typeless = plain(4, 6, true);
  // These entries are shared by unrelated formats that have only their size in common. Family 0
  // keeps sameFormatFamily from treating two of them as relatives.
  static constexpr FormatInfo single4 = plain(4, 0), single2 = plain(2, 0), single1 = plain(1, 0);
  static constexpr FormatInfo r8g8b8a8 = plain(4, 7), r8g8b8a8Typeless = plain(4, 7, true);
  static constexpr FormatInfo r16g16 = plain(4, 8), r16g16Typeless = plain(4, 8, true);
  static constexpr FormatInfo r32 = plain(4, 9), r32Typeless = plain(4, 9, true), d32 = plain(4, 9, false, true);
  static constexpr FormatInfo r24g8Typeless = plain(4, 10, true), d24s8 = plain(4, 10, false, true);
  static constexpr FormatInfo r8g8 = plain(2, 11), r8g8Typeless = plain(2, 11, true);
  static constexpr FormatInfo r16 = plain(2, 12), r16Typeless = plain(2, 12, true), d16 = plain(2, 12, false, true);
  static constexpr FormatInfo r8 = plain(1, 13), r8Typeless = plain(1, 13, true);
  // From here the block-compressed entries use 8 bytes for BC1 and BC4 and 16 for the others; a
  // wrong size would skew each row pitch and offset computed in Resource::make.
  static constexpr FormatInfo bc1 = block(8, 14), bc1Typeless = block(8, 14, true);
  static constexpr FormatInfo bc2 = block(16, 15), bc2Typeless = block(16, 15, true);
  static constexpr FormatInfo bc3 = block(16, 16), bc3Typeless = block(16, 16, true);
  static constexpr FormatInfo bc4 = block(8, 17), bc4Typeless = block(8, 17, true);
  static constexpr FormatInfo bc5 = block(16, 18), bc5Typeless = block(16, 18, true);
  static constexpr FormatInfo b8g8r8a8 = plain(4, 19), b8g8r8a8Typeless = plain(4, 19, true);
  static constexpr FormatInfo b8g8r8x8 = plain(4, 20), b8g8r8x8Typeless = plain(4, 20, true);
  static constexpr FormatInfo bc6h = block(16, 21), bc6hTypeless = block(16, 21, true);
  static constexpr FormatInfo bc7 = block(16, 22), bc7Typeless = block(16, 22, true);

  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
      return &r32g32b32a32Typeless;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
      return &r32g32b32a32;
    case DXGI_FORMAT_R32G32B32_TYPELESS:
      return &r32g32b32Typeless;
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT:
      return &r32g32b32;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
      return &r16g16b16a16Typeless;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
    case DXGI_FORMAT_R16G16B16A16_SINT:
      return &r16g16b16a16;
    case DXGI_FORMAT_R32G32_TYPELESS:
      return &r32g32Typeless;
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
      return &r32g32;
    // The formats that expose just the depth or just the stencil part share the typeless entry, so
    // they report typeless as true and depth as false. The R24G8 group below is handled alike.
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
    case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT:
      return &r32g8x24Typeless;
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      return &d32s8;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
      return &r10g10b10a2Typeless;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UINT:
      return &r10g10b10a2;
    case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
    case DXGI_FORMAT_R11G11B10_FLOAT:
    case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
      return &single4;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      return &r8g8b8a8Typeless;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R8G8B8A8_SINT:
      return &r8g8b8a8;
    case DXGI_FORMAT_R16G16_TYPELESS:
      return &r16g16Typeless;
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SNORM:
    case DXGI_FORMAT_R16G16_SINT:
      return &r16g16;
    case DXGI_FORMAT_R32_TYPELESS:
      return &r32Typeless;
    case DXGI_FORMAT_D32_FLOAT:
      return &d32;
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
      return &r32;
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
      return &r24g8Typeless;
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
      return &d24s8;
    case DXGI_FORMAT_R8G8_TYPELESS:
      return &r8g8Typeless;
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R8G8_SINT:
      return &r8g8;
    case DXGI_FORMAT_R16_TYPELESS:
      return &r16Typeless;
    case DXGI_FORMAT_D16_UNORM:
      return &d16;
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R16_SINT:
      return &r16;
    case DXGI_FORMAT_R8_TYPELESS:
      return &r8Typeless;
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_R8_SINT:
      return &r8;
    // A8 has the same size as R8 but stays outside family 13, so the two do not match each other.
    case DXGI_FORMAT_A8_UNORM:
      return &single1;
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM:
      return &single2;
    case DXGI_FORMAT_BC1_TYPELESS:
      return &bc1Typeless;
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
      return &bc1;
    case DXGI_FORMAT_BC2_TYPELESS:
      return &bc2Typeless;
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
      return &bc2;
    case DXGI_FORMAT_BC3_TYPELESS:
      return &bc3Typeless;
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
      return &bc3;
    case DXGI_FORMAT_BC4_TYPELESS:
      return &bc4Typeless;
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM:
      return &bc4;
    case DXGI_FORMAT_BC5_TYPELESS:
      return &bc5Typeless;
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM:
      return &bc5;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      return &b8g8r8a8Typeless;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      return &b8g8r8a8;
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
      return &b8g8r8x8Typeless;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      return &b8g8r8x8;
    case DXGI_FORMAT_BC6H_TYPELESS:
      return &bc6hTypeless;
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16:
      return &bc6h;
    case DXGI_FORMAT_BC7_TYPELESS:
      return &bc7Typeless;
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB:
      return &bc7;
    // DXGI_FORMAT_UNKNOWN and other formats without a case end here. Resource::make turns this
    // null into a refusal to create the texture.
    default:
      return nullptr;
  }
}

}  // namespace

const FormatInfo* formatInfo(DXGI_FORMAT format) { return lookup(format); }

// Tells whether two formats share a typeless family. R8G8B8A8_UNORM and its SRGB form are both
// family 7 and match; R8G8B8A8 and B8G8R8A8 are 7 and 19 and do not, though both take 4 bytes.
bool sameFormatFamily(DXGI_FORMAT a, DXGI_FORMAT b) {
  // Identical formats match before the table is consulted, so this holds even for family 0 formats
  // and for formats the table does not know.
  if (a == b) return true;
  const FormatInfo* infoA = lookup(a);
  const FormatInfo* infoB = lookup(b);
  // Without the test for 0, R11G11B10_FLOAT and R9G9B9E5_SHAREDEXP would count as relatives, since
  // both carry family 0.
  return infoA != nullptr && infoB != nullptr && infoA->family != 0 && infoA->family == infoB->family;
}

}  // namespace ulvo::d3dcore
