// How the live handle classes are declared: as the snapshot and value classes are
// (common/snapshot.hpp), one line per member, but each getter and setter runs the handle's
// checks (`with_element` of handles.hpp) and reads or writes the element as it is now:
//
//   add_members(c, MemberList<
//       Constructor<"FieldModel(name, descriptor, access_flags)", &new_field>,
//       Property<"name", &em::FieldModel::name>,
//       Property<"access_flags", &em::FieldModel::access_flags,
//       &flags_value<engine::kFieldAccessMask>>, Custom<"attributes", &field_attributes>>{});
//
// Members that fit no kind go through Custom (given the handle), Method and StaticMethod.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/model/model.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/fixed_string.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/to_python.hpp"
#include "python/common/snapshot.hpp"
#include "python/model/convert.hpp"
#include "python/model/handles.hpp"

namespace quorvane::py::model {

namespace live_detail {

// What a setter takes for a member of type T: model texts may hold lone surrogates.
template <class T>
struct SetterType {
  using type = T;
};
template <>
struct SetterType<std::string> {
  using type = binding::JvmText;
};

template <class Member>
struct MemberType;
template <class Class, class T>
struct MemberType<T Class::*> {
  using type = typename SetterType<T>::type;
};

}  // namespace live_detail

// A read-only attribute: `Field` of the element (a member pointer, or a function of the element
// giving what into_result takes). It is read and converted under the access, so neither step
// may run Python code.
template <FixedString Name, auto Field>
struct Getter {
  static constexpr FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return with_element<false>(self, [](const auto& element) {
      return binding::into_result(std::invoke(Field, element));
    });
  }
};

// A read-write attribute over the member `Field` of the element. The new value is converted by
// `Convert` (setter_value of the member's type, a JvmText for a text, unless given) before the
// handle is looked at, then stored under write access.
template <FixedString Name, auto Field,
          auto Convert = &setter_value<typename live_detail::MemberType<decltype(Field)>::type>>
struct Property {
  static_assert(std::is_member_object_pointer_v<decltype(Field)>, "a property stores a member");

  template <class Self>
  static binding::Result<void> set(Self& self, PyObject* value) {
    auto converted = QV_PY_TRY(Convert(value));
    return with_element<true>(
        self, [&](auto& element) { std::invoke(Field, element) = std::move(converted); });
  }
  template <class Self>
  static void add(binding::ClassBuilder<Self>& c) {
    c.template property<Name, &Getter<Name, Field>::template get<Self>, &set<Self>>();
  }
};

// The text of an element's debug_info_state: "fresh" or "stale".
inline constexpr auto debug_info_text = [](const auto& element) {
  return em::text_of(element.debug_info_state);
};

}  // namespace quorvane::py::model
