// Signals that interrupt the archive functions' file work, or come while it runs.
#pragma once

#include <utility>

#include "engine/archive/archive_error.hpp"
#include "engine/base/files.hpp"
#include "python/binding/error.hpp"
#include "python/common/errors.hpp"

namespace quorvane::py::archive {

// Asked when a signal interrupts reading a file and before each entry read or written: runs
// the Python handlers of any signal that came (PyErr_CheckSignals costs next to nothing when
// none did), and notes whether one raised, which ends the read or the rewrite.
struct SignalCheck {
  bool handler_raised = false;

  engine::platform::KeepGoing keep_going() {
    return [this] {
      handler_raised = PyErr_CheckSignals() < 0;
      return !handler_raised;
    };
  }
  // The result, or what the handler raised.
  template <class T>
  binding::Result<T> result(engine::archive::ArchiveResult<T> result) const {
    if (handler_raised) return binding::fail(binding::Error::fetch());
    return from_engine(std::move(result));
  }
};

}  // namespace quorvane::py::archive
