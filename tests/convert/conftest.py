"""Makes the pure-Python layer importable from the source tree without the extension module,
which the test build does not make."""

import sys
import types
from pathlib import Path

if "quorvane" not in sys.modules:
    package = types.ModuleType("quorvane")
    package.__path__ = [str(Path(__file__).resolve().parents[2] / "src" / "quorvane")]
    sys.modules["quorvane"] = package
