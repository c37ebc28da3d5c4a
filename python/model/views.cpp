/*
 * Implements the list views handed out by the class model. They cover the fields, methods and
 * interface names of a class, the attributes of a class, field, method or code, and the five lists
 * of a method's code. Every read re-checks its source (liveness, and for attached sources the
 * list's generation) and copies what it needs under a read access. Python objects are made only
 * after that access is released. Indices follow Python's negative-from-the-end rule. to_list asks
 * for the length and then reads each index separately, so each element passes its own checks.
 */
#include "python/model/views.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/raw/attributes.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/to_python.hpp"
#include "python/model/code_items.hpp"
#include "python/model/handles.hpp"

namespace quorvane::py::model {

using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

namespace {

// The message reports the index as the caller gave it: -5 on a list of 3 reads "index -5 out of
// range for length 3".
binding::Error out_of_range(std::int64_t given, std::size_t length) {
  return binding::index_error(fmt::format("index {} out of range for length {}", given, length));
}

// The position `given` stands for in a list of `length` (negative counts from the end).
Result<std::size_t> position(std::int64_t given, std::size_t length) {
  // Example: given -1 and length 3 gives 2; given -4 gives -1, which is refused; given 3 is
  // refused. The unsigned comparison runs only after a negative `at` is ruled out. On length 0
  // every index is refused.
  std::int64_t at = given < 0 ? given + static_cast<std::int64_t>(length) : given;
  if (at < 0 || static_cast<std::uint64_t>(at) >= length) {
    return binding::fail(out_of_range(given, length));
  }
  return static_cast<std::size_t>(at);
}

// A new list of the items, which it takes over.
Result<Owned> list_of(std::vector<Owned> items) {
  // If PyList_New fails, each item is still released by its own Owned when `items` is destroyed.
  Owned list =
      QV_PY_TRY(binding::owned_or_error(PyList_New(static_cast<Py_ssize_t>(items.size()))));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // After release, each slot of `items` is empty and only the list owns the object.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), items[i].release());  // steals it
  }
  return list;
}

// The index argument of a subscript, converted before anything else is looked at.
Result<std::int64_t> index_argument(PyObject* key) {
  // The key is converted before the view's source is checked. A non-integer key on a dead view
  // therefore reports an "index" argument error, not the dead source.
  Result<std::int64_t> index = binding::extract_i64(key);
  if (!index) return binding::fail(binding::argument_error("index", std::move(index).error()));
  return index;
}

// ---------------------------------------------------------------------------------------------
// The three class list views. `Kind` gives the list, the label and how an element read under
// access becomes an item once the access is released.

struct Fields {
  using List = FieldList;
  using View = PyFieldListView;
  // The label appears in the generation error raised when the field list changed after the view
  // was made.
  static constexpr std::string_view label = "field view";
  // Only the position is read under the access; no copy of the field is taken.
  static std::size_t read(const View&, const auto&, std::size_t at) { return at; }
  static Result<Owned> make(const View& view, std::size_t at) {
    // The handle carries the view's cell, the position and the view's generation. It stays
    // attached to the class, and its own checks fail once that list's generation moves on.
    return binding::make_instance(PyFieldModel{AttachedRef{view.cell, at, view.generation}});
  }
};

struct Methods {
  using List = MethodList;
  using View = PyMethodListView;
  // Methods work like Fields, against the method list and its generation.
  static constexpr std::string_view label = "method view";
  static std::size_t read(const View&, const auto&, std::size_t at) { return at; }
  static Result<Owned> make(const View& view, std::size_t at) {
    return binding::make_instance(PyMethodModel{AttachedRef{view.cell, at, view.generation}});
  }
};

struct Interfaces {
  using List = InterfaceList;
  using View = PyStringListView;
  static constexpr std::string_view label = "interface view";
  // Interface names are copied as strings under the access, because the item is a Python str and
  // not a handle.
  static std::string read(const View&, const auto& list, std::size_t at) { return list[at]; }
  static Result<Owned> make(const View&, const std::string& name) {
    return binding::to_python(name);
  }
};

template <class Kind>
struct ClassListView {
  using View = typename Kind::View;

  // The guarded read: access, live check, generation; then f(list) under the access.
  template <class F>
  static auto guarded(const View& view, F&& f)
      -> decltype(f(Kind::List::list(std::declval<const em::ClassModel&>()))) {
    // read_live fails if the cell no longer holds a live model. The returned Live keeps the read
    // access for the rest of this function, so f runs under it.
    Live<false> live = QV_PY_TRY(read_live(*view.cell));
    // The view's recorded generation must equal the list's current one on the cell. A mismatch
    // fails with Kind::label before f runs.
    QV_PY_TRY(check_generation(view.generation, Kind::List::generation(live.cell()), Kind::label));
    return f(Kind::List::list(*live.model));
  }

  static Result<std::size_t> length(const View& view) {
    return guarded(view, [](const auto& list) -> Result<std::size_t> { return list.size(); });
  }

  static Result<Owned> at(const View& view, std::int64_t given) {
    // The element is read inside guarded, while Kind::make runs after guarded has returned and the
    // access is released.
    auto element = QV_PY_TRY(
        guarded(view, [&](const auto& list) -> Result<decltype(Kind::read(view, list, 0))> {
          std::size_t at = QV_PY_TRY(position(given, list.size()));
          return Kind::read(view, list, at);
        }));
    return Kind::make(view, element);
  }

  static Result<Owned> subscript(const View& view, PyObject* key) {
    std::int64_t given = QV_PY_TRY(index_argument(key));
    return at(view, given);
  }

  // The sequence-item slot passes a Py_ssize_t, which needs no key conversion and goes straight to
  // at.
  static Result<Owned> item(const View& view, Py_ssize_t index) { return at(view, index); }

  static Result<Owned> to_list(const View& view) {
    // The length and each element are read under separate accesses. If the list changes in
    // between, a later read fails its generation check rather than mixing two states.
    std::size_t count = QV_PY_TRY(length(view));
    std::vector<Owned> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      items.push_back(QV_PY_TRY(at(view, static_cast<std::int64_t>(i))));
    }
    return list_of(std::move(items));
  }

  static void define(ClassBuilder<View>& c) {
    c.template length<&length>()
        .template subscript<&subscript>()
        .template item<&item>()
        .template method<"to_list($self)", &to_list>();
  }
};

// The interface names come in one guarded read.
Result<Owned> interfaces_to_list(const PyStringListView& view) {
  // All names are copied in one guarded read, so the result is one consistent snapshot; the str
  // objects are made after the access ends.
  std::vector<std::string> names = QV_PY_TRY(ClassListView<Interfaces>::guarded(
      view, [](const auto& list) { return Result<std::vector<std::string>>(list); }));
  return binding::to_list(names, [](const std::string& name) { return binding::to_python(name); });
}

// ---------------------------------------------------------------------------------------------
// AttributeListView: the guarded read of each kind, then f(attributes) under the access.

using AttributeList = std::vector<engine::raw::AttributeInfo>;

template <class F>
auto with_attributes(const AttributeSource& source, F&& f) {
  namespace as = attribute_source;
  using Out = decltype(f(std::declval<const AttributeList&>()));
  // Each source kind goes through the checks that fit it, and f receives the attribute list of
  // whatever the source names.
  return std::visit(
      [&](const auto& held) -> Out {
        using Held = std::decay_t<decltype(held)>;
        auto of_code = [&](const em::MethodModel& method) {
          return with_code_of(method,
                              [&](const em::CodeModel& code) { return f(code.attributes); });
        };
        if constexpr (std::is_same_v<Held, as::Class>) {
          // A class source needs only the live check: the class holds its own attributes, so no
          // list generation applies.
          Live<false> live = QV_PY_TRY(read_live(*held.cell));
          return f(live.model->attributes);
        } else if constexpr (std::is_same_v<Held, as::Field>) {
          // Field and method sources check their position and generation in the class's list under
          // their own labels.
          return with_attached<FieldList, false>(
              held.ref, "field attribute view",
              [&](const em::FieldModel& field) { return f(field.attributes); });
        } else if constexpr (std::is_same_v<Held, as::Method>) {
          return with_attached<MethodList, false>(
              held.ref, "method attribute view",
              [&](const em::MethodModel& method) { return f(method.attributes); });
        } else if constexpr (std::is_same_v<Held, as::Code>) {
          // Code attributes pass the method's checks first, then with_code_of, which fails if the
          // method has no code.
          return with_attached<MethodList, false>(held.ref, "code attribute view", of_code);
        } else if constexpr (std::is_same_v<Held, as::DetachedField>) {
          // Detached sources read the element's private cell, with no label and no generation
          // check.
          return with_private<false>(
              *held.cell, [&](const em::FieldModel& field) { return f(field.attributes); });
        } else if constexpr (std::is_same_v<Held, as::DetachedMethod>) {
          return with_private<false>(
              *held.cell, [&](const em::MethodModel& method) { return f(method.attributes); });
        } else {
          // The remaining kind reads its method from the private cell, then the code through
          // with_code_of.
          return with_private<false>(*held.cell, of_code);
        }
      },
      source);
}

Result<std::size_t> attributes_length(const PyAttributeListView& view) {
  return with_attributes(
      view.source, [](const AttributeList& list) -> Result<std::size_t> { return list.size(); });
}

// The attribute is copied under the access and converted after it: the conversion may run the
// pure-Python layer's code, and the item is a snapshot anyway.
Result<Owned> attribute_at(const PyAttributeListView& view, std::int64_t given) {
  // The attribute is copied out while the access is held; `list` must not be used once the access
  // is released.
  engine::raw::AttributeInfo copy = QV_PY_TRY(with_attributes(
      view.source, [&](const AttributeList& list) -> Result<engine::raw::AttributeInfo> {
        std::size_t at = QV_PY_TRY(position(given, list.size()));
        return list[at];
      }));
  // The wrapper gets the shared pointer with the reference, so the copy lives as long as the
  // Python object needs it.
  auto held = std::make_shared<const engine::raw::AttributeInfo>(std::move(copy));
  return attributes::wrap_attribute(held, *held);
}

Result<Owned> attributes_subscript(const PyAttributeListView& view, PyObject* key) {
  std::int64_t given = QV_PY_TRY(index_argument(key));
  return attribute_at(view, given);
}

Result<Owned> attributes_to_list(const PyAttributeListView& view) {
  std::size_t count = QV_PY_TRY(attributes_length(view));
  std::vector<Owned> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back(QV_PY_TRY(attribute_at(view, static_cast<std::int64_t>(i))));
  }
  return list_of(std::move(items));
}

// ---------------------------------------------------------------------------------------------
// CodeListView: each use copies what it needs under the access and makes the Python object
// after releasing it.

constexpr std::string_view kCodeView = "code view";

// LocalVariableTypes breaks out to the final return, which also covers any value outside the named
// cases, so every path returns.
template <class F>
decltype(auto) on_list(const em::CodeModel& code, CodeList list, F&& f) {
  switch (list) {
    case CodeList::Instructions:
      return f(code.instructions);
    case CodeList::ExceptionHandlers:
      return f(code.exception_handlers);
    case CodeList::LineNumbers:
      return f(code.line_numbers);
    case CodeList::LocalVariables:
      return f(code.local_variables);
    case CodeList::LocalVariableTypes:
      break;
  }
  return f(code.local_variable_types);
}

// One element of any of the five lists, copied out.
using CodeElement =
    std::variant<em::CodeItem, em::ExceptionHandler, em::LineNumberEntry, em::LocalVariableEntry>;

Result<std::size_t> code_list_length(const PyCodeListView& view) {
  return with_code_form(
      view.form, kCodeView, [&](const em::CodeModel& code) -> Result<std::size_t> {
        // The size is read under the method's checks and the "method has no code" check.
        return on_list(code, view.list, [](const auto& list) { return list.size(); });
      });
}

// Local variables and local variable types share one entry type, so the variant alone cannot tell
// them apart; `list` picks the converter.
Result<Owned> code_list_item_to_py(CodeList list, CodeElement element) {
  return std::visit(
      [list](auto&& e) -> Result<Owned> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, em::CodeItem>) {
          return code_item_to_py(std::move(e));
        } else if constexpr (std::is_same_v<E, em::ExceptionHandler>) {
          return exception_handler_to_py(std::move(e));
        } else if constexpr (std::is_same_v<E, em::LineNumberEntry>) {
          return line_number_to_py(std::move(e));
        } else if (list == CodeList::LocalVariableTypes) {
          return local_variable_type_to_py(std::move(e));
        } else {
          return local_variable_to_py(std::move(e));
        }
      },
      std::move(element));
}

Result<Owned> code_list_at(const PyCodeListView& view, std::int64_t given) {
  CodeElement element = QV_PY_TRY(
      with_code_form(view.form, kCodeView, [&](const em::CodeModel& code) -> Result<CodeElement> {
        return on_list(code, view.list, [&](const auto& list) -> Result<CodeElement> {
          std::size_t at = QV_PY_TRY(position(given, list.size()));
          // The element is copied into the variant, so nothing refers to the code after the access
          // ends.
          return CodeElement(list[at]);
        });
      }));
  // The conversion runs after the access is released, as with the other views.
  return code_list_item_to_py(view.list, std::move(element));
}

Result<Owned> code_list_subscript(const PyCodeListView& view, PyObject* key) {
  std::int64_t given = QV_PY_TRY(index_argument(key));
  return code_list_at(view, given);
}

Result<Owned> code_list_to_list(const PyCodeListView& view) {
  // Like the class lists, each index is re-read and re-checked, so a change between reads fails
  // rather than mixing two states.
  std::size_t count = QV_PY_TRY(code_list_length(view));
  std::vector<Owned> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back(QV_PY_TRY(code_list_at(view, static_cast<std::int64_t>(i))));
  }
  return list_of(std::move(items));
}

}  // namespace

void PyCodeListView::define(ClassBuilder<PyCodeListView>& c) {
  c.length<&code_list_length>()
      .subscript<&code_list_subscript>()
      .item<[](const PyCodeListView& v, Py_ssize_t i) { return code_list_at(v, i); }>()
      .method<"to_list($self)", &code_list_to_list>();
}

void PyFieldListView::define(ClassBuilder<PyFieldListView>& c) {
  ClassListView<Fields>::define(c);
}

void PyMethodListView::define(ClassBuilder<PyMethodListView>& c) {
  ClassListView<Methods>::define(c);
}

void PyStringListView::define(ClassBuilder<PyStringListView>& c) {
  using Ops = ClassListView<Interfaces>;
  // Length and indexing come from the shared template; to_list is replaced by the one-read
  // snapshot in interfaces_to_list.
  c.length<&Ops::length>()
      .subscript<&Ops::subscript>()
      .item<&Ops::item>()
      .method<"to_list($self)", &interfaces_to_list>();
}

void PyAttributeListView::define(ClassBuilder<PyAttributeListView>& c) {
  // Attribute views read fresh through with_attributes on every call, and each item is a new
  // wrapper around a copied attribute.
  c.length<&attributes_length>()
      .subscript<&attributes_subscript>()
      .item<[](const PyAttributeListView& v, Py_ssize_t i) { return attribute_at(v, i); }>()
      .method<"to_list($self)", &attributes_to_list>();
}

}  // namespace quorvane::py::model
