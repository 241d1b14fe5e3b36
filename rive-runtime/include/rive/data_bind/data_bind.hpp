// rive::DataBind: binds a view-model property to a property (by key) of the
// object written just before it. This issue keeps the bind's target and its
// place in the target's list; applying values comes with data binding.
#pragma once
#include "rive/component_dirt.hpp"
#include "rive/generated/data_bind_base.hpp"

namespace rive {
class DataBind : public DataBindBase, public Dirtyable {
public:
    ~DataBind() override;
    StatusCode import(ImportStack& importStack) override;

    Core* target() const { return m_target; }
    // Sets the target without registering on it.
    void target(Core* value) { m_target = value; }
    // Registers in the target's list (and leaves it when the target changes).
    void bindToTarget();

    void addDirt(ComponentDirt value, bool recurse = false) override;
    ComponentDirt dirt() const { return m_dirt; }
    void clearDirt() { m_dirt = ComponentDirt::None; }
    // While set, target changes are the bind's own writes and are ignored.
    bool isApplying() const { return m_applying; }
    void applying(bool value) { m_applying = value; }

private:
    friend class Core;
    Core* m_target = nullptr;
    Core* m_registeredOn = nullptr;
    DataBind* m_nextOnTarget = nullptr;
    ComponentDirt m_dirt = ComponentDirt::None;
    bool m_applying = false;
};
} // namespace rive
