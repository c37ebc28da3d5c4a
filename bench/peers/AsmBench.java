// ASM's figures for the jobs bench_classfile times, on the same directory of class files and
// with PeerBench's method (bytes in memory, one thread, median of passes after warm-up).
//
//   copy          ClassReader into a ClassWriter given the reader: the pool is shared and
//                 unchanged methods are copied through
//   tree          ClassReader into a ClassNode, then the node into a new ClassWriter(0)
//   tree+frames   the same with ClassWriter.COMPUTE_FRAMES; common super classes come from the
//                 corpus's own class headers, never by loading classes
//
// Usage: java -cp asm.jar:asm-tree.jar:DIR AsmBench CLASSDIR [--passes N] [--warmup N]
import java.io.IOException;
import java.util.HashMap;
import java.util.Map;
import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Opcodes;
import org.objectweb.asm.tree.ClassNode;

public final class AsmBench {
  // The class headers of the corpus: what getCommonSuperClass needs, without loading classes.
  record Header(String superName, String[] interfaces, boolean isInterface) {}

  static final class CorpusWriter extends ClassWriter {
    private final Map<String, Header> headers;

    CorpusWriter(Map<String, Header> headers) {
      super(ClassWriter.COMPUTE_FRAMES);
      this.headers = headers;
    }

    // Whether `type` is `ancestor` or extends or implements it, directly or not.
    private boolean isSubtype(String type, String ancestor) {
      for (int depth = 0; type != null && depth < 4096; ++depth) {
        if (type.equals(ancestor)) return true;
        Header h = headers.get(type);
        if (h == null) return false;
        for (String i : h.interfaces()) if (isSubtype(i, ancestor)) return true;
        type = h.superName();
      }
      return false;
    }

    private boolean isInterface(String type) {
      Header h = headers.get(type);
      return h != null && h.isInterface();
    }

    @Override
    protected String getCommonSuperClass(String type1, String type2) {
      if (isSubtype(type2, type1)) return type1;
      if (isSubtype(type1, type2)) return type2;
      if (isInterface(type1) || isInterface(type2)) return "java/lang/Object";
      String type = type1;
      while (type != null && !isSubtype(type2, type)) {
        Header h = headers.get(type);
        type = h == null ? null : h.superName();
      }
      return type == null ? "java/lang/Object" : type;
    }
  }

  static long copy(byte[] bytes) {
    ClassReader reader = new ClassReader(bytes);
    ClassWriter writer = new ClassWriter(reader, 0);
    reader.accept(writer, 0);
    return writer.toByteArray().length;
  }

  static long tree(byte[] bytes, ClassWriter writer) {
    ClassNode node = new ClassNode();
    new ClassReader(bytes).accept(node, 0);
    node.accept(writer);
    return writer.toByteArray().length;
  }

  public static void main(String[] args) throws IOException {
    PeerBench bench = new PeerBench("AsmBench", args);
    Map<String, Header> headers = new HashMap<>();
    for (byte[] c : bench.classes) {
      ClassReader r = new ClassReader(c);
      boolean isInterface = (r.getAccess() & Opcodes.ACC_INTERFACE) != 0;
      headers.put(r.getClassName(), new Header(r.getSuperName(), r.getInterfaces(), isInterface));
    }
    // Fails here rather than in a timed pass if some class cannot take every job.
    for (byte[] c : bench.classes) tree(c, new CorpusWriter(headers));

    String version = ClassReader.class.getPackage().getImplementationVersion();
    bench.printHeader("ASM " + (version == null ? "(version unknown)" : version));
    bench.row("asm copy", AsmBench::copy);
    bench.row("asm tree", c -> tree(c, new ClassWriter(0)));
    bench.row("asm tree+frames", c -> tree(c, new CorpusWriter(headers)));
  }
}
