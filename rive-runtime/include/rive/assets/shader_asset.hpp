// rive::ShaderAsset: a shader bundle carried by the file. The import marks it
// as read from a file and hands it the document's verification flag; parsing
// the bundle comes with shader support.
#pragma once
#include "rive/generated/shader_asset_base.hpp"

namespace rive {
class ShaderAsset : public ShaderAssetBase {
public:
    void markReadFromFile(bool requireVerifiedAssets) {
        m_readFromFile = true;
        m_requireVerifiedAssets = requireVerifiedAssets;
    }
    bool readFromFile() const { return m_readFromFile; }
    bool requireVerifiedAssets() const { return m_requireVerifiedAssets; }

private:
    bool m_readFromFile = false;
    bool m_requireVerifiedAssets = false;
};
} // namespace rive
