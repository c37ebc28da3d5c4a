// java.util.zip on the job bench_archive_rewrite.py times: every entry of an archive read
// (inflated) and written again (deflated) to a temporary file beside it, which is flushed and
// renamed over the archive, then every entry of the new archive read back. One thread, warm-up
// passes, then the median of timed passes, in milliseconds.
//
// Usage: java -cp DIR ZipRewriteBench ARCHIVE [--passes N] [--warmup N]
import java.io.BufferedOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.function.BiFunction;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

public final class ZipRewriteBench {
  private static long sink;

  public static void main(String[] args) throws IOException {
    if (args.length < 1) {
      System.err.println("usage: ZipRewriteBench ARCHIVE [--passes N] [--warmup N]");
      System.exit(1);
    }
    Path archive = Path.of(args[0]);
    int passes = 15, warmup = 3;
    for (int i = 1; i + 1 < args.length; i += 2) {
      switch (args[i]) {
        case "--passes" -> passes = Math.max(1, Integer.parseInt(args[i + 1]));
        case "--warmup" -> warmup = Math.max(0, Integer.parseInt(args[i + 1]));
        default -> throw new IllegalArgumentException("unknown option " + args[i]);
      }
    }
    for (int i = 0; i < warmup; i++) rewrite(archive);
    double[] times = new double[passes];
    for (int i = 0; i < passes; i++) {
      long start = System.nanoTime();
      rewrite(archive);
      times[i] = (System.nanoTime() - start) / 1e6;
    }
    Arrays.sort(times);
    System.out.printf("java.util.zip rewrite %.1f ms (sink %d)%n", times[passes / 2], sink & 1);
  }

  static void rewrite(Path archive) throws IOException {
    rewrite(archive, archive, (name, data) -> data);
  }

  // Every entry of `source` read, changed by `change` (given its name and bytes) and deflated
  // into a temporary file beside `archive`, which is flushed and renamed over it; then every
  // entry of the new archive read back.
  static void rewrite(Path source, Path archive, BiFunction<String, byte[], byte[]> change)
      throws IOException {
    Path temporary = archive.resolveSibling(archive.getFileName() + "." + System.nanoTime() + ".tmp");
    try (ZipFile in = new ZipFile(source.toFile());
        FileOutputStream file = new FileOutputStream(temporary.toFile())) {
      try (ZipOutputStream out = new ZipOutputStream(new BufferedOutputStream(file, 1 << 16))) {
        for (Enumeration<? extends ZipEntry> e = in.entries(); e.hasMoreElements(); ) {
          ZipEntry entry = e.nextElement();
          ZipEntry copy = new ZipEntry(entry.getName());
          copy.setTime(entry.getTime());
          copy.setMethod(ZipEntry.DEFLATED);
          out.putNextEntry(copy);
          if (!entry.isDirectory()) {
            try (InputStream data = in.getInputStream(entry)) {
              out.write(change.apply(entry.getName(), data.readAllBytes()));
            }
          }
          out.closeEntry();
        }
        out.finish();
        out.flush();
        file.getFD().sync();
      }
    }
    replaceAndReadBack(temporary, archive);
  }

  private static void replaceAndReadBack(Path temporary, Path archive) throws IOException {
    Files.move(temporary, archive, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    try (FileChannel directory = FileChannel.open(archive.toAbsolutePath().getParent(), StandardOpenOption.READ)) {
      directory.force(true);
    }
    try (ZipFile back = new ZipFile(archive.toFile())) {
      for (Enumeration<? extends ZipEntry> e = back.entries(); e.hasMoreElements(); ) {
        try (InputStream data = back.getInputStream(e.nextElement())) {
          sink += data.readAllBytes().length;
        }
      }
    }
  }
}
