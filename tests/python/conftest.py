"""Shared fixtures: class files from the javac fixtures (the JDK's own come from
tests/conftest.py)."""

import subprocess
import zipfile
from pathlib import Path

import pytest

FIXTURE_SOURCES = Path(__file__).resolve().parent.parent / "fixtures" / "java"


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


@pytest.fixture
def mixed_zip(tmp_path):
    """An archive by zipfile: a directory, a stored entry, a deflated one with a comment and an
    extra field, a UTF-8 name, and an archive comment."""
    path = tmp_path / "py.zip"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("dir/", b"")
        z.writestr(zipfile.ZipInfo("dir/late.txt", (2020, 5, 17, 23, 59, 58)), b"stored")
        info = zipfile.ZipInfo("deflated.bin", (2107, 12, 31, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.comment = b"a comment"
        info.extra = b"\x34\x12\x03\x00abc"
        z.writestr(info, b"xyz" * 1000)
        z.writestr("caf\u00e9/\u00fc.txt", b"utf-8 name")
        z.comment = b"the archive's own comment is not an entry's"
    return path
