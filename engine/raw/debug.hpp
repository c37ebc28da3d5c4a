// Debug text of the raw records: "Name { field: value, .. }" for a record, "Variant(..)" for a
// variant alternative that carries a record. Included where debug text is made, so that the
// record headers stay light.
#pragma once

#include <string>

#include "engine/base/debug.hpp"
#include "engine/raw/annotations.hpp"
#include "engine/raw/attributes.hpp"
#include "engine/raw/constant_pool.hpp"
#include "engine/raw/info.hpp"
#include "engine/raw/instructions.hpp"

namespace quorvane::engine::raw {

// Defined in debug.cpp. It is declared ahead of the record printers because several records below
// (CodeAttribute, RecordComponentInfo, FieldInfo, MethodInfo, ClassFile) hold attribute lists.
void debug_write(std::string& out, const AttributeInfo& attribute);

namespace insn {
// Variants with fields read like a record under the variant's name; the records of the
// record-carrying variants read under their own name, and Instruction's debug text wraps them
// in "Variant(...)".
QV_DEBUG_RECORD(Simple, opcode, offset)
QV_DEBUG_RECORD(LocalIndex, opcode, offset, index)
QV_DEBUG_RECORD(ConstantPoolIndex1, opcode, offset, index)
QV_DEBUG_RECORD(ConstantPoolIndexWide, opcode, offset, index)
QV_DEBUG_RECORD(Byte, opcode, offset, value)
QV_DEBUG_RECORD(Short, opcode, offset, value)
QV_DEBUG_RECORD(Branch, opcode, offset, branch_offset)
QV_DEBUG_RECORD(BranchWide, opcode, offset, branch_offset)
QV_DEBUG_RECORD(IInc, offset, index, value)
QV_DEBUG_RECORD(InvokeDynamicInsn, offset, index, reserved)
QV_DEBUG_RECORD(InvokeInterfaceInsn, offset, index, count, reserved)
QV_DEBUG_RECORD(MultiANewArray, offset, index, dimensions)
QV_DEBUG_RECORD(MatchOffsetPair, match_value, offset)
QV_DEBUG_RECORD(LookupSwitchInsn, offset, default_offset, pairs)
QV_DEBUG_RECORD(TableSwitchInsn, offset, default_offset, low, high, offsets)
QV_DEBUG_RECORD(WideInstruction, offset, opcode, index, value)
// atype reads as its NewArrayType name; a byte outside 4..11 reads as its decimal value.
void debug_write(std::string& out, const NewArrayInsn& v);
}  // namespace insn

// Defined in debug.cpp, where a table of shape names decides which alternatives get the
// "Variant(...)" wrapper. The LazyList printer below is what prints an InstructionList.
void debug_write(std::string& out, const Instruction& insn);
// A lazy list reads as the vector of its items.
template <class T>
void debug_write(std::string& out, const LazyList<T>& list) {
  using ::quorvane::engine::debug_write;
  // The empty list prints "[]", and two items a and b print "[a, b]": the separator goes before
  // every item but the first.
  out += '[';
  // Before the list is decoded, size() returns the stored count. list[i] goes through the const
  // operator[], which decodes a list that still holds only bytes, so printing a read list forces
  // its decode; from then on, size() counts the decoded items.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    // With the using-declaration in scope, this unqualified call sees the base-layer overloads as
    // well as those that argument-dependent lookup finds for T.
    debug_write(out, list[i]);
  }
  out += ']';
}

namespace cp {
// Each constant prints its fields as stored. Long and Double show high_bytes and low_bytes as two
// separate fields, and Utf8 shows its str_bytes.
QV_DEBUG_RECORD(Utf8, str_bytes)
QV_DEBUG_RECORD(Integer, value_bytes)
QV_DEBUG_RECORD(Float, value_bytes)
QV_DEBUG_RECORD(Long, high_bytes, low_bytes)
QV_DEBUG_RECORD(Double, high_bytes, low_bytes)
QV_DEBUG_RECORD(Class, name_index)
QV_DEBUG_RECORD(String, string_index)
QV_DEBUG_RECORD(Fieldref, class_index, name_and_type_index)
QV_DEBUG_RECORD(Methodref, class_index, name_and_type_index)
QV_DEBUG_RECORD(InterfaceMethodref, class_index, name_and_type_index)
QV_DEBUG_RECORD(NameAndType, name_index, descriptor_index)
QV_DEBUG_RECORD(MethodHandle, reference_kind, reference_index)
QV_DEBUG_RECORD(MethodType, descriptor_index)
QV_DEBUG_RECORD(Dynamic, bootstrap_method_attr_index, name_and_type_index)
QV_DEBUG_RECORD(InvokeDynamic, bootstrap_method_attr_index, name_and_type_index)
QV_DEBUG_RECORD(Module, name_index)
QV_DEBUG_RECORD(Package, name_index)
}  // namespace cp

// The entry prints as whichever alternative it holds, with no wrapper naming the entry type.
inline void debug_write(std::string& out, const ConstantPoolEntry& e) {
  std::visit([&out](const auto& alt) { debug_write(out, alt); }, e);
}

// The tag prints as the text name_of returns for it, not as a number.
inline void debug_write(std::string& out, ElementValueTag t) {
  out += name_of(t);
}

// Debug text. An ElementValueInfo or TargetInfo prints as its variant alone. The variants'
// functions sit in their own namespaces, where argument-dependent lookup finds them.
inline void debug_write(std::string& out, const ElementValueInfo& v);
// Both printers are declared before they are defined. AnnotationInfo prints element_value_pairs,
// and the element_value alternatives print nested values and annotations, all ahead of the
// definitions further down.
inline void debug_write(std::string& out, const ElementValuePairInfo& v);
// type_index is a pool index; the pairs print through the ElementValuePairInfo printer declared
// above.
QV_DEBUG_RECORD(AnnotationInfo, type_index, element_value_pairs)

namespace element_value {
// Each alternative here is given its printed name explicitly, so, for example, a constant value
// reads under "Const" with its tag and const_value_index.
QV_DEBUG_RECORD_NAMED(Const, "Const", tag, const_value_index)
QV_DEBUG_RECORD_NAMED(Enum, "Enum", type_name_index, const_name_index)
QV_DEBUG_RECORD_NAMED(Class, "Class", class_info_index)
QV_DEBUG_TUPLE(Annotation, "Annotation", annotation)
QV_DEBUG_RECORD_NAMED(Array, "Array", values)
}  // namespace element_value

// The call is qualified, so v.value goes to the base-layer printer rather than to an overload in
// this namespace.
inline void debug_write(std::string& out, const ElementValueInfo& v) {
  ::quorvane::engine::debug_write(out, v.value);
}
// element_value prints through the ElementValueInfo printer just defined, so nested arrays and
// annotations recurse through the printers above.
QV_DEBUG_RECORD(ElementValuePairInfo, element_name_index, element_value)
QV_DEBUG_RECORD(ParameterAnnotationInfo, annotations)
QV_DEBUG_RECORD(TableInfo, start_pc, length, index)

namespace target_info {
// The target_info alternatives are also given explicit names. Empty has no fields and is declared
// as a unit under its name.
QV_DEBUG_RECORD_NAMED(TypeParameter, "TypeParameter", type_parameter_index)
QV_DEBUG_RECORD_NAMED(Supertype, "Supertype", supertype_index)
QV_DEBUG_RECORD_NAMED(TypeParameterBound, "TypeParameterBound", type_parameter_index, bound_index)
QV_DEBUG_UNIT(Empty, "Empty")
QV_DEBUG_RECORD_NAMED(FormalParameter, "FormalParameter", formal_parameter_index)
QV_DEBUG_RECORD_NAMED(Throws, "Throws", throws_type_index)
QV_DEBUG_RECORD_NAMED(Localvar, "Localvar", table)
QV_DEBUG_RECORD_NAMED(Catch, "Catch", exception_table_index)
QV_DEBUG_RECORD_NAMED(Offset, "Offset", offset)
QV_DEBUG_RECORD_NAMED(TypeArgument, "TypeArgument", offset, type_argument_index)
}  // namespace target_info

// Like ElementValueInfo, this prints only the alternative held in value, through the qualified
// base-layer call.
inline void debug_write(std::string& out, const TargetInfo& v) {
  ::quorvane::engine::debug_write(out, v.value);
}
// A TypePathInfo prints its list of PathInfo steps. TypeAnnotationInfo then prints target_info
// through the printer above and its pairs through the ElementValuePairInfo printer.
QV_DEBUG_RECORD(PathInfo, type_path_kind, type_argument_index)
QV_DEBUG_RECORD(TypePathInfo, path)
QV_DEBUG_RECORD(TypeAnnotationInfo, target_type, target_info, target_path, type_index,
                element_value_pairs)

namespace vtype {
// The verification types without operands are units. Object keeps its pool index and Uninitialized
// keeps the code offset of its new instruction.
QV_DEBUG_UNIT(Top, "Top")
QV_DEBUG_UNIT(Integer, "Integer")
QV_DEBUG_UNIT(Float, "Float")
QV_DEBUG_UNIT(Double, "Double")
QV_DEBUG_UNIT(Long, "Long")
QV_DEBUG_UNIT(Null, "Null")
QV_DEBUG_UNIT(UninitializedThis, "UninitializedThis")
QV_DEBUG_RECORD(Object, cpool_index)
QV_DEBUG_RECORD(Uninitialized, offset)
}  // namespace vtype

namespace frame {
// Every frame prints its raw frame_type byte next to its decoded fields. Chop, for example, shows
// frame_type and offset_delta but no separate count of chopped locals.
QV_DEBUG_RECORD(Same, frame_type)
QV_DEBUG_RECORD(SameLocals1StackItem, frame_type, stack)
QV_DEBUG_RECORD(SameLocals1StackItemExtended, frame_type, offset_delta, stack)
QV_DEBUG_RECORD(Chop, frame_type, offset_delta)
QV_DEBUG_RECORD(SameExtended, frame_type, offset_delta)
QV_DEBUG_RECORD(Append, frame_type, offset_delta, locals)
QV_DEBUG_RECORD(Full, frame_type, offset_delta, locals, stack)
}  // namespace frame

// Debug text: records read as "Name { field: value, .. }"; an AttributeInfo reads as
// "Variant(Record { .. })".

QV_DEBUG_RECORD(ExceptionHandler, start_pc, end_pc, handler_pc, catch_type)
QV_DEBUG_RECORD(InnerClassInfo, inner_class_info_index, outer_class_info_index, inner_name_index,
                inner_class_access_flags)
QV_DEBUG_RECORD(LineNumberInfo, start_pc, line_number)
QV_DEBUG_RECORD(LocalVariableInfo, start_pc, length, name_index, descriptor_index, index)
QV_DEBUG_RECORD(LocalVariableTypeInfo, start_pc, length, name_index, signature_index, index)
QV_DEBUG_RECORD(MethodParameterInfo, name_index, access_flags)
QV_DEBUG_RECORD(BootstrapMethodInfo, bootstrap_method_ref, bootstrap_arguments)
QV_DEBUG_RECORD(RecordComponentInfo, name_index, descriptor_index, attributes)
QV_DEBUG_RECORD(RequiresInfo, requires_index, requires_flags, requires_version_index)
QV_DEBUG_RECORD(ExportInfo, exports_index, exports_flags, exports_to_index)
QV_DEBUG_RECORD(OpensInfo, opens_index, opens_flags, opens_to_index)
QV_DEBUG_RECORD(ProvidesInfo, provides_index, provides_with_index)
// Written out because the field `requires_` reads as "requires".
inline void debug_write(std::string& out, const ModuleAttributeModuleInfo& v) {
  using ::quorvane::engine::debug_write;
  // The first call passes first = true and writes " { "; every later call writes ", " before its
  // name. The order of the calls below is the order of the fields in the text.
  auto field = [&out](const char* name, const auto& value, bool first = false) {
    out += first ? " { " : ", ";
    out += name;
    out += ": ";
    debug_write(out, value);
  };
  // The text begins "ModuleAttributeModuleInfo { module_name_index: " followed by that value.
  out += "ModuleAttributeModuleInfo";
  field("module_name_index", v.module_name_index, true);
  field("module_flags", v.module_flags);
  field("module_version_index", v.module_version_index);
  field("requires", v.requires_);
  field("exports", v.exports);
  field("opens", v.opens);
  field("uses_index", v.uses_index);
  field("provides", v.provides);
  // The first field is always written, so the opening " { " is always there and this closing brace
  // always matches it.
  out += " }";
}

// attribute_length prints the stored value; these printers never recompute it from the record's
// contents.
QV_DEBUG_RECORD(ConstantValueAttribute, attribute_name_index, attribute_length, constantvalue_index)
QV_DEBUG_RECORD(SignatureAttribute, attribute_name_index, attribute_length, signature_index)
QV_DEBUG_RECORD(SourceFileAttribute, attribute_name_index, attribute_length, sourcefile_index)
QV_DEBUG_RECORD(SourceDebugExtensionAttribute, attribute_name_index, attribute_length,
                debug_extension)
QV_DEBUG_RECORD(SyntheticAttribute, attribute_name_index, attribute_length)
QV_DEBUG_RECORD(DeprecatedAttribute, attribute_name_index, attribute_length)
QV_DEBUG_RECORD(StackMapTableAttribute, attribute_name_index, attribute_length, entries)
QV_DEBUG_RECORD(ExceptionsAttribute, attribute_name_index, attribute_length, exception_index_table)
QV_DEBUG_RECORD(InnerClassesAttribute, attribute_name_index, attribute_length, classes)
QV_DEBUG_RECORD(EnclosingMethodAttribute, attribute_name_index, attribute_length, class_index,
                method_index)
QV_DEBUG_RECORD(CodeAttribute, attribute_name_index, attribute_length, max_stack, max_locals,
                code_length, code, exception_table, attributes)
QV_DEBUG_RECORD(LineNumberTableAttribute, attribute_name_index, attribute_length, line_number_table)
QV_DEBUG_RECORD(LocalVariableTableAttribute, attribute_name_index, attribute_length,
                local_variable_table)
QV_DEBUG_RECORD(LocalVariableTypeTableAttribute, attribute_name_index, attribute_length,
                local_variable_type_table)
QV_DEBUG_RECORD(MethodParametersAttribute, attribute_name_index, attribute_length, parameters)
QV_DEBUG_RECORD(NestHostAttribute, attribute_name_index, attribute_length, host_class_index)
QV_DEBUG_RECORD(NestMembersAttribute, attribute_name_index, attribute_length, classes)
QV_DEBUG_RECORD(RuntimeVisibleAnnotationsAttribute, attribute_name_index, attribute_length,
                annotations)
QV_DEBUG_RECORD(RuntimeInvisibleAnnotationsAttribute, attribute_name_index, attribute_length,
                annotations)
QV_DEBUG_RECORD(RuntimeVisibleParameterAnnotationsAttribute, attribute_name_index, attribute_length,
                parameter_annotations)
QV_DEBUG_RECORD(RuntimeInvisibleParameterAnnotationsAttribute, attribute_name_index,
                attribute_length, parameter_annotations)
QV_DEBUG_RECORD(RuntimeVisibleTypeAnnotationsAttribute, attribute_name_index, attribute_length,
                annotations)
QV_DEBUG_RECORD(RuntimeInvisibleTypeAnnotationsAttribute, attribute_name_index, attribute_length,
                annotations)
QV_DEBUG_RECORD(AnnotationDefaultAttribute, attribute_name_index, attribute_length, default_value)
QV_DEBUG_RECORD(BootstrapMethodsAttribute, attribute_name_index, attribute_length,
                bootstrap_methods)
QV_DEBUG_RECORD(ModuleAttribute, attribute_name_index, attribute_length, module)
QV_DEBUG_RECORD(ModulePackagesAttribute, attribute_name_index, attribute_length, package_index)
QV_DEBUG_RECORD(ModuleMainClassAttribute, attribute_name_index, attribute_length, main_class_index)
QV_DEBUG_RECORD(RecordAttribute, attribute_name_index, attribute_length, components)
QV_DEBUG_RECORD(PermittedSubclassesAttribute, attribute_name_index, attribute_length, classes)
QV_DEBUG_RECORD(UnknownAttribute, attribute_name_index, attribute_length, name, info)

inline void debug_write(std::string& out, const ConstantPool& pool) {
  using ::quorvane::engine::debug_write;
  // The pool prints as the text of entries() alone, with no ConstantPool name around it.
  debug_write(out, pool.entries());
}

// FieldInfo and MethodInfo list the same fields, but as distinct types each prints under its own
// name. ClassFile lists its fields in the order of the JVM structure.
QV_DEBUG_RECORD(FieldInfo, access_flags, name_index, descriptor_index, attributes)
QV_DEBUG_RECORD(MethodInfo, access_flags, name_index, descriptor_index, attributes)
QV_DEBUG_RECORD(ClassFile, magic, minor_version, major_version, constant_pool, access_flags,
                this_class, super_class, interfaces, fields, methods, attributes)

}  // namespace quorvane::engine::raw
