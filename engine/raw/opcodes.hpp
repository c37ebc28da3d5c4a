// The one opcode table of the engine: for every opcode byte its mnemonic, operand shape,
// kind and stack effect. The instruction decoder dispatches on it; the encoder, lifting,
// lowering, the analysis and the matchers read every other opcode fact from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::engine::raw {

// The sixteen operand shapes, in the order of Instruction's variants, and Invalid for the
// bytes 0xCB to 0xFF, which are no opcode.
enum class InsnShape : std::uint8_t {
  // The opcode byte alone, one byte long: constants, arithmetic, array access, returns, the load
  // and store shortcuts and the like.
  Simple,
  // One index byte after the opcode, 2 bytes in all, two index bytes after a wide prefix. Used by
  // the five loads, the five stores and ret, and by no other opcode, as a static_assert below
  // requires.
  LocalIndex,
  // ldc only: a one-byte constant-pool index.
  ConstantPoolIndex1,
  // A two-byte constant-pool index, 3 bytes in all: ldc_w, ldc2_w, the field opcodes, three of the
  // invokes, new, anewarray, checkcast and instanceof.
  ConstantPoolIndexWide,
  // bipush only: one operand byte.
  Byte,
  // sipush only: a two-byte operand.
  Short,
  // A two-byte branch offset: the conditionals, goto and jsr.
  Branch,
  // A four-byte branch offset: goto_w and jsr_w, 5 bytes in all.
  BranchWide,
  // iinc: a local index byte and a constant byte, 3 bytes in all; 6 when widened.
  IInc,
  // invokedynamic: a two-byte index and two more bytes, 5 bytes in all.
  InvokeDynamic,
  // invokeinterface: a two-byte index and two more bytes, also 5 in all.
  InvokeInterface,
  // newarray: one byte naming the primitive element type.
  NewArray,
  // multianewarray: a two-byte index and a dimension count byte, 4 in all.
  MultiANewArray,
  // lookupswitch: its length varies, see lookupswitch_length.
  LookupSwitch,
  // tableswitch: its length varies, see tableswitch_length.
  TableSwitch,
  // The wide prefix; is_widenable tells which opcodes may follow it.
  Wide,
  // The default shape of OpcodeInfo, so every byte make_table leaves unwritten keeps it.
  Invalid,
};

// What an opcode does, as far as the callers of the table ask.
enum class OpcodeKind : std::uint8_t {
  // Every Plain row has fixed pops and pushes, so its stack effect needs no operand to work out.
  Plain,           // works on the stack alone: constants, arithmetic, array elements, monitors
  // All seven rows push StackValue::Copies, so the types that land depend on the slots already on
  // the stack; pushes counts slots, e.g. dup2_x1 takes 3 and gives 5.
  Dup,             // dup .. swap: copies or reorders slots
  // A load's partner is its _0 shortcut, set by make_table when it reaches that shortcut.
  Load,            // iload .. aload, with a local index
  Store,           // istore .. astore
  // partner is the load it abbreviates and slot its local, both read from the last two characters
  // of the mnemonic.
  LoadShortcut,    // iload_0 .. aload_3
  StoreShortcut,   // istore_0 .. astore_3
  // Shape IInc; pops and pushes are 0, as it changes a local only.
  IInc,            // iinc
  // Shape LocalIndex like the loads and stores, so it is widenable, but it has no shortcuts.
  Ret,             // ret
  // pushed is Varies since the constant decides the type, yet pushes is fixed: 1 for ldc and
  // ldc_w, 2 for ldc2_w.
  Ldc,             // ldc, ldc_w, ldc2_w
  // All have the Branch shape; partner is the inverse test, which pops the same number of slots.
  Conditional,     // ifeq .. if_acmpne, ifnull, ifnonnull
  // partner is the same jump at the other offset width; jsr and jsr_w push a return address.
  Jump,            // goto, jsr, goto_w, jsr_w
  // Both pop one slot, the key, and both have a variable length.
  Switch,          // tableswitch, lookupswitch
  // Pops the slots of the returned value: 2 for lreturn and dreturn, 0 for return.
  Return,          // ireturn .. return
  Throw,           // athrow
  // Slot counts depend on the field: the gets push kVaries, the puts pop kVaries.
  Field,           // getstatic .. putfield
  // Both pops and pushes are kVaries, taken from the operands.
  Invoke,          // invokevirtual .. invokedynamic
  // Each pushes one slot: a reference, except instanceof, which pushes an int.
  Type,            // new, anewarray, checkcast, instanceof: a class operand
  NewArray,        // newarray: an array of a primitive type
  // Pushes one reference; pops kVaries, as the dimension count operand decides.
  MultiANewArray,  // multianewarray
  // pops and pushes are kVaries, since the widened opcode decides them.
  Wide,            // the prefix of a widened load, store, ret or iinc
  // Simple shape with no stack effect; its byte is kMaxOpcode.
  Breakpoint,      // reserved for debuggers
  // The default kind of OpcodeInfo; a static_assert ties it to the Invalid shape and to
  // is_valid_opcode.
  Invalid,         // 0xCB to 0xFF
};

// The type of what an opcode pushes, where the opcode alone fixes it.
enum class StackValue : std::uint8_t {
  // Nothing pushed; a static_assert then requires pushes to be 0.
  None,
  // One slot, as slots_of counts it.
  Int,
  // Two slots; the push check requires every Long push to have pushes of 2.
  Long,
  Float,
  Double,
  // One slot.
  Reference,
  // Pushed by jsr and jsr_w only, one slot; the jump pairing check requires both widths to push
  // it.
  ReturnAddress,
  // Exempt from the slot-count check, as pushes here counts copied slots of whatever types they
  // hold.
  Copies,  // the dup family: slots already on the stack
  // Also exempt from that check; pushes may still be fixed, as for ldc, or kVaries, as for the
  // invokes.
  Varies,  // the operands decide: constants, fields, invokes
};

// A stack effect that the operands decide (a descriptor, a dimension count, a widened opcode).
inline constexpr std::uint8_t kVaries = 0xFF;

// One entry of kOpcodeTable, built from a Row by make_table; the bytes past 0xCA keep every
// default below.
struct OpcodeInfo {
  std::string_view mnemonic;  // empty for an invalid byte
  InsnShape shape = InsnShape::Invalid;
  OpcodeKind kind = OpcodeKind::Invalid;
  // For putstatic, putfield, the invokes, wide and multianewarray this reads kVaries, and callers
  // must work the count out from the operands.
  std::uint8_t pops = 0;    // slots taken from the stack, or kVaries
  // kVaries for getstatic, getfield, the invokes and wide.
  std::uint8_t pushes = 0;  // slots pushed, or kVaries
  // A static_assert compares it with pushes: a typed value must occupy exactly pushes slots.
  StackValue pushed = StackValue::None;
  // A conditional's inverse; a jump's other width; a shortcut's load or store; a load's or
  // store's shortcut for local 0, the other three following it. 0 for every other kind.
  std::uint8_t partner = 0;
  // Meaningful only for the two shortcut kinds; 0 is both local 0 and the unused value, so test
  // kind first, as shortcut_local does.
  std::uint8_t slot = 0;  // a shortcut's local
};

namespace opcodes_detail {

// One row as written: `partner` names a conditional's inverse or a jump's other width; a
// shortcut's load or store and local are read from its mnemonic.
struct Row {
  // For a shortcut, must end in an underscore and a digit, since make_table drops the last two
  // characters to find the base and reads the last as the local.
  std::string_view mnemonic;
  InsnShape shape;
  OpcodeKind kind;
  std::uint8_t pops;
  std::uint8_t pushes;
  StackValue pushed;
  // Empty unless a conditional or jump; resolved to a byte by opcode_named at compile time, so a
  // misspelt name stops the build.
  std::string_view partner = {};
};

using S = InsnShape;
using K = OpcodeKind;
using V = StackValue;
// Rows 0x00 to 0xCA, one per opcode, in opcode order.
inline constexpr Row kRows[] = {
    // 0x00
    {"nop", S::Simple, K::Plain, 0, 0, V::None},
    {"aconst_null", S::Simple, K::Plain, 0, 1, V::Reference},
    {"iconst_m1", S::Simple, K::Plain, 0, 1, V::Int},
    {"iconst_0", S::Simple, K::Plain, 0, 1, V::Int},
    {"iconst_1", S::Simple, K::Plain, 0, 1, V::Int},
    {"iconst_2", S::Simple, K::Plain, 0, 1, V::Int},
    {"iconst_3", S::Simple, K::Plain, 0, 1, V::Int},
    {"iconst_4", S::Simple, K::Plain, 0, 1, V::Int},
    {"iconst_5", S::Simple, K::Plain, 0, 1, V::Int},
    {"lconst_0", S::Simple, K::Plain, 0, 2, V::Long},
    {"lconst_1", S::Simple, K::Plain, 0, 2, V::Long},
    {"fconst_0", S::Simple, K::Plain, 0, 1, V::Float},
    {"fconst_1", S::Simple, K::Plain, 0, 1, V::Float},
    {"fconst_2", S::Simple, K::Plain, 0, 1, V::Float},
    {"dconst_0", S::Simple, K::Plain, 0, 2, V::Double},
    {"dconst_1", S::Simple, K::Plain, 0, 2, V::Double},
    // 0x10
    {"bipush", S::Byte, K::Plain, 0, 1, V::Int},
    {"sipush", S::Short, K::Plain, 0, 1, V::Int},
    {"ldc", S::ConstantPoolIndex1, K::Ldc, 0, 1, V::Varies},
    {"ldc_w", S::ConstantPoolIndexWide, K::Ldc, 0, 1, V::Varies},
    {"ldc2_w", S::ConstantPoolIndexWide, K::Ldc, 0, 2, V::Varies},
    {"iload", S::LocalIndex, K::Load, 0, 1, V::Int},
    {"lload", S::LocalIndex, K::Load, 0, 2, V::Long},
    {"fload", S::LocalIndex, K::Load, 0, 1, V::Float},
    {"dload", S::LocalIndex, K::Load, 0, 2, V::Double},
    {"aload", S::LocalIndex, K::Load, 0, 1, V::Reference},
    {"iload_0", S::Simple, K::LoadShortcut, 0, 1, V::Int},
    {"iload_1", S::Simple, K::LoadShortcut, 0, 1, V::Int},
    {"iload_2", S::Simple, K::LoadShortcut, 0, 1, V::Int},
    {"iload_3", S::Simple, K::LoadShortcut, 0, 1, V::Int},
    {"lload_0", S::Simple, K::LoadShortcut, 0, 2, V::Long},
    {"lload_1", S::Simple, K::LoadShortcut, 0, 2, V::Long},
    // 0x20
    {"lload_2", S::Simple, K::LoadShortcut, 0, 2, V::Long},
    {"lload_3", S::Simple, K::LoadShortcut, 0, 2, V::Long},
    {"fload_0", S::Simple, K::LoadShortcut, 0, 1, V::Float},
    {"fload_1", S::Simple, K::LoadShortcut, 0, 1, V::Float},
    {"fload_2", S::Simple, K::LoadShortcut, 0, 1, V::Float},
    {"fload_3", S::Simple, K::LoadShortcut, 0, 1, V::Float},
    {"dload_0", S::Simple, K::LoadShortcut, 0, 2, V::Double},
    {"dload_1", S::Simple, K::LoadShortcut, 0, 2, V::Double},
    {"dload_2", S::Simple, K::LoadShortcut, 0, 2, V::Double},
    {"dload_3", S::Simple, K::LoadShortcut, 0, 2, V::Double},
    {"aload_0", S::Simple, K::LoadShortcut, 0, 1, V::Reference},
    {"aload_1", S::Simple, K::LoadShortcut, 0, 1, V::Reference},
    {"aload_2", S::Simple, K::LoadShortcut, 0, 1, V::Reference},
    {"aload_3", S::Simple, K::LoadShortcut, 0, 1, V::Reference},
    {"iaload", S::Simple, K::Plain, 2, 1, V::Int},
    {"laload", S::Simple, K::Plain, 2, 2, V::Long},
    // 0x30
    {"faload", S::Simple, K::Plain, 2, 1, V::Float},
    {"daload", S::Simple, K::Plain, 2, 2, V::Double},
    {"aaload", S::Simple, K::Plain, 2, 1, V::Reference},
    {"baload", S::Simple, K::Plain, 2, 1, V::Int},
    {"caload", S::Simple, K::Plain, 2, 1, V::Int},
    {"saload", S::Simple, K::Plain, 2, 1, V::Int},
    {"istore", S::LocalIndex, K::Store, 1, 0, V::None},
    {"lstore", S::LocalIndex, K::Store, 2, 0, V::None},
    {"fstore", S::LocalIndex, K::Store, 1, 0, V::None},
    {"dstore", S::LocalIndex, K::Store, 2, 0, V::None},
    {"astore", S::LocalIndex, K::Store, 1, 0, V::None},
    {"istore_0", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"istore_1", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"istore_2", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"istore_3", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"lstore_0", S::Simple, K::StoreShortcut, 2, 0, V::None},
    // 0x40
    {"lstore_1", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"lstore_2", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"lstore_3", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"fstore_0", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"fstore_1", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"fstore_2", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"fstore_3", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"dstore_0", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"dstore_1", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"dstore_2", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"dstore_3", S::Simple, K::StoreShortcut, 2, 0, V::None},
    {"astore_0", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"astore_1", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"astore_2", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"astore_3", S::Simple, K::StoreShortcut, 1, 0, V::None},
    {"iastore", S::Simple, K::Plain, 3, 0, V::None},
    // 0x50
    {"lastore", S::Simple, K::Plain, 4, 0, V::None},
    {"fastore", S::Simple, K::Plain, 3, 0, V::None},
    {"dastore", S::Simple, K::Plain, 4, 0, V::None},
    {"aastore", S::Simple, K::Plain, 3, 0, V::None},
    {"bastore", S::Simple, K::Plain, 3, 0, V::None},
    {"castore", S::Simple, K::Plain, 3, 0, V::None},
    {"sastore", S::Simple, K::Plain, 3, 0, V::None},
    {"pop", S::Simple, K::Plain, 1, 0, V::None},
    {"pop2", S::Simple, K::Plain, 2, 0, V::None},
    {"dup", S::Simple, K::Dup, 1, 2, V::Copies},
    {"dup_x1", S::Simple, K::Dup, 2, 3, V::Copies},
    {"dup_x2", S::Simple, K::Dup, 3, 4, V::Copies},
    {"dup2", S::Simple, K::Dup, 2, 4, V::Copies},
    {"dup2_x1", S::Simple, K::Dup, 3, 5, V::Copies},
    {"dup2_x2", S::Simple, K::Dup, 4, 6, V::Copies},
    {"swap", S::Simple, K::Dup, 2, 2, V::Copies},
    // 0x60
    {"iadd", S::Simple, K::Plain, 2, 1, V::Int},
    {"ladd", S::Simple, K::Plain, 4, 2, V::Long},
    {"fadd", S::Simple, K::Plain, 2, 1, V::Float},
    {"dadd", S::Simple, K::Plain, 4, 2, V::Double},
    {"isub", S::Simple, K::Plain, 2, 1, V::Int},
    {"lsub", S::Simple, K::Plain, 4, 2, V::Long},
    {"fsub", S::Simple, K::Plain, 2, 1, V::Float},
    {"dsub", S::Simple, K::Plain, 4, 2, V::Double},
    {"imul", S::Simple, K::Plain, 2, 1, V::Int},
    {"lmul", S::Simple, K::Plain, 4, 2, V::Long},
    {"fmul", S::Simple, K::Plain, 2, 1, V::Float},
    {"dmul", S::Simple, K::Plain, 4, 2, V::Double},
    {"idiv", S::Simple, K::Plain, 2, 1, V::Int},
    {"ldiv", S::Simple, K::Plain, 4, 2, V::Long},
    {"fdiv", S::Simple, K::Plain, 2, 1, V::Float},
    {"ddiv", S::Simple, K::Plain, 4, 2, V::Double},
    // 0x70
    {"irem", S::Simple, K::Plain, 2, 1, V::Int},
    {"lrem", S::Simple, K::Plain, 4, 2, V::Long},
    {"frem", S::Simple, K::Plain, 2, 1, V::Float},
    {"drem", S::Simple, K::Plain, 4, 2, V::Double},
    {"ineg", S::Simple, K::Plain, 1, 1, V::Int},
    {"lneg", S::Simple, K::Plain, 2, 2, V::Long},
    {"fneg", S::Simple, K::Plain, 1, 1, V::Float},
    {"dneg", S::Simple, K::Plain, 2, 2, V::Double},
    {"ishl", S::Simple, K::Plain, 2, 1, V::Int},
    {"lshl", S::Simple, K::Plain, 3, 2, V::Long},
    {"ishr", S::Simple, K::Plain, 2, 1, V::Int},
    {"lshr", S::Simple, K::Plain, 3, 2, V::Long},
    {"iushr", S::Simple, K::Plain, 2, 1, V::Int},
    {"lushr", S::Simple, K::Plain, 3, 2, V::Long},
    {"iand", S::Simple, K::Plain, 2, 1, V::Int},
    {"land", S::Simple, K::Plain, 4, 2, V::Long},
    // 0x80
    {"ior", S::Simple, K::Plain, 2, 1, V::Int},
    {"lor", S::Simple, K::Plain, 4, 2, V::Long},
    {"ixor", S::Simple, K::Plain, 2, 1, V::Int},
    {"lxor", S::Simple, K::Plain, 4, 2, V::Long},
    {"iinc", S::IInc, K::IInc, 0, 0, V::None},
    {"i2l", S::Simple, K::Plain, 1, 2, V::Long},
    {"i2f", S::Simple, K::Plain, 1, 1, V::Float},
    {"i2d", S::Simple, K::Plain, 1, 2, V::Double},
    {"l2i", S::Simple, K::Plain, 2, 1, V::Int},
    {"l2f", S::Simple, K::Plain, 2, 1, V::Float},
    {"l2d", S::Simple, K::Plain, 2, 2, V::Double},
    {"f2i", S::Simple, K::Plain, 1, 1, V::Int},
    {"f2l", S::Simple, K::Plain, 1, 2, V::Long},
    {"f2d", S::Simple, K::Plain, 1, 2, V::Double},
    {"d2i", S::Simple, K::Plain, 2, 1, V::Int},
    {"d2l", S::Simple, K::Plain, 2, 2, V::Long},
    // 0x90
    {"d2f", S::Simple, K::Plain, 2, 1, V::Float},
    {"i2b", S::Simple, K::Plain, 1, 1, V::Int},
    {"i2c", S::Simple, K::Plain, 1, 1, V::Int},
    {"i2s", S::Simple, K::Plain, 1, 1, V::Int},
    {"lcmp", S::Simple, K::Plain, 4, 1, V::Int},
    {"fcmpl", S::Simple, K::Plain, 2, 1, V::Int},
    {"fcmpg", S::Simple, K::Plain, 2, 1, V::Int},
    {"dcmpl", S::Simple, K::Plain, 4, 1, V::Int},
    {"dcmpg", S::Simple, K::Plain, 4, 1, V::Int},
    {"ifeq", S::Branch, K::Conditional, 1, 0, V::None, "ifne"},
    {"ifne", S::Branch, K::Conditional, 1, 0, V::None, "ifeq"},
    {"iflt", S::Branch, K::Conditional, 1, 0, V::None, "ifge"},
    {"ifge", S::Branch, K::Conditional, 1, 0, V::None, "iflt"},
    {"ifgt", S::Branch, K::Conditional, 1, 0, V::None, "ifle"},
    {"ifle", S::Branch, K::Conditional, 1, 0, V::None, "ifgt"},
    {"if_icmpeq", S::Branch, K::Conditional, 2, 0, V::None, "if_icmpne"},
    // 0xA0
    {"if_icmpne", S::Branch, K::Conditional, 2, 0, V::None, "if_icmpeq"},
    {"if_icmplt", S::Branch, K::Conditional, 2, 0, V::None, "if_icmpge"},
    {"if_icmpge", S::Branch, K::Conditional, 2, 0, V::None, "if_icmplt"},
    {"if_icmpgt", S::Branch, K::Conditional, 2, 0, V::None, "if_icmple"},
    {"if_icmple", S::Branch, K::Conditional, 2, 0, V::None, "if_icmpgt"},
    {"if_acmpeq", S::Branch, K::Conditional, 2, 0, V::None, "if_acmpne"},
    {"if_acmpne", S::Branch, K::Conditional, 2, 0, V::None, "if_acmpeq"},
    {"goto", S::Branch, K::Jump, 0, 0, V::None, "goto_w"},
    {"jsr", S::Branch, K::Jump, 0, 1, V::ReturnAddress, "jsr_w"},
    {"ret", S::LocalIndex, K::Ret, 0, 0, V::None},
    {"tableswitch", S::TableSwitch, K::Switch, 1, 0, V::None},
    {"lookupswitch", S::LookupSwitch, K::Switch, 1, 0, V::None},
    {"ireturn", S::Simple, K::Return, 1, 0, V::None},
    {"lreturn", S::Simple, K::Return, 2, 0, V::None},
    {"freturn", S::Simple, K::Return, 1, 0, V::None},
    {"dreturn", S::Simple, K::Return, 2, 0, V::None},
    // 0xB0
    {"areturn", S::Simple, K::Return, 1, 0, V::None},
    {"return", S::Simple, K::Return, 0, 0, V::None},
    {"getstatic", S::ConstantPoolIndexWide, K::Field, 0, kVaries, V::Varies},
    {"putstatic", S::ConstantPoolIndexWide, K::Field, kVaries, 0, V::None},
    {"getfield", S::ConstantPoolIndexWide, K::Field, 1, kVaries, V::Varies},
    {"putfield", S::ConstantPoolIndexWide, K::Field, kVaries, 0, V::None},
    {"invokevirtual", S::ConstantPoolIndexWide, K::Invoke, kVaries, kVaries, V::Varies},
    {"invokespecial", S::ConstantPoolIndexWide, K::Invoke, kVaries, kVaries, V::Varies},
    {"invokestatic", S::ConstantPoolIndexWide, K::Invoke, kVaries, kVaries, V::Varies},
    {"invokeinterface", S::InvokeInterface, K::Invoke, kVaries, kVaries, V::Varies},
    {"invokedynamic", S::InvokeDynamic, K::Invoke, kVaries, kVaries, V::Varies},
    {"new", S::ConstantPoolIndexWide, K::Type, 0, 1, V::Reference},
    {"newarray", S::NewArray, K::NewArray, 1, 1, V::Reference},
    {"anewarray", S::ConstantPoolIndexWide, K::Type, 1, 1, V::Reference},
    {"arraylength", S::Simple, K::Plain, 1, 1, V::Int},
    {"athrow", S::Simple, K::Throw, 1, 0, V::None},
    // 0xC0
    {"checkcast", S::ConstantPoolIndexWide, K::Type, 1, 1, V::Reference},
    {"instanceof", S::ConstantPoolIndexWide, K::Type, 1, 1, V::Int},
    {"monitorenter", S::Simple, K::Plain, 1, 0, V::None},
    {"monitorexit", S::Simple, K::Plain, 1, 0, V::None},
    {"wide", S::Wide, K::Wide, kVaries, kVaries, V::Varies},
    {"multianewarray", S::MultiANewArray, K::MultiANewArray, kVaries, 1, V::Reference},
    {"ifnull", S::Branch, K::Conditional, 1, 0, V::None, "ifnonnull"},
    {"ifnonnull", S::Branch, K::Conditional, 1, 0, V::None, "ifnull"},
    {"goto_w", S::BranchWide, K::Jump, 0, 0, V::None, "goto"},
    {"jsr_w", S::BranchWide, K::Jump, 0, 1, V::ReturnAddress, "jsr"},
    {"breakpoint", S::Simple, K::Breakpoint, 0, 0, V::None},
};

// Not defined: a name missing from the table stops the compilation here.
void mnemonic_not_in_table();

// Linear search of the rows for an exact mnemonic match; the row's index is its opcode byte. Being
// consteval, it runs only at compile time, so every call, the kOp constants below included, is
// checked while building.
consteval std::uint8_t opcode_named(std::string_view mnemonic) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (kRows[i].mnemonic == mnemonic) return static_cast<std::uint8_t>(i);
  }
  // A function with no constexpr definition cannot be called during constant evaluation, so a name
  // missing from kRows makes the enclosing evaluation, and the build, fail here.
  mnemonic_not_in_table();
  // Never reached by a successful evaluation; it gives the function a return on every path.
  return 0;
}

// Turns the rows into the 256-entry table and fills in the partner and slot columns; consteval, so
// the table and the checks on it exist before any code runs.
consteval std::array<OpcodeInfo, 256> make_table() {
  // Value-initialised: every entry starts with OpcodeInfo's defaults, so the bytes 0xCB to 0xFF
  // come out with an empty mnemonic and the Invalid shape and kind.
  std::array<OpcodeInfo, 256> t{};
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    // Assigns the whole entry, so partner and slot are reset to 0 here; a base load or store must
    // therefore be written before its _0 shortcut sets the base's partner. Row order gives that:
    // iload at 0x15 comes before iload_0 at 0x1A.
    t[i] = {r.mnemonic, r.shape, r.kind, r.pops, r.pushes, r.pushed};
    // Conditionals and jumps: the name in the row becomes the partner byte, e.g. ifeq's "ifne"
    // becomes the opcode of ifne.
    if (!r.partner.empty()) t[i].partner = opcode_named(r.partner);
    // A shortcut's partner is set to its base opcode and its local is recorded.
    if (r.kind == K::LoadShortcut || r.kind == K::StoreShortcut) {
      // "iload_2": iload, local 2.
      const std::uint8_t base = opcode_named(r.mnemonic.substr(0, r.mnemonic.size() - 2));
      // E.g. iload_2 at 0x1C gets partner 0x15, iload.
      t[i].partner = base;
      // The last character as a digit: '2' minus '0' is 2.
      t[i].slot = static_cast<std::uint8_t>(r.mnemonic.back() - '0');
      // Only the _0 shortcut points the base back at itself; var_shortcut_opcode then adds the
      // local to reach _1 to _3. That works because the four follow one another, which a
      // static_assert checks.
      if (t[i].slot == 0) t[base].partner = static_cast<std::uint8_t>(i);
    }
  }
  return t;
}

// Copies the shape column into a one-byte-per-entry array, so opcode_shape reads from 256 bytes
// rather than from the wider OpcodeInfo entries.
constexpr std::array<InsnShape, 256> make_shapes(const std::array<OpcodeInfo, 256>& t) {
  std::array<InsnShape, 256> s{};
  for (std::size_t i = 0; i < 256; ++i) s[i] = t[i].shape;
  return s;
}

}  // namespace opcodes_detail

// Indexed by the opcode byte.
inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = opcodes_detail::make_table();
// The shape column alone, 256 bytes, for the decoder's dispatch.
inline constexpr std::array<InsnShape, 256> kOpcodeShapes =
    opcodes_detail::make_shapes(kOpcodeTable);

// The last opcode byte (breakpoint); every byte above it is refused.
inline constexpr std::uint8_t kMaxOpcode = 0xCA;
// Ties the row count to kMaxOpcode: 0xCB rows, the last at index 0xCA, so adding or removing a row
// without moving kMaxOpcode stops the build.
static_assert(std::size(opcodes_detail::kRows) == kMaxOpcode + 1);

// The argument is a byte, so the index always falls within the 256 entries; an invalid byte yields
// its default entry rather than an error.
constexpr const OpcodeInfo& opcode_info(std::uint8_t op) {
  return kOpcodeTable[op];
}
// The same answer as opcode_info(op).shape, read from the narrower array.
constexpr InsnShape opcode_shape(std::uint8_t op) {
  return kOpcodeShapes[op];
}
// Empty for the bytes 0xCB to 0xFF.
constexpr std::string_view opcode_mnemonic(std::uint8_t op) {
  return kOpcodeTable[op].mnemonic;
}
// OpcodeKind::Invalid for those bytes.
constexpr OpcodeKind opcode_kind(std::uint8_t op) {
  return kOpcodeTable[op].kind;
}
// Compares against kMaxOpcode without reading the table; a static_assert checks that the table's
// Invalid rows are exactly the bytes this rejects.
constexpr bool is_valid_opcode(std::uint8_t op) {
  return op <= kMaxOpcode;
}

// Every opcode by name, each looked up in the table by its mnemonic.
using opcodes_detail::opcode_named;
// Each initializer calls the consteval opcode_named, so every constant is a compile-time byte,
// e.g. kOpNop is 0, and a misspelt mnemonic fails the build rather than giving a wrong opcode.
inline constexpr std::uint8_t kOpNop = opcode_named("nop");
inline constexpr std::uint8_t kOpAConstNull = opcode_named("aconst_null");
inline constexpr std::uint8_t kOpIConstM1 = opcode_named("iconst_m1");
inline constexpr std::uint8_t kOpIConst0 = opcode_named("iconst_0");
inline constexpr std::uint8_t kOpIConst1 = opcode_named("iconst_1");
inline constexpr std::uint8_t kOpIConst2 = opcode_named("iconst_2");
inline constexpr std::uint8_t kOpIConst3 = opcode_named("iconst_3");
inline constexpr std::uint8_t kOpIConst4 = opcode_named("iconst_4");
inline constexpr std::uint8_t kOpIConst5 = opcode_named("iconst_5");
inline constexpr std::uint8_t kOpLConst0 = opcode_named("lconst_0");
inline constexpr std::uint8_t kOpLConst1 = opcode_named("lconst_1");
inline constexpr std::uint8_t kOpFConst0 = opcode_named("fconst_0");
inline constexpr std::uint8_t kOpFConst1 = opcode_named("fconst_1");
inline constexpr std::uint8_t kOpFConst2 = opcode_named("fconst_2");
inline constexpr std::uint8_t kOpDConst0 = opcode_named("dconst_0");
inline constexpr std::uint8_t kOpDConst1 = opcode_named("dconst_1");
inline constexpr std::uint8_t kOpBIPush = opcode_named("bipush");
inline constexpr std::uint8_t kOpSIPush = opcode_named("sipush");
// The one-byte-index form; ldc_w and ldc2_w take a two-byte index.
inline constexpr std::uint8_t kOpLdc = opcode_named("ldc");
inline constexpr std::uint8_t kOpLdcW = opcode_named("ldc_w");
inline constexpr std::uint8_t kOpLdc2W = opcode_named("ldc2_w");
inline constexpr std::uint8_t kOpILoad = opcode_named("iload");
inline constexpr std::uint8_t kOpLLoad = opcode_named("lload");
inline constexpr std::uint8_t kOpFLoad = opcode_named("fload");
inline constexpr std::uint8_t kOpDLoad = opcode_named("dload");
inline constexpr std::uint8_t kOpALoad = opcode_named("aload");
inline constexpr std::uint8_t kOpILoad0 = opcode_named("iload_0");
inline constexpr std::uint8_t kOpILoad1 = opcode_named("iload_1");
inline constexpr std::uint8_t kOpILoad2 = opcode_named("iload_2");
inline constexpr std::uint8_t kOpILoad3 = opcode_named("iload_3");
inline constexpr std::uint8_t kOpLLoad0 = opcode_named("lload_0");
inline constexpr std::uint8_t kOpLLoad1 = opcode_named("lload_1");
inline constexpr std::uint8_t kOpLLoad2 = opcode_named("lload_2");
inline constexpr std::uint8_t kOpLLoad3 = opcode_named("lload_3");
inline constexpr std::uint8_t kOpFLoad0 = opcode_named("fload_0");
inline constexpr std::uint8_t kOpFLoad1 = opcode_named("fload_1");
inline constexpr std::uint8_t kOpFLoad2 = opcode_named("fload_2");
inline constexpr std::uint8_t kOpFLoad3 = opcode_named("fload_3");
inline constexpr std::uint8_t kOpDLoad0 = opcode_named("dload_0");
inline constexpr std::uint8_t kOpDLoad1 = opcode_named("dload_1");
inline constexpr std::uint8_t kOpDLoad2 = opcode_named("dload_2");
inline constexpr std::uint8_t kOpDLoad3 = opcode_named("dload_3");
inline constexpr std::uint8_t kOpALoad0 = opcode_named("aload_0");
inline constexpr std::uint8_t kOpALoad1 = opcode_named("aload_1");
inline constexpr std::uint8_t kOpALoad2 = opcode_named("aload_2");
inline constexpr std::uint8_t kOpALoad3 = opcode_named("aload_3");
inline constexpr std::uint8_t kOpIALoad = opcode_named("iaload");
inline constexpr std::uint8_t kOpLALoad = opcode_named("laload");
inline constexpr std::uint8_t kOpFALoad = opcode_named("faload");
inline constexpr std::uint8_t kOpDALoad = opcode_named("daload");
inline constexpr std::uint8_t kOpAALoad = opcode_named("aaload");
inline constexpr std::uint8_t kOpBALoad = opcode_named("baload");
inline constexpr std::uint8_t kOpCALoad = opcode_named("caload");
inline constexpr std::uint8_t kOpSALoad = opcode_named("saload");
inline constexpr std::uint8_t kOpIStore = opcode_named("istore");
inline constexpr std::uint8_t kOpLStore = opcode_named("lstore");
inline constexpr std::uint8_t kOpFStore = opcode_named("fstore");
inline constexpr std::uint8_t kOpDStore = opcode_named("dstore");
inline constexpr std::uint8_t kOpAStore = opcode_named("astore");
inline constexpr std::uint8_t kOpIStore0 = opcode_named("istore_0");
inline constexpr std::uint8_t kOpIStore1 = opcode_named("istore_1");
inline constexpr std::uint8_t kOpIStore2 = opcode_named("istore_2");
inline constexpr std::uint8_t kOpIStore3 = opcode_named("istore_3");
inline constexpr std::uint8_t kOpLStore0 = opcode_named("lstore_0");
inline constexpr std::uint8_t kOpLStore1 = opcode_named("lstore_1");
inline constexpr std::uint8_t kOpLStore2 = opcode_named("lstore_2");
inline constexpr std::uint8_t kOpLStore3 = opcode_named("lstore_3");
inline constexpr std::uint8_t kOpFStore0 = opcode_named("fstore_0");
inline constexpr std::uint8_t kOpFStore1 = opcode_named("fstore_1");
inline constexpr std::uint8_t kOpFStore2 = opcode_named("fstore_2");
inline constexpr std::uint8_t kOpFStore3 = opcode_named("fstore_3");
inline constexpr std::uint8_t kOpDStore0 = opcode_named("dstore_0");
inline constexpr std::uint8_t kOpDStore1 = opcode_named("dstore_1");
inline constexpr std::uint8_t kOpDStore2 = opcode_named("dstore_2");
inline constexpr std::uint8_t kOpDStore3 = opcode_named("dstore_3");
inline constexpr std::uint8_t kOpAStore0 = opcode_named("astore_0");
inline constexpr std::uint8_t kOpAStore1 = opcode_named("astore_1");
inline constexpr std::uint8_t kOpAStore2 = opcode_named("astore_2");
inline constexpr std::uint8_t kOpAStore3 = opcode_named("astore_3");
inline constexpr std::uint8_t kOpIAStore = opcode_named("iastore");
inline constexpr std::uint8_t kOpLAStore = opcode_named("lastore");
inline constexpr std::uint8_t kOpFAStore = opcode_named("fastore");
inline constexpr std::uint8_t kOpDAStore = opcode_named("dastore");
inline constexpr std::uint8_t kOpAAStore = opcode_named("aastore");
inline constexpr std::uint8_t kOpBAStore = opcode_named("bastore");
inline constexpr std::uint8_t kOpCAStore = opcode_named("castore");
inline constexpr std::uint8_t kOpSAStore = opcode_named("sastore");
inline constexpr std::uint8_t kOpPop = opcode_named("pop");
inline constexpr std::uint8_t kOpPop2 = opcode_named("pop2");
inline constexpr std::uint8_t kOpDup = opcode_named("dup");
inline constexpr std::uint8_t kOpDupX1 = opcode_named("dup_x1");
inline constexpr std::uint8_t kOpDupX2 = opcode_named("dup_x2");
inline constexpr std::uint8_t kOpDup2 = opcode_named("dup2");
inline constexpr std::uint8_t kOpDup2X1 = opcode_named("dup2_x1");
inline constexpr std::uint8_t kOpDup2X2 = opcode_named("dup2_x2");
inline constexpr std::uint8_t kOpSwap = opcode_named("swap");
inline constexpr std::uint8_t kOpIAdd = opcode_named("iadd");
inline constexpr std::uint8_t kOpLAdd = opcode_named("ladd");
inline constexpr std::uint8_t kOpFAdd = opcode_named("fadd");
inline constexpr std::uint8_t kOpDAdd = opcode_named("dadd");
inline constexpr std::uint8_t kOpISub = opcode_named("isub");
inline constexpr std::uint8_t kOpLSub = opcode_named("lsub");
inline constexpr std::uint8_t kOpFSub = opcode_named("fsub");
inline constexpr std::uint8_t kOpDSub = opcode_named("dsub");
inline constexpr std::uint8_t kOpIMul = opcode_named("imul");
inline constexpr std::uint8_t kOpLMul = opcode_named("lmul");
inline constexpr std::uint8_t kOpFMul = opcode_named("fmul");
inline constexpr std::uint8_t kOpDMul = opcode_named("dmul");
inline constexpr std::uint8_t kOpIDiv = opcode_named("idiv");
inline constexpr std::uint8_t kOpLDiv = opcode_named("ldiv");
inline constexpr std::uint8_t kOpFDiv = opcode_named("fdiv");
inline constexpr std::uint8_t kOpDDiv = opcode_named("ddiv");
inline constexpr std::uint8_t kOpIRem = opcode_named("irem");
inline constexpr std::uint8_t kOpLRem = opcode_named("lrem");
inline constexpr std::uint8_t kOpFRem = opcode_named("frem");
inline constexpr std::uint8_t kOpDRem = opcode_named("drem");
inline constexpr std::uint8_t kOpINeg = opcode_named("ineg");
inline constexpr std::uint8_t kOpLNeg = opcode_named("lneg");
inline constexpr std::uint8_t kOpFNeg = opcode_named("fneg");
inline constexpr std::uint8_t kOpDNeg = opcode_named("dneg");
inline constexpr std::uint8_t kOpIShl = opcode_named("ishl");
inline constexpr std::uint8_t kOpLShl = opcode_named("lshl");
inline constexpr std::uint8_t kOpIShr = opcode_named("ishr");
inline constexpr std::uint8_t kOpLShr = opcode_named("lshr");
inline constexpr std::uint8_t kOpIUShr = opcode_named("iushr");
inline constexpr std::uint8_t kOpLUShr = opcode_named("lushr");
inline constexpr std::uint8_t kOpIAnd = opcode_named("iand");
inline constexpr std::uint8_t kOpLAnd = opcode_named("land");
inline constexpr std::uint8_t kOpIOr = opcode_named("ior");
inline constexpr std::uint8_t kOpLOr = opcode_named("lor");
inline constexpr std::uint8_t kOpIXor = opcode_named("ixor");
inline constexpr std::uint8_t kOpLXor = opcode_named("lxor");
// iinc, with its own IInc shape, is the one widenable opcode without the LocalIndex shape.
inline constexpr std::uint8_t kOpIInc = opcode_named("iinc");
inline constexpr std::uint8_t kOpI2L = opcode_named("i2l");
inline constexpr std::uint8_t kOpI2F = opcode_named("i2f");
inline constexpr std::uint8_t kOpI2D = opcode_named("i2d");
inline constexpr std::uint8_t kOpL2I = opcode_named("l2i");
inline constexpr std::uint8_t kOpL2F = opcode_named("l2f");
inline constexpr std::uint8_t kOpL2D = opcode_named("l2d");
inline constexpr std::uint8_t kOpF2I = opcode_named("f2i");
inline constexpr std::uint8_t kOpF2L = opcode_named("f2l");
inline constexpr std::uint8_t kOpF2D = opcode_named("f2d");
inline constexpr std::uint8_t kOpD2I = opcode_named("d2i");
inline constexpr std::uint8_t kOpD2L = opcode_named("d2l");
inline constexpr std::uint8_t kOpD2F = opcode_named("d2f");
inline constexpr std::uint8_t kOpI2B = opcode_named("i2b");
inline constexpr std::uint8_t kOpI2C = opcode_named("i2c");
inline constexpr std::uint8_t kOpI2S = opcode_named("i2s");
inline constexpr std::uint8_t kOpLCmp = opcode_named("lcmp");
inline constexpr std::uint8_t kOpFCmpL = opcode_named("fcmpl");
inline constexpr std::uint8_t kOpFCmpG = opcode_named("fcmpg");
inline constexpr std::uint8_t kOpDCmpL = opcode_named("dcmpl");
inline constexpr std::uint8_t kOpDCmpG = opcode_named("dcmpg");
inline constexpr std::uint8_t kOpIfEq = opcode_named("ifeq");
inline constexpr std::uint8_t kOpIfNe = opcode_named("ifne");
inline constexpr std::uint8_t kOpIfLt = opcode_named("iflt");
inline constexpr std::uint8_t kOpIfGe = opcode_named("ifge");
inline constexpr std::uint8_t kOpIfGt = opcode_named("ifgt");
inline constexpr std::uint8_t kOpIfLe = opcode_named("ifle");
inline constexpr std::uint8_t kOpIfICmpEq = opcode_named("if_icmpeq");
inline constexpr std::uint8_t kOpIfICmpNe = opcode_named("if_icmpne");
inline constexpr std::uint8_t kOpIfICmpLt = opcode_named("if_icmplt");
inline constexpr std::uint8_t kOpIfICmpGe = opcode_named("if_icmpge");
inline constexpr std::uint8_t kOpIfICmpGt = opcode_named("if_icmpgt");
inline constexpr std::uint8_t kOpIfICmpLe = opcode_named("if_icmple");
inline constexpr std::uint8_t kOpIfACmpEq = opcode_named("if_acmpeq");
inline constexpr std::uint8_t kOpIfACmpNe = opcode_named("if_acmpne");
inline constexpr std::uint8_t kOpGoto = opcode_named("goto");
inline constexpr std::uint8_t kOpJsr = opcode_named("jsr");
// ret has the LocalIndex shape but the Ret kind, so is_widenable accepts it and
// var_shortcut_opcode refuses it.
inline constexpr std::uint8_t kOpRet = opcode_named("ret");
inline constexpr std::uint8_t kOpTableSwitch = opcode_named("tableswitch");
inline constexpr std::uint8_t kOpLookupSwitch = opcode_named("lookupswitch");
inline constexpr std::uint8_t kOpIReturn = opcode_named("ireturn");
inline constexpr std::uint8_t kOpLReturn = opcode_named("lreturn");
inline constexpr std::uint8_t kOpFReturn = opcode_named("freturn");
inline constexpr std::uint8_t kOpDReturn = opcode_named("dreturn");
inline constexpr std::uint8_t kOpAReturn = opcode_named("areturn");
inline constexpr std::uint8_t kOpReturn = opcode_named("return");
inline constexpr std::uint8_t kOpGetStatic = opcode_named("getstatic");
inline constexpr std::uint8_t kOpPutStatic = opcode_named("putstatic");
inline constexpr std::uint8_t kOpGetField = opcode_named("getfield");
inline constexpr std::uint8_t kOpPutField = opcode_named("putfield");
inline constexpr std::uint8_t kOpInvokeVirtual = opcode_named("invokevirtual");
inline constexpr std::uint8_t kOpInvokeSpecial = opcode_named("invokespecial");
inline constexpr std::uint8_t kOpInvokeStatic = opcode_named("invokestatic");
inline constexpr std::uint8_t kOpInvokeInterface = opcode_named("invokeinterface");
inline constexpr std::uint8_t kOpInvokeDynamic = opcode_named("invokedynamic");
inline constexpr std::uint8_t kOpNew = opcode_named("new");
inline constexpr std::uint8_t kOpNewArray = opcode_named("newarray");
inline constexpr std::uint8_t kOpANewArray = opcode_named("anewarray");
inline constexpr std::uint8_t kOpArrayLength = opcode_named("arraylength");
inline constexpr std::uint8_t kOpAThrow = opcode_named("athrow");
inline constexpr std::uint8_t kOpCheckCast = opcode_named("checkcast");
inline constexpr std::uint8_t kOpInstanceOf = opcode_named("instanceof");
inline constexpr std::uint8_t kOpMonitorEnter = opcode_named("monitorenter");
inline constexpr std::uint8_t kOpMonitorExit = opcode_named("monitorexit");
// wide's stack effect is kVaries both ways; the opcode after it decides.
inline constexpr std::uint8_t kOpWide = opcode_named("wide");
inline constexpr std::uint8_t kOpMultiANewArray = opcode_named("multianewarray");
inline constexpr std::uint8_t kOpIfNull = opcode_named("ifnull");
inline constexpr std::uint8_t kOpIfNonNull = opcode_named("ifnonnull");
inline constexpr std::uint8_t kOpGotoW = opcode_named("goto_w");
inline constexpr std::uint8_t kOpJsrW = opcode_named("jsr_w");
// The last row, so equal to kMaxOpcode.
inline constexpr std::uint8_t kOpBreakpoint = opcode_named("breakpoint");

// The twelve opcodes that may follow wide: iload to aload, istore to astore, ret, iinc.
constexpr bool is_widenable(std::uint8_t op) {
  // The LocalIndex shape picks out the five loads, five stores and ret, and the static_assert on
  // local-index operands keeps that exact; iinc is added by its byte. E.g. iload gives true, while
  // ldc, goto and every invalid byte give false.
  return opcode_shape(op) == InsnShape::LocalIndex || op == kOpIInc;
}

// The load or store, and the local, that a one-byte shortcut (iload_0 .. astore_3) stands for.
struct LocalShortcut {
  // The base load or store, e.g. lstore for lstore_3.
  std::uint8_t opcode = 0;
  // Wider than the table's one-byte slot, so it matches var_shortcut_opcode's parameter and can be
  // passed straight back.
  std::uint16_t slot = 0;
};
// Reads the partner and slot that make_table stored for the shortcut; e.g. lstore_3 (0x42) gives
// lstore (0x37) with local 3. Any other byte, an invalid one included, gives nothing.
constexpr std::optional<LocalShortcut> shortcut_local(std::uint8_t op) {
  const OpcodeInfo& row = kOpcodeTable[op];
  if (row.kind != OpcodeKind::LoadShortcut && row.kind != OpcodeKind::StoreShortcut) {
    return std::nullopt;
  }
  return LocalShortcut{row.partner, row.slot};
}

// The one-byte shortcut of a load or store of local 0..3; nothing otherwise (ret included).
constexpr std::optional<std::uint8_t> var_shortcut_opcode(std::uint8_t opcode, std::uint16_t slot) {
  // A load's or store's partner is its _0 shortcut, and the four shortcuts are consecutive, so
  // adding the local gives the right byte: dload (0x18) has partner dload_0 (0x26), and local 2
  // gives 0x28, dload_2.
  const OpcodeInfo& row = kOpcodeTable[opcode];
  // Local 4 or higher has no shortcut, and only the Load and Store kinds carry the partner this
  // needs; ret, iinc and the shortcuts themselves give nothing.
  if (slot > 3 || (row.kind != OpcodeKind::Load && row.kind != OpcodeKind::Store)) {
    return std::nullopt;
  }
  // Adding at most 3 to a _0 shortcut's byte stays within a byte.
  return static_cast<std::uint8_t>(row.partner + slot);
}

// The opposite conditional; nothing for goto, jsr and every other opcode.
constexpr std::optional<std::uint8_t> inverted_branch_opcode(std::uint8_t opcode) {
  // A conditional's partner is its inverse, e.g. ifnull gives ifnonnull and if_icmplt gives
  // if_icmpge; the pairing static_assert makes applying this twice return the starting opcode.
  const OpcodeInfo& row = kOpcodeTable[opcode];
  if (row.kind != OpcodeKind::Conditional) return std::nullopt;
  return row.partner;
}

// goto for goto_w and jsr for jsr_w; any other opcode as it is.
constexpr std::uint8_t narrow_branch_opcode(std::uint8_t opcode) {
  // Only BranchWide jumps are narrowed, through their partner: goto_w gives goto. goto has goto_w
  // as partner but the Branch shape, so it comes back unchanged, as do the conditionals and the
  // invalid bytes.
  const OpcodeInfo& row = kOpcodeTable[opcode];
  return row.kind == OpcodeKind::Jump && row.shape == InsnShape::BranchWide ? row.partner : opcode;
}

namespace opcodes_detail {

// The slots a pushed value of the given type occupies, for the push check below: 2 for long and
// double, 0 for none, 1 otherwise. Copies and Varies also land on 1, but the check skips them.
constexpr std::uint8_t slots_of(StackValue value) {
  switch (value) {
    case StackValue::None:
      return 0;
    case StackValue::Long:
    case StackValue::Double:
      return 2;
    default:
      return 1;
  }
}

// The kinds that carry a local-index operand; used only to check the LocalIndex shape.
constexpr bool is_local_access(OpcodeKind kind) {
  return kind == OpcodeKind::Load || kind == OpcodeKind::Store || kind == OpcodeKind::Ret;
}

// Each check below holds for every byte.
template <class Check>
constexpr bool every_opcode(Check check) {
  // Walks all 256 bytes, the invalid ones included, so each check must also hold for the default
  // entries.
  for (std::size_t op = 0; op < 256; ++op) {
    // Stops at the first failing byte, and the static_assert then fails with its message.
    if (!check(static_cast<std::uint8_t>(op), kOpcodeTable[op])) return false;
  }
  return true;
}

// Invalid kind, Invalid shape and a byte above kMaxOpcode must go together: a row in range marked
// Invalid, or a byte past the rows given a real entry, fails it.
static_assert(every_opcode([](std::uint8_t op, const OpcodeInfo& row) {
                return (row.kind == OpcodeKind::Invalid) == (row.shape == InsnShape::Invalid) &&
                       (row.kind == OpcodeKind::Invalid) == !is_valid_opcode(op);
              }),
              "the invalid bytes are those past the table");
// Keeps is_widenable's shape test in step with the local-access kinds: a load with another shape,
// or a LocalIndex opcode of some other kind, fails.
static_assert(every_opcode([](std::uint8_t, const OpcodeInfo& row) {
                return is_local_access(row.kind) == (row.shape == InsnShape::LocalIndex);
              }),
              "local-index operands are exactly those of loads, stores and ret");
// For a typed push, pushes must equal the width of the type: lload pushes 2 with Long, jsr pushes
// 1 with ReturnAddress, istore pushes 0 with None.
static_assert(every_opcode([](std::uint8_t, const OpcodeInfo& row) {
                return row.pushed == StackValue::Copies || row.pushed == StackValue::Varies ||
                       row.pushes == slots_of(row.pushed);
              }),
              "a typed push takes the slots of its type");
// Every row reads its partner's entry; rows whose partner is 0 read nop's entry and fall through
// to the default case.
static_assert(every_opcode([](std::uint8_t op, const OpcodeInfo& row) {
                const OpcodeInfo& other = kOpcodeTable[row.partner];
                switch (row.kind) {
                  // A conditional must have the Branch shape and a partner other than itself, and
                  // that partner must be a conditional that points back and pops as many slots, as
                  // ifeq and ifne both pop 1.
                  case OpcodeKind::Conditional:
                    return row.shape == InsnShape::Branch && row.partner != op &&
                           other.kind == OpcodeKind::Conditional && other.partner == op &&
                           other.pops == row.pops;
                  // A jump's partner must be a jump that points back, with the other width and the
                  // same pushed type, so goto pairs with goto_w and jsr with jsr_w, never goto
                  // with jsr_w.
                  case OpcodeKind::Jump:
                    return other.kind == OpcodeKind::Jump && other.partner == op &&
                           other.shape != row.shape && other.pushed == row.pushed;
                  default:
                    return true;
                }
              }),
              "conditionals and jumps pair up");
// For every shortcut: it must be one byte long, its base must be the matching Load or Store with
// the same stack effect, and var_shortcut_opcode must lead back to the same byte, e.g. from
// astore_1 to astore with local 1 and back.
static_assert(every_opcode([](std::uint8_t op, const OpcodeInfo& row) {
                const auto shortcut = shortcut_local(op);
                if (!shortcut) return true;
                const OpcodeInfo& base = kOpcodeTable[shortcut->opcode];
                const OpcodeKind kind =
                    row.kind == OpcodeKind::LoadShortcut ? OpcodeKind::Load : OpcodeKind::Store;
                return row.shape == InsnShape::Simple && base.kind == kind &&
                       base.pops == row.pops && base.pushes == row.pushes &&
                       base.pushed == row.pushed &&
                       var_shortcut_opcode(shortcut->opcode, shortcut->slot) == op;
              }),
              "a shortcut is its load or store at a local 0 to 3, and back");
// The same tie seen from the base side: every load and store must reach four shortcuts whose
// shortcut_local names it and the local used, which keeps the partner-plus-local step in
// var_shortcut_opcode right.
static_assert(every_opcode([](std::uint8_t op, const OpcodeInfo& row) {
                if (row.kind != OpcodeKind::Load && row.kind != OpcodeKind::Store) return true;
                for (std::uint16_t slot = 0; slot < 4; ++slot) {
                  // The dereference always has a value to read here: the row is a Load or Store
                  // and the local is below 4, so var_shortcut_opcode returns a value.
                  const auto shortcut = shortcut_local(*var_shortcut_opcode(op, slot));
                  if (!shortcut || shortcut->opcode != op || shortcut->slot != slot) return false;
                }
                return true;
              }),
              "every load and store has its four shortcuts");

}  // namespace opcodes_detail

// Encoded length in bytes, opcode included, of the shapes whose length is fixed; 0 for the
// two switches (their length depends on their offset and table) and for Invalid. Wide is 4
// bytes here; a widened iinc takes 6.
constexpr std::size_t fixed_encoded_length(InsnShape shape) {
  // Covers every InsnShape enumerator; each length counts the opcode byte plus the fixed operand
  // bytes of that shape.
  switch (shape) {
    case InsnShape::Simple:
      return 1;
    // The opcode plus one byte: a local index, a one-byte constant-pool index, a byte operand or a
    // primitive type code.
    case InsnShape::LocalIndex:
    case InsnShape::ConstantPoolIndex1:
    case InsnShape::Byte:
    case InsnShape::NewArray:
      return 2;
    // The opcode plus two bytes: an index, a short, a branch offset, or iinc's local and constant.
    case InsnShape::ConstantPoolIndexWide:
    case InsnShape::Short:
    case InsnShape::Branch:
    case InsnShape::IInc:
      return 3;
    // The opcode plus three bytes: multianewarray's index and dimension count, or the widened
    // opcode and a two-byte local.
    case InsnShape::MultiANewArray:
    case InsnShape::Wide:
      return 4;
    // The opcode plus four bytes: a wide offset, or an index followed by two more bytes.
    case InsnShape::BranchWide:
    case InsnShape::InvokeDynamic:
    case InsnShape::InvokeInterface:
      return 5;
    // No fixed length: the switches need switch_padding and their counts, and Invalid has no
    // encoding.
    case InsnShape::LookupSwitch:
    case InsnShape::TableSwitch:
    case InsnShape::Invalid:
      return 0;
  }
  // Reached only for a value outside the named enumerators, such as one made by a cast.
  return 0;
}

// Padding bytes after a tableswitch or lookupswitch opcode at `offset` (from the start of the
// code array) up to the next multiple of 4: 3, 2, 1 or 0.
constexpr std::size_t switch_padding(std::size_t offset) {
  // offset is the position of the opcode itself; the operands start at offset + 1 + padding, a
  // multiple of 4. E.g. offset 0 gives 3 (operands at 4), offset 5 gives 2 (at 8), offset 3 gives
  // 0 (at 4).
  return 3 - (offset % 4);
}

// The encoded length of a switch at `offset`: the opcode, its padding, the default offset and
// npairs with 8 bytes a pair; or the default, low and high with 4 bytes a target.
constexpr std::size_t lookupswitch_length(std::size_t offset, std::size_t pairs) {
  // The opcode, the padding, a 4-byte default and a 4-byte npairs, then a 4-byte match and a
  // 4-byte offset for each pair. At offset 2 with 3 pairs: 1 + 1 + 8 + 24 = 34.
  return 1 + switch_padding(offset) + 8 + 8 * pairs;
}
constexpr std::size_t tableswitch_length(std::size_t offset, std::size_t targets) {
  // The opcode, the padding, a 4-byte default, low and high, then one 4-byte offset per target;
  // targets is the number of jump entries, not high itself. At offset 5 with 3 targets: 1 + 2 + 12
  // + 12 = 27.
  return 1 + switch_padding(offset) + 12 + 4 * targets;
}

}  // namespace quorvane::engine::raw
