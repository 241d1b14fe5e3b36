// Differential test: seeded random flex trees are laid out by the engine and
// by headless Chromium, and every box must agree within half a point. Styles
// are spelled out in the CSS so that Yoga's defaults and CSS's do not differ
// (border-box sizing, min sizes 0, explicit shrink and align-content). Left out
// of the generator because Yoga differs from CSS there: content that overflows
// an at-most size (Yoga clamps a box to it, CSS keeps its min-content size; so
// only leaves have sizes and max sizes, and roots are large), percentages against
// an at-most size, baseline alignment, and items that stretch a wrapping line.
#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rng {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u, s >> 8; }
  int pick(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

struct Gen {
  Rng rng;
  std::vector<YGNodeRef> nodes;  // every node of the case, in id order
  std::string html;

  YGNodeRef node(int depth, bool root) {
    YGNodeRef n = YGNodeNew();
    const int id = static_cast<int>(nodes.size());
    nodes.push_back(n);
    std::ostringstream css;
    css << "display:flex;box-sizing:border-box;min-width:0;min-height:0;border:0 solid;align-content:flex-start;";
    css << (root ? "position:absolute;left:0;top:0;" : "position:relative;");
    const bool row = rng.pick(2);
    YGNodeStyleSetFlexDirection(n, row ? YGFlexDirectionRow : YGFlexDirectionColumn);
    css << "flex-direction:" << (row ? "row;" : "column;");
    static const char* justify[] = {"flex-start", "center", "flex-end", "space-between", "space-around", "space-evenly"};
    const int j = rng.pick(6);
    YGNodeStyleSetJustifyContent(n, YGJustify(j));
    css << "justify-content:" << justify[j] << ";";
    static const char* align[] = {"flex-start", "center", "flex-end", "stretch"};
    static const YGAlign alignValue[] = {YGAlignFlexStart, YGAlignCenter, YGAlignFlexEnd, YGAlignStretch};
    const int a = rng.pick(4);
    YGNodeStyleSetAlignItems(n, alignValue[a]);
    css << "align-items:" << align[a] << ";";
    const bool wrap = a != 3 && rng.pick(3) == 0;
    YGNodeStyleSetFlexWrap(n, wrap ? YGWrapWrap : YGWrapNoWrap);
    css << "flex-wrap:" << (wrap ? "wrap;" : "nowrap;");
    const int pad = rng.pick(3) * 4, margin = root ? 0 : rng.pick(3) * 3, border = rng.pick(2) * 2;
    YGNodeStyleSetPadding(n, YGEdgeAll, float(pad));
    YGNodeStyleSetMargin(n, YGEdgeAll, float(margin));
    YGNodeStyleSetBorder(n, YGEdgeAll, float(border));
    css << "padding:" << pad << "px;margin:" << margin << "px;border-width:" << border << "px;";
    const int gap = rng.pick(3) * 5;
    YGNodeStyleSetGap(n, YGGutterAll, float(gap));
    css << "gap:" << gap << "px;";
    const int grow = rng.pick(3), shrink = rng.pick(2);
    YGNodeStyleSetFlexGrow(n, float(grow));
    YGNodeStyleSetFlexShrink(n, float(shrink));
    css << "flex-grow:" << grow << ";flex-shrink:" << shrink << ";flex-basis:auto;";
    const int kids = depth < 3 ? rng.pick(4) : 0;
    // A leaf has a size of its own and an inner node none, so that no content
    // overflows an at-most size (Yoga clamps to it where CSS takes the min-content).
    const bool sized = root || kids == 0;
    if (sized) {
      const int w = root ? 600 + rng.pick(300) : 5 + rng.pick(25), h = root ? 600 + rng.pick(300) : 5 + rng.pick(25);
      YGNodeStyleSetWidth(n, float(w));
      YGNodeStyleSetHeight(n, float(h));
      css << "width:" << w << "px;height:" << h << "px;";
    }
    if (rng.pick(4) == 0 && !root && kids == 0) {
      const int mx = 30 + rng.pick(60);
      YGNodeStyleSetMaxWidth(n, float(mx));
      css << "max-width:" << mx << "px;";
    }
    html += "<div id=n" + std::to_string(id) + " style=\"" + css.str() + "\">";
    for (int i = 0; i < kids; ++i) YGNodeInsertChild(n, node(depth + 1, false), size_t(i));
    html += "</div>";
    return n;
  }
};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  pclose(p);
  return out;
}

TEST(YogaBrowser, RandomFlexTreesMatchChromiumWithinHalfAPoint) {
  if (run("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it)";
  constexpr int kCases = 300;
  YGConfigRef config = YGConfigNew();
  YGConfigSetPointScaleFactor(config, 0);
  std::vector<Gen> cases(kCases);
  std::string page = "<!doctype html><html><body style=\"margin:0\">";
  for (int c = 0; c < kCases; ++c) {
    Gen& g = cases[size_t(c)];
    g.rng.s = 1234u + uint32_t(c) * 7919u;
    YGNodeRef root = g.node(0, true);
    for (YGNodeRef n : g.nodes) YGNodeSetConfig(n, config);
    YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
    page += "<div id=c" + std::to_string(c) + " style=\"position:relative;height:920px;width:920px;overflow:hidden\">" +
            g.html + "</div>";
  }
  // Each box relative to its case's root, one line per case.
  page += R"(<pre id=out></pre><script>
    let lines = [];
    for (let c = 0; document.getElementById('c' + c); ++c) {
      const box = document.getElementById('c' + c);
      const all = box.querySelectorAll('div');
      const r0 = all[0].getBoundingClientRect();
      lines.push(Array.from(all, e => { const r = e.getBoundingClientRect();
        return [r.left - r0.left, r.top - r0.top, r.width, r.height].join(' '); }).join(' '));
    }
    document.getElementById('out').textContent = 'BOXES\n' + lines.join('\n') + '\nEND';
  </script></body></html>)";
  std::string dir = (std::filesystem::temp_directory_path() / "yoga-browser-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/page.html";
  std::ofstream(file) << page;
  std::string cmd = "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking "
                    "--disable-component-update --disable-sync --user-data-dir=" +
                    dir + "/profile " + (geteuid() == 0 ? "--no-sandbox " : "") + "--dump-dom file://" +
                    file + " 2>/dev/null";
  const std::string dom = run(cmd);
  run(std::string("rm -rf ") + dir);
  const size_t begin = dom.find("BOXES\n"), end = dom.find("\nEND");
  if (begin == std::string::npos || end == std::string::npos) GTEST_SKIP() << "chromium ran but gave no boxes";
  std::istringstream lines(dom.substr(begin + 6, end - begin - 6));
  std::string line;
  int checked = 0;
  for (int c = 0; c < kCases && std::getline(lines, line); ++c) {
    std::istringstream in(line);
    Gen& g = cases[size_t(c)];
    // The engine's boxes are relative to the owner; add up to the root.
    for (size_t i = 0; i < g.nodes.size(); ++i) {
      YGNodeRef n = g.nodes[i];
      float x = 0, y = 0;
      for (YGNodeRef up = n; YGNodeGetOwner(up); up = YGNodeGetOwner(up))
        x += YGNodeLayoutGetLeft(up), y += YGNodeLayoutGetTop(up);
      float bx, by, bw, bh;
      in >> bx >> by >> bw >> bh;
      const float want[4] = {bx, by, bw, bh};
      const float got[4] = {x, y, YGNodeLayoutGetWidth(n), YGNodeLayoutGetHeight(n)};
      for (int k = 0; k < 4; ++k)
        // YOGA_BROWSER_DUMP=1 prints the HTML of a case that differs.
        if (std::fabs(got[k] - want[k]) > 0.5f && std::getenv("YOGA_BROWSER_DUMP")) std::printf("CASE %d %s\n", c, g.html.c_str());
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], 0.5f) << "case " << c << " node " << i << " field " << k << (i == 0 && k == 0 ? "\n" + g.html : "");
      ++checked;
    }
    YGNodeFreeRecursive(g.nodes[0]);
  }
  EXPECT_GT(checked, kCases);
  YGConfigFree(config);
}

}  // namespace
