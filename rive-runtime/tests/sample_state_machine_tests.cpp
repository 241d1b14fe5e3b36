// Every sample with a state machine runs its default machine for two seconds
// at 60 steps a second, with pointer events at the artboard's centre, and
// reports no error. What each one reported (entered states, fired events) is
// written to the test log, and checked to be plausible.
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/generated/all_types.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "test_support.hpp"
#include <map>
#include <sstream>

namespace {
// Selects samples by the type 53 entry in their COUNTS.tsv row, then puts each through one fixed
// script of pointer events. Within a step the order matters: the pointer event goes in first, the
// machine advances, the states and events it reports are tallied, and the artboard is drawn. The
// tallies only feed the log. What can fail a sample is an import error, a null event or a layer
// still resting in an entry state it was free to leave.
std::vector<std::string> samplesWithStateMachines() {
  std::vector<std::string> out;
  std::ifstream in(rivetest::samplesDir() + "/COUNTS.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The separator in front is part of the match, so "153:2" is not taken for type 53. The entry
    // may follow a tab or a space, hence the two searches.
    if (line.find(" 53:") != std::string::npos || line.find("\t53:") != std::string::npos)
      out.push_back(line.substr(0, line.find('\t')));
  }
  return out;
}

// Where a state sits: "layer/index(type)".
std::string describe(const rive::StateMachine* machine, const rive::LayerState* state) {
  // States are matched by address, so this works only for states that belong to this very machine.
  // The third state of the first layer comes out as "0/2" with its type name in brackets.
  for (size_t l = 0; l < machine->layers().size(); l++) {
    const auto& states = machine->layers()[l]->states();
    for (size_t i = 0; i < states.size(); i++)
      if (states[i] == state)
        return std::to_string(l) + "/" + std::to_string(i) + "(" + rive::CoreSchema::typeName(state->typeKey()) + ")";
  }
  // The state is in none of the machine's layers.
  return "?";
}

TEST(SampleStateMachines, EachRunsTwoSecondsWithPointerEventsAtItsCentre) {
  const auto files = samplesWithStateMachines();
  // Without a minimum, an unreadable or empty listing would pass with nothing run.
  ASSERT_GE(files.size(), 20u);
  rivetest::RecordingFactory factory;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    auto outcome = rivetest::importBytes(rivetest::readFile(rivetest::samplesDir() + "/" + name), &factory);
    ASSERT_TRUE(outcome.file) << outcome.errors;
    auto artboard = outcome.file->artboardDefault();
    ASSERT_TRUE(artboard);
    // A negative index means no default is set; the first machine is tried then, and the null
    // check below covers an artboard that has none.
    const int index = artboard->defaultStateMachineIndex();
    const rive::StateMachine* machine = artboard->stateMachine(index >= 0 ? static_cast<size_t>(index) : 0);
    if (machine == nullptr) {
      // The default artboard may be one without a machine.
      std::cout << name << ": default artboard has no state machine\n";
      continue;
    }
    // Declared after the artboard it works on, so it is destroyed first.
    rive::StateMachineInstance instance(machine, artboard.get());
    // Scenes made for data binding run bound to their default instance.
    auto viewModel = outcome.file->createDefaultViewModelInstanceForArtboard(artboard.get());
    // Bound before the first advance, so step 0 already runs with the data in place.
    if (viewModel != nullptr) instance.bindViewModelInstance(viewModel);
    // The origin is a fraction of the size. With a width of 200 the centre is at x = 100 for
    // origin 0, and at x = 0 for origin 0.5.
    const rive::Vec2D centre((0.5f - artboard->originX()) * artboard->width(),
                             (0.5f - artboard->originY()) * artboard->height());
    std::map<std::string, int> entered, events;
    int hits = 0;
    for (int step = 0; step < 120; step++) {
      // At 60 steps a second the move comes at 0.5 s, the press at about 0.67 s and the release at
      // 0.75 s. Each comparison adds 0 or 1, so hits is at most 3; the later move and exit are not
      // counted.
      if (step == 30) hits += instance.pointerMove(centre) != rive::HitResult::none;
      if (step == 40) hits += instance.pointerDown(centre) != rive::HitResult::none;
      if (step == 45) hits += instance.pointerUp(centre) != rive::HitResult::none;
      if (step == 60) instance.pointerMove(centre + rive::Vec2D(1.0f, 1.0f));
      if (step == 90) instance.pointerExit(centre);
      instance.advance(1.0f / 60.0f);
      // Read after every advance, so a state entered on two steps counts twice.
      for (size_t i = 0; i < instance.stateChangedCount(); i++)
        entered[describe(machine, instance.stateChangedByIndex(i))]++;
      for (size_t i = 0; i < instance.reportedEventCount(); i++) {
        const rive::Event* event = instance.reportedEventAt(i).event;
        // Fatal, because the name is read through the pointer next.
        ASSERT_NE(event, nullptr);
        events[event->name()]++;
      }
      // What the machine applied must be drawable.
      rivetest::RecordingRenderer renderer;
      artboard->draw(&renderer);
    }
    std::ostringstream log;
    size_t boundSources = 0;
    // A bind without a source did not find its data; this is logged, not checked.
    for (const rive::DataBind* bind : artboard->dataBinds()) boundSources += bind->source() != nullptr;
    log << name << ": machine \"" << machine->name() << "\", " << machine->layers().size() << " layer(s), ";
    if (viewModel != nullptr)
      log << "view model " << viewModel->viewModelId() << " with " << boundSources << " of "
          << artboard->dataBinds().size() << " bind(s) resolved, ";
    log << hits << " pointer hit(s); entered";
    for (const auto& [state, count] : entered) log << " " << state << "x" << count;
    log << "; events";
    for (const auto& [event, count] : events) log << " \"" << event << "\"x" << count;
    std::cout << log.str() << "\n";
    // Plausible: every layer with an entry transition has left its entry state.
    for (size_t l = 0; l < instance.layerCount(); l++) {
      const rive::LayerState* current = instance.currentState(l);
      // A layer with no current state has nothing to judge.
      if (current == nullptr) continue;
      bool entryLeads = false;
      // One transition without conditions is enough to expect the layer to have moved on within
      // two seconds. A layer whose entry transitions all carry conditions may rightly still wait
      // there.
      if (current->is<rive::EntryState>())
        for (const auto* transition : current->transitions()) entryLeads |= transition->conditions().empty();
      EXPECT_FALSE(entryLeads) << "layer " << l << " never left its entry state";
    }
  }
}
}  // namespace
