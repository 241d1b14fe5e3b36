// rive::TextStyleInstance: a style artboard instanced for one style
// reference, with its own default state machine, view-model instance, data
// context chained to the host's, and values linked in from another instance.
#pragma once
#include "rive/refcnt.hpp"
#include "rive/text/text_style_reference.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rive {
class Artboard;
class ArtboardInstance;
class Component;
class DataContext;
class Factory;
class StateMachineInstance;
class Text;
class TextStylePaint;
class ViewModelInstanceValue;

// The kinds of values that are linked between instances: 1 number, 2
// boolean, 3 string, 4 colour, 5 enum, 6 trigger, 7 list index; 0 for any
// other value (never linked).
int viewModelValueKind(const ViewModelInstanceValue* value);
// Copies a value of that kind when it differs; the target tells its binds.
void copyViewModelValue(int kind, const ViewModelInstanceValue* source, ViewModelInstanceValue* target);

// An instance of a style artboard, guarded against style artboards that
// instance each other: null when the artboard is being instanced already
// further up, or the chain runs too deep.
std::unique_ptr<ArtboardInstance> instanceStyleArtboard(const Artboard* source, Factory* factory);

class TextStyleInstance : public TextStyleOwner {
 public:
  // `notifiedText` shapes again when the style changes (may be null). With
  // a `listenerText` and its `style`, the machine's pointer listeners whose
  // targets lie outside the artboard hear that text's runs of the style.
  TextStyleInstance(const Artboard* source, Factory* factory, rcp<ViewModelInstance> viewModel, bool needsDataContext,
                    Component* notifiedText, const Text* listenerText = nullptr,
                    const TextStyleReference* style = nullptr);
  ~TextStyleInstance() override;
  TextStyleInstance(const TextStyleInstance&) = delete;
  TextStyleInstance& operator=(const TextStyleInstance&) = delete;

  // Null when the artboard could not be instanced or holds no style paint.
  TextStylePaint* paintStyle() const { return m_paintStyle; }
  ArtboardInstance* artboard() const { return m_artboard.get(); }
  StateMachineInstance* stateMachine() const { return m_machine.get(); }
  ViewModelInstance* viewModelInstance() const { return m_viewModel.get(); }
  bool needsDataContext() const { return m_needsDataContext; }

  // Copies the values of `source` into the corresponding values of the
  // style's own instance, and keeps those whose property asks for it in
  // step (see syncValues).
  void linkValues(rcp<ViewModelInstance> source);
  // Copies the linked values that changed since last seen; true when one did.
  bool syncValues();
  size_t linkCount() const { return m_links.size(); }

  // Binds the artboard (and its machine) under the host's context, which
  // the host keeps alive until it passes another or null. Binding the same
  // context again does nothing unless forced or the artboard needs it.
  void bindDataContext(const DataContext* context, bool force);
  void rebind();
  void setHostViewModelInstance(rcp<ViewModelInstance> instance);

  // Plays the machine (advance flag 1) or advances the artboard; true when
  // something moved. A changed artboard makes the text shape again.
  bool advance(float elapsedSeconds, int flags);
  // Updates the binds and the artboard; true (and the text told) when the
  // artboard had work to do.
  bool update();
  // 0 must be advanced every frame, 1 one update is due, 2 settled.
  int advanceState(bool explicitInstance) const;

  void styleChanged() override;

 private:
  // The values live in m_source and m_viewModel, which the links outlive not.
  struct ValueLink {
    ViewModelInstanceValue* source = nullptr;
    ViewModelInstanceValue* target = nullptr;
    // The last value seen at the source, by kind.
    float number = 0;
    uint32_t integer = 0;
    uint32_t color = 0;
    bool boolean = false;
    std::string string;
  };

  rcp<ViewModelInstance> m_source;
  std::vector<ValueLink> m_links;
  std::unique_ptr<ArtboardInstance> m_artboard;
  std::unique_ptr<StateMachineInstance> m_machine;
  rcp<ViewModelInstance> m_viewModel;
  rcp<ViewModelInstance> m_host;
  const DataContext* m_context = nullptr;
  // The host instance's context over the host's, parent of the artboard's.
  std::unique_ptr<DataContext> m_hostContext;
  TextStylePaint* m_paintStyle = nullptr;
  Component* m_text;
  bool m_needsDataContext;
  bool m_bound = false;
};
}  // namespace rive
