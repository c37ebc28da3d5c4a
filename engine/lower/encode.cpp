/*
 * Turns a laid-out code list into raw instructions and measures how many bytes each code item
 * takes at a given offset. Layout calls instruction_size on every pass; it fixes branch forms,
 * item offsets and the ldc pool slots it records in ldc_indexes. lower_instruction_sequence then
 * runs encode_item over the same list and reads those offsets, forms and slots back. Every size
 * instruction_size answers must equal what encode_item writes, or later offsets and branch
 * distances go wrong. PlacedLabels maps label ids to dense indexes so that
 * CodeLayout::label_offset can find a target's byte offset.
 */
#include "engine/lower/encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "engine/base/descriptors.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/model/error.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::lower {

namespace {

namespace insn = raw::insn;
using raw::Instruction;

// A lookupswitch pads after its opcode to a four-byte boundary, so its length depends on where it
// starts: at offset 1 with 2 pairs it is 1 + 2 + 8 + 16 = 27 bytes.
std::uint32_t lookupswitch_size(std::uint64_t offset, std::size_t pairs) {
  return static_cast<std::uint32_t>(raw::lookupswitch_length(offset, pairs));
}
std::uint32_t tableswitch_size(std::uint64_t offset, std::size_t targets) {
  return static_cast<std::uint32_t>(raw::tableswitch_length(offset, targets));
}

// The range of a short branch's signed 16-bit offset.
bool fits_i16(std::int64_t v) {
  return v >= -32768 && v <= 32767;
}
bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

// Plain iinc holds a one-byte slot and a signed one-byte increment (3 bytes); anything else needs
// wide iinc (6 bytes). Slot 3 with increment 200 goes wide.
bool iinc_is_narrow(const model::ItemView& i) {
  return i.slot() <= 255 && i.increment() >= -128 && i.increment() <= 127;
}

// What a raw item writes: the writer's length, but with switch padding taken at the layout
// offset rather than the stored one.
std::uint32_t raw_size(const model::ItemView& item, std::uint64_t offset) {
  // Only the switches depend on position; every other raw item keeps the length its writer gives.
  const raw::InsnShape shape = item.raw_shape();
  if (shape == raw::InsnShape::LookupSwitch || shape == raw::InsnShape::TableSwitch) {
    const Instruction& raw = item.storage().side().raws[item.packed().c];
    if (const auto* s = std::get_if<raw::Box<insn::LookupSwitchInsn>>(&raw)) {
      return lookupswitch_size(offset, (*s)->pairs.size());
    }
    if (const auto* s = std::get_if<raw::Box<insn::TableSwitchInsn>>(&raw)) {
      return tableswitch_size(offset, (*s)->offsets.size());
    }
  }
  return static_cast<std::uint32_t>(raw::encoded_length(item.raw()));
}

}  // namespace

// Counts the receiver as one slot, then each parameter. A long or double takes two slots, but an
// array of them is a reference and takes one: (IJ[J)V gives 1 + 1 + 2 + 1 = 5.
Result<std::uint8_t> invokeinterface_count(std::string_view descriptor) {
  const MethodDescriptor parsed = QV_TRY(parse_method_descriptor(descriptor));
  std::size_t count = 1;
  for (const FieldDescriptor& p : parsed.parameters) {
    const auto* base = std::get_if<BaseType>(&p.element);
    const bool wide =
        !p.is_array() && base && (*base == BaseType::Long || *base == BaseType::Double);
    count += wide ? 2 : 1;
  }
  // The count operand is a single unsigned byte.
  if (count > 255) {
    return model::invalid_model(
        fmt::format("invokeinterface count exceeds u8 for descriptor {}", descriptor));
  }
  return static_cast<std::uint8_t>(count);
}

namespace {

// Adds the name as Utf8 first, then a Class entry pointing at it. Type and MultiANewArray items
// pass their descriptor as the name.
Result<std::uint16_t> add_class_entry(model::ConstantPoolBuilder& pool, std::string_view name) {
  const std::uint16_t utf8 = QV_TRY(pool.add_utf8(name));
  return pool.add_entry(raw::cp::Class{utf8});
}

Result<std::int64_t> target_distance(const CodeLayout& layout, std::uint64_t target,
                                     std::uint64_t from) {
  const auto to = layout.label_offset(target);
  if (!to) return model::invalid_model("branch target label missing");
  // Both offsets are widened to signed 64 bits, so a backward branch gives a negative distance
  // rather than wrapping.
  return static_cast<std::int64_t>(*to) - static_cast<std::int64_t>(from);
}

Result<void> encode_branch(std::vector<Instruction>& out, const model::ItemView& b,
                           std::uint8_t form, std::uint32_t offset, const CodeLayout& layout) {
  // goto_w and jsr_w are held as goto and jsr (layout refused every other opcode).
  const std::uint8_t opcode = raw::narrow_branch_opcode(b.opcode());
  const std::int64_t distance = QV_TRY(target_distance(layout, b.id(), offset));
  // The form comes from the layout, and the bytes reserved for it match kBranchFormLengths; any
  // value other than short or wide is taken as the inverted form.
  switch (form) {
    case kBranchShort:
      if (!fits_i16(distance)) return model::invalid_model("branch offset exceeds i16");
      out.push_back(insn::Branch{opcode, offset, static_cast<std::int16_t>(distance)});
      return {};
    case kBranchWide:
      if (!fits_i32(distance)) return model::invalid_model("wide branch offset exceeds i32");
      // Only goto and jsr reach here (see above), so a non-goto opcode is jsr.
      out.push_back(insn::BranchWide{opcode == raw::kOpGoto ? raw::kOpGotoW : raw::kOpJsrW, offset,
                                     static_cast<std::int32_t>(distance)});
      return {};
    default: {
      // Example: ifeq at 100 to a target at 70000. It is written as ifne at 100 jumping +8 to 108,
      // then goto_w at 103 with distance 70000 - 103 = 69897, which is the original distance less
      // the 3-byte conditional.
      const auto inverted = raw::inverted_branch_opcode(opcode);
      if (!inverted) {
        return model::invalid_model(
            fmt::format("opcode 0x{:02x} does not support conditional widening", opcode));
      }
      // The inverted conditional jumps past itself and the goto_w that follows it.
      out.push_back(insn::Branch{*inverted, offset,
                                 static_cast<std::int16_t>(kBranchFormLengths[kBranchInverted])});
      const std::uint32_t goto_offset = offset + kBranchFormLengths[kBranchShort];
      const std::int64_t wide_distance = distance - kBranchFormLengths[kBranchShort];
      if (!fits_i32(wide_distance)) return model::invalid_model("wide branch offset exceeds i32");
      out.push_back(
          insn::BranchWide{raw::kOpGotoW, goto_offset, static_cast<std::int32_t>(wide_distance)});
      return {};
    }
  }
}

// A raw item is written as it stands; one the reader would refuse is refused here instead, so
// lowering never writes a class that does not read back. Its opcode already has the shape of
// its operands (layout refused any other).
Result<void> check_raw(const Instruction& raw) {
  if (const auto* array = std::get_if<insn::NewArrayInsn>(&raw);
      array != nullptr && (array->atype < 4 || array->atype > 11)) {
    return model::invalid_model(
        fmt::format("raw newarray has array type {} outside 4 to 11", array->atype));
  }
  // The subtraction is done in 64 bits: low = INT32_MIN with high = INT32_MAX would overflow in 32
  // bits.
  if (const auto* table = std::get_if<raw::Box<insn::TableSwitchInsn>>(&raw);
      table != nullptr && std::int64_t{(*table)->high} - std::int64_t{(*table)->low} + 1 !=
                              static_cast<std::int64_t>((*table)->offsets.size())) {
    return model::invalid_model(fmt::format("raw tableswitch from {} to {} has {} offsets",
                                            (*table)->low, (*table)->high,
                                            (*table)->offsets.size()));
  }
  // A wide iinc must carry an increment, and every other widened opcode must not.
  if (const auto* wide = std::get_if<insn::WideInstruction>(&raw);
      wide != nullptr && (!raw::is_widenable(wide->opcode) ||
                          (wide->opcode == raw::kOpIInc) != wide->value.has_value())) {
    return model::invalid_model(
        fmt::format("raw wide instruction cannot widen opcode 0x{:02x} as given", wide->opcode));
  }
  return {};
}

// Chooses from the same three cases as instruction_size: a one-byte shortcut opcode where one
// exists (1 byte), a one-byte slot below 256 (2 bytes), else wide (4 bytes). Slot 300 goes wide.
Result<void> encode_var(std::vector<Instruction>& out, const model::ItemView& v,
                        std::uint32_t offset) {
  const std::uint8_t opcode = v.opcode();
  const std::uint16_t slot = v.slot();
  if (const auto shortcut = raw::var_shortcut_opcode(opcode, slot)) {
    out.push_back(insn::Simple{*shortcut, offset});
  } else if (slot < 256) {
    out.push_back(insn::LocalIndex{opcode, offset, static_cast<std::uint8_t>(slot)});
  } else {
    out.push_back(insn::WideInstruction{offset, opcode, slot, std::nullopt});
  }
  return {};
}

// Each offset is taken relative to the switch's own offset.
Result<std::vector<raw::insn::MatchOffsetPair>> lookup_pairs(const model::SwitchView& s,
                                                             std::uint32_t offset,
                                                             const CodeLayout& layout) {
  std::vector<raw::insn::MatchOffsetPair> pairs;
  pairs.reserve(s.cases.size());
  for (const model::SwitchTarget& p : s.cases) {
    pairs.push_back({p.key, QV_TRY(switch_target_offset(offset, layout, p.id))});
  }
  // The JVM takes the keys in ascending order only; the order of the pairs means nothing else.
  std::ranges::sort(pairs, {}, &raw::insn::MatchOffsetPair::match_value);
  const auto twice =
      std::ranges::adjacent_find(pairs, {}, &raw::insn::MatchOffsetPair::match_value);
  if (twice != pairs.end()) {
    return model::invalid_model(fmt::format("lookupswitch has key {} twice", twice->match_value));
  }
  return pairs;
}

Result<void> encode_item(std::vector<Instruction>& out, std::size_t position,
                         const model::ItemView& item, const CodeLayout& layout,
                         model::ConstantPoolBuilder& pool) {
  // Labels hold kNoOffset, and they return before this value is used; for any other item it means
  // the layout never placed it.
  const std::uint32_t offset = layout.item_offsets[position];
  if (offset == kNoOffset) return model::invalid_model("instruction offset missing from layout");
  switch (item.tag()) {
    case model::CodeItemTag::Label:
      return {};
    case model::CodeItemTag::Raw: {
      // A copy, so the model is not changed; its stored offset is replaced by the one the layout
      // gave.
      Instruction copy = item.raw();
      QV_TRY(check_raw(copy));
      copy.set_offset(offset);
      out.push_back(std::move(copy));
      return {};
    }
    case model::CodeItemTag::Field: {
      const std::uint16_t slot =
          QV_TRY(pool.add_field_ref(item.owner(), item.name(), item.descriptor()));
      out.push_back(insn::ConstantPoolIndexWide{item.opcode(), offset, CpIndex{slot}});
      return {};
    }
    case model::CodeItemTag::Method: {
      // A Method item may still name an interface member, for example invokestatic on an interface
      // method, which needs an InterfaceMethodref.
      const std::uint16_t slot =
          item.is_interface()
              ? QV_TRY(pool.add_interface_method_ref(item.owner(), item.name(), item.descriptor()))
              : QV_TRY(pool.add_method_ref(item.owner(), item.name(), item.descriptor()));
      out.push_back(insn::ConstantPoolIndexWide{item.opcode(), offset, CpIndex{slot}});
      return {};
    }
    case model::CodeItemTag::InterfaceMethod: {
      const std::uint16_t slot =
          QV_TRY(pool.add_interface_method_ref(item.owner(), item.name(), item.descriptor()));
      // The invokeinterface operands are the pool index, the slot count and a zero byte.
      const std::uint8_t count = QV_TRY(invokeinterface_count(item.descriptor()));
      out.push_back(insn::InvokeInterfaceInsn{offset, CpIndex{slot}, count, 0});
      return {};
    }
    case model::CodeItemTag::Type: {
      const std::uint16_t slot = QV_TRY(add_class_entry(pool, item.descriptor()));
      out.push_back(insn::ConstantPoolIndexWide{item.opcode(), offset, CpIndex{slot}});
      return {};
    }
    case model::CodeItemTag::Var:
      return encode_var(out, item, offset);
    case model::CodeItemTag::IInc:
      if (iinc_is_narrow(item)) {
        out.push_back(insn::IInc{offset, static_cast<std::uint8_t>(item.slot()),
                                 static_cast<std::int8_t>(item.increment())});
      } else {
        out.push_back(insn::WideInstruction{offset, raw::kOpIInc, item.slot(), item.increment()});
      }
      return {};
    case model::CodeItemTag::Ldc: {
      const model::LdcView value = item.ldc();
      // Reuses the slot recorded when layout measured the item; 0 means it was never measured, so
      // the constant is added now. The slot decides the form: slot 300 gives a 3-byte ldc_w, as
      // instruction_size counted.
      std::uint16_t slot = layout.ldc_indexes[position];
      if (slot == 0) slot = QV_TRY(add_ldc_value(pool, value));
      if (value.is_wide()) {
        out.push_back(insn::ConstantPoolIndexWide{raw::kOpLdc2W, offset, CpIndex{slot}});
      } else if (slot < 256) {
        out.push_back(
            insn::ConstantPoolIndex1{raw::kOpLdc, offset, static_cast<std::uint8_t>(slot)});
      } else {
        out.push_back(insn::ConstantPoolIndexWide{raw::kOpLdcW, offset, CpIndex{slot}});
      }
      return {};
    }
    case model::CodeItemTag::InvokeDynamic: {
      const std::uint16_t slot = QV_TRY(pool.add_invoke_dynamic(item.bootstrap_method_attr_index(),
                                                                item.name(), item.descriptor()));
      // invokedynamic ends with two zero bytes after its pool index.
      out.push_back(insn::InvokeDynamicInsn{offset, CpIndex{slot}, 0});
      return {};
    }
    case model::CodeItemTag::MultiANewArray: {
      const std::uint16_t slot = QV_TRY(add_class_entry(pool, item.descriptor()));
      out.push_back(insn::MultiANewArray{offset, ClassIndex{slot}, item.dimensions()});
      return {};
    }
    case model::CodeItemTag::Branch:
      return encode_branch(out, item, layout.branch_forms[position], offset, layout);
    case model::CodeItemTag::LookupSwitch: {
      const model::SwitchView s = item.switch_targets();
      // The default and every case are offsets relative to this switch.
      const std::int32_t def = QV_TRY(switch_target_offset(offset, layout, s.default_target.id));
      auto pairs = QV_TRY(lookup_pairs(s, offset, layout));
      out.push_back(
          raw::Box<insn::LookupSwitchInsn>(insn::LookupSwitchInsn{offset, def, std::move(pairs)}));
      return {};
    }
    case model::CodeItemTag::TableSwitch: {
      const model::SwitchView s = item.switch_targets();
      // The reader takes high - low + 1 offsets: any other count would be read as other
      // instructions, or refused.
      if (std::int64_t{s.high} - std::int64_t{s.low} + 1 !=
          static_cast<std::int64_t>(s.cases.size())) {
        return model::invalid_model(
            fmt::format("tableswitch from {} to {} has {} targets", s.low, s.high, s.cases.size()));
      }
      const std::int32_t def = QV_TRY(switch_target_offset(offset, layout, s.default_target.id));
      std::vector<std::int32_t> offsets;
      offsets.reserve(s.cases.size());
      for (const model::SwitchTarget& target : s.cases) {
        offsets.push_back(QV_TRY(switch_target_offset(offset, layout, target.id)));
      }
      out.push_back(raw::Box<insn::TableSwitchInsn>(
          insn::TableSwitchInsn{offset, def, s.low, s.high, std::move(offsets)}));
      return {};
    }
  }
  return {};
}

}  // namespace

// Collects the ids of the Label items in list order, so the k-th label gets index k.
Result<PlacedLabels> PlacedLabels::build(const model::CodeList& items) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const model::ItemView item = items.view(i);
    if (item.is_label()) ids.push_back(item.id());
  }
  return from_ids(ids);
}

Result<PlacedLabels> PlacedLabels::from_ids(std::span<const std::uint64_t> ids) {
  PlacedLabels index;
  if (ids.empty()) return index;
  const auto [low, high] = std::ranges::minmax(ids);
  // A run at most four times as wide as the labels it holds is indexed directly.
  if (high - low < 4 * ids.size()) {
    index.first_id_ = low;
    index.by_id_.assign(high - low + 1, 0);
  } else {
    // The bucket count is a power of two at least twice the number of labels. Masking needs the
    // power of two, and a table at most half full always leaves an empty bucket to end a probe.
    std::size_t buckets = 8;
    while (buckets < ids.size() * 2) buckets *= 2;
    index.buckets_.resize(buckets);
  }
  for (const std::uint64_t id : ids) {
    std::uint32_t* place = index.place_of(id);
    // A nonzero entry means this id was already placed by an earlier label.
    if (*place != 0)
      return model::invalid_model(fmt::format("label {} is placed more than once", id));
    *place = static_cast<std::uint32_t>(++index.count_);
  }
  return index;
}

std::uint32_t* PlacedLabels::place_of(std::uint64_t id) {
  // from_ids sizes by_id_ to span every id, so this index is in range for the ids it is given.
  if (!by_id_.empty()) return &by_id_[id - first_id_];
  Bucket& bucket = buckets_[slot_of(id)];
  bucket.id = id;
  return &bucket.index_plus_one;
}

// The bucket holding `id`, or the empty one where it would go.
std::size_t PlacedLabels::slot_of(std::uint64_t id) const {
  const std::size_t mask = buckets_.size() - 1;
  // Multiplies the id, keeps the upper bits and masks them to the table size; a collision then
  // probes linearly.
  std::size_t i = static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (buckets_[i].index_plus_one != 0 && buckets_[i].id != id) i = (i + 1) & mask;
  return i;
}

std::optional<std::uint32_t> PlacedLabels::find(std::uint64_t id) const {
  // Returning early also covers an empty index, where both vectors are empty and buckets_.size() -
  // 1 would wrap.
  if (count_ == 0) return std::nullopt;
  std::uint32_t place = 0;
  if (!by_id_.empty()) {
    // An id below first_id_ wraps to a huge value and fails the bound check.
    const std::uint64_t at = id - first_id_;
    if (at < by_id_.size()) place = by_id_[at];
  } else {
    place = buckets_[slot_of(id)].index_plus_one;
  }
  if (place == 0) return std::nullopt;
  // Entries hold the index plus one, so that 0 can mean not placed.
  return place - 1;
}

Result<std::uint16_t> add_ldc_value(model::ConstantPoolBuilder& pool, const model::LdcView& value) {
  switch (value.kind) {
    case model::LdcKind::Int:
      return pool.add_entry(raw::cp::Integer{static_cast<std::uint32_t>(value.bits)});
    case model::LdcKind::FloatBits:
      return pool.add_entry(raw::cp::Float{static_cast<std::uint32_t>(value.bits)});
    case model::LdcKind::Long:
      // The 64 bits are split into high and low words: 0x0000000100000002 gives 1 and 2.
      return pool.add_entry(raw::cp::Long{static_cast<std::uint32_t>(value.bits >> 32),
                                          static_cast<std::uint32_t>(value.bits)});
    case model::LdcKind::DoubleBits:
      return pool.add_entry(raw::cp::Double{static_cast<std::uint32_t>(value.bits >> 32),
                                            static_cast<std::uint32_t>(value.bits)});
    case model::LdcKind::String:
      return pool.add_string(value.text);
    case model::LdcKind::Class:
      return pool.add_class(value.text);
    case model::LdcKind::MethodType:
      return pool.add_method_type(value.text);
    // Reference kinds 1 to 4 are the field kinds and 5 to 9 the method kinds. The interface flag
    // selects an InterfaceMethodref whatever the kind.
    case model::LdcKind::MethodHandle: {
      // The reader refuses any other kind: lowering must not write one.
      if (value.reference_kind < 1 || value.reference_kind > 9) {
        return model::invalid_model(fmt::format(
            "ldc method handle has reference kind {} outside 1 to 9", value.reference_kind));
      }
      std::uint16_t member = 0;
      if (value.is_interface) {
        member = QV_TRY(pool.add_interface_method_ref(value.owner, value.name, value.descriptor));
      } else if (value.reference_kind <= 4) {
        member = QV_TRY(pool.add_field_ref(value.owner, value.name, value.descriptor));
      } else {
        member = QV_TRY(pool.add_method_ref(value.owner, value.name, value.descriptor));
      }
      return pool.add_entry(raw::cp::MethodHandle{value.reference_kind, member});
    }
    // Every kind not handled above is a dynamic constant.
    default:
      return pool.add_dynamic(value.bootstrap_method_attr_index, value.name, value.descriptor);
  }
}

Result<std::uint16_t> add_ldc_value(model::ConstantPoolBuilder& pool,
                                    const model::LdcValue& value) {
  // Wraps the value in a scratch Ldc item, so both overloads go through the same switch.
  return add_ldc_value(pool, model::CodeList::scratch_view(model::item::Ldc{value}).ldc());
}

// Every size here must equal what encode_item writes for the same item, offset and form.
Result<std::uint32_t> instruction_size(std::size_t position, const model::ItemView& item,
                                       std::uint64_t offset, model::ConstantPoolBuilder& pool,
                                       std::span<const std::uint8_t> branch_forms,
                                       std::span<std::uint16_t> ldc_indexes) {
  switch (item.tag()) {
    case model::CodeItemTag::Label:
      return 0;
    case model::CodeItemTag::Raw:
      return raw_size(item, offset);
    case model::CodeItemTag::Field:
    case model::CodeItemTag::Method:
    case model::CodeItemTag::Type:
      return 3;
    case model::CodeItemTag::InterfaceMethod:
    case model::CodeItemTag::InvokeDynamic:
      return 5;
    case model::CodeItemTag::Var:
      if (raw::var_shortcut_opcode(item.opcode(), item.slot())) return 1;
      return item.slot() < 256 ? 2 : 4;
    case model::CodeItemTag::IInc:
      return iinc_is_narrow(item) ? 3 : 6;
    case model::CodeItemTag::Ldc: {
      const model::LdcView value = item.ldc();
      std::uint16_t& slot = ldc_indexes[position];
      // The slot is recorded on the first pass only, so later passes do not add the constant
      // again. A slot of 256 or more makes a plain ldc 3 bytes instead of 2.
      if (slot == 0) slot = QV_TRY(add_ldc_value(pool, value));
      if (value.is_wide()) return 3;
      return slot < 256 ? 2 : 3;
    }
    case model::CodeItemTag::MultiANewArray:
      return 4;
    case model::CodeItemTag::Branch: {
      const std::uint8_t form = branch_forms[position];
      // A form value beyond kBranchInverted is measured as short.
      return kBranchFormLengths[form <= kBranchInverted ? form : 0];
    }
    case model::CodeItemTag::LookupSwitch:
      // Switch sizes are measured at the current offset, because their padding changes whenever
      // the layout moves them.
      return lookupswitch_size(offset, item.switch_targets().cases.size());
    case model::CodeItemTag::TableSwitch:
      return tableswitch_size(offset, item.switch_targets().cases.size());
  }
  return 0;
}

Result<std::int32_t> switch_target_offset(std::uint32_t switch_offset, const CodeLayout& layout,
                                          std::uint64_t target) {
  const auto to = layout.label_offset(target);
  if (!to) return model::invalid_model("switch target label missing");
  // The subtraction is done in 64 bits, so a target behind the switch gives a negative offset.
  const std::int64_t distance = static_cast<std::int64_t>(*to) - switch_offset;
  if (!fits_i32(distance)) return model::invalid_model("switch target offset exceeds i32");
  return static_cast<std::int32_t>(distance);
}

Result<std::vector<Instruction>> lower_instruction_sequence(const model::CodeList& items,
                                                            const CodeLayout& layout,
                                                            model::ConstantPoolBuilder& pool) {
  std::vector<Instruction> out;
  // This is only a starting capacity: an inverted branch pushes two instructions, while labels
  // push none.
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const model::ItemView item = items.view(i);
    if (item.is_label()) continue;
    // Items are encoded in list order, so pool entries are added in that same order.
    QV_TRY(encode_item(out, i, item, layout, pool));
  }
  return out;
}

}  // namespace quorvane::engine::lower
