#include "rive/assets/script_asset.hpp"

#include "rive/assets/asset_signature.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/script_backend.hpp"

#include <cstdio>

namespace rive {
namespace {
// The body after the flag byte and optional signature; false when the
// contents are too short to hold one. The signature is not checked here.
bool keepBody(Span<const uint8_t> contents, std::vector<uint8_t>& body) {
  const size_t bodyAt = assetBodyOffset(contents);
  if (contents.size() < bodyAt) return false;
  body.assign(contents.begin() + bodyAt, contents.end());
  return true;
}
}  // namespace

bool ScriptAsset::decode(Span<const uint8_t> contents, Factory* /*factory*/) {
  // Trust comes only from the file's signature, checked after this.
  m_verified = false;
  return keepBody(contents, m_body);
}

std::string ScriptAsset::moduleName() const { return assetFolder().empty() ? name() : assetFolder() + "/" + name(); }

void ScriptAsset::setGeneratorRef(uint32_t reference) {
  if (isModule()) {
    m_moduleLoaded = true;
    return;
  }
  generatorRef(reference);
  // The next binding reads handlerMask again.
  m_maskCached = false;
}

bool ScriptAsset::tryBindGenerator(ScriptedObject* object) {
  if (m_backend == nullptr && (m_document == nullptr || m_document->scriptingVM() == nullptr)) return false;
  return bindGenerator(object);
}

bool ScriptAsset::bindGenerator(ScriptedObject* object) {
  ScriptBackend* backend = m_backend != nullptr    ? m_backend
                           : m_document != nullptr ? m_document->scriptingVM()
                                                   : nullptr;
  if (backend == nullptr || object == nullptr) return false;
  const uint32_t generator = backend->generatorRef(generatorRef());
  if (generator == 0) {
    fprintf(stderr, "ScriptAsset doesn't have a generator function %s\n", name().c_str());
    return false;
  }
  if (!m_maskCached) {
    m_cachedMask = handlerMask() & kHandlerBits;
    m_probePending = handlerMask() == kHandlerMaskUnrecorded;
    m_maskCached = true;
  }
  object->handlers = m_cachedMask;
  if (!object->instantiate(backend, generator)) return false;
  if (m_probePending) {
    // Pointer handlers the script does not define make no pointer target.
    static constexpr struct {
      const char* name;
      uint32_t bit;
    } kProbed[] = {{"pointerDown", ScriptedObject::kPointerDownBit},
                   {"pointerMove", ScriptedObject::kPointerMoveBit},
                   {"pointerUp", ScriptedObject::kPointerUpBit},
                   {"pointerExit", ScriptedObject::kPointerExitBit}};
    for (const auto& probed : kProbed)
      if (!backend->hasMethod(object->instanceHandle, probed.name)) m_cachedMask &= ~probed.bit;
    object->handlers = m_cachedMask;
    m_probePending = false;
  }
  return true;
}

bool ScriptModuleAsset::decode(Span<const uint8_t> contents, Factory* /*factory*/) {
  return keepBody(contents, m_body);
}
}  // namespace rive
