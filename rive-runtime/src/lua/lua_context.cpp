// The `Context` type: what a script instance reaches of the scripted object it
// serves (its view models among them). Only method calls are known to it; it
// has no fields.
#include <algorithm>
#include <string_view>

#include "atoms.hpp"
#include "lua_assets.hpp"
#include "lua_audio.hpp"
#include "lua_data_context.hpp"
#include "lua_host.hpp"
#include "lua_view_model.hpp"
#include "rive/assets/audio_asset.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/script_resource_name.hpp"

namespace rive {
namespace {
// Lets a script call methods on its `Context` to reach the view models, data context and assets of
// the scripted object behind it. contextNamecall receives the calls, makes sure the owner is still
// set and dispatches by atom to the helpers. View model and data context values are cached in the
// record as registry refs, so repeated calls return the same script value while the instances
// behind it are unchanged. releaseCached gives such a ref back, unless the state is null or
// closing, and resets the entry. detach clears the owner and the caches, after which method calls
// raise an error.
template <typename Cached>
void releaseCached(lua_State* L, Cached& cached) {
  ScriptingContext* context = L != nullptr ? ScriptingContext::of(L) : nullptr;
  if (cached.ref > 0 && context != nullptr && !context->closing) lua_unref(L, cached.ref);
  cached = {};
}
}  // namespace

// Keeps the main thread rather than L, which may be a coroutine that is collected before this
// record; the refs are released through it later.
ScriptedContext::ScriptedContext(lua_State* L, ScriptedObject* served)
    : owner(served), mainThread(L != nullptr ? lua_mainthread(L) : nullptr) {}

ScriptedContext::~ScriptedContext() { detach(); }

// Can run more than once, as the destructor calls it again: the entries are reset on the first
// pass, so no ref is released twice.
void ScriptedContext::detach() {
  owner = nullptr;
  releaseCached(mainThread, viewModel);
  releaseCached(mainThread, rootViewModel);
  for (auto& [name, cached] : globalViewModels) releaseCached(mainThread, cached);
  releaseCached(mainThread, dataContext);
  globalViewModels.clear();
}
}  // namespace rive

namespace rive::lua {
namespace {
// The `ViewModel` of `instance` through its cache entry: the cached value
// while it stands for the same instance, else a new one that replaces it.
int pushCached(lua_State* L, ScriptedContext::CachedViewModel& cached, ViewModelInstance* instance) {
  if (cached.ref > 0 && cached.instance == instance) {
    lua_getref(L, cached.ref);
    return 1;
  }
  // The entry is emptied before the new value is made, so an error raised while making it can't
  // leave a released ref behind.
  releaseCached(L, cached);
  pushViewModel(L, nullptr, ref_rcp(instance));
  // lua_ref does not pop the value, so it is still on top of the stack as the result.
  cached.ref = lua_ref(L, -1);
  cached.instance = instance;
  return 1;
}

// Stops after 1024 steps, so a parent chain that loops still ends; the context reached by then is
// returned. A null context gives null.
const DataContext* rootOf(const DataContext* context) {
  for (size_t depth = 0; context != nullptr && context->parent() != nullptr && depth < 1024; ++depth)
    context = context->parent();
  return context;
}

int globalViewModel(lua_State* L, ScriptedContext& context) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  const std::string_view name(text, length);
  File* file = context.owner->file();
  if (file == nullptr) return 0;
  ViewModel* global = nullptr;
  // The loop has no early exit, so the last of several view models with the same name is taken.
  for (ViewModel* candidate : file->globalViewModels())
    if (candidate->name() == name) global = candidate;
  if (global == nullptr) return 0;
  const DataContext* data = context.owner->dataContext();
  const DataContext* root = rootOf(data);
  ViewModelInstance* instance = root != nullptr ? root->viewModelInstance() : nullptr;
  // The root's own instance is preferred when it is of the wanted view model. Otherwise the data
  // context is asked by the view model's position in the file's list.
  if (instance == nullptr || instance->viewModel() != global) {
    const auto& all = file->viewModels();
    const size_t id = size_t(std::find(all.begin(), all.end(), global) - all.begin());
    instance = data != nullptr ? data->instanceOf(uint32_t(id)) : nullptr;
  }
  if (instance == nullptr) return 0;
  // A cache entry is made only once an instance has been found, so names that lead nowhere add
  // nothing to the map.
  auto found = context.globalViewModels.find(name);
  if (found == context.globalViewModels.end())
    found = context.globalViewModels.emplace(std::string(name), ScriptedContext::CachedViewModel{}).first;
  return pushCached(L, found->second, instance);
}
// The asset of type T with content whose name matches best (the first of
// equal scores), or null.
template <typename T, typename HasContent>
T* bestAsset(lua_State* L, const ScriptedContext& context, HasContent hasContent) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  File* file = context.owner->file();
  if (file == nullptr) return nullptr;
  const ScriptResourceName name = parseScriptResourceName(std::string_view(text, length), L);
  T* best = nullptr;
  // Starting at zero with a strict comparison means that an asset scoring zero is never chosen,
  // and that a later equal score does not displace an earlier one.
  int bestScore = 0;
  for (FileAsset* asset : file->assets()) {
    // The type test must come before the cast. Assets without content are dropped before scoring,
    // so an empty one can't win over a usable one with a weaker match.
    if (asset == nullptr || !asset->is<T>() || !hasContent(*static_cast<T*>(asset))) continue;
    const int score = name.matches(asset->name(), asset->name());
    if (score > bestScore) {
      best = static_cast<T*>(asset);
      bestScore = score;
    }
  }
  return best;
}

int contextImage(lua_State* L, const ScriptedContext& context) {
  ImageAsset* asset = bestAsset<ImageAsset>(L, context, [](const ImageAsset& a) { return a.renderImage() != nullptr; });
  if (asset == nullptr) return 0;
  // The script value shares the asset's render image through a counted reference; nothing is
  // copied, unlike for a blob.
  pushImage(L, ref_rcp(asset->renderImage()));
  return 1;
}

// A file's blob lives with the file: the script gets a copy.
int contextBlob(lua_State* L, const ScriptedContext& context) {
  BlobAsset* asset = bestAsset<BlobAsset>(L, context, [](const BlobAsset& a) { return !a.bytes().empty(); });
  if (asset == nullptr) return 0;
  rcp<BlobAsset> copy = BlobAsset::make(asset->bytes());
  copy->name(asset->name());
  pushBlob(L, std::move(copy));
  return 1;
}

int contextFont(lua_State* L, const ScriptedContext& context) {
  FontAsset* asset = bestAsset<FontAsset>(L, context, [](const FontAsset& a) { return a.font() != nullptr; });
  if (asset == nullptr) return 0;
  pushFont(L, ref_rcp(asset->font()));
  return 1;
}

int contextAudio(lua_State* L, const ScriptedContext& context) {
  AudioAsset* asset = bestAsset<AudioAsset>(L, context, [](const AudioAsset& a) { return a.audioSource() != nullptr; });
  if (asset == nullptr) return 0;
  pushAudioSource(L, asset->audioSourceRef());
  return 1;
}

int contextDataContext(lua_State* L, ScriptedContext& context) {
  const DataContext* data = context.owner->dataContext();
  if (data == nullptr) {
    // Records that the script asked for data that was not there, as the view model cases also do.
    // The call itself just returns no value.
    context.missingData = 1;
    return 0;
  }
  // The cached value stands while the context's chain holds the same
  // instances, which that value keeps alive: a context's address says
  // nothing once it has been freed.
  if (context.dataContext.ref > 0) {
    // The cached value has to be on the stack to be compared. On a match it stays there as the
    // result, otherwise it is popped and replaced.
    lua_getref(L, context.dataContext.ref);
    if (isDataContextOf(L, -1, data)) return 1;
    lua_pop(L, 1);
  }
  releaseCached(L, context.dataContext);
  pushDataContext(L, data);
  context.dataContext.ref = lua_ref(L, -1);
  return 1;
}

int contextNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t atomOfMethod = namecallAtom(L, &method);
  if (method == nullptr) luaL_error(L, "%s is not a valid method of %s", "?", "Context");
  auto* context = checkRecord<ScriptedContext>(L, 1, kContext, "Context");
  // Must stay ahead of the switch: the cases and helpers below use the owner without testing it.
  // The method name is fetched earlier so that this message can include it.
  if (context->owner == nullptr) {
    luaL_error(L,
               "context:%s() called on a disposed context \xE2\x80\x94 the context passed to init() must "
               "not be used after init() returns",
               method);
  }
  switch (atomOfMethod) {
    case atom("markNeedsUpdate"):
      context->owner->markNeedsUpdate();
      return 0;
    case atom("viewModel"):
    case atom("rootViewModel"): {
      const DataContext* data = context->owner->dataContext();
      // The two methods differ only in this walk to the top of the chain. Each has its own cache
      // slot, because a nested context and its root can hold different instances and would
      // otherwise keep evicting each other.
      if (atomOfMethod == atom("rootViewModel")) data = rootOf(data);
      ViewModelInstance* instance = data != nullptr ? data->viewModelInstance() : nullptr;
      if (instance == nullptr) {
        context->missingData = 1;
        return 0;
      }
      return pushCached(L, atomOfMethod == atom("viewModel") ? context->viewModel : context->rootViewModel, instance);
    }
    case atom("globalViewModel"):
      return globalViewModel(L, *context);
    case atom("globalViewModelNames"): {
      File* file = context->owner->file();
      const std::vector<std::string> names =
          file != nullptr ? file->globalViewModelNames() : std::vector<std::string>();
      // Without a file the script gets an empty table rather than nil, so it can loop over the
      // result unconditionally.
      lua_createtable(L, int(names.size()), 0);
      for (size_t i = 0; i < names.size(); ++i) {
        lua_pushlstring(L, names[i].data(), names[i].size());
        lua_rawseti(L, -2, int(i + 1));
      }
      return 1;
    }
    case atom("image"):
      return contextImage(L, *context);
    case atom("blob"):
      return contextBlob(L, *context);
    case atom("font"):
      return contextFont(L, *context);
    case atom("audio"):
      return contextAudio(L, *context);
    case atom("dataContext"):
      return contextDataContext(L, *context);
    case atom("decodeImage"):
      return decodeImage(L);
    case atom("shader"):
      return contextShader(L, context->owner->file());
    default:
      break;
  }
  int results = 0;
  // Tried last, for atoms that no case above matched. The number of results comes back through the
  // out parameter, and false leads to the usual error for an unknown method.
  if (contextGpuMethod(L, atomOfMethod, &results)) return results;
  luaL_error(L, "%s is not a valid method of %s", method, "Context");
}
}  // namespace

ScriptedContext* pushContext(lua_State* L, ScriptedObject* owner) {
  // The second L goes with owner to the ScriptedContext constructor, which takes the main thread
  // from it.
  return newRecord<ScriptedContext>(L, kContext, L, owner);
}

int openContextLibrary(lua_State* L) {
  registerType(L, "Context", kContext, destroyRecord<ScriptedContext>, {{"__namecall", contextNamecall}});
  return 0;
}
}  // namespace rive::lua
