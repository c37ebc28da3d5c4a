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
// then handler positions, then debug-table positions.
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
// targets wrapped modulo 2^32) live on the side.
class LabelMap {
 public:
  // A map whose array covers the offsets 0 to `code_length`.
  explicit LabelMap(std::uint32_t code_length);
  // Forgets every label and covers the offsets 0 to `code_length`, keeping the memory: one map
  // serves every body of a class.
  void reset(std::uint32_t code_length);

  // The label for the offset, made with the next id if there is none yet. Never fails.
  Label label_for_offset(std::uint32_t offset);
  // The label stored for the offset (modulo 2^32); never makes one. A negative offset fails
  // with "branch target offset is negative".
  [[nodiscard]] Result<Label> target_label(std::int64_t offset) const;
  // The id stored for the offset, 0 for none.
  std::uint64_t find(std::uint32_t offset) const;
  // How many labels the map has made since it was made or reset.
  std::size_t size() const { return made_; }

 private:
  std::vector<std::uint64_t> near_;  // id by offset, 0 for none
  std::unordered_map<std::uint32_t, std::uint64_t> far_;
  std::size_t made_ = 0;
};

// One Code attribute into a CodeModel; `pool` resolves its indexes.
[[nodiscard]] Result<CodeModel> lift_code_model(const raw::CodeAttribute& code,
                                                const ConstantPoolBuilder& pool);

}  // namespace quorvane::engine::model
