// Casts of a scene object to one of its interfaces, chosen by the object's
// exact type key (a subtype that is not listed answers null).
#pragma once

namespace rive {
class AdvancingComponent;
class ArtboardReferencer;
class ColorChannelsBase;
class Core;
class FileAssetReferencer;
class FileReferencer;
class HostDataContextConsumer;
class IntrinsicallySizeable;
class ListenerGroupProvider;
class ScriptedObject;
class ShapePaintContainer;

AdvancingComponent* asAdvancingComponent(Core* object);
HostDataContextConsumer* asHostDataContextConsumer(Core* object);
ScriptedObject* asScriptedObject(Core* object);
ArtboardReferencer* asArtboardReferencer(Core* object);
ListenerGroupProvider* asListenerGroupProvider(Core* object);
ShapePaintContainer* asShapePaintContainer(Core* object);
ColorChannelsBase* asColorChannels(Core* object);
FileReferencer* asFileReferencer(Core* object);
FileAssetReferencer* asFileAssetReferencer(Core* object);
IntrinsicallySizeable* asIntrinsicallySizeable(Core* object);
// An object of the seven script-input types, else null (its behaviour is
// `scriptInputOf`'s part).
Core* asScriptInput(Core* object);

// The one pointer member that callers elsewhere read from several classes: a
// scripted object's script asset (state instances' and script contexts' owners
// join as those classes arrive). Chosen by the object's exact type rather than
// read from the word after the virtual-table pointer, which no layout promises.
void* pointerMemberAccessor(Core* object);
}  // namespace rive
