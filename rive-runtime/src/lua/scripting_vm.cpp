/*
 * Builds a Luau state with a memory ceiling and loads modules into it. Each chunk is loaded and
 * resumed on a sandboxed thread of its own, and its value moves back to the main stack; shared
 * modules are also recorded in a registry table, which `require` reads. Registered scripts load in
 * two passes: the first runs them in order and notes the names a failed `require` asked for, the
 * second runs the pending ones after the scripts they were missing. The context must outlive the
 * state, which points to it.
 */
#include "rive/scripting/scripting_vm.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "atoms.hpp"
#include "lua_artboard.hpp"
#include "lua_audio.hpp"
#include "lua_data_context.hpp"
#include "lua_host.hpp"
#include "lua_input.hpp"
#include "lua_math.hpp"
#include "lua_path.hpp"
#include "lua_promise.hpp"
#include "luacode.h"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/module_details.hpp"

namespace rive {
namespace {
constexpr const char* kModulesKey = "_MODULES";

// The standard realloc contract with a ceiling on the bytes held: a refused
// growth is Luau's out-of-memory error in the script that asked for it.
void* boundedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* memory = static_cast<ScriptingVM::Memory*>(ud);
  if (newSize == 0) {
    std::free(block);
    memory->used -= oldSize;
    return nullptr;
  }
  // Counts the block at its new size only: with limit 100 and 90 used, growing a block from 10 to
  // 25 gives 105 and is refused. Shrinking is never refused here.
  if (newSize > oldSize && memory->used - oldSize + newSize > memory->limit) return nullptr;
  void* grown = std::realloc(block, newSize);
  // After a failed realloc the old block is still held, so the count stays.
  if (grown != nullptr) memory->used = memory->used - oldSize + newSize;
  return grown;
}

int16_t userAtom(lua_State*, const char* name, size_t length) { return lua::lookupAtom(name, length); }

// Pushes _MODULES, making it on first use.
void pushModules(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kModulesKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kModulesKey);
}

// Pushes the module's value only when it returns true; on false the stack is as it was.
bool pushLoadedModule(lua_State* L, const char* name) {
  pushModules(L);
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// Returns the value recorded for a module, which must already have run.
int luaRequire(lua_State* L) {
  std::string requirer;
  bool found = false;
  lua_Debug ar;
  // Level 0 is this function; the first frame above it that is not C is the script that asked.
  for (int level = 1; lua_getinfo(L, level, "s", &ar); ++level) {
    if (std::strcmp(ar.what, "C") != 0) {
      requirer = ar.source != nullptr ? ar.source : "";
      // loadChunk put the "=" in front; without it the source matches the module names in
      // sourcesByName.
      if (!requirer.empty() && requirer[0] == '=') requirer.erase(0, 1);
      found = true;
      break;
    }
  }
  if (!found) luaL_error(L, "require is not supported in this context");
  lua_settop(L, 1);
  const char* name = luaL_checkstring(L, 1);
  if (pushLoadedModule(L, name)) return 1;
  ScriptingContext* context = ScriptingContext::of(L);
  if (context != nullptr && !requirer.empty()) {
    auto it = context->sourcesByName.find(requirer);
    if (it != context->sourcesByName.end()) {
      // Notes what the requirer lacks before the error below ends its run, so that
      // loadScriptModules can run it again once the name is loaded.
      it->second->missingNames.insert(name);
      context->pendingSources.insert(it->second);
    }
  }
  luaL_error(L, "require could not find a script named %s", name);
}

// Declares a field whose value the host fills in later.
int luaLate(lua_State*) { return 0; }

struct Library {
  const char* name;
  lua_CFunction open;
};

// Opened in this order, so the math extensions find Luau's own math table already in place.
constexpr Library kLibraries[] = {
    {"", luaopen_base},
    {"table", luaopen_table},
    {"math", luaopen_math},
    {"rive", lua::openRiveLibrary},
    {"os", luaopen_os},
    {"string", luaopen_string},
    {"utf8", luaopen_utf8},
    {"buffer", luaopen_buffer},
    {"bit32", luaopen_bit32},
    {"math", lua::openMathExtensions},
    {"renderer", lua::openRendererLibrary},
    {"context", lua::openContextLibrary},
    {"dataValue", lua::openDataValueLibrary},
    {"dataContext", lua::openDataContextLibrary},
    {"promise", lua::openPromiseLibrary},
    {"input", lua::openInputLibrary},
    {"artboard", lua::openArtboardLibrary},
    {"audio", lua::openAudioLibrary},
};

}  // namespace

ScriptingVM::ScriptingVM(std::unique_ptr<ScriptingContext> context, size_t memoryLimit)
    : m_context(std::move(context)) {
  m_memory.limit = memoryLimit;
  m_state = lua_newstate(boundedAlloc, &m_memory);
  if (m_state == nullptr) return;
  lua_State* L = m_state;
  lua_callbacks(L)->useratom = userAtom;
  try {
    for (const Library& library : kLibraries) {
      lua_pushcfunction(L, library.open, nullptr);
      lua_pushstring(L, library.name);
      lua_call(L, 1, 0);
    }
    lua::openBufferExtension(L);
    lua_setthreaddata(L, m_context.get());
    lua_pushcfunction(L, luaRequire, "require");
    lua_setglobal(L, "require");
    lua_pushcfunction(L, luaLate, "late");
    lua_setglobal(L, "late");
    // Makes the library tables and globals read-only, so the globals above must be set before it.
    // The next call gives the main thread a writable global table on top.
    luaL_sandbox(L);
    luaL_sandboxthread(L);
  } catch (...) {
    // Out of memory while the libraries open: a VM that is not ready.
    lua_close(L);
    m_state = nullptr;
  }
}

ScriptingVM::~ScriptingVM() {
  if (m_state != nullptr) {
    // Objects let go of their handles while the state still exists.
    unbindObjects();
    // Set before lua_close, since finalisers that run during the close can still reach the
    // context.
    m_context->closing = true;
    lua_close(m_state);
    m_state = nullptr;
  }
  // The context cancels its queued work as it goes.
  m_context.reset();
}

void ScriptingVM::registerScript(ModuleDetails* source) {
  if (source == nullptr) return;
  m_context->registeredSources.push_back(source);
  // A later source of the same name replaces the earlier one in this map, while both stay in the
  // list.
  m_context->sourcesByName[source->moduleName()] = source;
}

// On success the new thread is left on the main stack with the loaded function on its own stack,
// ready for runChunk. On failure the error is reported and the main stack is as before.
bool ScriptingVM::loadChunk(const char* chunkName, Span<const uint8_t> bytecode) {
  if (bytecode.empty()) return false;
  lua_State* L = m_state;
  lua_State* thread = lua_newthread(L);
  luaL_sandboxthread(thread);
  lua_setthreaddata(thread, m_context.get());
  // "=name": positions in messages read "name:line:".
  const std::string shownName = std::string("=") + chunkName;
  if (luau_load(thread, shownName.c_str(), reinterpret_cast<const char*>(bytecode.data()), bytecode.size(), 0) == 0) {
    m_context->afterLoad(thread, chunkName);
    return true;
  }
  lua_xmove(thread, L, 1);
  m_context->reportError(L);
  // Drops the message and the thread beneath it.
  lua_pop(L, 2);
  return false;
}

// Expects loadChunk's thread on top of the main stack. Success replaces it with the module's
// value; failure reports the error and removes it. `name` is the key for recording, while
// `chunkName`, when given, is what messages show.
bool ScriptingVM::runChunk(const char* name, bool record, const char* chunkName) {
  lua_State* L = m_state;
  lua_State* thread = lua_tothread(L, -1);
  const char* shown = chunkName != nullptr ? chunkName : name;
  const int status = m_context->resume(thread, L);
  // Each failing branch leaves a message on top of the thread, even where the error value was no
  // string, so that one test below can tell failure from success.
  if (status == LUA_YIELD) {
    lua_pushfstring(thread, "%s:1: module can not yield", shown);
  } else if (status != LUA_OK) {
    if (lua_gettop(thread) == 0 || !lua_isstring(thread, -1)) {
      lua_pushfstring(thread, "%s:1: unknown error while running module", shown);
    }
  } else if (lua_gettop(thread) == 0) {
    lua_pushfstring(thread, "%s:1: module must return a value", shown);
  } else if (!lua_istable(thread, -1) && !lua_isfunction(thread, -1)) {
    lua_pushfstring(thread, "%s:1: module must return a table or function", shown);
  }
  // Called while the message is still on the failed thread.
  if (status != LUA_OK) m_context->afterFailure(thread);
  lua_xmove(thread, L, 1);
  // A good value is a table or a function, so a string here can only be an error.
  if (lua_isstring(L, -1)) {
    m_context->reportError(L);
    lua_pop(L, 2);
    return false;
  }
  // Takes out the thread from under the value.
  lua_remove(L, -2);
  if (record) {
    pushModules(L);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
  }
  return true;
}

bool ScriptingVM::loadSource(ModuleDetails* source) {
  if (!source->mayRun()) return false;
  lua_State* L = m_state;
  const std::string name = source->moduleName();
  const bool objectScript = source->isScriptedObjectScript();
  if (!pushLoadedModule(L, name.c_str())) {
    if (!loadChunk(name.c_str(), source->bytecode())) return false;
    // Object scripts are not recorded, so `require` does not find them; their function is kept as
    // a generator instead.
    if (!runChunk(name.c_str(), !objectScript, nullptr)) return false;
  }
  uint32_t generator = 0;
  // The registry reference keeps the function alive after the pop below; 0 stands for no
  // generator.
  if (objectScript && lua_isfunction(L, -1)) generator = uint32_t(lua_ref(L, -1));
  lua_pop(L, 1);
  source->setGeneratorRef(generator);
  // Reached only after a successful load: sources waiting for this name no longer miss it.
  for (ModuleDetails* waiting : m_context->registeredSources) waiting->missingNames.erase(name);
  m_context->pendingSources.erase(source);
  return true;
}

// For example, A requires B but is registered first: A fails and notes B, B loads and clears the
// note, and the second pass runs A.
void ScriptingVM::loadScriptModules() {
  ScriptingContext& context = *m_context;
  if (m_state != nullptr) {
    lua_State* L = m_state;
    // A copy: a source may register further sources while it runs.
    const std::vector<ModuleDetails*> sources = context.registeredSources;
    for (ModuleDetails* source : sources) {
      if (pushLoadedModule(L, source->moduleName().c_str())) {
        lua_pop(L, 1);
        continue;
      }
      loadSource(source);
    }
    if (!context.pendingSources.empty()) {
      // Each pending source after the sources it is missing, depth first.
      std::vector<ModuleDetails*> order;
      std::set<ModuleDetails*> reached;
      auto walk = [&](auto&& self, ModuleDetails* source) -> void {
        // Visits each source once, which also ends the walk when sources require each other in a
        // circle.
        if (!reached.insert(source).second) return;
        for (const std::string& missing : source->missingNames) {
          auto it = context.sourcesByName.find(missing);
          if (it != context.sourcesByName.end()) self(self, it->second);
        }
        // Added after its missing sources: if A misses B and B misses C, the order is C, B, A.
        order.push_back(source);
      };
      for (ModuleDetails* source : sources) {
        if (context.pendingSources.count(source) != 0) walk(walk, source);
      }
      for (ModuleDetails* source : order) {
        if (pushLoadedModule(L, source->moduleName().c_str())) {
          lua_pop(L, 1);
          continue;
        }
        // A source that still misses a name stays unrun, as do two that require each other.
        if (source->missingNames.empty()) loadSource(source);
      }
    }
  }
  // Cleared even without a state. A `require` that fails later finds no source to note and just
  // raises its error.
  context.registeredSources.clear();
  context.pendingSources.clear();
  // The sources belong to the file's assets, which may go before this VM.
  context.sourcesByName.clear();
}

// A name that is already loaded counts as success and its bytecode is not run. The stack is left
// as it was.
bool ScriptingVM::registerModule(const char* name, Span<const uint8_t> bytecode, const char* chunkName) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  if (pushLoadedModule(L, name)) {
    lua_pop(L, 1);
    return true;
  }
  if (!loadChunk(chunkName != nullptr ? chunkName : name, bytecode)) return false;
  if (!runChunk(name, true, chunkName)) return false;
  lua_pop(L, 1);
  return true;
}

// Unlike registerModule, leaves the module's value on the stack for the caller to pop, and does
// not record a value it has just made.
bool ScriptingVM::evaluateModule(const char* name, Span<const uint8_t> bytecode, const char* chunkName) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  if (pushLoadedModule(L, name)) return true;
  if (!loadChunk(chunkName != nullptr ? chunkName : name, bytecode)) return false;
  return runChunk(name, false, chunkName);
}

std::string compileLuau(std::string_view source) {
  size_t size = 0;
  // Source that does not compile still yields bytes, which carry the error message; it comes out
  // when luau_load gets them.
  char* bytes = luau_compile(source.data(), source.size(), nullptr, &size);
  // Copied by size, as bytecode may contain zero bytes; the compiler's buffer came from malloc and
  // is freed here.
  std::string chunk(bytes, size);
  std::free(bytes);
  return chunk;
}

BytecodeModule BytecodeModule::fromSource(std::string name, std::string_view source, bool scriptedObject) {
  return BytecodeModule(std::move(name), compileLuau(source), scriptedObject);
}

int16_t scriptAtom(const char* name, size_t length) { return lua::lookupAtom(name, length); }
}  // namespace rive
