// Placement of assets, view models, enums, converters and data binds.
#include "rive/artboard.hpp"
#include "rive/assets/file_asset.hpp"
#include "rive/assets/file_asset_contents.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_converter.hpp"
#include "rive/data_bind/data_converter_group.hpp"
#include "rive/data_bind/data_converter_group_item.hpp"
#include "rive/importers/importers.hpp"
#include "rive/viewmodel/data_enum.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include "rive/viewmodel/view_model_property.hpp"

namespace rive {
StatusCode FileAssetContents::import(ImportStack& importStack) {
    auto* importer = importStack.latest<FileAssetImporter>(StackType::FileAsset);
    if (importer == nullptr) return StatusCode::MissingObject;
    importer->onFileAssetContents(this);
    return StatusCode::Ok;
}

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
StatusCode DataConverter::import(ImportStack& importStack) {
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

DataBind::~DataBind() {
    if (m_registeredOn != nullptr) m_registeredOn->removeDataBind(this);
}

StatusCode DataBind::import(ImportStack& importStack) {
    if (auto* importer = importStack.latest<ArtboardImporter>(StackType::Artboard))
        importer->artboard()->addDataBind(this);
    return StatusCode::Ok;
}

void DataBind::bindToTarget() {
    if (m_target != nullptr) m_target->addDataBind(this);
}

void DataBind::addDirt(ComponentDirt value, bool) {
    // A change caused by the bind's own write is not news to the bind.
    if (m_applying) return;
    m_dirt = m_dirt | value;
}
} // namespace rive
