// The importers of the published types: each holds the object whose children
// follow it in the file, and resolves what needs all of them.
#pragma once
#include "rive/importers/import_stack.hpp"
#include "rive/refcnt.hpp"
#include <string>
#include <vector>

namespace rive {
class Artboard;
class Backboard;
class Core;
class DataConverter;
class DataConverterGroup;
class Factory;
class File;
class FileAsset;
class FileAssetContents;
class FileAssetLoader;
class KeyedObject;
class KeyedProperty;
class LayerState;
class LinearAnimation;
class ScriptedObject;
class StateMachine;
class StateMachineLayer;
class StateMachineLayerComponent;
class StateMachineListener;
class StateTransition;
class ViewModel;
class ViewModelInstance;

// Stack types, named by the type key of the object that opens them.
namespace StackType {
constexpr uint16_t Artboard = 1;
constexpr uint16_t Backboard = 23;
constexpr uint16_t KeyedObject = 25;
constexpr uint16_t KeyedProperty = 26;
constexpr uint16_t LinearAnimation = 31;
constexpr uint16_t StateMachine = 53;
constexpr uint16_t StateMachineLayer = 57;
constexpr uint16_t LayerState = 60;
constexpr uint16_t StateTransition = 65;
constexpr uint16_t StateMachineLayerComponent = 66;
constexpr uint16_t FileAsset = 103;
constexpr uint16_t BindableProperty = 9;
constexpr uint16_t ViewModel = 435;
constexpr uint16_t ViewModelInstance = 437;
constexpr uint16_t Enum = 438;
constexpr uint16_t ViewModelInstanceList = 441;
constexpr uint16_t TransitionViewModelCondition = 482;
constexpr uint16_t DataConverterGroup = 499;
constexpr uint16_t DataConverterFormula = 536;
constexpr uint16_t ScriptedObject = 603;
constexpr uint16_t DataBindPath = 643;
constexpr uint16_t StateMachineListener = 654;
constexpr uint16_t ListenerInputTypeKeyboard = 665;
constexpr uint16_t ListenerInputTypeSemantic = 669;
constexpr uint16_t ListenerInputTypeGamepad = 973;
}  // namespace StackType

// An importer that only hands its object to the children that follow.
template <typename T>
class OwnerImporter : public ImportStackObject {
 public:
  explicit OwnerImporter(T* owner) : m_owner(owner) {}
  T* owner() const { return m_owner; }

 private:
  T* m_owner;
};

class ArtboardImporter : public ImportStackObject {
 public:
  explicit ArtboardImporter(Artboard* artboard);
  Artboard* artboard() const { return m_artboard; }
  // Adds an object at the next index; answers the index.
  size_t addObject(Core* object);
  StatusCode resolve() override;
  // An unknown object still takes its number, so later indices hold.
  bool readNullObject() override;

 private:
  Artboard* m_artboard;
};

// Collects the objects that name assets or artboards of the file by index and
// hands them what they name once every object is read (the backboard's
// importer is the first pushed, so it resolves last).
class BackboardImporter : public OwnerImporter<Backboard> {
 public:
  BackboardImporter(Backboard* backboard, File* file);
  File* file() const { return m_file; }
  // `object` names the asset in its uint property `idKey`, and keeps it
  // when the asset is of `assetType` or derived.
  void addFileAssetReferencer(Core* object, uint16_t idKey, uint16_t assetType);
  // `object` names an artboard in its uint property `idKey`.
  void addArtboardReferencer(Core* object, uint16_t idKey);
  // The file's converters in the order read; what follows a converter in
  // the file (template arguments) belongs to the last one.
  void addDataConverter(DataConverter* converter) { m_dataConverters.push_back(converter); }
  DataConverter* lastDataConverter() const { return m_dataConverters.empty() ? nullptr : m_dataConverters.back(); }
  StatusCode resolve() override;

 private:
  struct Reference {
    Core* object;
    uint16_t idKey;
    uint16_t assetType;
  };
  File* m_file;
  std::vector<Reference> m_assetReferencers;
  std::vector<Reference> m_artboardReferencers;
  std::vector<DataConverter*> m_dataConverters;
};

class LinearAnimationImporter : public OwnerImporter<LinearAnimation> {
 public:
  using OwnerImporter::OwnerImporter;
  bool readNullObject() override { return true; }
};
class KeyedObjectImporter : public OwnerImporter<KeyedObject> {
 public:
  using OwnerImporter::OwnerImporter;
  bool readNullObject() override { return true; }
};
class KeyedPropertyImporter : public OwnerImporter<KeyedProperty> {
 public:
  KeyedPropertyImporter(KeyedProperty* property, LinearAnimation* animation)
      : OwnerImporter(property), m_animation(animation) {}
  LinearAnimation* animation() const { return m_animation; }
  bool readNullObject() override { return true; }

 private:
  LinearAnimation* m_animation;
};

class StateMachineImporter : public OwnerImporter<StateMachine> {
 public:
  using OwnerImporter::OwnerImporter;
  bool readNullObject() override { return true; }
};

// Holds the layer and its artboard (not the artboard's importer, which may be
// replaced before the layer resolves).
class StateMachineLayerImporter : public OwnerImporter<StateMachineLayer> {
 public:
  StateMachineLayerImporter(StateMachineLayer* layer, Artboard* artboard)
      : OwnerImporter(layer), m_artboard(artboard) {}
  StatusCode resolve() override;
  // An unknown state keeps its number, so transitions still find theirs.
  bool readNullObject() override;

 private:
  Artboard* m_artboard;
};

class LayerStateImporter : public OwnerImporter<LayerState> {
 public:
  using OwnerImporter::OwnerImporter;
  bool readNullObject() override { return true; }
};
class StateTransitionImporter : public OwnerImporter<StateTransition> {
 public:
  using OwnerImporter::OwnerImporter;
  bool readNullObject() override { return true; }
};
using StateMachineLayerComponentImporter = OwnerImporter<StateMachineLayerComponent>;
class StateMachineListenerImporter : public OwnerImporter<StateMachineListener> {
 public:
  using OwnerImporter::OwnerImporter;
  bool readNullObject() override { return true; }
};

class FileAssetImporter : public ImportStackObject {
 public:
  FileAssetImporter(FileAsset* asset, rcp<FileAssetLoader> loader, Factory* factory);
  ~FileAssetImporter() override;
  virtual void onFileAssetContents(FileAssetContents* contents);
  StatusCode resolve() override;
  FileAsset* asset() const { return m_asset; }
  FileAssetContents* contents() const { return m_contents; }

 private:
  FileAsset* m_asset;
  rcp<FileAssetLoader> m_loader;
  Factory* m_factory;
  FileAssetContents* m_contents = nullptr;
};

// The text assets (scripts, shaders) of one import and their bodies joined
// in file order (the bytes a signature covers), until a signature covers them.
struct TextAssetCollection {
  std::vector<FileAsset*> assets;
  std::vector<uint8_t> bodies;
};

// A text asset's importer collects its body; the contents record that carries
// the file's signature (the one that ends a signed run) verifies every
// collected body and marks their assets verified or not.
class TextAssetImporter : public FileAssetImporter {
 public:
  TextAssetImporter(FileAsset* asset, rcp<FileAssetLoader> loader, Factory* factory, TextAssetCollection* collection);
  void onFileAssetContents(FileAssetContents* contents) override;
  StatusCode resolve() override;

 private:
  TextAssetCollection* m_collection;
};

class ScriptedObjectImporter : public ImportStackObject {
 public:
  ScriptedObjectImporter(ScriptedObject* object, uint32_t artboardIndex)
      : m_object(object), m_artboardIndex(artboardIndex) {}
  ScriptedObject* scriptedObject() const { return m_object; }
  uint32_t artboardIndex() const { return m_artboardIndex; }
  void addInput(Core* input);

 private:
  ScriptedObject* m_object;
  uint32_t m_artboardIndex;
};

using ViewModelImporter = OwnerImporter<ViewModel>;
using ViewModelInstanceImporter = OwnerImporter<ViewModelInstance>;
using ViewModelInstanceListImporter = OwnerImporter<Core>;
using EnumImporter = OwnerImporter<Core>;
using BindablePropertyImporter = OwnerImporter<Core>;
using TransitionViewModelConditionImporter = OwnerImporter<Core>;
using DataConverterGroupImporter = OwnerImporter<DataConverterGroup>;
using DataConverterFormulaImporter = OwnerImporter<Core>;
using DataBindPathImporter = OwnerImporter<Core>;
using ListenerInputTypeImporter = OwnerImporter<Core>;
}  // namespace rive
