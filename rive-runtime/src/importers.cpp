/*
 * Holds the importers that finish objects once what they depend on has been read. The backboard
 * importer turns stored indexes into pointers, the asset importers load or decode contents, and
 * the text asset importer also gathers script and shader bodies until a signature arrives to check
 * them. Contents have to be delivered through onFileAssetContents before resolve runs, since
 * resolve works from what was stored there.
 */
#include "rive/importers/importers.hpp"
#include "rive/artboard.hpp"
#include "rive/assets/asset_signature.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/assets/shader_asset.hpp"
#include "rive/assets/file_asset_contents.hpp"
#include "rive/assets/file_asset_loader.hpp"
#include "rive/backboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"

namespace rive {
BackboardImporter::BackboardImporter(Backboard* backboard, File* file) : OwnerImporter(backboard), m_file(file) {
  backboard->file(file);
}

void BackboardImporter::addFileAssetReferencer(Core* object, uint16_t idKey, uint16_t assetType) {
  m_assetReferencers.push_back({object, idKey, assetType});
}

void BackboardImporter::addArtboardReferencer(Core* object, uint16_t idKey) {
  m_artboardReferencers.push_back({object, idKey, 0});
}

// Indexes are looked up here and not while reading, because an object may name an asset or
// artboard that is written after it.
StatusCode BackboardImporter::resolve() {
  // An index past the end, or an asset of another kind, leaves the
  // reference empty; the file still imports.
  const auto& assets = m_file->assets();
  for (const Reference& reference : m_assetReferencers) {
    FileAssetReferencer* referencer = asFileAssetReferencer(reference.object);
    const uint32_t index = CoreSchema::getUintProperty(reference.object, reference.idKey);
    if (referencer == nullptr || index >= assets.size()) continue;
    if (assets[index]->isTypeOf(reference.assetType)) referencer->setAsset(assets[index]);
  }
  // Artboards that nest each other resolve too: instancing bounds the depth.
  const auto& artboards = m_file->artboards();
  for (const Reference& reference : m_artboardReferencers) {
    ArtboardReferencer* referencer = asArtboardReferencer(reference.object);
    const uint32_t index = CoreSchema::getUintProperty(reference.object, reference.idKey);
    if (referencer != nullptr && index < artboards.size()) referencer->setReferencedArtboard(artboards[index]);
  }
  return StatusCode::Ok;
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
  // The loader is asked first, even when the file carries no bytes, so it can supply the asset
  // from elsewhere. If it returns true, the embedded bytes are not decoded.
  if (m_loader != nullptr && m_loader->loadContents(*m_asset, bytes, m_factory)) return StatusCode::Ok;
  // An asset that cannot be decoded stays in the file without contents.
  if (!bytes.empty()) m_asset->decode(bytes, m_factory);
  return StatusCode::Ok;
}

TextAssetImporter::TextAssetImporter(FileAsset* asset, rcp<FileAssetLoader> loader, Factory* factory,
                                     TextAssetCollection* collection)
    : FileAssetImporter(asset, std::move(loader), factory), m_collection(collection) {}

void TextAssetImporter::onFileAssetContents(FileAssetContents* contents) {
  const Span<const uint8_t> bytes(contents->bytes());
  const size_t bodyAt = assetBodyOffset(bytes);
  // Bodies are joined in file order with nothing between them. A size equal to bodyAt is an empty
  // body: it adds no bytes, but the asset still shares in the result.
  if (m_collection != nullptr && bytes.size() >= bodyAt) {
    m_collection->assets.push_back(asset());
    m_collection->bodies.insert(m_collection->bodies.end(), bytes.begin() + bodyAt, bytes.end());
  }
  FileAssetImporter::onFileAssetContents(contents);
}

StatusCode TextAssetImporter::resolve() {
  FileAssetImporter::resolve();
  // With scripts A and B unsigned and C signed, A and B return here and stay collected. C's
  // signature is then checked against the bodies of A, B and C joined, and the three get the same
  // result.
  if (contents() == nullptr || contents()->signatureBytes().empty() || m_collection == nullptr) return StatusCode::Ok;
  // A signature of another length is no signature: the bodies stay
  // collected for a later one.
  const std::vector<uint8_t>& signature = contents()->signatureBytes();
  if (signature.size() != kAssetSignatureBytes) return StatusCode::Ok;
  // Only the bodies are signed: flag bytes and per-asset signatures are not.
  const bool ok = verifyAssetSignature(Span<const uint8_t>(signature), Span<const uint8_t>(m_collection->bodies));
  for (FileAsset* collected : m_collection->assets) {
    if (collected->is<ScriptAsset>()) {
      static_cast<ScriptAsset*>(collected)->verified(ok);
    } else if (collected->is<ShaderAsset>()) {
      auto* shader = static_cast<ShaderAsset*>(collected);
      shader->verified(ok);
      // Follows verified, so that the flag is already set when the shader is parsed.
      shader->ensureParsed();
    }
  }
  // Emptied whatever the result, so the next signature covers only the assets after this one.
  m_collection->assets.clear();
  m_collection->bodies.clear();
  return StatusCode::Ok;
}

void ScriptedObjectImporter::addInput(Core* input) { m_object->addScriptInput(input); }
}  // namespace rive
