// A small test-only class assembler for what javac does not emit: jsr/ret, goto_w and jsr_w,
// wide and long forms where a short one would do, duplicate pool entries, old StackMap and
// unknown attributes inside Code, several Code attributes in one method. It builds raw records
// (so a test can lift them as they are) and writes them with the engine's writer.
//
//   Assembler a("p/C");                      class p/C extends java/lang/Object, version 52
//   auto& m = a.method(0x0009, "f", "()I");  a static method
//   auto& c = m.code();                      its (first) Code attribute
//   Label l = c.new_label(); c.bind(l);      positions, bound before or after use
//   c.op(0x03).branch(0xa7, l).end(2, 1);    instructions, then max_stack and max_locals
//   a.bytes()                                the class file
//
// The pool is appended to as asked, never de-duplicated: asking twice gives two entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/bytes.hpp"
#include "engine/raw/info.hpp"

namespace quorvane::test {

class Assembler;

class CodeAssembler {
 public:
  struct Label {
    std::size_t id = 0;
  };

  CodeAssembler(Assembler& owner, std::uint16_t code_name)
      : owner_(&owner), code_name_(code_name) {}

  Label new_label();
  CodeAssembler& bind(Label label);
  std::uint32_t here() const { return length_; }

  // Any decoded instruction, placed at the current offset.
  CodeAssembler& add(engine::raw::Instruction instruction);
  CodeAssembler& op(std::uint8_t opcode);                        // operand-free
  CodeAssembler& local(std::uint8_t opcode, std::uint8_t slot);  // iload 0 .. ret
  CodeAssembler& wide(std::uint8_t opcode, std::uint16_t slot);  // wide load/store/ret
  CodeAssembler& iinc(std::uint8_t slot, std::int8_t by);
  CodeAssembler& wide_iinc(std::uint16_t slot, std::int16_t by);
  CodeAssembler& ldc(std::uint8_t index);
  CodeAssembler& pool_op(std::uint8_t opcode, std::uint16_t index);  // ldc_w, getfield, new, ..
  CodeAssembler& invokeinterface(std::uint16_t index, std::uint8_t count);
  CodeAssembler& invokedynamic(std::uint16_t index);
  // A branch to a label (16-bit offset; goto_w and jsr_w take 32 bits), or by a raw delta.
  CodeAssembler& branch(std::uint8_t opcode, Label target);
  CodeAssembler& branch_delta(std::uint8_t opcode, std::int32_t delta);
  CodeAssembler& tableswitch(std::int32_t low, Label default_target, std::vector<Label> targets);
  CodeAssembler& lookupswitch(Label default_target,
                              std::vector<std::pair<std::int32_t, Label>> pairs);

  // An exception-table entry over labels; catch_type 0 catches everything.
  CodeAssembler& handler(Label start, Label end, Label handler, std::uint16_t catch_type = 0);
  // A nested attribute of the Code attribute, in order.
  CodeAssembler& attribute(engine::raw::AttributeInfo attribute);
  // A nested attribute the reader would not recognise: a name and raw payload bytes.
  CodeAssembler& unknown_attribute(std::string_view name, std::vector<std::uint8_t> payload);
  CodeAssembler& end(std::uint16_t max_stack, std::uint16_t max_locals);

  // The Code attribute, labels resolved; a label used but never bound is a test error.
  engine::raw::CodeAttribute build() const;

 private:
  struct Fixup {
    std::size_t insn;
    Label label;
    int slot;  // -2 branch, -1 a switch default, >= 0 a switch target
  };
  struct PendingHandler {
    Label start, end, handler;
    std::uint16_t catch_type;
  };

  Assembler* owner_;
  std::uint16_t code_name_;
  std::vector<engine::raw::Instruction> code_;
  std::vector<Fixup> fixups_;
  std::vector<std::int64_t> bound_;  // offset by label id, -1 while unbound
  std::vector<PendingHandler> handlers_;
  std::vector<engine::raw::AttributeInfo> attributes_;
  std::uint32_t length_ = 0;
  std::uint16_t max_stack_ = 0;
  std::uint16_t max_locals_ = 0;
};

class MethodAssembler {
 public:
  MethodAssembler(Assembler& owner, std::uint16_t flags, std::uint16_t name,
                  std::uint16_t descriptor)
      : owner_(&owner), flags_(flags), name_(name), descriptor_(descriptor) {}

  // A new Code attribute, appended after the attributes added so far.
  CodeAssembler& code();
  // Any other method attribute, in order.
  MethodAssembler& attribute(engine::raw::AttributeInfo attribute);

  engine::raw::MethodInfo build() const;

 private:
  Assembler* owner_;
  std::uint16_t flags_, name_, descriptor_;
  // Each attribute, or the index of a Code attribute in codes_.
  std::vector<std::pair<engine::raw::AttributeInfo, int>> attributes_;
  std::deque<CodeAssembler> codes_;
};

class Assembler {
 public:
  explicit Assembler(std::string_view name, std::uint16_t major = 52,
                     std::string_view super_name = "java/lang/Object");

  std::uint16_t major = 52;
  std::uint16_t minor = 0;
  std::uint16_t access_flags = 0x0021;

  // Pool entries, each appended (Long and Double take two slots); the chains add their parts
  // first.
  std::uint16_t entry(engine::raw::ConstantPoolEntry entry);
  std::uint16_t utf8(std::string_view text);
  std::uint16_t class_entry(std::string_view name);
  std::uint16_t string(std::string_view text);
  std::uint16_t integer(std::int32_t value);
  std::uint16_t name_and_type(std::string_view name, std::string_view descriptor);
  std::uint16_t field_ref(std::string_view owner, std::string_view name, std::string_view desc);
  std::uint16_t method_ref(std::string_view owner, std::string_view name, std::string_view desc);
  std::uint16_t interface_method_ref(std::string_view owner, std::string_view name,
                                     std::string_view desc);

  MethodAssembler& method(std::uint16_t flags, std::string_view name, std::string_view descriptor);

  // The Utf8 "Code", added on first use.
  std::uint16_t code_name();

  engine::raw::ClassFile build() const;
  // The written class file; a tree the writer refuses is a test error.
  engine::ByteVector bytes() const;

 private:
  std::vector<std::optional<engine::raw::ConstantPoolEntry>> pool_{std::nullopt};
  std::uint16_t this_class_ = 0;
  std::uint16_t super_class_ = 0;
  std::uint16_t code_name_ = 0;
  std::deque<MethodAssembler> methods_;
};

}  // namespace quorvane::test
