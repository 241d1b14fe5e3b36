// Differential test: seeded random flex trees are laid out by the engine and
// by headless Chromium, and every box must agree within half a point. Styles
// are spelled out in the CSS so that Yoga's defaults and CSS's do not differ
// (border-box sizing, min sizes 0, explicit shrink and align-content). Left out
// of the generator because Yoga differs from CSS there: content that overflows
// an at-most size (Yoga clamps a box to it, CSS keeps its min-content size; so
// only leaves have sizes and max sizes, and roots are large), percentages against
// an at-most size, baseline alignment, and items that stretch a wrapping line.
#include "browser_oracle.h"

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
    static const char* justify[] = {"flex-start",    "center",       "flex-end",
                                    "space-between", "space-around", "space-evenly"};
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

TEST(YogaBrowser, RandomFlexTreesMatchChromiumWithinHalfAPoint) {
  constexpr int kCases = 300;
  YGConfigRef config = YGConfigNew();
  YGConfigSetPointScaleFactor(config, 0);
  std::vector<Gen> cases(kCases);
  std::vector<std::vector<YGNodeRef>> nodes;
  std::vector<std::string> html;
  for (int c = 0; c < kCases; ++c) {
    Gen& g = cases[size_t(c)];
    g.rng.s = 1234u + uint32_t(c) * 7919u;
    YGNodeRef root = g.node(0, true);
    for (YGNodeRef n : g.nodes) YGNodeSetConfig(n, config);
    YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
    nodes.push_back(g.nodes);
    html.push_back(g.html);
  }
  std::string why;
  const bool ran = yoga_test::checkAgainstChromium(nodes, html, {}, &why);
  for (Gen& g : cases) YGNodeFreeRecursive(g.nodes[0]);
  YGConfigFree(config);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
