// Text exports: outlines of a string in one of the loaded file's fonts.
#include <cstring>

#include "export_frame.h"
#include "rive/assets/font_asset.hpp"
#include "rive/file.hpp"
#include "text_outlines.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

extern "C" {

ULVOSCENE_API uint32_t UlvoScene_TextOutlines(UlvoSceneEngine* engine, uint32_t fontAssetIndex, const char* text,
                                              float size, float* floats, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::TextOutlines>(engine, [&](SceneEngine* e) -> uint32_t {
    if (e->file == nullptr || text == nullptr) return 0;
    const auto& assets = e->file->assets();
    if (fontAssetIndex >= assets.size() || !assets[fontAssetIndex]->is<rive::FontAsset>()) return 0;
    rive::Font* font = static_cast<rive::FontAsset*>(assets[fontAssetIndex])->font();
    const std::vector<float> outlines = ulvo::textOutlines(font, text, size);
    if (outlines.size() > UINT32_MAX) return 0;
    const auto count = static_cast<uint32_t>(outlines.size());
    if (floats != nullptr && capacity >= count && count > 0) std::memcpy(floats, outlines.data(), count * sizeof(float));
    return count;
  });
}

}  // extern "C"
