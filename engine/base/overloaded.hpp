// One callable from several lambdas, for std::visit over a variant.
#pragma once

namespace quorvane::engine {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace quorvane::engine
