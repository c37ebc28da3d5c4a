#include "engine/model/lift.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/limits.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/error.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::model {
namespace {

namespace cp = raw::cp;
namespace insn = raw::insn;

// A raw tree from a caller may claim any code length; the array never grows past what a class
// file can hold, and anything beyond goes to the side table.
constexpr std::uint32_t kMaxNearOffset = 0x10000;

Failure bad_slot(std::uint16_t index) {
  return fail_numeric(EngineErrorKind::InvalidConstantPoolSlot, 0, index);
}

Label label_of(std::uint64_t id) {
  return Label{std::nullopt, id};
}

// The entry at `index`, or InvalidConstantPoolSlot for 0, past the pool or an empty slot.
Result<raw::ConstantPoolEntry> pool_entry(const ConstantPoolBuilder& pool, std::uint16_t index) {
  const auto& slots = pool.slots();
  if (index == 0 || index >= slots.size() || slots.slot(index) == nullptr) return bad_slot(index);
  return *slots[index];
}

std::int64_t target_of(std::uint32_t offset, std::int32_t delta) {
  return static_cast<std::int64_t>(offset) + delta;
}

// ASCII without NUL, eight bytes at a time.
bool is_plain_ascii(Bytes bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    // A set high bit, or a zero byte.
    if ((word & kHigh) != 0 || ((word - kOnes) & ~word & kHigh) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
  }
  return true;
}

// Where `part` starts in `whole`, when it lies there and starts below `limit`.
std::optional<std::uint32_t> offset_within(const ByteVector& whole, Bytes part,
                                           std::uint32_t limit) {
  const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  if (at < begin || at - begin > limit || at - begin + part.size() > whole.size()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(at - begin);
}

}  // namespace

// Decodes each Utf8 the lifting reads once, into the class's TextTable, and hands out handles.
class TextTableBuilder {
 public:
  explicit TextTableBuilder(const ConstantPoolBuilder& pool)
      : pool_(pool), table_(std::make_shared<TextTable>()), by_slot_(pool.slot_count(), kNoText) {
    table_->lineage_ = pool.lineage();
    if (const auto& read = pool.slots().read_texts_owner()) {
      table_->read_ = read;
      table_->read_base_ = reinterpret_cast<const char*>(read->data());
    }
    // Room for every Utf8 once (their decoded texts are as long, but for the rare non-ASCII
    // ones), so that the table grows in one step; texts left in the bytes read take none.
    // The member references are counted on the way, so that their cache grows in one step too.
    std::size_t texts = 0;
    std::size_t bytes = 0;
    std::size_t members = 0;
    for (const raw::StoredSlot& slot : pool.slots().stored()) {
      if (slot.holds<raw::cp::Utf8>()) {
        ++texts;
        bytes += pool.slots().utf8_bytes(slot).size();
      } else if (slot.holds<raw::cp::Fieldref>() || slot.holds<raw::cp::Methodref>() ||
                 slot.holds<raw::cp::InterfaceMethodref>()) {
        ++members;
      }
    }
    table_->entries_.reserve(texts);
    if (!table_->read_) table_->bytes_.reserve(bytes);
    member_slots_ = members;
  }

  // The text of the Utf8 at `index`, checked and decoded as resolve_utf8 does it, once.
  Result<TextHandle> utf8(std::uint16_t index) {
    if (index < by_slot_.size() && by_slot_[index] != kNoText) return by_slot_[index];
    const Bytes bytes = QV_TRY(pool_.utf8_bytes(index));
    // Modified UTF-8 of ASCII without NUL is the text itself: left where it was read, if it was
    // (a Utf8 read from a class file counts its bytes in a u2).
    const bool plain = is_plain_ascii(bytes);
    if (plain && bytes.size() <= 0xFFFF) {
      if (const std::optional<std::uint32_t> at = in_read(bytes)) {
        return push({*at | TextTable::kInRead, static_cast<std::uint16_t>(bytes.size()), index},
                    index);
      }
    }
    const std::size_t offset = table_->bytes_.size();
    if (plain) {
      table_->bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
      table_->bytes_.append(QV_TRY(decode_modified_utf8_generalized(bytes)));
    }
    const std::size_t length = table_->bytes_.size() - offset;
    if (length < TextTable::kFar && offset < TextTable::kInRead) {
      return push({static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(length), index},
                  index);
    }
    table_->far_.push_back({offset, length});
    return push({static_cast<std::uint32_t>(table_->far_.size() - 1), TextTable::kFar, index},
                index);
  }
  // What `utf8` gives, as a function for the pool's resolvers.
  auto text_of() {
    return [this](std::uint16_t index) { return utf8(index); };
  }
  Result<TextHandle> class_name(std::uint16_t index) {
    return pool_.class_name_with(index, text_of());
  }
  // A Fieldref or InterfaceMethodref (`Kind`), or either method reference (`Kind` void), as the
  // pool's resolver gives it, resolved once per index and kind: code names most members from
  // several places.
  template <class Kind>
  Result<MemberOf<TextHandle>> member(std::uint16_t index) {
    constexpr std::uint32_t kind = std::is_same_v<Kind, raw::cp::Fieldref>             ? 1u
                                   : std::is_same_v<Kind, raw::cp::InterfaceMethodref> ? 2u
                                                                                       : 3u;
    if (members_by_slot_.empty()) {
      members_by_slot_.assign(by_slot_.size(), 0);
      members_.reserve(member_slots_);
    }
    const bool in_pool = index < members_by_slot_.size();
    if (in_pool && members_by_slot_[index] >> kMemberKindShift == kind) {
      return members_[members_by_slot_[index] & kMemberIndexMask];
    }
    MemberOf<TextHandle> ref;
    if constexpr (std::is_void_v<Kind>) {
      ref = QV_TRY(pool_.any_method_with(index, text_of()));
    } else {
      ref = QV_TRY(pool_.member_with<Kind>(index, text_of()));
    }
    if (in_pool) {
      members_by_slot_[index] =
          kind << kMemberKindShift | static_cast<std::uint32_t>(members_.size());
      members_.push_back(ref);
    }
    return ref;
  }
  Result<std::string> string(Result<TextHandle> handle) const {
    if (!handle) return std::unexpected(std::move(handle).error());
    return std::string(table_->text(*handle));
  }

  const std::shared_ptr<TextTable>& table() const { return table_; }
  // The table once lifting is done, holding no more room than its texts take.
  std::shared_ptr<const TextTable> finish() {
    table_->entries_.shrink_to_fit();
    table_->bytes_.shrink_to_fit();
    return table_;
  }

 private:
  TextHandle push(const TextTable::Entry& entry, std::uint16_t index) {
    const auto handle = static_cast<TextHandle>(table_->entries_.size());
    table_->entries_.push_back(entry);
    by_slot_[index] = handle;
    return handle;
  }
  // Where `bytes` start in the bytes read, when they lie there (a pool may hold texts of its own).
  std::optional<std::uint32_t> in_read(Bytes bytes) const {
    if (!table_->read_) return std::nullopt;
    return offset_within(*table_->read_, bytes, TextTable::kInRead - 1);
  }

  static constexpr std::uint32_t kMemberKindShift = 30;
  static constexpr std::uint32_t kMemberIndexMask = (1u << kMemberKindShift) - 1;

  const ConstantPoolBuilder& pool_;
  std::shared_ptr<TextTable> table_;
  std::vector<TextHandle> by_slot_;
  // By slot: the kind a member reference was resolved as (top two bits, 0 for none) and its
  // index in `members_`.
  std::vector<std::uint32_t> members_by_slot_;
  std::vector<MemberOf<TextHandle>> members_;
  std::size_t member_slots_ = 0;  // how many slots hold member references
};

namespace {

// Where a raw instruction was read and the bytes the writer gives it, from the alternative it
// holds (`shape` is its shape).
struct Placement {
  std::uint32_t offset = 0;
  std::uint64_t length = 0;
};
struct PlacementOf {
  raw::InsnShape shape;

  Placement operator()(const raw::Box<insn::LookupSwitchInsn>& s) const {
    return {s->offset, raw::lookupswitch_length(s->offset, s->pairs.size())};
  }
  Placement operator()(const raw::Box<insn::TableSwitchInsn>& s) const {
    return {s->offset, raw::tableswitch_length(s->offset, s->offsets.size())};
  }
  Placement operator()(const insn::WideInstruction& w) const {
    return {w.offset, w.value ? 6u : 4u};
  }
  template <class Insn>
  Placement operator()(const Insn& i) const {
    return {i.offset, raw::fixed_encoded_length(shape)};
  }
};
Placement placement(const raw::Instruction& insn) {
  return std::visit(PlacementOf{insn.shape()}, static_cast<const raw::InstructionVariant&>(insn));
}

// Whether encoding `item`, lifted from the alternative that `insn` holds, gives `insn` back
// whatever the pool holds: its shortest form, operands that lowering would not refuse or
// recompute. (Pool indexes and branch targets depend on the pool and the list; lowering checks
// those before it copies a body.)
struct KeepsForm {
  ItemView item;

  bool operator()(const raw::Instruction& insn, const insn::LocalIndex& i) const {
    return shaped(insn, i.opcode) && !raw::var_shortcut_opcode(i.opcode, i.index);
  }
  bool operator()(const raw::Instruction& insn, const insn::ConstantPoolIndex1& i) const {
    return shaped(insn, i.opcode) && !item.ldc().is_wide();
  }
  bool operator()(const raw::Instruction& insn, const insn::ConstantPoolIndexWide& i) const {
    if (!shaped(insn, i.opcode)) return false;
    if (i.opcode == raw::kOpLdcW) return i.index.get() >= 256 && !item.ldc().is_wide();
    if (i.opcode == raw::kOpLdc2W) return item.ldc().is_wide();
    return true;
  }
  bool operator()(const raw::Instruction&, const insn::BranchWide&) const { return false; }
  bool operator()(const raw::Instruction&, const insn::WideInstruction& i) const {
    if (!raw::is_widenable(i.opcode) || (i.opcode == raw::kOpIInc) != i.value.has_value()) {
      return false;
    }
    if (i.opcode != raw::kOpIInc) return i.index > 255;
    return i.index > 255 || *i.value < -128 || *i.value > 127;
  }
  bool operator()(const raw::Instruction&, const insn::InvokeDynamicInsn& i) const {
    return i.reserved == 0;
  }
  bool operator()(const raw::Instruction&, const insn::InvokeInterfaceInsn& i) const {
    return i.reserved == 0;
  }
  bool operator()(const raw::Instruction&, const insn::NewArrayInsn& i) const {
    return i.atype >= 4 && i.atype <= 11;
  }
  bool operator()(const raw::Instruction&, const raw::Box<insn::LookupSwitchInsn>& s) const {
    return std::ranges::adjacent_find(s->pairs, [](const auto& a, const auto& b) {
             return a.match_value >= b.match_value;
           }) == s->pairs.end();
  }
  bool operator()(const raw::Instruction&, const raw::Box<insn::TableSwitchInsn>& s) const {
    return std::int64_t{s->high} - s->low + 1 == static_cast<std::int64_t>(s->offsets.size());
  }
  // The shapes that store their opcode may hold one of another shape; the others imply theirs.
  template <class Insn>
  bool operator()(const raw::Instruction& insn, const Insn& i) const {
    if constexpr (requires { i.opcode; }) {
      return shaped(insn, i.opcode);
    } else {
      return true;
    }
  }

 private:
  static bool shaped(const raw::Instruction& insn, std::uint8_t opcode) {
    return raw::opcode_shape(opcode) == insn.shape();
  }
};

// One body's items, packed into its list's storage as they are lifted.
class ItemPacker {
 public:
  ItemPacker(CodeStorage& out, const ConstantPoolBuilder& pool, TextTableBuilder& texts,
             const LabelMap& labels)
      : out_(out), pool_(pool), texts_(texts), labels_(labels) {}

 private:
  // Defined ahead of the lambdas that call them, which clang requires of internal templates.
  template <class Kind>
  Result<void> member(CodeItemTag tag, std::uint8_t opcode, std::uint16_t index) {
    const MemberOf<TextHandle> ref = QV_TRY(texts_.member<Kind>(index));
    // Only a Method item tells an interface method apart; these two kinds imply their own.
    return push(packed::member(tag, opcode, false, ref.owner, ref.name, ref.descriptor));
  }

  // `held`, the alternative `raw_insn` holds, read at `at`.
  template <class Insn>
  Result<void> lift(const raw::Instruction& raw_insn, const Insn& held, std::uint32_t at) {
    return Overloaded{
        [&](const insn::Simple& i) -> Result<void> {
          if (const auto local = raw::shortcut_local(i.opcode)) {
            return var(local->opcode, local->slot);
          }
          return push(packed::raw_inline(i.opcode, raw::InsnShape::Simple, i.offset, 0));
        },
        [&](const insn::LocalIndex& i) -> Result<void> { return var(i.opcode, i.index); },
        [&](const insn::ConstantPoolIndex1& i) -> Result<void> { return ldc(i.index); },
        [&](const insn::ConstantPoolIndexWide& i) -> Result<void> {
          return pool_item(raw_insn, i.opcode, i.index.get());
        },
        [&](const insn::Branch& i) -> Result<void> {
          return branch(i.opcode, target_of(at, i.branch_offset));
        },
        [&](const insn::BranchWide& i) -> Result<void> {
          // goto_w and jsr_w are held as their 16-bit forms; lowering widens again where
          // needed.
          return branch(i.opcode, target_of(at, i.branch_offset));
        },
        [&](const insn::IInc& i) -> Result<void> { return iinc(i.index, i.value); },
        [&](const insn::InvokeDynamicInsn& i) -> Result<void> {
          return invoke_dynamic(i.index.get());
        },
        [&](const insn::InvokeInterfaceInsn& i) -> Result<void> {
          return member<raw::cp::InterfaceMethodref>(CodeItemTag::InterfaceMethod, 0,
                                                     i.index.get());
        },
        [&](const insn::MultiANewArray& i) -> Result<void> {
          const TextHandle descriptor = QV_TRY(texts_.class_name(i.index.get()));
          return push(packed::multi_new_array(i.dimensions, descriptor));
        },
        [&](const raw::Box<insn::LookupSwitchInsn>& box) -> Result<void> {
          const insn::LookupSwitchInsn& s = *box;
          const std::uint32_t head =
              QV_TRY(begin_switch(at, s.default_offset, s.pairs.size(), 0, 0));
          for (const auto& pair : s.pairs) {
            out_.side_for_writing().targets.push_back(
                QV_TRY(switch_target(at, pair.offset, pair.match_value)));
          }
          return push(packed::switch_of(CodeItemTag::LookupSwitch, head));
        },
        [&](const raw::Box<insn::TableSwitchInsn>& box) -> Result<void> {
          const insn::TableSwitchInsn& s = *box;
          const std::uint32_t head =
              QV_TRY(begin_switch(at, s.default_offset, s.offsets.size(), s.low, s.high));
          for (std::int32_t delta : s.offsets) {
            out_.side_for_writing().targets.push_back(QV_TRY(switch_target(at, delta, 0)));
          }
          return push(packed::switch_of(CodeItemTag::TableSwitch, head));
        },
        [&](const insn::WideInstruction& i) -> Result<void> {
          if (i.opcode == raw::kOpIInc) return iinc(i.index, i.value.value_or(0));
          return var(i.opcode, i.index);
        },
        // bipush, sipush and newarray keep their raw form.
        [&](const auto&) -> Result<void> { return keep_raw(raw_insn); },
    }(held);
  }

 public:
  // One raw instruction as its code item, after the label of its offset where it has one. Every
  // branch target already has its label. Then placed() tells where the instruction was read and
  // its length as the writer gives it, and, when `check_form`, kept_form() whether the item
  // encodes back to it (KeepsForm).
  Result<void> item(const raw::Instruction& raw_insn, bool check_form) {
    return std::visit(
        [&](const auto& i) -> Result<void> {
          placed_ = PlacementOf{raw_insn.shape()}(i);
          if (const std::uint64_t id = labels_.find(placed_.offset)) label(id);
          QV_TRY(lift(raw_insn, i, placed_.offset));
          kept_form_ = check_form && KeepsForm{ItemView(out_, count_ - 1)}(raw_insn, i);
          return {};
        },
        static_cast<const raw::InstructionVariant&>(raw_insn));
  }
  // The offsets whose instructions take anchor numbers (their position plus one), ascending.
  void anchor_at(std::span<const std::uint32_t> offsets) {
    anchors_ = offsets;
    anchored_.assign(offsets.size(), false);
  }
  const Placement& placed() const { return placed_; }
  bool kept_form() const { return kept_form_; }
  // Gives the item just placed its anchor number when a type annotation names its offset; only
  // the first of several items a crafted tree places at one offset. Called from the loop over
  // the instructions rather than from item, whose visitor it would repeat for every shape.
  void anchor(std::uint32_t offset) {
    const auto it = std::ranges::lower_bound(anchors_, offset);
    if (it == anchors_.end() || *it != offset) return;
    const auto at = static_cast<std::size_t>(it - anchors_.begin());
    if (anchored_[at]) return;
    anchored_[at] = true;
    PackedItem& p = out_.items[count_ - 1];
    p = packed::with_anchor(p, static_cast<std::uint16_t>(at + 1));
  }

  void label(std::uint64_t id) { place(packed::label(id, kNoText)); }

  // How many items were placed.
  std::size_t count() const { return count_; }
  // Drops the room that no item took.
  void finish() { out_.items.resize(count_); }

 private:
  // Items go into the room the list was sized to; a crafted tree that places more (several
  // instructions at one offset) grows it.
  void place(PackedItem p) {
    if (count_ < out_.items.size()) {
      out_.items[count_] = p;
    } else {
      out_.items.push_back(p);
    }
    ++count_;
  }
  Result<void> push(PackedItem p) {
    place(p);
    return {};
  }
  Result<void> keep_raw(const raw::Instruction& raw_insn) { return push(pack_raw(out_, raw_insn)); }
  Result<void> var(std::uint8_t opcode, std::uint16_t slot) {
    return push(packed::var(opcode, slot));
  }
  Result<void> iinc(std::uint16_t slot, std::int16_t value) {
    return push(packed::iinc(slot, value));
  }
  Result<void> branch(std::uint8_t opcode, std::int64_t target) {
    const Label label = QV_TRY(labels_.target_label(target));
    return push(packed::branch(raw::narrow_branch_opcode(opcode), label.id, kNoText));
  }
  Result<std::uint32_t> begin_switch(std::uint32_t at, std::int32_t default_offset,
                                     std::size_t count, std::int32_t low, std::int32_t high) {
    const SwitchTarget fallback = QV_TRY(switch_target(at, default_offset, 0));
    return out_.begin_switch(fallback, count, low, high);
  }
  Result<SwitchTarget> switch_target(std::uint32_t at, std::int32_t delta, std::int32_t key) {
    const Label label = QV_TRY(labels_.target_label(target_of(at, delta)));
    return SwitchTarget{label.id, kNoText, key};
  }

  // An instruction with a two-byte pool index: ldc_w, ldc2_w, field and method references and
  // the four type instructions. Anything else, an opcode of another shape included, stays raw.
  Result<void> pool_item(const raw::Instruction& raw_insn, std::uint8_t opcode,
                         std::uint16_t index) {
    if (raw::opcode_shape(opcode) != raw::InsnShape::ConstantPoolIndexWide) {
      return keep_raw(raw_insn);
    }
    switch (raw::opcode_kind(opcode)) {
      case raw::OpcodeKind::Ldc:
        return ldc(index);
      case raw::OpcodeKind::Field:
        return member<raw::cp::Fieldref>(CodeItemTag::Field, opcode, index);
      case raw::OpcodeKind::Invoke: {
        const MemberOf<TextHandle> ref = QV_TRY(texts_.member<void>(index));
        return push(packed::member(CodeItemTag::Method, opcode, ref.is_interface, ref.owner,
                                   ref.name, ref.descriptor));
      }
      case raw::OpcodeKind::Type: {
        const TextHandle descriptor = QV_TRY(texts_.class_name(index));
        return push(packed::type(opcode, descriptor));
      }
      default:
        return keep_raw(raw_insn);
    }
  }

  Result<void> invoke_dynamic(std::uint16_t index) {
    const raw::ConstantPoolEntry entry = QV_TRY(pool_entry(pool_, index));
    const auto* indy = std::get_if<cp::InvokeDynamic>(&entry);
    if (indy == nullptr) {
      return invalid_model("invokedynamic constant-pool entry is not InvokeDynamic");
    }
    const auto nat = QV_TRY(pool_.name_and_type_with(indy->name_and_type_index, texts_.text_of()));
    return push(
        packed::invoke_dynamic(indy->bootstrap_method_attr_index, nat.name, nat.descriptor));
  }

  // An ldc of a method handle: the reference kind, the member and whether it is an interface
  // method.
  Result<PackedItem> method_handle(const cp::MethodHandle& handle) {
    const raw::ConstantPoolEntry ref = QV_TRY(pool_entry(pool_, handle.reference_index));
    MemberOf<TextHandle> member;
    if (std::holds_alternative<cp::Fieldref>(ref)) {
      member = QV_TRY(pool_.member_with<cp::Fieldref>(handle.reference_index, texts_.text_of()));
    } else if (std::holds_alternative<cp::Methodref>(ref)) {
      member = QV_TRY(pool_.member_with<cp::Methodref>(handle.reference_index, texts_.text_of()));
    } else if (std::holds_alternative<cp::InterfaceMethodref>(ref)) {
      member = QV_TRY(
          pool_.member_with<cp::InterfaceMethodref>(handle.reference_index, texts_.text_of()));
    } else {
      return invalid_model("method handle reference is not a field or method reference");
    }
    return packed::ldc_method_handle(handle.reference_kind, member.is_interface, member.owner,
                                     member.name, member.descriptor);
  }

  // The constant an ldc, ldc_w or ldc2_w loads. The encoding is not kept: lowering chooses it
  // again from the value.
  Result<void> ldc(std::uint16_t index) {
    const raw::ConstantPoolEntry entry = QV_TRY(pool_entry(pool_, index));
    auto wide = [](std::uint32_t high, std::uint32_t low) {
      return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    auto text = [&](LdcKind kind, std::uint16_t utf8) -> Result<PackedItem> {
      return packed::ldc_text(kind, QV_TRY(texts_.utf8(utf8)));
    };
    return push(QV_TRY(std::visit(
        Overloaded{
            [](const cp::Integer& e) -> Result<PackedItem> {
              return packed::ldc_bits(LdcKind::Int, e.value_bytes);
            },
            [](const cp::Float& e) -> Result<PackedItem> {
              return packed::ldc_bits(LdcKind::FloatBits, e.value_bytes);
            },
            [&](const cp::Long& e) -> Result<PackedItem> {
              return packed::ldc_bits(LdcKind::Long, wide(e.high_bytes, e.low_bytes));
            },
            [&](const cp::Double& e) -> Result<PackedItem> {
              return packed::ldc_bits(LdcKind::DoubleBits, wide(e.high_bytes, e.low_bytes));
            },
            [&](const cp::String& e) { return text(LdcKind::String, e.string_index); },
            [&](const cp::Class& e) { return text(LdcKind::Class, e.name_index); },
            [&](const cp::MethodType& e) { return text(LdcKind::MethodType, e.descriptor_index); },
            [&](const cp::Dynamic& e) -> Result<PackedItem> {
              const auto nat =
                  QV_TRY(pool_.name_and_type_with(e.name_and_type_index, texts_.text_of()));
              return packed::ldc_dynamic(e.bootstrap_method_attr_index, nat.name, nat.descriptor);
            },
            [&](const cp::MethodHandle& e) { return method_handle(e); },
            [&](const auto&) -> Result<PackedItem> {
              return invalid_model(
                  fmt::format("constant-pool entry {} is not a valid ldc constant", index));
            },
        },
        static_cast<const raw::ConstantPoolEntryVariant&>(entry))));
  }

  CodeStorage& out_;
  const ConstantPoolBuilder& pool_;
  TextTableBuilder& texts_;
  const LabelMap& labels_;
  std::size_t count_ = 0;
  Placement placed_;
  bool kept_form_ = false;
  std::span<const std::uint32_t> anchors_;
  std::vector<bool> anchored_;
};

// Pass 1: a label for every branch and switch target, in instruction order, each switch's
// default first.
void label_branch_targets(const raw::CodeAttribute& code, LabelMap& labels) {
  auto mark = [&](std::uint32_t at, std::int32_t delta) {
    // Summed modulo 2^32: a negative target lands on an offset no instruction has.
    labels.mark(static_cast<std::uint32_t>(target_of(at, delta)));
  };
  // Most instructions branch nowhere: only a branch's offset is looked up.
  for (const raw::Instruction& raw_insn : code.code) {
    if (const auto* b = std::get_if<insn::Branch>(&raw_insn)) {
      mark(b->offset, b->branch_offset);
    } else if (const auto* w = std::get_if<insn::BranchWide>(&raw_insn)) {
      mark(w->offset, w->branch_offset);
    } else if (const auto* t = std::get_if<raw::Box<insn::TableSwitchInsn>>(&raw_insn)) {
      const std::uint32_t at = raw_insn.offset();
      mark(at, (*t)->default_offset);
      for (std::int32_t delta : (*t)->offsets) mark(at, delta);
    } else if (const auto* l = std::get_if<raw::Box<insn::LookupSwitchInsn>>(&raw_insn)) {
      const std::uint32_t at = raw_insn.offset();
      mark(at, (*l)->default_offset);
      for (const auto& pair : (*l)->pairs) mark(at, pair.offset);
    }
  }
}

// The entries of a debug table that the reader kept raw under its own name: a u2 count, then
// `fields` u2 fields per entry, which must use up the payload.
Result<std::vector<std::array<std::uint16_t, 5>>> raw_debug_entries(
    const raw::UnknownAttribute& attribute, std::size_t fields) {
  ByteReader r(attribute.info);
  auto u2 = [&r]() -> Result<std::uint16_t> {
    auto v = r.read_u2();
    if (!v) return unexpected_end(0, 2, r.remaining());
    return *v;
  };
  const std::uint16_t count = QV_TRY(u2());
  std::vector<std::array<std::uint16_t, 5>> entries;
  entries.reserve(std::min<std::size_t>(count, r.remaining() / (2 * fields)));
  for (std::uint16_t i = 0; i < count; ++i) {
    std::array<std::uint16_t, 5> entry{};
    for (std::size_t f = 0; f < fields; ++f) entry[f] = QV_TRY(u2());
    entries.push_back(entry);
  }
  if (r.remaining() != 0) {
    return invalid_model(fmt::format("{} parser did not consume full payload", attribute.name));
  }
  return entries;
}

// Where each item of a lifted body stands in the code as written, so that lowering can move
// carried stack maps along with an unchanged body whose encoding changes: the running length
// the writer gives the instructions, which is their read offset in a tree the reader made. A
// label stands where the instruction after it does. Only a body with a stack map and no kept
// code array needs them (a kept array gives them again), so they are found after the items.
std::vector<std::uint32_t> item_offsets(const raw::InstructionList& insns, const LabelMap& labels,
                                        std::uint32_t code_length, std::size_t count) {
  auto clamp = [](std::uint64_t at) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, 0xFFFFFFFFu));
  };
  std::vector<std::uint32_t> offsets;
  offsets.reserve(count);
  std::uint64_t written_at = 0;
  for (const raw::Instruction& raw_insn : insns) {
    const Placement at = placement(raw_insn);
    if (labels.find(at.offset) != 0) offsets.push_back(clamp(written_at));
    offsets.push_back(clamp(written_at));
    written_at += at.length;
  }
  if (labels.find(code_length) != 0) offsets.push_back(clamp(written_at));
  return offsets;
}

// The code arrays of one class's bodies that lowering may copy through: where they were read,
// else encoded into one buffer.
class CodeArrays {
 public:
  // `capacity` gives the bytes the arrays may take, asked only when one is to be encoded: the
  // bodies of a tree the reader made nearly all offer theirs.
  explicit CodeArrays(std::function<std::size_t()> capacity) : capacity_(std::move(capacity)) {}

  // The bytes of `code`, kept: the array it was read from where it still offers it (shared with
  // the bytes read, not copied), which is what encoding it gives.
  SharedBytes keep(const raw::InstructionList& code) {
    if (const std::optional<SharedBytes> read = in_read(code)) return *read;
    if (!buffer_) {
      buffer_ = std::make_shared<ByteVector>();
      writer_.reserve(capacity_());
    }
    const std::size_t begin = writer_.size();
    if (const std::optional<Bytes> read = code.source()) {
      writer_.write_bytes(*read);
    } else {
      classfile::write_instructions(writer_, code);
    }
    return SharedBytes{buffer_, static_cast<std::uint32_t>(begin),
                       static_cast<std::uint32_t>(writer_.size() - begin)};
  }
  // Hands the bytes to the buffer the kept runs name, once every body is lifted.
  void finish() {
    if (buffer_) *buffer_ = std::move(writer_).take();
  }

 private:
  static std::optional<SharedBytes> in_read(const raw::InstructionList& code) {
    const std::optional<Bytes> read = code.source();
    const std::shared_ptr<const ByteVector>& owner = code.source_owner();
    if (!read || !owner) return std::nullopt;
    const std::optional<std::uint32_t> at = offset_within(*owner, *read, 0xFFFFFFFFu);
    if (!at) return std::nullopt;
    return SharedBytes{owner, *at, static_cast<std::uint32_t>(read->size())};
  }

  std::function<std::size_t()> capacity_;
  ByteWriter writer_;
  std::shared_ptr<ByteVector> buffer_;
};

// What the type annotations of a body's code name, gathered while its nested attributes are
// lifted: instructions by offset, which the items made there are anchored to, and the ends of
// local-variable ranges, which get labels as the debug tables' ranges do.
class AnnotationTargets {
 public:
  void add(const std::vector<raw::TypeAnnotationInfo>& annotations, LabelMap& labels) {
    seen_ = true;
    for (const raw::TypeAnnotationInfo& annotation : annotations) {
      std::visit(
          Overloaded{
              [&](const raw::TargetInfo::Offset& t) { instructions_.push_back(t.offset); },
              [&](const raw::TargetInfo::TypeArgument& t) { instructions_.push_back(t.offset); },
              [&](const raw::TargetInfo::Localvar& t) {
                for (const raw::TableInfo& e : t.table) {
                  const std::uint32_t end = std::uint32_t{e.start_pc} + e.length;
                  labels.mark(e.start_pc);
                  labels.mark(end);
                  ranges_.push_back(e.start_pc);
                  ranges_.push_back(end);
                }
              },
              [](const auto&) {},
          },
          annotation.target_info.value);
    }
  }

  // The anchors, once the ids are drawn; none when the body carries no type annotations.
  HeapOptional<CodeAnchors> finish(const LabelMap& labels) {
    if (!seen_) return std::nullopt;
    CodeAnchors anchors;
    unique(instructions_);
    // Beyond the numbers an item can hold, instructions go unanchored: their annotations are
    // dropped once the code changes.
    if (instructions_.size() > packed::kMaxAnchor) instructions_.resize(packed::kMaxAnchor);
    anchors.instructions = instructions_;
    unique(ranges_);
    anchors.range_labels.reserve(ranges_.size());
    for (const std::uint32_t offset : ranges_) {
      anchors.range_labels.push_back({offset, labels.find(offset)});
    }
    return anchors;
  }

 private:
  static void unique(std::vector<std::uint32_t>& offsets) {
    std::ranges::sort(offsets);
    offsets.erase(std::ranges::unique(offsets).begin(), offsets.end());
  }

  bool seen_ = false;
  std::vector<std::uint32_t> instructions_;
  std::vector<std::uint32_t> ranges_;
};

// Pass 3 over the debug tables and the other nested attributes of one body.
class NestedAttributes {
 public:
  NestedAttributes(CodeModel& model, TextTableBuilder& texts, LabelMap& labels)
      : model_(model), texts_(texts), labels_(labels) {}

  template <class Attribute>
  Result<void> lift(Attribute&& attribute) {
    NestedAttributeMarker marker = NestedAttributeMarker::Other;
    if (const auto* t = std::get_if<raw::LineNumberTableAttribute>(&attribute)) {
      for (const auto& e : t->line_number_table) line(e.start_pc, e.line_number);
      marker = NestedAttributeMarker::LineNumbers;
    } else if (const auto* t = std::get_if<raw::LocalVariableTableAttribute>(&attribute)) {
      for (const auto& e : t->local_variable_table) {
        QV_TRY(local(model_.local_variables, e.start_pc, e.length, e.name_index.get(),
                     e.descriptor_index.get(), e.index));
      }
      marker = NestedAttributeMarker::LocalVariables;
    } else if (const auto* t = std::get_if<raw::LocalVariableTypeTableAttribute>(&attribute)) {
      for (const auto& e : t->local_variable_type_table) {
        QV_TRY(local(model_.local_variable_types, e.start_pc, e.length, e.name_index.get(),
                     e.signature_index.get(), e.index));
      }
      marker = NestedAttributeMarker::LocalVariableTypes;
    } else if (const auto* u = std::get_if<raw::UnknownAttribute>(&attribute)) {
      marker = QV_TRY(lift_unknown(*u));
    } else if (std::holds_alternative<raw::StackMapTableAttribute>(attribute)) {
      marker = NestedAttributeMarker::StackMapTable;
    } else if (const auto* t =
                   std::get_if<raw::RuntimeVisibleTypeAnnotationsAttribute>(&attribute)) {
      targets_.add(t->annotations, labels_);
    } else if (const auto* t =
                   std::get_if<raw::RuntimeInvisibleTypeAnnotationsAttribute>(&attribute)) {
      targets_.add(t->annotations, labels_);
    }
    if (marker == NestedAttributeMarker::Other || marker == NestedAttributeMarker::StackMapTable) {
      model_.attributes.push_back(std::forward<Attribute>(attribute));
    }
    model_.nested_attribute_layout.push_back(static_cast<std::uint8_t>(marker));
    return {};
  }

  AnnotationTargets& annotation_targets() { return targets_; }

  // The debug entries hold label numbers until the ids are drawn; they take their ids then.
  void take_ids() {
    for (auto& e : model_.line_numbers.packed_for_writing()) {
      e.label = labels_.id_of(static_cast<std::uint32_t>(e.label));
    }
    for (LocalVariableList* list : {&model_.local_variables, &model_.local_variable_types}) {
      for (auto& e : list->packed_for_writing()) {
        e.start = labels_.id_of(static_cast<std::uint32_t>(e.start));
        e.end = labels_.id_of(static_cast<std::uint32_t>(e.end));
      }
    }
  }

 private:
  // An attribute the reader did not recognise may still carry a known name (the reader only
  // types the tables where they are expected).
  Result<NestedAttributeMarker> lift_unknown(const raw::UnknownAttribute& u) {
    const std::string_view name = u.name;
    if (name == "StackMap" || name == "StackMapTable") return NestedAttributeMarker::StackMapTable;
    if (name == "LineNumberTable") {
      for (const auto& e : QV_TRY(raw_debug_entries(u, 2))) line(e[0], e[1]);
      return NestedAttributeMarker::LineNumbers;
    }
    if (name == "LocalVariableTable" || name == "LocalVariableTypeTable") {
      const bool types = name == "LocalVariableTypeTable";
      auto& into = types ? model_.local_variable_types : model_.local_variables;
      for (const auto& e : QV_TRY(raw_debug_entries(u, 5))) {
        QV_TRY(local(into, e[0], e[1], e[2], e[3], e[4]));
      }
      return types ? NestedAttributeMarker::LocalVariableTypes
                   : NestedAttributeMarker::LocalVariables;
    }
    return NestedAttributeMarker::Other;
  }

 private:
  void line(std::uint16_t start_pc, std::uint16_t line_number) {
    model_.line_numbers.push_packed({labels_.mark(start_pc), kNoText, line_number});
  }

  Result<void> local(LocalVariableList& into, std::uint16_t start_pc, std::uint16_t length,
                     std::uint16_t name_index, std::uint16_t type_index, std::uint16_t index) {
    const std::uint32_t start = labels_.mark(start_pc);
    const std::uint32_t end = labels_.mark(std::uint32_t{start_pc} + length);
    const TextHandle name = QV_TRY(texts_.utf8(name_index));
    const TextHandle descriptor = QV_TRY(texts_.utf8(type_index));
    into.push_packed({start, end, kNoText, kNoText, name, descriptor, index}, texts_.table());
    return {};
  }

  CodeModel& model_;
  TextTableBuilder& texts_;
  LabelMap& labels_;
  AnnotationTargets targets_;
};

// Moves out of `from` when lifting takes the raw tree over, copies otherwise.
template <class Tree, class T>
decltype(auto) pass_on(T& from) {
  if constexpr (std::is_const_v<std::remove_reference_t<Tree>>) {
    return static_cast<const T&>(from);
  } else {
    return std::move(from);
  }
}

// A raw attribute list as the model's vector, its attributes moved or copied as pass_on does.
template <class Tree, class List>
std::vector<raw::AttributeInfo> pass_on_list(List& from) {
  if constexpr (std::is_const_v<std::remove_reference_t<Tree>>) {
    return {from.begin(), from.end()};
  } else {
    return {std::make_move_iterator(from.begin()), std::make_move_iterator(from.end())};
  }
}

// The handler and debug lists of a body, each sized once from the tables the reader typed.
void start_lists(const raw::CodeAttribute& code, CodeModel& model) {
  model.exception_handlers.reserve(code.exception_table.size());
  std::size_t lines = 0;
  std::size_t locals = 0;
  std::size_t types = 0;
  for (const raw::AttributeInfo& attribute : code.attributes) {
    if (const auto* t = std::get_if<raw::LineNumberTableAttribute>(&attribute)) {
      lines += t->line_number_table.size();
    } else if (const auto* t = std::get_if<raw::LocalVariableTableAttribute>(&attribute)) {
      locals += t->local_variable_table.size();
    } else if (const auto* t = std::get_if<raw::LocalVariableTypeTableAttribute>(&attribute)) {
      types += t->local_variable_type_table.size();
    }
  }
  model.line_numbers.reserve(lines);
  model.local_variables.reserve(locals);
  model.local_variable_types.reserve(types);
}

// One Code attribute into `model`, a new CodeModel (lifted in place: a body is large to move);
// `Code` is a const or movable raw::CodeAttribute.
// Packs a body's instructions, and says whether the list still encodes to the bytes read (given
// whether it may). With kAnchored, each item takes the anchor its offset has; apart, so that the
// bodies without (nearly all) pay nothing per instruction for it.
template <bool kAnchored>
Result<bool> place_items(ItemPacker& items, const raw::InstructionList& insns, bool keeps_code) {
  std::uint64_t written_at = 0;
  for (const raw::Instruction& raw_insn : insns) {
    QV_TRY(items.item(raw_insn, keeps_code));
    if constexpr (kAnchored) items.anchor(items.placed().offset);
    keeps_code = items.kept_form() && items.placed().offset == written_at;
    written_at += items.placed().length;
  }
  return keeps_code;
}

template <class Code>
Result<void> lift_body(Code&& code, const ConstantPoolBuilder& pool, TextTableBuilder& texts,
                       CodeArrays& arrays, LabelMap& labels, CodeModel& model) {
  // A raw tree may claim a code length its instructions do not cover; the table spans no more
  // than the code itself, so empty bodies cost nothing whatever length they claim.
  std::uint64_t span = 0;
  // Read through a const view, so that a tree taken over still offers its code array as read.
  const raw::InstructionList& insns = std::as_const(code.code);
  if (!insns.empty()) {
    const Placement last = placement(insns.back());
    span = last.offset + last.length;
  }
  labels.reset(static_cast<std::uint32_t>(std::min<std::uint64_t>(code.code_length, span)));

  label_branch_targets(code, labels);
  for (const raw::ExceptionHandler& h : code.exception_table) {
    labels.mark(h.start_pc);
    labels.mark(h.end_pc);
    labels.mark(h.handler_pc);
  }

  NestedAttributes nested(model, texts, labels);
  model.nested_attribute_layout.reserve(code.attributes.size());
  start_lists(code, model);
  Result<void> nested_lifted = [&]() -> Result<void> {
    for (auto& attribute : code.attributes) QV_TRY(nested.lift(pass_on<Code>(attribute)));
    return {};
  }();
  // Drawn even when lifting fails, so that it uses up one id for each label it made.
  labels.take_ids();
  QV_TRY(std::move(nested_lifted));
  nested.take_ids();
  HeapOptional<CodeAnchors> anchors = nested.annotation_targets().finish(labels);

  // Every label the list places was made by now.
  const std::size_t room = insns.size() + labels.size();
  model.instructions = CodeList::with_texts(texts.table(), room);
  CodeStorage& storage = model.instructions.storage_for_writing();
  storage.items.resize(room);
  ItemPacker items(storage, pool, texts, labels);
  bool keeps_code = span <= kMaxCodeLength;
  if (anchors) {
    items.anchor_at({anchors->instructions.begin(), anchors->instructions.end()});
    keeps_code = QV_TRY(place_items<true>(items, insns, keeps_code));
  } else {
    keeps_code = QV_TRY(place_items<false>(items, insns, keeps_code));
  }
  if (const std::uint64_t id = labels.find(code.code_length)) items.label(id);
  items.finish();

  for (const raw::ExceptionHandler& h : code.exception_table) {
    TextHandle catch_type = kNoText;
    if (h.catch_type.get() != 0) catch_type = QV_TRY(texts.class_name(h.catch_type.get()));
    model.exception_handlers.push_packed(
        {labels.find(h.start_pc), labels.find(h.end_pc), labels.find(h.handler_pc), kNoText,
         kNoText, kNoText, catch_type},
        texts.table());
  }

  model.max_stack = code.max_stack;
  model.max_locals = code.max_locals;
  SharedBytes kept;
  std::vector<std::uint32_t> offsets;
  if (keeps_code && !insns.empty()) {
    kept = arrays.keep(insns);
  } else if (std::ranges::find(model.nested_attribute_layout,
                               static_cast<std::uint8_t>(NestedAttributeMarker::StackMapTable)) !=
             model.nested_attribute_layout.end()) {
    offsets = item_offsets(insns, labels, code.code_length, items.count());
  }
  model.original_shape = OriginalCodeShape{model.instructions, model.exception_handlers,
                                           std::move(offsets), std::move(kept), std::move(anchors)};
  return {};
}

template <class Field>
Result<void> lift_field(Field&& field, TextTableBuilder& texts, FieldModel& out) {
  out.name = QV_TRY(texts.string(texts.utf8(field.name_index)));
  out.descriptor = QV_TRY(texts.string(texts.utf8(field.descriptor_index)));
  out.attributes = pass_on_list<Field>(field.attributes);
  out.access_flags = field.access_flags;
  out.read_slots = {field.name_index, field.descriptor_index};
  return {};
}

template <class Method>
Result<void> lift_method(Method&& method, const ConstantPoolBuilder& pool, TextTableBuilder& texts,
                         CodeArrays& arrays, LabelMap& labels, MethodModel& out) {
  out.attribute_layout.reserve(method.attributes.size());
  // Sized once: a kept attribute is large, and growing by doubling would leave slots unused.
  std::size_t kept = 0;
  for (const raw::AttributeInfo& attribute : method.attributes) {
    if (!std::holds_alternative<raw::CodeAttribute>(attribute)) ++kept;
  }
  out.attributes.reserve(kept);
  for (auto& attribute : method.attributes) {
    if (auto* code = std::get_if<raw::CodeAttribute>(&attribute)) {
      // A later Code attribute replaces the body of an earlier one.
      QV_TRY(lift_body(pass_on<Method>(*code), pool, texts, arrays, labels, out.code.emplace()));
      out.attribute_layout.push_back(kCodeMarker);
    } else {
      out.attributes.push_back(pass_on<Method>(attribute));
      out.attribute_layout.push_back(kAttributeMarker);
    }
  }
  out.name = QV_TRY(texts.string(texts.utf8(method.name_index)));
  out.descriptor = QV_TRY(texts.string(texts.utf8(method.descriptor_index)));
  out.access_flags = method.access_flags;
  out.read_slots = {method.name_index, method.descriptor_index};
  return {};
}

// The bytes the class's code arrays take at most.
std::size_t code_bytes(const raw::ClassFile& class_file) {
  std::size_t total = 0;
  for (const raw::MethodInfo& method : class_file.methods) {
    for (const raw::AttributeInfo& attribute : method.attributes) {
      if (const auto* code = std::get_if<raw::CodeAttribute>(&attribute)) {
        total += std::min<std::size_t>(code->code_length, kMaxCodeLength);
      }
    }
  }
  return total;
}

// The whole class; `Tree` is a const raw::ClassFile (copied from) or one lifting takes over.
template <class Tree>
Result<ClassModel> lift_class(Tree&& class_file) {
  ClassModel model;
  model.constant_pool = ConstantPoolBuilder::from_pool(pass_on<Tree>(class_file.constant_pool));
  const ConstantPoolBuilder& pool = model.constant_pool;
  TextTableBuilder texts(pool);
  model.name = QV_TRY(texts.string(texts.class_name(class_file.this_class)));
  if (class_file.super_class != 0) {
    model.super_name = QV_TRY(texts.string(texts.class_name(class_file.super_class)));
  }
  model.read_slots = {class_file.this_class, class_file.super_class};
  model.interfaces.reserve(class_file.interfaces.size());
  for (std::uint16_t index : class_file.interfaces) {
    model.interfaces.push_back(QV_TRY(texts.string(texts.class_name(index))));
  }
  model.fields.reserve(class_file.fields.size());
  for (auto& field : class_file.fields) {
    QV_TRY(lift_field(pass_on<Tree>(field), texts, model.fields.emplace_back()));
  }
  model.methods.reserve(class_file.methods.size());
  CodeArrays arrays([&class_file] { return code_bytes(class_file); });
  LabelMap labels;
  for (auto& method : class_file.methods) {
    // Lifted in place, as bodies are: a method is large to move.
    QV_TRY(lift_method(pass_on<Tree>(method), pool, texts, arrays, labels,
                       model.methods.emplace_back()));
  }
  arrays.finish();
  model.attributes = pass_on_list<Tree>(class_file.attributes);
  model.version = {class_file.major_version, class_file.minor_version};
  model.access_flags = class_file.access_flags;
  model.texts.table = texts.finish();
  return model;
}

}  // namespace

void LabelMap::reset(std::uint32_t code_length) {
  for (std::uint32_t offset : touched_) near_[offset] = 0;
  touched_.clear();
  far_.clear();
  limit_ = std::min(code_length, kMaxNearOffset) + 1;
  if (near_.size() < limit_) near_.resize(limit_, 0);
  count_ = 0;
  first_id_ = 0;
}

std::uint32_t LabelMap::number_far(std::uint32_t offset) const {
  const auto it = far_.find(offset);
  return it == far_.end() ? 0 : it->second;
}

std::uint32_t LabelMap::mark(std::uint32_t offset) {
  const bool near = offset < limit_;
  std::uint32_t& number = near ? near_[offset] : far_[offset];
  if (number == 0) {
    number = ++count_;
    if (near) touched_.push_back(offset);
  }
  return number;
}

void LabelMap::take_ids() {
  if (count_ != 0) first_id_ = take_label_ids(count_);
}

Result<Label> LabelMap::target_label(std::int64_t offset) const {
  if (offset < 0) return invalid_model("branch target offset is negative");
  const std::uint64_t id = find(static_cast<std::uint32_t>(offset));
  // Pass 1 labelled every target, so a miss means the instruction was not one it knows.
  if (id == 0) return invalid_model("branch target has no label");
  return label_of(id);
}

Result<CodeModel> lift_code_model(const raw::CodeAttribute& code, const ConstantPoolBuilder& pool) {
  TextTableBuilder texts(pool);
  CodeArrays arrays([&code] { return std::size_t{code.code_length}; });
  LabelMap labels;
  CodeModel model;
  QV_TRY(lift_body(code, pool, texts, arrays, labels, model));
  arrays.finish();
  return model;
}

Result<ClassModel> ClassModel::from_classfile(const raw::ClassFile& class_file) {
  return lift_class(class_file);
}

Result<ClassModel> ClassModel::from_bytes(Bytes bytes) {
  raw::ClassFile class_file = QV_TRY(classfile::read_class(bytes));
  // The tree is dropped after lifting: its pool and attributes move into the model.
  ClassModel model = QV_TRY(lift_class(std::move(class_file)));
  model.original_byte_len = bytes.size();
  return model;
}

}  // namespace quorvane::engine::model
