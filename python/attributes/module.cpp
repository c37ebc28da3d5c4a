#include "python/attributes/module.hpp"

#include <type_traits>
#include <variant>

#include "python/attributes/classes.hpp"
#include "python/binding/module.hpp"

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

template <class... Classes>
Result<void> add_all(PyObject* module, ClassList<Classes...>) {
  // wrap_native finds a class by its record type, so no two classes may hold the same type.
  static_assert((std::is_same_v<ClassOf<typename Classes::Record>, Classes> && ...));
  return binding::add_classes<Classes...>(module);
}

}  // namespace

Result<Owned> element_value_tag(const raw::ElementValueInfo& value) {
  ElementValueTag tag = std::visit([](const auto& held) { return tag_of(held); }, value.value);
  // The byte as a code point: a hand-built constant may hold a byte that is not ASCII.
  return binding::owned_or_error(PyUnicode_FromOrdinal(raw::to_byte(tag)));
}

Result<void> register_module(PyObject* module) {
  return add_all(module, AttributeClasses{});
}

}  // namespace quorvane::py::attributes
