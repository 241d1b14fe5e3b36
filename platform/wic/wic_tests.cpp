/*
 * Runs small in-memory PNG, GIF, BMP and WebP pictures through the imaging objects and compares
 * the resulting pixels byte by byte. The picture tests share one helper that initialises COM,
 * walks from factory to stream, decoder, frame and converter, and returns the first failure or the
 * converted pixels. PNG and WebP inputs are encoded on the spot, while GIF and BMP are spelled out
 * as bytes. Other tests feed in damaged data and check the rules for initialising COM. The COM
 * count belongs to the thread, so each test has to leave it at zero for the next.
 */
#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

struct Picture {
  HRESULT hr = E_FAIL;
  UINT width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

// Each step runs only if the one before succeeded, so hr keeps the first failure and later steps
// never touch a null pointer. The bytes are taken by value because the stream only points into
// them, and they must live until decoding is done.
Picture decode(std::vector<uint8_t> bytes, const GUID& format = GUID_WICPixelFormat32bppBGRA) {
  Picture p;
  // S_OK, not S_FALSE, is expected, so this also checks that nothing earlier left COM initialised
  // on the thread.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    // These pointers live in an inner scope so that all of them are released before CoUninitialize
    // runs.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    p.hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                            reinterpret_cast<void**>(factory.GetAddressOf()));
    if (SUCCEEDED(p.hr)) p.hr = factory->CreateStream(&stream);
    if (SUCCEEDED(p.hr)) p.hr = stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    if (SUCCEEDED(p.hr))
      p.hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(p.hr)) p.hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(p.hr)) p.hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(p.hr))
      p.hr =
          converter->Initialize(frame.Get(), format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(p.hr)) p.hr = converter->GetSize(&p.width, &p.height);
    if (SUCCEEDED(p.hr)) {
      p.bgra.resize(size_t(p.width) * p.height * 4);
      p.hr = converter->CopyPixels(nullptr, p.width * 4, static_cast<UINT>(p.bgra.size()), p.bgra.data());
      // Three bytes are less than one 4-byte pixel, so any picture that is not empty must be
      // refused.
      EXPECT_EQ(converter->CopyPixels(nullptr, p.width * 4, 3, p.bgra.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    }
  }
  CoUninitialize();
  return p;
}

std::vector<uint8_t> writePng(png_image& image, const void* pixels, const void* colormap = nullptr) {
  // The first call has no buffer and only reports the size needed; the second writes the file. The
  // final resize trims the vector to the size reported by the second call.
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap));
  std::vector<uint8_t> bytes(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, colormap));
  bytes.resize(size);
  return bytes;
}

TEST(Wic, PngDecodesToStraightBgraAndPremultipliesOnRequest) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  const uint8_t rgba[] = {255, 0, 0, 128, 0, 0, 255, 255};
  std::vector<uint8_t> png = writePng(image, rgba);
  Picture p = decode(png);
  ASSERT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.width, 2u);
  // The colours stay unscaled at alpha 128, and only the byte order changes: red {255, 0, 0, 128}
  // becomes {0, 0, 255, 128}.
  EXPECT_EQ(p.bgra, (std::vector<uint8_t>{0, 0, 255, 128, 255, 0, 0, 255}));
  Picture pm = decode(png, GUID_WICPixelFormat32bppPBGRA);
  ASSERT_EQ(pm.hr, S_OK);
  EXPECT_EQ(pm.bgra[2], 128);  // 255 × 128 / 255
}

TEST(Wic, PalettePngWithTransparencyKeepsItsAlpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = 2;
  const uint8_t colormap[] = {0, 255, 0, 0, 10, 20, 30, 255};  // entry 0 fully transparent
  const uint8_t indices[] = {0, 1};
  Picture p = decode(writePng(image, indices, colormap));
  ASSERT_EQ(p.hr, S_OK);
  // Only alpha is checked for the transparent pixel; the second pixel, from byte 4 on, is compared
  // in full.
  EXPECT_EQ(p.bgra[3], 0);
  EXPECT_EQ((std::vector<uint8_t>(p.bgra.begin() + 4, p.bgra.end())), (std::vector<uint8_t>{30, 20, 10, 255}));
}

TEST(Wic, GifBmpAndWebpDecode) {
  // 1×1 GIF: a global colour table of two entries, index 1 transparent, pixel index 0 (red).
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    255, 0,
                              0,   0,   0,   0,   0x21, 0xF9, 4, 1, 0, 0,    1,    0, 0x2C, 0,   0,
                              0,   0,   1,   0,   1,    0,    0, 2, 2, 0x44, 1,    0, 0x3B};
  Picture g = decode(gif);
  ASSERT_EQ(g.hr, S_OK);
  // Index 0 must stay opaque red even though the file declares index 1 transparent.
  EXPECT_EQ(g.bgra, (std::vector<uint8_t>{0, 0, 255, 255}));

  // 1×1 24-bit bottom-up BMP holding blue.
  std::vector<uint8_t> bmp(58, 0);
  // Multi-byte header fields are little-endian, so setting the low byte is enough for these small
  // values. The pixels start at 54 = 14 + 40 header bytes, and the 3-byte row is padded to 4,
  // which makes 58 in all.
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 1, bmp[22] = 1, bmp[26] = 1, bmp[28] = 24;
  bmp[54] = 255;  // B, G, R
  Picture b = decode(bmp);
  ASSERT_EQ(b.hr, S_OK);
  EXPECT_EQ(b.bgra, (std::vector<uint8_t>{255, 0, 0, 255}));

  // Lossless encoding is what allows an exact comparison of the pixel below.
  const uint8_t rgba[] = {1, 2, 3, 200};
  uint8_t* webp = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba, 1, 1, 4, &webp);
  ASSERT_GT(size, 0u);
  Picture w = decode(std::vector<uint8_t>(webp, webp + size));
  WebPFree(webp);
  ASSERT_EQ(w.hr, S_OK);
  EXPECT_EQ(w.bgra, (std::vector<uint8_t>{3, 2, 1, 200}));
}

TEST(Wic, DamagedBytesAreRefusedNotCrashed) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 8;
  image.height = 8;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(8 * 8 * 4, 7);
  std::vector<uint8_t> png = writePng(image, pixels.data());
  EXPECT_EQ(decode({'h', 'e', 'l', 'l', 'o', ' ', 't', 'e', 'x', 't'}).hr, WINCODEC_ERR_COMPONENTNOTFOUND);
  // Every cut before the end chunk (its last 12 bytes) loses pixel data.
  for (size_t cut = 1; cut + 12 < png.size(); cut += 7)
    EXPECT_TRUE(FAILED(decode(std::vector<uint8_t>(png.begin(), png.begin() + cut)).hr)) << cut;
  std::vector<uint8_t> bmp(58, 0);
  // The width is 0xFFFF = 65535, so a row would need 196605 bytes while only 4 follow the headers.
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 0xFF, bmp[19] = 0xFF, bmp[22] = 1, bmp[26] = 1,
  bmp[28] = 24;
  EXPECT_EQ(decode(bmp).hr, WINCODEC_ERR_COMPONENTNOTFOUND);  // rows run past the end
}

TEST(Wic, ComRules) {
  void* object = nullptr;
  EXPECT_EQ(
      CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), &object),
      E_UNEXPECTED);  // COM not initialised on this thread
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // A pixel format GUID serves here as an identifier that names no class.
  EXPECT_EQ(CoCreateInstance(GUID_WICPixelFormat32bppBGRA, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                             &object),
            REGDB_E_CLASSNOTREG);
  // Two calls, because the S_FALSE initialisation above was counted as well.
  CoUninitialize();
  CoUninitialize();
}

}  // namespace
