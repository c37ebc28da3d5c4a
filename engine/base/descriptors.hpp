// Field and method descriptors (I, [Ljava/lang/String;, (IJ)V) as small owned trees, their
// parsers and validity checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/debug.hpp"
#include "engine/base/error.hpp"

namespace quorvane::engine {

// The eight primitive types, in the order of their letters Z B C S I J F D.
enum class BaseType : std::uint8_t { Boolean, Byte, Char, Short, Int, Long, Float, Double };

// The base type a descriptor letter names, if any.
std::optional<BaseType> base_type_from_letter(char letter);

// A field type: an element type inside `dimensions` array levels ([[J is Long inside 2).
// The levels are a count rather than nested nodes, so no depth of "[" costs stack to parse,
// copy or release. Its debug text still reads as nested arrays: Array(Array(Base(Long))).
struct FieldDescriptor {
  // A primitive, or a class by internal name (java/lang/String, without the L and the ;).
  std::variant<BaseType, std::string> element;
  std::size_t dimensions = 0;

  bool is_array() const { return dimensions != 0; }
  bool operator==(const FieldDescriptor&) const = default;
};

// Void, or a field type.
struct ReturnType {
  std::optional<FieldDescriptor> field;  // empty for void

  bool is_void() const { return !field.has_value(); }
  bool operator==(const ReturnType&) const = default;
};

struct MethodDescriptor {
  std::vector<FieldDescriptor> parameters;
  ReturnType return_type;

  bool operator==(const MethodDescriptor&) const = default;
};

// The parsers take text already decoded from modified UTF-8 and work on its bytes. Every
// failure is InvalidDescriptor at offset 0; a position, where one matters, is in the message.
Result<FieldDescriptor> parse_field_descriptor(std::string_view text);
Result<MethodDescriptor> parse_method_descriptor(std::string_view text);

// One field descriptor starting at `pos`. On success `pos` is moved past it; on failure it is
// left where it was.
Result<FieldDescriptor> parse_field_descriptor_at(std::string_view text, std::size_t& pos);

// True exactly when the parser accepts the text; builds nothing.
bool is_valid_field_descriptor(std::string_view text);
bool is_valid_method_descriptor(std::string_view text);

// The character whose code point equals `byte`, as UTF-8: how refusals name an offending byte
// (0x58 reads X, 0xC3 reads U+00C3).
std::string byte_as_char(std::uint8_t byte);

std::string_view name_of(BaseType type);
inline void debug_write(std::string& out, BaseType type) {
  out += name_of(type);
}
void debug_write(std::string& out, const FieldDescriptor& descriptor);
void debug_write(std::string& out, const ReturnType& type);
QV_DEBUG_RECORD(MethodDescriptor, parameters, return_type)

}  // namespace quorvane::engine
