/*
 * Binds one Python call's arguments to a Signature's parameters and builds CPython-style TypeError
 * texts for bad calls. bind_vector and bind_tuple each make a Binder, check the positional count,
 * store positional values by index, pass every keyword through Binder::keyword, then call finish.
 * The Binder writes straight into the Arguments' values_ array, where a null entry means "not
 * given". argument_error and range_argument_error rewrap an extraction error so that its text
 * names the argument.
 */
#include "python/binding/arguments.hpp"

#include <fmt/format.h>

#include <string>

namespace quorvane::py::binding {

namespace {

// An empty owner gives just "name()"; owner C and name f give "C.f()".
std::string qualified(Callee callee) {
  if (callee.owner.empty()) return fmt::format("{}()", callee.name);
  return fmt::format("{}.{}()", callee.owner, callee.name);
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before every name but the first. A pair is the only case without commas,
    // and only the last of three or more names gets ", and".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

}  // namespace

namespace {

// `error`, of exactly class `type`, as a new `type` error whose text starts with the argument's
// name, with the original as its cause; any other error unchanged.
Error named_argument_error(std::string_view name, Error error, PyObject* type) {
  // Only an error of exactly this class is rewrapped; subclasses pass through, and so do deferred
  // errors, whose class is_exactly cannot know.
  if (!error.is_exactly(type)) return error;
  // A lazy error is raised and fetched here to get an object; any step that fails leaves a Python
  // error set, which fetch picks up.
  Owned cause = std::move(error).into_exception();
  if (!cause) return Error::fetch();
  Owned text = Owned::steal(PyObject_Str(cause.get()));
  if (!text) return Error::fetch();
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return Error::fetch();
  Owned wrapped =
      Error::of(type, fmt::format("argument '{}': {}", name,
                                  std::string_view(data, static_cast<std::size_t>(size))))
          .into_exception();
  if (!wrapped) return Error::fetch();
  // The release keeps Owned from dropping the reference that PyException_SetCause has taken over.
  PyException_SetCause(wrapped.get(), cause.release());  // steals the cause
  return Error::from_exception(std::move(wrapped));
}

}  // namespace

Error argument_error(std::string_view name, Error error) {
  return named_argument_error(name, std::move(error), PyExc_TypeError);
}

Error range_argument_error(std::string_view name, Error error) {
  return named_argument_error(name, std::move(error), PyExc_OverflowError);
}

// Reached only when get() reads a parameter that has no value, which callers avoid by checking
// given() or using get_optional; so it is reported as an internal error, not a TypeError.
Error Arguments::missing_value(std::size_t i) const {
  return system_error(fmt::format("internal error: argument '{}' was read but not given", name(i)));
}

// Fills an Arguments from positional values and keyword pairs, with CPython's argument texts.
class Arguments::Binder {
 public:
  Binder(const Signature& sig, Callee callee) : sig_(sig), callee_(callee), arguments_(sig) {}

  Result<void> positional(std::size_t count) {
    // The count is checked before any value is stored, so set_positional only gets indices below
    // sig_.positional.
    if (count <= sig_.positional) return {};
    // With 1 required and 3 positional parameters, 4 values give "f() takes from 1 to 3 positional
    // arguments but 4 were given".
    std::string expected =
        sig_.required_positional == sig_.positional
            ? fmt::format("{}", sig_.positional)
            : fmt::format("from {} to {}", sig_.required_positional, sig_.positional);
    return fail(
        type_error(fmt::format("{} takes {} positional arguments but {} {} given",
                               qualified(callee_), expected, count, count == 1 ? "was" : "were")));
  }
  void set_positional(std::size_t i, PyObject* value) { arguments_.values_[i] = value; }

  Result<void> keyword(PyObject* key, PyObject* value) {
    if (!PyUnicode_Check(key))
      return fail(type_error(fmt::format("{} keywords must be strings", qualified(callee_))));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr) return fail(Error::fetch());
    std::string_view name(data, static_cast<std::size_t>(size));
    // A linear search over every parameter, keyword-only ones included; a slot already filled by
    // position or by an earlier keyword is a duplicate.
    for (std::size_t i = 0; i < sig_.count; ++i) {
      if (sig_.parameters[i].name != name) continue;
      if (arguments_.values_[i] != nullptr) {
        return fail(type_error(
            fmt::format("{} got multiple values for argument '{}'", qualified(callee_), name)));
      }
      arguments_.values_[i] = value;
      return {};
    }
    return fail(type_error(
        fmt::format("{} got an unexpected keyword argument '{}'", qualified(callee_), name)));
  }

  Result<Arguments> finish() {
    // Positional gaps are reported first, so a call missing both kinds names only the positional
    // ones.
    QV_PY_TRY(missing(false));
    QV_PY_TRY(missing(true));
    return arguments_;
  }

 private:
  Result<void> missing(bool keyword_only) {
    // Holds at most sig_.count names, which the indexing of values_ already requires to be within
    // max_parameters.
    std::array<std::string_view, max_parameters> names{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < sig_.count; ++i) {
      const Parameter& p = sig_.parameters[i];
      if (p.required && p.keyword_only == keyword_only && arguments_.values_[i] == nullptr) {
        names[count++] = p.name;
      }
    }
    if (count == 0) return {};
    // Missing a and b by position gives "f() missing 2 required positional arguments: 'a' and
    // 'b'".
    return fail(type_error(fmt::format("{} missing {} required {} {}: {}", qualified(callee_),
                                       count, keyword_only ? "keyword" : "positional",
                                       count == 1 ? "argument" : "arguments",
                                       quoted_list({names.data(), count}))));
  }

  const Signature& sig_;
  Callee callee_;
  Arguments arguments_;
};

Result<Arguments> Arguments::bind_vector(const Signature& sig, Callee callee, PyObject* const* args,
                                         Py_ssize_t nargs, PyObject* keyword_names) {
  Binder binder(sig, callee);
  auto count = static_cast<std::size_t>(nargs);
  QV_PY_TRY(binder.positional(count));
  for (std::size_t i = 0; i < count; ++i) binder.set_positional(i, args[i]);
  if (keyword_names != nullptr) {
    // Each keyword's value sits in args after the nargs positional ones, hence args[nargs + k].
    Py_ssize_t keywords = PyTuple_Size(keyword_names);
    if (keywords < 0) return fail(Error::fetch());
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject* key = PyTuple_GetItem(keyword_names, k);
      if (key == nullptr) return fail(Error::fetch());
      QV_PY_TRY(binder.keyword(key, args[nargs + k]));
    }
  }
  return binder.finish();
}

Result<Arguments> Arguments::bind_tuple(const Signature& sig, Callee callee, PyObject* args,
                                        PyObject* kwargs) {
  Binder binder(sig, callee);
  // A null tuple means no positional values; a negative size means PyTuple_Size failed and left an
  // error set.
  Py_ssize_t count = args == nullptr ? 0 : PyTuple_Size(args);
  if (count < 0) return fail(Error::fetch());
  QV_PY_TRY(binder.positional(static_cast<std::size_t>(count)));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* value = PyTuple_GetItem(args, i);
    if (value == nullptr) return fail(Error::fetch());
    binder.set_positional(static_cast<std::size_t>(i), value);
  }
  // PyDict_Next yields borrowed keys and values; the first bad keyword stops the binding.
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) QV_PY_TRY(binder.keyword(key, value));
  }
  return binder.finish();
}

}  // namespace quorvane::py::binding
