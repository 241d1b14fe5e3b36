// Text squeeze: refusal reasons, set-up and the squeeze factor.
#include "text_squeeze.h"

#include <algorithm>
#include <cmath>

#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/artboard.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style.hpp"
#include "rive/text/text_value_run.hpp"

namespace ulvo {
namespace {
// These are the property and type keys that whyNot and parentLayoutSizes compare with the keys an
// artboard's animations and data bindings report.
constexpr uint16_t kScaleX = 16, kSizing = 284, kWidth = 285, kOrigin = 377, kTrim = 1026;
constexpr uint16_t kSoloType = 147, kLayoutComponentType = 409, kArtboardType = 1;

// Walks up from the text, passing through solos. The first ancestor of another kind decides, so a
// text in a solo in a layout component counts as sized by the layout.
bool parentLayoutSizes(const rive::Text* text) {
  for (const rive::ContainerComponent* p = text->parent(); p != nullptr; p = p->parent()) {
    // This test must come before the layout one: rive's Artboard is itself a kind of layout
    // component, and would otherwise count as a sizing parent.
    if (p->is<rive::Artboard>() || p->typeKey() == kArtboardType) return false;
    if (p->isTypeOf(kSoloType)) continue;
    // A layout component sizes what it holds.
    return p->isTypeOf(kLayoutComponentType);
  }
  return false;
}
}  // namespace

const char* TextSqueeze::whyNot(rive::Text* text, rive::Artboard* artboard) {
  if (text == nullptr) return "no such text";
  if (text->effectiveSizing() != rive::TextSizing::fixed) return "its box is not a fixed size";
  if (text->wrapValue() != 1) return "it wraps (squeeze is for one line)";
  if (text->overflowValue() != 4) return "its overflow is not Fit";
  if (text->hasLayoutParticipant() || parentLayoutSizes(text)) return "a parent layout sizes it";
  // Without an artboard there are no animations or bindings to look through, and the checks on the
  // text alone decide.
  if (artboard == nullptr) return nullptr;
  for (size_t i = 0; i < artboard->animationCount(); i++) {
    const rive::LinearAnimation* animation = artboard->animation(i);
    for (const rive::KeyedObject* keyed : animation->keyedObjects()) {
      // Keyed objects name their target by id, so the id is resolved and the pointers compared. A
      // key on width or scaleX would fight with what apply writes there.
      if (artboard->resolve(keyed->objectId()) != text) continue;
      for (const rive::KeyedProperty* property : keyed->keyedProperties())
        if (property->propertyKey() == kWidth || property->propertyKey() == kScaleX)
          return "an animation keys its width or scaleX";
    }
  }
  for (const rive::DataBind* bind : artboard->dataBinds()) {
    if (bind->target() != text) continue;
    const uint32_t key = bind->propertyKey();
    if (key == kWidth || key == kScaleX) return "a data binding sets its width or scaleX";
    // Width and scaleX are refused for every binding, but these three just for bindings with one
    // of the two lowest flag bits set.
    if ((key == kSizing || key == kOrigin || key == kTrim) && (bind->flags() & 3) != 0)
      return "a data binding writes its sizing, trim or origin back (squeeze sets them while it measures)";
  }
  return nullptr;
}

const char* TextSqueeze::setUp(rive::Text* target, rive::Artboard* artboard, float minimum) {
  // A refusal returns before anything is changed, so an earlier set-up stays in force.
  if (const char* reason = whyNot(target, artboard)) return reason;
  // The reset below would clear the name too, so it is moved out first and put back. The reset
  // also clears `measured`, which makes the next apply measure.
  std::string kept = std::move(name);
  *this = TextSqueeze();
  name = std::move(kept);
  minimumScale = minimum;
  text = target;
  // Width and scale must be the unsqueezed ones at this moment: apply overwrites both on the text
  // and computes every later squeeze from these two copies.
  boxWidth = target->width();
  baseScaleX = target->scaleX();
  return nullptr;
}

bool TextSqueeze::apply(bool force) {
  if (text == nullptr) return false;
  std::vector<std::string> texts;
  std::vector<RunStyle> styles;
  for (const rive::TextValueRun* run : text->runs()) {
    texts.push_back(run->text());
    rive::TextStyle* style = run->style();
    styles.push_back(style ? RunStyle{style, style->font(), style->fontSize(), style->letterSpacing()} : RunStyle{});
  }
  // `measured` tells a first call from a text without runs, whose empty lists would compare equal.
  // A change outside the compared fields, such as the box height, needs `force`.
  if (!force && measured && texts == savedTexts && styles == savedStyles) return false;
  savedTexts = std::move(texts);
  savedStyles = std::move(styles);
  measured = true;

  float w = text->naturalSize(text->originValue()).x;
  if (w > boxWidth) {
    const float boxHeight = text->height();
    const float spacing = std::isfinite(text->paragraphSpacing()) ? text->paragraphSpacing() : 0.0f;
    const float h0 = text->naturalSize(0).y;
    // Estimates how far Fit will shrink the text for lack of height. Without baseline fitting, a
    // box 30 high and a need of 40 give f = 0.75, so a width of 200 counts as 150.
    float need = h0 + spacing, base = 0, f = 1;
    if (boxHeight < need) {
      if (text->fitFromBaseline() || text->originValue() == 1) {
        const float h1 = text->naturalSize(1).y;
        if (text->originValue() == 1) need = h1 + spacing;
        if (text->fitFromBaseline()) base = h0 - h1;
      }
      // The first two tests keep the divisor above zero; a box lower than `base` gives 0 instead
      // of a negative factor.
      f = boxHeight >= need || base >= need ? 1.0f : std::max((boxHeight - base) / (need - base), 0.0f);
    }
    w *= f;
  }
  float d = 1;
  // With a box of 100, a width of 150 and a minimum of 0.7, 100 / 150 = 0.667 is raised to 0.7.
  // The minimum itself is held between 0.01 and 1.
  if (boxWidth > 0 && w > boxWidth) d = std::max(std::min(1.0f, std::max(minimumScale, 0.01f)), boxWidth / w);
  // Widening the box by the same factor keeps its drawn width: 100 / 0.7 = 142.9, times 0.7 is 100
  // again. With d = 1 the original width and scale return.
  const float newWidth = boxWidth / d, newScale = d * baseScaleX;
  factor = d;
  if (text->width() == newWidth && text->scaleX() == newScale) return false;
  if (text->width() != newWidth) text->width(newWidth);
  if (text->scaleX() != newScale) text->scaleX(newScale);
  return true;
}

rive::Text* findTextByPath(rive::Artboard* artboard, const std::string& path) {
  if (artboard == nullptr || path.empty()) return nullptr;
  // For "card/title" the first nested artboard named "card" that has an instance is searched for
  // "title". Its answer is final, even when null; later ones of the same name are not tried.
  const size_t slash = path.find('/');
  if (slash != std::string::npos) {
    const std::string head = path.substr(0, slash);
    for (rive::Core* object : artboard->objects()) {
      if (object == nullptr || !object->is<rive::NestedArtboard>()) continue;
      auto* nested = static_cast<rive::NestedArtboard*>(object);
      if (nested->name() == head && nested->artboardInstance() != nullptr)
        return findTextByPath(nested->artboardInstance(), path.substr(slash + 1));
    }
    return nullptr;
  }
  for (rive::Core* object : artboard->objects())
    if (object != nullptr && object->is<rive::Text>() && static_cast<rive::Text*>(object)->name() == path)
      return static_cast<rive::Text*>(object);
  return nullptr;
}

}  // namespace ulvo
