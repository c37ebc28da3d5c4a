"""The model and analysis classes and functions on the module: present in their fixed order,
of this module, outside `__all__`, and the same class objects after the module is made again."""

import importlib.util

from quorvane import _native

MODEL = [
    "ClassModel", "MethodModel", "FieldModel", "CodeModel", "StringListView", "FieldListView",
    "MethodListView", "AttributeListView", "CodeListView", "Label", "LineNumberEntry",
    "LocalVariableEntry", "LocalVariableTypeEntry", "MethodHandleValue", "DynamicValue", "RawInsn",
    "ByteInsn", "ShortInsn", "NewArrayInsn", "FieldInsn", "MethodInsn", "InterfaceMethodInsn",
    "TypeInsn", "VarInsn", "IIncInsn", "LdcInsn", "InvokeDynamicInsn", "MultiANewArrayInsn",
    "BranchInsn", "LookupSwitchInsn", "TableSwitchInsn", "ConstantPoolBuilder",
    "MappingClassResolver", "ExceptionHandler", "native_lower_classmodels",
    "native_lower_classmodels_to_bytes",
]
ANALYSIS = [
    "Diagnostic", "native_resolved_classfile", "native_resolved_classmodel",
    "native_iter_superclasses", "native_iter_supertypes", "native_is_subtype",
    "native_common_superclass", "native_find_overridden_methods", "native_verify_classfile",
    "native_verify_classmodel",
]
SIGNATURES = {
    "native_verify_classfile": "(data, *, fail_fast=False)",
    "native_verify_classmodel": "(model, resolver=None, *, fail_fast=False)",
    "native_is_subtype": "(resolver, class_name, super_name)",
    "native_iter_supertypes": "(resolver, class_name, *, include_self=False)",
    "native_iter_superclasses": "(resolver, class_name, *, include_self=False)",
    "native_common_superclass": "(resolver, left, right)",
    "native_resolved_classfile": "(data)",
    "native_resolved_classmodel": "(model)",
    "native_find_overridden_methods":
        "(resolver, class_name, method_name, method_descriptor, access_flags)",
}


def execute_again():
    spec = _native.__spec__
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_every_name_is_a_module_attribute_in_the_fixed_order():
    names = MODEL + ANALYSIS
    assert len(names) == 46
    order = [n for n in vars(_native) if n in set(names)]
    assert order == names
    assert not set(names) & set(_native.__all__)
    for name in names:
        value = getattr(_native, name)
        if isinstance(value, type):
            assert value.__module__ == "quorvane._native" and value.__name__ == name
        else:
            assert value.__module__ == "quorvane._native" and value.__name__ == name
            assert value.__doc__ is None
    for name, signature in SIGNATURES.items():
        assert getattr(_native, name).__text_signature__ == signature
    assert {"from_bytes", "from_models"} <= set(vars(_native.MappingClassResolver))


def test_executing_the_module_again_keeps_the_class_objects():
    again = execute_again()
    assert again is not _native
    for name in MODEL + ANALYSIS:
        if isinstance(getattr(_native, name), type):
            assert getattr(again, name) is getattr(_native, name)
        else:
            assert getattr(again, name) is not getattr(_native, name)
            assert getattr(again, name).__module__ == "quorvane._native"
