// A pointer to a block that its copies count, kept in the block itself: copies share the block
// and the last one to go destroys it (Block::destroy). The count is atomic, so copies may live
// in several threads; a block holds its count as `std::atomic<std::uint32_t> refs`.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace quorvane::engine::model {

template <class Block>
class CountedRef {
 public:
  CountedRef() = default;
  // Takes over the count of one a new block starts with.
  explicit CountedRef(Block* block) : block_(block) {}
  CountedRef(const CountedRef& other) : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CountedRef(CountedRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CountedRef& operator=(const CountedRef& other) {
    if (this != &other) *this = CountedRef(other);
    return *this;
  }
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~CountedRef() { reset(); }

  Block* get() const { return block_; }
  Block* operator->() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  // Whether another reference shares the block (which is then not to be written).
  bool shared() const { return block_->refs.load(std::memory_order_acquire) > 1; }
  void reset() {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Block::destroy(block_);
    }
    block_ = nullptr;
  }

  friend bool operator==(const CountedRef& a, const CountedRef& b) { return a.block_ == b.block_; }

 private:
  Block* block_ = nullptr;
};

}  // namespace quorvane::engine::model
