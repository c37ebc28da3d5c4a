"""The hierarchy functions over a resolver built from java.base, with the JVM's reflection as the
oracle, and their argument and resolution errors on small hand-made hierarchies."""

import subprocess

import pytest

from quorvane._native import (
    ClassModel,
    MalformedClassException,
    MappingClassResolver,
    native_common_superclass,
    native_find_overridden_methods,
    native_is_subtype,
    native_iter_superclasses,
    native_iter_supertypes,
    native_resolved_classfile,
    native_resolved_classmodel,
)

from classbytes import Pool, class_file, member

SAMPLE = [
    "java/util/ArrayList", "java/util/HashMap", "java/lang/String", "java/lang/Integer",
    "java/util/concurrent/ConcurrentHashMap", "java/io/FileInputStream",
    "java/lang/IllegalArgumentException", "java/util/LinkedHashSet", "java/lang/Thread",
]
PAIRS = [
    ("java/util/ArrayList", "java/util/LinkedList"), ("java/lang/Integer", "java/lang/Long"),
    ("java/lang/IllegalArgumentException", "java/io/IOException"),
    ("java/util/HashMap", "java/util/LinkedHashMap"), ("java/lang/String", "java/lang/Thread"),
]
METHODS = [
    ("java/util/ArrayList", "add", "(Ljava/lang/Object;)Z"),
    ("java/util/LinkedHashMap", "get", "(Ljava/lang/Object;)Ljava/lang/Object;"),
    ("java/lang/Integer", "intValue", "()I"),
    ("java/io/FileInputStream", "read", "()I"),
]

# Prints, per class, every supertype (unordered) and the superclass chain; per pair, the first
# class of the left chain that the right one extends; per method, the supertypes whose own
# declaration it overrides (not private, static or final; package-private only in its package),
# java/lang/Object left out: a resolver answers it with a built-in summary that has no methods.
ORACLE = r"""
import java.lang.invoke.MethodType;
import java.lang.reflect.*;
import java.util.*;

public class Oracle {
  static String n(Class<?> c) { return c.getName().replace('.', '/'); }
  static Class<?> c(String name) throws Exception { return Class.forName(name.replace('/', '.')); }
  static void all(Class<?> c, Set<String> out) {
    Class<?> s = c.getSuperclass();
    if (s != null && out.add(n(s))) all(s, out);
    for (Class<?> i : c.getInterfaces()) if (out.add(n(i))) all(i, out);
  }
  static String pkg(String name) { int i = name.lastIndexOf('/'); return i < 0 ? "" : name.substring(0, i); }
  public static void main(String[] args) throws Exception {
    for (String a : args) {
      String[] p = a.split(" ");
      if (p[0].equals("S")) {
        Set<String> out = new TreeSet<>();
        all(c(p[1]), out);
        List<String> chain = new ArrayList<>();
        for (Class<?> s = c(p[1]).getSuperclass(); s != null; s = s.getSuperclass()) chain.add(n(s));
        System.out.println(String.join(" ", out) + "|" + String.join(" ", chain));
      } else if (p[0].equals("P")) {
        Class<?> r = c(p[2]);
        Class<?> l = c(p[1]);
        while (!l.isAssignableFrom(r)) l = l.getSuperclass();
        System.out.println(n(l));
      } else {
        Set<String> owners = new TreeSet<>();
        Set<String> sup = new TreeSet<>();
        all(c(p[1]), sup);
        sup.remove("java/lang/Object");
        for (String s : sup) {
          for (Method m : c(s).getDeclaredMethods()) {
            String d = MethodType.methodType(m.getReturnType(), m.getParameterTypes()).toMethodDescriptorString();
            int f = m.getModifiers();
            if (!m.getName().equals(p[2]) || !d.equals(p[3]) || m.isSynthetic()) continue;
            if ((f & (Modifier.PRIVATE | Modifier.STATIC | Modifier.FINAL)) != 0) continue;
            if ((f & (Modifier.PUBLIC | Modifier.PROTECTED)) == 0 && !pkg(s).equals(pkg(p[1]))) continue;
            owners.add(s);
          }
        }
        System.out.println(String.join(" ", owners));
      }
    }
  }
}
"""


@pytest.fixture(scope="module")
def oracle(java_home, tmp_path_factory):
    source = tmp_path_factory.mktemp("oracle") / "Oracle.java"
    source.write_text(ORACLE)
    queries = ([f"S {c}" for c in SAMPLE] + [f"P {a} {b}" for a, b in PAIRS]
               + [f"M {c} {m} {d}" for c, m, d in METHODS])
    out = subprocess.run([str(java_home / "bin" / "java"), str(source), *queries],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    return dict(zip(queries, out))


@pytest.fixture(scope="module")
def java_base(java_base_classes):
    return MappingClassResolver.from_bytes(list(java_base_classes.values()))


def names(dicts):
    return [d["name"] for d in dicts]


@pytest.mark.parametrize("name", SAMPLE)
def test_supertypes_and_superclasses_answer_like_reflection(java_base, oracle, name):
    supertypes, chain = oracle[f"S {name}"].split("|")
    found = names(native_iter_supertypes(java_base, name))
    assert len(found) == len(set(found)) and set(found) == set(supertypes.split())
    assert names(native_iter_superclasses(java_base, name)) == chain.split()
    assert names(native_iter_superclasses(java_base, name, include_self=True)) == [name,
                                                                                   *chain.split()]
    for other in supertypes.split():
        assert native_is_subtype(java_base, name, other)
        assert not native_is_subtype(java_base, other, name)


def test_array_list_supertypes_in_breadth_first_order(java_base):
    # JDK 17: ArrayList's own supertypes first, then AbstractList's and so on, each once.
    assert names(native_iter_supertypes(java_base, "java/util/ArrayList")) == [
        "java/util/AbstractList", "java/util/List", "java/util/RandomAccess",
        "java/lang/Cloneable", "java/io/Serializable", "java/util/AbstractCollection",
        "java/lang/Object", "java/util/Collection", "java/lang/Iterable",
    ]


@pytest.mark.parametrize("left,right", PAIRS)
def test_common_superclass_answers_like_reflection(java_base, oracle, left, right):
    expected = oracle[f"P {left} {right}"]
    assert native_common_superclass(java_base, left, right) == expected
    assert native_common_superclass(java_base, right, left) == expected


@pytest.mark.parametrize("owner,name,descriptor", METHODS)
def test_overridden_methods_answer_like_reflection(java_base, oracle, owner, name, descriptor):
    found = native_find_overridden_methods(java_base, owner, name, descriptor, 0x0001)
    assert sorted(m["owner"] for m in found) == oracle[f"M {owner} {name} {descriptor}"].split()
    assert all(list(m) == ["owner", "name", "descriptor", "access_flags"] for m in found)
    assert all((m["name"], m["descriptor"]) == (name, descriptor) for m in found)
    supertypes = names(native_iter_supertypes(java_base, owner))
    assert [m["owner"] for m in found] == [s for s in supertypes if s in {m["owner"] for m in found}]


def small_class(name, super_name, interfaces=(), methods=(), flags=0x0021):
    pool = Pool()
    this = pool.cls(name)
    sup = pool.cls(super_name) if super_name else 0
    ifaces = [pool.cls(i) for i in interfaces]
    members = [member(f, pool.utf8(n), pool.utf8(d)) for n, d, f in methods]
    return class_file(pool, flags, this, sup, interfaces=ifaces, methods=members)


@pytest.fixture
def small():
    return MappingClassResolver.from_bytes([
        small_class("p/A", "p/B", ["p/I"], [("m", "()V", 0x0000), ("f", "()V", 0x0011)]),
        small_class("p/B", None, [], [("m", "()V", 0x0000), ("f", "()V", 0x0001)]),
        small_class("p/I", "java/lang/Object", [], [("m", "()V", 0x0401)], flags=0x0601),
        small_class("q/C", "p/A", [], [("m", "()V", 0x0001)]),
        small_class("p/X", "p/Y"),
        small_class("p/Y", "p/X"),
        small_class("p/G", "p/Missing"),
    ])


def test_small_hierarchies(small):
    # B names no superclass: the built-in Object summary ends the chain.
    chain = native_iter_superclasses(small, "p/A")
    assert names(chain) == ["p/B", "java/lang/Object"]
    assert chain[1] == {"name": "java/lang/Object", "super_name": None, "interfaces": [],
                        "access_flags": 33, "methods": []}
    assert native_iter_supertypes(small, "java/lang/Object") == []
    assert names(native_iter_supertypes(small, "java/lang/Object", include_self=True)) == [
        "java/lang/Object"]
    assert names(native_iter_supertypes(small, "q/C")) == ["p/A", "p/B", "p/I", "java/lang/Object"]
    # From q, the package-private m of p/A and p/B is out of reach; the interface's is not.
    found = native_find_overridden_methods(small, "q/C", "m", "()V", 0x0001)
    assert found == [{"owner": "p/I", "name": "m", "descriptor": "()V", "access_flags": 0x0401}]
    assert names_of(native_find_overridden_methods(small, "p/A", "m", "()V", 0)) == ["p/B", "p/I"]
    # The final f of p/A is skipped, the public one of p/B is not; flags outside the method
    # mask are accepted.
    assert native_find_overridden_methods(small, "q/C", "f", "()V", 0x8001) == [
        {"owner": "p/B", "name": "f", "descriptor": "()V", "access_flags": 1}]
    assert native_is_subtype(small, "nowhere/Z", "nowhere/Z")
    assert native_common_superclass(small, "nowhere/Z", "nowhere/Z") == "nowhere/Z"
    assert native_common_superclass(small, "[I", "nowhere/Z") == "java/lang/Object"
    assert native_common_superclass(small, "q/C", "p/A") == "p/A"
    for call in [lambda: native_find_overridden_methods(small, "nowhere/Z", "<init>", "()V", 1),
                 lambda: native_find_overridden_methods(small, "nowhere/Z", "m", "()V", 0x0002),
                 lambda: native_find_overridden_methods(small, "nowhere/Z", "m", "()V", 0x0008)]:
        assert call() == []


def names_of(found):
    return [m["owner"] for m in found]


# Longer than any cut a message detail may get elsewhere: analysis texts come whole.
LONG_NAME = "nowhere/" + "Z" * 20_000

# (call, exception, exact text or None for a prefix check)
ERRORS = [
    (lambda r: native_iter_supertypes(r, "nowhere/Z"), RuntimeError, "unresolved class nowhere/Z"),
    (lambda r: native_iter_supertypes(r, LONG_NAME), RuntimeError, "unresolved class " + LONG_NAME),
    (lambda r: native_iter_supertypes(r, "nowhere/Z", include_self=True), RuntimeError,
     "unresolved class nowhere/Z"),
    (lambda r: native_iter_superclasses(r, "p/G"), RuntimeError, "unresolved class p/Missing"),
    (lambda r: native_is_subtype(r, "p/G", "p/H"), RuntimeError, "unresolved class p/Missing"),
    (lambda r: native_common_superclass(r, "p/G", "p/A"), RuntimeError,
     "unresolved class p/Missing"),
    (lambda r: native_iter_supertypes(r, "p/A", include_self=1), TypeError,
     "argument 'include_self': 'int' object is not an instance of 'bool'"),
    (lambda r: native_iter_supertypes(r, "p/A", True), TypeError,
     "native_iter_supertypes() takes 2 positional arguments but 3 were given"),
    (lambda r: native_is_subtype(None, "a", "a"), TypeError,
     "argument 'resolver': 'None' is not an instance of 'MappingClassResolver'"),
    (lambda r: native_common_superclass(r, "a", 5), TypeError,
     "argument 'right': 'int' object is not an instance of 'str'"),
    (lambda r: native_find_overridden_methods(r, "p/A", "m", "()V", 65536), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda r: native_find_overridden_methods(r, "p/A", "m", "()V", "1"), TypeError, None),
    (lambda r: native_resolved_classfile(bytearray(b"\xca\xfe\xba\xbe")), TypeError,
     "argument 'data': 'bytearray' object is not an instance of 'bytes'"),
    (lambda r: native_resolved_classfile(b"\xca\xfe\xba\xbe"), MalformedClassException, None),
    (lambda r: native_resolved_classmodel(r), TypeError,
     "argument 'model': 'MappingClassResolver' object is not an instance of 'ClassModel'"),
]


@pytest.mark.parametrize("call,error,text", ERRORS)
def test_errors(small, call, error, text):
    with pytest.raises(error) as raised:
        call(small)
    if text is not None:
        assert str(raised.value) == text
    elif error is TypeError:
        assert str(raised.value).startswith("argument 'access_flags': ")


def test_a_superclass_cycle_names_the_classes(small):
    with pytest.raises(RuntimeError) as raised:
        native_iter_superclasses(small, "p/X")
    assert str(raised.value) in ['hierarchy cycle detected: ["p/Y", "p/X"]',
                                 'hierarchy cycle detected: ["p/X", "p/Y"]']
    # The walk of all supertypes still ends, listing the start class once.
    assert names(native_iter_supertypes(small, "p/X")) == ["p/Y", "p/X"]


def test_resolved_class_of_bytes_and_of_a_model_agree(fixture_class):
    data = fixture_class("basic/fixtures/Hello")
    from_file = native_resolved_classfile(data)
    assert list(from_file) == ["name", "super_name", "interfaces", "access_flags", "methods"]
    assert from_file["name"] == "fixtures/Hello" and from_file["super_name"] == "java/lang/Object"
    assert native_resolved_classmodel(ClassModel.from_bytes(data)) == from_file


def test_resolved_classfile_reports_a_bad_this_class():
    pool = Pool()
    text = pool.utf8("p/A")
    with pytest.raises(MalformedClassException) as raised:
        native_resolved_classfile(class_file(pool, 0x0021, text, 0))
    assert str(raised.value) == (
        f"invalid symbolic model: constant-pool entry {text} is not Class at byte offset 0")
