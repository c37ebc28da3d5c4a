"""Shared fixtures: class files from the installed JDK and from the javac fixtures."""

import os
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

FIXTURE_SOURCES = Path(__file__).resolve().parent.parent / "fixtures" / "java"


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


@pytest.fixture(scope="session")
def fixture_dir(java_home, tmp_path_factory):
    """The javac fixtures compiled with -parameters -g, one javac run per subdirectory."""
    out = tmp_path_factory.mktemp("fixtures")
    for unit in sorted(p for p in FIXTURE_SOURCES.iterdir() if p.is_dir()):
        sources = sorted(str(p.relative_to(unit)) for p in unit.rglob("*.java"))
        subprocess.run(
            [str(java_home / "bin" / "javac"), "-parameters", "-g", "-d", str(out / unit.name), *sources],
            cwd=unit,
            check=True,
        )
    return out


@pytest.fixture(scope="session")
def fixture_class(fixture_dir):
    """Reads one compiled fixture by its name without ".class", e.g. "basic/fixtures/Hello"."""

    def read(name):
        return (fixture_dir / f"{name}.class").read_bytes()

    return read
