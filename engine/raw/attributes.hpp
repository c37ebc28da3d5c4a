// Attributes of a class, field, method, Code attribute or record component, at
// index level: thirty JVM attributes known by name and any other one as its name and raw
// bytes, with their table entries, stack-map frames, verification types and module records.
// Every record owns what lies below it and copies deeply; no count is stored anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/base/constants.hpp"
#include "engine/base/debug.hpp"
#include "engine/base/indexes.hpp"
#include "engine/base/shared_text.hpp"
#include "engine/raw/annotations.hpp"
#include "engine/raw/box.hpp"
#include "engine/raw/instructions.hpp"
#include "engine/raw/lazy_list.hpp"
#include "engine/raw/list.hpp"

namespace quorvane::engine::raw {

// Attribute lists nest through Code and Record attributes; the reader bounds the depth
// (kMaxNestingDepth), and copy, destruction, equality and debug text follow the data.
struct AttributeInfo;

// ---------------------------------------------------------------------------------------------
// Verification types: the variant index is the JVM tag.

namespace vtype {
struct Top {
  bool operator==(const Top&) const = default;
};
struct Integer {
  bool operator==(const Integer&) const = default;
};
struct Float {
  bool operator==(const Float&) const = default;
};
struct Double {
  bool operator==(const Double&) const = default;
};
struct Long {
  bool operator==(const Long&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};
struct UninitializedThis {
  bool operator==(const UninitializedThis&) const = default;
};
struct Object {
  ClassIndex cpool_index{};
  bool operator==(const Object&) const = default;
};
// `offset` is the bytecode offset of the `new` instruction.
struct Uninitialized {
  std::uint16_t offset = 0;
  bool operator==(const Uninitialized&) const = default;
};

}  // namespace vtype

using VerificationTypeInfoVariant =
    std::variant<vtype::Top, vtype::Integer, vtype::Float, vtype::Double, vtype::Long, vtype::Null,
                 vtype::UninitializedThis, vtype::Object, vtype::Uninitialized>;

struct VerificationTypeInfo : VerificationTypeInfoVariant {
  using VerificationTypeInfoVariant::VerificationTypeInfoVariant;
  using VerificationTypeInfoVariant::operator=;

  // The JVM tag: Top 0, Integer 1, ..., Object 7, Uninitialized 8.
  constexpr std::uint8_t tag() const { return static_cast<std::uint8_t>(index()); }
  bool operator==(const VerificationTypeInfo&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Stack-map frames. Each keeps its frame_type byte as read; Same and SameLocals1StackItem carry
// their offset delta in it. kTypes is the frame_type range of each form, in byte order, with the
// form's name in the class-file format; the defaults are the canonical frame_type of each form.

namespace frame {
struct TypeRange {
  std::string_view form;
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  constexpr bool contains(std::uint8_t type) const { return first <= type && type <= last; }
};

struct Same {
  static constexpr TypeRange kTypes{"same_frame", 0, 63};  // the offset delta
  std::uint8_t frame_type = kTypes.first;
  bool operator==(const Same&) const = default;
};
struct SameLocals1StackItem {
  static constexpr TypeRange kTypes{"same_locals_1_stack_item_frame", 64, 127};  // delta + 64
  std::uint8_t frame_type = kTypes.first;
  VerificationTypeInfo stack{};
  bool operator==(const SameLocals1StackItem&) const = default;
};
struct SameLocals1StackItemExtended {
  static constexpr TypeRange kTypes{"same_locals_1_stack_item_frame_extended", 247, 247};
  std::uint8_t frame_type = kTypes.first;
  std::uint16_t offset_delta = 0;
  VerificationTypeInfo stack{};
  bool operator==(const SameLocals1StackItemExtended&) const = default;
};
struct Chop {
  static constexpr TypeRange kTypes{"chop_frame", 248, 250};  // 251 - frame_type locals removed
  std::uint8_t frame_type = kTypes.last;
  std::uint16_t offset_delta = 0;
  bool operator==(const Chop&) const = default;
};
struct SameExtended {
  static constexpr TypeRange kTypes{"same_frame_extended", 251, 251};
  std::uint8_t frame_type = kTypes.first;
  std::uint16_t offset_delta = 0;
  bool operator==(const SameExtended&) const = default;
};
struct Append {
  static constexpr TypeRange kTypes{"append_frame", 252, 254};  // frame_type - 251 locals
  std::uint8_t frame_type = kTypes.first;
  std::uint16_t offset_delta = 0;
  std::vector<VerificationTypeInfo> locals{};
  bool operator==(const Append&) const = default;
  // The number of locals the frame type says it appends.
  static constexpr std::size_t locals_of(std::uint8_t type) {
    return std::size_t{type} - SameExtended::kTypes.first;
  }
};
struct Full {
  static constexpr TypeRange kTypes{"full_frame", 255, 255};
  std::uint8_t frame_type = kTypes.first;
  std::uint16_t offset_delta = 0;
  std::vector<VerificationTypeInfo> locals{};
  std::vector<VerificationTypeInfo> stack{};
  bool operator==(const Full&) const = default;
};

}  // namespace frame

using StackMapFrameInfoVariant =
    std::variant<frame::Same, frame::SameLocals1StackItem, frame::SameLocals1StackItemExtended,
                 frame::Chop, frame::SameExtended, frame::Append, frame::Full>;

struct StackMapFrameInfo : StackMapFrameInfoVariant {
  using StackMapFrameInfoVariant::StackMapFrameInfoVariant;
  using StackMapFrameInfoVariant::operator=;

  std::uint8_t frame_type() const {
    return std::visit([](const auto& f) { return f.frame_type; }, *this);
  }
  // The offset delta: the stored field, or what frame_type encodes for Same (frame_type) and
  // SameLocals1StackItem (frame_type - 64).
  std::uint16_t offset_delta() const;

  bool operator==(const StackMapFrameInfo&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Table entries.

// The raw exception-table entry; catch_type 0 catches everything.
struct ExceptionHandler {
  std::uint16_t start_pc = 0;
  std::uint16_t end_pc = 0;
  std::uint16_t handler_pc = 0;
  ClassIndex catch_type{};
  bool operator==(const ExceptionHandler&) const = default;
};

struct InnerClassInfo {
  ClassIndex inner_class_info_index{};
  ClassIndex outer_class_info_index{};  // 0 where there is none
  Utf8Index inner_name_index{};         // 0 for an anonymous class
  NestedClassAccessFlag inner_class_access_flags{};
  bool operator==(const InnerClassInfo&) const = default;
};

struct LineNumberInfo {
  std::uint16_t start_pc = 0;
  std::uint16_t line_number = 0;
  bool operator==(const LineNumberInfo&) const = default;
};

struct LocalVariableInfo {
  std::uint16_t start_pc = 0;
  std::uint16_t length = 0;
  Utf8Index name_index{};
  Utf8Index descriptor_index{};
  std::uint16_t index = 0;  // the local-variable slot
  bool operator==(const LocalVariableInfo&) const = default;
};

struct LocalVariableTypeInfo {
  std::uint16_t start_pc = 0;
  std::uint16_t length = 0;
  Utf8Index name_index{};
  Utf8Index signature_index{};
  std::uint16_t index = 0;
  bool operator==(const LocalVariableTypeInfo&) const = default;
};

struct MethodParameterInfo {
  Utf8Index name_index{};  // 0 for a parameter without a name
  MethodParameterAccessFlag access_flags{};
  bool operator==(const MethodParameterInfo&) const = default;
};

struct BootstrapMethodInfo {
  CpIndex bootstrap_method_ref{};  // a MethodHandle entry
  std::vector<CpIndex> bootstrap_arguments{};
  bool operator==(const BootstrapMethodInfo&) const = default;
};

struct RecordComponentInfo {
  Utf8Index name_index{};
  Utf8Index descriptor_index{};
  // The component's own attributes. No `{}`: AttributeInfo is incomplete here, and clang
  // would instantiate the vector for the initializer.
  List<AttributeInfo> attributes;
  bool operator==(const RecordComponentInfo&) const;
};

// ---------------------------------------------------------------------------------------------
// The body of the Module attribute.

struct RequiresInfo {
  ModuleIndex requires_index{};
  ModuleRequiresAccessFlag requires_flags{};
  Utf8Index requires_version_index{};
  bool operator==(const RequiresInfo&) const = default;
};

struct ExportInfo {
  PackageIndex exports_index{};
  ModuleExportsAccessFlag exports_flags{};
  std::vector<ModuleIndex> exports_to_index{};
  bool operator==(const ExportInfo&) const = default;
};

struct OpensInfo {
  PackageIndex opens_index{};
  ModuleOpensAccessFlag opens_flags{};
  std::vector<ModuleIndex> opens_to_index{};
  bool operator==(const OpensInfo&) const = default;
};

struct ProvidesInfo {
  ClassIndex provides_index{};
  std::vector<ClassIndex> provides_with_index{};
  bool operator==(const ProvidesInfo&) const = default;
};

struct ModuleAttributeModuleInfo {
  ModuleIndex module_name_index{};
  ModuleAccessFlag module_flags{};
  Utf8Index module_version_index{};       // 0 where there is no version
  std::vector<RequiresInfo> requires_{};  // "requires" in the debug text: a C++ keyword
  std::vector<ExportInfo> exports{};
  std::vector<OpensInfo> opens{};
  std::vector<ClassIndex> uses_index{};
  std::vector<ProvidesInfo> provides{};
  bool operator==(const ModuleAttributeModuleInfo&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The attribute records. Each begins with the name index and the payload length as read; the
// writer writes the stored name index and recomputes the length.

struct ConstantValueAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  CpIndex constantvalue_index{};
  bool operator==(const ConstantValueAttribute&) const = default;
};

struct SignatureAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  Utf8Index signature_index{};
  bool operator==(const SignatureAttribute&) const = default;
};

struct SourceFileAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  Utf8Index sourcefile_index{};
  bool operator==(const SourceFileAttribute&) const = default;
};

struct SourceDebugExtensionAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  ByteVector debug_extension{};  // the payload, not decoded
  bool operator==(const SourceDebugExtensionAttribute&) const = default;
};

struct SyntheticAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  bool operator==(const SyntheticAttribute&) const = default;
};

struct DeprecatedAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  bool operator==(const DeprecatedAttribute&) const = default;
};

// The frames of a StackMapTable. A list the reader made holds the payload it validated (see
// lazy_list.hpp).
using FrameList = LazyList<StackMapFrameInfo>;

struct StackMapTableAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  FrameList entries{};
  bool operator==(const StackMapTableAttribute&) const = default;
};

struct ExceptionsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<ClassIndex> exception_index_table{};
  bool operator==(const ExceptionsAttribute&) const = default;
};

struct InnerClassesAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<InnerClassInfo> classes{};
  bool operator==(const InnerClassesAttribute&) const = default;
};

struct EnclosingMethodAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  ClassIndex class_index{};
  NameAndTypeIndex method_index{};  // 0 where the class is not enclosed by a method
  bool operator==(const EnclosingMethodAttribute&) const = default;
};

// code_length is the code array's length as read; the writer re-encodes `code` and writes the
// length of that. max_stack and max_locals are kept and written as stored.
struct CodeAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::uint16_t max_stack = 0;
  std::uint16_t max_locals = 0;
  std::uint32_t code_length = 0;
  InstructionList code{};
  List<ExceptionHandler> exception_table{};
  List<AttributeInfo> attributes;  // no `{}`, as in RecordComponentInfo
  bool operator==(const CodeAttribute&) const;
};

struct LineNumberTableAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  List<LineNumberInfo> line_number_table{};
  bool operator==(const LineNumberTableAttribute&) const = default;
};

struct LocalVariableTableAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  List<LocalVariableInfo> local_variable_table{};
  bool operator==(const LocalVariableTableAttribute&) const = default;
};

struct LocalVariableTypeTableAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  List<LocalVariableTypeInfo> local_variable_type_table{};
  bool operator==(const LocalVariableTypeTableAttribute&) const = default;
};

// At most 255 parameters: the class file counts them in one byte.
struct MethodParametersAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<MethodParameterInfo> parameters{};
  bool operator==(const MethodParametersAttribute&) const = default;
};

struct NestHostAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  ClassIndex host_class_index{};
  bool operator==(const NestHostAttribute&) const = default;
};

struct NestMembersAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<ClassIndex> classes{};
  bool operator==(const NestMembersAttribute&) const = default;
};

struct RuntimeVisibleAnnotationsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<AnnotationInfo> annotations{};
  bool operator==(const RuntimeVisibleAnnotationsAttribute&) const = default;
};

struct RuntimeInvisibleAnnotationsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<AnnotationInfo> annotations{};
  bool operator==(const RuntimeInvisibleAnnotationsAttribute&) const = default;
};

struct RuntimeVisibleParameterAnnotationsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<ParameterAnnotationInfo> parameter_annotations{};  // one per parameter
  bool operator==(const RuntimeVisibleParameterAnnotationsAttribute&) const = default;
};

struct RuntimeInvisibleParameterAnnotationsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<ParameterAnnotationInfo> parameter_annotations{};
  bool operator==(const RuntimeInvisibleParameterAnnotationsAttribute&) const = default;
};

struct RuntimeVisibleTypeAnnotationsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<TypeAnnotationInfo> annotations{};
  bool operator==(const RuntimeVisibleTypeAnnotationsAttribute&) const = default;
};

struct RuntimeInvisibleTypeAnnotationsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<TypeAnnotationInfo> annotations{};
  bool operator==(const RuntimeInvisibleTypeAnnotationsAttribute&) const = default;
};

struct AnnotationDefaultAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  ElementValueInfo default_value{};
  bool operator==(const AnnotationDefaultAttribute&) const = default;
};

struct BootstrapMethodsAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<BootstrapMethodInfo> bootstrap_methods{};
  bool operator==(const BootstrapMethodsAttribute&) const = default;
};

// The module body is boxed (one per module-info class) so that every AttributeInfo stays at
// the size of a CodeAttribute; the Box copies deeply and compares and prints its value.
struct ModuleAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  Box<ModuleAttributeModuleInfo> module{};
  bool operator==(const ModuleAttribute&) const = default;
};

struct ModulePackagesAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<PackageIndex> package_index{};
  bool operator==(const ModulePackagesAttribute&) const = default;
};

struct ModuleMainClassAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  ClassIndex main_class_index{};
  bool operator==(const ModuleMainClassAttribute&) const = default;
};

struct RecordAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<RecordComponentInfo> components{};
  bool operator==(const RecordAttribute&) const = default;
};

struct PermittedSubclassesAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  std::vector<ClassIndex> classes{};
  bool operator==(const PermittedSubclassesAttribute&) const = default;
};

// Any attribute whose name is none of the thirty. `name` is the name decoded from modified
// UTF-8 when read, one buffer shared by every attribute read under the same name index; the
// writer ignores it and writes attribute_name_index and `info`.
struct UnknownAttribute {
  Utf8Index attribute_name_index{};
  std::uint32_t attribute_length = 0;
  SharedText name{};
  ByteVector info{};  // the payload, not interpreted
  bool operator==(const UnknownAttribute&) const = default;
};

// ---------------------------------------------------------------------------------------------

using AttributeInfoVariant = std::variant<
    ConstantValueAttribute, SignatureAttribute, SourceFileAttribute, SourceDebugExtensionAttribute,
    SyntheticAttribute, DeprecatedAttribute, StackMapTableAttribute, ExceptionsAttribute,
    InnerClassesAttribute, EnclosingMethodAttribute, CodeAttribute, LineNumberTableAttribute,
    LocalVariableTableAttribute, LocalVariableTypeTableAttribute, MethodParametersAttribute,
    NestHostAttribute, NestMembersAttribute, RuntimeVisibleAnnotationsAttribute,
    RuntimeInvisibleAnnotationsAttribute, RuntimeVisibleParameterAnnotationsAttribute,
    RuntimeInvisibleParameterAnnotationsAttribute, RuntimeVisibleTypeAnnotationsAttribute,
    RuntimeInvisibleTypeAnnotationsAttribute, AnnotationDefaultAttribute, BootstrapMethodsAttribute,
    ModuleAttribute, ModulePackagesAttribute, ModuleMainClassAttribute, RecordAttribute,
    PermittedSubclassesAttribute, UnknownAttribute>;

static_assert(sizeof(AttributeInfoVariant) <= sizeof(CodeAttribute) + 8,
              "no attribute record should be larger than CodeAttribute");

// One attribute. A std::variant of the thirty-one records (get, get_if, visit and
// holds_alternative apply).
struct AttributeInfo : AttributeInfoVariant {
  using AttributeInfoVariant::AttributeInfoVariant;
  using AttributeInfoVariant::operator=;

  // The attribute's name: the variant name for the thirty known attributes, the stored
  // `name` for an Unknown one.
  std::string_view name() const;
  Utf8Index attribute_name_index() const {
    return std::visit([](const auto& a) { return a.attribute_name_index; }, *this);
  }
  std::uint32_t attribute_length() const {
    return std::visit([](const auto& a) { return a.attribute_length; }, *this);
  }

  bool operator==(const AttributeInfo&) const = default;
};

inline bool RecordComponentInfo::operator==(const RecordComponentInfo&) const = default;
inline bool CodeAttribute::operator==(const CodeAttribute&) const = default;

}  // namespace quorvane::engine::raw
