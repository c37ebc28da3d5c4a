// The structural verifiers of raw class files and of models, and what they report: one
// Diagnostic per finding (where, what, how grave, about which part of the class), in the order
// the checks ran. Neither verifier fails nor changes its input.
//
//   verify_classfile_inner(file)                      header, pool, references, attributes,
//                                                     fields, methods and Code shapes
//   verify_classmodel_inner(model, resolver, fast)    names, flags, special methods, and each
//                                                     body's labels, graph and simulation
//
// Checks walk with a LocationRef of views into the input and make an owned Location only for a
// finding; a message is formatted only when it is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/analysis/error.hpp"
#include "engine/base/error.hpp"
#include "engine/base/shared_text.hpp"
#include "engine/raw/attribute_kinds.hpp"
#include "engine/raw/info.hpp"

namespace quorvane::engine::model {
struct ClassModel;
struct Label;
}  // namespace quorvane::engine::model

namespace quorvane::engine::analysis {
class ClassResolver;
}  // namespace quorvane::engine::analysis

namespace quorvane::engine::verify {

enum class DiagnosticSeverity : std::uint8_t {
  Error = 0,
  Warning = 1,
  Info = 2,
};

enum class DiagnosticCategory : std::uint8_t {
  Magic = 0,
  Version = 1,
  ConstantPool = 2,
  AccessFlags = 3,
  ClassStructure = 4,
  Field = 5,
  Method = 6,
  Code = 7,
  Attribute = 8,
  Descriptor = 9,
};

// "error", "warning", "info"; "magic", "version", "constant_pool", ...
std::string_view text_of(DiagnosticSeverity severity);
std::string_view text_of(DiagnosticCategory category);

// Texts are immutable and shared: findings that repeat a long text hold one copy of it.
struct Location {
  std::optional<SharedText> class_name{};
  std::optional<SharedText> field_name{};  // also a record component's name
  std::optional<SharedText> method_name{};
  std::optional<SharedText> method_descriptor{};
  std::optional<SharedText> attribute_name{};
  std::optional<std::uint16_t> cp_index{};  // only the constant-pool checks fill it
  std::optional<std::size_t> code_index{};  // never filled
  bool operator==(const Location&) const = default;
};

// A location while the walk is on it: views into the input, made owned only for a finding.
struct LocationRef {
  std::optional<std::string_view> class_name{};
  std::optional<std::string_view> field_name{};
  std::optional<std::string_view> method_name{};
  std::optional<std::string_view> method_descriptor{};
  std::optional<std::string_view> attribute_name{};
  std::optional<std::uint16_t> cp_index{};

  // A location of fresh copies; PoolTexts::owned shares them instead.
  Location owned() const;
  LocationRef with_attribute(std::string_view name) const {
    LocationRef copy = *this;
    copy.attribute_name = name;
    return copy;
  }
};

struct Diagnostic {
  Location location{};
  SharedText message{};
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  DiagnosticCategory category = DiagnosticCategory::Magic;

  static Diagnostic error(DiagnosticCategory category, SharedText message, Location location) {
    return {std::move(location), std::move(message), DiagnosticSeverity::Error, category};
  }
  static Diagnostic warning(DiagnosticCategory category, SharedText message, Location location) {
    return {std::move(location), std::move(message), DiagnosticSeverity::Warning, category};
  }
  bool operator==(const Diagnostic&) const = default;
};

// Collects the model verifier's findings; push says whether the walk must stop.
struct DiagnosticCollector {
  std::vector<Diagnostic> diagnostics{};
  bool fail_fast = false;

  // True exactly when the finding is an error and fail_fast is set.
  [[nodiscard]] bool push(Diagnostic diagnostic) {
    const bool stop = fail_fast && diagnostic.severity == DiagnosticSeverity::Error;
    diagnostics.push_back(std::move(diagnostic));
    return stop;
  }
};

using ConstantPool = const raw::ConstantPool&;

// The decoded text of a Utf8 entry; absent for an index out of range, an empty slot, another
// kind of entry or bytes that are not modified UTF-8.
std::optional<std::string> cp_utf8(ConstantPool pool, std::uint16_t index);
// The name and descriptor texts of a NameAndType entry; absent unless both decode.
std::optional<std::pair<std::string, std::string>> cp_name_and_type(ConstantPool pool,
                                                                    std::uint16_t index);

// The text after "signature: " in the signature messages: an InvalidSignature error's own
// reason, or any other error's whole kind text.
std::string signature_reason(const EngineError& error);
std::string analysis_error_message(const analysis::AnalysisError& error);

// Not empty, no '/' at either end, no "//", and none of '.', ';', '['.
bool is_valid_internal_name(std::string_view name);

// Whether access flags carry two or more of PUBLIC, PRIVATE and PROTECTED.
bool several_visibilities(std::uint16_t flags);

// The grammars a Utf8 text is checked against.
enum class TextForm : std::uint8_t {
  FieldDescriptor,
  MethodDescriptor,
  ClassSignature,
  MethodSignature,
  ReferenceTypeSignature,
};
inline constexpr std::size_t kTextForms = 5;

// The texts of one class-file verification. A pool's Utf8 entries are each checked once, when
// a check first refers to them (an ASCII entry is then viewed in place; another is decoded into
// an owned text only when its text is asked for), and parsed at most once per form it is
// checked as, however many references share it; and each text that findings repeat is copied
// once and shared by them, so that findings cost their number, not their number times the
// length of what they name.
class PoolTexts {
 public:
  explicit PoolTexts(ConstantPool pool) : pool_(pool), states_(pool.size(), 0) {}
  PoolTexts(const PoolTexts&) = delete;  // views into decoded_ would dangle
  PoolTexts& operator=(const PoolTexts&) = delete;
  ConstantPool pool() const { return pool_; }
  std::size_t size() const { return pool_.size(); }
  // A valid Utf8 reference's text.
  std::optional<std::string_view> utf8(std::uint16_t index) const;
  // The slot, when the index is in range and the slot holds an entry.
  const raw::StoredSlot* slot(std::uint16_t index) const { return pool_.slot(index); }
  // The slot's entry when it is a `Entry` (not Utf8, whose text utf8() gives).
  template <class Entry>
  std::optional<Entry> get(std::uint16_t index) const {
    return pool_.get<Entry>(index);
  }
  bool is_utf8(std::uint16_t index) const { return text_state(index) != kNoText; }
  bool is_class(std::uint16_t index) const;
  bool is_module(std::uint16_t index) const;
  bool is_package(std::uint16_t index) const;
  bool is_name_and_type(std::uint16_t index) const;
  // The name and descriptor of a valid NameAndType reference.
  std::optional<std::pair<std::string_view, std::string_view>> name_and_type(
      std::uint16_t index) const;
  // The name of a valid Class reference.
  std::optional<std::string_view> class_name(std::uint16_t index) const;

  // Whether the index is a valid Utf8 reference whose text is of the form.
  bool is_of(std::uint16_t index, TextForm form) const {
    // Most texts are met again, already parsed.
    if (index < states_.size() && parsed_as(index, form) != kUnparsed) {
      return parsed_as(index, form) == kHolds;
    }
    const auto text = utf8(index);
    return text && check(index, *text, form) == kHolds;
  }
  // For a valid Utf8 reference whose text is not of the form: `prefix` followed by why
  // (signature_reason of the parser's error; nothing for a descriptor form), one shared text
  // per slot, form and prefix. Nothing when the text is of the form or the index no valid
  // reference.
  std::optional<SharedText> refusal(std::uint16_t index, TextForm form,
                                    std::string_view prefix) const;
  // How many (slot, form) texts have been parsed so far.
  std::size_t parsed() const { return parsed_; }

  // The location a finding holds. Its texts are views into the class file or into these texts
  // (or constants), so that each distinct one is copied once per verification.
  Location owned(const LocationRef& location) const;

 private:
  // A slot's state, in 16 bits: what is known of its text (kTextBits), then two bits per form
  // for what parsing it as that form found. A text that is not ASCII is only checked until it
  // is asked for (most are string constants), then decoded.
  static constexpr std::uint16_t kUnread = 0, kInPlace = 1, kWellFormed = 2, kDecoded = 3,
                                 kNoText = 4;
  static constexpr std::uint16_t kTextBits = 7, kFormShift = 3;
  static constexpr std::uint16_t kUnparsed = 0, kHolds = 1, kRefused = 2;
  static_assert(kFormShift + 2 * kTextForms <= 16);

  static constexpr unsigned form_shift(TextForm form) {
    return kFormShift + 2 * static_cast<unsigned>(form);
  }
  static std::uint32_t refusal_key(std::uint16_t index, TextForm form) {
    return index * std::uint32_t{kTextForms} + static_cast<std::uint32_t>(form);
  }
  // kUnparsed, kHolds or kRefused.
  std::uint16_t parsed_as(std::uint16_t index, TextForm form) const {
    return (states_[index] >> form_shift(form)) & 3u;
  }
  // kHolds or kRefused, parsing `text` (the slot's) on first use.
  std::uint16_t check(std::uint16_t index, std::string_view text, TextForm form) const;
  // How the slot's text was read, reading it on first use.
  std::uint16_t text_state(std::uint16_t index) const {
    if (index >= states_.size()) return kNoText;
    std::uint16_t& state = states_[index];
    if ((state & kTextBits) == kUnread) state |= read(index);
    return state & kTextBits;
  }
  // Reads an unread slot's text and returns its new text state.
  std::uint16_t read(std::uint16_t index) const;
  const SharedText& shared(std::string_view text) const;

  struct Refusal {
    std::string reason;
    std::vector<SharedText> messages;  // one per prefix asked for
  };
  struct ViewHash {
    std::size_t operator()(std::string_view v) const {
      return std::hash<const void*>()(v.data()) ^ (v.size() * 0x9E3779B97F4A7C15u);
    }
  };
  struct SameView {
    bool operator()(std::string_view a, std::string_view b) const {
      return a.data() == b.data() && a.size() == b.size();
    }
  };

  ConstantPool pool_;
  // Per slot, filled as checks ask: only what is referenced is read, each entry when the check
  // that needs it reads its bytes anyway.
  mutable std::vector<std::uint16_t> states_;
  // The texts of the entries that are not ASCII, by slot; nodes stay put, so views into them
  // do too.
  mutable std::unordered_map<std::uint16_t, std::string> decoded_;
  // By refusal_key; findings are rare, so they are looked up.
  mutable std::unordered_map<std::uint32_t, Refusal> refusals_;
  mutable std::size_t parsed_ = 0;
  // The shared copy of each text findings have named, by the identity of its view: hashing
  // its content would read a long text again at every finding.
  mutable std::unordered_map<std::string_view, SharedText, ViewHash, SameView> shared_;
};

using raw::AttributeContext;

// The checks of a raw class file, each appending its findings to `out` in check order.
void verify_constant_pool(const raw::ClassFile& file, const PoolTexts& texts,
                          std::optional<std::string_view> class_name, std::vector<Diagnostic>& out);
void verify_attributes(const raw::ClassFile& file, const PoolTexts& texts,
                       std::span<const raw::AttributeInfo> attributes, AttributeContext context,
                       const LocationRef& base, std::vector<Diagnostic>& out);
void verify_attribute_contents(const PoolTexts& texts, const raw::AttributeInfo& attribute,
                               AttributeContext context, const LocationRef& location,
                               std::vector<Diagnostic>& out);

// The same checks as values, for callers that want one step's findings alone.
std::vector<Diagnostic> verify_constant_pool(const raw::ClassFile& file,
                                             std::optional<std::string_view> class_name);

std::vector<Diagnostic> verify_classfile_inner(const raw::ClassFile& file);
// The same walk with texts the caller made of the file's pool, which then tell what it parsed.
std::vector<Diagnostic> verify_classfile_inner(const raw::ClassFile& file, const PoolTexts& texts);

// Reports a reference to a label the body does not place (`placed`: the ids of the body's Label
// items, sorted); returns the collector's stop flag, or false when the label is placed.
bool verify_code_model(std::span<const std::uint64_t> placed, const LocationRef& method,
                       const model::Label& label, std::string_view reference,
                       DiagnosticCollector& collector);

std::vector<Diagnostic> verify_classmodel_inner(const model::ClassModel& model,
                                                const analysis::ClassResolver* resolver,
                                                bool fail_fast);

}  // namespace quorvane::engine::verify
