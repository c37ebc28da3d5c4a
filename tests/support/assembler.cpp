/*
 * Builds raw class-file records for tests and writes them with the engine's writer. Assembler owns
 * the constant pool, which grows by one entry per request, and a deque of MethodAssemblers. Each
 * method keeps its attributes in order, with placeholders where its Code attributes go. A
 * CodeAssembler records instructions at running offsets and keeps branch, switch and handler
 * targets as labels, resolved only when the tree is built. Deques keep the references handed out
 * valid as more methods and Code attributes are added.
 */
#include "tests/support/assembler.hpp"

#include <stdexcept>

#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/writer.hpp"

namespace quorvane::test {

namespace raw = engine::raw;
namespace insn = engine::raw::insn;
namespace cp = engine::raw::cp;

// ---------------------------------------------------------------------------------------------
// Code.

CodeAssembler::Label CodeAssembler::new_label() {
  // A label's id is its index in bound_, and -1 marks it unbound until bind is called.
  bound_.push_back(-1);
  return Label{bound_.size() - 1};
}

CodeAssembler& CodeAssembler::bind(Label label) {
  // The current length is the offset the next added instruction will get; binding the same label
  // again overwrites it.
  bound_.at(label.id) = length_;
  return *this;
}

CodeAssembler& CodeAssembler::add(raw::Instruction instruction) {
  // The offset is set before the length is measured, since a switch's encoded size depends on its
  // alignment. Example: op(0x03) lands at 0 and a goto (3 bytes) at 1, so the next instruction
  // starts at 4.
  instruction.set_offset(length_);
  length_ += static_cast<std::uint32_t>(raw::encoded_length(instruction));
  code_.push_back(std::move(instruction));
  return *this;
}

CodeAssembler& CodeAssembler::op(std::uint8_t opcode) {
  return add(insn::Simple{opcode, 0});
}

CodeAssembler& CodeAssembler::local(std::uint8_t opcode, std::uint8_t slot) {
  return add(insn::LocalIndex{opcode, 0, slot});
}

CodeAssembler& CodeAssembler::wide(std::uint8_t opcode, std::uint16_t slot) {
  return add(insn::WideInstruction{0, opcode, slot, std::nullopt});
}

CodeAssembler& CodeAssembler::iinc(std::uint8_t slot, std::int8_t by) {
  return add(insn::IInc{0, slot, by});
}

CodeAssembler& CodeAssembler::wide_iinc(std::uint16_t slot, std::int16_t by) {
  // 0x84 is iinc, so this emits the wide form with a 16-bit slot and increment.
  return add(insn::WideInstruction{0, 0x84, slot, by});
}

CodeAssembler& CodeAssembler::ldc(std::uint8_t index) {
  // 0x12 is ldc, whose pool index takes one byte.
  return add(insn::ConstantPoolIndex1{0x12, 0, index});
}

CodeAssembler& CodeAssembler::pool_op(std::uint8_t opcode, std::uint16_t index) {
  return add(insn::ConstantPoolIndexWide{opcode, 0, engine::CpIndex(index)});
}

CodeAssembler& CodeAssembler::invokeinterface(std::uint16_t index, std::uint8_t count) {
  return add(insn::InvokeInterfaceInsn{0, engine::CpIndex(index), count, 0});
}

CodeAssembler& CodeAssembler::invokedynamic(std::uint16_t index) {
  return add(insn::InvokeDynamicInsn{0, engine::CpIndex(index), 0});
}

CodeAssembler& CodeAssembler::branch(std::uint8_t opcode, Label target) {
  // code_.size() is the index the branch is about to take; slot -2 marks a plain branch, and build
  // replaces the 0 delta.
  fixups_.push_back({code_.size(), target, -2});
  return branch_delta(opcode, 0);
}

CodeAssembler& CodeAssembler::branch_delta(std::uint8_t opcode, std::int32_t delta) {
  // 0xc8 (goto_w) and 0xc9 (jsr_w) carry a 32-bit offset; every other opcode keeps only the low 16
  // bits of delta.
  if (opcode == 0xc8 || opcode == 0xc9) return add(insn::BranchWide{opcode, 0, delta});
  return add(insn::Branch{opcode, 0, static_cast<std::int16_t>(delta)});
}

CodeAssembler& CodeAssembler::tableswitch(std::int32_t low, Label default_target,
                                          std::vector<Label> targets) {
  const std::size_t at = code_.size();
  // The default and every target point at the same instruction index and are told apart by slot.
  fixups_.push_back({at, default_target, -1});
  for (std::size_t i = 0; i < targets.size(); ++i) {
    fixups_.push_back({at, targets[i], static_cast<int>(i)});
  }
  // Example: low 5 with three targets gives high 7; the offsets start as zeros for build to fill.
  const auto high = static_cast<std::int32_t>(low + static_cast<std::int32_t>(targets.size()) - 1);
  return add(insn::TableSwitchInsn{0, 0, low, high, std::vector<std::int32_t>(targets.size())});
}

CodeAssembler& CodeAssembler::lookupswitch(Label default_target,
                                           std::vector<std::pair<std::int32_t, Label>> pairs) {
  const std::size_t at = code_.size();
  fixups_.push_back({at, default_target, -1});
  std::vector<insn::MatchOffsetPair> raw_pairs;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    fixups_.push_back({at, pairs[i].second, static_cast<int>(i)});
    // Match keys are stored now; the offset for pair i is filled from slot i.
    raw_pairs.push_back({pairs[i].first, 0});
  }
  return add(insn::LookupSwitchInsn{0, 0, std::move(raw_pairs)});
}

CodeAssembler& CodeAssembler::handler(Label start, Label end, Label handler,
                                      std::uint16_t catch_type) {
  // Labels are resolved in build, so they may be bound after this call.
  handlers_.push_back({start, end, handler, catch_type});
  return *this;
}

CodeAssembler& CodeAssembler::attribute(raw::AttributeInfo attribute) {
  attributes_.push_back(std::move(attribute));
  return *this;
}

CodeAssembler& CodeAssembler::unknown_attribute(std::string_view name,
                                                std::vector<std::uint8_t> payload) {
  raw::UnknownAttribute a;
  // Each call appends a fresh Utf8 name entry to the owner's pool, even for a repeated name.
  a.attribute_name_index = engine::Utf8Index(owner_->utf8(name));
  a.attribute_length = static_cast<std::uint32_t>(payload.size());
  a.name = std::string(name);
  a.info = std::move(payload);
  return attribute(std::move(a));
}

CodeAssembler& CodeAssembler::end(std::uint16_t max_stack, std::uint16_t max_locals) {
  // Only records the maxima; instructions added later are still kept.
  max_stack_ = max_stack;
  max_locals_ = max_locals;
  return *this;
}

raw::CodeAttribute CodeAssembler::build() const {
  auto offset_of = [&](Label label) {
    const std::int64_t at = bound_.at(label.id);
    // An id that was never created makes at() throw instead.
    if (at < 0) throw std::logic_error("assembler: label used but never bound");
    return at;
  };
  raw::CodeAttribute out;
  out.attribute_name_index = engine::Utf8Index(code_name_);
  out.max_stack = max_stack_;
  out.max_locals = max_locals_;
  out.code_length = length_;
  // Everything is copied, so build is const and repeated calls give the same tree.
  out.code = code_;
  for (const Fixup& f : fixups_) {
    raw::Instruction& target = out.code[f.insn];
    // The delta is relative to the branching instruction's own offset: a goto at 1 to a label
    // bound at 0 gets -1.
    const auto delta = static_cast<std::int32_t>(offset_of(f.label) - target.offset());
    if (auto* b = std::get_if<insn::Branch>(&target)) {
      b->branch_offset = static_cast<std::int16_t>(delta);
    } else if (auto* w = std::get_if<insn::BranchWide>(&target)) {
      w->branch_offset = delta;
    } else if (auto* t = std::get_if<raw::Box<insn::TableSwitchInsn>>(&target)) {
      (f.slot < 0 ? (*t)->default_offset : (*t)->offsets.at(f.slot)) = delta;
    } else if (auto* l = std::get_if<raw::Box<insn::LookupSwitchInsn>>(&target)) {
      (f.slot < 0 ? (*l)->default_offset : (*l)->pairs.at(f.slot).offset) = delta;
    }
  }
  for (const PendingHandler& h : handlers_) {
    // Handler offsets are narrowed to the 16 bits the exception table holds.
    out.exception_table.push_back({static_cast<std::uint16_t>(offset_of(h.start)),
                                   static_cast<std::uint16_t>(offset_of(h.end)),
                                   static_cast<std::uint16_t>(offset_of(h.handler)),
                                   engine::ClassIndex(h.catch_type)});
  }
  out.attributes.assign(attributes_.begin(), attributes_.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Methods.

CodeAssembler& MethodAssembler::code() {
  // The placeholder's index into codes_ keeps this Code attribute at its place among the method's
  // other attributes.
  codes_.emplace_back(*owner_, owner_->code_name());
  attributes_.push_back(
      {raw::AttributeInfo{raw::SyntheticAttribute{}}, static_cast<int>(codes_.size() - 1)});
  return codes_.back();
}

MethodAssembler& MethodAssembler::attribute(raw::AttributeInfo attribute) {
  attributes_.push_back({std::move(attribute), -1});
  return *this;
}

raw::MethodInfo MethodAssembler::build() const {
  raw::MethodInfo out{flags_, name_, descriptor_, {}};
  for (const auto& [attribute, code] : attributes_) {
    // Placeholders (index >= 0) become their built Code attributes; other attributes (-1) are
    // copied as given.
    if (code >= 0) {
      out.attributes.emplace_back(codes_[code].build());
    } else {
      out.attributes.push_back(attribute);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The class and its pool.

Assembler::Assembler(std::string_view name, std::uint16_t major_version,
                     std::string_view super_name)
    : major(major_version) {
  // With slot 0 left empty, Assembler("p/C") puts the Utf8 name at 1, its Class at 2, the super
  // name at 3 and its Class at 4.
  this_class_ = class_entry(name);
  // An empty super name leaves super_class_ at 0.
  if (!super_name.empty()) super_class_ = class_entry(super_name);
}

std::uint16_t Assembler::entry(raw::ConstantPoolEntry e) {
  // The index is the size before appending; pool_ starts with an empty slot 0, so the first entry
  // is 1.
  const auto index = static_cast<std::uint16_t>(pool_.size());
  const bool two = e.takes_two_slots();
  pool_.emplace_back(std::move(e));
  // Long and Double get an empty slot after them: a Long at 5 makes the next index 7.
  if (two) pool_.emplace_back(std::nullopt);
  return index;
}

std::uint16_t Assembler::utf8(std::string_view text) {
  return entry(cp::Utf8{engine::encode_modified_utf8(text)});
}

std::uint16_t Assembler::class_entry(std::string_view name) {
  return entry(cp::Class{utf8(name)});
}

std::uint16_t Assembler::string(std::string_view text) {
  return entry(cp::String{utf8(text)});
}

std::uint16_t Assembler::integer(std::int32_t value) {
  return entry(cp::Integer{static_cast<std::uint32_t>(value)});
}

std::uint16_t Assembler::name_and_type(std::string_view name, std::string_view descriptor) {
  // The name is added first in a separate statement, since argument evaluation order is
  // unspecified and would otherwise leave the pool order open.
  const std::uint16_t n = utf8(name);
  return entry(cp::NameAndType{n, utf8(descriptor)});
}

std::uint16_t Assembler::field_ref(std::string_view owner, std::string_view name,
                                   std::string_view desc) {
  // The owner's Class chain is added before the NameAndType chain, for the same reason.
  const std::uint16_t c = class_entry(owner);
  return entry(cp::Fieldref{c, name_and_type(name, desc)});
}

std::uint16_t Assembler::method_ref(std::string_view owner, std::string_view name,
                                    std::string_view desc) {
  const std::uint16_t c = class_entry(owner);
  return entry(cp::Methodref{c, name_and_type(name, desc)});
}

std::uint16_t Assembler::interface_method_ref(std::string_view owner, std::string_view name,
                                              std::string_view desc) {
  const std::uint16_t c = class_entry(owner);
  return entry(cp::InterfaceMethodref{c, name_and_type(name, desc)});
}

std::uint16_t Assembler::code_name() {
  // 0 means not yet added, because slot 0 never holds an entry.
  if (code_name_ == 0) code_name_ = utf8("Code");
  return code_name_;
}

MethodAssembler& Assembler::method(std::uint16_t flags, std::string_view name,
                                   std::string_view descriptor) {
  const std::uint16_t n = utf8(name);
  methods_.emplace_back(*this, flags, n, utf8(descriptor));
  return methods_.back();
}

raw::ClassFile Assembler::build() const {
  raw::ClassFile out;
  out.minor_version = minor;
  out.major_version = major;
  out.access_flags = access_flags;
  out.this_class = this_class_;
  out.super_class = super_class_;
  // The pool is copied as built, and the methods are built in the order they were added.
  out.constant_pool = pool_;
  for (const MethodAssembler& m : methods_) out.methods.push_back(m.build());
  return out;
}

engine::ByteVector Assembler::bytes() const {
  auto written = engine::classfile::write_class(build());
  // A writer failure becomes a logic_error carrying the writer's message.
  if (!written) throw std::logic_error("assembler: " + written.error().text());
  return std::move(*written);
}

}  // namespace quorvane::test
