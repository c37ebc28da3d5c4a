"""Access flags and small enumerations of the class-file format.

The flag enums accept any 16-bit value and keep bits they do not name.
"""

from enum import KEEP, IntEnum, IntFlag

__all__ = [
    "ClassAccessFlag",
    "FieldAccessFlag",
    "MethodAccessFlag",
    "NestedClassAccessFlag",
    "MethodParameterAccessFlag",
    "ModuleAccessFlag",
    "ModuleRequiresAccessFlag",
    "ModuleExportsAccessFlag",
    "ModuleOpensAccessFlag",
    "TargetType",
    "TypePathKind",
    "VerificationType",
]


class ClassAccessFlag(IntFlag, boundary=KEEP):
    PUBLIC = 0x0001
    FINAL = 0x0010
    SUPER = 0x0020
    INTERFACE = 0x0200
    ABSTRACT = 0x0400
    SYNTHETIC = 0x1000
    ANNOTATION = 0x2000
    ENUM = 0x4000
    MODULE = 0x8000


class FieldAccessFlag(IntFlag, boundary=KEEP):
    PUBLIC = 0x0001
    PRIVATE = 0x0002
    PROTECTED = 0x0004
    STATIC = 0x0008
    FINAL = 0x0010
    VOLATILE = 0x0040
    TRANSIENT = 0x0080
    SYNTHETIC = 0x1000
    ENUM = 0x4000


class MethodAccessFlag(IntFlag, boundary=KEEP):
    PUBLIC = 0x0001
    PRIVATE = 0x0002
    PROTECTED = 0x0004
    STATIC = 0x0008
    FINAL = 0x0010
    SYNCHRONIZED = 0x0020
    BRIDGE = 0x0040
    VARARGS = 0x0080
    NATIVE = 0x0100
    ABSTRACT = 0x0400
    STRICT = 0x0800
    SYNTHETIC = 0x1000


class NestedClassAccessFlag(IntFlag, boundary=KEEP):
    PUBLIC = 0x0001
    PRIVATE = 0x0002
    PROTECTED = 0x0004
    STATIC = 0x0008
    FINAL = 0x0010
    INTERFACE = 0x0200
    ABSTRACT = 0x0400
    SYNTHETIC = 0x1000
    ANNOTATION = 0x2000
    ENUM = 0x4000


class MethodParameterAccessFlag(IntFlag, boundary=KEEP):
    FINAL = 0x0010
    SYNTHETIC = 0x1000
    MANDATED = 0x8000


class ModuleAccessFlag(IntFlag, boundary=KEEP):
    OPEN = 0x0020
    SYNTHETIC = 0x1000
    MANDATED = 0x8000


class ModuleRequiresAccessFlag(IntFlag, boundary=KEEP):
    TRANSITIVE = 0x0020
    STATIC_PHASE = 0x0040
    SYNTHETIC = 0x1000
    MANDATED = 0x8000


class ModuleExportsAccessFlag(IntFlag, boundary=KEEP):
    SYNTHETIC = 0x1000
    MANDATED = 0x8000


class ModuleOpensAccessFlag(IntFlag, boundary=KEEP):
    SYNTHETIC = 0x1000
    MANDATED = 0x8000


class TargetType(IntEnum):
    """Kind of target of a type annotation."""

    TYPE_PARAMETER_GENERIC_CLASS_OR_INTERFACE = 0x00
    TYPE_PARAMETER_GENERIC_METHOD_OR_CONSTRUCTOR = 0x01
    SUPERTYPE = 0x10
    TYPE_PARAMETER_BOUND_GENERIC_CLASS_OR_INTERFACE = 0x11
    TYPE_PARAMETER_BOUND_GENERIC_METHOD_OR_CONSTRUCTOR = 0x12
    TYPE_IN_FIELD_OR_RECORD = 0x13
    RETURN_OR_OBJECT_TYPE = 0x14
    RECEIVER_TYPE_METHOD_OR_CONSTRUCTOR = 0x15
    FORMAL_PARAMETER_METHOD_CONSTRUCTOR_OR_LAMBDA = 0x16
    TYPE_THROWS = 0x17
    TYPE_LOCAL_VARIABLE = 0x40
    TYPE_RESOURCE_VARIABLE = 0x41
    TYPE_EXCEPTION_PARAMETER = 0x42
    TYPE_INSTANCE_OF = 0x43
    TYPE_NEW = 0x44
    TYPE_METHOD_NEW = 0x45
    TYPE_METHOD_IDENTIFIER = 0x46
    TYPE_CAST = 0x47
    TYPE_GENERIC_CONSTRUCTOR = 0x48
    TYPE_GENERIC_METHOD = 0x49
    TYPE_GENERIC_CONSTRUCTOR_NEW = 0x4A
    TYPE_GENERIC_METHOD_IDENTIFIER = 0x4B


class TypePathKind(IntEnum):
    """Step of a type annotation's path."""

    ARRAY_TYPE = 0
    NESTED_TYPE = 1
    WILDCARD_TYPE = 2
    PARAMETERIZED_TYPE = 3


class VerificationType(IntEnum):
    """Tag of a stack-map verification type."""

    TOP = 0
    INTEGER = 1
    FLOAT = 2
    DOUBLE = 3
    LONG = 4
    NULL = 5
    UNINITIALIZED_THIS = 6
    OBJECT = 7
    UNINITIALIZED = 8
