/*
 * Builds the errors every cell holder raises and the steps that open a cell. read_live and
 * write_live take a read or write access first, then refuse a cell whose model is gone. take_model
 * moves the model out under write access and empties the cell for good, so each later read_live or
 * write_live on it fails.
 */
#include "python/model/cell.hpp"

#include <fmt/format.h>

namespace quorvane::py::model {

using binding::Result;

binding::Error stale_ref_err(std::string_view what) {
  return binding::runtime_error(fmt::format("{} is stale after structural mutation", what));
}

binding::Error refused_hold(bool exclusive) {
  return binding::runtime_error(exclusive ? "Already borrowed" : "Already mutably borrowed");
}

binding::Error holder_out_of_range(std::string_view label, std::size_t index, std::size_t length) {
  return binding::index_error(
      fmt::format("{} index {} is out of range for length {}", label, index, length));
}

Result<Live<false>> read_live(SharedClassModel& cell) {
  ReadAccess access = QV_PY_TRY(ReadAccess::take(cell));
  // The access is taken before the emptiness test, so a conflicting borrow is reported even on an
  // emptied cell. On this early return the access is released when it goes out of scope.
  if (!cell.model) return binding::fail(binding::runtime_error(std::string(kNoLongerLive)));
  return Live<false>{std::move(access), &*cell.model};
}

Result<Live<true>> write_live(SharedClassModel& cell) {
  WriteAccess access = QV_PY_TRY(WriteAccess::take(cell));
  if (!cell.model) return binding::fail(binding::runtime_error(std::string(kNoLongerLive)));
  return Live<true>{std::move(access), &*cell.model};
}

Result<void> check_generation(std::uint64_t captured, std::uint64_t current,
                              std::string_view label) {
  if (captured != current) return binding::fail(stale_ref_err(label));
  return {};
}

Result<em::ClassModel> take_model(SharedClassModel& cell) {
  Live<true> live = QV_PY_TRY(write_live(cell));
  em::ClassModel model = std::move(*live.model);
  cell.model.reset();
  return model;
}

}  // namespace quorvane::py::model
