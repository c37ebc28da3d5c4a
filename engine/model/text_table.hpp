// The texts of a model's code lists, referred to by 32-bit handles.
//
//   TextTable        the texts one lifting decoded: every Utf8 it read, once, in one buffer,
//                    each knowing the pool slot it came from; immutable once built and shared
//                    by the class model and every code list lifted with it
//   OwnTexts         the texts a code list was given by its callers, each stored once; owned
//                    by that list alone, so no shared table is ever written
//
// A handle with kOwnText set names an entry of the list's OwnTexts, any other one an entry of
// its TextTable; kNoText stands for an absent text (an unnamed label). Texts are generalized
// UTF-8 (modified_utf8.hpp): a lone surrogate is kept as its own three-byte sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"

namespace quorvane::engine::model {

using TextHandle = std::uint32_t;

inline constexpr TextHandle kOwnText = 0x80000000u;
inline constexpr TextHandle kNoText = 0xFFFFFFFFu;

class TextTable {
 public:
  // The text of entry `index` (a handle without kOwnText).
  std::string_view text(std::uint32_t index) const {
    const Entry& e = entries_[index];
    return {bytes_.data() + e.offset, e.length};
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
  struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint16_t slot = 0;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
  std::uint64_t lineage_ = 0;
};

// Texts stored once each, in one buffer, found again by an open-addressing table of their
// hashes (the pool's seeded text hash).
class OwnTexts {
 public:
  // The index of a text equal to `text`, appended if there is none.
  std::uint32_t intern(std::string_view text);
  std::string_view text(std::uint32_t index) const {
    const Span& s = spans_[index];
    return {bytes_.data() + s.offset, s.length};
  }
  std::size_t size() const { return spans_.size(); }

 private:
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  void grow();

  std::string bytes_;
  std::vector<Span> spans_;
  std::vector<std::uint32_t> table_;  // index + 1, 0 for empty; a power of two long
};

}  // namespace quorvane::engine::model
