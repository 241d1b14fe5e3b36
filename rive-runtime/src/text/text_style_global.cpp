// Global text styles: the style artboard shared through the file's cache or
// instanced for each reference in an artboard instance, advanced with its
// host and bound under the host's data context.
#include "rive/text/text_style_global.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_input.hpp"
#include "rive/text/text_style_instance.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace rive {
namespace {
// Maps an instance to the artboard it was made from, so that artboards can be compared by pointer.
const Artboard* sourceOf(const Artboard* artboard) {
  return artboard != nullptr && artboard->isInstance() ? static_cast<const ArtboardInstance*>(artboard)->source()
                                                       : artboard;
}
}  // namespace

TextStyleGlobal::TextStyleGlobal() = default;

TextStyleGlobal::~TextStyleGlobal() {
  // The instance was handed this object, so it is released while the other members still exist.
  m_instance.reset();
  m_shared.reset();
}

const File* TextStyleGlobal::ownFile() const {
  return file() != nullptr ? file() : artboard() != nullptr ? artboard()->file() : nullptr;
}

StatusCode TextStyleGlobal::onAddedClean(CoreContext* context) {
  const StatusCode code = TextStyleGlobalBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // Only artboard instances build a style; a source artboard keeps just the reference.
  if (artboard() != nullptr && artboard()->isInstance() && m_referencedArtboard != nullptr)
    instantiate(m_referencedArtboard, nullptr);
  return StatusCode::Ok;
}

// Drops the current style, then picks a shared or an own instance of source. The early returns
// leave m_paintStyle null, and paintStyle() then falls back to the referenced artboard.
void TextStyleGlobal::instantiate(const Artboard* source, rcp<ViewModelInstance> explicitInstance) {
  // The text drops the glyphs it placed for the old paint style, which
  // may go with its instance.
  if (m_instantiated != nullptr) {
    if (parent() != nullptr && parent()->is<Text>())
      static_cast<Text*>(parent())->invalidateStyles();
    else
      markTextShapeDirty(parent());
  }
  m_paintStyle = nullptr;
  m_instance.reset();
  m_shared.reset();
  m_instantiated = nullptr;
  m_flags = StyleArtboardFlags();
  m_explicit = std::move(explicitInstance);
  if (source == nullptr || artboard() == nullptr || !artboard()->isInstance()) return;
  // A style artboard naming its host paints with the host's own style.
  if (source == sourceOf(artboard()) || firstTextStylePaint(source) == nullptr) return;

  Factory* factory = artboard()->factory();
  const File* file = ownFile();
  // Set before the style is built, so the next call tells the text to drop its glyphs whichever
  // branch is taken below.
  m_instantiated = source;
  SharedTextStyleCache* cache = file != nullptr ? file->sharedTextStyles() : nullptr;
  m_flags = cache != nullptr ? cache->flagsFor(source) : analyzeStyleArtboard(source, file);
  Component* text = parent() != nullptr && (parent()->is<Text>() || parent()->is<TextInput>()) ? parent() : nullptr;
  // Sharing needs a style that does not depend on its host, no explicit view model, and a text or
  // text input to acquire it for. An empty handle falls through to an own instance.
  if (m_explicit == nullptr && m_flags.shareable && cache != nullptr && text != nullptr) {
    m_shared = cache->acquire(source, factory, text);
    if (m_shared) {
      m_paintStyle = m_shared.style()->paintStyle();
      return;
    }
  }
  rcp<ViewModelInstance> viewModel = m_explicit;
  if (viewModel == nullptr && file != nullptr) viewModel = file->createDefaultViewModelInstanceForArtboard(source);
  const Text* listenerText =
      m_flags.pointerListeners && parent() != nullptr && parent()->is<Text>() ? static_cast<Text*>(parent()) : nullptr;
  m_instance = std::make_unique<TextStyleInstance>(source, factory, std::move(viewModel), m_flags.needsDataContext,
                                                   parent(), listenerText, this);
  m_paintStyle = m_instance->paintStyle();
  if (m_paintStyle == nullptr) return;
  // Order matters: the host's view model and context go in first, then the binds write their
  // values, then the components update from them, so the style is current when this returns.
  m_instance->setHostViewModelInstance(m_hostViewModel);
  m_instance->bindDataContext(m_hostContext, false);
  m_instance->artboard()->updateDataBinds();
  m_instance->artboard()->updateComponents();
}

// Switches the style to the artboard the value names. A value of 0xFFFFFFFF selects the referenced
// artboard; a candidate that is missing, is already shown around this host or holds no style paint
// leaves the current style in place.
void TextStyleGlobal::updateArtboard(const ViewModelInstanceArtboard* value) {
  if (value == nullptr || artboard() == nullptr || !artboard()->isInstance()) return;
  const bool fallback = value->propertyValue() == 0xFFFFFFFF;
  const File* file = ownFile();
  const Artboard* candidate = fallback          ? m_referencedArtboard
                              : file != nullptr ? file->artboard(value->propertyValue())
                                                : nullptr;
  if (candidate == nullptr || artboard()->isShownBy(candidate) || firstTextStylePaint(candidate) == nullptr) return;
  // The value carries no view-model instance of its own here.
  if (m_paintStyle != nullptr && candidate == m_instantiated && m_explicit == nullptr) return;
  instantiate(candidate, nullptr);
  addDirt(ComponentDirt::Components);
  if (parent() != nullptr && parent()->is<Text>())
    static_cast<Text*>(parent())->restyleViewModelRuns();
  else
    markTextShapeDirty(parent());
}

// The pointer belongs to the current instance or shared style, so it must not be kept across a
// call to instantiate().
TextStylePaint* TextStyleGlobal::paintStyle() {
  return m_paintStyle != nullptr ? m_paintStyle : firstTextStylePaint(m_referencedArtboard);
}

// A shared style leaves m_instance null and so reports no listeners.
bool TextStyleGlobal::hasPointerListeners() const { return m_instance != nullptr && m_flags.pointerListeners; }

StateMachineInstance* TextStyleGlobal::listenerStateMachine() const {
  return hasPointerListeners() ? m_instance->stateMachine() : nullptr;
}

void TextStyleGlobal::setHostViewModelInstance(rcp<ViewModelInstance> instance) {
  // Kept even while there is no instance, so that a later instantiate() can pass it on.
  m_hostViewModel = std::move(instance);
  if (m_instance != nullptr) m_instance->setHostViewModelInstance(m_hostViewModel);
}

bool TextStyleGlobal::advanceComponent(float elapsedSeconds, int flags) {
  return m_instance != nullptr && m_instance->advance(elapsedSeconds, flags);
}

int TextStyleGlobal::advanceState() const {
  return m_instance != nullptr ? m_instance->advanceState(m_explicit != nullptr) : 2;
}

void TextStyleGlobal::setHostDataContext(const DataContext* context) {
  // Held as a bare pointer and used again by the next instantiate(), so the context must stay
  // alive until another call replaces it.
  m_hostContext = context;
  if (m_instance == nullptr) return;
  m_instance->bindDataContext(context, false);
  // Binding alone is not enough here: the update carries the new context's values into the style.
  m_instance->update();
}

void TextStyleGlobal::rebindHostDataContext() {
  if (m_instance != nullptr) m_instance->rebind();
}

void TextStyleGlobal::updateHostDataBinds() {
  if (m_instance != nullptr) m_instance->update();
}

// An own instance comes first, then the shared one, else null. The shared artboard may serve other
// texts too, so a change made through this pointer can show in them.
ArtboardInstance* TextStyleGlobal::styleInstance() const {
  if (m_instance != nullptr) return m_instance->artboard();
  return m_shared ? m_shared.style()->artboard() : nullptr;
}

StateMachineInstance* TextStyleGlobal::styleStateMachine() const {
  return m_instance != nullptr ? m_instance->stateMachine() : nullptr;
}

rcp<ViewModelInstance> TextStyleGlobal::styleInstanceViewModel() const {
  // Takes a new reference for the caller, as the instance goes on holding its own.
  return m_instance != nullptr ? ref_rcp(m_instance->viewModelInstance()) : nullptr;
}
}  // namespace rive
