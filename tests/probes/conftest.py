"""The probe's getters make members of the pure-Python layer's enums. Without an installed
package, the layer is taken from the source tree, without the extension module that the
package would import first."""

import sys
import types
from pathlib import Path

try:
    import quorvane  # noqa: F401
except ImportError:
    package = types.ModuleType("quorvane")
    package.__path__ = [str(Path(__file__).resolve().parents[2] / "src" / "quorvane")]
    sys.modules["quorvane"] = package

