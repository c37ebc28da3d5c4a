// Structural limits the engine enforces on input and output, and the work budgets of the
// analysis.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::engine {

// Deepest nesting of attributes (Code inside a record component, ...), element values and
// annotations that the reader accepts and the writer writes. No real class comes near it;
// it keeps crafted input from exhausting the stack.
inline constexpr std::size_t kMaxNestingDepth = 64;

// Slots a constant pool may have, slot 0 included: constant_pool_count is a u2.
inline constexpr std::size_t kMaxConstantPoolCount = 65535;

// Bytes of a Utf8 entry's modified UTF-8: its length is a u2.
inline constexpr std::size_t kMaxUtf8Bytes = 65535;

// Code bytes of one method: code_length is a u4, but the JVM refuses 65536 or more, and so
// do the reader and the writer.
inline constexpr std::size_t kMaxCodeLength = 65535;

// Entries of one exception table: exception_table_length is a u2.
inline constexpr std::size_t kMaxExceptionEntries = 65535;

// Operand-stack and local-variable slots of one frame: max_stack and max_locals are u2.
inline constexpr std::size_t kMaxSlots = 65535;

// The most entries a tableswitch or a lookupswitch may have.
inline constexpr std::size_t kMaxSwitchEntries = 65536;

// Budgets of the analysis, far above what compilers emit: a few bytes of code could otherwise
// ask for gigabytes of work.
//
// Handler edges of one method. They are stored once per run of nodes that the same handlers
// cover, not per node, so only ranges nested thousands deep come near it: each level then adds
// two runs covered by every level inside it.
inline constexpr std::size_t kMaxHandlerEdges = std::size_t{1} << 23;
// The work one run may do, in units of about the cost of one slot handed out: a node step
// counts kStepWork, an edge followed, a tree node or stack cell made or walked, and a slot of
// the frames or states handed out one each. The walk over nodes can need far more steps than
// a body has instructions (a loop that moves a type one local further per pass needs as many
// passes as it has locals), and its frames can hold far more slots than the class has bytes, so
// a limit keeps every body of a 64 KiB class to a fraction of a second. The costliest method of
// java.base (JDK 17) needs about 190 000; javac's output with 1,200 locals under 4,500 ifs, whose
// frames hold 11 million slots, about 11 million.
inline constexpr std::uint64_t kMaxWork = std::uint64_t{1} << 24;

}  // namespace quorvane::engine
