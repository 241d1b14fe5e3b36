/*
 * Turns picture files into pixels and keeps them in one mutex-guarded cache for the process.
 * LoadPicture stats the file, returns the cached picture while size and time still match, and
 * otherwise reads, decodes and hashes it with the lock released, so slow work does not hold up
 * other callers. The result then replaces the entry for that path and the cache is trimmed.
 * Ownership is shared, so a picture dropped from the cache lives on while a caller holds it.
 */
#include "pictures.h"

#include "sha256.h"
#include "template_loader.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <sys/stat.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>

namespace ulvo::adobe {

namespace {

constexpr uint64_t kMaxPictureFile = 0x10000000;
// At this limit a picture takes 16384 * 16384 * 4 bytes = 1 GiB, which still fits the 32-bit
// buffer size passed to CopyPixels.
constexpr uint32_t kMaxSide = 16384;

struct CacheEntry {
  int64_t size, time;
  std::shared_ptr<const Image> picture;
  // Points at this path's node in the recency list; list iterators survive splicing, so a hit
  // moves the node without updating this.
  std::list<std::string>::iterator recency;
};

struct PictureCache {
  std::mutex mutex;
  std::map<std::string, CacheEntry> entries;
  std::list<std::string> recency;  // most recently used first
  uint64_t used = 0;
  uint64_t limit = uint64_t(kDefaultPictureCacheMegabytes) << 20;

  // Least recently used out until within the limit; the newest entry always stays.
  void trim() {
    // With a 256 MiB limit, a single 1 GiB picture stays cached alone until another one is added.
    while (used > limit && recency.size() > 1) {
      auto it = entries.find(recency.back());
      used -= it->second.picture->pixels.size();
      entries.erase(it);
      recency.pop_back();
    }
  }
};

PictureCache& cache() {
  static PictureCache c;
  return c;
}

std::shared_ptr<Image> decode(std::vector<uint8_t>& bytes) {
  using Microsoft::WRL::ComPtr;
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE also counts as an initialisation and must be balanced; a failure, such as a thread
  // already in another COM mode, must not be.
  bool uninit = init == S_OK || init == S_FALSE;
  std::shared_ptr<Image> picture;
  {
    // The inner block releases these COM pointers before CoUninitialize runs.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT w = 0, h = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IWICImagingFactory), reinterpret_cast<void**>(factory.GetAddressOf()))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0.0, WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) {
      auto p = std::make_shared<Image>();
      p->width = w;
      p->height = h;
      p->pixels.resize(size_t(w) * h * 4);
      if (SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(p->pixels.size()), p->pixels.data())))
        picture = std::move(p);
    }
  }
  if (uninit) CoUninitialize();
  return picture;
}

}  // namespace

void SetPictureCacheLimit(uint64_t bytes) {
  PictureCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.limit = bytes;
  c.trim();
}

uint64_t PictureCacheBytes() {
  PictureCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.used;
}

std::shared_ptr<const Image> LoadPicture(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return nullptr;
  int64_t size = st.st_size, time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  PictureCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(path); it != c.entries.end() && it->second.size == size && it->second.time == time) {
      c.recency.splice(c.recency.begin(), c.recency, it->second.recency);
      return it->second.picture;
    }
  }
  if (static_cast<uint64_t>(size) > kMaxPictureFile) return nullptr;
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
  // A length that differs from the stat result means the file changed in between, so nothing is
  // cached under the outdated size and time.
  if (!ReadFileLimited(path, kMaxPictureFile, bytes, tooLarge) || bytes.size() != static_cast<uint64_t>(size))
    return nullptr;
  std::shared_ptr<Image> picture = decode(bytes);
  if (!picture) return nullptr;
  picture->sha256 = Sha256Hex(bytes.data(), bytes.size());
  std::lock_guard lock(c.mutex);
  // The entry may be outdated, or another thread may have loaded the same path meanwhile; its
  // bytes leave the total before the new ones are added.
  if (auto it = c.entries.find(path); it != c.entries.end()) {
    c.used -= it->second.picture->pixels.size();
    c.recency.erase(it->second.recency);
    c.entries.erase(it);
  }
  c.recency.push_front(path);
  c.entries.emplace(path, CacheEntry{size, time, picture, c.recency.begin()});
  c.used += picture->pixels.size();
  c.trim();
  return picture;
}

}  // namespace ulvo::adobe
