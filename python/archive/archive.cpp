#include "python/archive/archive.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/archive/jar_file.hpp"
#include "engine/archive/read_entries.hpp"
#include "python/archive/dispatch.hpp"
#include "python/archive/entry_state.hpp"
#include "python/archive/signals.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/module.hpp"
#include "python/binding/once.hpp"
#include "python/binding/sequence.hpp"
#include "python/common/errors.hpp"
#include "python/model/lowering.hpp"

namespace quorvane::py::archive {

namespace {

using binding::Arguments;
using binding::Owned;
using binding::Result;

Result<std::vector<engine::archive::JarInfo>> read_entries(const std::string& path) {
  SignalCheck signals;
  return signals.result(engine::archive::read_archive_entries(path, signals.keep_going()));
}

Result<Owned> read_archive_state(const Arguments& args) {
  const binding::FsPath path = QV_PY_TRY(args.get<binding::FsPath>(0));
  std::vector<engine::archive::JarInfo> infos = QV_PY_TRY(read_entries(path.encoded));
  std::vector<PyArchiveEntryState> states;
  states.reserve(infos.size());
  for (engine::archive::JarInfo& info : infos) {
    states.push_back(QV_PY_TRY(entry_state_of(std::move(info))));
  }
  infos = {};  // their contents have moved into the states
  const auto count = static_cast<Py_ssize_t>(states.size());
  Owned list = QV_PY_TRY(binding::owned_or_error(PyList_New(count)));
  for (Py_ssize_t i = 0; i < count; ++i) {
    Owned item = QV_PY_TRY(binding::make_instance(std::move(states[static_cast<std::size_t>(i)])));
    PyList_SetItem(list.get(), i, item.release());  // steals it
  }
  return list;
}

// The entry states of `entries`, a sequence but a str, held while they are read.
struct EntryStates {
  std::vector<Owned> held;
  std::vector<const PyArchiveEntryState*> states;
};

Result<EntryStates> entry_states(PyObject* entries) {
  EntryStates out;
  Result<void> converted = [&]() -> Result<void> {
    out.held = QV_PY_TRY(binding::sequence_items(entries));
    for (const Owned& item : out.held) {
      out.states.push_back(QV_PY_TRY(binding::instance_of<PyArchiveEntryState>(item.get())));
    }
    return {};
  }();
  if (!converted) {
    return binding::fail(binding::argument_error("entries", std::move(converted).error()));
  }
  return out;
}

// pathlib.Path of a path in the file-system encoding.
Result<Owned> path_object(const std::string& encoded) {
  static binding::ProcessObject path_class;
  PyObject* cls = QV_PY_TRY(path_class.get([]() -> Result<Owned> {
    Owned module = QV_PY_TRY(binding::owned_or_error(PyImport_ImportModule("pathlib")));
    return binding::owned_or_error(PyObject_GetAttrString(module.get(), "Path"));
  }));
  Owned text = QV_PY_TRY(binding::owned_or_error(
      PyUnicode_DecodeFSDefaultAndSize(encoded.data(), static_cast<Py_ssize_t>(encoded.size()))));
  return binding::owned_or_error(PyObject_CallFunctionObjArgs(cls, text.get(), nullptr));
}

// The lowering options at positions `first` to `first + 2` of `args`.
Result<engine::archive::RewriteOptions> rewrite_options(const Arguments& args, std::size_t first) {
  const model::LowerOptions lowering = QV_PY_TRY(model::lower_options(args, first));
  engine::archive::RewriteOptions options;
  options.resolver = lowering.resolver;
  options.frame_mode = lowering.frame_mode;
  options.debug_info = lowering.debug_info;
  return options;
}

Result<std::optional<std::string>> output_path(const Arguments& args, std::size_t i) {
  if (!args.given(i) || args[i] == Py_None) return std::nullopt;
  return QV_PY_TRY(args.get<binding::FsPath>(i)).encoded;
}

// pathlib.Path of `written` once `rewrite` has written it. The path is made first: once the
// output is replaced, no Python code may run (a signal handler would raise). Held as a bare
// reference meanwhile: a daemon thread that the interpreter ends at exit is unwound through
// the rewrite without the interpreter's lock, and must not release it then.
template <class Rewrite>
Result<Owned> returning_path(const std::string& written, Rewrite&& rewrite) {
  PyObject* path = QV_PY_TRY(path_object(written)).release();
  Result<std::string> done = std::forward<Rewrite>(rewrite)();
  if (!done) {
    Py_DECREF(path);
    return binding::fail(std::move(done).error());
  }
  return Owned::steal(path);
}

// The arguments in signature order, the options, then every record checked, all before any
// file is touched.
Result<Owned> rewrite_archive_state(const Arguments& args) {
  const binding::FsPath source = QV_PY_TRY(args.get<binding::FsPath>(0));
  const EntryStates given = QV_PY_TRY(entry_states(QV_PY_TRY(args.get<PyObject*>(1))));
  PyObject* transform = args.given(2) ? args[2] : Py_None;
  const std::optional<std::string> output = QV_PY_TRY(output_path(args, 3));
  const engine::archive::RewriteOptions options = QV_PY_TRY(rewrite_options(args, 4));
  std::vector<engine::archive::JarInfo> records;
  records.reserve(given.states.size());
  for (const PyArchiveEntryState* state : given.states) {
    records.push_back(QV_PY_TRY(jar_info_of(*state)));
    // A record copied as stored does not need its data; only a rewrite without a transform
    // copies any.
    if (transform != Py_None || !engine::archive::copies_raw(records.back(), nullptr, options)) {
      records.back().data = state->data;
    }
  }

  engine::archive::JarFile jar{source.encoded, std::move(records)};
  return returning_path(output.value_or(source.encoded), [&] {
    return transform == Py_None ? rewrite_without_transform(jar, output, options)
                                : rewrite_with_transform(jar, transform, output, options);
  });
}

// The source is read before the transform is looked at: a bad source is reported first.
Result<Owned> rewrite_archive_with_native_transform(const Arguments& args) {
  const binding::FsPath source = QV_PY_TRY(args.get<binding::FsPath>(0));
  PyObject* transform = QV_PY_TRY(args.get<PyObject*>(1));
  const std::optional<std::string> output = QV_PY_TRY(output_path(args, 2));
  const engine::archive::RewriteOptions options = QV_PY_TRY(rewrite_options(args, 3));
  engine::archive::JarFile jar{source.encoded, QV_PY_TRY(read_entries(source.encoded))};
  return returning_path(output.value_or(source.encoded),
                        [&] { return rewrite_with_transform(jar, transform, output, options); });
}

}  // namespace

binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY(binding::add_class<PyArchiveEntryState>(module));
  QV_PY_TRY(binding::add_function<"read_archive_state(source_path)", &read_archive_state>(module));
  QV_PY_TRY(binding::add_function<
            "rewrite_archive_with_native_transform(source_path, transform, output_path=None, "
            "frame_mode=None, resolver=None, debug_info=\"preserve\")",
            &rewrite_archive_with_native_transform>(module));
  return binding::add_function<
      "rewrite_archive_state(source_path, entries, transform=None, output_path=None, "
      "frame_mode=None, resolver=None, debug_info=\"preserve\")",
      &rewrite_archive_state>(module);
}

}  // namespace quorvane::py::archive
