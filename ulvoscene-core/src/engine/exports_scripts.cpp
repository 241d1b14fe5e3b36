// The script exports: compiling Luau source and checking bytecode (no engine),
// reading what a script's generator declares, the report on the artboard's
// scripted drawables and their inputs, the script log, and the counts of the
// loaded file's script assets.
//
// Reading a script's inputs runs its generator in a probe state of our Luau
// (deps/luau): sandboxed, memory-bounded and under the scripts' time limit.
// The generator gets an empty table as its context; a scene's Context object
// comes with the script host.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Luau/Compiler.h"
#include "export_frame.h"
#include "lua.h"
#include "lualib.h"
#include "rive/assets/script_asset.hpp"
#include "rive/core_schema.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "script_log.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;
using ulvo::ScriptLog;

namespace {

constexpr uint16_t kScriptAsset = 529;
constexpr uint16_t kScriptedDrawable = 603;
constexpr uint16_t kScriptInputViewModelProperty = 612;
constexpr int kComponentName = 4;

// Handler names a generator's table may hold, and their bits (15 unused).
constexpr struct {
  const char* name;
  int bit;
} kHandlers[] = {
    {"advance", 0},
    {"update", 1},
    {"measure", 2},
    {"pointerDown", 3},
    {"pointerMove", 4},
    {"pointerUp", 5},
    {"pointerExit", 6},
    {"pointerCancel", 7},
    {"draw", 8},
    {"init", 9},
    {"convert", 10},
    {"reverseConvert", 11},
    {"resize", 12},
    {"perform", 13},
    {"performAction", 14},
    {"keyboardEvent", 16},
    {"textEvent", 17},
    {"gamepadConnected", 18},
    {"gamepadDisconnected", 19},
    {"gamepadEvent", 20},
};

// One report line of at most 511 bytes. A longer one is cut, but keeps its
// line feed, so that the lines after it stay lines.
void appendLine(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof line) line[sizeof line - 2] = '\n';
  out += line;
}

// Copies the text and its NUL when both fit.
bool copyReport(const std::string& text, char* buffer, uint32_t capacity) {
  if (!buffer || capacity < uint64_t(text.size()) + 1) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

bool hasLineBreak(const char* text, size_t length) {
  return std::memchr(text, '\n', length) != nullptr || std::memchr(text, '\r', length) != nullptr;
}

// The probe's Luau state: bounded memory, a deadline checked at the VM's
// interrupt points, and printed output into the engine's log (or stdout).
struct Probe {
  static constexpr size_t kMemoryLimit = 32u << 20;  // a probe only declares its inputs
  static constexpr int kTimeLimitMs = 200;

  ScriptLog* log = nullptr;
  size_t used = 0;
  std::chrono::steady_clock::time_point deadline;
  lua_State* L = nullptr;

  explicit Probe(ScriptLog* engineLog) : log(engineLog) {
    L = lua_newstate(allocate, this);
    if (!L) return;
    lua_callbacks(L)->userdata = this;
    lua_callbacks(L)->interrupt = interrupt;
    luaL_openlibs(L);
    lua_pushcfunction(L, print, "print");
    lua_setglobal(L, "print");
    luaL_sandbox(L);
  }
  ~Probe() {
    if (L) lua_close(L);
  }

  static void* allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
    auto* probe = static_cast<Probe*>(ud);
    if (newSize == 0) {
      std::free(ptr);
      probe->used -= oldSize;
      return nullptr;
    }
    if (newSize > oldSize && probe->used - oldSize + newSize > kMemoryLimit) return nullptr;
    void* grown = std::realloc(ptr, newSize);
    if (grown) probe->used = probe->used - oldSize + newSize;
    return grown;
  }

  static void interrupt(lua_State* L, int gc) {
    if (gc >= 0) return;
    auto* probe = static_cast<Probe*>(lua_callbacks(L)->userdata);
    if (std::chrono::steady_clock::now() < probe->deadline) return;
    luaL_error(L, "execution exceeded %d millisecond%s timeout", kTimeLimitMs, kTimeLimitMs == 1 ? "" : "s");
  }

  static int print(lua_State* L) {
    auto* probe = static_cast<Probe*>(lua_callbacks(L)->userdata);
    std::string text;
    for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
      size_t length = 0;
      const char* piece = luaL_tolstring(L, i, &length);
      if (i > 1) text += '\t';
      text.append(piece, length);
      lua_pop(L, 1);
    }
    if (probe->log) {
      probe->log->append('I', text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  }

  // A protected call under the time limit; false leaves the error on the stack.
  bool call(int args, int results) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeLimitMs);
    return lua_pcall(L, args, results, 0) == 0;
  }

  void logError(const std::string& text) {
    if (log) log->append('E', text);
  }
};

uint32_t readScriptInputs(SceneEngine* engine, const char* bytecode, uint32_t size, char* text, uint32_t capacity,
                          char* error, uint32_t errorCapacity) {
  auto fail = [&](const std::string& message) {
    ulvo::copyCut(message.c_str(), error, errorCapacity);
    return 0u;
  };
  if (!bytecode || size == 0) return fail("no bytecode");
  Probe probe(engine ? engine->scriptLog.get() : nullptr);
  if (!probe.L) return fail("could not open a scripting VM");
  lua_State* L = probe.L;
  if (luau_load(L, "=ulvo_probe", bytecode, size, 0) != 0 || !probe.call(0, 1)) {
    const char* why = lua_tostring(L, -1);
    probe.logError(why ? why : "the VM would not load this bytecode");
    return fail("the VM would not load this bytecode");
  }
  if (lua_type(L, -1) != LUA_TFUNCTION) return fail("the script does not return a generator function");
  lua_newtable(L);  // the context
  if (!probe.call(1, 1)) {
    const char* why = lua_tostring(L, -1);
    const std::string message = why ? why : "the generator failed";
    probe.logError(message);
    return fail(message);
  }
  if (lua_type(L, -1) != LUA_TTABLE) return fail("the generator did not return a table");

  uint32_t methods = 0;
  std::string lines;
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    // The key is read without converting it: lua_next needs it unchanged.
    size_t keyLength = 0;
    const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &keyLength) : nullptr;
    if (key && keyLength > 0 && !hasLineBreak(key, keyLength)) {
      switch (lua_type(L, -1)) {
        case LUA_TBOOLEAN:
          appendLine(lines, "b %s %d\n", key, lua_toboolean(L, -1) ? 1 : 0);
          break;
        case LUA_TNUMBER:
          appendLine(lines, "n %s %.17g\n", key, lua_tonumber(L, -1));
          break;
        case LUA_TSTRING: {
          size_t valueLength = 0;
          const char* value = lua_tolstring(L, -1, &valueLength);
          if (!hasLineBreak(value, valueLength)) {
            lines += "s ";
            lines.append(key, keyLength);
            lines += ' ';
            lines.append(value, valueLength);
            lines += '\n';
          }
          break;
        }
        case LUA_TFUNCTION:
          for (const auto& handler : kHandlers)
            if (std::strcmp(key, handler.name) == 0 && std::strlen(handler.name) == keyLength)
              methods |= 1u << handler.bit;
          break;
        default:
          break;
      }
    }
    lua_pop(L, 1);
  }
  std::string report;
  appendLine(report, "methods %d\n", static_cast<int>(methods));
  report += lines;
  // The length when copied; else the size a buffer needs.
  const auto length = static_cast<uint32_t>(report.size());
  return copyReport(report, text, capacity) ? length : length + 1;
}

std::string diagnoseScriptInputs(SceneEngine* engine) {
  if (!engine || !engine->artboard) return "no artboard\n";
  // Scripted drawables bind to their artboard's data context.
  const rive::DataContext* context = engine->artboard->dataContext();
  std::string report;
  for (rive::Core* object : engine->artboard->objects()) {
    if (!object || !object->isTypeOf(kScriptedDrawable)) continue;
    rive::ScriptedObject* scripted = rive::asScriptedObject(object);
    const size_t inputCount = scripted ? scripted->scriptInputs().size() : 0;
    appendLine(report, "ScriptedDrawable inputs=%zu dataContext=%s\n", inputCount, context ? "ok" : "NULL");
    if (!scripted) continue;
    for (rive::Core* input : scripted->scriptInputs()) {
      if (!input) continue;
      const std::string name = rive::CoreSchema::getStringProperty(input, kComponentName);
      const unsigned type = input->typeKey();
      if (!rive::asScriptInput(input)) {
        appendLine(report, "  %s type=%u NOT a ScriptInput\n", name.c_str(), type);
      } else if (input->isTypeOf(kScriptInputViewModelProperty)) {
        // Without a path list there is nothing to resolve.
        appendLine(report, "  %s ScriptInputViewModelProperty path=[] context=%s resolve=not tried prereq=%s\n",
                   name.c_str(), context ? "ok" : "NULL", context ? "ok" : "FAILED");
      } else {
        appendLine(report, "  %s type=%u prereq=ok\n", name.c_str(), type);
      }
    }
  }
  if (report.empty()) return "no scripted drawable on the artboard\n";
  return report;
}

uint32_t countScripts(SceneEngine* engine, bool registeredOnly) {
  if (!engine || !engine->file) return 0;
  uint32_t count = 0;
  for (rive::FileAsset* asset : engine->file->assets()) {
    if (!asset || !asset->isTypeOf(kScriptAsset)) continue;
    if (!registeredOnly || static_cast<rive::ScriptAsset*>(asset)->generatorRef() != 0) ++count;
  }
  return count;
}

}  // namespace

extern "C" {

ULVOSCENE_API uint32_t UlvoScene_CompileScript(const char* source, uint32_t /*unused*/, char* bytecode,
                                               uint32_t bytecodeCapacity, char* error, uint32_t errorCapacity) {
  ulvo::copyCut("", error, errorCapacity);
  return ulvo::exportFrameNoEngine<ExportId::CompileScript>([&]() -> uint32_t {
    if (!source) return 0;
    try {
      Luau::CompileOptions options;
      options.optimizationLevel = 1;
      options.debugLevel = 1;
      const std::string chunk = Luau::compile(source, options, Luau::ParseOptions{}, nullptr);
      if (chunk.empty()) return 0;
      if (chunk[0] == 0) {
        ulvo::copyCut(chunk.c_str() + 1, error, errorCapacity);
        return 0;
      }
      if (bytecode && bytecodeCapacity >= chunk.size()) std::memcpy(bytecode, chunk.data(), chunk.size());
      return static_cast<uint32_t>(chunk.size());
    } catch (const std::exception& e) {
      ulvo::copyCut(e.what(), error, errorCapacity);
      return 0;
    }
  });
}

ULVOSCENE_API int32_t UlvoScene_CheckBytecode(const char* bytecode, uint32_t size, char* error,
                                              uint32_t errorCapacity) {
  ulvo::copyCut("", error, errorCapacity);
  return ulvo::exportFrameNoEngine<ExportId::CheckBytecode>([&]() -> int32_t {
    if (!bytecode || size == 0) return 0;
    lua_State* L = luaL_newstate();
    if (!L) return 0;
    const bool loaded = luau_load(L, "=check", bytecode, size, 0) == 0;
    if (!loaded) {
      const char* why = lua_tostring(L, -1);
      ulvo::copyCut(why ? why : "load failed", error, errorCapacity);
    }
    lua_close(L);
    return loaded ? 1 : 0;
  });
}

ULVOSCENE_API uint32_t UlvoScene_ReadScriptInputs(UlvoSceneEngine* engine, const char* bytecode, uint32_t size,
                                                  char* text, uint32_t textCapacity, char* error,
                                                  uint32_t errorCapacity) {
  return ulvo::exportFrame<ExportId::ReadScriptInputs>(engine, [&](SceneEngine* e) {
    ulvo::copyCut("", error, errorCapacity);
    return readScriptInputs(e, bytecode, size, text, textCapacity, error, errorCapacity);
  });
}

ULVOSCENE_API uint32_t UlvoScene_DiagnoseScriptInputs(UlvoSceneEngine* engine, char* text, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::DiagnoseScriptInputs>(engine, [&](SceneEngine* e) {
    const std::string report = diagnoseScriptInputs(e);
    copyReport(report, text, capacity);
    return static_cast<uint32_t>(report.size() + 1);
  });
}

ULVOSCENE_API uint32_t UlvoScene_DrainScriptLog(UlvoSceneEngine* engine, char* text, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::DrainScriptLog>(engine, [&](SceneEngine* e) -> uint32_t {
    if (!e) return 0;
    if (ulvo::takeBadAllocTest(1)) throw std::bad_alloc();
    return e->scriptLog->drain(text, capacity);
  });
}

ULVOSCENE_API uint32_t UlvoScene_ScriptCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::ScriptCount>(engine, [](SceneEngine* e) { return countScripts(e, false); });
}

ULVOSCENE_API uint32_t UlvoScene_ScriptsRegistered(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::ScriptsRegistered>(engine, [](SceneEngine* e) { return countScripts(e, true); });
}

}  // extern "C"
