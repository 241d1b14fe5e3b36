// Runs the same small scripts in our Luau VM and in Debian's lua5.4 (when it
// is installed) and prints the median wall-clock times side by side, the two
// taking turns round by round so that a busy machine slows both alike. The
// scripts use only syntax that both languages share.
#include "lua.h"
#include "luacode.h"
#include "lualib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

struct Script {
  const char* name;
  const char* source;
};

// Sums that could grow are kept in range with a modulo. In table churn, x stays below 2147483647,
// so x * 16807 is at most about 3.6e13, which a double holds exactly, and both languages sort the
// same numbers.
const Script kScripts[] = {
    {"loops", R"(
        local s = 0
        for i = 1, 20000000 do s = s + i % 7 end
        return s
    )"},
    {"table work", R"(
        local t = {}
        for i = 1, 2000000 do t[i] = i end
        local s = 0
        for r = 1, 5 do for i = 1, #t do s = s + t[i] end end
        local h = {}
        for i = 1, 200000 do h["k" .. (i % 1000)] = i end
        return s
    )"},
    {"string building", R"(
        local parts = {}
        for i = 1, 300000 do parts[#parts + 1] = tostring(i) .. "," end
        local s = table.concat(parts)
        local n = 0
        for w in string.gmatch(s, "%d+") do n = n + 1 end
        return #s + n
    )"},
    {"closures", R"(
        local function make(n) return function(x) return x + n end end
        local s = 0
        for i = 1, 2000000 do local f = make(i) s = f(s) % 1000003 end
        return s
    )"},
    {"method calls", R"(
        local Point = {}
        Point.__index = Point
        function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
        function Point:add(o) self.x = self.x + o.x self.y = self.y + o.y return self end
        local p, q = Point.new(0, 0), Point.new(1, 2)
        for i = 1, 5000000 do p:add(q) end
        return p.x + p.y
    )"},
    {"builtin calls", R"(
        local s = 0
        for i = 1, 3000000 do s = s + math.floor(i / 3) + math.max(i % 5, 2) + string.byte("abcdef", i % 6 + 1) end
        return s
    )"},
    {"closure loop", R"(
        local s = 0
        for i = 1, 1000000 do
            local add = function(x) return x + i end
            local twice = function(f, x) return f(f(x)) end
            s = (s + twice(add, i)) % 1000003
        end
        for i = 1, 200000 do
            local fs = {}
            for j = 1, 5 do fs[j] = function() return i + j end end
            for j = 1, 5 do s = s + fs[j]() end
        end
        return s
    )"},
    {"string format", R"(
        local parts = {}
        for i = 1, 200000 do
            parts[#parts + 1] = string.format("%d:%s:%5.2f", i, "k" .. (i % 100), i / 7)
        end
        local s = table.concat(parts, ",")
        local rows = {}
        for r = 1, 2000 do
            local row = {}
            for c = 1, 20 do row[c] = string.format("%04x", r * c) end
            rows[r] = table.concat(row, " ")
        end
        return #s + #table.concat(rows, "\n")
    )"},
    {"table churn", R"(
        local t, x = {}, 12345
        for i = 1, 200000 do x = (x * 16807) % 2147483647 t[#t + 1] = x end
        table.sort(t)
        for i = 1, 100000 do table.remove(t) end
        for i = 1, 100000 do x = (x * 16807) % 2147483647 table.insert(t, x) end
        table.sort(t, function(a, b) return a > b end)
        for i = 1, 100 do table.insert(t, 1, i) end
        for i = 1, 100 do table.remove(t, 1) end
        return t[1] + #t
    )"},
};

// Seconds on a clock that never steps back; only the difference of two calls means anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Every call gets a new state, so no heap or garbage carries over between rounds. Only the call
// itself is timed, while the figure of runLua54 spans a whole process, parsing included.
double runLuau(const char* source) {
  size_t size = 0;
  // The bytecode is a malloc'ed block that may contain zero bytes, hence the separate size and the
  // free below.
  char* bc = luau_compile(source, strlen(source), nullptr, &size);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // Must follow luaL_openlibs, since it makes the libraries and globals present at that point
  // read-only, which also lets the VM take its fast paths for builtins. The scripts declare
  // everything local, so they never write a global.
  luaL_sandbox(L);
  luau_load(L, "=bench", bc, size, 0);
  double t0 = now();
  if (lua_pcall(L, 0, 1, 0) != 0) fprintf(stderr, "luau error: %s\n", lua_tostring(L, -1));
  // Read before lua_close, which keeps the teardown of the heap out of the figure.
  double t = now() - t0;
  lua_close(L);
  free(bc);
  return t;
}

// The peer runs the script from a temporary file; its start-up is a few milliseconds.
double runLua54(const std::string& path) {
  std::string cmd = "lua5.4 " + path + " > /dev/null 2>&1";
  double t0 = now();
  int rc = system(cmd.c_str());
  double t = now() - t0;
  // The -1 marks a failed run and sorts before real times: one failure in five rounds still leaves
  // a real median, three make it -1 and main prints n/a.
  return rc == 0 ? t : -1;
}

// Sorts its own copy. The list must not be empty; for an even count the upper middle is taken, so
// four values give the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

void printCollectorPauses();  // gc_pause.cpp

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is raised to 1, so median always has a value
  // to pick.
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  bool havePeer = system("command -v lua5.4 > /dev/null 2>&1") == 0;
  printf("median of %d alternating rounds\n", rounds);
  printf("%-16s %12s %12s %8s\n", "script", "luau (ms)", "lua5.4 (ms)", "ratio");
  for (const Script& s : kScripts) {
    // Built anew for each script because mkstemp overwrites the six X in place, and path must then
    // hold the real file name.
    std::string path = (std::filesystem::temp_directory_path() / "luau_bench_XXXXXX").string();
    // From here on, fd >= 0 means that the peer takes part; -1 covers both a missing lua5.4 and a
    // file that could not be created.
    int fd = havePeer ? mkstemp(path.data()) : -1;
    if (fd >= 0) {
      FILE* f = fdopen(fd, "w");
      fputs(s.source, f);
      // Flushes the script to disk before the peer reads it and closes fd too, which afterwards
      // serves only as a flag.
      fclose(f);
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; r++) {
      ours.push_back(runLuau(s.source));
      if (fd >= 0) theirs.push_back(runLua54(path));
    }
    if (fd >= 0) remove(path.c_str());
    double a = median(ours);
    double b = theirs.empty() ? -1 : median(theirs);
    // A ratio below 1 means Luau was faster: 50 ms against 100 ms prints 0.50.
    if (b > 0)
      printf("%-16s %12.1f %12.1f %8.2f\n", s.name, a * 1000, b * 1000, a / b);
    else
      printf("%-16s %12.1f %12s %8s\n", s.name, a * 1000, "n/a", "");
  }
  printCollectorPauses();
  return 0;
}
