#include "engine/lower/stack_map.hpp"

#include <array>
#include <cstdint>
#include <string_view>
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

// The Class entries of the object types met so far, by the address of the type's text: the
// frames of one body share one text per type, so a type repeated in every frame is looked up
// in the pool once. Direct-mapped; a miss only asks the pool again.
class ClassEntries {
 public:
  Result<raw::VerificationTypeInfo> entry(const VType& type, ConstantPoolBuilder& pool,
                                          std::span<const std::uint32_t> item_offsets) {
    if (!type.is(VType::Kind::Object)) return raw_verification_type(type, pool, item_offsets);
    const std::string_view name = type.name();
    Cell& cell = cells_[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % cells_.size()];
    if (cell.text != name.data() || cell.size != name.size()) {
      cell = {name.data(), name.size(), ClassIndex{QV_TRY(pool.add_class(name))}};
    }
    return vt::Object{cell.index};
  }

 private:
  struct Cell {
    const char* text = nullptr;
    std::size_t size = 0;
    ClassIndex index{};
  };
  std::array<Cell, 64> cells_{};
};

// The slots of a locals or stack vector as entries: the Top after a Long or Double is its
// second slot and is not written.
Result<std::vector<raw::VerificationTypeInfo>> convert_slots(
    std::span<const VType> slots, ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets, ClassEntries& classes) {
  std::vector<raw::VerificationTypeInfo> out;
  out.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    out.push_back(QV_TRY(classes.entry(slots[i], pool, item_offsets)));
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
  ClassEntries classes;
  for (const analysis::StackMapFrameState& frame : frames) {
    const std::uint32_t offset = offset_at(item_offsets, frame.position);
    if (offset == kNoOffset) return invalid_model("stack-map frame instruction offset missing");
    if (static_cast<std::int64_t>(offset) <= previous) {
      return invalid_model("stack-map frame offsets are not monotonic");
    }
    raw::frame::Full full;
    full.offset_delta = static_cast<std::uint16_t>(previous < 0 ? offset : offset - previous - 1);
    previous = offset;
    full.locals = QV_TRY(convert_slots(frame.locals, pool, item_offsets, classes));
    full.stack = QV_TRY(convert_slots(frame.stack, pool, item_offsets, classes));
    table.entries.emplace_back(std::move(full));
  }
  table.attribute_name_index = Utf8Index{QV_TRY(pool.add_utf8("StackMapTable"))};
  table.attribute_length = 2;
  return raw::AttributeInfo{std::move(table)};
}

}  // namespace quorvane::engine::model
