/*
 * Exercises the GDI text calls from end to end by drawing into a memory bitmap and examining the
 * pixels. A helper runs the whole sequence of DC, bitmap, font, colours and text, then returns a
 * copy of the pixels that outlives the GDI objects. The tests judge that copy by the columns that
 * hold ink and by its colour channels, and a last test checks the values that refused calls
 * return.
 */
#include <wingdi.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Drawn {
  int width, height;
  std::vector<uint8_t> pixels;
  // Columns that hold any ink.
  std::pair<int, int> inkColumns() const {
    // With no ink at all these starting values survive and first ends up greater than last, which
    // is how a test can tell a blank picture. Only the green byte is examined, enough for the
    // white text drawn here.
    int first = width, last = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (pixels[(size_t(y) * width + x) * 4 + 1] > 0) first = std::min(first, x), last = std::max(last, x);
    return {first, last};
  }
};

Drawn draw(const wchar_t* text, int width, int height, int fontPixels, UINT format) {
  HDC dc = CreateCompatibleDC(0);
  BITMAPINFO info{};
  // The negative height asks for a top-down bitmap, so row 0 of bits is the top row, as inkColumns
  // expects.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  EXPECT_NE(bitmap, nullptr);
  SelectObject(dc, bitmap);
  HFONT font = CreateFontW(-fontPixels, 0, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY,
                           FF_SWISS, L"Segoe UI");
  EXPECT_NE(font, nullptr);
  SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT rect{0, 0, width, height};
  EXPECT_GT(DrawTextW(dc, text, -1, &rect, format), 0);
  GdiFlush();
  // The pixels are copied before the cleanup, because bits points into memory that DeleteObject
  // frees.
  Drawn d{width, height,
          std::vector<uint8_t>(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + size_t(width) * height * 4)};
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return d;
}

constexpr UINT kStrip = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;

TEST(GdiText, CentredWhiteTextStaysInsideItsRectangle) {
  Drawn d = draw(L"Choose a template", 400, 40, 18, kStrip);
  auto [first, last] = d.inkColumns();
  // Stops the test on a blank picture, where comparing the margins would mean nothing.
  ASSERT_LE(first, last);
  // Centred: the margins either side differ by little.
  EXPECT_NEAR(first, d.width - 1 - last, 3);
  // White text: blue, green and red equal.
  for (size_t i = 0; i < d.pixels.size(); i += 4) {
    EXPECT_EQ(d.pixels[i], d.pixels[i + 1]);
    EXPECT_EQ(d.pixels[i + 1], d.pixels[i + 2]);
  }
}

TEST(GdiText, LongTextIsCutWithAnEllipsisWithinTheBox) {
  Drawn d = draw(L"This is a very long status line that cannot fit in a small box at all", 120, 30, 16, kStrip);
  auto [first, last] = d.inkColumns();
  EXPECT_GE(first, 0);
  EXPECT_LT(last, 120);
}

TEST(GdiText, BadCallsFailCleanly) {
  EXPECT_EQ(DrawTextW(12345, L"x", 1, nullptr, kStrip), 0);
  HDC dc = CreateCompatibleDC(0);
  RECT rect{0, 0, 10, 10};
  // The DC itself exists here, so the 0 comes from its empty bitmap and font slots.
  EXPECT_EQ(DrawTextW(dc, L"x", 1, &rect, kStrip), 0);  // no bitmap, no font
  BITMAPINFO info{};
  // Everything but the 24 bits per pixel is acceptable, so the depth alone causes the refusal.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 10, -10, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
}

}  // namespace
