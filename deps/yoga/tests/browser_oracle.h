// The browser oracle of the differential tests: lays HTML cases out in
// headless Chromium and compares its boxes with the engine's.
#pragma once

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

namespace yoga_test {

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  pclose(p);
  return out;
}

// Lays the cases out in headless Chromium and answers one line per case with
// every box relative to its case's root (x, y, width, height per div), or an
// empty list with the reason in `why` when Chromium cannot run.
inline std::vector<std::string> chromiumBoxes(const std::vector<std::string>& htmlCases, std::string* why) {
  std::vector<std::string> out;
  if (run("command -v chromium").empty()) {
    *why = "chromium is not installed (scripts/bootstrap installs it)";
    return out;
  }
  std::string page = "<!doctype html><html><body style=\"margin:0\">";
  for (size_t c = 0; c < htmlCases.size(); ++c)
    page += "<div id=c" + std::to_string(c) + " style=\"position:relative;height:920px;width:920px;overflow:hidden\">" +
            htmlCases[c] + "</div>";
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
  if (mkdtemp(dir.data()) == nullptr) {
    *why = "no temporary folder";
    return out;
  }
  const std::string file = dir + "/page.html";
  std::ofstream(file) << page;
  std::string cmd =
      "timeout 120 chromium --headless --disable-gpu --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --user-data-dir=" +
      dir + "/profile " + (geteuid() == 0 ? "--no-sandbox " : "") + "--dump-dom file://" + file + " 2>/dev/null";
  const std::string dom = run(cmd);
  run(std::string("rm -rf ") + dir);
  const size_t begin = dom.find("BOXES\n"), end = dom.find("\nEND");
  if (begin == std::string::npos || end == std::string::npos) {
    *why = "chromium ran but gave no boxes";
    return out;
  }
  std::istringstream lines(dom.substr(begin + 6, end - begin - 6));
  std::string line;
  while (std::getline(lines, line)) out.push_back(line);
  return out;
}

// Compares the engine's boxes of each case (nodes in id order, the first the
// root) with Chromium's line for it; answers the number of boxes checked.
inline int compareBoxes(const std::vector<std::vector<YGNodeRef>>& cases, const std::vector<std::string>& html,
                        const std::vector<std::string>& lines) {
  int checked = 0;
  for (size_t c = 0; c < cases.size() && c < lines.size(); ++c) {
    std::istringstream in(lines[c]);
    const std::vector<YGNodeRef>& nodes = cases[c];
    bool dumped = false;
    for (size_t i = 0; i < nodes.size(); ++i) {
      YGNodeRef n = nodes[i];
      // The engine's boxes are relative to the owner; add up to the root.
      float x = 0, y = 0;
      for (YGNodeRef up = n; YGNodeGetOwner(up); up = YGNodeGetOwner(up))
        x += YGNodeLayoutGetLeft(up), y += YGNodeLayoutGetTop(up);
      float bx, by, bw, bh;
      in >> bx >> by >> bw >> bh;
      const float want[4] = {bx, by, bw, bh};
      const float got[4] = {x, y, YGNodeLayoutGetWidth(n), YGNodeLayoutGetHeight(n)};
      // YOGA_BROWSER_CASE=N prints both layouts of case N.
      if (const char* only = std::getenv("YOGA_BROWSER_CASE"); only && std::atoi(only) == int(c)) {
        std::printf("node %zu engine %g %g %g %g chromium %g %g %g %g\n", i, got[0], got[1], got[2], got[3], bx, by, bw,
                    bh);
        for (YGGutter axis : {YGGutterColumn, YGGutterRow}) {
          float lines[64];
          const size_t count = std::min<size_t>(64, YGNodeLayoutGetGridLines(n, axis, lines, 64));
          if (count) std::printf("  lines%s", axis == YGGutterColumn ? " x" : " y");
          for (size_t l = 0; l < count; ++l) std::printf(" %g", lines[l]);
          if (count) std::printf("\n");
        }
      }
      for (int k = 0; k < 4; ++k) {
        // YOGA_BROWSER_DUMP=1 prints the HTML of a case that differs.
        if (std::fabs(got[k] - want[k]) > 0.5f && !dumped && std::getenv("YOGA_BROWSER_DUMP"))
          std::printf("CASE %zu %s\n", c, html[c].c_str()), dumped = true;
        EXPECT_NEAR(got[k], want[k], 0.5f) << "case " << c << " node " << i << " field " << k << "\n" << html[c];
      }
      ++checked;
    }
  }
  return checked;
}

// Lays every case out in Chromium and compares, leaving out the cases listed
// in `knownDifferent`; false with the reason in `why` when Chromium cannot run.
inline bool checkAgainstChromium(std::vector<std::vector<YGNodeRef>> nodes, const std::vector<std::string>& html,
                                 const std::vector<int>& knownDifferent, std::string* why) {
  std::vector<std::string> lines = chromiumBoxes(html, why);
  if (lines.empty()) return false;
  for (int c : knownDifferent)
    if (size_t(c) < lines.size()) lines[size_t(c)].clear(), nodes[size_t(c)].clear();
  EXPECT_GT(compareBoxes(nodes, html, lines), int(nodes.size()));
  return true;
}

}  // namespace yoga_test
