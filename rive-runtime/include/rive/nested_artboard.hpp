// rive::NestedArtboard: draws an instance of another artboard of the file at
// its own place. Only artboard instances make the nested instance, and the
// nesting depth is bounded so that artboards that nest each other end.
#pragma once
#include "rive/generated/nested_artboard_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/focusable.hpp"
#include <memory>
#include <vector>

namespace rive {
class ArtboardInstance;
class Core;
class DataContext;
class StateMachineInstance;
class ViewModelInstanceArtboard;

class NestedArtboard : public NestedArtboardBase,
                       public AdvancingComponent,
                       public ArtboardReferencer,
                       public FileReferencer,
                       public Focusable {
 public:
  NestedArtboard();
  ~NestedArtboard() override;
  StatusCode onAddedClean(CoreContext* context) override;
  void draw(Renderer* renderer) override;
  bool advanceComponent(float elapsedSeconds, int flags) override;
  ArtboardInstance* artboardInstance() const { return m_instance.get(); }
  // The machine that a nested state machine of this artboard runs, once the
  // first advance has made it.
  StateMachineInstance* nestedStateMachine(const Core* nestedAnimation) const;
  // The machines this nested artboard runs (made at its first advance).
  std::vector<StateMachineInstance*> stateMachines() const;
  // A point of the outer artboard in the nested artboard's own space;
  // false when the nested artboard is not drawn or its transform has no
  // inverse.
  bool worldToNested(Vec2D world, Vec2D& nested) const;
  // Binds the nested instance (and the machines it runs) under the outer
  // artboard's context; null unbinds.
  void bindDataContext(const DataContext* parent);
  // A bound artboard value: shows the artboard it names (its index in the
  // file, or this nested artboard's own artboard for none) in a new
  // instance, with new machines, under the same context. An artboard that
  // shows this one, or a name past the file's artboards, is refused.
  void updateArtboard(const ViewModelInstanceArtboard* value);
  // As a focus ancestor it takes nothing and gives no bounds, so no point
  // hits it.
  Component* focusComponent() override { return this; }
  // The nested artboard's own space into the outer artboard's.
  Mat2D nestedToWorld() const { return drawTransform(); }
  // Nested artboards inside nested artboards stop at this depth.
  static constexpr int maxDepth = 5;

 protected:
  // The transform the nested artboard is drawn with.
  virtual Mat2D drawTransform() const { return worldTransform(); }
  std::unique_ptr<ArtboardInstance> m_instance;

 private:
  struct Player;
  void buildPlayers();
  // The instance of `source` made for this nested artboard, or null past
  // the nesting depth.
  std::unique_ptr<ArtboardInstance> instantiate(Artboard* source, int depth);
  const DataContext* m_parentContext = nullptr;
  // Declared after the instance, so that they go before it.
  std::vector<std::unique_ptr<Player>> m_players;
  bool m_playersBuilt = false;
};
}  // namespace rive
