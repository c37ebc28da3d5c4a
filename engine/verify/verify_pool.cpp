// The constant-pool step of class-file verification: slot layout, references by kind,
// descriptors, method-handle kinds and bootstrap indexes.
#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/verify/diagnostics.hpp"

namespace quorvane::engine::verify {

namespace {

using namespace raw::cp;

// Checks one class file's constant pool and appends one error Diagnostic to the caller's vector
// per broken rule, rather than stopping at the first; run walks the slots and sends each non-Utf8
// entry to the check overload for its kind.
class PoolChecker {
 public:
  // Only the size of the first BootstrapMethods attribute is kept; with no such attribute the
  // count stays 0, so every Dynamic or InvokeDynamic entry is then reported as out of range.
  PoolChecker(const raw::ClassFile& file, const PoolTexts& texts,
              std::optional<std::string_view> class_name, std::vector<Diagnostic>& out)
      : file_(file), texts_(texts), out_(out) {
    // The class name goes into the location template that report copies for every diagnostic.
    location_.class_name = class_name;
    for (const raw::AttributeInfo& attribute : file.attributes) {
      if (const auto* b = std::get_if<raw::BootstrapMethodsAttribute>(&attribute)) {
        bootstrap_count_ = b->bootstrap_methods.size();
        break;
      }
    }
  }

  // Slot 0 must exist and be empty, and each later slot must hold an entry, except the gap slot
  // right after a two-slot entry, which must be empty; for example, in a pool of size 4 with a
  // Long at 1, slot 2 must be empty and slot 3 is checked normally.
  void run() {
    const std::size_t size = texts_.size();
    // With no slots there is nothing to walk, so the problem is reported without a slot index.
    if (size == 0) {
      report("constant pool must include slot 0", std::nullopt);
      return;
    }
    if (texts_.slot(0) != nullptr) report("constant pool slot 0 must be empty", 0);
    bool after_wide = false;
    for (std::size_t i = 1; i < size; ++i) {
      const auto slot = static_cast<std::uint16_t>(i);
      const raw::StoredSlot* entry = texts_.slot(slot);
      if (after_wide) {
        after_wide = false;
        if (entry != nullptr) {
          report("long/double constant-pool entry must be followed by an empty gap slot", slot);
        }
        continue;
      }
      if (entry == nullptr) {
        report("unexpected empty constant-pool slot", slot);
        continue;
      }
      // Set before the Utf8 skip and the dispatch, so the next iteration treats the following slot
      // as the gap whatever the check reports.
      after_wide = entry->takes_two_slots();
      if (entry->holds<raw::cp::Utf8>()) continue;  // nothing to check but its place
      check_entry(*entry, slot);
    }
    // A two-slot entry in the last slot puts its gap past the end, e.g. a Long at slot 2 of a pool
    // of size 3; no slot index is given because that slot does not exist.
    if (after_wide) {
      report("long/double constant-pool entry is missing its trailing gap slot", std::nullopt);
    }
  }

 private:
  // The check of the slot's kind, on the fields it packs (no entry is built for it).
  void check_entry(const raw::StoredSlot& entry, std::uint16_t slot) {
    // One member-function pointer per variant alternative, in the order of
    // ConstantPoolEntryVariant, so variant_index() selects the check_fields instantiation for the
    // stored kind without a visit; this relies on kPoolKindCount equalling the number of
    // alternatives.
    static constexpr auto kChecks = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array{&PoolChecker::check_fields<
          std::variant_alternative_t<I, raw::ConstantPoolEntryVariant>>...};
    }(std::make_index_sequence<raw::kPoolKindCount>{});
    (this->*kChecks[entry.variant_index()])(entry, slot);
  }
  template <class Entry>
  void check_fields(const raw::StoredSlot& entry, std::uint16_t slot) {
    // The table still holds a Utf8 instantiation, which must compile; if constexpr makes it a
    // no-op so Utf8 is never unpacked.
    if constexpr (!std::is_same_v<Entry, Utf8>) {
      // Only the fields of Entry are rebuilt from the packed storage; overload resolution then
      // picks that kind's check, or the empty template for kinds without references.
      check(raw::unpack_fields<Entry>(texts_.pool().packed(entry)), slot);
    }
  }

  // The template is copied per report so the slot of one diagnostic never carries into the next;
  // nullopt marks problems of the pool as a whole.
  void report(std::string_view message, std::optional<std::uint16_t> slot) {
    LocationRef location = location_;
    location.cp_index = slot;
    out_.push_back(
        Diagnostic::error(DiagnosticCategory::ConstantPool, message, texts_.owned(location)));
  }

  // Picked only when no non-template overload matches, that is for kinds with no index fields to
  // check.
  template <class Entry>
  void check(const Entry&, std::uint16_t) {}  // Utf8 and the numbers

  void check(const Class& e, std::uint16_t slot) {
    if (!texts_.is_utf8(e.name_index)) report("class entry references invalid Utf8 name", slot);
  }
  void check(const String& e, std::uint16_t slot) {
    if (!texts_.is_utf8(e.string_index)) {
      report("string entry references invalid Utf8 payload", slot);
    }
  }
  // member reports bad class and NameAndType references itself; the descriptor form is checked
  // only when the NameAndType resolved.
  void check(const Fieldref& e, std::uint16_t slot) {
    if (const auto nat = member(e.class_index, e.name_and_type_index, slot)) {
      if (!texts_.is_of(nat->descriptor_index, TextForm::FieldDescriptor)) {
        report("field reference descriptor must be a field descriptor", slot);
      }
    }
  }
  void check(const Methodref& e, std::uint16_t slot) {
    if (const auto nat = member(e.class_index, e.name_and_type_index, slot)) {
      if (!texts_.is_of(nat->descriptor_index, TextForm::MethodDescriptor)) {
        report("method reference descriptor must be a method descriptor", slot);
      }
    }
  }
  void check(const InterfaceMethodref& e, std::uint16_t slot) {
    if (const auto nat = member(e.class_index, e.name_and_type_index, slot)) {
      if (!texts_.is_of(nat->descriptor_index, TextForm::MethodDescriptor)) {
        report("interface method reference descriptor must be a method descriptor", slot);
      }
    }
  }
  void check(const NameAndType& e, std::uint16_t slot) {
    if (!texts_.is_utf8(e.name_index)) {
      report("name_and_type entry references invalid Utf8 name", slot);
    }
    if (!texts_.is_utf8(e.descriptor_index)) {
      report("name_and_type entry references invalid Utf8 descriptor", slot);
    }
  }
  // is_of runs only after is_utf8 passes, so one bad descriptor index gives a single diagnostic,
  // not two.
  void check(const MethodType& e, std::uint16_t slot) {
    if (!texts_.is_utf8(e.descriptor_index)) {
      report("method type entry references invalid Utf8 descriptor", slot);
    } else if (!texts_.is_of(e.descriptor_index, TextForm::MethodDescriptor)) {
      report("method type descriptor must be a method descriptor", slot);
    }
  }
  // The NameAndType and bootstrap checks are independent, so one entry can get two diagnostics;
  // the bootstrap index is zero-based, so with 3 bootstrap methods index 3 fails.
  void check(const Dynamic& e, std::uint16_t slot) {
    const std::optional<NameAndType> nat = name_and_type(e.name_and_type_index);
    if (!nat) {
      report("dynamic entry has invalid name_and_type_index", slot);
    } else if (!texts_.is_of(nat->descriptor_index, TextForm::FieldDescriptor)) {
      report("dynamic entry descriptor must be a field descriptor", slot);
    }
    if (e.bootstrap_method_attr_index >= bootstrap_count_) {
      report("dynamic entry bootstrap_method_attr_index is out of range", slot);
    }
  }
  // Same as Dynamic except that the descriptor must be a method descriptor.
  void check(const InvokeDynamic& e, std::uint16_t slot) {
    const std::optional<NameAndType> nat = name_and_type(e.name_and_type_index);
    if (!nat) {
      report("dynamic entry has invalid name_and_type_index", slot);
    } else if (!texts_.is_of(nat->descriptor_index, TextForm::MethodDescriptor)) {
      report("invokedynamic entry descriptor must be a method descriptor", slot);
    }
    if (e.bootstrap_method_attr_index >= bootstrap_count_) {
      report("invokedynamic entry bootstrap_method_attr_index is out of range", slot);
    }
  }
  void check(const Module& e, std::uint16_t slot) {
    if (!texts_.is_utf8(e.name_index)) {
      report("module/package entry references invalid Utf8 name", slot);
    }
  }
  void check(const Package& e, std::uint16_t slot) {
    if (!texts_.is_utf8(e.name_index)) {
      report("module/package entry references invalid Utf8 name", slot);
    }
  }
  void check(const MethodHandle& e, std::uint16_t slot);

  // The entry of a valid NameAndType reference.
  std::optional<NameAndType> name_and_type(std::uint16_t index) const {
    if (!texts_.is_name_and_type(index)) return std::nullopt;
    return texts_.get<NameAndType>(index);
  }
  // The member's NameAndType when both of its references hold.
  std::optional<NameAndType> member(std::uint16_t class_index, std::uint16_t nat_index,
                                    std::uint16_t slot) {
    if (!texts_.is_class(class_index)) report("member reference has invalid class_index", slot);
    std::optional<NameAndType> nat = name_and_type(nat_index);
    if (!nat) report("member reference has invalid name_and_type_index", slot);
    return nat;
  }

  // Kept for major_version, which the method-handle check reads.
  const raw::ClassFile& file_;
  const PoolTexts& texts_;
  std::vector<Diagnostic>& out_;
  LocationRef location_{};
  // Number of bootstrap methods; valid bootstrap_method_attr_index values are 0 up to one less
  // than this.
  std::size_t bootstrap_count_ = 0;
};

// The name_and_type_index of a member reference of any of the three kinds.
std::optional<std::uint16_t> member_name_and_type(const PoolTexts& texts, std::uint16_t index) {
  if (const auto f = texts.get<Fieldref>(index)) return f->name_and_type_index;
  if (const auto m = texts.get<Methodref>(index)) return m->name_and_type_index;
  if (const auto i = texts.get<InterfaceMethodref>(index)) return i->name_and_type_index;
  return std::nullopt;
}

// Three stages in order: kind range, the kind of the referenced entry, then the member name for
// method kinds; each stage returns on failure, so one handle yields at most one diagnostic.
void PoolChecker::check(const MethodHandle& e, std::uint16_t slot) {
  const std::uint8_t kind = e.reference_kind;
  if (kind == 0 || kind > 9) {
    report("method handle reference_kind must be in 1..=9", slot);
    return;
  }
  // A null target fails every holds test below.
  const raw::StoredSlot* target = texts_.slot(e.reference_index);
  const auto holds = [&]<class Entry>() { return target != nullptr && target->holds<Entry>(); };
  const char* failure = nullptr;
  // Kinds 1 to 4 all need a Fieldref.
  if (kind <= 4) {
    if (!holds.operator()<Fieldref>()) {
      failure = "field-access method handles must reference CONSTANT_Fieldref";
    }
  } else if (kind == 5) {
    if (!holds.operator()<Methodref>()) {
      failure = "REF_invokeVirtual method handle must reference CONSTANT_Methodref";
    }
  } else if (kind == 6 || kind == 7) {
    // InterfaceMethodref is accepted for kinds 6 and 7 only from major version 52; at major 51
    // such a target fails.
    const bool interface_ok = file_.major_version >= 52 && holds.operator()<InterfaceMethodref>();
    if (!holds.operator()<Methodref>() && !interface_ok) {
      failure =
          "REF_invokeStatic and REF_invokeSpecial method handles must reference "
          "CONSTANT_Methodref or CONSTANT_InterfaceMethodref";
    }
  } else if (kind == 8) {
    if (!holds.operator()<Methodref>()) {
      failure = "REF_newInvokeSpecial method handle must reference CONSTANT_Methodref";
    }
  } else if (!holds.operator()<InterfaceMethodref>()) {
    failure = "REF_invokeInterface method handle must reference CONSTANT_InterfaceMethodref";
  }
  if (failure != nullptr) {
    report(failure, slot);
    return;
  }
  // Field-access handles have no method name to check.
  if (kind <= 4) return;
  // The dereference holds because the stages above proved the target is a Methodref or
  // InterfaceMethodref; when its NameAndType does not resolve, the name rule is skipped.
  const auto nat = texts_.name_and_type(*member_name_and_type(texts_, e.reference_index));
  if (!nat) return;
  const std::string_view name = nat->first;
  // Kind 8 must name <init>; kinds 5, 6, 7 and 9 must name neither <init> nor <clinit>.
  if (kind == 8) {
    if (name != "<init>") report("REF_newInvokeSpecial method handle must reference <init>", slot);
  } else if (name == "<init>" || name == "<clinit>") {
    report(
        "method handles of kind REF_invokeVirtual/Static/Special/InterfaceSpecial must not "
        "reference <init> or <clinit>",
        slot);
  }
}

}  // namespace

// Appends to the caller's vector, so diagnostics from other steps stay in place.
void verify_constant_pool(const raw::ClassFile& file, const PoolTexts& texts,
                          std::optional<std::string_view> class_name,
                          std::vector<Diagnostic>& out) {
  PoolChecker(file, texts, class_name, out).run();
}

// Builds the PoolTexts view for this call only; the overload above lets a caller share one view
// across steps.
std::vector<Diagnostic> verify_constant_pool(const raw::ClassFile& file,
                                             std::optional<std::string_view> class_name) {
  const PoolTexts texts(file.constant_pool);
  std::vector<Diagnostic> out;
  verify_constant_pool(file, texts, class_name, out);
  return out;
}

}  // namespace quorvane::engine::verify
