// The script exports: compiling Luau source and checking bytecode (no engine),
// reading what a script's generator declares, the report on the artboard's
// scripted drawables and their inputs, the script log, and the counts of the
// loaded file's script assets.
//
// Reading a script's inputs runs its generator in a probe state of our Luau
// (deps/luau): sandboxed, memory-bounded and under the scripts' time limit.
// The generator gets an empty table as its context; a scene's Context object
// comes with the script host.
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

// The probe only declares its inputs: a quarter of a file's Luau memory.
constexpr size_t kProbeMemoryLimit = size_t(32) << 20;

// The probe's host: the engine's logging context (or, without an engine, the
// standard streams), every library a scene script has, and a Context that
// belongs to no scene object and makes no GPU resources.
rive::rcp<rive::ScriptingVM> makeProbeVM(SceneEngine* engine) {
  if (engine) return makeScriptingVM(engine, engine->activeRenderContext, kProbeMemoryLimit);
  return rive::make_rcp<rive::ScriptingVM>(std::make_unique<rive::CPPRuntimeScriptingContext>(nullptr),
                                           kProbeMemoryLimit);
}

uint32_t readScriptInputs(SceneEngine* engine, const char* bytecode, uint32_t size, char* text, uint32_t capacity,
                          char* error, uint32_t errorCapacity) {
  auto fail = [&](const std::string& message) {
    ulvo::copyCut(message.c_str(), error, errorCapacity);
    return 0u;
  };
  if (!bytecode || size == 0) return fail("no bytecode");
  rive::rcp<rive::ScriptingVM> vm = makeProbeVM(engine);
  if (!vm || !vm->isReady()) return fail("could not open a scripting VM");
  vm->context()->probe = 1;
  lua_State* L = vm->state();
  if (!vm->evaluateModule("ulvo_probe", rive::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytecode), size)))
    return fail("the VM would not load this bytecode");
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return fail("the script does not return a generator function");
  }
  if (vm->callGenerator() != LUA_OK) {
    const char* why = lua_tostring(L, -1);
    const std::string message = why ? why : "the generator failed";
    lua_pop(L, 1);
    return fail(message);
  }
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return fail("the generator did not return a table");
  }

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
  lua_pop(L, 1);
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
