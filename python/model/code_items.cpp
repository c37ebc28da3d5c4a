/*
 * Python value classes for the items of a method body: labels, each instruction shape, ldc
 * constants and their two structured values, line-number and local-variable entries, and exception
 * handlers, each holding the engine record it shows. Constructors convert their arguments in order
 * and build the record, so the first bad argument ends the call before any object exists.
 * code_item_to_py turns an engine code item into the matching object, and typed_code_item goes
 * back, testing the object against each instruction class by exact type. Labels compare by id and
 * hash by id. The add_ functions register the classes on a module.
 */
#include "python/model/code_items.hpp"

#include <fmt/format.h>

#include <bit>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/base/error.hpp"
#include "engine/base/quote.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/module.hpp"
#include "python/binding/to_python.hpp"

namespace quorvane::py::model {

using binding::Arguments;
using binding::Owned;
using binding::Result;

// ---------------------------------------------------------------------------------------------
// Label.

std::int64_t label_hash(std::uint64_t id) {
  auto rotl = [](std::uint64_t x, int b) { return std::rotl(x, b); };
  // The four lanes start from fixed constants and the id is the only input, so equal ids always
  // give equal hashes, which the id equality in label_compare needs.
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  // One mixing round: add, rotate and xor pairs of lanes. All arithmetic is on unsigned 64-bit
  // words, so each addition wraps modulo 2^64 by definition.
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  // One compression round per 8-byte word: the id (read little-endian), then the length word.
  for (std::uint64_t word : {id, std::uint64_t{8} << 56}) {
    // Each word is xored into v3 before the round and into v0 after it. The second word carries
    // the value 8 in its top byte and zeros below it.
    v3 ^= word;
    round();
    v0 ^= word;
  }
  // Finalization: a fixed xor into v2, then three more rounds, and then the four lanes are folded
  // together by xor.
  v2 ^= 0xff;
  round();
  round();
  round();
  auto hash = static_cast<std::int64_t>(v0 ^ v1 ^ v2 ^ v3);
  // CPython reads -1 from a hash slot as an error signal, so that one result is moved to -2. Every
  // other 64-bit value passes unchanged, and an id whose hash would be -1 shares its hash with one
  // that gives -2.
  return hash == -1 ? -2 : hash;
}

Result<Owned> label_to_py(const em::Label& label) {
  return binding::make_instance(value_of<PyLabel>(label));
}

// Label() takes no arguments and draws a new id through em::Label::fresh on each call, with no
// name.
Result<em::Label> new_label(const Arguments&) {
  return em::Label::fresh();
}

// The name is converted first, so a refused call draws no id.
Result<Owned> named_label(const Arguments& args) {
  std::string name = QV_PY_TRY(args.get<std::string>(0));
  return label_to_py(em::Label::named(std::move(name)));
}

// Only the name is shown, quoted by engine::write_quoted. An unnamed label is always "Label()"
// whatever its id, so two distinct unnamed labels print alike.
std::string label_repr(const em::Label& label) {
  if (!label.name) return "Label()";
  std::string out = "Label(name=";
  engine::write_quoted(out, *label.name);
  out += ')';
  return out;
}

// Equality by id; NotImplemented for any other type and for ordering.
Result<Owned> label_compare(const em::Label& label, PyObject* other, int op) {
  // Only == and != are answered. For <, >, <= and >= both sides return NotImplemented, so Python
  // raises TypeError.
  if (op != Py_EQ && op != Py_NE) return binding::not_implemented();
  PyTypeObject* type = QV_PY_TRY(binding::type_object<PyLabel>());
  // An exact type test: an instance of a subclass of Label is not recognised here and also gets
  // NotImplemented.
  if (Py_TYPE(other) != type) return binding::not_implemented();
  // The other object's record is read only after the test above has shown it is a Label instance.
  const auto* that = reinterpret_cast<binding::Instance<PyLabel>*>(other);
  bool equal = label.id == that->value.record->id;
  return binding::to_python(op == Py_EQ ? equal : !equal);
}

// ---------------------------------------------------------------------------------------------
// Constructors.

namespace {

// Re-raises a failed conversion under the name of parameter i, so the message names that
// parameter. A successful result passes through unchanged.
template <class T>
Result<T> argument(const Arguments& args, std::size_t i, Result<T> converted) {
  if (!converted)
    return binding::fail(binding::argument_error(args.name(i), std::move(converted).error()));
  return converted;
}

// Whatever args.get accepts as a Label gives its engine label, returned by value.
Result<em::Label> label_argument(const Arguments& args, std::size_t i) {
  PyLabel* label = QV_PY_TRY(args.get<PyLabel*>(i));
  return *label->record;
}

// The same step for one element of a targets or pairs sequence, where there is no parameter name.
// binding::instance_of decides which objects count as a Label.
Result<em::Label> exact_label(PyObject* object) {
  PyLabel* label = QV_PY_TRY(binding::instance_of<PyLabel>(object));
  return *label->record;
}

// ValueError whose text comes from the engine's InvalidArrayType error kind for this atype. Both
// make_newarray and typed_item use it, so the wording is the same whichever path refuses.
binding::Error newarray_error(std::uint8_t atype) {
  engine::EngineErrorKind kind{engine::EngineErrorKind::InvalidArrayType, atype, 0, {}};
  return binding::value_error(fmt::format("invalid newarray atype: {}", kind.text()));
}

// Accepts atype 4 through 11 inclusive. For example, 3 and 12 are refused, and so are 0 and 255.
bool valid_atype(std::uint8_t atype) {
  return atype >= 4 && atype <= 11;
}

// No opcode check: any value that converts to std::uint8_t, 0 through 255, is kept as given.
Result<insn::Simple> make_raw(const Arguments& args) {
  return insn::Simple{QV_PY_TRY(args.get<std::uint8_t>(0)), 0};
}
Result<insn::Byte> make_byte(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  // The range of value is set by the conversion to std::int8_t, -128 to 127. An int outside it
  // fails there, before the record is built.
  std::int8_t value = QV_PY_TRY(args.get<std::int8_t>(1));
  return insn::Byte{opcode, 0, value};
}
Result<insn::Short> make_short(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  std::int16_t value = QV_PY_TRY(args.get<std::int16_t>(1));
  return insn::Short{opcode, 0, value};
}
Result<insn::NewArrayInsn> make_newarray(const Arguments& args) {
  std::uint8_t atype = QV_PY_TRY(args.get<std::uint8_t>(0));
  // The atype is refused before any record exists, so this constructor never yields a NewArrayInsn
  // with an atype outside 4..11.
  if (!valid_atype(atype)) return binding::fail(newarray_error(atype));
  return insn::NewArrayInsn{0, atype};
}
Result<em::item::Var> make_var(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  // The slot converts to std::uint16_t, so any slot 0..65535 is accepted here.
  std::uint16_t slot = QV_PY_TRY(args.get<std::uint16_t>(1));
  return em::item::Var{opcode, slot};
}
Result<em::item::IInc> make_iinc(const Arguments& args) {
  std::uint16_t slot = QV_PY_TRY(args.get<std::uint16_t>(0));
  std::int16_t value = QV_PY_TRY(args.get<std::int16_t>(1));
  return em::item::IInc{slot, value};
}
Result<em::item::Type> make_type(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(1));
  return em::item::Type{opcode, std::move(descriptor)};
}
Result<em::item::Field> make_field(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  std::string owner = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(2));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(3));
  // The record takes the opcode last, although the Python signature gives it first.
  return em::item::Field{std::move(owner), std::move(name), std::move(descriptor), opcode};
}
Result<em::item::Method> make_method(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  std::string owner = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(2));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(3));
  // is_interface may be omitted, and then it is false.
  std::optional<bool> is_interface = QV_PY_TRY(args.get_optional<bool>(4));
  return em::item::Method{std::move(owner), std::move(name), std::move(descriptor), opcode,
                          is_interface.value_or(false)};
}
Result<em::item::InterfaceMethod> make_interface_method(const Arguments& args) {
  std::string owner = QV_PY_TRY(args.get<binding::JvmText>(0));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(2));
  return em::item::InterfaceMethod{std::move(owner), std::move(name), std::move(descriptor)};
}
Result<em::item::InvokeDynamic> make_invokedynamic(const Arguments& args) {
  // The bootstrap-method index is stored as given. Nothing here checks it against any table.
  std::uint16_t index = QV_PY_TRY(args.get<std::uint16_t>(0));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(2));
  return em::item::InvokeDynamic{index, std::move(name), std::move(descriptor)};
}
Result<em::item::MultiANewArray> make_multianewarray(const Arguments& args) {
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(0));
  // dimensions is any 0..255 value, and it is not compared with the descriptor here.
  std::uint8_t dimensions = QV_PY_TRY(args.get<std::uint8_t>(1));
  return em::item::MultiANewArray{std::move(descriptor), dimensions};
}
Result<em::item::Branch> make_branch(const Arguments& args) {
  std::uint8_t opcode = QV_PY_TRY(args.get<std::uint8_t>(0));
  em::Label target = QV_PY_TRY(label_argument(args, 1));
  return em::item::Branch{opcode, std::move(target)};
}
Result<em::TableSwitchInsn> make_tableswitch(const Arguments& args) {
  em::Label default_target = QV_PY_TRY(label_argument(args, 0));
  std::int32_t low = QV_PY_TRY(args.get<std::int32_t>(1));
  std::int32_t high = QV_PY_TRY(args.get<std::int32_t>(2));
  // Every parameter is required, so binding has made sure each was given.
  std::vector<em::Label> targets =
      QV_PY_TRY(argument(args, 3, extract_tableswitch_targets(args[3], &exact_label)));
  // This constructor does not compare low, high and the number of targets itself; each value is
  // stored as converted.
  return em::TableSwitchInsn{std::move(default_target), low, high, std::move(targets)};
}
Result<em::LookupSwitchInsn> make_lookupswitch(const Arguments& args) {
  em::Label default_target = QV_PY_TRY(label_argument(args, 0));
  // Each pair's label goes through exact_label. A failure in the pairs sequence is reported under
  // the name of the pairs parameter.
  std::vector<em::LookupSwitchPair> pairs =
      QV_PY_TRY(argument(args, 1, extract_lookupswitch_pairs(args[1], &exact_label)));
  return em::LookupSwitchInsn{std::move(default_target), std::move(pairs)};
}

// Shared by the MethodHandleValue constructor and LdcInsn.method_handle, so both take the same
// five arguments in the same order. Here is_interface is required, unlike in MethodInsn.
Result<em::ldc::MethodHandle> method_handle_arguments(const Arguments& args) {
  std::uint8_t kind = QV_PY_TRY(args.get<std::uint8_t>(0));
  std::string owner = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(2));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(3));
  bool is_interface = QV_PY_TRY(args.get<bool>(4));
  return em::ldc::MethodHandle{kind, std::move(owner), std::move(name), std::move(descriptor),
                               is_interface};
}
// Shared by the DynamicValue constructor and LdcInsn.dynamic.
Result<em::ldc::Dynamic> dynamic_arguments(const Arguments& args) {
  std::uint16_t index = QV_PY_TRY(args.get<std::uint16_t>(0));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(1));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(2));
  return em::ldc::Dynamic{index, std::move(name), std::move(descriptor)};
}

// Declared ahead so the class definitions below can name them. Their definitions follow the
// classes.
Result<Owned> ldc_int(const Arguments& args);
Result<Owned> ldc_float(const Arguments& args);
Result<Owned> ldc_long(const Arguments& args);
Result<Owned> ldc_double(const Arguments& args);
Result<Owned> ldc_string(const Arguments& args);
Result<Owned> ldc_class(const Arguments& args);
Result<Owned> ldc_method_type(const Arguments& args);
Result<Owned> ldc_method_handle(const Arguments& args);
Result<Owned> ldc_dynamic(const Arguments& args);
Result<Owned> ldc_value_type(const em::LdcValue& value);
Result<Owned> ldc_value(const em::LdcValue& value);
Result<Owned> switch_targets(const em::TableSwitchInsn& s);
Result<Owned> switch_pairs(const em::LookupSwitchInsn& s);
Result<Owned> catch_type(const em::ExceptionHandler& h);

}  // namespace

// ---------------------------------------------------------------------------------------------
// The classes. Each holds the engine payload it stands for; `kind` is the legacy dict's "type".

template <FixedString Name>
using Kind = Const<"kind", Name>;

QV_VALUE_CLASS(PyRawInsn, insn::Simple, Constructor<"RawInsn(opcode)", &make_raw>,
               Plain<"opcode", &Record::opcode>, Kind<"raw">);
QV_VALUE_CLASS(PyByteInsn, insn::Byte, Constructor<"ByteInsn(opcode, value)", &make_byte>,
               Plain<"opcode", &Record::opcode>, Plain<"value", &Record::value>, Kind<"byte">);
QV_VALUE_CLASS(PyShortInsn, insn::Short, Constructor<"ShortInsn(opcode, value)", &make_short>,
               Plain<"opcode", &Record::opcode>, Plain<"value", &Record::value>, Kind<"short">);
QV_VALUE_CLASS(PyNewArrayInsn, insn::NewArrayInsn,
               Constructor<"NewArrayInsn(atype)", &make_newarray>, Plain<"atype", &Record::atype>,
               Kind<"newarray">);
QV_VALUE_CLASS(PyFieldInsn, em::item::Field,
               Constructor<"FieldInsn(opcode, owner, name, descriptor)", &make_field>,
               Plain<"opcode", &Record::opcode>, Plain<"owner", &Record::owner>,
               Plain<"name", &Record::name>, Plain<"descriptor", &Record::descriptor>,
               Kind<"field">);
QV_VALUE_CLASS(
    PyMethodInsn, em::item::Method,
    Constructor<"MethodInsn(opcode, owner, name, descriptor, is_interface=False)", &make_method>,
    Plain<"opcode", &Record::opcode>, Plain<"owner", &Record::owner>, Plain<"name", &Record::name>,
    Plain<"descriptor", &Record::descriptor>, Plain<"is_interface", &Record::is_interface>,
    Kind<"method">);
QV_VALUE_CLASS(PyInterfaceMethodInsn, em::item::InterfaceMethod,
               Constructor<"InterfaceMethodInsn(owner, name, descriptor)", &make_interface_method>,
               Plain<"owner", &Record::owner>, Plain<"name", &Record::name>,
               Plain<"descriptor", &Record::descriptor>, Kind<"interface_method">);
QV_VALUE_CLASS(PyTypeInsn, em::item::Type, Constructor<"TypeInsn(opcode, descriptor)", &make_type>,
               Plain<"opcode", &Record::opcode>, Plain<"descriptor", &Record::descriptor>,
               Kind<"type">);
QV_VALUE_CLASS(PyVarInsn, em::item::Var, Constructor<"VarInsn(opcode, slot)", &make_var>,
               Plain<"opcode", &Record::opcode>, Plain<"slot", &Record::slot>, Kind<"var">);
QV_VALUE_CLASS(PyIIncInsn, em::item::IInc, Constructor<"IIncInsn(slot, value)", &make_iinc>,
               Plain<"slot", &Record::slot>, Plain<"value", &Record::value>, Kind<"iinc">);
// LdcInsn lists no Constructor. Its static methods make its objects, one for each constant kind,
// each through ldc_of.
QV_VALUE_CLASS(PyLdcInsn, em::LdcValue, StaticMethod<"int(value)", &ldc_int>,
               StaticMethod<"float_bits(value)", &ldc_float>,
               StaticMethod<"long(value)", &ldc_long>,
               StaticMethod<"double_bits(value)", &ldc_double>,
               StaticMethod<"string(value)", &ldc_string>,
               StaticMethod<"class_value(value)", &ldc_class>,
               StaticMethod<"method_type(value)", &ldc_method_type>,
               StaticMethod<"method_handle(reference_kind, owner, name, descriptor, is_interface)",
                            &ldc_method_handle>,
               StaticMethod<"dynamic(bootstrap_method_attr_index, name, descriptor)", &ldc_dynamic>,
               Custom<"value_type", &ldc_value_type>, Custom<"value", &ldc_value>, Kind<"ldc">);
QV_VALUE_CLASS(PyInvokeDynamicInsn, em::item::InvokeDynamic,
               Constructor<"InvokeDynamicInsn(bootstrap_method_attr_index, name, descriptor)",
                           &make_invokedynamic>,
               Plain<"bootstrap_method_attr_index", &Record::bootstrap_method_attr_index>,
               Plain<"name", &Record::name>, Plain<"descriptor", &Record::descriptor>,
               Kind<"invokedynamic">);
QV_VALUE_CLASS(PyMultiANewArrayInsn, em::item::MultiANewArray,
               Constructor<"MultiANewArrayInsn(descriptor, dimensions)", &make_multianewarray>,
               Plain<"descriptor", &Record::descriptor>, Plain<"dimensions", &Record::dimensions>,
               Kind<"multianewarray">);
QV_VALUE_CLASS(PyBranchInsn, em::item::Branch,
               Constructor<"BranchInsn(opcode, target)", &make_branch>,
               Plain<"opcode", &Record::opcode>, LabelGetter<"target", &Record::target>,
               Kind<"branch">);
// pairs is built by switch_pairs as a list of (match value, Label) tuples.
QV_VALUE_CLASS(PyLookupSwitchInsn, em::LookupSwitchInsn,
               Constructor<"LookupSwitchInsn(default_target, pairs)", &make_lookupswitch>,
               LabelGetter<"default_target", &Record::default_target>,
               Custom<"pairs", &switch_pairs>, Kind<"lookupswitch">);
// targets is built by switch_targets as a list with one Label per entry.
QV_VALUE_CLASS(
    PyTableSwitchInsn, em::TableSwitchInsn,
    Constructor<"TableSwitchInsn(default_target, low, high, targets)", &make_tableswitch>,
    LabelGetter<"default_target", &Record::default_target>, Plain<"low", &Record::low>,
    Plain<"high", &Record::high>, Custom<"targets", &switch_targets>, Kind<"tableswitch">);

// The two structured ldc constants are also standalone classes, so ldc_value can return an object
// for a MethodHandle or Dynamic constant.
QV_VALUE_CLASS(PyMethodHandleValue, em::ldc::MethodHandle,
               Constructor<"MethodHandleValue(reference_kind, owner, name, descriptor, "
                           "is_interface)",
                           &method_handle_arguments>,
               Plain<"reference_kind", &Record::reference_kind>, Plain<"owner", &Record::owner>,
               Plain<"name", &Record::name>, Plain<"descriptor", &Record::descriptor>,
               Plain<"is_interface", &Record::is_interface>);
QV_VALUE_CLASS(
    PyDynamicValue, em::ldc::Dynamic,
    Constructor<"DynamicValue(bootstrap_method_attr_index, name, descriptor)", &dynamic_arguments>,
    Plain<"bootstrap_method_attr_index", &Record::bootstrap_method_attr_index>,
    Plain<"name", &Record::name>, Plain<"descriptor", &Record::descriptor>);

namespace {

Result<em::LineNumberEntry> make_line_number(const Arguments& args) {
  em::Label label = QV_PY_TRY(label_argument(args, 0));
  std::uint16_t line = QV_PY_TRY(args.get<std::uint16_t>(1));
  return em::LineNumberEntry{std::move(label), line};
}
// Shared by LocalVariableEntry and LocalVariableTypeEntry. The fourth argument is a descriptor for
// one and a signature for the other, and both land in the descriptor field.
Result<em::LocalVariableEntry> make_local_variable(const Arguments& args) {
  em::Label start = QV_PY_TRY(label_argument(args, 0));
  em::Label end = QV_PY_TRY(label_argument(args, 1));
  std::string name = QV_PY_TRY(args.get<binding::JvmText>(2));
  std::string descriptor = QV_PY_TRY(args.get<binding::JvmText>(3));
  std::uint16_t index = QV_PY_TRY(args.get<std::uint16_t>(4));
  return em::LocalVariableEntry{std::move(start), std::move(end), std::move(name),
                                std::move(descriptor), index};
}

}  // namespace

QV_VALUE_CLASS(PyLineNumberEntry, em::LineNumberEntry,
               Constructor<"LineNumberEntry(label, line_number)", &make_line_number>,
               LabelGetter<"label", &Record::label>, Plain<"line_number", &Record::line_number>);
QV_VALUE_CLASS(
    PyLocalVariableEntry, em::LocalVariableEntry,
    Constructor<"LocalVariableEntry(start, end, name, descriptor, index)", &make_local_variable>,
    LabelGetter<"start", &Record::start>, LabelGetter<"end", &Record::end>,
    Plain<"name", &Record::name>, Plain<"descriptor", &Record::descriptor>,
    Plain<"index", &Record::index>);
// The type table's entries hold the signature in the descriptor field.
QV_VALUE_CLASS(
    PyLocalVariableTypeEntry, em::LocalVariableEntry,
    Constructor<"LocalVariableTypeEntry(start, end, name, signature, index)", &make_local_variable>,
    LabelGetter<"start", &Record::start>, LabelGetter<"end", &Record::end>,
    Plain<"name", &Record::name>, Plain<"signature", &Record::descriptor>,
    Plain<"index", &Record::index>);
// Registered under the Python name ExceptionHandler. It lists no Constructor;
// exception_handler_to_py makes its objects.
QV_VALUE_CLASS_NAMED(PyModelExceptionHandler, "ExceptionHandler", em::ExceptionHandler,
                     LabelGetter<"start", &Record::start>, LabelGetter<"end", &Record::end>,
                     LabelGetter<"handler", &Record::handler>, Custom<"catch_type", &catch_type>);

// ---------------------------------------------------------------------------------------------
// Getters that fit no kind, and the ldc constructors.

namespace {

// Each ldc static method ends here, wrapping its constant in a new LdcInsn object.
Result<Owned> ldc_of(em::LdcValue value) {
  return binding::make_instance(value_of<PyLdcInsn>(std::move(value)));
}
Result<Owned> ldc_int(const Arguments& args) {
  // The bit pattern is taken as unsigned, 0..4294967295, and reinterpreted as signed. For example,
  // 4294967295 is stored as Int -1, and ldc_value turns it back into 4294967295.
  return ldc_of(em::ldc::Int{std::bit_cast<std::int32_t>(QV_PY_TRY(args.get<std::uint32_t>(0)))});
}
Result<Owned> ldc_float(const Arguments& args) {
  // Float constants are taken and kept as raw 32-bit patterns, so every pattern, each NaN
  // included, is stored exactly.
  return ldc_of(em::ldc::FloatBits{QV_PY_TRY(args.get<std::uint32_t>(0))});
}
Result<Owned> ldc_long(const Arguments& args) {
  // Same as ldc_int for 64 bits: 18446744073709551615 is stored as Long -1 and read back as the
  // unsigned pattern.
  return ldc_of(em::ldc::Long{std::bit_cast<std::int64_t>(QV_PY_TRY(args.get<std::uint64_t>(0)))});
}
Result<Owned> ldc_double(const Arguments& args) {
  return ldc_of(em::ldc::DoubleBits{QV_PY_TRY(args.get<std::uint64_t>(0))});
}
Result<Owned> ldc_string(const Arguments& args) {
  return ldc_of(em::ldc::String{QV_PY_TRY(args.get<binding::JvmText>(0))});
}
Result<Owned> ldc_class(const Arguments& args) {
  return ldc_of(em::ldc::Class{QV_PY_TRY(args.get<binding::JvmText>(0))});
}
Result<Owned> ldc_method_type(const Arguments& args) {
  return ldc_of(em::ldc::MethodType{QV_PY_TRY(args.get<binding::JvmText>(0))});
}
Result<Owned> ldc_method_handle(const Arguments& args) {
  return ldc_of(QV_PY_TRY(method_handle_arguments(args)));
}
Result<Owned> ldc_dynamic(const Arguments& args) {
  return ldc_of(QV_PY_TRY(dynamic_arguments(args)));
}

// Indexed by the variant's alternative index, so this order must stay in step with the
// alternatives of em::LdcValueVariant, int first and dynamic ninth.
constexpr std::string_view kLdcValueTypes[] = {
    "int", "float", "long", "double", "string", "class", "method_type", "method_handle", "dynamic"};

Result<Owned> ldc_value_type(const em::LdcValue& value) {
  return binding::to_python(kLdcValueTypes[value.index()]);
}

// Numbers as their unsigned bit patterns; the two structured constants as new value objects.
Result<Owned> ldc_value(const em::LdcValue& value) {
  return std::visit(
      [](const auto& v) -> Result<Owned> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, em::ldc::Int>) {
          // Int holds a signed value, and the bit_cast returns the unsigned pattern that ldc_int
          // took, so a value passed to int() reads back unchanged.
          return binding::to_python(std::bit_cast<std::uint32_t>(v.value));
        } else if constexpr (std::is_same_v<V, em::ldc::FloatBits>) {
          return binding::to_python(v.bits);
        } else if constexpr (std::is_same_v<V, em::ldc::Long>) {
          return binding::to_python(std::bit_cast<std::uint64_t>(v.value));
        } else if constexpr (std::is_same_v<V, em::ldc::DoubleBits>) {
          return binding::to_python(v.bits);
        } else if constexpr (std::is_same_v<V, em::ldc::String>) {
          return binding::to_python(v.value);
        } else if constexpr (std::is_same_v<V, em::ldc::Class>) {
          return binding::to_python(v.name);
        } else if constexpr (std::is_same_v<V, em::ldc::MethodType>) {
          return binding::to_python(v.descriptor);
        } else if constexpr (std::is_same_v<V, em::ldc::MethodHandle>) {
          return binding::make_instance(value_of<PyMethodHandleValue>(v));
        } else {
          // The final branch is reached only by the alternative not tested above, the Dynamic
          // constant.
          return binding::make_instance(value_of<PyDynamicValue>(v));
        }
      },
      static_cast<const em::LdcValueVariant&>(value));
}

Result<Owned> switch_targets(const em::TableSwitchInsn& s) {
  // One new Label object for each target, in table order.
  return binding::to_list(s.targets, [](const em::Label& l) { return label_to_py(l); });
}

Result<Owned> switch_pairs(const em::LookupSwitchInsn& s) {
  return binding::to_list(s.pairs, [](const em::LookupSwitchPair& p) -> Result<Owned> {
    Owned key = QV_PY_TRY(binding::to_python(p.match_value));
    Owned label = QV_PY_TRY(label_to_py(p.target));
    // PyTuple_Pack takes its own references to key and label, and owned_or_error turns a null
    // result into the pending error. key and label release theirs when the lambda returns.
    return binding::owned_or_error(PyTuple_Pack(2, key.get(), label.get()));
  });
}

Result<Owned> catch_type(const em::ExceptionHandler& h) {
  // catch_type is converted by whichever to_python overload fits its type.
  return binding::to_python(h.catch_type);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Objects from engine records.

// The class that shows each code-item payload, but Raw (by shape) and Ldc (its value).
template <class Payload>
struct ClassFor;
// Each use maps one item payload to its Python class. A payload type with no mapping here fails to
// compile in the generic branch of code_item_to_py.
#define QV_CLASS_FOR(Payload, Class) \
  template <>                        \
  struct ClassFor<Payload> {         \
    using type = Class;              \
  }
QV_CLASS_FOR(em::item::Label, PyLabel);
QV_CLASS_FOR(em::item::Field, PyFieldInsn);
QV_CLASS_FOR(em::item::Method, PyMethodInsn);
QV_CLASS_FOR(em::item::InterfaceMethod, PyInterfaceMethodInsn);
QV_CLASS_FOR(em::item::Type, PyTypeInsn);
QV_CLASS_FOR(em::item::Var, PyVarInsn);
QV_CLASS_FOR(em::item::IInc, PyIIncInsn);
QV_CLASS_FOR(em::item::InvokeDynamic, PyInvokeDynamicInsn);
QV_CLASS_FOR(em::item::MultiANewArray, PyMultiANewArrayInsn);
QV_CLASS_FOR(em::item::Branch, PyBranchInsn);
QV_CLASS_FOR(em::item::LookupSwitch, PyLookupSwitchInsn);
QV_CLASS_FOR(em::item::TableSwitch, PyTableSwitchInsn);
#undef QV_CLASS_FOR

// The item is taken by value, and its payload is moved into the new object.
Result<Owned> code_item_to_py(em::CodeItem item) {
  return std::visit(
      [](auto&& payload) -> Result<Owned> {
        using P = std::decay_t<decltype(payload)>;
        namespace it = em::item;
        if constexpr (std::is_same_v<P, it::Raw>) {
          // The byte, short and newarray shapes keep their operand; every other shape shows
          // its opcode alone.
          if (auto* byte = std::get_if<insn::Byte>(&payload)) {
            return binding::make_instance(value_of<PyByteInsn>(*byte));
          }
          if (auto* value = std::get_if<insn::Short>(&payload)) {
            return binding::make_instance(value_of<PyShortInsn>(*value));
          }
          if (auto* array = std::get_if<insn::NewArrayInsn>(&payload)) {
            return binding::make_instance(value_of<PyNewArrayInsn>(*array));
          }
          // Any other raw shape is rebuilt as a Simple from its opcode alone, with 0 in the second
          // field.
          return binding::make_instance(value_of<PyRawInsn>(insn::Simple{payload.opcode(), 0}));
        } else if constexpr (std::is_same_v<P, it::Ldc>) {
          // The LdcInsn object holds the item's value, not the item. typed_item wraps that value
          // back into an Ldc item.
          return binding::make_instance(value_of<PyLdcInsn>(std::move(payload.value)));
        } else {
          using Class = typename ClassFor<P>::type;
          return binding::make_instance(value_of<Class>(std::move(payload)));
        }
      },
      static_cast<em::CodeItemVariant&&>(item));
}

// These four each wrap one entry in its value class. local_variable_type_to_py uses the
// signature-named class over the same record type as local_variable_to_py.
Result<Owned> exception_handler_to_py(em::ExceptionHandler handler) {
  return binding::make_instance(value_of<PyModelExceptionHandler>(std::move(handler)));
}
Result<Owned> line_number_to_py(em::LineNumberEntry entry) {
  return binding::make_instance(value_of<PyLineNumberEntry>(std::move(entry)));
}
Result<Owned> local_variable_to_py(em::LocalVariableEntry entry) {
  return binding::make_instance(value_of<PyLocalVariableEntry>(std::move(entry)));
}
Result<Owned> local_variable_type_to_py(em::LocalVariableEntry entry) {
  return binding::make_instance(value_of<PyLocalVariableTypeEntry>(std::move(entry)));
}

// ---------------------------------------------------------------------------------------------
// Typed objects into engine items.

namespace {

// The record of `object` when it is an object of class C.
template <class C>
Result<const typename C::Record*> record_if(PyObject* object) {
  // A type_object failure propagates. An object of another type, subclasses included, gives
  // nullptr, and the caller tries the next class.
  PyTypeObject* type = QV_PY_TRY(binding::type_object<C>());
  if (Py_TYPE(object) != type) return nullptr;
  return &*reinterpret_cast<binding::Instance<C>*>(object)->value.record;
}

// Tries each class in turn; the first that holds the object makes the item.
template <class C, class... Rest>
Result<std::optional<em::CodeItem>> typed_item(PyObject* object) {
  // A null record means "not this class", so control falls through to the remaining classes.
  if (const auto* record = QV_PY_TRY(record_if<C>(object))) {
    if constexpr (std::is_same_v<C, PyRawInsn> || std::is_same_v<C, PyByteInsn> ||
                  std::is_same_v<C, PyShortInsn> || std::is_same_v<C, PyNewArrayInsn>) {
      if constexpr (std::is_same_v<C, PyNewArrayInsn>) {
        // A NewArrayInsn record is checked again here before it becomes an item.
        if (!valid_atype(record->atype)) return binding::fail(newarray_error(record->atype));
      }
      // Raw instructions made here record offset 0.
      auto instruction = *record;
      instruction.offset = 0;
      return em::CodeItem(std::in_place_type<em::item::Raw>, instruction);
    } else if constexpr (std::is_same_v<C, PyLdcInsn>) {
      // The LdcInsn record is the LdcValue alone, wrapped here into the LdcInsn of an Ldc item.
      return em::CodeItem(std::in_place_type<em::item::Ldc>, em::LdcInsn{*record});
    } else {
      // Each remaining record type converts straight to its CodeItem alternative.
      return em::CodeItem(*record);
    }
  }
  // No class matched. nullopt lets the caller tell an object of none of these classes apart from a
  // failure, which arrives as an error.
  if constexpr (sizeof...(Rest) == 0) {
    return std::nullopt;
  } else {
    return typed_item<Rest...>(object);
  }
}

}  // namespace

// Every test is on exact type and the listed classes are distinct, so at most one matches. Entry,
// handler and constant-value objects are not in the list and give nullopt.
Result<std::optional<em::CodeItem>> typed_code_item(PyObject* object) {
  return typed_item<PyLabel, PyRawInsn, PyByteInsn, PyShortInsn, PyNewArrayInsn, PyFieldInsn,
                    PyMethodInsn, PyInterfaceMethodInsn, PyTypeInsn, PyVarInsn, PyIIncInsn,
                    PyLdcInsn, PyInvokeDynamicInsn, PyMultiANewArrayInsn, PyBranchInsn,
                    PyLookupSwitchInsn, PyTableSwitchInsn>(object);
}

// ---------------------------------------------------------------------------------------------
// Registration.

binding::Result<void> add_code_item_classes(PyObject* module) {
  // Registers the label, entry, constant-value and instruction classes. ExceptionHandler is added
  // separately by add_exception_handler_class.
  return binding::add_classes<PyLabel, PyLineNumberEntry, PyLocalVariableEntry,
                              PyLocalVariableTypeEntry, PyMethodHandleValue, PyDynamicValue,
                              PyRawInsn, PyByteInsn, PyShortInsn, PyNewArrayInsn, PyFieldInsn,
                              PyMethodInsn, PyInterfaceMethodInsn, PyTypeInsn, PyVarInsn,
                              PyIIncInsn, PyLdcInsn, PyInvokeDynamicInsn, PyMultiANewArrayInsn,
                              PyBranchInsn, PyLookupSwitchInsn, PyTableSwitchInsn>(module);
}

binding::Result<void> add_exception_handler_class(PyObject* module) {
  return binding::add_class<PyModelExceptionHandler>(module);
}

}  // namespace quorvane::py::model
