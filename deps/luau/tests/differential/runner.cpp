/*
 * Executes a source text either in an embedded VM or in a child process and reduces both to an
 * Outcome that can be compared. The embedded run keeps its output and deadline in a Capture on the
 * stack, which print and the interrupt reach through the main thread's data. The child gets the
 * source through a temporary file and answers through a pipe and its exit status. Both runs are
 * limited in time and memory.
 */
#include "runner.h"

#include "lua.h"
#include "luacode.h"
#include "lualib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace luaudiff {

namespace {

struct Capture {
  std::string output;
  std::chrono::steady_clock::time_point deadline;
};

// runLuau sets the data on the main thread, so a print inside a coroutine has to go there first.
Capture& captureOf(lua_State* L) { return *static_cast<Capture*>(lua_getthreaddata(lua_mainthread(L))); }

int capturedPrint(lua_State* L) {
  std::string& out = captureOf(L).output;
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    size_t len = 0;
    const char* s = luaL_tolstring(L, i, &len);
    if (i > 1) out += '\t';
    out.append(s, len);
    lua_pop(L, 1);
  }
  out += '\n';
  return 0;
}

// Generated programs are small; a fault that makes one grow without end fails it instead of the machine.
void* cappedAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  size_t& used = *static_cast<size_t*>(ud);
  if (nsize == 0) {
    used -= osize;
    free(ptr);
    return nullptr;
  }
  // used already contains osize, so only the growth counts against the 512 MB; a refused block
  // leaves used unchanged.
  if (used - osize + nsize > (size_t(512) << 20)) return nullptr;
  void* p = realloc(ptr, nsize);
  if (p) used += nsize - osize;
  return p;
}

// A generated program always ends; this only keeps a fault in the VM from hanging the test.
void interrupt(lua_State* L, int gc) {
  // Calls from inside a collector step carry gc of 0 or more and are let through.
  if (gc < 0 && std::chrono::steady_clock::now() > captureOf(L).deadline)
    luaL_error(L, "the program ran past its time limit");
}

}  // namespace

Outcome runLuau(const std::string& source, int optimizationLevel) {
  lua_CompileOptions options = {};
  options.optimizationLevel = optimizationLevel;
  options.debugLevel = 1;
  size_t size = 0;
  char* bytecode = luau_compile(source.data(), source.size(), &options, &size);
  Capture capture;
  capture.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t used = 0;
  lua_State* L = lua_newstate(cappedAlloc, &used);
  lua_setthreaddata(L, &capture);
  luaL_openlibs(L);
  lua_pushcfunction(L, capturedPrint, "print");
  lua_setglobal(L, "print");
  lua_callbacks(L)->interrupt = interrupt;
  Outcome o;
  // A syntax error surfaces in luau_load, as the compiler puts it into the bytecode, and the call
  // is then skipped.
  o.finished = luau_load(L, "=program", bytecode, size, 0) == 0 && lua_pcall(L, 0, 0, 0) == 0;
  // Closing still frees through cappedAlloc, so used has to outlive the state.
  lua_close(L);
  free(bytecode);
  o.output = std::move(capture.output);
  return o;
}

Outcome runLua(const char* interpreter, const std::string& source) {
  Outcome o;
  // the suffix keeps the random part of the name out of the messages' "name:line:" prefix
  std::string path = (std::filesystem::temp_directory_path() / "luau_differential_XXXXXX.lua").string();
  // 4 is the length of ".lua", which mkstemps leaves in place.
  int fd = mkstemps(path.data(), 4);
  if (fd < 0) return o;
  bool written = write(fd, source.data(), source.size()) == ssize_t(source.size());
  close(fd);
  if (written) {
    std::string command = std::string("ulimit -v 1000000; timeout 5 ") + interpreter + " " + path + " 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) o.output.append(buf, n);
      int status = pclose(p);
      // A timeout or an uncaught error exits with a status other than 0; the output printed up to
      // then is kept.
      o.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  unlink(path.c_str());
  return o;
}

bool haveInterpreter(const char* interpreter) {
  std::string command = std::string("command -v ") + interpreter + " > /dev/null 2>&1";
  return system(command.c_str()) == 0;
}

}  // namespace luaudiff
