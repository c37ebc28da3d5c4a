// Big-endian byte cursor over a borrowed slice, and a growable big-endian output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/error.hpp"

namespace quorvane::engine {

using Bytes = std::span<const std::uint8_t>;
using ByteVector = std::vector<std::uint8_t>;

// Every read is bounds-checked; a short read reports where the missing item begins
// and leaves the position where it was.
class ByteReader {
 public:
  explicit ByteReader(Bytes input) : input_(input) {}

  std::size_t position() const { return pos_; }
  std::size_t size() const { return input_.size(); }
  std::size_t remaining() const { return pos_ < input_.size() ? input_.size() - pos_ : 0; }
  Bytes input() const { return input_; }

  Result<std::uint8_t> read_u1() {
    if (remaining() < 1) [[unlikely]] return short_read(1);
    return input_[pos_++];
  }
  Result<std::uint16_t> read_u2() {
    if (remaining() < 2) [[unlikely]] return short_read(2);
    std::uint16_t v = static_cast<std::uint16_t>((input_[pos_] << 8) | input_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  Result<std::uint32_t> read_u4() {
    if (remaining() < 4) [[unlikely]] return short_read(4);
    std::uint32_t v = load_u4(input_.data() + pos_);
    pos_ += 4;
    return v;
  }
  Result<std::int8_t> read_i1() { return static_cast<std::int8_t>(QV_TRY(read_u1())); }
  Result<std::int16_t> read_i2() { return static_cast<std::int16_t>(QV_TRY(read_u2())); }
  Result<std::int32_t> read_i4() { return static_cast<std::int32_t>(QV_TRY(read_u4())); }

  // A view of the next n bytes; no copy.
  Result<Bytes> read_bytes(std::size_t n) {
    if (remaining() < n) [[unlikely]] return short_read(n);
    Bytes v = input_.subspan(pos_, n);
    pos_ += n;
    return v;
  }

  // Big-endian loads for callers that check the bounds of a whole record at once.
  static std::uint16_t load_u2(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  }
  static std::uint32_t load_u4(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  }

 private:
  Failure short_read(std::size_t needed) const { return unexpected_end(pos_, needed, remaining()); }

  Bytes input_;
  std::size_t pos_ = 0;
};

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t capacity) { out_.reserve(capacity); }

  void reserve(std::size_t capacity) { out_.reserve(capacity); }
  std::size_t size() const { return out_.size(); }

  void write_u1(std::uint8_t v) { out_.push_back(v); }
  void write_u2(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void write_u4(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 24));
    out_.push_back(static_cast<std::uint8_t>(v >> 16));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void write_bytes(Bytes v) { out_.insert(out_.end(), v.begin(), v.end()); }

  // Overwrites a u4 written earlier (for lengths known only after the payload).
  void patch_u4(std::size_t at, std::uint32_t v) {
    out_[at] = static_cast<std::uint8_t>(v >> 24);
    out_[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out_[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 3] = static_cast<std::uint8_t>(v);
  }

  const ByteVector& bytes() const& { return out_; }
  ByteVector take() && { return std::move(out_); }

 private:
  ByteVector out_;
};

}  // namespace quorvane::engine
