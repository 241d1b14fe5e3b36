// On-demand styles: styles of list-item runs taken from the style artboard
// an item's artboard value names.
#include "rive/text/text_style_on_demand.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_instance.hpp"

namespace rive {
// Takes a shared style from the file's cache when it can, else builds an instance of its own. Only
// one of m_shared and m_instance ends up in use, and the methods below do nothing for a shared
// style.
TextStyleOnDemand::TextStyleOnDemand(const Artboard* styleArtboard, rcp<ViewModelInstance> styleViewModel,
                                     const File* file, Factory* factory, const DataContext* context, Text* text,
                                     rcp<ViewModelInstance> item, rcp<ViewModelInstance> linkSource)
    : m_styleArtboard(styleArtboard), m_styleViewModel(std::move(styleViewModel)), m_item(std::move(item)) {
  SharedTextStyleCache* cache = file != nullptr ? file->sharedTextStyles() : nullptr;
  m_flags = cache != nullptr ? cache->flagsFor(styleArtboard) : analyzeStyleArtboard(styleArtboard, nullptr);
  // A style given its own view model cannot be shared, since its values are particular to this
  // item. If acquire yields nothing, the code goes on to build an instance.
  if (cache != nullptr && m_styleViewModel == nullptr && m_flags.shareable) {
    m_shared = cache->acquire(styleArtboard, factory, text);
    if (m_shared) {
      m_paintStyle = m_shared.style()->paintStyle();
      return;
    }
  }
  rcp<ViewModelInstance> viewModel = m_styleViewModel;
  if (viewModel == nullptr && file != nullptr)
    viewModel = file->createDefaultViewModelInstanceForArtboard(styleArtboard);
  m_instance =
      std::make_unique<TextStyleInstance>(styleArtboard, factory, std::move(viewModel), m_flags.needsDataContext, text,
                                          m_flags.pointerListeners ? text : nullptr, this);
  m_paintStyle = m_instance->paintStyle();
  if (m_paintStyle == nullptr) return;
  // Linked before binding, so that the first bind already reads the item's values.
  m_instance->linkValues(std::move(linkSource));
  m_instance->bindDataContext(context, false);
  // Binds before components, so that the first shaping sees settled values. The text is not marked
  // for shaping here, unlike in update().
  m_instance->artboard()->updateDataBinds();
  m_instance->artboard()->updateComponents();
}

TextStyleOnDemand::~TextStyleOnDemand() {
  m_instance.reset();
  m_shared.reset();
}

bool TextStyleOnDemand::hasPointerListeners() const { return m_instance != nullptr && m_flags.pointerListeners; }

StateMachineInstance* TextStyleOnDemand::listenerStateMachine() const {
  return hasPointerListeners() ? m_instance->stateMachine() : nullptr;
}

void TextStyleOnDemand::setHostViewModelInstance(rcp<ViewModelInstance> instance) {
  if (m_instance != nullptr) m_instance->setHostViewModelInstance(std::move(instance));
}

// hadWork is only ever raised, so one flag can gather the answer over several styles.
bool TextStyleOnDemand::advance(float elapsedSeconds, int flags, bool& hadWork) {
  if (m_instance == nullptr || m_instance->artboard() == nullptr) return false;
  if (m_instance->artboard()->hasDirt(ComponentDirt::Components)) hadWork = true;
  return m_instance->advance(elapsedSeconds, flags);
}

// A shared style reports 2, the same as an instance with nothing pending.
int TextStyleOnDemand::advanceState() const {
  return m_instance != nullptr ? m_instance->advanceState(m_styleViewModel != nullptr) : 2;
}

// The bind may be skipped for an unchanged context, but update still runs and applies pending
// changes.
void TextStyleOnDemand::setHostDataContext(const DataContext* context) {
  if (m_instance == nullptr) return;
  m_instance->bindDataContext(context, false);
  m_instance->update();
}

void TextStyleOnDemand::rebindHostDataContext() {
  if (m_instance != nullptr) m_instance->rebind();
}

// The result is that of update: a linked value that changes without dirtying a component gives
// false.
bool TextStyleOnDemand::updateHostDataBinds() {
  if (m_instance == nullptr) return false;
  m_instance->syncValues();
  return m_instance->update();
}
}  // namespace rive
