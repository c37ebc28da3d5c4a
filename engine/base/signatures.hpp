// Generic signatures (the values of Signature attributes) as owned trees, and their parsers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/debug.hpp"
#include "engine/base/descriptors.hpp"
#include "engine/base/error.hpp"

namespace quorvane::engine {

struct TypeArgument;

// The type arguments of one class: a list of TypeArgument. Type arguments nest without bound
// (List<List<...>>), so the list copies, compares and releases what it holds with a worklist
// instead of recursion: any depth the parser accepts costs heap, not stack.
class TypeArgumentList {
 public:
  TypeArgumentList() = default;
  TypeArgumentList(std::vector<TypeArgument> items);  // NOLINT(google-explicit-constructor)
  TypeArgumentList(const TypeArgumentList& other);
  TypeArgumentList(TypeArgumentList&& other) noexcept = default;
  TypeArgumentList& operator=(const TypeArgumentList& other);
  TypeArgumentList& operator=(TypeArgumentList&& other) noexcept;
  ~TypeArgumentList();

  std::vector<TypeArgument>& items() { return items_; }
  const std::vector<TypeArgument>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  std::size_t size() const;
  const TypeArgument& operator[](std::size_t i) const;

  friend bool operator==(const TypeArgumentList& a, const TypeArgumentList& b);

 private:
  std::vector<TypeArgument> items_;
};

struct SimpleClassTypeSignature {
  std::string identifier;
  TypeArgumentList type_arguments;  // empty when there is no "<"
  bool operator==(const SimpleClassTypeSignature&) const = default;
};

// Ljava/util/Map<TK;TV;>.Entry<TK;TV;>;: segments java, util; class Map; suffix Entry.
struct ClassTypeSignature {
  std::vector<std::string> package_segments;
  SimpleClassTypeSignature simple_class;           // the outermost class
  std::vector<SimpleClassTypeSignature> suffixes;  // inner classes after each ".", in order
  bool operator==(const ClassTypeSignature&) const = default;
};

struct TypeVariableSignature {
  std::string identifier;
  bool operator==(const TypeVariableSignature&) const = default;
};

// A class type, a type variable, or an array of any of those or of a base type. Array levels
// are a count around the innermost element, as in FieldDescriptor, so no depth of "[" costs
// stack; a base type occurs only as the element of an array. Its debug text reads as nested
// arrays: [[I is Array(Reference(Array(Base(Int)))).
struct ReferenceTypeSignature {
  std::variant<ClassTypeSignature, TypeVariableSignature, BaseType> element;
  std::size_t dimensions = 0;
  bool operator==(const ReferenceTypeSignature&) const = default;
};

struct TypeSignature {
  std::variant<BaseType, ReferenceTypeSignature> value;
  bool operator==(const TypeSignature&) const = default;
};

struct TypeArgument {
  struct Unbounded {  // *
    bool operator==(const Unbounded&) const = default;
  };
  struct Exact {
    ReferenceTypeSignature type;
    bool operator==(const Exact&) const = default;
  };
  struct Extends {  // +
    ReferenceTypeSignature type;
    bool operator==(const Extends&) const = default;
  };
  struct Super {  // -
    ReferenceTypeSignature type;
    bool operator==(const Super&) const = default;
  };
  std::variant<Unbounded, Exact, Extends, Super> value;
  bool operator==(const TypeArgument&) const = default;
};

inline std::size_t TypeArgumentList::size() const {
  return items_.size();
}
inline const TypeArgument& TypeArgumentList::operator[](std::size_t i) const {
  return items_[i];
}

struct ThrowsSignature {
  std::variant<ClassTypeSignature, TypeVariableSignature> value;
  bool operator==(const ThrowsSignature&) const = default;
};

struct TypeParameter {
  std::string identifier;
  std::optional<ReferenceTypeSignature> class_bound;
  std::vector<ReferenceTypeSignature> interface_bounds;
  bool operator==(const TypeParameter&) const = default;
};

struct ClassSignature {
  std::vector<TypeParameter> type_parameters;
  ClassTypeSignature superclass;
  std::vector<ClassTypeSignature> interfaces;
  bool operator==(const ClassSignature&) const = default;
};

struct MethodSignature {
  std::vector<TypeParameter> type_parameters;
  std::vector<TypeSignature> parameters;
  std::optional<TypeSignature> return_type;  // empty for void
  std::vector<ThrowsSignature> throws;
  bool operator==(const MethodSignature&) const = default;
};

// The parsers take text already decoded from modified UTF-8 and work on its bytes. Every
// failure is InvalidSignature at offset 0; a position, where one matters, is in the message.
// The whole-text parsers refuse anything left over.
Result<ClassSignature> parse_class_signature(std::string_view text);
Result<MethodSignature> parse_method_signature(std::string_view text);
Result<ReferenceTypeSignature> parse_reference_type_signature(std::string_view text);
// Whether the parser of the same name accepts the text, found without building the tree.
bool is_valid_class_signature(std::string_view text);
bool is_valid_method_signature(std::string_view text);
bool is_valid_reference_type_signature(std::string_view text);

// Pieces of the grammar from `pos`. On success `pos` is moved past what was read; on failure
// it is left where it was.
//
// An identifier runs up to the first of `stop_bytes` (not consumed) or the end; the view
// points into `text`.
Result<std::string_view> parse_identifier_at(std::string_view text, std::size_t& pos,
                                             std::string_view stop_bytes);
// Nothing unless the text continues with "<".
Result<std::vector<TypeParameter>> parse_optional_type_parameters_at(std::string_view text,
                                                                     std::size_t& pos);
Result<ClassTypeSignature> parse_class_type_signature_at(std::string_view text, std::size_t& pos);
// Starts at the "<".
Result<std::vector<TypeArgument>> parse_type_arguments_at(std::string_view text, std::size_t& pos);
// Starts at the "T"; gives the identifier, a view into `text`.
Result<std::string_view> parse_type_variable_signature_at(std::string_view text, std::size_t& pos);
Result<ReferenceTypeSignature> parse_reference_type_signature_at(std::string_view text,
                                                                 std::size_t& pos);

void debug_write(std::string& out, const ReferenceTypeSignature& v);
void debug_write(std::string& out, const TypeSignature& v);
void debug_write(std::string& out, const ThrowsSignature& v);
void debug_write(std::string& out, const TypeArgument& v);
void debug_write(std::string& out, const TypeArgumentList& v);
QV_DEBUG_UNIT(TypeArgument::Unbounded, "Unbounded")
QV_DEBUG_TUPLE(TypeArgument::Exact, "Exact", type)
QV_DEBUG_TUPLE(TypeArgument::Extends, "Extends", type)
QV_DEBUG_TUPLE(TypeArgument::Super, "Super", type)
QV_DEBUG_TUPLE(TypeVariableSignature, "TypeVariable", identifier)
QV_DEBUG_RECORD(SimpleClassTypeSignature, identifier, type_arguments)
QV_DEBUG_RECORD(ClassTypeSignature, package_segments, simple_class, suffixes)
QV_DEBUG_RECORD(TypeParameter, identifier, class_bound, interface_bounds)
QV_DEBUG_RECORD(ClassSignature, type_parameters, superclass, interfaces)
QV_DEBUG_RECORD(MethodSignature, type_parameters, parameters, return_type, throws)

}  // namespace quorvane::engine
