#include "engine/raw/instructions.hpp"

#include <utility>

#include "engine/base/overloaded.hpp"

namespace quorvane::engine::raw {

std::uint8_t Instruction::opcode() const {
  return std::visit(Overloaded{
                        [](const insn::IInc&) { return kOpIInc; },
                        [](const insn::InvokeDynamicInsn&) { return kOpInvokeDynamic; },
                        [](const insn::InvokeInterfaceInsn&) { return kOpInvokeInterface; },
                        [](const insn::NewArrayInsn&) { return kOpNewArray; },
                        [](const insn::MultiANewArray&) { return kOpMultiANewArray; },
                        [](const Box<insn::LookupSwitchInsn>&) { return kOpLookupSwitch; },
                        [](const Box<insn::TableSwitchInsn>&) { return kOpTableSwitch; },
                        [](const insn::WideInstruction&) { return kOpWide; },
                        [](const auto& i) -> std::uint8_t { return i.opcode; },
                    },
                    *this);
}

std::uint32_t Instruction::offset() const {
  return std::visit(Overloaded{
                        [](const Box<insn::LookupSwitchInsn>& b) { return b->offset; },
                        [](const Box<insn::TableSwitchInsn>& b) { return b->offset; },
                        [](const auto& i) { return i.offset; },
                    },
                    *this);
}

void Instruction::set_offset(std::uint32_t offset) {
  std::visit(Overloaded{
                 [offset](Box<insn::LookupSwitchInsn>& b) { b->offset = offset; },
                 [offset](Box<insn::TableSwitchInsn>& b) { b->offset = offset; },
                 [offset](auto& i) { i.offset = offset; },
             },
             *this);
}

std::size_t encoded_length(const Instruction& insn) {
  switch (insn.shape()) {
    case InsnShape::LookupSwitch: {
      const auto& s = *std::get<Box<insn::LookupSwitchInsn>>(insn);
      return lookupswitch_length(s.offset, s.pairs.size());
    }
    case InsnShape::TableSwitch: {
      const auto& s = *std::get<Box<insn::TableSwitchInsn>>(insn);
      return tableswitch_length(s.offset, s.offsets.size());
    }
    case InsnShape::Wide:
      return std::get<insn::WideInstruction>(insn).value ? 6 : 4;
    default:
      return fixed_encoded_length(insn.shape());
  }
}

InstructionList InstructionList::read(SharedBytes code, std::size_t count, Decoder decode) {
  InstructionList list;
  list.source_ = KeptBytes(std::move(code));
  list.decode_ = decode;
  list.count_ = static_cast<std::uint32_t>(count);
  list.state_.store(kUndecoded, std::memory_order_relaxed);
  return list;
}

InstructionList::InstructionList(const InstructionList& other)
    : source_(other.source_), decode_(other.decode_), count_(other.count_) {
  // A list still holding its bytes may be decoding in another thread: copy the instructions
  // only once they are ready, else decode again from the bytes on first use.
  const bool ready = other.state_.load(std::memory_order_acquire) == kReady;
  if (ready) items_ = other.items_;
  state_.store(ready ? kReady : kUndecoded, std::memory_order_relaxed);
}

InstructionList::InstructionList(InstructionList&& other) noexcept
    : items_(std::move(other.items_)),
      source_(std::move(other.source_)),
      decode_(other.decode_),
      count_(other.count_) {
  state_.store(other.state_.load(std::memory_order_acquire), std::memory_order_relaxed);
  other.items_.clear();
  other.state_.store(kReady, std::memory_order_relaxed);
}

InstructionList& InstructionList::operator=(const InstructionList& other) {
  if (this != &other) *this = InstructionList(other);
  return *this;
}

InstructionList& InstructionList::operator=(InstructionList&& other) noexcept {
  if (this != &other) {
    items_ = std::move(other.items_);
    source_ = std::move(other.source_);
    decode_ = other.decode_;
    count_ = other.count_;
    state_.store(other.state_.load(std::memory_order_acquire), std::memory_order_relaxed);
    other.items_.clear();
    other.state_.store(kReady, std::memory_order_relaxed);
  }
  return *this;
}

std::vector<Instruction>& InstructionList::edit() {
  (void)decoded();
  source_.drop();
  return items_;
}

Instruction* InstructionList::erase(const Instruction* first, const Instruction* last) {
  std::vector<Instruction>& items = edit();
  const auto from = items.begin() + (first - items.data());
  const auto it = items.erase(from, from + (last - first));
  return items.data() + (it - items.begin());
}

void InstructionList::decode() const {
  std::uint8_t seen = kUndecoded;
  if (state_.compare_exchange_strong(seen, kDecoding, std::memory_order_acq_rel)) {
    try {
      std::vector<Instruction> items;
      decode_(source_.read(), items);
      items_ = std::move(items);
    } catch (...) {
      state_.store(kUndecoded, std::memory_order_release);
      state_.notify_all();
      throw;
    }
    state_.store(kReady, std::memory_order_release);
    state_.notify_all();
    return;
  }
  // Another thread decodes: wait until it is done (or gave up, and then try again).
  while (seen != kReady) {
    if (seen == kDecoding) state_.wait(kDecoding, std::memory_order_acquire);
    seen = state_.load(std::memory_order_acquire);
    if (seen == kUndecoded) return decode();
  }
}

}  // namespace quorvane::engine::raw
