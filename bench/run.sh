#!/usr/bin/env bash
# Benchmarks reading, writing, lifting, lowering, transforming and verifying java.base: extracts
# it from the installed JDK into bench/corpus (once), builds the benchmarks in Release and runs
# the class-file, model, transform and verifier benchmarks, then the peer programs of bench/peers
# on the same classes where their library is installed: ASM (Debian's libasm-java) and the JDK's
# java.lang.classfile (JDK 24 and later), then the archive reader from Python against
# zipfile, and an identity archive rewrite against zipfile and java.util.zip, on a large jar;
# a guava rewrite changing every class, by phase, against java.lang.classfile; identity
# rewrites of eight jars by pools of processes; and last a pipeline of native steps and a
# pipeline step that calls Python.
# Extra arguments go to every benchmark (--passes N, --warmup N).
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=bench/corpus/java.base
if [ ! -d "$corpus" ]; then
  javac_path=$(command -v javac) || { echo "run.sh: no JDK (javac) on PATH" >&2; exit 1; }
  java_home=${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$javac_path")")")}
  mkdir -p bench/corpus
  rm -rf "$corpus.tmp"
  "$java_home/bin/jmod" extract --dir "$corpus.tmp" "$java_home/jmods/java.base.jmod"
  mv "$corpus.tmp" "$corpus"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=ON \
  -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "${JOBS:-8}" --target bench_classfile bench_model bench_transform \
  bench_verify bench_pipeline >/dev/null
build/bench/bench_classfile "$corpus/classes" "$@"
model_out=$(build/bench/bench_model "$corpus/classes" "$@")
echo "$model_out"
echo
build/bench/bench_transform "$corpus/classes" "$@"
echo
build/bench/bench_verify "$corpus/classes" "$@"
ours=$(awk '$1 == "read+lift+lower+write" { print $2 }' <<<"$model_out")
ours_frames=$(awk '$1 == "read+lift+lower+write(recompute)" { print $2 }' <<<"$model_out")

# Our figure beside a peer's and their ratio, when both were measured.
print_ratio() {  # OUR_JOB OUR_FIGURE PEER_JOB PEER_FIGURE [UNIT, default us/class]
  [ -n "$2" ] && [ -n "$4" ] || return 0
  awk -v ours="$2" -v peer="$4" -v job="$1" -v peer_job="$3" -v unit="${5:-us/class}" 'BEGIN {
    printf "%s %.1f %s, %s %.1f %s: %.2fx the peer\n", job, ours, unit, peer_job, peer, unit,
      peer / ours }'
}

peers=build/bench/peers
asm_jars=/usr/share/java/asm.jar:/usr/share/java/asm-tree.jar
rm -rf "$peers"
mkdir -p "$peers"
echo
if [ -f /usr/share/java/asm.jar ] && [ -f /usr/share/java/asm-tree.jar ]; then
  javac -d "$peers" -cp "$asm_jars" bench/peers/PeerBench.java bench/peers/AsmBench.java
  asm_out=$(java -cp "$asm_jars:$peers" AsmBench "$corpus/classes" "$@")
  echo "$asm_out"
  # The peer's tree job reads into a tree and writes a new class from it, as ours does.
  print_ratio "read+lift+lower+write" "$ours" "asm tree" \
    "$(awk '$1 == "asm" && $2 == "tree" { print $3 }' <<<"$asm_out")"
  # With frames recomputed: the peer's tree job with ClassWriter.COMPUTE_FRAMES.
  print_ratio "read+lift+lower+write(recompute)" "$ours_frames" "asm tree+frames" \
    "$(awk '$1 == "asm" && $2 == "tree+frames" { print $3 }' <<<"$asm_out")"
else
  echo "peer ASM skipped: no /usr/share/java/asm.jar and asm-tree.jar (apt-get install libasm-java)"
fi
# The class-file API needs JDK 24 or later: the default JDK when it is one, else QUORVANE_PEER_JDK
# (a JDK home), else the first such JDK beside it under the default JDK's parent directory.
release_of() {
  "$1/bin/java" -XshowSettings:properties -version 2>&1 |
    sed -n 's/^ *java.version = \([0-9]*\).*/\1/p'
}
peer_jdk=""
default_home=$(dirname "$(dirname "$(readlink -f "$(command -v java)")")")
for home in "${QUORVANE_PEER_JDK:-}" "$default_home" "$(dirname "$default_home")"/*; do
  [ -n "$home" ] && [ -x "$home/bin/javac" ] || continue
  release=$(release_of "$home")
  if [ "${release:-0}" -ge 24 ] 2>/dev/null; then
    peer_jdk=$home
    break
  fi
done
if [ -n "$peer_jdk" ]; then
  "$peer_jdk/bin/javac" -d "$peers/jdk" bench/peers/PeerBench.java bench/peers/ClassFileBench.java
  jdk_out=$("$peer_jdk/bin/java" -cp "$peers/jdk" ClassFileBench "$corpus/classes" "$@")
  echo "$jdk_out"
  print_ratio "read+lift+lower+write" "$ours" "jdk parse+copy" \
    "$(awk '$1 == "jdk" && $2 == "parse+copy" { print $3 }' <<<"$jdk_out")"
else
  echo "peer java.lang.classfile skipped: no JDK 24 or later (set QUORVANE_PEER_JDK to one)"
fi

# A rewrite of guava that changes every class, by phase, beside the JDK's class-file API doing
# the same change (skipped without guava, apt-get install libguava-java).
guava=/usr/share/java/guava.jar
echo
if [ -f "$guava" ]; then
  cmake --build build/bench -j "${JOBS:-8}" --target bench_jar_rewrite >/dev/null
  jar_out=$(build/bench/bench_jar_rewrite "$guava" "$corpus/classes" "$@")
  echo "$jar_out"
  if [ -n "$peer_jdk" ]; then
    "$peer_jdk/bin/javac" -d "$peers/jar" bench/peers/ZipRewriteBench.java \
      bench/peers/JarTransformBench.java
    jar_peer=$("$peer_jdk/bin/java" -cp "$peers/jar" JarTransformBench "$guava" \
      "$peers/jar/out.jar" "$@")
    echo "$jar_peer"
    print_ratio "read+rewrite" \
      "$(awk '/^read\+rewrite / { print $NF }' <<<"$jar_out")" \
      "jdk classfile" "$(awk '{ print $5 }' <<<"$jar_peer")" ms
  else
    echo "peer jar rewrite skipped: no JDK 24 or later (set QUORVANE_PEER_JDK to one)"
  fi
else
  echo "jar rewrite skipped: no $guava (apt-get install libguava-java)"
fi

# The archive reader and an identity rewrite from Python, beside zipfile (and the rewrite beside
# java.util.zip, bench/peers/ZipRewriteBench.java), on a large real jar (skipped without one, or
# without the package installed in this python3).
echo
python3 bench/bench_archive_read.py "$@"
echo
python3 bench/bench_archive_rewrite.py "$@"
echo
python3 bench/bench_archive_pool.py "$@"

# A pipeline of three native steps over java.base (C++), and the cost of a pipeline step that
# calls Python (from Python; skipped without the package installed in this python3).
echo
build/bench/bench_pipeline "$corpus/classes" "$@"
echo
python3 bench/bench_pipeline_callback.py "$@"
