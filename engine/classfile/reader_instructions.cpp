// The instruction decoder: one pass over the code array, dispatching on the
// shape column of the opcode table.
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "engine/base/limits.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine {

namespace {

using raw::Box;
using raw::InsnShape;
using raw::Instruction;
namespace insn = raw::insn;

inline std::uint16_t load_u2(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::int16_t load_i2(const std::uint8_t* p) {
  return static_cast<std::int16_t>(load_u2(p));
}
inline std::uint32_t load_u4(const std::uint8_t* p) {
  return ByteReader::load_u4(p);
}
inline std::int32_t load_i4(const std::uint8_t* p) {
  return static_cast<std::int32_t>(load_u4(p));
}

// The short read that reading the operands of `widths` one by one from `pos` meets first:
// the ByteReader rule, at the position where the missing operand begins. Called only when
// the operands do not all fit.
[[gnu::cold]] Failure short_operands(std::size_t pos, std::size_t n,
                                     std::initializer_list<std::size_t> widths) {
  for (std::size_t w : widths) {
    const std::size_t remaining = n - pos;
    if (remaining < w) return unexpected_end(pos, w, remaining);
    pos += w;
  }
  return unexpected_end(pos, 0, n - pos);  // not reached: the caller saw a short read
}

// A list of `count` items of `item` bytes each starting at `pos` that runs past the end: the
// short read of the first missing item. `sub` splits an item into separately read operands
// (a lookupswitch pair is two i32 reads).
[[gnu::cold]] Failure short_list(std::size_t pos, std::size_t n, std::size_t item,
                                 std::size_t sub) {
  const std::size_t whole = (n - pos) / item;
  pos += whole * item;
  while (n - pos >= sub) pos += sub;
  return unexpected_end(pos, sub, n - pos);
}

// Builds the instructions.
struct DecodeSink {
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

// The instruction at `p`, handed to `out` (its add, lookupswitch and tableswitch members), and
// the position after it: the decoder and the validating scan share every check and error.
template <class Sink>
[[gnu::always_inline]] inline Result<std::size_t> walk_one(Bytes code, Sink& out, std::size_t p) {
  const std::size_t n = code.size();
  const std::uint8_t* d = code.data();
  const std::uint8_t op = d[p];
  const auto off = static_cast<std::uint32_t>(p);
  const std::size_t left = n - p;  // bytes from the opcode to the end, opcode included
  switch (raw::kOpcodeShapes[op]) {
    case InsnShape::Simple:
      out.add(insn::Simple{op, off});
      p += 1;
      break;
    case InsnShape::LocalIndex:
      if (left < 2) [[unlikely]]
        return short_operands(p + 1, n, {1});
      out.add(insn::LocalIndex{op, off, d[p + 1]});
      p += 2;
      break;
    case InsnShape::ConstantPoolIndex1:
      if (left < 2) [[unlikely]]
        return short_operands(p + 1, n, {1});
      out.add(insn::ConstantPoolIndex1{op, off, d[p + 1]});
      p += 2;
      break;
    case InsnShape::ConstantPoolIndexWide:
      if (left < 3) [[unlikely]]
        return short_operands(p + 1, n, {2});
      out.add(insn::ConstantPoolIndexWide{op, off, CpIndex(load_u2(d + p + 1))});
      p += 3;
      break;
    case InsnShape::Byte:
      if (left < 2) [[unlikely]]
        return short_operands(p + 1, n, {1});
      out.add(insn::Byte{op, off, static_cast<std::int8_t>(d[p + 1])});
      p += 2;
      break;
    case InsnShape::Short:
      if (left < 3) [[unlikely]]
        return short_operands(p + 1, n, {2});
      out.add(insn::Short{op, off, load_i2(d + p + 1)});
      p += 3;
      break;
    case InsnShape::Branch:
      if (left < 3) [[unlikely]]
        return short_operands(p + 1, n, {2});
      out.add(insn::Branch{op, off, load_i2(d + p + 1)});
      p += 3;
      break;
    case InsnShape::BranchWide:
      if (left < 5) [[unlikely]]
        return short_operands(p + 1, n, {4});
      out.add(insn::BranchWide{op, off, load_i4(d + p + 1)});
      p += 5;
      break;
    case InsnShape::IInc:
      if (left < 3) [[unlikely]]
        return short_operands(p + 1, n, {1, 1});
      out.add(insn::IInc{off, d[p + 1], static_cast<std::int8_t>(d[p + 2])});
      p += 3;
      break;
    case InsnShape::InvokeDynamic: {
      if (left < 5) [[unlikely]]
        return short_operands(p + 1, n, {2, 2});
      const std::uint16_t reserved = load_u2(d + p + 3);
      if (reserved != 0) [[unlikely]] {
        return invalid_attribute(
            p + 5, fmt::format("invokedynamic reserved bytes must be zero, got {}", reserved));
      }
      out.add(insn::InvokeDynamicInsn{off, CpIndex(load_u2(d + p + 1)), 0});
      p += 5;
      break;
    }
    case InsnShape::InvokeInterface: {
      if (left < 5) [[unlikely]]
        return short_operands(p + 1, n, {2, 1, 1});
      const std::uint8_t reserved = d[p + 4];
      if (reserved != 0) [[unlikely]] {
        return invalid_attribute(
            p + 5, fmt::format("invokeinterface reserved byte must be zero, got {}", reserved));
      }
      out.add(insn::InvokeInterfaceInsn{off, CpIndex(load_u2(d + p + 1)), d[p + 3], 0});
      p += 5;
      break;
    }
    case InsnShape::NewArray: {
      if (left < 2) [[unlikely]]
        return short_operands(p + 1, n, {1});
      const std::uint8_t atype = d[p + 1];
      if (!new_array_type_from_byte(atype)) [[unlikely]] {
        return fail_numeric(EngineErrorKind::InvalidArrayType, p + 2, atype);
      }
      out.add(insn::NewArrayInsn{off, atype});
      p += 2;
      break;
    }
    case InsnShape::MultiANewArray:
      if (left < 4) [[unlikely]]
        return short_operands(p + 1, n, {2, 1});
      out.add(insn::MultiANewArray{off, ClassIndex(load_u2(d + p + 1)), d[p + 3]});
      p += 4;
      break;
    case InsnShape::LookupSwitch: {
      const std::size_t pad = raw::switch_padding(p);
      if (left - 1 < pad) [[unlikely]]
        return unexpected_end(p + 1, pad, left - 1);
      const std::size_t s = p + 1 + pad;
      if (n - s < 8) [[unlikely]]
        return short_operands(s, n, {4, 4});
      const std::int32_t default_offset = load_i4(d + s);
      const std::uint32_t npairs = load_u4(d + s + 4);
      if (npairs > kMaxSwitchEntries) [[unlikely]] {
        return invalid_attribute(s + 8, fmt::format("lookupswitch npairs {} exceeds maximum of {}",
                                                    npairs, kMaxSwitchEntries));
      }
      const std::size_t table = s + 8;
      // Checked against the bytes present before anything is allocated for the pairs.
      if ((n - table) / 8 < npairs) [[unlikely]]
        return short_list(table, n, 8, 4);
      out.lookupswitch(off, d + p + 1, pad, default_offset, npairs, d + table);
      p = table + 8 * std::size_t{npairs};
      break;
    }
    case InsnShape::TableSwitch: {
      const std::size_t pad = raw::switch_padding(p);
      if (left - 1 < pad) [[unlikely]]
        return unexpected_end(p + 1, pad, left - 1);
      const std::size_t s = p + 1 + pad;
      if (n - s < 12) [[unlikely]]
        return short_operands(s, n, {4, 4, 4});
      const std::int32_t default_offset = load_i4(d + s);
      const std::int32_t low = load_i4(d + s + 4);
      const std::int32_t high = load_i4(d + s + 8);
      // high - low + 1 in 64 bits cannot overflow; every count that the signed 32-bit
      // computation would overflow on lies outside 0..65536 here as well.
      const std::int64_t count = std::int64_t{high} - std::int64_t{low} + 1;
      if (count < 0 || count > static_cast<std::int64_t>(kMaxSwitchEntries)) [[unlikely]] {
        return invalid_attribute(s + 12, "invalid tableswitch range");
      }
      const std::size_t table = s + 12;
      const auto entries = static_cast<std::size_t>(count);
      if ((n - table) / 4 < entries) [[unlikely]]
        return short_list(table, n, 4, 4);
      out.tableswitch(off, d + p + 1, pad, default_offset, low, high, entries, d + table);
      p = table + 4 * entries;
      break;
    }
    case InsnShape::Wide: {
      if (left < 2) [[unlikely]]
        return short_operands(p + 1, n, {1});
      const std::uint8_t widened = d[p + 1];
      if (!raw::is_widenable(widened)) [[unlikely]] {
        return fail_numeric(EngineErrorKind::InvalidWideOpcode, p + 2, widened);
      }
      if (widened == raw::kOpIInc) {
        if (left < 6) [[unlikely]]
          return short_operands(p + 2, n, {2, 2});
        out.add(insn::WideInstruction{off, widened, load_u2(d + p + 2), load_i2(d + p + 4)});
        p += 6;
      } else {
        if (left < 4) [[unlikely]]
          return short_operands(p + 2, n, {2});
        out.add(insn::WideInstruction{off, widened, load_u2(d + p + 2), std::nullopt});
        p += 4;
      }
      break;
    }
    case InsnShape::Invalid:
      return fail_numeric(EngineErrorKind::InvalidOpcode, 0, op);
  }
  return p;
}

// One pass over the code array.
template <class Sink>
[[gnu::always_inline]] inline Result<void> walk_code(Bytes code, Sink& out) {
  for (std::size_t p = 0; p < code.size();) p = QV_TRY(walk_one(code, out, p));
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
      p = QV_TRY(walk_one(code, sink, p));
    }
  }
  return CodeScan{sink.count, sink.padding_not_zero};
}

void decode_scanned_instructions(Bytes code, std::vector<Instruction>& out) {
  Result<std::vector<Instruction>> decoded = parse_instructions(code);
  if (decoded) out = std::move(*decoded);
}

}  // namespace quorvane::engine
