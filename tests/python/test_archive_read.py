"""read_archive_state and _ArchiveEntryState: archives made by jar, Info-ZIP's zip and Python's
zipfile read as zipfile reads them, crafted archives refused with clear errors, and hostile
ones read within bounded memory."""

import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

import pytest

from quorvane import _native

read_archive_state = _native.read_archive_state
State = _native._ArchiveEntryState


def fields(state):
    return (
        state.filename,
        state.data,
        state.compression_method,
        state.date_time,
        state.system,
        state.unix_mode,
        state.is_dir,
        state.comment,
        state.extra_data,
        state.original_index,
    )


def unix_mode(info):
    """The mode the reader gives, from zipfile's view of the entry's attributes and host."""
    attributes = info.external_attr
    if attributes == 0:
        return None
    if attributes > 0xFFFF:
        return attributes >> 16
    if info.create_system == 3:
        return 0
    if info.create_system == 0:
        mode = 0o40775 if attributes & 0x10 else 0o100664
        return mode & 0o140555 if attributes & 0x01 else mode
    return None


def without_zip64_records(extra):
    """Extra-field records but the ZIP64 ones, which belong to the archive, not to the entry."""
    out, at = b"", 0
    while at + 4 <= len(extra):
        record_id, length = struct.unpack_from("<HH", extra, at)
        if at + 4 + length > len(extra):
            break
        if record_id != 0x0001:
            out += extra[at:at + 4 + length]
        at += 4 + length
    return out + extra[at:]


def as_zipfile_reads(path):
    """What read_archive_state must give, as zipfile sees the same archive."""
    with zipfile.ZipFile(path) as archive:
        out = []
        for index, info in enumerate(archive.infolist()):
            is_dir = info.filename.endswith("/")
            data = b"" if is_dir else archive.read(info)
            out.append(
                (info.filename, data, info.compress_type, info.date_time, 255, unix_mode(info),
                 is_dir, info.comment, without_zip64_records(info.extra), index)
            )
        return out


@pytest.fixture
def tree(tmp_path):
    """A small directory of files to archive."""
    root = tmp_path / "tree"
    (root / "p" / "q").mkdir(parents=True)
    (root / "a.txt").write_bytes(b"hello\n")
    (root / "p" / "q" / "B.class").write_bytes(bytes(range(256)) * 20)
    (root / "p" / "empty").write_bytes(b"")
    return root


def test_jar_archives_read_as_zipfile_reads_them(java_home, tree, tmp_path):
    jar = java_home / "bin" / "jar"
    for options, name in (("cf", "deflated.jar"), ("cf0", "stored.jar")):
        out = tmp_path / name
        subprocess.run([str(jar), options, str(out), "-C", str(tree), "."], check=True)
        states = read_archive_state(out)
        assert [fields(s) for s in states] == as_zipfile_reads(out)
        assert states[0].filename == "META-INF/"
        assert states[0].extra_data == b"\xfe\xca\x00\x00"  # jar marks its archives so


@pytest.mark.skipif(shutil.which("zip") is None, reason="Info-ZIP's zip is not installed")
@pytest.mark.parametrize("options", [["-r"], ["-r", "-0"], ["-r", "-X"], ["-r", "-fz"]])
def test_info_zip_archives_read_as_zipfile_reads_them(tree, tmp_path, options):
    out = tmp_path / "out.zip"
    subprocess.run(["zip", "-q", *options, str(out), "."], cwd=tree, check=True)
    states = read_archive_state(str(out))
    assert [fields(s) for s in states] == as_zipfile_reads(out)
    methods = {s.compression_method for s in states if s.data}
    assert methods == {0} if "-0" in options else 8 in methods


def test_zipfile_archive_keeps_methods_timestamps_comments_and_extra_data(mixed_zip):
    path = mixed_zip
    states = read_archive_state(path)
    assert [fields(s) for s in states] == as_zipfile_reads(path)
    assert [s.filename for s in states] == ["dir/", "dir/late.txt", "deflated.bin", "caf\u00e9/\u00fc.txt"]
    assert states[1].date_time == (2020, 5, 17, 23, 59, 58)
    assert [s.compression_method for s in states[1:3]] == [0, 8]
    assert states[2].comment == b"a comment"
    assert states[2].extra_data == b"\x34\x12\x03\x00abc"
    assert [s.original_index for s in states] == [0, 1, 2, 3]
    assert {s.system for s in states} == {255}


def test_empty_archive_reads_as_an_empty_list(tmp_path):
    path = tmp_path / "empty.zip"
    zipfile.ZipFile(path, "w").close()
    assert read_archive_state(path) == []


def test_zip64_archive_with_more_than_65535_entries_reads(tmp_path):
    path = tmp_path / "many.zip"
    with zipfile.ZipFile(path, "w") as z:
        for i in range(65537):
            z.writestr(zipfile.ZipInfo(f"{i}"), b"")
    states = read_archive_state(path)
    assert len(states) == 65537
    assert (states[-1].filename, states[-1].original_index) == ("65536", 65536)


def stored_empty_entries(path, names, counted):
    """Stored empty entries written by hand, with an end record that counts `counted` of them and
    no ZIP64 record, as old writers left archives of more than 65,535 entries."""
    body, directory = bytearray(), bytearray()
    for name in names:
        offset, encoded = len(body), name.encode()
        fields = struct.pack("<HHHHHIIIH", 10, 0, 0, 0, 0x21, 0, 0, 0, len(encoded))
        body += b"PK\x03\x04" + fields + b"\0\0" + encoded
        directory += (b"PK\x01\x02" + struct.pack("<H", 0x0314) + fields
                      + struct.pack("<HHHHII", 0, 0, 0, 0, 0o100644 << 16, offset) + encoded)
    end = struct.pack("<HHHHIIH", 0, 0, counted, counted, len(directory), len(body), 0)
    path.write_bytes(bytes(body + directory + b"PK\x05\x06" + end))
    return path


def test_an_entry_count_past_65535_without_zip64_loses_no_entry(tmp_path):
    names = [f"e/{i}" for i in range(70_000)]
    source = stored_empty_entries(tmp_path / "old.jar", names, 70_000 % 65_536)
    with zipfile.ZipFile(source) as z:
        assert z.namelist() == names
    states = read_archive_state(source)
    assert [s.filename for s in states] == names
    out = _native.rewrite_archive_state(source, states, output_path=tmp_path / "copy.jar")
    with zipfile.ZipFile(out) as z:
        assert z.namelist() == names


def end_record_in_the_archive_comment(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("a.txt", b"a")
        z.writestr("b.txt", b"b")
        z.comment = b"PK\x05\x06" + bytes(18) + b"and more"  # an empty archive's end record
    return path


def locator_shape_ending_the_last_comment(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("a.txt", b"a")
        info = zipfile.ZipInfo("b.txt")
        info.comment = b"PK\x06\x07" + struct.pack("<IQI", 0, 0, 1)
        z.writestr(info, b"b")
    return path


@pytest.mark.parametrize("make", [end_record_in_the_archive_comment,
                                  locator_shape_ending_the_last_comment],
                         ids=["end_record_in_comment", "locator_shaped_comment"])
def test_bytes_shaped_like_end_records_in_comments_stay_comments(java_home, tmp_path, make):
    source = make(tmp_path / "src.zip")
    listed = subprocess.run([str(java_home / "bin" / "jar"), "tf", str(source)], check=True,
                            capture_output=True, text=True).stdout.splitlines()
    assert listed == ["a.txt", "b.txt"]
    states = read_archive_state(source)
    assert [(s.filename, s.data) for s in states] == [("a.txt", b"a"), ("b.txt", b"b")]
    out = _native.rewrite_archive_state(source, states, output_path=tmp_path / "out.zip")
    assert [(s.filename, s.data) for s in read_archive_state(out)] == [("a.txt", b"a"), ("b.txt", b"b")]


# ---------------------------------------------------------------------------------------------
# Crafted archives: one entry, its header fields patched where both headers hold them.

LOCAL_FIELDS = {"flags": 6, "method": 8, "time": 10, "date": 12}
CENTRAL_FIELDS = {"flags": 8, "method": 10, "time": 12, "date": 14, "made_by": 4, "external": 38}


def one_entry(tmp_path, name="a.txt", data=b"hello", compress_type=zipfile.ZIP_STORED, **patches):
    """An archive of one entry written by zipfile, then byte-patched: each keyword names a header
    field and its new value, written into the local header and the central record alike."""
    path = tmp_path / "crafted.zip"
    with zipfile.ZipFile(path, "w") as z:
        info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
        info.compress_type = compress_type
        z.writestr(info, data)
    raw = bytearray(path.read_bytes())
    central = struct.unpack_from("<I", raw, len(raw) - 6)[0]
    for field, value in patches.items():
        size = "<I" if field == "external" else "<H"
        if field in LOCAL_FIELDS:
            struct.pack_into(size, raw, LOCAL_FIELDS[field], value)
        struct.pack_into(size, raw, central + CENTRAL_FIELDS[field], value)
    path.write_bytes(bytes(raw))
    return path


@pytest.mark.parametrize(
    "date, time, expected",
    [
        (0x5021, 0xBF7D, (2020, 1, 1, 23, 59, 58)),
        (0, 0, (1980, 1, 1, 0, 0, 0)),  # no timestamp
        (0x51A1, 0x0000, (1980, 1, 1, 0, 0, 0)),  # month 13
        (0x525D, 0x0000, (1980, 1, 1, 0, 0, 0)),  # February 29 of a year that has none
        (0x5021, 0xC000, (1980, 1, 1, 0, 0, 0)),  # hour 24
        (0x5021, 0x001E, (1980, 1, 1, 0, 0, 0)),  # 60 seconds
    ],
)
def test_timestamps(tmp_path, date, time, expected):
    [state] = read_archive_state(one_entry(tmp_path, date=date, time=time))
    assert state.date_time == expected


@pytest.mark.parametrize(
    "made_by, external, mode",
    [
        (0x0314, 0, None),
        (0x0014, 0o100644 << 16, 0o100644),
        (0x0B14, 0o120777 << 16, 0o120777),
        (0x0314, 0x20, 0),
        (0x0014, 0x10, 0o40775),
        (0x0014, 0x11, 0o40555),
        (0x0014, 0x20, 0o100664),
        (0x0014, 0x21, 0o100444),
        (0x0B14, 0x20, None),
    ],
)
def test_unix_mode_by_host(tmp_path, made_by, external, mode):
    [state] = read_archive_state(one_entry(tmp_path, made_by=made_by, external=external))
    assert state.unix_mode == mode


def test_names_are_normalised(tmp_path):
    path = tmp_path / "names.zip"
    with zipfile.ZipFile(path, "w") as z:
        for name in ("./a", "b//c", "d/./e/", "f\\g", "h\\"):
            z.writestr(zipfile.ZipInfo(name), b"x")
    states = read_archive_state(path)
    assert [(s.filename, s.is_dir) for s in states] == [
        ("a", False), ("b/c", False), ("d/e/", True), ("f/g", False), ("h/", True)
    ]
    assert [s.data for s in states] == [b"x", b"x", b"", b"x", b""]  # a directory's data is not read


def test_code_page_437_names_decode(tmp_path):
    path = one_entry(tmp_path, name="n@@")
    path.write_bytes(path.read_bytes().replace(b"@@", b"\x80\xe1"))
    assert read_archive_state(path)[0].filename == "n\u00c7\u00df"


@pytest.mark.parametrize(
    "name, message",
    [
        ("a/../b", "archive entry filename must not contain parent directory references: a/../b"),
        ("..\\x", "archive entry filename must not contain parent directory references: ..\\x"),
        ("/abs", "archive entry filename must be relative: /abs"),
        ("\\abs", "archive entry filename must be relative: \\abs"),
        ("./", "archive entry filename must not be empty"),
    ],
)
def test_unsafe_names_are_refused_with_the_name_as_received(tmp_path, name, message):
    with pytest.raises(ValueError) as raised:
        read_archive_state(one_entry(tmp_path, name=name))
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "patches, message",
    [
        ({"flags": 1}, 'unsupported Zip archive: entry 0 ("a.txt") is encrypted, which is not supported'),
        (
            {"method": 12},
            'unsupported Zip archive: entry 0 ("a.txt") uses compression method 12, which is not supported',
        ),
    ],
)
def test_entries_that_cannot_be_decoded_are_refused(tmp_path, patches, message):
    with pytest.raises(OSError) as raised:
        read_archive_state(one_entry(tmp_path, **patches))
    assert str(raised.value) == message


def test_corrupt_data_is_refused(tmp_path):
    stored = one_entry(tmp_path)
    stored.write_bytes(stored.read_bytes().replace(b"hello", b"jello"))
    with pytest.raises(OSError, match="^Invalid checksum$"):
        read_archive_state(stored)
    deflated = one_entry(tmp_path, data=b"abc" * 100, compress_type=zipfile.ZIP_DEFLATED)
    raw = bytearray(deflated.read_bytes())
    raw[30 + 5 : 30 + 5 + 4] = b"\xff\xff\xff\xff"
    deflated.write_bytes(bytes(raw))
    with pytest.raises(OSError, match='^invalid DEFLATE data in entry "a.txt"$'):
        read_archive_state(deflated)


@pytest.mark.parametrize(
    "content, message",
    [
        (b"", "invalid Zip archive: no end of central directory record found"),
        (b"PK\x05\x06" + b"\0" * 6 + b"\x01\0" + b"\x2e\0\0\0" + b"\0" * 6,
         "invalid Zip archive: central directory of 46 bytes does not fit before its end record at offset 0"),
    ],
)
def test_malformed_containers_are_refused(tmp_path, content, message):
    path = tmp_path / "bad.zip"
    path.write_bytes(content)
    with pytest.raises(OSError) as raised:
        read_archive_state(path)
    assert str(raised.value) == message


def test_paths(tmp_path):
    with pytest.raises(OSError, match="^file name contained an unexpected NUL byte$"):
        read_archive_state(str(tmp_path / "a\0b.jar"))
    with pytest.raises(OSError, match=r"^No such file or directory \(os error 2\)$"):
        read_archive_state(tmp_path / "missing.jar")
    with pytest.raises(TypeError, match="argument 'source_path'"):
        read_archive_state(b"x.jar")


# ---------------------------------------------------------------------------------------------
# Hostile archives, read in a child process whose address space is capped, so that a reader
# that believed a declared size would fail the run rather than the machine.

def raw_archive(path, entries):
    """A ZIP of (name, method, crc, stored bytes, declared uncompressed size) entries, written by
    hand so that the declared sizes can lie."""
    body, directory = bytearray(), bytearray()
    for name, method, crc, stored, declared in entries:
        offset = len(body)
        name = name.encode()
        header = struct.pack("<HHHHHIIIHH", 20, 0, method, 0, 0x21, crc, len(stored), declared, len(name), 0)
        body += b"PK\x03\x04" + header + name + stored
        directory += b"PK\x01\x02" + struct.pack("<HH", 0x0314, 20) + header[2:] + struct.pack(
            "<HHHII", 0, 0, 0, 0, offset) + name
    end = struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    path.write_bytes(bytes(body + directory + b"PK\x05\x06" + end))
    return path


def deflated_zeros(mebibytes):
    """A raw DEFLATE stream of that many MiB of zeros, about 1 KiB per MiB."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    return piece * mebibytes + c.flush()


LIMITED_READ = """
import resource, sys
from quorvane import _native
with open("/proc/self/status") as f:
    size = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[2]) * 2**20, resource.RLIM_INFINITY))
try:
    states = _native.read_archive_state(sys.argv[1])
    print("read", [len(s.data) for s in states])
except MemoryError:
    print("MemoryError")
except OSError as e:
    print("OSError", e)
"""


def read_limited(path, headroom_mib):
    done = subprocess.run([sys.executable, "-c", LIMITED_READ, str(path), str(headroom_mib)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@pytest.mark.skipif(not Path("/proc/self/status").exists(), reason="needs /proc")
def test_deflate_bomb_ends_in_memory_error_not_an_abort(tmp_path):
    # 1 MiB that inflates to 1 GiB, declared as 1 KiB: the reader grows its buffer as the data
    # demands, and fails cleanly where the address space ends.
    bomb = raw_archive(tmp_path / "bomb.zip", [("bomb", 8, 0, deflated_zeros(1024), 1024)])
    assert read_limited(bomb, 400) == "MemoryError"


@pytest.mark.skipif(not Path("/proc/self/status").exists(), reason="needs /proc")
def test_declared_sizes_of_4_gib_reserve_nothing(tmp_path):
    small = zlib.compress(b"small", 9)[2:-4]
    lying = raw_archive(tmp_path / "lying.zip", [("big", 8, zlib.crc32(b"small"), small, 0xFFFFFFFE)])
    assert read_limited(lying, 64) == "read [5]"
    stored = raw_archive(tmp_path / "stored.zip", [("big", 0, 0, b"x", 0)])
    raw = bytearray(stored.read_bytes())
    central = raw.index(b"PK\x01\x02")
    struct.pack_into("<II", raw, central + 20, 0xFFFFFFFE, 0xFFFFFFFE)
    stored.write_bytes(bytes(raw))
    assert read_limited(stored, 64) == (
        "OSError invalid Zip archive: data of entry 0 (4294967294 bytes at offset 33) runs past "
        "the end of the entries' data at 34"
    )


# ---------------------------------------------------------------------------------------------
# _ArchiveEntryState.

def test_entry_state_defaults_and_values():
    state = State("a.txt", b"", 0, (1980, 1, 1, 0, 0, 0))
    assert fields(state) == ("a.txt", b"", 0, (1980, 1, 1, 0, 0, 0), 255, None, False, b"", b"", None)
    full = State(
        filename="d/", data=bytearray(b"ab"), compression_method=12, date_time=(2107, 13, 0, 99, 99, 99),
        system=3, unix_mode=0o40755, is_dir=True, comment=[1, 2], extra_data=b"\x01\x02\x00\x00",
        original_index=2**64 - 1,
    )
    assert fields(full) == ("d/", b"ab", 12, (2107, 13, 0, 99, 99, 99), 3, 0o40755, True, b"\x01\x02",
                            b"\x01\x02\x00\x00", 2**64 - 1)
    assert State("x", b"", 0, (1980, 1, 1, 0, 0, 0), comment=None, unix_mode=None).comment == b""
    assert type(full).__module__ == "quorvane._native"
    assert State.__text_signature__ == (
        "(filename, data, compression_method, date_time, *, system=255, unix_mode=None, "
        "is_dir=False, comment=None, extra_data=None, original_index=None)"
    )
    assert read_archive_state.__text_signature__ == "(source_path)"
    with pytest.raises(AttributeError):
        full.filename = "other"
    with pytest.raises(TypeError):
        type("Sub", (State,), {})


# Every argument error names its argument, an integer out of range too.
@pytest.mark.parametrize(
    "kwargs, error, argument",
    [
        ({"data": "text"}, TypeError, "data"),
        ({"data": [256]}, OverflowError, "data"),
        ({"compression_method": 65536}, OverflowError, "compression_method"),
        ({"date_time": [1980, 1, 1, 0, 0, 0]}, TypeError, "date_time"),
        ({"date_time": (1980, 1, 1, 0, 0)}, TypeError, "date_time"),
        ({"date_time": (65536, 1, 1, 0, 0, 0)}, OverflowError, "date_time"),
        ({"date_time": (1980, 1, 1, 0, 0, 256)}, OverflowError, "date_time"),
        ({"system": 256}, OverflowError, "system"),
        ({"unix_mode": -1}, OverflowError, "unix_mode"),
        ({"unix_mode": 2**32}, OverflowError, "unix_mode"),
        ({"is_dir": 1}, TypeError, "is_dir"),
        ({"comment": "text"}, TypeError, "comment"),
        ({"comment": [1, 256]}, OverflowError, "comment"),
        ({"extra_data": 5}, TypeError, "extra_data"),
        ({"original_index": -1}, OverflowError, "original_index"),
        ({"original_index": 2**64}, OverflowError, "original_index"),
    ],
)
def test_entry_state_argument_errors(kwargs, error, argument):
    arguments = {"filename": "a", "data": b"", "compression_method": 0, "date_time": (1980, 1, 1, 0, 0, 0)}
    arguments.update(kwargs)
    with pytest.raises(error) as raised:
        State(**arguments)
    assert type(raised.value) is error
    assert str(raised.value).startswith(f"argument '{argument}': "), str(raised.value)
    assert type(raised.value.__cause__) is error  # the conversion's own error


def test_date_time_may_be_a_tuple_subclass():
    class Stamp(tuple):
        pass

    assert State("a", b"", 0, Stamp((2000, 2, 29, 1, 2, 3))).date_time == (2000, 2, 29, 1, 2, 3)
