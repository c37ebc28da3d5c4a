/*
 * Writes a method's frames as a StackMapTable payload in which every frame is a full_frame, and
 * can parse that payload back into raw attribute entries. encode_stack_map reads numbered frames,
 * whose TypeIds sit in one flat slot array, and gives each unreachable range a frame of its own
 * with a Throwable on the stack. lower_stack_map_table reads per-frame VType vectors instead. Both
 * drive one Encoder through begin, then frame and types (locals, then stack) for each frame, then
 * finish. VTypeSlots and NumberedSlots let the same encoder read either representation.
 * raw_stack_map_table expects only payloads that this Encoder wrote.
 */
#include "engine/lower/stack_map.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/counts.hpp"
#include "engine/lower/encode.hpp"
#include "engine/model/error.hpp"

namespace quorvane::engine::lower {

namespace {

using analysis::TypeId;
using analysis::VType;
namespace vt = raw::vtype;

// The first tag of Full's tag range, written at the head of each frame.
constexpr std::uint8_t kFullFrame = raw::frame::Full::kTypes.first;
template <class Type>
constexpr std::uint8_t kTag = raw::VerificationTypeInfo(Type{}).tag();

// The JVM tag of a kind without an operand; kOperand for the others.
constexpr std::uint8_t kOperand = 0xFF;
// Object and Uninitialized take kOperand because they need a pool index or an offset.
// ReturnAddress falls into default too, and type_with_operand then rejects it.
constexpr std::uint8_t plain_tag(VType::Kind kind) {
  switch (kind) {
    case VType::Kind::Top:
      return kTag<vt::Top>;
    case VType::Kind::Integer:
      return kTag<vt::Integer>;
    case VType::Kind::Float:
      return kTag<vt::Float>;
    case VType::Kind::Long:
      return kTag<vt::Long>;
    case VType::Kind::Double:
      return kTag<vt::Double>;
    case VType::Kind::Null:
      return kTag<vt::Null>;
    case VType::Kind::UninitializedThis:
      return kTag<vt::UninitializedThis>;
    default:
      return kOperand;
  }
}

// A position past the last item yields kNoOffset, which every caller turns into an invalid_model
// error.
std::uint32_t offset_at(std::span<const std::uint32_t> item_offsets, std::size_t position) {
  return position < item_offsets.size() ? item_offsets[position] : kNoOffset;
}

// A type with an operand as the encoder reads it: `key` names an Object's text for as long as
// the frames live, so a type repeated in every frame is looked up in the pool once.
struct Slot {
  VType::Kind kind = VType::Kind::Top;
  // Zero makes class_entry skip the cache and ask the pool directly, as dead_frame's Throwable
  // does.
  std::uint64_t key = 0;
  std::string_view name{};
  std::size_t site = 0;  // an Uninitialized's `new`
};

// The frames' values: each one's kind, and the whole of one with an operand.
struct VTypeSlots {
  static VType::Kind kind(const VType& type) { return type.kind(); }
  // The key is the address of the name's characters. Two copies of one name at different addresses
  // get separate keys, which only costs another add_class.
  static Slot slot(const VType& type) {
    return {type.kind(), reinterpret_cast<std::uintptr_t>(type.name().data()), type.name(),
            type.site()};
  }
};

struct NumberedSlots {
  const analysis::TypeTable& types;
  VType::Kind kind(TypeId id) const { return types.kind(id); }
  Slot slot(TypeId id) const {
    const VType::Kind kind = types.kind(id);
    // Only Uninitialized needs its `new` site, so it goes through the full VType. For other kinds
    // the id is the key and the site is 0.
    if (kind == VType::Kind::Uninitialized) return VTypeSlots::slot(types.type(id));
    return {kind, id, types.name(id), 0};
  }
};

// The table's payload, frame by frame.
class Encoder {
 public:
  Encoder(model::ConstantPoolBuilder& pool, std::span<const std::uint32_t> item_offsets)
      : pool_(pool), item_offsets_(item_offsets) {}

  // Room for the frames' heads and at most `slots` types is made once.
  Result<void> begin(std::size_t frames, std::size_t slots) {
    // The 2 is the frame count. For example, 3 frames and 10 slots reserve 2 + 21 + 30 = 53 bytes;
    // wide pairs written as one entry only make this a slight overestimate.
    w_.reserve(2 + frames * kFrameHead + slots * kLongestType);
    return write_count_u2(w_, frames, "stack map frame");
  }

  Result<void> frame(std::size_t position) {
    const std::uint32_t offset = offset_at(item_offsets_, position);
    if (offset == kNoOffset)
      return model::invalid_model("stack-map frame instruction offset missing");
    // previous_ starts at -1, so the first delta is the offset itself and each later one is offset
    // - previous - 1. Frames at 5 and 12 give deltas 5 and 6. An equal or smaller offset is
    // rejected, since it would need a negative delta.
    if (static_cast<std::int64_t>(offset) <= previous_) {
      return model::invalid_model("stack-map frame offsets are not monotonic");
    }
    w_.write_u1(kFullFrame);
    w_.write_u2(static_cast<std::uint16_t>(previous_ < 0 ? offset : offset - previous_ - 1));
    previous_ = offset;
    return {};
  }

  // The slots of a locals or stack vector: the Top after a Long or Double is its second slot
  // and is not written.
  template <class Value, class Source>
  Result<void> types(std::span<const Value> values, const Source& source, std::string_view what) {
    // A Long or Double followed by a Top counts as one entry. [Integer, Long, Top, Object] gives a
    // count of 3. A Long that is last, or is followed by something other than Top, is written
    // alone, and the next value is written too.
    const auto wide_at = [&](std::size_t i) {
      const VType::Kind kind = source.kind(values[i]);
      return (kind == VType::Kind::Long || kind == VType::Kind::Double) && i + 1 < values.size() &&
             source.kind(values[i + 1]) == VType::Kind::Top;
    };
    // The counting loop and the writing loop must skip the same indices, or the written count will
    // not match the entries that follow it.
    std::size_t count = values.size();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (wide_at(i)) {
        --count;
        ++i;
      }
    }
    QV_TRY(write_count_u2(w_, count, what));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint8_t tag = plain_tag(source.kind(values[i]));
      if (tag != kOperand) {
        w_.write_u1(tag);
      } else {
        QV_TRY(type_with_operand(source.slot(values[i])));
      }
      if (wide_at(i)) ++i;
    }
    return {};
  }

  // A frame at the start of code no path reaches: no locals, a Throwable on the stack.
  Result<void> dead_frame(std::size_t position) {
    QV_TRY(frame(position));
    // The locals count is 0 and the stack count is 1.
    w_.write_u2(0);
    w_.write_u2(1);
    return type_with_operand({VType::Kind::Object, 0, "java/lang/Throwable", 0});
  }

  Result<EncodedStackMap> finish() && {
    const std::uint16_t name = QV_TRY(pool_.add_utf8("StackMapTable"));
    return EncodedStackMap{name, std::move(w_).take()};
  }

 private:
  // One byte of frame type, a two-byte delta and two two-byte counts.
  static constexpr std::size_t kFrameHead = 7;  // type, delta, two counts
  // A tag plus a two-byte operand.
  static constexpr std::size_t kLongestType = 3;

  // A type that plain_tag has no tag for.
  Result<void> type_with_operand(const Slot& slot) {
    if (slot.kind == VType::Kind::Object) {
      w_.write_u1(kTag<vt::Object>);
      w_.write_u2(QV_TRY(class_entry(slot)));
      return {};
    }
    if (slot.kind == VType::Kind::Uninitialized) {
      // site is an item position, turned here into the byte offset of the `new` instruction.
      const std::uint32_t offset = offset_at(item_offsets_, slot.site);
      if (offset == kNoOffset)
        return model::invalid_model("missing offset for uninitialized new instruction");
      w_.write_u1(kTag<vt::Uninitialized>);
      w_.write_u2(static_cast<std::uint16_t>(offset));
      return {};
    }
    return model::invalid_model("StackMapTable cannot encode returnAddress verification types");
  }

  // The Class entries met so far, by key; direct-mapped, a miss only asks the pool again.
  Result<std::uint16_t> class_entry(const Slot& slot) {
    if (slot.key == 0) return pool_.add_class(slot.name);
    // The shift folds higher key bits into the index, since pointer keys share their low bits. Key
    // 0x1040 gives 0x1040 ^ 0x41 = 0x1001, and 0x1001 % 64 is cell 1. A collision overwrites the
    // cell.
    Cell& cell = cells_[(slot.key ^ slot.key >> 6) % cells_.size()];
    if (cell.key != slot.key) cell = {slot.key, QV_TRY(pool_.add_class(slot.name))};
    return cell.index;
  }

  struct Cell {
    std::uint64_t key = 0;
    std::uint16_t index = 0;
  };
  model::ConstantPoolBuilder& pool_;
  std::span<const std::uint32_t> item_offsets_;
  ByteWriter w_;
  std::int64_t previous_ = -1;
  std::array<Cell, 64> cells_{};
};

// Reads a big-endian u2 and advances p past it.
std::uint16_t take_u2(const std::uint8_t*& p) {
  const auto value = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  p += 2;
  return value;
}

// The types of one list of a payload this file wrote.
std::vector<raw::VerificationTypeInfo> read_types(const std::uint8_t*& p) {
  std::size_t count = take_u2(p);
  std::vector<raw::VerificationTypeInfo> out;
  out.reserve(count);
  for (; count > 0; --count) {
    const std::uint8_t tag = *p++;
    if (tag == kTag<vt::Object>) {
      out.emplace_back(vt::Object{ClassIndex{take_u2(p)}});
    } else if (tag == kTag<vt::Uninitialized>) {
      out.emplace_back(vt::Uninitialized{take_u2(p)});
    } else {
      // The table is indexed by tag, so its order must match the tags that kTag gives these seven
      // types.
      static constexpr std::array<raw::VerificationTypeInfo, 7> kPlain = {
          vt::Top{},  vt::Integer{},          vt::Float{}, vt::Double{}, vt::Long{},
          vt::Null{}, vt::UninitializedThis{}};
      out.push_back(kPlain[tag]);
    }
  }
  return out;
}

}  // namespace

Result<EncodedStackMap> encode_stack_map(const analysis::NumberedFrames& frames,
                                         const analysis::TypeTable& types,
                                         model::ConstantPoolBuilder& pool,
                                         std::span<const std::uint32_t> item_offsets) {
  Encoder encoder(pool, item_offsets);
  // Each dead range adds one frame and one slot, its Throwable.
  QV_TRY(encoder.begin(frames.frames.size() + frames.unreachable.size(),
                       frames.slots.size() + frames.unreachable.size()));
  const NumberedSlots read{types};
  std::span<const TypeId> slots = frames.slots;
  auto dead = frames.unreachable.begin();
  for (const analysis::NumberedFrames::Frame& frame : frames.frames) {
    // Dead frames are merged in by position, so the offsets reach the encoder in increasing order.
    // Each range that begins before this frame is written first.
    for (; dead != frames.unreachable.end() && dead->begin < frame.position; ++dead) {
      QV_TRY(encoder.dead_frame(dead->begin));
    }
    QV_TRY(encoder.frame(frame.position));
    QV_TRY(encoder.types(slots.first(frame.locals), read, "full_frame locals"));
    QV_TRY(encoder.types(slots.subspan(frame.locals, frame.stack), read, "full_frame stack"));
    // The flat slot array holds each frame's locals and then its stack, so it is consumed from the
    // front frame by frame.
    slots = slots.subspan(frame.locals + frame.stack);
  }
  // Dead ranges that begin after the last recorded frame.
  for (; dead != frames.unreachable.end(); ++dead) QV_TRY(encoder.dead_frame(dead->begin));
  return std::move(encoder).finish();
}

Result<raw::AttributeInfo> lower_stack_map_table(
    std::span<const analysis::StackMapFrameState> frames, model::ConstantPoolBuilder& pool,
    std::span<const std::uint32_t> item_offsets) {
  Encoder encoder(pool, item_offsets);
  // Totalled only so that begin can reserve enough room.
  std::size_t slots = 0;
  for (const analysis::StackMapFrameState& frame : frames) {
    slots += frame.locals.size() + frame.stack.size();
  }
  QV_TRY(encoder.begin(frames.size(), slots));
  for (const analysis::StackMapFrameState& frame : frames) {
    QV_TRY(encoder.frame(frame.position));
    QV_TRY(encoder.types(std::span(frame.locals), VTypeSlots{}, "full_frame locals"));
    QV_TRY(encoder.types(std::span(frame.stack), VTypeSlots{}, "full_frame stack"));
  }
  // Decoding the written payload gives this path the same entries and pool indices as the encoded
  // form.
  return raw_stack_map_table(QV_TRY(std::move(encoder).finish()));
}

raw::AttributeInfo raw_stack_map_table(const EncodedStackMap& table) {
  raw::StackMapTableAttribute out;
  const std::uint8_t* p = table.payload.data();
  std::size_t count = take_u2(p);
  out.entries.reserve(count);
  for (; count > 0; --count) {
    raw::frame::Full full;
    // Skips the frame type byte.
    ++p;  // every frame is a full frame
    full.offset_delta = take_u2(p);
    full.locals = read_types(p);
    full.stack = read_types(p);
    out.entries.emplace_back(std::move(full));
  }
  out.attribute_name_index = Utf8Index{table.name_index};
  out.attribute_length = 2;
  return raw::AttributeInfo{std::move(out)};
}

}  // namespace quorvane::engine::lower
