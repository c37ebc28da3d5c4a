"""What the Python tests and the probes' tests share: the JDK as both find it, and sequence
arguments that lie about their length or change while they are converted."""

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


def _missing(what):
    """Skips the test for want of what it needs of the machine (a part of the JDK, a way to drop
    root's powers); under CI=true, where skipping would quietly drop what CI must run, fails it
    instead."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{what}, and CI=true requires it")
    pytest.skip(what)


@pytest.fixture(scope="session")
def missing():
    """`missing(what)`: skips the test, or fails it under CI=true, for want of `what`."""
    return _missing


@pytest.fixture(scope="session")
def java_home():
    home = _java_home()
    if home is None:
        _missing("no JDK installed")
    return home


@pytest.fixture(scope="session")
def java_base_classes(java_home):
    """Every class of java.base as {name: bytes}, read straight from its jmod."""
    jmod = java_home / "jmods" / "java.base.jmod"
    if not jmod.exists():
        _missing("the JDK has no jmods")
    classes = {}
    with zipfile.ZipFile(jmod) as archive:  # a jmod is a ZIP after a 4-byte header
        for info in archive.infolist():
            if info.filename.startswith("classes/") and info.filename.endswith(".class"):
                classes[info.filename[len("classes/"):]] = archive.read(info)
    return classes


class _Emptying:
    """An int whose __index__ empties the list it stands in while that list is converted."""

    def __init__(self, value):
        self.value = value
        self.victim = None

    def __index__(self):
        self.victim.clear()
        return self.value


def _reporting(length):
    """A list whose __len__ answers length(its true length)."""

    class Reporting(list):
        def __len__(self):
            return length(super().__len__())

    return Reporting


def _refusing(error):
    def length(_):
        raise error

    return length


class _NotIterable(list):
    def __iter__(self):
        raise KeyError("not today")


class HostileSequences:
    """Makes the sequence arguments of one call: `seq(items)` wraps a list (the last reference
    to its items), `int(value)` makes an int item, or an item's int part, that may empty the
    list it ends up in. `check(run)` runs `run(self)` and expects what `run` gives with plain
    lists, or `error`."""

    def __init__(self, wrap=list, emptying=False, error=None):
        self._wrap, self._emptying, self.error = wrap, emptying, error
        self._unplaced = []

    def int(self, value):
        if not self._emptying:
            return value
        item = _Emptying(value)
        self._unplaced.append(item)
        return item

    def seq(self, items):
        sequence = self._wrap(items)
        for item in self._unplaced:
            item.victim = sequence
        self._unplaced = []
        return sequence

    def check(self, run):
        if self.error is not None:
            with pytest.raises(self.error):
                run(self)
        else:
            assert run(self) == run(HostileSequences())


_HOSTILE = {
    "len 2**60": dict(wrap=_reporting(lambda n: 2**60)),
    "len past ssize_t": dict(wrap=_reporting(lambda n: 2**64)),
    "len overstates": dict(wrap=_reporting(lambda n: n + 3)),
    "len understates": dict(wrap=_reporting(lambda n: 1)),
    "len raises": dict(wrap=_reporting(_refusing(ZeroDivisionError))),
    "emptied by an item's __index__": dict(emptying=True),
    "iteration raises": dict(wrap=_NotIterable, error=KeyError),
}


@pytest.fixture(params=list(_HOSTILE.values()), ids=list(_HOSTILE))
def hostile(request):
    """One kind of hostile sequence argument (a HostileSequences)."""
    return HostileSequences(**request.param)
