// Structural limits the engine enforces on input and output, and the work budgets of the
// analysis.
#pragma once

#include <cstddef>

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
// Handler edges of one method, counted node by node: the frame simulation may walk each.
inline constexpr std::size_t kMaxHandlerEdges = std::size_t{1} << 20;
// Slots one method's simulation may copy, join or store in all. Each block walk and each edge
// costs its state's size: a wide store to a high local followed by thousands of branches or
// handler-covered instructions multiplies them. The costliest method of java.base (JDK 17)
// needs about 260 000.
inline constexpr std::size_t kMaxSlotWork = std::size_t{1} << 23;

}  // namespace quorvane::engine
