// ClassModel objects (the handle type is in handles.hpp): made over a new cell, or over a model
// lent to Python for one call.
#pragma once

#include <cstdint>

#include "engine/model/model.hpp"
#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"
#include "python/model/handles.hpp"

namespace quorvane::py::model {

// A new Python ClassModel over a new cell holding `model` (counters 0), bound to this thread.
binding::Result<binding::Owned> new_class_model(em::ClassModel model);

// The lending protocol: moves `owner` into a new cell behind a new ClassModel (leaving the
// empty model in its place), calls `callable` with that object, and, whether the call returned
// or raised, takes the model back into `owner`. Every object that shares the lent cell is no
// longer live afterwards. Returns what the call returned, or the error it raised.
binding::Result<binding::Owned> lend_model(em::ClassModel& owner, PyObject* callable);

}  // namespace quorvane::py::model
