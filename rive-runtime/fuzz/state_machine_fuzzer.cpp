// libFuzzer target: the state machines of arbitrary files under arbitrary
// inputs. The first bytes drive the machine (input values, triggers,
// pointer events, step lengths); the rest is the scene file.
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include <cstring>

namespace {
struct NullFactory : rive::Factory {};
// Makes 16 steps of four bytes. Shorter inputs are skipped, and one of exactly 64 bytes imports an
// empty file.
constexpr size_t controlBytes = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullFactory factory;
  if (size < controlBytes) return 0;
  const uint8_t* control = data;
  auto file = rive::File::import(rive::Span<const uint8_t>(data + controlBytes, size - controlBytes), &factory);
  if (file == nullptr) return 0;
  // The caps bound the work per input: at most 4 artboards with 4 machines of 16 steps each, so
  // 256 steps. Every machine replays the same control bytes, and those of one artboard share its
  // object.
  for (size_t a = 0; a < file->artboardCount() && a < 4; a++) {
    auto artboard = file->artboardAt(a);
    for (size_t m = 0; m < artboard->stateMachineCount() && m < 4; m++) {
      rive::StateMachineInstance machine(artboard->stateMachine(m), artboard.get());
      // Binds run too: the artboard's default view-model instance, when it has one.
      if (auto viewModel = file->createDefaultViewModelInstanceForArtboard(artboard.get()))
        machine.bindViewModelInstance(viewModel);
      for (size_t i = 0; i + 4 <= controlBytes; i += 4) {
        const uint8_t op = control[i], which = control[i + 1];
        float value;
        // The float overlaps the opcode, the selector and the coordinates, so its bits are
        // arbitrary and can form a NaN, an infinity or a negative number. memcpy avoids an
        // unaligned read.
        std::memcpy(&value, control + i, sizeof(value));
        // The modulo keeps the index in range: selector 7 with 3 inputs picks input 1. The count
        // check prevents a division by zero.
        rive::SMIInput* input = machine.inputCount() > 0 ? machine.input(which % machine.inputCount()) : nullptr;
        // An input of the wrong kind, or none, makes the dynamic_cast null, and the step then only
        // advances.
        switch (op % 8) {
          case 0:
            if (auto* b = dynamic_cast<rive::SMIBool*>(input)) b->value(control[i + 2] & 1);
            break;
          case 1:
            if (auto* n = dynamic_cast<rive::SMINumber*>(input)) n->value(value);
            break;
          case 2:
            if (auto* t = dynamic_cast<rive::SMITrigger*>(input)) t->fire();
            break;
          case 3:
            machine.pointerDown(rive::Vec2D(control[i + 2], control[i + 3]));
            break;
          case 4:
            machine.pointerMove(rive::Vec2D(control[i + 2], control[i + 3]));
            break;
          case 5:
            machine.pointerUp(rive::Vec2D(control[i + 2], control[i + 3]));
            break;
          case 6:
            machine.pointerExit(rive::Vec2D(value, value));
            break;
          default:
            machine.advance(value);
            break;
        }
        // Runs after every operation so that its effect is processed, with a step between 0 and 1:
        // byte 51 gives 0.2.
        machine.advance(static_cast<float>(control[i + 3]) / 255.0f);
      }
    }
  }
  return 0;
}
