// The attribute writer: every attribute re-serialised from its record. Attributes are written
// straight into the enclosing output, with their u4 length (and a Code attribute's code_length)
// reserved and patched once the payload is in place, so no attribute needs a buffer of its own.
#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/counts.hpp"
#include "engine/base/limits.hpp"
#include "engine/classfile/annotations.hpp"
#include "engine/classfile/writer.hpp"

namespace quorvane::engine {

namespace {

using namespace raw;

// Only write_attributes uses this, and only for a non-empty list past the bound.
Failure too_deep() {
  return writer_invariant(fmt::format("attribute nesting exceeds {} levels", kMaxNestingDepth));
}

// append_counted_u2 is asked for the count plus 2 bytes per index, and it returns where the items
// start. Each index is then stored through that pointer instead of by a write_u2 per item. The
// pointer must be filled before anything else is appended to w, because the buffer may grow and
// move.
template <class Index>
Result<void> write_indexes(ByteWriter& w, const std::vector<Index>& indexes,
                           std::string_view what) {
  std::uint8_t* p = QV_TRY(append_counted_u2(w, indexes.size(), 2, what));
  for (const Index index : indexes) {
    ByteWriter::store_u2(p, index.get());
    p += 2;
  }
  return {};
}

// ---- stack map frames ----

std::size_t type_size(const VerificationTypeInfo& type) {
  // Object and Uninitialized carry a u2 after their tag, so they take 3 bytes. Every other
  // verification type is its tag byte alone.
  return std::holds_alternative<vtype::Object>(type) ||
                 std::holds_alternative<vtype::Uninitialized>(type)
             ? 3
             : 1;
}

// The tag, then the index of Object or the offset of Uninitialized.
void write_type(ByteWriter& w, const VerificationTypeInfo& type) {
  // The room for the whole type is appended first, and the tag and operand are stored into it. The
  // size must come from type_size, or the stored u2 would fall outside the room taken.
  std::uint8_t* p = w.append(type_size(type));
  p[0] = type.tag();
  if (const auto* o = std::get_if<vtype::Object>(&type)) {
    ByteWriter::store_u2(p + 1, o->cpool_index.get());
  } else if (const auto* u = std::get_if<vtype::Uninitialized>(&type)) {
    ByteWriter::store_u2(p + 1, u->offset);
  }
}

// Used only by full_frame, whose locals and stack each have an explicit u2 count. An
// append_frame's count is implied by its frame_type.
Result<void> write_types(ByteWriter& w, const std::vector<VerificationTypeInfo>& types,
                         std::string_view what) {
  QV_TRY(write_count_u2(w, types.size(), what));
  for (const auto& type : types) write_type(w, type);
  return {};
}

// Sums type_size, so it agrees with write_type byte for byte.
std::size_t types_size(const std::vector<VerificationTypeInfo>& types) {
  std::size_t size = 0;
  for (const auto& type : types) size += type_size(type);
  return size;
}

// In same_frame the frame_type is itself the offset delta, so a value above 63 would be read back
// as a different frame kind.
Result<void> write_frame(ByteWriter& w, const frame::Same& f) {
  if (f.frame_type > 63) {
    return writer_invariant(
        fmt::format("same_frame requires frame_type in 0..=63, got {}", f.frame_type));
  }
  w.write_u1(f.frame_type);
  return {};
}

// Here the delta is frame_type - 64, so there is no separate offset_delta, and one stack item
// follows. For example, frame_type 70 means delta 6.
Result<void> write_frame(ByteWriter& w, const frame::SameLocals1StackItem& f) {
  if (f.frame_type < 64 || f.frame_type > 127) {
    return writer_invariant(fmt::format(
        "same_locals_1_stack_item_frame requires frame_type in 64..=127, got {}", f.frame_type));
  }
  w.write_u1(f.frame_type);
  write_type(w, f.stack);
  return {};
}

// 247 is the one extended form of a single stack item, with an explicit u2 delta in front of the
// item.
Result<void> write_frame(ByteWriter& w, const frame::SameLocals1StackItemExtended& f) {
  if (f.frame_type != 247) {
    return writer_invariant(fmt::format(
        "same_locals_1_stack_item_frame_extended requires frame_type 247, got {}", f.frame_type));
  }
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  write_type(w, f.stack);
  return {};
}

// A chop frame drops 251 - frame_type locals, which is one to three. It carries only the delta.
Result<void> write_frame(ByteWriter& w, const frame::Chop& f) {
  if (f.frame_type < 248 || f.frame_type > 250) {
    return writer_invariant(
        fmt::format("chop_frame requires frame_type in 248..=250, got {}", f.frame_type));
  }
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  return {};
}

// 251 is the same frame with an explicit u2 delta, for deltas too large for 0..63.
Result<void> write_frame(ByteWriter& w, const frame::SameExtended& f) {
  if (f.frame_type != 251) {
    return writer_invariant(
        fmt::format("same_frame_extended requires frame_type 251, got {}", f.frame_type));
  }
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  return {};
}

// The range is checked before the locals size, so the subtraction below is never taken from a
// frame_type under 252.
Result<void> write_frame(ByteWriter& w, const frame::Append& f) {
  if (f.frame_type < 252 || f.frame_type > 254) {
    return writer_invariant(
        fmt::format("append_frame requires frame_type in 252..=254, got {}", f.frame_type));
  }
  // The frame type is the only count of the locals.
  if (f.locals.size() != std::size_t{f.frame_type} - 251) {
    // For example, frame_type 253 needs exactly two locals. Any other list length would write
    // bytes that read back with a different number of locals.
    return writer_invariant(
        fmt::format("append_frame locals length {} does not match frame_type {}", f.locals.size(),
                    f.frame_type));
  }
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  for (const auto& type : f.locals) write_type(w, type);
  return {};
}

// full_frame gives both lists an explicit count. If the stack count fails, the locals are already
// in w.
Result<void> write_frame(ByteWriter& w, const frame::Full& f) {
  if (f.frame_type != 255) {
    return writer_invariant(
        fmt::format("full_frame requires frame_type 255, got {}", f.frame_type));
  }
  w.write_u1(f.frame_type);
  w.write_u2(f.offset_delta);
  QV_TRY(write_types(w, f.locals, "full_frame locals"));
  return write_types(w, f.stack, "full_frame stack");
}

// Each frame_size below must match the bytes its write_frame writes, because payload_size of the
// StackMapTable is built from them.
std::size_t frame_size(const frame::Same&) {
  return 1;
}
std::size_t frame_size(const frame::SameLocals1StackItem& f) {
  return 1 + type_size(f.stack);
}
std::size_t frame_size(const frame::SameLocals1StackItemExtended& f) {
  // The 3 is the type byte plus the u2 delta; the single stack item comes after them.
  return 3 + type_size(f.stack);
}
std::size_t frame_size(const frame::Chop&) {
  return 3;
}
std::size_t frame_size(const frame::SameExtended&) {
  return 3;
}
std::size_t frame_size(const frame::Append& f) {
  return 3 + types_size(f.locals);
}
std::size_t frame_size(const frame::Full& f) {
  // The 7 is the type byte, the u2 delta and the two u2 counts. For example, one int local and one
  // Object on the stack give 7 + 1 + 3 = 11.
  return 7 + types_size(f.locals) + types_size(f.stack);
}

// ---- payloads ----
// One write_payload and one payload_size per record; the two must agree byte for byte.

Result<void> write_payload(ByteWriter& w, const ConstantValueAttribute& a, std::size_t) {
  w.write_u2(a.constantvalue_index.get());
  return {};
}
Result<void> write_payload(ByteWriter& w, const SignatureAttribute& a, std::size_t) {
  w.write_u2(a.signature_index.get());
  return {};
}
Result<void> write_payload(ByteWriter& w, const SourceFileAttribute& a, std::size_t) {
  w.write_u2(a.sourcefile_index.get());
  return {};
}
// The debug extension is written as raw bytes with no length of its own; the attribute's patched
// length is its only bound.
Result<void> write_payload(ByteWriter& w, const SourceDebugExtensionAttribute& a, std::size_t) {
  w.write_bytes(a.debug_extension);
  return {};
}
// Synthetic and Deprecated have empty payloads, so their attribute length is patched to 0.
Result<void> write_payload(ByteWriter&, const SyntheticAttribute&, std::size_t) {
  return {};
}
Result<void> write_payload(ByteWriter&, const DeprecatedAttribute&, std::size_t) {
  return {};
}

// Each frame checks its frame_type against its kind, so one bad frame fails the whole attribute
// after the frames before it are written.
Result<void> write_payload(ByteWriter& w, const StackMapTableAttribute& a, std::size_t) {
  QV_TRY(write_count_u2(w, a.entries.size(), "stack map frame"));
  for (const auto& entry : a.entries) {
    // The cast exposes the attribute's underlying variant so std::visit can dispatch to the
    // write_frame overloads.
    QV_TRY(std::visit([&w](const auto& f) { return write_frame(w, f); },
                      static_cast<const StackMapFrameInfoVariant&>(entry)));
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const ExceptionsAttribute& a, std::size_t) {
  return write_indexes(w, a.exception_index_table, "exception index table");
}

Result<void> write_payload(ByteWriter& w, const InnerClassesAttribute& a, std::size_t) {
  // Each inner class takes 8 bytes: the inner, outer and name indexes, and then the flags.
  std::uint8_t* p = QV_TRY(append_counted_u2(w, a.classes.size(), 8, "inner classes"));
  for (const auto& c : a.classes) {
    ByteWriter::store_u2(p, c.inner_class_info_index.get());
    ByteWriter::store_u2(p + 2, c.outer_class_info_index.get());
    ByteWriter::store_u2(p + 4, c.inner_name_index.get());
    ByteWriter::store_u2(p + 6, c.inner_class_access_flags.bits());
    p += 8;
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const EnclosingMethodAttribute& a, std::size_t) {
  w.write_u2(a.class_index.get());
  w.write_u2(a.method_index.get());
  return {};
}

// code_length is reserved as a u4 of 0 and patched once write_instructions has run. The code's
// size is then whatever the instructions encode to, not any stored length. Then come the
// u2-counted exception table and the nested attributes one level deeper.
Result<void> write_payload(ByteWriter& w, const CodeAttribute& a, std::size_t depth) {
  w.write_u2(a.max_stack);
  w.write_u2(a.max_locals);
  const std::size_t length_at = w.size();
  w.write_u4(0);
  write_instructions(w, a.code);
  // The bytes written since the length field. For example, if length_at is 100 and w ends at 130,
  // the code is 130 - 100 - 4 = 26 bytes.
  const std::size_t code_length = w.size() - length_at - 4;
  // The code is already in w when this fails, and the buffer is left as it is.
  if (code_length > kMaxCodeLength) {
    return writer_invariant(
        fmt::format("code length {} exceeds {} bytes", code_length, kMaxCodeLength));
  }
  w.patch_u4(length_at, static_cast<std::uint32_t>(code_length));
  std::uint8_t* p = QV_TRY(append_counted_u2(w, a.exception_table.size(), 8, "exception table"));
  for (const auto& handler : a.exception_table) {
    ByteWriter::store_u2(p, handler.start_pc);
    ByteWriter::store_u2(p + 2, handler.end_pc);
    ByteWriter::store_u2(p + 4, handler.handler_pc);
    ByteWriter::store_u2(p + 6, handler.catch_type.get());
    p += 8;
  }
  return write_attributes(w, a.attributes, depth + 1);
}

// The two local-variable tables share their entry layout.
void store_local_variable(std::uint8_t* p, std::uint16_t start_pc, std::uint16_t length,
                          Utf8Index name, Utf8Index type, std::uint16_t index) {
  ByteWriter::store_u2(p, start_pc);
  ByteWriter::store_u2(p + 2, length);
  ByteWriter::store_u2(p + 4, name.get());
  ByteWriter::store_u2(p + 6, type.get());
  ByteWriter::store_u2(p + 8, index);
}

// Each entry takes 4 bytes, start_pc then line_number, as stored.
Result<void> write_payload(ByteWriter& w, const LineNumberTableAttribute& a, std::size_t) {
  std::uint8_t* p =
      QV_TRY(append_counted_u2(w, a.line_number_table.size(), 4, "line number table"));
  for (const auto& line : a.line_number_table) {
    ByteWriter::store_u2(p, line.start_pc);
    ByteWriter::store_u2(p + 2, line.line_number);
    p += 4;
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const LocalVariableTableAttribute& a, std::size_t) {
  std::uint8_t* p =
      QV_TRY(append_counted_u2(w, a.local_variable_table.size(), 10, "local variable table"));
  for (const auto& v : a.local_variable_table) {
    store_local_variable(p, v.start_pc, v.length, v.name_index, v.descriptor_index, v.index);
    p += 10;
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const LocalVariableTypeTableAttribute& a, std::size_t) {
  std::uint8_t* p = QV_TRY(
      append_counted_u2(w, a.local_variable_type_table.size(), 10, "local variable type table"));
  for (const auto& v : a.local_variable_type_table) {
    store_local_variable(p, v.start_pc, v.length, v.name_index, v.signature_index, v.index);
    p += 10;
  }
  return {};
}

// Unlike most lists here the count is one byte, so more than 255 parameters fail. Each parameter
// takes 4 bytes.
Result<void> write_payload(ByteWriter& w, const MethodParametersAttribute& a, std::size_t) {
  QV_TRY(write_count_u1(w, a.parameters.size(), "method parameters"));
  for (const auto& p : a.parameters) {
    w.write_u2(p.name_index.get());
    w.write_u2(p.access_flags.bits());
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const NestHostAttribute& a, std::size_t) {
  w.write_u2(a.host_class_index.get());
  return {};
}
Result<void> write_payload(ByteWriter& w, const NestMembersAttribute& a, std::size_t) {
  return write_indexes(w, a.classes, "nest members");
}

// Shared by the visible and invisible annotation attributes. Each annotation starts at the
// attribute's own depth.
Result<void> write_annotations(ByteWriter& w, const std::vector<AnnotationInfo>& annotations,
                               std::size_t depth) {
  QV_TRY(write_count_u2(w, annotations.size(), "annotation"));
  for (const auto& annotation : annotations) QV_TRY(write_annotation_info(w, annotation, depth));
  return {};
}
Result<void> write_payload(ByteWriter& w, const RuntimeVisibleAnnotationsAttribute& a,
                           std::size_t depth) {
  return write_annotations(w, a.annotations, depth);
}
Result<void> write_payload(ByteWriter& w, const RuntimeInvisibleAnnotationsAttribute& a,
                           std::size_t depth) {
  return write_annotations(w, a.annotations, depth);
}
Result<void> write_payload(ByteWriter& w, const RuntimeVisibleParameterAnnotationsAttribute& a,
                           std::size_t depth) {
  return write_parameter_annotations(w, a.parameter_annotations, depth);
}
Result<void> write_payload(ByteWriter& w, const RuntimeInvisibleParameterAnnotationsAttribute& a,
                           std::size_t depth) {
  return write_parameter_annotations(w, a.parameter_annotations, depth);
}
Result<void> write_payload(ByteWriter& w, const RuntimeVisibleTypeAnnotationsAttribute& a,
                           std::size_t depth) {
  return write_type_annotations(w, a.annotations, depth);
}
Result<void> write_payload(ByteWriter& w, const RuntimeInvisibleTypeAnnotationsAttribute& a,
                           std::size_t depth) {
  return write_type_annotations(w, a.annotations, depth);
}
Result<void> write_payload(ByteWriter& w, const AnnotationDefaultAttribute& a, std::size_t depth) {
  return write_element_value_info(w, a.default_value, depth);
}

// Each method has a u2 ref followed by its own u2-counted argument list, so a method with too many
// arguments fails after the methods before it are written.
Result<void> write_payload(ByteWriter& w, const BootstrapMethodsAttribute& a, std::size_t) {
  QV_TRY(write_count_u2(w, a.bootstrap_methods.size(), "bootstrap methods"));
  for (const auto& method : a.bootstrap_methods) {
    w.write_u2(method.bootstrap_method_ref.get());
    QV_TRY(write_indexes(w, method.bootstrap_arguments, "bootstrap arguments"));
  }
  return {};
}

// The module record is dereferenced without a check, so a ModuleAttribute must hold one. The parts
// follow in fixed order: the header, requires, exports, opens, uses and provides.
Result<void> write_payload(ByteWriter& w, const ModuleAttribute& a, std::size_t) {
  const ModuleAttributeModuleInfo& m = *a.module;
  w.write_u2(m.module_name_index.get());
  w.write_u2(m.module_flags.bits());
  w.write_u2(m.module_version_index.get());
  QV_TRY(write_count_u2(w, m.requires_.size(), "requires"));
  for (const auto& r : m.requires_) {
    w.write_u2(r.requires_index.get());
    w.write_u2(r.requires_flags.bits());
    w.write_u2(r.requires_version_index.get());
  }
  QV_TRY(write_count_u2(w, m.exports.size(), "exports"));
  for (const auto& e : m.exports) {
    w.write_u2(e.exports_index.get());
    w.write_u2(e.exports_flags.bits());
    QV_TRY(write_indexes(w, e.exports_to_index, "exports_to"));
  }
  QV_TRY(write_count_u2(w, m.opens.size(), "opens"));
  for (const auto& o : m.opens) {
    w.write_u2(o.opens_index.get());
    w.write_u2(o.opens_flags.bits());
    QV_TRY(write_indexes(w, o.opens_to_index, "opens_to"));
  }
  QV_TRY(write_indexes(w, m.uses_index, "uses"));
  QV_TRY(write_count_u2(w, m.provides.size(), "provides"));
  for (const auto& p : m.provides) {
    w.write_u2(p.provides_index.get());
    QV_TRY(write_indexes(w, p.provides_with_index, "provides_with"));
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const ModulePackagesAttribute& a, std::size_t) {
  return write_indexes(w, a.package_index, "module packages");
}
Result<void> write_payload(ByteWriter& w, const ModuleMainClassAttribute& a, std::size_t) {
  w.write_u2(a.main_class_index.get());
  return {};
}

// A component's attributes are one level deeper than the Record attribute that holds them, as in a
// Code attribute.
Result<void> write_payload(ByteWriter& w, const RecordAttribute& a, std::size_t depth) {
  QV_TRY(write_count_u2(w, a.components.size(), "record components"));
  for (const auto& component : a.components) {
    w.write_u2(component.name_index.get());
    w.write_u2(component.descriptor_index.get());
    QV_TRY(write_attributes(w, component.attributes, depth + 1));
  }
  return {};
}

Result<void> write_payload(ByteWriter& w, const PermittedSubclassesAttribute& a, std::size_t) {
  return write_indexes(w, a.classes, "permitted subclasses");
}

// An unrecognised attribute is written back as its stored bytes, and its length comes from their
// size.
Result<void> write_payload(ByteWriter& w, const UnknownAttribute& a, std::size_t) {
  w.write_bytes(a.info);
  return {};
}

// ---- payload sizes ----

template <class T>
std::size_t list_size(const std::vector<T>& items, std::size_t item_size) {
  return 2 + items.size() * item_size;
}

std::size_t payload_size(const ConstantValueAttribute&, std::size_t) {
  return 2;
}
std::size_t payload_size(const SignatureAttribute&, std::size_t) {
  return 2;
}
std::size_t payload_size(const SourceFileAttribute&, std::size_t) {
  return 2;
}
std::size_t payload_size(const SourceDebugExtensionAttribute& a, std::size_t) {
  return a.debug_extension.size();
}
std::size_t payload_size(const SyntheticAttribute&, std::size_t) {
  return 0;
}
std::size_t payload_size(const DeprecatedAttribute&, std::size_t) {
  return 0;
}
// The 2 is the frame count; each frame adds its frame_size.
std::size_t payload_size(const StackMapTableAttribute& a, std::size_t) {
  std::size_t size = 2;
  for (const auto& entry : a.entries) {
    size += std::visit([](const auto& f) { return frame_size(f); },
                       static_cast<const StackMapFrameInfoVariant&>(entry));
  }
  return size;
}
std::size_t payload_size(const ExceptionsAttribute& a, std::size_t) {
  return list_size(a.exception_index_table, 2);
}
std::size_t payload_size(const InnerClassesAttribute& a, std::size_t) {
  return list_size(a.classes, 8);
}
std::size_t payload_size(const EnclosingMethodAttribute&, std::size_t) {
  return 4;
}
// The 8 is max_stack, max_locals and the u4 code_length. The exception table and the nested
// attributes each bring their own u2 count.
std::size_t payload_size(const CodeAttribute& a, std::size_t depth) {
  return 8 + encoded_code_size(a.code) + list_size(a.exception_table, 8) +
         encoded_attributes_size(a.attributes, depth + 1);
}
std::size_t payload_size(const LineNumberTableAttribute& a, std::size_t) {
  return list_size(a.line_number_table, 4);
}
std::size_t payload_size(const LocalVariableTableAttribute& a, std::size_t) {
  return list_size(a.local_variable_table, 10);
}
std::size_t payload_size(const LocalVariableTypeTableAttribute& a, std::size_t) {
  return list_size(a.local_variable_type_table, 10);
}
std::size_t payload_size(const MethodParametersAttribute& a, std::size_t) {
  // This is the one list here with a one-byte count, so list_size does not fit it.
  return 1 + a.parameters.size() * 4;
}
std::size_t payload_size(const NestHostAttribute&, std::size_t) {
  return 2;
}
std::size_t payload_size(const NestMembersAttribute& a, std::size_t) {
  return list_size(a.classes, 2);
}
std::size_t annotations_size(const std::vector<AnnotationInfo>& annotations, std::size_t depth) {
  std::size_t size = 2;
  for (const auto& annotation : annotations) size += annotation_info_size(annotation, depth);
  return size;
}
std::size_t payload_size(const RuntimeVisibleAnnotationsAttribute& a, std::size_t depth) {
  return annotations_size(a.annotations, depth);
}
std::size_t payload_size(const RuntimeInvisibleAnnotationsAttribute& a, std::size_t depth) {
  return annotations_size(a.annotations, depth);
}
std::size_t payload_size(const RuntimeVisibleParameterAnnotationsAttribute& a, std::size_t depth) {
  return parameter_annotations_size(a.parameter_annotations, depth);
}
std::size_t payload_size(const RuntimeInvisibleParameterAnnotationsAttribute& a,
                         std::size_t depth) {
  return parameter_annotations_size(a.parameter_annotations, depth);
}
std::size_t payload_size(const RuntimeVisibleTypeAnnotationsAttribute& a, std::size_t depth) {
  return type_annotations_size(a.annotations, depth);
}
std::size_t payload_size(const RuntimeInvisibleTypeAnnotationsAttribute& a, std::size_t depth) {
  return type_annotations_size(a.annotations, depth);
}
std::size_t payload_size(const AnnotationDefaultAttribute& a, std::size_t depth) {
  return element_value_info_size(a.default_value, depth);
}
std::size_t payload_size(const BootstrapMethodsAttribute& a, std::size_t) {
  // Each method takes 2 for its ref, plus a u2-counted list of 2-byte arguments.
  std::size_t size = 2;
  for (const auto& method : a.bootstrap_methods)
    size += 2 + list_size(method.bootstrap_arguments, 2);
  return size;
}
std::size_t payload_size(const ModuleAttribute& a, std::size_t) {
  const ModuleAttributeModuleInfo& m = *a.module;
  // The 6 is name, flags and version. It is followed by the requires list, the exports and opens
  // counts, the uses list and the provides count. An empty module gives 6 + 2 + 2 + 2 + 2 + 2 =
  // 16.
  std::size_t size = 6 + list_size(m.requires_, 6) + 2 + 2 + list_size(m.uses_index, 2) + 2;
  for (const auto& e : m.exports) size += 4 + list_size(e.exports_to_index, 2);
  for (const auto& o : m.opens) size += 4 + list_size(o.opens_to_index, 2);
  for (const auto& p : m.provides) size += 2 + list_size(p.provides_with_index, 2);
  return size;
}
std::size_t payload_size(const ModulePackagesAttribute& a, std::size_t) {
  return list_size(a.package_index, 2);
}
std::size_t payload_size(const ModuleMainClassAttribute&, std::size_t) {
  return 2;
}
// The 4 is the name and descriptor of each component. Its attributes are sized one level deeper,
// as write_payload writes them.
std::size_t payload_size(const RecordAttribute& a, std::size_t depth) {
  std::size_t size = 2;
  for (const auto& component : a.components) {
    size += 4 + encoded_attributes_size(component.attributes, depth + 1);
  }
  return size;
}
std::size_t payload_size(const PermittedSubclassesAttribute& a, std::size_t) {
  return list_size(a.classes, 2);
}
std::size_t payload_size(const UnknownAttribute& a, std::size_t) {
  return a.info.size();
}

}  // namespace

// Each attribute is its name index, a u4 reserved as 0, the payload, and then the length patched
// in. The stored attribute_length is never used. If an attribute fails, w keeps the attributes
// before it.
Result<void> write_attributes(ByteWriter& w, std::span<const AttributeInfo> attributes,
                              std::size_t depth) {
  // The bound is on attributes, not lists: an empty list one level too deep is still written,
  // as the reader accepts it.
  if (depth > kMaxNestingDepth && !attributes.empty()) return too_deep();
  QV_TRY(write_count_u2(w, attributes.size(), "attributes"));
  for (const AttributeInfo& attribute : attributes) {
    w.write_u2(attribute.attribute_name_index().get());
    const std::size_t length_at = w.size();
    w.write_u4(0);
    QV_TRY(std::visit([&w, depth](const auto& a) { return write_payload(w, a, depth); },
                      static_cast<const AttributeInfoVariant&>(attribute)));
    // The length comes from the bytes actually written, so a payload's size never has to be
    // computed before it is written.
    const std::size_t length = w.size() - length_at - 4;
    // std::size_t can exceed the u4 field, so a larger payload is refused instead of being cut
    // short.
    if (length > UINT32_MAX) {
      return writer_invariant(fmt::format("attribute payload length {} exceeds u32::MAX", length));
    }
    w.patch_u4(length_at, static_cast<std::uint32_t>(length));
  }
  return {};
}

// Sizes a list as write_attributes writes it. Past the bound only the count is counted. That
// matches an empty list, and for a non-empty list the write would fail, so the size holds only
// where the write succeeds.
std::size_t encoded_attributes_size(std::span<const AttributeInfo> attributes, std::size_t depth) {
  std::size_t size = 2;
  if (depth > kMaxNestingDepth) return size;
  for (const AttributeInfo& attribute : attributes) {
    size += 6 + std::visit([depth](const auto& a) { return payload_size(a, depth); },
                           static_cast<const AttributeInfoVariant&>(attribute));
  }
  return size;
}

}  // namespace quorvane::engine
