#include "python/attributes/classes.hpp"

#include <variant>

namespace quorvane::py::attributes {

namespace {

using raw::ElementValueTag;

ElementValueTag tag_of(const raw::element_value::Const& value) {
  return value.tag;
}
ElementValueTag tag_of(const raw::element_value::Enum&) {
  return ElementValueTag::Enum;
}
ElementValueTag tag_of(const raw::element_value::Class&) {
  return ElementValueTag::Class;
}
ElementValueTag tag_of(const raw::element_value::Annotation&) {
  return ElementValueTag::Annotation;
}
ElementValueTag tag_of(const raw::element_value::Array&) {
  return ElementValueTag::Array;
}

}  // namespace

Result<Owned> element_value_tag(const raw::ElementValueInfo& value) {
  ElementValueTag tag = std::visit([](const auto& held) { return tag_of(held); }, value.value);
  // The byte as a code point: a hand-built constant may hold a byte that is not ASCII.
  return binding::owned_or_error(PyUnicode_FromOrdinal(raw::to_byte(tag)));
}

}  // namespace quorvane::py::attributes
