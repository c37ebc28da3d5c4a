"""A tiny class-file assembler for tests: a constant pool, members and attributes as bytes.

Indexes are handed out as entries are added, so build the pool first (or as you go), then call
`class_file`, which writes the pool as it stands.
"""

import struct


def u1(v):
    return struct.pack(">B", v)


def u2(v):
    return struct.pack(">H", v)


def u4(v):
    return struct.pack(">I", v)


def i1(v):
    return struct.pack(">b", v)


def i2(v):
    return struct.pack(">h", v)


def i4(v):
    return struct.pack(">i", v)


def mutf8(text):
    """Modified UTF-8: NUL as C0 80, characters beyond the BMP as two 3-byte surrogates."""
    out = bytearray()
    for unit in struct.unpack(f">{len(text.encode('utf-16-be')) // 2}H", text.encode("utf-16-be")):
        if 0 < unit < 0x80:
            out.append(unit)
        elif unit < 0x800:
            out += bytes([0xC0 | unit >> 6, 0x80 | unit & 0x3F])
        else:
            out += bytes([0xE0 | unit >> 12, 0x80 | unit >> 6 & 0x3F, 0x80 | unit & 0x3F])
    return bytes(out)


class Pool:
    def __init__(self):
        self.slots = [None]  # slot 0 is empty

    def _add(self, data, two_slots=False):
        index = len(self.slots)
        self.slots.append(data)
        if two_slots:
            self.slots.append(None)
        return index

    def utf8(self, text):
        raw = text if isinstance(text, bytes) else mutf8(text)
        return self._add(u1(1) + u2(len(raw)) + raw)

    def integer(self, value):
        return self._add(u1(3) + i4(value))

    def float_bits(self, bits):
        return self._add(u1(4) + u4(bits))

    def long(self, value, last=False):
        """A Long; `last=True` leaves no empty slot after it (the pool must end here)."""
        return self._add(u1(5) + struct.pack(">q", value), two_slots=not last)

    def double(self, value):
        return self._add(u1(6) + struct.pack(">d", value), two_slots=True)

    def cls(self, name):
        return self._add(u1(7) + u2(self.utf8(name)))

    def string(self, text):
        return self._add(u1(8) + u2(self.utf8(text)))

    def _ref(self, tag, owner, name, descriptor):
        return self._add(u1(tag) + u2(self.cls(owner)) + u2(self.name_and_type(name, descriptor)))

    def fieldref(self, owner, name, descriptor):
        return self._ref(9, owner, name, descriptor)

    def methodref(self, owner, name, descriptor):
        return self._ref(10, owner, name, descriptor)

    def interface_methodref(self, owner, name, descriptor):
        return self._ref(11, owner, name, descriptor)

    def name_and_type(self, name, descriptor):
        return self._add(u1(12) + u2(self.utf8(name)) + u2(self.utf8(descriptor)))

    def method_handle(self, kind, reference):
        return self._add(u1(15) + u1(kind) + u2(reference))

    def method_type(self, descriptor):
        return self._add(u1(16) + u2(self.utf8(descriptor)))

    def dynamic(self, bootstrap, name, descriptor):
        return self._add(u1(17) + u2(bootstrap) + u2(self.name_and_type(name, descriptor)))

    def invoke_dynamic(self, bootstrap, name, descriptor):
        return self._add(u1(18) + u2(bootstrap) + u2(self.name_and_type(name, descriptor)))

    def module(self, name):
        return self._add(u1(19) + u2(self.utf8(name)))

    def package(self, name):
        return self._add(u1(20) + u2(self.utf8(name)))

    def to_bytes(self):
        return u2(len(self.slots)) + b"".join(s for s in self.slots if s is not None)


def attribute(pool, name, payload, length=None):
    """An attribute; `length` overrides the stored length (the payload is written as given)."""
    return u2(pool.utf8(name)) + u4(len(payload) if length is None else length) + payload


def attributes(items):
    return u2(len(items)) + b"".join(items)


def code_attribute(pool, max_stack, max_locals, code, exception_table=(), nested=()):
    payload = u2(max_stack) + u2(max_locals) + u4(len(code)) + code
    payload += u2(len(exception_table)) + b"".join(u2(a) + u2(b) + u2(c) + u2(d) for a, b, c, d in exception_table)
    payload += attributes(list(nested))
    return attribute(pool, "Code", payload)


def member(access_flags, name_index, descriptor_index, attrs=()):
    return u2(access_flags) + u2(name_index) + u2(descriptor_index) + attributes(list(attrs))


def class_file(pool, access_flags, this_class, super_class, interfaces=(), fields=(), methods=(),
               attrs=(), major=52, minor=0):
    return (
        u4(0xCAFEBABE) + u2(minor) + u2(major) + pool.to_bytes()
        + u2(access_flags) + u2(this_class) + u2(super_class)
        + u2(len(interfaces)) + b"".join(u2(i) for i in interfaces)
        + u2(len(fields)) + b"".join(fields)
        + u2(len(methods)) + b"".join(methods)
        + attributes(list(attrs))
    )


def tiny_class(name="p/C"):
    """A public class `name` extending java/lang/Object, and nothing more."""
    pool = Pool()
    return class_file(pool, 0x21, pool.cls(name), pool.cls("java/lang/Object"))
