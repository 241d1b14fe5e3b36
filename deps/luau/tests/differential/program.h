// Generated test programs as trees, so that a failing program can be shrunk by
// deleting statements and replacing expressions with simpler ones, and the
// seeded generators of programs in the subsets where Luau agrees with Lua 5.1
// (the language and its libraries) and with Lua 5.4 (string.pack, utf8, math).
// README.md lists the documented differences that the generators leave out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace luaudiff {

struct Node {
  enum Kind { Text, Seq, Block };
  Kind kind = Text;
  std::string text;        // Text: the code itself
  std::vector<Node> kids;  // Seq: pieces written one after another; Block: statements, each removable
  std::string simpler;     // an expression of the same type to try in its place ("" for none)
  std::string peerText;    // Text: what the peer runs instead, where that differs ("" for the same)
};

// The code as our Luau runs it, or as the peer does.
std::string render(const Node& n, bool forPeer = false);

// splitmix64: the same programs from the same seed on every platform
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return int(next() % uint64_t(n)); }
};

// show1(v), the exact text of a value, and out(...), which prints its arguments' texts on one line.
std::string printingPrelude(bool signedZeros);

struct Program {
  std::string prelude;  // helpers the body prints through; never shrunk
  Node body;            // a Block
  std::string source(bool forPeer = false) const { return prelude + render(body, forPeer); }
};

// Programs for lua5.1: the language, closures, metatables, coroutines, errors and the base, string,
// table and math libraries.
Program generateLua51Program(uint64_t seed);
// Programs for lua5.4: string.pack/unpack/packsize, utf8, and math and floor division on floats.
Program generateLua54Program(uint64_t seed);

// Shrinks p while stillFails holds for the candidate, within maxTries runs of stillFails.
Program shrink(const Program& p, const std::function<bool(const Program&)>& stillFails, int maxTries);

}  // namespace luaudiff
