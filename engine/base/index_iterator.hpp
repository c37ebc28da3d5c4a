// A random-access iterator over a container that hands its elements out by index
// (container[index]): how containers that store elements in another form than they give them
// out (packed code items, compact pool slots) still iterate like vectors.
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>

namespace quorvane::engine {

// `Container` is const for a const iterator; `Reference` is what indexing it gives (a value or
// a proxy), `Value` the element type it stands for.
template <class Container, class Reference, class Value = std::remove_cvref_t<Reference>>
class IndexIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Reference;

  IndexIterator() = default;
  IndexIterator(Container* container, std::size_t index) : container_(container), index_(index) {}
  Reference operator*() const { return (*container_)[index_]; }
  Reference operator[](difference_type n) const { return *(*this + n); }
  IndexIterator& operator++() { return ++index_, *this; }
  IndexIterator operator++(int) { return {container_, index_++}; }
  IndexIterator& operator--() { return --index_, *this; }
  IndexIterator operator--(int) { return {container_, index_--}; }
  IndexIterator& operator+=(difference_type n) { return index_ += n, *this; }
  IndexIterator& operator-=(difference_type n) { return index_ -= n, *this; }
  friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
  friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) {
    return a.index_ == b.index_;
  }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) {
    return a.index_ <=> b.index_;
  }
  std::size_t index() const { return index_; }

 private:
  Container* container_ = nullptr;
  std::size_t index_ = 0;
};

}  // namespace quorvane::engine
