// The live handles on a class model: ClassModel (the class, through its cell), FieldModel and
// MethodModel (one field or method, attached through the class's cell or detached in a private
// cell) and CodeModel (a method's code). What each holds, and `with_element`, the one way each
// reaches what it stands for. The classes' Python faces are in class_model.cpp and members.cpp.
#pragma once

#include <string_view>
#include <utility>

#include "engine/model/model.hpp"
#include "python/binding/class_builder.hpp"
#include "python/model/access.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

inline constexpr std::string_view kFieldRef = "field ref";
inline constexpr std::string_view kMethodRef = "method ref";
inline constexpr std::string_view kCodeRef = "code ref";

// Python's handle on one editable class. It owns the engine model through the shared cell,
// which every handle and view made from it shares.
struct PyClassModel {
  static constexpr std::string_view python_name = "ClassModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyClassModel>& c);

  CellRef cell;
};

struct PyFieldModel {
  static constexpr std::string_view python_name = "FieldModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyFieldModel>& c);

  ElementForm<FieldList> form;
};

struct PyMethodModel {
  static constexpr std::string_view python_name = "MethodModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyMethodModel>& c);

  ElementForm<MethodList> form;
};

// Attached: the method's position and the methods generation; detached: the method's private
// cell. It holds no copy of the code: every use reads the method's code as it is now.
struct PyCodeModel {
  static constexpr std::string_view python_name = "CodeModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyCodeModel>& c);

  CodeForm form;
};

// f(element) after the handle's checks, with read access or, for Write, write access: the live
// check; for an attached FieldModel or MethodModel then its generation ("field ref", "method
// ref") and index; for a CodeModel (read only) those of its method ("code ref"), then "method
// has no code".
template <bool Write, class F>
auto with_element(const PyClassModel& self, F&& f)
    -> decltype(access_detail::call(f, std::declval<access_detail::Ref<Write, em::ClassModel>>())) {
  Live<Write> live = QV_PY_TRY(live_access<Write>(*self.cell));
  return access_detail::call(std::forward<F>(f), *live.model);
}

template <bool Write, class F>
auto with_element(const PyFieldModel& self, F&& f) {
  return with_element_of<FieldList, Write>(self.form, kFieldRef, std::forward<F>(f));
}

template <bool Write, class F>
auto with_element(const PyMethodModel& self, F&& f) {
  return with_element_of<MethodList, Write>(self.form, kMethodRef, std::forward<F>(f));
}

template <bool Write, class F>
  requires(!Write)
auto with_element(const PyCodeModel& self, F&& f) {
  return with_code_form(self.form, kCodeRef, std::forward<F>(f));
}

// A copy of what the handle stands for, read through its checks.
template <class Handle>
auto copy_element(const Handle& handle) {
  return with_element<false>(handle, [](const auto& element) { return element; });
}

}  // namespace quorvane::py::model
