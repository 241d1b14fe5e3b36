// A bump allocator for the objects of one frame (draws, batches, path
// geometry). Blocks grow 1, 1, 2, 3, 5 ... times the first block's size. A
// reset keeps one block: the first, or, after a frame that needed more, one
// block as large as all of that frame's, so that a repeating frame never
// touches the heap; shrink() goes back to the first block's size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace rive::gpu {

class TrivialArena {
 public:
  explicit TrivialArena(size_t firstBlockSize);
  TrivialArena(const TrivialArena&) = delete;
  TrivialArena& operator=(const TrivialArena&) = delete;

  // n bytes aligned to 8.
  void* alloc(size_t n);
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= 8);
    return new (alloc(sizeof(T))) T(std::forward<Args>(args)...);
  }
  // Uninitialised storage for `count` trivially destructible elements.
  template <typename T>
  T* makeArray(size_t count) {
    static_assert(alignof(T) <= 8 && std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(alloc(count * sizeof(T)));
  }
  // Forgets every allocation (nothing is destroyed), keeping one block.
  void reset();
  // As reset, and gives back a block grown beyond the first block's size.
  void shrink();

  size_t blockCount() const { return m_blocks.size(); }

 private:
  size_t m_firstBlockSize;
  size_t m_keptBlockSize;
  std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
  size_t m_capacity = 0;
  size_t m_used = 0;
  size_t m_totalCapacity = 0;  // of every block this frame
  uint64_t m_growth0 = 0, m_growth1 = 1;
};

}  // namespace rive::gpu
