/*
 * Builds the analysis engine's error values and renders them as display text. Each builder fills
 * the kind and only the fields that kind reads, and text() switches on the kind to pick which
 * fields to show.
 */
#include "engine/analysis/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/base/quote.hpp"

namespace quorvane::engine::analysis {

namespace {

// Leaves `names` empty; only hierarchy_cycle fills it, so that builder constructs the error
// itself.
AnalysisFailure make(AnalysisError::Kind kind, std::uint64_t first, std::uint64_t second,
                     std::string message) {
  return AnalysisFailure(AnalysisError{kind, first, second, std::move(message), {}});
}

}  // namespace

std::string AnalysisError::text() const {
  switch (kind) {
    case Kind::InvalidControlFlow:
      return "invalid control flow: " + message;
    case Kind::UnsupportedOpcode:
      // The opcode prints as at least two lowercase hex digits, e.g. opcode 10 gives "0x0a".
      return fmt::format("unsupported instruction opcode 0x{:02x}", first);
    case Kind::StackUnderflow:
      return fmt::format("stack underflow: needed {} slots but only {} available", first, second);
    case Kind::InvalidLocal:
      return fmt::format("invalid local slot {}: {}", first, message);
    case Kind::TypeMerge:
      return "type merge error: " + message;
    case Kind::UnresolvedClass:
      return "unresolved class " + message;
    case Kind::HierarchyCycle: {
      std::string out = "hierarchy cycle detected: [";
      // Names are comma-separated inside brackets, e.g. two names give "[", the first quoted, ",
      // ", the second quoted, "]".
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        write_quoted(out, names[i]);
      }
      out += ']';
      return out;
    }
  }
  // Reached only for a kind value outside the enumerators, such as one cast from an arbitrary
  // byte.
  return "unknown analysis error";
}

AnalysisFailure invalid_control_flow(std::string message) {
  return make(AnalysisError::Kind::InvalidControlFlow, 0, 0, std::move(message));
}
AnalysisFailure unsupported_opcode(std::uint8_t opcode) {
  return make(AnalysisError::Kind::UnsupportedOpcode, opcode, 0, {});
}
AnalysisFailure stack_underflow(std::size_t needed, std::size_t available) {
  return make(AnalysisError::Kind::StackUnderflow, needed, available, {});
}
AnalysisFailure invalid_local(std::size_t slot, std::string reason) {
  return make(AnalysisError::Kind::InvalidLocal, slot, 0, std::move(reason));
}
AnalysisFailure type_merge(std::string message) {
  return make(AnalysisError::Kind::TypeMerge, 0, 0, std::move(message));
}
AnalysisFailure unresolved_class(std::string name) {
  return make(AnalysisError::Kind::UnresolvedClass, 0, 0, std::move(name));
}
// Bypasses make, which takes no name list.
AnalysisFailure hierarchy_cycle(std::vector<std::string> names) {
  return AnalysisFailure(
      AnalysisError{AnalysisError::Kind::HierarchyCycle, 0, 0, {}, std::move(names)});
}

}  // namespace quorvane::engine::analysis
