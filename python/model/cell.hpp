// The shared class-model cell: the engine model that a Python ClassModel owns, shared with every
// handle and view made from it, with one generation counter per replaceable list and a
// run-time borrow flag (any number of readers or one writer, each for one call).
//
// Every holder runs the same protocol on each use: convert its arguments, take access, check
// that the cell still holds a model, compare its captured generation, check its index against
// the current list, then read or change the element and release the access.
//
// Holders and their staleness labels:
//   attached FieldModel "field ref", MethodModel "method ref", CodeModel "code ref";
//   FieldListView "field view", MethodListView "method view", StringListView "interface view";
//   AttributeListView of a field, method or code "field attribute view",
//   "method attribute view", "code attribute view"; CodeListView "code view";
//   ClassModel, the class AttributeListView and a shared ConstantPoolBuilder have none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/model/model.hpp"
#include "python/binding/error.hpp"

namespace quorvane::py::model {

namespace em = engine::model;

inline constexpr std::string_view kNoLongerLive = "ClassModel is no longer live";
inline constexpr std::string_view kNoCode = "method has no code";

// Read access can be shared; write access excludes every other. The flag is not a lock: the
// cell's holders are bound to one thread, so a conflict only arises when Python code runs
// inside an operation that holds the cell (a pipeline's callback using the outer model).
class BorrowFlag {
 public:
  bool try_read() {
    if (state_ < 0) return false;
    ++state_;
    return true;
  }
  bool try_write() {
    if (state_ != 0) return false;
    state_ = -1;
    return true;
  }
  void release_read() { --state_; }
  void release_write() { state_ = 0; }
  bool free() const { return state_ == 0; }

 private:
  std::ptrdiff_t state_ = 0;  // 0 free, n > 0 readers, -1 one writer
};

// RuntimeError for a refused hold on an object or a cell: "Already borrowed" when an exclusive
// hold is refused, "Already mutably borrowed" when a shared one is.
binding::Error refused_hold(bool exclusive);

// A Python object held for one call of its own methods: changing calls exclusively, reading
// calls shared. A refusal only arises when Python code run by an outer call on the same object
// calls back in.
template <bool Write>
class Hold {
 public:
  static binding::Result<Hold> take(BorrowFlag& flag) {
    if (!(Write ? flag.try_write() : flag.try_read())) return binding::fail(refused_hold(Write));
    return Hold(flag);
  }
  Hold(Hold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  Hold& operator=(Hold&&) = delete;
  ~Hold() {
    if (flag_ == nullptr) return;
    if constexpr (Write) {
      flag_->release_write();
    } else {
      flag_->release_read();
    }
  }

 private:
  explicit Hold(BorrowFlag& flag) : flag_(&flag) {}
  BorrowFlag* flag_;
};

struct SharedClassModel {
  explicit SharedClassModel(em::ClassModel model) : model(std::move(model)) {}

  BorrowFlag borrow{};
  // Empty once the model was taken out: "no longer live" for every holder, for good.
  std::optional<em::ClassModel> model;
  std::uint64_t interfaces_generation = 0;
  std::uint64_t fields_generation = 0;
  std::uint64_t methods_generation = 0;
};

using CellRef = std::shared_ptr<SharedClassModel>;

// The private cell of a detached FieldModel or MethodModel (and of the handles and views made
// from it): never empty and without counters.
template <class Element>
struct PrivateCell {
  explicit PrivateCell(Element element) : element(std::move(element)) {}
  BorrowFlag borrow{};
  Element element;
};

template <class Element>
using PrivateRef = std::shared_ptr<PrivateCell<Element>>;

// RuntimeError "{what} is stale after structural mutation".
binding::Error stale_ref_err(std::string_view what);

// Access to a cell (or a private cell) for the length of one operation; released when it goes.
template <class Cell, bool Write>
class Access {
 public:
  Access(Access&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
  Access& operator=(Access&&) = delete;
  ~Access() { release(); }

  static binding::Result<Access> take(Cell& cell) {
    bool granted = Write ? cell.borrow.try_write() : cell.borrow.try_read();
    if (!granted) return binding::fail(refused_hold(Write));
    return Access(cell);
  }

  Cell& cell() const { return *cell_; }
  void release() {
    if (cell_ == nullptr) return;
    if constexpr (Write) {
      std::exchange(cell_, nullptr)->borrow.release_write();
    } else {
      std::exchange(cell_, nullptr)->borrow.release_read();
    }
  }

 private:
  explicit Access(Cell& cell) : cell_(&cell) {}
  Cell* cell_;
};

using ReadAccess = Access<SharedClassModel, false>;
using WriteAccess = Access<SharedClassModel, true>;

// Access to the cell and its live model: RuntimeError "ClassModel is no longer live" on an
// empty cell. The model reference is valid while `access` is held.
template <bool Write>
struct Live {
  Access<SharedClassModel, Write> access;
  std::conditional_t<Write, em::ClassModel*, const em::ClassModel*> model;
  SharedClassModel& cell() const { return access.cell(); }
};

binding::Result<Live<false>> read_live(SharedClassModel& cell);
binding::Result<Live<true>> write_live(SharedClassModel& cell);

// The staleness check: the stale error with `label` unless `captured` equals `current`.
binding::Result<void> check_generation(std::uint64_t captured, std::uint64_t current,
                                       std::string_view label);

// The element at `index` of `list`, or, for a holder whose index lies past a list shortened
// in place without a new generation, IndexError "{label} index {index} is out of range for
// length {length}". Never reads outside the list.
binding::Error holder_out_of_range(std::string_view label, std::size_t index, std::size_t length);

template <class List>
auto element_at(List& list, std::size_t index, std::string_view label)
    -> binding::Result<std::remove_reference_t<decltype(list[0])>*> {
  if (index >= list.size()) return binding::fail(holder_out_of_range(label, index, list.size()));
  return &list[index];
}

// Takes the model out (write access, live check); the cell is empty from then on.
binding::Result<em::ClassModel> take_model(SharedClassModel& cell);

}  // namespace quorvane::py::model
