// The texts of a model's code lists, referred to by 32-bit handles.
//
//   TextTable        the texts one lifting decoded: every Utf8 it read, once, each knowing the
//                    pool slot it came from; a text whose bytes need no decoding stays in the
//                    bytes the class was read from (which the table shares), the others in one
//                    buffer of its own; immutable once built and shared by the class model and
//                    every code list lifted with it
//   OwnTexts         the texts a code list was given by its callers, each stored once; owned
//                    by that list alone, so no shared table is ever written
//
// A handle with kOwnText set names an entry of the list's OwnTexts, any other one an entry of
// its TextTable; kNoText stands for an absent text (an unnamed label). Texts are generalized
// UTF-8 (modified_utf8.hpp): a lone surrogate is kept as its own three-byte sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"

namespace quorvane::engine::model {

using TextHandle = std::uint32_t;

inline constexpr TextHandle kOwnText = 0x80000000u;
inline constexpr TextHandle kNoText = 0xFFFFFFFFu;

// Whether `handle` names an entry of the list's OwnTexts rather than of its TextTable.
constexpr bool is_own_text(TextHandle handle) {
  return (handle & kOwnText) != 0;
}
// The OwnTexts entry an own handle names, and the handle that names entry `index`.
constexpr std::uint32_t own_text_index(TextHandle handle) {
  return handle & ~kOwnText;
}
constexpr TextHandle own_text_handle(std::uint32_t index) {
  return kOwnText | index;
}

class TextTable {
 public:
  // The text of entry `index` (a handle without kOwnText).
  std::string_view text(std::uint32_t index) const {
    const Entry& e = entries_[index];
    if ((e.offset & kInRead) != 0) return {read_base_ + (e.offset & ~kInRead), e.length};
    if (e.length != kFar) [[likely]]
      return {bytes_.data() + e.offset, e.length};
    const Far& far = far_[e.offset];
    return {bytes_.data() + far.offset, far.length};
  }
  // The Utf8 slot the entry was decoded from.
  std::uint16_t slot(std::uint32_t index) const { return entries_[index].slot; }
  std::size_t size() const { return entries_.size(); }

  // The pool the texts were read from, as the lifting builder saw it (see
  // ConstantPoolBuilder::lineage): lowering trusts slot numbers only while that pool is intact.
  std::uint64_t lineage() const { return lineage_; }

  // Decoding goes through TextTableBuilder (lift.cpp), which appends.
  friend class TextTableBuilder;

 private:
  // Set in Entry::offset for a text that lies in `read_`, not in `bytes_`.
  static constexpr std::uint32_t kInRead = 0x80000000u;
  // Entry::length of a text of `bytes_` that an entry cannot place (65535 bytes or more, or
  // from 2 GiB on, which only a pool built by hand reaches): its offset indexes `far_`.
  static constexpr std::uint16_t kFar = 0xFFFF;
  struct Entry {
    std::uint32_t offset = 0;
    std::uint16_t length = 0;
    std::uint16_t slot = 0;
  };
  struct Far {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<Far> far_;
  std::shared_ptr<const ByteVector> read_;  // the bytes read, kept while a text lies in them
  const char* read_base_ = nullptr;
  std::uint64_t lineage_ = 0;
};

// Texts stored once each, in one buffer, found again by an open-addressing table of their
// hashes (the pool's seeded text hash). Made on the first text: most lists never get one, and
// every lifted body holds a set.
class OwnTexts {
 public:
  OwnTexts() = default;
  OwnTexts(const OwnTexts& other)
      : store_(other.store_ ? std::make_unique<Store>(*other.store_) : nullptr) {}
  OwnTexts(OwnTexts&&) noexcept = default;
  OwnTexts& operator=(const OwnTexts& other) {
    if (this != &other) store_ = other.store_ ? std::make_unique<Store>(*other.store_) : nullptr;
    return *this;
  }
  OwnTexts& operator=(OwnTexts&&) noexcept = default;
  ~OwnTexts() = default;

  // The index of a text equal to `text`, appended if there is none.
  std::uint32_t intern(std::string_view text);
  std::string_view text(std::uint32_t index) const {
    const Span& s = store_->spans[index];
    return {store_->bytes.data() + s.offset, s.length};
  }
  std::size_t size() const { return store_ ? store_->spans.size() : 0; }

 private:
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Store {
    std::string bytes;
    std::vector<Span> spans;
    std::vector<std::uint32_t> table;  // index + 1, 0 for empty; a power of two long
  };
  void grow();

  std::unique_ptr<Store> store_;
};

// The text `handle` names: an entry of `own` or of `shared` (which an own handle never reads,
// so it may then be null).
inline std::string_view handle_text(TextHandle handle, const OwnTexts& own,
                                    const TextTable* shared) {
  return is_own_text(handle) ? own.text(own_text_index(handle)) : shared->text(handle);
}

}  // namespace quorvane::engine::model
