/*
 * Pixel work between rendered frames, which are packed premultiplied B, G, R, A, and host worlds,
 * which are straight A, R, G, B with rows reached through row(). Frames are copied or composited
 * into a world, or resampled to another width while still premultiplied. The strip functions paint
 * a striped band with a line of text into a frame buffer; DrawStripBand must run first, because it
 * supplies the band and overwrites the pixels that the text is blended onto.
 */
#include "pixels.h"

#include "text_util.h"

#include <wingdi.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ulvo::adobe {

namespace {

inline uint8_t mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

inline uint8_t unpremultiply(unsigned v, unsigned a) {
  // Alpha 0 has no recoverable colour and would divide by zero. Otherwise the division rounds to
  // nearest: v = 64 with a = 128 gives 16384 / 128 = 128. The cap covers colour values above their
  // alpha.
  if (a == 0) return 0;
  if (a == 255) return static_cast<uint8_t>(v);
  return static_cast<uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
}

}  // namespace

void ClearWorld(const World& w) {
  if (!w.hasPixels()) return;
  for (int32_t y = 0; y < w.height; ++y) std::memset(w.row(y), 0, size_t(w.width) * 4);
}

void CopyWorld(const World& src, const World& dst) {
  if (!src.hasPixels() || !dst.hasPixels()) return;
  // Only the overlap is copied; the rest of the destination is zeroed, so no old pixels remain to
  // the right or below.
  int32_t width = std::min(src.width, dst.width);
  for (int32_t y = 0; y < dst.height; ++y) {
    uint8_t* out = dst.row(y);
    if (y < src.height) {
      std::memcpy(out, src.row(y), size_t(width) * 4);
      std::memset(out + size_t(width) * 4, 0, size_t(dst.width - width) * 4);
    } else {
      std::memset(out, 0, size_t(dst.width) * 4);
    }
  }
}

void CopyUnpremultiplied(const uint8_t* frame, int fw, int fh, const World& dst) {
  if (!dst.hasPixels()) return;
  int width = std::min(fw, dst.width);
  for (int32_t y = 0; y < dst.height; ++y) {
    uint8_t* out = dst.row(y);
    int x = 0;
    if (y < fh) {
      const uint8_t* in = frame + size_t(y) * fw * 4;
      for (; x < width; ++x, in += 4, out += 4) {
        unsigned a = in[3];
        out[0] = static_cast<uint8_t>(a);
        out[1] = unpremultiply(in[2], a);
        out[2] = unpremultiply(in[1], a);
        out[3] = unpremultiply(in[0], a);
      }
    }
    // The loop has advanced out past the x pixels written, so this clears the remainder of the
    // row, or all of it below the frame.
    std::memset(out, 0, size_t(dst.width - x) * 4);
  }
}

void CompositeOver(const uint8_t* frame, int fw, int fh, const World& dst) {
  if (!dst.hasPixels()) return;
  int width = std::min(fw, dst.width), height = std::min(fh, dst.height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = frame + size_t(y) * fw * 4;
    uint8_t* out = dst.row(y);
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      unsigned as = in[3];
      // Skipping keeps the destination exact, without rounding from a trip through premultiplied
      // values. Pixels outside the frame are likewise left alone.
      if (as == 0) continue;
      unsigned ad = out[0];
      // Half-transparent red (as = 128, red 128) over opaque black gives ao = 128 + 127 = 255 and
      // red 128.
      unsigned ao = std::min(255u, as + mul255(ad, 255 - as));
      // Destination colour premultiplied, source over it, then back to straight alpha.
      unsigned r = std::min(255u, in[2] + unsigned(mul255(mul255(out[1], ad), 255 - as)));
      unsigned g = std::min(255u, in[1] + unsigned(mul255(mul255(out[2], ad), 255 - as)));
      unsigned b = std::min(255u, in[0] + unsigned(mul255(mul255(out[3], ad), 255 - as)));
      out[0] = static_cast<uint8_t>(ao);
      out[1] = unpremultiply(r, ao);
      out[2] = unpremultiply(g, ao);
      out[3] = unpremultiply(b, ao);
    }
  }
}

uint32_t ScaleWidthByAspect(uint32_t g, int64_t n, int64_t d) {
  if (n <= 0 || d <= 0 || n == d) return g;
  // Adding d / 2 rounds to nearest: g = 720 with 10/11 gives 7205 / 11 = 655. A result of 0
  // becomes 1, and one above 65536 falls back to the unscaled width.
  int64_t r = (n * int64_t(g) + d / 2) / d;
  if (r <= 0) return 1;
  return r <= 65536 ? static_cast<uint32_t>(r) : g;
}

std::vector<uint8_t> ResampleRows(const std::vector<uint8_t>& frame, uint32_t ow, uint32_t h, uint32_t nw) {
  if (ow == nw) return frame;
  std::vector<uint8_t> out(size_t(nw) * h * 4);
  double f = double(ow) / double(nw);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = frame.data() + size_t(y) * ow * 4;
    uint8_t* dst = out.data() + size_t(y) * nw * 4;
    for (uint32_t j = 0; j < nw; ++j) {
      double sum[4] = {0, 0, 0, 0};
      if (f >= 1) {
        // Shrinking averages the source span under each output pixel, weighted by overlap. From 3
        // to 2 pixels f is 1.5, so the first output takes pixel 0 fully and half of pixel 1,
        // divided by 1.5.
        double start = j * f, end = (j + 1) * f;
        for (uint32_t k = static_cast<uint32_t>(start); k < ow && k < end; ++k) {
          double overlap = std::min<double>(k + 1, end) - std::max<double>(k, start);
          for (int c = 0; c < 4; ++c) sum[c] += row[k * 4 + c] * overlap;
        }
        for (double& s : sum) s /= f;
      } else {
        // Enlarging interpolates between pixel centres. From 2 to 4 pixels, j = 1 gives s = 0.25,
        // so 75% of pixel 0 and 25% of pixel 1; the edges repeat the outermost pixel.
        double s = std::max(0.0, (j + 0.5) * f - 0.5);
        uint32_t k0 = std::min<uint32_t>(static_cast<uint32_t>(std::floor(s)), ow - 1);
        uint32_t k1 = std::min<uint32_t>(k0 + 1, ow - 1);
        double t = s - k0;
        for (int c = 0; c < 4; ++c) sum[c] = row[k0 * 4 + c] * (1 - t) + row[k1 * 4 + c] * t;
      }
      uint8_t v[4];
      for (int c = 0; c < 4; ++c) v[c] = static_cast<uint8_t>(std::clamp(std::floor(sum[c] + 0.5), 0.0, 255.0));
      // Keeps colour from exceeding alpha, as premultiplied data requires.
      for (int c = 0; c < 3; ++c) v[c] = std::min(v[c], v[3]);
      std::memcpy(dst + j * 4, v, 4);
    }
  }
  return out;
}

Band StripBand(int W, int H) {
  Band b;
  b.x = W / 20;
  b.width = W - 2 * b.x;
  if (b.width <= 1) b.width = 1;
  // A 1920 x 1080 frame gets x = 96, width 1728, y = 756 and height 120. The limits below keep the
  // height at least 1 for tiny frames.
  b.y = H * 7 / 10;
  int h = std::max(1, H / 9);
  h = std::min(h, H - b.y);
  if (h < 2) h = 1;
  b.height = h;
  return b;
}

void DrawStripBand(std::vector<uint8_t>& buffer, int W, int H, Band& band) {
  // Set before the early return, so the caller gets the geometry even when nothing is drawn.
  band = StripBand(W, H);
  if (buffer.empty() || W <= 0 || H <= 0) return;
  int stripe = H / 90 < 5 ? 4 : H / 90;
  for (int y = band.y; y < band.y + band.height && y < H; ++y) {
    for (int x = band.x; x < band.x + band.width && x < W; ++x) {
      uint8_t* p = buffer.data() + (size_t(y) * W + x) * 4;
      // Diagonal stripes, since x + y is constant along each one; they are 12 pixels wide at H =
      // 1080 and never under 4.
      bool dark = ((x + y) / stripe) % 2 == 0;
      p[0] = dark ? 12 : 24;
      p[1] = dark ? 12 : 24;
      p[2] = dark ? 90 : 132;
      // Pixels are replaced, not blended; the colours above are already premultiplied for this
      // alpha.
      p[3] = 153;
    }
  }
}

void DrawStripText(std::vector<uint8_t>& buffer, int W, int H, const Band& band, const std::string& text) {
  int w = band.width, h = band.height;
  if (w <= 0 || h <= 0 || band.x < 0 || band.y < 0 || band.x + w > W || band.y + h > H || text.empty()) return;
  HDC dc = CreateCompatibleDC(0);
  if (!dc) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(dc);
    return;
  }
  std::memset(bits, 0, size_t(w) * h * 4);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // A negative height asks for character height rather than cell height; a band 120 high gives 54.
  HFONT font = CreateFontW(-std::max(10, h * 45 / 100), 0, 0, 0, FW_SEMIBOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FF_SWISS, L"Segoe UI");
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  std::wstring wide = Utf8ToUtf16(text);
  RECT rect{h / 4, 0, w - h / 4, h};
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &rect,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  // GDI may batch drawing calls, so they must finish before the bitmap memory is read directly.
  GdiFlush();
  const uint8_t* src = static_cast<const uint8_t*>(bits);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = src + (size_t(y) * w + x) * 4;
      // White text on black makes the brightest channel serve as coverage, as GDI text output
      // gives no usable alpha.
      unsigned c = std::max({s[0], s[1], s[2]});
      if (c == 0) continue;
      uint8_t* p = buffer.data() + (size_t(band.y + y) * W + band.x + x) * 4;
      // Premultiplied white over the band, alpha included: c = 128 over 90 gives 128 + 45 = 173.
      for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(c + (p[k] * (255 - c) + 127) / 255);
    }
  }
  // The old objects go back first, because a font or bitmap still selected into a device context
  // must not be deleted.
  if (oldFont) SelectObject(dc, oldFont);
  if (font) DeleteObject(font);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace ulvo::adobe
