// A heap-held value with value semantics: copying a Box copies the value it holds, so a copy
// shares nothing with its source. Rare, large alternatives of a frequent variant live in a Box
// so that the variant stays small (see Instruction).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "engine/base/debug.hpp"

namespace quorvane::engine::raw {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  // Implicit, so that a variant holding Box<T> can be built from a T.
  Box(T value)
      : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  // A moved-from Box holds nothing and reads as a default T: moving stays cheap and noexcept
  // (so vectors of variants holding Boxes move on growth), and every later use stays valid.
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }
  // Writing through a moved-from Box first gives it a default value of its own.
  T& get() {
    if (!p_) [[unlikely]]
      p_ = std::make_unique<T>();
    return *p_;
  }
  const T& get() const { return p_ ? *p_ : empty(); }

  friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

  // The debug text is that of the held value.
  friend void debug_write(std::string& out, const Box& b) {
    using ::quorvane::engine::debug_write;
    debug_write(out, b.get());
  }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }

  std::unique_ptr<T> p_;
};

}  // namespace quorvane::engine::raw
