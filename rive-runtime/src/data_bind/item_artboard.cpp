// Artboard instances of bound list items, shared by the list consumers.
#include "rive/data_bind/item_artboard.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

namespace rive {
// Gives a bound list item its own artboard instance, adds a state machine when an index can be
// chosen, and binds both to the item.
ItemArtboard ItemArtboard::make(const Artboard& source, ViewModelInstance* item, const DataContext* host,
                                Machine choice) {
  ItemArtboard made;
  made.instance = source.instance();
  if (made.instance == nullptr) return made;
  int index = made.instance->defaultStateMachineIndex();
  // Index 0 is still checked against the machine count below, so an artboard without machines gets
  // none.
  if (index < 0 && choice == Machine::defaultElseFirst) index = 0;
  if (index >= 0 && size_t(index) < made.instance->stateMachineCount())
    made.machine =
        std::make_unique<StateMachineInstance>(made.instance->stateMachine(size_t(index)), made.instance.get());
  made.bind(item, host);
  return made;
}

void ItemArtboard::bind(ViewModelInstance* item, const DataContext* host) {
  if (instance == nullptr) return;
  instance->bindViewModelInstance(ref_rcp(item), host);
  // The machine takes its context from the artboard, so the artboard is bound first.
  if (machine != nullptr) machine->dataContext(instance->dataContext());
}
}  // namespace rive
