// Generated programs print the same in our Luau as in Debian's lua5.1 (the
// language and its 5.1 libraries) and lua5.4 (string.pack, utf8, math on
// doubles). Each shard is a fixed range of seeds, so that CTest runs them in
// parallel and a failure names the seed that reproduces it; a mismatch is shown
// shrunk to a small program. ULVO_LUAU_DIFF_SEEDS=first:count runs another
// range (split across the same shards) to hunt for more.
#include "program.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <sstream>

namespace {

constexpr int kShards = 40;
constexpr int kLua51PerShard = 50;  // 2,000 programs
constexpr int kLua54PerShard = 10;  // 400 programs of some 45 cases each
constexpr int kMaxReportsPerShard = 3;

struct SeedRange {
  uint64_t first;
  uint64_t count;
};

SeedRange shardSeeds(int shard, int perShard, uint64_t offset) {
  if (const char* env = getenv("ULVO_LUAU_DIFF_SEEDS")) {
    unsigned long long first = 0, count = 0;
    if (sscanf(env, "%llu:%llu", &first, &count) == 2) {
      uint64_t per = (count + kShards - 1) / kShards;
      uint64_t begin = first + uint64_t(shard) * per;
      uint64_t end = std::min<uint64_t>(first + count, begin + per);
      return {begin, end > begin ? end - begin : 0};
    }
  }
  return {offset + uint64_t(shard) * uint64_t(perShard), uint64_t(perShard)};
}

// The first line where the outputs part, for the report.
std::string firstDifference(const std::string& ours, const std::string& theirs) {
  std::istringstream a(ours), b(theirs);
  std::string la, lb;
  for (int line = 1;; line++) {
    bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
    if (!ha && !hb) return "the outputs agree";
    if (la != lb || ha != hb)
      return "line " + std::to_string(line) + ":\n  luau: " + (ha ? la : "(end)") + "\n  peer: " + (hb ? lb : "(end)");
  }
}

void compareRange(const char* interpreter, luaudiff::Program (*generate)(uint64_t), SeedRange seeds) {
  ASSERT_TRUE(luaudiff::haveInterpreter(interpreter))
      << interpreter << " is not installed; scripts/bootstrap installs it";
  int reports = 0;
  for (uint64_t seed = seeds.first; seed < seeds.first + seeds.count; seed++) {
    int level = int(seed % 3);  // every optimization level of the compiler gets its share
    luaudiff::Program program = generate(seed);
    auto ours = luaudiff::runLuau(program.source(), level);
    auto theirs = luaudiff::runLua(interpreter, program.source(true));
    if (ours.finished == theirs.finished && ours.output == theirs.output) continue;
    auto stillFails = [&](const luaudiff::Program& p) {
      auto a = luaudiff::runLuau(p.source(), level);
      auto b = luaudiff::runLua(interpreter, p.source(true));
      return a.finished == ours.finished && b.finished == theirs.finished && a.output != b.output;
    };
    bool differs = ours.output != theirs.output;
    luaudiff::Program small = differs ? luaudiff::shrink(program, stillFails, 400) : program;
    auto a = luaudiff::runLuau(small.source(), level);
    auto b = luaudiff::runLua(interpreter, small.source(true));
    ADD_FAILURE() << "seed " << seed << " (-O" << level << "): luau " << (a.finished ? "finished" : "failed") << ", "
                  << interpreter << " " << (b.finished ? "finished" : "failed") << "; "
                  << firstDifference(ours.output, theirs.output) << "\nshrunk: " << firstDifference(a.output, b.output)
                  << "\nshrunk program (after the prelude):\n"
                  << luaudiff::render(small.body);
    if (++reports == kMaxReportsPerShard) return;
  }
}

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, AgreesWithLua51) {
  compareRange("lua5.1", luaudiff::generateLua51Program, shardSeeds(GetParam(), kLua51PerShard, 0));
}

TEST_P(Differential, AgreesWithLua54OnPackUtf8AndMath) {
  compareRange("lua5.4", luaudiff::generateLua54Program, shardSeeds(GetParam(), kLua54PerShard, 1000000));
}

INSTANTIATE_TEST_SUITE_P(Shards, Differential, ::testing::Range(0, kShards));

}  // namespace
