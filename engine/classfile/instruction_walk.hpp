// The walk over a code array, one instruction at a time: it dispatches on the shape column of
// the opcode table, checks that the operands are there, hands the instruction to a sink and
// gives the position after it. The reader decodes and validates code with it; copy-through
// measures the arrays it keeps with it.
//
// A sink has
//   add(insn)                 each instruction but the switches, as its raw::insn record
//   lookupswitch(offset, pad_at, pad, default_offset, npairs, table)
//   tableswitch(offset, pad_at, pad, default_offset, low, high, entries, table)
//   kChecksValues             whether to refuse, too, values the lengths do not depend on:
//                             reserved bytes, array types, widened opcodes and switches over
//                             kMaxSwitchEntries
//
// Errors are the reader's (parse_instructions in reader.hpp): a short read at the position where
// the first missing operand begins, offsets relative to the code array, 0 for an invalid opcode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "engine/base/bytes.hpp"
#include "engine/base/constants.hpp"
#include "engine/base/error.hpp"
#include "engine/base/limits.hpp"
#include "engine/raw/instructions.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::classfile {

namespace walk_detail {

inline std::uint16_t load_u2(const std::uint8_t* p) {
  return ByteReader::load_u2(p);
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

// The short read that reading the operands of `widths` one by one from `pos` meets first, at
// the position where the missing operand begins. Called only when they do not all fit.
[[gnu::cold]] Failure short_operands(std::size_t pos, std::size_t n,
                                     std::initializer_list<std::size_t> widths);
// A list of items of `item` bytes each from `pos` that runs past the end: the short read of
// the first missing item, which `sub` splits into separately read operands.
[[gnu::cold]] Failure short_list(std::size_t pos, std::size_t n, std::size_t item, std::size_t sub);
[[gnu::cold]] Failure invokedynamic_reserved(std::size_t pos, std::uint16_t reserved);
[[gnu::cold]] Failure invokeinterface_reserved(std::size_t pos, std::uint8_t reserved);
[[gnu::cold]] Failure lookupswitch_too_large(std::size_t pos, std::uint32_t npairs);

}  // namespace walk_detail

// A sink that only measures: it takes nothing and checks no values. One that takes a few
// instructions derives from it (`using MeasuringSink::add;` beside its own overloads).
struct MeasuringSink {
  static constexpr bool kChecksValues = false;
  template <class Insn>
  void add(const Insn&) {}
  void lookupswitch(std::uint32_t, const std::uint8_t*, std::size_t, std::int32_t, std::uint32_t,
                    const std::uint8_t*) {}
  void tableswitch(std::uint32_t, const std::uint8_t*, std::size_t, std::int32_t, std::int32_t,
                   std::int32_t, std::size_t, const std::uint8_t*) {}
};

// The instruction at `p` (below code.size()), handed to `out`, and the position after it.
template <class Sink>
[[gnu::always_inline]] inline Result<std::size_t> walk_instruction(Bytes code, Sink& out,
                                                                   std::size_t p) {
  namespace insn = raw::insn;
  using raw::InsnShape;
  using walk_detail::load_i2;
  using walk_detail::load_i4;
  using walk_detail::load_u2;
  using walk_detail::load_u4;
  using walk_detail::short_list;
  using walk_detail::short_operands;
  constexpr bool kChecks = Sink::kChecksValues;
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
      if (kChecks && reserved != 0) [[unlikely]]
        return walk_detail::invokedynamic_reserved(p + 5, reserved);
      out.add(insn::InvokeDynamicInsn{off, CpIndex(load_u2(d + p + 1)), 0});
      p += 5;
      break;
    }
    case InsnShape::InvokeInterface: {
      if (left < 5) [[unlikely]]
        return short_operands(p + 1, n, {2, 1, 1});
      const std::uint8_t reserved = d[p + 4];
      if (kChecks && reserved != 0) [[unlikely]]
        return walk_detail::invokeinterface_reserved(p + 5, reserved);
      out.add(insn::InvokeInterfaceInsn{off, CpIndex(load_u2(d + p + 1)), d[p + 3], 0});
      p += 5;
      break;
    }
    case InsnShape::NewArray: {
      if (left < 2) [[unlikely]]
        return short_operands(p + 1, n, {1});
      const std::uint8_t atype = d[p + 1];
      if (kChecks && !new_array_type_from_byte(atype)) [[unlikely]]
        return fail_numeric(EngineErrorKind::InvalidArrayType, p + 2, atype);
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
      if (kChecks && npairs > kMaxSwitchEntries) [[unlikely]]
        return walk_detail::lookupswitch_too_large(s + 8, npairs);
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
      if (count < 0 || (kChecks && count > static_cast<std::int64_t>(kMaxSwitchEntries)))
          [[unlikely]] {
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
      if (kChecks && !raw::is_widenable(widened)) [[unlikely]]
        return fail_numeric(EngineErrorKind::InvalidWideOpcode, p + 2, widened);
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

}  // namespace quorvane::engine::classfile
