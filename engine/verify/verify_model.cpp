// Verification of an editable model before lowering: names, flags, duplicates, special
// methods, and for each body its label references, its graph and its simulation.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "engine/analysis/cfg.hpp"
#include "engine/analysis/frames.hpp"
#include "engine/base/constants.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/base/quote.hpp"
#include "engine/model/model.hpp"
#include "engine/verify/diagnostics.hpp"

namespace quorvane::engine::verify {

namespace {

// Flags that may not stand beside MODULE on a class, beside ABSTRACT on a method, or on <init>.
constexpr std::uint16_t kNotWithModule = static_cast<std::uint16_t>(~(kAccSynthetic | kAccModule));
// Method flags are reported masked by this set, so ABSTRACT|FINAL|PUBLIC shows only the FINAL bit
// in the message.
constexpr std::uint16_t kNotWithAbstract =
    kAccPrivate | kAccStatic | kAccFinal | kAccSynchronized | kAccNative | kAccStrict;
// Tested against <init> only; <clinit> has its own rules in method().
constexpr std::uint16_t kNotOnInit =
    kAccStatic | kAccFinal | kAccSynchronized | kAccBridge | kAccNative | kAccAbstract;

// The prefix followed by the quoted text.
std::string with_quoted(std::string_view prefix, std::string_view text) {
  // write_quoted appends to the same buffer, right after the prefix.
  std::string out(prefix);
  write_quoted(out, text);
  return out;
}

// A field name must be non-empty and free of '.', ';', '[' and '/': "count" passes, "a/b" fails.
bool valid_field_name(std::string_view name) {
  return !name.empty() && name.find_first_of(".;[/") == std::string_view::npos;
}

// The two special names are accepted before the character test, which would reject them for '<'
// and '>'; any other name with those characters fails, such as "<foo>".
bool valid_method_name(std::string_view name) {
  if (name == "<init>" || name == "<clinit>") return true;
  return !name.empty() && name.find_first_of(".;[/<>") == std::string_view::npos;
}

// A (name, descriptor) pair as one key, for the duplicate sets.
struct MemberKey {
  std::string_view name;
  std::string_view descriptor;
  bool operator==(const MemberKey&) const = default;
};
struct MemberKeyHash {
  // Mixes the descriptor's hash into the name's with shifts of the name's hash, so unlike a plain
  // xor the result depends on which text is the name and which the descriptor.
  std::size_t operator()(const MemberKey& key) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(key.name);
    return h ^ (std::hash<std::string_view>{}(key.descriptor) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};

// The ids of the labels a body places, as bits over their range where that is dense, as the
// ids a lifting draws are, else sorted; one buffer for every body of a class.
class PlacedLabels {
 public:
  // Resets all state, gathers label ids in item order, then picks a form. Bits are used when the
  // id span, in 64-bit words, is fewer than the label count, else a sorted list. Ids 10 to 100
  // with five labels give last_ 90, 90/64 = 1 < 5, so two words of bits; ids 0 and 1000 give
  // 1000/64 = 15 >= 2, so a sorted list.
  void assign(const model::CodeList& items) {
    ids_.clear();
    bits_.clear();
    sorted_ = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (const model::ItemView item = items.view(i); item.is_label()) ids_.push_back(item.id());
    }
    // A body without labels leaves both buffers empty, and contains() then searches an empty list
    // and finds nothing.
    if (ids_.empty()) return;
    const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
    low_ = *low;
    last_ = *high - low_;
    if (last_ / 64 >= ids_.size()) {  // sparse: searched
      sort();
      return;
    }
    // Bit at%64 of word at/64 stands for id low_ + at. In this form ids_ stays in item order until
    // ids() sorts it.
    bits_.assign(last_ / 64 + 1, 0);
    for (const std::uint64_t id : ids_) {
      const std::uint64_t at = id - low_;
      bits_[at / 64] |= std::uint64_t{1} << (at % 64);
    }
  }
  // For an id below low_, id - low_ wraps to a huge value, so the id >= low_ test must stay ahead
  // of the bit read.
  bool contains(std::uint64_t id) const {
    if (bits_.empty()) return std::binary_search(ids_.begin(), ids_.end(), id);
    const std::uint64_t at = id - low_;
    return id >= low_ && at <= last_ && ((bits_[at / 64] >> (at % 64)) & 1) != 0;
  }
  // Sorted: needed only to report a label that is not placed.
  std::span<const std::uint64_t> ids() {
    // verify_code_model binary-searches this span, so it must be sorted even when lookups use the
    // bits.
    sort();
    return ids_;
  }

 private:
  // The is_sorted scan is linear, so an already ordered list costs no sort, and sorted_ skips even
  // the scan on later calls for the same body.
  void sort() {
    // Lifted lists place their labels in id order already.
    if (!sorted_ && !std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
    sorted_ = true;
  }

  std::vector<std::uint64_t> ids_;
  std::vector<std::uint64_t> bits_;  // empty: search ids_
  std::uint64_t low_ = 0;
  std::uint64_t last_ = 0;  // the last id less the first
  bool sorted_ = false;
};

// Thrown nowhere: each step returns true when the walk must stop.
class ModelChecker {
 public:
  // The model and resolver are borrowed for the checker's life; fail_fast goes to the collector,
  // whose push result tells each step whether to stop.
  ModelChecker(const model::ClassModel& model, const analysis::ClassResolver* resolver,
               bool fail_fast)
      : model_(model), resolver_(resolver) {
    collector_.fail_fast = fail_fast;
    class_location_.class_name = model.name;
  }

  // The steps short-circuit: the first one to return true skips all later ones. A step returns
  // true only when error() does, which rests on the collector and its fail_fast setting.
  std::vector<Diagnostic> run() {
    (void)(class_names() || class_flags() || class_debug() || duplicates() || fields() ||
           methods());
    return std::move(collector_.diagnostics);
  }

 private:
  // error passes on the collector's answer on stopping; warning drops it, so a warning never ends
  // the walk.
  bool error(const LocationRef& location, DiagnosticCategory category, std::string_view message) {
    return collector_.push(Diagnostic::error(category, message, location.owned()));
  }
  void warning(const LocationRef& location, DiagnosticCategory category, std::string_view message) {
    (void)collector_.push(Diagnostic::warning(category, message, location.owned()));
  }

  bool class_names() {
    constexpr auto kStructure = DiagnosticCategory::ClassStructure;
    if (!is_valid_internal_name(model_.name)) {
      if (error(class_location_, kStructure, with_quoted("Invalid class name: ", model_.name))) {
        return true;
      }
    }
    // A missing super name gives only a warning, and none at all for java/lang/Object.
    if (model_.super_name) {
      if (!is_valid_internal_name(*model_.super_name) &&
          error(class_location_, kStructure,
                with_quoted("Invalid super class name: ", *model_.super_name))) {
        return true;
      }
    } else if (model_.name != "java/lang/Object") {
      warning(class_location_, kStructure, "No superclass (only valid for java/lang/Object)");
    }
    const auto& interfaces = model_.interfaces;
    // seen holds views into the model's own strings; with a single interface no set is used, since
    // nothing can repeat.
    std::unordered_set<std::string_view> seen;
    if (interfaces.size() > 1) seen.reserve(interfaces.size());
    for (const std::string& name : interfaces) {
      if (!is_valid_internal_name(name) &&
          error(class_location_, kStructure, with_quoted("Invalid interface name: ", name))) {
        return true;
      }
      // A name that is both invalid and repeated is reported twice when the walk continues.
      if (interfaces.size() > 1 && !seen.insert(name).second &&
          error(class_location_, kStructure, with_quoted("Duplicate interface: ", name))) {
        return true;
      }
    }
    return false;
  }

  // Each rule is tested on its own; the final-and-abstract rule skips interfaces, which the
  // interface-not-final rule already covers.
  bool class_flags() {
    const std::uint16_t flags = model_.access_flags;
    constexpr auto kFlags = DiagnosticCategory::AccessFlags;
    const bool interface = (flags & kAccInterface) != 0;
    if (interface && (flags & kAccAbstract) == 0 &&
        error(class_location_, kFlags, "INTERFACE class must also be ABSTRACT")) {
      return true;
    }
    if (interface && (flags & kAccFinal) != 0 &&
        error(class_location_, kFlags, "INTERFACE class must not be FINAL")) {
      return true;
    }
    if (interface && (flags & kAccEnum) != 0 &&
        error(class_location_, kFlags, "INTERFACE class must not be ENUM")) {
      return true;
    }
    if ((flags & kAccAnnotation) != 0 && !interface &&
        error(class_location_, kFlags, "ANNOTATION class must also be INTERFACE")) {
      return true;
    }
    // Any flag beside MODULE other than SYNTHETIC is reported with the offending bits alone, so
    // MODULE|PUBLIC prints only the PUBLIC bit.
    if ((flags & kAccModule) != 0 && (flags & kNotWithModule) != 0 &&
        error(class_location_, kFlags,
              fmt::format("MODULE class has unexpected flags: 0x{:04X}", flags & kNotWithModule))) {
      return true;
    }
    if ((flags & kAccFinal) != 0 && (flags & kAccAbstract) != 0 && !interface &&
        error(class_location_, kFlags, "Class cannot be both FINAL and ABSTRACT")) {
      return true;
    }
    return false;
  }

  // Only warns, so it never stops the walk.
  bool class_debug() {
    if (model_.debug_info_state == model::DebugInfoState::Stale) {
      warning(class_location_, DiagnosticCategory::Attribute,
              "Class debug metadata is marked stale and will be stripped during lowering");
    }
    return false;
  }

  // Whether two of the members share a name and descriptor: sorted views, compared with their
  // neighbours, so that a class without duplicates builds no set.
  template <class Member>
  bool any_repeated(const std::vector<Member>& members) {
    // keys_ is one buffer reused for both member lists; its keys are views into the members'
    // strings, not copies.
    keys_.clear();
    for (const Member& member : members) keys_.push_back({member.name, member.descriptor});
    const auto before = [](const MemberKey& a, const MemberKey& b) {
      return a.name != b.name ? a.name < b.name : a.descriptor < b.descriptor;
    };
    // Sorting by name, then descriptor, puts equal pairs side by side, so one adjacent_find finds
    // any repeat: (a,I), (b,I), (a,I) sorts to (a,I), (a,I), (b,I).
    std::sort(keys_.begin(), keys_.end(), before);
    return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
  }

  bool duplicates() {
    // The hash sets are built only when a repeat is known to exist. The fast check stops at the
    // first list that has one, and the pass below then walks both lists to report each repeat in
    // member order.
    if (!any_repeated(model_.fields) && !any_repeated(model_.methods)) return false;
    constexpr auto kStructure = DiagnosticCategory::ClassStructure;
    std::unordered_set<MemberKey, MemberKeyHash> seen;
    seen.reserve(model_.fields.size());
    for (const model::FieldModel& field : model_.fields) {
      // A list of fewer than two members cannot repeat, so its loop ends at once.
      if (model_.fields.size() < 2) break;
      // Each further copy is reported, so three equal fields give two errors.
      if (!seen.insert({field.name, field.descriptor}).second &&
          error(class_location_, kStructure,
                fmt::format("Duplicate field: {} {}", field.name, field.descriptor))) {
        return true;
      }
    }
    seen.clear();
    seen.reserve(model_.methods.size());
    for (const model::MethodModel& method : model_.methods) {
      if (model_.methods.size() < 2) break;
      if (!seen.insert({method.name, method.descriptor}).second &&
          error(class_location_, kStructure,
                fmt::format("Duplicate method: {}{}", method.name, method.descriptor))) {
        return true;
      }
    }
    return false;
  }

  // All rules are tried for each field in turn; the walk stops only when error() asks it to.
  bool fields() {
    const bool interface = (model_.access_flags & kAccInterface) != 0;
    for (const model::FieldModel& field : model_.fields) {
      LocationRef location = class_location_;
      location.field_name = field.name;
      const std::uint16_t flags = field.access_flags;
      if (!valid_field_name(field.name) && error(location, DiagnosticCategory::Field,
                                                 with_quoted("Invalid field name: ", field.name))) {
        return true;
      }
      if (!is_valid_field_descriptor(field.descriptor) &&
          error(location, DiagnosticCategory::Descriptor,
                with_quoted("Invalid field descriptor: ", field.descriptor))) {
        return true;
      }
      if (several_visibilities(flags) &&
          error(location, DiagnosticCategory::AccessFlags,
                fmt::format("Field {} has multiple visibility modifiers", quoted(field.name)))) {
        return true;
      }
      if ((flags & kAccFinal) != 0 && (flags & kAccVolatile) != 0 &&
          error(location, DiagnosticCategory::AccessFlags,
                fmt::format("Field {} cannot be both FINAL and VOLATILE", quoted(field.name)))) {
        return true;
      }
      constexpr std::uint16_t kConstant = kAccPublic | kAccStatic | kAccFinal;
      // An interface field needs all three of PUBLIC, STATIC and FINAL; PUBLIC|STATIC alone masks
      // to less than kConstant and is reported.
      if (interface && (flags & kConstant) != kConstant &&
          error(
              location, DiagnosticCategory::AccessFlags,
              fmt::format("Interface field {} must be PUBLIC STATIC FINAL", quoted(field.name)))) {
        return true;
      }
    }
    return false;
  }

  bool methods() {
    for (const model::MethodModel& method : model_.methods) {
      if (this->method(method)) return true;
    }
    return false;
  }

  // Name, descriptor and flags are checked first, then the presence of code against ABSTRACT and
  // NATIVE; only a method with code goes on to code().
  bool method(const model::MethodModel& method) {
    LocationRef location = class_location_;
    location.method_name = method.name;
    location.method_descriptor = method.descriptor;
    const auto fail = [&](DiagnosticCategory category, std::string_view message) {
      return error(location, category, message);
    };
    constexpr auto kFlags = DiagnosticCategory::AccessFlags;
    constexpr auto kMethod = DiagnosticCategory::Method;
    const std::uint16_t flags = method.access_flags;
    const std::string_view name = method.name;
    const bool init = name == "<init>";
    const bool clinit = name == "<clinit>";
    if (!valid_method_name(name) && fail(kMethod, with_quoted("Invalid method name: ", name))) {
      return true;
    }
    if (!is_valid_method_descriptor(method.descriptor) &&
        fail(DiagnosticCategory::Descriptor,
             with_quoted("Invalid method descriptor: ", method.descriptor))) {
      return true;
    }
    if (several_visibilities(flags) &&
        fail(kFlags, fmt::format("Method {} has multiple visibility modifiers", quoted(name)))) {
      return true;
    }
    if ((flags & kAccAbstract) != 0 && (flags & kNotWithAbstract) != 0 &&
        fail(kFlags, fmt::format("ABSTRACT method {} has illegal flags: 0x{:04X}", quoted(name),
                                 flags & kNotWithAbstract))) {
      return true;
    }
    // Interface methods: PUBLIC ABSTRACT before 52, then PUBLIC or PRIVATE (javac 8 already
    // writes lambda bodies as private static methods); both at once is reported above.
    if ((model_.access_flags & kAccInterface) != 0 && !clinit) {
      const std::uint16_t major = model_.version.first;
      if (major < 52) {
        if (((flags & kAccPublic) == 0 || (flags & kAccAbstract) == 0) && !init &&
            fail(kFlags, fmt::format("Interface method {} must be PUBLIC ABSTRACT (pre-Java 8)",
                                     quoted(name)))) {
          return true;
        }
      } else if ((flags & (kAccPublic | kAccPrivate)) == 0 && !init &&
                 fail(kFlags,
                      fmt::format("Interface method {} must be PUBLIC (or PRIVATE for Java 9+)",
                                  quoted(name)))) {
        return true;
      }
    }
    if (init && (flags & kNotOnInit) != 0 &&
        fail(kMethod, fmt::format("<init> has illegal flags: 0x{:04X}", flags & kNotOnInit))) {
      return true;
    }
    if (clinit) {
      if ((flags & kAccStatic) == 0 && fail(kMethod, "<clinit> must be STATIC")) return true;
      if (method.descriptor != "()V" &&
          fail(kMethod,
               with_quoted("<clinit> must have descriptor ()V, got ", method.descriptor))) {
        return true;
      }
    }
    // The branches exclude each other, so a method with code that is both ABSTRACT and NATIVE is
    // reported only as ABSTRACT.
    const bool has_code = method.code.has_value();
    if (has_code && (flags & kAccAbstract) != 0) {
      if (fail(kMethod, fmt::format("ABSTRACT method {} must not have code", quoted(name)))) {
        return true;
      }
    } else if (has_code && (flags & kAccNative) != 0) {
      if (fail(kMethod, fmt::format("NATIVE method {} must not have code", quoted(name)))) {
        return true;
      }
    } else if (!has_code && (flags & (kAccAbstract | kAccNative)) == 0) {
      if (fail(kMethod, fmt::format("Method {} must have code", quoted(name)))) return true;
    }
    // Without code nothing more is checked and no body is analysed.
    if (!has_code) return false;
    return code(method, *method.code, location);
  }

  bool code(const model::MethodModel& method, const model::CodeModel& code,
            const LocationRef& location) {
    constexpr auto kCode = DiagnosticCategory::Code;
    // Both warnings leave the walk going; an empty list returns at once, since there is nothing to
    // label, graph or simulate.
    if (code.debug_info_state == model::DebugInfoState::Stale) {
      warning(location, kCode,
              "Code debug metadata is marked stale and will be stripped during lowering");
    }
    if (code.instructions.empty()) {
      warning(location, kCode, "Code has empty instruction list");
      return false;
    }
    // Table labels are checked before any graph is built, so a bad handler or debug entry stops
    // the body before analysis.
    if (labels(code, location)) return true;
    // frames_ is built at the first body and reused for each later method of the class, taking the
    // class name and resolver once.
    if (!frames_) frames_.emplace(model_.name, resolver_);
    auto cfg = frames_->build_graph(code);
    if (!cfg) {
      // A graph that builds has resolved every branch and switch target: only a body whose
      // graph fails can name a target the list does not place.
      if (targets(code, location)) return true;
      // On a failed graph the order is: a target the list does not place, then an exceeded edge
      // limit with the analysis's own message, else the generic unresolved-label error.
      if (analysis::exceeds_edge_limit(cfg.error())) {
        return error(location, kCode, analysis_error_message(cfg.error()));
      }
      return error(location, kCode, "code contains unresolved control-flow labels");
    }
    // The frame check runs on the built graph with the method's name, descriptor and flags.
    auto checked = frames_->check(code, **cfg, method.name, method.descriptor, method.access_flags);
    if (!checked) return error(location, kCode, analysis_error_message(checked.error()));
    return false;
  }

  // A reference to a label the list does not place, reported with the text `reference()`
  // gives; false when the label is placed.
  template <class Reference>
  bool check(const model::Label& label, const LocationRef& location, Reference&& reference) {
    // The placed test comes first so the reference callable, which may format text, runs only for
    // a missing label.
    if (placed_.contains(label.id)) return false;
    return verify_code_model(placed_.ids(), location, label, reference(), collector_);
  }
  static auto text(std::string_view s) {
    // The view is captured as is, so it must outlive the call; the string literals passed here do.
    return [s] { return std::string(s); };
  }

  // Every label reference of the body's tables, in the order they hold them; the references
  // of its items are left to targets(). The text naming a reference is made only for a label
  // the list does not place.
  bool labels(const model::CodeModel& code, const LocationRef& location) {
    // placed_ is rebuilt for this body in its reused buffers; targets(), run later for the same
    // body, reads this state.
    placed_.assign(code.instructions);
    const auto check = [&](const model::Label& label, auto&& reference) {
      return this->check(label, location, reference);
    };
    const auto placed = [&](std::uint64_t id) { return placed_.contains(id); };
    // The tables are read packed; an entry is unpacked only when one of its labels is not
    // placed, so that the common body makes no names.
    const model::HandlerList& handlers = code.exception_handlers;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      const auto& p = handlers.packed(i);
      // The packed ids are tested first; only an entry with a missing label is unpacked and given
      // names.
      if (placed(p.start) && placed(p.end) && placed(p.handler)) continue;
      const model::ExceptionHandler h = handlers[i];
      if (check(h.start, text("Exception handler start")) ||
          check(h.end, text("Exception handler end")) ||
          check(h.handler, text("Exception handler handler"))) {
        return true;
      }
    }
    const model::LineNumberList& lines = code.line_numbers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (placed(lines.packed(i).label)) continue;
      if (check(lines[i].label, text("Line number entry"))) return true;
    }
    for (const auto* list : {&code.local_variables, &code.local_variable_types}) {
      // Both lists share one loop; types only changes the wording, as in "Local variable type 'x'
      // start".
      const bool types = list == &code.local_variable_types;
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& p = list->packed(i);
        if (placed(p.start) && placed(p.end)) continue;
        const model::LocalVariableEntry v = (*list)[i];
        const std::string_view kind = types ? "Local variable type" : "Local variable";
        // These lambdas capture v by reference, so its name is formatted only when a label is
        // missing.
        if (check(v.start, [&] { return fmt::format("{} '{}' start", kind, v.name); }) ||
            check(v.end, [&] { return fmt::format("{} '{}' end", kind, v.name); })) {
          return true;
        }
      }
    }
    return false;
  }

  // Every branch and switch target of the body, in item order, against the labels labels()
  // found placed.
  bool targets(const model::CodeModel& code, const LocationRef& location) {
    // A reference held by a packed item: the label is made only when it is not placed.
    const auto check_id = [&](const model::CodeStorage& storage, std::uint64_t id,
                              model::TextHandle name, auto&& reference) {
      if (placed_.contains(id)) return false;
      std::optional<std::string> text;
      // A name equal to kNoText leaves the label unnamed, as an empty optional.
      if (name != model::kNoText) text = std::string(storage.text(name));
      return check(model::Label{std::move(text), id}, location, reference);
    };
    const model::CodeList& items = code.instructions;
    using Tag = model::CodeItemTag;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const model::ItemView item = items.view(i);
      const model::CodeStorage& storage = item.storage();
      // Only branches and the two switch kinds are checked; other tags carry no target read here.
      if (item.tag() == Tag::Branch) {
        if (check_id(storage, item.id(), item.packed().a, text("Branch target"))) return true;
      } else if (item.tag() == Tag::LookupSwitch) {
        const model::SwitchView targets = item.switch_targets();
        const model::SwitchTarget& fallback = targets.default_target;
        if (check_id(storage, fallback.id, fallback.name, text("lookupswitch default"))) {
          return true;
        }
        for (const model::SwitchTarget& pair : targets.cases) {
          if (check_id(storage, pair.id, pair.name,
                       [&] { return fmt::format("lookupswitch case {}", pair.key); })) {
            return true;
          }
        }
      } else if (item.tag() == Tag::TableSwitch) {
        const model::SwitchView targets = item.switch_targets();
        const model::SwitchTarget& fallback = targets.default_target;
        if (check_id(storage, fallback.id, fallback.name, text("tableswitch default"))) {
          return true;
        }
        for (const model::SwitchTarget& target : targets.cases) {
          if (check_id(storage, target.id, target.name, text("tableswitch case"))) return true;
        }
      }
    }
    return false;
  }

  const model::ClassModel& model_;
  const analysis::ClassResolver* resolver_;
  DiagnosticCollector collector_{};
  LocationRef class_location_{};
  PlacedLabels placed_{};
  std::vector<MemberKey> keys_{};
  std::optional<analysis::ClassFrames> frames_{};  // made at the first body
};

}  // namespace

bool verify_code_model(std::span<const std::uint64_t> placed, const LocationRef& method,
                       const model::Label& label, std::string_view reference,
                       DiagnosticCollector& collector) {
  // placed must be sorted for this search. A placed label returns false; otherwise one Code error
  // is pushed, such as "Branch target references label not in instruction stream", and the
  // collector's answer is returned.
  if (std::binary_search(placed.begin(), placed.end(), label.id)) return false;
  return collector.push(Diagnostic::error(
      DiagnosticCategory::Code,
      fmt::format("{} references label not in instruction stream", reference), method.owned()));
}

std::vector<Diagnostic> verify_classmodel_inner(const model::ClassModel& model,
                                                const analysis::ClassResolver* resolver,
                                                bool fail_fast) {
  // Each call builds a fresh checker, so no state is shared between classes.
  return ModelChecker(model, resolver, fail_fast).run();
}

}  // namespace quorvane::engine::verify
