// The JDK's own class-file API (java.lang.classfile, JDK 24 and later) on the jobs
// bench_classfile times, with PeerBench's method: parse and copy, the copy sharing the source's
// constant pool (the API's default) so that unchanged parts pass through.
//
// Usage: java -cp DIR ClassFileBench CLASSDIR [--passes N] [--warmup N]
import java.io.IOException;
import java.lang.classfile.ClassFile;
import java.lang.classfile.ClassTransform;

public final class ClassFileBench {
  public static void main(String[] args) throws IOException {
    PeerBench bench = new PeerBench("ClassFileBench", args);
    ClassFile api = ClassFile.of();
    bench.printHeader("java.lang.classfile of JDK " + Runtime.version().feature());
    bench.row(
        "jdk parse+copy", c -> api.transformClass(api.parse(c), ClassTransform.ACCEPT_ALL).length);
  }
}
