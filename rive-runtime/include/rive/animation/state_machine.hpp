// rive::StateMachine: The inputs, layers and listeners of an artboard's state machine.
#pragma once
#include "rive/generated/state_machine_base.hpp"
#include <vector>

namespace rive {
class StateMachineInput;
class StateMachineLayer;
class StateMachineListener;
class DataBind;
class Core;

class StateMachine : public StateMachineBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<StateMachineInput*>& inputs() const { return m_inputs; }
  void addInput(StateMachineInput* object) { m_inputs.push_back(object); }
  const std::vector<StateMachineLayer*>& layers() const { return m_layers; }
  void addLayer(StateMachineLayer* object) { m_layers.push_back(object); }
  const std::vector<StateMachineListener*>& listeners() const { return m_listeners; }
  void addListener(StateMachineListener* object) { m_listeners.push_back(object); }
  // The machine's bindable properties, and the binds that feed them (and
  // its transitions), as read; every instance binds copies of them.
  const std::vector<Core*>& bindableProperties() const { return m_bindableProperties; }
  void addBindableProperty(Core* object) { m_bindableProperties.push_back(object); }
  const std::vector<DataBind*>& dataBinds() const { return m_dataBinds; }
  void addDataBind(DataBind* object) { m_dataBinds.push_back(object); }

 private:
  std::vector<StateMachineInput*> m_inputs;
  std::vector<StateMachineLayer*> m_layers;
  std::vector<StateMachineListener*> m_listeners;
  std::vector<Core*> m_bindableProperties;
  std::vector<DataBind*> m_dataBinds;
};
}  // namespace rive
