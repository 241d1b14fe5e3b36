// Shared styles and the file's cache of them.
#include "rive/text/shared_text_style.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_style_instance.hpp"
#include "rive/text/text_style_paint.hpp"
#include <algorithm>

namespace rive {
// Builds a private instance of the artboard and brings it up to date once. The view model is bound
// before the updates, so the first pass already works with its values. The style learns its owner
// last, after both updates have run. acquire() drops the result if no paint style was found.
SharedTextStyle::SharedTextStyle(const Artboard* source, const File* file, Factory* factory) {
  m_artboard = instanceStyleArtboard(source, factory);
  if (m_artboard == nullptr) return;
  m_paintStyle = firstTextStylePaint(m_artboard.get());
  if (file != nullptr) m_viewModel = file->createDefaultViewModelInstanceForArtboard(source);
  if (m_viewModel != nullptr) m_artboard->bindViewModelInstance(m_viewModel);
  m_artboard->updateDataBinds();
  m_artboard->updateComponents();
  if (m_paintStyle != nullptr) m_paintStyle->owner(this);
}

// The artboard goes first, while the view model it was bound to is still held.
SharedTextStyle::~SharedTextStyle() {
  m_artboard.reset();
  m_viewModel = nullptr;
}

// Called by TextStyle::changed() when the style's parent is neither a text nor a text input. The
// artboard is updated before the consumers are marked, so they reshape with settled values.
void SharedTextStyle::styleChanged() {
  if (m_artboard != nullptr) m_artboard->updateComponents();
  for (Component* consumer : m_consumers) markTextShapeDirty(consumer);
}

// Gives back the style held so far, then takes over the other handle's. Emptying the other keeps
// one release() for one acquire().
SharedTextStyleHandle& SharedTextStyleHandle::operator=(SharedTextStyleHandle&& other) noexcept {
  if (this == &other) return *this;
  reset();
  m_token = std::move(other.m_token);
  m_style = other.m_style;
  m_consumer = other.m_consumer;
  other.m_style = nullptr;
  other.m_consumer = nullptr;
  return *this;
}

// Once the cache is gone the token's pointer is null and the fields are just cleared. A second
// reset() does nothing.
void SharedTextStyleHandle::reset() {
  if (m_token != nullptr && m_token->cache != nullptr && m_style != nullptr)
    m_token->cache->release(m_style, m_consumer);
  m_token = nullptr;
  m_style = nullptr;
  m_consumer = nullptr;
}

SharedTextStyleCache::SharedTextStyleCache(const File* file)
    : m_file(file), m_token(std::make_shared<SharedTextStyleHandle::Token>(SharedTextStyleHandle::Token{this})) {}

SharedTextStyleCache::~SharedTextStyleCache() {
  // Handles that outlive the file find the token cleared.
  m_token->cache = nullptr;
  // With the token cleared first, a handle reset during this destruction does not call back into
  // the map.
  m_styles.clear();
}

// Analyzes an artboard on its first request and answers from the map afterwards.
StyleArtboardFlags SharedTextStyleCache::flagsFor(const Artboard* artboard) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_flags.find(artboard);
  if (it == m_flags.end()) it = m_flags.emplace(artboard, analyzeStyleArtboard(artboard, m_file)).first;
  return it->second;
}

SharedTextStyleHandle SharedTextStyleCache::acquire(const Artboard* artboard, Factory* factory, Component* consumer) {
  SharedTextStyleHandle handle;
  // flagsFor() takes and frees the mutex itself, so it must run before the lock below: std::mutex
  // cannot be locked twice by one thread.
  if (consumer == nullptr || !flagsFor(artboard).shareable) return handle;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Two factories asking for the same artboard get two styles.
  const auto key = std::make_pair(artboard, static_cast<const Factory*>(factory));
  auto it = m_styles.find(key);
  if (it == m_styles.end()) {
    // A shareable artboard holds no texts or styles of its own, so making
    // it cannot come back into the cache.
    auto style = std::make_unique<SharedTextStyle>(artboard, m_file, factory);
    if (style->paintStyle() == nullptr) return handle;
    it = m_styles.emplace(key, std::move(style)).first;
  }
  // One entry per acquire: a consumer holding two handles is listed twice, and release() removes
  // one entry at a time.
  it->second->m_consumers.push_back(consumer);
  handle.m_token = m_token;
  handle.m_style = it->second.get();
  handle.m_consumer = consumer;
  return handle;
}

void SharedTextStyleCache::release(SharedTextStyle* style, Component* consumer) {
  std::unique_ptr<SharedTextStyle> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Component*>& consumers = style->m_consumers;
    auto at = std::find(consumers.begin(), consumers.end(), consumer);
    if (at != consumers.end()) consumers.erase(at);
    if (!consumers.empty()) return;
    for (auto it = m_styles.begin(); it != m_styles.end(); ++it)
      if (it->second.get() == style) {
        dropped = std::move(it->second);
        m_styles.erase(it);
        break;
      }
  }
  // Deleted outside the lock: its artboard's objects may release handles.
}

// m_anyPointerListeners is negative until the answer is known, then 0 or 1. The lock is not held
// over the loop because flagsFor() locks too.
bool SharedTextStyleCache::anyStyleHasPointerListeners() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_anyPointerListeners >= 0) return m_anyPointerListeners == 1;
  }
  bool any = false;
  const std::vector<Artboard*> artboards = m_file != nullptr ? m_file->artboards() : std::vector<Artboard*>();
  for (const Artboard* artboard : artboards)
    if (firstTextStylePaint(artboard) != nullptr && flagsFor(artboard).pointerListeners) {
      any = true;
      break;
    }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_anyPointerListeners = any ? 1 : 0;
  return any;
}

size_t SharedTextStyleCache::sharedStyleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_styles.size();
}
}  // namespace rive
