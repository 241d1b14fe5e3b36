#include "rive/assets/script_asset.hpp"

#include "rive/assets/asset_signature.hpp"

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
} // namespace

bool ScriptAsset::decode(Span<const uint8_t> contents, Factory* /*factory*/) {
    // Trust comes only from the file's signature, checked after this.
    m_verified = false;
    return keepBody(contents, m_body);
}

std::string ScriptAsset::moduleName() const {
    return assetFolder().empty() ? name() : assetFolder() + "/" + name();
}

void ScriptAsset::setGeneratorRef(uint32_t reference) {
    if (isModule()) {
        m_moduleLoaded = true;
        return;
    }
    generatorRef(reference);
    // The next binding reads handlerMask again.
    m_maskCached = false;
}

bool ScriptModuleAsset::decode(Span<const uint8_t> contents, Factory* /*factory*/) {
    return keepBody(contents, m_body);
}
} // namespace rive
