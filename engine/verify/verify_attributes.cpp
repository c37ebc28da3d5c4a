// Attribute lists of a raw class file: placement, module-only kinds, minimum versions,
// duplicates, and the pool references and signatures inside each attribute.
#include <fmt/format.h>

#include <array>
#include <type_traits>

#include "engine/base/constants.hpp"
#include "engine/base/signatures.hpp"
#include "engine/raw/pool_refs.hpp"
#include "engine/verify/diagnostics.hpp"

namespace quorvane::engine::verify {

namespace {

// Known kinds occupy the indices below the unknown-attribute index, so an unknown attribute's kind
// index equals kKnownKinds and falls outside every per-kind array here.
constexpr std::size_t kKnownKinds = raw::kUnknownAttributeIndex;
// The Module kind's index, used after the walk to require exactly one Module attribute on a module
// class.
constexpr std::size_t kModuleKind = raw::kAttributeIndex<raw::ModuleAttribute>;
constexpr std::string_view kModuleName = raw::kAttributeKinds[kModuleKind].name;

// The known kinds in ascending byte order of their names, the order duplicates are reported in.
constexpr auto kKindsByName = [] {
  // Starts from the table order and insertion-sorts it at compile time by comparing names
  // bytewise: with "Signature" at index 0 and "Code" at index 1, the result is [1, 0], since 'C'
  // sorts before 'S'.
  std::array<std::uint8_t, kKnownKinds> order{};
  for (std::size_t i = 0; i < kKnownKinds; ++i) order[i] = static_cast<std::uint8_t>(i);
  // Each pass moves order[i] left while its name sorts below its neighbour's, so entries with
  // equal names would keep their table order.
  for (std::size_t i = 1; i < kKnownKinds; ++i) {
    for (std::size_t j = i;
         j > 0 && raw::kAttributeKinds[order[j]].name < raw::kAttributeKinds[order[j - 1]].name;
         --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  return order;
}();

// Per context: its words in messages, and what a Signature attribute's text must be there with
// the start of the message that refuses it (none in Code, where placement already reports it).
struct ContextTexts {
  // Plural form, used in "is not allowed on ..." messages.
  std::string_view plural;
  // Singular form, used in "must not declare multiple ..." messages.
  std::string_view singular;
  // The grammar a Signature attribute's text is parsed against in this context.
  TextForm signature_form;
  // Prefix of the refusal message; when empty, the parse is skipped.
  std::string_view signature_refused;
};
// Indexed by the numeric value of AttributeContext at both use sites, so the rows must follow that
// enum's order: class, field, method, Code, record component.
constexpr std::array<ContextTexts, 5> kContextTexts = {{
    {"classes", "class", TextForm::ClassSignature, "invalid class signature: "},
    {"fields", "field", TextForm::ReferenceTypeSignature, "invalid field signature: "},
    {"methods", "method", TextForm::MethodSignature, "invalid method signature: "},
    {"code attributes", "Code attribute", TextForm::ReferenceTypeSignature, ""},
    {"record components", "record component", TextForm::ReferenceTypeSignature,
     "invalid record component signature: "},
}};

// Overload resolution picks a non-template check for each kind that holds pool references and the
// no-op template for every other kind. Each finding is an error, and its category is ConstantPool
// unless the caller passes another.
class ContentChecker {
 public:
  // Findings are placed at `base` with `attribute` for its attribute name.
  ContentChecker(const PoolTexts& texts, AttributeContext context, const LocationRef& base,
                 std::optional<std::string_view> attribute, std::vector<Diagnostic>& out)
      : texts_(texts), context_(context), base_(base), attribute_(attribute), out_(out) {}

  template <class Attribute>
  void check(const Attribute&) {}  // no content checks

  // A non-Utf8 index is reported and stops the check, so it never reaches the parser. A Utf8 text
  // that fails the context's grammar yields the cached refusal text, for example "invalid method
  // signature: " followed by the parser's reason in a method context.
  void check(const raw::SignatureAttribute& a) {
    const std::uint16_t index = a.signature_index.get();
    if (!texts_.is_utf8(index)) {
      report("Signature attribute must reference a Utf8 signature");
      return;
    }
    const ContextTexts& words = kContextTexts[static_cast<std::size_t>(context_)];
    // In Code context the prefix is empty, so only the Utf8 reference is checked.
    if (words.signature_refused.empty()) return;
    if (auto message = texts_.refusal(index, words.signature_form, words.signature_refused)) {
      report(std::move(*message), DiagnosticCategory::Attribute);
    }
  }
  void check(const raw::SourceFileAttribute& a) {
    if (!texts_.is_utf8(a.sourcefile_index.get())) {
      report("SourceFile attribute must reference a Utf8 source file name");
    }
  }
  void check(const raw::ExceptionsAttribute& a) {
    // Each bad entry is reported on its own, so two bad entries give two identical findings.
    for (const ClassIndex index : a.exception_index_table) {
      if (!texts_.is_class(index.get())) {
        report("Exceptions attribute entries must reference CONSTANT_Class");
      }
    }
  }
  void check(const raw::EnclosingMethodAttribute& a) {
    if (!texts_.is_class(a.class_index.get())) {
      report("EnclosingMethod attribute class_index must reference CONSTANT_Class");
    }
    // A method_index of zero is accepted without any pool lookup.
    if (a.method_index.get() != 0 && !texts_.is_name_and_type(a.method_index.get())) {
      report(
          "EnclosingMethod attribute method_index must reference CONSTANT_NameAndType or be "
          "zero");
    }
  }
  void check(const raw::LocalVariableTypeTableAttribute& a) {
    for (const raw::LocalVariableTypeInfo& entry : a.local_variable_type_table) {
      if (!texts_.is_utf8(entry.name_index.get())) {
        report("LocalVariableTypeTable name_index must reference Utf8");
      }
      const std::uint16_t index = entry.signature_index.get();
      if (!texts_.is_utf8(index)) {
        report("LocalVariableTypeTable signature_index must reference Utf8");
        // Skipping the parse here keeps one bad index from being reported twice.
        continue;
      }
      if (auto message = texts_.refusal(index, TextForm::ReferenceTypeSignature,
                                        "invalid local variable type signature: ")) {
        report(std::move(*message), DiagnosticCategory::Attribute);
      }
    }
  }
  void check(const raw::MethodParametersAttribute& a) {
    for (const raw::MethodParameterInfo& p : a.parameters) {
      // Zero is accepted, as in the message.
      if (p.name_index.get() != 0 && !texts_.is_utf8(p.name_index.get())) {
        report("MethodParameters names must reference Utf8 or be zero");
      }
    }
  }
  void check(const raw::NestHostAttribute& a) {
    if (!texts_.is_class(a.host_class_index.get())) {
      report("NestHost attribute must reference CONSTANT_Class");
    }
  }
  void check(const raw::NestMembersAttribute& a) {
    for (const ClassIndex index : a.classes) {
      if (!texts_.is_class(index.get()))
        report("NestMembers entries must reference CONSTANT_Class");
    }
  }
  void check(const raw::BootstrapMethodsAttribute& a) {
    for (const raw::BootstrapMethodInfo& method : a.bootstrap_methods) {
      // get yields nothing for an out-of-range index, an empty slot or an entry of another kind,
      // so all three are reported the same way.
      if (!texts_.get<raw::cp::MethodHandle>(method.bootstrap_method_ref.get())) {
        report("BootstrapMethods bootstrap_method_ref must reference CONSTANT_MethodHandle");
      }
      for (const CpIndex argument : method.bootstrap_arguments) {
        if (!is_loadable(argument.get())) {
          report("BootstrapMethods arguments must reference loadable constants");
        }
      }
    }
  }
  void check(const raw::ModuleAttribute& a) {
    const raw::ModuleAttributeModuleInfo& m = *a.module;
    if (!texts_.is_module(m.module_name_index.get())) {
      report("Module attribute must reference CONSTANT_Module for module_name_index");
    }
    // Zero is accepted for the module's version, and below for each requires entry's version.
    if (!utf8_or_zero(m.module_version_index.get())) {
      report("Module attribute module_version_index must reference Utf8 or be zero");
    }
    for (const raw::RequiresInfo& r : m.requires_) {
      if (!texts_.is_module(r.requires_index.get())) {
        report("Module requires entries must reference CONSTANT_Module");
      }
      if (!utf8_or_zero(r.requires_version_index.get())) {
        report("Module requires version indices must reference Utf8 or be zero");
      }
    }
    for (const raw::ExportInfo& e : m.exports) {
      if (!texts_.is_package(e.exports_index.get())) {
        report("Module exports entries must reference CONSTANT_Package");
      }
      for (const ModuleIndex target : e.exports_to_index) {
        if (!texts_.is_module(target.get())) {
          report("Module exports targets must reference CONSTANT_Module");
        }
      }
    }
    for (const raw::OpensInfo& o : m.opens) {
      if (!texts_.is_package(o.opens_index.get())) {
        report("Module opens entries must reference CONSTANT_Package");
      }
      for (const ModuleIndex target : o.opens_to_index) {
        if (!texts_.is_module(target.get())) {
          report("Module opens targets must reference CONSTANT_Module");
        }
      }
    }
    for (const ClassIndex used : m.uses_index) {
      if (!texts_.is_class(used.get())) report("Module uses entries must reference CONSTANT_Class");
    }
    for (const raw::ProvidesInfo& p : m.provides) {
      if (!texts_.is_class(p.provides_index.get())) {
        report("Module provides entries must reference CONSTANT_Class");
      }
      for (const ClassIndex with : p.provides_with_index) {
        if (!texts_.is_class(with.get())) {
          report("Module provides targets must reference CONSTANT_Class");
        }
      }
    }
  }
  void check(const raw::ModulePackagesAttribute& a) {
    for (const PackageIndex index : a.package_index) {
      if (!texts_.is_package(index.get())) {
        report("ModulePackages entries must reference CONSTANT_Package");
      }
    }
  }
  void check(const raw::ModuleMainClassAttribute& a) {
    if (!texts_.is_class(a.main_class_index.get())) {
      report("ModuleMainClass attribute must reference CONSTANT_Class");
    }
  }
  void check(const raw::PermittedSubclassesAttribute& a) {
    for (const ClassIndex index : a.classes) {
      if (!texts_.is_class(index.get())) {
        report("PermittedSubclasses entries must reference CONSTANT_Class");
      }
    }
  }

 private:
  // The location is copied through texts_, so repeated findings share their class, member and
  // attribute texts instead of each copying them.
  void report(SharedText message, DiagnosticCategory category = DiagnosticCategory::ConstantPool) {
    LocationRef location = base_;
    location.attribute_name = attribute_;
    out_.push_back(Diagnostic::error(category, std::move(message), texts_.owned(location)));
  }
  // Index zero counts as valid here without consulting the pool.
  bool utf8_or_zero(std::uint16_t index) const { return index == 0 || texts_.is_utf8(index); }
  // An absent slot is refused before the bootstrap-argument reference rule is applied to the
  // entry's kind.
  bool is_loadable(std::uint16_t index) const {
    const raw::StoredSlot* e = texts_.slot(index);
    return e != nullptr && raw::pool_ref::kBootstrapArgument.accepts(*e);
  }

  const PoolTexts& texts_;
  AttributeContext context_;
  // Held by reference, so the checker must not outlive the LocationRef it was built with.
  const LocationRef& base_;
  std::optional<std::string_view> attribute_;
  std::vector<Diagnostic>& out_;
};

}  // namespace

// The attribute name comes from the caller's location. The visit dispatches on the variant's held
// type, so a kind without its own overload passes silently.
void verify_attribute_contents(const PoolTexts& texts, const raw::AttributeInfo& attribute,
                               AttributeContext context, const LocationRef& location,
                               std::vector<Diagnostic>& out) {
  ContentChecker checker(texts, context, location, location.attribute_name, out);
  std::visit([&](const auto& a) { checker.check(a); },
             static_cast<const raw::AttributeInfoVariant&>(attribute));
}

// Checks every attribute on its own as the list is walked. Once the whole list has been counted,
// it reports the duplicated kinds and then the Module rule for module classes.
void verify_attributes(const raw::ClassFile& file, const PoolTexts& texts,
                       std::span<const raw::AttributeInfo> attributes, AttributeContext context,
                       const LocationRef& base, std::vector<Diagnostic>& out) {
  const auto context_index = static_cast<std::size_t>(context);
  const ContextTexts& context_texts = kContextTexts[context_index];
  // Read from the file, not the context, so a module-only kind on a member of a non-module class
  // is refused as well.
  const bool module_class = (file.access_flags & kAccModule) != 0;
  // Per known kind: none, one, or more (counting stops at two).
  std::array<std::uint8_t, kKnownKinds> counts{};
  // Lets the name-ordered duplicate pass be skipped entirely when no kind reached two.
  bool repeated = false;
  // One visit per attribute: its name, its name's index and its contents all come from it.
  const auto check = [&]<class Attribute>(const Attribute& attribute, std::size_t kind_index) {
    const raw::AttributeKind& kind = raw::kAttributeKinds[kind_index];
    std::string_view name = kind.name;
    // A known kind takes its name from the table and an unknown one from the attribute itself, so
    // messages name what the file declared.
    if constexpr (std::is_same_v<Attribute, raw::UnknownAttribute>) name = attribute.name.view();
    // The location is made only for a finding.
    const auto report = [&](DiagnosticCategory category, SharedText message) {
      out.push_back(
          Diagnostic::error(category, std::move(message), texts.owned(base.with_attribute(name))));
    };
    // Checked separately from the kind, so a bad name index does not stop the placement, version
    // or content checks.
    if (!texts.is_utf8(attribute.attribute_name_index.get())) {
      report(DiagnosticCategory::ConstantPool, "attribute_name_index must reference Utf8");
    }
    if (!kind.allowed_in(context)) {
      report(DiagnosticCategory::Attribute,
             fmt::format("{} attribute is not allowed on {}", name, context_texts.plural));
    }
    if (kind.module_only && !module_class) {
      report(DiagnosticCategory::Attribute,
             fmt::format("{} attribute is only allowed on module classes", name));
    }
    // A minimum of zero means no version rule. With a minimum of 52 and a file major version of
    // 51, the message says "requires class file version 52.0 or newer".
    if (kind.minimum_major != 0 && file.major_version < kind.minimum_major) {
      report(DiagnosticCategory::Attribute,
             fmt::format("{} attribute requires class file version {}.0 or newer", name,
                         kind.minimum_major));
    }
    // Counts stop at 2, so a uint8 cannot overflow and a kind declared three times still yields
    // one duplicate finding. Unknown kinds are never counted.
    if (kind_index < kKnownKinds && counts[kind_index] < 2) {
      repeated |= ++counts[kind_index] == 2;
    }
    // Attribute is the concrete alternative here, so the content overload is chosen at compile
    // time, with no second visit.
    ContentChecker(texts, context, base, name, out).check(attribute);
  };
  for (const raw::AttributeInfo& attribute : attributes) {
    // The variant's alternative index doubles as the index into kAttributeKinds, so the two must
    // list kinds in the same order.
    const std::size_t kind_index = attribute.index();
    std::visit([&](const auto& a) { check(a, kind_index); },
               static_cast<const raw::AttributeInfoVariant&>(attribute));
  }
  if (repeated) {
    // Reporting in name order makes the duplicate findings independent of the order the attributes
    // appear in the file, with one finding per repeated kind.
    for (const std::uint8_t kind : kKindsByName) {
      if (counts[kind] < 2) continue;
      const std::string_view name = raw::kAttributeKinds[kind].name;
      out.push_back(Diagnostic::error(
          DiagnosticCategory::Attribute,
          fmt::format("{} must not declare multiple {} attributes", context_texts.singular, name),
          texts.owned(base.with_attribute(name))));
    }
  }
  // This finding covers both a missing Module attribute (count 0) and a repeated one (count capped
  // at 2); a repeated one has already been reported above too.
  if (context == AttributeContext::Class && module_class && counts[kModuleKind] != 1) {
    out.push_back(Diagnostic::error(DiagnosticCategory::Attribute,
                                    "module class must declare exactly one Module attribute",
                                    texts.owned(base.with_attribute(kModuleName))));
  }
}

}  // namespace quorvane::engine::verify
