#include "rive/importers/importers.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/assets/file_asset_contents.hpp"
#include "rive/assets/file_asset_loader.hpp"
#include "rive/backboard.hpp"
#include "rive/interfaces/scripted_object.hpp"

namespace rive {
BackboardImporter::BackboardImporter(Backboard* backboard, File* file) : OwnerImporter(backboard) {
    backboard->file(file);
}

FileAssetImporter::FileAssetImporter(FileAsset* asset, rcp<FileAssetLoader> loader, Factory* factory)
    : m_asset(asset), m_loader(std::move(loader)), m_factory(factory) {}

FileAssetImporter::~FileAssetImporter() = default;

void FileAssetImporter::onFileAssetContents(FileAssetContents* contents) {
    // One contents record per asset; a later one replaces the earlier.
    m_contents = contents;
    m_asset->contents(contents);
}

StatusCode FileAssetImporter::resolve() {
    Span<const uint8_t> bytes;
    if (m_contents != nullptr) bytes = Span<const uint8_t>(m_contents->bytes());
    if (m_loader != nullptr && m_loader->loadContents(*m_asset, bytes, m_factory)) return StatusCode::Ok;
    // An asset that cannot be decoded stays in the file without contents.
    if (!bytes.empty()) m_asset->decode(bytes, m_factory);
    return StatusCode::Ok;
}

TextAssetImporter::TextAssetImporter(FileAsset* asset, rcp<FileAssetLoader> loader, Factory* factory,
                                     std::vector<FileAsset*>* textAssets)
    : FileAssetImporter(asset, std::move(loader), factory) {
    if (textAssets != nullptr) textAssets->push_back(asset);
}

void ScriptedObjectImporter::addInput(Core* input) { m_object->addScriptInput(input); }
} // namespace rive
