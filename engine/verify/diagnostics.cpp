/*
 * Turns verifier enums into their text names and reads constant-pool texts for diagnostics: UTF-8
 * entries are decoded as modified UTF-8, internal names and visibility flags are checked, and
 * locations are copied into owned form. PoolTexts answers repeated questions about the same pool
 * cheaply. It sorts each Utf8 entry once into plain ASCII (viewed in place), well-formed (decoded
 * on first use and cached) or unreadable. It keeps each text form's verdict as bits of a per-index
 * state. Refusal messages are built once per prefix, and equal texts are shared through one
 * SharedText.
 */
#include "engine/verify/diagnostics.hpp"

#include <array>

#include "engine/base/constants.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/base/signatures.hpp"

namespace quorvane::engine::verify {

namespace {

// text_of indexes this by the enum's value, so the order must match DiagnosticSeverity's
// enumerators.
constexpr std::array<std::string_view, 3> kSeverityTexts = {"error", "warning", "info"};
// Indexed the same way by DiagnosticCategory's value, so its ten entries follow the enumerators'
// order.
constexpr std::array<std::string_view, 10> kCategoryTexts = {
    "magic", "version", "constant_pool", "access_flags", "class_structure",
    "field", "method",  "code",          "attribute",    "descriptor",
};

// An absent view stays absent; a present one is copied into its own SharedText.
std::optional<SharedText> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return SharedText(*text);
}

// The text of an entry's bytes: absent only when they are not modified UTF-8 as the JVM reads
// it; lone surrogates are well formed there.
std::optional<std::string> decode_entry(Bytes bytes) {
  auto decoded = decode_modified_utf8_lenient(bytes);
  if (decoded) return std::move(*decoded);
  return std::nullopt;
}

// Why `text` is not of the form, or nothing when it is.
std::optional<std::string> refusal_of(std::string_view text, TextForm form) {
  // Turns a parse result into nothing on success, or the reason signature_reason gives for its
  // error.
  const auto reason = [](const auto& parsed) -> std::optional<std::string> {
    if (parsed) return std::nullopt;
    return signature_reason(parsed.error());
  };
  switch (form) {
    case TextForm::FieldDescriptor:
      if (is_valid_field_descriptor(text)) return std::nullopt;
      // The descriptor validators give no reason, so a refusal carries an empty one and its
      // message is the caller's prefix alone.
      return std::string();
    case TextForm::MethodDescriptor:
      if (is_valid_method_descriptor(text)) return std::nullopt;
      return std::string();
    // Texts that hold are the common case: only a refusal needs the parser, for its reason.
    case TextForm::ClassSignature:
      if (is_valid_class_signature(text)) return std::nullopt;
      return reason(parse_class_signature(text));
    case TextForm::MethodSignature:
      if (is_valid_method_signature(text)) return std::nullopt;
      return reason(parse_method_signature(text));
    case TextForm::ReferenceTypeSignature:
      if (is_valid_reference_type_signature(text)) return std::nullopt;
      return reason(parse_reference_type_signature(text));
  }
  // Reached only for a value outside the enumerators, which is then treated as holding.
  return std::nullopt;
}

}  // namespace

std::string_view text_of(DiagnosticSeverity severity) {
  return kSeverityTexts[static_cast<std::size_t>(severity)];
}

std::string_view text_of(DiagnosticCategory category) {
  return kCategoryTexts[static_cast<std::size_t>(category)];
}

// Each text gets its own copy; PoolTexts::owned instead shares equal texts.
Location LocationRef::owned() const {
  Location location;
  location.class_name = verify::owned(class_name);
  location.field_name = verify::owned(field_name);
  location.method_name = verify::owned(method_name);
  location.method_descriptor = verify::owned(method_descriptor);
  location.attribute_name = verify::owned(attribute_name);
  location.cp_index = cp_index;
  return location;
}

// Absent when the index is not a Utf8 entry or its bytes do not decode.
std::optional<std::string> cp_utf8(ConstantPool pool, std::uint16_t index) {
  const auto utf8 = pool.utf8(index);
  if (!utf8) return std::nullopt;
  return decode_entry(*utf8);
}

std::optional<std::pair<std::string, std::string>> cp_name_and_type(ConstantPool pool,
                                                                    std::uint16_t index) {
  // Both the name and the descriptor must decode, or the whole pair is absent.
  const auto nat = pool.get<raw::cp::NameAndType>(index);
  if (!nat) return std::nullopt;
  auto name = cp_utf8(pool, nat->name_index);
  auto descriptor = cp_utf8(pool, nat->descriptor_index);
  if (!name || !descriptor) return std::nullopt;
  return std::pair{std::move(*name), std::move(*descriptor)};
}

std::string signature_reason(const EngineError& error) {
  // Signature errors carry the parser's own message; any other kind falls back to the kind's
  // generic text.
  if (error.kind.code == EngineErrorKind::InvalidSignature) return error.kind.message;
  return error.kind.text();
}

std::string analysis_error_message(const analysis::AnalysisError& error) {
  return error.text();
}

// Rejects empty names, a leading or trailing '/', any '.', ';' or '[', and empty segments:
// "java/lang/Object" passes, while "a//b" fails at its second '/'.
bool is_valid_internal_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  char previous = '\0';
  for (const char c : name) {
    if (c == '.' || c == ';' || c == '[' || (c == '/' && previous == '/')) return false;
    previous = c;
  }
  return true;
}

bool several_visibilities(std::uint16_t flags) {
  // Each set visibility bit adds one, so public together with private counts 2 and is reported.
  const int count =
      ((flags & kAccPublic) != 0) + ((flags & kAccPrivate) != 0) + ((flags & kAccProtected) != 0);
  return count >= 2;
}

// kNoText covers both a slot that is not Utf8 and bytes that fail the lenient check. Plain ASCII
// needs no decoding.
std::uint16_t PoolTexts::read(std::uint16_t index) const {
  const raw::StoredSlot* slot = pool_.slot(index);
  if (slot == nullptr || !slot->holds<raw::cp::Utf8>()) return kNoText;
  const Bytes bytes = pool_.utf8_bytes(*slot);
  if (is_plain_ascii(bytes)) return kInPlace;
  return is_modified_utf8_lenient(bytes) ? kWellFormed : kNoText;
}

std::optional<std::string_view> PoolTexts::utf8(std::uint16_t index) const {
  switch (text_state(index)) {
    case kInPlace: {
      const Bytes bytes = pool_.utf8_bytes(pool_.stored()[index]);
      // ASCII bytes are their own text, so the view points into the pool's storage without a copy.
      return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case kWellFormed: {
      // The state moves to kDecoded so later calls find the cache. The dereference relies on read
      // having accepted these bytes with the same lenient rule.
      states_[index] = static_cast<std::uint16_t>((states_[index] & ~kTextBits) | kDecoded);
      return decoded_.emplace(index, *decode_entry(pool_.utf8_bytes(pool_.stored()[index])))
          .first->second;
    }
    case kDecoded:
      return decoded_.find(index)->second;
    default:
      return std::nullopt;
  }
}

bool PoolTexts::is_class(std::uint16_t index) const {
  // True only for a Class entry whose name index also passes is_utf8.
  const auto e = get<raw::cp::Class>(index);
  return e && is_utf8(e->name_index);
}

bool PoolTexts::is_module(std::uint16_t index) const {
  const auto e = get<raw::cp::Module>(index);
  return e && is_utf8(e->name_index);
}

bool PoolTexts::is_package(std::uint16_t index) const {
  const auto e = get<raw::cp::Package>(index);
  return e && is_utf8(e->name_index);
}

bool PoolTexts::is_name_and_type(std::uint16_t index) const {
  const auto e = get<raw::cp::NameAndType>(index);
  return e && is_utf8(e->name_index) && is_utf8(e->descriptor_index);
}

std::optional<std::pair<std::string_view, std::string_view>> PoolTexts::name_and_type(
    std::uint16_t index) const {
  // Absent when the entry is not NameAndType or either of its texts cannot be read.
  const auto e = get<raw::cp::NameAndType>(index);
  if (!e) return std::nullopt;
  const auto name = utf8(e->name_index);
  const auto descriptor = utf8(e->descriptor_index);
  if (!name || !descriptor) return std::nullopt;
  return std::pair{*name, *descriptor};
}

std::optional<std::string_view> PoolTexts::class_name(std::uint16_t index) const {
  const auto e = get<raw::cp::Class>(index);
  if (!e) return std::nullopt;
  return utf8(e->name_index);
}

std::uint16_t PoolTexts::check(std::uint16_t index, std::string_view text, TextForm form) const {
  // A verdict already stored for this index and form is returned without parsing again. parsed_
  // counts only texts actually checked.
  if (const std::uint16_t found = parsed_as(index, form); found != kUnparsed) return found;
  ++parsed_;
  std::uint16_t result = kHolds;
  if (auto reason = refusal_of(text, form)) {
    // The reason is kept with an empty message list, which refusal fills per prefix.
    refusals_.emplace(refusal_key(index, form), Refusal{std::move(*reason), {}});
    result = kRefused;
  }
  // The verdict is shifted into this form's own bits, so one index can hold separate verdicts for
  // several forms.
  states_[index] = static_cast<std::uint16_t>(states_[index] | (result << form_shift(form)));
  return result;
}

std::optional<SharedText> PoolTexts::refusal(std::uint16_t index, TextForm form,
                                             std::string_view prefix) const {
  const auto text = utf8(index);
  // Unreadable or holding texts give no refusal. Otherwise check has stored the entry on the first
  // refusal, so the find below succeeds.
  if (!text || check(index, *text, form) == kHolds) return std::nullopt;
  Refusal& refusal = refusals_.find(refusal_key(index, form))->second;
  // The reason is fixed, so a message of the right length that starts with the prefix is it.
  for (const SharedText& message : refusal.messages) {
    if (message.size() == prefix.size() + refusal.reason.size() &&
        message.view().starts_with(prefix)) {
      return message;
    }
  }
  return refusal.messages.emplace_back(std::string(prefix).append(refusal.reason));
}

const SharedText& PoolTexts::shared(std::string_view text) const {
  // The first request for a text builds its SharedText; later equal requests return the same one.
  auto [it, added] = shared_.try_emplace(text);
  if (added) it->second = SharedText(text);
  return it->second;
}

Location PoolTexts::owned(const LocationRef& ref) const {
  // Unlike LocationRef::owned, equal names across many locations end up sharing one text.
  const auto share = [&](std::optional<std::string_view> text) -> std::optional<SharedText> {
    if (!text) return std::nullopt;
    return shared(*text);
  };
  Location location;
  location.class_name = share(ref.class_name);
  location.field_name = share(ref.field_name);
  location.method_name = share(ref.method_name);
  location.method_descriptor = share(ref.method_descriptor);
  location.attribute_name = share(ref.attribute_name);
  location.cp_index = ref.cp_index;
  return location;
}

}  // namespace quorvane::engine::verify
