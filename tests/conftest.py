"""The JDK as the Python tests and the probes' tests both find it."""

import os
import shutil
import zipfile
from pathlib import Path

import pytest


def _java_home():
    home = os.environ.get("JAVA_HOME")
    if home and (Path(home) / "bin" / "javac").exists():
        return Path(home)
    javac = shutil.which("javac")
    if javac is None:
        return None
    return Path(javac).resolve().parent.parent


@pytest.fixture(scope="session")
def java_home():
    home = _java_home()
    if home is None:
        pytest.skip("no JDK installed")
    return home


@pytest.fixture(scope="session")
def java_base_classes(java_home):
    """Every class of java.base as {name: bytes}, read straight from its jmod."""
    jmod = java_home / "jmods" / "java.base.jmod"
    if not jmod.exists():
        pytest.skip("the JDK has no jmods")
    classes = {}
    with zipfile.ZipFile(jmod) as archive:  # a jmod is a ZIP after a 4-byte header
        for info in archive.infolist():
            if info.filename.startswith("classes/") and info.filename.endswith(".class"):
                classes[info.filename[len("classes/"):]] = archive.read(info)
    return classes
