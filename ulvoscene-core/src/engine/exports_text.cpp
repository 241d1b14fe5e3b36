// Text exports: squeezes of one-line texts, natural sizes, and outlines of a
// string in one of the loaded file's fonts.
#include <cmath>
#include <cstring>

#include "export_frame.h"
#include "rive/assets/font_asset.hpp"
#include "rive/file.hpp"
#include "rive/text/text.hpp"
#include "text_outlines.h"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

namespace ulvo {

// Rebuilds the active squeezes and the report from the stored requests. The requests themselves
// are kept, so this can run again for another artboard. A request that fails adds a line to the
// report and does not stop the others.
void SceneEngine::resolveTextSqueezes() {
  textSqueezeReport.clear();
  textSqueezes.clear();
  if (artboard == nullptr || textSqueezeRequests.empty()) return;
  for (const TextSqueezeRequest& request : textSqueezeRequests) {
    const char* problem = nullptr;
    rive::Text* text = nullptr;
    // Written as a negated range so that NaN is refused too, since every comparison with NaN is
    // false. 0 is refused, while 0.5 and 1 pass.
    if (!(request.minimumScale > 0.0f && request.minimumScale <= 1.0f)) {
      problem = "minScale is not between 0 and 1";
    } else if ((text = findTextByPath(artboard.get(), request.name)) == nullptr) {
      problem = "no text of that name";
    } else {
      TextSqueeze squeeze;
      squeeze.name = request.name;
      problem = squeeze.setUp(text, artboard.get(), request.minimumScale);
      if (problem == nullptr) textSqueezes.push_back(std::move(squeeze));
    }
    if (problem == nullptr) continue;
    // The separator goes in before every problem but the first, giving for example "A: no text of
    // that name; B: minScale is not between 0 and 1".
    if (!textSqueezeReport.empty()) textSqueezeReport += "; ";
    textSqueezeReport += request.name + ": " + problem;
  }
  // Forced, because these squeezes were only just set up.
  applyTextSqueezes(true);
}

// Returns whether any squeeze changed something. Without squeezes or an artboard it does nothing
// and answers false.
bool SceneEngine::applyTextSqueezes(bool force) {
  if (textSqueezes.empty() || artboard == nullptr) return false;
  bool changed = false;
  // The call to apply stands left of the "or" on purpose: with the operands swapped, the first
  // change would short-circuit the rest and later squeezes would not be applied.
  for (TextSqueeze& squeeze : textSqueezes) changed = squeeze.apply(force) || changed;
  if (changed) {
    // Advancing by zero seconds lets the changed values take effect without moving playback. An
    // existing animation does this through its own advance, so that its values are applied as
    // well.
    if (animation)
      animation->advanceAndApply(0.0f);
    else
      artboard->advance(0.0f);
  }
  return changed;
}

}  // namespace ulvo

extern "C" {

// Only queues a request; the squeeze takes effect when resolveTextSqueezes runs, which also checks
// the scale. The name is copied, so the caller's string need not outlive the call.
ULVOSCENE_API void UlvoScene_AddTextSqueeze(UlvoSceneEngine* engine, const char* name, float minimumScale) {
  ulvo::exportFrame<ExportId::AddTextSqueeze>(engine, [&](SceneEngine* e) {
    if (name == nullptr || name[0] == '\0') return;
    e->textSqueezeRequests.push_back({name, minimumScale});
  });
}

// Drops the requests only. Squeezes already resolved stay active, and the report stays readable,
// until resolveTextSqueezes next runs.
ULVOSCENE_API void UlvoScene_ClearTextSqueezes(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::ClearTextSqueezes>(engine, [](SceneEngine* e) { e->textSqueezeRequests.clear(); });
}

// The answer -1 means that no active squeeze has this name, which includes requests that failed to
// resolve. If a name was requested twice, the first one found answers.
ULVOSCENE_API float UlvoScene_TextSqueezeFactor(UlvoSceneEngine* engine, const char* name) {
  return ulvo::exportFrame<ExportId::TextSqueezeFactor>(engine, [&](SceneEngine* e) -> float {
    if (name == nullptr) return -1.0f;
    for (const ulvo::TextSqueeze& squeeze : e->textSqueezes)
      if (squeeze.name == name) return squeeze.factor;
    return -1.0f;
  });
}

// Like the other string exports: the size with its NUL, copied only when the
// buffer holds it.
ULVOSCENE_API int32_t UlvoScene_TextSqueezeReport(UlvoSceneEngine* engine, char* text, int32_t capacity) {
  return ulvo::exportFrame<ExportId::TextSqueezeReport>(engine, [&](SceneEngine* e) -> int32_t {
    const size_t needed = e->textSqueezeReport.size() + 1;
    // Keeps the casts below within range. Since the needed size is at least 1, a zero or negative
    // capacity never passes the comparison that follows.
    if (needed > INT32_MAX) return 0;
    if (text != nullptr && capacity >= static_cast<int32_t>(needed))
      std::memcpy(text, e->textSqueezeReport.c_str(), needed);
    return static_cast<int32_t>(needed);
  });
}

ULVOSCENE_API int32_t UlvoScene_TextNaturalSize(UlvoSceneEngine* engine, uint32_t objectIndex, float* width,
                                                float* height) {
  return ulvo::exportFrame<ExportId::TextNaturalSize>(engine, [&](SceneEngine* e) -> int32_t {
    if (e->artboard == nullptr || width == nullptr || height == nullptr) return 0;
    const auto& objects = e->artboard->objects();
    // The index counts all objects of the artboard, so range, null and type are checked before the
    // static cast relies on them.
    if (objectIndex >= objects.size() || objects[objectIndex] == nullptr || !objects[objectIndex]->is<rive::Text>())
      return 0;
    const auto* text = static_cast<const rive::Text*>(objects[objectIndex]);
    // A paragraph spacing that is not finite counts as 0, so it cannot spoil the height. The width
    // is measured with the text's own origin value, the height with origin value 0 plus this
    // spacing.
    const float spacing = std::isfinite(text->paragraphSpacing()) ? text->paragraphSpacing() : 0.0f;
    *width = text->naturalSize(text->originValue()).x;
    *height = spacing + text->naturalSize(0).y;
    return 1;
  });
}

ULVOSCENE_API uint32_t UlvoScene_TextOutlines(UlvoSceneEngine* engine, uint32_t fontAssetIndex, const char* text,
                                              float size, float* floats, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::TextOutlines>(engine, [&](SceneEngine* e) -> uint32_t {
    if (e->file == nullptr || text == nullptr) return 0;
    const auto& assets = e->file->assets();
    // The index runs over all assets of the file, not over its fonts alone; an image's index, for
    // example, answers 0.
    if (fontAssetIndex >= assets.size() || !assets[fontAssetIndex]->is<rive::FontAsset>()) return 0;
    rive::Font* font = static_cast<rive::FontAsset*>(assets[fontAssetIndex])->font();
    const std::vector<float> outlines = ulvo::textOutlines(font, text, size);
    if (outlines.size() > UINT32_MAX) return 0;
    const auto count = static_cast<uint32_t>(outlines.size());
    // Copied whole or not at all. The count is returned either way, so a caller can ask with null
    // first and then pass a buffer of that many floats.
    if (floats != nullptr && capacity >= count && count > 0)
      std::memcpy(floats, outlines.data(), count * sizeof(float));
    return count;
  });
}

}  // extern "C"
