/*
 * Builds a File from a span of bytes: the header is checked first, then objects are read one after
 * another, imported into the objects around them, filed in typed lists and given an importer that
 * later objects look up on the ImportStack. m_objects owns what was read, while the artboard,
 * asset and view model lists hold plain pointers into it. Script startup comes last, because it
 * needs the verified flags that resolving the stack sets. Artboard instances made afterwards hold
 * a reference to the File, which keeps the shared objects alive.
 */
#include "rive/file.hpp"
#include "rive/text/shared_text_style.hpp"
#include "rive/animation/keyframe_interpolator.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/backboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_converter.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/importers/importers.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/script_module_host.hpp"
#include "rive/viewmodel/view_model.hpp"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace rive {
// Linear search in file order, so the first entry wins when a key is listed twice. Kinds from the
// header are 0 to 3, which leaves -1 free to mean "not listed".
int RuntimeHeader::propertyFieldId(uint32_t propertyKey) const {
  for (const auto& [key, kind] : propertyToc)
    if (key == propertyKey) return kind;
  return -1;
}

// Expects four fingerprint bytes, three varints, a list of property keys ended by 0, then the
// packed field kinds. On false the header may be partly filled and must not be used.
bool File::readHeader(BinaryReader& reader, RuntimeHeader& header) {
  static const uint8_t fingerprint[4] = {'R', 'I', 'V', 'E'};
  for (uint8_t expected : fingerprint) {
    if (reader.readByte() != expected || reader.didOverflow()) return false;
  }
  header.majorVersion = reader.readVarUint32();
  header.minorVersion = reader.readVarUint32();
  header.fileId = reader.readVarUint32();
  if (reader.didOverflow()) return false;
  std::vector<uint32_t> keys;
  while (true) {
    const uint64_t key = reader.readVarUint64();
    // Tested before the end marker: on truncated input this check ends the loop, and a failed read
    // is not mistaken for the closing 0.
    if (reader.didOverflow()) return false;
    if (key == 0) break;
    if (key > 0x7FFFFFFF) {
      reader.overflow();
      return false;
    }
    keys.push_back(static_cast<uint32_t>(key));
  }
  // Two bits per key, four keys per 32-bit word, in its low byte.
  uint32_t word = 0;
  // With six keys a word is read at i = 0 and at i = 4. A first word of 0xE4 (binary 11 10 01 00)
  // gives keys 0 to 3 the kinds 0, 1, 2 and 3; key 5 takes bits 2 and 3 of the second word.
  for (size_t i = 0; i < keys.size(); i++) {
    if (i % 4 == 0) word = reader.readUint32();
    const uint8_t kind = (word >> ((i % 4) * 2)) & 0x3;
    header.propertyToc.push_back({keys[i], kind});
  }
  // Running out of bytes among the words is caught once here; the loop above is bounded by the key
  // count, so it ends either way.
  return !reader.didOverflow();
}

File::File(Factory* factory, rcp<FileAssetLoader> assetLoader)
    : m_factory(factory),
      m_assetLoader(std::move(assetLoader)),
      m_sharedStyles(std::make_unique<SharedTextStyleCache>(this)) {}

// The module VMs go first: they hold instances of the file's artboards.
File::~File() {
  m_scriptModules.clear();
  // The cache was built with a pointer to this File, so it is dropped in the destructor body,
  // while the File's members still exist.
  m_sharedStyles.reset();
}

// Returns null on failure and puts the reason in *result, which may be null when the caller does
// not care. Nothing of a half-read file escapes: the rcp made below releases it on the way out.
rcp<File> File::import(Span<const uint8_t> bytes, Factory* factory, ImportResult* result,
                       rcp<FileAssetLoader> assetLoader, rcp<ScriptingVM> scriptingVM, bool requireVerifiedAssets) {
  ImportResult ignored;
  ImportResult& out = result != nullptr ? *result : ignored;
  if (factory == nullptr) {
    fprintf(stderr, "File::import requires a non-null Factory.\n");
    out = ImportResult::malformed;
    return nullptr;
  }
  BinaryReader reader(bytes);
  RuntimeHeader header;
  if (!readHeader(reader, header)) {
    fprintf(stderr, "Bad header\n");
    out = ImportResult::malformed;
    return nullptr;
  }
  // Only the major version has to match. A differing minor version is accepted and handed on to
  // the ImportStack.
  if (header.majorVersion != majorVersion) {
    fprintf(stderr, "Unsupported version %u.%u expected %u.%u.\n", header.majorVersion, header.minorVersion,
            majorVersion, minorVersion);
    out = ImportResult::unsupportedVersion;
    return nullptr;
  }
  rcp<File> file(new File(factory, std::move(assetLoader)));
  // These fields are set before importContents because it depends on them: reading uses the
  // property table, shader assets are told whether verification is required, and script startup
  // reuses a VM passed by the caller.
  file->m_header = std::move(header);
  file->m_requireVerifiedAssets = requireVerifiedAssets;
  file->m_scriptingVM = std::move(scriptingVM);
  out = file->importContents(reader);
  if (out != ImportResult::success) return nullptr;
  return file;
}

ImportResult File::importContents(BinaryReader& reader) {
  ImportStack stack(m_header.majorVersion, m_header.minorVersion);
  const ImportResult result = readObjects(reader, stack);
  if (result != ImportResult::success) return result;
  // A misplaced input has already joined its owner in attachScriptInput, so it is counted and
  // reported without failing the import.
  m_misplacedScriptInputs = stack.misplacedScriptInputs();
  if (m_misplacedScriptInputs != 0) {
    fprintf(stderr,
            "Ulvo: %zu script input(s) were written after another scripted object and joined the owner "
            "their parent names (a file from an older export; re-export it in the Ulvo Editor to write "
            "them in order)\n",
            static_cast<size_t>(m_misplacedScriptInputs));
  }
  startScriptModules();
  return ImportResult::success;
}

namespace {
// Shared by the whole process and not owned. The atomic covers the swap of the pointer, not the
// lifetime of the host behind it.
std::atomic<ScriptModuleHost*> gScriptModuleHost{nullptr};

// The whole content of the file a path names; false when it does not open.
bool readWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  uint8_t chunk[65536];
  // Bytes are appended as they arrive, so the size need not be known first: 100000 bytes come as a
  // chunk of 65536 and one of 34464.
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(in);
  return true;
}
}  // namespace

void setScriptModuleHost(ScriptModuleHost* host) { gScriptModuleHost.store(host); }
ScriptModuleHost* scriptModuleHost() { return gScriptModuleHost.load(); }

// Scripts after a script module run in the last module started before them;
// the ones before any module wait for the first. With verified assets
// required, an unverified script reaches no module either.
void File::startScriptModules() {
  // Read once, so that one host serves the whole run even if another is set meanwhile.
  ScriptModuleHost* host = scriptModuleHost();
  ScriptBackend* current = nullptr;
  std::vector<ScriptAsset*> pending;
  for (FileAsset* asset : m_fileAssets) {
    if (asset->is<ScriptModuleAsset>()) {
      // Without a host the scripts gather in pending, no module is started, and the Luau path at
      // the end takes over.
      if (host == nullptr) continue;
      std::string error;
      std::unique_ptr<ScriptBackend> vm = host->start(*this, asset->as<ScriptModuleAsset>()->moduleBytes(), &error);
      if (!vm) {
        if (!error.empty()) fprintf(stderr, "%s%s\n", "wasm script module failed to start: ", error.c_str());
        // A module that fails to start leaves current as it was. In the order module A, script 1,
        // failing module B, script 2, both scripts run in A.
        continue;
      }
      // The plain pointer stays valid after the move below: the vector owns the backend through a
      // unique_ptr, so growing it moves the pointer and not the backend.
      current = vm.get();
      m_scriptModules.push_back(std::move(vm));
      for (ScriptAsset* script : pending) registerScriptWithModule(*host, *current, *script);
      pending.clear();
      continue;
    }
    if (!asset->is<ScriptAsset>()) continue;
    auto* script = asset->as<ScriptAsset>();
    script->document(this);
    // Cleared before the verified check, so a skipped script keeps no earlier generator. A
    // verified one can get a new reference from registerScriptWithModule.
    if (m_requireVerifiedAssets && script->generatorRef() != 0) script->generatorRef(0);
    if (m_requireVerifiedAssets && !script->isVerified()) continue;
    // current is only set once host has passed its null check, so host can be dereferenced here. A
    // started module also empties pending, so nothing is left waiting while current is set.
    if (current != nullptr)
      registerScriptWithModule(*host, *current, *script);
    else
      pending.push_back(script);
  }

  // A module named by the environment serves scripts that came with none.
  const char* lanePath = m_scriptModules.empty() && !pending.empty() && host ? std::getenv("RIVE_WASM_VM") : nullptr;
  std::vector<uint8_t> laneBytes;
  // The scripts' own bytecode has to be handed to this module before it can be required. Two
  // passes are used so that every script has been offered for registration before the first
  // require runs. A failed registration is logged and does not stop the others.
  if (lanePath != nullptr && readWholeFile(lanePath, laneBytes)) {
    std::string error;
    std::unique_ptr<ScriptBackend> vm =
        host->start(*this, Span<const uint8_t>(laneBytes.data(), laneBytes.size()), &error);
    if (vm) {
      for (ScriptAsset* script : pending)
        if (!host->registerBytecode(*vm, script->moduleName(), script->bytecode(), &error))
          fprintf(stderr, "wasm script module '%s' failed: %s\n", script->moduleName().c_str(), error.c_str());
      for (ScriptAsset* script : pending) registerScriptWithModule(*host, *vm, *script);
      m_scriptModules.push_back(std::move(vm));
    } else {
      fprintf(stderr, "wasm bytecode lane failed to start: %s\n", error.c_str());
    }
  }
  // One running module is enough to skip the Luau path for the whole file, including scripts left
  // out above for being unverified.
  if (!m_scriptModules.empty()) return;

  // Only verified scripts reach the Luau host here: the engine registers
  // unverified ones itself when its host allows them. With unverified scripts
  // allowed they still make the document a host for that.
  std::vector<ScriptAsset*> collected;
  for (FileAsset* asset : m_fileAssets) {
    if (!asset->is<ScriptAsset>()) continue;
    auto* script = asset->as<ScriptAsset>();
    if (!script->isVerified() && m_requireVerifiedAssets) continue;
    // A script without bytecode counts only when the caller supplied a VM; by itself it is no
    // reason to create one.
    if (script->bytecode().empty() && m_scriptingVM == nullptr) continue;
    collected.push_back(script);
  }
  if (collected.empty()) return;
  // A VM from the caller is reused, otherwise one is made here. Either way the context gets this
  // file's factory before a script is registered.
  if (m_scriptingVM == nullptr) makeScriptingVM();
  m_scriptingVM->context()->setFactory(m_factory);
  for (ScriptAsset* script : collected)
    if (script->isVerified()) m_scriptingVM->registerScript(script);
  // Loading waits until the loop has registered the verified scripts, so they are loaded as one
  // set.
  m_scriptingVM->loadScriptModules();
}

// Requires the script by its module name and keeps the returned reference as its generator. A
// reference of 0 means none was given, so the script's own value is left alone.
bool File::registerScriptWithModule(ScriptModuleHost& host, ScriptBackend& vm, ScriptAsset& script) {
  const std::string name = script.moduleName();
  uint32_t reference = 0;
  std::string error;
  const bool ok = host.require(vm, name, &reference, &error);
  if (!ok)
    fprintf(stderr, "wasm script module '%s' failed: %s\n", name.c_str(), error.c_str());
  else if (script.isScriptedObjectScript() && reference != 0)
    script.setGeneratorRef(reference);
  // Set whether or not require succeeded. The script does not own the backend; m_scriptModules
  // keeps it alive.
  script.backend(&vm);
  return ok;
}

void File::makeScriptingVM() {
  m_scriptingVM = make_rcp<ScriptingVM>(
      std::make_unique<CPPRuntimeScriptingContext>(m_factory, CPPRuntimeScriptingContext::kDefaultTimeLimitMs));
}

// Skips one value by field kind (0 varint, 1 string, 2 float, 3 colour, 4 byte).
static void skipValue(BinaryReader& reader, int kind) {
  // The property table stores two bits per key, so kind 4 can only come from CoreSchema. Reading
  // past the end is not reported here: readObject sees it at the next property.
  switch (kind) {
    case 0:
      reader.readVarUint64();
      break;
    case 1:
      reader.readBytesSpan();
      break;
    case 2:
      reader.readFloat32();
      break;
    case 3:
      reader.readUint32();
      break;
    case 4:
      reader.readByte();
      break;
  }
}

// Reads a type key, then pairs of property key and value up to a key of 0. An unknown type gives
// null without setting fatal, and its properties are still consumed, so the next object starts at
// the right byte. The caller owns the returned object.
Core* File::readObject(BinaryReader& reader, bool& fatal, const std::unordered_map<uint32_t, uint8_t>& toc) {
  uint64_t typeKey = reader.readVarUint64();
  if (typeKey > 0x7FFFFFFF) {
    reader.overflow();
    typeKey = 0;
  }
  Core* object = reader.didOverflow() ? nullptr : CoreSchema::createObject(static_cast<int>(typeKey));
  while (true) {
    uint64_t propertyKey = reader.readVarUint64();
    // Keys are narrowed to 16 bits below, so 65535 is the largest accepted. Letting 65536 through
    // would turn it into 0.
    if (propertyKey >= 65536) {
      reader.overflow();
      propertyKey = 0;
    }
    // Must come before the test for 0, since the branch above sets the key to 0 and the object
    // would otherwise look properly ended.
    if (reader.didOverflow()) {
      delete object;
      return nullptr;
    }
    if (propertyKey == 0) break;
    const uint16_t key = static_cast<uint16_t>(propertyKey);
    // When deserialize returns false the reader must still stand at the start of the value,
    // because skipValue reads it from there.
    if (object != nullptr && object->deserialize(key, reader)) continue;
    // CoreSchema is asked first and the file's own table second, so a property unknown to this
    // runtime can be stepped over as long as the file lists it.
    int kind = CoreSchema::propertyFieldType(key);
    if (kind < 0) {
      auto it = toc.find(key);
      if (it != toc.end()) kind = it->second;
    }
    // Without a kind the length of the value is unknown and the position of everything after it is
    // lost, so the whole import has to stop.
    if (kind < 0) {
      fprintf(stderr, "Unknown property key %d, missing from property ToC.\n", static_cast<int>(key));
      delete object;
      fatal = true;
      return nullptr;
    }
    skipValue(reader, kind);
  }
  return object;
}

// Files an object by its exact type key. The lists do not own it; readObjects has already moved it
// into m_objects.
void File::place(Core* object) {
  switch (object->typeKey()) {
    case Artboard::TypeKey: {
      auto* artboard = static_cast<Artboard*>(object);
      artboard->factory(m_factory);
      artboard->file(this);
      m_artboards.push_back(artboard);
      break;
    }
    case Backboard::TypeKey:
      m_backboard = static_cast<Backboard*>(object);
      break;
    // Audio assets set the flag and then go on into the shared asset list, where they need an
    // index like the others.
    case AudioAsset::TypeKey:
      m_hasAudio = true;
      [[fallthrough]];
    case ImageAsset::TypeKey:
    case FontAsset::TypeKey:
    case ScriptAsset::TypeKey:
    case BlobAsset::TypeKey:
    case ShaderAsset::TypeKey:
    case ScriptModuleAsset::TypeKey: {
      auto* asset = static_cast<FileAsset*>(object);
      // The index is the list size before the push, so the third asset gets 2. References in the
      // file are positions in this list, so the order must not change.
      asset->assetIndex(static_cast<uint32_t>(m_fileAssets.size()));
      m_fileAssets.push_back(asset);
      break;
    }
    case 153:
      m_selectionStyles.push_back(object);
      break;
    case ViewModel::TypeKey:
      m_viewModels.push_back(static_cast<ViewModel*>(object));
      break;
    case DataEnumCustom::TypeKey:
    case DataEnum::TypeKey:
      m_enums.push_back(object);
      break;
  }
  if (FileReferencer* referencer = asFileReferencer(object)) referencer->file(this);
}

namespace {
// A state machine's parts nest, in two chains, outermost first: layers hold
// states (layer components) which hold transitions which hold conditions;
// listeners hold input types, a gamepad type its inputs.
constexpr uint16_t kLayerParts[] = {StackType::StateMachineLayer, StackType::StateMachineLayerComponent,
                                    StackType::LayerState, StackType::StateTransition,
                                    StackType::TransitionViewModelCondition};
constexpr uint16_t kListenerParts[] = {StackType::StateMachineListener, StackType::ListenerInputTypeGamepad};

// A new owner is done with the parts of the owner before it (a new machine
// with all of them), so that a part read before any of its own joins none
// of the earlier ones.
template <size_t N>
StatusCode endPartsAfter(ImportStack& stack, const uint16_t (&chain)[N], uint16_t stackType, bool machine) {
  // Finds the first part to end. A new LayerState sits at position 2 of the layer chain, so from
  // becomes 3 and its transition and condition slots are emptied. A type outside the chain leaves
  // from at N and ends nothing; a new machine starts at 0.
  size_t from = machine ? 0 : N;
  for (size_t i = 0; i < N && !machine; i++)
    if (chain[i] == stackType) from = i + 1;
  for (size_t i = from; i < N; i++) {
    // Passing null resolves the importer in that slot and removes it without putting another in
    // its place.
    const StatusCode code = stack.makeLatest(chain[i], nullptr);
    if (code != StatusCode::Ok) return code;
  }
  return StatusCode::Ok;
}

StatusCode endEarlierParts(ImportStack& stack, uint16_t stackType, bool machine) {
  const StatusCode code = endPartsAfter(stack, kLayerParts, stackType, machine);
  return code != StatusCode::Ok ? code : endPartsAfter(stack, kListenerParts, stackType, machine);
}
}  // namespace

// Gives the object an importer so that later objects can find it on the stack. A type without a
// case passes null on, which adds nothing. A status other than Ok makes readObjects reject the
// whole file.
StatusCode File::pushImporter(ImportStack& stack, Core* object, TextAssetCollection& textAssets) {
  std::unique_ptr<ImportStackObject> importer;
  // The default slot is the type's own key. Cases that change it let several types share one slot,
  // so that a new object of any of them replaces the last.
  uint16_t stackType = object->typeKey();
  const uint16_t key = object->typeKey();
  switch (key) {
    case Artboard::TypeKey:
      importer = std::make_unique<ArtboardImporter>(static_cast<Artboard*>(object));
      break;
    case Backboard::TypeKey:
      importer = std::make_unique<BackboardImporter>(static_cast<Backboard*>(object), this);
      break;
    case KeyedObject::TypeKey:
      importer = std::make_unique<KeyedObjectImporter>(static_cast<KeyedObject*>(object));
      break;
    case KeyedProperty::TypeKey: {
      auto* animation = stack.latest<LinearAnimationImporter>(StackType::LinearAnimation);
      // A keyed property is meaningless without the animation read before it, so a missing one is
      // an error and not a skipped object.
      if (animation == nullptr) return StatusCode::MissingObject;
      importer = std::make_unique<KeyedPropertyImporter>(static_cast<KeyedProperty*>(object), animation->owner());
      break;
    }
    case LinearAnimation::TypeKey:
      importer = std::make_unique<LinearAnimationImporter>(static_cast<LinearAnimation*>(object));
      break;
    case StateMachine::TypeKey:
      importer = std::make_unique<StateMachineImporter>(static_cast<StateMachine*>(object));
      break;
    case StateMachineLayer::TypeKey: {
      auto* artboard = stack.latest<ArtboardImporter>(StackType::Artboard);
      if (artboard == nullptr) return StatusCode::MissingObject;
      importer =
          std::make_unique<StateMachineLayerImporter>(static_cast<StateMachineLayer*>(object), artboard->artboard());
      break;
    }
    case AnimationState::TypeKey:
    case AnyState::TypeKey:
    case EntryState::TypeKey:
    case ExitState::TypeKey:
    case BlendStateDirect::TypeKey:
    case BlendState1D::TypeKey:
    case LayerState528::TypeKey:
      importer = std::make_unique<LayerStateImporter>(static_cast<LayerState*>(object));
      stackType = StackType::LayerState;
      break;
    case StateTransition::TypeKey:
    case BlendStateTransition::TypeKey:
      importer = std::make_unique<StateTransitionImporter>(static_cast<StateTransition*>(object));
      stackType = StackType::StateTransition;
      break;
    case ImageAsset::TypeKey:
    case FontAsset::TypeKey:
    case AudioAsset::TypeKey:
    case BlobAsset::TypeKey:
    case ScriptModuleAsset::TypeKey:
      // Assets of different kinds share the FileAsset slot. Pushing the next one therefore
      // resolves the one before it, which is when its loader or decoder runs.
      importer = std::make_unique<FileAssetImporter>(static_cast<FileAsset*>(object), m_assetLoader, m_factory);
      stackType = StackType::FileAsset;
      break;
    case ManifestAsset::TypeKey:
      // Kept only in this field. place has no case for the manifest, so it takes no asset index
      // and does not shift the others.
      m_manifestAsset = static_cast<FileAsset*>(object);
      importer = std::make_unique<FileAssetImporter>(static_cast<FileAsset*>(object), m_assetLoader, m_factory);
      stackType = StackType::FileAsset;
      break;
    case ShaderAsset::TypeKey:
      static_cast<ShaderAsset*>(object)->markReadFromFile(m_requireVerifiedAssets);
      [[fallthrough]];
    case ScriptAsset::TypeKey:
      // Script and shader importers share one collection, because a signature found on a later
      // asset covers the bodies gathered before it.
      importer =
          std::make_unique<TextAssetImporter>(static_cast<FileAsset*>(object), m_assetLoader, m_factory, &textAssets);
      stackType = StackType::FileAsset;
      break;
    case ScriptedTransition::TypeKey:
    case ScriptedDrawable::TypeKey:
    case ScriptedDataConverter::TypeKey:
    case ScriptedLayout::TypeKey:
    case ScriptedPathEffect::TypeKey:
    case ScriptedListenerAction::TypeKey:
    case ScriptedTransitionCondition::TypeKey:
    case ScriptedInterpolator::TypeKey: {
      ScriptedObject* scripted = asScriptedObject(object);
      uint32_t index = 0;
      auto* artboard = stack.latest<ArtboardImporter>(StackType::Artboard);
      // Script inputs name their owner by its index in the artboard, so it is looked up here. The
      // search runs from the end because readObjects has just appended the object: in a list of 8
      // it is found at 7 on the first step. Objects outside an artboard keep index 0.
      if (artboard != nullptr && object->is<Component>()) {
        const auto& objects = artboard->artboard()->objects();
        for (size_t i = objects.size(); i-- > 0;) {
          if (objects[i] == object) {
            index = static_cast<uint32_t>(i);
            break;
          }
        }
      }
      if (scripted != nullptr) importer = std::make_unique<ScriptedObjectImporter>(scripted, index);
      stackType = StackType::ScriptedObject;
      break;
    }
    case StateMachineListener::TypeKey:
    case StateMachineListener654::TypeKey:
      importer = std::make_unique<StateMachineListenerImporter>(static_cast<StateMachineListener*>(object));
      stackType = StackType::StateMachineListener;
      break;
    case ViewModel::TypeKey:
      importer = std::make_unique<ViewModelImporter>(static_cast<ViewModel*>(object));
      break;
    case ViewModelInstance::TypeKey:
      importer = std::make_unique<ViewModelInstanceImporter>(static_cast<ViewModelInstance*>(object));
      break;
    case DataEnumCustom::TypeKey:
      importer = std::make_unique<EnumImporter>(object);
      stackType = StackType::Enum;
      break;
    case ViewModelInstanceList::TypeKey:
      importer = std::make_unique<ViewModelInstanceListImporter>(object);
      break;
    case BindablePropertyBoolean::TypeKey:
    case BindablePropertyNumber::TypeKey:
    case BindablePropertyTrigger::TypeKey:
    case BindablePropertyAsset::TypeKey:
    case BindablePropertyViewModel::TypeKey:
    case BindableProperty471::TypeKey:
    case BindableProperty474::TypeKey:
    case BindableProperty475::TypeKey:
    case BindableProperty567::TypeKey:
    case BindableProperty590::TypeKey:
    case BindableProperty597::TypeKey:
      importer = std::make_unique<BindablePropertyImporter>(object);
      stackType = StackType::BindableProperty;
      break;
    case TransitionViewModelCondition::TypeKey:
    case TransitionViewModelCondition497::TypeKey:
    case TransitionFocusCondition::TypeKey:
      importer = std::make_unique<TransitionViewModelConditionImporter>(object);
      stackType = StackType::TransitionViewModelCondition;
      break;
    case DataConverterGroup::TypeKey:
      importer = std::make_unique<DataConverterGroupImporter>(static_cast<DataConverterGroup*>(object));
      break;
    case DataConverterFormula::TypeKey:
      importer = std::make_unique<DataConverterFormulaImporter>(object);
      break;
    case DataBindPath::TypeKey:
      importer = std::make_unique<DataBindPathImporter>(object);
      break;
    case ListenerInputTypeKeyboard::TypeKey:
    case ListenerInputTypeSemantic::TypeKey:
    case ListenerInputTypeGamepad::TypeKey:
      importer = std::make_unique<ListenerInputTypeImporter>(object);
      break;
  }
  // Resolves and drops whatever held this slot before, so an error here may come from the earlier
  // object and not from this one.
  StatusCode code = stack.makeLatest(stackType, std::move(importer));
  if (code != StatusCode::Ok) return code;
  code = endEarlierParts(stack, stackType, object->is<StateMachine>());
  if (code != StatusCode::Ok) return code;
  // Such an object fills two slots, its own above and this general one, so later parts can look it
  // up under either.
  if (object->is<StateMachineLayerComponent>()) {
    code = stack.makeLatest(
        StackType::StateMachineLayerComponent,
        std::make_unique<StateMachineLayerComponentImporter>(static_cast<StateMachineLayerComponent*>(object)));
  }
  return code;
}

namespace {
// A reference by index that the backboard's importer resolves at the end.
struct IndexReference {
  // Chooses between the file's artboards and its assets as the list the index points into. For
  // artboards assetType is 0 and unused.
  bool toArtboard;
  uint16_t idKey;
  uint16_t assetType;  // the kind of asset kept
};

// The order of the tests matters: an object that is both a TextStyleGlobal and a TextStyle is
// taken as an artboard reference. On false, out is left untouched.
bool indexReference(const Core* object, IndexReference& out) {
  if (object->is<NestedArtboard>()) {
    out = {true, NestedArtboardBase::artboardIdPropertyKey, 0};
  } else if (object->is<TextStyleGlobal>()) {
    out = {true, TextStyleGlobalBase::artboardIdPropertyKey, 0};
  } else if (object->is<TextStyle>()) {
    out = {false, TextStyleBase::fontAssetIdPropertyKey, FontAsset::TypeKey};
  } else if (object->is<AudioEvent>()) {
    out = {false, AudioEventBase::assetIdPropertyKey, AudioAsset::TypeKey};
  } else if (object->is<ScriptedDrawable>()) {
    out = {false, ScriptedDrawableBase::scriptAssetIdPropertyKey, ScriptAsset::TypeKey};
  } else if (object->is<ScriptedInterpolator>()) {
    out = {false, ScriptedInterpolatorBase::scriptAssetIndexPropertyKey, ScriptAsset::TypeKey};
  } else {
    return false;
  }
  return true;
}
}  // namespace

// A failed import drops one object and reading goes on; an unknown property kind, an overflow or a
// stack error rejects the file.
ImportResult File::readObjects(BinaryReader& reader, ImportStack& stack) {
  std::unordered_map<uint32_t, uint8_t> toc;
  toc.reserve(m_header.propertyToc.size());
  // emplace keeps the first kind of a repeated key, which agrees with propertyFieldId.
  for (const auto& [key, kind] : m_header.propertyToc) toc.emplace(key, kind);

  // Rejected objects stay alive until this function returns, after the stack has resolved, so a
  // pointer an importer still holds to one does not dangle while resolving.
  std::vector<std::unique_ptr<Core>> failed;
  TextAssetCollection textAssets;
  Core* lastObject = nullptr;
  while (!reader.reachedEnd() && !reader.didOverflow()) {
    bool fatal = false;
    Core* read = readObject(reader, fatal, toc);
    if (fatal) return ImportResult::malformed;
    // Overflow inside an object also ends up here; the loop condition then stops reading and the
    // check after the loop reports it.
    if (read == nullptr) {
      stack.readNullObject();
      continue;
    }
    std::unique_ptr<Core> object(read);
    // A data bind applies to the nearest object before it that is not a bind itself. For a shape
    // followed by two binds, both target the shape.
    if (read->is<DataBind>()) {
      if (lastObject != nullptr) static_cast<DataBind*>(read)->target(lastObject);
    } else {
      lastObject = read;
    }
    auto* artboardImporter = stack.latest<ArtboardImporter>(StackType::Artboard);
    constexpr size_t none = ~size_t(0);
    // 0 is a valid index, so the largest size_t marks an object that was not added.
    size_t artboardIndex = none;
    // Added before import, so that the object already has its place when pushImporter searches the
    // artboard for it. The index is kept to undo this if the import fails.
    if (artboardImporter != nullptr && read->belongsToArtboard()) artboardIndex = artboardImporter->addObject(read);

    // Objects that name assets or artboards by index need the backboard's
    // importer, which resolves them once everything is read.
    IndexReference reference{};
    const bool refers = indexReference(read, reference);
    auto* backboardImporter = stack.latest<BackboardImporter>(StackType::Backboard);
    StatusCode imported;
    if (refers && backboardImporter == nullptr) {
      imported = StatusCode::MissingObject;
    } else if (asScriptInput(read) != nullptr) {
      // A script input's import is joining its scripted object.
      imported = stack.attachScriptInput(read) ? StatusCode::Ok : StatusCode::MissingObject;
    } else {
      imported = read->import(stack);
    }
    if (imported != StatusCode::Ok) {
      fprintf(stderr, "Failed to import object of type %d\n", static_cast<int>(read->typeKey()));
      if (artboardIndex != none) artboardImporter->artboard()->removeObjectAt(artboardIndex);
      // Binds that follow a rejected object get no target instead of a pointer to it.
      if (lastObject == read) lastObject = nullptr;
      failed.push_back(std::move(object));
      continue;
    }
    // Registered only after a successful import, so the backboard importer never holds a rejected
    // object. It cannot be null here, as that case was turned into a failure above.
    if (refers && reference.toArtboard) {
      backboardImporter->addArtboardReferencer(read, reference.idKey);
    } else if (refers) {
      backboardImporter->addFileAssetReferencer(read, reference.idKey, reference.assetType);
    }
    // Ownership moves to the file before the steps below hand out plain pointers; read stays valid
    // because the object itself does not move.
    m_objects.push_back(std::move(object));
    place(read);
    if (pushImporter(stack, read, textAssets) != StatusCode::Ok) return ImportResult::malformed;

    if (read->is<DataConverter>()) {
      m_dataConverters.push_back(static_cast<DataConverter*>(read));
    } else if (read->is<KeyFrameInterpolator>()) {
      // An artboard importer stays on the stack once pushed, so this keeps the interpolators
      // written before the first artboard.
      if (stack.latest<ArtboardImporter>(StackType::Artboard) == nullptr)
        m_keyframeInterpolators.push_back(static_cast<KeyFrameInterpolator*>(read));
      if (read->is<ScriptedInterpolator>()) m_scriptedInterpolators.push_back(read);
    } else if (read->is<ScrollPhysics>()) {
      m_scrollPhysics.push_back(read);
    }
  }
  const StatusCode resolved = stack.resolve();
  if (reader.didOverflow() || resolved != StatusCode::Ok) return ImportResult::malformed;
  // Waits for the whole stack, because a shader's verified flag may be set by a signature on an
  // asset that comes after it.
  for (FileAsset* asset : m_fileAssets)
    if (asset->is<ShaderAsset>()) static_cast<ShaderAsset*>(asset)->finishImport();
  return ImportResult::success;
}

Artboard* File::artboard(size_t index) const { return index < m_artboards.size() ? m_artboards[index] : nullptr; }

// Names need not be unique: the first match in file order is returned, and null when there is
// none.
Artboard* File::artboard(const std::string& name) const {
  for (Artboard* artboard : m_artboards)
    if (artboard->name() == name) return artboard;
  return nullptr;
}

// A null artboard gives null, so a failed lookup by name or index passes straight through the
// callers below.
std::unique_ptr<ArtboardInstance> File::instantiateArtboard(Artboard* artboard) const {
  if (artboard == nullptr) return nullptr;
  std::unique_ptr<ArtboardInstance> instance = artboard->instance();
  // The const_cast is needed because taking a reference changes the File's count. With it the File
  // outlives the instance, even after the caller lets go of its own rcp.
  instance->m_fileReference = ref_rcp(const_cast<File*>(this));
  instance->m_scriptingVM = m_scriptingVM;
  return instance;
}

std::unique_ptr<ArtboardInstance> File::artboardDefault() const { return instantiateArtboard(artboard()); }
std::unique_ptr<ArtboardInstance> File::artboardAt(size_t index) const { return instantiateArtboard(artboard(index)); }
std::unique_ptr<ArtboardInstance> File::artboardNamed(const std::string& name) const {
  return instantiateArtboard(artboard(name));
}
}  // namespace rive
