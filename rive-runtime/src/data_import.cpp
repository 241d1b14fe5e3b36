// Placement of assets, view models, enums, converters and data binds.
#include "rive/artboard.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/assets/file_asset_contents.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_converter.hpp"
#include "rive/data_bind/data_converter_group.hpp"
#include "rive/data_bind/data_converter_group_item.hpp"
#include "rive/data_bind/converters/string_template_argument.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/importers/importers.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripted/script_input.hpp"
#include "rive/viewmodel/data_enum.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include "rive/viewmodel/view_model_property.hpp"

namespace rive {
// Attaches imported objects to their owners, which are found as the latest importer of the needed
// kind on the import stack, so an owner must be read before its parts. Parts of view models,
// instances, converter groups and file assets fail with MissingObject when that importer is
// absent. A data bind is placed by its target instead: DataBind::import runs through a series of
// tests, and the first one that accepts the bind decides who gets it.
StatusCode FileAssetContents::import(ImportStack& importStack) {
  auto* importer = importStack.latest<FileAssetImporter>(StackType::FileAsset);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->onFileAssetContents(this);
  return StatusCode::Ok;
}

// Needs nothing from the stack; properties and instances read later attach themselves to the view
// model.
StatusCode ViewModel::import(ImportStack&) { return StatusCode::Ok; }

StatusCode ViewModelProperty::import(ImportStack& importStack) {
  auto* importer = importStack.latest<ViewModelImporter>(StackType::ViewModel);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addProperty(this);
  return StatusCode::Ok;
}

StatusCode ViewModelInstance::import(ImportStack& importStack) {
  auto* importer = importStack.latest<ViewModelImporter>(StackType::ViewModel);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addInstance(this);
  // Links the other direction too, so the instance can reach the view model that lists it.
  viewModel(importer->owner());
  return StatusCode::Ok;
}

StatusCode ViewModelInstanceValue::import(ImportStack& importStack) {
  auto* importer = importStack.latest<ViewModelInstanceImporter>(StackType::ViewModelInstance);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addValue(this);
  return StatusCode::Ok;
}

StatusCode DataEnum::import(ImportStack&) { return StatusCode::Ok; }

// The first match wins among equal keys. A missing key gives the number of values, which is no
// valid index, so callers must compare before using it.
size_t DataEnum::indexOf(std::string_view key) const {
  for (size_t i = 0; i < m_values.size(); ++i)
    if (m_values[i].key == key) return i;
  return m_values.size();
}
StatusCode DataConverter::import(ImportStack& importStack) {
  // StringTemplateArgument::import finds its converter through this registration. A missing
  // backboard is not an error here; the converter just stays unregistered.
  if (auto* backboard = importStack.latest<BackboardImporter>(StackType::Backboard)) backboard->addDataConverter(this);
  return StatusCode::Ok;
}
StatusCode DataConverterGroup::import(ImportStack& importStack) { return DataConverter::import(importStack); }

StatusCode DataConverterGroupItem::import(ImportStack& importStack) {
  auto* importer = importStack.latest<DataConverterGroupImporter>(StackType::DataConverterGroup);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addItem(this);
  return StatusCode::Ok;
}

// Where a bind lands: converters and template arguments keep theirs as
// inner binds, state-machine objects' binds go to the machine, the rest to
// the artboard being read.
StatusCode DataBind::import(ImportStack& importStack) {
  auto* backboard = importStack.latest<BackboardImporter>(StackType::Backboard);
  if (backboard == nullptr) return StatusCode::MissingObject;
  // Set before the target is looked at, so a bind without one still knows its file.
  m_file = backboard->file();
  Core* target = m_target;
  if (target == nullptr) return StatusCode::Ok;
  // Converters and state-machine parts keep their inputs' binds, as every
  // copy of them binds copies of its own inputs.
  if (ScriptInput* input = scriptInputOf(target)) {
    ScriptedObject* owner = input->scriptOwner();
    // The owner may decline by answering false; the bind then goes on to the tests below.
    // ScriptedDataConverter accepts and keeps it as an inner bind.
    if (owner != nullptr && owner->takeInputBind(this)) return StatusCode::Ok;
  }
  if (target->is<DataConverter>()) {
    static_cast<DataConverter*>(target)->addInnerBind(this);
    return StatusCode::Ok;
  }
  if (target->is<StringTemplateArgument>()) {
    // Without its converter the argument's bind is bound to nothing.
    if (DataConverter* converter = static_cast<StringTemplateArgument*>(target)->converter())
      converter->addInnerBind(this);
    return StatusCode::Ok;
  }
  // Accepted without being added to an owner here.
  if (target->is<FormulaToken>()) return StatusCode::Ok;
  // Binds on these targets return even when no machine is being read, so they never fall through
  // to the artboard.
  switch (target->typeKey()) {
    case StateTransition::TypeKey:
    case BindableProperty471::TypeKey:
    case BindablePropertyBoolean::TypeKey:
    case BindablePropertyNumber::TypeKey:
    case BindableProperty474::TypeKey:
    case BindableProperty475::TypeKey:
    case TransitionPropertyViewModelComparator::TypeKey:
    case BindablePropertyTrigger::TypeKey:
    case BindableProperty567::TypeKey:
    case BindablePropertyAsset::TypeKey:
    case BindableProperty590::TypeKey:
    case BindableProperty597::TypeKey:
    case BindablePropertyViewModel::TypeKey:
      if (auto* machine = importStack.latest<StateMachineImporter>(StackType::StateMachine))
        machine->owner()->addDataBind(this);
      return StatusCode::Ok;
  }
  // The artboard comes first: a bind on a view model instance value goes to the stored instance
  // only when no artboard importer is on the stack.
  if (auto* importer = importStack.latest<ArtboardImporter>(StackType::Artboard)) {
    importer->artboard()->addDataBind(this);
  } else if (target->is<ViewModelInstanceValue>()) {
    // Outside any artboard, a bind on a value belongs to the stored
    // instance being read.
    if (auto* instance = importStack.latest<ViewModelInstanceImporter>(StackType::ViewModelInstance))
      instance->owner()->addDataBind(this);
  }
  return StatusCode::Ok;
}
}  // namespace rive
