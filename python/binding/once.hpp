// ProcessObject: a Python object made at most once per process (a type object, an exception
// class) and shared by every execution of the module.
#pragma once

#include <utility>

#include "python/binding/error.hpp"
#include "python/binding/owned.hpp"
#include "python/binding/python.hpp"

namespace quorvane::py::binding {

// Every member is read and written only with the interpreter lock held, so the lock is the
// only synchronisation needed. Declare one as a function-local static.
class ProcessObject {
 public:
  ProcessObject() = default;
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;
  // The object is kept on purpose: static destruction may run after the interpreter is gone.
  ~ProcessObject() { static_cast<void>(object_.release()); }

  // The object, made by `make` (giving Result<Owned>) on first need; borrowed, it lives as
  // long as the process. If another thread is making it, this one waits for that result with
  // the interpreter lock released. A failed make leaves nothing behind; the next call tries
  // again.
  template <class Make>
  Result<PyObject*> get(Make&& make) {
    while (state_ != State::Ready) {
      if (state_ == State::Empty) {
        state_ = State::Making;
        maker_ = PyThread_get_thread_ident();
        Result<Owned> made = make_or_reset(std::forward<Make>(make));
        if (!made) {
          state_ = State::Empty;
          return fail(std::move(made).error());
        }
        object_ = std::move(*made);
        state_ = State::Ready;
        break;
      }
      if (maker_ == PyThread_get_thread_ident()) {
        return fail(system_error("a process-wide object was needed while it was being made"));
      }
      wait_for_maker();
    }
    return object_.get();
  }

 private:
  enum class State { Empty, Making, Ready };
  template <class Make>
  Result<Owned> make_or_reset(Make&& make) {
    try {
      return std::forward<Make>(make)();
    } catch (...) {
      state_ = State::Empty;
      throw;
    }
  }
  // Lets the making thread run: releases the interpreter lock briefly, then takes it back.
  static void wait_for_maker();

  State state_ = State::Empty;
  unsigned long maker_ = 0;
  Owned object_;
};

}  // namespace quorvane::py::binding
