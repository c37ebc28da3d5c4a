// An immutable text that copies share: records that repeat a text read once from the input
// (the name of unknown attributes) hold one buffer between them, so memory follows the input.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/debug.hpp"

namespace quorvane::engine {

class SharedText {
 public:
  SharedText() = default;
  // Implicit, so that a record holding one is built from any text.
  SharedText(std::string text)  // NOLINT(google-explicit-constructor)
      : p_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}       // NOLINT

  std::string_view view() const { return p_ ? std::string_view(*p_) : std::string_view(); }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  // Whether both hold the same buffer, not only equal texts.
  bool shares_with(const SharedText& other) const { return p_ == other.p_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend void debug_write(std::string& out, const SharedText& t) { debug_write(out, t.view()); }

 private:
  std::shared_ptr<const std::string> p_;
};

}  // namespace quorvane::engine
