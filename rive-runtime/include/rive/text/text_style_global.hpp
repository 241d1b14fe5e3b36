// rive::TextStyleGlobal: a style designed once in a style artboard of the
// file and used by texts of any artboard. In an artboard instance it makes
// its own instance of the style artboard and paints with that instance's
// first text style paint, animated by the style artboard's default state
// machine when it has one; in a source artboard it falls back to the style
// artboard's own style paint.
#pragma once
#include "rive/generated/text_style_global_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/host_data_context_consumer.hpp"
#include "rive/text/text_style_reference.hpp"
#include <memory>

namespace rive {
class ArtboardInstance;
class StateMachineInstance;

class TextStyleGlobal : public TextStyleGlobalBase,
                        public AdvancingComponent,
                        public HostDataContextConsumer,
                        public ArtboardReferencer,
                        public FileReferencer,
                        public TextStyleOwner {
 public:
  TextStyleGlobal();
  ~TextStyleGlobal() override;
  StatusCode onAddedClean(CoreContext* context) override;
  TextStylePaint* paintStyle() override;
  bool advanceComponent(float elapsedSeconds, int flags) override;
  void styleChanged() override;
  // The instance of the style artboard, null until instantiated.
  ArtboardInstance* styleInstance() const { return m_instance.get(); }
  // The instance's default state machine, null without one.
  StateMachineInstance* styleStateMachine() const { return m_machine.get(); }

 private:
  void instantiate();
  std::unique_ptr<ArtboardInstance> m_instance;
  std::unique_ptr<StateMachineInstance> m_machine;  // over m_instance, so it goes first
  TextStylePaint* m_paintStyle = nullptr;
};

// The first text style paint among an artboard's objects, or null: what
// makes an artboard a style artboard.
TextStylePaint* firstTextStylePaint(const class Artboard* artboard);
}  // namespace rive
