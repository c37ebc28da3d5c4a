// What the peer programs share with bench_classfile's method: every class file loaded into
// memory first, one thread, warm-up passes over all classes, then the median of timed passes.
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.ToLongFunction;
import java.util.stream.Stream;

final class PeerBench {
  final List<byte[]> classes;
  final long totalBytes;
  int passes = 9;
  int warmup = 3;
  // Every result is folded in here so that nothing is optimised away.
  private long sink;

  // args: CLASSDIR [--passes N] [--warmup N]
  PeerBench(String program, String[] args) throws IOException {
    if (args.length < 1) fail(program, "usage: " + program + " CLASSDIR [--passes N] [--warmup N]");
    for (int i = 1; i + 1 < args.length; i += 2) {
      switch (args[i]) {
        case "--passes" -> passes = Math.max(1, Integer.parseInt(args[i + 1]));
        case "--warmup" -> warmup = Math.max(0, Integer.parseInt(args[i + 1]));
        default -> fail(program, "unknown option " + args[i]);
      }
    }
    try (Stream<Path> walk = Files.walk(Path.of(args[0]))) {
      List<Path> paths =
          walk.filter(p -> Files.isRegularFile(p) && p.toString().endsWith(".class"))
              .sorted()
              .toList();
      classes = new ArrayList<>(paths.size());
      long total = 0;
      for (Path p : paths) {
        byte[] bytes = Files.readAllBytes(p);
        classes.add(bytes);
        total += bytes.length;
      }
      totalBytes = total;
    }
    if (classes.isEmpty()) fail(program, "no class files under " + args[0]);
  }

  static void fail(String program, String what) {
    System.err.println(program + ": " + what);
    System.exit(1);
  }

  void printHeader(String peer) {
    System.out.printf(
        "peer: %s on %d classes, %.1f MB; median of %d passes after %d warm-up%n",
        peer, classes.size(), totalBytes / 1e6, passes, warmup);
    System.out.printf("%-24s %10s %14s %10s%n", "task", "us/class", "classes/s", "MB/s");
  }

  // Times `job` over every class and prints its row.
  void row(String task, ToLongFunction<byte[]> job) {
    for (int i = 0; i < warmup; ++i) for (byte[] c : classes) sink += job.applyAsLong(c);
    double[] times = new double[passes];
    for (int i = 0; i < passes; ++i) {
      long start = System.nanoTime();
      for (byte[] c : classes) sink += job.applyAsLong(c);
      times[i] = (System.nanoTime() - start) / 1e9;
    }
    Arrays.sort(times);
    double s = times[passes / 2];
    System.out.printf(
        "%-24s %10.2f %14.0f %10.1f%n",
        task, s * 1e6 / classes.size(), classes.size() / s, totalBytes / s / 1e6);
    if (sink == 0) fail("peer", "no output");
  }
}
