#include "python/archive/archive.hpp"

#include <utility>
#include <vector>

#include "engine/archive/read_entries.hpp"
#include "python/archive/entry_state.hpp"
#include "python/binding/arguments.hpp"
#include "python/binding/class.hpp"
#include "python/binding/extract.hpp"
#include "python/binding/module.hpp"
#include "python/common/errors.hpp"

namespace quorvane::py::archive {

namespace {

using binding::Arguments;
using binding::Owned;
using binding::Result;

// Every entry of the archive at `path`. A signal while the file is read runs its Python
// handler, and what that raises ends the read.
Result<std::vector<engine::archive::JarInfo>> read_entries(const std::string& path) {
  bool handler_raised = false;
  auto entries = engine::archive::read_archive_entries(path, [&handler_raised] {
    handler_raised = PyErr_CheckSignals() < 0;
    return !handler_raised;
  });
  if (handler_raised) return binding::fail(binding::Error::fetch());
  return from_engine(std::move(entries));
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

}  // namespace

binding::Result<void> register_module(PyObject* module) {
  QV_PY_TRY(binding::add_class<PyArchiveEntryState>(module));
  // rewrite_archive_with_native_transform and rewrite_archive_state follow, in that order.
  return binding::add_function<"read_archive_state(source_path)", &read_archive_state>(module);
}

}  // namespace quorvane::py::archive
