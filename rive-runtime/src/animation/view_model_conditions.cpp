// Bindable properties and view-model conditions: where the import puts them.
#include "rive/animation/bindable_property.hpp"
#include "rive/animation/bindable_property_asset.hpp"
#include "rive/animation/bindable_property_view_model.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/transition_comparator.hpp"
#include "rive/animation/transition_view_model_condition.hpp"
#include "rive/importers/importers.hpp"

namespace rive {
namespace {
// Attaches bindable properties and comparators to the view-model condition being imported. The
// import stack carries the state: a property goes to its state machine and is also noted on the
// current condition, and a property comparator read later takes it from there. The property
// therefore has to come before its comparator. This lookup gives null when the latest importer is
// absent, has no owner or owns another kind of condition.
TransitionViewModelCondition* latestCondition(ImportStack& importStack) {
  auto* importer = importStack.latest<TransitionViewModelConditionImporter>(StackType::TransitionViewModelCondition);
  if (importer == nullptr || importer->owner() == nullptr || !importer->owner()->is<TransitionViewModelCondition>())
    return nullptr;
  return static_cast<TransitionViewModelCondition*>(importer->owner());
}
}  // namespace

StatusCode BindableProperty::import(ImportStack& importStack) {
  auto* machine = importStack.latest<StateMachineImporter>(StackType::StateMachine);
  if (machine == nullptr) return StatusCode::MissingObject;
  machine->owner()->addBindableProperty(this);
  // Having no condition is no error here, since the machine already holds the property.
  if (TransitionViewModelCondition* condition = latestCondition(importStack)) condition->lastBindableProperty(this);
  return StatusCode::Ok;
}

BindablePropertyAsset::BindablePropertyAsset() : m_fontAsset(std::make_unique<FontAsset>()) {}
BindablePropertyAsset::~BindablePropertyAsset() = default;

void BindablePropertyViewModel::instance(rcp<ViewModelInstance> instance) {
  const auto address = reinterpret_cast<uintptr_t>(instance.get());
  // Folds the address into 32 bits by XOR of its halves: 0x112345678 gives 0x1 ^ 0x12345678 =
  // 0x12345679. Null gives 0xFFFFFFFF. This must come before the move below, which empties the
  // parameter.
  const uint32_t identity =
      instance != nullptr ? static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32) ^ static_cast<uint32_t>(address)
                          : 0xFFFFFFFF;
  m_instance = std::move(instance);
  property823(identity);
}

StatusCode importTransitionComparator(Core* comparator, ImportStack& importStack) {
  TransitionViewModelCondition* condition = latestCondition(importStack);
  if (condition == nullptr) return StatusCode::MissingObject;
  condition->addComparator(comparator);
  return StatusCode::Ok;
}

StatusCode TransitionPropertyViewModelComparator::import(ImportStack& importStack) {
  TransitionViewModelCondition* condition = latestCondition(importStack);
  if (condition == nullptr) return StatusCode::MissingObject;
  // Set before the condition receives the comparator, so it arrives with its property in place.
  bindableProperty(condition->lastBindableProperty());
  condition->addComparator(this);
  return StatusCode::Ok;
}
}  // namespace rive
