// Data binds at run time: finding the source in a data context, reading and
// writing sources and targets by kind, and the two directions of a bind.
#include "rive/data_bind/data_bind.hpp"
#include "rive/animation/bindable_property_asset.hpp"
#include "rive/animation/bindable_property_view_model.hpp"
#include "rive/scripted/script_input.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_global.hpp"
#include "rive/artboard_component_list.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind_context.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/data_bind/data_converter.hpp"
#include "rive/file.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/renderer.hpp"
#include "rive/shapes/image.hpp"
#include "rive/scripted/scripted_transition.hpp"
#include "rive/shapes/list_path.hpp"
#include "rive/solo.hpp"
#include "rive/text/text_style.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include <cmath>
#include <limits>

namespace rive {
namespace {
// The numbers are compared directly with the int that CoreSchema::propertyFieldType returns, so
// they must keep the schema's numbering. None of them is -1, which ownedFieldType uses for a key
// the target does not have.
enum FieldType : int { uintField = 0, stringField = 1, doubleField = 2, colorField = 3, boolField = 4 };

// A float rounded half away from zero into 32 bits; a value outside the
// range (or NaN) becomes the lowest integer, as a hardware conversion gives.
int32_t roundToInt32(float value) {
  // Widening to double keeps the bounds of the next test exact, since a float cannot hold
  // 2147483647. Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
  const double r = std::round(static_cast<double>(value));
  // The test is written as a negated range so that NaN, which fails both comparisons, takes this
  // exit too. Casting a value outside the range to int32_t would be undefined behaviour.
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

// A value of the kind in `into`, made again only when it holds another kind.
template <typename Value>
Value& reused(std::unique_ptr<DataValue>& into, DataKind kind) {
  // The kind passed in must be the one that Value reports, because the cast below is unchecked. A
  // reused object still has the fields of its last read, so a caller has to set each field that
  // matters, even to null.
  if (into == nullptr || into->kind() != kind) into = std::make_unique<Value>();
  return static_cast<Value&>(*into);
}

// The source as a data value, by its exact type, read into `into` (binds
// read their source whenever it moves, so the value is kept between reads);
// null for a source of no value kind.
DataValue* readSource(const ViewModelInstanceValue* source, std::unique_ptr<DataValue>& into) {
  // The choice is by exact type key. For an unlisted type `into` keeps whatever an earlier read
  // left there, so callers must go by the returned pointer and not by `into`.
  switch (source->typeKey()) {
    case ViewModelInstanceNumber::TypeKey:
      reused<DataValueNumber>(into, DataKind::number).value =
          static_cast<const ViewModelInstanceNumber*>(source)->propertyValue();
      break;
    case ViewModelInstanceString::TypeKey:
      reused<DataValueString>(into, DataKind::string).value =
          static_cast<const ViewModelInstanceString*>(source)->propertyValue();
      break;
    case ViewModelInstanceBoolean::TypeKey:
      reused<DataValueBoolean>(into, DataKind::boolean).value =
          static_cast<const ViewModelInstanceBoolean*>(source)->propertyValue();
      break;
    case ViewModelInstanceColor::TypeKey:
      reused<DataValueColor>(into, DataKind::color).value =
          static_cast<const ViewModelInstanceColor*>(source)->propertyValue();
      break;
    case ViewModelInstanceEnum::TypeKey: {
      auto& value = reused<DataValueEnum>(into, DataKind::enumType);
      value.value = static_cast<const ViewModelInstanceEnum*>(source)->propertyValue();
      // The kept object may hold an enum pointer from earlier use, and this read supplies only the
      // index, so the pointer is cleared explicitly.
      value.dataEnum = nullptr;
      break;
    }
    case ViewModelInstanceTrigger::TypeKey:
      reused<DataValueTrigger>(into, DataKind::trigger).value =
          static_cast<const ViewModelInstanceTrigger*>(source)->propertyValue();
      break;
    case ViewModelInstanceViewModel::TypeKey:
      // The instance is stored as a plain pointer without a count of its own. The places that hand
      // it on, in writeSource and applyToTarget, wrap it in ref_rcp to take one.
      reused<DataValueViewModel>(into, DataKind::viewModel).value =
          static_cast<const ViewModelInstanceViewModel*>(source)->referenceViewModelInstance();
      break;
    case ViewModelInstanceList::TypeKey:
      reused<DataValueList>(into, DataKind::list).items = static_cast<const ViewModelInstanceList*>(source)->items();
      break;
    case ViewModelInstanceArtboard::TypeKey:
      reused<DataValueArtboard>(into, DataKind::artboard).value =
          static_cast<const ViewModelInstanceArtboard*>(source)->propertyValue();
      break;
    case ViewModelInstanceAssetImage::TypeKey: {
      const auto* image = static_cast<const ViewModelInstanceAssetImage*>(source);
      auto& value = reused<DataValueAssetImage>(into, DataKind::assetImage);
      value.value = image->propertyValue();
      // The kept value takes its own reference to the image for as long as the read is in use.
      // ReadInUse drops it again at the end of the apply.
      value.image = ref_rcp(image->renderImage());
      break;
    }
    case ViewModelInstanceAssetFont::TypeKey: {
      const auto* font = static_cast<const ViewModelInstanceAssetFont*>(source);
      auto& value = reused<DataValueAssetFont>(into, DataKind::assetFont);
      value.value = font->propertyValue();
      value.font = ref_rcp(font->font());
      break;
    }
    case ViewModelInstanceAssetBlob::TypeKey: {
      const auto* blob = static_cast<const ViewModelInstanceAssetBlob*>(source);
      auto& value = reused<DataValueAssetBlob>(into, DataKind::assetBlob);
      value.value = blob->propertyValue();
      value.blob = blob->blobAssetRef();
      break;
    }
    default:
      return nullptr;
  }
  return into.get();
}

// Lets go of the items and assets that a kept read holds once it has been
// used, so that it keeps nothing alive until the next read.
struct ReadInUse {
  // May be null, when the read gave nothing. It points at the value that was read and not at a
  // converter's result, so the guard still releases the right object after the caller has moved
  // its own pointer on.
  DataValue* value;
  ~ReadInUse() {
    if (value == nullptr) return;
    // Only kinds that hold counted references need releasing. The object itself stays allocated
    // for the next read, and the index of an asset value is left as it was.
    switch (value->kind()) {
      case DataKind::list:
        static_cast<DataValueList*>(value)->items.clear();
        break;
      case DataKind::assetImage:
        static_cast<DataValueAssetImage*>(value)->image = nullptr;
        break;
      case DataKind::assetFont:
        static_cast<DataValueAssetFont*>(value)->font = nullptr;
        break;
      case DataKind::assetBlob:
        static_cast<DataValueAssetBlob*>(value)->blob = nullptr;
        break;
      default:
        break;
    }
  }
};

// Writes a value into the source when it has the kind the source holds;
// false (the source unchanged) otherwise.
bool writeSource(ViewModelInstanceValue* source, const DataValue& value) {
  // Takes the number out of an integer-like value and reports whether there was one. On false, `n`
  // stays untouched and the calling case returns before it writes anything.
  auto integer = [&](uint32_t& out) {
    if (!value.isKind(DataKind::integer)) return false;
    out = static_cast<const DataValueInteger&>(value).value;
    return true;
  };
  uint32_t n = 0;
  switch (source->typeKey()) {
    case ViewModelInstanceNumber::TypeKey:
      if (!value.isKind(DataKind::number)) return false;
      static_cast<ViewModelInstanceNumber*>(source)->propertyValue(static_cast<const DataValueNumber&>(value).value);
      return true;
    case ViewModelInstanceString::TypeKey:
      if (!value.isKind(DataKind::string)) return false;
      static_cast<ViewModelInstanceString*>(source)->propertyValue(static_cast<const DataValueString&>(value).value);
      return true;
    case ViewModelInstanceBoolean::TypeKey:
      if (!value.isKind(DataKind::boolean)) return false;
      static_cast<ViewModelInstanceBoolean*>(source)->propertyValue(static_cast<const DataValueBoolean&>(value).value);
      return true;
    case ViewModelInstanceColor::TypeKey:
      if (!value.isKind(DataKind::color)) return false;
      static_cast<ViewModelInstanceColor*>(source)->propertyValue(static_cast<const DataValueColor&>(value).value);
      return true;
    // Enum and artboard sources store a plain index, so they share the integer path. A text or
    // float value is refused here and not converted; turning one kind into another is the
    // converter's work.
    case ViewModelInstanceEnum::TypeKey:
      if (!integer(n)) return false;
      static_cast<ViewModelInstanceEnum*>(source)->propertyValue(n);
      return true;
    case ViewModelInstanceArtboard::TypeKey:
      if (!integer(n)) return false;
      static_cast<ViewModelInstanceArtboard*>(source)->propertyValue(n);
      return true;
    case ViewModelInstanceViewModel::TypeKey:
      if (!value.isKind(DataKind::viewModel)) return false;
      // The value holds a plain pointer, so ref_rcp adds a count for the source to own. A null
      // instance is passed on as well, and replaces the reference with none.
      static_cast<ViewModelInstanceViewModel*>(source)->replaceReference(
          ref_rcp(static_cast<const DataValueViewModel&>(value).value));
      return true;
    // The whole value is handed over and not just its index, because an asset read may carry the
    // asset itself as well as an index. The test accepts both the bare index and the asset values
    // built on DataValueInteger that readAssetValue produces.
    case ViewModelInstanceAssetImage::TypeKey:
      if (!value.isKind(DataKind::integer)) return false;
      static_cast<ViewModelInstanceAssetImage*>(source)->applyDataValue(value);
      return true;
    case ViewModelInstanceAssetFont::TypeKey:
      if (!value.isKind(DataKind::integer)) return false;
      static_cast<ViewModelInstanceAssetFont*>(source)->applyDataValue(value);
      return true;
    case ViewModelInstanceAssetBlob::TypeKey:
      if (!value.isKind(DataKind::integer)) return false;
      static_cast<ViewModelInstanceAssetBlob*>(source)->applyDataValue(value);
      return true;
  }
  // Lists (and kinds without a source type) are never written back.
  return false;
}

// Signed properties share the uint field type, so the field type alone cannot tell the two apart.
// Readers and writers ask here before they interpret the 32 bits.
bool isSigned(uint32_t key) { return CoreSchema::isSignedProperty(static_cast<int>(key)); }

// The field type of a key that the target owns, and none for a key it does
// not: the schema's accessors cast to the key's class unchecked, so a file's
// bind on a key of another class would read and write past the target.
int ownedFieldType(const Core* target, int key) {
  // The -1 equals no FieldType, so a switch on it matches no case and each `field ==` test fails.
  // A bind on a foreign key thereby turns into no read and no write without a separate check at
  // each use.
  return CoreSchema::objectHasProperty(target, key) ? CoreSchema::propertyFieldType(key) : -1;
}

// An asset value read back from a target that is itself one: without an
// index it carries what the target carries, and with one it is the bare
// index, so that a write-back never takes an empty copy for a dropped asset.
// A bindable asset property gives its index with what it holds of the kind.
DataValue* readAssetValue(const Core* target, uint32_t id, DataKind kind, std::unique_ptr<DataValue>& into) {
  // This lambda and the next two fill the index and the carried asset together. Both must be set
  // on each read, because the reused object may still hold the index of an earlier one.
  auto image = [&](RenderImage* carried) {
    auto& value = reused<DataValueAssetImage>(into, kind);
    value.value = id;
    value.image = ref_rcp(carried);
    return &value;
  };
  auto font = [&](Font* carried) {
    auto& value = reused<DataValueAssetFont>(into, kind);
    value.value = id;
    value.font = ref_rcp(carried);
    return &value;
  };
  auto blob = [&](const rcp<BlobAsset>& carried) {
    auto& value = reused<DataValueAssetBlob>(into, kind);
    value.value = id;
    value.blob = carried;
    return &value;
  };
  // Replaces a kept asset value by a plain integer, so `into` changes its kind whenever the target
  // moves between having an index and having none.
  auto bareIndex = [&] {
    auto& value = reused<DataValueInteger>(into, DataKind::integer);
    value.value = id;
    return &value;
  };
  // This target type can hold an image, a font or a blob, so the bind's kind decides which one is
  // read. The result is an asset value even when nothing is held; its pointer is then null.
  if (target->typeKey() == BindablePropertyAsset::TypeKey) {
    const auto* property = static_cast<const BindablePropertyAsset*>(target);
    switch (kind) {
      case DataKind::assetImage:
        return image(property->renderImage());
      case DataKind::assetFont:
        return font(property->font());
      case DataKind::assetBlob:
        return blob(property->blobAsset());
      default:
        return nullptr;
    }
  }
  // Here both the kind and the target's exact type must agree. A font kind on an image value, for
  // example, falls through to the null at the end, and readTarget then treats the key as an
  // ordinary uint.
  if (kind == DataKind::assetImage && target->typeKey() == ViewModelInstanceAssetImage::TypeKey)
    return id != ViewModelInstanceAssetImage::noAsset
               ? static_cast<DataValue*>(bareIndex())
               : image(static_cast<const ViewModelInstanceAssetImage*>(target)->renderImage());
  if (kind == DataKind::assetFont && target->typeKey() == ViewModelInstanceAssetFont::TypeKey)
    return id != ViewModelInstanceAssetFont::noAsset
               ? static_cast<DataValue*>(bareIndex())
               : font(static_cast<const ViewModelInstanceAssetFont*>(target)->font());
  if (kind == DataKind::assetBlob && target->typeKey() == ViewModelInstanceAssetBlob::TypeKey)
    return id != ViewModelInstanceAssetBlob::noAsset
               ? static_cast<DataValue*>(bareIndex())
               : blob(static_cast<const ViewModelInstanceAssetBlob*>(target)->blobAssetRef());
  return nullptr;
}

// The target's property as a value of the bind's kind, read into `into` as
// a source is; null when the key cannot hold that kind.
DataValue* readTarget(const Core* target, uint32_t key, DataKind kind, std::unique_ptr<DataValue>& into) {
  // The special targets are tested before the field types because their raw uint is not the value
  // that a bind wants. Moving the general switch up would hand out object ids in place of
  // positions, names or instances.
  const int k = static_cast<int>(key);
  auto number = [&](float n) {
    reused<DataValueNumber>(into, DataKind::number).value = n;
    return into.get();
  };
  auto viewModel = [&](ViewModelInstance* instance) {
    reused<DataValueViewModel>(into, DataKind::viewModel).value = instance;
    return into.get();
  };
  // The raw property is the id of a child, so the read goes through the solo and returns the
  // child's name for text or its position for a number. This mirrors selectChild, which accepts
  // the same two forms on the way in.
  if (key == SoloBase::activeComponentIdPropertyKey && target->is<Solo>()) {
    const auto* solo = static_cast<const Solo*>(target);
    if (kind == DataKind::string) {
      const Component* active = solo->activeChild();
      auto& value = reused<DataValueString>(into, DataKind::string);
      if (active != nullptr)
        value.value = active->name();
      else
        value.value.clear();
      return &value;
    }
    return kind == DataKind::number ? number(static_cast<float>(solo->activeIndex())) : nullptr;
  }
  // The instance a view-model value or a bindable view-model property holds.
  if (kind == DataKind::viewModel && CoreSchema::propertyFieldType(k) == uintField) {
    // The instance comes from the target object and not through a schema accessor, so the key's
    // field type is enough here. An empty reference still returns a value, one that holds null,
    // which differs from the null returned for an unsuitable target.
    if (target->typeKey() == ViewModelInstanceViewModel::TypeKey)
      return viewModel(static_cast<const ViewModelInstanceViewModel*>(target)->referenceViewModelInstance());
    if (target->typeKey() == BindablePropertyViewModel::TypeKey)
      return viewModel(static_cast<const BindablePropertyViewModel*>(target)->instance());
    return nullptr;
  }
  if (target->typeKey() == BindablePropertyAsset::TypeKey) {
    // The index is read only when the target has the key as a uint. Otherwise 0xFFFFFFFF stands in
    // its place, and the carried asset is still returned.
    const bool uint = ownedFieldType(target, k) == uintField;
    return readAssetValue(target, uint ? CoreSchema::getUintProperty(target, k) : 0xFFFFFFFF, kind, into);
  }
  switch (ownedFieldType(target, k)) {
    case doubleField:
      return kind == DataKind::number ? number(CoreSchema::getDoubleProperty(target, k)) : nullptr;
    case stringField:
      if (kind != DataKind::string) return nullptr;
      reused<DataValueString>(into, kind).value = CoreSchema::getStringProperty(target, k);
      return into.get();
    case boolField:
      if (kind != DataKind::boolean) return nullptr;
      reused<DataValueBoolean>(into, kind).value = CoreSchema::getBoolProperty(target, k);
      return into.get();
    case colorField:
      if (kind != DataKind::color) return nullptr;
      reused<DataValueColor>(into, kind).value = CoreSchema::getColorProperty(target, k);
      return into.get();
    case uintField: {
      // The raw bits are fetched once and then read in the bind's kind. For a signed key
      // 0xFFFFFFFF becomes the number -1; for an unsigned key it becomes about 4294967295, rounded
      // to the nearest float.
      const uint32_t raw = CoreSchema::getUintProperty(target, k);
      if (kind == DataKind::number)
        return number(isSigned(key) ? static_cast<float>(static_cast<int32_t>(raw)) : static_cast<float>(raw));
      if (DataValue* asset = readAssetValue(target, raw, kind, into)) return asset;
      // makeDataValue gives null for kinds without a value class, and the test below also turns
      // away kinds that are not stored as an integer. Only then is the cast to DataValueInteger
      // valid, which the enum, trigger, artboard and asset values share.
      if (into == nullptr || into->kind() != kind) into = makeDataValue(kind);
      if (into == nullptr || !(into->isKind(DataKind::integer) || into->isKind(DataKind::symbolListIndex)))
        return nullptr;
      static_cast<DataValueInteger&>(*into).value = raw;
      if (kind == DataKind::enumType) static_cast<DataValueEnum&>(*into).dataEnum = nullptr;
      return into.get();
    }
  }
  return nullptr;
}

// The kind a target of a converter of any output kind is read back as: the
// kind its field type holds; an unsigned key reads a number for a number
// source and an integer otherwise, and a solo's active child the source's kind.
DataKind anyTargetKind(const Core* target, uint32_t key, const Core* source) {
  // Used only when the converter reports no fixed output kind, so the target itself has to settle
  // how it is read. A result of none makes readTarget return null, which ends the write-back.
  const DataKind fromSource = DataBind::sourceKind(source);
  if (key == SoloBase::activeComponentIdPropertyKey && target->is<Solo>()) return fromSource;
  switch (ownedFieldType(target, static_cast<int>(key))) {
    case doubleField:
      return DataKind::number;
    case stringField:
      return DataKind::string;
    case boolField:
      return DataKind::boolean;
    case colorField:
      return DataKind::color;
    case uintField:
      return fromSource == DataKind::number ? DataKind::number : DataKind::integer;
  }
  return DataKind::none;
}

void setNumberOnUint(Core* target, uint32_t key, float number) {
  const int k = static_cast<int>(key);
  const int32_t rounded = roundToInt32(number);
  if (isSigned(key))
    CoreSchema::setIntProperty(target, k, rounded);
  else
    CoreSchema::setUintProperty(target, k, number < 0.0f ? 0u : static_cast<uint32_t>(rounded));
}

// These kinds skip the converter in applyToTarget and go to applyAsset, which reads the source
// object itself.
bool isAssetKind(DataKind kind) {
  return kind == DataKind::assetImage || kind == DataKind::assetFont || kind == DataKind::assetBlob;
}

// The asset kinds read the source value itself and pass through no
// converter. The source's index names an asset of the file; a value without
// one hands over what it carries, and other targets take the index.
void applyAsset(Core* target, uint32_t key, const ViewModelInstanceValue& source, const File* file, DataKind kind) {
  // The bind's kind can come from a converter's output kind, so the source need not be an asset
  // value at all. In that case nothing is written.
  if (!source.is<ViewModelInstanceAsset>()) return;
  const uint32_t id = static_cast<const ViewModelInstanceAsset&>(source).propertyValue();
  const uint16_t sourceType = kind == DataKind::assetImage  ? ViewModelInstanceAssetImage::TypeKey
                              : kind == DataKind::assetFont ? ViewModelInstanceAssetFont::TypeKey
                                                            : ViewModelInstanceAssetBlob::TypeKey;
  // The source may be an asset value of a different kind than the bind. Its index is then not
  // looked up in the file and its carried asset is ignored, which keeps the casts below to the
  // source's real type.
  const bool ownKind = source.typeKey() == sourceType;
  // The index counts the file's assets from 0, so with three assets 2 finds the last one and 3
  // finds none. A null result sends the image and font targets to the asset that the source
  // carries.
  FileAsset* fileAsset = ownKind && file != nullptr && id < file->assets().size() ? file->assets()[id] : nullptr;
  // Writes the bare index, and does nothing when the target lacks the key or the key is not a
  // uint.
  auto setIndex = [&] {
    if (ownedFieldType(target, static_cast<int>(key)) == uintField)
      CoreSchema::setUintProperty(target, static_cast<int>(key), id);
  };
  // What a value of the bind's kind carries directly (none from a value of
  // another kind).
  const auto* image =
      ownKind && kind == DataKind::assetImage ? static_cast<const ViewModelInstanceAssetImage*>(&source) : nullptr;
  const auto* font =
      ownKind && kind == DataKind::assetFont ? static_cast<const ViewModelInstanceAssetFont*>(&source) : nullptr;
  const auto* blob =
      ownKind && kind == DataKind::assetBlob ? static_cast<const ViewModelInstanceAssetBlob*>(&source) : nullptr;
  // This target takes both parts: first what the source carries, with null clearing the old asset,
  // and then the index. Both are written on each apply, so the two describe the same source value.
  if (target->typeKey() == BindablePropertyAsset::TypeKey) {
    auto* property = static_cast<BindablePropertyAsset*>(target);
    if (kind == DataKind::assetImage) property->renderImage(image != nullptr ? ref_rcp(image->renderImage()) : nullptr);
    if (kind == DataKind::assetFont) property->font(font != nullptr ? ref_rcp(font->font()) : nullptr);
    if (kind == DataKind::assetBlob) property->blobAsset(blob != nullptr ? blob->blobAssetRef() : nullptr);
    setIndex();
    return;
  }
  if (kind == DataKind::assetImage) {
    if (target->is<Image>()) {
      auto* drawn = static_cast<Image*>(target);
      // An index can point at an asset of another type, so the type is tested before the cast.
      // Without a matching file asset the image takes what the source carries, and a null there
      // clears the picture.
      if (fileAsset != nullptr && fileAsset->is<ImageAsset>())
        drawn->imageAsset(static_cast<ImageAsset*>(fileAsset));
      else
        drawn->carriedImage(image != nullptr ? ref_rcp(image->renderImage()) : nullptr);
      return;
    }
    // A value-to-value bind without an index must copy the carried image, because the index alone
    // would say only that there is none. With an index the plain write at the end is enough.
    if (target->typeKey() == ViewModelInstanceAssetImage::TypeKey && id == ViewModelInstanceAssetImage::noAsset) {
      if (image != nullptr)
        static_cast<ViewModelInstanceAssetImage*>(target)->setRenderImage(ref_rcp(image->renderImage()));
      return;
    }
    setIndex();
    return;
  }
  if (kind == DataKind::assetFont) {
    if (target->is<TextStyle>()) {
      auto* style = static_cast<TextStyle*>(target);
      // The file's font wins over a carried one. Unlike the image case, a source with neither
      // leaves the style with the font it already has.
      if (fileAsset != nullptr && fileAsset->is<FontAsset>())
        style->bindFont(fileAsset);
      else if (font != nullptr && font->font() != nullptr)
        style->bindFont(ref_rcp(font->font()));
      return;
    }
    if (target->typeKey() == ViewModelInstanceAssetFont::TypeKey && id == ViewModelInstanceAssetFont::noAsset) {
      if (font != nullptr) static_cast<ViewModelInstanceAssetFont*>(target)->setFont(ref_rcp(font->font()));
      return;
    }
    setIndex();
    return;
  }
  // Blobs have no drawing target of their own, so only another blob value receives the carried
  // asset. Each other target gets the index.
  if (target->typeKey() == ViewModelInstanceAssetBlob::TypeKey && id == ViewModelInstanceAssetBlob::noAsset) {
    if (blob != nullptr) static_cast<ViewModelInstanceAssetBlob*>(target)->setBlobAsset(blob->blobAssetRef());
    return;
  }
  setIndex();
}

// The consumers of whole lists, by exact type.
DataBindListItemConsumer* asListItemConsumer(Core* target) {
  // Each cast goes to the concrete class first and then converts to the consumer base, so the
  // compiler can adjust the pointer. A direct cast from Core could not do this. Null means that
  // the target takes no lists.
  switch (target->typeKey()) {
    case ViewModelInstanceList::TypeKey:
      return static_cast<ViewModelInstanceList*>(target);
    case ArtboardComponentList::TypeKey:
      return static_cast<ArtboardComponentList*>(target);
    case Text::TypeKey:
      return static_cast<Text*>(target);
    case ListPath::TypeKey:
      return static_cast<ListPath*>(target);
    case ScriptedTransition::TypeKey:
      return static_cast<ScriptedTransition*>(target);
  }
  return nullptr;
}

// A number selects a solo's or a scripted transition's child by its rounded
// position (nothing for a negative or unrepresentable one); text selects it
// by name.
template <typename Chooser>
void selectChild(Chooser* chooser, const DataValue& value) {
  if (value.isKind(DataKind::string)) {
    chooser->activateChildNamed(static_cast<const DataValueString&>(value).value);
    return;
  }
  if (!value.isKind(DataKind::number)) return;
  // Rounding comes before the range test, so -0.4 still picks child 0 while -0.5 rounds to -1 and
  // picks nothing. NaN fails both comparisons. The upper bound is 2 to the power 32, which keeps
  // the cast to size_t in range.
  const double r = std::round(static_cast<double>(static_cast<const DataValueNumber&>(value).value));
  if (r >= 0.0 && r < 4294967296.0) chooser->activateChild(static_cast<size_t>(r));
}

// These targets count their own firings, so applyToTarget raises their count by one when the
// source's count changes and does not copy the number. Other uint targets receive the count as it
// is.
bool firesOnCountChange(const Core* target) {
  return target->is<CustomPropertyTrigger>() || target->is<ViewModelInstanceTrigger>() ||
         target->is<BindablePropertyTrigger>();
}
}  // namespace

DataValueList::DataValueList() = default;
DataValueList::~DataValueList() = default;
// The id goes to the DataValueInteger base, so code that handles integer values can read an
// asset's index without knowing the asset kind. The carried image starts out empty.
DataValueAssetImage::DataValueAssetImage(uint32_t id) : DataValueInteger(id) {}
DataValueAssetImage::~DataValueAssetImage() = default;
DataValueAssetFont::DataValueAssetFont(uint32_t id) : DataValueInteger(id) {}
DataValueAssetFont::~DataValueAssetFont() = default;
DataValueAssetBlob::DataValueAssetBlob(uint32_t id) : DataValueInteger(id) {}
DataValueAssetBlob::~DataValueAssetBlob() = default;

// The kind of the returned object must match the request, since callers cast on the strength of
// it. Kinds that describe a converter and not a value, such as any, input and none, give null, and
// callers have to test for that.
std::unique_ptr<DataValue> makeDataValue(DataKind kind) {
  switch (kind) {
    case DataKind::string:
      return std::make_unique<DataValueString>();
    case DataKind::number:
      return std::make_unique<DataValueNumber>();
    case DataKind::boolean:
      return std::make_unique<DataValueBoolean>();
    case DataKind::color:
      return std::make_unique<DataValueColor>();
    case DataKind::list:
      return std::make_unique<DataValueList>();
    case DataKind::enumType:
      return std::make_unique<DataValueEnum>();
    case DataKind::trigger:
      return std::make_unique<DataValueTrigger>();
    case DataKind::viewModel:
      return std::make_unique<DataValueViewModel>();
    case DataKind::integer:
      return std::make_unique<DataValueInteger>();
    case DataKind::symbolListIndex:
      return std::make_unique<DataValueSymbolListIndex>();
    case DataKind::artboard:
      return std::make_unique<DataValueArtboard>();
    case DataKind::assetImage:
      return std::make_unique<DataValueAssetImage>();
    case DataKind::assetFont:
      return std::make_unique<DataValueAssetFont>();
    case DataKind::assetBlob:
      return std::make_unique<DataValueAssetBlob>();
    default:
      return nullptr;
  }
}

namespace {
// What an asset value carries directly (null for every other value).
const void* carriedAsset(const DataValue& value) {
  // The pointer serves only to compare identity in sameDataValue, so it carries no type and takes
  // no reference.
  switch (value.kind()) {
    case DataKind::assetImage:
      return static_cast<const DataValueAssetImage&>(value).image.get();
    case DataKind::assetFont:
      return static_cast<const DataValueAssetFont&>(value).font.get();
    case DataKind::assetBlob:
      return static_cast<const DataValueAssetBlob&>(value).blob.get();
    default:
      return nullptr;
  }
}

// Copies what an asset value carries into a value of the same kind.
void copyCarriedAsset(const DataValue& from, DataValue& to) {
  // Both casts rely on the two values having the same kind, which copyDataValue ensures before it
  // calls this. Copying the counted pointer makes the copy share the asset.
  switch (from.kind()) {
    case DataKind::assetImage:
      static_cast<DataValueAssetImage&>(to).image = static_cast<const DataValueAssetImage&>(from).image;
      break;
    case DataKind::assetFont:
      static_cast<DataValueAssetFont&>(to).font = static_cast<const DataValueAssetFont&>(from).font;
      break;
    case DataKind::assetBlob:
      static_cast<DataValueAssetBlob&>(to).blob = static_cast<const DataValueAssetBlob&>(from).blob;
      break;
    default:
      break;
  }
}

}  // namespace

bool sameDataValue(const DataValue& a, const DataValue& b) {
  // Values of different kinds are unequal even when their numbers agree. An integer 2 and an enum
  // 2, for example, count as different.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case DataKind::string:
      return static_cast<const DataValueString&>(a).value == static_cast<const DataValueString&>(b).value;
    case DataKind::boolean:
      return static_cast<const DataValueBoolean&>(a).value == static_cast<const DataValueBoolean&>(b).value;
    case DataKind::number:
    case DataKind::color:
      return a.equals(b);
    case DataKind::viewModel:
      return static_cast<const DataValueViewModel&>(a).value == static_cast<const DataValueViewModel&>(b).value;
    // Lists are not compared item by item. Reporting them as different means that a caller which
    // skips equal values will not skip a list.
    case DataKind::list:
      return false;
    default:
      // Index and carried asset must both agree. Two image values without an index share the same
      // number but may carry different images, and only the pointer comparison tells them apart.
      if (a.isKind(DataKind::integer) || a.isKind(DataKind::symbolListIndex))
        return static_cast<const DataValueInteger&>(a).value == static_cast<const DataValueInteger&>(b).value &&
               carriedAsset(a) == carriedAsset(b);
      return false;
  }
}

void copyDataValue(const DataValue& value, std::unique_ptr<DataValue>& out) {
  // The object in `out` is kept when its kind fits, which saves an allocation on repeated copies.
  // When the kind has no value class, `out` ends up null and the copy stops there.
  if (out == nullptr || out->kind() != value.kind()) out = makeDataValue(value.kind());
  if (out == nullptr) return;
  switch (value.kind()) {
    case DataKind::string:
      static_cast<DataValueString&>(*out).value = static_cast<const DataValueString&>(value).value;
      break;
    case DataKind::boolean:
      static_cast<DataValueBoolean&>(*out).value = static_cast<const DataValueBoolean&>(value).value;
      break;
    case DataKind::number:
    case DataKind::color:
      value.copyInto(*out);
      break;
    case DataKind::viewModel:
      static_cast<DataValueViewModel&>(*out).value = static_cast<const DataValueViewModel&>(value).value;
      break;
    case DataKind::list:
      static_cast<DataValueList&>(*out).items = static_cast<const DataValueList&>(value).items;
      break;
    // An enum has the integer that the default branch copies and an enum pointer besides, so it
    // copies the pointer here and falls through for the rest.
    case DataKind::enumType:
      static_cast<DataValueEnum&>(*out).dataEnum = static_cast<const DataValueEnum&>(value).dataEnum;
      [[fallthrough]];
    default:
      copyCarriedAsset(value, *out);
      static_cast<DataValueInteger&>(*out).value = static_cast<const DataValueInteger&>(value).value;
      break;
  }
}

void DataValueColor::interpolate(const DataValue& to, DataValue& into, float f) const {
  // Unless both other values are colors the method returns and leaves `into` as it was. The casts
  // below depend on this test.
  if (!to.isKind(DataKind::color) || !into.isKind(DataKind::color)) return;
  // The other color is copied out first and the result is gathered in `out`, so `into` may be the
  // same object as `to` or as this value.
  const uint32_t b = static_cast<const DataValueColor&>(to).value;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = static_cast<float>((value >> shift) & 0xFF), cb = static_cast<float>((b >> shift) & 0xFF);
    // Each of the four bytes is blended on its own, so no channel carries into the next. From 0x10
    // to 0x20 with f at 0.5 this is 16 + 16 * 0.5 = 24, or 0x18. A factor outside 0 to 1 can pass
    // the ends, which is why the result is clamped to 0 to 255.
    const float c = std::round(ca + (cb - ca) * f);
    out |= static_cast<uint32_t>(std::clamp(c, 0.0f, 255.0f)) << shift;
  }
  static_cast<DataValueColor&>(into).value = out;
}

DataBind::~DataBind() {
  // The source must stop pointing at this bind before the memory goes away. During destruction the
  // call reaches DataBind::unbind even for a derived bind, whose own members are already gone by
  // then.
  unbind();
  if (m_registeredOn != nullptr) m_registeredOn->removeDataBind(this);
}

DataBind* DataBind::cloneBind() const {
  auto* copy = static_cast<DataBind*>(clone());
  // The file is set by hand because makeConverter finds the converter through it and applyAsset
  // looks up assets in it. A clone without it would bind with no converter.
  if (copy != nullptr) copy->m_file = m_file;
  return copy;
}

void DataBind::bindToTarget() {
  if (m_target != nullptr) m_target->addDataBind(this);
}

void DataBind::addDirt(ComponentDirt value, bool) {
  // A change caused by the bind's own write is not news to the bind.
  if (m_applying) return;
  m_dirt = m_dirt | value;
}

DataKind DataBind::sourceKind(const Core* source) {
  // A bind that has not found its source has the kind none, so callers may pass a null source.
  if (source == nullptr) return DataKind::none;
  switch (source->typeKey()) {
    case ViewModelInstanceString::TypeKey:
      return DataKind::string;
    case ViewModelInstanceNumber::TypeKey:
      return DataKind::number;
    case ViewModelInstanceBoolean::TypeKey:
      return DataKind::boolean;
    case ViewModelInstanceColor::TypeKey:
      return DataKind::color;
    case ViewModelInstanceList::TypeKey:
      return DataKind::list;
    case ViewModelInstanceEnum::TypeKey:
      return DataKind::enumType;
    case ViewModelInstanceTrigger::TypeKey:
      return DataKind::trigger;
    case ViewModelInstanceViewModel::TypeKey:
      return DataKind::viewModel;
    case ViewModelInstanceSymbolListIndex::TypeKey:
      return DataKind::symbolListIndex;
    case ViewModelInstanceArtboard::TypeKey:
      return DataKind::artboard;
    case ViewModelInstanceAssetImage::TypeKey:
      return DataKind::assetImage;
    case ViewModelInstanceAssetFont::TypeKey:
      return DataKind::assetFont;
    case ViewModelInstanceAssetBlob::TypeKey:
      return DataKind::assetBlob;
  }
  return DataKind::none;
}

DataKind DataBind::kind() const {
  if (m_converter != nullptr) {
    const DataKind out = m_converter->outputKind();
    // A converter that passes its input kind through says nothing about the result, so the
    // source's kind decides instead. A converter from number to text makes this a string bind
    // although its source is a number.
    if (out != DataKind::input && out != DataKind::none) return out;
  }
  return sourceKind(m_source);
}

void DataBind::bind(const DataContext* context) { makeConverter(context); }

void DataBind::makeConverter(const DataContext* context) {
  // The old converter lets go of what it was bound to before it is destroyed and a new one is
  // made.
  if (m_converter != nullptr) m_converter->unbind();
  m_converter.reset();
  // An id outside the file's converter list simply means that the bind has no converter. Each bind
  // takes its own object from instanceFor, which it then resets and binds to the context.
  if (m_file != nullptr && converterId() < m_file->dataConverters().size())
    m_converter = m_file->dataConverters()[converterId()]->instanceFor(m_file);
  if (m_converter != nullptr) {
    m_converter->reset();
    m_converter->bindFromContext(context, this);
  }
  // This runs last because it clears the dirt, including any that was raised while the converter
  // was being bound. The source must already be set, since without one nothing is marked for the
  // first update.
  startFromSource();
}

void DataBind::startFromSource() {
  // Forgetting both counts makes the next trigger read a first read again, one that records the
  // count without firing. Otherwise a new source whose count merely differs from the old one's
  // would set off the trigger.
  m_hasTriggerCount = false;
  m_hasTargetCount = false;
  m_appliedToSourceOnce = false;
  m_dirt = ComponentDirt::None;
  if (m_source == nullptr) return;
  // A bind that works both ways gets both bits, and update then handles the target first. The
  // source's value therefore wins at the start, and the target's old value does not overwrite it.
  if (writesToTarget()) m_dirt = m_dirt | ComponentDirt::BindingSource;
  if (writesToSource()) m_dirt = m_dirt | ComponentDirt::BindingTarget;
}

void DataBind::replaceSource(ViewModelInstanceValue* value, rcp<ViewModelInstance> owner) {
  // The converter is kept, in contrast to a full bind. Only the source and the state that depended
  // on it start afresh.
  source(value, std::move(owner));
  startFromSource();
}

void DataBind::source(ViewModelInstanceValue* value, rcp<ViewModelInstance> owner) {
  // The order matters: the old value must drop this bind while it still exists, and replacing
  // m_sourceOwner below may release the last count on the instance that holds it.
  if (m_source != nullptr) m_source->removeDelegate(this);
  m_source = value;
  m_sourceOwner = std::move(owner);
  if (m_source != nullptr) m_source->addDelegate(this);
}

void DataBind::unbind() {
  // Clearing the source also takes this bind off the source's delegates, so no further change
  // reaches it. The dirt is cleared last, which drops anything raised on the way.
  source(nullptr);
  if (m_converter != nullptr) m_converter->unbind();
  m_converter.reset();
  m_dirt = ComponentDirt::None;
}

bool DataBind::advance(float elapsedSeconds) {
  if (m_converter == nullptr) return false;
  const bool moving = m_converter->advance(elapsedSeconds);
  // A converter that is still moving gives a new result for an unchanged source, so the source
  // side is marked dirty to have the next update convert again. A bind that writes only to its
  // source gets no mark here.
  if (moving && writesToTarget()) addDirt(ComponentDirt::BindingSource);
  return moving;
}

bool DataBind::update() {
  // Must come before the dirt is read, because moving to another source rewrites m_dirt through
  // startFromSource.
  followSource();
  // Inner binds that move make the conversion (and so this bind) dirty.
  if (m_converter != nullptr) m_converter->updateBinds();
  const ComponentDirt dirt = m_dirt;
  // The bits are taken and cleared before any work, so dirt raised while a converter runs stays
  // for the next update. They are used up even when the source or the target is missing.
  m_dirt = ComponentDirt::None;
  if (m_source == nullptr || m_target == nullptr) return false;
  bool moved = false;
  // Both directions are tested on the copied bits. A bind with both set first writes its target
  // and then reads that same target back. The result says that a direction ran, not that a value
  // changed.
  if (hasDirt(dirt, ComponentDirt::BindingSource) && writesToTarget()) {
    applyToTarget();
    moved = true;
  }
  if (hasDirt(dirt, ComponentDirt::BindingTarget) && writesToSource()) {
    applyToSource();
    moved = true;
  }
  return moved;
}

void DataBind::applyToTarget() {
  // update has already checked that source and target are present, and the code below relies on
  // that. The read goes to m_read, while reads of the target use m_targetRead, so the two
  // directions do not overwrite each other's value.
  DataValue* value = readSource(m_source, m_read);
  const ReadInUse inUse{value};
  if (value == nullptr) return;
  const DataKind bindKind = kind();
  // For a bind whose main direction is towards the source, this way is the reverse one. A
  // converter may return null for no result, and the target then keeps its present value.
  if (m_converter != nullptr && !isAssetKind(bindKind)) {
    // Towards the target is the main direction unless bit 0 says otherwise.
    value = toSource() ? m_converter->reverseConvert(value, this) : m_converter->convert(value, this);
    if (value == nullptr) return;
  }
  // A script input takes the value of its own kind, whatever key is named.
  if (ScriptInput* input = scriptInputOf(m_target)) {
    // While this is set, addDirt ignores the changes that the write itself sets off. It must be
    // cleared on the way out, or the bind would stay deaf to later changes.
    m_applying = true;
    input->bindValue(*value, m_file);
    m_applying = false;
    return;
  }
  const int key = static_cast<int>(propertyKey());
  const int field = ownedFieldType(m_target, key);
  // From here on every path has to reach the reset at the end, which is why the cases leave with
  // break and not with return.
  m_applying = true;
  Solo* solo = propertyKey() == SoloBase::activeComponentIdPropertyKey && m_target->is<Solo>()
                   ? static_cast<Solo*>(m_target)
                   : nullptr;
  ScriptedTransition* transition =
      propertyKey() == ScriptedTransitionBase::activeChildIdPropertyKey && m_target->is<ScriptedTransition>()
          ? static_cast<ScriptedTransition*>(m_target)
          : nullptr;
  // A solo's or scripted transition's active child is chosen by position or
  // name whatever the kind; the key's raw value is an object id, which no
  // other kind (an enum's index among them) may write.
  switch (solo != nullptr || transition != nullptr ? DataKind::none : bindKind) {
    case DataKind::none:
      if (solo != nullptr) selectChild(solo, *value);
      if (transition != nullptr) selectChild(transition, *value);
      break;
    case DataKind::list:
      if (DataBindListItemConsumer* consumer = asListItemConsumer(m_target)) {
        // A converter can hand back something other than a list. The consumer is then given this
        // shared empty list, which removes its items and does not leave old ones in place.
        static const std::vector<rcp<ViewModelInstanceListItem>> noItems;
        consumer->updateList(value->isKind(DataKind::list) ? static_cast<const DataValueList*>(value)->items : noItems);
      }
      break;
    case DataKind::number: {
      // A value that is not a number counts as 0 here. The string, boolean and color cases
      // likewise write an empty text, false or 0xFF000000, whereas the any case writes nothing
      // when the kinds do not fit.
      const float n = value->isKind(DataKind::number) ? static_cast<const DataValueNumber*>(value)->value : 0.0f;
      if (field == doubleField)
        CoreSchema::setDoubleProperty(m_target, key, n);
      else if (field == uintField)
        setNumberOnUint(m_target, propertyKey(), n);
      break;
    }
    case DataKind::string:
      if (field == stringField)
        CoreSchema::setStringProperty(
            m_target, key,
            value->isKind(DataKind::string) ? static_cast<const DataValueString*>(value)->value : std::string());
      break;
    case DataKind::boolean:
      if (field == boolField)
        CoreSchema::setBoolProperty(
            m_target, key, value->isKind(DataKind::boolean) && static_cast<const DataValueBoolean*>(value)->value);
      break;
    case DataKind::color:
      if (field == colorField)
        CoreSchema::setColorProperty(
            m_target, key,
            value->isKind(DataKind::color) ? static_cast<const DataValueColor*>(value)->value : 0xFF000000u);
      break;
    case DataKind::trigger: {
      const uint32_t count = value->isKind(DataKind::trigger) ? static_cast<const DataValueTrigger*>(value)->value : 0u;
      if (field != uintField) break;
      if (firesOnCountChange(m_target)) {
        // The first apply only records the count, so binding never fires.
        if (m_hasTriggerCount && count != m_lastTriggerCount)
          CoreSchema::setUintProperty(m_target, key, CoreSchema::getUintProperty(m_target, key) + 1);
        m_lastTriggerCount = count;
        m_hasTriggerCount = true;
      } else {
        CoreSchema::setUintProperty(m_target, key, count);
      }
      break;
    }
    case DataKind::viewModel: {
      // A value of another kind becomes a null instance, which clears the target's reference. The
      // plain pointer gets a count through ref_rcp as it is handed over.
      ViewModelInstance* instance =
          value->isKind(DataKind::viewModel) ? static_cast<const DataValueViewModel*>(value)->value : nullptr;
      if (m_target->typeKey() == ViewModelInstanceViewModel::TypeKey)
        static_cast<ViewModelInstanceViewModel*>(m_target)->replaceReference(ref_rcp(instance));
      else if (m_target->is<BindablePropertyViewModel>())
        static_cast<BindablePropertyViewModel*>(m_target)->instance(ref_rcp(instance));
      break;
    }
    case DataKind::any:
      // A converter of any output kind: a value moves into the one field
      // type that holds its kind, and any other value writes nothing.
      if (value->isKind(DataKind::number) && field == doubleField)
        CoreSchema::setDoubleProperty(m_target, key, static_cast<const DataValueNumber*>(value)->value);
      else if (value->isKind(DataKind::number) && field == uintField)
        setNumberOnUint(m_target, propertyKey(), static_cast<const DataValueNumber*>(value)->value);
      else if (value->isKind(DataKind::string) && field == stringField)
        CoreSchema::setStringProperty(m_target, key, static_cast<const DataValueString*>(value)->value);
      else if (value->isKind(DataKind::boolean) && field == boolField)
        CoreSchema::setBoolProperty(m_target, key, static_cast<const DataValueBoolean*>(value)->value);
      else if (value->isKind(DataKind::color) && field == colorField)
        CoreSchema::setColorProperty(m_target, key, static_cast<const DataValueColor*>(value)->value);
      break;
    case DataKind::assetImage:
    case DataKind::assetFont:
    case DataKind::assetBlob:
      // Passes the source object in place of the value read above, because applyAsset needs the
      // source's exact type and whatever it carries.
      applyAsset(m_target, propertyKey(), *m_source, m_file, bindKind);
      break;
    case DataKind::enumType:
    case DataKind::integer:
    case DataKind::artboard:
    case DataKind::symbolListIndex:
      // Global styles and nested artboards take the artboard a value
      // names, not an index.
      if (bindKind == DataKind::artboard && m_target->is<TextStyleGlobal>()) {
        // A converter may give the bind the artboard kind while its source is something else, so
        // the source's type is tested before the cast. When it does not fit, the target keeps its
        // artboard and the raw index is not written either.
        if (m_source->typeKey() == ViewModelInstanceArtboard::TypeKey)
          static_cast<TextStyleGlobal*>(m_target)->updateArtboard(static_cast<ViewModelInstanceArtboard*>(m_source));
        break;
      }
      if (bindKind == DataKind::artboard && m_target->is<NestedArtboard>()) {
        if (m_source->typeKey() == ViewModelInstanceArtboard::TypeKey)
          static_cast<NestedArtboard*>(m_target)->updateArtboard(static_cast<ViewModelInstanceArtboard*>(m_source));
        break;
      }
      if (field == uintField) {
        const bool integral = value->isKind(DataKind::integer) || value->isKind(DataKind::symbolListIndex);
        // Without an integer the fallback depends on the kind: 0xFFFFFFFF for an artboard, because
        // 0 is a valid index there, and 0 for the others.
        const uint32_t n = integral ? static_cast<const DataValueInteger*>(value)->value
                                    : (bindKind == DataKind::artboard ? 0xFFFFFFFFu : 0u);
        if (isSigned(propertyKey()))
          CoreSchema::setIntProperty(m_target, key, static_cast<int32_t>(n));
        else
          CoreSchema::setUintProperty(m_target, key, n);
      } else if (field == doubleField && bindKind == DataKind::symbolListIndex) {
        CoreSchema::setDoubleProperty(m_target, key,
                                      static_cast<float>(static_cast<const DataValueInteger*>(value)->value));
      }
      break;
    default:
      break;
  }
  m_applying = false;
  // The value just written is not later taken for a change of the target.
  if (writesToSource()) m_dirt = m_dirt & ~ComponentDirt::BindingTarget;
}

void DataBind::applyToSource() {
  const DataKind bindKind = kind();
  // The target is read in the bind's kind, which is the converter's output kind when that is
  // fixed. Converting back then leads from that kind to the one the source holds.
  DataValue* read =
      readTarget(m_target, propertyKey(),
                 bindKind == DataKind::any ? anyTargetKind(m_target, propertyKey(), m_source) : bindKind, m_targetRead);
  const ReadInUse inUse{read};
  if (read == nullptr) return;
  if (m_source->typeKey() == ViewModelInstanceTrigger::TypeKey) {
    // A target count that moved fires the source once; the first read
    // only records it.
    const uint32_t count = read->isKind(DataKind::integer) ? static_cast<DataValueInteger&>(*read).value : 0u;
    // A change is judged against the last count seen, so a jump from 2 to 5 fires once, just like
    // a step from 2 to 3. The first read after binding has nothing to compare with and only
    // records the count.
    const bool fire = m_hasTargetCount && count != m_lastTargetCount;
    m_lastTargetCount = count;
    m_hasTargetCount = true;
    if (!fire) return;
    m_applying = true;
    static_cast<ViewModelInstanceTrigger*>(m_source)->fire();
    m_applying = false;
    return;
  }
  DataValue* value = read;
  if (m_converter != nullptr) {
    // The mirror image of the choice in applyToTarget: when the main direction is towards the
    // source, this way uses convert, otherwise reverseConvert. A null result leaves the source
    // unchanged.
    value = toSource() ? m_converter->convert(value, this) : m_converter->reverseConvert(value, this);
    if (value == nullptr) return;
  }
  // The source's present value goes to m_read, because `value` may still point into m_targetRead
  // and must survive for the comparison.
  const DataValue* current = readSource(m_source, m_read);
  const ReadInUse sourceInUse{m_read.get()};
  // Skipping an equal value spares the source's other listeners a change that is none. The first
  // write after binding goes through regardless, and a list passes each time because sameDataValue
  // reports lists as different.
  if (m_appliedToSourceOnce && current != nullptr && sameDataValue(*current, *value)) return;
  m_applying = true;
  // The flag is set only after a write the source accepted, so a refused kind does not count as
  // the first write.
  if (writeSource(m_source, *value)) m_appliedToSourceOnce = true;
  m_applying = false;
}

std::vector<uint32_t> DataBindContext::path() const {
  std::vector<uint32_t> out;
  const std::vector<uint8_t>& bytes = sourcePathIds();
  uint32_t value = 0;
  int shift = 0;
  for (uint8_t byte : bytes) {
    // Each byte gives seven bits, lowest group first, and its top bit says that more follow. The
    // bytes 0xAC 0x02 give 44 + (2 << 7) = 300. Bits from the sixth byte on are dropped, since
    // shifting a 32-bit value by 32 or more is undefined.
    if (shift < 32) value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    shift += 7;
    // A number is added only when its last byte arrives, so bytes that end in the middle of one
    // add nothing to the path.
    if ((byte & 0x80) == 0) {
      out.push_back(value);
      value = 0;
      shift = 0;
    }
  }
  return out;
}

DataBindContext::DataBindContext() = default;
DataBindContext::~DataBindContext() = default;

void DataBindContext::bind(const DataContext* context) {
  // The resolved path is kept so that followSource can ask it again on each update. A null context
  // leaves it empty, and the bind then has no source.
  m_resolved = context != nullptr ? std::make_unique<ResolvedPath>(*context, path()) : nullptr;
  const DataContext::Resolved resolved = m_resolved != nullptr ? m_resolved->current() : DataContext::Resolved{};
  // An instance's own binds hold no count of it (it owns them).
  source(resolved.value,
         m_resolved != nullptr && m_resolved->borrows(resolved.owner) ? nullptr : ref_rcp(resolved.owner));
  makeConverter(context);
}

void DataBindContext::unbind() {
  // Dropping the path first means that a later update has nothing to follow and cannot attach the
  // bind to a source again.
  m_resolved.reset();
  DataBind::unbind();
}

void DataBindContext::followSource() {
  if (m_resolved == nullptr) return;
  const DataContext::Resolved now = m_resolved->current();
  // The bound source's instance is held, so no other value lies where it does.
  if (now.value == source()) return;
  // Reached when the path now leads to another value or to none. The switch restarts the bind, so
  // the new value is applied in this same update and a trigger does not fire merely because its
  // source was exchanged.
  replaceSource(now.value, m_resolved->borrows(now.owner) ? nullptr : ref_rcp(now.owner));
}
}  // namespace rive
