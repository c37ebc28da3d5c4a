// Python code items into engine code items: Labels and instruction objects (code_items.cpp
// copies their records), and the legacy dicts, whose keys are read in a fixed order per "type".
#include <fmt/format.h>

#include <bit>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/base/quote.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/sequence.hpp"
#include "python/model/code_items.hpp"

namespace quorvane::py::model {

using binding::Owned;
using binding::Result;

namespace {

// Every malformed legacy dict is reported through this helper, so each such refusal is a
// ValueError.
binding::Error code_item_value_error(std::string text) {
  return binding::value_error(std::move(text));
}

// The value under `key` in the dict's own storage: a subclass's __getitem__ or __missing__
// is not consulted.
Result<Owned> required_code_item_key(PyObject* dict, const char* key) {
  // The key must be a str object because PyDict_GetItemWithError takes an object key; if the str
  // cannot be made, that error is passed on.
  Owned name = QV_PY_TRY(binding::owned_or_error(PyUnicode_FromString(key)));
  PyObject* value = PyDict_GetItemWithError(dict, name.get());  // borrowed
  if (value != nullptr) return Owned::borrow(value);
  // A null result with an exception set means the lookup itself raised, and that exception is
  // passed on. A null result with no exception means the key is absent, which gives the ValueError
  // below.
  if (PyErr_Occurred() != nullptr) return binding::fail(binding::Error::fetch());
  return binding::fail(
      code_item_value_error(fmt::format("code item missing required key {}", engine::quoted(key))));
}

// A missing key gives the ValueError of required_code_item_key. A key that is present but holds a
// value of the wrong type gives whatever Extractor<T> reports, without naming the key.
template <class T>
Result<T> key(PyObject* dict, const char* name) {
  Owned value = QV_PY_TRY(required_code_item_key(dict, name));
  return binding::Extractor<T>::extract(value.get());
}

// The value under the key must be a Label object itself: extract_label refuses subclasses and any
// other type.
Result<em::Label> label_key(PyObject* dict, const char* name) {
  Owned value = QV_PY_TRY(required_code_item_key(dict, name));
  return extract_label(value.get());
}

// A list (or subclass) under `name`, else ValueError `refusal`.
Result<Owned> list_key(PyObject* dict, const char* name, const char* refusal) {
  Owned value = QV_PY_TRY(required_code_item_key(dict, name));
  if (!PyList_Check(value.get())) return binding::fail(code_item_value_error(refusal));
  return value;
}

// "value_type" is read first and picks which keys follow. Each branch reads its keys in the order
// shown, so the first missing or malformed key is the one reported.
Result<em::LdcValue> ldc_dict(PyObject* dict) {
  std::string type = QV_PY_TRY(key<std::string>(dict, "value_type"));
  if (type == "int") {
    // The int is read as an unsigned 32-bit value and its bits are reinterpreted as signed, so
    // 4294967295 is stored as -1.
    return em::ldc::Int{std::bit_cast<std::int32_t>(QV_PY_TRY(key<std::uint32_t>(dict, "value")))};
  }
  // The float is kept as its raw 32-bit pattern. No floating-point conversion happens, so every
  // bit pattern survives the round trip unchanged.
  if (type == "float") return em::ldc::FloatBits{QV_PY_TRY(key<std::uint32_t>(dict, "value"))};
  if (type == "long") {
    // This follows the same rule as "int" at 64 bits: 18446744073709551615 is stored as -1.
    return em::ldc::Long{std::bit_cast<std::int64_t>(QV_PY_TRY(key<std::uint64_t>(dict, "value")))};
  }
  if (type == "double") return em::ldc::DoubleBits{QV_PY_TRY(key<std::uint64_t>(dict, "value"))};
  // JvmText is used for the texts because model texts may hold lone surrogates, which a plain
  // std::string conversion would refuse.
  if (type == "string") return em::ldc::String{QV_PY_TRY(key<binding::JvmText>(dict, "value"))};
  if (type == "class") return em::ldc::Class{QV_PY_TRY(key<binding::JvmText>(dict, "value"))};
  if (type == "method_type")
    return em::ldc::MethodType{QV_PY_TRY(key<binding::JvmText>(dict, "value"))};
  // The keys are read in the order reference_kind, owner, name, descriptor, is_interface.
  // reference_kind must fit in a byte.
  if (type == "method_handle") {
    em::ldc::MethodHandle h;
    h.reference_kind = QV_PY_TRY(key<std::uint8_t>(dict, "reference_kind"));
    h.owner = QV_PY_TRY(key<binding::JvmText>(dict, "owner"));
    h.name = QV_PY_TRY(key<binding::JvmText>(dict, "name"));
    h.descriptor = QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"));
    h.is_interface = QV_PY_TRY(key<bool>(dict, "is_interface"));
    return h;
  }
  // bootstrap_method_attr_index is taken as given and must fit in 16 bits. Nothing here checks it
  // against a bootstrap table.
  if (type == "dynamic") {
    em::ldc::Dynamic d;
    d.bootstrap_method_attr_index =
        QV_PY_TRY(key<std::uint16_t>(dict, "bootstrap_method_attr_index"));
    d.name = QV_PY_TRY(key<binding::JvmText>(dict, "name"));
    d.descriptor = QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"));
    return d;
  }
  // An unknown value_type is reported only after it has been read as a str, so a non-str
  // value_type fails earlier, with the extractor's error.
  return binding::fail(
      code_item_value_error(fmt::format("unsupported ldc value_type {}", engine::quoted(type))));
}

// Wraps an already-built raw instruction as a Raw code item, which is how the "raw", "byte",
// "short" and "newarray" dicts are stored.
em::CodeItem raw_item(engine::raw::Instruction instruction) {
  return em::CodeItem(std::in_place_type<em::item::Raw>, std::move(instruction));
}

// The key's __index__ may run any Python code; the tuple, held by the caller, keeps both
// items alive meanwhile.
Result<em::LookupSwitchPair> lookupswitch_pair(PyObject* element, LabelReader read) {
  // PyTuple_Check also accepts tuple subclasses. A list of two items is refused with the
  // not-instance error.
  if (!PyTuple_Check(element)) return binding::fail(binding::not_instance_error(element, "tuple"));
  Py_ssize_t size = PyTuple_Size(element);
  if (size != 2) {
    return binding::fail(binding::value_error(
        fmt::format("expected tuple of length 2, but got tuple of length {}", size)));
  }
  // The key is read before the label. A key outside the int32 range fails here, before the label
  // is looked at.
  std::int32_t key =
      QV_PY_TRY(binding::Extractor<std::int32_t>::extract(PyTuple_GetItem(element, 0)));
  // `read` is the caller's LabelReader. extract_code_item_dict passes extract_label, so here the
  // target must be an exact Label.
  em::Label target = QV_PY_TRY(read(PyTuple_GetItem(element, 1)));
  return em::LookupSwitchPair{key, std::move(target)};
}

}  // namespace

// The type is compared for identity, so an instance of a Label subclass is refused. The result is
// a copy of the Label record the Python object holds.
Result<em::Label> extract_label(PyObject* object) {
  // This can fail if the Label type object is not available. That error is passed on before the
  // object is examined.
  PyTypeObject* type = QV_PY_TRY(binding::type_object<PyLabel>());
  if (Py_TYPE(object) != type) {
    return binding::fail(code_item_value_error("expected Label for code item label field"));
  }
  return *reinterpret_cast<binding::Instance<PyLabel>*>(object)->value.record;
}

// Targets keep the sequence's order. The items are taken as owned references first, so the reader
// works on a fixed snapshot even if it runs Python code, and the first unreadable item ends the
// call.
Result<std::vector<em::Label>> extract_tableswitch_targets(PyObject* sequence, LabelReader read) {
  std::vector<Owned> items = QV_PY_TRY(binding::sequence_items(sequence));
  std::vector<em::Label> targets;
  targets.reserve(items.size());
  for (const Owned& item : items) targets.push_back(QV_PY_TRY(read(item.get())));
  return targets;
}

Result<std::vector<em::LookupSwitchPair>> extract_lookupswitch_pairs(PyObject* sequence,
                                                                     LabelReader read) {
  // The items are fixed first, as in extract_tableswitch_targets. Each item must be a 2-tuple of
  // an int32 key and a label, and pairs keep their order.
  std::vector<Owned> items = QV_PY_TRY(binding::sequence_items(sequence));
  std::vector<em::LookupSwitchPair> pairs;
  pairs.reserve(items.size());
  for (const Owned& item : items) pairs.push_back(QV_PY_TRY(lookupswitch_pair(item.get(), read)));
  return pairs;
}

// "type" picks the branch. Within a branch, the keys are read in the order shown, and the first
// missing or bad key is the error reported. Keys a branch does not read are ignored.
Result<em::CodeItem> extract_code_item_dict(PyObject* dict) {
  namespace it = em::item;
  namespace insn = engine::raw::insn;
  std::string type = QV_PY_TRY(key<std::string>(dict, "type"));
  if (type == "label") return em::CodeItem(QV_PY_TRY(label_key(dict, "label")));
  // A "raw" dict carries only an opcode. The instruction's second field is set to 0, as it is for
  // "byte" and "short".
  if (type == "raw") return raw_item(insn::Simple{QV_PY_TRY(key<std::uint8_t>(dict, "opcode")), 0});
  if (type == "byte") {
    std::uint8_t opcode = QV_PY_TRY(key<std::uint8_t>(dict, "opcode"));
    return raw_item(insn::Byte{opcode, 0, QV_PY_TRY(key<std::int8_t>(dict, "value"))});
  }
  if (type == "short") {
    std::uint8_t opcode = QV_PY_TRY(key<std::uint8_t>(dict, "opcode"));
    return raw_item(insn::Short{opcode, 0, QV_PY_TRY(key<std::int16_t>(dict, "value"))});
  }
  if (type == "newarray") {
    std::uint8_t atype = QV_PY_TRY(key<std::uint8_t>(dict, "atype"));
    // Only atype values 4 through 11 inclusive pass: 3 and 12 are refused, 4 and 11 are accepted.
    if (atype < 4 || atype > 11) {
      // The engine's own error kind is built only to borrow its text for the message, so this
      // refusal reads like the engine's.
      engine::EngineErrorKind kind{engine::EngineErrorKind::InvalidArrayType, atype, 0, {}};
      return binding::fail(
          code_item_value_error(fmt::format("invalid newarray atype: {}", kind.text())));
    }
    return raw_item(insn::NewArrayInsn{0, atype});
  }
  if (type == "var") {
    std::uint8_t opcode = QV_PY_TRY(key<std::uint8_t>(dict, "opcode"));
    return em::CodeItem(it::Var{opcode, QV_PY_TRY(key<std::uint16_t>(dict, "slot"))});
  }
  if (type == "iinc") {
    std::uint16_t slot = QV_PY_TRY(key<std::uint16_t>(dict, "slot"));
    return em::CodeItem(it::IInc{slot, QV_PY_TRY(key<std::int16_t>(dict, "value"))});
  }
  if (type == "type") {
    std::uint8_t opcode = QV_PY_TRY(key<std::uint8_t>(dict, "opcode"));
    return em::CodeItem(it::Type{opcode, QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"))});
  }
  // Field and method dicts share their first four keys. Only a method reads is_interface, after
  // descriptor, so a field dict without that key is still accepted.
  if (type == "field" || type == "method") {
    std::uint8_t opcode = QV_PY_TRY(key<std::uint8_t>(dict, "opcode"));
    std::string owner = QV_PY_TRY(key<binding::JvmText>(dict, "owner"));
    std::string name = QV_PY_TRY(key<binding::JvmText>(dict, "name"));
    std::string descriptor = QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"));
    if (type == "field") {
      return em::CodeItem(
          it::Field{std::move(owner), std::move(name), std::move(descriptor), opcode});
    }
    bool is_interface = QV_PY_TRY(key<bool>(dict, "is_interface"));
    return em::CodeItem(
        it::Method{std::move(owner), std::move(name), std::move(descriptor), opcode, is_interface});
  }
  // An interface_method dict has no opcode key. The item is built from owner, name and descriptor
  // alone.
  if (type == "interface_method") {
    std::string owner = QV_PY_TRY(key<binding::JvmText>(dict, "owner"));
    std::string name = QV_PY_TRY(key<binding::JvmText>(dict, "name"));
    std::string descriptor = QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"));
    return em::CodeItem(
        it::InterfaceMethod{std::move(owner), std::move(name), std::move(descriptor)});
  }
  if (type == "invokedynamic") {
    std::uint16_t index = QV_PY_TRY(key<std::uint16_t>(dict, "bootstrap_method_attr_index"));
    std::string name = QV_PY_TRY(key<binding::JvmText>(dict, "name"));
    std::string descriptor = QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"));
    return em::CodeItem(it::InvokeDynamic{index, std::move(name), std::move(descriptor)});
  }
  if (type == "multianewarray") {
    std::string descriptor = QV_PY_TRY(key<binding::JvmText>(dict, "descriptor"));
    std::uint8_t dimensions = QV_PY_TRY(key<std::uint8_t>(dict, "dimensions"));
    return em::CodeItem(it::MultiANewArray{std::move(descriptor), dimensions});
  }
  if (type == "branch") {
    std::uint8_t opcode = QV_PY_TRY(key<std::uint8_t>(dict, "opcode"));
    return em::CodeItem(it::Branch{opcode, QV_PY_TRY(label_key(dict, "target"))});
  }
  // The targets list is read before default_target, low and high. An error in a target is
  // therefore reported ahead of a missing default_target.
  if (type == "tableswitch") {
    Owned list = QV_PY_TRY(list_key(dict, "targets", "tableswitch targets must be a list"));
    std::vector<em::Label> targets =
        QV_PY_TRY(extract_tableswitch_targets(list.get(), &extract_label));
    em::Label default_target = QV_PY_TRY(label_key(dict, "default_target"));
    std::int32_t low = QV_PY_TRY(key<std::int32_t>(dict, "low"));
    std::int32_t high = QV_PY_TRY(key<std::int32_t>(dict, "high"));
    return em::CodeItem(
        em::TableSwitchInsn{std::move(default_target), low, high, std::move(targets)});
  }
  // The pairs list must be a list, like the tableswitch targets. Its items are read before
  // default_target.
  if (type == "lookupswitch") {
    Owned list = QV_PY_TRY(list_key(dict, "pairs", "lookupswitch pairs must be a list"));
    std::vector<em::LookupSwitchPair> pairs =
        QV_PY_TRY(extract_lookupswitch_pairs(list.get(), &extract_label));
    em::Label default_target = QV_PY_TRY(label_key(dict, "default_target"));
    return em::CodeItem(em::LookupSwitchInsn{std::move(default_target), std::move(pairs)});
  }
  // An "ldc" dict hands the same dict to ldc_dict, which reads value_type and the keys that go
  // with it.
  if (type == "ldc") return em::CodeItem(em::LdcInsn{QV_PY_TRY(ldc_dict(dict))});
  // An unknown type is reported with its text quoted. A type that is not a str fails earlier, at
  // the extractor.
  return binding::fail(
      code_item_value_error(fmt::format("unsupported code item type {}", engine::quoted(type))));
}

// Typed instruction objects are tried first. Only objects typed_code_item does not claim fall back
// to dicts, dict subclasses included, whose keys are read from their own storage.
Result<em::CodeItem> extract_code_item(PyObject* object) {
  std::optional<em::CodeItem> typed = QV_PY_TRY(typed_code_item(object));
  if (typed) return std::move(*typed);
  if (PyDict_Check(object)) return extract_code_item_dict(object);
  return binding::fail(code_item_value_error(
      "code items must be typed instruction objects or legacy dicts produced by "
      "CodeModel.instructions"));
}

// Items are converted in order, and the first failure discards everything converted so far. The
// caller's owned references are taken by value, so they stay alive for the whole conversion.
Result<std::vector<em::CodeItem>> extract_code_items(std::vector<Owned> objects) {
  std::vector<em::CodeItem> items;
  items.reserve(objects.size());
  for (const Owned& object : objects) items.push_back(QV_PY_TRY(extract_code_item(object.get())));
  return items;
}

}  // namespace quorvane::py::model
