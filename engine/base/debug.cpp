/*
 * Out-of-line debug writers for booleans, 64-bit integers, floating values, texts and small byte
 * lists; the header's templates funnel other types into these.
 */
#include "engine/base/debug.hpp"

#include <fmt/format.h>

#include "engine/base/quote.hpp"
#include "engine/base/small_bytes.hpp"

namespace quorvane::engine {

void debug_write(std::string& out, bool v) {
  out += v ? "true" : "false";
}
void debug_write(std::string& out, std::int64_t v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}
void debug_write(std::string& out, std::uint64_t v) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}
// Byte lists print like vectors, with brackets and comma separators.
void debug_write(std::string& out, const SmallBytes& bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    debug_write(out, bytes[i]);
  }
  out += ']';
}
void debug_write_float(std::string& out, double v) {
  // fmt's "{}" writes the shortest text that reads back as the same double.
  fmt::format_to(std::back_inserter(out), "{}", v);
}

void debug_write(std::string& out, std::string_view v) {
  write_quoted(out, v);
}

}  // namespace quorvane::engine
