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

ShaderAsset* findShaderAsset(File* file, const ScriptResourceName& name) {
  if (file == nullptr) return nullptr;
  ShaderAsset* best = nullptr;
  int bestScore = 0;
  for (FileAsset* asset : file->assets()) {
    if (asset == nullptr || !asset->is<ShaderAsset>()) continue;
    const std::string& folder = static_cast<ShaderAsset*>(asset)->assetFolder();
    const std::string path = folder.empty() ? asset->name() : folder + "/" + asset->name();
    const int score = name.matches(path, asset->name());
    if (score > bestScore) {
      best = static_cast<ShaderAsset*>(asset);
      bestScore = score;
    }
  }
  return best;
}

bool buildShaderEntryPoints(lua_State* L, const ShaderAsset* asset, std::vector<ShaderEntryPoint>* list) {
  ore::Context* gpu = scriptGpuContext(L);
  if (ScriptingContext::of(L) == nullptr || gpu == nullptr || asset == nullptr || list == nullptr) return false;
  list->clear();
  bool refused = false;
  const bool walked =
      forEachShaderEntry(gpu->backendType(), *asset,
                         [&](const ore::ShaderModuleDesc& desc, size_t first, size_t count,
                             const std::vector<ParsedShaderEntry>& entries) {
                           rcp<ore::ShaderModule> module = gpu->makeShaderModule(desc);
                           if (module == nullptr) {
                             refused = true;
                             return false;
                           }
                           for (size_t i = first; i < first + count && i < entries.size(); ++i)
                             list->push_back({entries[i].stage, entries[i].name, entries[i].entryPoint, module});
                           return true;
                         });
  // A module the device refused leaves no partial shader behind.
  if (!walked || refused) list->clear();
  return !list->empty();
}

int contextShader(lua_State* L, File* file) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  const ShaderAsset* asset = findShaderAsset(file, parseScriptResourceName(std::string_view(text, length), L));
  auto* shader = newRecord<ScriptedShader>(L, kShader);
  return buildShaderEntryPoints(L, asset, &shader->entries) ? 1 : 0;
}

int openGpuShaderType(lua_State* L) {
  registerType(L, "Shader", kShader, destroyRecord<ScriptedShader>, {});
  return 0;
}

}  // namespace rive::lua
