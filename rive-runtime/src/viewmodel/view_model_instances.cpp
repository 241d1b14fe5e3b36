// View-model instances and their values, and the document's builders: fresh
// instances built value by value within an instance budget and a nesting
// path, copies of stored instances, and lookups by index and name.
#include "rive/artboard.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/viewmodel/view_model_property.hpp"
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace rive {
ViewModelInstance::ViewModelInstance() = default;
ViewModelInstance::~ViewModelInstance() = default;

// m_values is the list the lookups and walks read, m_ownedValues holds the lifetime. Moving the
// unique_ptr does not move the value, so the raw pointer stays good.
void ViewModelInstance::adoptValue(std::unique_ptr<ViewModelInstanceValue> value) {
  m_values.push_back(value.get());
  m_ownedValues.push_back(std::move(value));
}

// The bind is only stored; it takes effect once bindDataBinds runs.
void ViewModelInstance::adoptDataBind(std::unique_ptr<DataBind> bind) {
  if (bind == nullptr) return;
  m_dataBinds.push_back(bind.get());
  m_ownedBinds.push_back(std::move(bind));
}

// Binds every owned bind to a context made of this instance, created on the first call and reused
// after, then updates at once so that their targets hold current values.
void ViewModelInstance::bindDataBinds() {
  if (m_ownedBinds.empty()) return;
  if (m_ownContext == nullptr) m_ownContext = std::make_unique<DataContext>(DataContext::borrowing(this));
  for (auto& bind : m_ownedBinds) bind->bind(m_ownContext.get());
  updateDataBinds();
}

// Visits this instance, then those its values refer to, level by level, and returns the first for
// which `visit` is true. An instance reached along two paths is visited once, so reference cycles
// end; maxDepth bounds the levels in any case.
ViewModelInstance* ViewModelInstance::findBreadthFirst(const std::function<bool(ViewModelInstance*)>& visit) {
  std::vector<ViewModelInstance*> level{this}, next;
  std::unordered_set<const ViewModelInstance*> seen{this};
  for (size_t depth = 0; depth < DataContext::maxDepth && !level.empty(); depth++) {
    for (ViewModelInstance* instance : level) {
      if (visit(instance)) return instance;
      for (ViewModelInstanceValue* value : instance->values()) {
        if (value == nullptr || !value->is<ViewModelInstanceViewModel>()) continue;
        ViewModelInstance* nested = static_cast<ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
        // Marked as seen when queued, not when visited; otherwise two parents on one level would
        // both queue the same instance.
        if (nested != nullptr && seen.insert(nested).second) next.push_back(nested);
      }
    }
    level.swap(next);
    next.clear();
  }
  return nullptr;
}

namespace {
// The cast is unchecked: callers test for null and for the type first.
const ViewModelInstance* referenceOf(const ViewModelInstanceValue* value) {
  return static_cast<const ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
}
}  // namespace

// Both lists go together, because stands() matches the references against the values of the
// visited instances by position.
void NestedWalk::clear() {
  m_visited.clear();
  m_references.clear();
}

// Records the instances in visiting order and every reference they hold, null ones included.
// stands() repeats the same loop over the values, so a change to the order or the filter here must
// be made there too.
ViewModelInstance* NestedWalk::walk(ViewModelInstance* root, const std::function<bool(ViewModelInstance*)>& stop) {
  return root->findBreadthFirst([&](ViewModelInstance* instance) {
    m_visited.push_back(instance);
    // References are noted before `stop` is asked, so the record is complete for the instance at
    // which the walk ends.
    for (const ViewModelInstanceValue* value : instance->values())
      if (value != nullptr && value->is<ViewModelInstanceViewModel>()) m_references.push_back(referenceOf(value));
    return stop != nullptr && stop(instance);
  });
}

// Tells whether the recorded walk would come out the same. With references {A, B} recorded,
// replacing B by C fails at position 1; an added reference fails on the size check, and a removed
// one on the final count at the latest.
bool NestedWalk::stands() const {
  // In walking order: an instance is read only after the references of
  // those before it held, one of which is to it (or it is a root), so it is
  // alive (an instance made where a freed one lay is the one referred to
  // now, which is right).
  size_t at = 0;
  for (const ViewModelInstance* instance : m_visited)
    for (const ViewModelInstanceValue* value : instance->values()) {
      if (value == nullptr || !value->is<ViewModelInstanceViewModel>()) continue;
      if (at == m_references.size() || m_references[at++] != referenceOf(value)) return false;
    }
  return at == m_references.size();
}

// The returned list belongs to m_walk and is refilled in place by a later call, so callers that
// run binds meanwhile go through it by index, not by iterator.
const std::vector<ViewModelInstance*>& ViewModelInstance::boundInstances() {
  // An artboard asks on every pass; the walk allocates, the check does not.
  if (m_walk != nullptr && m_walk->stands()) return m_walk->visited();
  if (m_walk == nullptr) m_walk = std::make_unique<NestedWalk>();
  m_walk->clear();
  m_walk->walk(this);
  return m_walk->visited();
}

// Repeats until a pass moves nothing. If a bind feeds one that was updated before it, pass one
// moves the first, pass two the other, and pass three finds nothing and ends. Returns whether any
// bind moved.
bool ViewModelInstance::updateDataBinds() {
  bool any = false;
  // Binds that feed each other stop after a bounded number of passes.
  for (int pass = 0; pass < Artboard::maxDataBindPasses; pass++) {
    bool moved = false;
    // By index: a bind that rebinds an artboard may walk this instance again
    // meanwhile, which refills the same list.
    const std::vector<ViewModelInstance*>& bound = boundInstances();
    for (size_t i = 0; i < bound.size(); i++) {
      bool instanceMoved = false;
      // |= rather than ||, so that the remaining binds are updated even after one has moved.
      for (auto& bind : bound[i]->m_ownedBinds) instanceMoved |= bind->update();
      moved |= instanceMoved;
      // A bind that replaced a nested instance may have freed one still to
      // come; the next pass walks again.
      if (instanceMoved && !m_walk->stands()) break;
    }
    if (!moved) break;
    any = true;
  }
  return any;
}

// A single round, unlike updateDataBinds: repeating it would let the same elapsed time pass more
// than once. True when at least one bind wants to go on.
bool ViewModelInstance::advanceDataBinds(float elapsedSeconds) {
  bool keepGoing = false;
  const std::vector<ViewModelInstance*>& bound = boundInstances();
  for (size_t i = 0; i < bound.size(); i++)
    for (auto& bind : bound[i]->m_ownedBinds) keepGoing |= bind->advance(elapsedSeconds);
  return keepGoing;
}

// Searches by name and returns the first match or null. On the way it fills in missing property
// links, since propertyName() falls back to the value's own name without one.
ViewModelInstanceValue* ViewModelInstance::propertyValue(const std::string& name) const {
  for (ViewModelInstanceValue* value : m_values) {
    if (value == nullptr) continue;
    // Values read from the file find their property by index.
    if (value->viewModelProperty() == nullptr && m_viewModel != nullptr &&
        value->viewModelPropertyId() < m_viewModel->properties().size())
      value->viewModelProperty(m_viewModel->properties()[value->viewModelPropertyId()]);
    if (value->propertyName() == name) return value;
  }
  return nullptr;
}

const std::string& ViewModelInstanceValue::propertyName() const {
  return m_property != nullptr ? m_property->name() : name();
}

// Null and repeated delegates are ignored, so a delegate is told once for each change.
void ViewModelInstanceValue::addDelegate(ViewModelInstanceValueDelegate* delegate) {
  if (delegate != nullptr && std::find(m_delegates.begin(), m_delegates.end(), delegate) == m_delegates.end())
    m_delegates.push_back(delegate);
}

// Outside of telling, the entry is erased at once. During it the slot is only set to null, and the
// outermost valueChanged sweeps it out afterwards.
void ViewModelInstanceValue::removeDelegate(ViewModelInstanceValueDelegate* delegate) {
  if (delegate == nullptr) return;
  // While delegates are told, by position, the list keeps its length.
  if (m_telling > 0) {
    for (ViewModelInstanceValueDelegate*& entry : m_delegates)
      if (entry == delegate) {
        entry = nullptr;
        m_removedWhileTelling = true;
      }
    return;
  }
  m_delegates.erase(std::remove(m_delegates.begin(), m_delegates.end(), delegate), m_delegates.end());
}

void ViewModelInstanceValue::valueChanged() {
  m_changed = true;
  // A delegate may add or remove delegates while it is told: one removed
  // meanwhile (and perhaps freed) is not told, one added is told from the
  // next change on. No copy of the list is made, as values move every frame.
  const size_t count = m_delegates.size();
  // A counter rather than a flag, because a delegate may change this value again and so enter here
  // a second time.
  m_telling++;
  for (size_t i = 0; i < count; i++)
    if (ViewModelInstanceValueDelegate* delegate = m_delegates[i]) delegate->valueChanged();
  // Only the outermost call sweeps. With two calls nested, the inner one brings the count to 1 and
  // leaves the list alone, as the outer one is still going through it by position.
  if (--m_telling == 0 && m_removedWhileTelling) {
    m_delegates.erase(std::remove(m_delegates.begin(), m_delegates.end(), nullptr), m_delegates.end());
    m_removedWhileTelling = false;
  }
}

// Sets the reference without telling delegates, as make() does while building; replaceReference is
// the one that signals.
void ViewModelInstanceViewModel::referenceViewModelInstance(rcp<ViewModelInstance> value) {
  m_reference = std::move(value);
}

// The comparison is by identity: the same instance again is no change and signals nothing.
void ViewModelInstanceViewModel::replaceReference(rcp<ViewModelInstance> value) {
  if (value.get() == m_reference.get()) return;
  m_reference = std::move(value);
  valueChanged();
}

rcp<ViewModelInstanceListItem> newViewModelInstanceListItem(rcp<ViewModelInstance> instance, Artboard* artboard) {
  return rcp<ViewModelInstanceListItem>(new ViewModelInstanceListItem(std::move(instance), artboard));
}

// An index equal to the size appends. A null item, an index past that or a full list gives false,
// with nothing changed and no delegate told.
bool ViewModelInstanceList::insertItem(size_t index, rcp<ViewModelInstanceListItem> item) {
  if (item == nullptr || index > m_items.size() || m_items.size() >= maxItems) return false;
  m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  valueChanged();
  return true;
}

// The item is moved out before the erase, so that it is still alive while delegates react and can
// be handed to the caller.
rcp<ViewModelInstanceListItem> ViewModelInstanceList::removeItem(size_t index) {
  if (index >= m_items.size()) return nullptr;
  rcp<ViewModelInstanceListItem> removed = std::move(m_items[index]);
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
  valueChanged();
  return removed;
}

// The index must name an existing item, so the count stays the same and the limit needs no check.
// Delegates are told even when the same item is put back.
bool ViewModelInstanceList::replaceItem(size_t index, rcp<ViewModelInstanceListItem> item) {
  if (item == nullptr || index >= m_items.size()) return false;
  m_items[index] = std::move(item);
  valueChanged();
  return true;
}

// A list over the limit is ignored as a whole and the current items stay. Items are compared by
// pointer: the same ones in the same order signal nothing, while different items with equal
// contents count as a change.
void ViewModelInstanceList::updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) {
  if (items.size() > maxItems) return;
  if (std::equal(items.begin(), items.end(), m_items.begin(), m_items.end(),
                 [](const auto& a, const auto& b) { return a.get() == b.get(); }))
    return;
  m_items = items;
  valueChanged();
}

namespace {
// One build: its instance budget, the view models being built (outermost
// first) and, for copies, the copy made of each stored instance.
struct Build {
  Build(const File& f, bool copy) : file(f), copying(copy) {}
  const File& file;
  // Shared by the whole build, nested instances included. When it runs out, further nested values
  // are left without a reference.
  int budget = File::viewModelInstanceBudget;
  // Holds the view models around the one being built, not that one itself, which is why
  // nestedInstance compares with `outer` separately.
  std::vector<const ViewModel*> path;
  // Lets a stored instance that is reached twice in one build give the same copy both times.
  std::unordered_map<const ViewModelInstance*, rcp<ViewModelInstance>> copies;
  // When false, nested instances are built fresh even where their view model has stored ones.
  bool copying;
};

// Maps a property's type to an empty value of the matching kind. Null means an unknown type, which
// make() reports and leaves out.
std::unique_ptr<ViewModelInstanceValue> valueFor(uint16_t propertyType) {
  switch (propertyType) {
    case ViewModelPropertyNumber::TypeKey:
      return std::make_unique<ViewModelInstanceNumber>();
    case ViewModelPropertyList::TypeKey:
      return std::make_unique<ViewModelInstanceList>();
    case ViewModelPropertyViewModel::TypeKey:
      return std::make_unique<ViewModelInstanceViewModel>();
    // The three enum property types share one value type.
    case ViewModelPropertyEnumCustom::TypeKey:
    case ViewModelPropertyEnum::TypeKey:
    case ViewModelPropertyEnumSystem::TypeKey:
      return std::make_unique<ViewModelInstanceEnum>();
    case ViewModelPropertyColor::TypeKey: {
      auto color = std::make_unique<ViewModelInstanceColor>();
      color->propertyValue(0xFF000000);
      return color;
    }
    case ViewModelPropertyString::TypeKey:
      return std::make_unique<ViewModelInstanceString>();
    case ViewModelPropertyBoolean::TypeKey:
      return std::make_unique<ViewModelInstanceBoolean>();
    case ViewModelPropertyTrigger::TypeKey:
      return std::make_unique<ViewModelInstanceTrigger>();
    case ViewModelPropertySymbolListIndex::TypeKey:
      return std::make_unique<ViewModelInstanceSymbolListIndex>();
    case ViewModelPropertyAssetImage::TypeKey:
      return std::make_unique<ViewModelInstanceAssetImage>();
    case ViewModelPropertyArtboard::TypeKey:
      return std::make_unique<ViewModelInstanceArtboard>();
    case ViewModelPropertyAssetFont::TypeKey:
      return std::make_unique<ViewModelInstanceAssetFont>();
    case ViewModelPropertyAssetBlob::TypeKey:
      return std::make_unique<ViewModelInstanceAssetBlob>();
  }
  return nullptr;
}

// Declared ahead because nestedInstance and make() call each other.
rcp<ViewModelInstance> make(Build& b, ViewModel* viewModel, const ViewModelInstance* source);

// The instance a nested value refers to: a fresh one, or, while copying, a
// copy of the nested view model's first stored instance.
rcp<ViewModelInstance> nestedInstance(Build& b, const ViewModel* outer, ViewModel* nested) {
  // Stops recursion in the view models. If A has a property of type B and B one of type A, then
  // while B is built the path is {A}; the request for A finds it there and gets null, so B's value
  // stays without a reference.
  if (nested == nullptr || nested == outer || b.path.size() >= 255 ||
      std::find(b.path.begin(), b.path.end(), nested) != b.path.end())
    return nullptr;
  const ViewModelInstance* source = b.copying && !nested->instances().empty() ? nested->instances().front() : nullptr;
  // Pushed only while the nested instance is built, so two properties of one view model may both
  // use the same nested view model.
  b.path.push_back(outer);
  rcp<ViewModelInstance> built = make(b, nested, source);
  b.path.pop_back();
  return built;
}

rcp<ViewModelInstance> make(Build& b, ViewModel* viewModel, const ViewModelInstance* source) {
  // Null is a normal result here: callers leave the reference unset or pass the null on.
  if (viewModel == nullptr || b.budget <= 0) return nullptr;
  if (source != nullptr) {
    // An instance that was already copied is returned as it is and costs no budget.
    auto it = b.copies.find(source);
    if (it != b.copies.end()) return it->second;
  }
  b.budget--;
  rcp<ViewModelInstance> instance(new ViewModelInstance());
  const auto& all = b.file.viewModels();
  // A view model that is not in the file's list gets the list's size as its id.
  const size_t index = std::find(all.begin(), all.end(), viewModel) - all.begin();
  instance->viewModelId(static_cast<uint32_t>(index));
  instance->viewModel(viewModel);
  if (source != nullptr) {
    instance->name(source->name());
    // Registered before its values are built, so that a request for the same source deeper down
    // finds this instance instead of copying it again.
    b.copies.emplace(source, instance);
  }
  // The stored values by property index.
  std::vector<const ViewModelInstanceValue*> stored(viewModel->properties().size(), nullptr);
  // Ids past the last property are ignored, and of two values with the same id the later one wins.
  if (source != nullptr)
    for (const ViewModelInstanceValue* value : source->values())
      if (value != nullptr && value->viewModelPropertyId() < stored.size())
        stored[value->viewModelPropertyId()] = value;
  const auto& properties = viewModel->properties();
  // The copy of each stored value, by property index.
  std::vector<ViewModelInstanceValue*> made(properties.size(), nullptr);
  for (size_t i = 0; i < properties.size(); i++) {
    ViewModelProperty* property = properties[i];
    std::unique_ptr<ViewModelInstanceValue> value = valueFor(property->typeKey());
    if (!value) {
      fprintf(stderr, "Missing view model property type\n");
      // Only this value is missing afterwards. The others keep their ids, as those come from the
      // property's position i and not from the count of values.
      continue;
    }
    const ViewModelInstanceValue* from = stored[i];
    // The type check drops a stored value that does not fit its property, leaving the default.
    // Nested and list values are not cloned: the former get an instance built below, the latter
    // start empty.
    if (from != nullptr && from->typeKey() == value->typeKey() && !value->is<ViewModelInstanceViewModel>() &&
        !value->is<ViewModelInstanceList>()) {
      // A stored scalar is copied with all its properties.
      value.reset(static_cast<ViewModelInstanceValue*>(from->clone()));
      if (!value) continue;
    }
    // Set after the clone has replaced the default value, so that both cases end up linked to this
    // property.
    value->viewModelProperty(property);
    value->viewModelPropertyId(static_cast<uint32_t>(i));
    if (value->is<ViewModelInstanceList>()) static_cast<ViewModelInstanceList*>(value.get())->owner(instance.get());
    if (value->is<ViewModelInstanceViewModel>()) {
      auto* nestedValue = static_cast<ViewModelInstanceViewModel*>(value.get());
      const auto* reference = static_cast<const ViewModelPropertyViewModel*>(property);
      // When no nested instance is made, because of a cycle, the budget or an unknown id, both the
      // reference and the parent stay unset.
      if (rcp<ViewModelInstance> nested =
              nestedInstance(b, viewModel, b.file.viewModelAt(reference->viewModelReferenceId()))) {
        nestedValue->referenceViewModelInstance(std::move(nested));
        nestedValue->parentInstance(instance.get());
      }
    }
    // Taken before the value is moved away; the object itself stays where it is, so the pointer
    // holds for the binds below.
    made[i] = value.get();
    instance->adoptValue(std::move(value));
  }
  if (source != nullptr && !source->dataBinds().empty()) {
    // The stored instance's binds follow their targets to the copies; a
    // bind whose target is not one of its values is left out.
    for (const DataBind* bind : source->dataBinds()) {
      // The target's position among the stored values is its property index, and the copy sits at
      // the same index: a target found at stored[3] leads to made[3].
      const auto at = std::find(stored.begin(), stored.end(), bind->target());
      ViewModelInstanceValue* target = at != stored.end() ? made[static_cast<size_t>(at - stored.begin())] : nullptr;
      if (target == nullptr) continue;
      std::unique_ptr<DataBind> copy(bind->cloneBind());
      if (copy == nullptr) continue;
      // The target must be set before bindToTarget, which works on it.
      copy->target(target);
      copy->bindToTarget();
      instance->adoptDataBind(std::move(copy));
    }
    // Comes last, because binding updates the binds at once and they need the values and nested
    // instances complete.
    instance->bindDataBinds();
  }
  return instance;
}
}  // namespace

// An index out of range gives null, which the builders below take as nothing to build.
ViewModel* File::viewModelAt(size_t index) const { return index < m_viewModels.size() ? m_viewModels[index] : nullptr; }

// A name that is not found gives the number of view models, an index that viewModelAt turns into
// null.
size_t File::viewModelIndex(const std::string& name) const {
  for (size_t i = 0; i < m_viewModels.size(); i++)
    if (m_viewModels[i]->name() == name) return i;
  return m_viewModels.size();
}

std::vector<ViewModel*> File::globalViewModels() const {
  std::vector<ViewModel*> out;
  for (ViewModel* viewModel : m_viewModels)
    if (viewModel->property981() == 2) out.push_back(viewModel);
  return out;
}

std::vector<std::string> File::globalViewModelNames() const {
  std::vector<std::string> out;
  for (ViewModel* viewModel : globalViewModels()) out.push_back(viewModel->name());
  return out;
}

// Ignores stored instances at every level: there is no source, and copying is off for nested ones
// as well.
rcp<ViewModelInstance> File::createViewModelInstance(ViewModel* viewModel) const {
  Build build(*this, false);
  return make(build, viewModel, nullptr);
}

// Copies the first stored instance. Without one the outer instance is fresh, but copying stays on,
// so nested view models still take their first stored instance.
rcp<ViewModelInstance> File::createDefaultViewModelInstance(ViewModel* viewModel) const {
  if (viewModel == nullptr) return nullptr;
  Build build(*this, true);
  return make(build, viewModel, viewModel->instances().empty() ? nullptr : viewModel->instances().front());
}

rcp<ViewModelInstance> File::createDefaultViewModelInstanceForArtboard(const Artboard* artboard) const {
  return artboard != nullptr ? createDefaultViewModelInstance(viewModelAt(artboard->viewModelId())) : nullptr;
}

rcp<ViewModelInstance> File::createViewModelInstanceForArtboard(const Artboard* artboard) const {
  return artboard != nullptr ? createViewModelInstance(viewModelAt(artboard->viewModelId())) : nullptr;
}

// Both indexes must exist; unlike the default builder, this one does not fall back to a fresh
// instance.
rcp<ViewModelInstance> File::createViewModelInstanceAt(size_t viewModelIndex, size_t instanceIndex) const {
  ViewModel* viewModel = viewModelAt(viewModelIndex);
  if (viewModel == nullptr || instanceIndex >= viewModel->instances().size()) return nullptr;
  Build build(*this, true);
  return make(build, viewModel, viewModel->instances()[instanceIndex]);
}

// When a view model with the right name lacks the instance, the search goes on to later ones of
// the same name. The first match is copied and returned, and null means that none was found or the
// copy could not be made.
rcp<ViewModelInstance> File::createViewModelInstanceNamed(const std::string& viewModelName,
                                                          const std::string& instanceName) const {
  for (ViewModel* viewModel : m_viewModels) {
    if (viewModel->name() != viewModelName) continue;
    for (const ViewModelInstance* stored : viewModel->instances()) {
      if (stored->name() != instanceName) continue;
      Build build(*this, true);
      return make(build, viewModel, stored);
    }
  }
  return nullptr;
}

int File::propertyKeyFromManifest(const File* file, const char* name, size_t length) {
  // The manifest's contents are not decoded by this runtime: no name maps.
  (void)name;
  (void)length;
  if (file == nullptr || file->m_manifestAsset == nullptr) return -1;
  return -1;
}
}  // namespace rive
