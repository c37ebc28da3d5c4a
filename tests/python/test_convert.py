"""Raw attributes converted into objects of the pure-Python layer (quorvane.classfile.attributes):
arguments and their order, construction order, failures, and record components."""

import builtins
import dataclasses
import gc
import re
import subprocess
import sys

import pytest

from quorvane._native import ClassReader
from quorvane.classfile import attributes as layer
from quorvane.classfile import constants

from classbytes import Pool, attribute, class_file, u2

ATTRIBUTES_MODULE = "quorvane.classfile.attributes"
CONSTANTS_MODULE = "quorvane.classfile.constants"

# --- walking a class --------------------------------------------------------------------------


def class_info(data):
    return ClassReader(data).class_info


def utf8(cf, index):
    return cf.constant_pool[index].str_bytes.decode("utf-8", "surrogatepass")


def walk(attributes):
    """Every attribute of a list, Code attributes' own lists and record components' included."""
    for a in attributes:
        yield a
        if type(a).__name__ == "CodeAttr":
            yield from walk(a.attributes)
        elif isinstance(a, layer.RecordAttr):
            for component in a.components:
                yield from walk(component.attributes)


def every_attribute(cf):
    yield from walk(cf.attributes)
    for m in cf.fields + cf.methods:
        yield from walk(m.attributes)


def method(cf, name):
    return next(m for m in cf.methods if utf8(cf, m.name_index) == name)


def code_attributes(cf, name):
    (code,) = [a for a in method(cf, name).attributes if type(a).__name__ == "CodeAttr"]
    return code.attributes


def only(items, cls):
    (item,) = [i for i in items if isinstance(i, cls)]
    return item


# --- every class converts, consistently with the pool ------------------------------------------

COUNT = re.compile(r"count|^num_|^number_of|_length$")
FRAME_TYPES = {
    layer.SameFrameInfo: range(0, 64),
    layer.SameLocals1StackItemFrameInfo: range(64, 128),
    layer.SameLocals1StackItemFrameExtendedInfo: range(247, 248),
    layer.ChopFrameInfo: range(248, 251),
    layer.SameFrameExtendedInfo: range(251, 252),
    layer.AppendFrameInfo: range(252, 255),
    layer.FullFrameInfo: range(255, 256),
}
VERIFICATION_TYPES = [
    layer.TopVariableInfo, layer.IntegerVariableInfo, layer.FloatVariableInfo,
    layer.DoubleVariableInfo, layer.LongVariableInfo, layer.NullVariableInfo,
    layer.UninitializedThisVariableInfo, layer.ObjectVariableInfo, layer.UninitializedVariableInfo,
]


def check_record(record):
    """Counts equal their lists, ints are unsigned, frames and verification types have the class
    of their frame type and tag; recursively."""
    if isinstance(record, list):
        for item in record:
            check_record(item)
        return
    if not dataclasses.is_dataclass(record):
        return
    fields = [(f.name, getattr(record, f.name)) for f in dataclasses.fields(record)]
    for (name, value), (_, following) in zip(fields, fields[1:] + [(None, None)]):
        if isinstance(value, int):
            assert 0 <= value < 2**32, (record, name)
        if name != "attribute_length" and COUNT.search(name) and isinstance(following, list):
            assert value == len(following), (record, name)
        check_record(value)
    if type(record) in FRAME_TYPES:
        assert record.frame_type in FRAME_TYPES[type(record)], record
    if type(record) in VERIFICATION_TYPES:
        assert record.tag == constants.VerificationType(VERIFICATION_TYPES.index(type(record)))


def check_class(data):
    cf = class_info(data)
    for a in every_attribute(cf):
        if type(a).__module__ == ATTRIBUTES_MODULE and not isinstance(a, layer.UnimplementedAttr):
            assert utf8(cf, a.attribute_name_index) + "Attr" == type(a).__name__
            check_record(a)


def test_every_attribute_of_java_base_converts(java_base_classes):
    for name, data in java_base_classes.items():
        try:
            check_class(data)
        except Exception as error:
            raise AssertionError(name) from error


def test_every_attribute_of_the_fixtures_converts(fixture_dir):
    paths = sorted(fixture_dir.rglob("*.class"))
    assert len(paths) >= 10
    for path in paths:
        try:
            check_class(path.read_bytes())
        except Exception as error:
            raise AssertionError(path.name) from error


# --- spot checks against javap -v --------------------------------------------------------------


@pytest.fixture(scope="module")
def javap(java_home, fixture_dir):
    def run(name):
        path = fixture_dir / f"{name}.class"
        out = subprocess.run([str(java_home / "bin" / "javap"), "-v", "-p", str(path)],
                             check=True, capture_output=True, text=True).stdout
        return [line.split("//")[0].strip() for line in out.splitlines()]

    return run


def render_value(v):
    """An element value in javap's compact form."""
    value = v.value
    if v.tag == "e":
        return f"e#{value.type_name_index}.#{value.const_name_index}"
    if v.tag == "c":
        return f"c#{value.class_info_index}"
    if v.tag == "@":
        return "@" + render_annotation(value)
    if v.tag == "[":
        assert value.num_values == len(value.values)
        return "[" + ",".join(render_value(e) for e in value.values) + "]"
    return f"{v.tag}#{value.const_value_index}"


def render_annotation(a):
    assert a.num_element_value_pairs == len(a.element_value_pairs)
    pairs = ",".join(f"#{p.element_name_index}={render_value(p.element_value)}"
                     for p in a.element_value_pairs)
    return f"#{a.type_index}({pairs})"


def test_record_components_match_javap(fixture_class, javap):
    cf = class_info(fixture_class("convert/fixtures/Point"))
    record = only(cf.attributes, layer.RecordAttr)
    expected = []
    for component in record.components:
        assert component.attributes_count == len(component.attributes)
        expected.append(f"descriptor: {utf8(cf, component.descriptor_index)}")
        for a in component.attributes:
            if isinstance(a, layer.SignatureAttr):  # the layer's class, not the module's
                expected.append(f"Signature: #{a.signature_index}")
            else:
                expected.append("RuntimeVisibleAnnotations:")
                expected += [f"{i}: {render_annotation(x)}" for i, x in enumerate(a.annotations)]
    lines = javap("convert/fixtures/Point")
    shown = lines[lines.index("Record:"):lines.index("BootstrapMethods:")]
    assert [utf8(cf, c.name_index) for c in record.components] == ["x", "ys"]
    assert [line for line in shown if line in expected] == expected


def test_module_matches_javap(fixture_class, javap):
    cf = class_info(fixture_class("modinfo/module-info"))
    (m,) = [a for a in cf.attributes if isinstance(a, layer.ModuleAttr)]
    rendered = [f"#{m.module_name_index},{m.module_flags:x}", f"#{m.module_version_index}",
                str(m.requires_count)]
    for r in m.requires:
        rendered += [f"#{r.requires_index},{r.requires_flag:x}", f"#{r.requires_version_index}"]
    rendered.append(str(m.exports_count))
    for e in m.exports:
        rendered.append(f"#{e.exports_index},{e.exports_flags:x}")
        rendered += [f"#{t}" for t in e.exports_to_index]
    rendered.append(str(m.opens_count))
    for o in m.opens:
        rendered += [f"#{o.opens_index},{o.opens_flags:x}"] + [f"#{t}" for t in o.opens_to_index]
    rendered += [str(m.uses_count)] + [f"#{u}" for u in m.uses_index]
    rendered.append(str(m.provides_count))
    for p in m.provides:
        rendered += [f"#{p.provides_index}"] + [f"#{w}" for w in p.provides_with_index]

    lines = javap("modinfo/module-info")
    assert lines[lines.index("Module:") + 1:][:len(rendered)] == rendered
    assert type(m.module_flags) is constants.ModuleAccessFlag
    assert [type(r.requires_flag) for r in m.requires] == [constants.ModuleRequiresAccessFlag] * 4
    assert m.uses_count == len(m.uses_index) == 1


def test_annotations_match_javap(fixture_class, javap):
    cf = class_info(fixture_class("convert/fixtures/Annotated"))
    lines = javap("convert/fixtures/Annotated")

    visible = only(cf.attributes, layer.RuntimeVisibleAnnotationsAttr)
    assert f"0: {render_annotation(visible.annotations[0])}" in lines
    assert [p.element_value.tag for p in visible.annotations[0].element_value_pairs] == [
        "s", "[", "e", "@", "c"]

    params = only(method(cf, "params").attributes, layer.RuntimeVisibleParameterAnnotationsAttr)
    rendered = []
    for i, p in enumerate(params.parameter_annotations):
        assert p.num_annotations == len(p.annotations)
        rendered.append(f"parameter {i}:")
        rendered += [f"{j}: {render_annotation(a)}" for j, a in enumerate(p.annotations)]
    start = lines.index("RuntimeVisibleParameterAnnotations:") + 1
    assert [line for line in lines[start:] if re.match(r"parameter \d|\d+: #", line)][
        :len(rendered)] == rendered
    assert params.num_parameters == 3

    # Type annotations: the annotation part as javap shows it, and the target and path.
    targets = {
        "field": (cf.fields[0].attributes, 0x13, layer.EmptyTargetInfo(), [(3, 0)]),
        "throws": (method(cf, "params").attributes, 0x17, layer.ThrowsTargetInfo(0), []),
        "bound": (cf.attributes, 0x11, layer.TypeParameterBoundTargetInfo(0, 0), []),
    }
    for attrs, target_type, target, path in targets.values():
        (a,) = only(attrs, layer.RuntimeVisibleTypeAnnotationsAttr).annotations
        assert any(line.startswith(f"0: {render_annotation(a)}:") for line in lines)
        assert (a.target_type, a.target_info) == (constants.TargetType(target_type), target)
        assert type(a.target_type) is constants.TargetType
        assert a.target_path.path_length == len(path)
        assert [(p.type_path_kind, p.type_argument_index) for p in a.target_path.path] == path
        assert all(type(p.type_path_kind) is constants.TypePathKind for p in a.target_path.path)


def test_annotation_defaults_match_javap(fixture_class, javap):
    cf = class_info(fixture_class("convert/fixtures/Everything"))
    defaults = [only(m.attributes, layer.AnnotationDefaultAttr).default_value for m in cf.methods]
    lines = javap("convert/fixtures/Everything")
    shown = [line for line in lines if line.startswith("default_value:")]
    assert shown == [f"default_value: {render_value(v)}" for v in defaults]
    assert [v.tag for v in defaults] == list("BCDFIJSZsec@[")
    assert defaults[-1].value == layer.ArrayValueInfo(0, [])


def render_type(cf, t):
    if isinstance(t, layer.ObjectVariableInfo):
        return "class " + utf8(cf, cf.constant_pool[t.cpool_index].name_index)
    if isinstance(t, layer.UninitializedVariableInfo):
        return f"uninitialized {t.offset}"
    return ["top", "int", "float", "double", "long", "null"][t.tag]


def render_frame(cf, f):
    lines = [f"frame_type = {f.frame_type}"]
    if hasattr(f, "offset_delta"):
        lines.append(f"offset_delta = {f.offset_delta}")
    for name in ("locals", "stack"):
        types = getattr(f, name, None)
        if types is not None:
            types = types if isinstance(types, list) else [types]
            lines.append(f"{name} = [ {', '.join(render_type(cf, t) for t in types)} ]")
    return lines


def javap_rows(lines, heading):
    """The rows of every table under `heading`, split into words."""
    rows = []
    for i, line in enumerate(lines):
        if line == heading:
            for row in lines[i + 2:]:  # past the column titles
                if not re.fullmatch(r"\d+\s+\d+\s+\d+\s+\S+\s+\S+", row):
                    break
                rows.append(row.split())
    return rows


def test_code_attributes_match_javap(fixture_class, javap):
    cf = class_info(fixture_class("convert/fixtures/Frames"))
    lines = [re.sub(r"\s*/\*.*\*/", "", line) for line in javap("convert/fixtures/Frames")]
    frames, line_numbers, variables = [], [], []
    for m in cf.methods:
        for a in code_attributes(cf, utf8(cf, m.name_index)):
            if isinstance(a, layer.StackMapTableAttr):
                frames += [line for f in a.entries for line in render_frame(cf, f)]
            elif isinstance(a, layer.LineNumberTableAttr):
                line_numbers += [f"line {e.line_number}: {e.start_pc}" for e in a.line_number_table]
            elif isinstance(a, layer.LocalVariableTableAttr):
                variables += [[str(e.start_pc), str(e.length), str(e.index), utf8(cf, e.name_index),
                               utf8(cf, e.descriptor_index)] for e in a.local_variable_table]
    assert frames == [line for line in lines
                      if re.match(r"(frame_type|offset_delta|locals|stack) = ", line)]
    assert line_numbers == [line for line in lines if re.fullmatch(r"line \d+: \d+", line)]
    assert variables == javap_rows(lines, "LocalVariableTable:")
    kinds = {type(f) for m in ("full", "loop") for a in code_attributes(cf, m)
             if isinstance(a, layer.StackMapTableAttr) for f in a.entries}
    assert kinds == {layer.SameLocals1StackItemFrameInfo, layer.FullFrameInfo,
                     layer.AppendFrameInfo, layer.ChopFrameInfo}


# --- construction order, failures ---------------------------------------------------------------


@pytest.fixture
def calls(monkeypatch):
    """Logs every construction of a layer class or enum member, and every import of the two
    layer modules, as the conversion makes them."""
    log = []

    def logged(name, original):
        def make(*args, **kwargs):
            log.append((name, args))
            return original(*args, **kwargs)

        return make

    for name, value in list(vars(layer).items()):
        if isinstance(value, type) and dataclasses.is_dataclass(value):
            monkeypatch.setattr(layer, name, logged(name, value))
    for name in ("NestedClassAccessFlag", "MethodParameterAccessFlag", "ModuleAccessFlag",
                 "ModuleRequiresAccessFlag", "ModuleExportsAccessFlag", "ModuleOpensAccessFlag",
                 "TargetType", "TypePathKind", "VerificationType"):
        monkeypatch.setattr(constants, name, logged(name, getattr(constants, name)))

    original_import = builtins.__import__

    def logged_import(name, *args, **kwargs):
        if name in (ATTRIBUTES_MODULE, CONSTANTS_MODULE):
            log.append(("+a" if name == ATTRIBUTES_MODULE else "+c", ()))
        return original_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", logged_import)
    return log


def segment(log, after, last):
    """The names logged after the call of `after` up to and including the call of `last`."""
    names = [name for name, _ in log]
    start = names.index(after) + 1
    return names[start:names.index(last, start) + 1]


def test_type_annotation_is_built_children_first(fixture_class, calls):
    cf = class_info(fixture_class("convert/fixtures/Annotated"))
    calls.clear()
    cf.fields[0].attributes
    # The field's type annotation: List<@TypeUse("arg") String>.
    assert segment(calls, "RuntimeVisibleAnnotationsAttr", "RuntimeVisibleTypeAnnotationsAttr") == [
        "+c", "TargetType", "+a", "EmptyTargetInfo",
        "+c", "TypePathKind", "+a", "PathInfo", "+a", "TypePathInfo",
        "+a", "ConstValueInfo", "+a", "ElementValueInfo", "+a", "ElementValuePairInfo",
        "+a", "TypeAnnotationInfo", "+a", "RuntimeVisibleTypeAnnotationsAttr",
    ]
    args = dict(calls)
    assert args["TargetType"] == (0x13,) and args["TypePathKind"] == (3,)
    assert args["ElementValueInfo"][0] == "s"


def test_full_frame_is_built_children_first(fixture_class, calls):
    cf = class_info(fixture_class("convert/fixtures/Frames"))
    calls.clear()
    code_attributes(cf, "full")
    vtype = ["+c", "VerificationType", "+a", "IntegerVariableInfo"]
    assert segment(calls, "LocalVariableTableAttr", "StackMapTableAttr") == (
        vtype + ["+a", "SameLocals1StackItemFrameInfo"]
        + vtype * 4 + ["+a", "FullFrameInfo", "+a", "StackMapTableAttr"]
    )
    (full,) = [args for name, args in calls if name == "FullFrameInfo"]
    assert full[:3] == (255, 0, 2) and full[4] == 2


class Refused(Exception):
    pass


@pytest.mark.parametrize(
    "fixture, attributes_of, cls, never",
    [
        ("convert/fixtures/Frames", lambda cf: code_attributes(cf, "loop"), "LineNumberInfo",
         "LineNumberTableAttr"),
        ("convert/fixtures/Annotated", lambda cf: cf.attributes, "ConstValueInfo",
         "RuntimeVisibleAnnotationsAttr"),
        ("convert/fixtures/Frames", lambda cf: code_attributes(cf, "full"), "IntegerVariableInfo",
         "FullFrameInfo"),
        ("modinfo/module-info", lambda cf: cf.attributes, "RequiresInfo", "ExportInfo"),
    ],
)
def test_third_call_failing_ends_the_conversion(fixture_class, calls, monkeypatch, fixture,
                                                attributes_of, cls, never):
    cf = class_info(fixture_class(fixture))
    error = Refused("third")
    made = []
    original = getattr(layer, cls)

    def third_fails(*args):
        made.append(args)
        if len(made) == 3:
            raise error
        return original(*args)

    monkeypatch.setattr(layer, cls, third_fails)
    calls.clear()
    with pytest.raises(Refused) as info:
        attributes_of(cf)
    assert info.value is error
    assert len(made) == 3  # nothing after the failure is converted
    assert never not in [name for name, _ in calls]


@pytest.mark.parametrize(
    "module, fixture, attributes_of, fails",
    [
        (CONSTANTS_MODULE, "modinfo/module-info", lambda cf: cf.attributes, True),
        (CONSTANTS_MODULE, "convert/fixtures/Frames", lambda cf: method(cf, "pick").attributes,
         True),
        (CONSTANTS_MODULE, "convert/fixtures/Annotated", lambda cf: cf.fields[0].attributes, True),
        (CONSTANTS_MODULE, "convert/fixtures/Annotated", lambda cf: code_attributes(cf, "<init>"),
         False),
        (ATTRIBUTES_MODULE, "convert/fixtures/Frames", lambda cf: method(cf, "pick").attributes,
         True),
        (ATTRIBUTES_MODULE, "convert/fixtures/Frames", lambda cf: cf.attributes, False),
    ],
)
def test_layer_module_that_cannot_be_imported(fixture_class, monkeypatch, module, fixture,
                                              attributes_of, fails):
    cf = class_info(fixture_class(fixture))
    monkeypatch.setitem(sys.modules, module, None)
    if fails:
        with pytest.raises(ImportError, match=re.escape(module)):
            attributes_of(cf)
    else:
        assert attributes_of(cf)


# --- record components nested attributes ------------------------------------------------------


def record_class(components, pool=None):
    """A class whose Record attribute holds `components`: (name, descriptor, [(attribute name,
    payload)]) each."""
    pool = pool or Pool()
    this, base = pool.cls("R"), pool.cls("java/lang/Record")
    payload = u2(len(components))
    for name, descriptor, nested in components:
        payload += u2(pool.utf8(name)) + u2(pool.utf8(descriptor)) + u2(len(nested))
        payload += b"".join(attribute(pool, n, p) for n, p in nested)
    record = attribute(pool, "Record", payload)
    return class_file(pool, 0x0031, this, base, attrs=[record], major=61)


def utf8_indexes(cf):
    return {e.str_bytes.decode(): e.index for e in cf.constant_pool
            if type(e).__name__ == "Utf8Info"}


def test_nested_record_attributes_become_layer_objects():
    cf = class_info(record_class([
        ("a", "I", [("Signature", u2(9)), ("Foo", b"\x01\x02"), ("Synthetic", b"")]),
        ("b", "J", []),
    ]))
    (record,) = cf.attributes
    index = utf8_indexes(cf)
    assert record.components[0].attributes == [
        layer.SignatureAttr(index["Signature"], 2, 9),
        layer.UnimplementedAttr(index["Foo"], 2, b"\x01\x02",
                                layer.AttributeInfoType.UNIMPLEMENTED),
        layer.SyntheticAttr(index["Synthetic"], 0),
    ]
    assert record.components[1] == layer.RecordComponentInfo(index["b"], index["J"], 0, [])
    assert record.components_count == 2


def test_refused_nested_record_attribute(calls):
    cf = class_info(record_class([
        ("a", "I", [("Synthetic", b"")]),
        ("b", "I", [("ConstantValue", u2(7))]),
        ("c", "I", [("Synthetic", b"")]),
    ]))
    calls.clear()
    with pytest.raises(OSError) as info:
        cf.attributes
    ni = utf8_indexes(cf)["ConstantValue"]
    assert type(info.value) is OSError
    assert info.value.args == (
        "Unsupported nested record attribute for native bridge: "
        f"ConstantValue(ConstantValueAttribute {{ attribute_name_index: Utf8Index({ni}),"
        " attribute_length: 2,"
        " constantvalue_index: CpIndex(7) })",
    )
    # The first component was made, the third never converted, the record never fetched.
    names = [name for name, _ in calls]
    assert names.count("RecordComponentInfo") == 1 and names.count("SyntheticAttr") == 1
    assert "RecordAttr" not in names


def code_payload(code=b"", attributes=()):
    return (u2(1) + u2(1) + len(code).to_bytes(4, "big") + code + u2(0) + u2(len(attributes))
            + b"".join(attributes))


@pytest.mark.parametrize("name_padding", ["", "a"])
def test_refused_nested_record_attribute_text_is_bounded(name_padding):
    # 60,000 nops, or a nested attribute with a long name of two-byte characters that the cut
    # falls inside (at one parity or the other): the whole text would run far past the bound.
    pool = Pool()
    long_name = name_padding + "\u00e9" * 20_000
    unknown = attribute(pool, long_name, b"")
    for code in (code_payload(bytes(60_000)), code_payload(attributes=[unknown])):
        cf = class_info(record_class([("a", "I", [("Code", code)])], pool))
        with pytest.raises(OSError) as info:
            cf.attributes
        (text,) = info.value.args
        prefix = "Unsupported nested record attribute for native bridge: "
        assert text.startswith(prefix + "Code(CodeAttribute {") and text.endswith("\u2026")
        detail = len(text.encode()) - len(prefix.encode()) - len("\u2026".encode())
        assert 16 * 1024 - 1 <= detail <= 16 * 1024


def test_unimplemented_member_missing_fails_only_records_with_unknown_attributes(monkeypatch):
    monkeypatch.setattr(layer, "AttributeInfoType", type("Empty", (), {}))
    with pytest.raises(AttributeError, match="UNIMPLEMENTED"):
        class_info(record_class([("a", "I", [("Foo", b"")])])).attributes
    assert class_info(record_class([("a", "I", [("Synthetic", b"")])])).attributes


def test_conversions_and_their_failures_leak_no_reference(fixture_dir, monkeypatch):
    classes = [class_info(p.read_bytes()) for p in sorted(fixture_dir.rglob("*.class"))]
    classes.append(class_info(record_class([("a", "I", [("Foo", b"\x01")])])))
    refused = class_info(record_class([("a", "I", [("Synthetic", b"")]),
                                       ("b", "I", [("ConstantValue", u2(7))])]))
    frames = class_info(next(fixture_dir.rglob("Frames.class")).read_bytes())
    made = [0]
    original = layer.IntegerVariableInfo

    def every_third_fails(*args):
        made[0] += 1
        if made[0] % 3 == 0:
            raise Refused
        return original(*args)

    def convert_all():
        for cf in classes:
            for _ in every_attribute(cf):
                pass
        with pytest.raises(OSError):
            refused.attributes
        with monkeypatch.context() as patch:
            patch.setattr(layer, "IntegerVariableInfo", every_third_fails)
            with pytest.raises(Refused):
                code_attributes(frames, "full")

    convert_all()  # warm-up: enum members and caches of the interpreter
    gc.collect()
    watched = [v for v in vars(layer).values() if isinstance(v, type)]
    watched += [*constants.VerificationType, *constants.TargetType, *constants.TypePathKind]
    watched.append(layer.AttributeInfoType.UNIMPLEMENTED)
    before = [sys.getrefcount(v) for v in watched]
    for _ in range(20):
        convert_all()
    gc.collect()
    assert [sys.getrefcount(v) for v in watched] == before
