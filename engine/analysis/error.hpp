// The analysis engine's one error value: control-flow building, simulation and the hierarchy
// queries fail with it. It carries no position; whoever shows it adds context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/base/error.hpp"

namespace quorvane::engine::analysis {

struct AnalysisError {
  enum class Kind : std::uint8_t {
    InvalidControlFlow,  // text
    UnsupportedOpcode,   // first = opcode
    StackUnderflow,      // first = needed, second = available (slots)
    InvalidLocal,        // first = slot, text = reason
    TypeMerge,           // text
    UnresolvedClass,     // text = class name
    HierarchyCycle,      // names
  };

  Kind kind = Kind::InvalidControlFlow;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::string message{};
  std::vector<std::string> names{};

  // The display text, e.g. "stack underflow: needed 3 slots but only 2 available".
  std::string text() const;
  bool operator==(const AnalysisError&) const = default;
};

// Cannot be dropped unread, as Result cannot; QV_TRY passes it on.
template <class T>
using AnalysisResult = Fallible<T, AnalysisError>;

using AnalysisFailure = std::unexpected<AnalysisError>;

// Builders, one per kind.
AnalysisFailure invalid_control_flow(std::string message);
AnalysisFailure unsupported_opcode(std::uint8_t opcode);
AnalysisFailure stack_underflow(std::size_t needed, std::size_t available);
AnalysisFailure invalid_local(std::size_t slot, std::string reason);
AnalysisFailure type_merge(std::string message);
AnalysisFailure unresolved_class(std::string name);
AnalysisFailure hierarchy_cycle(std::vector<std::string> names);

// The reasons of InvalidLocal.
inline constexpr const char* kSlotOutOfRange = "slot is out of range";
inline constexpr const char* kSlotNotInitialized = "slot is not initialized";
inline constexpr const char* kRetNeedsReturnAddress = "ret requires returnAddress local";
inline constexpr const char* kIincNeedsInteger = "iinc requires integer local";

}  // namespace quorvane::engine::analysis
