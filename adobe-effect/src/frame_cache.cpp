/*
 * Builds the text keys that identify a request and keeps finished frames under them within a byte
 * limit. The keys nest: FrameKey joins a pool key, a state key and the frame number. FrameCache
 * pairs a list ordered by last use with an index of iterators into it, and one mutex guards both
 * along with the byte count.
 */
#include "frame_cache.h"

#include "fnv1a.h"

#include "template_loader.h"

#include <cstdio>

namespace ulvo::adobe {

namespace {

// "<length>:<text>": keeps a name holding the key's own separators from
// running into the next part.
std::string part(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

}  // namespace

std::string FormatKey(const VideoFormat& f) {
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "%lld/%lld,%d%c,%ux%u,d%.3fx%.3f,%s,a%u", static_cast<long long>(f.rate.num),
                static_cast<long long>(f.rate.den), static_cast<int>(f.rate.fields), f.rate.topFieldFirst ? 't' : 'b',
                f.width, f.height, static_cast<double>(f.designWidth), static_cast<double>(f.designHeight),
                f.takeByLoadBg ? "bg" : "armed", f.artboard);
  return buffer;
}

// The side file's digest is part of what identifies a template: editing a field's
// type or an enum's options with an unchanged scene file must not reuse frames.
static std::string templateKey(const Template& t) { return t.sha256 + "+" + t.sidecarSha256; }

// Leaves out the output size, design size and load mode, so formats that differ only in those
// share one set of timeline facts.
std::string FactsKey(const Template& t, const VideoFormat& f) {
  return templateKey(t) + "|" + std::to_string(f.rate.num) + "/" + std::to_string(f.rate.den) + "," +
         std::to_string(f.rate.fields) + "|a" + std::to_string(f.artboard);
}

std::string PoolKey(const Template& t, const std::string& digest, const std::string& formatKey) {
  return templateKey(t) + "|" + digest + "|" + formatKey;
}

// A hold at 50 for 25 frames with trigger "in" at step 0 gives "h=50,25;t0=2:in". Numbers use 17
// digits, enough to tell any two doubles apart.
std::string StateKey(const ClipPlan& plan) {
  std::string key = "h=" + std::to_string(plan.holdFrame) + "," + std::to_string(plan.holdFrames);
  for (const TimelineItem& t : plan.triggerItems) key += ";t" + std::to_string(t.step) + "=" + part(t.path);
  for (const TimelineItem& v : plan.valueItems) {
    char number[40];
    std::snprintf(number, sizeof number, "%.17g", v.number);
    key += ";v" + std::to_string(v.step) + ":" + part(v.path) + "=" + number;
  }
  return key;
}

std::string FrameKey(const std::string& poolKey, const std::string& stateKey, int64_t frame) {
  return poolKey + "|" + stateKey + "|" + std::to_string(frame);
}

size_t Fnv1a::operator()(const std::string& key) const { return static_cast<size_t>(text::fnv1a64(key)); }

std::shared_ptr<const Frame> FrameCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so index_ needs no update.
  recency_.splice(recency_.begin(), recency_, it->second);
  return it->second->second;
}

void FrameCache::insert(const std::string& key, std::shared_ptr<const Frame> frame) {
  if (!frame) return;
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    used_ -= static_cast<int64_t>(it->second->second->pixels.size());
    recency_.erase(it->second);
    index_.erase(it);
  }
  int64_t size = static_cast<int64_t>(frame->pixels.size());
  // A frame above a quarter of the capacity is not kept; it would push out too many others. An
  // older frame under the same key is already gone by then.
  if (size > capacity_ / 4) return;
  recency_.emplace_front(key, std::move(frame));
  index_.emplace(key, recency_.begin());
  used_ += size;
  // The newest frame fits on its own, so it is never the one evicted. The index entry goes first
  // because its key is read from the list node.
  while (used_ > capacity_ && !recency_.empty()) {
    used_ -= static_cast<int64_t>(recency_.back().second->pixels.size());
    index_.erase(recency_.back().first);
    recency_.pop_back();
  }
}

int64_t FrameCache::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

size_t FrameCache::size() const {
  std::lock_guard lock(mutex_);
  return recency_.size();
}

}  // namespace ulvo::adobe
