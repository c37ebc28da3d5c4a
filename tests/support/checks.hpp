// The properties the fuzz targets hold the engine to, shared with the engine tests that keep
// the inputs the fuzzers found. Each check takes any input at all and returns what broke, or
// an empty string when the property holds; crashes and sanitizer reports are the other
// failures.
#pragma once

#include <string>
#include <string_view>

#include "engine/bytes.hpp"

namespace quorvane::test {

// Whatever the reader accepts, the writer writes (a long or double in the last pool slot
// aside) as the input up to the class's end with switch padding zeroed; the size pass
// predicts the output, the output reads back to the same tree, and writing that tree again
// gives the same bytes.
std::string check_class_round_trip(engine::Bytes input);

// Decoding and encoding are inverse on what decodes: a text has one encoding. Any text,
// malformed UTF-8 included, encodes to bytes that decode.
std::string check_modified_utf8(engine::Bytes input);

// Decoded code re-encodes to the same bytes (switch padding as zeros), the size pass agrees,
// and the re-encoded bytes decode to the same instructions.
std::string check_instructions(engine::Bytes input);

// The validity checks agree with the parsers; the parsers that start at a position move it
// past what they read, or leave it where it was on failure.
std::string check_descriptors(std::string_view text);
// The same positional contract for the signature parsers, and the whole-text parsers accept
// exactly what the positional ones read to the end.
std::string check_signatures(std::string_view text);

// Both verifiers take whatever the reader accepts and the lifter lifts; model verification with
// fail_fast gives the full walk's findings up to and including its first error, and all of them
// when there is none.
std::string check_verify(engine::Bytes input);

}  // namespace quorvane::test
