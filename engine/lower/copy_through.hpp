// Copy-through: a body whose code list is still the one lifted (the same storage, see
// OriginalCodeShape) keeps its code array as it was read instead of being laid out and encoded
// again, when that gives the same instructions: lifting kept the array only for bodies in the
// forms lowering picks, and before copying, lowering checks what depends on the class (every
// pool index still the one an add would answer, every target placed, the invokeinterface
// counts). The handlers, debug tables, carried attributes and recomputed frames are lowered as
// for any body, on the offsets the body was lifted at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/base/shared_bytes.hpp"
#include "engine/lower/encode.hpp"
#include "engine/model/constant_pool_builder.hpp"
#include "engine/model/model.hpp"

namespace quorvane::engine::lower {

// How many bodies lowering has copied through in this process.
std::uint64_t copied_bodies();

// The layout and the code array of `code` copied through (`count` instructions), or nullopt
// when it must be encoded. The layout places the labels, and the instructions too when
// `place_items` is set (recomputed frames name them); it records no branch forms or ldc slots.
struct CopiedCode {
  CodeLayout layout;
  engine::SharedBytes code;
  std::size_t count = 0;
};
std::optional<CopiedCode> copy_through(const model::CodeModel& code,
                                       const model::ConstantPoolBuilder& pool, bool place_items);

}  // namespace quorvane::engine::lower
