// The access protocol for holders that point at one element of a class model (a field, a
// method, a method's code), attached through the class's cell or detached in a private cell,
// and the class's replaceable lists that they and the views read. Each `with_*` takes access,
// runs the checks in their fixed order and calls `f` with the element; `f` must not run Python
// code, since the access is held while it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/model/model.hpp"
#include "python/binding/error.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

// Where an attached holder points: its cell, the element's position in its list, and the
// list's generation when the holder was made.
struct AttachedRef {
  CellRef cell;
  std::size_t index = 0;
  std::uint64_t generation = 0;
};

namespace access_detail {

template <class R>
struct Flatten {
  using type = binding::Result<R>;
};
template <class R>
struct Flatten<binding::Result<R>> {
  using type = binding::Result<R>;
};
template <>
struct Flatten<void> {
  using type = binding::Result<void>;
};

// f(element) as a Result, whatever f returns.
template <class F, class Element>
auto call(F&& f, Element& element) -> typename Flatten<std::invoke_result_t<F, Element&>>::type {
  using R = std::invoke_result_t<F, Element&>;
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(f)(element);
    return {};
  } else {
    return std::forward<F>(f)(element);
  }
}

template <bool Write, class T>
using Ref = std::conditional_t<Write, T&, const T&>;

}  // namespace access_detail

// The class's replaceable lists: each one's elements in the model and its generation counter
// in the cell, which starts anew whenever the whole list is replaced.
struct FieldList {
  using Element = em::FieldModel;
  static auto& list(auto& model) { return model.fields; }
  static auto& generation(auto& cell) { return cell.fields_generation; }
};
struct MethodList {
  using Element = em::MethodModel;
  static auto& list(auto& model) { return model.methods; }
  static auto& generation(auto& cell) { return cell.methods_generation; }
};
struct InterfaceList {
  using Element = std::string;
  static auto& list(auto& model) { return model.interfaces; }
  static auto& generation(auto& cell) { return cell.interfaces_generation; }
};

template <bool Write>
binding::Result<Live<Write>> live_access(SharedClassModel& cell) {
  if constexpr (Write) {
    return write_live(cell);
  } else {
    return read_live(cell);
  }
}

// Attached: access, live check, generation (label), element at the index, then f(element).
template <class List, bool Write, class F>
auto with_attached(const AttachedRef& ref, std::string_view label, F&& f)
    -> decltype(access_detail::call(
        f, std::declval<access_detail::Ref<Write, typename List::Element>>())) {
  Live<Write> live = QV_PY_TRY(live_access<Write>(*ref.cell));
  QV_PY_TRY(check_generation(ref.generation, List::generation(live.cell()), label));
  auto* element = QV_PY_TRY(element_at(List::list(*live.model), ref.index, label));
  return access_detail::call(std::forward<F>(f), *element);
}

// Detached: access to the private cell, then f(element). Never dead, never stale.
template <bool Write, class Element, class F>
auto with_private(PrivateCell<Element>& cell, F&& f)
    -> decltype(access_detail::call(f, std::declval<access_detail::Ref<Write, Element>>())) {
  auto access = QV_PY_TRY((Access<PrivateCell<Element>, Write>::take(cell)));
  access_detail::Ref<Write, Element> element = cell.element;
  return access_detail::call(std::forward<F>(f), element);
}

// Where a holder of one element of `List` points: its place in the class (attached) or the
// element's private cell (detached).
template <class List>
using ElementForm = std::variant<AttachedRef, PrivateRef<typename List::Element>>;

// f(element) for either form, `label` naming an attached one's staleness.
template <class List, bool Write, class F>
auto with_element_of(const ElementForm<List>& form, std::string_view label, F&& f) {
  return std::visit(
      [&](const auto& held) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, AttachedRef>) {
          return with_attached<List, Write>(held, label, std::forward<F>(f));
        } else {
          return with_private<Write>(*held, std::forward<F>(f));
        }
      },
      form);
}

// A method's code through the method's holder, after its checks: "method has no code" when
// the method has none.
template <class F>
auto with_code_of(const em::MethodModel& method, F&& f)
    -> decltype(access_detail::call(f, std::declval<const em::CodeModel&>())) {
  if (!method.code) return binding::fail(binding::runtime_error(std::string(kNoCode)));
  return access_detail::call(std::forward<F>(f), *method.code);
}

// Where a code holder (a CodeModel or a CodeListView) points: its method's form.
using CodeForm = ElementForm<MethodList>;

// f(code) after the checks of a code holder: live, generation (attached, with `label`), index,
// then "method has no code".
template <class F>
auto with_code_form(const CodeForm& form, std::string_view label, F&& f) {
  return with_element_of<MethodList, false>(form, label, [&](const em::MethodModel& method) {
    return with_code_of(method, std::forward<F>(f));
  });
}

}  // namespace quorvane::py::model
