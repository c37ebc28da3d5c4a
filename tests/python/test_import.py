import quorvane
from quorvane import _native


def test_module_imports_from_the_stable_abi_build():
    assert _native.__name__ == "quorvane._native"
    assert _native.__file__.endswith(".abi3.so")
    assert quorvane._native is _native
