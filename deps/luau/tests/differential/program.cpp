// Tree rendering and shrinking of generated programs.
#include "program.h"

namespace luaudiff {

// forPeer has to be handed down at each level, as only the Text leaves differ between the two
// sides.
std::string render(const Node& n, bool forPeer) {
  switch (n.kind) {
    case Node::Text:
      return forPeer && !n.peerText.empty() ? n.peerText : n.text;
    case Node::Seq: {
      std::string s;
      for (const Node& k : n.kids) s += render(k, forPeer);
      return s;
    }
    case Node::Block: {
      std::string s;
      // The newline keeps the last token of one statement apart from the first of the next; Seq
      // adds nothing, so its pieces carry their own spaces.
      for (const Node& k : n.kids) s += render(k, forPeer) + "\n";
      return s;
    }
  }
  return {};
}

std::string printingPrelude(bool signedZeros) {
  // numbers to 17 digits, as both languages turn them into text differently; strings with their bytes escaped
  std::string zero = signedZeros ? "1 / v < 0 and \"-0\" or \"0\"" : "\"0\"";
  // out puts the number of values first, so trailing nils and an empty list remain visible. The
  // 3001st line raises, with level 0 to keep a position out of the message.
  return R"lua(local function show1(v)
  local t = type(v)
  if t == "number" then
    if v ~= v then return "nan" end
    if v == 0 then return )lua" +
         zero + R"lua( end
    return string.format("%.17g", v)
  elseif t == "string" then
    return '"' .. string.gsub(v, "[^ -~]", function(c) return "\\" .. string.byte(c) end) .. '"'
  elseif t == "boolean" or t == "nil" then
    return tostring(v)
  end
  return t
end
local lines = 0
local function out(...)
  lines = lines + 1
  if lines > 3000 then error("E:too much output", 0) end
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = show1((select(i, ...))) end
  print(select("#", ...) .. ": " .. table.concat(parts, " "))
end
)lua";
}

namespace {

// Every node of the tree in pre-order, as paths of child indices from the root.
void collectPaths(const Node& n, std::vector<int>& path, std::vector<std::vector<int>>& out) {
  out.push_back(path);
  for (size_t i = 0; i < n.kids.size(); i++) {
    path.push_back(int(i));
    collectPaths(n.kids[i], path, out);
    // path is shared by the whole walk, so the pop restores it for the next sibling and leaves it
    // empty for the caller to use again.
    path.pop_back();
  }
}

Node* at(Node& root, const std::vector<int>& path) {
  Node* n = &root;
  for (int i : path) {
    // Paths are collected before a pass and go stale as nodes are deleted, so an index past the
    // end is expected and answers null.
    if (i >= int(n->kids.size())) return nullptr;
    n = &n->kids[i];
  }
  return n;
}

}  // namespace

// best is p or a candidate that stillFails has confirmed; p itself is taken to fail and is not
// run. Passes repeat until one changes nothing or the tries run out.
Program shrink(const Program& p, const std::function<bool(const Program&)>& stillFails, int maxTries) {
  Program best = p;
  int tries = 0;
  auto attempt = [&](const Program& candidate) {
    // Once the budget is spent each attempt is refused without a run, so the loops below simply
    // finish.
    if (tries >= maxTries) return false;
    tries++;
    if (!stillFails(candidate)) return false;
    best = candidate;
    return true;
  };
  for (bool progress = true; progress && tries < maxTries;) {
    progress = false;
    std::vector<std::vector<int>> paths;
    std::vector<int> path;
    collectPaths(best.body, path, paths);
    // statements first, whole runs of them before single ones, then expressions
    for (const auto& where : paths) {
      Node* n = at(best.body, where);
      if (!n || n->kind != Node::Block) continue;
      // With 8 statements the runs tried are 8, 4, 2 and 1 long. After a deletion start stays put,
      // because the following statements have moved into its place.
      for (size_t chunk = n->kids.size(); chunk >= 1; chunk /= 2) {
        for (size_t start = 0; start < at(best.body, where)->kids.size();) {
          Program c = best;
          Node* b = at(c.body, where);
          size_t end = std::min(b->kids.size(), start + chunk);
          b->kids.erase(b->kids.begin() + long(start), b->kids.begin() + long(end));
          if (attempt(c))
            progress = true;
          else
            start += chunk;
        }
      }
    }
    // a compound statement in place of itself: the statements of one of its blocks
    paths.clear();
    collectPaths(best.body, path, paths);
    for (const auto& where : paths) {
      Node* b = at(best.body, where);
      if (!b || b->kind != Node::Block) continue;
      for (size_t i = 0; i < at(best.body, where)->kids.size(); i++) {
        const Node& statement = at(best.body, where)->kids[i];
        for (size_t k = 0; k < statement.kids.size(); k++) {
          if (statement.kids[k].kind != Node::Block) continue;
          Program c = best;
          Node* cb = at(c.body, where);
          // Copied first, since the erase destroys the statement that owns these nodes.
          std::vector<Node> inner = cb->kids[i].kids[k].kids;
          cb->kids.erase(cb->kids.begin() + long(i));
          cb->kids.insert(cb->kids.begin() + long(i), inner.begin(), inner.end());
          if (attempt(c)) {
            progress = true;
            // The success replaced best, so the reference statement must not be used again.
            break;
          }
        }
      }
    }
    paths.clear();
    collectPaths(best.body, path, paths);
    for (const auto& where : paths) {
      Node* n = at(best.body, where);
      // A replacement has no simpler text of its own, so it is not tried again in the next pass.
      if (!n || n->simpler.empty()) continue;
      Program c = best;
      Node* e = at(c.body, where);
      *e = Node{Node::Text, e->simpler, {}, {}, {}};
      if (attempt(c)) progress = true;
    }
  }
  return best;
}

}  // namespace luaudiff
