"""The binding layer, seen through the test-only extension `_binding_probe`."""

import importlib.util
import inspect
import os
import pathlib
import sys
import threading
import weakref

import pytest

import _binding_probe as probe

CLASSES = [probe.Plain, probe.Counter, probe.Items, probe.Flags, probe.Bound]


def sample(cls):
    return {
        probe.Plain: lambda: probe.make_plain(7),
        probe.Counter: lambda: probe.Counter(1),
        probe.Items: lambda: probe.Items(count=2),
        probe.Flags: lambda: probe.Flags(1),
        probe.Bound: probe.Bound,
    }[cls]()


def raised(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# --- class rules -------------------------------------------------------------------------


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_rules(cls):
    assert cls.__module__ == "quorvane._native"
    assert cls.__qualname__ == cls.__name__
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = sample(cls)
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)
    with pytest.raises(TypeError):  # would reinterpret one C++ value as another
        obj.__class__ = probe.Plain if cls is not probe.Plain else probe.Flags
    with pytest.raises(TypeError):
        cls.anything = 1


def test_a_class_without_constructor_cannot_be_called_and_has_no_doc():
    for args in [(), (1,)]:
        with pytest.raises(TypeError, match="cannot create 'quorvane._native.Plain' instances"):
            probe.Plain(*args)
    assert probe.Plain.__doc__ is None
    assert probe.make_plain(4294967295).value == 4294967295


def test_text_signatures_and_docs():
    assert probe.Counter.__text_signature__ == "(count, step=1, *, label='')"
    assert probe.Counter.__doc__ == "Counts in steps."
    assert probe.Counter.advance.__text_signature__ == "($self, times=1)"
    assert probe.Counter.from_text.__text_signature__ == "($cls, text)"
    assert probe.Counter.zero.__text_signature__ == "()"
    assert str(inspect.signature(probe.keywords)) == "(a, b=2, *, c, d=None)"
    assert probe.keywords.__module__ == "_binding_probe"


def test_types_and_functions_survive_a_second_execution_of_the_module():
    spec = probe.__spec__
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not probe
    for cls in CLASSES:
        assert getattr(again, cls.__name__) is cls
    assert again.malformed_class_exception() is probe.malformed_class_exception()
    assert again.__all__ == probe.__all__
    assert probe.__all__[:3] == ["Plain", "Counter", "Items"]


# --- argument binding --------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: probe.keywords(), "keywords() missing 1 required positional argument: 'a'"),
        (lambda: probe.keywords(1), "keywords() missing 1 required keyword argument: 'c'"),
        (lambda: probe.keywords(1, 2, 3), "keywords() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: probe.keywords(1, c=1, e=2), "keywords() got an unexpected keyword argument 'e'"),
        (lambda: probe.keywords(1, a=2, c=3), "keywords() got multiple values for argument 'a'"),
        (lambda: probe.u8(), "u8() missing 1 required positional argument: 'value'"),
        (lambda: probe.u8(1, 2), "u8() takes 1 positional arguments but 2 were given"),
        (lambda: probe.nothing(1), "nothing() takes 0 positional arguments but 1 was given"),
        (lambda: probe.Counter(), "Counter() missing 1 required positional argument: 'count'"),
        (lambda: probe.Counter(1, 2, 3), "Counter() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: probe.Counter(1, lable="x"), "Counter() got an unexpected keyword argument 'lable'"),
        (lambda: probe.Counter(1).advance(1, 2), "Counter.advance() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: probe.Counter.from_text(), "Counter.from_text() missing 1 required positional argument: 'text'"),
        (lambda: probe.Items(3), "Items() takes 0 positional arguments but 1 was given"),
    ],
)
def test_argument_binding_errors(call, message):
    error = raised(call)
    assert type(error) is TypeError
    assert str(error) == message


@pytest.mark.parametrize(
    "call, names",
    [
        (lambda: probe.raise_engine_error(), "2 required positional arguments: 'code' and 'offset'"),
        (lambda: probe.three(), "3 required positional arguments: 'x', 'y', and 'z'"),
        (lambda: probe.three(y=1), "2 required positional arguments: 'x' and 'z'"),
    ],
)
def test_missing_arguments_are_listed_in_order(call, names):
    assert str(raised(call)).endswith(f"() missing {names}")


def test_arguments_bind_by_position_and_keyword():
    assert probe.keywords(1, c=3) == (1, None, 3, None)
    assert probe.keywords(c=3, a=1, d=4, b=2) == (1, 2, 3, 4)
    assert probe.keywords(*[1, 2], **{"c": 3}) == (1, 2, 3, None)
    counter = probe.Counter(count=5, step=2, label="x")
    assert (counter.count, counter.step, counter.label) == (5, 2, "x")


# --- extraction --------------------------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    "function, value, result",
    [
        (probe.u8, 255, 255),
        (probe.u8, True, 1),
        (probe.u8, Index(7), 7),
        (probe.u16, 65535, 65535),
        (probe.u32, 4294967295, 4294967295),
        (probe.i8, -128, -128),
        (probe.i32, -(2**31), -(2**31)),
        (probe.i32, 2**31 - 1, 2**31 - 1),
        (probe.u64, 2**64 - 1, 2**64 - 1),
        (probe.i64, -(2**63), -(2**63)),
    ],
)
def test_integers_in_range(function, value, result):
    assert function(value) == result


RANGE = "out of range integral type conversion attempted"
INTERPRETER = object()  # the interpreter's own text, whatever its version says


@pytest.mark.parametrize(
    "function, value, kind, message",
    [
        (probe.u8, 256, OverflowError, RANGE),
        (probe.u8, -1, OverflowError, RANGE),
        (probe.u16, 65536, OverflowError, RANGE),
        (probe.u32, 2**32, OverflowError, RANGE),
        (probe.u32, -1, OverflowError, RANGE),
        (probe.i8, 128, OverflowError, RANGE),
        (probe.i32, 2**31, OverflowError, RANGE),
        (probe.i32, -(2**31) - 1, OverflowError, RANGE),
        (probe.u8, 2**64, OverflowError, INTERPRETER),
        (probe.i64, 2**63, OverflowError, INTERPRETER),
        (probe.i64, -(2**63) - 1, OverflowError, INTERPRETER),
        (probe.u64, -1, OverflowError, INTERPRETER),
        (probe.u64, 2**64, OverflowError, INTERPRETER),
        (probe.u8, 1.0, TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        (probe.u64, "1", TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
        (probe.i32, None, TypeError, "argument 'value': 'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_integers_refused(function, value, kind, message):
    error = raised(lambda: function(value))
    assert type(error) is kind
    if message is INTERPRETER:
        assert str(error) != RANGE and not str(error).startswith("argument")
    else:
        assert str(error) == message


def test_a_wrapped_type_error_keeps_the_original_as_its_cause():
    error = raised(lambda: probe.u8(1.0))
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == "'float' object cannot be interpreted as an integer"


class TextPath:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


@pytest.mark.parametrize(
    "function, value, result",
    [
        (probe.text, "héllo", "héllo"),
        (probe.text, type("S", (str,), {})("sub"), "sub"),
        (probe.jvm_text, "h\u00e9\U0010ffff", ("h\u00e9\U0010ffff".encode(), "h\u00e9\U0010ffff")),
        (probe.jvm_text, "a\ud800b\udfff", (b"a\xed\xa0\x80b\xed\xbf\xbf", "a\ud800b\udfff")),
        (probe.jvm_text, type("S", (str,), {})("\udc00"), (b"\xed\xb0\x80", "\udc00")),
        (probe.data, b"\x00\xff", b"\x00\xff"),
        (probe.data, type("B", (bytes,), {})(b"sub"), b"sub"),
        (probe.buffer, bytearray(b"ab"), b"ab"),
        (probe.buffer, memoryview(b"abc")[1:], b"bc"),
        (probe.path, "dir/file", b"dir/file"),
        (probe.path, pathlib.PurePosixPath("a/b"), b"a/b"),
        (probe.path, TextPath("x"), b"x"),
        (probe.path, "é", os.fsencode("é")),
    ],
)
def test_texts_bytes_and_paths(function, value, result):
    assert function(value) == result


@pytest.mark.parametrize(
    "function, value, kind, message",
    [
        (probe.text, b"x", TypeError, "argument 'value': 'bytes' object is not an instance of 'str'"),
        (probe.text, None, TypeError, "argument 'value': 'None' is not an instance of 'str'"),
        (probe.jvm_text, b"x", TypeError, "argument 'value': 'bytes' object is not an instance of 'str'"),
        (probe.data, bytearray(b"x"), TypeError, "argument 'value': 'bytearray' object is not an instance of 'bytes'"),
        (probe.data, memoryview(b"x"), TypeError, "argument 'value': 'memoryview' object is not an instance of 'bytes'"),
        (probe.buffer, "x", TypeError, "argument 'value': a bytes-like object is required, not 'str'"),
        (probe.path, b"x", TypeError, "argument 'path': 'bytes' object is not an instance of 'str'"),
        (probe.path, TextPath(b"x"), TypeError, "argument 'path': 'bytes' object is not an instance of 'str'"),
        (probe.path, 3, TypeError, "argument 'path': expected str, bytes or os.PathLike object, not int"),
        (probe.plain_value, probe.Counter(1), TypeError, "argument 'plain': 'Counter' object is not an instance of 'Plain'"),
        (probe.plain_value, None, TypeError, "argument 'plain': 'None' is not an instance of 'Plain'"),
    ],
)
def test_wrong_types_refused(function, value, kind, message):
    error = raised(lambda: function(value))
    assert type(error) is kind
    assert str(error) == message


def test_a_lone_surrogate_gives_the_interpreters_encoding_error():
    assert type(raised(lambda: probe.text("\ud800"))) is UnicodeEncodeError


def test_an_object_of_the_class_is_accepted():
    assert probe.plain_value(probe.make_plain(3)) == 3


# --- getters, setters, methods -----------------------------------------------------------


def test_getters_are_read_only_and_properties_write_through_their_setter():
    counter = probe.Counter(1)
    with pytest.raises(AttributeError):
        counter.count = 2
    counter.step = 3
    assert counter.step == 3
    error = raised(lambda: setattr(counter, "step", 256))
    assert (type(error), str(error)) == (OverflowError, RANGE)
    error = raised(lambda: delattr(counter, "step"))
    assert (type(error), str(error)) == (AttributeError, "can't delete attribute 'step'")
    assert counter.step == 3


def test_methods_static_methods_and_class_methods():
    counter = probe.Counter(1, step=2)
    assert counter.advance() == 3
    assert counter.advance(times=2) == 7
    assert counter.reset() is None and counter.count == 0
    assert probe.Counter.zero().count == 0
    assert counter.zero().count == 0
    made = probe.Counter.from_text(text="abcd")
    assert (made.count, made.label) == (4, "abcd")
    assert probe.nothing() is None


# --- special methods ---------------------------------------------------------------------


def test_repr_str_comparison_and_hash():
    counter = probe.Counter(5, 2, label="five")
    assert repr(counter) == "Counter(count=5, step=2)"
    assert str(counter) == "five"
    assert counter == probe.Counter(5, 2) and not counter != probe.Counter(5, 2)
    assert counter != probe.Counter(5, 3)
    assert counter != 5 and not counter == "x"
    assert hash(counter) == 5
    assert hash(probe.Counter(-1)) == -2  # -1 is the interpreter's error mark
    with pytest.raises(TypeError):
        counter < counter


def test_length_and_item_access():
    items = probe.Items(count=3)
    assert len(items) == 3
    assert list(items) == [0, 10, 20]  # iteration by index until IndexError
    assert items[2] == 20
    assert type(raised(lambda: items[3])) is IndexError
    error = raised(lambda: items["a"])
    assert str(error) == "argument 'index': 'str' object cannot be interpreted as an integer"


def test_number_protocol():
    assert (probe.Flags(3) | probe.Flags(4)).bits == 7
    assert (probe.Flags(6) & probe.Flags(3)).bits == 2
    assert (~probe.Flags(0)).bits == 0xFFFFFFFF
    for other in [1, None, "x"]:
        with pytest.raises(TypeError, match="unsupported operand"):
            probe.Flags(1) | other
        with pytest.raises(TypeError, match="unsupported operand"):
            other & probe.Flags(1)


# --- thread affinity ---------------------------------------------------------------------


def on_other_thread(function):
    outcome = {}

    def run():
        try:
            outcome["value"] = function()
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return outcome


def test_a_thread_bound_object_refuses_other_threads():
    bound = probe.Bound()
    assert bound.touch() == 1
    message = "'Bound' object can only be used on the thread that created it"
    for use in [bound.touch, lambda: bound.uses, lambda: repr(bound), lambda: probe.touch_bound(bound)]:
        error = on_other_thread(use)["error"]
        assert (type(error), str(error)) == (RuntimeError, message)
    assert bound.uses == 1  # nothing changed
    assert probe.touch_bound(bound) == 2


def test_a_thread_bound_object_works_on_its_own_thread_and_may_die_anywhere():
    outcome = on_other_thread(lambda: (probe.Bound(), probe.Bound().touch()))
    made, touched = outcome["value"]
    assert touched == 1
    assert type(raised(made.touch)) is RuntimeError
    del made, outcome
    # Other classes are free to move.
    counter = probe.Counter(1)
    assert on_other_thread(counter.advance)["value"] == 2


def test_a_thread_bound_object_refuses_a_later_thread_that_reuses_the_creators_id():
    made = on_other_thread(lambda: (probe.Bound(), threading.get_ident()))["value"]
    bound, creator_id = made
    # The OS usually hands the next thread the id of the one just joined; try until it does.
    for _ in range(20):
        outcome = on_other_thread(lambda: (threading.get_ident(), raised(bound.touch)))
        reused_id, error = outcome["value"]
        assert (type(error), str(error)) == (
            RuntimeError, "'Bound' object can only be used on the thread that created it")
        if reused_id == creator_id:
            break


# --- errors ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kind, message",
    [(0, MemoryError), (1, "internal error in the native core: probe failure"), (2, "internal error in the native core: unknown C++ exception")],
)
def test_cpp_exceptions_become_python_exceptions(kind, message):
    error = raised(lambda: probe.throw_cpp(kind))
    if message is MemoryError:
        assert type(error) is MemoryError
    else:
        assert (type(error), str(error)) == (SystemError, message)


@pytest.mark.parametrize(
    "args, text",
    [
        ((0, 0, 4, 0), "unexpected end of input (needed 4 bytes, 0 remaining) at byte offset 0"),
        ((2, 8, 70, 0), "invalid class file version 70/0 at byte offset 8"),
        ((13, 2**64 - 1, 0, 0, "bad"), "invalid attribute: bad at byte offset 18446744073709551615"),
    ],
)
def test_engine_errors_raise_malformed_class_exception(args, text):
    error = raised(lambda: probe.raise_engine_error(*args))
    assert type(error) is probe.malformed_class_exception()
    assert error.args == (text,)
    assert str(error) == text


def test_malformed_class_exception_class():
    cls = probe.malformed_class_exception()
    assert cls.__module__ == "quorvane"
    assert cls.__qualname__ == cls.__name__ == "MalformedClassException"
    assert cls.__bases__ == (Exception,)
    assert cls.__doc__ is None


# --- references --------------------------------------------------------------------------


def test_no_reference_is_leaked_or_dropped_on_success_or_error_paths():
    value = 10**30  # a fresh int object we can count references to
    holder = [value]
    counter = probe.Counter(1)
    before = (sys.getrefcount(value), sys.getrefcount(holder), sys.getrefcount(probe.Plain), sys.getrefcount(counter))
    for _ in range(1000):
        for call in [
            lambda: probe.u8(value),
            lambda: probe.plain_value(holder),
            lambda: probe.keywords(holder, c=value, e=holder),
            lambda: probe.text(holder),
            lambda: probe.raise_engine_error(0, value),
        ]:
            with pytest.raises(Exception):
                call()
        assert probe.keywords(value, c=holder)[0] is value
        probe.make_plain(5)
        counter.advance()
    after = (sys.getrefcount(value), sys.getrefcount(holder), sys.getrefcount(probe.Plain), sys.getrefcount(counter))
    assert after == before
