// Raw classes built to make a verifier read one long text many times: a single long descriptor
// or signature entry that every reference of one kind points to. A verifier that parses the
// text at each reference takes time proportional to references times length.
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

namespace quorvane::test {

using engine::analysis::TextForm;

namespace hostile_detail {

namespace raw = engine::raw;
using engine::Utf8Index;

// A text of about `length` bytes (at most, from 32 up) in `form`; a broken one lacks its
// final character.
inline std::string long_text(TextForm form, std::size_t length, bool broken) {
  std::string text;
  const auto repeat = [&](std::string_view head, std::string_view unit, std::string_view tail) {
    text = head;
    while (text.size() + unit.size() + tail.size() <= length) text += unit;
    text += tail;
  };
  switch (form) {
    case TextForm::FieldDescriptor:
      repeat("", "[", "I");
      break;
    case TextForm::MethodDescriptor:
      repeat("(", "I", ")V");
      break;
    case TextForm::ClassSignature:
      repeat("Ljava/lang/Object;", "Lp/I;", "Lp/I;");
      break;
    case TextForm::MethodSignature:
      repeat("(", "TT;", ")V");
      break;
    case TextForm::ReferenceTypeSignature:
      repeat("Lp/L<", "TT;", ">;");
      break;
  }
  if (broken) text.pop_back();
  return text;
}

// Class p/C extends java/lang/Object, abstract, version 61, with pool helpers.
struct HostileClass {
  raw::ClassFile file;

  HostileClass() {
    file.major_version = 61;
    file.access_flags = 0x0421;
    file.constant_pool.emplace_back();
    file.this_class = add(raw::cp::Class{utf8("p/C")});
    file.super_class = add(raw::cp::Class{utf8("java/lang/Object")});
  }
  std::uint16_t add(raw::ConstantPoolEntry entry) {
    file.constant_pool.emplace_back(std::move(entry));
    return static_cast<std::uint16_t>(file.constant_pool.size() - 1);
  }
  std::uint16_t utf8(std::string_view text) {
    return add(raw::cp::Utf8{
        engine::SmallBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
  }
  raw::SignatureAttribute signature(std::uint16_t text) {
    raw::SignatureAttribute a{};
    a.attribute_name_index = Utf8Index(utf8("Signature"));
    a.signature_index = Utf8Index(text);
    return a;
  }
};

using Refer = void (*)(HostileClass&, std::uint16_t text, std::size_t count);

inline void fields(HostileClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t name = c.utf8("f");
  c.file.fields.assign(count, raw::FieldInfo{0x0002, name, text, {}});
}

inline void methods(HostileClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t name = c.utf8("m");
  c.file.methods.assign(count, raw::MethodInfo{0x0401, name, text, {}});
}

inline void record_components(HostileClass& c, std::uint16_t text, std::size_t count) {
  raw::RecordAttribute record{};
  record.attribute_name_index = Utf8Index(c.utf8("Record"));
  const std::uint16_t name = c.utf8("r");
  record.components.assign(count, raw::RecordComponentInfo{Utf8Index(name), Utf8Index(text), {}});
  c.file.attributes.emplace_back(std::move(record));
}

inline void interfaces(HostileClass& c, std::uint16_t text, std::size_t count) {
  c.file.interfaces.assign(count, c.add(raw::cp::Class{text}));
}

inline void member_references(HostileClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t nat = c.add(raw::cp::NameAndType{c.utf8("m"), text});
  for (std::size_t i = 0; i < count; ++i) c.add(raw::cp::Methodref{c.file.this_class, nat});
}

inline void method_types(HostileClass& c, std::uint16_t text, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) c.add(raw::cp::MethodType{text});
}

inline void dynamic_constants(HostileClass& c, std::uint16_t text, std::size_t count) {
  const std::uint16_t target = c.add(raw::cp::Methodref{
      c.file.this_class, c.add(raw::cp::NameAndType{c.utf8("b"), c.utf8("()V")})});
  raw::BootstrapMethodsAttribute bootstrap{};
  bootstrap.attribute_name_index = Utf8Index(c.utf8("BootstrapMethods"));
  bootstrap.bootstrap_methods.push_back(
      {engine::CpIndex(c.add(raw::cp::MethodHandle{6, target})), {}});
  c.file.attributes.emplace_back(std::move(bootstrap));
  const std::uint16_t nat = c.add(raw::cp::NameAndType{c.utf8("d"), text});
  for (std::size_t i = 0; i < count; ++i) c.add(raw::cp::Dynamic{0, nat});
}

inline void class_signatures(HostileClass& c, std::uint16_t text, std::size_t count) {
  c.file.attributes.assign(count, c.signature(text));
}

inline void method_signatures(HostileClass& c, std::uint16_t text, std::size_t count) {
  raw::MethodInfo method{0x0401, c.utf8("m"), c.utf8("()V"), {}};
  method.attributes.assign(count, c.signature(text));
  c.file.methods.push_back(std::move(method));
}

inline void field_signatures(HostileClass& c, std::uint16_t text, std::size_t count) {
  raw::FieldInfo field{0x0002, c.utf8("f"), c.utf8("Ljava/lang/Object;"), {}};
  field.attributes.assign(count, c.signature(text));
  c.file.fields.push_back(std::move(field));
}

inline void local_variable_types(HostileClass& c, std::uint16_t text, std::size_t count) {
  raw::LocalVariableTypeTableAttribute table{};
  table.attribute_name_index = Utf8Index(c.utf8("LocalVariableTypeTable"));
  table.local_variable_type_table.assign(
      count, raw::LocalVariableTypeInfo{0, 1, Utf8Index(c.utf8("v")), Utf8Index(text), 0});
  raw::CodeAttribute code{};
  code.attribute_name_index = Utf8Index(c.utf8("Code"));
  code.code_length = 1;
  code.code.push_back(raw::Instruction{raw::insn::Simple{0xB1, 0}});  // return
  code.attributes.emplace_back(std::move(table));
  raw::MethodInfo method{0x0001, c.utf8("m"), c.utf8("()V"), {}};
  method.attributes.emplace_back(std::move(code));
  c.file.methods.push_back(std::move(method));
}

// Findings rather than parses: the text names the class and a method and is its descriptor,
// and each of the method's attributes is misplaced and points nowhere.
inline void misplaced_attributes(HostileClass& c, std::uint16_t text, std::size_t count) {
  c.file.constant_pool[c.file.this_class] = raw::cp::Class{text};
  raw::ModuleMainClassAttribute misplaced{};
  misplaced.attribute_name_index = Utf8Index(c.utf8("ModuleMainClass"));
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
  hostile_detail::HostileClass c;
  const std::uint16_t text = c.utf8(hostile_detail::long_text(shape.form, length, broken));
  shape.refer(c, text, references);
  return std::move(c.file);
}

// The shape filling about `bytes` of class file: half for the text (at most what a Utf8 entry
// holds), the rest for references (at most what a pool or a count holds).
inline engine::raw::ClassFile hostile_class_of_size(const HostileShape& shape, std::size_t bytes,
                                                    bool broken) {
  const std::size_t length = std::min<std::size_t>(bytes / 2, 65535);
  const std::size_t references =
      std::min<std::size_t>((bytes - length) / shape.reference_bytes, 65000);
  return hostile_class(shape, length, references, broken);
}

}  // namespace quorvane::test
