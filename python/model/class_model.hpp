// ClassModel objects (the handle type is in handles.hpp): made over a new cell, or over a model
// lent to Python for one call; the check of one given to a function.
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

// A function holds a ClassModel it is given shared while it reads it: a model that another
// call is changing (a pipeline's model, reached from one of its callbacks) is refused as a held
// object is, with RuntimeError "Already mutably borrowed".
binding::Result<void> check_model_argument(const PyClassModel& model);

}  // namespace quorvane::py::model
