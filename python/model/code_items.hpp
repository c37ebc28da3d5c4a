// The Python value classes of code: Label, the instruction classes, the ldc constants, the
// debug-table entries and exception handlers. Each object owns a copy of one engine record and
// never changes; every getter builds new Python values. Only Label defines equality and hashing
// (by id); the others compare by identity. None is bound to a thread.
//
// Conversions both ways: code_item_to_py and friends make a new object from an engine record
// (no constructor checks are repeated); extract_code_item turns a Python code item (a Label,
// an instruction object or a legacy dict) into an engine CodeItem, keeping label ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/labels.hpp"
#include "engine/model/operands.hpp"
#include "engine/raw/instructions.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class_builder.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"
#include "python/common/snapshot.hpp"

namespace quorvane::py::model {

namespace em = engine::model;
namespace insn = engine::raw::insn;

// SipHash-1-3 with both keys 0 over the id's eight little-endian bytes, as a signed value;
// -1 becomes -2. The same in every process.
std::int64_t label_hash(std::uint64_t id);

// A new Label object holding a copy of `label` (same id, same name).
binding::Result<binding::Owned> label_to_py(const em::Label& label);

// A getter giving a new Label for a label field.
template <FixedString Name, auto Field>
struct LabelGetter {
  static constexpr binding::FixedString name = Name;
  template <class Self>
  static binding::Result<binding::Owned> get(const Self& self) {
    return label_to_py(std::invoke(Field, *self.record));
  }
};

// Label's members that fit no getter kind.
binding::Result<em::Label> new_label(const binding::Arguments& args);
binding::Result<binding::Owned> named_label(const binding::Arguments& args);
std::string label_repr(const em::Label& label);
binding::Result<binding::Owned> label_compare(const em::Label& label, PyObject* other, int op);

QV_VALUE_CLASS(PyLabel, em::Label, Constructor<"Label()", &new_label>,
               StaticMethod<"named(name)", &named_label>, Plain<"name", &Record::name>,
               Const<"kind", "label">, Repr<&label_repr>,
               Hash<[](const em::Label& label) { return label_hash(label.id); }>,
               Compare<&label_compare>);

// The instruction classes. The Record of each is the engine payload it stands for.
struct PyRawInsn;
struct PyByteInsn;
struct PyShortInsn;
struct PyNewArrayInsn;
struct PyFieldInsn;
struct PyMethodInsn;
struct PyInterfaceMethodInsn;
struct PyTypeInsn;
struct PyVarInsn;
struct PyIIncInsn;
struct PyLdcInsn;
struct PyInvokeDynamicInsn;
struct PyMultiANewArrayInsn;
struct PyBranchInsn;
struct PyLookupSwitchInsn;
struct PyTableSwitchInsn;
struct PyMethodHandleValue;
struct PyDynamicValue;
struct PyLineNumberEntry;
struct PyLocalVariableEntry;
struct PyLocalVariableTypeEntry;
struct PyModelExceptionHandler;

// New objects for engine records (copies; the record is moved in).
binding::Result<binding::Owned> code_item_to_py(em::CodeItem item);
binding::Result<binding::Owned> exception_handler_to_py(em::ExceptionHandler handler);
binding::Result<binding::Owned> line_number_to_py(em::LineNumberEntry entry);
binding::Result<binding::Owned> local_variable_to_py(em::LocalVariableEntry entry);
binding::Result<binding::Owned> local_variable_type_to_py(em::LocalVariableEntry entry);

// A copy of the engine label a Label object holds; ValueError "expected Label for code item
// label field" for anything else.
binding::Result<em::Label> extract_label(PyObject* object);

// The item of an instruction object or Label (its class cannot be subclassed, so the exact
// type decides); nothing for any other object.
binding::Result<std::optional<em::CodeItem>> typed_code_item(PyObject* object);

// One Python code item as an engine item: a Label, an instruction object, or a legacy dict
// (a dict with a "type" key). Anything else: ValueError "code items must be typed instruction
// objects or legacy dicts produced by CodeModel.instructions".
binding::Result<em::CodeItem> extract_code_item(PyObject* object);
// Each object in order; the first failure ends the conversion and is returned.
binding::Result<std::vector<em::CodeItem>> extract_code_items(std::vector<binding::Owned> objects);
// A legacy code-item dict.
binding::Result<em::CodeItem> extract_code_item_dict(PyObject* dict);
// How a switch's labels are read: extract_label for a legacy dict, the binding's class check
// for the instruction constructors.
using LabelReader = binding::Result<em::Label> (*)(PyObject* object);
// A switch's targets, or its pairs, from the items of a sequence (binding::sequence_items), in
// order; the first failing item ends the conversion. A pair is a tuple (or subclass) of exactly
// a signed 32-bit key and a label: TypeError for another object, ValueError "expected tuple of
// length 2, but got tuple of length {}" for another length.
binding::Result<std::vector<em::Label>> extract_tableswitch_targets(PyObject* sequence,
                                                                    LabelReader read);
binding::Result<std::vector<em::LookupSwitchPair>> extract_lookupswitch_pairs(PyObject* sequence,
                                                                              LabelReader read);

// Adds the entry, value and instruction classes to the module, between CodeListView and
// ConstantPoolBuilder in the module's order.
binding::Result<void> add_code_item_classes(PyObject* module);
// Adds ExceptionHandler (last of the model classes).
binding::Result<void> add_exception_handler_class(PyObject* module);

}  // namespace quorvane::py::model
