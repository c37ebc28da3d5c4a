// A view into bytes that a shared owner keeps alive: how a tree read from a buffer keeps the
// parts it may copy through later, however long the tree and its copies live.
#pragma once

#include <memory>

#include "engine/base/bytes.hpp"

namespace quorvane::engine {

struct SharedBytes {
  std::shared_ptr<const ByteVector> owner{};
  Bytes view{};

  explicit operator bool() const { return owner != nullptr; }
};

}  // namespace quorvane::engine
