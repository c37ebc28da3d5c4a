"""Sequence arguments are what iterating them yields: a length is only a hint, and an item whose
conversion empties the sequence changes nothing. One table over every argument that takes a
sequence, crossed with the hostile sequences of tests/conftest.py."""

import tempfile
import zipfile
from pathlib import Path

import pytest

from quorvane._native import (
    ClassModel,
    ClassTransform,
    ClassWriter,
    CodeTransform,
    InsnMatcher,
    Label,
    LookupSwitchInsn,
    MappingClassResolver,
    TableSwitchInsn,
    native_lower_classmodels,
    native_lower_classmodels_to_bytes,
    read_archive_state,
    rewrite_archive_state,
    _ArchiveEntryState,
)


@pytest.fixture
def shapes(fixture_class):
    return fixture_class("model/fixtures/Shapes")


# Each kind calls the API with the sequences that `h` makes (fresh labels: the items' last
# references are the sequences') and returns what the call gave, in a comparable form.
def tableswitch_targets(h, shapes):
    insn = TableSwitchInsn(Label.named("d"), 0, 2, h.seq([Label.named(n) for n in "abc"]))
    return [label.name for label in insn.targets]


def lookupswitch_pairs(h, shapes):
    insn = LookupSwitchInsn(Label.named("d"),
                            h.seq([(h.int(1), Label.named("a")), (h.int(5), Label.named("b"))]))
    return [(key, label.name) for key, label in insn.pairs]


def opcode_list(h, shapes):
    return str(InsnMatcher.opcode_any(h.seq([h.int(0xB6), h.int(0xB7), h.int(0xB8)])))


def interfaces(h, shapes):
    model = ClassModel.from_bytes(shapes)
    model.interfaces = h.seq(["a/I", "b/J", "c/K"])
    return model.interfaces.to_list()


def member_list(members):
    def run(h, shapes):
        model = ClassModel.from_bytes(shapes)
        setattr(model, members, h.seq(getattr(model, members).to_list()[::-1]))
        return [member.name for member in getattr(model, members).to_list()]

    return run


def batch_lowering(h, shapes):
    models = [ClassModel.from_bytes(shapes) for _ in range(3)]
    models[1].name = "fixtures/Other"
    lowered = native_lower_classmodels_to_bytes(h.seq(models))
    assert [ClassWriter.write(f) for f in native_lower_classmodels(h.seq(models))] == lowered
    return [ClassModel.from_bytes(data).name for data in lowered]


def resolver_from_models(h, shapes):
    resolver = MappingClassResolver.from_models(h.seq([ClassModel.from_bytes(shapes)]))
    return resolver.resolve_class("fixtures/Shapes")


def resolver_from_bytes(h, shapes):
    return MappingClassResolver.from_bytes(h.seq([shapes])).resolve_class("fixtures/Shapes")


def resolver_from_int_sequence(h, shapes):
    data = h.seq([h.int(shapes[0]), *shapes[1:]])
    return MappingClassResolver.from_bytes([data]).resolve_class("fixtures/Shapes")


def matcher_sequence(h, shapes):
    code = next(m.code for m in ClassModel.from_bytes(shapes).methods if m.name == "clamp")
    return code.find_sequences(h.seq([InsnMatcher.any(), InsnMatcher.opcode_any(h.seq([0x9C]))]))


def archive_entries(h, shapes):
    """rewrite_archive_state's records, and a record's data given as ints."""
    with tempfile.TemporaryDirectory() as directory:
        source = Path(directory) / "src.zip"
        zipfile.ZipFile(source, "w").close()
        records = [_ArchiveEntryState(name, h.seq([h.int(0x41), 0x42]), 0, (1980, 1, 1, 0, 0, 0))
                   for name in "abc"]
        rewrite_archive_state(source, h.seq(records))
        return [(s.filename, s.data) for s in read_archive_state(source)]


def code_items(h, shapes):
    items = h.seq([{"type": "var", "opcode": h.int(0x15), "slot": h.int(1)}, Label.named("x"),
                   {"type": "iinc", "slot": h.int(2), "value": h.int(-1)}])
    return str(CodeTransform.insert_before(InsnMatcher.any(), items))


def transform_lists(h, shapes):
    pattern = h.seq([InsnMatcher.any(), InsnMatcher.opcode_any(h.seq([h.int(0x9C)]))])
    code = CodeTransform.sequence(h.seq([CodeTransform.remove_sequence(pattern)]))
    return str(ClassTransform.sequence(h.seq([ClassTransform.code_transform(code),
                                              ClassTransform.rename_class("a/B")])))


KINDS = {
    "TableSwitchInsn targets": tableswitch_targets,
    "LookupSwitchInsn pairs": lookupswitch_pairs,
    "InsnMatcher.opcode_any opcodes": opcode_list,
    "ClassModel.interfaces": interfaces,
    "ClassModel.fields": member_list("fields"),
    "ClassModel.methods": member_list("methods"),
    "native_lower_classmodels(_to_bytes) models": batch_lowering,
    "MappingClassResolver.from_models models": resolver_from_models,
    "MappingClassResolver.from_bytes class_bytes_list": resolver_from_bytes,
    "MappingClassResolver.from_bytes int sequence": resolver_from_int_sequence,
    "CodeModel.find_sequences matchers": matcher_sequence,
    "rewrite_archive_state entries": archive_entries,
    "CodeTransform code items": code_items,
    "transform sequences and patterns": transform_lists,
}


@pytest.mark.parametrize("kind", list(KINDS.values()), ids=list(KINDS))
def test_sequence_arguments_take_what_iteration_yields(kind, hostile, shapes):
    hostile.check(lambda h: kind(h, shapes))
