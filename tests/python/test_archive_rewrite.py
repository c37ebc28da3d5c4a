"""rewrite_archive_state: identity rewrites judged by unzip, zipinfo and jar; records built by
hand written as the format and the records say; refused records, names and paths leaving the
file system as it was; classes re-lowered with recomputed frames run by the JVM."""

import os
import shutil
import struct
import subprocess
import sys
import textwrap
import zipfile
from pathlib import Path

import pytest

from classbytes import tiny_class
from quorvane import _native
from quorvane._native import ClassTransform
from quorvane.archive import FrameComputationMode

read_archive_state = _native.read_archive_state
rewrite_archive_state = _native.rewrite_archive_state
State = _native._ArchiveEntryState

EPOCH = (1980, 1, 1, 0, 0, 0)
needs_info_zip = pytest.mark.skipif(
    shutil.which("unzip") is None or shutil.which("zipinfo") is None,
    reason="Info-ZIP's unzip is not installed",
)


def stored_bytes(path):
    """Each entry's compressed bytes as stored, by name."""
    raw = Path(path).read_bytes()
    out = {}
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            name_length, extra_length = struct.unpack_from("<HH", raw, at + 26)
            start = at + 30 + name_length + extra_length
            out[info.filename] = raw[start:start + info.compress_size]
    return out


def zipinfo_facts(path):
    """What zipinfo -v says of each entry's method, CRC, sizes, time and attributes, by name."""
    text = subprocess.run(["zipinfo", "-v", str(path)], capture_output=True, text=True, check=True).stdout
    keys = ("compression method", "32-bit CRC", "compressed size", "file last modified",
            "file attributes", "file system or operating system")
    facts = {}
    for section in text.split("Central directory entry #")[1:]:
        lines = [" ".join(line.split()) for line in section.splitlines()]
        # The name follows the dashes, after a note on bytes before the entry, if any.
        name = next(line for line in lines[2:] if line and not line.startswith("There are"))
        facts[name] = [line for line in lines if line.split(":")[0].strip().startswith(keys)]
    return facts


def jar_names(java_home, path):
    listed = subprocess.run([str(java_home / "bin" / "jar"), "tf", str(path)], capture_output=True,
                            text=True, check=True)
    return listed.stdout.splitlines()


@pytest.fixture
def jar_of_tree(java_home, tmp_path):
    """A jar made by the JDK's jar from a small tree."""
    root = tmp_path / "tree"
    (root / "p" / "q").mkdir(parents=True)
    (root / "a.txt").write_bytes(b"hello\n" * 50)
    (root / "p" / "q" / "B.bin").write_bytes(bytes(range(256)) * 20)
    (root / "p" / "empty").write_bytes(b"")
    out = tmp_path / "src.jar"
    subprocess.run([str(java_home / "bin" / "jar"), "cf", str(out), "-C", str(root), "."], check=True)
    return out


def source_zip(tmp_path, name="src.zip"):
    path = tmp_path / name
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("kept.txt", b"kept")
    return path


def rewrite_one(tmp_path, state):
    """`state` written alone over a small source; what zipfile and read_archive_state see."""
    source = source_zip(tmp_path)
    assert rewrite_archive_state(source, [state]) == source
    with zipfile.ZipFile(source) as z:
        (info,) = z.infolist()
    (back,) = read_archive_state(source)
    return info, back


# ---------------------------------------------------------------------------------------------
# Identity rewrites.


@needs_info_zip
def test_identity_rewrite_replaces_the_source_and_copies_entries_as_stored(java_home, jar_of_tree):
    before_names = jar_names(java_home, jar_of_tree)
    before_bytes = stored_bytes(jar_of_tree)
    before_facts = zipinfo_facts(jar_of_tree)
    states = read_archive_state(jar_of_tree)

    result = rewrite_archive_state(str(jar_of_tree), states)

    assert isinstance(result, Path) and result == jar_of_tree
    tested = subprocess.run(["unzip", "-t", str(jar_of_tree)], capture_output=True, text=True)
    assert tested.returncode == 0 and "No errors detected" in tested.stdout, tested.stdout
    assert jar_names(java_home, jar_of_tree) == before_names
    after_bytes = stored_bytes(jar_of_tree)
    after_facts = zipinfo_facts(jar_of_tree)
    raw = [s.filename for s in states if not s.comment and not s.extra_data]
    assert "a.txt" in raw and "p/q/B.bin" in raw
    for name in raw:
        assert after_facts[name] == before_facts[name], name
        assert after_bytes[name] == before_bytes[name], name
    # jar marks its first entry with an extra field: that one is written anew, its field kept.
    assert "META-INF/" not in raw
    assert read_archive_state(jar_of_tree)[0].extra_data == b"\xfe\xca\x00\x00"


def test_identity_rewrite_of_zipfile_archive_to_another_path_keeps_every_field(mixed_zip, tmp_path):
    source = mixed_zip
    source_bytes = source.read_bytes()
    states = read_archive_state(source)
    out = tmp_path / "deep" / "er" / "out.zip"

    assert rewrite_archive_state(source, states, output_path=out) == out

    assert source.read_bytes() == source_bytes
    # The permission bits are kept; an entry written anew gets its type bits too.
    keep = lambda s: (s.filename, s.data, s.compression_method, s.date_time, s.unix_mode & 0o777,
                      s.is_dir, s.comment, s.extra_data, s.original_index)
    back = read_archive_state(out)
    assert [keep(s) for s in back] == [keep(s) for s in states]
    assert (states[2].unix_mode, back[2].unix_mode) == (0o600, 0o100600)
    with zipfile.ZipFile(out) as z:
        assert z.comment == b""  # the source's is not carried over


def test_records_are_written_in_their_order_and_only_they(tmp_path):
    source = tmp_path / "src.zip"
    with zipfile.ZipFile(source, "w") as z:
        for name in ("one", "two", "three"):
            z.writestr(name, name.encode())
    states = read_archive_state(source)
    rewrite_archive_state(source, [states[2], states[0]])
    assert [(s.filename, s.data) for s in read_archive_state(source)] == [("three", b"three"), ("one", b"one")]


def test_a_changed_record_with_its_original_index_is_copied_as_stored(tmp_path):
    source = source_zip(tmp_path)
    (kept,) = read_archive_state(source)
    changed = State(kept.filename, b"changed", 0, kept.date_time, original_index=0)
    dropped = State("new.txt", b"changed", 0, kept.date_time)
    rewrite_archive_state(source, [changed, dropped])
    assert [s.data for s in read_archive_state(source)] == [b"kept", b"changed"]


# ---------------------------------------------------------------------------------------------
# Records built by hand.


@pytest.mark.parametrize(
    "state, check",
    [
        (State("s.txt", b"x", 0, (2020, 5, 17, 23, 59, 59)),
         lambda info, back: info.date_time == back.date_time == (2020, 5, 17, 23, 59, 58)),
        (State("s.txt", b"x", 0, (2020, 5, 17, 23, 59, 60)),
         lambda info, back: back.date_time == (2020, 5, 17, 23, 59, 58)),
        (State("s.txt", b"x", 8, EPOCH, system=19), lambda info, back: info.create_system == 19),
        (State("s.txt", b"x", 8, EPOCH, system=20), lambda info, back: info.create_system == 255),
        (State("s.txt", b"x", 8, EPOCH, system=200), lambda info, back: info.create_system == 255),
        (State("s.txt", b"x", 8, EPOCH, system=0),
         lambda info, back: info.create_system == 0 and back.unix_mode == 0o100644),
        (State("a", b"ignored", 8, EPOCH, is_dir=True),
         lambda info, back: (info.filename, info.compress_type, back.data, back.unix_mode)
         == ("a/", 0, b"", 0o40755)),
        (State("a//", b"", 0, EPOCH, is_dir=True), lambda info, back: info.filename == "a/"),
        (State("a//b", b"", 0, EPOCH), lambda info, back: (info.filename, back.filename) == ("a//b", "a/b")),
        (State("link", b"target", 0, EPOCH, unix_mode=0o120777),
         lambda info, back: info.external_attr >> 16 == back.unix_mode == 0o100777),
        (State("d", b"", 0, EPOCH, unix_mode=0o100700, is_dir=True),
         lambda info, back: back.unix_mode == 0o40700),
        (State("f", b"abc" * 100, 8, (2024, 2, 29, 12, 30, 4), comment="caf\u00e9".encode(),
               extra_data=b"\x34\x12\x03\x00abc\x00\x99\x00\x00"),
         lambda info, back: (info.compress_type, info.date_time, back.data, back.comment, back.extra_data)
         == (8, (2024, 2, 29, 12, 30, 4), b"abc" * 100, "caf\u00e9".encode(),
             b"\x34\x12\x03\x00abc\x00\x99\x00\x00")),
    ],
    ids=["second 59", "second 60", "system 19", "system 20", "system 200", "system 0",
         "directory a", "directory a//", "inner slashes", "symlink mode", "directory mode",
         "comment and extra data"],
)
def test_hand_made_records_are_written_as_they_say(tmp_path, state, check):
    info, back = rewrite_one(tmp_path, state)
    assert check(info, back), (info, [getattr(back, k) for k in ("filename", "date_time", "unix_mode")])
    assert back.system == 255 and back.original_index == 0


@pytest.mark.parametrize("date_time", [(2024, 2, 29, 0, 0, 0), (2000, 2, 29, 0, 0, 0), (2107, 12, 31, 23, 59, 58)])
def test_timestamps_in_the_zip_range_pass(tmp_path, date_time):
    _, back = rewrite_one(tmp_path, State("t", b"", 0, date_time))
    assert back.date_time == date_time


def source_and_output(tmp_path):
    source = source_zip(tmp_path)
    return source, source.read_bytes(), tmp_path / "new" / "out.zip"


def assert_untouched(tmp_path, source, source_bytes):
    assert source.read_bytes() == source_bytes
    assert not (tmp_path / "new").exists()
    assert not list(tmp_path.glob("*.tmp"))


@pytest.mark.parametrize(
    "bad, error, message",
    [
        (State("m", b"", 12, EPOCH), ValueError, "unsupported ZIP compression method for archive entry state: 12"),
        (State("leap", b"", 0, (2100, 2, 29, 0, 0, 0)), ValueError,
         "archive entry timestamp is out of ZIP range: leap"),
        (State("early", b"", 0, (1979, 12, 31, 0, 0, 0)), ValueError,
         "archive entry timestamp is out of ZIP range: early"),
        (State("late", b"", 0, (2108, 1, 1, 0, 0, 0)), ValueError,
         "archive entry timestamp is out of ZIP range: late"),
        (State("month", b"", 0, (2020, 13, 1, 0, 0, 0)), ValueError,
         "archive entry timestamp is out of ZIP range: month"),
        (State("june", b"", 0, (2020, 6, 31, 0, 0, 0)), ValueError,
         "archive entry timestamp is out of ZIP range: june"),
        (State("second", b"", 0, (2020, 6, 1, 0, 0, 61)), ValueError,
         "archive entry timestamp is out of ZIP range: second"),
        (State("/x", b"", 0, EPOCH), ValueError, "archive entry filename must be relative: /x"),
        (State("\\x", b"", 0, EPOCH), ValueError, "archive entry filename must be relative: \\x"),
        (State("../../x", b"", 0, EPOCH), ValueError,
         "archive entry filename must not contain parent directory references: ../../x"),
        (State("a/../b", b"", 0, EPOCH), ValueError,
         "archive entry filename must not contain parent directory references: a/../b"),
        (State("a\\..\\b", b"", 0, EPOCH), ValueError,
         "archive entry filename must not contain parent directory references: a\\..\\b"),
        (State("", b"", 0, EPOCH), ValueError, "archive entry filename must not be empty"),
        (State("./", b"", 0, EPOCH, is_dir=True), ValueError, "archive entry filename must not be empty"),
    ],
    ids=["method 12", "2100-02-29", "1979", "2108", "month 13", "June 31", "second 61", "absolute",
         "backslash absolute", "parents", "inner parent", "backslash parent", "empty", "dot"],
)
def test_refused_records_touch_no_file(tmp_path, bad, error, message):
    source, source_bytes, out = source_and_output(tmp_path)
    good = State("good", b"", 0, EPOCH)
    with pytest.raises(error) as raised:
        rewrite_archive_state(source, [good, bad], output_path=out)
    assert str(raised.value) == message
    assert_untouched(tmp_path, source, source_bytes)


TWO_LONG_RECORDS = b"".join(struct.pack("<HH", i, 40_000) + bytes(40_000) for i in (0x6666, 0x7777))


# What the writer refuses it refuses before any file work, also after records it could write,
# and in place.
@pytest.mark.parametrize(
    "records, error, message",
    [
        ([State("c", b"", 0, EPOCH, comment=b"\xff")], ValueError,
         "archive entry comment must be valid UTF-8 to rewrite natively: c"),
        ([State("x", b"", 0, EPOCH, extra_data=b"\x01\x02\x03")], OSError, "archive entry extra data is truncated"),
        ([State("x", b"", 0, EPOCH, extra_data=b"\x01\x02\x05\x00abc")], OSError,
         "archive entry extra data is truncated"),
        ([State("x", b"", 0, EPOCH, extra_data=b"\x01\x00\x00\x00")], OSError,
         "invalid Zip archive: Can't write a custom field using the ZIP64 ID"),
        ([State("x", b"", 0, EPOCH, extra_data=TWO_LONG_RECORDS)], OSError,
         "invalid Zip archive: Extra data field would be longer than allowed"),
        ([State("dup", b"1", 0, EPOCH), State("dup", b"2", 8, EPOCH)], OSError,
         "invalid Zip archive: Duplicate filename: dup"),
        ([State("d/", b"", 0, EPOCH, is_dir=True), State("d", b"", 0, EPOCH, is_dir=True)], OSError,
         "invalid Zip archive: Duplicate filename: d/"),
        ([State("far", b"", 0, EPOCH, original_index=5)], OSError, "specified file not found in archive"),
        ([State("a\0b", b"", 0, EPOCH)], ValueError,
         'archive entry filename must not contain a NUL character: "a\\0b"'),
        ([State("f/", b"data", 0, EPOCH)], ValueError,
         "archive entry filename of a file must not end with a slash or backslash: f/"),
        ([State("f\\", b"data", 0, EPOCH)], ValueError,
         "archive entry filename of a file must not end with a slash or backslash: f\\"),
    ],
    ids=["comment not UTF-8", "3 bytes of extra data", "extra record too long", "ZIP64 record",
         "extra data too long", "duplicate names", "duplicate directories", "index past the source",
         "NUL in a name", "file named as a directory", "file named with a backslash last"],
)
@pytest.mark.parametrize("in_place", [False, True], ids=["beside", "in_place"])
def test_records_the_writer_refuses_touch_no_file(tmp_path, records, error, message, in_place):
    source, source_bytes, out = source_and_output(tmp_path)
    (kept,) = read_archive_state(source)
    records = [kept, State("good", b"", 0, EPOCH)] + records
    with pytest.raises(error) as raised:
        rewrite_archive_state(source, records, output_path=None if in_place else out)
    assert type(raised.value) is error and str(raised.value) == message
    assert_untouched(tmp_path, source, source_bytes)


def test_argument_errors_and_unsupported_transforms_touch_no_file(tmp_path):
    source, source_bytes, out = source_and_output(tmp_path)
    good = [State("good", b"", 0, EPOCH)]
    with pytest.raises(TypeError, match="entries"):
        rewrite_archive_state(source, "abc", output_path=out)
    with pytest.raises(TypeError, match="entries"):
        rewrite_archive_state(source, [object()], output_path=out)
    with pytest.raises(TypeError, match="expected a callable, ClassTransform, Pipeline"):
        rewrite_archive_state(source, good, transform=5, output_path=out)
    with pytest.raises(ValueError, match="^invalid debug info policy"):
        rewrite_archive_state(source, good, output_path=out, debug_info="keep")
    with pytest.raises(TypeError, match="^frame_mode must be"):
        rewrite_archive_state(source, good, output_path=out, frame_mode="recompute")
    with pytest.raises(TypeError, match="resolver"):
        rewrite_archive_state(source, good, output_path=out, resolver=object())
    with pytest.raises(TypeError):
        rewrite_archive_state(source, good, output_path=b"out.zip")
    assert_untouched(tmp_path, source, source_bytes)


def test_nul_in_a_path_is_refused_before_anything_is_created(tmp_path):
    source, source_bytes, out = source_and_output(tmp_path)
    good = [State("good", b"", 0, EPOCH)]
    for source_path, output_path in ((source, str(tmp_path / "new" / "o\0ut.zip")),
                                     (str(tmp_path / "new" / "x\0") , out),
                                     (str(source) + "\0", out)):
        with pytest.raises(OSError) as raised:
            rewrite_archive_state(source_path, good, output_path=output_path)
        assert str(raised.value) == "file name contained an unexpected NUL byte"
    assert_untouched(tmp_path, source, source_bytes)


def test_a_missing_source_fails_before_any_temporary_file(tmp_path):
    out = tmp_path / "out.zip"
    with pytest.raises(OSError) as raised:
        rewrite_archive_state(tmp_path / "missing.zip", [State("a", b"", 0, EPOCH)], output_path=out)
    assert str(raised.value) == "No such file or directory (os error 2)"
    assert list(tmp_path.iterdir()) == []


def test_a_bare_output_name_is_written_in_the_current_directory(tmp_path, monkeypatch):
    source = source_zip(tmp_path)
    monkeypatch.chdir(tmp_path)
    result = rewrite_archive_state(source, read_archive_state(source), output_path="out.zip")
    assert result == Path("out.zip") and not result.is_absolute()
    assert [s.data for s in read_archive_state(tmp_path / "out.zip")] == [b"kept"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.zip", "src.zip"]


@pytest.mark.skipif(sys.getfilesystemencoding() != "utf-8", reason="needs a UTF-8 file system encoding")
def test_an_output_name_that_is_not_utf8_is_written_as_given(tmp_path):
    source = source_zip(tmp_path)
    out = Path(os.fsdecode(os.path.join(os.fsencode(tmp_path), b"out\xff.zip")))
    assert rewrite_archive_state(source, read_archive_state(source), output_path=out) == out
    assert os.path.exists(os.path.join(os.fsencode(tmp_path), b"out\xff.zip"))
    assert [s.data for s in read_archive_state(out)] == [b"kept"]


def test_permissions_of_the_replaced_file_are_kept(tmp_path):
    source = source_zip(tmp_path)
    os.chmod(source, 0o600)
    rewrite_archive_state(source, read_archive_state(source))
    assert os.stat(source).st_mode & 0o777 == 0o600


@pytest.fixture
def umask_022():
    previous = os.umask(0o022)
    yield
    os.umask(previous)


# While the new archive is written, only its owner can read it; it gets its final mode (the
# replaced file's, or 0o666 under the mask for a new one) as it replaces the output.
@pytest.mark.parametrize("in_place, final", [(True, 0o600), (False, 0o644)],
                         ids=["private_source", "new_output"])
def test_the_archive_being_written_is_private(tmp_path, umask_022, in_place, final):
    source = tmp_path / "src.jar"
    with zipfile.ZipFile(source, "w") as z:
        z.writestr("p/C.class", tiny_class("p/C"))
        z.writestr("secret.txt", b"secret")
    os.chmod(source, 0o600)
    out = source if in_place else tmp_path / "out.jar"
    modes = []

    def transform(model):
        (writing,) = tmp_path.glob(f"{out.name}.*.tmp")
        modes.append(os.stat(writing).st_mode & 0o777)

    _native.rewrite_archive_with_native_transform(source, transform, None if in_place else out)
    assert modes == [0o600]
    assert os.stat(out).st_mode & 0o777 == final


# The temporary name adds the clock's digits to the output's name; it stays within the file
# system's limit of 255 bytes however long that name is.
@pytest.mark.parametrize("length", [231, 232, 255])
@pytest.mark.parametrize("in_place", [False, True], ids=["beside", "in_place"])
def test_output_names_up_to_the_file_system_limit(tmp_path, length, in_place):
    source = source_zip(tmp_path, "s" * length if in_place else "src.zip")
    out = source if in_place else tmp_path / ("o" * length)
    states = read_archive_state(source)
    assert rewrite_archive_state(source, states, output_path=out) == out
    assert [s.data for s in read_archive_state(out)] == [b"kept"]
    assert not list(tmp_path.glob("*.tmp"))


def record_ids(extra):
    ids, at = [], 0
    while at + 4 <= len(extra):
        record_id, length = struct.unpack_from("<HH", extra, at)
        ids.append(record_id)
        at += 4 + length
    return ids


# An archive with ZIP64 records (zip -fz makes them for any size) reads without them, and
# rewrites, unchanged or through a transform.
@pytest.mark.skipif(shutil.which("zip") is None, reason="Info-ZIP's zip is not installed")
@pytest.mark.parametrize("transform", [None, ClassTransform.add_access_flags(0x0010)],
                         ids=["identity", "transform"])
def test_archives_with_zip64_records_rewrite(tmp_path, transform):
    tree = tmp_path / "tree"
    (tree / "p").mkdir(parents=True)
    (tree / "p" / "C.class").write_bytes(tiny_class("p/C"))
    (tree / "notes.txt").write_bytes(b"notes\n" * 100)
    source = tmp_path / "src.zip"
    subprocess.run(["zip", "-q", "-r", "-fz", str(source), "."], cwd=tree, check=True)
    states = read_archive_state(source)
    assert all(0x0001 not in record_ids(s.extra_data) for s in states)
    out = tmp_path / "out.zip"
    rewrite_archive_state(source, states, transform, output_path=out)
    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None
    back = read_archive_state(out)
    assert [s.filename for s in back] == [s.filename for s in states]
    assert [s.data for s in back if s.filename == "notes.txt"] == [b"notes\n" * 100]
    assert [s.extra_data for s in back] == [s.extra_data for s in states]


# A library that fixes the wall clock, so that the temporary file's name is known beforehand.
FIXED_CLOCK = r"""
#define _GNU_SOURCE
#include <time.h>
int clock_gettime(clockid_t clock, struct timespec* now) {
  (void)clock;
  now->tv_sec = 1700000000;
  now->tv_nsec = 123456789;
  return 0;
}
"""


@pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")
def test_a_link_planted_at_the_temporary_name_is_left_alone(tmp_path):
    library = tmp_path / "fixed_clock.so"
    (tmp_path / "fixed_clock.c").write_text(FIXED_CLOCK)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(tmp_path / "fixed_clock.c")], check=True)
    work = tmp_path / "work"
    work.mkdir()
    source = source_zip(work)
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    planted = work / "src.zip.1700000000123456789.tmp"
    planted.symlink_to(victim)
    script = textwrap.dedent(f"""
        from quorvane import _native
        states = _native.read_archive_state({str(source)!r})
        print(_native.rewrite_archive_state({str(source)!r}, states))
    """)
    env = dict(os.environ, LD_PRELOAD=str(library))
    ran = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert victim.read_bytes() == b"precious"
    assert planted.is_symlink() and os.readlink(planted) == str(victim)
    assert [s.data for s in read_archive_state(source)] == [b"kept"]
    assert sorted(p.name for p in work.iterdir()) == sorted([planted.name, "src.zip"])


# ---------------------------------------------------------------------------------------------
# Classes re-lowered.

MAIN = """
package app;

public class Main {
    interface Shape { int area(); }
    static final class Square implements Shape {
        final int side;
        Square(int side) { this.side = side; }
        public int area() { return side * side; }
    }
    static final class Rect implements Shape {
        final int w, h;
        Rect(int w, int h) { this.w = w; this.h = h; }
        public int area() { return w * h; }
    }

    public static void main(String[] args) {
        Object total = 0;
        for (int i = 1; i <= 3; i++) {
            Shape s = i % 2 == 0 ? new Square(i) : new Rect(i, i + 1);
            total = (Integer) total + s.area();
        }
        System.out.println("total " + total);
    }
}
"""


def test_recomputing_frames_relowers_every_class_and_the_jar_still_runs(java_home, tmp_path):
    src = tmp_path / "src" / "app"
    src.mkdir(parents=True)
    (src / "Main.java").write_text(MAIN)
    classes = tmp_path / "classes"
    subprocess.run([str(java_home / "bin" / "javac"), "-d", str(classes), str(src / "Main.java")], check=True)
    jar = tmp_path / "app.jar"
    subprocess.run([str(java_home / "bin" / "jar"), "cf", str(jar), "-C", str(classes), "."], check=True)
    states = read_archive_state(jar)
    class_states = [s for s in states if s.filename.endswith(".class")]
    assert len(class_states) >= 4
    resolver = _native.MappingClassResolver.from_bytes([s.data for s in class_states])
    out = tmp_path / "out.jar"

    rewrite_archive_state(jar, states, output_path=out, frame_mode=FrameComputationMode.RECOMPUTE,
                          resolver=resolver)

    with zipfile.ZipFile(out) as z:
        infos = z.infolist()
    # Raw copies keep jar's own host code; every entry was written anew, with the records' 255.
    assert [i.filename for i in infos] == [s.filename for s in states]
    assert {i.create_system for i in infos} == {255}
    after = {s.filename: s.data for s in read_archive_state(out)}
    assert all(after[s.filename] == s.data for s in states if not s.filename.endswith(".class"))
    assert all(after[s.filename][:4] == b"\xca\xfe\xba\xbe" for s in class_states)
    ran = subprocess.run([str(java_home / "bin" / "java"), "-Xverify:all", "-cp", str(out), "app.Main"],
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == "total 18\n"
