#include "python/archive/archive.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/archive/jar_file.hpp"
#include "engine/archive/read_entries.hpp"
#include "python/archive/entry_state.hpp"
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

// The interpreter lock let go for the object's life, taken back however it ends.
struct InterpreterLockReleased {
  mutable PyThreadState* state = PyEval_SaveThread();
  InterpreterLockReleased() = default;
  InterpreterLockReleased(const InterpreterLockReleased&) = delete;
  InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;
  ~InterpreterLockReleased() { PyEval_RestoreThread(state); }
};

// Asked when a signal interrupts reading a file: runs the Python handlers, and notes whether
// one raised, which ends the read. Work that runs without the interpreter lock gives
// `released`, the thread state to take it back with while the handlers run.
struct SignalCheck {
  bool handler_raised = false;
  PyThreadState** released = nullptr;

  engine::platform::KeepGoing keep_going() {
    return [this] {
      if (released != nullptr) PyEval_RestoreThread(*released);
      handler_raised = PyErr_CheckSignals() < 0;
      if (released != nullptr) *released = PyEval_SaveThread();
      return !handler_raised;
    };
  }
  // The result, or what the handler raised.
  template <class T>
  Result<T> result(engine::archive::ArchiveResult<T> result) const {
    if (handler_raised) return binding::fail(binding::Error::fetch());
    return from_engine(std::move(result));
  }
};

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

// The arguments in signature order, the options, then every record checked, all before any
// file is touched.
Result<Owned> rewrite_archive_state(const Arguments& args) {
  const binding::FsPath source = QV_PY_TRY(args.get<binding::FsPath>(0));
  const EntryStates given = QV_PY_TRY(entry_states(QV_PY_TRY(args.get<PyObject*>(1))));
  PyObject* transform = args.given(2) ? args[2] : Py_None;
  std::optional<std::string> output;
  if (args.given(3) && args[3] != Py_None) {
    output = QV_PY_TRY(args.get<binding::FsPath>(3)).encoded;
  }
  const model::LowerOptions lowering = QV_PY_TRY(model::lower_options(args, 4));
  engine::archive::RewriteOptions options;
  options.resolver = lowering.resolver;
  options.frame_mode = lowering.frame_mode;
  options.debug_info = lowering.debug_info;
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
  if (transform != Py_None) {
    return binding::fail(binding::type_error("transform is not supported yet"));
  }

  engine::archive::JarFile jar{source.encoded, std::move(records)};
  SignalCheck signals;
  // No Python code runs in a rewrite without a transform: other threads may run meanwhile.
  auto rewritten = [&] {
    const InterpreterLockReleased released;
    signals.released = &released.state;
    return jar.rewrite(output, nullptr, options, signals.keep_going());
  }();
  const std::string written = QV_PY_TRY(signals.result(std::move(rewritten)));
  return path_object(written);
}

}  // namespace

binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY(binding::add_class<PyArchiveEntryState>(module));
  QV_PY_TRY(binding::add_function<"read_archive_state(source_path)", &read_archive_state>(module));
  // rewrite_archive_with_native_transform comes here, before rewrite_archive_state.
  return binding::add_function<
      "rewrite_archive_state(source_path, entries, transform=None, output_path=None, "
      "frame_mode=None, resolver=None, debug_info=\"preserve\")",
      &rewrite_archive_state>(module);
}

}  // namespace quorvane::py::archive
