// Errors as the engine tests compare them: a result's whole text, and the text of a symbolic
// model error as lowering and the pool builder report it.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::test {

// The error's full text, or "ok".
template <class R>
std::string error_text(const R& r) {
  return r ? std::string("ok") : r.error().text();
}

inline std::string symbolic_text(std::string_view message) {
  return "invalid symbolic model: " + std::string(message) + " at byte offset 0";
}

}  // namespace quorvane::test
