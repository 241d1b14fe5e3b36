#include "rive/importers/importers.hpp"
#include "rive/artboard.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/assets/file_asset_contents.hpp"
#include "rive/assets/file_asset_loader.hpp"
#include "rive/backboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include <algorithm>

namespace rive {
BackboardImporter::BackboardImporter(Backboard* backboard, File* file) : OwnerImporter(backboard), m_file(file) {
    backboard->file(file);
}

void BackboardImporter::addFileAssetReferencer(Core* object, uint16_t idKey, uint16_t assetType) {
    m_assetReferencers.push_back({object, idKey, assetType, noHost});
}

void BackboardImporter::addArtboardReferencer(Core* object, uint16_t idKey, uint32_t host) {
    m_artboardReferencers.push_back({object, idKey, 0, host});
}

// The strongly connected component of every node of a directed graph
// (Tarjan's algorithm, with an explicit stack: a file can hold many nodes).
static std::vector<uint32_t> stronglyConnected(const std::vector<std::vector<uint32_t>>& edges) {
    constexpr uint32_t unvisited = 0xFFFFFFFF;
    const size_t count = edges.size();
    std::vector<uint32_t> order(count, unvisited), low(count, 0), component(count, unvisited);
    std::vector<uint32_t> open;
    std::vector<uint8_t> isOpen(count, 0);
    std::vector<std::pair<uint32_t, size_t>> calls;
    uint32_t next = 0, components = 0;
    auto visit = [&](uint32_t node) {
        order[node] = low[node] = next++;
        open.push_back(node);
        isOpen[node] = 1;
        calls.push_back({node, 0});
    };
    for (uint32_t start = 0; start < count; start++) {
        if (order[start] != unvisited) continue;
        visit(start);
        while (!calls.empty()) {
            const uint32_t node = calls.back().first;
            size_t& edge = calls.back().second;
            if (edge < edges[node].size()) {
                const uint32_t to = edges[node][edge++];
                if (order[to] == unvisited) {
                    visit(to);
                } else if (isOpen[to]) {
                    low[node] = std::min(low[node], order[to]);
                }
                continue;
            }
            if (low[node] == order[node]) {
                uint32_t member;
                do {
                    member = open.back();
                    open.pop_back();
                    isOpen[member] = 0;
                    component[member] = components;
                } while (member != node);
                components++;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[node]);
        }
    }
    return component;
}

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
    // An artboard that would end up inside itself, directly or through other
    // artboards, could never be instantiated: references that close such a
    // loop stay empty.
    const auto& artboards = m_file->artboards();
    std::vector<std::vector<uint32_t>> edges(artboards.size());
    for (const Reference& reference : m_artboardReferencers) {
        const uint32_t index = CoreSchema::getUintProperty(reference.object, reference.idKey);
        if (reference.host < artboards.size() && index < artboards.size()) edges[reference.host].push_back(index);
    }
    const std::vector<uint32_t> component = stronglyConnected(edges);
    for (const Reference& reference : m_artboardReferencers) {
        ArtboardReferencer* referencer = asArtboardReferencer(reference.object);
        const uint32_t index = CoreSchema::getUintProperty(reference.object, reference.idKey);
        if (referencer == nullptr || index >= artboards.size()) continue;
        if (reference.host < artboards.size() && component[reference.host] == component[index]) continue;
        referencer->setReferencedArtboard(artboards[index]);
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
