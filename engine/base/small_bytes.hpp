// An owned byte string that keeps short contents inline. Most constant-pool texts are short
// names and descriptors, so reading a class allocates for few of them: 47 bytes inline leave 8%
// of java.base's texts on the heap, where 31 left 21% (most of them method descriptors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::engine {

class SmallBytes {
 public:
  static constexpr std::size_t kInlineCapacity = 47;

  SmallBytes() noexcept { raw_[kTagAt] = 0; }
  SmallBytes(const std::uint8_t* first, std::size_t size) { init(first, size); }
  SmallBytes(std::span<const std::uint8_t> bytes) { init(bytes.data(), bytes.size()); }
  SmallBytes(std::initializer_list<std::uint8_t> bytes) { init(bytes.begin(), bytes.size()); }
  SmallBytes(const std::vector<std::uint8_t>& bytes) { init(bytes.data(), bytes.size()); }
  SmallBytes(const SmallBytes& other) { init(other.data(), other.size()); }
  SmallBytes(SmallBytes&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof(raw_));
    other.raw_[kTagAt] = 0;
  }
  SmallBytes& operator=(const SmallBytes& other) {
    if (this != &other) *this = SmallBytes(other);
    return *this;
  }
  SmallBytes& operator=(SmallBytes&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(raw_, other.raw_, sizeof(raw_));
      other.raw_[kTagAt] = 0;
    }
    return *this;
  }
  ~SmallBytes() { release(); }

  std::size_t size() const { return is_heap() ? heap_size() : raw_[kTagAt]; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const { return is_heap() ? heap_data() : raw_; }
  std::uint8_t* data() { return is_heap() ? heap_data() : raw_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size(); }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  std::uint8_t& operator[](std::size_t i) { return data()[i]; }

  operator std::span<const std::uint8_t>() const { return {data(), size()}; }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const SmallBytes& a, const SmallBytes& b) {
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }

 private:
  // Inline: the bytes from raw_[0], their count in the tag byte. Heap: a pointer and a size
  // at the start, the tag byte kHeapTag.
  static constexpr std::size_t kTagAt = kInlineCapacity;
  static constexpr std::uint8_t kHeapTag = 0xFF;

  bool is_heap() const { return raw_[kTagAt] == kHeapTag; }
  std::uint8_t* heap_data() const {
    std::uint8_t* p;
    std::memcpy(&p, raw_, sizeof(p));
    return p;
  }
  std::size_t heap_size() const {
    std::size_t n;
    std::memcpy(&n, raw_ + sizeof(std::uint8_t*), sizeof(n));
    return n;
  }
  void init(const std::uint8_t* first, std::size_t size) {
    if (size <= kInlineCapacity) {
      if (size != 0) std::memcpy(raw_, first, size);
      raw_[kTagAt] = static_cast<std::uint8_t>(size);
      return;
    }
    std::uint8_t* p = new std::uint8_t[size];
    std::memcpy(p, first, size);
    std::memcpy(raw_, &p, sizeof(p));
    std::memcpy(raw_ + sizeof(p), &size, sizeof(size));
    raw_[kTagAt] = kHeapTag;
  }
  void release() {
    if (is_heap()) delete[] heap_data();
  }

  alignas(8) std::uint8_t raw_[kInlineCapacity + 1];
};

static_assert(sizeof(SmallBytes) == 48);

void debug_write(std::string& out, const SmallBytes& bytes);

}  // namespace quorvane::engine
