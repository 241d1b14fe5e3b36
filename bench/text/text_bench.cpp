// The text engine on a 2,000-character paragraph of Latin, Hebrew and Arabic
// words: shaping, line layout, and shaping again after one of its runs
// changes (the others are the same text in the same styles).
#include "rive/text/text_engine.hpp"
#include <benchmark/benchmark.h>
#include <fstream>
#include <iterator>

namespace {
rive::rcp<rive::Font> dejaVu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return rive::Font::decode(bytes);
}

struct Paragraph {
  std::vector<uint32_t> codePoints;
  std::vector<rive::TextRun> runs;
};

Paragraph paragraph(const rive::rcp<rive::Font>& font, uint32_t changedRun) {
  const char* words[] = {
      "quick ", "brown ", "\u05e9\u05dc\u05d5\u05dd ", "fox ", "\u0645\u0631\u062d\u0628\u0627 ", "jumps ",
      "over ",  "lazy "};
  Paragraph p;
  for (uint32_t r = 0; p.codePoints.size() < 2000; r++) {
    const size_t before = p.codePoints.size();
    for (int w = 0; w < 5; w++) rive::appendUtf8(words[(r + w) % 8], p.codePoints);
    if (r == changedRun) rive::appendUtf8("changed ", p.codePoints);
    rive::TextRun run;
    run.font = font;
    run.size = r % 2 ? 18.0f : 24.0f;
    run.length = static_cast<uint32_t>(p.codePoints.size() - before);
    run.styleIndex = static_cast<uint16_t>(r);
    p.runs.push_back(run);
  }
  return p;
}

void BM_ShapeParagraph(benchmark::State& state) {
  const auto font = dejaVu();
  const Paragraph p = paragraph(font, UINT32_MAX);
  for (auto _ : state) benchmark::DoNotOptimize(rive::shapeText(p.codePoints, p.runs));
  state.counters["codePoints"] = static_cast<double>(p.codePoints.size());
}

void BM_LayoutParagraph(benchmark::State& state) {
  const auto font = dejaVu();
  const Paragraph p = paragraph(font, UINT32_MAX);
  const rive::ShapedText shaped = rive::shapeText(p.codePoints, p.runs);
  rive::LayoutOptions options;
  options.width = 400;
  for (auto _ : state) benchmark::DoNotOptimize(rive::layoutText(shaped, options));
}

// What a text does when one run's text changes: shape everything again and
// lay it out.
void BM_RelayoutAfterOneRunChanges(benchmark::State& state) {
  const auto font = dejaVu();
  const Paragraph a = paragraph(font, UINT32_MAX), b = paragraph(font, 3);
  rive::LayoutOptions options;
  options.width = 400;
  bool flip = false;
  for (auto _ : state) {
    const Paragraph& p = flip ? a : b;
    flip = !flip;
    benchmark::DoNotOptimize(rive::layoutText(rive::shapeText(p.codePoints, p.runs), options));
  }
}
BENCHMARK(BM_ShapeParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayoutParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayoutAfterOneRunChanges)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
