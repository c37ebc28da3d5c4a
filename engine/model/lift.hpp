// Lifting: a class file, or its raw record tree, into the editable model. Names become texts,
// code becomes labels and symbolic instructions, and handlers and debug tables point at labels.
//
//   ClassModel::from_bytes(bytes)       read, then lift; records the input's length
//   ClassModel::from_classfile(raw)     lift a raw tree (left unchanged)
//   lift_code_model(code, pool)         one Code attribute into a CodeModel
//
// The first error ends lifting and no partial model is returned. Pool errors are
// InvalidConstantPoolSlot or InvalidSymbolicModel at offset 0; a Utf8 that does not decode keeps
// the decoder's InvalidModifiedUtf8 and offset; from_bytes passes reader errors on unchanged.
// Each body's labels take fresh ids in the order their offsets are first met: branch targets,
// then handler positions, then the positions of debug tables and of the local-variable ranges
// type annotations name, in attribute order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/model/labels.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/attributes.hpp"

namespace quorvane::engine::model {

// The labels of one body by bytecode offset, at most one per offset. Offsets up to the code
// length are an array index; the rare offsets past it (targets beyond the code, negative
// targets wrapped modulo 2^32) live on the side. Labels are numbered as they are made (1 for
// the first); their ids are drawn once every label of the body is made, all at once, in the
// same order.
class LabelMap {
 public:
  // Forgets every label and covers the offsets 0 to `code_length`. One map serves every body
  // of a class: it keeps its memory, and forgetting costs one store per label made.
  void reset(std::uint32_t code_length);

  // The number of the label for the offset, made if there is none yet. Never fails.
  std::uint32_t mark(std::uint32_t offset);
  // Draws the ids of the labels made since the reset, in the order they were made.
  void take_ids();
  // The id of label number `number`, once the ids are drawn.
  std::uint64_t id_of(std::uint32_t number) const { return first_id_ + number - 1; }

  // The id stored for the offset, 0 for none; once the ids are drawn.
  std::uint64_t find(std::uint32_t offset) const {
    const std::uint32_t number = offset < limit_ ? near_[offset] : number_far(offset);
    return number == 0 ? 0 : id_of(number);
  }
  // The label stored for the offset (modulo 2^32); never makes one. A negative offset fails
  // with "branch target offset is negative".
  [[nodiscard]] Result<Label> target_label(std::int64_t offset) const;
  // How many labels the map has made since it was reset.
  std::size_t size() const { return count_; }

 private:
  std::uint32_t number_far(std::uint32_t offset) const;

  std::vector<std::uint32_t> near_;     // number by offset, 0 for none
  std::uint32_t limit_ = 0;             // the offsets below it are near
  std::vector<std::uint32_t> touched_;  // the near offsets labelled since the reset
  std::unordered_map<std::uint32_t, std::uint32_t> far_;
  std::uint32_t count_ = 0;
  std::uint64_t first_id_ = 0;
};

// One Code attribute into a CodeModel; `pool` resolves its indexes.
[[nodiscard]] Result<CodeModel> lift_code_model(const raw::CodeAttribute& code,
                                                const ConstantPoolBuilder& pool);

}  // namespace quorvane::engine::model
