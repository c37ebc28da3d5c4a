// Code lowering in frame mode "recompute": limits and frames from the simulation, unreachable
// code made verifiable, and the StackMapTable.
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/analysis/frames.hpp"
#include "engine/base/limits.hpp"
#include "engine/lower/lower.hpp"
#include "engine/lower/stack_map.hpp"
#include "engine/model/error.hpp"
#include "engine/raw/opcodes.hpp"

namespace quorvane::engine::lower {

namespace {

using analysis::VType;

constexpr std::uint16_t kFirstStackMapVersion = 50;

std::vector<ByteRange> byte_ranges(std::span<const analysis::UnreachableRange> ranges,
                                   const CodeLayout& layout) {
  std::vector<ByteRange> out;
  out.reserve(ranges.size());
  for (const auto& r : ranges) {
    const std::uint32_t end =
        r.end < layout.item_offsets.size() ? layout.item_offsets[r.end] : layout.code_length;
    out.push_back({layout.item_offsets[r.begin], end});
  }
  return out;
}

// Each dead range becomes nops ending in athrow, byte for byte, so nothing else moves.
void replace_dead_code(std::vector<raw::Instruction>& code, std::span<const ByteRange> dead) {
  std::vector<raw::Instruction> out;
  out.reserve(code.size());
  std::size_t r = 0;
  for (raw::Instruction& instruction : code) {
    const std::uint32_t offset = instruction.offset();
    while (r < dead.size() && offset >= dead[r].end) ++r;
    if (r < dead.size() && offset >= dead[r].begin) {
      if (offset == dead[r].begin) {
        for (std::uint32_t at = dead[r].begin; at + 1 < dead[r].end; ++at) {
          out.emplace_back(raw::insn::Simple{raw::kOpNop, at});
        }
        out.emplace_back(raw::insn::Simple{raw::kOpAThrow, dead[r].end - 1});
      }
      continue;
    }
    out.push_back(std::move(instruction));
  }
  code = std::move(out);
}

// Handler ranges with the dead ranges cut out: an athrow there must not reach a handler whose
// frame it cannot match. Entries left empty go; `first_pieces` tells where each went.
Result<raw::List<raw::ExceptionHandler>> cut_handlers(std::span<const raw::ExceptionHandler> table,
                                                      std::span<const ByteRange> dead,
                                                      std::vector<std::uint32_t>& first_pieces) {
  raw::List<raw::ExceptionHandler> out;
  out.reserve(table.size());
  first_pieces.reserve(table.size());
  for (const raw::ExceptionHandler& entry : table) {
    const std::size_t first = out.size();
    if (entry.start_pc >= entry.end_pc) {
      first_pieces.push_back(static_cast<std::uint32_t>(first));
      out.push_back(entry);  // written as the model has it
      continue;
    }
    std::uint32_t cursor = entry.start_pc;
    auto it = std::ranges::upper_bound(dead, cursor, {}, &ByteRange::end);
    for (; it != dead.end() && it->begin < entry.end_pc; ++it) {
      if (it->begin > cursor) {
        out.push_back(entry);
        out.back().start_pc = static_cast<std::uint16_t>(cursor);
        out.back().end_pc = static_cast<std::uint16_t>(it->begin);
        if (out.size() > kMaxExceptionEntries) break;
      }
      cursor = std::max(cursor, it->end);
    }
    if (cursor < entry.end_pc) {
      out.push_back(entry);
      out.back().start_pc = static_cast<std::uint16_t>(cursor);
    }
    if (out.size() > kMaxExceptionEntries) {
      return model::invalid_model(
          fmt::format("exception table exceeds {} entries once unreachable code is cut out",
                      kMaxExceptionEntries));
    }
    first_pieces.push_back(out.size() > first ? static_cast<std::uint32_t>(first)
                                              : DeadCode::kNoHandler);
  }
  return out;
}

}  // namespace

Result<analysis::NumberedFrames> recompute_code_frames(const model::CodeModel& code,
                                                       const model::MethodModel& method,
                                                       analysis::ClassFrames& frames) {
  auto numbered =
      frames.recompute_numbered(code, method.name, method.descriptor, method.access_flags);
  if (!numbered) return model::invalid_model(numbered.error().text());
  return std::move(*numbered);
}

Result<std::optional<EncodedStackMap>> apply_recomputed_frames(
    const analysis::NumberedFrames& frames, const analysis::TypeTable& types,
    const CodeLayout& layout, const LowerContext& context, raw::CodeAttribute& out,
    model::ConstantPoolBuilder& pool, DeadCode& dead) {
  out.max_stack = frames.max_stack;
  out.max_locals = frames.max_locals;
  // The JVM reads no StackMapTable before version 50; its own inference copes with dead code.
  if (context.major_version < kFirstStackMapVersion) return std::nullopt;
  // Return addresses come only from jsr. The frames, built already and holding none in nearly
  // every body, are looked at before each instruction's opcode.
  const auto is_address = [&types](analysis::TypeId id) {
    return types.kind(id) == VType::Kind::ReturnAddress;
  };
  const auto is_jsr = [](const raw::Instruction& i) {
    return i.opcode() == raw::kOpJsr || i.opcode() == raw::kOpJsrW;
  };
  if (std::ranges::any_of(frames.slots, is_address) &&
      std::ranges::any_of(std::as_const(out.code), is_jsr)) {
    return model::invalid_model(
        "recomputed StackMapTable cannot encode returnAddress states for jsr/ret methods in class "
        "file version 50.0 or newer");
  }
  if (!frames.unreachable.empty()) {
    dead.ranges = byte_ranges(frames.unreachable, layout);
    replace_dead_code(out.code.edit(), dead.ranges);
    out.exception_table = QV_TRY(cut_handlers(out.exception_table, dead.ranges, dead.handlers));
    out.max_stack = std::max<std::uint16_t>(out.max_stack, 1);
  }
  return QV_TRY(encode_stack_map(frames, types, pool, layout.item_offsets));
}

}  // namespace quorvane::engine::lower
