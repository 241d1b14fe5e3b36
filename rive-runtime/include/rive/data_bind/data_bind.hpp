// rive::DataBind: binds a view-model value (the source) to one property, by
// key, of the object written just before it (the target), optionally through
// a converter. Flags bit 0 turns the main direction towards the source, bit 1
// makes the bind two-way. The source tells the bind when it changes, the
// target's setters tell it when the bound property changes; `update` moves
// the value the way the dirt asks. While the bind writes, dirt that reaches it
// is its own and ignored, so a bind never feeds itself.
#pragma once
#include "rive/component_dirt.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/generated/data_bind_base.hpp"
#include "rive/viewmodel/view_model_instance_value.hpp"
#include <memory>

namespace rive {
class DataContext;
class DataConverter;
class File;
class ViewModelInstance;

class DataBind : public DataBindBase, public Dirtyable, public ViewModelInstanceValueDelegate {
 public:
  ~DataBind() override;
  StatusCode import(ImportStack& importStack) override;
  // A copy with the same properties and file, not bound, without target.
  DataBind* cloneBind() const;

  Core* target() const { return m_target; }
  // Sets the target without registering on it.
  void target(Core* value) { m_target = value; }
  // Registers in the target's list (and leaves it when the target changes).
  void bindToTarget();
  const File* file() const { return m_file; }
  void file(const File* value) { m_file = value; }

  bool toSource() const { return (flags() & 1) != 0; }
  bool twoWay() const { return (flags() & 2) != 0; }
  bool writesToTarget() const { return twoWay() || !toSource(); }
  bool writesToSource() const { return toSource() || twoWay(); }

  // Finds the source in the context (the base bind has no path and keeps
  // the source it was given), makes its converter and marks itself dirty
  // in the directions it writes.
  virtual void bind(const DataContext* context);
  virtual void unbind();
  // Binds to a source directly (hosts and tests); null unbinds.
  void source(ViewModelInstanceValue* value, rcp<ViewModelInstance> owner = nullptr);
  ViewModelInstanceValue* source() const { return m_source; }
  DataConverter* converter() const { return m_converter.get(); }
  // The kind the bind moves: the converter's output kind unless it is the
  // input's, else the source's.
  DataKind kind() const;
  static DataKind sourceKind(const Core* source);

  // Applies what the dirt asks; true when a value moved.
  bool update();
  // Steps a time-driven converter; true while it still moves.
  bool advance(float elapsedSeconds);

  void addDirt(ComponentDirt value, bool recurse = false) override;
  ComponentDirt dirt() const { return m_dirt; }
  void clearDirt() { m_dirt = ComponentDirt::None; }
  // While set, target changes are the bind's own writes and are ignored.
  bool isApplying() const { return m_applying; }
  void applying(bool value) { m_applying = value; }
  void valueChanged() override { addDirt(ComponentDirt::BindingSource); }

 protected:
  void makeConverter(const DataContext* context);
  // Takes the source that the bind's path names now, before each update;
  // the base bind keeps the source it was given.
  virtual void followSource() {}
  // Moves to another source (or none) as if just bound to it.
  void replaceSource(ViewModelInstanceValue* value, rcp<ViewModelInstance> owner);

 private:
  friend class Core;
  void startFromSource();
  void applyToTarget();
  void applyToSource();

  Core* m_target = nullptr;
  Core* m_registeredOn = nullptr;
  DataBind* m_nextOnTarget = nullptr;
  const File* m_file = nullptr;
  ViewModelInstanceValue* m_source = nullptr;
  // Keeps the source's instance (and so the source) alive while bound.
  rcp<ViewModelInstance> m_sourceOwner;
  std::unique_ptr<DataConverter> m_converter;
  // The source and the target as last read, kept so that reading them
  // allocates nothing.
  std::unique_ptr<DataValue> m_read;
  std::unique_ptr<DataValue> m_targetRead;
  // The last trigger count seen from the source, and whether one was.
  uint32_t m_lastTriggerCount = 0;
  bool m_hasTriggerCount = false;
  // The same for a trigger count read from the target.
  uint32_t m_lastTargetCount = 0;
  bool m_hasTargetCount = false;
  // The first write to the source goes through even without a change.
  bool m_appliedToSourceOnce = false;
  ComponentDirt m_dirt = ComponentDirt::None;
  bool m_applying = false;
};
}  // namespace rive
