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


def _unit_releases(unit):
    """The release numbers in a unit's `release` file; [None] (the JDK's own) without one."""
    path = unit / "release"
    if not path.exists():
        return [None]
    releases = path.read_text().split()
    if not all(r.isdigit() for r in releases):
        raise ValueError(f"{path}: release numbers only")
    return releases


@pytest.fixture(scope="session")
def fixture_dir(java_home, tmp_path_factory):
    """The javac fixtures compiled with -parameters -g, one javac run per subdirectory and
    release: a unit with a `release` file goes to <unit>/<release>/, compiled with --release."""
    out = tmp_path_factory.mktemp("fixtures")
    for unit in sorted(p for p in FIXTURE_SOURCES.iterdir() if p.is_dir()):
        sources = sorted(str(p.relative_to(unit)) for p in unit.rglob("*.java"))
        for release in _unit_releases(unit):
            target = out / unit.name if release is None else out / unit.name / release
            options = [] if release is None else ["--release", release, "-Xlint:-options"]
            subprocess.run(
                [str(java_home / "bin" / "javac"), *options, "-parameters", "-g", "-d", str(target), *sources],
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
