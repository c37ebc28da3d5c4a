// The top of the raw record tree: the class, its fields and its methods, index for
// index as stored in the class file. Every record owns what lies below it and copies deeply.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/base/constants.hpp"
#include "engine/base/debug.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/constant_pool.hpp"
#include "engine/raw/list.hpp"

namespace quorvane::engine::raw {

// Plain values; the Python layer names the access-flag bits. FieldInfo and MethodInfo have the
// same shape but are distinct types.
struct FieldInfo {
  std::uint16_t access_flags = 0;
  std::uint16_t name_index = 0;        // a Utf8 entry: the name
  std::uint16_t descriptor_index = 0;  // a Utf8 entry: the descriptor
  List<AttributeInfo> attributes{};
  bool operator==(const FieldInfo&) const = default;
};

struct MethodInfo {
  std::uint16_t access_flags = 0;
  std::uint16_t name_index = 0;
  std::uint16_t descriptor_index = 0;
  List<AttributeInfo> attributes{};
  bool operator==(const MethodInfo&) const = default;
};

// Fields in the order of the JVM structure. Slot i of constant_pool holds the entry of pool
// index i and its length is the JVM constant_pool_count: slot 0 and the slot after each Long
// or Double are empty in a well-formed pool, which only the writer checks.
struct ClassFile {
  std::uint32_t magic = kClassMagic;
  std::uint16_t minor_version = 0;
  std::uint16_t major_version = 0;
  ConstantPool constant_pool{};
  std::uint16_t access_flags = 0;
  std::uint16_t this_class = 0;
  std::uint16_t super_class = 0;  // 0 where the class has none
  std::vector<std::uint16_t> interfaces{};
  List<FieldInfo> fields{};
  List<MethodInfo> methods{};
  List<AttributeInfo> attributes{};
  bool operator==(const ClassFile&) const = default;
};

}  // namespace quorvane::engine::raw
