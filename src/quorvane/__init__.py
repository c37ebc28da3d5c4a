"""Read, edit, verify and write Java class files."""

from quorvane import _native
from quorvane._native import MalformedClassException

__all__ = ["MalformedClassException", "_native"]
