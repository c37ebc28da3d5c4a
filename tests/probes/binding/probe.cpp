// _binding_probe: a test-only extension that puts each feature of the binding layer in front
// of pytest (tests/probes/binding). It is built with the tests and never installed.
#include <fmt/format.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"
#include "python/binding/class.hpp"
#include "python/binding/module.hpp"
#include "python/common/errors.hpp"
#include "tests/probes/probe_module.hpp"

namespace quorvane::py::probe {

using binding::Arguments;
using binding::ClassBuilder;
using binding::Owned;
using binding::Result;

// No constructor: objects come only from make_plain().
struct PyPlain {
  static constexpr std::string_view python_name = "Plain";
  // Only a getter is registered, so value can be read from Python but not set.
  static void define(ClassBuilder<PyPlain>& c) { c.getter<"value", &PyPlain::value>(); }

  std::uint32_t value = 0;
};

// Constructor with keywords, getters, a property, methods of every kind, text slots,
// comparison and hashing.
struct PyCounter {
  static constexpr std::string_view python_name = "Counter";
  static void define(ClassBuilder<PyCounter>& c);

  std::int64_t count = 0;
  std::uint8_t step = 1;
  std::string label;
};

Result<PyCounter> new_counter(const Arguments& args) {
  PyCounter counter;
  counter.count = QV_PY_TRY(args.get<std::int64_t>(0));
  // step and label are overwritten only when given; otherwise a new Counter keeps step 1 and an
  // empty label.
  if (args.given(1)) counter.step = QV_PY_TRY(args.get<std::uint8_t>(1));
  if (args.given(2)) counter.label = QV_PY_TRY(args.get<std::string>(2));
  return counter;
}

Result<void> set_step(PyCounter& self, PyObject* value) {
  // The new value is converted before the assignment, so a rejected value leaves step unchanged.
  self.step = QV_PY_TRY(binding::Extractor<std::uint8_t>::extract(value));
  return {};
}

Result<std::int64_t> advance(PyCounter& self, const Arguments& args) {
  // times defaults to 1 and is multiplied by step; for count 5 and step 3, advance(2) gives 11 and
  // returns it.
  std::int64_t times = args.given(0) ? QV_PY_TRY(args.get<std::int64_t>(0)) : 1;
  self.count += times * self.step;
  return self.count;
}

Result<Owned> counter_from_text(const Arguments& args) {
  std::string text = QV_PY_TRY(args.get<std::string>(0));
  PyCounter counter;
  // count is the byte length of the string, so from_text("abc") gives count 3, label "abc" and
  // step 1.
  counter.count = static_cast<std::int64_t>(text.size());
  counter.label = std::move(text);
  return binding::make_instance(std::move(counter));
}

Result<Owned> counter_compare(PyCounter& self, PyObject* other, int op) {
  // Only == and != are answered; every other operator returns NotImplemented so Python can try its
  // own fallback.
  if (op != Py_EQ && op != Py_NE) return binding::not_implemented();
  Result<PyCounter*> that = binding::instance_of<PyCounter>(other);
  // A non-Counter operand also yields NotImplemented instead of an error, so Counter == 3 ends as
  // False.
  if (!that) return binding::not_implemented();
  // label is ignored: Counters with the same count and step are equal whatever their labels.
  bool equal = self.count == (*that)->count && self.step == (*that)->step;
  return binding::to_python(op == Py_EQ ? equal : !equal);
}

void PyCounter::define(ClassBuilder<PyCounter>& c) {
  // In the signature, label sits after the star and so can only be passed by keyword.
  c.constructor<"Counter(count, step=1, *, label='')", &new_counter>()
      .doc("Counts in steps.")
      .getter<"count", &PyCounter::count>()
      .getter<"label", &PyCounter::label>()
      .property<"step", &PyCounter::step, &set_step>()
      .method<"advance($self, times=1)", &advance>()
      .method<"reset($self)", [](PyCounter& self) { self.count = 0; }>()
      .static_method<"zero()", [] { return binding::make_instance(PyCounter{}); }>()
      .class_method<"from_text($cls, text)", &counter_from_text>()
      .repr<[](const PyCounter& self) {
        // Only count and step appear here; the label is shown by str instead.
        return fmt::format("Counter(count={}, step={})", self.count, self.step);
      }>()
      .str<[](const PyCounter& self) { return self.label; }>()
      .rich_compare<&counter_compare>()
      .hash<[](const PyCounter& self) { return self.count; }>();
}

// Length and item access.
struct PyItems {
  static constexpr std::string_view python_name = "Items";
  static void define(ClassBuilder<PyItems>& c);

  std::vector<std::int32_t> values;
};

Result<Owned> items_at(const PyItems& self, Py_ssize_t index) {
  // Both ends are checked and negative indexes are rejected here rather than counted from the end.
  if (index < 0 || static_cast<std::size_t>(index) >= self.values.size()) {
    return binding::fail(binding::index_error("Items index out of range"));
  }
  return binding::to_python(self.values[static_cast<std::size_t>(index)]);
}

Result<Owned> items_subscript(const PyItems& self, PyObject* key) {
  // A key that is not an integer is reported as an argument error named "index" rather than with
  // the extractor's bare error.
  Result<std::int64_t> index = binding::Extractor<std::int64_t>::extract(key);
  if (!index) return binding::fail(binding::argument_error("index", std::move(index).error()));
  return items_at(self, static_cast<Py_ssize_t>(*index));
}

Result<PyItems> new_items(const Arguments& args) {
  std::uint16_t count = QV_PY_TRY(args.get<std::uint16_t>(0));
  PyItems items;
  // Values are ten times their position, so count 3 gives [0, 10, 20]; the largest possible count,
  // 65535, still fits easily in int32.
  for (std::uint16_t i = 0; i < count; ++i) items.values.push_back(i * 10);
  return items;
}

void PyItems::define(ClassBuilder<PyItems>& c) {
  c.constructor<"Items(*, count)", &new_items>()
      .length<[](const PyItems& self) { return self.values.size(); }>()
      .item<&items_at>()
      .subscript<&items_subscript>();
}

// The number protocol.
struct PyFlags {
  static constexpr std::string_view python_name = "Flags";
  static void define(ClassBuilder<PyFlags>& c);

  std::uint32_t bits = 0;
};

template <class Combine>
Result<Owned> combine(const PyFlags& self, PyObject* other, Combine how) {
  Result<PyFlags*> that = binding::instance_of<PyFlags>(other);
  // A non-Flags operand gives NotImplemented, so Python can try the other operand's operator or
  // raise TypeError.
  if (!that) return binding::not_implemented();
  // A new Flags object is made from self's bits and the other's, in that order, and neither
  // operand is changed.
  return binding::make_instance(PyFlags{how(self.bits, (*that)->bits)});
}

Result<PyFlags> new_flags(const Arguments& args) {
  std::uint32_t bits = QV_PY_TRY(args.get<std::uint32_t>(0));
  return PyFlags{bits};
}

void PyFlags::define(ClassBuilder<PyFlags>& c) {
  c.constructor<"Flags(bits)", &new_flags>()
      .getter<"bits", &PyFlags::bits>()
      .binary_operator<Py_nb_or,
                       [](const PyFlags& self, PyObject* other) {
                         return combine(self, other,
                                        [](std::uint32_t a, std::uint32_t b) { return a | b; });
                       }>()
      .binary_operator<Py_nb_and,
                       [](const PyFlags& self, PyObject* other) {
                         return combine(self, other,
                                        [](std::uint32_t a, std::uint32_t b) { return a & b; });
                       }>()
      .unary_operator<Py_nb_invert, [](const PyFlags& self) {
        // Inversion covers all 32 bits, so ~Flags(0) has bits 4294967295.
        return binding::make_instance(PyFlags{~self.bits});
      }>();
}

// Bound to the thread that created it.
struct PyBound {
  static constexpr std::string_view python_name = "Bound";
  static constexpr bool bound_to_creator_thread = true;
  static void define(ClassBuilder<PyBound>& c) {
    c.constructor<"Bound()", [](const Arguments&) { return PyBound{}; }>()
        .getter<"uses", &PyBound::uses>()
        .method<"touch($self)", [](PyBound& self) { return ++self.uses; }>()
        .repr<[](const PyBound&) { return "Bound()"; }>();
  }

  std::uint32_t uses = 0;
};

// Module functions: each takes one argument and hands back what the binding layer made of it.
template <class T>
Result<Owned> echo(const Arguments& args) {
  // The value makes a round trip through T's extractor and back, so whatever that extractor
  // rejects comes out as the error of this call.
  T value = QV_PY_TRY(args.get<T>(0));
  return binding::to_python(value);
}

// The held UTF-8 bytes and the str made back from them.
Result<Owned> echo_jvm_text(const Arguments& args) {
  binding::JvmText text = QV_PY_TRY(args.get<binding::JvmText>(0));
  // Returns a (bytes, str) pair: the UTF-8 bytes held inside JvmText and the str rebuilt from
  // those same bytes.
  Owned bytes = QV_PY_TRY(binding::to_bytes(
      {reinterpret_cast<const std::uint8_t*>(text.utf8.data()), text.utf8.size()}));
  Owned back = QV_PY_TRY(binding::to_python(text.utf8));
  return binding::owned_or_error(PyTuple_Pack(2, bytes.get(), back.get()));
}

Result<Owned> echo_bytes(const Arguments& args) {
  binding::BytesView view = QV_PY_TRY(args.get<binding::BytesView>(0));
  return binding::to_bytes(view.data);
}

Result<Owned> echo_buffer(const Arguments& args) {
  binding::Buffer buffer = QV_PY_TRY(args.get<binding::Buffer>(0));
  return binding::to_bytes(buffer.data());
}

Result<Owned> echo_path(const Arguments& args) {
  binding::FsPath path = QV_PY_TRY(args.get<binding::FsPath>(0));
  return binding::to_bytes(
      {reinterpret_cast<const std::uint8_t*>(path.encoded.data()), path.encoded.size()});
}

// The four parameters as given, None where an optional one was not.
Result<Owned> keywords(const Arguments& args) {
  Owned values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    // Each slot is filled from the argument when given and from None otherwise, keeping the tuple
    // at four items.
    values[i] = Owned::borrow(args.given(i) ? args[i] : Py_None);
  }
  return binding::owned_or_error(
      PyTuple_Pack(4, values[0].get(), values[1].get(), values[2].get(), values[3].get()));
}

Result<Owned> raise_engine_error(const Arguments& args) {
  engine::EngineError error;
  // The code byte is cast straight into the error kind, and first, second and message are set only
  // when passed.
  error.kind.code =
      static_cast<engine::EngineErrorKind::Code>(QV_PY_TRY(args.get<std::uint8_t>(0)));
  error.offset = QV_PY_TRY(args.get<std::uint64_t>(1));
  if (args.given(2)) error.kind.first = QV_PY_TRY(args.get<std::uint64_t>(2));
  if (args.given(3)) error.kind.second = QV_PY_TRY(args.get<std::uint64_t>(3));
  if (args.given(4)) error.kind.message = QV_PY_TRY(args.get<std::string>(4));
  // The call always fails, with whatever Python exception engine_error_to_py makes from the error.
  return binding::fail(engine_error_to_py(std::move(error)));
}

Result<Owned> throw_cpp(const Arguments& args) {
  // Each case throws instead of returning: a std::bad_alloc, a std::runtime_error, and for any
  // other kind a plain int that derives from no standard exception.
  switch (QV_PY_TRY(args.get<std::uint8_t>(0))) {
    case 0:
      throw std::bad_alloc();
    case 1:
      throw std::runtime_error("probe failure");
    default:
      throw 42;
  }
}

Result<Owned> make_plain(const Arguments& args) {
  std::uint32_t value = QV_PY_TRY(args.get<std::uint32_t>(0));
  return binding::make_instance(PyPlain{value});
}

Result<std::uint32_t> plain_value(const Arguments& args) {
  // Extraction as PyPlain* fails for objects that are not Plain, so only make_plain's objects get
  // through.
  PyPlain* plain = QV_PY_TRY(args.get<PyPlain*>(0));
  return plain->value;
}

Result<std::uint32_t> touch_bound(const Arguments& args) {
  PyBound* bound = QV_PY_TRY(args.get<PyBound*>(0));
  // The same counter as the touch method, but reached through a module function given the object
  // as an argument.
  return ++bound->uses;
}

Result<Owned> exception_class() {
  PyObject* type = QV_PY_TRY(malformed_class_exception());
  // The exception type is handed back borrowed, not made afresh.
  return Owned::borrow(type);
}

Result<void> fill(PyObject* module) {
  using binding::add_class;
  using binding::add_function;
  // Classes are added before functions, and the first failed step ends fill with its error.
  QV_PY_TRY(add_class<PyPlain>(module));
  QV_PY_TRY(add_class<PyCounter>(module));
  QV_PY_TRY(add_class<PyItems>(module));
  QV_PY_TRY(add_class<PyFlags>(module));
  QV_PY_TRY(add_class<PyBound>(module));
  QV_PY_TRY((add_function<"make_plain(value)", &make_plain>(module)));
  QV_PY_TRY((add_function<"plain_value(plain)", &plain_value>(module)));
  QV_PY_TRY((add_function<"touch_bound(bound)", &touch_bound>(module)));
  // Each integer width shares the one echo template and differs only in T.
  QV_PY_TRY((add_function<"u8(value)", &echo<std::uint8_t>>(module)));
  QV_PY_TRY((add_function<"u16(value)", &echo<std::uint16_t>>(module)));
  QV_PY_TRY((add_function<"u32(value)", &echo<std::uint32_t>>(module)));
  QV_PY_TRY((add_function<"i8(value)", &echo<std::int8_t>>(module)));
  QV_PY_TRY((add_function<"i32(value)", &echo<std::int32_t>>(module)));
  QV_PY_TRY((add_function<"u64(value)", &echo<std::uint64_t>>(module)));
  QV_PY_TRY((add_function<"i64(value)", &echo<std::int64_t>>(module)));
  QV_PY_TRY((add_function<"text(value)", &echo<std::string>>(module)));
  QV_PY_TRY((add_function<"jvm_text(value)", &echo_jvm_text>(module)));
  QV_PY_TRY((add_function<"data(value)", &echo_bytes>(module)));
  QV_PY_TRY((add_function<"buffer(value)", &echo_buffer>(module)));
  QV_PY_TRY((add_function<"path(path)", &echo_path>(module)));
  // c is keyword-only and has no default, while d is keyword-only with a default of None.
  QV_PY_TRY((add_function<"keywords(a, b=2, *, c, d=None)", &keywords>(module)));
  QV_PY_TRY((add_function<"raise_engine_error(code, offset, first=0, second=0, message='')",
                          &raise_engine_error>(module)));
  QV_PY_TRY((add_function<"malformed_class_exception()", &exception_class>(module)));
  QV_PY_TRY((add_function<"throw_cpp(kind)", &throw_cpp>(module)));
  // Returns an empty success, for a function that has no value to hand back.
  QV_PY_TRY((add_function<"nothing()", []() -> Result<void> { return {}; }>(module)));
  QV_PY_TRY((add_function<"three(x, y, z)", [] {}>(module)));
  return {};
}

}  // namespace quorvane::py::probe

// Defines the _binding_probe extension, and fill populates it with these classes and functions.
QV_PROBE_MODULE(_binding_probe, quorvane::py::probe::fill)
