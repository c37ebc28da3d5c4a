// ConstantPoolBuilder: Python's face on a de-duplicating constant pool. An owned builder keeps
// its own pool; a shared one (ClassModel.constant_pool) works on the pool inside the model's
// cell, looked up afresh at every call, so what it adds is part of every later lowering.
#pragma once

#include <string_view>
#include <variant>

#include "engine/model/constant_pool_builder.hpp"
#include "python/binding/class_builder.hpp"
#include "python/model/cell.hpp"

namespace quorvane::py::model {

struct PyConstantPoolBuilder {
  static constexpr std::string_view python_name = "ConstantPoolBuilder";
  static constexpr bool bound_to_creator_thread = true;
  static void define(binding::ClassBuilder<PyConstantPoolBuilder>& c);

  std::variant<em::ConstantPoolBuilder, CellRef> pool;
  // The object's own hold for one call: an integer argument's __index__ may call back in.
  BorrowFlag hold{};
};

}  // namespace quorvane::py::model
