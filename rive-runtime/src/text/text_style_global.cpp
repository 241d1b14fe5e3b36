// Global text styles: the style artboard instanced for each reference in an
// artboard instance, advanced with its host, its changes passed to the text.
#include "rive/text/text_style_global.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_paint.hpp"

namespace rive {
namespace {
// Style artboards may hold texts with global styles of their own; a chain
// that comes back to an artboard being instanced, or runs this deep, stops.
constexpr int kMaxStyleDepth = 4;
thread_local int styleDepth = 0;
thread_local const Artboard* instancing[kMaxStyleDepth] = {};
}  // namespace

TextStylePaint* firstTextStylePaint(const Artboard* artboard) {
  if (artboard == nullptr) return nullptr;
  for (Core* object : artboard->objects())
    if (object != nullptr && object->is<TextStylePaint>()) return static_cast<TextStylePaint*>(object);
  return nullptr;
}

TextStyleGlobal::TextStyleGlobal() = default;
TextStyleGlobal::~TextStyleGlobal() = default;

StatusCode TextStyleGlobal::onAddedClean(CoreContext* context) {
  const StatusCode code = TextStyleGlobalBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  if (artboard() != nullptr && artboard()->isInstance() && m_referencedArtboard != nullptr) instantiate();
  return StatusCode::Ok;
}

void TextStyleGlobal::instantiate() {
  m_paintStyle = nullptr;
  m_machine.reset();
  m_instance.reset();
  const Artboard* source = m_referencedArtboard;
  const Artboard* host = artboard() != nullptr && artboard()->isInstance()
                             ? static_cast<ArtboardInstance*>(artboard())->source()
                             : artboard();
  if (source == host || styleDepth >= kMaxStyleDepth || firstTextStylePaint(source) == nullptr) return;
  for (int i = 0; i < styleDepth; i++)
    if (instancing[i] == source) return;
  instancing[styleDepth++] = source;
  m_instance = source->instance();
  styleDepth--;
  m_paintStyle = firstTextStylePaint(m_instance.get());
  if (m_paintStyle == nullptr) {
    m_instance.reset();
    return;
  }
  m_instance->updateComponents();
  m_paintStyle->owner(this);
  if (const int index = source->defaultStateMachineIndex(); index >= 0)
    m_machine =
        std::make_unique<StateMachineInstance>(source->stateMachine(static_cast<size_t>(index)), m_instance.get());
}

TextStylePaint* TextStyleGlobal::paintStyle() {
  return m_paintStyle != nullptr ? m_paintStyle : firstTextStylePaint(m_referencedArtboard);
}

bool TextStyleGlobal::advanceComponent(float elapsedSeconds, int flags) {
  // The machine plays its layers into the instance and advances it.
  if (m_machine != nullptr) return m_machine->advance(elapsedSeconds);
  return m_instance != nullptr && m_instance->advance(elapsedSeconds, flags);
}

void TextStyleGlobal::styleChanged() { markTextShapeDirty(parent()); }
}  // namespace rive
