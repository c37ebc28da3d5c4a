// The quoted form of a text: in debug texts, messages and the matcher and transform text forms.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::engine {

// Appends the text between double quotes: " and \ escaped with a backslash, tab, CR, LF and
// NUL as \t \r \n \0, every other control, format, unassigned, private-use, surrogate or
// separator character (the space excepted) and every grapheme extender as \u{hex}; the rest,
// the single quote included, unchanged. A lone surrogate of generalized UTF-8 is shown as
// \u{d800} (and so on); any other byte that is not valid UTF-8 as \u{fffd}.
void write_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

}  // namespace quorvane::engine
