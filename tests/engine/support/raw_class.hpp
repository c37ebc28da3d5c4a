// A raw class built in memory for verifier tests: p/C extends java/lang/Object, version 61,
// flags 0x0021, with helpers that append pool entries and return their slots.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "engine/raw/info.hpp"

namespace quorvane::test {

struct RawClass {
  engine::raw::ClassFile file;

  RawClass() {
    file.major_version = 61;
    file.access_flags = 0x0021;
    file.constant_pool.emplace_back();
    file.this_class = cls("p/C");
    file.super_class = cls("java/lang/Object");
  }
  // A Long or a Double takes its gap slot too.
  std::uint16_t add(engine::raw::ConstantPoolEntry entry) {
    const bool wide = entry.takes_two_slots();
    file.constant_pool.emplace_back(std::move(entry));
    const auto slot = static_cast<std::uint16_t>(file.constant_pool.size() - 1);
    if (wide) file.constant_pool.emplace_back();
    return slot;
  }
  std::uint16_t utf8(std::string_view text) {
    return add(engine::raw::cp::Utf8{
        engine::SmallBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
  }
  std::uint16_t utf8_bytes(std::initializer_list<std::uint8_t> bytes) {
    return add(engine::raw::cp::Utf8{engine::SmallBytes(bytes)});
  }
  std::uint16_t cls(std::string_view name) { return add(engine::raw::cp::Class{utf8(name)}); }
  // A new Utf8 entry as the index an attribute field holds.
  engine::Utf8Index name(std::string_view text) { return engine::Utf8Index(utf8(text)); }
  engine::raw::SignatureAttribute signature(std::uint16_t text) {
    return {name("Signature"), 0, engine::Utf8Index(text)};
  }
  // A Code attribute of `length` bytes, none of them decoded.
  engine::raw::CodeAttribute code(std::uint32_t length) {
    engine::raw::CodeAttribute c{};
    c.attribute_name_index = name("Code");
    c.code_length = length;
    return c;
  }
};

}  // namespace quorvane::test
