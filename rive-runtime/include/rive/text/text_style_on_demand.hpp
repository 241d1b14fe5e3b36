// rive::TextStyleOnDemand: the style of a run that a text made for a bound
// list item whose artboard value names a style artboard. Never read from a
// file; the text owns it and forwards its advances and host data context.
// Shared through the file's cache when nothing in the style artboard can
// differ between texts, else instanced with the item's view model over the
// text artboard's data context.
#pragma once
#include "rive/text/shared_text_style.hpp"
#include "rive/text/text_style_artboard.hpp"
#include "rive/text/text_style_reference.hpp"
#include <memory>

namespace rive {
class Artboard;
class DataContext;
class Factory;
class File;
class Text;
class TextStyleInstance;

class TextStyleOnDemand : public TextStyleReference {
 public:
  // `linkSource` is the view-model instance of the text's global style for
  // the same artboard, whose linked values the style follows (may be null).
  TextStyleOnDemand(const Artboard* styleArtboard, rcp<ViewModelInstance> styleViewModel, const File* file,
                    Factory* factory, const DataContext* context, Text* text, rcp<ViewModelInstance> item,
                    rcp<ViewModelInstance> linkSource);
  ~TextStyleOnDemand() override;

  TextStylePaint* paintStyle() override { return m_paintStyle; }
  bool hasPointerListeners() const override;
  StateMachineInstance* listenerStateMachine() const override;
  void setHostViewModelInstance(rcp<ViewModelInstance> instance) override;

  // True when the instance moved; `hadWork` when its artboard was dirty
  // before.
  bool advance(float elapsedSeconds, int flags, bool& hadWork);
  int advanceState() const;
  void setHostDataContext(const DataContext* context);
  void rebindHostDataContext();
  bool updateHostDataBinds();

  // What the text's cache keys it by.
  const Artboard* styleArtboard() const { return m_styleArtboard; }
  const ViewModelInstance* styleViewModel() const { return m_styleViewModel.get(); }
  const ViewModelInstance* item() const { return m_item.get(); }
  bool isShared() const { return static_cast<bool>(m_shared); }
  TextStyleInstance* styleInstance() const { return m_instance.get(); }

 private:
  const Artboard* m_styleArtboard;
  StyleArtboardFlags m_flags;
  rcp<ViewModelInstance> m_styleViewModel;
  rcp<ViewModelInstance> m_item;
  std::unique_ptr<TextStyleInstance> m_instance;
  SharedTextStyleHandle m_shared;
  TextStylePaint* m_paintStyle = nullptr;
};
}  // namespace rive
