// Expected verifier findings for tests: locations made by short builders, and one comparison
// of whole lists that prints both sides a line per diagnostic.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/verify/diagnostics.hpp"

namespace quorvane::test {

using engine::verify::Diagnostic;
using engine::verify::DiagnosticCategory;
using engine::verify::DiagnosticSeverity;
using engine::verify::Location;

// Severity defaults to Error, so only other severities need to be named.
struct Expected {
  std::string message;
  DiagnosticCategory category;
  Location location;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
};

// Location builders.
inline Location at_class(std::optional<std::string> name = "p/C") {
  // at_class(std::nullopt) gives a location with no class at all; the other builders start from
  // "p/C", the class RawClass makes.
  Location l;
  l.class_name = std::move(name);
  return l;
}
inline Location at_slot(std::uint16_t slot) {
  Location l = at_class();
  l.cp_index = slot;
  return l;
}
inline Location at_field(std::string name) {
  Location l = at_class();
  l.field_name = std::move(name);
  return l;
}
inline Location at_method(std::string name, std::string descriptor) {
  Location l = at_class();
  l.method_name = std::move(name);
  l.method_descriptor = std::move(descriptor);
  return l;
}
inline Location with_attribute(Location l, std::string name) {
  l.attribute_name = std::move(name);
  return l;
}

inline std::string show(const Location& l) {
  std::string s = "{";
  // Absent parts are skipped, and each present part ends with a space. For example, class p/C with
  // cp 3 shows as "{class=p/C cp=3 }".
  const auto part = [&](const char* key, const std::optional<engine::SharedText>& v) {
    if (v) s.append(key).append("=").append(v->view()).append(" ");
  };
  part("class", l.class_name);
  part("field", l.field_name);
  part("method", l.method_name);
  part("descriptor", l.method_descriptor);
  part("attribute", l.attribute_name);
  if (l.cp_index) s.append("cp=").append(std::to_string(*l.cp_index)).append(" ");
  if (l.code_index) s.append("code=").append(std::to_string(*l.code_index)).append(" ");
  return s.append("}");
}

inline std::string show(std::string_view message, DiagnosticSeverity severity,
                        DiagnosticCategory category, const Location& location) {
  // The line holds the severity, the category, the quoted message, then the location.
  std::string s(text_of(severity));
  s.append(" ").append(text_of(category)).append(" \"").append(message).append("\" ");
  return s.append(show(location));
}

// The two lists are compared as joined text, so order matters. An extra, missing or differing
// diagnostic appears as its own line in the failure output, and label tells which case failed.
inline void expect_diagnostics(const std::vector<Diagnostic>& got,
                               const std::vector<Expected>& want, const std::string& label) {
  std::string got_text, want_text;
  for (const Diagnostic& d : got) {
    got_text += show(d.message, d.severity, d.category, d.location) + "\n";
  }
  for (const Expected& e : want) {
    want_text += show(e.message, e.severity, e.category, e.location) + "\n";
  }
  EXPECT_EQ(got_text, want_text) << label;
}

}  // namespace quorvane::test
