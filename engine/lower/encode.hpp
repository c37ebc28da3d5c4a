// Instruction encoding: how many bytes each code item takes at an offset, and the raw
// instructions it becomes. Every item takes its shortest form but branches, whose form the
// layout decides (lower.hpp).
//
//   PlacedLabels::build(items)      label id -> dense index, in order of placement
//   add_ldc_value(pool, value)      the pool slot of an ldc constant
//   instruction_size(...)           bytes of one item at an offset (adds ldc constants once)
//   switch_target_offset(...)       one switch target relative to the switch
//   lower_instruction_sequence(...) the raw instructions of a laid-out list
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/model/code_list.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/model/labels.hpp"
#include "engine/raw/instructions.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::lower {

// How a Branch item is encoded: its opcode with a 16-bit offset (3 bytes); goto_w or jsr_w
// (5 bytes); the inverted conditional over a goto_w (8 bytes).
enum BranchForm : std::uint8_t {
  kBranchShort = 0,
  kBranchWide = 1,
  kBranchInverted = 2,
};

// The bytes of each BranchForm, by its value.
inline constexpr std::uint32_t kBranchFormLengths[] = {
    raw::fixed_encoded_length(raw::InsnShape::Branch),
    raw::fixed_encoded_length(raw::InsnShape::BranchWide),
    raw::fixed_encoded_length(raw::InsnShape::Branch) +
        raw::fixed_encoded_length(raw::InsnShape::BranchWide),
};

// The item offset of a label, which encodes to nothing.
inline constexpr std::uint32_t kNoOffset = 0xFFFFFFFFu;

// Maps the ids of the labels placed in one code list to dense indexes 0..n-1 in placement
// order, the k-th Label item getting k, so that a pass over the list numbers labels as it meets
// them and knows which lie behind it (label_index.hpp numbers by id instead). Ids in a narrow
// run (a lifted body's, taken one after another) index an array by their distance from the
// smallest; others go to an open-addressing table, at most half full.
class PlacedLabels {
 public:
  // Fails with InvalidSymbolicModel when a label is placed twice: every offset between the two
  // places would be wrong.
  [[nodiscard]] static Result<PlacedLabels> build(const model::CodeList& items);
  // The same from the ids of the Label items, in list order.
  [[nodiscard]] static Result<PlacedLabels> from_ids(std::span<const std::uint64_t> ids);

  std::optional<std::uint32_t> find(std::uint64_t id) const;
  std::size_t size() const { return count_; }

 private:
  struct Bucket {
    std::uint64_t id = 0;
    std::uint32_t index_plus_one = 0;  // 0: empty
  };
  std::size_t slot_of(std::uint64_t id) const;
  // Where `id`'s index (plus one, 0 for none) is kept.
  std::uint32_t* place_of(std::uint64_t id);

  std::vector<Bucket> buckets_;
  std::vector<std::uint32_t> by_id_;  // index plus one by id - first_id_, when ids are narrow
  std::uint64_t first_id_ = 0;
  std::size_t count_ = 0;
};

// The byte layout of one code list; the vectors by item hold one element per code item (a
// body copied through is not encoded, so it records no branch forms or ldc slots: those stay
// empty, its labels are placed, and its items only where recomputed frames need them).
struct CodeLayout {
  std::vector<std::uint8_t> branch_forms{};   // a BranchForm for Branch items, else 0
  std::vector<std::uint32_t> item_offsets{};  // kNoOffset for labels
  std::vector<std::uint16_t> ldc_indexes{};   // the pool slot of an Ldc item; 0 until measured
  PlacedLabels labels{};
  std::vector<std::uint32_t> label_offsets{};  // by dense label index
  std::uint32_t code_length = 0;

  std::optional<std::uint32_t> label_offset(std::uint64_t label) const {
    const auto index = labels.find(label);
    if (!index) return std::nullopt;
    return label_offsets[*index];
  }
};

// The count operand of invokeinterface: the receiver and one per argument slot. A descriptor that
// does not parse fails with InvalidDescriptor; more than 255 slots with InvalidSymbolicModel.
[[nodiscard]] Result<std::uint8_t> invokeinterface_count(std::string_view descriptor);

// Adds the constant (and what it names) to the pool; the builder's error otherwise.
[[nodiscard]] Result<std::uint16_t> add_ldc_value(model::ConstantPoolBuilder& pool,
                                                  const model::LdcView& value);
[[nodiscard]] Result<std::uint16_t> add_ldc_value(model::ConstantPoolBuilder& pool,
                                                  const model::LdcValue& value);

// The size of `item` (at `position` in its list) at byte `offset` with the current branch
// forms. An Ldc item whose ldc_indexes entry is 0 first adds its constant and records the slot.
[[nodiscard]] Result<std::uint32_t> instruction_size(std::size_t position,
                                                     const model::ItemView& item,
                                                     std::uint64_t offset,
                                                     model::ConstantPoolBuilder& pool,
                                                     std::span<const std::uint8_t> branch_forms,
                                                     std::span<std::uint16_t> ldc_indexes);

// The target's offset minus the switch's own; `target` is the label's id.
[[nodiscard]] Result<std::int32_t> switch_target_offset(std::uint32_t switch_offset,
                                                        const CodeLayout& layout,
                                                        std::uint64_t target);

// One or two raw instructions per item that is not a label, in item order, each at its layout
// offset; member references, classes and other constants enter the pool in item order.
[[nodiscard]] Result<std::vector<raw::Instruction>> lower_instruction_sequence(
    const model::CodeList& items, const CodeLayout& layout, model::ConstantPoolBuilder& pool);

}  // namespace quorvane::engine::lower
