// Code lowering: one body's labels and items back into a Code attribute.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "engine/base/counts.hpp"
#include "engine/base/limits.hpp"
#include "engine/base/overloaded.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/lower/copy_through.hpp"
#include "engine/lower/lower.hpp"
#include "engine/lower/type_annotations.hpp"
#include "engine/model/attribute_pool.hpp"
#include "engine/model/error.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::lower {

namespace {

using raw::AttributeInfo;

constexpr int kMaxLayoutPasses = 8;

bool is_stack_map(const AttributeInfo& attribute) {
  if (std::holds_alternative<raw::StackMapTableAttribute>(attribute)) return true;
  const auto* unknown = std::get_if<raw::UnknownAttribute>(&attribute);
  return unknown != nullptr && (unknown->name == "StackMapTable" || unknown->name == "StackMap");
}

Failure stale(const AttributeInfo& stack_map) {
  return model::invalid_model(fmt::format(
      "code-shape edit would stale {}; Phase 4 recomputation is required", stack_map.name()));
}

// Equal lists compare without a look at an item while the list still shares the lifted storage.
bool shape_unchanged(const model::CodeModel& code) {
  const model::OriginalCodeShape& shape = *code.original_shape;
  return code.instructions == shape.instructions &&
         code.exception_handlers == shape.exception_handlers;
}

// A changed body cannot keep the frames it was lifted with.
Result<void> check_stale_frames(const model::CodeModel& code, bool unchanged) {
  if (unchanged) return {};
  const auto stack_map = std::ranges::find_if(code.attributes, is_stack_map);
  if (stack_map != code.attributes.end()) return stale(*stack_map);
  return {};
}

// What the passes after the first need of an item's size: fixed sizes as measured, the kinds
// that depend on the layout marked. A branch once narrowed is marked apart: it may widen again
// but never narrow twice, so the passes cannot oscillate.
constexpr std::uint8_t kSizeOfNarrowedBranch = 0xFD;
constexpr std::uint8_t kSizeOfBranch = 0xFE;
constexpr std::uint8_t kSizeOfSwitch = 0xFF;

std::uint32_t clamp_offset(std::uint64_t offset) {
  // Past the 16-bit range the code is refused anyway; clamping keeps the arithmetic in range.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xFFFFFFFFu));
}

struct Measured {
  std::vector<std::uint8_t> sizes;
  std::uint64_t length = 0;
};

// An invokedynamic or dynamic-constant ldc item naming a bootstrap method past the class's is
// refused, unless the pool holds its entry as it was read: a class read with such an entry is
// written back as read. So is one naming a bootstrap method that took its index after the
// method's items were bound to the class (a cut dropped the one they named).
Result<void> check_bootstrap_index(const model::ItemView& item, const BootstrapCheck& check,
                                   const model::ConstantPoolBuilder& pool) {
  const std::optional<model::BootstrapUse> used = model::bootstrap_use(item);
  if (!used) [[likely]]
    return {};
  const std::uint16_t index = used->index;
  const model::BootstrapFault fault =
      model::bootstrap_fault(check.table, check.moved, index, check.method.code_binding.cuts);
  if (fault == model::BootstrapFault::None) return {};
  if (fault == model::BootstrapFault::PastTable) {
    const std::optional<std::uint16_t> held =
        item.tag() == model::CodeItemTag::InvokeDynamic
            ? pool.find_invoke_dynamic(index, item.name(), item.descriptor())
            : pool.find_dynamic(index, item.name(), item.descriptor());
    if (held && pool.holds_as_read(*held)) return {};
  }
  return model::bootstrap_refused(fault, used->where(check.method), index, check.table);
}

// The first pass, every branch short: offsets of items and labels, fixed sizes, and the ldc
// constants entered into the pool in item order.
Result<Measured> measure_first(const model::CodeList& items, CodeLayout& layout,
                               model::ConstantPoolBuilder& pool, const BootstrapCheck* bootstraps) {
  Measured m;
  m.sizes.resize(items.size());
  std::uint64_t offset = 0;
  std::size_t label = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const model::ItemView item = items.view(i);
    if (item.is_label()) {
      layout.label_offsets[label++] = clamp_offset(offset);
      continue;
    }
    const model::CodeItemTag tag = item.tag();
    const raw::InsnShape raw_shape =
        tag == model::CodeItemTag::Raw ? item.raw_shape() : raw::InsnShape::Simple;
    // What each item writes for its opcode is fixed by its kind: any other opcode would come
    // out as other instructions, or unreadable.
    if (!model::item_takes_opcode(tag, item.opcode(), raw_shape)) {
      return fail_numeric(EngineErrorKind::InvalidOpcode, 0, item.opcode());
    }
    if (bootstraps != nullptr) QV_TRY(check_bootstrap_index(item, *bootstraps, pool));
    const std::uint32_t size =
        QV_TRY(instruction_size(i, item, offset, pool, layout.branch_forms, layout.ldc_indexes));
    const bool is_switch =
        tag == model::CodeItemTag::LookupSwitch || tag == model::CodeItemTag::TableSwitch ||
        raw_shape == raw::InsnShape::LookupSwitch || raw_shape == raw::InsnShape::TableSwitch;
    m.sizes[i] = tag == model::CodeItemTag::Branch ? kSizeOfBranch
                 : is_switch                       ? kSizeOfSwitch
                                                   : static_cast<std::uint8_t>(size);
    layout.item_offsets[i] = clamp_offset(offset);
    offset += size;
  }
  m.length = offset;
  return m;
}

std::uint8_t needed_form(std::uint8_t opcode, std::int64_t distance) {
  if (distance >= -32768 && distance <= 32767) return kBranchShort;
  return raw::opcode_kind(opcode) == raw::OpcodeKind::Jump ? kBranchWide : kBranchInverted;
}

// One decision pass, which also measures the code anew: gives every branch the form its
// distance needs; true if any changed. A label behind the branch has already been measured in
// this pass; one ahead is judged from the last pass, which measured the forms it ended with.
// So a pass that changes nothing has judged every branch by the layout it writes.
//
// A branch can be widened needlessly: widening one branch can shrink a switch's padding further
// on and bring a target back within reach. Such a branch narrows again, once.
Result<bool> decide_branch_forms(const model::CodeList& items, CodeLayout& layout,
                                 model::ConstantPoolBuilder& pool, Measured& m) {
  bool changed = false;
  std::uint64_t offset = 0;
  std::size_t label = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const model::ItemView item = items.view(i);
    if (item.is_label()) {
      layout.label_offsets[label++] = clamp_offset(offset);
      continue;
    }
    std::uint32_t size = m.sizes[i];
    if (size == kSizeOfBranch || size == kSizeOfNarrowedBranch) {
      const auto target = layout.labels.find(item.id());
      if (!target) return model::invalid_model("branch target label not present");
      const std::int64_t to = layout.label_offsets[*target];
      const std::int64_t distance =
          *target < label ? to - static_cast<std::int64_t>(offset) : to - layout.item_offsets[i];
      const std::uint8_t form = needed_form(item.opcode(), distance);
      std::uint8_t& current = layout.branch_forms[i];
      if (form > current || (form < current && size == kSizeOfBranch)) {
        if (form < current) m.sizes[i] = kSizeOfNarrowedBranch;
        current = form;
        changed = true;
      }
      size = kBranchFormLengths[current];
    } else if (size == kSizeOfSwitch) {
      size =
          QV_TRY(instruction_size(i, item, offset, pool, layout.branch_forms, layout.ldc_indexes));
    }
    layout.item_offsets[i] = clamp_offset(offset);
    offset += size;
  }
  m.length = offset;
  return changed;
}

// ---------------------------------------------------------------------------------------------
// Carried stack maps of an unchanged body whose encoding moved.

// Old instruction starts to new ones; both ascend with the items.
class OffsetMap {
 public:
  OffsetMap(const model::CodeList& items, std::span<const std::uint32_t> old_offsets,
            const CodeLayout& layout) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items.view(i).is_label()) continue;
      old_.push_back(old_offsets[i]);
      new_.push_back(layout.item_offsets[i]);
    }
  }
  std::optional<std::uint32_t> find(std::uint32_t old_offset) const {
    const auto it = std::ranges::lower_bound(old_, old_offset);
    if (it == old_.end() || *it != old_offset) return std::nullopt;
    return new_[static_cast<std::size_t>(it - old_.begin())];
  }

 private:
  std::vector<std::uint32_t> old_;
  std::vector<std::uint32_t> new_;
};

bool offsets_moved(const model::CodeList& items, std::span<const std::uint32_t> old_offsets,
                   const CodeLayout& layout) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items.view(i).is_label() && old_offsets[i] != layout.item_offsets[i]) return true;
  }
  return false;
}

bool translate_type(raw::VerificationTypeInfo& type, const OffsetMap& map) {
  auto* uninitialized = std::get_if<raw::vtype::Uninitialized>(&type);
  if (uninitialized == nullptr) return true;
  const auto moved = map.find(uninitialized->offset);
  if (!moved) return false;
  uninitialized->offset = static_cast<std::uint16_t>(*moved);
  return true;
}

bool translate_types(std::vector<raw::VerificationTypeInfo>& types, const OffsetMap& map) {
  return std::ranges::all_of(types, [&map](auto& type) { return translate_type(type, map); });
}

// Rewrites one frame for its new offset delta, taking the extended form where the short one
// no longer holds it.
void set_delta(raw::StackMapFrameInfo& frame, std::uint16_t delta) {
  namespace f = raw::frame;
  if (auto* same = std::get_if<f::Same>(&frame)) {
    if (delta <= f::Same::kTypes.last) {
      same->frame_type = static_cast<std::uint8_t>(delta);
    } else {
      frame = f::SameExtended{.offset_delta = delta};
    }
    return;
  }
  if (auto* one = std::get_if<f::SameLocals1StackItem>(&frame)) {
    constexpr f::TypeRange kTypes = f::SameLocals1StackItem::kTypes;
    if (delta <= kTypes.last - kTypes.first) {
      one->frame_type = static_cast<std::uint8_t>(kTypes.first + delta);
    } else {
      frame = f::SameLocals1StackItemExtended{.offset_delta = delta, .stack = one->stack};
    }
    return;
  }
  std::visit(Overloaded{[](f::Same&) {}, [](f::SameLocals1StackItem&) {},
                        [delta](auto& other) { other.offset_delta = delta; }},
             static_cast<raw::StackMapFrameInfoVariant&>(frame));
}

bool translate_frame_types(raw::StackMapFrameInfo& frame, const OffsetMap& map) {
  namespace f = raw::frame;
  return std::visit(
      Overloaded{[](f::Same&) { return true; }, [](f::Chop&) { return true; },
                 [](f::SameExtended&) { return true; },
                 [&](f::SameLocals1StackItem& v) { return translate_type(v.stack, map); },
                 [&](f::SameLocals1StackItemExtended& v) { return translate_type(v.stack, map); },
                 [&](f::Append& v) { return translate_types(v.locals, map); },
                 [&](f::Full& v) {
                   return translate_types(v.locals, map) && translate_types(v.stack, map);
                 }},
      static_cast<raw::StackMapFrameInfoVariant&>(frame));
}

// Moves every frame and every uninitialized type to the new offsets; false where one does not
// stand at an old instruction start.
bool translate_stack_map(raw::StackMapTableAttribute& table, const OffsetMap& map) {
  std::int64_t old_previous = -1;
  std::int64_t new_previous = -1;
  for (raw::StackMapFrameInfo& frame : table.entries) {
    const std::int64_t old_offset = old_previous + frame.offset_delta() + 1;
    if (old_offset > 0xFFFF) return false;
    const auto new_offset = map.find(static_cast<std::uint32_t>(old_offset));
    if (!new_offset) return false;
    set_delta(frame, static_cast<std::uint16_t>(*new_offset - new_previous - 1));
    if (!translate_frame_types(frame, map)) return false;
    old_previous = old_offset;
    new_previous = *new_offset;
  }
  return true;
}

// The body's own nested attributes as lowering writes them, where it changes any: each by its
// index, the built attribute that replaces it, or none.
class CarriedChanges {
 public:
  explicit CarriedChanges(std::size_t count) : count_(count) {}

  void replace(std::size_t i, AttributeInfo attribute, LoweredCode& out) {
    place(i) = LoweredCode::kBuilt | static_cast<std::uint32_t>(out.built.size());
    out.built.push_back(std::move(attribute));
  }
  void drop(std::size_t i) { place(i) = kDropped; }
  // What LoweredCode::order holds for carried attribute `i`; nullopt when it is left out.
  std::optional<std::uint32_t> order_of(std::size_t i) const {
    if (places_.empty()) return static_cast<std::uint32_t>(i);
    if (places_[i] == kDropped) return std::nullopt;
    return places_[i];
  }

 private:
  static constexpr std::uint32_t kDropped = 0xFFFFFFFFu;

  std::uint32_t& place(std::size_t i) {
    if (places_.empty()) {
      places_.resize(count_);
      for (std::size_t at = 0; at < count_; ++at) places_[at] = static_cast<std::uint32_t>(at);
    }
    return places_[i];
  }

  std::size_t count_;
  std::vector<std::uint32_t> places_;  // empty while nothing changes
};

// Moves the stack maps to the new offsets where an unchanged body was encoded differently from
// how it was read.
Result<void> move_stack_maps(const model::CodeModel& code, bool unchanged, const CodeLayout& layout,
                             model::FrameComputationMode mode, CarriedChanges& changes,
                             LoweredCode& out) {
  const std::vector<AttributeInfo>& attributes = code.attributes;
  if (mode != model::FrameComputationMode::Preserve || !unchanged) return {};
  // A conditional in its long form makes the instruction after its goto_w a branch target,
  // which no carried frame describes: frames can move, but none can be added.
  if (std::ranges::find(layout.branch_forms, kBranchInverted) != layout.branch_forms.end()) {
    const auto stack_map = std::ranges::find_if(attributes, is_stack_map);
    if (stack_map != attributes.end()) return stale(*stack_map);
  }
  if (std::ranges::none_of(attributes, is_stack_map)) return {};
  const std::vector<std::uint32_t> old_offsets = code.original_shape->item_offsets();
  if (old_offsets.size() != code.instructions.size()) return {};
  if (!offsets_moved(code.instructions, old_offsets, layout)) return {};
  const OffsetMap map(code.instructions, old_offsets, layout);
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (!is_stack_map(attributes[i])) continue;
    const auto* table = std::get_if<raw::StackMapTableAttribute>(&attributes[i]);
    if (table == nullptr) return stale(attributes[i]);
    raw::StackMapTableAttribute moved = *table;
    if (!translate_stack_map(moved, map)) return stale(attributes[i]);
    changes.replace(i, std::move(moved), out);
  }
  return {};
}

// Moves the type annotations of the body's code to where what they name now stands, leaving
// out those whose target is gone, and an attribute left without any.
void move_type_annotations(const model::CodeModel& code, const CodeLayout& layout, bool copied,
                           const DeadCode& dead, CarriedChanges& changes, LoweredCode& out) {
  const auto places = AnnotationPlaces::find(code, layout, copied, dead);
  if (!places) return;
  for (std::size_t i = 0; i < code.attributes.size(); ++i) {
    std::visit(
        [&]<class Attribute>(const Attribute& attribute) {
          if constexpr (std::is_same_v<Attribute, raw::RuntimeVisibleTypeAnnotationsAttribute> ||
                        std::is_same_v<Attribute, raw::RuntimeInvisibleTypeAnnotationsAttribute>) {
            std::optional<std::vector<raw::TypeAnnotationInfo>> moved =
                places->move(attribute.annotations);
            if (!moved) return;
            if (moved->empty()) return changes.drop(i);
            Attribute changed{attribute.attribute_name_index, attribute.attribute_length,
                              std::move(*moved)};
            changes.replace(i, std::move(changed), out);
          }
        },
        static_cast<const raw::AttributeInfoVariant&>(code.attributes[i]));
  }
}

// ---------------------------------------------------------------------------------------------
// Tables.

Result<std::uint32_t> offset_of(const CodeLayout& layout, std::uint64_t label,
                                const char* missing) {
  const auto offset = layout.label_offset(label);
  if (!offset) return model::invalid_model(missing);
  return *offset;
}

// The Utf8 of a list's text; one read from the pool goes back to its slot when it can.
Result<std::uint16_t> add_text(model::ConstantPoolBuilder& pool, const model::ListTexts& texts,
                               model::TextHandle handle) {
  const model::TextTable* shared = texts.shared();
  if (model::is_own_text(handle) || shared == nullptr) return pool.add_utf8(texts.text(handle));
  return pool.add_utf8_read_from(shared->text(handle), shared->lineage(), shared->slot(handle));
}

Result<raw::List<raw::ExceptionHandler>> lower_handlers(const model::CodeModel& code,
                                                        const CodeLayout& layout,
                                                        model::ConstantPoolBuilder& pool) {
  const model::HandlerList& handlers = code.exception_handlers;
  raw::List<raw::ExceptionHandler> table;
  table.reserve(handlers.size());
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    const model::HandlerKind::Packed& h = handlers.packed(i);
    const std::uint32_t start = QV_TRY(offset_of(layout, h.start, "exception start label missing"));
    const std::uint32_t end = QV_TRY(offset_of(layout, h.end, "exception end label missing"));
    const std::uint32_t handler =
        QV_TRY(offset_of(layout, h.handler, "exception handler label missing"));
    std::uint16_t catch_type = 0;
    if (h.catch_type != model::kNoText) {
      // add_class: the name's Utf8, then the Class naming it.
      const std::uint16_t name = QV_TRY(add_text(pool, handlers.texts(), h.catch_type));
      catch_type = QV_TRY(pool.add_entry(raw::cp::Class{name}));
    }
    table.push_back({static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end),
                     static_cast<std::uint16_t>(handler), ClassIndex{catch_type}});
  }
  return table;
}

struct DebugTables {
  std::optional<AttributeInfo> line_numbers;
  std::optional<AttributeInfo> local_variables;
  std::optional<AttributeInfo> local_variable_types;
};

// The texts of one local-variable table's failures.
struct LocalTexts {
  const char* start_missing;
  const char* end_missing;
  const char* end_before_start;
};

// A LocalVariableTable or a LocalVariableTypeTable: their entries are laid out alike.
template <class Table, auto kEntries>
Result<AttributeInfo> lower_local_table(const model::LocalVariableList& entries,
                                        std::string_view name, std::uint16_t* name_slot,
                                        const LocalTexts& texts, const CodeLayout& layout,
                                        model::ConstantPoolBuilder& pool) {
  Table table;
  auto& out = table.*kEntries;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const model::LocalVariableKind::Packed& e = entries.packed(i);
    const std::uint32_t start = QV_TRY(offset_of(layout, e.start, texts.start_missing));
    const std::uint32_t end = QV_TRY(offset_of(layout, e.end, texts.end_missing));
    if (end < start) return model::invalid_model(texts.end_before_start);
    const std::uint16_t entry_name = QV_TRY(add_text(pool, entries.texts(), e.name));
    const std::uint16_t descriptor = QV_TRY(add_text(pool, entries.texts(), e.descriptor));
    out.push_back({static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end - start),
                   Utf8Index{entry_name}, Utf8Index{descriptor}, e.index});
  }
  table.attribute_name_index = Utf8Index{QV_TRY(add_attribute_name(pool, name, name_slot))};
  table.attribute_length = 2;
  return AttributeInfo{std::move(table)};
}

Result<DebugTables> lower_debug_tables(const model::CodeModel& code, const CodeLayout& layout,
                                       AttributeNameSlots* names,
                                       model::ConstantPoolBuilder& pool) {
  DebugTables tables;
  if (!code.line_numbers.empty()) {
    raw::LineNumberTableAttribute table;
    table.line_number_table.reserve(code.line_numbers.size());
    for (std::size_t i = 0; i < code.line_numbers.size(); ++i) {
      const model::LineNumberKind::Packed& e = code.line_numbers.packed(i);
      const std::uint32_t pc = QV_TRY(offset_of(layout, e.label, "line number label missing"));
      table.line_number_table.push_back({static_cast<std::uint16_t>(pc), e.line_number});
    }
    table.attribute_name_index = Utf8Index{QV_TRY(add_attribute_name(
        pool, "LineNumberTable", names != nullptr ? &names->line_numbers : nullptr))};
    table.attribute_length = 2;
    tables.line_numbers = AttributeInfo{std::move(table)};
  }
  if (!code.local_variables.empty()) {
    static constexpr LocalTexts kTexts{"local variable start label missing",
                                       "local variable end label missing",
                                       "local variable end precedes start"};
    tables.local_variables =
        QV_TRY((lower_local_table<raw::LocalVariableTableAttribute,
                                  &raw::LocalVariableTableAttribute::local_variable_table>(
            code.local_variables, "LocalVariableTable",
            names != nullptr ? &names->local_variables : nullptr, kTexts, layout, pool)));
  }
  if (!code.local_variable_types.empty()) {
    static constexpr LocalTexts kTexts{"local variable type start label missing",
                                       "local variable type end label missing",
                                       "local variable type end precedes start"};
    tables.local_variable_types =
        QV_TRY((lower_local_table<raw::LocalVariableTypeTableAttribute,
                                  &raw::LocalVariableTypeTableAttribute::local_variable_type_table>(
            code.local_variable_types, "LocalVariableTypeTable",
            names != nullptr ? &names->local_variable_types : nullptr, kTexts, layout, pool)));
  }
  return tables;
}

// The slots the local-variable tables name: the JVM refuses a table entry past max_locals, and
// the simulation alone can come out lower (a variable stored only in code no path reaches).
std::uint16_t local_table_extent(const model::CodeModel& code) {
  std::uint32_t extent = 0;
  for (const auto* table : {&code.local_variables, &code.local_variable_types}) {
    for (std::size_t i = 0; i < table->size(); ++i) {
      const model::LocalVariableKind::Packed& e = table->packed(i);
      const std::string_view descriptor = table->text(e.descriptor);
      const bool wide = descriptor == "J" || descriptor == "D";
      extent = std::max<std::uint32_t>(extent, e.index + (wide ? 2u : 1u));
    }
  }
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(extent, 0xFFFF));
}

// The nested attributes in their recorded order, then whatever no marker placed. The carried
// ones are the model's, or what `changes` puts in their place; a recomputed stack map is
// `out.stack_map`.
void order_nested(const model::CodeModel& code, const CarriedChanges& changes, DebugTables tables,
                  model::FrameComputationMode mode, LoweredCode& out) {
  const bool recompute = mode == model::FrameComputationMode::Recompute;
  const std::vector<AttributeInfo>& carried = code.attributes;
  out.order.reserve(carried.size() + 4);
  out.built.reserve(out.built.size() + tables.line_numbers.has_value() +
                    tables.local_variables.has_value() + tables.local_variable_types.has_value());
  std::size_t cursor = 0;
  auto carry = [&](std::size_t i) {
    if (const auto at = changes.order_of(i)) out.order.push_back(*at);
  };
  auto place = [&out](std::optional<AttributeInfo>& built) {
    if (built) {
      out.order.push_back(LoweredCode::kBuilt | static_cast<std::uint32_t>(out.built.size()));
      out.built.push_back(std::move(*built));
      built.reset();
    }
  };
  bool stack_map = out.stack_map.has_value();
  auto place_stack_map = [&] {
    if (stack_map) out.order.push_back(LoweredCode::kStackMap);
    stack_map = false;
  };
  for (const std::uint8_t marker : code.nested_attribute_layout) {
    switch (static_cast<model::NestedAttributeMarker>(marker)) {
      case model::NestedAttributeMarker::LineNumbers:
        place(tables.line_numbers);
        break;
      case model::NestedAttributeMarker::LocalVariables:
        place(tables.local_variables);
        break;
      case model::NestedAttributeMarker::LocalVariableTypes:
        place(tables.local_variable_types);
        break;
      case model::NestedAttributeMarker::StackMapTable:
        if (recompute) {
          place_stack_map();
          break;
        }
        [[fallthrough]];
      case model::NestedAttributeMarker::Other:
        if (recompute) {
          while (cursor < carried.size() && is_stack_map(carried[cursor])) ++cursor;
        }
        if (cursor < carried.size()) carry(cursor++);
        break;
      default:
        break;
    }
  }
  for (; cursor < carried.size(); ++cursor) {
    if (recompute && is_stack_map(carried[cursor])) continue;
    carry(cursor);
  }
  place(tables.line_numbers);
  place(tables.local_variables);
  place(tables.local_variable_types);
  place_stack_map();
}

}  // namespace

Result<std::uint16_t> add_attribute_name(model::ConstantPoolBuilder& pool, std::string_view name,
                                         std::uint16_t* known) {
  if (known == nullptr) return pool.add_utf8(name);
  if (*known == 0) *known = QV_TRY(pool.add_utf8(name));
  return *known;
}

Result<CodeLayout> layout_code(const model::CodeList& items, model::ConstantPoolBuilder& pool,
                               const BootstrapCheck* bootstraps) {
  CodeLayout layout;
  layout.labels = QV_TRY(PlacedLabels::build(items));
  layout.branch_forms.assign(items.size(), kBranchShort);
  layout.item_offsets.assign(items.size(), kNoOffset);
  layout.ldc_indexes.assign(items.size(), 0);
  layout.label_offsets.assign(layout.labels.size(), 0);
  Measured measured = QV_TRY(measure_first(items, layout, pool, bootstraps));
  for (int pass = 1;; ++pass) {
    const bool changed = QV_TRY(decide_branch_forms(items, layout, pool, measured));
    if (!changed) break;
    if (pass == kMaxLayoutPasses) {
      return model::invalid_model(
          fmt::format("branch layout did not settle after {} passes", kMaxLayoutPasses));
    }
  }
  if (measured.length > kMaxCodeLength) {
    return model::invalid_model(fmt::format("code length exceeds {} bytes", kMaxCodeLength));
  }
  layout.code_length = static_cast<std::uint32_t>(measured.length);
  return layout;
}

Result<LoweredCode> lower_code(const model::CodeModel& code, const model::MethodModel& method,
                               const LowerContext& context, model::ConstantPoolBuilder& pool) {
  const bool preserve = context.frame_mode == model::FrameComputationMode::Preserve;
  // The carried attributes written (recomputed frames replace the stack maps) name only the
  // model's own slots.
  if (context.checked_slots != 0) {
    const model::AttributePlace place{model::AttributePlace::Kind::Code, method.name,
                                      method.descriptor};
    for (const AttributeInfo& attribute : code.attributes) {
      if (!preserve && is_stack_map(attribute)) continue;
      QV_TRY(model::check_pool_refs(attribute, place, pool, context.checked_slots,
                                    method.code_binding));
    }
    // Raw items are written with the indexes they hold: none may name what a cut changed.
    if (model::body_may_name_cut_slots(method, pool)) {
      QV_TRY(model::check_raw_code_refs(code.instructions, method, pool, context.checked_slots,
                                        method.code_binding));
    }
  }
  // Only carried stack maps care whether the body changed; comparing costs a walk of both lists.
  const bool carries_frames = preserve && std::ranges::any_of(code.attributes, is_stack_map);
  const bool unchanged = !code.original_shape || !carries_frames || shape_unchanged(code);
  if (preserve) QV_TRY(check_stale_frames(code, unchanged));

  // An unchanged body may keep the code array it was read with; recomputed frames name its
  // instructions by offset.
  std::optional<CopiedCode> copied;
  if (context.copy_through == CopyThrough::Allowed) copied = copy_through(code, pool, !preserve);
  // A body copied through names only entries the pool holds as read, bootstrap indexes and all.
  static const model::MovedBootstrapMethods kNoMoves;
  const BootstrapCheck bootstraps{
      context.bootstrap_methods,
      context.moved_bootstrap_methods != nullptr ? *context.moved_bootstrap_methods : kNoMoves,
      method};
  const CodeLayout layout = copied ? std::move(copied->layout)
                                   : QV_TRY(layout_code(code.instructions, pool, &bootstraps));
  LoweredCode lowered;
  CarriedChanges changes(code.attributes.size());
  // A body copied through stands where it was read: its frames stay where they are.
  if (!copied) {
    QV_TRY(move_stack_maps(code, unchanged && code.original_shape.has_value(), layout,
                           context.frame_mode, changes, lowered));
  }

  // Recomputed frames are numbers of the class's types, which its ClassFrames keeps.
  std::optional<analysis::ClassFrames> own_frames;
  analysis::ClassFrames* class_frames = context.frames;
  if (!preserve && class_frames == nullptr) {
    class_frames = &own_frames.emplace(context.class_name, context.resolver);
  }
  std::optional<analysis::NumberedFrames> frames;
  if (!preserve) frames = QV_TRY(recompute_code_frames(code, method, *class_frames));

  lowered.carried = code.attributes;
  raw::CodeAttribute& out = lowered.head;
  out.max_stack = code.max_stack;
  out.max_locals = code.max_locals;
  out.code_length = layout.code_length;
  if (copied) {
    // Offered to the writer as they are, decoded only if a caller looks.
    out.code = raw::InstructionList::read(copied->code, copied->count,
                                          &classfile::decode_scanned_instructions);
  } else {
    out.code = QV_TRY(lower_instruction_sequence(code.instructions, layout, pool));
  }
  out.exception_table = QV_TRY(lower_handlers(code, layout, pool));

  DeadCode dead;
  if (frames) {
    lowered.stack_map = QV_TRY(
        apply_recomputed_frames(*frames, class_frames->types(), layout, context, out, pool, dead));
  }
  move_type_annotations(code, layout, copied.has_value(), dead, changes, lowered);

  DebugTables tables;
  if (context.debug_info == model::DebugInfoPolicy::Preserve &&
      code.debug_info_state == model::DebugInfoState::Fresh) {
    tables = QV_TRY(lower_debug_tables(code, layout, context.names, pool));
    if (frames) out.max_locals = std::max(out.max_locals, local_table_extent(code));
  }
  order_nested(code, changes, std::move(tables), context.frame_mode, lowered);
  out.attribute_name_index = Utf8Index{QV_TRY(
      add_attribute_name(pool, "Code", context.names != nullptr ? &context.names->code : nullptr))};
  return lowered;
}

raw::CodeAttribute LoweredCode::take_attribute() && {
  raw::CodeAttribute out = std::move(head);
  out.attributes.reserve(order.size());
  for (const std::uint32_t at : order) {
    if (at == kStackMap) {
      out.attributes.push_back(raw_stack_map_table(*stack_map));
    } else if ((at & kBuilt) != 0) {
      out.attributes.push_back(std::move(built[at & ~kBuilt]));
    } else {
      out.attributes.push_back(carried[at]);
    }
  }
  return out;
}

Result<raw::CodeAttribute> lower_code_model(const model::CodeModel& code,
                                            const model::MethodModel& method,
                                            const LowerContext& context,
                                            model::ConstantPoolBuilder& pool) {
  return QV_TRY(lower_code(code, method, context, pool)).take_attribute();
}

Result<void> write_code(ByteWriter& w, const LoweredCode& lowered) {
  const raw::CodeAttribute& head = lowered.head;
  return classfile::write_attribute_with(
      w, head.attribute_name_index.get(), [&](ByteWriter& out) -> Result<void> {
        QV_TRY(classfile::write_code_head(out, head.max_stack, head.max_locals, head.code,
                                          head.exception_table));
        QV_TRY(write_count_u2(out, lowered.order.size(), "attributes"));
        for (const std::uint32_t at : lowered.order) {
          if (at == LoweredCode::kStackMap) {
            const EncodedStackMap& table = *lowered.stack_map;
            QV_TRY(classfile::write_attribute_with(out, table.name_index, [&](ByteWriter& payload) {
              payload.write_bytes(table.payload);
              return Result<void>{};
            }));
          } else {
            QV_TRY(classfile::write_attribute(out,
                                              (at & LoweredCode::kBuilt) != 0
                                                  ? lowered.built[at & ~LoweredCode::kBuilt]
                                                  : lowered.carried[at],
                                              1));
          }
        }
        return {};
      });
}

}  // namespace quorvane::engine::lower
