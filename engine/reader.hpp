// Reading class files. This unit holds the instruction decoder; the class reader
// and the attribute reader join it.
#pragma once

#include <vector>

#include "engine/bytes.hpp"
#include "engine/error.hpp"
#include "engine/raw/instructions.hpp"

namespace quorvane::engine {

// Decodes one method's code array into its instructions, in code order, each with its offset
// from the start of `code`. Fails with the first malformed instruction; error offsets are
// relative to `code` (0 for an invalid opcode). Checks operand shapes only: branch targets,
// pool indexes, local slots and lookupswitch key order are not examined.
Result<std::vector<raw::Instruction>> parse_instructions(Bytes code);

}  // namespace quorvane::engine
