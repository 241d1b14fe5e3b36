// One table per interface, by exact type key.
#include "rive/interfaces/interface_casts.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/focusable.hpp"
#include "rive/interfaces/host_data_context_consumer.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/interfaces/listener_group_provider.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/shapes/color_channels.hpp"

namespace rive {
// Each row becomes a case label and a return. The cast first goes from Core to the exact class,
// and the return then converts that pointer to the interface, so the compiler can adjust the
// address for a base that does not sit at the start of the object. It relies on a parameter named
// object. A class listed twice in one switch fails to compile as a duplicate case.
#define RIVE_CAST(Class) \
  case Class::TypeKey:   \
    return static_cast<Class*>(object)

// The switch compares the exact key, so a class derived from a listed one is not matched through
// its base and needs its own row.
AdvancingComponent* asAdvancingComponent(Core* object) {
  // The key is read through the pointer, so null has to leave before the switch.
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(Artboard);
    RIVE_CAST(NestedArtboard);
    RIVE_CAST(ScriptedTransition);
    RIVE_CAST(PaintImage);
    RIVE_CAST(Text);
    RIVE_CAST(LayoutComponent);
    RIVE_CAST(NestedArtboardLeaf);
    RIVE_CAST(NestedArtboardLayout);
    RIVE_CAST(ScrollConstraint);
    RIVE_CAST(ArtboardComponentList);
    RIVE_CAST(TextInput);
    RIVE_CAST(ScriptedDrawable);
    RIVE_CAST(ScriptedDataConverter);
    RIVE_CAST(ScriptedLayout);
    RIVE_CAST(ScriptedPathEffect);
    RIVE_CAST(LayoutParticipant);
    RIVE_CAST(TextStyleGlobal);
  }
  // The switch has no default: a key outside the table drops out of it and gives null, the same
  // answer as a null object.
  return nullptr;
}

HostDataContextConsumer* asHostDataContextConsumer(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(Text);
    RIVE_CAST(TextStyleGlobal);
    RIVE_CAST(ArtboardComponentList);
    RIVE_CAST(ScriptedTransition);
  }
  return nullptr;
}

// Unlike the casts around it, this one hands back the pointer it was given, so it works as a
// filter: non-null means that the object is one of the listed inputs.
Core* asScriptInput(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    case ScriptInputNumber::TypeKey:
    case ScriptInputViewModelProperty::TypeKey:
    case ScriptInputTrigger::TypeKey:
    case ScriptInputArtboard::TypeKey:
    case ScriptInputColor::TypeKey:
    case ScriptInputString::TypeKey:
    case ScriptInputBoolean::TypeKey:
      return object;
  }
  return nullptr;
}

ScriptedObject* asScriptedObject(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(ScriptedTransition);
    RIVE_CAST(ScriptedDrawable);
    RIVE_CAST(ScriptedDataConverter);
    RIVE_CAST(ScriptedLayout);
    RIVE_CAST(ScriptedPathEffect);
    RIVE_CAST(ScriptedListenerAction);
    RIVE_CAST(ScriptedTransitionCondition);
    RIVE_CAST(ScriptedInterpolator);
  }
  return nullptr;
}

// One object can stand in several tables: ScriptInputArtboard answers here, in asScriptInput and
// in asFileReferencer. The interface pointers can hold different addresses for the same object, so
// compare identity through Core.
ArtboardReferencer* asArtboardReferencer(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(NestedArtboard);
    RIVE_CAST(PaintImage);
    RIVE_CAST(NestedArtboardLeaf);
    RIVE_CAST(NestedArtboardLayout);
    RIVE_CAST(ScriptInputArtboard);
    RIVE_CAST(TextStyleGlobal);
  }
  return nullptr;
}

ListenerGroupProvider* asListenerGroupProvider(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(ScriptedTransition);
    RIVE_CAST(ScrollConstraint);
    RIVE_CAST(ScrollBarConstraint);
    RIVE_CAST(ScriptedDrawable);
    RIVE_CAST(ScriptedLayout);
  }
  return nullptr;
}

IntrinsicallySizeable* asIntrinsicallySizeable(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(Text);
    RIVE_CAST(TextInput);
    RIVE_CAST(Image);
    RIVE_CAST(ScriptedLayout);
  }
  return nullptr;
}

Focusable* asFocusable(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(TextInput);
    RIVE_CAST(NestedArtboard);
    RIVE_CAST(NestedArtboardLayout);
    RIVE_CAST(NestedArtboardLeaf);
  }
  return nullptr;
}

ShapePaintContainer* asShapePaintContainer(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(Artboard);
    RIVE_CAST(Shape);
    RIVE_CAST(TextStylePaint);
    RIVE_CAST(LayoutComponent);
    RIVE_CAST(ForegroundLayoutDrawable);
    RIVE_CAST(TextInputCursor);
    RIVE_CAST(TextInputText);
    RIVE_CAST(TextInputSelection);
    RIVE_CAST(TextInputSelectedText);
    RIVE_CAST(TextStyleBackground);
  }
  return nullptr;
}

// The objects that name an asset of the file by index.
FileAssetReferencer* asFileAssetReferencer(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(ScriptedTransition);
    RIVE_CAST(TextStylePaint);
    RIVE_CAST(AudioEvent);
    RIVE_CAST(ScriptedDrawable);
    RIVE_CAST(ScriptedLayout);
    RIVE_CAST(ScriptedInterpolator);
  }
  return nullptr;
}

ColorChannelsBase* asColorChannels(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    RIVE_CAST(SolidColor);
    RIVE_CAST(GradientStop);
  }
  return nullptr;
}

// The objects that the import gives their document.
FileReferencer* asFileReferencer(Core* object) {
  if (object == nullptr) return nullptr;
  // These three tests use is, which also accepts derived types, while the table below takes exact
  // keys only. A type derived from one of the three therefore needs no row.
  if (object->is<NestedArtboard>()) return static_cast<NestedArtboard*>(object);
  if (object->is<ScriptedTransition>()) return static_cast<ScriptedTransition*>(object);
  if (object->is<TextAsset>()) return static_cast<TextAsset*>(object);
  switch (object->typeKey()) {
    RIVE_CAST(Text);
    RIVE_CAST(ArtboardComponentList);
    RIVE_CAST(ScriptInputArtboard);
    RIVE_CAST(TextStyleGlobal);
    RIVE_CAST(ViewModel);
    RIVE_CAST(DocumentObject568);
  }
  return nullptr;
}
#undef RIVE_CAST
// Both casts must succeed. A ScriptedDrawable is in both tables and yields its asset; an
// AudioEvent names an asset but stops at the first test; a ScriptedDataConverter passes that test
// and gets null from the second. The result has no static type, so the caller must know what to
// cast it to.
void* pointerMemberAccessor(Core* object) {
  if (asScriptedObject(object) == nullptr) return nullptr;
  FileAssetReferencer* referencer = asFileAssetReferencer(object);
  return referencer ? referencer->asset() : nullptr;
}
}  // namespace rive
