// The module's own read-only classes for attributes, their entries, stack-map frames,
// verification types, annotations, element values and type-annotation targets: one table of
// getters per class, and the list of all of them in registration order.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

#include "engine/raw/annotations.hpp"
#include "engine/raw/attributes.hpp"
#include "python/attributes/wrap_attribute.hpp"
#include "python/common/snapshot.hpp"

namespace quorvane::py::attributes {

namespace raw = engine::raw;
using binding::Owned;
using binding::Result;

// A new object of the class that shows `record`, a part of the tree `owner` keeps alive. A
// variant record (frame, verification type, type-annotation target, element value's value)
// gives the class of the alternative it holds.
template <class Owner, class Record>
Result<Owned> wrap_native(const Owner& owner, const Record& record);

// The same for a record of its own: the object holds a copy of it.
template <class Record>
Result<Owned> wrap_native(const Record& record) {
  // The record is copied into a shared, const root, so the new object owns its data and no longer
  // depends on the caller's record.
  auto root = std::make_shared<const Record>(record);
  // The root serves as both owner and record, so any object later made from a nested part shares
  // this copy and keeps it alive.
  return wrap_native(root, *root);
}

// A closure value rather than a function template, so it can stand as the default Make template
// argument of Object and Objects; each call selects the wrap_native overload for the record type
// it is given.
inline constexpr auto native = [](const auto& owner, const auto& record) {
  return wrap_native(owner, record);
};

// In this set an object getter makes an object of its class of this set unless told otherwise.
template <FixedString Name, auto Field, auto Make = native>
using Object = py::Object<Name, Field, Make>;
// Objects takes the same default, so each element of a sequence field becomes an object of its
// record's class in this set.
template <FixedString Name, auto Field, auto Make = native>
using Objects = py::Objects<Name, Field, Make>;

// tag: the layer's VerificationType member of the verification type the class stands for.
template <FixedString Name>
struct Tag {
  // The Python name this getter is registered under, as chosen at the use site.
  static constexpr FixedString name = Name;
  template <class Self>
  static Result<Owned> get(const Self& self) {
    // The record holds no tag: a VerificationTypeInfo is built from it, its tag() is taken, and
    // that value is looked up as a member of the VerificationType enum in the constants module.
    return python_enum(kConstantsModule, "VerificationType",
                       raw::VerificationTypeInfo(*self.record).tag());
  }
};

// ---------------------------------------------------------------------------------------------
// Verification types; the tag follows from the class.

QV_SNAPSHOT_CLASS(PyTopVariableInfo, raw::vtype::Top, Tag<"tag">);
// Each verification type record type maps to exactly one class here, which is how ClassOf finds it
// when a frame's stack or locals are wrapped.
QV_SNAPSHOT_CLASS(PyIntegerVariableInfo, raw::vtype::Integer, Tag<"tag">);
QV_SNAPSHOT_CLASS(PyFloatVariableInfo, raw::vtype::Float, Tag<"tag">);
QV_SNAPSHOT_CLASS(PyDoubleVariableInfo, raw::vtype::Double, Tag<"tag">);
QV_SNAPSHOT_CLASS(PyLongVariableInfo, raw::vtype::Long, Tag<"tag">);
QV_SNAPSHOT_CLASS(PyNullVariableInfo, raw::vtype::Null, Tag<"tag">);
QV_SNAPSHOT_CLASS(PyUninitializedThisVariableInfo, raw::vtype::UninitializedThis, Tag<"tag">);
// Object and Uninitialized carry one index each besides the tag, read from the record as a Python
// int.
QV_SNAPSHOT_CLASS(PyObjectVariableInfo, raw::vtype::Object, Tag<"tag">,
                  Int<"cpool_index", &Record::cpool_index>);
QV_SNAPSHOT_CLASS(PyUninitializedVariableInfo, raw::vtype::Uninitialized, Tag<"tag">,
                  Int<"offset", &Record::offset>);

// ---------------------------------------------------------------------------------------------
// Stack-map frames.

QV_SNAPSHOT_CLASS(PySameFrameInfo, raw::frame::Same, Int<"frame_type", &Record::frame_type>);
// stack holds one verification type record; native wraps it, and the variant branch of wrap_native
// picks the class of the alternative held, such as PyObjectVariableInfo for an Object record.
QV_SNAPSHOT_CLASS(PySameLocals1StackItemFrameInfo, raw::frame::SameLocals1StackItem,
                  Int<"frame_type", &Record::frame_type>, Object<"stack", &Record::stack>);
QV_SNAPSHOT_CLASS(PySameLocals1StackItemFrameExtendedInfo, raw::frame::SameLocals1StackItemExtended,
                  Int<"frame_type", &Record::frame_type>,
                  Int<"offset_delta", &Record::offset_delta>, Object<"stack", &Record::stack>);
QV_SNAPSHOT_CLASS(PyChopFrameInfo, raw::frame::Chop, Int<"frame_type", &Record::frame_type>,
                  Int<"offset_delta", &Record::offset_delta>);
QV_SNAPSHOT_CLASS(PySameFrameExtendedInfo, raw::frame::SameExtended,
                  Int<"frame_type", &Record::frame_type>,
                  Int<"offset_delta", &Record::offset_delta>);
QV_SNAPSHOT_CLASS(PyAppendFrameInfo, raw::frame::Append, Int<"frame_type", &Record::frame_type>,
                  Int<"offset_delta", &Record::offset_delta>, Objects<"locals", &Record::locals>);
// number_of_locals and number_of_stack_items are counted from the same vectors that locals and
// stack return, so each count always equals the length of its list.
QV_SNAPSHOT_CLASS(PyFullFrameInfo, raw::frame::Full, Int<"frame_type", &Record::frame_type>,
                  Int<"offset_delta", &Record::offset_delta>,
                  Count<"number_of_locals", &Record::locals>, Objects<"locals", &Record::locals>,
                  Count<"number_of_stack_items", &Record::stack>, Objects<"stack", &Record::stack>);
// Each entry is a frame variant, so the Objects getter makes each one an object of the frame class
// for its alternative, for example PyChopFrameInfo for a Chop frame.
QV_SNAPSHOT_CLASS(PyStackMapTableAttr, raw::StackMapTableAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"number_of_entries", &Record::entries>,
                  Objects<"entries", &Record::entries>);

// ---------------------------------------------------------------------------------------------
// Table entries and the attributes that hold them.

QV_SNAPSHOT_CLASS(PyLineNumberInfo, raw::LineNumberInfo, Int<"start_pc", &Record::start_pc>,
                  Int<"line_number", &Record::line_number>);
QV_SNAPSHOT_CLASS(PyLocalVariableInfo, raw::LocalVariableInfo, Int<"start_pc", &Record::start_pc>,
                  Int<"length", &Record::length>, Int<"name_index", &Record::name_index>,
                  Int<"descriptor_index", &Record::descriptor_index>, Int<"index", &Record::index>);
QV_SNAPSHOT_CLASS(PyLocalVariableTypeInfo, raw::LocalVariableTypeInfo,
                  Int<"start_pc", &Record::start_pc>, Int<"length", &Record::length>,
                  Int<"name_index", &Record::name_index>,
                  Int<"signature_index", &Record::signature_index>, Int<"index", &Record::index>);
// Enum turns the flags field into a member of the named enum class, NestedClassAccessFlag here,
// rather than a bare int.
QV_SNAPSHOT_CLASS(
    PyInnerClassInfo, raw::InnerClassInfo,
    Int<"inner_class_info_index", &Record::inner_class_info_index>,
    Int<"outer_class_info_index", &Record::outer_class_info_index>,
    Int<"inner_name_index", &Record::inner_name_index>,
    Enum<"inner_class_access_flags", &Record::inner_class_access_flags, "NestedClassAccessFlag">);
// The bootstrap arguments are plain indices, so IntList gives a list of ints instead of objects.
QV_SNAPSHOT_CLASS(PyBootstrapMethodInfo, raw::BootstrapMethodInfo,
                  Int<"bootstrap_method_ref", &Record::bootstrap_method_ref>,
                  Count<"num_boostrap_arguments", &Record::bootstrap_arguments>,
                  IntList<"boostrap_arguments", &Record::bootstrap_arguments>);
QV_SNAPSHOT_CLASS(PyMethodParameterInfo, raw::MethodParameterInfo,
                  Int<"name_index", &Record::name_index>,
                  Enum<"access_flags", &Record::access_flags, "MethodParameterAccessFlag">);

// The attribute classes give the name index and length as stored; number_of_classes is counted
// from the classes vector, not read from a stored count.
QV_SNAPSHOT_CLASS(PyInnerClassesAttr, raw::InnerClassesAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"number_of_classes", &Record::classes>,
                  Objects<"classes", &Record::classes>);
QV_SNAPSHOT_CLASS(PyEnclosingMethodAttr, raw::EnclosingMethodAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Int<"class_index", &Record::class_index>,
                  Int<"method_index", &Record::method_index>);
QV_SNAPSHOT_CLASS(PySyntheticAttr, raw::SyntheticAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>);
QV_SNAPSHOT_CLASS(PyDeprecatedAttr, raw::DeprecatedAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>);
QV_SNAPSHOT_CLASS(PyLineNumberTableAttr, raw::LineNumberTableAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"line_number_table_length", &Record::line_number_table>,
                  Objects<"line_number_table", &Record::line_number_table>);
QV_SNAPSHOT_CLASS(PyLocalVariableTableAttr, raw::LocalVariableTableAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"local_variable_table_length", &Record::local_variable_table>,
                  Objects<"local_variable_table", &Record::local_variable_table>);
QV_SNAPSHOT_CLASS(PyLocalVariableTypeTableAttr, raw::LocalVariableTypeTableAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"local_variable_type_table_length", &Record::local_variable_type_table>,
                  Objects<"local_variable_type_table", &Record::local_variable_type_table>);
// Each bootstrap method becomes a PyBootstrapMethodInfo through the default native wrapping.
QV_SNAPSHOT_CLASS(PyBootstrapMethodsAttr, raw::BootstrapMethodsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_bootstrap_methods", &Record::bootstrap_methods>,
                  Objects<"bootstrap_methods", &Record::bootstrap_methods>);
QV_SNAPSHOT_CLASS(PyMethodParametersAttr, raw::MethodParametersAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"parameters_count", &Record::parameters>,
                  Objects<"parameters", &Record::parameters>);

// ---------------------------------------------------------------------------------------------
// Module, record and nest attributes.

// A field of the Module attribute's body.
template <auto Member>
inline constexpr auto module_body = [](const raw::ModuleAttribute& attribute) -> decltype(auto) {
  // std::invoke applies the member pointer to the dereferenced body, and decltype(auto) keeps the
  // result a reference, so Count and Objects work on the body's own vectors.
  return std::invoke(Member, *attribute.module);
};
using ModuleBody = raw::ModuleAttributeModuleInfo;

QV_SNAPSHOT_CLASS(PyRequiresInfo, raw::RequiresInfo, Int<"requires_index", &Record::requires_index>,
                  Enum<"requires_flag", &Record::requires_flags, "ModuleRequiresAccessFlag">,
                  Int<"requires_version_index", &Record::requires_version_index>);
// exports_to_count is the length of the same vector IntList returns as exports_to_index.
QV_SNAPSHOT_CLASS(PyExportInfo, raw::ExportInfo, Int<"exports_index", &Record::exports_index>,
                  Enum<"exports_flags", &Record::exports_flags, "ModuleExportsAccessFlag">,
                  Count<"exports_to_count", &Record::exports_to_index>,
                  IntList<"exports_to_index", &Record::exports_to_index>);
QV_SNAPSHOT_CLASS(PyOpensInfo, raw::OpensInfo, Int<"opens_index", &Record::opens_index>,
                  Enum<"opens_flags", &Record::opens_flags, "ModuleOpensAccessFlag">,
                  Count<"opens_to_count", &Record::opens_to_index>,
                  IntList<"opens_to_index", &Record::opens_to_index>);
// provides_with_count is the length of the list of indices that provides_with_index returns.
QV_SNAPSHOT_CLASS(PyProvidesInfo, raw::ProvidesInfo, Int<"provides_index", &Record::provides_index>,
                  Count<"provides_with_count", &Record::provides_with_index>,
                  IntList<"provides_with_index", &Record::provides_with_index>);
// The body's fields appear directly on the Module attribute object through module_body, so Python
// sees one flat object with no separate body object.
QV_SNAPSHOT_CLASS(PyModuleAttr, raw::ModuleAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Int<"module_name_index", module_body<&ModuleBody::module_name_index>>,
                  Enum<"module_flags", module_body<&ModuleBody::module_flags>, "ModuleAccessFlag">,
                  Int<"module_version_index", module_body<&ModuleBody::module_version_index>>,
                  Count<"requires_count", module_body<&ModuleBody::requires_>>,
                  Objects<"requires", module_body<&ModuleBody::requires_>>,
                  Count<"exports_count", module_body<&ModuleBody::exports>>,
                  Objects<"exports", module_body<&ModuleBody::exports>>,
                  Count<"opens_count", module_body<&ModuleBody::opens>>,
                  Objects<"opens", module_body<&ModuleBody::opens>>,
                  Count<"uses_count", module_body<&ModuleBody::uses_index>>,
                  IntList<"uses_index", module_body<&ModuleBody::uses_index>>,
                  Count<"provides_count", module_body<&ModuleBody::provides>>,
                  Objects<"provides", module_body<&ModuleBody::provides>>);
// package_index is a list of ints and package_count its length.
QV_SNAPSHOT_CLASS(PyModulePackagesAttr, raw::ModulePackagesAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"package_count", &Record::package_index>,
                  IntList<"package_index", &Record::package_index>);
QV_SNAPSHOT_CLASS(PyModuleMainClassAttr, raw::ModuleMainClassAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Int<"main_class_index", &Record::main_class_index>);
// The nested attributes become what the attribute conversion makes of them.
QV_SNAPSHOT_CLASS(PyRecordComponentInfo, raw::RecordComponentInfo,
                  Int<"name_index", &Record::name_index>,
                  Int<"descriptor_index", &Record::descriptor_index>,
                  Count<"attributes_count", &Record::attributes>,
                  Objects<"attributes", &Record::attributes, &wrap_attribute>);
// Components become PyRecordComponentInfo objects, whose own attributes then go through
// wrap_attribute instead of native.
QV_SNAPSHOT_CLASS(PyRecordAttr, raw::RecordAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"components_count", &Record::components>,
                  Objects<"components", &Record::components>);
QV_SNAPSHOT_CLASS(PyNestHostAttr, raw::NestHostAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Int<"host_class_index", &Record::host_class_index>);
// NestMembers and PermittedSubclasses give the same getter names, and both return classes as plain
// ints.
QV_SNAPSHOT_CLASS(PyNestMembersAttr, raw::NestMembersAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"number_of_classes", &Record::classes>,
                  IntList<"classes", &Record::classes>);
QV_SNAPSHOT_CLASS(PyPermittedSubclassesAttr, raw::PermittedSubclassesAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"number_of_classes", &Record::classes>,
                  IntList<"classes", &Record::classes>);

// ---------------------------------------------------------------------------------------------
// Annotations and element values. An element value's `value` is the object of the variant it
// holds; a nested annotation gives an AnnotationInfo.

// The tag character: the stored one of a constant, the implied one of the other variants.
Result<Owned> element_value_tag(const raw::ElementValueInfo& value);

// Only Const stores its tag in the record, which element_value_tag reads; the other element value
// classes have no tag getter of their own.
QV_SNAPSHOT_CLASS(PyConstValueInfo, raw::element_value::Const,
                  Int<"const_value_index", &Record::const_value_index>);
QV_SNAPSHOT_CLASS(PyEnumConstantValueInfo, raw::element_value::Enum,
                  Int<"type_name_index", &Record::type_name_index>,
                  Int<"const_name_index", &Record::const_name_index>);
QV_SNAPSHOT_CLASS(PyClassInfoValueInfo, raw::element_value::Class,
                  Int<"class_info_index", &Record::class_info_index>);
// values are ElementValueInfo records, so an array holds PyElementValueInfo objects, which may
// hold arrays again, to any depth.
QV_SNAPSHOT_CLASS(PyArrayValueInfo, raw::element_value::Array, Count<"num_values", &Record::values>,
                  Objects<"values", &Record::values>);
// value passes the variant to native: a Const alternative gives PyConstValueInfo, an Enum one
// PyEnumConstantValueInfo, an Array one PyArrayValueInfo.
QV_SNAPSHOT_CLASS(PyElementValueInfo, raw::ElementValueInfo, Custom<"tag", &element_value_tag>,
                  Object<"value", &Record::value>);
QV_SNAPSHOT_CLASS(PyElementValuePairInfo, raw::ElementValuePairInfo,
                  Int<"element_name_index", &Record::element_name_index>,
                  Object<"element_value", &Record::element_value>);
// num_element_value_pairs is the length of the same vector that element_value_pairs wraps.
QV_SNAPSHOT_CLASS(PyAnnotationInfo, raw::AnnotationInfo, Int<"type_index", &Record::type_index>,
                  Count<"num_element_value_pairs", &Record::element_value_pairs>,
                  Objects<"element_value_pairs", &Record::element_value_pairs>);
QV_SNAPSHOT_CLASS(PyParameterAnnotationInfo, raw::ParameterAnnotationInfo,
                  Count<"num_annotations", &Record::annotations>,
                  Objects<"annotations", &Record::annotations>);

// The visible and invisible classes differ only in record type, which is what keeps each reachable
// through ClassOf.
QV_SNAPSHOT_CLASS(PyRuntimeVisibleAnnotationsAttr, raw::RuntimeVisibleAnnotationsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_annotations", &Record::annotations>,
                  Objects<"annotations", &Record::annotations>);
QV_SNAPSHOT_CLASS(PyRuntimeInvisibleAnnotationsAttr, raw::RuntimeInvisibleAnnotationsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_annotations", &Record::annotations>,
                  Objects<"annotations", &Record::annotations>);
QV_SNAPSHOT_CLASS(PyRuntimeVisibleParameterAnnotationsAttr,
                  raw::RuntimeVisibleParameterAnnotationsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_parameters", &Record::parameter_annotations>,
                  Objects<"parameter_annotations", &Record::parameter_annotations>);
QV_SNAPSHOT_CLASS(PyRuntimeInvisibleParameterAnnotationsAttr,
                  raw::RuntimeInvisibleParameterAnnotationsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_parameters", &Record::parameter_annotations>,
                  Objects<"parameter_annotations", &Record::parameter_annotations>);
// default_value holds a single ElementValueInfo, wrapped as PyElementValueInfo.
QV_SNAPSHOT_CLASS(PyAnnotationDefaultAttr, raw::AnnotationDefaultAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Object<"default_value", &Record::default_value>);

// ---------------------------------------------------------------------------------------------
// Type annotations; `target_info` is the object of the target variant held.

QV_SNAPSHOT_CLASS(PyTypeParameterTargetInfo, raw::target_info::TypeParameter,
                  Int<"type_parameter_index", &Record::type_parameter_index>);
QV_SNAPSHOT_CLASS(PySupertypeTargetInfo, raw::target_info::Supertype,
                  Int<"supertype_index", &Record::supertype_index>);
QV_SNAPSHOT_CLASS(PyTypeParameterBoundTargetInfo, raw::target_info::TypeParameterBound,
                  Int<"type_parameter_index", &Record::type_parameter_index>,
                  Int<"bound_index", &Record::bound_index>);
// An empty target has no getters; the object only shows which alternative target_info held.
QV_SNAPSHOT_CLASS(PyEmptyTargetInfo, raw::target_info::Empty);
QV_SNAPSHOT_CLASS(PyFormalParameterTargetInfo, raw::target_info::FormalParameter,
                  Int<"formal_parameter_index", &Record::formal_parameter_index>);
QV_SNAPSHOT_CLASS(PyThrowsTargetInfo, raw::target_info::Throws,
                  Int<"throws_type_index", &Record::throws_type_index>);
QV_SNAPSHOT_CLASS(PyTableInfo, raw::TableInfo, Int<"start_pc", &Record::start_pc>,
                  Int<"length", &Record::length>, Int<"index", &Record::index>);
// table holds TableInfo records, wrapped as PyTableInfo objects, and table_length counts them.
QV_SNAPSHOT_CLASS(PyLocalvarTargetInfo, raw::target_info::Localvar,
                  Count<"table_length", &Record::table>, Objects<"table", &Record::table>);
QV_SNAPSHOT_CLASS(PyCatchTargetInfo, raw::target_info::Catch,
                  Int<"exception_table_index", &Record::exception_table_index>);
QV_SNAPSHOT_CLASS(PyOffsetTargetInfo, raw::target_info::Offset, Int<"offset", &Record::offset>);
QV_SNAPSHOT_CLASS(PyTypeArgumentTargetInfo, raw::target_info::TypeArgument,
                  Int<"offset", &Record::offset>,
                  Int<"type_argument_index", &Record::type_argument_index>);
// type_path_kind becomes a TypePathKind member rather than an int.
QV_SNAPSHOT_CLASS(PyPathInfo, raw::PathInfo,
                  Enum<"type_path_kind", &Record::type_path_kind, "TypePathKind">,
                  Int<"type_argument_index", &Record::type_argument_index>);
// Each path step becomes a PyPathInfo object; path_length is their count.
QV_SNAPSHOT_CLASS(PyTypePathInfo, raw::TypePathInfo, Count<"path_length", &Record::path>,
                  Objects<"path", &Record::path>);
// target_info goes through wrap_native's TargetInfo branch, which unwraps its variant to the class
// of the target kind; target_path becomes a PyTypePathInfo.
QV_SNAPSHOT_CLASS(PyTypeAnnotationInfo, raw::TypeAnnotationInfo,
                  Enum<"target_type", &Record::target_type, "TargetType">,
                  Object<"target_info", &Record::target_info>,
                  Object<"target_path", &Record::target_path>,
                  Int<"type_index", &Record::type_index>,
                  Count<"num_element_value_pairs", &Record::element_value_pairs>,
                  Objects<"element_value_pairs", &Record::element_value_pairs>);

// As with plain annotations, the visible and invisible type-annotation classes are told apart only
// by their record types.
QV_SNAPSHOT_CLASS(PyRuntimeVisibleTypeAnnotationsAttr, raw::RuntimeVisibleTypeAnnotationsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_annotations", &Record::annotations>,
                  Objects<"annotations", &Record::annotations>);
QV_SNAPSHOT_CLASS(PyRuntimeInvisibleTypeAnnotationsAttr,
                  raw::RuntimeInvisibleTypeAnnotationsAttribute,
                  Int<"attribute_name_index", &Record::attribute_name_index>,
                  Int<"attribute_length", &Record::attribute_length>,
                  Count<"num_annotations", &Record::annotations>,
                  Objects<"annotations", &Record::annotations>);

// ---------------------------------------------------------------------------------------------

template <class... Classes>
struct ClassList {
  // The number of classes listed, known at compile time.
  static constexpr std::size_t size = sizeof...(Classes);
};

// Every class of the set, in the order the module receives them.
using AttributeClasses = ClassList<
    PyTopVariableInfo, PyIntegerVariableInfo, PyFloatVariableInfo, PyDoubleVariableInfo,
    PyLongVariableInfo, PyNullVariableInfo, PyUninitializedThisVariableInfo, PyObjectVariableInfo,
    PyUninitializedVariableInfo, PySameFrameInfo, PySameLocals1StackItemFrameInfo,
    PySameLocals1StackItemFrameExtendedInfo, PyChopFrameInfo, PySameFrameExtendedInfo,
    PyAppendFrameInfo, PyFullFrameInfo, PyLineNumberInfo, PyLocalVariableInfo,
    PyLocalVariableTypeInfo, PyInnerClassInfo, PyConstValueInfo, PyEnumConstantValueInfo,
    PyClassInfoValueInfo, PyArrayValueInfo, PyElementValueInfo, PyElementValuePairInfo,
    PyAnnotationInfo, PyParameterAnnotationInfo, PyTypeParameterTargetInfo, PySupertypeTargetInfo,
    PyTypeParameterBoundTargetInfo, PyEmptyTargetInfo, PyFormalParameterTargetInfo,
    PyThrowsTargetInfo, PyTableInfo, PyLocalvarTargetInfo, PyCatchTargetInfo, PyOffsetTargetInfo,
    PyTypeArgumentTargetInfo, PyPathInfo, PyTypePathInfo, PyTypeAnnotationInfo,
    PyBootstrapMethodInfo, PyMethodParameterInfo, PyRequiresInfo, PyExportInfo, PyOpensInfo,
    PyProvidesInfo, PyRecordComponentInfo, PyStackMapTableAttr, PyInnerClassesAttr,
    PyEnclosingMethodAttr, PySyntheticAttr, PyDeprecatedAttr, PyLineNumberTableAttr,
    PyLocalVariableTableAttr, PyLocalVariableTypeTableAttr, PyRuntimeVisibleAnnotationsAttr,
    PyRuntimeInvisibleAnnotationsAttr, PyRuntimeVisibleParameterAnnotationsAttr,
    PyRuntimeInvisibleParameterAnnotationsAttr, PyRuntimeVisibleTypeAnnotationsAttr,
    PyRuntimeInvisibleTypeAnnotationsAttr, PyAnnotationDefaultAttr, PyBootstrapMethodsAttr,
    PyMethodParametersAttr, PyModuleAttr, PyModulePackagesAttr, PyModuleMainClassAttr,
    PyNestHostAttr, PyNestMembersAttr, PyRecordAttr, PyPermittedSubclassesAttr>;

namespace detail {

// The primary template is reached only once the list is exhausted, so a record type with no class
// gives void.
template <class Record, class List>
struct FindClass {
  using type = void;
};
// Walks the list front to back; std::conditional_t still instantiates the rest of the search, but
// a record type held by two classes resolves to the earlier one in AttributeClasses.
template <class Record, class First, class... Rest>
struct FindClass<Record, ClassList<First, Rest...>> {
  using type = std::conditional_t<std::is_same_v<typename First::Record, Record>, First,
                                  typename FindClass<Record, ClassList<Rest...>>::type>;
};

}  // namespace detail

// The class of the set that holds a Record; void if none does.
template <class Record>
using ClassOf = typename detail::FindClass<Record, AttributeClasses>::type;

// Chosen at compile time: a record with a class is wrapped directly, and the other three cases
// unwrap it until one that has a class is reached.
template <class Owner, class Record>
Result<Owned> wrap_native(const Owner& owner, const Record& record) {
  using Class = ClassOf<Record>;
  // A record with a class becomes a snapshot of that class, sharing the same owner.
  if constexpr (!std::is_void_v<Class>) {
    return make_snapshot<Class>(owner, record);
  } else if constexpr (std::is_same_v<Record, raw::element_value::Annotation>) {
    return wrap_native(owner, record.annotation);
  } else if constexpr (std::is_same_v<Record, raw::TargetInfo>) {
    return wrap_native(owner, record.value);
  } else {  // a std::variant, or a record that is one (frames, verification types)
    return std::visit([&owner](const auto& held) { return wrap_native(owner, held); }, record);
  }
}

}  // namespace quorvane::py::attributes
