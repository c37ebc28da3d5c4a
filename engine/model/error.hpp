// The error of a model that cannot be built, lowered or matched as it stands.
#pragma once

#include <string>
#include <utility>

#include "engine/base/error.hpp"

namespace quorvane::engine::model {

// InvalidSymbolicModel at offset 0: a model has no byte positions, the message says where.
inline Failure invalid_model(std::string message) {
  return fail_message(EngineErrorKind::InvalidSymbolicModel, 0, std::move(message));
}

}  // namespace quorvane::engine::model
