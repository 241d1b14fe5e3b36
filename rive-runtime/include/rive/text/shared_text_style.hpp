// Shared styles: a style artboard in which nothing can differ between the
// texts that use it is instanced once per file and render factory, and every
// text paints with that one instance's style paint. The file's cache holds
// the shared instances and the analysis of each artboard.
#pragma once
#include "rive/refcnt.hpp"
#include "rive/text/text_style_artboard.hpp"
#include "rive/text/text_style_reference.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rive {
class Artboard;
class ArtboardInstance;
class Component;
class Factory;
class File;
class SharedTextStyleCache;
class TextStylePaint;

// One instance of a style artboard, never advanced and never given a host
// context: the artboard in its initial state with its view model's defaults.
class SharedTextStyle : public TextStyleOwner {
 public:
  SharedTextStyle(const Artboard* source, const File* file, Factory* factory);
  ~SharedTextStyle() override;
  TextStylePaint* paintStyle() const { return m_paintStyle; }
  ArtboardInstance* artboard() const { return m_artboard.get(); }
  // The texts using it, once per handle, in order of acquisition.
  const std::vector<Component*>& consumers() const { return m_consumers; }
  // Runs the instance's update, then every consumer shapes again.
  void styleChanged() override;

 private:
  friend class SharedTextStyleCache;
  std::unique_ptr<ArtboardInstance> m_artboard;
  rcp<ViewModelInstance> m_viewModel;
  TextStylePaint* m_paintStyle = nullptr;
  std::vector<Component*> m_consumers;
};

// A text's hold on a shared style; moved, never copied. Released after its
// file is gone it only lets go of the cache's token.
class SharedTextStyleHandle {
 public:
  SharedTextStyleHandle() = default;
  SharedTextStyleHandle(SharedTextStyleHandle&& other) noexcept { *this = std::move(other); }
  SharedTextStyleHandle& operator=(SharedTextStyleHandle&& other) noexcept;
  SharedTextStyleHandle(const SharedTextStyleHandle&) = delete;
  SharedTextStyleHandle& operator=(const SharedTextStyleHandle&) = delete;
  ~SharedTextStyleHandle() { reset(); }

  SharedTextStyle* style() const { return m_style; }
  explicit operator bool() const { return m_style != nullptr; }
  void reset();

 private:
  friend class SharedTextStyleCache;
  struct Token {
    SharedTextStyleCache* cache;
  };
  std::shared_ptr<Token> m_token;
  SharedTextStyle* m_style = nullptr;
  Component* m_consumer = nullptr;
};

class SharedTextStyleCache {
 public:
  explicit SharedTextStyleCache(const File* file);
  ~SharedTextStyleCache();
  SharedTextStyleCache(const SharedTextStyleCache&) = delete;
  SharedTextStyleCache& operator=(const SharedTextStyleCache&) = delete;

  // Computed on first request and kept while the file lives.
  StyleArtboardFlags flagsFor(const Artboard* artboard);
  // An empty handle for a null consumer, an artboard that cannot be
  // shared or one whose instance holds no style paint.
  SharedTextStyleHandle acquire(const Artboard* artboard, Factory* factory, Component* consumer);
  // Whether any style artboard of the file listens to the pointer over runs.
  bool anyStyleHasPointerListeners();
  // The shared instances alive now (tests and statistics).
  size_t sharedStyleCount();

 private:
  friend class SharedTextStyleHandle;
  void release(SharedTextStyle* style, Component* consumer);

  const File* m_file;
  std::shared_ptr<SharedTextStyleHandle::Token> m_token;
  std::mutex m_mutex;
  std::unordered_map<const Artboard*, StyleArtboardFlags> m_flags;
  int m_anyPointerListeners = -1;
  std::map<std::pair<const Artboard*, const Factory*>, std::unique_ptr<SharedTextStyle>> m_styles;
};
}  // namespace rive
