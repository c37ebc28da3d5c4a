#include "python/archive/archive.hpp"

namespace quorvane::py::archive {

binding::Result<void> register_module(PyObject*) {
  // _ArchiveEntryState and the archive functions are added here as they arrive.
  return {};
}

}  // namespace quorvane::py::archive
