// A view into bytes that a shared owner keeps alive: how a tree read from a buffer keeps the
// parts it may copy through later, however long the tree and its copies live.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "engine/base/bytes.hpp"

namespace quorvane::engine {

struct SharedBytes {
  std::shared_ptr<const ByteVector> owner{};
  Bytes view{};
};

// The bytes a part of a tree was read from, offered for copying through until the part may have
// changed. Dropping only clears a flag, so that threads may do it at once: what counts as a
// change is any non-const access, which containers allow from several threads.
class KeptBytes {
 public:
  KeptBytes() = default;
  explicit KeptBytes(SharedBytes bytes)
      : bytes_(std::move(bytes)), kept_(bytes_.owner != nullptr) {}
  KeptBytes(const KeptBytes& other) : bytes_(other.bytes_), kept_(other.kept()) {}
  KeptBytes(KeptBytes&& other) noexcept : bytes_(std::move(other.bytes_)), kept_(other.kept()) {
    other.drop();
  }
  KeptBytes& operator=(const KeptBytes& other) {
    bytes_ = other.bytes_;
    kept_.store(other.kept(), std::memory_order_relaxed);
    return *this;
  }
  KeptBytes& operator=(KeptBytes&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    kept_.store(other.kept(), std::memory_order_relaxed);
    other.drop();
    return *this;
  }
  ~KeptBytes() = default;

  // The bytes, while they are offered.
  std::optional<Bytes> get() const {
    if (!kept()) return std::nullopt;
    return bytes_.view;
  }
  // The bytes read, offered or not (they live as long as this does).
  Bytes read() const { return bytes_.view; }
  // The buffer those bytes lie in, shared.
  const std::shared_ptr<const ByteVector>& owner() const { return bytes_.owner; }
  void drop() { kept_.store(false, std::memory_order_relaxed); }

 private:
  bool kept() const { return kept_.load(std::memory_order_relaxed); }

  SharedBytes bytes_{};
  std::atomic<bool> kept_{false};
};

}  // namespace quorvane::engine
