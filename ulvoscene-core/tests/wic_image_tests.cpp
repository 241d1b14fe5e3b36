// Image decoding through WIC and the engine's image loader: premultiplied
// RGBA, refusals of bytes that are no picture and of headers whose pixels
// would not fit in 32 bits, and which assets the loader takes.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "rive/assets/image_asset.hpp"
#include "rive/assets/audio_asset.hpp"
#include "rive/renderer/render_context.hpp"
#include "wic_image.h"

namespace ulvo {
namespace {

// Encodes tightly packed RGBA rows with libpng's simplified API in two passes: the call with a
// null buffer only reports the size needed, the second writes the bytes. The last resize keeps
// just the length the second call reported.
std::vector<uint8_t> pngOf(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<uint8_t> bytes(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

// A PNG whose header claims a size; its one data chunk holds no pixels.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends one PNG chunk: length, type, data, CRC. The length counts the data alone while the CRC
  // covers type and data, so IHDR states 13 but checksums 17 bytes.
  auto chunk = [&](const char* type, std::vector<uint8_t> data) {
    const uint32_t n = uint32_t(data.size());
    // PNG integers are big-endian, so the top byte goes first: 13 is written as 0, 0, 0, 13.
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(crc >> s));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) header.push_back(uint8_t(v >> s));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return bytes;
}

TEST(WicDecode, PremultipliedRgbaRowsPacked) {
  // (255, 0, 0) at alpha 128, then opaque (10, 20, 30), then transparent.
  const std::vector<uint8_t> rgba = {255, 0, 0, 128, 10, 20, 30, 255, 200, 100, 50, 0};
  const std::vector<uint8_t> png = pngOf(3, 1, rgba);
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(decodeImageWic(png.data(), uint32_t(png.size()), pixels, width, height));
  EXPECT_EQ(width, 3u);
  EXPECT_EQ(height, 1u);
  // Colour is scaled by alpha: 255 x 128 / 255 = 128. The opaque pixel keeps its values, and alpha
  // 0 wipes out 200, 100, 50.
  EXPECT_EQ(pixels, (std::vector<uint8_t>{128, 0, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0}));

  // The second decoding entry point must give the same bytes; 3 x 1 pixels of 4 bytes make the 12
  // compared.
  std::unique_ptr<Bitmap> bitmap = decodeBitmap(png.data(), png.size());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->pixelFormat, 2);
  EXPECT_EQ(bitmap->byteCount, 12u);
  EXPECT_EQ(std::memcmp(bitmap->pixels.get(), pixels.data(), 12), 0);
}

TEST(WicDecode, RefusesWhatIsNoPictureAndSizesBeyond32Bits) {
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // The headers differ in how a 32-bit byte count would go wrong: 32768 x 32768 x 4 is exactly
  // 2^32 and would wrap to 0, while 65535 x 65535 x 4 would wrap to 4294443012, which looks like a
  // plausible size.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text", text},
      {"40000 x 40000 (6.4 GB of pixels)", pngHeaderOnly(40000, 40000)},
      {"32768 x 32768 (exactly 4 GiB)", pngHeaderOnly(32768, 32768)},
      {"65535 x 65535", pngHeaderOnly(65535, 65535)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(decodeImageWic(c.bytes.data(), uint32_t(c.bytes.size()), pixels, width, height));
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(decodeBitmap(c.bytes.data(), c.bytes.size()), nullptr);
  }
  // A null pointer with a length and a valid pointer with length 0 must both end in a null result.
  EXPECT_EQ(decodeBitmap(nullptr, 10), nullptr);
  EXPECT_EQ(decodeBitmap(text.data(), 0), nullptr);
}

// The engine's image textures take the renderer's full chain.
TEST(WicDecode, MipLevelsAreTheBitLengthOfTheSides) {
  // The larger side decides: 300 needs 9 bits, 1024 is 2^10 and needs 11, and 16384 needs 15
  // although the other side is 1.
  EXPECT_EQ(rive::gpu::mipLevelCountFor(1, 1), 1u);
  EXPECT_EQ(rive::gpu::mipLevelCountFor(300, 200), 9u);
  EXPECT_EQ(rive::gpu::mipLevelCountFor(1024, 512), 11u);
  EXPECT_EQ(rive::gpu::mipLevelCountFor(16384, 1), 15u);
}

TEST(WicImageLoader, TakesImageAssetsWithBytesAndReportsFailures) {
  const std::vector<uint8_t> png = pngOf(2, 2, std::vector<uint8_t>(16, 0xFF));
  auto loader = rive::make_rcp<WicImageLoader>();
  rive::ImageAsset image;
  image.name("logo");
  rive::AudioAsset sound;
  EXPECT_TRUE(loader->loadContents(image, png, nullptr));
  // An assertion that stops the test, because the next lines index the first entry.
  ASSERT_EQ(loader->pending().size(), 1u);
  EXPECT_EQ(loader->pending()[0].width, 2u);
  EXPECT_EQ(loader->pending()[0].pixels.size(), 16u);
  EXPECT_FALSE(loader->loadContents(image, rive::Span<const uint8_t>(), nullptr)) << "bytes outside the file";
  EXPECT_FALSE(loader->loadContents(sound, png, nullptr)) << "not an image";
  const std::vector<uint8_t> junk(37, 7);
  // The whole captured text is compared, so one extra line on stderr would fail the test too.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(loader->loadContents(image, junk, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ulvoscene] image asset 'logo' (37 bytes): decode failed\n");
  // The environment belongs to the whole process, so the variable is removed again below; later
  // tests would otherwise inherit it.
  setenv("ULVOSCENE_LOG_ASSETS", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(loader->loadContents(image, png, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ulvoscene] image asset 'logo' decoded 2x2\n");
  unsetenv("ULVOSCENE_LOG_ASSETS");
  // Entries from the successful loads are still queued here, and the call must empty the queue
  // even with a null argument.
  loader->uploadPending(nullptr);
  EXPECT_TRUE(loader->pending().empty());
}

}  // namespace
}  // namespace ulvo
