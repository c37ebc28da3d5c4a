// FieldModel and MethodModel: handles on one field or method of a class model (attached, from
// the class's list views) or objects owning one in a private cell (detached, from their
// constructors). CodeModel: a handle on a method's code, made by MethodModel.code.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "engine/model/model.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/model/access.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

inline constexpr std::string_view kFieldRef = "field ref";
inline constexpr std::string_view kMethodRef = "method ref";
inline constexpr std::string_view kCodeRef = "code ref";

struct PyFieldModel {
  static constexpr std::string_view python_name = "FieldModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyFieldModel>& c);

  std::variant<AttachedRef, PrivateRef<em::FieldModel>> form;
};

struct PyMethodModel {
  static constexpr std::string_view python_name = "MethodModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyMethodModel>& c);

  std::variant<AttachedRef, PrivateRef<em::MethodModel>> form;
};

// Attached: the method's position and the methods generation; detached: the method's private
// cell. It holds no copy of the code: every use reads the method's code as it is now.
struct PyCodeModel {
  static constexpr std::string_view python_name = "CodeModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyCodeModel>& c);

  std::variant<AttachedRef, PrivateRef<em::MethodModel>> form;
};

// A copy of the element a FieldModel or MethodModel stands for, read through its checks
// (attached: live, "field ref" / "method ref" generation, index).
binding::Result<em::FieldModel> copy_element(const PyFieldModel& handle);
binding::Result<em::MethodModel> copy_element(const PyMethodModel& handle);

// Where a code handle or code view points: the method's place in its class, or the detached
// method's private cell.
using CodeForm = std::variant<AttachedRef, PrivateRef<em::MethodModel>>;

// f(code) after the checks of a code holder: live, generation (attached, with `label`), index,
// then "method has no code".
template <class F>
auto with_code_form(const CodeForm& form, std::string_view label, F&& f) {
  return std::visit(
      [&](const auto& held) {
        auto body = [&](const em::MethodModel& method) {
          return with_code_of(method, std::forward<F>(f));
        };
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          return with_attached<MethodList, false>(held, label, body);
        } else {
          return with_private<false>(*held, body);
        }
      },
      form);
}

// f(code) for a CodeModel handle, with the label "code ref".
template <class F>
auto with_code(const PyCodeModel& handle, F&& f) {
  return with_code_form(handle.form, kCodeRef, std::forward<F>(f));
}

}  // namespace quorvane::py::model
