// Live views of a class model's lists: FieldListView, MethodListView, StringListView (the
// interface names) and AttributeListView (the raw attributes of a class, field, method or
// code). A view copies nothing when it is made; each use reads the list as it is now, after
// the holder checks, and every item is made afresh. Indexing takes negative positions from the
// end; iteration goes through indexing.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "engine/model/model.hpp"
#include "python/binding/class_builder.hpp"
#include "python/model/access.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

struct PyFieldListView {
  static constexpr std::string_view python_name = "FieldListView";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyFieldListView>& c);

  CellRef cell;
  std::uint64_t generation = 0;  // fields_generation when made
};

struct PyMethodListView {
  static constexpr std::string_view python_name = "MethodListView";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyMethodListView>& c);

  CellRef cell;
  std::uint64_t generation = 0;  // methods_generation when made
};

struct PyStringListView {
  static constexpr std::string_view python_name = "StringListView";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyStringListView>& c);

  CellRef cell;
  std::uint64_t generation = 0;  // interfaces_generation when made
};

// The kinds of attribute list, by whose attributes they show.
namespace attribute_source {
struct Class {  // checked for liveness only
  CellRef cell;
};
struct Field {  // "field attribute view"
  AttachedRef ref;
};
struct Method {  // "method attribute view"
  AttachedRef ref;
};
struct Code {  // "code attribute view", then "method has no code"
  AttachedRef ref;
};
struct DetachedField {
  PrivateRef<em::FieldModel> cell;
};
struct DetachedMethod {
  PrivateRef<em::MethodModel> cell;
};
struct DetachedCode {  // "method has no code" when the method has none at the time of use
  PrivateRef<em::MethodModel> cell;
};
}  // namespace attribute_source

using AttributeSource =
    std::variant<attribute_source::Class, attribute_source::Field, attribute_source::Method,
                 attribute_source::Code, attribute_source::DetachedField,
                 attribute_source::DetachedMethod, attribute_source::DetachedCode>;

struct PyAttributeListView {
  static constexpr std::string_view python_name = "AttributeListView";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyAttributeListView>& c);

  AttributeSource source;
};

// The lists of a method's code that a CodeListView shows, by list kind.
enum class CodeList : std::uint8_t {
  Instructions = 0,        // Label and instruction objects
  ExceptionHandlers = 1,   // ExceptionHandler
  LineNumbers = 2,         // LineNumberEntry
  LocalVariables = 3,      // LocalVariableEntry
  LocalVariableTypes = 4,  // LocalVariableTypeEntry
};

// A live view of one list of a method's code, with the holder checks of the CodeModel it came
// from (label "code view"), then "method has no code".
struct PyCodeListView {
  static constexpr std::string_view python_name = "CodeListView";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyCodeListView>& c);

  CodeForm form;
  CodeList list = CodeList::Instructions;
};

}  // namespace quorvane::py::model
