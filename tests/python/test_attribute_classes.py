"""The module's own read-only attribute, entry, frame and annotation classes."""

import inspect

import pytest

from quorvane import _native
from quorvane.classfile import attributes as layer

# Every class, in the order the module receives them. Each mirrors the pure-Python layer class
# of the same name: its getters are that class's constructor parameters, in order.
CLASSES = [
    "TopVariableInfo", "IntegerVariableInfo", "FloatVariableInfo", "DoubleVariableInfo",
    "LongVariableInfo", "NullVariableInfo", "UninitializedThisVariableInfo", "ObjectVariableInfo",
    "UninitializedVariableInfo", "SameFrameInfo", "SameLocals1StackItemFrameInfo",
    "SameLocals1StackItemFrameExtendedInfo", "ChopFrameInfo", "SameFrameExtendedInfo",
    "AppendFrameInfo", "FullFrameInfo", "LineNumberInfo", "LocalVariableInfo",
    "LocalVariableTypeInfo", "InnerClassInfo", "ConstValueInfo", "EnumConstantValueInfo",
    "ClassInfoValueInfo", "ArrayValueInfo", "ElementValueInfo", "ElementValuePairInfo",
    "AnnotationInfo", "ParameterAnnotationInfo", "TypeParameterTargetInfo", "SupertypeTargetInfo",
    "TypeParameterBoundTargetInfo", "EmptyTargetInfo", "FormalParameterTargetInfo",
    "ThrowsTargetInfo", "TableInfo", "LocalvarTargetInfo", "CatchTargetInfo", "OffsetTargetInfo",
    "TypeArgumentTargetInfo", "PathInfo", "TypePathInfo", "TypeAnnotationInfo",
    "BootstrapMethodInfo", "MethodParameterInfo", "RequiresInfo", "ExportInfo", "OpensInfo",
    "ProvidesInfo", "RecordComponentInfo", "StackMapTableAttr", "InnerClassesAttr",
    "EnclosingMethodAttr", "SyntheticAttr", "DeprecatedAttr", "LineNumberTableAttr",
    "LocalVariableTableAttr", "LocalVariableTypeTableAttr", "RuntimeVisibleAnnotationsAttr",
    "RuntimeInvisibleAnnotationsAttr", "RuntimeVisibleParameterAnnotationsAttr",
    "RuntimeInvisibleParameterAnnotationsAttr", "RuntimeVisibleTypeAnnotationsAttr",
    "RuntimeInvisibleTypeAnnotationsAttr", "AnnotationDefaultAttr", "BootstrapMethodsAttr",
    "MethodParametersAttr", "ModuleAttr", "ModulePackagesAttr", "ModuleMainClassAttr",
    "NestHostAttr", "NestMembersAttr", "RecordAttr", "PermittedSubclassesAttr",
]


def test_seventy_three_classes_registered_in_order():
    assert len(CLASSES) == 73
    registered = [name for name in vars(_native) if name in CLASSES]
    assert registered == list(CLASSES)


@pytest.mark.parametrize("name", CLASSES)
def test_class_is_a_read_only_snapshot_type(name):
    cls = getattr(_native, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "quorvane._native"
    assert cls.__qualname__ == cls.__name__ == name
    assert cls.__bases__ == (object,)
    assert cls.__doc__ is None
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    assert name not in _native.__all__

    own = {key: value for key, value in vars(cls).items() if not key.startswith("__")}
    assert list(own) == list(inspect.signature(getattr(layer, name)).parameters)
    assert all(type(d).__name__ == "getset_descriptor" for d in own.values())  # no methods

    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
