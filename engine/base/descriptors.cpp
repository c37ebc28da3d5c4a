#include "engine/base/descriptors.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace quorvane::engine {

namespace {

Failure fail(std::string message) {
  return fail_message(EngineErrorKind::InvalidDescriptor, 0, std::move(message));
}

// A field type that still points into the text: validation needs no allocation, and the
// owning tree is built from it only when asked for.
struct FieldView {
  std::variant<BaseType, std::string_view> element;
  std::size_t dimensions = 0;
};

FieldDescriptor to_owned(const FieldView& view) {
  FieldDescriptor out;
  out.dimensions = view.dimensions;
  if (const auto* name = std::get_if<std::string_view>(&view.element)) {
    out.element = std::string(*name);
  } else {
    out.element = std::get<BaseType>(view.element);
  }
  return out;
}

// The bytes of `word` equal to `c`, each marked by its high bit. Exact per byte: no carry
// crosses from one byte into the next.
std::uint64_t bytes_equal(std::uint64_t word, char c) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t x = word ^ (0x0101010101010101u * static_cast<std::uint8_t>(c));
  return ~(((x & kLows) + kLows) | x | kLows);
}

// On success `pos` is past the descriptor; on failure it is wherever the scan stopped.
Result<FieldView> scan_field_at(std::string_view text, std::size_t& pos) {
  FieldView view;
  // Array levels are counted in a loop: a hostile text may hold any number of them.
  while (pos < text.size() && text[pos] == '[') {
    ++pos;
    ++view.dimensions;
  }
  if (pos >= text.size()) return fail("unexpected end");
  const char letter = text[pos++];
  if (auto base = base_type_from_letter(letter)) {
    view.element = *base;
    return view;
  }
  if (letter != 'L') {
    return fail(fmt::format("invalid descriptor character '{}'",
                            byte_as_char(static_cast<std::uint8_t>(letter))));
  }
  // One pass finds the ; and notes what is wrong with the name before it, reported in the
  // order: no ;, empty, a '.', an empty segment between slashes (or at either end).
  std::size_t end = pos;
  bool dot = false, empty_segment = false;
  char previous = '/';  // so that a slash at the start makes an empty segment
  // Eight bytes at a time up to the eight that hold the ;, then byte by byte.
  while (text.size() - end >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + end, 8);
    if (bytes_equal(word, ';') != 0) break;
    const std::uint64_t slashes = bytes_equal(word, '/');
    dot |= bytes_equal(word, '.') != 0;
    empty_segment |= (slashes & (slashes << 8)) != 0 || (previous == '/' && text[end] == '/');
    previous = text[end + 7];
    end += 8;
  }
  for (; end < text.size() && text[end] != ';'; ++end) {
    const char c = text[end];
    dot |= c == '.';
    empty_segment |= c == '/' && previous == '/';
    previous = c;
  }
  if (end == text.size()) return fail("unexpected end while parsing object type");
  if (end == pos) return fail("empty class name");
  if (dot) return fail("invalid character '.' in class name");
  if (empty_segment || previous == '/') return fail("empty class name segment");
  const std::string_view name = text.substr(pos, end - pos);
  pos = end + 1;
  view.element = name;
  return view;
}

// Walks a method descriptor, handing each parameter to `on_parameter` and the return type to
// `on_return` (null for void), so that checking and building share one grammar.
template <class OnParameter, class OnReturn>
Result<void> scan_method(std::string_view text, OnParameter&& on_parameter, OnReturn&& on_return) {
  if (text.empty()) return fail("unexpected end");
  if (text[0] != '(') return fail("expected '('");
  std::size_t pos = 1;
  while (pos >= text.size() || text[pos] != ')') {
    on_parameter(QV_TRY(scan_field_at(text, pos)));
  }
  ++pos;
  if (pos < text.size() && text[pos] == 'V') {
    ++pos;
    on_return(nullptr);
  } else {
    const FieldView result = QV_TRY(scan_field_at(text, pos));
    on_return(&result);
  }
  if (pos != text.size()) return fail(fmt::format("trailing characters at byte index {}", pos));
  return {};
}

Result<FieldView> scan_whole_field(std::string_view text) {
  std::size_t pos = 0;
  FieldView view = QV_TRY(scan_field_at(text, pos));
  if (pos != text.size()) return fail(fmt::format("trailing characters at byte index {}", pos));
  return view;
}

}  // namespace

std::optional<BaseType> base_type_from_letter(char letter) {
  switch (letter) {
    case 'Z':
      return BaseType::Boolean;
    case 'B':
      return BaseType::Byte;
    case 'C':
      return BaseType::Char;
    case 'S':
      return BaseType::Short;
    case 'I':
      return BaseType::Int;
    case 'J':
      return BaseType::Long;
    case 'F':
      return BaseType::Float;
    case 'D':
      return BaseType::Double;
    default:
      return std::nullopt;
  }
}

std::string byte_as_char(std::uint8_t byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

Result<FieldDescriptor> parse_field_descriptor_at(std::string_view text, std::size_t& pos) {
  std::size_t at = pos;
  const FieldView view = QV_TRY(scan_field_at(text, at));
  pos = at;
  return to_owned(view);
}

Result<FieldDescriptor> parse_field_descriptor(std::string_view text) {
  return to_owned(QV_TRY(scan_whole_field(text)));
}

Result<MethodDescriptor> parse_method_descriptor(std::string_view text) {
  MethodDescriptor out;
  QV_TRY(scan_method(
      text, [&](const FieldView& parameter) { out.parameters.push_back(to_owned(parameter)); },
      [&](const FieldView* result) {
        if (result) out.return_type.field = to_owned(*result);
      }));
  return out;
}

bool is_valid_field_descriptor(std::string_view text) {
  return scan_whole_field(text).has_value();
}

bool is_valid_method_descriptor(std::string_view text) {
  return scan_method(text, [](const FieldView&) {}, [](const FieldView*) {}).has_value();
}

std::string_view name_of(BaseType type) {
  switch (type) {
    case BaseType::Boolean:
      return "Boolean";
    case BaseType::Byte:
      return "Byte";
    case BaseType::Char:
      return "Char";
    case BaseType::Short:
      return "Short";
    case BaseType::Int:
      return "Int";
    case BaseType::Long:
      return "Long";
    case BaseType::Float:
      return "Float";
    case BaseType::Double:
      return "Double";
  }
  return "?";
}

void debug_write(std::string& out, const FieldDescriptor& descriptor) {
  for (std::size_t i = 0; i < descriptor.dimensions; ++i) out += "Array(";
  if (const auto* name = std::get_if<std::string>(&descriptor.element)) {
    out += "Object(";
    debug_write(out, *name);
  } else {
    out += "Base(";
    debug_write(out, std::get<BaseType>(descriptor.element));
  }
  out.append(descriptor.dimensions + 1, ')');
}

void debug_write(std::string& out, const ReturnType& type) {
  if (!type.field) {
    out += "Void";
    return;
  }
  out += "Field(";
  debug_write(out, *type.field);
  out += ')';
}

}  // namespace quorvane::engine
