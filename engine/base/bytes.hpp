// Big-endian byte cursor over a borrowed slice, and a growable big-endian output buffer.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/base/error.hpp"

namespace quorvane::engine {

using Bytes = std::span<const std::uint8_t>;
using ByteVector = std::vector<std::uint8_t>;

// Every read is bounds-checked; a short read reports where the missing item begins
// and leaves the position where it was. The checked reads are forced inline: out of line, each
// returned its Result (error text included) through memory.
class ByteReader {
 public:
  explicit ByteReader(Bytes input) : input_(input) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return input_.size(); }
  std::size_t remaining() const { return pos_ < input_.size() ? input_.size() - pos_ : 0; }
  Bytes input() const { return input_; }

  [[gnu::always_inline]] Result<std::uint8_t> read_u1() {
    if (remaining() < 1) [[unlikely]]
      return short_read(1);
    return input_[pos_++];
  }
  [[gnu::always_inline]] Result<std::uint16_t> read_u2() {
    if (remaining() < 2) [[unlikely]]
      return short_read(2);
    std::uint16_t v = static_cast<std::uint16_t>((input_[pos_] << 8) | input_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  [[gnu::always_inline]] Result<std::uint32_t> read_u4() {
    if (remaining() < 4) [[unlikely]]
      return short_read(4);
    std::uint32_t v = load_u4(input_.data() + pos_);
    pos_ += 4;
    return v;
  }
  Result<std::int8_t> read_i1() { return static_cast<std::int8_t>(QV_TRY(read_u1())); }

  // A view of the next n bytes; no copy.
  [[gnu::always_inline]] Result<Bytes> read_bytes(std::size_t n) {
    if (remaining() < n) [[unlikely]]
      return short_read(n);
    Bytes v = input_.subspan(pos_, n);
    pos_ += n;
    return v;
  }

  // Forms that build no error value, for recursive readers whose frames must stay small:
  // false on a short read, which short_read(n) then describes; the position is unchanged.
  bool try_read_u1(std::uint8_t& v) {
    if (remaining() < 1) [[unlikely]]
      return false;
    v = input_[pos_++];
    return true;
  }
  bool try_read_u2(std::uint16_t& v) {
    if (remaining() < 2) [[unlikely]]
      return false;
    v = load_u2(input_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool try_read_u4(std::uint32_t& v) {
    if (remaining() < 4) [[unlikely]]
      return false;
    v = load_u4(input_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool try_read_bytes(std::size_t n, Bytes& v) {
    if (remaining() < n) [[unlikely]]
      return false;
    v = input_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  // The error of a read of `needed` bytes at the current position that found too few.
  [[gnu::cold]] Failure short_read(std::size_t needed) const {
    return unexpected_end(pos_, needed, remaining());
  }

  // Room for `count` items read from here: never more than the remaining bytes can hold at
  // `min_item_size` bytes an item, so a forged count reserves nothing it cannot fill.
  template <class T, class A>
  void reserve_for(std::vector<T, A>& items, std::size_t count, std::size_t min_item_size) const {
    items.reserve(std::min(count, remaining() / min_item_size));
  }

  // Big-endian loads for callers that check the bounds of a whole record at once.
  static std::uint16_t load_u2(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  static std::uint32_t load_u4(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }
  // The unsigned big-endian value of T's width at p.
  template <std::unsigned_integral T>
  static T load(const std::uint8_t* p) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    if constexpr (sizeof(T) == 1) return p[0];
    if constexpr (sizeof(T) == 2) return load_u2(p);
    if constexpr (sizeof(T) == 4) return load_u4(p);
  }

 private:
  Bytes input_;
  std::size_t pos_ = 0;
};

// `count` items under a count read from the input, each made by `read_one`.
template <class T, class ReadOne>
Result<std::vector<T>> read_items(ByteReader& r, std::size_t count, std::size_t min_item_size,
                                  ReadOne&& read_one) {
  std::vector<T> items;
  r.reserve_for(items, count, min_item_size);
  for (std::size_t i = 0; i < count; ++i) items.push_back(QV_TRY(read_one()));
  return items;
}

// A u2 count, then that many items.
template <class T, class ReadOne>
Result<std::vector<T>> read_list(ByteReader& r, std::size_t min_item_size, ReadOne&& read_one) {
  const std::uint16_t count = QV_TRY(r.read_u2());
  return read_items<T>(r, count, min_item_size, read_one);
}

// The vector holds the room made so far and the first size() bytes of it are written, so that
// a write checks the room once and stores, instead of growing the vector byte by byte.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t capacity) { out_.reserve(capacity); }

  void reserve(std::size_t capacity) { out_.reserve(capacity); }
  std::size_t size() const { return size_; }

  // Appends n bytes and returns where they start, for the caller to fill in: one check for a
  // whole item. The pointer is good until the next append.
  std::uint8_t* append(std::size_t n) {
    if (out_.size() - size_ < n) [[unlikely]]
      grow(n);
    std::uint8_t* p = out_.data() + size_;
    size_ += n;
    return p;
  }

  void write_u1(std::uint8_t v) { *append(1) = v; }
  void write_u2(std::uint16_t v) { store_u2(append(2), v); }
  void write_u4(std::uint32_t v) { store_u4(append(4), v); }
  void write_bytes(Bytes v) {
    if (!v.empty()) std::memcpy(append(v.size()), v.data(), v.size());
  }

  // Overwrites a u4 written earlier (for lengths known only after the payload).
  void patch_u4(std::size_t at, std::uint32_t v) { store_u4(out_.data() + at, v); }

  static void store_u2(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
  }
  static void store_u4(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  }
  // v big-endian in T's width at p.
  template <std::unsigned_integral T>
  static void store(std::uint8_t* p, T v) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    if constexpr (sizeof(T) == 1) p[0] = v;
    if constexpr (sizeof(T) == 2) store_u2(p, v);
    if constexpr (sizeof(T) == 4) store_u4(p, v);
  }

  // Trims the room to the bytes written; capacity stays, so writing on is cheap.
  const ByteVector& bytes() const& {
    out_.resize(size_);
    return out_;
  }
  ByteVector take() && {
    out_.resize(size_);
    size_ = 0;
    return std::move(out_);
  }

 private:
  // Makes room for n more bytes: the reserved capacity first, then by doubling. Kept out of
  // line so that append stays small enough to inline everywhere.
  [[gnu::noinline, gnu::cold]] void grow(std::size_t n) {
    const std::size_t need = size_ + n;
    out_.resize(need <= out_.capacity() ? out_.capacity() : std::max(need, 2 * out_.size()));
  }

  mutable ByteVector out_;
  std::size_t size_ = 0;
};

}  // namespace quorvane::engine
