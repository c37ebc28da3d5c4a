"""What the probes' tests share. The probes' getters make members of the pure-Python layer's
enums; without an installed package, the layer is taken from the source tree, without the
extension module that the package would import first."""

import os
import shutil
import sys
import types
import zipfile
from pathlib import Path

import pytest

try:
    import quorvane  # noqa: F401
except ImportError:
    package = types.ModuleType("quorvane")
    package.__path__ = [str(Path(__file__).resolve().parents[2] / "src" / "quorvane")]
    sys.modules["quorvane"] = package


def _java_home():
    home = os.environ.get("JAVA_HOME")
    if home:
        return Path(home)
    javac = shutil.which("javac")
    return Path(javac).resolve().parent.parent if javac else None


@pytest.fixture(scope="session")
def java_home():
    home = _java_home()
    if home is None:
        pytest.skip("no JDK installed")
    return home


@pytest.fixture(scope="session")
def java_base():
    """Every class of java.base as {"java/lang/Object.class": bytes}, read from its jmod."""
    home = _java_home()
    jmod = home / "jmods" / "java.base.jmod" if home else None
    if jmod is None or not jmod.exists():
        pytest.skip("no JDK jmods")
    with zipfile.ZipFile(jmod) as archive:
        return {i.filename[len("classes/"):]: archive.read(i) for i in archive.infolist()
                if i.filename.startswith("classes/") and i.filename.endswith(".class")}
