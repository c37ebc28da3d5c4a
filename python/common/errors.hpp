// The module's exception class and the mapping of engine, analysis and archive errors onto
// Python exceptions.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/analysis/error.hpp"
#include "engine/archive/archive_error.hpp"
#include "engine/base/error.hpp"
#include "python/binding/error.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py {

// The class `MalformedClassException` (qualified name "quorvane.MalformedClassException",
// base Exception, no doc), created once per process; borrowed, it lives as long as the
// process. If the interpreter refuses to create it: SystemError
// "Failed to initialize new exception type." with the refusal as its cause.
binding::Result<PyObject*> malformed_class_exception();

// MalformedClassException("{kind text} at byte offset {offset}"). The text is built now; the
// exception object, and the class if it does not exist yet, when the error is raised.
binding::Error engine_error_to_py(engine::EngineError error);

// RuntimeError with the error's display text, whole.
binding::Error analysis_error_to_py(engine::analysis::AnalysisError error);

// Io and Zip errors as OSError, Engine errors through engine_error_to_py, the name and record
// refusals as ValueError; the message is the error's display text.
binding::Error archive_error_to_py(engine::archive::ArchiveError error);

// `text` for an error message: whole up to kMaxMessageDetail bytes, else cut there (on a
// character boundary) and ended with "…", so that no message grows with the input.
inline constexpr std::size_t kMaxMessageDetail = 16 * 1024;
std::string bounded_message_detail(std::string text);

// An engine, analysis or archive result as a binding result, its error mapped by
// engine_error_to_py, analysis_error_to_py or archive_error_to_py.
template <class T, class E>
binding::Result<T> from_engine(std::expected<T, E>&& result) {
  if (!result) {
    if constexpr (std::is_same_v<E, engine::analysis::AnalysisError>) {
      return binding::fail(analysis_error_to_py(std::move(result).error()));
    } else if constexpr (std::is_same_v<E, engine::archive::ArchiveError>) {
      return binding::fail(archive_error_to_py(std::move(result).error()));
    } else {
      return binding::fail(engine_error_to_py(std::move(result).error()));
    }
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace quorvane::py
