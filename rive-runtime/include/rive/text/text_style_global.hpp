// rive::TextStyleGlobal: a style designed once in a style artboard of the
// file and used by texts of any artboard. In an artboard instance it paints
// with the style paint of the file's shared instance of that artboard when
// nothing in it can differ between texts, else with an instance of its own:
// played by the style artboard's default state machine, bound under the
// host artboard's data context. In a source artboard it falls back to the
// style artboard's own style paint. A bound artboard value switches the
// style artboard at run time.
#pragma once
#include "rive/generated/text_style_global_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/host_data_context_consumer.hpp"
#include "rive/text/shared_text_style.hpp"
#include "rive/text/text_style_artboard.hpp"
#include "rive/text/text_style_reference.hpp"
#include <memory>

namespace rive {
class ArtboardInstance;
class StateMachineInstance;
class TextStyleInstance;
class ViewModelInstanceArtboard;

class TextStyleGlobal : public TextStyleGlobalBase,
                        public AdvancingComponent,
                        public HostDataContextConsumer,
                        public ArtboardReferencer,
                        public FileReferencer {
 public:
  TextStyleGlobal();
  ~TextStyleGlobal() override;
  StatusCode onAddedClean(CoreContext* context) override;

  TextStylePaint* paintStyle() override;
  bool hasPointerListeners() const override;
  StateMachineInstance* listenerStateMachine() const override;
  void setHostViewModelInstance(rcp<ViewModelInstance> instance) override;

  bool advanceComponent(float elapsedSeconds, int flags) override;
  // 0 must be advanced every frame, 1 one update is due, 2 settled.
  int advanceState() const;

  void setHostDataContext(const DataContext* context) override;
  void rebindHostDataContext() override;
  void updateHostDataBinds() override;

  // Drops what the style holds and instances `source` (null leaves it not
  // instantiated), with `explicitInstance` as its view model when given.
  void instantiate(const Artboard* source, rcp<ViewModelInstance> explicitInstance);
  // A bound artboard value: its artboard (the referenced one for no index),
  // unless it is the host or an artboard the host is nested in.
  void updateArtboard(const ViewModelInstanceArtboard* value);

  // The instance the style paints with: its own or the shared one; null
  // until instantiated.
  ArtboardInstance* styleInstance() const;
  // The own instance's default state machine, null without one.
  StateMachineInstance* styleStateMachine() const;
  bool isShared() const { return static_cast<bool>(m_shared); }
  const StyleArtboardFlags& flags() const { return m_flags; }
  // The own instance's view-model instance (null when shared or none).
  rcp<ViewModelInstance> styleInstanceViewModel() const;

 private:
  const File* ownFile() const;
  std::unique_ptr<TextStyleInstance> m_instance;
  SharedTextStyleHandle m_shared;
  TextStylePaint* m_paintStyle = nullptr;
  StyleArtboardFlags m_flags;
  const Artboard* m_instantiated = nullptr;
  rcp<ViewModelInstance> m_explicit;
  const DataContext* m_hostContext = nullptr;
  rcp<ViewModelInstance> m_hostViewModel;
};
}  // namespace rive
