// ClassModel: Python's handle on one editable class. It owns the engine model through the
// shared cell, which every handle and view made from it shares.
#pragma once

#include <cstdint>
#include <string_view>

#include "python/binding/class_builder.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

struct PyClassModel {
  static constexpr std::string_view python_name = "ClassModel";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyClassModel>& c);

  CellRef cell;
};

}  // namespace quorvane::py::model
