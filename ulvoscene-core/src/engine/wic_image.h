// Image decoding through the Windows Imaging Component: encoded bytes (PNG,
// JPEG, GIF, BMP, TIFF, WebP) to 8-bit RGBA with premultiplied alpha, rows
// packed. WicImageLoader takes the image assets of a file while it is
// imported: it decodes them at once and uploads them to textures once the
// import is over, or, in factory mode, hands them to the import's factory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rive/assets/file_asset_loader.hpp"
#include "rive/factory.hpp"

namespace rive {
class ImageAsset;
namespace gpu {
class RenderContext;
}
}  // namespace rive

namespace ulvo {

// First frame of the picture, premultiplied RGBA, width × height × 4 bytes.
// False for bytes that are no picture, a size of 0, or a picture whose pixels
// would not fit in 4 GiB (WIC copies them with a 32-bit buffer size).
bool decodeImageWic(const uint8_t* bytes, uint32_t size, std::vector<uint8_t>& pixels, uint32_t& width,
                    uint32_t& height);
// The same into a new array, replacing (and freeing) what `pixels` held.
bool decodeBitmapWic(const uint8_t* bytes, uint32_t size, std::unique_ptr<uint8_t[]>& pixels, uint64_t& byteCount,
                     uint32_t& width, uint32_t& height);

// A decoded image: pixel format 0 RGB, 1 RGBA, 2 RGBA premultiplied.
struct Bitmap {
  uint32_t width = 0, height = 0;
  uint64_t byteCount = 0;
  uint8_t pixelFormat = 2;
  std::unique_ptr<uint8_t[]> pixels;
};
// Null for null bytes, size 0 or bytes WIC cannot decode.
std::unique_ptr<Bitmap> decodeBitmap(const uint8_t* bytes, size_t size);

class WicImageLoader : public rive::FileAssetLoader {
 public:
  struct Pending {
    rive::ImageAsset* asset;  // the imported file owns it
    std::vector<uint8_t> pixels;
    uint32_t width, height;
  };

  bool loadContents(rive::FileAsset& asset, rive::Span<const uint8_t> inBandBytes, rive::Factory* factory) override;
  // Uploads every pending image to a texture of the render context and gives
  // it to its asset; then the list is empty. An image whose texture cannot be
  // made (or without a render context) leaves its asset without an image.
  void uploadPending(rive::gpu::RenderContext* context);

  bool factoryMode = false;
  const std::vector<Pending>& pending() const { return m_pending; }

 private:
  std::vector<Pending> m_pending;
};

}  // namespace ulvo
