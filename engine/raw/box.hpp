// A heap-held value with value semantics: copying a Box copies the value it holds, so a copy
// shares nothing with its source. Rare, large alternatives of a frequent variant live in a Box
// so that the variant stays small (see Instruction).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/debug.hpp"

namespace quorvane::engine::raw {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  // Implicit, so that a variant holding Box<T> can be built from a T.
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  // A moved-from Box is empty: it may only be assigned to or destroyed.
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T& get() { return *p_; }
  const T& get() const { return *p_; }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

  // The debug text is that of the held value.
  friend void debug_write(std::string& out, const Box& b) {
    using ::quorvane::engine::debug_write;
    debug_write(out, *b.p_);
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace quorvane::engine::raw
