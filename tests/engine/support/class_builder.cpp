/*
 * Builds class file bytes by hand for reader tests. ByteBuilder appends big-endian integers and
 * raw runs to one byte vector. ClassBuilder keeps three separate buffers: the pool bytes with the
 * next free pool index, a list of method blocks, and the class attributes. build() joins them in
 * file order between fixed header fields. Pool indexes start at 1 and are handed out as entries
 * are added, so every pool call must come before build().
 */
#include "tests/engine/support/class_builder.hpp"

#include <string>
#include <utility>

namespace quorvane::test {

ByteBuilder& ByteBuilder::u1(std::uint8_t v) {
  data_.push_back(v);
  return *this;
}

ByteBuilder& ByteBuilder::u2(std::uint16_t v) {
  // High byte first, so 0x1234 is written as 0x12 then 0x34.
  return u1(static_cast<std::uint8_t>(v >> 8)).u1(static_cast<std::uint8_t>(v));
}

ByteBuilder& ByteBuilder::u4(std::uint32_t v) {
  // Built from two u2 writes, so 0xCAFEBABE comes out as CA FE BA BE.
  return u2(static_cast<std::uint16_t>(v >> 16)).u2(static_cast<std::uint16_t>(v));
}

ByteBuilder& ByteBuilder::bytes(const ByteBuilder& other) {
  data_.insert(data_.end(), other.data_.begin(), other.data_.end());
  return *this;
}

ByteBuilder& ByteBuilder::bytes(std::initializer_list<std::uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteBuilder& ByteBuilder::fill(std::size_t count, std::uint8_t v) {
  data_.insert(data_.end(), count, v);
  return *this;
}

ByteBuilder& ByteBuilder::attribute(std::uint16_t name_index, const ByteBuilder& payload) {
  // The length is the payload's byte count, cast to u32, and does not include the six header
  // bytes.
  return u2(name_index).u4(static_cast<std::uint32_t>(payload.size())).bytes(payload);
}

std::uint16_t ClassBuilder::utf8(std::string_view text) {
  // A linear search over texts that earlier utf8() calls added; entries made by utf8_bytes() are
  // never found here.
  for (const auto& [known, index] : utf8s_) {
    if (known == text) return index;
  }
  // Tag 1, then the length as u2, then each char copied as one byte. A text longer than 65535
  // bytes keeps only the low 16 bits of its length.
  pool_.u1(1).u2(static_cast<std::uint16_t>(text.size()));
  for (char c : text) pool_.u1(static_cast<std::uint8_t>(c));
  utf8s_.emplace_back(std::string(text), pool_count_);
  return pool_count_++;
}

// Not recorded in utf8s_, so a later utf8() with the same text still adds a new entry.
std::uint16_t ClassBuilder::utf8_bytes(std::initializer_list<std::uint8_t> bytes) {
  pool_.u1(1).u2(static_cast<std::uint16_t>(bytes.size())).bytes(bytes);
  return pool_count_++;
}

std::uint16_t ClassBuilder::entry(const ByteBuilder& tag_and_fields) {
  pool_.bytes(tag_and_fields);
  const std::uint16_t index = pool_count_;
  // at(0) throws std::out_of_range if tag_and_fields is empty.
  const std::uint8_t tag = tag_and_fields.data().at(0);
  // Tags 5 and 6 use two indexes: an entry placed at 3 returns 3, and the next entry gets 5.
  pool_count_ += (tag == 5 || tag == 6) ? 2 : 1;
  return index;
}

ClassBuilder& ClassBuilder::attribute(std::string_view name, const ByteBuilder& payload) {
  return attribute(utf8(name), payload);
}

ClassBuilder& ClassBuilder::attribute(std::uint16_t name_index, const ByteBuilder& payload) {
  attributes_.attribute(name_index, payload);
  ++attribute_count_;
  return *this;
}

ClassBuilder& ClassBuilder::class_attributes_raw(const ByteBuilder& bytes) {
  // Replaces everything added so far. From then on build() writes no count of its own, and any
  // attribute() call made later appends after these bytes.
  attributes_ = bytes;
  raw_attributes_ = true;
  return *this;
}

ClassBuilder& ClassBuilder::method_raw(const ByteBuilder& attributes) {
  // Access flags, name index and descriptor index are all 0; the given bytes must start with their
  // own attribute count.
  methods_.push_back(ByteBuilder().u2(0).u2(0).u2(0).bytes(attributes));
  return *this;
}

std::size_t ClassBuilder::methods_offset() const {
  // header, pool, access flags, this, super, interfaces_count 0, fields_count 0
  return kPoolOffset + pool_.size() + 10;
}

std::vector<std::uint8_t> ClassBuilder::build() const {
  ByteBuilder out;
  // The magic, the versions and the count take 10 bytes, which is kPoolOffset. pool_count_ is one
  // more than the last index used.
  out.u4(0xCAFEBABE).u2(minor).u2(major).u2(pool_count_).bytes(pool_);
  // Access flags 0x0021; this, super, interfaces_count and fields_count are all 0.
  out.u2(0x0021).u2(0).u2(0).u2(0).u2(0);
  out.u2(static_cast<std::uint16_t>(methods_.size()));
  for (const auto& m : methods_) out.bytes(m);
  // Raw attributes already carry their count.
  if (!raw_attributes_) out.u2(attribute_count_);
  out.bytes(attributes_);
  return out.data();
}

ByteBuilder code_payload(std::initializer_list<std::uint8_t> code,
                         std::initializer_list<ByteBuilder> attributes) {
  ByteBuilder out;
  // max_stack 1, max_locals 1, code_length, the code bytes, then an exception table length of 0.
  out.u2(1).u2(1).u4(static_cast<std::uint32_t>(code.size())).bytes(code).u2(0);
  out.u2(static_cast<std::uint16_t>(attributes.size()));
  for (const auto& a : attributes) out.bytes(a);
  return out;
}

}  // namespace quorvane::test
