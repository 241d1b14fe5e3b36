// Style instances: a style artboard instanced for one style reference, bound
// under its host's data context, with values linked in from another instance.
#include "rive/text/text_style_instance.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_artboard.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/viewmodel/view_model_property.hpp"

namespace rive {
namespace {
// Style artboards may hold texts with styles of their own; a chain that
// comes back to an artboard being instanced, or runs this deep, stops.
constexpr int kMaxStyleDepth = 4;
// Number of entries of `instancing` in use. Both are per thread, so a style instanced on one
// thread is not taken for part of another thread's chain.
thread_local int styleDepth = 0;
// Entries 0 to styleDepth - 1 are the source artboards whose instance() call is still running,
// outermost first. Entries above that are left over and not read.
thread_local const Artboard* instancing[kMaxStyleDepth] = {};

// Bits of a view-model property's flags: the value is kept in step with
// the instance it was linked from.
bool keepsInStep(const ViewModelInstanceValue* source, const ViewModelInstanceValue* target) {
  // The source's property decides; the target's is asked only when the source has none. With
  // neither, the flags count as 0 and the value is copied once without being linked.
  const ViewModelProperty* property =
      source->viewModelProperty() != nullptr ? source->viewModelProperty() : target->viewModelProperty();
  // Only the low two bits count, and both accepted results have bit 0 set: flags 5 give 1 and keep
  // in step, flags 6 give 2 and do not.
  const uint32_t flags = property != nullptr ? property->flags() & 3 : 0;
  return flags == 1 || flags == 3;
}
}  // namespace

// These numbers are the cases of copyViewModelValue and syncValues, so a new kind has to be added
// in all three places. Types not listed give 0, which linkValues skips.
int viewModelValueKind(const ViewModelInstanceValue* value) {
  switch (value != nullptr ? value->typeKey() : 0) {
    case ViewModelInstanceNumber::TypeKey:
      return 1;
    case ViewModelInstanceBoolean::TypeKey:
      return 2;
    case ViewModelInstanceString::TypeKey:
      return 3;
    case ViewModelInstanceColor::TypeKey:
      return 4;
    case ViewModelInstanceEnum::TypeKey:
      return 5;
    case ViewModelInstanceTrigger::TypeKey:
      return 6;
    case 566:  // list index: it carries no value of its own here
      return 7;
  }
  return 0;
}

// The casts are unchecked: source and target must both be of the type `kind` stands for.
// linkValues makes sure of it by comparing type keys before it pairs two values. Kinds without a
// case, such as 7, copy nothing.
void copyViewModelValue(int kind, const ViewModelInstanceValue* source, ViewModelInstanceValue* target) {
  // Each setter compares first, tells the value's delegates and the binds
  // on its value key; an equal value does nothing.
  switch (kind) {
    case 1:
      static_cast<ViewModelInstanceNumber*>(target)->propertyValue(
          static_cast<const ViewModelInstanceNumber*>(source)->propertyValue());
      break;
    case 2:
      static_cast<ViewModelInstanceBoolean*>(target)->propertyValue(
          static_cast<const ViewModelInstanceBoolean*>(source)->propertyValue());
      break;
    case 3:
      static_cast<ViewModelInstanceString*>(target)->propertyValue(
          static_cast<const ViewModelInstanceString*>(source)->propertyValue());
      break;
    case 4:
      static_cast<ViewModelInstanceColor*>(target)->propertyValue(
          static_cast<const ViewModelInstanceColor*>(source)->propertyValue());
      break;
    case 5:
      static_cast<ViewModelInstanceEnum*>(target)->propertyValue(
          static_cast<const ViewModelInstanceEnum*>(source)->propertyValue());
      break;
    case 6:
      static_cast<ViewModelInstanceTrigger*>(target)->propertyValue(
          static_cast<const ViewModelInstanceTrigger*>(source)->propertyValue());
      break;
  }
}

// Null comes back for a null source, for a chain already four deep, and for a cycle. If style A
// holds a text styled by B and B one styled by A, `instancing` is {A, B} when A is asked for
// again, so the inner request gets null and the chain ends.
std::unique_ptr<ArtboardInstance> instanceStyleArtboard(const Artboard* source, Factory* factory) {
  if (source == nullptr || styleDepth >= kMaxStyleDepth) return nullptr;
  for (int i = 0; i < styleDepth; i++)
    if (instancing[i] == source) return nullptr;
  // Entered before instance() runs, because that call can come back here for styles inside the
  // source, and taken off once it returns.
  instancing[styleDepth++] = source;
  std::unique_ptr<ArtboardInstance> instance = source->instance();
  styleDepth--;
  if (factory != nullptr && factory != instance->factory()) instance->factory(factory);
  return instance;
}

// Without a paint style the artboard is dropped and the object stays empty: binding, advance and
// update then return at once on the null artboard. Callers test paintStyle() to find out.
TextStyleInstance::TextStyleInstance(const Artboard* source, Factory* factory, rcp<ViewModelInstance> viewModel,
                                     bool needsDataContext, Component* notifiedText, const Text* listenerText,
                                     const TextStyleReference* style)
    : m_viewModel(std::move(viewModel)), m_text(notifiedText), m_needsDataContext(needsDataContext) {
  m_artboard = instanceStyleArtboard(source, factory);
  m_paintStyle = firstTextStylePaint(m_artboard.get());
  if (m_paintStyle == nullptr) {
    m_artboard.reset();
    return;
  }
  m_paintStyle->owner(this);
  // A negative index means no default machine, and advance then drives the artboard directly. The
  // machine's definition comes from the source, but it runs on the new instance.
  if (const int index = source->defaultStateMachineIndex(); index >= 0)
    m_machine =
        std::make_unique<StateMachineInstance>(source->stateMachine(static_cast<size_t>(index)), m_artboard.get());
  // Listeners are tied only when both are given; TextStyleOnDemand passes a null text for styles
  // without pointer listeners.
  if (m_machine != nullptr && listenerText != nullptr && style != nullptr)
    m_machine->tieListenersTo(listenerText, style);
}

TextStyleInstance::~TextStyleInstance() {
  // The links point into the values of m_source, so they go before it; the machine was built on
  // the artboard, so it goes before the artboard.
  m_links.clear();
  m_source = nullptr;
  m_machine.reset();
  m_artboard.reset();
}

// Starts from no links and pairs values by type key and property id. Each pair is copied once
// here, but only those kept in step stay linked: a number 5 on property 2 reaches the style either
// way, while a later 6 follows only through a link.
void TextStyleInstance::linkValues(rcp<ViewModelInstance> source) {
  m_links.clear();
  m_source = std::move(source);
  if (m_source == nullptr || m_viewModel == nullptr) return;
  for (ViewModelInstanceValue* value : m_source->values()) {
    const int kind = viewModelValueKind(value);
    if (kind == 0) continue;
    // The first value of the style's instance for the same property.
    ViewModelInstanceValue* target = nullptr;
    for (ViewModelInstanceValue* candidate : m_viewModel->values())
      if (candidate->typeKey() == value->typeKey() &&
          candidate->viewModelPropertyId() == value->viewModelPropertyId()) {
        target = candidate;
        break;
      }
    if (target == nullptr) continue;
    copyViewModelValue(kind, value, target);
    if (keepsInStep(value, target)) {
      ValueLink link;
      link.source = value;
      link.target = target;
      m_links.push_back(std::move(link));
    }
  }
  // Fills each link's remembered value from its source, so that the next call reports only changes
  // made after linking.
  syncValues();
}

// Compares each source with the value remembered from the last call, not with the target. If a
// source stays at 5 while something sets its target to 9, the 9 stands until the source moves, say
// to 6. Returns whether any link was copied.
bool TextStyleInstance::syncValues() {
  bool any = false;
  for (ValueLink& link : m_links) {
    bool changed = false;
    switch (viewModelValueKind(link.source)) {
      case 1: {
        const float value = static_cast<const ViewModelInstanceNumber*>(link.source)->propertyValue();
        changed = !(value == link.number);  // a NaN is always new
        link.number = value;
        break;
      }
      case 2: {
        const bool value = static_cast<const ViewModelInstanceBoolean*>(link.source)->propertyValue();
        changed = value != link.boolean;
        link.boolean = value;
        break;
      }
      case 3: {
        const std::string& value = static_cast<const ViewModelInstanceString*>(link.source)->propertyValue();
        changed = value != link.string;
        link.string = value;
        break;
      }
      case 4: {
        const uint32_t value = static_cast<const ViewModelInstanceColor*>(link.source)->propertyValue();
        changed = value != link.color;
        link.color = value;
        break;
      }
      case 5:
      // Enums and triggers share the integer slot; a link's source has one type, so the two do not
      // mix in it.
      case 6: {
        const uint32_t value = viewModelValueKind(link.source) == 5
                                   ? static_cast<const ViewModelInstanceEnum*>(link.source)->propertyValue()
                                   : static_cast<const ViewModelInstanceTrigger*>(link.source)->propertyValue();
        changed = value != link.integer;
        link.integer = value;
        break;
      }
    }
    if (!changed) continue;
    copyViewModelValue(viewModelValueKind(link.source), link.source, link.target);
    any = true;
  }
  return any;
}

void TextStyleInstance::bindDataContext(const DataContext* context, bool force) {
  if (m_artboard == nullptr) return;
  // The same context again is skipped, unless the caller forces it or the style needs the data
  // context; such a style is bound anew on each call.
  if (m_bound && !force && context == m_context && !m_needsDataContext) return;
  m_bound = true;
  m_context = context;
  // The host's own instance sits between the host's context and the style.
  std::unique_ptr<DataContext> hostContext =
      m_host != nullptr ? std::make_unique<DataContext>(m_host, context) : nullptr;
  const DataContext* parent = hostContext != nullptr ? hostContext.get() : context;
  // Without an instance or a parent this unbinds, so that no context the
  // host has let go of stays behind.
  m_artboard->bindViewModelInstance(m_viewModel, parent);
  // Keeps the context alive beyond this call, since the artboard was handed a pointer to it. The
  // previous one is freed only now, after the artboard has been given its replacement.
  m_hostContext = std::move(hostContext);
  // Must follow the artboard's bind, which sets the context that the machine takes over here.
  if (m_machine != nullptr) m_machine->dataContext(m_artboard->dataContext());
}

// Binds again under the remembered context, which must still be alive. The force flag gets past
// the check for an unchanged context.
void TextStyleInstance::rebind() {
  if (m_needsDataContext) bindDataContext(m_context, true);
}

// Before the first bind the instance is only stored, and bindDataContext picks it up later. After
// it, the bind has to be forced, as m_context itself has not changed.
void TextStyleInstance::setHostViewModelInstance(rcp<ViewModelInstance> instance) {
  if (instance.get() == m_host.get()) return;
  m_host = std::move(instance);
  if (!m_bound) return;
  bindDataContext(m_context, true);
  update();
}

// Linked values come first, so that the machine and the binds of this frame see them. The result
// tells only whether the machine or artboard moved, not whether the text was marked for shaping.
bool TextStyleInstance::advance(float elapsedSeconds, int flags) {
  if (m_artboard == nullptr) return false;
  syncValues();
  // The machine applies its layers and advances the artboard itself.
  bool moved = false;
  // The machine runs only when bit 0 is set. Otherwise the artboard advances with bit 2 taken out
  // of the flags: 6 becomes 2.
  if (m_machine != nullptr && (flags & 1) != 0)
    moved = m_machine->advance(elapsedSeconds);
  else
    moved = m_artboard->advance(elapsedSeconds, flags & ~4);
  m_artboard->updateDataBinds();
  // The binds just updated can leave components dirty even after the machine has advanced the
  // artboard, so they are settled before the text is told to shape again.
  if (m_artboard->hasDirt(ComponentDirt::Components)) {
    m_artboard->updateComponents();
    markTextShapeDirty(m_text);
  }
  return moved;
}

// Settles binds and components without moving time. Links are not read here; a caller that wants
// them calls syncValues first. True means that components were updated and the text was marked.
bool TextStyleInstance::update() {
  if (m_artboard == nullptr) return false;
  m_artboard->updateDataBinds();
  if (!m_artboard->hasDirt(ComponentDirt::Components)) return false;
  m_artboard->updateComponents();
  markTextShapeDirty(m_text);
  return true;
}

// Gives 0 for an explicit instance, a machine or a style needing the data context, whatever the
// dirt. Of the rest, 1 means components wait for an update and 2 that nothing is pending, which
// includes an empty instance.
int TextStyleInstance::advanceState(bool explicitInstance) const {
  if (explicitInstance || m_machine != nullptr || m_needsDataContext) return 0;
  return m_artboard != nullptr && m_artboard->hasDirt(ComponentDirt::Components) ? 1 : 2;
}

void TextStyleInstance::styleChanged() { markTextShapeDirty(m_text); }
}  // namespace rive
