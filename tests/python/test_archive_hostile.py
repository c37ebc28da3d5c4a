"""Archives at the edges of the format and files that misbehave: the longest name, ZIP64 entry
counts, empty and falsely sized entries, nested jars, repeated names, a source changing under
the reader, an output that cannot be written or is no file, a transform that changes the
working directory, an output path near the system's limit, and an interrupted rewrite or read.
Whatever happens, the source is kept, the output is either the whole new archive or what it
was, and no temporary file or directory made for it stays."""

import json
import os
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import textwrap
import time
import zipfile
import zlib
from pathlib import Path

import pytest

from classbytes import tiny_class
from quorvane import MalformedClassException, _native
from quorvane._native import ClassTransform

read_archive_state = _native.read_archive_state
rewrite_archive_state = _native.rewrite_archive_state
rewrite_with_transform = _native.rewrite_archive_with_native_transform
State = _native._ArchiveEntryState

EPOCH = (1980, 1, 1, 0, 0, 0)
MAX_NAME = 65535


def zip_of(path, entries, compression=zipfile.ZIP_STORED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, EPOCH)
            info.compress_type = compression
            z.writestr(info, data)
    return path


def snapshot(directory):
    """Every file under `directory` with its bytes."""
    return {p.relative_to(directory): p.read_bytes() for p in sorted(Path(directory).rglob("*"))
            if p.is_file()}


def open_files_under(directory):
    """The files under `directory` this process holds open."""
    held = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith(str(directory)):
            held.append(target)
    return held


def with_declared_size(raw, name, size):
    """The archive with the uncompressed size of `name` in both headers set to `size`."""
    raw = bytearray(raw)
    encoded = name.encode()
    for signature, size_at, name_at in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
        at = raw.find(signature + b"", 0)
        while at >= 0:
            if raw[at + name_at:at + name_at + len(encoded)] == encoded:
                struct.pack_into("<I", raw, at + size_at, size)
            at = raw.find(signature, at + 4)
    return bytes(raw)


# ---- sizes and counts at the edges ------------------------------------------------------------

@pytest.mark.parametrize("name, written", [
    ("n" * MAX_NAME, True),
    ("d/" * (MAX_NAME // 2) + "x", True),
    ("\u00e9" * (MAX_NAME // 2) + "x", True),  # two bytes each in UTF-8
    ("n" * (MAX_NAME + 1), False),
    ("\u00e9" * (MAX_NAME // 2 + 1), False),
], ids=["ascii_longest", "deepest_path", "utf8_longest", "ascii_one_over", "utf8_one_over"])
def test_names_up_to_the_longest_the_format_holds(tmp_path, name, written):
    source = zip_of(tmp_path / "src.zip", [("kept.txt", b"kept")])
    before = snapshot(tmp_path)
    out = tmp_path / "out.zip"
    state = State(name, b"long", 8, EPOCH)
    if written:
        rewrite_archive_state(source, [state], output_path=out)
        (back,) = read_archive_state(out)
        assert (back.filename, back.data) == (name, b"long")
        with zipfile.ZipFile(out) as z:
            assert z.namelist() == [name] and z.read(name) == b"long"
    else:
        with pytest.raises((ValueError, OSError)):
            rewrite_archive_state(source, [state], output_path=out)
        assert not out.exists()
        assert {k: v for k, v in snapshot(tmp_path).items() if not str(k).endswith(".tmp")} == before


# Refused from the records alone: nothing is made, not even the output's directory, and a
# transform is never called.
@pytest.mark.parametrize("state, text", [
    (State("n" * (MAX_NAME + 1), b"", 0, EPOCH), "File name is longer than allowed"),
    (State("d" * MAX_NAME, b"", 0, EPOCH, is_dir=True), "File name is longer than allowed"),
    (State("c.txt", b"", 0, EPOCH, comment=b"c" * (MAX_NAME + 1)),
     "Entry comment is longer than allowed"),
], ids=["name", "directory_name_with_its_slash", "comment"])
@pytest.mark.parametrize("with_transform", [False, True], ids=["copy", "transform"])
def test_records_over_the_format_limits_are_refused_before_any_file_work(
        tmp_path, state, text, with_transform):
    source = zip_of(tmp_path / "src.jar", [("p/C.class", tiny_class())])
    before = snapshot(tmp_path)
    calls = []
    records = read_archive_state(source) + [state]
    with pytest.raises(OSError, match=text):
        rewrite_archive_state(source, records, transform=calls.append if with_transform else None,
                              output_path=tmp_path / "new" / "deeper" / "out.jar")
    assert calls == []
    assert not (tmp_path / "new").exists()
    assert snapshot(tmp_path) == before


def test_a_hundred_thousand_entries_read_and_copy(tmp_path):
    count = 100_000  # past the 65,535 a plain end record counts: ZIP64 end records
    source = tmp_path / "many.zip"
    with zipfile.ZipFile(source, "w") as z:
        for i in range(count):
            z.writestr(zipfile.ZipInfo(f"e/{i}", EPOCH), b"" if i % 2 else b"x")
    states = read_archive_state(source)
    assert len(states) == count and states[-1].filename == f"e/{count - 1}"
    out = rewrite_archive_state(source, states, output_path=tmp_path / "copy.zip")
    with zipfile.ZipFile(out) as z:
        names = z.namelist()
    assert len(names) == count and names[12345] == "e/12345"


@pytest.mark.parametrize("method", [0, 8], ids=["stored", "deflated"])
def test_empty_entries_round_trip(tmp_path, method):
    source = zip_of(tmp_path / "src.zip", [("kept.txt", b"kept")])
    states = [State("empty", b"", method, EPOCH), State("empty.class", b"", method, EPOCH),
              State("d/", b"", 0, EPOCH, is_dir=True)]
    rewrite_archive_state(source, states)
    back = read_archive_state(source)
    assert [(s.filename, s.data, s.is_dir) for s in back] == [
        ("empty", b"", False), ("empty.class", b"", False), ("d/", b"", True)]
    with zipfile.ZipFile(source) as z:
        assert z.testzip() is None


# A raw copy moves an entry's stored bytes without inflating them, so a deflated entry keeps the
# size its source declared; a stored one is written with the size its data has.
@pytest.mark.parametrize("compression, declared", [
    (zipfile.ZIP_STORED, 200 * 1024 * 1024),
    (zipfile.ZIP_DEFLATED, 200 * 1024 * 1024),
    (zipfile.ZIP_DEFLATED, 0xFFFFFFFE),
    (zipfile.ZIP_STORED, 0),
    (zipfile.ZIP_DEFLATED, 0),
], ids=["stored_200mb", "deflated_200mb", "deflated_4gb", "stored_zero", "deflated_zero"])
def test_a_false_declared_size_is_only_a_hint(tmp_path, compression, declared):
    content = b"small but not empty" * 8
    real = zip_of(tmp_path / "real.zip", [("big.bin", content)], compression)
    lying = tmp_path / "lying.zip"
    lying.write_bytes(with_declared_size(real.read_bytes(), "big.bin", declared))
    out = tmp_path / "out.zip"
    # In a gigabyte of address space: taking the declared size at its word would fail the read
    # with MemoryError. The content is what the data holds, judged by its CRC-32.
    script = textwrap.dedent(f"""
        import resource
        from quorvane import MalformedClassException, _native
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        (state,) = _native.read_archive_state({str(lying)!r})
        assert state.data == {content!r}, len(state.data)
        _native.rewrite_archive_state({str(lying)!r}, [state], output_path={str(out)!r})
        (back,) = _native.read_archive_state({str(out)!r})
        assert back.data == {content!r}, len(back.data)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    with zipfile.ZipFile(lying) as source, zipfile.ZipFile(out) as z:
        info = z.getinfo("big.bin")
        assert info.CRC == source.getinfo("big.bin").CRC
        if compression == zipfile.ZIP_STORED:
            assert z.read("big.bin") == content and info.file_size == len(content)
        else:
            assert info.file_size == declared and info.compress_size == source.getinfo("big.bin").compress_size


def test_nested_jars_are_entries_like_any_other(tmp_path):
    inner = zip_of(tmp_path / "inner.jar", [("p/C.class", tiny_class()), ("a.txt", b"a")])
    innermost = zip_of(tmp_path / "innermost.jar", [("p/C.class", tiny_class())])
    with zipfile.ZipFile(inner, "a") as z:
        z.writestr(zipfile.ZipInfo("lib/innermost.jar", EPOCH), innermost.read_bytes())
    outer = zip_of(tmp_path / "outer.jar", [("lib/inner.jar", inner.read_bytes()),
                                            ("p/C.class", tiny_class())], zipfile.ZIP_DEFLATED)
    out = rewrite_with_transform(outer, ClassTransform.add_access_flags(0x0010),
                                 output_path=tmp_path / "out.jar")
    states = {s.filename: s for s in read_archive_state(out)}
    assert states["lib/inner.jar"].data == inner.read_bytes()  # not opened, not changed
    assert states["p/C.class"].data != tiny_class()


def test_repeated_names_in_the_source_are_read_in_order_and_not_written_twice(tmp_path):
    source = tmp_path / "dup.zip"
    with pytest.warns(UserWarning, match="Duplicate name"):
        zip_of(source, [("a.txt", b"first"), ("a.txt", b"second"), ("b.txt", b"b")])
    before = snapshot(tmp_path)
    try:
        states = read_archive_state(source)
    except OSError:
        return  # refusing the archive is as good
    assert [(s.filename, s.data) for s in states] == [
        ("a.txt", b"first"), ("a.txt", b"second"), ("b.txt", b"b")]
    out = tmp_path / "out.zip"
    with pytest.raises(OSError, match="Duplicate filename: a.txt"):
        rewrite_archive_state(source, states, output_path=out)
    assert not out.exists()
    assert {k: v for k, v in snapshot(tmp_path).items() if not str(k).endswith(".tmp")} == before
    rewrite_archive_state(source, [states[1], states[2]], output_path=out)
    assert [(s.filename, s.data) for s in read_archive_state(out)] == [
        ("a.txt", b"second"), ("b.txt", b"b")]


# ---- files that change or cannot be written ---------------------------------------------------

@pytest.mark.parametrize("rewrite", [
    lambda source, transform, out: rewrite_with_transform(source, transform, output_path=out),
    lambda source, transform, out: rewrite_archive_state(source, read_archive_state(source),
                                                         transform=transform, output_path=out),
], ids=["native_read", "records"])
def test_a_transform_that_changes_the_working_directory_changes_nothing(
        tmp_path, monkeypatch, rewrite):
    work, elsewhere = tmp_path / "work", tmp_path / "elsewhere"
    (elsewhere / "made").mkdir(parents=True)  # the output's relative path, seen from there
    work.mkdir()
    source = zip_of(work / "src.jar", [("p/C.class", tiny_class()), ("p/D.class", tiny_class("p/D")),
                                       ("a.txt", b"a")])
    original = source.read_bytes()
    monkeypatch.chdir(work)  # and back to the test's own at its end
    seen = []

    def transform(model):
        seen.append(model.name)
        os.chdir(elsewhere)

    out = rewrite(Path("src.jar"), transform, Path("made") / "out.jar")
    assert out == Path("made") / "out.jar"
    assert seen == ["p/C", "p/D"]
    assert [(s.filename, s.data) for s in read_archive_state(work / "made" / "out.jar")][2] == (
        "a.txt", b"a")
    assert sorted(p.name for p in (work / "made").iterdir()) == ["out.jar"]
    assert list((elsewhere / "made").iterdir()) == []
    assert source.read_bytes() == original


def test_an_output_path_near_the_path_limit_is_written_and_read_back(tmp_path):
    source = zip_of(tmp_path / "src.zip", [("a.txt", b"a"), ("d/b.txt", b"b" * 1000)])
    out = tmp_path  # directories of 200 bytes, then a name of 21 to 221
    while len(str(out)) + 1 + 200 + 1 + 20 < 4090:
        out = out / ("d" * 200)
    out = out / ("o" * (4090 - len(str(out)) - 1))
    assert len(str(out)) == 4090
    states = read_archive_state(source)
    assert rewrite_archive_state(source, states, output_path=out) == out
    assert [(s.filename, s.data) for s in read_archive_state(out)] == [
        (s.filename, s.data) for s in states]
    with zipfile.ZipFile(out) as z:
        assert z.read("d/b.txt") == b"b" * 1000
    assert [p.name for p in out.parent.iterdir()] == [out.name]


def make_fifo(path):
    os.mkfifo(path)


def make_directory(path):
    path.mkdir()


@pytest.mark.parametrize("make, text", [
    (make_fifo, "the output is a FIFO, not a regular file"),
    (make_directory, "Is a directory"),
], ids=["fifo", "directory"])
@pytest.mark.parametrize("with_transform", [False, True], ids=["copy", "transform"])
def test_an_output_that_is_not_a_file_is_refused(tmp_path, make, text, with_transform):
    source = zip_of(tmp_path / "src.jar", [("p/C.class", tiny_class())])
    output = tmp_path / "out.jar"
    make(output)
    kind = stat.S_IFMT(output.stat().st_mode)
    before = sorted(p.name for p in tmp_path.iterdir())
    calls = []
    with pytest.raises(OSError, match=text):
        rewrite_archive_state(source, read_archive_state(source),
                              transform=calls.append if with_transform else None,
                              output_path=output)
    assert calls == []
    assert stat.S_IFMT(output.lstat().st_mode) == kind
    assert sorted(p.name for p in tmp_path.iterdir()) == before


# Root could replace the device; anyone else would meet a refused temporary file first, were the
# output not judged before anything is made beside it.
def test_the_null_device_as_output_is_refused_and_untouched(tmp_path):
    source = zip_of(tmp_path / "src.jar", [("a.txt", b"a")])
    device = os.stat("/dev/null")
    assert stat.S_ISCHR(device.st_mode)
    devices = set(os.listdir("/dev"))
    with pytest.raises(OSError, match="the output is a character device, not a regular file"):
        rewrite_archive_state(source, read_archive_state(source), output_path="/dev/null")
    after = os.stat("/dev/null")
    assert stat.S_ISCHR(after.st_mode) and after.st_rdev == device.st_rdev
    assert set(os.listdir("/dev")) == devices


def test_a_symbolic_link_at_the_output_is_replaced_not_followed(tmp_path):
    source = zip_of(tmp_path / "src.zip", [("a.txt", b"a")])
    target = tmp_path / "target"
    target.write_bytes(b"kept")
    link = tmp_path / "out.zip"
    link.symlink_to(target)
    rewrite_archive_state(source, read_archive_state(source), output_path=link)
    assert not link.is_symlink()
    assert [s.filename for s in read_archive_state(link)] == ["a.txt"]
    assert target.read_bytes() == b"kept"

def test_a_source_rewritten_while_read_gives_a_version_or_an_error(tmp_path):
    source = tmp_path / "src.zip"
    small = zip_of(tmp_path / "small.zip", [("a", b"a")]).read_bytes()
    large = zip_of(tmp_path / "large.zip", [(f"b{i}", os.urandom(512)) for i in range(200)],
                   zipfile.ZIP_DEFLATED).read_bytes()
    source.write_bytes(large)
    versions = {tuple(s.filename for s in read_archive_state(tmp_path / n))
                for n in ("small.zip", "large.zip")}
    # Another process rewrites the file in place (truncated, then written): its size changes
    # under every read.
    writer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import itertools, sys
        versions = [open({str(tmp_path / "small.zip")!r}, "rb").read(),
                    open({str(tmp_path / "large.zip")!r}, "rb").read()]
        for n, data in enumerate(itertools.cycle(versions)):
            with open({str(source)!r}, "wb") as f:
                f.write(data)
            if n == 1:
                print("writing", flush=True)
    """)], stdout=subprocess.PIPE, text=True)
    try:
        assert writer.stdout.readline() == "writing\n"
        outcomes = set()
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            try:
                outcomes.add(tuple(s.filename for s in read_archive_state(source)))
            except (ValueError, OSError) as e:
                outcomes.add(type(e).__name__)
    finally:
        writer.kill()
        writer.wait()
    assert outcomes - {"ValueError", "OSError"} <= versions


def test_a_source_replaced_during_a_rewrite_is_not_read_again(tmp_path):
    source = zip_of(tmp_path / "src.jar", [("p/C.class", tiny_class()), ("p/D.class", tiny_class("p/D")),
                                           ("a.txt", b"old")])
    replacement = zip_of(tmp_path / "new.jar", [("other.txt", b"new")])
    seen = []

    def transform(model):
        if not seen:
            os.replace(replacement, source)
        seen.append(model.name)

    out = rewrite_with_transform(source, transform, output_path=tmp_path / "out.jar")
    assert seen == ["p/C", "p/D"]
    assert [(s.filename, s.data) for s in read_archive_state(out)][2] == ("a.txt", b"old")
    assert [s.filename for s in read_archive_state(source)] == ["other.txt"]


# The capabilities that let a process, root's among them, pass over file permissions, with their
# bit numbers in the capability masks of /proc/<pid>/status.
PERMISSION_OVERRIDES = {"dac_override": 1, "dac_read_search": 2, "fowner": 3}


def permission_overrides(status):
    """The overrides in the effective set of a /proc/<pid>/status text."""
    effective = next(int(line.split()[1], 16) for line in status.splitlines()
                     if line.startswith("CapEff:"))
    return [name for name, bit in PERMISSION_OVERRIDES.items() if effective >> bit & 1]


def bound_by_permissions(missing):
    """A command prefix under which a program is bound by file permissions: none where this
    process already is, else setpriv dropping the overrides from the bounding and inheritable
    sets, from which root's programs would take them back at exec."""
    if not permission_overrides(Path("/proc/self/status").read_text()):
        return []
    drop = ",".join(f"-{name}" for name in PERMISSION_OVERRIDES)
    setpriv = shutil.which("setpriv")
    if setpriv is not None:
        prefix = [setpriv, f"--inh-caps={drop}", f"--bounding-set={drop}", "--"]
        probe = subprocess.run(prefix + ["cat", "/proc/self/status"], capture_output=True, text=True)
        if probe.returncode == 0 and not permission_overrides(probe.stdout):
            return prefix
    missing("file permissions bind neither this process nor, through setpriv, a child of it")


def test_an_output_directory_without_write_permission(tmp_path, missing):
    source = zip_of(tmp_path / "src.zip", [("a", b"a")])
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o555)
    script = textwrap.dedent(f"""
        import json
        from quorvane import _native
        source = {str(source)!r}
        try:
            _native.rewrite_archive_state(source, _native.read_archive_state(source),
                                          output_path={str(locked / "out.zip")!r})
        except Exception as e:
            print(json.dumps([type(e).__module__, type(e).__qualname__, e.args,
                              getattr(e, "errno", None)]))
    """)
    try:
        run = subprocess.run(bound_by_permissions(missing) + [sys.executable, "-c", script],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0 and run.stderr == "", run.stderr
        assert run.stdout, "wrote into a directory without write permission"
        module, name, args, errno = json.loads(run.stdout)
        # The class OSError itself with the text alone, as every file-system failure is raised.
        assert (module, name, errno, len(args)) == ("builtins", "OSError", None, 1)
        assert args[0].endswith(" (os error 13)"), args
        assert list(locked.iterdir()) == []
    finally:
        locked.chmod(0o755)


def unshared_tmpfs_allowed():
    if shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                            "d=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs $d"],
                           capture_output=True)
    return probe.returncode == 0


@pytest.mark.skipif(not unshared_tmpfs_allowed(), reason="no private mount of a small tmpfs here")
@pytest.mark.parametrize("in_place", [False, True], ids=["beside", "in_place"])
def test_a_full_disk_fails_the_rewrite_and_keeps_the_output(tmp_path, in_place):
    # A 256 KiB file system in a mount namespace of its own: the source and an old output fit,
    # the new archive does not.
    script = textwrap.dedent(f"""
        import os, subprocess, sys, zipfile
        from quorvane import MalformedClassException, _native
        disk = {str(tmp_path / "disk")!r}
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], check=True)
        source = os.path.join(disk, "src.zip")
        with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("zeros", bytes(1 << 20))
        states = _native.read_archive_state(source)
        big = _native._ArchiveEntryState("random", os.urandom(512 * 1024), 0, (1980, 1, 1, 0, 0, 0))
        output = source if {in_place!r} else os.path.join(disk, "out.zip")
        if output != source:
            with open(output, "wb") as f:
                f.write(b"old output")
        before = open(output, "rb").read()
        try:
            _native.rewrite_archive_state(source, states + [big], output_path=output)
            sys.exit("wrote past a full disk")
        except OSError as e:
            assert open(output, "rb").read() == before, "the output changed"
            assert [s.filename for s in _native.read_archive_state(source)] == ["zeros"]
            assert not [n for n in os.listdir(disk) if n.endswith(".tmp")], os.listdir(disk)
            print(e)
    """)
    (tmp_path / "disk").mkdir()
    run = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", sys.executable, "-c",
                          script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "No space left on device" in run.stdout
    assert run.stderr == ""  # the file being removed, the writer does not try to close it off


# ---- interruption -----------------------------------------------------------------------------

@pytest.fixture
def ctrl_c_raises():
    # A shell that starts a command in the background has it ignore SIGINT, and Python then never
    # raises KeyboardInterrupt: install Python's own handler for these tests.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def interrupt_by_raising(model):
    raise KeyboardInterrupt


def interrupt_by_signal(model):
    os.kill(os.getpid(), signal.SIGINT)


@pytest.mark.parametrize("interrupt", [interrupt_by_raising, interrupt_by_signal],
                         ids=["raised", "signal"])
@pytest.mark.parametrize("in_place", [False, True], ids=["beside", "in_place"])
def test_ctrl_c_during_a_rewrite_keeps_the_output_and_removes_the_temporary_file(
        tmp_path, interrupt, in_place, ctrl_c_raises):
    entries = [(f"data/{i}.bin", os.urandom(4096)) for i in range(200)]
    entries += [(f"p/C{i}.class", tiny_class(f"p/C{i}")) for i in range(20)]
    source = zip_of(tmp_path / "src.jar", entries, zipfile.ZIP_DEFLATED)
    output = source if in_place else tmp_path / "out.jar"
    if not in_place:
        output.write_bytes(b"old output")
    before = snapshot(tmp_path)
    calls = []

    def transform(model):
        calls.append(model.name)
        if len(calls) == 10:
            interrupt(model)

    with pytest.raises(KeyboardInterrupt):
        rewrite_with_transform(source, transform, output_path=None if in_place else output)
    assert len(calls) == 10
    assert not open_files_under(tmp_path)
    assert snapshot(tmp_path) == before  # no temporary file left either


def raise_key_error(model):
    raise KeyError(model.name)


# Whatever ends a rewrite after the output's directories were made takes them with it (those
# that were there stay), and the temporary file.
@pytest.mark.parametrize("transform, class_bytes, raised", [
    (raise_key_error, tiny_class(), KeyError),
    (interrupt_by_signal, tiny_class(), KeyboardInterrupt),
    (ClassTransform.add_access_flags(0x0010), b"not a class", MalformedClassException),
], ids=["raising_callback", "ctrl_c", "class_that_fails_to_lift"])
def test_a_failed_rewrite_leaves_no_directory_it_made(tmp_path, transform, class_bytes, raised,
                                                      ctrl_c_raises):
    source = zip_of(tmp_path / "src.jar", [("a.txt", b"a"), ("p/C.class", class_bytes)])
    (tmp_path / "there").mkdir()
    before = snapshot(tmp_path)
    with pytest.raises(raised):
        rewrite_with_transform(source, transform,
                               output_path=tmp_path / "there" / "new" / "deeper" / "out.jar")
    assert list((tmp_path / "there").iterdir()) == []
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("call", [
    lambda source, out: read_archive_state(source),
    lambda source, out: rewrite_with_transform(source, ClassTransform.add_access_flags(0x0010),
                                               output_path=out),
], ids=["read", "rewrite"])
def test_ctrl_c_while_the_source_blocks_ends_the_call(tmp_path, call, ctrl_c_raises):
    # A FIFO with no writer blocks the source's opening until a signal interrupts it.
    source = tmp_path / "source.jar"
    os.mkfifo(source)
    out = tmp_path / "out.jar"
    out.write_bytes(b"old output")
    before = {p.name for p in tmp_path.iterdir()}
    # Ctrl-C from another process; should it fail to interrupt, a writer ends the wait.
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}; sleep 5; "
                                           f": > {source}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            call(source, out)
    finally:
        sender.kill()
        sender.wait()
    assert out.read_bytes() == b"old output"
    assert {p.name for p in tmp_path.iterdir()} == before
    assert not open_files_under(tmp_path)



def ctrl_c(script, args, inside):
    """Starts a Python child running `script` with `args` (SIGINT raising KeyboardInterrupt: a
    shell that starts a command in the background has it ignore SIGINT, which Python would
    keep), calls `inside(child)`, which returns once the child is inside the call, sends the
    child SIGINT and returns what it printed; it must have been interrupted."""
    prelude = "import signal; signal.signal(signal.SIGINT, signal.default_int_handler)\n"
    child = subprocess.Popen([sys.executable, "-c", prelude + textwrap.dedent(script),
                              *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        inside(child)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert out == "interrupted\n", err


# A rewrite with no callback that deflates a few hundred megabytes: Ctrl-C once its temporary
# file is there ends it at the next entry, long before it would end.
@pytest.mark.parametrize("in_place", [False, True], ids=["beside", "in_place"])
def test_ctrl_c_stops_a_rewrite_without_callbacks(tmp_path, in_place):
    source = zip_of(tmp_path / "src.zip", [("a.txt", b"a")])
    output = source if in_place else tmp_path / "out.zip"
    before = snapshot(tmp_path)

    def inside(child):
        assert child.stdout.readline() == "started\n"
        deadline = time.monotonic() + 120
        while not any(p.suffix == ".tmp" for p in tmp_path.iterdir()):
            assert child.poll() is None and time.monotonic() < deadline, child.stderr.read()
            time.sleep(0.005)

    ctrl_c("""
        import os, sys
        from quorvane import MalformedClassException, _native
        source, output = sys.argv[1:]
        block = os.urandom(1 << 20)
        states = _native.read_archive_state(source) + [
            _native._ArchiveEntryState(f"d/{i}.bin", block, 8, (1980, 1, 1, 0, 0, 0))
            for i in range(256)]
        print("started", flush=True)
        try:
            _native.rewrite_archive_state(source, states, output_path=output)
            print("rewritten", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """, [source, output], inside)
    assert snapshot(tmp_path) == before  # the output not made or replaced, no temporary file


# A read of a source the child can only get from a FIFO: once the test has opened it for
# writing, the child is inside the read; Ctrl-C after the last byte ends it at the next entry.
# The last entry is damaged, so a read that went on to the end would fail with OSError.
def test_ctrl_c_stops_a_read(tmp_path):
    archive = tmp_path / "src.zip"
    zeros = bytes(4 << 20)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(64):
            z.writestr(zipfile.ZipInfo(f"z/{i}", EPOCH), zeros, zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("last", EPOCH), b"the last entry")
    raw = bytearray(archive.read_bytes())
    raw[raw.rfind(b"the last entry")] ^= 0xFF  # its checksum no longer holds
    fifo = tmp_path / "fifo.zip"
    os.mkfifo(fifo)

    def inside(child):
        with open(fifo, "wb") as f:  # waits for the child to open it
            f.write(raw)

    ctrl_c("""
        import sys
        from quorvane import MalformedClassException, _native
        try:
            _native.read_archive_state(sys.argv[1])
            print("read", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        except OSError as e:
            print("failed:", e, flush=True)
    """, [fifo], inside)


# Runs one rewrite per line read, each after printing "go", and prints "done" or "interrupted"
# once the SIGINT sent for it has come. A signal that comes after the call has returned (the
# profiler notes the return, and a pending signal may be handled in the profiler itself, before
# it has) is left unraised: that KeyboardInterrupt would not be the call's.
REWRITE_UNTIL_CTRL_C = """
    import signal, sys, time
    from quorvane import _native
    source, output, in_place = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    rewrite = _native.rewrite_archive_state
    states = _native.read_archive_state(source)[1:]
    returned = signalled = False

    def on_return(frame, event, arg):
        global returned
        if event == "c_return" and arg is rewrite:
            returned = True

    def on_sigint(signum, frame):
        global signalled
        signalled = True
        if not returned and frame.f_code is not on_return.__code__:
            raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_sigint)
    for _ in sys.stdin:
        returned = signalled = False
        sys.setprofile(on_return)
        print("go", flush=True)
        try:
            rewrite(source, states, output_path=None if in_place else output)
            outcome = "done"
        except KeyboardInterrupt:
            outcome = "interrupted"
        sys.setprofile(None)
        while not signalled:
            time.sleep(0.001)
        print(outcome, flush=True)
"""


# Ctrl-C from another process at moments spread over a whole rewrite of many entries (writing,
# reading the new archive back, replacing the output): whenever the call raises
# KeyboardInterrupt the output, in place the source, is as it was; whenever it returns, the
# output is the whole new archive; never is a temporary file left.
@pytest.mark.parametrize("in_place", [False, True], ids=["beside", "in_place"])
def test_ctrl_c_at_any_moment_raises_only_while_the_output_is_as_it_was(tmp_path, in_place):
    source = zip_of(tmp_path / "src.jar", [(f"d/{i}.txt", b"entry %d " % i * 8)
                                            for i in range(20000)], zipfile.ZIP_DEFLATED)
    original = source.read_bytes()
    output = source if in_place else tmp_path / "out.jar"
    old_output = original if in_place else b"the old output"
    expected_path = tmp_path / "expected" / "new.jar"
    states = read_archive_state(source)[1:]
    took = float("inf")
    for _ in range(2):  # the warm one's time
        start = time.monotonic()
        rewrite_archive_state(source, states, output_path=expected_path)
        took = min(took, time.monotonic() - start)
    expected = expected_path.read_bytes()
    shutil.rmtree(expected_path.parent)

    rng = random.Random(56)
    # At once, at random moments over the call, and long after it: both outcomes are met
    # however fast the child runs.
    delays = [0.0] + [rng.uniform(0, took * 1.3) for _ in range(22)] + [took * 3 + 0.5]
    outcomes = []
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(REWRITE_UNTIL_CTRL_C), source,
                              output, "1" if in_place else "0"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for trial, delay in enumerate(delays):
            output.write_bytes(old_output)
            child.stdin.write("\n")
            child.stdin.flush()
            assert child.stdout.readline() == "go\n", child.stderr.read()
            time.sleep(delay)
            child.send_signal(signal.SIGINT)
            outcome = child.stdout.readline().strip()
            outcomes.append(outcome)
            assert outcome in ("done", "interrupted"), child.stderr.read()
            written = output.read_bytes()
            if outcome == "interrupted":
                assert written == old_output, f"trial {trial}: replaced, yet interrupted"
            else:
                assert written == expected, f"trial {trial}: returned, yet not replaced"
            assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
                {source.name, output.name}), f"trial {trial}"
    finally:
        child.kill()
        child.wait()
    assert "interrupted" in outcomes and "done" in outcomes, outcomes
