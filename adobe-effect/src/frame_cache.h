// Request keys and the frame cache. A key names everything that decides the
// pixels (scene bytes, resolved values, side file, format, clip plan, frame),
// so equal keys mean equal pixels. Every variable-length part of a key is
// length-prefixed ("<bytes>:<text>") so two different plans never share a key.
#pragma once

#include "clip_plan.h"
#include "renderer.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ulvo::adobe {

struct Frame {
  std::vector<uint8_t> pixels;  // premultiplied BGRA, rows packed
  uint32_t width = 0, height = 0;
};

struct Template;

std::string FormatKey(const VideoFormat& format);
std::string FactsKey(const Template& t, const VideoFormat& format);
std::string PoolKey(const Template& t, const std::string& valuesDigest, const std::string& formatKey);
std::string StateKey(const ClipPlan& plan);
std::string FrameKey(const std::string& poolKey, const std::string& stateKey, int64_t frame);

struct Fnv1a {
  size_t operator()(const std::string& key) const;
};

class FrameCache {
 public:
  explicit FrameCache(int64_t capacityBytes) : capacity_(capacityBytes) {}
  std::shared_ptr<const Frame> find(const std::string& key);
  void insert(const std::string& key, std::shared_ptr<const Frame> frame);
  int64_t used() const;
  size_t size() const;

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const Frame>>;
  mutable std::mutex mutex_;
  const int64_t capacity_;
  int64_t used_ = 0;
  std::list<Entry> recency_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator, Fnv1a> index_{8};
};

}  // namespace ulvo::adobe
