"""CodeModel handles and their code list views: what they show, the holder checks in order,
and the matcher searches."""

import time

import pytest

from quorvane._native import (
    ByteInsn,
    ClassModel,
    CodeListView,
    ExceptionHandler,
    InsnMatcher,
    Label,
    LineNumberEntry,
    LocalVariableEntry,
    MethodModel,
    NewArrayInsn,
    RawInsn,
    ShortInsn,
    TableSwitchInsn,
)

LISTS = ["instructions", "exception_handlers", "line_numbers", "local_variables", "local_variable_types"]
STALE_CODE_REF = "^code ref is stale after structural mutation$"
STALE_CODE_VIEW = "^code view is stale after structural mutation$"
NO_CODE = "^method has no code$"


def method_named(model, name):
    return next(m for m in model.methods if m.name == name)


@pytest.fixture
def switches(fixture_class):
    return ClassModel.from_bytes(fixture_class("code/17/fixtures/Switches"))


@pytest.fixture
def handlers(fixture_class):
    return ClassModel.from_bytes(fixture_class("code/17/fixtures/Handlers"))


def test_raw_code_reads_back_by_shape():
    method = MethodModel("m", "()V", 0)
    code_bytes = bytes([0x10, 0x07, 0x11, 0xFE, 0xD4, 0xBC, 0x0A, 0x15, 0x05,
                        0xC4, 0x84, 0x01, 0x00, 0x00, 0x02])
    method.set_raw_code(2, 1, code_bytes)
    code = method.code
    items = code.instructions.to_list()
    assert [type(i) for i in items] == [ByteInsn, ShortInsn, NewArrayInsn, RawInsn, RawInsn]
    assert (items[0].opcode, items[0].value, items[1].opcode, items[1].value) == (0x10, 7, 0x11, -300)
    assert (items[2].atype, items[3].opcode, items[4].opcode) == (10, 0x15, 0xC4)
    assert (code.max_stack, code.max_locals, code.debug_info_state) == (2, 1, "fresh")
    assert code.nested_attribute_layout == [] and len(code.attributes) == 0
    assert [len(getattr(code, name)) for name in LISTS] == [5, 0, 0, 0, 0]


def test_lifted_code_shows_labels_switches_and_entries(switches):
    code = method_named(switches, "table").code
    items = code.instructions.to_list()
    labels = [i for i in items if isinstance(i, Label)]
    [switch] = [i for i in items if isinstance(i, TableSwitchInsn)]
    assert (switch.low, switch.high) == (1, 4)
    assert all(t in labels for t in switch.targets) and switch.default_target in labels
    # Two reads of a label item are equal; two reads of an instruction are not.
    first = items.index(labels[0])
    assert code.instructions[first] == code.instructions[first]
    assert code.instructions[first + 1] != code.instructions[first + 1]
    lines = code.line_numbers.to_list()
    assert lines and all(isinstance(e, LineNumberEntry) and e.label in labels for e in lines)
    assert all(isinstance(e, LocalVariableEntry) for e in code.local_variables)
    assert code.nested_attribute_layout[0] == "line_numbers"
    assert "stack_map_table" in code.nested_attribute_layout


def test_exception_handlers(handlers):
    code = method_named(handlers, "tryCatchFinally").code
    table = code.exception_handlers.to_list()
    assert all(isinstance(h, ExceptionHandler) for h in table)
    assert [h.catch_type for h in table][0] == "java/lang/NumberFormatException"
    assert None in [h.catch_type for h in table]  # the finally block catches everything
    placed = [i for i in code.instructions if isinstance(i, Label)]
    assert all(h.start in placed and h.end in placed and h.handler in placed for h in table)


@pytest.mark.parametrize("index, error, text", [
    (-1, None, None), (-3, None, None),
    (3, IndexError, "^index 3 out of range for length 3$"),
    (-4, IndexError, "^index -4 out of range for length 3$"),
    ("0", TypeError, "^argument 'index': 'str' object cannot be interpreted as an integer$"),
    (slice(0, 1), TypeError, "^argument 'index': "),
    (2**63, OverflowError, None),
])
def test_view_indexing(index, error, text):
    method = MethodModel("m", "()V", 0)
    method.set_raw_code(1, 0, bytes([0x03, 0x57, 0xB1]))  # iconst_0, pop, return
    view = method.code.instructions
    if error is None:
        assert view[index].opcode == [0x03, 0x57, 0xB1][index]
        return
    with pytest.raises(error, match=text):
        view[index]


def test_stale_code_handles_and_views(handlers):
    code = method_named(handlers, "tryCatchFinally").code
    views = [getattr(code, name) for name in LISTS]
    handlers.methods = handlers.methods.to_list()
    # Views of a stale handle are made without error and fail on use; index types come first.
    late_views = [getattr(code, name) for name in LISTS]
    for view in views + late_views:
        with pytest.raises(RuntimeError, match=STALE_CODE_VIEW):
            len(view)
        with pytest.raises(RuntimeError, match=STALE_CODE_VIEW):
            view.to_list()
        with pytest.raises(TypeError, match="^argument 'index'"):
            view["x"]
    with pytest.raises(RuntimeError, match="^code attribute view is stale after structural mutation$"):
        len(code.attributes)
    for read in (lambda: code.max_stack, lambda: code.nested_attribute_layout,
                 lambda: code.find_insns(InsnMatcher.any())):
        with pytest.raises(RuntimeError, match=STALE_CODE_REF):
            read()
    with pytest.raises(TypeError, match="^argument 'matcher'"):
        code.find_insns("any")  # the argument is converted before the handle is checked
    assert len(method_named(handlers, "tryCatchFinally").code.instructions) > 0


@pytest.mark.parametrize("detached", [False, True])
def test_code_removed_and_given_again(handlers, detached):
    method = MethodModel("m", "()V", 0) if detached else method_named(handlers, "multiCatch")
    if detached:
        method.set_raw_code(0, 0, b"\xb1")
    code = method.code
    views = [getattr(code, name) for name in LISTS] + [code.attributes]
    method.set_prebuilt_code(b"")
    for use in [len] + [lambda v: v.to_list()]:
        for view in views:
            with pytest.raises(RuntimeError, match=NO_CODE):
                use(view)
    for read in (lambda: code.max_stack, lambda: code.debug_info_state,
                 lambda: code.nested_attribute_layout, lambda: code.count_insns(InsnMatcher.any()),
                 lambda: code.find_sequences([])):
        with pytest.raises(RuntimeError, match=NO_CODE):
            read()
    method.set_raw_code(0, 0, b"\x00\xb1")
    assert [len(v) for v in views] == [2, 0, 0, 0, 0, 0]
    assert code.max_stack == 0


def test_handles_and_views_are_not_made_from_python():
    for cls in (CodeListView,):
        with pytest.raises(TypeError):
            cls()


def test_searches(switches):
    code = method_named(switches, "shared").code
    items = code.instructions.to_list()
    n = len(items)
    every, labels = InsnMatcher.any(), InsnMatcher.is_label()
    assert code.find_insns(every) == list(range(n))
    label_positions = [i for i, item in enumerate(items) if isinstance(item, Label)]
    assert code.find_insns(labels) == label_positions
    assert code.count_insns(labels) == len(label_positions) and code.contains_insn(labels)
    assert code.find_insn(labels) == label_positions[0]
    assert code.find_insn(labels, start=label_positions[0] + 1) == label_positions[1]
    assert code.find_insn(every, n) is None and code.find_insn(every, start=n + 5) is None
    assert code.find_sequences([every, every]) == list(range(n - 1))
    assert code.find_sequences([]) == [] and code.find_sequences([every] * (n + 1)) == []
    assert code.find_sequences([labels, labels]) == [
        p for p in label_positions if p + 1 in label_positions]
    never = InsnMatcher.opcode(0xCA)
    assert (code.find_insns(never), code.find_insn(never), code.contains_insn(never)) == ([], None, False)


@pytest.mark.parametrize("call, error, text", [
    (lambda c: c.find_insn(InsnMatcher.any(), -1), OverflowError, None),
    (lambda c: c.find_insn(InsnMatcher.any(), 1.5), TypeError, "^argument 'start'"),
    (lambda c: c.find_insns(None), TypeError, "^argument 'matcher': 'None' is not an instance of 'InsnMatcher'$"),
    (lambda c: c.find_sequences("ab"), TypeError, "^argument 'matchers'"),
    (lambda c: c.find_sequences({InsnMatcher.any()}), TypeError,
     "^argument 'matchers': 'set' object is not an instance of 'Sequence'$"),
    (lambda c: c.find_sequences([InsnMatcher.any(), 3]), TypeError,
     "^argument 'matchers': 'int' object is not an instance of 'InsnMatcher'$"),
])
def test_search_arguments_are_refused(switches, call, error, text):
    with pytest.raises(error, match=text):
        call(method_named(switches, "table").code)


def test_reading_java_base_costs_one_object_per_item(java_base_classes):
    """Each item read is one copy and one new object: the per-item cost does not grow with the
    length of the code list."""
    models = []
    for name in sorted(java_base_classes)[:800]:
        models.append(ClassModel.from_bytes(java_base_classes[name]))
    small, large = [0, 0.0], [0, 0.0]
    for model in models:
        for method in model.methods:
            code = method.code
            if code is None:
                continue
            view = code.instructions
            start = time.perf_counter()
            count = len(view.to_list())
            spent = time.perf_counter() - start
            bucket = large if count >= 200 else small
            bucket[0] += count
            bucket[1] += spent
    per_small, per_large = small[1] / small[0], large[1] / large[0]
    print(f"\nµs per item: {per_small * 1e6:.3f} in lists under 200 items, "
          f"{per_large * 1e6:.3f} in longer ones")
    assert per_large < per_small * 3
