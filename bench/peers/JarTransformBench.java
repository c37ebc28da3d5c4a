// The JDK's class-file API (JDK 24 and later) on the job bench_jar_rewrite times: every entry of
// a jar read with java.util.zip, every class changed (calls to Preconditions.checkNotNull(Object)
// redirected to Objects.requireNonNull(Object), java/io/Serializable added to the interfaces)
// with its stack maps generated again, every entry deflated into a temporary file beside the
// output, which is flushed and renamed over it, then every entry of the new jar read back. The
// class hierarchy comes from the jar's own classes, then the JDK's, and is kept between passes,
// as the resolver of ours is. One thread, warm-up passes, then the median of timed passes, in
// milliseconds.
//
// Usage: java -cp DIR JarTransformBench JAR OUTPUT [--passes N] [--warmup N]
// (compiled with ZipRewriteBench.java, whose rewrite it runs with the change)
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.classfile.ClassBuilder;
import java.lang.classfile.ClassElement;
import java.lang.classfile.ClassFile;
import java.lang.classfile.ClassHierarchyResolver;
import java.lang.classfile.ClassTransform;
import java.lang.classfile.CodeTransform;
import java.lang.classfile.Interfaces;
import java.lang.classfile.constantpool.ClassEntry;
import java.lang.classfile.instruction.InvokeInstruction;
import java.lang.constant.ClassDesc;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

public final class JarTransformBench {
  private static final String FROM_OWNER = "com/google/common/base/Preconditions";
  private static final String FROM_NAME = "checkNotNull";
  private static final String DESCRIPTOR = "(Ljava/lang/Object;)Ljava/lang/Object;";
  private static final ClassDesc TO_OWNER = ClassDesc.ofInternalName("java/util/Objects");
  private static final ClassDesc INTERFACE = ClassDesc.ofInternalName("java/io/Serializable");

  public static void main(String[] args) throws IOException {
    if (args.length < 2) {
      System.err.println("usage: JarTransformBench JAR OUTPUT [--passes N] [--warmup N]");
      System.exit(1);
    }
    Path jar = Path.of(args[0]);
    Path output = Path.of(args[1]);
    int passes = 9, warmup = 3;
    for (int i = 2; i + 1 < args.length; i += 2) {
      switch (args[i]) {
        case "--passes" -> passes = Math.max(1, Integer.parseInt(args[i + 1]));
        case "--warmup" -> warmup = Math.max(0, Integer.parseInt(args[i + 1]));
        default -> throw new IllegalArgumentException("unknown option " + args[i]);
      }
    }
    ClassFile classFile = ClassFile.of(
        ClassFile.StackMapsOption.GENERATE_STACK_MAPS,
        ClassFile.ClassHierarchyResolverOption.of(resolver(jar)));
    ClassTransform change = addInterface().andThen(ClassTransform.transformingMethodBodies(redirect()));
    for (int i = 0; i < warmup; i++) rewrite(jar, output, classFile, change);
    double[] times = new double[passes];
    for (int i = 0; i < passes; i++) {
      long start = System.nanoTime();
      rewrite(jar, output, classFile, change);
      times[i] = (System.nanoTime() - start) / 1e6;
    }
    Arrays.sort(times);
    System.out.printf("jdk classfile jar rewrite %.1f ms%n", times[passes / 2]);
  }

  // The jar's classes parsed when asked, then the JDK's; every answer kept.
  static ClassHierarchyResolver resolver(Path jar) throws IOException {
    Map<String, byte[]> classes = new HashMap<>();
    try (ZipFile in = new ZipFile(jar.toFile())) {
      for (Enumeration<? extends ZipEntry> e = in.entries(); e.hasMoreElements(); ) {
        ZipEntry entry = e.nextElement();
        if (entry.getName().endsWith(".class")) {
          try (InputStream data = in.getInputStream(entry)) {
            classes.put(entry.getName(), data.readAllBytes());
          }
        }
      }
    }
    return ClassHierarchyResolver.ofResourceParsing(desc -> {
          byte[] bytes = classes.get(desc.descriptorString().replaceAll("^L|;$", "") + ".class");
          return bytes == null ? null : new ByteArrayInputStream(bytes);
        })
        .orElse(ClassHierarchyResolver.defaultResolver())
        .cached();
  }

  static ClassTransform addInterface() {
    return ClassTransform.ofStateful(() -> new ClassTransform() {
      private boolean added;

      @Override
      public void accept(ClassBuilder builder, ClassElement element) {
        if (element instanceof Interfaces interfaces) {
          List<ClassEntry> all = new ArrayList<>(interfaces.interfaces());
          if (all.stream().noneMatch(c -> c.asSymbol().equals(INTERFACE))) {
            all.add(builder.constantPool().classEntry(INTERFACE));
          }
          builder.withInterfaces(all);
          added = true;
        } else {
          builder.with(element);
        }
      }

      @Override
      public void atEnd(ClassBuilder builder) {
        if (!added) builder.withInterfaceSymbols(INTERFACE);
      }
    });
  }

  static CodeTransform redirect() {
    return (builder, element) -> {
      if (element instanceof InvokeInstruction call
          && call.owner().asInternalName().equals(FROM_OWNER)
          && call.name().equalsString(FROM_NAME)
          && call.type().equalsString(DESCRIPTOR)) {
        builder.invoke(call.opcode(), TO_OWNER, "requireNonNull", call.typeSymbol(),
            call.isInterface());
      } else {
        builder.with(element);
      }
    };
  }

  static void rewrite(Path jar, Path output, ClassFile classFile, ClassTransform change)
      throws IOException {
    ZipRewriteBench.rewrite(jar, output, (name, data) -> name.endsWith(".class")
        ? classFile.transformClass(classFile.parse(data), change)
        : data);
  }
}
