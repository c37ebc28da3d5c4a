// Structural verification of a raw class file: header, pool, the class's references and flags,
// every attribute list, record components, fields, methods and the shape of their Code.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>

#include "engine/base/constants.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/verify/diagnostics.hpp"

namespace quorvane::engine::verify {

namespace {

// Walks one raw class file in a fixed order and gathers every structural error into out_; no check
// stops the walk, so one file can yield many diagnostics. The file and the pool texts are held by
// reference and must outlive the checker, which is used once through run().
class ClassChecker {
 public:
  // The class name is resolved once here and copied into every location built later, so field,
  // method and record component diagnostics all carry it.
  ClassChecker(const raw::ClassFile& file, const PoolTexts& texts) : file_(file), texts_(texts) {
    class_location_.class_name = texts_.class_name(file.this_class);
  }

  // Order: header, pool, the class's references and flags, class attributes, record components,
  // then each field and each method in turn. Every check reports and carries on, so a bad early
  // part does not hide errors in later ones.
  std::vector<Diagnostic> run() {
    header();
    verify_constant_pool(file_, texts_, class_location_.class_name, out_);
    references();
    class_flags();
    verify_attributes(file_, texts_, file_.attributes, AttributeContext::Class, class_location_,
                      out_);
    record_components();
    // references() tests this_class only when it is non-zero, so a zero index is reported here
    // instead, after the class attributes and record components have been checked.
    if (file_.this_class == 0) {
      report(class_location_, DiagnosticCategory::ClassStructure, "this_class must be non-zero");
    }
    const auto& fields = file_.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // While member i is checked, the first attribute records of member i+1 are requested, so
      // they are likely cached when its turn comes; the last member has no successor and requests
      // nothing.
      if (i + 1 < fields.size()) prefetch(fields[i + 1].attributes);
      field(fields[i]);
    }
    const auto& methods = file_.methods;
    for (std::size_t i = 0; i < methods.size(); ++i) {
      if (i + 1 < methods.size()) prefetch(methods[i + 1].attributes);
      method(methods[i]);
    }
    // out_ is moved out, so run() hands over its diagnostics only once.
    return std::move(out_);
  }

 private:
  // Asks for the records of a member's next attributes ahead of their checks: a tree's lists lie
  // apart in its arena, and a record's kind is stored past its fields, on another cache line.
  static void prefetch(std::span<const raw::AttributeInfo> attributes) {
    // At most the first two records of a list are touched, the ones the next checks read first; an
    // empty list requests nothing.
    for (const raw::AttributeInfo& attribute :
         attributes.first(std::min<std::size_t>(attributes.size(), 2))) {
      const auto* at = reinterpret_cast<const char*>(&attribute);
      __builtin_prefetch(at);
      // Both the first and the last byte of each record are requested, so both ends are asked for
      // even when the record straddles a cache-line boundary.
      __builtin_prefetch(at + sizeof(raw::AttributeInfo) - 1);
    }
  }

  // Every diagnostic of the raw checker is an error; texts_.owned turns the borrowed location into
  // the form a Diagnostic keeps.
  void report(const LocationRef& location, DiagnosticCategory category, SharedText message) {
    out_.push_back(Diagnostic::error(category, std::move(message), texts_.owned(location)));
  }
  void report_class(DiagnosticCategory category, SharedText message) {
    report(class_location_, category, std::move(message));
  }

  void header() {
    if (file_.magic != kClassMagic) {
      report_class(DiagnosticCategory::Magic, fmt::format("invalid magic 0x{:08x}", file_.magic));
    }
    // Which versions pass is left to is_supported_version; the message prints major then minor, so
    // major 65 with minor 0 reads 65/0.
    if (!is_supported_version(file_.major_version, file_.minor_version)) {
      report_class(
          DiagnosticCategory::Version,
          fmt::format("invalid class version {}/{}", file_.major_version, file_.minor_version));
    }
  }

  void references() {
    constexpr auto kStructure = DiagnosticCategory::ClassStructure;
    if (file_.this_class != 0 && !texts_.is_class(file_.this_class)) {
      report_class(kStructure, "this_class must reference CONSTANT_Class");
    }
    // A module class is checked only for having no super_class, interfaces, fields or methods; the
    // super_class rules below apply only when the MODULE flag is clear.
    if ((file_.access_flags & kAccModule) != 0) {
      if (file_.super_class != 0)
        report_class(kStructure, "module class must have super_class == 0");
      if (!file_.interfaces.empty()) {
        report_class(kStructure, "module class must not declare interfaces");
      }
      if (!file_.fields.empty()) report_class(kStructure, "module class must not declare fields");
      if (!file_.methods.empty()) report_class(kStructure, "module class must not declare methods");
    } else if (class_location_.class_name != "java/lang/Object") {
      if (file_.super_class == 0) {
        report_class(kStructure, "non-root class must have non-zero super_class");
      } else if (!texts_.is_class(file_.super_class)) {
        report_class(kStructure, "super_class must reference CONSTANT_Class");
      }
    } else if (file_.super_class != 0) {
      report_class(kStructure, "java/lang/Object must have super_class == 0");
    }
    // Interface entries are checked whatever the flags, so a module class with a bad interface
    // index gets both the module error and this one.
    for (const std::uint16_t index : file_.interfaces) {
      if (!texts_.is_class(index)) {
        report_class(kStructure, "interface entry must reference CONSTANT_Class");
      }
    }
  }

  // Three combinations are checked: interface without abstract, annotation without interface, and
  // final with abstract. The last also fires on an interface, since nothing here exempts one.
  void class_flags() {
    const std::uint16_t flags = file_.access_flags;
    constexpr auto kFlags = DiagnosticCategory::AccessFlags;
    if ((flags & kAccInterface) != 0 && (flags & kAccAbstract) == 0) {
      report_class(kFlags, "interface must also be abstract");
    }
    if ((flags & kAccAnnotation) != 0 && (flags & kAccInterface) == 0) {
      report_class(kFlags, "annotation must also be an interface");
    }
    if ((flags & kAccFinal) != 0 && (flags & kAccAbstract) != 0) {
      report_class(kFlags, "class must not be both final and abstract");
    }
  }

  // Every Record attribute of the class is visited in turn. A component's name goes in field_name
  // and the attribute name is fixed to Record, so its diagnostics show where they arise.
  void record_components() {
    for (const raw::AttributeInfo& attribute : file_.attributes) {
      const auto* record = std::get_if<raw::RecordAttribute>(&attribute);
      if (record == nullptr) continue;
      for (const raw::RecordComponentInfo& component : record->components) {
        LocationRef location = class_location_;
        location.field_name = texts_.utf8(component.name_index.get());
        location.attribute_name = "Record";
        if (!location.field_name) {
          report(location, DiagnosticCategory::ConstantPool,
                 "record component name_index must reference Utf8");
        }
        // Name and descriptor are checked independently, so one component can yield both errors
        // before its own attributes are checked under the same location.
        if (!texts_.is_of(component.descriptor_index.get(), TextForm::FieldDescriptor)) {
          report(location, DiagnosticCategory::Descriptor, "invalid record component descriptor");
        }
        verify_attributes(file_, texts_, component.attributes, AttributeContext::RecordComponent,
                          location, out_);
      }
    }
  }

  // Each field gets its own location, and every check runs even after one fails, so one field may
  // yield several diagnostics.
  void field(const raw::FieldInfo& field) {
    LocationRef location = class_location_;
    location.field_name = texts_.utf8(field.name_index);
    if (!location.field_name) {
      report(location, DiagnosticCategory::ConstantPool, "field name_index must reference Utf8");
    }
    if (!texts_.is_of(field.descriptor_index, TextForm::FieldDescriptor)) {
      report(location, DiagnosticCategory::Descriptor, "invalid field descriptor");
    }
    if (several_visibilities(field.access_flags)) {
      report(location, DiagnosticCategory::AccessFlags,
             "field must not be both public/private/protected");
    }
    if ((field.access_flags & kAccFinal) != 0 && (field.access_flags & kAccVolatile) != 0) {
      report(location, DiagnosticCategory::AccessFlags,
             "field must not be both final and volatile");
    }
    verify_attributes(file_, texts_, field.attributes, AttributeContext::Field, location, out_);
  }

  void method(const raw::MethodInfo& method) {
    LocationRef location = class_location_;
    location.method_name = texts_.utf8(method.name_index);
    location.method_descriptor = texts_.utf8(method.descriptor_index);
    if (!location.method_name) {
      report(location, DiagnosticCategory::ConstantPool, "method name_index must reference Utf8");
    }
    if (!texts_.is_of(method.descriptor_index, TextForm::MethodDescriptor)) {
      report(location, DiagnosticCategory::Descriptor, "invalid method descriptor");
    }
    const std::uint16_t flags = method.access_flags;
    if (several_visibilities(flags)) {
      report(location, DiagnosticCategory::AccessFlags,
             "method must not be both public/private/protected");
    }
    // Only the first Code attribute is taken; any further one is left to verify_attributes.
    const raw::CodeAttribute* code = nullptr;
    for (const raw::AttributeInfo& attribute : method.attributes) {
      if ((code = std::get_if<raw::CodeAttribute>(&attribute)) != nullptr) break;
    }
    // The Code's own attributes are requested before the method's attribute list is checked, so
    // loading them overlaps that work.
    if (code != nullptr) prefetch(code->attributes);
    verify_attributes(file_, texts_, method.attributes, AttributeContext::Method, location, out_);
    // Without Code, only an abstract or native method passes. With Code, abstract and native are
    // reported separately, so a method with both flags and Code gets two errors.
    if (code == nullptr) {
      if ((flags & (kAccAbstract | kAccNative)) == 0) {
        report(location, DiagnosticCategory::Method, "concrete method must carry Code");
      }
      return;
    }
    if ((flags & kAccAbstract) != 0) {
      report(location, DiagnosticCategory::Method, "abstract method must not carry Code");
    }
    if ((flags & kAccNative) != 0) {
      report(location, DiagnosticCategory::Method, "native method must not carry Code");
    }
    verify_attributes(file_, texts_, code->attributes, AttributeContext::Code, location, out_);
    // A handler range must be non-empty and end within the code. Start 4, end 4 fails as empty;
    // end 10 with code_length 8 fails as past the end; start 0, end 8 passes.
    for (const raw::ExceptionHandler& handler : code->exception_table) {
      if (handler.start_pc >= handler.end_pc || handler.end_pc > code->code_length) {
        report(location, DiagnosticCategory::Code, "exception handler range is invalid");
      }
    }
  }

  const raw::ClassFile& file_;
  const PoolTexts& texts_;
  LocationRef class_location_{};
  std::vector<Diagnostic> out_{};
};

}  // namespace

// Builds the pool texts from this file's own constant pool for a single run; the other overload
// takes texts a caller already holds.
std::vector<Diagnostic> verify_classfile_inner(const raw::ClassFile& file) {
  const PoolTexts texts(file.constant_pool);
  return verify_classfile_inner(file, texts);
}

std::vector<Diagnostic> verify_classfile_inner(const raw::ClassFile& file, const PoolTexts& texts) {
  return ClassChecker(file, texts).run();
}

}  // namespace quorvane::engine::verify
