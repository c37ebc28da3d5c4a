"""The module's own read-only attribute, entry, frame and annotation classes."""

import pytest

from quorvane import _native

ATTR = ["attribute_name_index", "attribute_length"]

# Every class with its getters, in the order the module receives the classes.
CLASSES = {
    "TopVariableInfo": ["tag"],
    "IntegerVariableInfo": ["tag"],
    "FloatVariableInfo": ["tag"],
    "DoubleVariableInfo": ["tag"],
    "LongVariableInfo": ["tag"],
    "NullVariableInfo": ["tag"],
    "UninitializedThisVariableInfo": ["tag"],
    "ObjectVariableInfo": ["tag", "cpool_index"],
    "UninitializedVariableInfo": ["tag", "offset"],
    "SameFrameInfo": ["frame_type"],
    "SameLocals1StackItemFrameInfo": ["frame_type", "stack"],
    "SameLocals1StackItemFrameExtendedInfo": ["frame_type", "offset_delta", "stack"],
    "ChopFrameInfo": ["frame_type", "offset_delta"],
    "SameFrameExtendedInfo": ["frame_type", "offset_delta"],
    "AppendFrameInfo": ["frame_type", "offset_delta", "locals"],
    "FullFrameInfo": ["frame_type", "offset_delta", "number_of_locals", "locals",
                      "number_of_stack_items", "stack"],
    "LineNumberInfo": ["start_pc", "line_number"],
    "LocalVariableInfo": ["start_pc", "length", "name_index", "descriptor_index", "index"],
    "LocalVariableTypeInfo": ["start_pc", "length", "name_index", "signature_index", "index"],
    "InnerClassInfo": ["inner_class_info_index", "outer_class_info_index", "inner_name_index",
                       "inner_class_access_flags"],
    "ConstValueInfo": ["const_value_index"],
    "EnumConstantValueInfo": ["type_name_index", "const_name_index"],
    "ClassInfoValueInfo": ["class_info_index"],
    "ArrayValueInfo": ["num_values", "values"],
    "ElementValueInfo": ["tag", "value"],
    "ElementValuePairInfo": ["element_name_index", "element_value"],
    "AnnotationInfo": ["type_index", "num_element_value_pairs", "element_value_pairs"],
    "ParameterAnnotationInfo": ["num_annotations", "annotations"],
    "TypeParameterTargetInfo": ["type_parameter_index"],
    "SupertypeTargetInfo": ["supertype_index"],
    "TypeParameterBoundTargetInfo": ["type_parameter_index", "bound_index"],
    "EmptyTargetInfo": [],
    "FormalParameterTargetInfo": ["formal_parameter_index"],
    "ThrowsTargetInfo": ["throws_type_index"],
    "TableInfo": ["start_pc", "length", "index"],
    "LocalvarTargetInfo": ["table_length", "table"],
    "CatchTargetInfo": ["exception_table_index"],
    "OffsetTargetInfo": ["offset"],
    "TypeArgumentTargetInfo": ["offset", "type_argument_index"],
    "PathInfo": ["type_path_kind", "type_argument_index"],
    "TypePathInfo": ["path_length", "path"],
    "TypeAnnotationInfo": ["target_type", "target_info", "target_path", "type_index",
                           "num_element_value_pairs", "element_value_pairs"],
    "BootstrapMethodInfo": ["bootstrap_method_ref", "num_boostrap_arguments",
                            "boostrap_arguments"],
    "MethodParameterInfo": ["name_index", "access_flags"],
    "RequiresInfo": ["requires_index", "requires_flag", "requires_version_index"],
    "ExportInfo": ["exports_index", "exports_flags", "exports_to_count", "exports_to_index"],
    "OpensInfo": ["opens_index", "opens_flags", "opens_to_count", "opens_to_index"],
    "ProvidesInfo": ["provides_index", "provides_with_count", "provides_with_index"],
    "RecordComponentInfo": ["name_index", "descriptor_index", "attributes_count", "attributes"],
    "StackMapTableAttr": ATTR + ["number_of_entries", "entries"],
    "InnerClassesAttr": ATTR + ["number_of_classes", "classes"],
    "EnclosingMethodAttr": ATTR + ["class_index", "method_index"],
    "SyntheticAttr": ATTR,
    "DeprecatedAttr": ATTR,
    "LineNumberTableAttr": ATTR + ["line_number_table_length", "line_number_table"],
    "LocalVariableTableAttr": ATTR + ["local_variable_table_length", "local_variable_table"],
    "LocalVariableTypeTableAttr": ATTR + ["local_variable_type_table_length",
                                          "local_variable_type_table"],
    "RuntimeVisibleAnnotationsAttr": ATTR + ["num_annotations", "annotations"],
    "RuntimeInvisibleAnnotationsAttr": ATTR + ["num_annotations", "annotations"],
    "RuntimeVisibleParameterAnnotationsAttr": ATTR + ["num_parameters", "parameter_annotations"],
    "RuntimeInvisibleParameterAnnotationsAttr": ATTR + ["num_parameters",
                                                        "parameter_annotations"],
    "RuntimeVisibleTypeAnnotationsAttr": ATTR + ["num_annotations", "annotations"],
    "RuntimeInvisibleTypeAnnotationsAttr": ATTR + ["num_annotations", "annotations"],
    "AnnotationDefaultAttr": ATTR + ["default_value"],
    "BootstrapMethodsAttr": ATTR + ["num_bootstrap_methods", "bootstrap_methods"],
    "MethodParametersAttr": ATTR + ["parameters_count", "parameters"],
    "ModuleAttr": ATTR + ["module_name_index", "module_flags", "module_version_index",
                          "requires_count", "requires", "exports_count", "exports",
                          "opens_count", "opens", "uses_count", "uses_index",
                          "provides_count", "provides"],
    "ModulePackagesAttr": ATTR + ["package_count", "package_index"],
    "ModuleMainClassAttr": ATTR + ["main_class_index"],
    "NestHostAttr": ATTR + ["host_class_index"],
    "NestMembersAttr": ATTR + ["number_of_classes", "classes"],
    "RecordAttr": ATTR + ["components_count", "components"],
    "PermittedSubclassesAttr": ATTR + ["number_of_classes", "classes"],
}


def test_seventy_three_classes_registered_in_order():
    assert len(CLASSES) == 73
    registered = [name for name in vars(_native) if name in CLASSES]
    assert registered == list(CLASSES)


@pytest.mark.parametrize("name, getters", CLASSES.items(), ids=list(CLASSES))
def test_class_is_a_read_only_snapshot_type(name, getters):
    cls = getattr(_native, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "quorvane._native"
    assert cls.__qualname__ == cls.__name__ == name
    assert cls.__bases__ == (object,)
    assert cls.__doc__ is None
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    assert name not in _native.__all__

    own = {key: value for key, value in vars(cls).items() if not key.startswith("__")}
    assert list(own) == getters
    assert all(type(d).__name__ == "getset_descriptor" for d in own.values())  # no methods

    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
