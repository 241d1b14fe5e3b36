// rive::ItemArtboard: the artboard instance that a consumer of a bound
// view-model list (a component list, a scripted transition) makes for one
// item, bound to the item's view-model instance, with the state machine it
// runs. The item binds under the data context of the artboard that shows
// it, so that its binds reach past the item's own view model to the host's.
#pragma once
#include "rive/artboard.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include <memory>

namespace rive {
class DataContext;
class ViewModelInstance;

struct ItemArtboard {
  // The machine an item runs: its artboard's default state machine, or with
  // defaultElseFirst the first one when the default index names none.
  enum class Machine { defaultOnly, defaultElseFirst };

  std::unique_ptr<ArtboardInstance> instance;
  // Declared after the instance, so that it goes first (it refers to it).
  std::unique_ptr<StateMachineInstance> machine;

  ItemArtboard() = default;
  ItemArtboard(ItemArtboard&&) = default;
  // The machine it held goes before the instance it held.
  ItemArtboard& operator=(ItemArtboard&& other) noexcept {
    if (this == &other) return *this;
    machine.reset();
    instance = std::move(other.instance);
    machine = std::move(other.machine);
    return *this;
  }

  // An instance of `source` bound to `item` (may be null) under `host` (may
  // be null), its machine bound with it; empty when `source` makes none.
  static ItemArtboard make(const Artboard& source, ViewModelInstance* item, const DataContext* host, Machine choice);
  // Binds the instance and its machine again: the host's context changed
  // (the one it had may be gone).
  void bind(ViewModelInstance* item, const DataContext* host);
};
}  // namespace rive
