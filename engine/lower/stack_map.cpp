#include "engine/lower/stack_map.hpp"

#include <utility>
#include <vector>

#include "engine/lower/encode.hpp"
#include "engine/model/error.hpp"

namespace quorvane::engine::model {

namespace {

using analysis::VType;
namespace vt = raw::vtype;

std::uint32_t offset_at(std::span<const std::uint32_t> item_offsets, std::size_t position) {
  return position < item_offsets.size() ? item_offsets[position] : kNoOffset;
}

// The slots of a locals or stack vector as entries: the Top after a Long or Double is its
// second slot and is not written.
Result<std::vector<raw::VerificationTypeInfo>> convert_slots(
    std::span<const VType> slots, ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets) {
  std::vector<raw::VerificationTypeInfo> out;
  out.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    out.push_back(QV_TRY(raw_verification_type(slots[i], pool, item_offsets)));
    if (slots[i].is_wide() && i + 1 < slots.size() && slots[i + 1].is(VType::Kind::Top)) ++i;
  }
  return out;
}

}  // namespace

Result<raw::VerificationTypeInfo> raw_verification_type(
    const VType& type, ConstantPoolBuilder& pool, std::span<const std::uint32_t> item_offsets) {
  switch (type.kind()) {
    case VType::Kind::Top:
      return vt::Top{};
    case VType::Kind::Integer:
      return vt::Integer{};
    case VType::Kind::Float:
      return vt::Float{};
    case VType::Kind::Double:
      return vt::Double{};
    case VType::Kind::Long:
      return vt::Long{};
    case VType::Kind::Null:
      return vt::Null{};
    case VType::Kind::UninitializedThis:
      return vt::UninitializedThis{};
    case VType::Kind::Object:
      return vt::Object{ClassIndex{QV_TRY(pool.add_class(type.name()))}};
    case VType::Kind::Uninitialized: {
      const std::uint32_t offset = offset_at(item_offsets, type.site());
      if (offset == kNoOffset)
        return invalid_model("missing offset for uninitialized new instruction");
      return vt::Uninitialized{static_cast<std::uint16_t>(offset)};
    }
    case VType::Kind::ReturnAddress:
      break;
  }
  return invalid_model("StackMapTable cannot encode returnAddress verification types");
}

Result<raw::AttributeInfo> lower_stack_map_table(
    std::span<const analysis::StackMapFrameState> frames, ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets) {
  raw::StackMapTableAttribute table;
  table.entries.reserve(frames.size());
  std::int64_t previous = -1;
  for (const analysis::StackMapFrameState& frame : frames) {
    const std::uint32_t offset = offset_at(item_offsets, frame.position);
    if (offset == kNoOffset) return invalid_model("stack-map frame instruction offset missing");
    if (static_cast<std::int64_t>(offset) <= previous) {
      return invalid_model("stack-map frame offsets are not monotonic");
    }
    raw::frame::Full full;
    full.offset_delta = static_cast<std::uint16_t>(previous < 0 ? offset : offset - previous - 1);
    previous = offset;
    full.locals = QV_TRY(convert_slots(frame.locals, pool, item_offsets));
    full.stack = QV_TRY(convert_slots(frame.stack, pool, item_offsets));
    table.entries.emplace_back(std::move(full));
  }
  table.attribute_name_index = Utf8Index{QV_TRY(pool.add_utf8("StackMapTable"))};
  table.attribute_length = 2;
  return raw::AttributeInfo{std::move(table)};
}

}  // namespace quorvane::engine::model
