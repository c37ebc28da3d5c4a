"""What a rewrite keeps for the tools that read its output: the bytes before the first entry (a
launcher script, a jmod's header), with offsets counted from the start of the file, and each
unchanged name as its entry stored it, bytes and UTF-8 flag, judged by the shell, unzip,
zipinfo, jar, jmod and the JVM."""

import os
import shutil
import subprocess
import zipfile

import pytest

from quorvane import _native
from quorvane._native import ClassTransform, read_archive_state, rewrite_archive_state

State = _native._ArchiveEntryState
UTF8_FLAG = 0x800
# The tools' own texts follow the locale: one that shows UTF-8 as it is.
UTF8_LOCALE = {**os.environ, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
needs_info_zip = pytest.mark.skipif(
    any(shutil.which(tool) is None for tool in ("zip", "unzip", "zipinfo")),
    reason="Info-ZIP's zip and unzip are not installed",
)


def run(*command, cwd=None):
    return subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          errors="surrogateescape", env=UTF8_LOCALE, cwd=cwd)


def compile_classes(java_home, out, sources):
    """`sources` ({relative path: Java source}) compiled into `out`."""
    src = out.parent / (out.name + "-src")
    for name, text in sources.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_text(text)
    done = run(java_home / "bin" / "javac", "-d", out, *sorted(src / name for name in sources))
    assert done.returncode == 0, done.stderr
    return out


def entries_of(path):
    """What read_archive_state gives, as (filename, data) pairs."""
    return [(s.filename, s.data) for s in read_archive_state(path)]


def stored_names(path):
    """Each entry's name as stored, and whether bit 11 flags it UTF-8."""
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    return [(i.orig_filename.encode("utf-8" if i.flag_bits & UTF8_FLAG else "cp437"),
             bool(i.flag_bits & UTF8_FLAG)) for i in infos]


def other_readers_see(java_home, path):
    """The names zipinfo and jar list; unzip -t's verdict and what zipinfo says beside it."""
    listed = run("zipinfo", "-1", path)
    jar = run(java_home / "bin" / "jar", "tf", path)
    tested = run("unzip", "-t", path)
    assert jar.returncode == 0, jar.stderr
    return {"zipinfo": listed.stdout.splitlines(), "zipinfo errors": listed.stderr,
            "jar": jar.stdout.splitlines(), "unzip -t": (tested.returncode, tested.stderr)}


ROADS = {
    "identity": None,
    "transformed": ClassTransform.add_access_flags(0x0010),  # final: every class still loads
}


# ---------------------------------------------------------------------------------------------
# A launcher script before the entries.


@needs_info_zip
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
@pytest.mark.parametrize("adjusted", [False, True], ids=["as_cat_leaves_it", "zip_A"])
def test_a_launcher_jar_rewritten_in_place_still_runs(java_home, tmp_path, road, adjusted):
    classes = compile_classes(java_home, tmp_path / "classes", {
        "p/Main.java": 'package p; public class Main { public static void main(String[] a) { '
                       'System.out.println("hello " + a.length); } }',
    })
    (classes / "notes.txt").write_text("notes\n")
    plain = tmp_path / "plain.zip"
    assert run("zip", "-qr", plain, ".", cwd=classes).returncode == 0
    script = f'#!/bin/sh\nexec "{java_home / "bin" / "java"}" -cp "$0" p.Main "$@"\n'.encode()
    launcher = tmp_path / "app.jar"
    launcher.write_bytes(script + plain.read_bytes())
    if adjusted:  # offsets counted from the start of the file
        assert run("zip", "-A", launcher).returncode == 0
    launcher.chmod(0o755)
    assert run(launcher, "x").stdout == "hello 1\n"
    before = entries_of(launcher)
    seen_before = other_readers_see(java_home, launcher)

    assert rewrite_archive_state(launcher, read_archive_state(launcher), transform=ROADS[road]) == launcher

    assert launcher.read_bytes().startswith(script)
    assert launcher.stat().st_mode & 0o777 == 0o755
    ran = run(launcher, "x", "y")
    assert (ran.returncode, ran.stdout) == (0, "hello 2\n"), ran.stderr
    seen = other_readers_see(java_home, launcher)
    assert seen["unzip -t"] == (0, ""), seen["unzip -t"]  # no "extra bytes at beginning"
    assert seen["zipinfo errors"] == ""
    assert seen["zipinfo"] == seen_before["zipinfo"] and seen["jar"] == seen_before["jar"]
    after = entries_of(launcher)
    assert [name for name, _ in after] == [name for name, _ in before]
    classes_changed = road != "identity"
    assert [data for name, data in after if not (classes_changed and name.endswith(".class"))] == [
        data for name, data in before if not (classes_changed and name.endswith(".class"))]


def test_a_jmod_rewritten_is_still_a_jmod(java_home, tmp_path):
    jmod_tool = java_home / "bin" / "jmod"
    if not jmod_tool.exists():
        pytest.skip("the JDK has no jmod tool")
    classes = compile_classes(java_home, tmp_path / "classes", {
        "module-info.java": "module m { exports p; }",
        "p/A.java": "package p; public class A {}",
    })
    source = tmp_path / "m.jmod"
    assert run(jmod_tool, "create", "--class-path", classes, source).returncode == 0
    described = run(jmod_tool, "describe", source)
    assert described.returncode == 0 and described.stdout.startswith("m\n"), described.stderr
    header = source.read_bytes()[:4]
    assert header == b"JM\x01\x00"
    relowered = []

    def note(model):  # every class lifted and lowered again, none changed
        relowered.append(model.name)

    for road, transform in [("identity", None), ("transformed", note)]:
        out = tmp_path / f"{road}.jmod"
        rewrite_archive_state(source, read_archive_state(source), transform=transform, output_path=out)
        assert out.read_bytes()[:4] == header, road
        assert run(jmod_tool, "describe", out).stdout == described.stdout, road
        back, before = entries_of(out), entries_of(source)
        assert [name for name, _ in back] == [name for name, _ in before], road
        assert transform is not None or back == before
    assert sorted(relowered) == ["module-info", "p/A"]


# ---------------------------------------------------------------------------------------------
# Names as stored.


@needs_info_zip
@pytest.mark.parametrize("road", ROADS, ids=list(ROADS))
# Without extra fields (-X) the identity road copies entries as stored; with them, it writes
# them from their records.
@pytest.mark.parametrize("zip_options", [[], ["-X"]], ids=["extra_fields", "no_extra_fields"])
def test_names_zip_stores_as_utf8_without_the_flag_stay_as_other_readers_see_them(
        java_home, tmp_path, road, zip_options):
    tree = compile_classes(java_home, tmp_path / "tree", {
        "p/C.java": "package p; public class C {}",
    })
    (tree / "caf\u00e9.txt").write_text("coffee\n")
    source = tmp_path / "src.zip"
    assert run("zip", "-qr", *zip_options, source, "caf\u00e9.txt", "p", cwd=tree).returncode == 0
    names = stored_names(source)
    assert ("caf\u00e9.txt".encode(), False) in names  # UTF-8 bytes, no flag
    seen_before = other_readers_see(java_home, source)
    assert "caf\u00e9.txt" in seen_before["zipinfo"] and "caf\u00e9.txt" in seen_before["jar"]
    states = read_archive_state(source)
    ours = [s.filename for s in states]
    assert "caf\u251c\u2310.txt" in ours  # as code page 437 reads those bytes

    # One more record: a copy of the text file's under a name the caller chose.
    coffee = next(s for s in states if s.filename == "caf\u251c\u2310.txt")
    renamed = State("cr\u00e8me.txt", coffee.data, coffee.compression_method, coffee.date_time,
                    unix_mode=coffee.unix_mode, comment=coffee.comment, extra_data=coffee.extra_data,
                    original_index=coffee.original_index)
    out = tmp_path / "out.zip"
    rewrite_archive_state(source, [*states, renamed], transform=ROADS[road], output_path=out)

    assert stored_names(out) == [*names, ("cr\u00e8me.txt".encode(), True)]
    seen = other_readers_see(java_home, out)
    assert seen["zipinfo"] == [*seen_before["zipinfo"], "cr\u00e8me.txt"]
    assert seen["jar"] == [*seen_before["jar"], "cr\u00e8me.txt"]
    assert [s.filename for s in read_archive_state(out)] == [*ours, "cr\u00e8me.txt"]
