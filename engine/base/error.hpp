// The engine's single error value and the Result type every fallible operation returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace quorvane::engine {

// What went wrong. `code` numbers the kinds 0..15; the numeric payload lives in
// `first`/`second` and the text kinds carry `message`.
struct EngineErrorKind {
  enum Code : std::uint8_t {
    UnexpectedEnd,            // first = needed, second = remaining
    InvalidMagic,             // first = found, second = expected
    InvalidVersion,           // first = major, second = minor
    InvalidConstantPoolTag,   // first = tag
    InvalidConstantPoolSlot,  // first = index
    GapSlotNotEmpty,          // first = slot
    MissingGapSlot,
    InvalidOpcode,         // first = opcode
    InvalidWideOpcode,     // first = opcode
    InvalidArrayType,      // first = array type
    InvalidModifiedUtf8,   // message
    InvalidDescriptor,     // message
    InvalidSignature,      // message
    InvalidAttribute,      // message
    InvalidSymbolicModel,  // message
    WriterInvariant,       // message
  };

  Code code = UnexpectedEnd;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::string message;

  // The display text, e.g. "invalid class file version 70/0".
  std::string text() const;
  bool operator==(const EngineErrorKind&) const = default;
};

struct EngineError {
  EngineErrorKind kind;
  std::size_t offset = 0;

  // "{kind text} at byte offset {offset}": the form Python users see.
  std::string text() const;
  bool operator==(const EngineError&) const = default;
};

// A std::expected that cannot be dropped unread: every error is looked at or passed on.
template <class T, class E>
class [[nodiscard]] Fallible : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  // Written out, so that `return {}` is not value-initialization, which first zeroes the whole
  // object, error storage included.
  Fallible() : Base() {}
  Fallible(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  Fallible(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

template <class T>
using Result = Fallible<T, EngineError>;

using Failure = std::unexpected<EngineError>;

// Builders for the error values, one per payload shape.
Failure fail_numeric(EngineErrorKind::Code code, std::size_t offset, std::uint64_t first = 0,
                     std::uint64_t second = 0);
Failure fail_message(EngineErrorKind::Code code, std::size_t offset, std::string message);

inline Failure unexpected_end(std::size_t offset, std::size_t needed, std::size_t remaining) {
  return fail_numeric(EngineErrorKind::UnexpectedEnd, offset, needed, remaining);
}
inline Failure invalid_attribute(std::size_t offset, std::string message) {
  return fail_message(EngineErrorKind::InvalidAttribute, offset, std::move(message));
}
inline Failure writer_invariant(std::string message) {
  return fail_message(EngineErrorKind::WriterInvariant, 0, std::move(message));
}

namespace detail {
// Any error type: the analysis engine's results go through QV_TRY too.
template <class T, class E>
T unwrap(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void unwrap(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace quorvane::engine

// Early return on error: `auto v = QV_TRY(reader.read_u2());`. Works in any function
// returning a Result, and for Result<void> as a statement.
#define QV_TRY(...)                                                  \
  ({                                                                 \
    auto&& qv_try_result_ = (__VA_ARGS__);                           \
    if (!qv_try_result_.has_value()) [[unlikely]]                    \
      return ::std::unexpected(::std::move(qv_try_result_).error()); \
    ::quorvane::engine::detail::unwrap(::std::move(qv_try_result_)); \
  })
