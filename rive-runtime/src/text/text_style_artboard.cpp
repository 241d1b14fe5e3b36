// The analysis of style artboards: what decides whether a style artboard is
// shared by every text of a file or instanced for each style reference.
#include "rive/text/text_style_artboard.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/artboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/converters/data_converter_interpolator.hpp"
#include "rive/data_bind/data_bind_context.hpp"
#include "rive/data_bind/data_converter_group.hpp"
#include "rive/data_bind/data_converter_group_item.hpp"
#include "rive/file.hpp"
#include "rive/generated/any_state.hpp"
#include "rive/generated/data_converter_formula.hpp"
#include "rive/generated/entry_state.hpp"
#include "rive/generated/exit_state.hpp"
#include "rive/data_bind/converters/scripted_data_converter.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_property.hpp"

namespace rive {
namespace {
// The types a shareable style artboard may hold, exactly: the artboard,
// paints, gradients, the style paint with its axes and features, layout
// styles, binds and (outer) feathers.
bool isShareableObject(const Core* object) {
  switch (object->typeKey()) {
    case 1:    // artboard
    case 17:   // radial gradient
    case 18:   // solid colour
    case 19:   // gradient stop
    case 20:   // fill
    case 22:   // linear gradient
    case 24:   // stroke
    case 137:  // text style paint
    case 144:  // text style axis
    case 164:  // text style feature
    case 420:  // layout component style
    case 446:  // data bind
    case 447:  // data-bind context
      return true;
    case 533:  // feather, unless inner
      return !CoreSchema::getBoolProperty(object, 752);
  }
  return false;
}

// Bit 4 of a bind's flags: its source is not the artboard's own path.
constexpr uint32_t kBindFlagNotContextual = 16;

bool isContextBindWithPath(const DataBind* bind) {
  return bind->is<DataBindContext>() && (bind->flags() & kBindFlagNotContextual) == 0;
}

bool isPlainBind(const DataBind* bind, const Artboard* artboard) {
  if (!isContextBindWithPath(bind)) return false;
  const std::vector<uint32_t> path = static_cast<const DataBindContext*>(bind)->path();
  return !path.empty() && path.front() == artboard->viewModelId();
}

const DataConverter* converterAt(const File* file, uint32_t index) {
  return file != nullptr && index < file->dataConverters().size() ? file->dataConverters()[index] : nullptr;
}

const StateMachine* defaultStateMachine(const Artboard* artboard) {
  const int index = artboard->defaultStateMachineIndex();
  return index >= 0 ? artboard->stateMachine(static_cast<size_t>(index)) : nullptr;
}
}  // namespace

bool isPointerListener(uint32_t type) {
  switch (type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 9:
    case 10:
    case 12:
      return true;
  }
  return false;
}

TextStylePaint* firstTextStylePaint(const Artboard* artboard) {
  if (artboard == nullptr) return nullptr;
  for (Core* object : artboard->objects())
    if (object != nullptr && object->is<TextStylePaint>()) return static_cast<TextStylePaint*>(object);
  return nullptr;
}

bool isPureConverter(const DataConverter* converter, const File* file, int depth) {
  if (converter == nullptr) return true;
  switch (converter->typeKey()) {
    case 517:  // operation with a view model
    case DataConverterFormula::TypeKey:
    case ScriptedDataConverter::TypeKey:
      return false;
  }
  if (converter->is<DataConverterInterpolator>() || !converter->innerBinds().empty()) return false;
  if (converter->is<DataConverterGroup>()) {
    // A group may name itself; past the depth it cannot be shown pure.
    if (depth >= DataConverterGroup::maxDepth) return false;
    for (const DataConverterGroupItem* item : static_cast<const DataConverterGroup*>(converter)->items())
      if (!isPureConverter(converterAt(file, item->converterId()), file, depth + 1)) return false;
  }
  return true;
}

bool hasLiveStateMachine(const Artboard* artboard) {
  const StateMachine* machine = artboard != nullptr ? defaultStateMachine(artboard) : nullptr;
  if (machine == nullptr) return false;
  if (!machine->listeners().empty() || !machine->dataBinds().empty()) return true;
  for (const StateMachineLayer* layer : machine->layers())
    for (const LayerState* state : layer->states())
      if (!state->is<EntryState>() && !state->is<AnyState>() && !state->is<ExitState>()) return true;
  return false;
}

StyleArtboardFlags analyzeStyleArtboard(const Artboard* artboard, const File* file) {
  StyleArtboardFlags flags;
  if (artboard == nullptr) return flags;
  bool allPlain = true, convertersPure = true;
  for (const DataBind* bind : artboard->dataBinds()) {
    if (!isPlainBind(bind, artboard)) allPlain = false;
    if (isContextBindWithPath(bind) && !isPureConverter(converterAt(file, bind->converterId()), file))
      convertersPure = false;
  }
  const StateMachine* machine = defaultStateMachine(artboard);
  if (machine != nullptr) {
    for (const DataBind* bind : machine->dataBinds())
      if (bind != nullptr && !isPlainBind(bind, artboard)) allPlain = false;
    for (const StateMachineListener* listener : machine->listeners())
      if (isPointerListener(listener->listenerTypeValue()) && artboard->resolve(listener->targetId()) == nullptr)
        flags.pointerListeners = true;
  }
  flags.liveStateMachine = hasLiveStateMachine(artboard);
  flags.needsDataContext = !allPlain;
  bool shareable = allPlain && convertersPure && !flags.liveStateMachine;
  for (const Core* object : artboard->objects())
    if (shareable && object != nullptr && !isShareableObject(object)) shareable = false;
  if (shareable && file != nullptr)
    if (const ViewModel* viewModel = file->viewModelAt(artboard->viewModelId()))
      for (const ViewModelProperty* property : viewModel->properties())
        if ((property->flags() & 3) != 0) shareable = false;
  flags.shareable = shareable;
  return flags;
}
}  // namespace rive
