// Recomputed frames as a StackMapTable: every frame a full frame, positions turned into byte
// offsets through the layout, object types into Class entries of the pool being built.
#pragma once

#include <cstdint>
#include <span>

#include "engine/analysis/frames.hpp"
#include "engine/analysis/vtype.hpp"
#include "engine/base/error.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/raw/attributes.hpp"

namespace quorvane::engine::model {

// One type: Object through a (de-duplicated) Class entry naming the class or array
// descriptor, Uninitialized through the byte offset of its `new` (`item_offsets` by code-item
// index, kNoOffset for labels). A ReturnAddress has no form here.
[[nodiscard]] Result<raw::VerificationTypeInfo> raw_verification_type(
    const analysis::VType& type, ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets);

// The attribute, frames in the order given with their offsets strictly ascending; a Long or
// Double takes one entry for its two slots. Class entries are added frame by frame, locals
// before stack, then the attribute's name.
[[nodiscard]] Result<raw::AttributeInfo> lower_stack_map_table(
    std::span<const analysis::StackMapFrameState> frames, ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets);

}  // namespace quorvane::engine::model
