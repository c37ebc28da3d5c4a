// Raw classes built to make a verifier read one long text many times: a single long descriptor
// or signature entry that every reference of one kind points to. A verifier that parses the
// text at each reference, or copies it into each finding, takes time proportional to
// references times length.
//
//   for (const HostileShape& shape : kHostileShapes)
//     raw::ClassFile c = hostile_class(shape, 4000, 1000, broken);
//
// A broken text is refused only at its last character, so a parser reads all of it first.
// Header-only, so that the verifier benchmark can build the same shapes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/raw/info.hpp"
#include "engine/verify/diagnostics.hpp"
#include "tests/engine/support/raw_class.hpp"

namespace quorvane::test {

using engine::verify::TextForm;

namespace hostile_detail {

namespace raw = engine::raw;
using engine::Utf8Index;

// Each form's text: a head, a unit repeated, a tail.
struct TextPattern {
  std::string_view head, unit, tail;
};
inline constexpr std::array<TextPattern, engine::verify::kTextForms> kTextPatterns = {{
    {"", "[", "I"},                            // field descriptor
    {"(", "I", ")V"},                          // method descriptor
    {"Ljava/lang/Object;", "Lp/I;", "Lp/I;"},  // class signature
    {"(", "TT;", ")V"},                        // method signature
    {"Lp/L<", "TT;", ">;"},                    // reference type signature
}};

// A text of about `length` bytes (at most, from 32 up) in `form`; a broken one lacks its
// final character.
inline std::string long_text(TextForm form, std::size_t length, bool broken) {
  const TextPattern& p = kTextPatterns[static_cast<std::size_t>(form)];
  std::string text(p.head);
  while (text.size() + p.unit.size() + p.tail.size() <= length) text += p.unit;
  text += p.tail;
  if (broken) text.pop_back();
  return text;
}

using Refer = void (*)(RawClass&, std::uint16_t text, std::size_t count);

inline void fields(RawClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t name = c.utf8("f");
  c.file.fields.assign(count, raw::FieldInfo{0x0002, name, text, {}});
}

inline void methods(RawClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t name = c.utf8("m");
  c.file.methods.assign(count, raw::MethodInfo{0x0401, name, text, {}});
}

inline void record_components(RawClass& c, std::uint16_t text, std::size_t count) {
  raw::RecordAttribute record{};
  record.attribute_name_index = c.name("Record");
  const std::uint16_t name = c.utf8("r");
  record.components.assign(count, raw::RecordComponentInfo{Utf8Index(name), Utf8Index(text), {}});
  c.file.attributes.emplace_back(std::move(record));
}

inline void interfaces(RawClass& c, std::uint16_t text, std::size_t count) {
  c.file.interfaces.assign(count, c.add(raw::cp::Class{text}));
}

inline void member_references(RawClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t nat = c.add(raw::cp::NameAndType{c.utf8("m"), text});
  for (std::size_t i = 0; i < count; ++i) c.add(raw::cp::Methodref{c.file.this_class, nat});
}

inline void method_types(RawClass& c, std::uint16_t text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) c.add(raw::cp::MethodType{text});
}

inline void dynamic_constants(RawClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t target = c.add(raw::cp::Methodref{
      c.file.this_class, c.add(raw::cp::NameAndType{c.utf8("b"), c.utf8("()V")})});
  raw::BootstrapMethodsAttribute bootstrap{};
  bootstrap.attribute_name_index = c.name("BootstrapMethods");
  bootstrap.bootstrap_methods.push_back(
      {engine::CpIndex(c.add(raw::cp::MethodHandle{6, target})), {}});
  c.file.attributes.emplace_back(std::move(bootstrap));
  const std::uint16_t nat = c.add(raw::cp::NameAndType{c.utf8("d"), text});
  for (std::size_t i = 0; i < count; ++i) c.add(raw::cp::Dynamic{0, nat});
}

inline void class_signatures(RawClass& c, std::uint16_t text, std::size_t count) {
  c.file.attributes.assign(count, c.signature(text));
}

inline void method_signatures(RawClass& c, std::uint16_t text, std::size_t count) {
  raw::MethodInfo method{0x0401, c.utf8("m"), c.utf8("()V"), {}};
  method.attributes.assign(count, c.signature(text));
  c.file.methods.push_back(std::move(method));
}

inline void field_signatures(RawClass& c, std::uint16_t text, std::size_t count) {
  raw::FieldInfo field{0x0002, c.utf8("f"), c.utf8("Ljava/lang/Object;"), {}};
  field.attributes.assign(count, c.signature(text));
  c.file.fields.push_back(std::move(field));
}

inline void local_variable_types(RawClass& c, std::uint16_t text, std::size_t count) {
  raw::LocalVariableTypeTableAttribute table{};
  table.attribute_name_index = c.name("LocalVariableTypeTable");
  table.local_variable_type_table.assign(
      count, raw::LocalVariableTypeInfo{0, 1, c.name("v"), Utf8Index(text), 0});
  raw::CodeAttribute code = c.code(1);
  code.code.push_back(raw::Instruction{raw::insn::Simple{0xB1, 0}});  // return
  code.attributes.emplace_back(std::move(table));
  raw::MethodInfo method{0x0001, c.utf8("m"), c.utf8("()V"), {}};
  method.attributes.emplace_back(std::move(code));
  c.file.methods.push_back(std::move(method));
}

// Findings rather than parses: the text names the class and a method and is its descriptor,
// and each of the method's attributes is misplaced and points nowhere.
inline void misplaced_attributes(RawClass& c, std::uint16_t text, std::size_t count) {
  c.file.constant_pool[c.file.this_class] = raw::cp::Class{text};
  raw::ModuleMainClassAttribute misplaced{};
  misplaced.attribute_name_index = c.name("ModuleMainClass");
  raw::MethodInfo method{0x0401, text, text, {}};
  method.attributes.assign(count, misplaced);
  c.file.methods.push_back(std::move(method));
}

}  // namespace hostile_detail

struct HostileShape {
  std::string_view name;
  TextForm form;
  std::size_t reference_bytes;  // what one more reference adds to the class file
  hostile_detail::Refer refer;
};

inline constexpr std::array<HostileShape, 12> kHostileShapes = {{
    {"interfaces", TextForm::FieldDescriptor, 2, hostile_detail::interfaces},  // a long name
    {"fields", TextForm::FieldDescriptor, 8, hostile_detail::fields},
    {"methods", TextForm::MethodDescriptor, 8, hostile_detail::methods},
    {"record components", TextForm::FieldDescriptor, 6, hostile_detail::record_components},
    {"member references", TextForm::MethodDescriptor, 5, hostile_detail::member_references},
    {"method types", TextForm::MethodDescriptor, 3, hostile_detail::method_types},
    {"dynamic constants", TextForm::FieldDescriptor, 5, hostile_detail::dynamic_constants},
    {"class signatures", TextForm::ClassSignature, 8, hostile_detail::class_signatures},
    {"method signatures", TextForm::MethodSignature, 8, hostile_detail::method_signatures},
    {"field signatures", TextForm::ReferenceTypeSignature, 8, hostile_detail::field_signatures},
    {"local variable types", TextForm::ReferenceTypeSignature, 10,
     hostile_detail::local_variable_types},
    {"misplaced attributes", TextForm::MethodDescriptor, 8, hostile_detail::misplaced_attributes},
}};

// The shape with one text of `length` bytes and `references` references to it.
inline engine::raw::ClassFile hostile_class(const HostileShape& shape, std::size_t length,
                                            std::size_t references, bool broken) {
  RawClass c;
  const std::uint16_t text = c.utf8(hostile_detail::long_text(shape.form, length, broken));
  shape.refer(c, text, references);
  return std::move(c.file);
}

// The text's length and the number of references of a shape.
struct HostileSize {
  std::size_t length = 0;
  std::size_t references = 0;
};

// What fills about `bytes` of class file: half for the text (at most what a Utf8 entry holds),
// the rest for references (at most what a pool or a count holds).
inline HostileSize hostile_size(const HostileShape& shape, std::size_t bytes) {
  const std::size_t length = std::min<std::size_t>(bytes / 2, 65535);
  return {length, std::min<std::size_t>((bytes - length) / shape.reference_bytes, 65000)};
}

// The shape filling about `bytes` of class file.
inline engine::raw::ClassFile hostile_class_of_size(const HostileShape& shape, std::size_t bytes,
                                                    bool broken) {
  const HostileSize size = hostile_size(shape, bytes);
  return hostile_class(shape, size.length, size.references, broken);
}

}  // namespace quorvane::test
