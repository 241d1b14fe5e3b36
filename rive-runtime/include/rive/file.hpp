// rive::File: the document read from a scene file. It owns every object read
// (artboards with their components, animations and state machines, assets,
// view models, enums, converters, interpolators) and makes artboard instances.
#pragma once
#include "rive/artboard.hpp"
#include "rive/assets/file_asset_loader.hpp"
#include "rive/refcnt.hpp"
#include "rive/scripting/scripting_vm.hpp"
#include "rive/span.hpp"
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rive {
class Backboard;
class BinaryReader;
class Core;
class DataConverter;
class DataEnum;
class Factory;
class FileAsset;
class ImportStack;
class ScriptAsset;
class ScriptModuleHost;
class SharedTextStyleCache;
struct TextAssetCollection;
class KeyFrameInterpolator;
class ViewModel;
class ViewModelInstance;

enum class ImportResult {
  success = 0,
  unsupportedVersion = 1,
  malformed = 2,
};

struct RuntimeHeader {
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t fileId = 0;
  // Field kind (0 varint, 1 string, 2 float, 3 colour) of each listed key.
  std::vector<std::pair<uint32_t, uint8_t>> propertyToc;
  // The ToC's kind for a key, or -1.
  int propertyFieldId(uint32_t propertyKey) const;
};

class File : public RefCnt<File> {
 public:
  static constexpr uint32_t majorVersion = 7;
  static constexpr uint32_t minorVersion = 4;

  // Reads a scene file. The bytes stay the caller's. Null on failure, with
  // the reason in `result`.
  static rcp<File> import(Span<const uint8_t> bytes, Factory* factory, ImportResult* result = nullptr,
                          rcp<FileAssetLoader> assetLoader = nullptr, rcp<ScriptingVM> scriptingVM = nullptr,
                          bool requireVerifiedAssets = false);
  static bool readHeader(BinaryReader& reader, RuntimeHeader& header);

  ~File();

  Factory* factory() const { return m_factory; }
  Backboard* backboard() const { return m_backboard; }
  const RuntimeHeader& header() const { return m_header; }

  size_t artboardCount() const { return m_artboards.size(); }
  Artboard* artboard() const { return m_artboards.empty() ? nullptr : m_artboards[0]; }
  Artboard* artboard(size_t index) const;
  Artboard* artboard(const std::string& name) const;
  const std::vector<Artboard*>& artboards() const { return m_artboards; }

  // An instance of the artboard, owned by the caller; null for none.
  std::unique_ptr<ArtboardInstance> instantiateArtboard(Artboard* artboard) const;
  std::unique_ptr<ArtboardInstance> artboardDefault() const;
  std::unique_ptr<ArtboardInstance> artboardAt(size_t index) const;
  std::unique_ptr<ArtboardInstance> artboardNamed(const std::string& name) const;

  const std::vector<FileAsset*>& assets() const { return m_fileAssets; }
  bool hasAudio() const { return m_hasAudio; }
  FileAsset* manifestAsset() const { return m_manifestAsset; }
  const std::vector<Core*>& selectionStyles() const { return m_selectionStyles; }
  const std::vector<ViewModel*>& viewModels() const { return m_viewModels; }
  const std::vector<Core*>& enums() const { return m_enums; }
  const std::vector<DataConverter*>& dataConverters() const { return m_dataConverters; }
  const std::vector<KeyFrameInterpolator*>& keyframeInterpolators() const { return m_keyframeInterpolators; }
  const std::vector<Core*>& scriptedInterpolators() const { return m_scriptedInterpolators; }
  const std::vector<Core*>& scrollPhysics() const { return m_scrollPhysics; }
  uint64_t misplacedScriptInputs() const { return m_misplacedScriptInputs; }
  bool requireVerifiedAssets() const { return m_requireVerifiedAssets; }
  ScriptingVM* scriptingVM() const { return m_scriptingVM.get(); }
  // The WebAssembly VMs of the file's script modules that started, in file order.
  const std::vector<std::unique_ptr<ScriptBackend>>& scriptModules() const { return m_scriptModules; }
  FileAssetLoader* assetLoader() const { return m_assetLoader.get(); }

  // View-model instances. A build makes at most this many instances.
  static constexpr int viewModelInstanceBudget = 100000;
  // A fresh instance, its values at their defaults; nested view models are
  // built unless they would contain themselves.
  rcp<ViewModelInstance> createViewModelInstance(ViewModel* viewModel) const;
  // A copy of the view model's first stored instance, else a fresh one.
  rcp<ViewModelInstance> createDefaultViewModelInstance(ViewModel* viewModel) const;
  rcp<ViewModelInstance> createDefaultViewModelInstanceForArtboard(const Artboard* artboard) const;
  rcp<ViewModelInstance> createViewModelInstanceForArtboard(const Artboard* artboard) const;
  // A copy of a stored instance; null when either index is out of range.
  rcp<ViewModelInstance> createViewModelInstanceAt(size_t viewModelIndex, size_t instanceIndex) const;
  rcp<ViewModelInstance> createViewModelInstanceNamed(const std::string& viewModelName,
                                                      const std::string& instanceName) const;
  ViewModel* viewModelAt(size_t index) const;
  // The index of the first view model of that name; the count when none.
  size_t viewModelIndex(const std::string& name) const;
  std::vector<ViewModel*> globalViewModels() const;
  std::vector<std::string> globalViewModelNames() const;
  // The key the manifest gives a name, or -1.
  static int propertyKeyFromManifest(const File* file, const char* name, size_t length);

  // The style artboards' analysis and the instances texts share.
  SharedTextStyleCache* sharedTextStyles() const { return m_sharedStyles.get(); }

  // Every object the document owns, in file order.
  const std::vector<std::unique_ptr<Core>>& objects() const { return m_objects; }

 private:
  File(Factory* factory, rcp<FileAssetLoader> assetLoader);
  ImportResult importContents(BinaryReader& reader);
  // Starts the file's script modules and hands the file's scripts to them,
  // else to its Luau host, once every object is read.
  void startScriptModules();
  // Requires the script in the module VM; it runs there from then on.
  static bool registerScriptWithModule(ScriptModuleHost& host, ScriptBackend& vm, ScriptAsset& script);
  // A fresh Luau host for the document, its calls bounded to 200 ms.
  void makeScriptingVM();
  ImportResult readObjects(BinaryReader& reader, ImportStack& stack);
  Core* readObject(BinaryReader& reader, bool& fatal, const std::unordered_map<uint32_t, uint8_t>& toc);
  StatusCode pushImporter(ImportStack& stack, Core* object, TextAssetCollection& textAssets);
  void place(Core* object);

  Factory* m_factory;
  rcp<FileAssetLoader> m_assetLoader;
  rcp<ScriptingVM> m_scriptingVM;
  RuntimeHeader m_header;
  Backboard* m_backboard = nullptr;
  std::vector<std::unique_ptr<Core>> m_objects;
  std::vector<Artboard*> m_artboards;
  std::vector<FileAsset*> m_fileAssets;
  bool m_hasAudio = false;
  FileAsset* m_manifestAsset = nullptr;
  std::vector<Core*> m_selectionStyles;
  std::vector<ViewModel*> m_viewModels;
  std::vector<Core*> m_enums;
  std::vector<DataConverter*> m_dataConverters;
  std::vector<KeyFrameInterpolator*> m_keyframeInterpolators;
  std::vector<Core*> m_scriptedInterpolators;
  std::vector<Core*> m_scrollPhysics;
  uint64_t m_misplacedScriptInputs = 0;
  bool m_requireVerifiedAssets = false;
  // Goes first: its instances hold objects of the file's artboards.
  std::unique_ptr<SharedTextStyleCache> m_sharedStyles;
  std::vector<std::unique_ptr<ScriptBackend>> m_scriptModules;
};
}  // namespace rive
