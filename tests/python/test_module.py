"""Module initialisation: the exception class and the fixed namespace."""

import importlib
import importlib.util
import sys

import quorvane
from quorvane import _native

ALL = [
    "MalformedClassException",
    "ClassFile",
    "ClassReader",
    "ClassWriter",
    "FieldInfo",
    "MethodInfo",
    "InsnInfo",
    "CodeAttr",
    "Utf8Info",
    "FieldrefInfo",
    "MethodrefInfo",
    "InterfaceMethodrefInfo",
]


def execute_again():
    """A second module object from the same spec, with the execution slot run again."""
    spec = _native.__spec__
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_all_holds_exactly_the_twelve_names_in_order():
    assert _native.__all__ == ALL
    assert type(_native.__all__) is list
    assert execute_again().__all__ == ALL


def test_malformed_class_exception_class():
    cls = _native.MalformedClassException
    assert cls.__module__ == "quorvane"
    assert cls.__qualname__ == cls.__name__ == "MalformedClassException"
    assert cls.__bases__ == (Exception,)
    assert cls.__doc__ is None
    error = cls("text")
    assert error.args == ("text",) and str(error) == "text"


def test_malformed_class_exception_is_created_once_per_process(monkeypatch):
    first = _native.MalformedClassException
    again = execute_again()
    assert again is not _native
    assert again.MalformedClassException is first

    monkeypatch.delitem(sys.modules, "quorvane._native")
    monkeypatch.setattr(quorvane, "_native", _native)  # the import rebinds it; restore after
    reimported = importlib.import_module("quorvane._native")
    assert reimported is not _native
    try:
        raise first("raised through the first module")
    except reimported.MalformedClassException as caught:
        assert caught.args == ("raised through the first module",)
