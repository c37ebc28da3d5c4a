#include "python/analysis/analysis.hpp"

namespace quorvane::py::analysis {

binding::Result<void> register_module(PyObject*) {
  // Diagnostic and the analysis functions are added here as they arrive.
  return {};
}

}  // namespace quorvane::py::analysis
