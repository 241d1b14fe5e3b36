// A text's runs for the items of a bound view-model list, the styles those
// runs take from their items, and the on-demand styles the text owns for
// items whose artboard value names a style artboard.
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/text/text.hpp"
#include "rive/text/shared_text_style.hpp"
#include "rive/text/text_style_global.hpp"
#include "rive/text/text_style_on_demand.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/text/text_value_run.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/viewmodel/view_model_property.hpp"
#include <algorithm>

namespace rive {
namespace {
// Symbols of view-model properties that an item's run reads.
constexpr uint32_t kSymbolStyleName = 13;
constexpr uint32_t kSymbolRunText = 14;
constexpr uint32_t kSymbolStyleArtboard = 17;

// The first value with the symbol decides: if its type differs, the result is null and the search
// does not go on. The type check is what makes the callers' static_casts valid.
ViewModelInstanceValue* valueWithSymbol(const ViewModelInstance* instance, uint32_t symbol, uint16_t type) {
  if (instance == nullptr) return nullptr;
  for (ViewModelInstanceValue* value : instance->values())
    if (value->viewModelProperty() != nullptr && value->viewModelProperty()->property875() == symbol)
      return value->typeKey() == type ? value : nullptr;
  return nullptr;
}
}  // namespace

// One list item's run, and the item's values that drive its style and text.
class Text::ListItemRun : public ViewModelInstanceValueDelegate {
 public:
  explicit ListItemRun(Text* text) : m_text(text), m_run(std::make_unique<TextValueRun>()) {
    m_run->overrideText(text);
  }
  // The values hold this object's address as their delegate, so it must sign off before it goes.
  // For the same reason records are not copied.
  ~ListItemRun() override { unwatch(); }
  ListItemRun(const ListItemRun&) = delete;
  ListItemRun& operator=(const ListItemRun&) = delete;

  TextValueRun* run() const { return m_run.get(); }
  ViewModelInstance* item() const { return m_item.get(); }

  void bind(rcp<ViewModelInstance> item) {
    if (item.get() == m_item.get()) return;
    // Must come before m_item changes: the watched values belong to the old item, which may be
    // freed once its reference is dropped.
    unwatch();
    m_item = std::move(item);
    // The slots are fixed: 0 is the style name, 1 the style artboard, 2 the run's text, which
    // apply() reads by index. A slot is null when the item has no such value.
    m_watched[0] = valueWithSymbol(m_item.get(), kSymbolStyleName, ViewModelInstanceString::TypeKey);
    m_watched[1] = valueWithSymbol(m_item.get(), kSymbolStyleArtboard, ViewModelInstanceArtboard::TypeKey);
    m_watched[2] = valueWithSymbol(m_item.get(), kSymbolRunText, ViewModelInstanceString::TypeKey);
    for (ViewModelInstanceValue* value : m_watched)
      if (value != nullptr) value->addDelegate(this);
    apply();
  }

  // The item's style and text, as its values say now.
  void apply() {
    // The style is worked out anew each time, so a changed name or artboard value takes effect
    // here. A null result is handed on as well.
    m_run->overrideStyle(m_text->styleForViewModel(m_item.get()));
    if (m_watched[2] != nullptr) m_run->text(static_cast<ViewModelInstanceString*>(m_watched[2])->propertyValue());
  }

  // Any of the three watched values leads here. A new text or style changes the glyphs, so the
  // text has to be shaped again.
  void valueChanged() override {
    apply();
    m_text->markShapeDirty();
  }

 private:
  void unwatch() {
    // Iterates by reference so that the slots themselves are cleared, which makes a second call
    // harmless.
    for (ViewModelInstanceValue*& value : m_watched) {
      if (value != nullptr) value->removeDelegate(this);
      value = nullptr;
    }
  }

  Text* m_text;
  std::unique_ptr<TextValueRun> m_run;
  // Keeps the item alive, and with it the values that m_watched points at without owning.
  rcp<ViewModelInstance> m_item;
  ViewModelInstanceValue* m_watched[3] = {};
};

Text::Text() = default;

// Users go before what they use: m_runs points at runs owned by the list records, and those runs
// may point at styles owned by m_onDemand.
Text::~Text() {
  m_runs.clear();
  while (!m_listItems.empty()) m_listItems.pop_back();
  m_onDemand.clear();
}

// The text's own file comes first, then that of its artboard; the result is null when there is
// neither.
const File* Text::styleFile() const {
  return file() != nullptr ? file() : artboard() != nullptr ? artboard()->file() : nullptr;
}

// List runs follow the text's own runs in m_runs and are rebuilt on each call. Records are reused
// by position, so an item that keeps its place keeps its run and its delegates.
void Text::updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) {
  // Cuts the list's runs off first, so m_runs holds no pointer to a record that is dropped further
  // down.
  m_runs.resize(m_ownRunCount);
  // Shaping numbers runs in 16 bits.
  const size_t limit = kMaxRuns - std::min(kMaxRuns, m_ownRunCount);
  size_t count = 0;
  for (const rcp<ViewModelInstanceListItem>& item : items) {
    if (count == limit) break;
    // Items without a view-model instance take up no record, so a record's index counts usable
    // items and may differ from the index in the list.
    if (item == nullptr || item->viewModelInstance() == nullptr) continue;
    if (count == m_listItems.size()) m_listItems.push_back(std::make_unique<ListItemRun>(this));
    m_listItems[count]->bind(ref_rcp(item->viewModelInstance()));
    m_runs.push_back(m_listItems[count]->run());
    count++;
  }
  while (m_listItems.size() > count) m_listItems.pop_back();
  // Has to wait until all records are bound, because a style's use is judged by the runs' current
  // styles.
  releaseUnusedOnDemandStyles();
  markShapeDirty();
}

// Picks a style in falling order: the on-demand style for the item's artboard value, a child style
// with the item's style name, the first child that is exactly a TextStylePaint, then any child
// style.
TextStyleReference* Text::styleForViewModel(ViewModelInstance* instance) {
  if (instance == nullptr) return nullptr;
  ViewModelInstanceValue* styleArtboard =
      valueWithSymbol(instance, kSymbolStyleArtboard, ViewModelInstanceArtboard::TypeKey);
  ViewModelInstanceValue* styleName = valueWithSymbol(instance, kSymbolStyleName, ViewModelInstanceString::TypeKey);
  if (styleArtboard != nullptr)
    if (TextStyleReference* style = makeOnDemandStyle(static_cast<ViewModelInstanceArtboard*>(styleArtboard), instance))
      return style;
  // An item with neither property asks for no style and gets null. One that has a property which
  // leads nowhere still falls through to the defaults below.
  if (styleArtboard == nullptr && styleName == nullptr) return nullptr;
  if (styleName != nullptr) {
    const std::string& name = static_cast<ViewModelInstanceString*>(styleName)->propertyValue();
    for (Component* child : children())
      if (child->is<TextStyleReference>() && child->name() == name) return static_cast<TextStyleReference*>(child);
  }
  // Comparing type keys leaves out derived types, which the is<> test in the last loop lets in.
  for (Component* child : children())
    if (child->typeKey() == TextStylePaint::TypeKey) return static_cast<TextStyleReference*>(child);
  for (Component* child : children())
    if (child->is<TextStyleReference>()) return static_cast<TextStyleReference*>(child);
  return nullptr;
}

// Finds or makes the style for an artboard value. Null means the value leads to no usable style,
// and styleForViewModel then goes on to its other choices.
TextStyleReference* Text::makeOnDemandStyle(const ViewModelInstanceArtboard* value, ViewModelInstance* instance) {
  const File* file = styleFile();
  if (value == nullptr || file == nullptr || value->propertyValue() == 0xFFFFFFFF) return nullptr;
  const Artboard* source = file->artboard(value->propertyValue());
  if (source == nullptr) return nullptr;
  bool hasStyle = false;
  // A paint style counts only when its parent is the artboard itself; one nested deeper does not
  // make this a style artboard.
  for (const Core* object : source->objects())
    if (object != nullptr && object->is<TextStylePaint>() && static_cast<const Component*>(object)->parent() == source)
      hasStyle = true;
  if (!hasStyle) return nullptr;
  // Items share one style unless the style artboard's machine plays for each.
  const StyleArtboardFlags flags = file->sharedTextStyles()->flagsFor(source);
  // This is half of the lookup key. With a null item, runs naming the same artboard find one
  // style; with a live machine, ten items get ten styles, each with its own state.
  ViewModelInstance* item = flags.liveStateMachine ? instance : nullptr;
  // The artboard values here carry no view-model instance of their own: a
  // global style of the text for the same artboard serves, or lends its
  // instance's values.
  rcp<ViewModelInstance> linkSource;
  for (Component* child : children())
    if (child->is<TextStyleGlobal>() && static_cast<TextStyleGlobal*>(child)->referencedArtboard() == source) {
      // With sharing, the child style itself is the answer. Otherwise it only lends its view-model
      // instance to the item's own style made below.
      if (item == nullptr) return static_cast<TextStyleGlobal*>(child);
      linkSource = static_cast<TextStyleGlobal*>(child)->styleInstanceViewModel();
      break;
    }
  // Without this search each call, for instance on every value change, would add another style for
  // the same artboard and item.
  for (const auto& style : m_onDemand)
    if (style->styleArtboard() == source && style->styleViewModel() == nullptr && style->item() == item)
      return style.get();
  Artboard* host = artboard();
  m_onDemand.push_back(std::make_unique<TextStyleOnDemand>(
      source, nullptr, file, host != nullptr ? host->factory() : nullptr,
      host != nullptr ? host->dataContext() : nullptr, this, ref_rcp(item), std::move(linkSource)));
  // The style is held by unique_ptr, so this pointer stays valid when m_onDemand grows. It ends
  // when releaseUnusedOnDemandStyles drops the style.
  return m_onDemand.back().get();
}

void Text::restyleViewModelRuns() {
  // All runs get their new style before anything is released, so a style that merely passes from
  // one item to another survives.
  for (const auto& record : m_listItems) record->run()->overrideStyle(styleForViewModel(record->item()));
  releaseUnusedOnDemandStyles();
  markShapeDirty();
}

void Text::invalidateStyles() {
  // What was placed points at paint styles that are going.
  m_paths.clear();
  // All three lists are emptied together, and marking the shape dirty gets them filled again.
  m_colorGlyphs.clear();
  m_backgrounds.clear();
  markShapeDirty();
}

// Drops the on-demand styles that no list run refers to any longer. Run styles must be up to date
// before the call.
void Text::releaseUnusedOnDemandStyles() {
  if (m_onDemand.empty()) return;
  auto used = [&](const TextStyleOnDemand* style) {
    for (const auto& record : m_listItems)
      if (record->run()->styleReference() == style) return true;
    return false;
  };
  // When every style is in use, this leaves early and the placed paths are kept.
  if (std::all_of(m_onDemand.begin(), m_onDemand.end(), [&](const auto& style) { return used(style.get()); })) return;
  // Must precede the erase, since the placed paths may still point into the styles about to be
  // destroyed.
  invalidateStyles();
  m_onDemand.erase(
      std::remove_if(m_onDemand.begin(), m_onDemand.end(), [&](const auto& style) { return !used(style.get()); }),
      m_onDemand.end());
}

// Tells each style, child or on-demand, which item's view-model instance hosts it. On an artboard
// that is not an instance, the request is dropped.
void Text::bindStyleInstances() {
  m_bindStyleInstances = false;
  if (artboard() == nullptr || !artboard()->isInstance()) return;
  // A style gets the item's instance of the one run that uses it.
  auto hostOf = [&](const TextStyleReference* style) -> rcp<ViewModelInstance> {
    ViewModelInstance* found = nullptr;
    int uses = 0;
    for (const auto& record : m_listItems)
      if (record->run()->styleReference() == style && uses++ == 0) found = record->item();
    // A style used by two or more list runs has no single host and gets null, as does an unused
    // one. Null is passed on too, so a host set earlier does not linger once a second run shares
    // the style.
    return uses == 1 ? ref_rcp(found) : nullptr;
  };
  for (Component* child : children())
    if (child->is<TextStyleReference>())
      static_cast<TextStyleReference*>(child)->setHostViewModelInstance(
          hostOf(static_cast<TextStyleReference*>(child)));
  for (const auto& style : m_onDemand) style->setHostViewModelInstance(hostOf(style.get()));
}

// Covers the text's own runs and the list's alike, as both are in m_runs. Runs without a style are
// passed over.
void Text::markListeningRuns() {
  m_markListeningRuns = false;
  if (artboard() == nullptr || !artboard()->isInstance()) return;
  // A run that becomes a hit target shapes the text again, to collect its
  // glyph rectangles.
  for (TextValueRun* run : m_runs)
    if (const TextStyleReference* style = run->styleReference(); style != nullptr && style->hasPointerListeners())
      run->setIsHitTarget(true);
}

bool Text::stylesNeedPointerEvents() const {
  for (const Component* child : children())
    if (child->is<TextStyleReference>() && static_cast<const TextStyleReference*>(child)->hasPointerListeners())
      return true;
  // The shared styles belong to the file, so a listener on one of them gives true even if this
  // text does not use that style.
  const File* file = styleFile();
  return file != nullptr && file->sharedTextStyles() != nullptr &&
         file->sharedTextStyles()->anyStyleHasPointerListeners();
}

// Appends to out without clearing it, and leaves out styles that have no listener machine.
void Text::styleListenerMachines(std::vector<StateMachineInstance*>& out) const {
  for (const Component* child : children())
    if (child->is<TextStyleReference>())
      if (StateMachineInstance* machine = static_cast<const TextStyleReference*>(child)->listenerStateMachine())
        out.push_back(machine);
  for (const auto& style : m_onDemand)
    if (StateMachineInstance* machine = style->listenerStateMachine()) out.push_back(machine);
}

bool Text::advanceComponent(float elapsedSeconds, int flags) {
  // Hosts are bound before the styles advance, so that this step already runs with the right
  // instances.
  if (m_bindStyleInstances) bindStyleInstances();
  bool moved = false, hadWork = false;
  // The |= matters: a short-circuiting || would stop advancing the remaining styles once one had
  // moved. Movement is returned to the caller, while hadWork leads to a new shaping.
  for (const auto& style : m_onDemand) moved |= style->advance(elapsedSeconds, flags, hadWork);
  if (hadWork) markShapeDirty();
  return moved;
}

// The lowest state among the on-demand styles wins, starting from 2, which is also the answer when
// there are none. Zero is returned at once.
int Text::advanceState() const {
  int state = 2;
  for (const auto& style : m_onDemand) {
    const int own = style->advanceState();
    if (own == 0) return 0;
    state = std::min(state, own);
  }
  return state;
}

// The text owns its on-demand styles, so changes to the host's data context are passed to them
// from here and the two methods below.
void Text::setHostDataContext(const DataContext* context) {
  for (const auto& style : m_onDemand) style->setHostDataContext(context);
}

void Text::rebindHostDataContext() {
  for (const auto& style : m_onDemand) style->rebindHostDataContext();
}

void Text::updateHostDataBinds() {
  for (const auto& style : m_onDemand) style->updateHostDataBinds();
}
}  // namespace rive
