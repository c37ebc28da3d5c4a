#!/usr/bin/env bash
# Writes small seed archives for the zip_reader target into OUT_DIR, made by the tools users
# make archives with: the JDK's jar, Info-ZIP's zip and Python's zipfile (each skipped when
# missing): stored and deflated entries, directories, comments, extra fields, UTF-8 and code
# page 437 names, ZIP64 records, an empty archive and one behind a prefix.
#
#   fuzz/support/make_zip_seeds.sh OUT_DIR
set -euo pipefail

out=$(realpath -m "$1")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in/p/q"
printf 'hello\n' >"$work/in/a.txt"
printf 'class bytes stand-in %.0s' {1..8} >"$work/in/p/q/B.class"

if command -v jar >/dev/null; then
  (cd "$work" && jar cf "$out/jar_deflated.jar" -C in . && jar cf0M "$out/jar_stored.jar" -C in .)
fi
if command -v zip >/dev/null; then
  (cd "$work/in" &&
    zip -q -r "$out/zip_deflated.zip" . &&
    zip -q -r -0 "$out/zip_stored.zip" a.txt p &&
    zip -q -X -fz "$out/zip_zip64.zip" a.txt &&
    printf 'archive comment\n' | zip -q -z "$out/zip_comment.zip" a.txt)
fi
python3 - "$out" <<'PY'
import sys
import zipfile

out = sys.argv[1]


def archive(name, **options):
    return zipfile.ZipFile(f"{out}/{name}", "w", **options)


with archive("py_mixed.zip") as z:
    z.writestr("dir/", b"")
    z.writestr(zipfile.ZipInfo("dir/stored.txt", (2024, 2, 29, 23, 59, 58)), b"stored")
    info = zipfile.ZipInfo("dir/deflated.bin", (1980, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.comment = b"entry comment"
    info.extra = b"\xfe\xca\x02\x00ok"
    z.writestr(info, b"abc" * 40)
    z.writestr("caf\u00e9/\u00fc.txt", b"utf-8 name")
    z.comment = b"archive comment"
with archive("py_cp437.zip") as z:
    z.writestr("name_@@", b"")
with open(f"{out}/py_cp437.zip", "rb") as f:
    patched = f.read().replace(b"@@", b"\x80\xe9")  # zipfile writes only ASCII without bit 11
with open(f"{out}/py_cp437.zip", "wb") as f:
    f.write(patched)
with archive("py_zip64.zip", compression=zipfile.ZIP_DEFLATED) as z:
    with z.open("big", "w", force_zip64=True) as f:
        f.write(b"zip64 sizes")
with archive("py_empty.zip"):
    pass
with open(f"{out}/py_mixed.zip", "rb") as f:
    plain = f.read()
with open(f"{out}/py_prefixed.zip", "wb") as f:
    f.write(b"#!/bin/sh\nexec java -jar \"$0\"\n" + plain)
PY
