/*
 * Loads a template's scene file and side file, hashes both and keeps the result in a cache shared
 * between threads. A load first compares the files' sizes and times with the cached entry, and
 * only on a mismatch reads, parses and hashes them. That slow part runs without the mutex, which
 * is held just for looking up and for storing. The map finds entries by path, the list orders them
 * by use, and the two must change together.
 */
#include "template_loader.h"

#include "sha256.h"

#include <sys/stat.h>

#include <cstdio>

namespace ulvo::adobe {

namespace {

// Regular file with its size and modification time (ns), following links.
bool fileFacts(const std::string& path, int64_t& size, int64_t& time) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  // Seconds and nanoseconds are joined into one number, so 1 s and 5 ns give 1000000005 and two
  // writes within the same second can still differ.
  time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

// On false, tooLarge tells a file over the limit from one that couldn't be opened or read, and
// bytes is empty. A file of exactly the limit is accepted.
bool ReadFileLimited(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, bool& tooLarge) {
  tooLarge = false;
  bytes.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) > limit) {
    tooLarge = true;
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (bytes.size() + n > limit) {  // the file grew past the limit while we read
      bytes.clear();
      tooLarge = true;
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A short read means the end or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second read that returns 0.
    if (n < sizeof chunk) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  if (!ok && !tooLarge) bytes.clear();
  return ok;
}

// The facts are taken before the bytes are read. If a file is rewritten in between, the entry
// carries the old size and time, and the next load sees the mismatch and reads again.
TemplateLoadResult TemplateLoader::load(const std::string& path) {
  TemplateLoadResult result;
  if (path.empty()) {
    result.status = 1;
    return result;
  }
  std::string sidePath = SideFilePath(path);
  int64_t sceneSize, sceneTime, sideSize, sideTime;
  if (!fileFacts(path, sceneSize, sceneTime)) {
    result.status = 2;
    return result;
  }
  if (!fileFacts(sidePath, sideSize, sideTime)) {
    result.status = 4;
    return result;
  }
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(path);
    if (it != cache_.end() && it->second.sceneSize == sceneSize && it->second.sceneTime == sceneTime &&
        it->second.sideSize == sideSize && it->second.sideTime == sideTime) {
      // Splicing moves the node to the front without invalidating the iterator stored in the
      // entry.
      recency_.splice(recency_.begin(), recency_, it->second.recency);
      result.loaded = it->second.loaded;
      return result;
    }
  }
  std::vector<uint8_t> scene, side;
  bool tooLarge = false;
  if (!ReadFileLimited(path, kSceneLimit, scene, tooLarge)) {
    result.status = tooLarge ? 6 : 3;
    return result;
  }
  if (!ReadFileLimited(sidePath, kSideLimit, side, tooLarge)) {
    result.status = tooLarge ? 6 : 4;
    return result;
  }
  auto t = std::make_shared<Template>();
  if (!ReadBindings(std::string(side.begin(), side.end()), t->bindings, result.message)) {
    result.status = 5;
    return result;
  }
  t->path = path;
  t->sha256 = Sha256Hex(scene.data(), scene.size());
  t->sidecarSha256 = Sha256Hex(side.data(), side.size());
  // The scene bytes are moved out here, so the digest has to be computed before this.
  t->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(scene));

  std::lock_guard lock(mutex_);
  // Another thread may have stored the same path meanwhile, or the entry is stale. It must go
  // first: emplace wouldn't replace it, and its size would stay in used_.
  if (auto it = cache_.find(path); it != cache_.end()) {
    used_ -= it->second.loaded->bytes->size();
    recency_.erase(it->second.recency);
    cache_.erase(it);
  }
  // The path goes into the list first because the entry stores an iterator to that node.
  recency_.push_front(path);
  cache_.emplace(path, Entry{sceneSize, sceneTime, sideSize, sideTime, t, recency_.begin()});
  used_ += t->bytes->size();
  trimLocked();
  result.loaded = std::move(t);
  return result;
}

// The caller must hold mutex_. With a limit of 100, an older entry of 60 and a new one of 70, the
// older is dropped and 70 remain; a single entry of 150 would stay. Callers still holding a
// dropped template keep it alive through their shared pointer.
void TemplateLoader::trimLocked() {
  while (used_ > cacheBytes_ && recency_.size() > 1) {
    auto it = cache_.find(recency_.back());
    used_ -= it->second.loaded->bytes->size();
    cache_.erase(it);
    recency_.pop_back();
  }
}

uint64_t TemplateLoader::cachedBytes() const {
  std::lock_guard lock(mutex_);
  return used_;
}

size_t TemplateLoader::cachedTemplates() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

// Either slash separates, so "/t/a.bin" gives "a.bin"; a path without one comes back whole, and
// one ending in a slash gives an empty name.
std::string FileNameOfPath(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string LoadStatusMessage(int32_t status, const std::string& scenePath) {
  switch (status) {
    case 1:
      return "Choose a template";
    case 2:
      return "Template not found: " + FileNameOfPath(scenePath);
    case 3:
      return "Template can't be read: " + FileNameOfPath(scenePath);
    case 4:
      return "Field file not found: " + FileNameOfPath(SideFilePath(scenePath));
    case 5:
      return FileNameOfPath(SideFilePath(scenePath)) + " is not an Ulvo field file";
    case 6:
      return "Template too large to load: " + FileNameOfPath(scenePath);
  }
  return {};
}

// The digests made by load are hexadecimal, so the bar can't occur in them and two different pairs
// can't join to the same text.
std::string TemplateIdentity(const Template& t) { return t.sha256 + "|" + t.sidecarSha256; }

}  // namespace ulvo::adobe
