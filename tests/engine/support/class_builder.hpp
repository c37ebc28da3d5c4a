// Hand-made class files for reader tests: big-endian byte assembly and a small class file
// whose pool, one method's attributes and class attributes are given piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::test {

class ByteBuilder {
 public:
  ByteBuilder() = default;
  ByteBuilder(std::initializer_list<std::uint8_t> bytes) : data_(bytes) {}

  ByteBuilder& u1(std::uint8_t v);
  ByteBuilder& u2(std::uint16_t v);
  ByteBuilder& u4(std::uint32_t v);
  ByteBuilder& bytes(const ByteBuilder& other);
  ByteBuilder& bytes(std::initializer_list<std::uint8_t> bytes);
  ByteBuilder& fill(std::size_t count, std::uint8_t v);
  // An attribute: the name index, the payload's length as u4, the payload.
  ByteBuilder& attribute(std::uint16_t name_index, const ByteBuilder& payload);

  std::size_t size() const { return data_.size(); }
  const std::vector<std::uint8_t>& data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// A class file: the header with the version below, the pool, access flags, this and super
// (unchecked, 0), no interfaces and no fields, the methods added (each with access flags,
// name and descriptor indexes 0) and the class attributes, in that order.
class ClassBuilder {
 public:
  std::uint16_t major = 52;
  std::uint16_t minor = 0;

  // Pool entries: each returns the entry's index. A Utf8 of the same text is reused.
  std::uint16_t utf8(std::string_view text);
  std::uint16_t utf8_bytes(std::initializer_list<std::uint8_t> bytes);
  // Any entry as its tag and field bytes; Long and Double take two indexes.
  std::uint16_t entry(const ByteBuilder& tag_and_fields);

  // A class attribute under `name` (its Utf8 entry added or reused) or under any name index.
  ClassBuilder& attribute(std::string_view name, const ByteBuilder& payload);
  ClassBuilder& attribute(std::uint16_t name_index, const ByteBuilder& payload);
  // Any bytes where the class attributes stand (their count included).
  ClassBuilder& class_attributes_raw(const ByteBuilder& bytes);
  // A method whose attribute list is `attributes` (count included).
  ClassBuilder& method_raw(const ByteBuilder& attributes);

  std::vector<std::uint8_t> build() const;
  // Where the first pool entry and the methods_count stand in build().
  static constexpr std::size_t kPoolOffset = 10;
  std::size_t methods_offset() const;

 private:
  ByteBuilder pool_;
  std::uint16_t pool_count_ = 1;
  std::vector<std::pair<std::string, std::uint16_t>> utf8s_;
  std::vector<ByteBuilder> methods_;
  std::uint16_t attribute_count_ = 0;
  ByteBuilder attributes_;
  bool raw_attributes_ = false;
};

// The payload of a Code attribute: max_stack 1, max_locals 1, the code, no exception handlers
// and the nested attributes given (each made with ByteBuilder::attribute).
ByteBuilder code_payload(std::initializer_list<std::uint8_t> code,
                         std::initializer_list<ByteBuilder> attributes = {});

}  // namespace quorvane::test
