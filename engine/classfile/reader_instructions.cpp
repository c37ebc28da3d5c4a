// The instruction decoder and the validating scan: each one pass of the instruction walk over
// the code array, with a sink of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/classfile/instruction_walk.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::classfile {

namespace {

using raw::Box;
using raw::InsnShape;
using raw::Instruction;
namespace insn = raw::insn;

using walk_detail::load_i4;

// Builds the instructions.
struct DecodeSink {
  static constexpr bool kChecksValues = true;
  std::vector<Instruction>& out;

  template <class Insn>
  [[gnu::always_inline]] void add(Insn&& insn) {
    out.emplace_back(std::forward<Insn>(insn));
  }
  void lookupswitch(std::uint32_t off, const std::uint8_t*, std::size_t,
                    std::int32_t default_offset, std::uint32_t npairs, const std::uint8_t* table) {
    insn::LookupSwitchInsn sw{off, default_offset, {}};
    sw.pairs.resize(npairs);
    for (std::size_t i = 0; i < npairs; ++i) {
      sw.pairs[i] = {load_i4(table + 8 * i), load_i4(table + 8 * i + 4)};
    }
    out.emplace_back(Box<insn::LookupSwitchInsn>(std::move(sw)));
  }
  void tableswitch(std::uint32_t off, const std::uint8_t*, std::size_t, std::int32_t default_offset,
                   std::int32_t low, std::int32_t high, std::size_t entries,
                   const std::uint8_t* table) {
    insn::TableSwitchInsn sw{off, default_offset, low, high, {}};
    sw.offsets.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) sw.offsets[i] = load_i4(table + 4 * i);
    out.emplace_back(Box<insn::TableSwitchInsn>(std::move(sw)));
  }
};

// The length of each opcode whose operands need no check beyond being present; 0 for the others
// (switches, wide, newarray, the two with reserved bytes, and invalid opcodes).
constexpr auto kPlainLengths = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (std::size_t op = 0; op < lengths.size(); ++op) {
    switch (const InsnShape shape = raw::kOpcodeShapes[op]) {
      case InsnShape::InvokeDynamic:
      case InsnShape::InvokeInterface:
      case InsnShape::NewArray:
      case InsnShape::LookupSwitch:
      case InsnShape::TableSwitch:
      case InsnShape::Wide:
      case InsnShape::Invalid:
        break;
      default:
        lengths[op] = static_cast<std::uint8_t>(raw::fixed_encoded_length(shape));
    }
  }
  return lengths;
}();

// Counts the instructions and notes switch padding that is not zero, which the writer would
// not copy as it stands.
struct ScanSink {
  static constexpr bool kChecksValues = true;
  std::size_t count = 0;
  bool padding_not_zero = false;

  template <class Insn>
  [[gnu::always_inline]] void add(Insn&&) {
    ++count;
  }
  void padding(const std::uint8_t* at, std::size_t pad) {
    for (std::size_t i = 0; i < pad; ++i) padding_not_zero |= at[i] != 0;
  }
  void lookupswitch(std::uint32_t, const std::uint8_t* pad_at, std::size_t pad, std::int32_t,
                    std::uint32_t, const std::uint8_t*) {
    padding(pad_at, pad);
    ++count;
  }
  void tableswitch(std::uint32_t, const std::uint8_t* pad_at, std::size_t pad, std::int32_t,
                   std::int32_t, std::int32_t, std::size_t, const std::uint8_t*) {
    padding(pad_at, pad);
    ++count;
  }
};

// One pass over the code array.
template <class Sink>
[[gnu::always_inline]] inline Result<void> walk_code(Bytes code, Sink& out) {
  for (std::size_t p = 0; p < code.size();) p = QV_TRY(walk_instruction(code, out, p));
  return {};
}

}  // namespace

Result<std::vector<Instruction>> parse_instructions(Bytes code) {
  std::vector<Instruction> out;
  // Real code averages under two bytes per instruction (1.9 in java.base); three quarters of
  // the length regrows for about one method in five hundred, where half regrew for one in three.
  if (!code.empty()) out.reserve(code.size() * 3 / 4 + 2);
  DecodeSink sink{out};
  QV_TRY(walk_code(code, sink));
  return out;
}

Result<CodeScan> scan_instructions(Bytes code) {
  // Most instructions only need their length: skip those by the table, and hand each one that
  // needs more (or runs past the end) to the full walk, so that every error is the walk's own.
  const std::size_t n = code.size();
  const std::uint8_t* d = code.data();
  ScanSink sink;
  std::size_t p = 0;
  while (p < n) {
    const std::size_t length = kPlainLengths[d[p]];
    if (length != 0 && n - p >= length) [[likely]] {
      p += length;
      ++sink.count;
    } else {
      p = QV_TRY(walk_instruction(code, sink, p));
    }
  }
  return CodeScan{sink.count, sink.padding_not_zero};
}

void decode_scanned_instructions(Bytes code, std::vector<Instruction>& out) {
  Result<std::vector<Instruction>> decoded = parse_instructions(code);
  if (decoded) out = std::move(*decoded);
}

}  // namespace quorvane::engine::classfile
