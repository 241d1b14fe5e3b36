// `Shader`: the entry points of a scene file's shader asset, compiled on the
// script's GPU device for its backend kind. The Context method `shader` finds
// the asset by name and makes the modules; each entry holds its module, so a
// pipeline made from a `Shader` keeps its modules after the value is gone.
#include <string_view>

#include "lua_gpu.hpp"
#include "rive/assets/shader_asset.hpp"
#include "rive/file.hpp"
#include "rive/scripting/script_resource_name.hpp"
#include "rive/scripting/shader_sections.hpp"

namespace rive::lua {

// Scores each shader asset by its path and its bare name and keeps the highest. A score of 0 is no
// match, and on a tie the earlier asset wins because the comparison is strict. The result is
// borrowed from the file.
ShaderAsset* findShaderAsset(File* file, const ScriptResourceName& name) {
  if (file == nullptr) return nullptr;
  ShaderAsset* best = nullptr;
  int bestScore = 0;
  for (FileAsset* asset : file->assets()) {
    if (asset == nullptr || !asset->is<ShaderAsset>()) continue;
    const std::string& folder = static_cast<ShaderAsset*>(asset)->assetFolder();
    // An asset "blur" in folder "fx" is tried as "fx/blur"; without a folder the path is just the
    // name.
    const std::string path = folder.empty() ? asset->name() : folder + "/" + asset->name();
    const int score = name.matches(path, asset->name());
    if (score > bestScore) {
      best = static_cast<ShaderAsset*>(asset);
      bestScore = score;
    }
  }
  return best;
}

// Makes the modules and lists their entry points. The result is false when something needed is
// absent, a module is refused or no entry is found; a null argument returns before the list is
// touched.
bool buildShaderEntryPoints(lua_State* L, const ShaderAsset* asset, std::vector<ShaderEntryPoint>* list) {
  ore::Context* gpu = scriptGpuContext(L);
  if (ScriptingContext::of(L) == nullptr || gpu == nullptr || asset == nullptr || list == nullptr) return false;
  list->clear();
  bool refused = false;
  // The callback gets one module and the range of entries that belong to it. Returning false stops
  // the walk at the first refusal.
  const bool walked =
      forEachShaderEntry(gpu->backendType(), *asset,
                         [&](const ore::ShaderModuleDesc& desc, size_t first, size_t count,
                             const std::vector<ParsedShaderEntry>& entries) {
                           rcp<ore::ShaderModule> module = gpu->makeShaderModule(desc);
                           if (module == nullptr) {
                             refused = true;
                             return false;
                           }
                           // The second bound keeps the range inside the parsed entries. Entries
                           // from one module share it by reference.
                           for (size_t i = first; i < first + count && i < entries.size(); ++i)
                             list->push_back({entries[i].stage, entries[i].name, entries[i].entryPoint, module});
                           return true;
                         });
  // A module the device refused leaves no partial shader behind.
  if (!walked || refused) list->clear();
  return !list->empty();
}

// With no name, or an empty one, the first entry of the stage in list order is taken. The pointer
// leads into the shader's own vector, so it holds while that vector is unchanged.
const ShaderEntryPoint* findShaderEntry(const ScriptedShader& shader, uint8_t stage, const char* name) {
  const bool anyName = name == nullptr || *name == '\0';
  for (const ShaderEntryPoint& entry : shader.entries)
    if (entry.stage == stage && (anyName || entry.name == name)) return &entry;
  return nullptr;
}

// The raising form of findShaderEntry. A missing name and a wrong one get different messages, and
// the second lists the names of that stage, such as "main, shadow".
const ShaderEntryPoint& resolveShaderEntry(lua_State* L, const ScriptedShader& shader, uint8_t stage,
                                           const char* wanted, const char* label) {
  if (const ShaderEntryPoint* entry = findShaderEntry(shader, stage, wanted)) return *entry;
  if (wanted == nullptr || *wanted == '\0')
    luaL_error(L, "GPUPipeline.new: %s shader has no %s entry point", label, label);
  std::string names;
  for (const ShaderEntryPoint& entry : shader.entries) {
    if (entry.stage != stage) continue;
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  luaL_error(L, "GPUPipeline.new: %s entry point '%s' not found (available: %s)", label, wanted,
             names.empty() ? "<none>" : names.c_str());
}

// Accepts a bare `Shader` or a table with `module` and `entryPoint`. An absent option gives an
// empty choice, leaving the caller to decide whether the stage is needed.
ShaderStageChoice readShaderStageOption(lua_State* L, int table, const char* key, uint8_t stage) {
  lua_getfield(L, table, key);
  // Fixed as an absolute index, because the pushes below would shift a relative one.
  const int at = lua_gettop(L);
  if (lua_isnil(L, at)) {
    lua_pop(L, 1);
    return {};
  }
  const ScriptedShader* shader = nullptr;
  const char* wanted = nullptr;
  if (lua_istable(L, at)) {
    lua_getfield(L, at, "module");
    shader = checkRecord<ScriptedShader>(L, lua_gettop(L), kShader, "Shader");
    lua_pop(L, 1);
    wanted = stringField(L, at, "entryPoint");  // the option table keeps it alive
  } else {
    shader = checkRecord<ScriptedShader>(L, at, kShader, "Shader");
  }
  if (shader->entries.empty())
    luaL_error(L, "GPUPipeline.new: '%s' must be a Shader or { module = Shader, entryPoint = string? }", key);
  const ShaderEntryPoint& entry = resolveShaderEntry(L, *shader, stage, wanted, key);
  // The argument table holds the value, and with it the entry, for the call.
  lua_pop(L, 1);
  return {shader, &entry};
}

// Gives the script a `Shader`, or nil when the name matches no asset or its modules cannot be
// made.
int contextShader(lua_State* L, File* file) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  const ShaderAsset* asset = findShaderAsset(file, parseScriptResourceName(std::string_view(text, length), L));
  // The record is made first so that the entries are written straight into it. On failure it is
  // not returned, and is left to the garbage collector.
  auto* shader = newRecord<ScriptedShader>(L, kShader);
  return buildShaderEntryPoints(L, asset, &shader->entries) ? 1 : 0;
}

int openGpuShaderType(lua_State* L) {
  // No handlers are registered: a script passes the value on to a pipeline and reads nothing from
  // it.
  registerType(L, "Shader", kShader, destroyRecord<ScriptedShader>, {});
  return 0;
}

}  // namespace rive::lua
