// rive::ScriptAsset: one Luau script of the file, kept as its body (the bytes
// after the flag byte and optional signature). It is trusted only through the
// file's signature over its text assets; a host may still run it unsigned.
// The script host loads it through rive::ModuleDetails: a verified script may
// run there; the engine registers unverified ones when its host allows them.
// rive::ScriptModuleAsset: a WebAssembly module that runs the file's scripts.
#pragma once
#include "rive/generated/script_asset_base.hpp"
#include "rive/generated/script_module_asset_base.hpp"
#include "rive/scripting/module_details.hpp"

#include <vector>

namespace rive {
class File;
class ScriptBackend;
class ScriptedObject;

class ScriptAsset : public ScriptAssetBase, public ModuleDetails {
 public:
  // 22 handler bits; kHandlerMaskUnrecorded asks the first binding to probe.
  static constexpr uint32_t kHandlerBits = 0x3fffff;
  static constexpr uint32_t kHandlerMaskUnrecorded = 0x1fffff;

  bool decode(Span<const uint8_t> contents, Factory* factory) override;

  std::string moduleName() const override;
  void setGeneratorRef(uint32_t reference) override;
  Span<const uint8_t> bytecode() const override { return Span<const uint8_t>(m_body); }
  bool isScriptedObjectScript() const override { return !isModule(); }
  bool mayRun() const override { return m_verified; }
  bool isVerified() const { return m_verified; }

  void verified(bool value) { m_verified = value; }
  bool moduleLoaded() const { return m_moduleLoaded; }
  // The module VM that serves this script, when one does (not owned).
  ScriptBackend* backend() const { return m_backend; }
  void backend(ScriptBackend* value) { m_backend = value; }
  // The handler mask that bindings use, once read from handlerMask.
  bool maskCached() const { return m_maskCached; }
  uint32_t cachedMask() const { return m_cachedMask; }

  // The document whose native host runs this script when it has no module
  // VM of its own (not owned).
  File* document() const { return m_document; }
  void document(File* value) { m_document = value; }
  // Gives the object an instance of this script's generator; false when
  // there is no host yet or no generator.
  bool tryBindGenerator(ScriptedObject* object);

 private:
  bool bindGenerator(ScriptedObject* object);

  std::vector<uint8_t> m_body;
  ScriptBackend* m_backend = nullptr;
  File* m_document = nullptr;
  uint32_t m_cachedMask = 0;
  bool m_probePending = false;
  bool m_verified = false;
  bool m_moduleLoaded = false;
  bool m_maskCached = false;
};

class ScriptModuleAsset : public ScriptModuleAssetBase {
 public:
  bool decode(Span<const uint8_t> contents, Factory* factory) override;
  // The module's bytes; their signature, if any, is not checked.
  Span<const uint8_t> moduleBytes() const { return Span<const uint8_t>(m_body); }

 private:
  std::vector<uint8_t> m_body;
};
}  // namespace rive
