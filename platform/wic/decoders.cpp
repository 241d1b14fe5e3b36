// PNG (libpng's simplified reader), JPEG (libjpeg-turbo), GIF (giflib, first
// frame with its transparency), TIFF (libtiff's RGBA reader), WebP (libwebp)
// and uncompressed BMP (read here). Every decoder reads from memory.
#include "decoders.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace ulvo::wic {

namespace {

// The pixels are read whole into memory at once, so a picture whose 32-bit
// pixels would not fit in 4 GiB (nor in CopyPixels' 32-bit buffer size) is
// refused from its header, before anything is allocated for it.
bool sizeOk(uint64_t w, uint64_t h) {
  // The side limits come first and keep the product far below 64-bit overflow. 65535 x 16384 needs
  // 4294901760 bytes and passes; 32768 x 32768 needs exactly 2^32 and is refused by one byte. A
  // negative int converted by a caller becomes huge and fails the side check.
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h * 4 <= UINT32_MAX;
}

bool decodePng(const uint8_t* bytes, size_t size, Decoded& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, size)) return false;
  if (!sizeOk(image.width, image.height)) {
    png_image_free(&image);
    return false;
  }
  // Set before PNG_IMAGE_SIZE, which depends on the format; libpng converts palette, grey and
  // 16-bit pictures to it.
  image.format = PNG_FORMAT_BGRA;
  out.width = image.width;
  out.height = image.height;
  out.bgra.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

// The manager must stay the first member: libjpeg hands back only a pointer to it, and jpegFail
// casts that to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, and the default one ends the process; jumping back to
// decodeJpeg turns a broken picture into a plain false.
void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

bool decodeJpeg(const uint8_t* bytes, size_t size, Decoded& out) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
  std::vector<uint8_t> rows;
  // Armed before the first libjpeg call that can fail. An error in any later call lands here with
  // a nonzero value, and the decompressor is destroyed on this path too.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !sizeOk(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Has to come after jpeg_read_header, which sets the default output colour space, and before
  // jpeg_start_decompress, which fixes the output size read below.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.bgra.assign(size_t(out.width) * out.height * 4, 0);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
  // on each turn.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.bgra.data() + size_t(info.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // JPEG carries no alpha, so bytes 3, 7, 11 and so on are made opaque.
  for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
  return true;
}

// Read cursor shared by the GIF and TIFF callbacks. It borrows the caller's bytes and must outlive
// the library handle that points to it.
struct MemoryReader {
  const uint8_t* bytes;
  size_t size, offset;
};

int gifRead(GifFileType* gif, GifByteType* buffer, int length) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  // A read past the end is cut short, and giflib takes the short count as a failed read.
  size_t n = std::min<size_t>(static_cast<size_t>(length), r->size - r->offset);
  std::memcpy(buffer, r->bytes + r->offset, n);
  r->offset += n;
  return static_cast<int>(n);
}

bool decodeGif(const uint8_t* bytes, size_t size, Decoded& out) {
  MemoryReader reader{bytes, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, gifRead, &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && sizeOk(gif->SWidth, gif->SHeight);
  if (ok) {
    const SavedImage& frame = gif->SavedImages[0];
    const GifImageDesc& d = frame.ImageDesc;
    ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    // Palette indices are bytes from 0 to 255, so -1 matches none of them and means no
    // transparency.
    int transparent = -1;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    out.width = static_cast<uint32_t>(gif->SWidth);
    out.height = static_cast<uint32_t>(gif->SHeight);
    // The output is the whole logical screen, not just the frame; whatever the frame does not
    // cover stays zero, fully transparent.
    out.bgra.assign(size_t(out.width) * out.height * 4, 0);
    // Without a palette, or with a frame reaching outside the screen, the loop is skipped, so map
    // is never read when null and no write leaves the buffer.
    ok = map != nullptr && d.Left >= 0 && d.Top >= 0 && d.Left + d.Width <= gif->SWidth &&
         d.Top + d.Height <= gif->SHeight;
    for (int y = 0; ok && y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        int index = frame.RasterBits[y * d.Width + x];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        // On a screen 10 wide with the frame at Left 2, Top 1, the frame's first pixel goes to (1
        // * 10 + 0 + 2) * 4 = byte 48.
        uint8_t* p = out.bgra.data() + (size_t(d.Top + y) * out.width + d.Left + x) * 4;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        p[3] = 255;
      }
    }
  }
  // The frame and palette belong to gif, so it is closed only after the copy, whether or not that
  // succeeded.
  DGifCloseFile(gif, &error);
  return ok;
}

tsize_t tiffRead(thandle_t h, tdata_t buffer, tsize_t n) {
  auto* r = static_cast<MemoryReader*>(h);
  // tiffSeek may leave the offset beyond the end; the test keeps the subtraction from wrapping,
  // and such a read returns 0 bytes.
  size_t take = std::min<size_t>(static_cast<size_t>(n), r->offset < r->size ? r->size - r->offset : 0);
  std::memcpy(buffer, r->bytes + r->offset, take);
  r->offset += take;
  return static_cast<tsize_t>(take);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(h);
  uint64_t base = whence == SEEK_CUR ? r->offset : whence == SEEK_END ? r->size : 0;
  r->offset = static_cast<size_t>(base + offset);
  return r->offset;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<MemoryReader*>(h)->size; }
// Returning 0 says that mapping is not available, so libtiff goes through tiffRead; the "m" in the
// open mode asks for the same.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}
void tiffQuiet(const char*, const char*, va_list) {}

bool decodeTiff(const uint8_t* bytes, size_t size, Decoded& out) {
  // libtiff keeps these handlers for the whole process, not per file.
  TIFFSetErrorHandler(tiffQuiet);
  TIFFSetWarningHandler(tiffQuiet);
  MemoryReader reader{bytes, size, 0};
  TIFF* tiff =
      TIFFClientOpen("memory", "rm", &reader, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
  if (!tiff) return false;
  uint32_t w = 0, h = 0;
  // A missing tag leaves its zero in place, which sizeOk then refuses.
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  bool ok = sizeOk(w, h);
  std::vector<uint32_t> rgba;
  if (ok) {
    rgba.resize(size_t(w) * h);
    // Top-left orientation puts the top row first, as out.bgra needs; libtiff's plain RGBA call
    // would start at the bottom.
    ok = TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) != 0;
  }
  TIFFClose(tiff);
  if (!ok) return false;
  out.width = w;
  out.height = h;
  out.bgra.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) {
    uint32_t p = rgba[i];
    unsigned a = TIFFGetA(p);
    // libtiff hands premultiplied colour for associated alpha; undo it for straight BGRA.
    auto straight = [a](unsigned v) { return a == 0 ? 0u : a == 255 ? v : std::min(255u, (v * 255 + a / 2) / a); };
    // With a = 128, a stored 64 becomes (64 * 255 + 64) / 128 = 128. Adding a / 2 rounds to
    // nearest, the cap handles colour larger than its alpha, and a = 0 avoids the division.
    out.bgra[i * 4 + 0] = static_cast<uint8_t>(straight(TIFFGetB(p)));
    out.bgra[i * 4 + 1] = static_cast<uint8_t>(straight(TIFFGetG(p)));
    out.bgra[i * 4 + 2] = static_cast<uint8_t>(straight(TIFFGetR(p)));
    out.bgra[i * 4 + 3] = static_cast<uint8_t>(a);
  }
  return true;
}

bool decodeWebp(const uint8_t* bytes, size_t size, Decoded& out) {
  int w = 0, h = 0;
  // WebPGetInfo reads only the header, so the size is checked before the buffer is allocated.
  if (!WebPGetInfo(bytes, size, &w, &h) || !sizeOk(uint32_t(w), uint32_t(h))) return false;
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(h);
  out.bgra.resize(size_t(w) * h * 4);
  return WebPDecodeBGRAInto(bytes, size, out.bgra.data(), out.bgra.size(), w * 4) != nullptr;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Uncompressed 24- and 32-bit BMP (BITMAPINFOHEADER or later).
bool decodeBmp(const uint8_t* bytes, size_t size, Decoded& out) {
  // 14 bytes of file header plus a 40-byte info header; every fixed offset read below lies inside
  // them.
  if (size < 54) return false;
  uint32_t offset = le32(bytes + 10), header = le32(bytes + 14);
  int32_t w = static_cast<int32_t>(le32(bytes + 18)), h = static_cast<int32_t>(le32(bytes + 22));
  uint16_t bits = uint16_t(bytes[28] | bytes[29] << 8);
  uint32_t compression = le32(bytes + 30);
  if (header < 40 || (bits != 24 && bits != 32) || (compression != 0 && compression != 3)) return false;
  bool topDown = h < 0;
  // Widened to 64 bits before negation, because the lowest int32 has no positive counterpart; it
  // becomes 2147483648 and sizeOk refuses it.
  uint32_t height = static_cast<uint32_t>(topDown ? -static_cast<int64_t>(h) : h);
  if (w <= 0 || !sizeOk(uint32_t(w), height)) return false;
  // Rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
  uint64_t stride = (uint64_t(w) * bits / 8 + 3) & ~uint64_t(3);
  // The offset is tested first so that size - offset cannot wrap.
  if (offset > size || stride * height > size - offset) return false;
  out.width = static_cast<uint32_t>(w);
  out.height = height;
  out.bgra.resize(size_t(w) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first: with height 3, output row 0 reads
    // stored row 2.
    const uint8_t* row = bytes + offset + stride * (topDown ? y : height - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = out.bgra.data() + (size_t(y) * w + x) * 4;
      const uint8_t* s = row + x * (bits / 8);
      p[0] = s[0];
      p[1] = s[1];
      p[2] = s[2];
      p[3] = bits == 32 ? s[3] : 255;
    }
  }
  return true;
}

}  // namespace

// Chooses the decoder by the leading bytes alone. Use out only when the result is true, since a
// decoder may set its size and then fail on the pixels.
bool decodePicture(const uint8_t* bytes, size_t size, Decoded& out) {
  // Four bytes cover the shorter signatures; the PNG and WebP tests check their longer needs
  // themselves.
  if (!bytes || size < 4) return false;
  const uint8_t* b = bytes;
  if (size >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return decodePng(bytes, size, out);
  if (b[0] == 0xFF && b[1] == 0xD8) return decodeJpeg(bytes, size, out);
  if (std::memcmp(b, "GIF8", 4) == 0) return decodeGif(bytes, size, out);
  // The two TIFF byte orders; memcmp is given the length, so the zero byte is compared too.
  if (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0) return decodeTiff(bytes, size, out);
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped.
  if (size >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
    return decodeWebp(bytes, size, out);
  if (b[0] == 'B' && b[1] == 'M') return decodeBmp(bytes, size, out);
  return false;
}

}  // namespace ulvo::wic
