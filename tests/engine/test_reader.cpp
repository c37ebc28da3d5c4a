// The class reader and its attribute reader on hand-made class files: what is refused (kind,
// text and offset in the right frame of reference), what each known attribute reads into, the
// pool's slot layout, truncated real classes and the nesting bound.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/debug.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/raw/debug.hpp"
#include "tests/engine/support/class_builder.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using quorvane::test::ByteBuilder;
using quorvane::test::ClassBuilder;
using quorvane::test::code_payload;

namespace {

using Code = EngineErrorKind::Code;

// Texts for a parser that leaves bytes unread in its payload. The first is used for an attribute
// that is not inside another, at class or method level; the second is used for an attribute nested
// in another's payload, as the nested cases below expect.
constexpr const char* kIncomplete = "attribute parser did not consume the full payload";
constexpr const char* kNestedIncomplete =
    "nested attribute parser did not consume the full payload";

// Builds an expected error whose kind carries two numbers and no text. offset is where the reader
// reports the error, which for attribute payloads is counted from that payload and not from the
// file.
EngineError numeric(Code code, std::size_t offset, std::uint64_t first, std::uint64_t second = 0) {
  return EngineError{EngineErrorKind{code, first, second, {}}, offset};
}
// A short read reports how many bytes were needed and how many were left. Three bytes where the
// four-byte magic should be give offset 0, needed 4, remaining 3.
EngineError end_of_input(std::size_t offset, std::size_t needed, std::size_t remaining) {
  return numeric(Code::UnexpectedEnd, offset, needed, remaining);
}
// Builds an expected error that carries only text, with both numbers zero.
EngineError message(Code code, std::size_t offset, std::string text) {
  return EngineError{EngineErrorKind{code, 0, 0, std::move(text)}, offset};
}
EngineError attribute_error(std::size_t offset, std::string text) {
  return message(Code::InvalidAttribute, offset, std::move(text));
}
// An unusable pool index for an attribute name, where the index is the only number.
EngineError bad_slot(std::size_t offset, std::uint16_t index) {
  return numeric(Code::InvalidConstantPoolSlot, offset, index);
}

// Magic, minor and major take eight bytes, so whatever is appended starts with the pool count at
// offset 8 and the first pool entry at 10.
ByteBuilder header(std::uint16_t minor, std::uint16_t major) {
  return ByteBuilder().u4(0xCAFEBABE).u2(minor).u2(major);
}

// Keeps only the first size bytes, to make input that ends in the middle of a structure.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// A class whose only class attribute is `name` with `payload`: the attribute ends the file, so
// its end offset is the file's size.
std::vector<std::uint8_t> with_attribute(std::string_view name, const ByteBuilder& payload) {
  ClassBuilder c;
  c.attribute(name, payload);
  return c.build();
}

// One refused input. name labels a failure, and expected is compared whole: kind, numbers, text
// and offset.
struct FailureCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  EngineError expected;
};

// Cases for the class structure and the pool, with offsets counted from the start of the file.
std::vector<FailureCase> class_level_failures() {
  std::vector<FailureCase> cases;
  auto add = [&](std::string name, std::vector<std::uint8_t> bytes, EngineError expected) {
    cases.push_back({std::move(name), std::move(bytes), std::move(expected)});
  };

  add("fewer than four bytes", {0xCA, 0xFE, 0xBA}, end_of_input(0, 4, 3));
  // A wrong magic reports the value found first and the value required second, at offset 0.
  add("other magic", ByteBuilder().u4(0xCAFEBABF).u2(0).u2(52).u2(1).data(),
      numeric(Code::InvalidMagic, 0, 0xCAFEBABF, 0xCAFEBABE));
  // The magic is complete, but the minor version at 4 has only one of its two bytes.
  add("minor version cut", {0xCA, 0xFE, 0xBA, 0xBE, 0x00}, end_of_input(4, 2, 1));
  // Versions outside the window are refused at offset 4 with major, then minor. With the accepted
  // list further down, these rows pin the edges: 44 and 70 fail whatever the minor, and from 56 on
  // minors 3 and 1 fail where 0 and 65535 pass.
  for (auto [major, minor] : {std::pair{56, 3}, {69, 1}, {70, 0}, {44, 0}, {44, 65535}}) {
    add(fmt::format("version {}.{}", major, minor),
        header(static_cast<std::uint16_t>(minor), static_cast<std::uint16_t>(major)).u2(1).data(),
        numeric(Code::InvalidVersion, 4, major, minor));
  }
  // The header alone, with no pool count after it, still yields the version error rather than a
  // short read, so the version is judged as soon as it is read.
  add("version judged before the pool count is read", header(0, 70).data(),
      numeric(Code::InvalidVersion, 4, 70, 0));
  // The reported offset 10 lies just past the two-byte count at 8.
  add("pool count 0", header(0, 52).u2(0).data(),
      attribute_error(10, "constant_pool_count must be at least 1"));

  // Pool entries: "A" takes offsets 10 to 13, so the second entry's tag stands at 14.
  for (std::uint8_t tag : {0, 2, 13, 14, 21, 255}) {
    ClassBuilder c;
    c.utf8("A");
    c.entry({tag, 0, 0});
    // Tags 0, 2, 13, 14, 21 and 255 are gaps or lie past the highest tag, 20. Each is reported at
    // its own offset with the tag as the number.
    add(fmt::format("pool tag {}", tag), c.build(), numeric(Code::InvalidConstantPoolTag, 14, tag));
  }
  // Reference kinds must lie in 1 to 9, and 0 and 10 are the nearest values outside. The tag is at
  // 14 and the kind at 15, and the error points just past the kind, at 16.
  for (std::uint8_t kind : {0, 10}) {
    ClassBuilder c;
    c.utf8("A");
    c.entry({15, kind, 0, 1});
    add(fmt::format("MethodHandle kind {}", kind), c.build(),
        attribute_error(16,
                        fmt::format("MethodHandle reference_kind {} must be in range 1-9", kind)));
  }
  {
    ClassBuilder c;
    c.utf8("A");
    c.entry({15, 0, 0, 1});
    // Cut at 16, the entry ends right after its kind, so the index is missing. The kind error
    // still wins over a short read, which shows the kind is judged before the index is read.
    add("MethodHandle kind judged before its index is read", cut(c.build(), 16),
        attribute_error(16, "MethodHandle reference_kind 0 must be in range 1-9"));
  }
  // Pool count 2 with one Utf8: the tag is at 10 and the length 0x0010 at 11 and 12. Its 16 bytes
  // would start at 13, where only 'a' and 'b' remain.
  add("Utf8 longer than the file", header(0, 52).u2(2).bytes({1, 0, 16, 'a', 'b'}).data(),
      end_of_input(13, 16, 2));
  // A Long's tag is at 10, and its high four bytes take 11 to 14; the low four start at 15 with
  // only two bytes left.
  add("Long cut inside its low half", header(0, 52).u2(3).bytes({5, 0, 0, 0, 1, 0, 0}).data(),
      end_of_input(15, 4, 2));
  // Count 3 asks for slots 1 and 2. The Class entry fills 10 to 12, so slot 2's tag would stand at
  // 13, past the end.
  add("pool count past the entries", header(0, 52).u2(3).bytes({7, 0, 1}).data(),
      end_of_input(13, 1, 0));

  // The envelope. A lone class attribute's header starts 4 bytes after methods_count.
  {
    ClassBuilder c;
    const std::uint16_t name = c.utf8("Vendor");
    // The attribute claims 100 bytes, but only 2 follow. Its payload starts 10 bytes past
    // methods_offset(): 4 up to the header, then 2 for the name and 4 for the length.
    c.class_attributes_raw(ByteBuilder().u2(1).u2(name).u4(100).bytes({1, 2}));
    add("attribute longer than the file", c.build(), end_of_input(c.methods_offset() + 10, 100, 2));
  }
  {
    ClassBuilder c;
    c.attribute(std::uint16_t{0}, {});
    // A name index of 0 is not a usable slot. Bad name slots are reported at the attribute's end,
    // which here is the file's size, and not at the index field.
    add("attribute name index 0", c.build(), bad_slot(c.build().size(), 0));
  }
  {
    ClassBuilder c;
    c.utf8("A");
    c.attribute(std::uint16_t{2}, {1, 2, 3});
    // The pool holds only slot 1, so index 2 lies past it.
    add("attribute name index past the pool", c.build(), bad_slot(c.build().size(), 2));
  }
  {
    ClassBuilder c;
    // A Long in slot 1 makes slot 2 its empty second slot, so index 2 points at a gap.
    c.entry({5, 0, 0, 0, 0, 0, 0, 0, 1});
    c.attribute(std::uint16_t{2}, {});
    add("attribute name index on a gap slot", c.build(), bad_slot(c.build().size(), 2));
  }
  {
    ClassBuilder c;
    const std::uint16_t name = c.utf8("Code");
    const std::uint16_t class_entry = c.entry(ByteBuilder().u1(7).u2(name));
    // The index names a real entry, but it is a Class, not the Utf8 that a name needs.
    c.attribute(class_entry, {});
    add("attribute name index on a Class entry", c.build(),
        bad_slot(c.build().size(), class_entry));
  }
  {
    ClassBuilder c;
    // A raw zero byte inside the name is not modified UTF-8. Offset 1 counts within the name's
    // bytes, where the zero stands, not from the start of the file.
    c.attribute(c.utf8_bytes({'C', 0x00}), {});
    add("attribute name not modified UTF-8", c.build(),
        message(Code::InvalidModifiedUtf8, 1, "NUL must use the modified UTF-8 two-byte form"));
  }
  {
    // The method's second attribute header would start right after its first attribute.
    ClassBuilder c;
    const std::uint16_t name = c.utf8("Synthetic");
    // attributes_count says 2, but only one Synthetic follows, and class_attributes_raw({})
    // appends nothing, so the file ends where the second header should begin.
    c.method_raw(ByteBuilder().u2(2).attribute(name, {}));
    c.class_attributes_raw({});
    // The sum walks methods_count (2), six bytes of method fields, the method's attributes_count
    // (2) and the first attribute's 6-byte header with its empty payload. There the next 2-byte
    // name index finds nothing left.
    add("method attributes_count past the data", c.build(),
        end_of_input(c.methods_offset() + 2 + 6 + 2 + 6, 2, 0));
  }
  return cases;
}

// Cases for attribute payloads. Errors that judge a whole attribute are reported at its end, while
// short reads inside a payload are counted from that payload's first byte.
std::vector<FailureCase> payload_failures() {
  std::vector<FailureCase> cases;
  // The attribute ends the file: its end offset is the file's size.
  auto at_end = [&](std::string name, std::string_view attribute, const ByteBuilder& payload,
                    const std::string& text) {
    auto bytes = with_attribute(attribute, payload);
    const std::size_t end = bytes.size();
    cases.push_back({std::move(name), std::move(bytes), attribute_error(end, text)});
  };
  auto in_payload = [&](std::string name, std::string_view attribute, const ByteBuilder& payload,
                        EngineError expected) {
    cases.push_back({std::move(name), with_attribute(attribute, payload), std::move(expected)});
  };

  // Synthetic and Deprecated must be empty, and any byte left is reported at the attribute's end.
  at_end("Synthetic with a payload", "Synthetic", {0}, kIncomplete);
  at_end("Deprecated with a payload", "Deprecated", {0, 0}, kIncomplete);
  // Signature needs a two-byte index at payload offset 0. One byte gives needed 2, remaining 1,
  // while three bytes leave one byte over.
  in_payload("Signature of one byte", "Signature", {0}, end_of_input(0, 2, 1));
  at_end("Signature of three bytes", "Signature", {0, 1, 2}, kIncomplete);
  // MethodParameters begins with a one-byte count, so an empty payload fails needing 1.
  in_payload("MethodParameters empty", "MethodParameters", {}, end_of_input(0, 1, 0));
  // The count 2 is at 0 and 1, the first entry at 2 to 5, and the second entry's start_pc at 6 and
  // 7. Its line_number at 8 has only one byte.
  in_payload("LineNumberTable cut in its second entry", "LineNumberTable",
             {0, 2, 0, 1, 0, 2, 0, 3, 0}, end_of_input(8, 2, 1));
  // One 10-byte entry starts at 2, so its last field is at 10 with one of its two bytes.
  in_payload("LocalVariableTable cut in its last field", "LocalVariableTable",
             ByteBuilder().u2(1).fill(9, 0), end_of_input(10, 2, 1));
  // Count 3, but there are only indexes at 2 and 4; the third, at 6, is missing.
  in_payload("Exceptions with fewer indexes than counted", "Exceptions", {0, 3, 0, 1, 0, 2},
             end_of_input(6, 2, 0));
  // One 8-byte entry starts at 2, and seven bytes leave its last field at 8 one byte short.
  in_payload("InnerClasses cut", "InnerClasses", ByteBuilder().u2(1).fill(7, 0),
             end_of_input(8, 2, 1));
  // One complete 4-byte entry, then the byte 9 left over.
  at_end("LineNumberTable with a byte left over", "LineNumberTable", {0, 1, 0, 0, 0, 1, 9},
         kIncomplete);
  // One method: ref 3 at 2, argument count 2 at 4, first argument at 6; the second argument, at 8,
  // is missing.
  in_payload("BootstrapMethods cut in its arguments", "BootstrapMethods", {0, 1, 0, 3, 0, 2, 0, 4},
             end_of_input(8, 2, 0));
  // Name, flags and version fill 0 to 5, requires_count 1 sits at 6 and requires_index at 8, and
  // the requires flags at 10 are missing.
  in_payload("Module cut in requires", "Module", {0, 1, 0, 0, 0, 0, 0, 1, 0, 2},
             end_of_input(10, 2, 0));

  // Code: short reads and code_length relative to the payload, instruction errors relative to
  // the code array.
  in_payload("code_length 65536", "Code", ByteBuilder().u2(1).u2(1).u4(65536).fill(65536, 0),
             attribute_error(8, "code_length 65536 exceeds JVMS maximum of 65535"));
  // No code bytes follow at all, yet the length limit is reported instead of a short read, so
  // code_length is judged before the code array is read. Offset 8 is just past the four-byte
  // length that follows max_stack and max_locals.
  in_payload("code_length 4294967295", "Code", ByteBuilder().u2(1).u2(1).u4(0xFFFFFFFF),
             attribute_error(8, "code_length 4294967295 exceeds JVMS maximum of 65535"));
  // code_length 4 with two code bytes: the code array at payload offset 8 comes up two bytes
  // short.
  in_payload("code array longer than the payload", "Code", ByteBuilder().u2(1).u2(1).u4(4).u2(0),
             end_of_input(8, 4, 2));
  in_payload("invalid opcode", "Code", code_payload({0x00, 0xCB}),
             numeric(Code::InvalidOpcode, 0, 0xCB));
  // Offsets here count within the code array: nop at 0, sipush at 1, and its two-byte operand at 2
  // with one byte before the code ends.
  in_payload("sipush cut by the end of the code", "Code", code_payload({0x00, 0x11, 0x05}),
             end_of_input(2, 2, 1));
  // One return byte at 8, the table length 1 at 9, and the entry at 11. Five bytes fill start_pc
  // and end_pc and leave handler_pc at 15 one byte short.
  in_payload("exception table cut", "Code",
             ByteBuilder().u2(1).u2(1).u4(1).u1(0xB1).u2(1).fill(5, 0), end_of_input(15, 2, 1));
  // One byte after the Code's own attribute list is left over for the Code parser.
  at_end("Code with a byte after its attributes", "Code", code_payload({0xB1}).u1(0), kIncomplete);

  // Tag errors carry the attribute's end, wherever the tag stands.
  at_end("frame type 128", "StackMapTable", {0, 1, 128}, "unknown stack map frame type: 128");
  // Count 2: a Same frame of type 0, then 246, which lies in the range the format reserves. The
  // tag stands inside the payload, but the error points to the attribute's end.
  at_end("frame type 246", "StackMapTable", {0, 2, 0, 246}, "unknown stack map frame type: 246");
  // Frame 64 is followed by one verification type, and tag 9 is past the highest tag, 8.
  at_end("verification type tag 9", "StackMapTable", {0, 1, 64, 9, 0, 0},
         "unknown verification type tag: 9");
  // A full frame: type at 2, offset_delta at 3, locals count 2 at 5, and a first local Integer
  // (tag 1, one byte) at 7. The second local's tag at 8 is missing.
  in_payload("full frame cut in its locals", "StackMapTable", {0, 1, 255, 0, 0, 0, 2, 1},
             end_of_input(8, 1, 0));
  // Object (tag 7) at 3 needs a two-byte class index at 4, but only one byte is left.
  in_payload("Object verification type cut", "StackMapTable", {0, 1, 64, 7, 0},
             end_of_input(4, 2, 1));
  // One annotation with type 5 and one pair named 6; its value tag is 'x', reported by number as
  // 120.
  at_end("element value tag x", "RuntimeVisibleAnnotations", {0, 1, 0, 5, 0, 1, 0, 6, 'x', 0, 0},
         "unknown element value tag: 120");
  at_end("target type 0x18", "RuntimeVisibleTypeAnnotations", {0, 1, 0x18, 0, 0},
         "unknown target type: 24");
  // Target types outside the known set, 0x18 and 0x4C, are reported in decimal.
  at_end("target type 0x4C", "RuntimeInvisibleTypeAnnotations", {0, 1, 0x4C},
         "unknown target type: 76");
  // Target 0x13 has no target info, so the path length 1 follows at once, and its kind 4 lies past
  // the known kinds 0 to 3.
  at_end("type path kind 4", "RuntimeVisibleTypeAnnotations", {0, 1, 0x13, 1, 4, 0, 0, 7, 0, 0},
         "unknown type path kind: 4");
  in_payload("AnnotationDefault empty", "AnnotationDefault", {}, end_of_input(0, 1, 0));
  // The parameter count is one byte: 2 at 0, then the first parameter's annotation count at 1 and
  // 2; the second's, at 3, is missing.
  in_payload("parameter annotations for fewer parameters than counted",
             "RuntimeVisibleParameterAnnotations", {2, 0, 0}, end_of_input(3, 2, 0));

  // Nested attributes: the envelope's and the payload's errors relative to the enclosing
  // payload; short reads relative to their own payload.
  {
    ClassBuilder c;
    const std::uint16_t synthetic = c.utf8("Synthetic");
    // The nested attribute starts at 13 (12 + one code byte); its payload at 19.
    c.attribute("Code", code_payload({0xB1}, {ByteBuilder().attribute(synthetic, {0})}));
    // The error offset 20 is the end of the nested payload, counted from the start of the Code
    // payload, and the text is the nested one.
    cases.push_back({"nested attribute with bytes left over", c.build(),
                     attribute_error(20, kNestedIncomplete)});
  }
  {
    ClassBuilder c;
    const std::uint16_t synthetic = c.utf8("Synthetic");
    c.attribute("Code", code_payload({0xB1}, {ByteBuilder().u2(synthetic).u4(50).u1(0)}));
    // The nested payload begins at 19 of the Code payload. It claims 50 bytes while only 1 remains
    // inside the enclosing payload, not the file.
    cases.push_back(
        {"nested attribute longer than its enclosing payload", c.build(), end_of_input(19, 50, 1)});
  }
  {
    ClassBuilder c;
    const std::uint16_t table = c.utf8("StackMapTable");
    c.attribute("Code", code_payload({0xB1}, {ByteBuilder().attribute(table, {0, 1, 128})}));
    // The nested payload spans 19 to 21 of the Code payload, so its end is 22, and the frame tag
    // error points there.
    cases.push_back({"frame type 128 nested in Code", c.build(),
                     attribute_error(22, "unknown stack map frame type: 128")});
  }
  {
    ClassBuilder c;
    const std::uint16_t annotations = c.utf8("RuntimeVisibleTypeAnnotations");
    c.attribute("Code", code_payload({0xB1}, {ByteBuilder().attribute(annotations, {0, 1, 0x18})}));
    // Same layout as above, with the unknown target type reported at the nested attribute's end.
    cases.push_back({"target type 0x18 nested in Code", c.build(),
                     attribute_error(22, "unknown target type: 24")});
  }
  {
    ClassBuilder c;
    const std::uint16_t lines = c.utf8("LineNumberTable");
    c.attribute("Code", code_payload({0xB1}, {ByteBuilder().attribute(lines, {0, 1, 0, 0})}));
    // Here the short read is counted from the nested payload's own start: count 1, start_pc at 2,
    // and line_number at 4 missing.
    cases.push_back({"short read in a nested payload", c.build(), end_of_input(4, 2, 0)});
  }
  {
    ClassBuilder c;
    const std::uint16_t code = c.utf8("Code");
    const auto inner = ByteBuilder().u2(1).u2(1).u4(70000);
    c.attribute(code, code_payload({0xB1}, {ByteBuilder().attribute(code, inner)}));
    // Reusing the Code name index makes the inner attribute a Code too. Its length limit is
    // reported at 8 of its own payload, as for a top-level Code.
    cases.push_back({"code_length of a nested Code", c.build(),
                     attribute_error(8, "code_length 70000 exceeds JVMS maximum of 65535")});
  }
  {
    ClassBuilder c;
    c.utf8("Synthetic");
    // A component's attribute header starts at 8 of the Record payload; its payload at 14.
    c.attribute("Record", ByteBuilder().u2(1).u2(2).u2(3).u2(1).u2(1).u4(100).u2(0));
    // Count 1, component name 2, descriptor 3 and attributes_count 1. The nested Synthetic's
    // length at 10 claims 100 bytes, while its payload at 14 holds only the final 2.
    cases.push_back({"record component attribute longer than the payload", c.build(),
                     end_of_input(14, 100, 2)});
  }
  {
    // A bad nested name slot is reported at the end of the top-level attribute, here a
    // method's Code followed by the class attributes_count.
    ClassBuilder c;
    const std::uint16_t code = c.utf8("Code");
    c.method_raw(ByteBuilder().u2(1).attribute(
        code, code_payload({0xB1}, {ByteBuilder().attribute(0, {})})));
    const auto bytes = c.build();
    cases.push_back({"nested attribute name index 0", bytes, bad_slot(bytes.size() - 2, 0)});
  }
  {
    ClassBuilder c;
    const std::uint16_t bad = c.utf8_bytes({'X', 0x00});
    c.attribute("Code", code_payload({0xB1}, {ByteBuilder().attribute(bad, {})}));
    // As at the top level, the offset counts within the name's bytes.
    cases.push_back(
        {"nested attribute name not modified UTF-8", c.build(),
         message(Code::InvalidModifiedUtf8, 1, "NUL must use the modified UTF-8 two-byte form")});
  }
  {
    // A method attribute's end lies before the class attributes_count.
    ClassBuilder c;
    const std::uint16_t synthetic = c.utf8("Synthetic");
    c.method_raw(ByteBuilder().u2(1).attribute(synthetic, {7}));
    const auto bytes = c.build();
    // A Synthetic with one byte of payload. bytes.size() - 2 is the end of that method attribute,
    // just before the class attributes_count.
    cases.push_back({"method attribute with bytes left over", bytes,
                     attribute_error(bytes.size() - 2, kIncomplete)});
  }
  return cases;
}

// Reads each input and reports an unexpected success without stopping. On failure it compares the
// whole error and prints both texts.
void expect_failures(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) {
    auto result = classfile::read_class(c.bytes);
    if (result) {
      ADD_FAILURE() << c.name << ": read without error";
      continue;
    }
    EXPECT_EQ(result.error(), c.expected) << c.name << "\n  got:      " << result.error().text()
                                          << "\n  expected: " << c.expected.text();
  }
}

TEST(ClassReader, RefusesMalformedClassStructure) {
  expect_failures(class_level_failures());
}

TEST(ClassReader, RefusesMalformedAttributesInTheirFrameOfReference) {
  expect_failures(payload_failures());
}

// Edges inside the window: 45.0 as the lowest version, any minor below major 56, and minors 0 and
// 65535 from 56 up to 69. The reader keeps both numbers as given.
TEST(ClassReader, AcceptsEveryVersionInTheWindow) {
  for (auto [major, minor] : {std::pair{45, 0},
                              {45, 3},
                              {52, 65535},
                              {55, 3},
                              {56, 0},
                              {61, 65535},
                              {69, 0},
                              {69, 65535}}) {
    ClassBuilder c;
    c.major = static_cast<std::uint16_t>(major);
    c.minor = static_cast<std::uint16_t>(minor);
    auto result = classfile::read_class(c.build());
    ASSERT_TRUE(result) << major << "." << minor << ": " << result.error().text();
    EXPECT_EQ(result->major_version, major);
    EXPECT_EQ(result->minor_version, minor);
  }
}

// Every entry kind lands in its variant with its fields in file order; Long and Double are
// followed by an empty slot, also in the last place, and Utf8 bytes are kept undecoded.
TEST(ClassReader, ReadsThePoolSlotForSlot) {
  ClassBuilder c;
  // Bytes that are not modified UTF-8 are still accepted in the pool, which keeps Utf8 entries as
  // raw bytes.
  c.utf8_bytes({0xFF, 0x00});
  // Integer and Float keep their bits unsigned: 0x80000001 reads as 2147483649 and 0x7FC00000 as
  // 2143289344.
  c.entry({3, 0x80, 0, 0, 1});
  c.entry({4, 0x7F, 0xC0, 0, 0});
  // The Long fills slots 4 and 5 and the Double slots 6 and 7, so each is followed by None in the
  // expected list.
  c.entry({5, 0, 0, 0, 1, 0, 0, 0, 2});
  c.entry({6, 0, 0, 0, 3, 0, 0, 0, 4});
  c.entry({7, 0, 5});
  c.entry({8, 0, 6});
  c.entry({9, 0, 7, 0, 8});
  c.entry({10, 0, 9, 0, 10});
  c.entry({11, 0, 11, 0, 12});
  c.entry({12, 0, 13, 0, 14});
  // Reference kind 9, the top of the allowed range, is accepted.
  c.entry({15, 9, 0, 15});
  c.entry({16, 0, 16});
  c.entry({17, 0, 17, 0, 18});
  c.entry({18, 0, 19, 0, 20});
  c.entry({19, 0, 21});
  c.entry({20, 0, 22});
  auto bytes = c.build();
  bytes.insert(bytes.end(), {0xDE, 0xAD});  // trailing bytes are ignored
  auto result = classfile::read_class(bytes);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(debug_text(result->constant_pool),
            "[None, Some(Utf8 { str_bytes: [255, 0] }), Some(Integer { value_bytes: 2147483649 }), "
            "Some(Float { value_bytes: 2143289344 }), "
            "Some(Long { high_bytes: 1, low_bytes: 2 }), None, "
            "Some(Double { high_bytes: 3, low_bytes: 4 }), None, "
            "Some(Class { name_index: 5 }), Some(String { string_index: 6 }), "
            "Some(Fieldref { class_index: 7, name_and_type_index: 8 }), "
            "Some(Methodref { class_index: 9, name_and_type_index: 10 }), "
            "Some(InterfaceMethodref { class_index: 11, name_and_type_index: 12 }), "
            "Some(NameAndType { name_index: 13, descriptor_index: 14 }), "
            "Some(MethodHandle { reference_kind: 9, reference_index: 15 }), "
            "Some(MethodType { descriptor_index: 16 }), "
            "Some(Dynamic { bootstrap_method_attr_index: 17, name_and_type_index: 18 }), "
            "Some(InvokeDynamic { bootstrap_method_attr_index: 19, name_and_type_index: 20 }), "
            "Some(Module { name_index: 21 }), Some(Package { name_index: 22 })]");

  // Count 1: one empty slot. Count 2 with a Long: the Long fills the last slot.
  auto one = classfile::read_class(header(0, 52).u2(1).fill(14, 0).data());
  // The fourteen zero bytes after the pool are seven two-byte fields, from access_flags to the
  // class attributes_count.
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(debug_text(one->constant_pool), "[None]");
  // Count 2 holds only slot 1, where the Long goes. Its second slot would be 2, past the count, so
  // the list stays at two entries with no trailing None.
  auto last = classfile::read_class(
      header(0, 52).u2(2).bytes({5, 0, 0, 0, 0, 0, 0, 0, 7}).fill(14, 0).data());
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(debug_text(last->constant_pool), "[None, Some(Long { high_bytes: 0, low_bytes: 7 })]");
}

// One known attribute, read as the class's only attribute, with name index 1 as its name in the
// pool.
struct KnownCase {
  std::string name;
  ByteBuilder payload;
  std::string expected;  // the debug text of the attribute read, name index 1
};

// Each attribute with distinct values in every field, so that a field read into the wrong
// place or a name matched wrongly shows in the text.
std::vector<KnownCase> known_attributes() {
  // attribute_length in each text equals the payload's size. Where a payload nests an attribute
  // with name index 1, the inner attribute shares the outer name, so Code holds a 12-byte Code and
  // Record holds a 2-byte Record.
  return {
      {"ConstantValue",
       {0, 7},
       "ConstantValue(ConstantValueAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 2, constantvalue_index: CpIndex(7) })"},
      {"Signature",
       {0, 7},
       "Signature(SignatureAttribute { attribute_name_index: Utf8Index(1), attribute_length: 2, "
       "signature_index: Utf8Index(7) })"},
      {"SourceFile",
       {0, 7},
       "SourceFile(SourceFileAttribute { attribute_name_index: Utf8Index(1), attribute_length: 2, "
       "sourcefile_index: Utf8Index(7) })"},
      {"SourceDebugExtension",
       {'a', 0, 0xFF},
       "SourceDebugExtension(SourceDebugExtensionAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 3, debug_extension: [97, 0, 255] })"},
      {"Synthetic",
       {},
       "Synthetic(SyntheticAttribute { attribute_name_index: Utf8Index(1), attribute_length: 0 })"},
      {"Deprecated",
       {},
       "Deprecated(DeprecatedAttribute { attribute_name_index: "
       "Utf8Index(1), attribute_length: 0 })"},
      {"StackMapTable",
       {0, 7, 3, 70, 1,  247, 0,   5, 7, 0, 9, 249, 0, 6, 251, 0, 7, 254, 0,
        8, 2, 8, 0,  10, 0,   255, 0, 9, 0, 4, 0,   3, 4, 5,   0, 1, 6},
       "StackMapTable(StackMapTableAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 37, entries: ["
       "Same { frame_type: 3 }, "
       "SameLocals1StackItem { frame_type: 70, stack: Integer }, "
       "SameLocals1StackItemExtended { frame_type: 247, offset_delta: 5, stack: Object { "
       "cpool_index: ClassIndex(9) } }, "
       "Chop { frame_type: 249, offset_delta: 6 }, "
       "SameExtended { frame_type: 251, offset_delta: 7 }, "
       "Append { frame_type: 254, offset_delta: 8, locals: [Float, Uninitialized { offset: 10 }, "
       "Top] }, "
       "Full { frame_type: 255, offset_delta: 9, locals: [Top, Double, Long, Null], stack: "
       "[UninitializedThis] }] })"},
      {"Exceptions",
       {0, 2, 0, 3, 0, 4},
       "Exceptions(ExceptionsAttribute { attribute_name_index: Utf8Index(1), attribute_length: 6, "
       "exception_index_table: [ClassIndex(3), ClassIndex(4)] })"},
      {"InnerClasses",
       {0, 1, 0, 2, 0, 3, 0, 4, 0, 9},
       "InnerClasses(InnerClassesAttribute { attribute_name_index: Utf8Index(1), attribute_length: "
       "10, classes: [InnerClassInfo { inner_class_info_index: ClassIndex(2), "
       "outer_class_info_index: ClassIndex(3), inner_name_index: Utf8Index(4), "
       "inner_class_access_flags: NestedClassAccessFlag(PUBLIC | STATIC) }] })"},
      {"EnclosingMethod",
       {0, 2, 0, 0},
       "EnclosingMethod(EnclosingMethodAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 4, class_index: ClassIndex(2), method_index: NameAndTypeIndex(0) })"},
      // A Code attribute may hold another "Code": names are matched in any context.
      {"Code",
       ByteBuilder()
           .u2(2)
           .u2(3)
           .u4(2)
           .bytes({0x2A, 0xB1})
           .u2(1)
           .bytes({0, 0, 0, 1, 0, 1, 0, 5})
           .u2(1)
           .attribute(1, code_payload({})),
       "Code(CodeAttribute { attribute_name_index: Utf8Index(1), attribute_length: 40, max_stack: "
       "2, max_locals: 3, code_length: 2, "
       "code: [Simple { opcode: 42, offset: 0 }, Simple { opcode: 177, offset: 1 }], "
       "exception_table: [ExceptionHandler { start_pc: 0, end_pc: 1, handler_pc: 1, catch_type: "
       "ClassIndex(5) }], "
       "attributes: [Code(CodeAttribute { attribute_name_index: "
       "Utf8Index(1), attribute_length: 12, "
       "max_stack: 1, max_locals: 1, code_length: 0, code: [], exception_table: [], attributes: [] "
       "})] })"},
      {"LineNumberTable",
       {0, 2, 0, 0, 0, 10, 0, 4, 0, 11},
       "LineNumberTable(LineNumberTableAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 10, line_number_table: [LineNumberInfo { start_pc: 0, line_number: 10 }, "
       "LineNumberInfo { start_pc: 4, line_number: 11 }] })"},
      {"LocalVariableTable",
       {0, 1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5},
       "LocalVariableTable(LocalVariableTableAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 12, local_variable_table: [LocalVariableInfo { start_pc: 1, length: 2, "
       "name_index: Utf8Index(3), descriptor_index: Utf8Index(4), index: 5 }] })"},
      {"LocalVariableTypeTable",
       {0, 1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5},
       "LocalVariableTypeTable(LocalVariableTypeTableAttribute { attribute_name_index: "
       "Utf8Index(1), attribute_length: 12, local_variable_type_table: [LocalVariableTypeInfo { "
       "start_pc: 1, length: 2, name_index: Utf8Index(3), signature_index: Utf8Index(4), index: 5 "
       "}] })"},
      {"MethodParameters",
       {2, 0, 3, 0, 0x10, 0, 0, 0x80, 0},
       "MethodParameters(MethodParametersAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 9, parameters: [MethodParameterInfo { name_index: Utf8Index(3), "
       "access_flags: MethodParameterAccessFlag(FINAL) }, MethodParameterInfo { name_index: "
       "Utf8Index(0), access_flags: MethodParameterAccessFlag(MANDATED) }] })"},
      {"NestHost",
       {0, 5},
       "NestHost(NestHostAttribute { attribute_name_index: Utf8Index(1), attribute_length: 2, "
       "host_class_index: ClassIndex(5) })"},
      {"NestMembers",
       {0, 2, 0, 5, 0, 6},
       "NestMembers(NestMembersAttribute { "
       "attribute_name_index: Utf8Index(1), attribute_length: 6, "
       "classes: [ClassIndex(5), ClassIndex(6)] })"},
      {"RuntimeVisibleAnnotations",
       {0, 1, 0, 5, 0, 1, 0, 6, 's', 0, 7},
       "RuntimeVisibleAnnotations(RuntimeVisibleAnnotationsAttribute { attribute_name_index: "
       "Utf8Index(1), attribute_length: 11, annotations: [AnnotationInfo { type_index: "
       "Utf8Index(5), element_value_pairs: [ElementValuePairInfo { element_name_index: "
       "Utf8Index(6), element_value: Const { tag: String, "
       "const_value_index: CpIndex(7) } }] }] })"},
      {"RuntimeInvisibleAnnotations",
       {0, 0},
       "RuntimeInvisibleAnnotations(RuntimeInvisibleAnnotationsAttribute { attribute_name_index: "
       "Utf8Index(1), attribute_length: 2, annotations: [] })"},
      {"RuntimeVisibleParameterAnnotations",
       {2, 0, 0, 0, 1, 0, 5, 0, 0},
       "RuntimeVisibleParameterAnnotations(RuntimeVisibleParameterAnnotationsAttribute { "
       "attribute_name_index: Utf8Index(1), attribute_length: 9, parameter_annotations: "
       "[ParameterAnnotationInfo { annotations: [] }, ParameterAnnotationInfo { annotations: "
       "[AnnotationInfo { type_index: Utf8Index(5), element_value_pairs: [] }] }] })"},
      {"RuntimeInvisibleParameterAnnotations",
       {0},
       "RuntimeInvisibleParameterAnnotations(RuntimeInvisibleParameterAnnotationsAttribute { "
       "attribute_name_index: Utf8Index(1), attribute_length: 1, parameter_annotations: [] })"},
      {"RuntimeVisibleTypeAnnotations",
       {0, 1, 0x40, 0, 1, 0, 1, 0, 2, 0, 3, 1, 3, 0, 0, 7, 0, 0},
       "RuntimeVisibleTypeAnnotations(RuntimeVisibleTypeAnnotationsAttribute { "
       "attribute_name_index: Utf8Index(1), attribute_length: 18, annotations: [TypeAnnotationInfo "
       "{ target_type: TypeLocalVariable, target_info: Localvar { table: [TableInfo { start_pc: 1, "
       "length: 2, index: 3 }] }, target_path: TypePathInfo { path: [PathInfo { type_path_kind: "
       "ParameterizedType, type_argument_index: 0 }] }, type_index: Utf8Index(7), "
       "element_value_pairs: [] }] })"},
      {"RuntimeInvisibleTypeAnnotations",
       {0, 0},
       "RuntimeInvisibleTypeAnnotations(RuntimeInvisibleTypeAnnotationsAttribute { "
       "attribute_name_index: Utf8Index(1), attribute_length: 2, annotations: [] })"},
      {"AnnotationDefault",
       {'[', 0, 2, 'e', 0, 3, 0, 4, '@', 0, 5, 0, 0},
       "AnnotationDefault(AnnotationDefaultAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 13, default_value: Array { values: "
       "[Enum { type_name_index: Utf8Index(3), "
       "const_name_index: Utf8Index(4) }, Annotation(AnnotationInfo { type_index: Utf8Index(5), "
       "element_value_pairs: [] })] } })"},
      {"BootstrapMethods",
       {0, 1, 0, 5, 0, 2, 0, 6, 0, 7},
       "BootstrapMethods(BootstrapMethodsAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 10, bootstrap_methods: [BootstrapMethodInfo { bootstrap_method_ref: "
       "CpIndex(5), bootstrap_arguments: [CpIndex(6), CpIndex(7)] }] })"},
      {"Module",
       {0, 1, 0, 0x21, 0, 9, 0, 1, 0, 2, 0x80, 0, 0, 0, 0, 1, 0, 3, 0, 0, 0, 1, 0,
        4, 0, 1, 0,    5, 0, 0, 0, 0, 0, 1,    0, 6, 0, 1, 0, 6, 0, 2, 0, 7, 0, 8},
       "Module(ModuleAttribute { attribute_name_index: Utf8Index(1), attribute_length: 46, module: "
       "ModuleAttributeModuleInfo { "
       "module_name_index: ModuleIndex(1), module_flags: ModuleAccessFlag(OPEN | 0x1), "
       "module_version_index: Utf8Index(9), "
       "requires: [RequiresInfo { requires_index: ModuleIndex(2), requires_flags: "
       "ModuleRequiresAccessFlag(MANDATED), requires_version_index: Utf8Index(0) }], "
       "exports: [ExportInfo { exports_index: PackageIndex(3), exports_flags: "
       "ModuleExportsAccessFlag(0x0), exports_to_index: [ModuleIndex(4)] }], "
       "opens: [OpensInfo { opens_index: PackageIndex(5), opens_flags: ModuleOpensAccessFlag(0x0), "
       "opens_to_index: [] }], "
       "uses_index: [ClassIndex(6)], "
       "provides: [ProvidesInfo { provides_index: ClassIndex(6), provides_with_index: "
       "[ClassIndex(7), ClassIndex(8)] }] } })"},
      {"ModulePackages",
       {0, 1, 0, 3},
       "ModulePackages(ModulePackagesAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 4, package_index: [PackageIndex(3)] })"},
      {"ModuleMainClass",
       {0, 4},
       "ModuleMainClass(ModuleMainClassAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 2, main_class_index: ClassIndex(4) })"},
      // A record component may hold a "Record".
      {"Record", ByteBuilder().u2(1).u2(2).u2(3).u2(1).attribute(1, {0, 0}),
       "Record(RecordAttribute { attribute_name_index: Utf8Index(1), attribute_length: 16, "
       "components: [RecordComponentInfo { name_index: Utf8Index(2), descriptor_index: "
       "Utf8Index(3), attributes: [Record(RecordAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 2, components: [] })] }] })"},
      {"PermittedSubclasses",
       {0, 1, 0, 4},
       "PermittedSubclasses(PermittedSubclassesAttribute { attribute_name_index: Utf8Index(1), "
       "attribute_length: 4, classes: [ClassIndex(4)] })"},
      // Anything else is kept whole, whatever its bytes; names compare exactly.
      {"code",
       {1, 2},
       "Unknown(UnknownAttribute { attribute_name_index: Utf8Index(1), attribute_length: 2, name: "
       "\"code\", info: [1, 2] })"},
      {"Code ",
       {0},
       "Unknown(UnknownAttribute { attribute_name_index: Utf8Index(1), attribute_length: 1, name: "
       "\"Code \", info: [0] })"},
      {"Vendor",
       {},
       "Unknown(UnknownAttribute { attribute_name_index: Utf8Index(1), attribute_length: 0, name: "
       "\"Vendor\", info: [] })"},
      {"RuntimeInvisibleParameterAnnotationsX",
       {9},
       "Unknown(UnknownAttribute { attribute_name_index: Utf8Index(1), attribute_length: 1, name: "
       "\"RuntimeInvisibleParameterAnnotationsX\", info: [9] })"},
  };
}

TEST(ClassReader, ReadsEachKnownAttributeByItsNameAndKeepsOthersWhole) {
  // Counts the rows whose name was matched to a known alternative.
  std::size_t known = 0;
  for (const auto& k : known_attributes()) {
    auto result = classfile::read_class(with_attribute(k.name, k.payload));
    ASSERT_TRUE(result) << k.name << ": " << result.error().text();
    ASSERT_EQ(result->attributes.size(), 1u);
    EXPECT_EQ(debug_text(result->attributes[0]), k.expected) << k.name;
    if (result->attributes[0].index() != raw::kUnknownAttributeIndex) ++known;
  }
  // kUnknownAttributeIndex is compared with variant positions. known reaching it means there are
  // at least as many matched rows as alternatives placed before Unknown.
  EXPECT_GE(known, raw::kUnknownAttributeIndex);  // every known name has a row

  // A name outside ASCII is decoded for the Unknown record: "Nä" and a NUL in its two-byte form.
  ClassBuilder c;
  // 'N', then 0xC3 0xA4, then the two-byte NUL 0xC0 0x80. The decoded name carries a real zero
  // byte in place of the two-byte form.
  c.attribute(c.utf8_bytes({'N', 0xC3, 0xA4, 0xC0, 0x80}), {5});
  auto result = classfile::read_class(c.build());
  ASSERT_TRUE(result) << result.error().text();
  const auto* unknown = std::get_if<raw::UnknownAttribute>(&result->attributes.at(0));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->name, std::string("N\xC3\xA4", 3) + std::string(1, '\0'));
  EXPECT_EQ(unknown->info, ByteVector{5});
}

// Cut anywhere, a real class file is refused with a short read at or before the cut, and the
// bytes it reports as remaining are exactly those up to the cut: every cut falls in the class
// structure or an attribute envelope.
TEST(ClassReader, RefusesEveryTruncationOfRealClasses) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::fixture_classes();
  ASSERT_FALSE(classes.empty());
  for (const auto& c : classes) {
    // Every proper prefix, from the empty input up to one byte short.
    for (std::size_t size = 0; size < c.bytes.size(); ++size) {
      auto result = classfile::read_class(Bytes(c.bytes.data(), size));
      ASSERT_FALSE(result) << c.name << " cut at " << size << " read without error";
      const EngineError& e = result.error();
      ASSERT_EQ(e.kind.code, Code::UnexpectedEnd)
          << c.name << " cut at " << size << ": " << e.text();
      ASSERT_LE(e.offset, size) << c.name << ": " << e.text();
      // remaining must be exactly the bytes between the reported offset and the cut. A cut at 5
      // reported at 4, for example, must leave 1.
      ASSERT_EQ(e.kind.second, size - e.offset) << c.name << " cut at " << size << ": " << e.text();
    }
  }
}

// The payload of an attribute `levels` deep: each level holds the next as its only nested
// attribute, in a Record component or a Code attribute. Written outside in, in one pass, so
// that very deep input is cheap to make.
enum class Nest { Record, Code };

// Each of the levels - 1 outer passes writes the fixed part before the nested attribute, then the
// nested header, whose length covers everything inside it: innermost + (level - 2) * (before + 6).
// For Record with levels 3, level 3 writes 8 bytes and a header of length 2 + 14 = 16, level 2
// writes 8 bytes and a header of length 2, and u2(0) ends it. The caller adds the outermost
// header.
ByteBuilder nested_payload(Nest how, std::uint16_t name, std::size_t levels) {
  const bool record = how == Nest::Record;
  // For Record: component count, name, descriptor and attributes_count. For Code: max_stack,
  // max_locals, a zero code_length, a zero exception table length and attributes_count.
  const std::size_t before = record ? 8 : 12;  // payload bytes before the nested attribute
  // An innermost Record is just a zero component count, and an innermost Code is code_payload({}),
  // which takes 12 bytes.
  const std::size_t innermost = record ? 2 : 12;
  ByteBuilder out;
  for (std::size_t level = levels; level > 1; --level) {
    if (record)
      out.u2(1).u2(2).u2(3).u2(1);
    else
      out.u2(1).u2(1).u4(0).u2(0).u2(1);
    out.u2(name).u4(static_cast<std::uint32_t>(innermost + (level - 2) * (before + 6)));
  }
  return record ? out.u2(0) : out.bytes(code_payload({}));
}

TEST(ClassReader, BoundsTheNestingOfAttributesAndElementValues) {
  // Nested attributes and nested element values share the bound of 64 but report different texts.
  const std::string too_deep = "attribute nesting exceeds 64 levels";
  // 65 levels are the top-level attribute and 64 below it; the 66th is refused at its own end,
  // relative to the payload that holds it (8 bytes of component or 12 of Code before it).
  for (auto [how, name, header_size, inner_size] :
       {std::tuple{Nest::Record, "Record", 8, 2}, {Nest::Code, "Code", 12, 12}}) {
    ClassBuilder ok;
    ok.attribute(name, nested_payload(how, ok.utf8(name), 65));
    EXPECT_TRUE(classfile::read_class(ok.build())) << name;

    ClassBuilder deep;
    deep.attribute(name, nested_payload(how, deep.utf8(name), 66));
    auto result = classfile::read_class(deep.build());
    ASSERT_FALSE(result) << name;
    // For Record the expected offset is 8 + 6 + 2 = 16, and for Code it is 12 + 6 + 12 = 30. That
    // is the end of the 66th attribute, counted within the payload of the 65th.
    EXPECT_EQ(result.error(), attribute_error(header_size + 6 + inner_size, too_deep))
        << result.error().text();
  }

  // Element values share the bound with the attributes around them: 64 arrays around a value
  // read at the top level, but not inside a Code attribute. Far deeper input is refused the
  // same way instead of exhausting the stack.
  auto arrays = [](std::size_t depth) {
    // depth arrays, each a '[' tag with a count of 1, around one string constant 's' with index 1.
    ByteBuilder value;
    for (std::size_t i = 0; i < depth; ++i) value.u1('[').u2(1);
    return value.u1('s').u2(1);
  };
  const std::string annotation_too_deep = "annotation nesting exceeds 64 levels";
  // 64 arrays inside a top-level AnnotationDefault are accepted, while 65 are refused at the
  // attribute's end.
  EXPECT_TRUE(classfile::read_class(with_attribute("AnnotationDefault", arrays(64))));
  {
    auto bytes = with_attribute("AnnotationDefault", arrays(65));
    auto result = classfile::read_class(bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), attribute_error(bytes.size(), annotation_too_deep));
  }
  {
    ClassBuilder c;
    const std::uint16_t name = c.utf8("AnnotationDefault");
    const auto value = arrays(64);
    // The same 64 arrays nested in Code are refused, because the Code level counts toward the same
    // 64. The offset is the nested attribute's end inside the Code payload: 12 bytes before it,
    // its 6-byte header and the value.
    c.attribute("Code", code_payload({}, {ByteBuilder().attribute(name, value)}));
    auto result = classfile::read_class(c.build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), attribute_error(12 + 6 + value.size(), annotation_too_deep));
  }
  {
    // 200000 arrays give exactly the error of the 65-array case, with the same text and the
    // attribute's end as offset.
    auto bytes = with_attribute("AnnotationDefault", arrays(200000));
    auto result = classfile::read_class(bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), attribute_error(bytes.size(), annotation_too_deep));
  }
  {
    ClassBuilder c;
    // 200000 nested Records, made cheaply by nested_payload. Only the kind is compared, since the
    // offset depends on where the 66th level sits.
    c.attribute("Record", nested_payload(Nest::Record, c.utf8("Record"), 200000));
    auto result = classfile::read_class(c.build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, attribute_error(0, too_deep).kind);
  }
}

// Runs `fn` on a thread whose whole stack is `stack_size` bytes, as a caller with a small
// thread stack (Python allows 32 KiB) would.
void run_on_small_stack(std::size_t stack_size, const std::function<void()>& fn) {
  // The bound holds for optimised builds; sanitizer redzones and unoptimised frames are wider.
#if defined(QUORVANE_SANITIZED)
  stack_size *= 8;
#endif
#if !defined(__OPTIMIZE__)
  // Each condition multiplies by 8, so a sanitized unoptimised build runs with 64 times the stack.
  stack_size *= 8;
#endif
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // Sets the whole stack size of the new thread, so deep recursion in fn overflows at this size.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  // pthread_create hands the thread a single void*, so fn is copied into a heap object whose
  // pointer is passed.
  auto* task = new std::function<void()>(fn);
  ASSERT_EQ(
      pthread_create(
          &thread, &attr,
          [](void* arg) -> void* {
            // The lambda has no captures, so it converts to the plain function pointer
            // pthread_create needs. unique_ptr takes ownership of the heap copy and deletes it
            // after fn returns.
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
            (*f)();
            return nullptr;
          },
          task),
      0);
  // Joining before returning keeps whatever fn captured by reference, such as the caller's locals,
  // alive while the thread runs.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ClassReader, DeepestAcceptedNestingReadsInA32KiBStack) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
  // The deepest inputs the nesting test accepts: 65 levels of Record and of Code, and 64 arrays of
  // element values.
  for (auto [how, name] : {std::pair{Nest::Record, "Record"}, {Nest::Code, "Code"}}) {
    ClassBuilder c;
    c.attribute(name, nested_payload(how, c.utf8(name), 65));
    inputs.emplace_back(name, c.build());
  }
  {
    ByteBuilder value;
    for (std::size_t i = 0; i < 64; ++i) value.u1('[').u2(1);
    inputs.emplace_back("element values", with_attribute("AnnotationDefault", value.u1('s').u2(1)));
  }
  for (const auto& [what, bytes] : inputs) {
    bool read = false;
    // read is written on the small-stack thread and checked only after run_on_small_stack has
    // joined it, so the join orders the write before the check.
    run_on_small_stack(32 * 1024, [&] { read = classfile::read_class(bytes).has_value(); });
    EXPECT_TRUE(read) << what;
  }
}

}  // namespace
