"""The raw API's view of a javac-compiled class, compared with what `javap -v -p` shows."""

import pathlib
import re
import struct
import subprocess

import pytest

from quorvane import _native as native
from quorvane.classfile import InsnInfoType

SOURCE = pathlib.Path(__file__).resolve().parents[1] / "fixtures/java/rawapi/fixtures/Sample.java"
BRANCHES = {"goto", "goto_w", "jsr", "jsr_w", "ifnull", "ifnonnull"}
INSN = re.compile(r"^\s+(\d+): (\w+)\s*(.*?)\s*(?://.*)?$")
CASE = re.compile(r"^\s+(-?\d+|default): (-?\d+)$")


def parse_javap(text):
    """The facts the test compares: header, pool, and per member its descriptor, flags, code,
    exception table, throws, signature and constant value."""
    lines = text.splitlines()
    header = {}
    for key in ("minor version", "major version", "this_class", "super_class"):
        header[key] = int(re.search(rf"^  {key}: #?(\d+)", text, re.M).group(1))
    header["flags"] = int(re.search(r"^  flags: \((0x[0-9a-f]{4})\)", text, re.M).group(1), 16)
    counts = re.search(r"^  interfaces: (\d+), fields: (\d+), methods: (\d+), attributes: (\d+)",
                       text, re.M)
    header["counts"] = tuple(int(n) for n in counts.groups())
    header["source"] = re.search(r'^SourceFile: "(.*)"$', text, re.M).group(1)

    pool = {}
    for line in lines:
        m = re.match(r"^\s*#(\d+) = (\w+)\s+(.*)$", line)
        if m:
            kind, rest = m.group(2), m.group(3)
            pool[int(m.group(1))] = (kind, rest if kind == "Utf8" else rest.split("//")[0].strip())

    members, member, mode, switch = [], None, None, None
    for line in lines[lines.index("{") + 1:lines.index("}")]:
        stripped = line.strip()
        if re.match(r"^  \S", line):
            member = {"code": None, "throws": None, "signature": None, "constant": None}
            members.append(member)
            mode = None
        elif stripped.startswith("descriptor: "):
            member["descriptor"] = stripped[len("descriptor: "):]
        elif stripped.startswith("flags: ("):
            member["flags"] = int(stripped[len("flags: ("):][:6], 16)
        elif stripped == "Code:":
            member["code"] = {"insns": [], "handlers": []}
            mode = "code"
        elif stripped.startswith("stack="):
            stack, locals_, _ = (int(p.split("=")[1]) for p in stripped.split(", "))
            member["code"].update(stack=stack, locals=locals_)
        elif stripped == "Exception table:":
            mode = "handlers"
        elif stripped == "Exceptions:":
            mode = "throws"
        elif mode == "throws" and stripped.startswith("throws "):
            member["throws"] = [n.strip().replace(".", "/") for n in stripped[7:].split(",")]
        elif stripped.startswith("Signature: #"):
            member["signature"] = int(stripped.split("#")[1].split()[0])
        elif stripped.startswith("ConstantValue: "):
            member["constant"] = stripped[len("ConstantValue: "):].split(" ", 1)
        elif stripped.startswith("StackMapTable") or not stripped:
            mode = None
        elif mode == "code" and switch is not None:
            if stripped == "}":
                switch = None
            else:
                key, target = CASE.match(line).groups()
                switch.append((key, int(target)))
        elif mode == "code":
            offset, mnemonic, operands = INSN.match(line).groups()
            insn = {"offset": int(offset), "mnemonic": mnemonic, "operands": operands}
            if operands == "{":
                switch = insn["cases"] = []
            member["code"]["insns"].append(insn)
        elif mode == "handlers" and stripped[0].isdigit():
            start, end, handler, kind = stripped.split(None, 3)
            member["code"]["handlers"].append((int(start), int(end), int(handler), kind))
    return header, pool, members


@pytest.fixture(scope="module")
def sample(java_home, tmp_path_factory):
    out = tmp_path_factory.mktemp("rawapi")
    subprocess.run([str(java_home / "bin" / "javac"), "-g:source", "-d", str(out), str(SOURCE)],
                   check=True)
    path = out / "fixtures" / "Sample.class"
    javap = subprocess.run([str(java_home / "bin" / "javap"), "-v", "-p", str(path)],
                           check=True, capture_output=True, text=True).stdout
    return native.ClassReader.from_file(path).class_info, parse_javap(javap)


def utf8(cf, index):
    return cf.constant_pool[index].str_bytes.decode()


def class_name(cf, index):
    return utf8(cf, cf.constant_pool[index].name_index)


def test_header(sample):
    cf, (header, _, _) = sample
    assert (cf.minor_version, cf.major_version) == (header["minor version"], header["major version"])
    assert cf.access_flags == header["flags"]
    assert (cf.this_class, cf.super_class) == (header["this_class"], header["super_class"])
    assert (cf.interfaces_count, cf.fields_count, cf.methods_count, cf.attributes_count) == \
        header["counts"]
    (source,) = cf.attributes
    assert type(source) is native.SourceFileAttr
    assert utf8(cf, source.sourcefile_index) == header["source"]


def test_constant_pool(sample):
    cf, (_, pool, _) = sample
    entries = cf.constant_pool
    last = max(pool)
    assert len(entries) == last + (2 if pool[last][0] in ("Long", "Double") else 1)
    for index, entry in enumerate(entries):
        if index not in pool:
            assert entry is None
            assert index == 0 or pool[index - 1][0] in ("Long", "Double")
            continue
        kind, value = pool[index]
        assert type(entry).__name__ == kind + "Info" and entry.index == index
        refs = [int(n) for n in re.findall(r"#(\d+)", value)]
        if kind == "Utf8":
            assert entry.str_bytes.decode() == value and entry.length == len(value)
        elif kind == "Integer":
            assert entry.value_bytes == int(value) & 0xFFFFFFFF
        elif kind == "Float":
            assert struct.unpack(">f", struct.pack(">I", entry.value_bytes))[0] == float(value[:-1])
        elif kind == "Long":
            assert struct.unpack(">q", struct.pack(">II", entry.high_bytes, entry.low_bytes))[0] == \
                int(value[:-1])
        elif kind == "Double":
            assert struct.unpack(">d", struct.pack(">II", entry.high_bytes, entry.low_bytes))[0] == \
                float(value[:-1])
        elif kind == "Class":
            assert [entry.name_index] == refs
        elif kind == "String":
            assert [entry.string_index] == refs
        elif kind in ("Fieldref", "Methodref", "InterfaceMethodref"):
            assert [entry.class_index, entry.name_and_type_index] == refs
        elif kind == "NameAndType":
            assert [entry.name_index, entry.descriptor_index] == refs
        else:
            pytest.fail(f"the fixture has no {kind} entry")


def check_instruction(insn, want):
    assert insn.bytecode_offset == want["offset"]
    assert InsnInfoType(insn.type).name.lower() == want["mnemonic"]
    mnemonic, operands, offset = want["mnemonic"], want["operands"], want["offset"]
    numbers = [int(n) for n in re.findall(r"-?\d+", operands)]
    if operands.startswith("#"):
        assert insn.index == numbers[0]
        if mnemonic == "invokeinterface":
            assert (insn.count, insn.reserved) == (numbers[1], 0)
        elif mnemonic == "multianewarray":
            assert insn.dimensions == numbers[1]
    elif mnemonic in ("bipush", "sipush"):
        assert insn.value == numbers[0]
    elif mnemonic == "iinc":
        assert (insn.index, insn.value) == tuple(numbers)
    elif mnemonic.startswith("if") or mnemonic in BRANCHES:
        assert offset + insn.branch_offset == numbers[0]
    elif mnemonic == "newarray":
        assert insn.atype.name.lower() == operands
    elif mnemonic == "tableswitch":
        keys = [int(k) for k, _ in want["cases"][:-1]]
        assert (insn.low, insn.high) == (keys[0], keys[-1])
        assert [offset + o for o in insn.offsets] == [t for _, t in want["cases"][:-1]]
        assert offset + insn.default == want["cases"][-1][1]
    elif mnemonic == "lookupswitch":
        assert insn.npairs == len(want["cases"]) - 1
        assert [(p.match, offset + p.offset) for p in insn.pairs] == \
            [(int(k), t) for k, t in want["cases"][:-1]]
        assert offset + insn.default == want["cases"][-1][1]
    elif numbers:
        assert insn.index == numbers[0]
    else:
        assert insn.index is None and insn.value is None and insn.branch_offset is None


def test_members(sample):
    cf, (_, _, members) = sample
    assert len(members) == cf.fields_count + cf.methods_count
    for info, want in zip(cf.fields + cf.methods, members):
        assert utf8(cf, info.descriptor_index) == want["descriptor"]
        assert info.access_flags == want["flags"]
        attributes = {type(a).__name__: a for a in info.attributes}
        assert len(attributes) == info.attributes_count
        if want["constant"] is not None:
            kind, value = want["constant"]
            entry = cf.constant_pool[attributes.pop("ConstantValueAttr").constantvalue_index]
            kinds = {"int": "Integer", "long": "Long", "float": "Float", "double": "Double",
                     "String": "String"}
            assert type(entry).__name__ == kinds[kind] + "Info"
            if kind == "String":
                assert utf8(cf, entry.string_index) == value
            elif kind == "int":
                assert entry.value_bytes == int(value)
        if want["throws"] is not None:
            throws = attributes.pop("ExceptionsAttr")
            assert throws.number_of_exceptions == len(want["throws"])
            assert [class_name(cf, i) for i in throws.exception_index_table] == want["throws"]
        if want["signature"] is not None:
            assert attributes.pop("SignatureAttr").signature_index == want["signature"]
        if want["code"] is None:
            assert attributes == {}
            continue
        code, expected = attributes.pop("CodeAttr"), want["code"]
        assert attributes == {}
        assert (code.max_stack, code.max_locals) == (expected["stack"], expected["locals"])
        insns = code.code
        assert len(insns) == len(expected["insns"])
        for insn, want_insn in zip(insns, expected["insns"]):
            check_instruction(insn, want_insn)
        assert want_insn["mnemonic"].endswith("return")
        assert code.code_length == insns[-1].bytecode_offset + 1
        handlers = [(e.start_pc, e.end_pc, e.handler_pc,
                     "any" if e.catch_type == 0 else "Class " + class_name(cf, e.catch_type))
                    for e in code.exception_table]
        assert handlers == expected["handlers"]
        assert code.exception_table_length == len(handlers)
