// A non-owning view of contiguous elements, as the runtime passes file bytes.
#pragma once
#include <cstddef>
#include <vector>

namespace rive {
// Stands for elements owned elsewhere by pointer and count; they must outlive it, and a vector
// that reallocates leaves it dangling.
template <typename T>
class Span {
 public:
  constexpr Span() = default;
  constexpr Span(T* data, size_t size) : m_data(data), m_size(size) {}
  // Compiles only for a const T, since data() of a const vector points to const elements.
  template <typename U>
  Span(const std::vector<U>& v) : m_data(v.data()), m_size(v.size()) {}
  template <typename U>
  Span(std::vector<U>& v) : m_data(v.data()), m_size(v.size()) {}

  constexpr T* data() const { return m_data; }
  constexpr size_t size() const { return m_size; }
  constexpr bool empty() const { return m_size == 0; }
  constexpr T* begin() const { return m_data; }
  constexpr T* end() const { return m_data + m_size; }
  constexpr T& operator[](size_t i) const { return m_data[i]; }
  // The caller keeps offset + count within size(): of 10 elements, subset(4, 6) views indices 4 to
  // 9.
  constexpr Span subset(size_t offset, size_t count) const { return Span(m_data + offset, count); }

 private:
  T* m_data = nullptr;
  size_t m_size = 0;
};
}  // namespace rive
