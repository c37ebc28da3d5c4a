"""Python code items into engine items, through the probe: what each form becomes, the label
ids it keeps, every refusal with its text, and java.base's code lists read through the views,
converted back and lowered to the same bytes."""

import time
from collections import OrderedDict, defaultdict

import pytest

import _code_probe as p

NOT_AN_ITEM = "code items must be typed instruction objects or legacy dicts produced by CodeModel.instructions"
NOT_A_LABEL = "expected Label for code item label field"


def kinds(converted):
    return [name for name, _ in converted]


# ---------------------------------------------------------------------------------------------
# What each form becomes.

def test_mixed_forms_convert_in_order_and_keep_label_ids():
    target = p.Label.named("loop")
    converted = p.convert([
        target,
        p.ByteInsn(0x10, 5),
        p.BranchInsn(0xA7, target),
        {"type": "label", "label": target},
        {"type": "branch", "opcode": 0xA7, "target": target},
    ])
    assert kinds(converted) == ["Label", "Raw", "Branch", "Label", "Branch"]
    label, byte, branch, dict_label, dict_branch = (shown for _, shown in converted)
    assert label == target and label.name == "loop" and dict_label == target
    assert (byte.kind, byte.opcode, byte.value) == ("byte", 0x10, 5)
    assert branch.target == target and dict_branch.target == target
    assert branch.target.name == "loop"
    assert p.convert([]) == []


def labels(n):
    return [p.Label() for _ in range(n)]


A, B, C = labels(3)

# Each typed object and the legacy dict for the same item give the same engine item.
SAME_ITEM = [
    (p.RawInsn(0x60), {"type": "raw", "opcode": 0x60}, "Raw"),
    (p.ShortInsn(0x11, -300), {"type": "short", "opcode": 0x11, "value": -300}, "Raw"),
    (p.NewArrayInsn(10), {"type": "newarray", "atype": 10}, "Raw"),
    (p.FieldInsn(0xB2, "a/B", "f", "I"),
     {"type": "field", "opcode": 0xB2, "owner": "a/B", "name": "f", "descriptor": "I"}, "Field"),
    (p.MethodInsn(0xB8, "a/B", "m", "()V", True),
     {"type": "method", "opcode": 0xB8, "owner": "a/B", "name": "m", "descriptor": "()V",
      "is_interface": True}, "Method"),
    (p.InterfaceMethodInsn("a/I", "m", "()V"),
     {"type": "interface_method", "owner": "a/I", "name": "m", "descriptor": "()V"},
     "InterfaceMethod"),
    (p.TypeInsn(0xBB, "a/B"), {"type": "type", "opcode": 0xBB, "descriptor": "a/B"}, "Type"),
    (p.VarInsn(0x15, 300), {"type": "var", "opcode": 0x15, "slot": 300}, "Var"),
    (p.IIncInsn(300, -200), {"type": "iinc", "slot": 300, "value": -200}, "IInc"),
    (p.InvokeDynamicInsn(3, "run", "()V"),
     {"type": "invokedynamic", "bootstrap_method_attr_index": 3, "name": "run",
      "descriptor": "()V"}, "InvokeDynamic"),
    (p.MultiANewArrayInsn("[[I", 2),
     {"type": "multianewarray", "descriptor": "[[I", "dimensions": 2}, "MultiANewArray"),
    (p.TableSwitchInsn(A, 1, 2, [B, C]),
     {"type": "tableswitch", "targets": [B, C], "default_target": A, "low": 1, "high": 2},
     "TableSwitch"),
    (p.LookupSwitchInsn(A, [(2, B), (1, C), (2, A)]),
     {"type": "lookupswitch", "pairs": [(2, B), (1, C), (2, A)], "default_target": A},
     "LookupSwitch"),
    (p.LdcInsn.int(4294967295), {"type": "ldc", "value_type": "int", "value": 4294967295}, "Ldc"),
    (p.LdcInsn.float_bits(0x7FC00001),
     {"type": "ldc", "value_type": "float", "value": 0x7FC00001}, "Ldc"),
    (p.LdcInsn.long(2**64 - 1), {"type": "ldc", "value_type": "long", "value": 2**64 - 1}, "Ldc"),
    (p.LdcInsn.double_bits(2**63), {"type": "ldc", "value_type": "double", "value": 2**63}, "Ldc"),
    (p.LdcInsn.string(""), {"type": "ldc", "value_type": "string", "value": ""}, "Ldc"),
    (p.LdcInsn.class_value("[I"), {"type": "ldc", "value_type": "class", "value": "[I"}, "Ldc"),
    (p.LdcInsn.method_type("()V"),
     {"type": "ldc", "value_type": "method_type", "value": "()V"}, "Ldc"),
    (p.LdcInsn.method_handle(6, "a/B", "m", "()V", False),
     {"type": "ldc", "value_type": "method_handle", "reference_kind": 6, "owner": "a/B",
      "name": "m", "descriptor": "()V", "is_interface": False}, "Ldc"),
    (p.LdcInsn.dynamic(1, "c", "I"),
     {"type": "ldc", "value_type": "dynamic", "bootstrap_method_attr_index": 1, "name": "c",
      "descriptor": "I", "comment": "extra keys are ignored"}, "Ldc"),
]


def attributes_of(obj):
    """The object's attributes as plain values, labels by identity (equality), nested values
    by their own attributes."""
    out = {}
    for name in dir(obj):
        if name.startswith("_") or callable(getattr(type(obj), name, None)) and name != "value":
            continue
        value = getattr(obj, name)
        if type(value).__name__ in ("MethodHandleValue", "DynamicValue"):
            value = attributes_of(value)
        out[name] = value
    return out


@pytest.mark.parametrize("typed, legacy, variant", SAME_ITEM, ids=[v[1]["type"] + "-" + str(i) for i, v in enumerate(SAME_ITEM)])
def test_typed_object_and_legacy_dict_give_the_same_item(typed, legacy, variant):
    (kind_a, a), (kind_b, b) = p.convert([typed, legacy])
    assert kind_a == kind_b == variant
    assert type(a) is type(b) and type(a) is type(typed)
    assert attributes_of(a) == attributes_of(b) == attributes_of(typed)


def test_raw_insn_carries_no_operand_and_subclassed_dicts_are_dicts():
    [(kind, shown)] = p.convert([p.RawInsn(0x10)])  # bipush's opcode, but no operand
    assert kind == "Raw" and type(shown).__name__ == "RawInsn" and shown.opcode == 0x10
    ordered = OrderedDict(type="var", opcode=0x19, slot=2)
    assert p.convert([ordered])[0][1].slot == 2


# ---------------------------------------------------------------------------------------------
# Refusals: (items, exception, text as a regular expression).

L = p.Label()
FAILURES = [
    ([5], ValueError, NOT_AN_ITEM),
    (["iload"], ValueError, NOT_AN_ITEM),
    ([None], ValueError, NOT_AN_ITEM),
    ([[]], ValueError, NOT_AN_ITEM),
    ([()], ValueError, NOT_AN_ITEM),
    ([L, p.RawInsn(0), p.LineNumberEntry(L, 1)], ValueError, NOT_AN_ITEM),
    ([p.VarInsn(0x15, 1), 7], ValueError, NOT_AN_ITEM),
    ([{}], ValueError, 'code item missing required key "type"'),
    ([defaultdict(int)], ValueError, 'code item missing required key "type"'),
    ([{"type": "Label"}], ValueError, 'unsupported code item type "Label"'),
    ([{"type": 'a"\n'}], ValueError, r'unsupported code item type "a\\"\\n"'),
    ([{"type": 3}], TypeError, "'int' object is not an instance of 'str'"),
    ([{"type": "field"}], ValueError, 'code item missing required key "opcode"'),
    ([{"type": "field", "opcode": 0xB2, "name": "f"}], ValueError,
     'code item missing required key "owner"'),
    ([{"type": "label", "label": "L"}], ValueError, NOT_A_LABEL),
    ([{"type": "branch", "opcode": 0xA7, "target": None}], ValueError, NOT_A_LABEL),
    ([{"type": "ldc", "value_type": "Int", "value": 1}], ValueError,
     'unsupported ldc value_type "Int"'),
    ([{"type": "ldc", "value_type": "int", "value": -1}], OverflowError,
     "out of range integral type conversion attempted"),
    ([{"type": "ldc", "value_type": "long", "value": -1}], OverflowError, "negative"),
    ([{"type": "ldc", "value_type": "float", "value": 1.0}], TypeError, "float"),
    ([{"type": "method", "opcode": 0xB6, "owner": "a", "name": "m", "descriptor": "()V",
       "is_interface": 1}], TypeError, "'int' object is not an instance of 'bool'"),
    ([{"type": "newarray", "atype": 3}], ValueError,
     "^invalid newarray atype: invalid array type tag 3$"),
    ([{"type": "newarray", "atype": 12}], ValueError, "invalid array type tag 12$"),
    ([{"type": "newarray", "atype": 256}], OverflowError,
     "out of range integral type conversion attempted"),
    ([{"type": "byte", "opcode": 0x10, "value": 128}], OverflowError, "out of range"),
    ([{"type": "var", "opcode": 0x15, "slot": 65536}], OverflowError, "out of range"),
    ([{"type": "tableswitch", "targets": (L,)}], ValueError, "^tableswitch targets must be a list$"),
    ([{"type": "tableswitch", "targets": [L, None]}], ValueError, NOT_A_LABEL),
    ([{"type": "tableswitch", "targets": [L], "low": 0, "high": 0}], ValueError,
     'code item missing required key "default_target"'),
    ([{"type": "lookupswitch", "pairs": (), "default_target": L}], ValueError,
     "^lookupswitch pairs must be a list$"),
    ([{"type": "lookupswitch", "pairs": [[1, L]], "default_target": L}], TypeError,
     "'list' object is not an instance of 'tuple'"),
    ([{"type": "lookupswitch", "pairs": [(1, L, 2)], "default_target": L}], ValueError,
     "^expected tuple of length 2, but got tuple of length 3$"),
    ([{"type": "lookupswitch", "pairs": [(2147483648, L)], "default_target": L}], OverflowError,
     "out of range"),
    ([{"type": "lookupswitch", "pairs": [(1, "L")], "default_target": L}], ValueError, NOT_A_LABEL),
]


@pytest.mark.parametrize("items, error, text", FAILURES, ids=[str(i) for i in range(len(FAILURES))])
def test_malformed_items_are_refused_with_their_text(items, error, text):
    with pytest.raises(error, match=text):
        p.convert(items)


def test_switch_lists_keep_order_and_duplicates():
    pairs = [(2, A), (1, B), (1, C)]
    [(_, shown)] = p.convert([{"type": "lookupswitch", "pairs": pairs, "default_target": A}])
    assert [k for k, _ in shown.pairs] == [2, 1, 1]
    assert [t for _, t in shown.pairs] == [A, B, C]
    [(_, table)] = p.convert([{"type": "tableswitch", "targets": [], "default_target": A,
                               "low": 5, "high": 3}])
    assert (table.low, table.high, table.targets) == (5, 3, [])


def switch_dicts(h):
    """A code list (made by `h`, see tests/conftest.py) holding both switches in dict form
    with their lists made by `h` too, converted; fresh labels, so that the lists hold the
    last references to their items."""
    converted = p.convert(h.seq([
        {"type": "tableswitch", "targets": h.seq([p.Label.named("a"), p.Label.named("b")]),
         "default_target": p.Label.named("d"), "low": 0, "high": 1},
        {"type": "lookupswitch", "default_target": p.Label.named("d"),
         "pairs": h.seq([(h.int(7), p.Label.named("a")), (h.int(-1), p.Label.named("b"))])},
        {"type": "raw", "opcode": h.int(0x60)},
        p.RawInsn(0x61),
    ]))
    return [(variant, shown.kind, [t.name for t in getattr(shown, "targets", [])],
             [(k, t.name) for k, t in getattr(shown, "pairs", [])])
            for variant, shown in converted]


def test_code_lists_and_switch_dicts_take_what_iteration_yields(hostile):
    hostile.check(switch_dicts)


# ---------------------------------------------------------------------------------------------
# Round trips through a class model.

def code_lists(model):
    """Every method's code list through the views (None for a method without code), and the
    number of items read."""
    lists, count = [], 0
    for method in model.methods:
        code = method.code
        if code is None:
            lists.append(None)
            continue
        items = code.instructions.to_list()
        count += len(items)
        lists.append(items)
    return lists, count


def test_every_java_base_code_list_converts_back_to_equal_items_and_the_same_bytes(
    java_base_classes,
):
    items_read = 0
    seconds = 0.0
    for name, data in java_base_classes.items():
        model = p.ClassModel.from_bytes(data)
        before = model.to_bytes()
        start = time.perf_counter()
        lists, count = code_lists(model)
        seconds += time.perf_counter() - start
        items_read += count
        assert p.replace_code(model, lists) == [], name
        assert model.to_bytes() == before, name
    assert items_read > 1_000_000
    print(f"\nread {items_read} code items of java.base through the views: "
          f"{seconds * 1e6 / items_read:.3f} µs per item")


@pytest.mark.parametrize("item", [
    p.LdcInsn.string("a\ud800b\udc00"),
    {"type": "ldc", "value_type": "string", "value": "a\ud800b\udc00"},
])
def test_a_string_constant_holding_lone_surrogates_lowers_to_their_modified_utf8(
    java_base_classes, item,
):
    model = p.ClassModel.from_bytes(java_base_classes["java/lang/Object.class"])
    index = [m.name for m in model.methods].index("<init>")
    items = model.methods[index].code.instructions.to_list()
    first = next(k for k, i in enumerate(items) if i.kind != "label")
    items[first:first] = [item, p.RawInsn(0x57)]  # ldc, pop
    lists = [None] * len(model.methods)
    lists[index] = items
    assert p.replace_code(model, lists) == [index]
    lowered = p.ClassReader(model.to_bytes()).class_info
    pool = lowered.constant_pool
    strings = [pool[e.string_index].str_bytes for e in pool if type(e).__name__ == "StringInfo"]
    assert b"a\xed\xa0\x80b\xed\xb0\x80" in strings
    back = p.ClassModel.from_bytes(model.to_bytes()).methods[index].code.instructions[first]
    assert back.value == "a\ud800b\udc00"


def test_debug_entries_and_handlers_name_labels_placed_in_the_code(java_base_classes):
    """Labels read from the entry views are the Label items of the same code (ids kept)."""
    checked = 0
    for name in ("java/lang/String.class", "java/util/HashMap.class",
                 "java/util/concurrent/ConcurrentHashMap.class"):
        model = p.ClassModel.from_bytes(java_base_classes[name])
        for method in model.methods:
            code = method.code
            if code is None:
                continue
            placed = [i for i in code.instructions if i.kind == "label"]
            for h in code.exception_handlers:
                assert h.start in placed and h.end in placed and h.handler in placed
                checked += 1
            for e in code.line_numbers:
                assert e.label in placed
            for e in list(code.local_variables) + list(code.local_variable_types):
                assert e.start in placed and e.end in placed
                checked += 1
    assert checked > 100


def test_a_raw_instruction_without_its_operands_is_refused_when_lowered(java_base_classes):
    """set_raw_code keeps iload 5 as a raw instruction, which the view shows by its opcode
    alone; converted back, it must not be lowered into a truncated iload."""
    model = p.ClassModel.from_bytes(java_base_classes["java/lang/Object.class"])
    method = next(m for m in model.methods if m.code is not None)
    index = [m.name for m in model.methods].index(method.name)
    method.set_raw_code(2, 6, bytes([0x15, 0x05, 0x57, 0xB1]))  # iload 5, pop, return
    items = method.code.instructions.to_list()
    assert [type(i).__name__ for i in items] == ["RawInsn", "RawInsn", "RawInsn"]
    assert items[0].opcode == 0x15
    # Written as read, the raw instruction keeps its operand.
    assert p.ClassModel.from_bytes(model.to_bytes()) is not None
    lists = [None] * len(model.methods)
    lists[index] = items
    assert p.replace_code(model, lists) == [index]  # the operand is gone
    with pytest.raises(Exception) as raised:
        model.to_bytes()
    assert type(raised.value).__name__ == "MalformedClassException"
    assert str(raised.value) == "invalid opcode 0x15 at byte offset 0"
