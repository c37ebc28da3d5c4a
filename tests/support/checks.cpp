/*
 * Runs each engine property check on arbitrary input and returns a message for the first broken
 * property, or an empty string when all hold. The class and instruction checks write back what the
 * reader parsed and compare the result byte for byte with the input, allowing zeros only in switch
 * padding, which `padding_bytes` counts. The descriptor and signature checks compare each validity
 * predicate with its parser, and use `positional` to check how the position-based parsers move.
 * Rejected inputs count as passing; their errors are still formatted through `touch` so that every
 * error kind's text gets built.
 */
#include "tests/support/checks.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "engine/base/debug.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/base/signatures.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/model.hpp"
#include "engine/raw/debug.hpp"
#include "engine/verify/diagnostics.hpp"

namespace quorvane::test {

using namespace engine;

namespace {

// Every refusal must have a display text; building it exercises the formatting of each kind.
void touch(const EngineError& error) {
  (void)error.text();
}

// Both switch shapes are followed by 0 to 3 padding bytes that align their operands to a multiple
// of four, and the writer emits those bytes as zeros.
bool is_switch(const raw::Instruction& insn) {
  return insn.shape() == raw::InsnShape::LookupSwitch ||
         insn.shape() == raw::InsnShape::TableSwitch;
}

// The switch padding bytes in the code of `attributes` and of the lists nested in them.
std::size_t padding_bytes(const raw::List<raw::AttributeInfo>& attributes) {
  // Counts padding bytes only. Where they lie is left to `compare_with_input`, which checks just
  // the total.
  std::size_t n = 0;
  for (const auto& a : attributes) {
    if (const auto* code = std::get_if<raw::CodeAttribute>(&a)) {
      for (const auto& insn : code->code) {
        // Padding runs from the byte after the opcode up to the next multiple of four. A switch at
        // offset 5 has 3 - 5 % 4 = 2 bytes, at offsets 6 and 7. One at offset 3 has none.
        if (is_switch(insn)) n += 3 - insn.offset() % 4;
      }
      // Attribute lists nested inside a Code attribute, and those of record components, are
      // searched recursively, so padding anywhere in the tree is counted.
      n += padding_bytes(code->attributes);
    } else if (const auto* record = std::get_if<raw::RecordAttribute>(&a)) {
      for (const auto& component : record->components) n += padding_bytes(component.attributes);
    }
  }
  return n;
}

// The class total adds up the class, field and method attribute lists.
std::size_t padding_bytes(const raw::ClassFile& c) {
  std::size_t n = padding_bytes(c.attributes);
  for (const auto& f : c.fields) n += padding_bytes(f.attributes);
  for (const auto& m : c.methods) n += padding_bytes(m.attributes);
  return n;
}

// What the reader read, the writer gives back: the input up to the class's end, but for
// switch padding, which comes back as zeros.
std::string compare_with_input(Bytes input, const ByteVector& written, const raw::ClassFile& c) {
  // The written bytes must be a prefix of the input, because input past the class's end is
  // allowed. This length check also keeps `input[i]` below in range.
  if (written.size() > input.size()) return "the written class is longer than its input";
  std::size_t zeroed = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Identical bytes need no explanation. Differing bytes are allowed only if the written byte is
    // zero, and only as many as the padding total.
    if (written[i] == input[i]) continue;
    if (written[i] != 0) return "the written class differs from its input at " + std::to_string(i);
    ++zeroed;
  }
  // Only the number of zeroed bytes is bounded, not where they lie. Zeros at non-padding offsets
  // pass as long as the count fits.
  if (zeroed > padding_bytes(c)) return "the written class has more zeros than switch padding";
  return {};
}

// A null last slot would be the gap of a two-slot entry before it. Only a present long or double
// in the very last slot has no room for its gap.
bool last_slot_is_wide(const raw::ClassFile& c) {
  return !c.constant_pool.empty() && c.constant_pool.back() &&
         c.constant_pool.back()->takes_two_slots();
}

// A parser that starts at a position: on success it moved forward within the text, on
// failure it stayed. Returns whether it succeeded and ended at the end of the text.
template <class Parse>
std::optional<bool> positional(std::string_view text, std::string& broke, const char* what,
                               Parse parse) {
  // The parser starts at 0. Success must leave `pos` in 1..text.size(). Failure must leave it at
  // 0.
  std::size_t pos = 0;
  const auto result = parse(text, pos);
  // Failure returns false even when the position moved. The caller then reports `broke` through
  // its normal path.
  if (!result) {
    touch(result.error());
    if (pos != 0) broke = std::string(what) + " moved the position on failure";
    return false;
  }
  // Success without consuming anything, or ending past the text, breaks the contract. Nullopt
  // tells the caller to stop and return `broke` at once.
  if (pos == 0 || pos > text.size()) {
    broke = std::string(what) + " succeeded at position " + std::to_string(pos);
    return std::nullopt;
  }
  // True only if the whole text was consumed. The caller compares this with its whole-text parser.
  return pos == text.size();
}

template <class T>
void debug_text(const Result<T>& r) {
  // An error is formatted. A value is rendered by `debug_write` into a discarded string, to
  // exercise the debug writers on whatever the parser built.
  if (!r) return touch(r.error());
  std::string out;
  debug_write(out, *r);
}

}  // namespace

std::string check_class_round_trip(Bytes input) {
  // An input the reader refuses is a valid outcome. Only its message is formatted.
  const auto first = classfile::read_class(input);
  if (!first) {
    touch(first.error());
    return {};
  }
  const auto written = classfile::write_class(*first);
  if (!written) {
    // A long or double in the last slot reads but has no gap slot to write: refused by design.
    if (written.error().kind.code == EngineErrorKind::MissingGapSlot && last_slot_is_wide(*first)) {
      return {};
    }
    return "the writer refused what the reader accepted: " + written.error().text();
  }
  // Byte comparison comes first, so a tree mismatch below is only reported for output that already
  // matches the input outside the padding.
  if (auto broke = compare_with_input(input, *written, *first); !broke.empty()) return broke;
  const auto second = classfile::read_class(*written);
  if (!second) return "the written bytes do not read: " + second.error().text();
  // From here the round trip must be a fixpoint: the written bytes read to an equal tree, and that
  // tree writes to identical bytes.
  if (*second != *first) return "the written bytes read to another tree";
  const auto again = classfile::write_class(*second);
  if (!again) return "writing the tree read back failed: " + again.error().text();
  if (*again != *written) return "writing the tree read back gave other bytes";
  return {};
}

std::string check_modified_utf8(Bytes input) {
  // Strict decoding. On success the input bytes are the only valid encoding of `text`.
  const auto text = decode_modified_utf8(input);
  if (text) {
    const ByteVector encoded = encode_modified_utf8(*text);
    // Exact equality is required. Another encoding would mean two byte strings stand for one text.
    if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) {
      return "a decoded text encodes to other bytes";
    }
    const auto back = decode_modified_utf8(encoded);
    if (!back || *back != *text) return "an encoded text decodes to another text";
  } else {
    touch(text.error());
  }

  // The generalized decoder must agree with the strict one wherever the strict one succeeds. Its
  // extra acceptances must still re-encode to the input.
  const auto model_text = decode_modified_utf8_generalized(input);
  if (model_text) {
    if (text && *text != *model_text) return "the model's decoder gives another text";
    const ByteVector encoded = encode_modified_utf8(*model_text);
    if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) {
      return "a model text encodes to other bytes";
    }
  } else if (text || model_text.error() != text.error()) {
    return "the model's decoder refuses otherwise than the strict one";
  }

  // The same bytes as a text, perhaps malformed UTF-8: whatever it encodes to must decode, and
  // to a text that encodes the same way again.
  const std::string_view as_text(reinterpret_cast<const char*>(input.data()), input.size());
  const ByteVector encoded = encode_modified_utf8(as_text);
  const auto decoded = decode_modified_utf8_generalized(encoded);
  if (!decoded) return "an encoded text does not decode: " + decoded.error().text();
  // Re-encoding the decoded text must reproduce the encoder's own output exactly.
  if (encode_modified_utf8(*decoded) != encoded) return "encoding is not stable on its output";
  return {};
}

std::string check_instructions(Bytes input) {
  // Code that does not decode is not a property failure.
  const auto code = classfile::parse_instructions(input);
  if (!code) {
    touch(code.error());
    return {};
  }
  ByteWriter w;
  classfile::write_instructions(w, *code);
  const ByteVector& written = w.bytes();

  // The input with its switch padding zeroed is what the writer must give back.
  ByteVector expected(input.begin(), input.end());
  for (const raw::Instruction& insn : *code) {
    if (!is_switch(insn)) continue;
    const std::size_t at = insn.offset();
    // For example, a lookupswitch at offset 6 pads 3 - 6 % 4 = 1 byte, at offset 7, which is
    // zeroed in the expected copy.
    const std::size_t pad = 3 - at % 4;
    // Padding reaching past the input is reported instead of being zeroed out of range.
    if (at + 1 + pad > expected.size()) return "a switch's padding lies past the code";
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(at + 1), pad, 0);
  }
  if (written != expected) return "the instructions re-encode to other bytes";
  const auto again = classfile::parse_instructions(written);
  if (!again) return "the re-encoded code does not decode: " + again.error().text();
  // Decoding the re-encoded bytes must give instructions equal to the first decode, offsets
  // included.
  if (*again != *code) return "the re-encoded code decodes to other instructions";
  return {};
}

std::string check_descriptors(std::string_view text) {
  std::string broke;
  const auto field = parse_field_descriptor(text);
  // The boolean predicate and the tree-building parser must accept exactly the same texts. The
  // same holds for method descriptors below.
  if (field.has_value() != is_valid_field_descriptor(text)) {
    return "the field descriptor check disagrees with the parser";
  }
  const auto method = parse_method_descriptor(text);
  if (method.has_value() != is_valid_method_descriptor(text)) {
    return "the method descriptor check disagrees with the parser";
  }
  // Runs the debug writers on each parse result, or formats its error.
  debug_text(field);
  debug_text(method);
  const auto whole = positional(
      text, broke, "parse_field_descriptor_at",
      [](std::string_view t, std::size_t& p) { return parse_field_descriptor_at(t, p); });
  // Nullopt means a positional contract break was already recorded in `broke`.
  if (!whole) return broke;
  // The whole-text parser accepts exactly when the positional one succeeds and ends at the text's
  // end.
  if (*whole != field.has_value()) {
    return "parse_field_descriptor disagrees with parse_field_descriptor_at";
  }
  // `broke` may still hold a move-on-failure report from the positional run, so it is returned
  // rather than an empty string.
  return broke;
}

std::string check_signatures(std::string_view text) {
  std::string broke;
  const auto class_signature = parse_class_signature(text);
  // Each parse result goes through the debug writer whether or not the parse succeeded.
  debug_text(class_signature);
  const auto method = parse_method_signature(text);
  debug_text(method);
  const auto reference = parse_reference_type_signature(text);
  debug_text(reference);
  // The checks that build no tree answer what the parsers answer.
  if (is_valid_class_signature(text) != class_signature.has_value()) {
    return "is_valid_class_signature disagrees with parse_class_signature";
  }
  if (is_valid_method_signature(text) != method.has_value()) {
    return "is_valid_method_signature disagrees with parse_method_signature";
  }
  if (is_valid_reference_type_signature(text) != reference.has_value()) {
    return "is_valid_reference_type_signature disagrees with parse_reference_type_signature";
  }

  // The whole-text and positional reference parsers are tied together the same way as for field
  // descriptors.
  const auto whole = positional(
      text, broke, "parse_reference_type_signature_at",
      [](std::string_view t, std::size_t& p) { return parse_reference_type_signature_at(t, p); });
  if (!whole) return broke;
  if (*whole != reference.has_value()) {
    return "parse_reference_type_signature disagrees with parse_reference_type_signature_at";
  }
  // The other pieces of the grammar, for their positional contract only.
  positional(text, broke, "parse_class_type_signature_at", [](std::string_view t, std::size_t& p) {
    return parse_class_type_signature_at(t, p);
  });
  positional(text, broke, "parse_type_arguments_at",
             [](std::string_view t, std::size_t& p) { return parse_type_arguments_at(t, p); });
  positional(
      text, broke, "parse_type_variable_signature_at",
      [](std::string_view t, std::size_t& p) { return parse_type_variable_signature_at(t, p); });
  positional(text, broke, "parse_identifier_at",
             [](std::string_view t, std::size_t& p) { return parse_identifier_at(t, p, ";<."); });
  // Reports the last positional break recorded by the four calls above.
  if (!broke.empty()) return broke;
  // Type parameters may be absent: success without moving is right when there is no "<".
  std::size_t pos = 0;
  const auto parameters = parse_optional_type_parameters_at(text, pos);
  if (!parameters && pos != 0) return "parse_optional_type_parameters_at moved on failure";
  // Success must advance exactly when the text starts with '<'. "<T:Ljava/lang/Object;>" must move
  // `pos`, while "Ljava/lang/String;" or an empty text must leave it at 0.
  if (parameters && (pos > text.size() || (pos == 0) != (text.empty() || text[0] != '<'))) {
    return "parse_optional_type_parameters_at ended at " + std::to_string(pos);
  }
  return {};
}

std::string check_verify(Bytes input) {
  const auto file = classfile::read_class(input);
  // Unreadable input has nothing to verify.
  if (!file) return {};
  (void)engine::verify::verify_classfile_inner(*file);
  const auto model = engine::model::ClassModel::from_classfile(*file);
  if (!model) return {};
  // The last argument selects fail_fast. The full walk's findings are the reference for the fast
  // one.
  const auto full = engine::verify::verify_classmodel_inner(*model, nullptr, false);
  const auto fast = engine::verify::verify_classmodel_inner(*model, nullptr, true);
  const auto first_error = std::find_if(full.begin(), full.end(), [](const auto& d) {
    return d.severity == engine::verify::DiagnosticSeverity::Error;
  });
  // Findings [warning, warning, error, error] give an expected size of 3, the first error
  // included. With no error at all, every finding is expected.
  const auto expected_size =
      first_error == full.end() ? full.size() : std::size_t(first_error - full.begin()) + 1;
  if (fast.size() != expected_size) {
    return std::string("fail_fast gave ")
        .append(std::to_string(fast.size()))
        .append(" findings where the full walk's first error is finding ")
        .append(std::to_string(expected_size));
  }
  // The fast findings must also equal the full walk's prefix, in order, not just match its length.
  if (!std::equal(fast.begin(), fast.end(), full.begin())) {
    return "fail_fast's findings differ from the full walk's";
  }
  return {};
}

}  // namespace quorvane::test
