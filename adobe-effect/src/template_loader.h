// Loading a template: the scene file's bytes, its side file, both digests, in a
// process-wide cache keyed by path that rereads only when a file's size or
// modification time changes. The cache is bounded by bytes (least recently
// used out; the newest entry always stays).
#pragma once

#include "formats.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct Template {
  std::string path;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  std::string sha256;
  std::string sidecarSha256;
  TemplateBindings bindings;
};

struct TemplateLoadResult {
  int32_t status = 0;   // 0 loaded, 1..6 see LoadStatusMessage
  std::string message;  // the side-file reader's error for status 5
  std::shared_ptr<const Template> loaded;
};

class TemplateLoader {
 public:
  static constexpr uint64_t kSceneLimit = 0x10000000;
  static constexpr uint64_t kSideLimit = 0x400000;

  // The default of the TemplateCacheMB setting, and of a loader made without one.
  static constexpr uint32_t kDefaultCacheMegabytes = 1024;

  explicit TemplateLoader(uint64_t cacheBytes = uint64_t(kDefaultCacheMegabytes) << 20) : cacheBytes_(cacheBytes) {}
  TemplateLoadResult load(const std::string& path);
  uint64_t cachedBytes() const;
  uint64_t cacheLimit() const { return cacheBytes_; }
  size_t cachedTemplates() const;

 private:
  struct Entry {
    int64_t sceneSize, sceneTime, sideSize, sideTime;
    std::shared_ptr<const Template> loaded;
    std::list<std::string>::iterator recency;
  };
  void trimLocked();

  mutable std::mutex mutex_;
  const uint64_t cacheBytes_;
  uint64_t used_ = 0;
  std::map<std::string, Entry> cache_;
  std::list<std::string> recency_;  // most recently used first
};

inline TemplateLoadResult LoadTemplate(TemplateLoader& loader, const std::string& path) { return loader.load(path); }
std::string LoadStatusMessage(int32_t status, const std::string& scenePath);
std::string FileNameOfPath(const std::string& path);
std::string TemplateIdentity(const Template& t);
bool ReadFileLimited(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, bool& tooLarge);

}  // namespace ulvo::adobe
