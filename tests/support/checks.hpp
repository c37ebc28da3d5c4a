// The properties the fuzz targets hold the engine to, shared with the engine tests that keep
// the inputs the fuzzers found. Each check takes any input at all and returns what broke, or
// an empty string when the property holds; crashes and sanitizer reports are the other
// failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/model/model.hpp"

namespace quorvane::test {

// Whatever the reader accepts, the writer writes (a long or double in the last pool slot
// aside) as the input up to the class's end with switch padding zeroed; the output reads back
// to the same tree, and writing that tree again gives the same bytes.
std::string check_class_round_trip(engine::Bytes input);

// Decoding and encoding are inverse on what decodes: a text has one encoding. The model's
// decoder differs from the strict one only in taking lone surrogates, whose texts encode back
// to the same bytes too. Any text, malformed UTF-8 included, encodes to bytes that decode.
std::string check_modified_utf8(engine::Bytes input);

// Decoded code re-encodes to the same bytes (switch padding as zeros), and the re-encoded
// bytes decode to the same instructions.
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

// Whatever lifts lowers in frame mode "preserve", and in "recompute" with a small fixed
// resolver, or fails with an error; what lowering gives, the writer writes, and the bytes read
// back and lift again. Lowering that lifted model once more in the same mode gives the same
// class. The frames of each short body are the plain reference simulation's.
std::string check_model_round_trip(engine::Bytes input);

// Any bytes as a hand-built method body (code_lowering_body): lowering it in either frame mode
// gives an error or a class that writes, reads back and lifts, in "preserve" mode to the same
// instructions, handlers and limits; a short body's frames are the reference simulation's.
std::string check_code_lowering(engine::Bytes input);

// The body, method and class check_code_lowering builds from its input; nullopt for an input
// too short to hold one.
std::optional<engine::model::ClassModel> code_lowering_class(engine::Bytes input);

// The inverse for seeds: an input that code_lowering_class decodes to `method`'s body as far as
// the decoder's tables reach (names outside them become names inside). Bodies with more than
// 255 labels give nothing.
std::optional<std::vector<std::uint8_t>> code_lowering_input(
    const engine::model::MethodModel& method, std::uint16_t major_version);

// Any bytes as a ZIP archive: opening either fails with a ZIP error or gives entries whose
// headers and data lie inside the input and share no byte; reading every entry either fails or
// gives contents whose CRC-32 matches and whose size the compressed size can yield, under
// names that are relative and hold no "..", "." or empty segment nor a backslash.
std::string check_zip_reader(engine::Bytes input);

// Any bytes as a class transform or a pipeline (fixture class, flags, then the spec's
// variants and fields): decoding gives a spec whose measured text length is its text's, and
// applying it to a lifted fixture class, whether it succeeds or not, leaves a model that lowers
// (preserve mode, and recompute when asked) with an error or to a class that reads back, lifts
// and lowers again to the same class.
std::string check_class_transform(engine::Bytes input);

// An input of check_class_transform for seeds: fixture number `fixture` under the spec whose
// first variant byte is `variant`, a few bytes after it picking names of the class.
engine::ByteVector class_transform_input(std::uint8_t flags, std::size_t fixture,
                                         std::uint8_t variant);

// Any bytes as a rewrite: a source archive of records, then the entries to write (raw copies
// by index, edited source records, new records, small classes), an output that exists or not,
// the source itself or not, a transform that edits or fails, and the options. A rewrite that
// succeeds writes what the entries ask and reads it back into the JarFile; one that fails
// leaves the source, the output and the JarFile as they were and adds at most its temporary
// file beside the output.
std::string check_archive_rewrite(engine::Bytes input);

// One record as check_archive_rewrite reads it, for seeds: flags (1 directory, 2 deflated,
// 4 mode 0644, 8 a comment, 16 an extra field), name, data, a fixed time on a Unix host.
engine::ByteVector archive_rewrite_record(std::uint8_t flags, std::string_view name,
                                          std::string_view data);
// An input of check_archive_rewrite: a source of a directory, a file with a comment and a
// deflated file with an extra field, then `plan` (ops and their records) in order.
engine::ByteVector archive_rewrite_input(std::uint8_t flags,
                                         const std::vector<engine::ByteVector>& plan);

}  // namespace quorvane::test
