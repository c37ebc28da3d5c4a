"""Attribute records of a class file and the entries, annotations and frames inside them.

Each class is a plain record: its constructor takes the fields in order and
stores them under the same names; instances print their fields and compare
equal by value. Counts are passed beside their lists and stored as given.
"""

import dataclasses
from enum import Enum


def _record(name, fields, *, kw_only=False):
    """Make a record class called ``name`` with the space-separated ``fields``."""
    cls = dataclasses.make_dataclass(name, fields.split(), kw_only=kw_only)
    cls.__module__ = __name__
    cls.__doc__ = f"{name}({', '.join(fields.split())})"
    return cls


_ATTR = "attribute_name_index attribute_length "

AttributeInfoType = Enum(
    "AttributeInfoType",
    """
    CONSTANT_VALUE SIGNATURE SOURCE_FILE SOURCE_DEBUG_EXTENSION SYNTHETIC DEPRECATED
    STACK_MAP_TABLE EXCEPTIONS INNER_CLASSES ENCLOSING_METHOD CODE LINE_NUMBER_TABLE
    LOCAL_VARIABLE_TABLE LOCAL_VARIABLE_TYPE_TABLE METHOD_PARAMETERS NEST_HOST NEST_MEMBERS
    RUNTIME_VISIBLE_ANNOTATIONS RUNTIME_INVISIBLE_ANNOTATIONS
    RUNTIME_VISIBLE_PARAMETER_ANNOTATIONS RUNTIME_INVISIBLE_PARAMETER_ANNOTATIONS
    RUNTIME_VISIBLE_TYPE_ANNOTATIONS RUNTIME_INVISIBLE_TYPE_ANNOTATIONS ANNOTATION_DEFAULT
    BOOTSTRAP_METHODS MODULE MODULE_PACKAGES MODULE_MAIN_CLASS RECORD PERMITTED_SUBCLASSES
    UNIMPLEMENTED
    """,
    module=__name__,
)
AttributeInfoType.__doc__ = "Kind of an attribute; UNIMPLEMENTED for an unknown name."

# Attributes.
SignatureAttr = _record("SignatureAttr", _ATTR + "signature_index")
SyntheticAttr = _record("SyntheticAttr", _ATTR)
DeprecatedAttr = _record("DeprecatedAttr", _ATTR)
StackMapTableAttr = _record("StackMapTableAttr", _ATTR + "number_of_entries entries")
InnerClassesAttr = _record("InnerClassesAttr", _ATTR + "number_of_classes classes")
EnclosingMethodAttr = _record("EnclosingMethodAttr", _ATTR + "class_index method_index")
LineNumberTableAttr = _record(
    "LineNumberTableAttr", _ATTR + "line_number_table_length line_number_table"
)
LocalVariableTableAttr = _record(
    "LocalVariableTableAttr", _ATTR + "local_variable_table_length local_variable_table"
)
LocalVariableTypeTableAttr = _record(
    "LocalVariableTypeTableAttr",
    _ATTR + "local_variable_type_table_length local_variable_type_table",
)
MethodParametersAttr = _record("MethodParametersAttr", _ATTR + "parameters_count parameters")
NestHostAttr = _record("NestHostAttr", _ATTR + "host_class_index")
NestMembersAttr = _record("NestMembersAttr", _ATTR + "number_of_classes classes")
RuntimeVisibleAnnotationsAttr = _record(
    "RuntimeVisibleAnnotationsAttr", _ATTR + "num_annotations annotations"
)
RuntimeInvisibleAnnotationsAttr = _record(
    "RuntimeInvisibleAnnotationsAttr", _ATTR + "num_annotations annotations"
)
RuntimeVisibleParameterAnnotationsAttr = _record(
    "RuntimeVisibleParameterAnnotationsAttr", _ATTR + "num_parameters parameter_annotations"
)
RuntimeInvisibleParameterAnnotationsAttr = _record(
    "RuntimeInvisibleParameterAnnotationsAttr", _ATTR + "num_parameters parameter_annotations"
)
RuntimeVisibleTypeAnnotationsAttr = _record(
    "RuntimeVisibleTypeAnnotationsAttr", _ATTR + "num_annotations annotations"
)
RuntimeInvisibleTypeAnnotationsAttr = _record(
    "RuntimeInvisibleTypeAnnotationsAttr", _ATTR + "num_annotations annotations"
)
AnnotationDefaultAttr = _record("AnnotationDefaultAttr", _ATTR + "default_value")
BootstrapMethodsAttr = _record(
    "BootstrapMethodsAttr", _ATTR + "num_bootstrap_methods bootstrap_methods"
)
ModuleAttr = _record(
    "ModuleAttr",
    _ATTR + "module_name_index module_flags module_version_index"
    " requires_count requires exports_count exports opens_count opens"
    " uses_count uses_index provides_count provides",
    kw_only=True,
)
ModulePackagesAttr = _record("ModulePackagesAttr", _ATTR + "package_count package_index")
ModuleMainClassAttr = _record("ModuleMainClassAttr", _ATTR + "main_class_index")
RecordAttr = _record("RecordAttr", _ATTR + "components_count components")
PermittedSubclassesAttr = _record("PermittedSubclassesAttr", _ATTR + "number_of_classes classes")
UnimplementedAttr = _record("UnimplementedAttr", _ATTR + "info attribute_type")

# Table entries.
InnerClassInfo = _record(
    "InnerClassInfo",
    "inner_class_info_index outer_class_info_index inner_name_index inner_class_access_flags",
)
LineNumberInfo = _record("LineNumberInfo", "start_pc line_number")
LocalVariableInfo = _record(
    "LocalVariableInfo", "start_pc length name_index descriptor_index index"
)
LocalVariableTypeInfo = _record(
    "LocalVariableTypeInfo", "start_pc length name_index signature_index index"
)
MethodParameterInfo = _record("MethodParameterInfo", "name_index access_flags")
BootstrapMethodInfo = _record(
    "BootstrapMethodInfo", "bootstrap_method_ref num_boostrap_arguments boostrap_arguments"
)
RequiresInfo = _record("RequiresInfo", "requires_index requires_flag requires_version_index")
ExportInfo = _record("ExportInfo", "exports_index exports_flags exports_to_count exports_to_index")
OpensInfo = _record("OpensInfo", "opens_index opens_flags opens_to_count opens_to_index")
ProvidesInfo = _record("ProvidesInfo", "provides_index provides_with_count provides_with_index")
RecordComponentInfo = _record(
    "RecordComponentInfo", "name_index descriptor_index attributes_count attributes"
)

# Annotations and element values.
AnnotationInfo = _record("AnnotationInfo", "type_index num_element_value_pairs element_value_pairs")
ElementValuePairInfo = _record("ElementValuePairInfo", "element_name_index element_value")
ElementValueInfo = _record("ElementValueInfo", "tag value")
ConstValueInfo = _record("ConstValueInfo", "const_value_index")
EnumConstantValueInfo = _record("EnumConstantValueInfo", "type_name_index const_name_index")
ClassInfoValueInfo = _record("ClassInfoValueInfo", "class_info_index")
ArrayValueInfo = _record("ArrayValueInfo", "num_values values")
ParameterAnnotationInfo = _record("ParameterAnnotationInfo", "num_annotations annotations")

# Type annotations, their targets and paths.
TypeAnnotationInfo = _record(
    "TypeAnnotationInfo",
    "target_type target_info target_path type_index"
    " num_element_value_pairs element_value_pairs",
)
TypeParameterTargetInfo = _record("TypeParameterTargetInfo", "type_parameter_index")
SupertypeTargetInfo = _record("SupertypeTargetInfo", "supertype_index")
TypeParameterBoundTargetInfo = _record(
    "TypeParameterBoundTargetInfo", "type_parameter_index bound_index"
)
EmptyTargetInfo = _record("EmptyTargetInfo", "")
FormalParameterTargetInfo = _record("FormalParameterTargetInfo", "formal_parameter_index")
ThrowsTargetInfo = _record("ThrowsTargetInfo", "throws_type_index")
LocalvarTargetInfo = _record("LocalvarTargetInfo", "table_length table")
TableInfo = _record("TableInfo", "start_pc length index")
CatchTargetInfo = _record("CatchTargetInfo", "exception_table_index")
OffsetTargetInfo = _record("OffsetTargetInfo", "offset")
TypeArgumentTargetInfo = _record("TypeArgumentTargetInfo", "offset type_argument_index")
TypePathInfo = _record("TypePathInfo", "path_length path")
PathInfo = _record("PathInfo", "type_path_kind type_argument_index")

# Stack-map frames.
SameFrameInfo = _record("SameFrameInfo", "frame_type")
SameLocals1StackItemFrameInfo = _record("SameLocals1StackItemFrameInfo", "frame_type stack")
SameLocals1StackItemFrameExtendedInfo = _record(
    "SameLocals1StackItemFrameExtendedInfo", "frame_type offset_delta stack"
)
ChopFrameInfo = _record("ChopFrameInfo", "frame_type offset_delta")
SameFrameExtendedInfo = _record("SameFrameExtendedInfo", "frame_type offset_delta")
AppendFrameInfo = _record("AppendFrameInfo", "frame_type offset_delta locals")
FullFrameInfo = _record(
    "FullFrameInfo",
    "frame_type offset_delta number_of_locals locals number_of_stack_items stack",
)

# Verification types; `tag` is the VerificationType member.
TopVariableInfo = _record("TopVariableInfo", "tag")
IntegerVariableInfo = _record("IntegerVariableInfo", "tag")
FloatVariableInfo = _record("FloatVariableInfo", "tag")
DoubleVariableInfo = _record("DoubleVariableInfo", "tag")
LongVariableInfo = _record("LongVariableInfo", "tag")
NullVariableInfo = _record("NullVariableInfo", "tag")
UninitializedThisVariableInfo = _record("UninitializedThisVariableInfo", "tag")
ObjectVariableInfo = _record("ObjectVariableInfo", "tag cpool_index")
UninitializedVariableInfo = _record("UninitializedVariableInfo", "tag offset")
