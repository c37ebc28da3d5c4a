// Recomputed frames as a StackMapTable: every frame a full frame, positions turned into byte
// offsets through the layout, object types into Class entries of the pool being built, written
// straight into the attribute's payload.
#pragma once

#include <cstdint>
#include <span>

#include "engine/analysis/frames.hpp"
#include "engine/analysis/shared_state.hpp"
#include "engine/base/bytes.hpp"
#include "engine/base/error.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/raw/attributes.hpp"

namespace quorvane::engine::lower {

// A StackMapTable as lowering makes it: the index of its name and its payload, which the bytes
// output writes as it is and the raw tree gets as a record (raw_stack_map_table).
struct EncodedStackMap {
  std::uint16_t name_index = 0;
  ByteVector payload{};
};

// The table of frames numbered in `types`, in the order given with their offsets strictly
// ascending, and one frame per unreachable range merged in code order (no locals, a Throwable
// on the stack). Offsets come from `item_offsets` (by code-item index, kNoOffset for labels),
// for the frames and for the `new` of an Uninitialized; a Long or Double takes one entry for
// its two slots, and a ReturnAddress has no form. Class entries are added frame by frame,
// locals before stack, then the attribute's name.
[[nodiscard]] Result<EncodedStackMap> encode_stack_map(const analysis::NumberedFrames& frames,
                                                       const analysis::TypeTable& types,
                                                       model::ConstantPoolBuilder& pool,
                                                       std::span<const std::uint32_t> item_offsets);

// The record of an encoded table.
raw::AttributeInfo raw_stack_map_table(const EncodedStackMap& table);

// The record of the table of frames given as VTypes, encoded as above.
[[nodiscard]] Result<raw::AttributeInfo> lower_stack_map_table(
    std::span<const analysis::StackMapFrameState> frames, model::ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets);

}  // namespace quorvane::engine::lower
