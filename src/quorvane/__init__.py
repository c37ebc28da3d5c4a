"""Read, edit, verify and write Java class files."""

from quorvane import _native  # noqa: F401

__all__ = ["_native"]
