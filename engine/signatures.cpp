/*
 * Parses generic signature texts for classes, methods and reference types into structured values,
 * and writes those values in a nested debug form. One SignatureParser holds the text, a byte
 * cursor and a nesting depth. Its productions call one another directly, and recursion happens
 * only through type arguments. The parse_* entries start at byte 0; parse_method_signature and
 * parse_reference_type_signature refuse trailing bytes. The *_at entries run a single production
 * from the caller's cursor through read_at. Each refusal built here is an InvalidSignature failure
 * made by the out-of-line helpers.
 */
#include "engine/signatures.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quorvane::engine {

namespace {

// Refusals are built out of line: the parser recurses once per level of type arguments, and
// formatting inlined into its frames would multiply the stack each level costs.
#define QV_REFUSAL [[gnu::cold, gnu::noinline]]

QV_REFUSAL Failure fail(std::string message) {
  return fail_message(EngineErrorKind::InvalidSignature, 0, std::move(message));
}

QV_REFUSAL Failure unexpected_end() { return fail("unexpected end"); }

QV_REFUSAL Failure expected(char c) { return fail(fmt::format("expected '{}'", c)); }

QV_REFUSAL Failure trailing(std::size_t pos) {
  return fail(fmt::format("trailing characters at byte index {}", pos));
}

QV_REFUSAL Failure invalid_identifier(std::string_view id) {
  return fail(fmt::format("invalid character in signature identifier '{}'", id));
}

// "invalid {what} character '{c}'", the byte shown as the character of equal code point.
QV_REFUSAL Failure invalid_character(std::string_view what, char c) {
  return fail(
      fmt::format("invalid {} character '{}'", what, byte_as_char(static_cast<std::uint8_t>(c))));
}

QV_REFUSAL Failure nested_too_deep() {
  return fail(fmt::format("type arguments nested deeper than {} levels", kMaxTypeArgumentDepth));
}

#undef QV_REFUSAL

// Stop bytes of the identifiers met in a class type signature.
constexpr std::string_view kOuterNameStops = "/;<.";
// Names after '.' do not stop at '/', so the slash joins the identifier and is then refused:
// "Lp/A.b/c;" reads "b/c" and fails as an invalid identifier.
constexpr std::string_view kInnerNameStops = ";<.";

// A recursive-descent reader over one text. The grammar recurses only through type
// arguments, and `depth_` bounds that.
class SignatureParser {
 public:
  // The parser does not own `text`; the viewed bytes must outlive it and every identifier it
  // returns.
  SignatureParser(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool next_is(char c) const { return !at_end() && text_[pos_] == c; }
  // Consumes `c` when it comes next.
  bool accept(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }

  // Reads up to the first stop byte, or to the end, and leaves that byte unconsumed. With "/;<."
  // on "java/util/List;" it returns "java" and stops at '/'. A stop byte found at once, or the
  // end, gives an empty identifier, which is refused. Forbidden bytes that are not stop bytes are
  // also refused: in "A[B;" the '[' triggers this.
  Result<std::string_view> identifier(std::string_view stop_bytes) {
    const std::size_t start = pos_;
    pos_ = std::min(text_.find_first_of(stop_bytes, pos_), text_.size());
    const std::string_view id = text_.substr(start, pos_ - start);
    if (id.empty()) return fail("empty signature identifier");
    if (id.find_first_of("./:;<>[") != std::string_view::npos) {
      return invalid_identifier(id);
    }
    return id;
  }

  // "<T:Ljava/lang/Object;>" gives one parameter with a class bound. "<T::Ljava/lang/Comparable;>"
  // leaves the class bound unset and adds one interface bound. Without a leading '<' the result is
  // empty and no byte is read.
  Result<std::vector<TypeParameter>> optional_type_parameters() {
    std::vector<TypeParameter> out;
    if (!accept('<')) return out;
    while (!next_is('>')) {
      TypeParameter parameter;
      parameter.identifier = QV_TRY(identifier(":"));
      // The identifier ran to the end, so there was no ':'.
      if (at_end()) return unexpected_end();
      ++pos_;  // the ':' the identifier stopped at
      if (next_is('L') || next_is('T') || next_is('[')) {
        parameter.class_bound = QV_TRY(reference_type());
      }
      while (accept(':')) {
        parameter.interface_bounds.push_back(QV_TRY(reference_type()));
      }
      out.push_back(std::move(parameter));
    }
    // "<>" is refused here; the later '++pos_' consumes the '>'.
    if (out.empty()) return fail("type parameter list must not be empty");
    ++pos_;
    return out;
  }

  Result<ClassTypeSignature> class_type() {
    if (at_end()) return unexpected_end();
    // The byte is consumed even on a mismatch. Callers either stop on the error or, through
    // read_at, drop the moved cursor.
    if (text_[pos_++] != 'L') return expected('L');
    ClassTypeSignature out;
    std::string_view name = QV_TRY(identifier(kOuterNameStops));
    // Every name followed by '/' is a package segment. The last name becomes the simple class, so
    // "Lp/q/A;" gives segments ["p", "q"] and class "A".
    while (accept('/')) {
      out.package_segments.emplace_back(name);
      name = QV_TRY(identifier(kOuterNameStops));
    }
    out.simple_class = QV_TRY(simple_class(name));
    for (;;) {
      if (at_end()) return unexpected_end();
      const char c = text_[pos_++];
      if (c == ';') return out;
      // Any byte other than ';' or '.' after a class lands here, for example the 'x' in
      // "LA<TT;>x;".
      if (c != '.') return expected(';');
      name = QV_TRY(identifier(kInnerNameStops));
      out.suffixes.push_back(QV_TRY(simple_class(name)));
    }
  }

  Result<std::vector<TypeArgument>> type_arguments() {
    if (at_end()) return unexpected_end();
    if (!next_is('<')) return expected('<');
    // The check comes before the increment. When the limit is N, the (N+1)th nested '<' is
    // refused, and that happens before any recursion for it.
    if (depth_ == kMaxTypeArgumentDepth) return nested_too_deep();
    ++depth_;
    ++pos_;
    std::vector<TypeArgument> out;
    while (!next_is('>')) {
      if (accept('*')) {
        out.push_back({TypeArgument::Unbounded{}});
      } else if (accept('+')) {
        out.push_back({TypeArgument::Extends{QV_TRY(reference_type())}});
      } else if (accept('-')) {
        out.push_back({TypeArgument::Super{QV_TRY(reference_type())}});
      } else {
        // At the end this fails with "unexpected end".
        out.push_back({TypeArgument::Exact{QV_TRY(reference_type())}});
      }
    }
    if (out.empty()) return fail("type argument list must not be empty");
    ++pos_;
    // On failure depth_ stays raised. This does no harm, because a failed parser is never read
    // again.
    --depth_;
    return out;
  }

  Result<std::string_view> type_variable() {
    if (at_end()) return unexpected_end();
    if (!next_is('T')) return expected('T');
    ++pos_;
    const std::string_view name = QV_TRY(identifier(";"));
    // No ';' closed the variable name.
    if (at_end()) return unexpected_end();
    ++pos_;
    return name;
  }

  Result<ReferenceTypeSignature> reference_type() {
    ReferenceTypeSignature out;
    // Array levels are counted in a loop: a hostile text may hold any number of them.
    while (next_is('[')) {
      ++pos_;
      ++out.dimensions;
    }
    if (at_end()) return unexpected_end();
    // 'L' and 'T' are not consumed here, because class_type and type_variable check their own
    // leading byte.
    const char c = text_[pos_];
    if (c == 'L') {
      out.element = QV_TRY(class_type());
    } else if (c == 'T') {
      out.element = QV_TRY(type_variable_signature());
    } else if (auto base = base_type_from_letter(c); base && out.dimensions != 0) {
      ++pos_;
      out.element = *base;
    } else {
      return invalid_character("reference type signature", c);
    }
    return out;
  }

  // A parameter or return type: a base type letter, or a reference type.
  Result<TypeSignature> type() {
    if (!at_end()) {
      // A base letter is tried first, so "I" is a base type and "[I" goes on to reference_type.
      if (auto base = base_type_from_letter(text_[pos_])) {
        ++pos_;
        return TypeSignature{*base};
      }
    }
    return TypeSignature{QV_TRY(reference_type())};
  }

  Result<ThrowsSignature> throws() {
    if (at_end()) return unexpected_end();
    const char c = text_[pos_];
    if (c == 'L') return ThrowsSignature{QV_TRY(class_type())};
    if (c == 'T') return ThrowsSignature{QV_TRY(type_variable_signature())};
    // Arrays are refused here: a throws entry is only a class or a type variable.
    return invalid_character("throws signature", c);
  }

 private:
  Result<TypeVariableSignature> type_variable_signature() {
    return TypeVariableSignature{std::string(QV_TRY(type_variable()))};
  }

  Result<SimpleClassTypeSignature> simple_class(std::string_view name) {
    SimpleClassTypeSignature out{std::string(name), {}};
    if (next_is('<')) out.type_arguments = QV_TRY(type_arguments());
    return out;
  }

  std::string_view text_;
  std::size_t pos_;
  std::size_t depth_ = 0;
};

// Runs one positional piece of the grammar, moving `pos` only when it succeeds.
template <class Read>
auto read_at(std::string_view text, std::size_t& pos, Read read)
    -> decltype(read(std::declval<SignatureParser&>())) {
  // Each call starts a new parser at depth 0, so nesting is counted from the piece being read, not
  // from any enclosing text.
  SignatureParser parser(text, pos);
  auto result = read(parser);
  if (result) pos = parser.pos();
  return result;
}

}  // namespace

Result<ClassSignature> parse_class_signature(std::string_view text) {
  SignatureParser parser(text, 0);
  ClassSignature out;
  // "<T:Ljava/lang/Object;>Ljava/lang/Object;Ljava/lang/Runnable;" yields the parameter T, the
  // superclass Object and the interfaces [Runnable].
  out.type_parameters = QV_TRY(parser.optional_type_parameters());
  out.superclass = QV_TRY(parser.class_type());
  // Whatever follows the superclass must be interfaces, so nothing can trail.
  while (!parser.at_end()) out.interfaces.push_back(QV_TRY(parser.class_type()));
  return out;
}

Result<MethodSignature> parse_method_signature(std::string_view text) {
  SignatureParser parser(text, 0);
  MethodSignature out;
  out.type_parameters = QV_TRY(parser.optional_type_parameters());
  if (parser.at_end()) return unexpected_end();
  if (!parser.accept('(')) return expected('(');
  while (!parser.accept(')')) out.parameters.push_back(QV_TRY(parser.type()));
  // An accepted 'V' means void, and return_type keeps its default. So "(TT;I)V" has two parameters
  // and no return type.
  if (!parser.accept('V')) out.return_type = QV_TRY(parser.type());
  while (parser.accept('^')) out.throws.push_back(QV_TRY(parser.throws()));
  if (!parser.at_end()) return trailing(parser.pos());
  return out;
}

Result<ReferenceTypeSignature> parse_reference_type_signature(std::string_view text) {
  SignatureParser parser(text, 0);
  ReferenceTypeSignature out = QV_TRY(parser.reference_type());
  if (!parser.at_end()) return trailing(parser.pos());
  return out;
}

Result<std::string_view> parse_identifier_at(std::string_view text, std::size_t& pos,
                                             std::string_view stop_bytes) {
  return read_at(text, pos, [&](SignatureParser& p) { return p.identifier(stop_bytes); });
}

Result<std::vector<TypeParameter>> parse_optional_type_parameters_at(std::string_view text,
                                                                     std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.optional_type_parameters(); });
}

Result<ClassTypeSignature> parse_class_type_signature_at(std::string_view text, std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.class_type(); });
}

Result<std::vector<TypeArgument>> parse_type_arguments_at(std::string_view text,
                                                          std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.type_arguments(); });
}

Result<std::string_view> parse_type_variable_signature_at(std::string_view text,
                                                          std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.type_variable(); });
}

Result<ReferenceTypeSignature> parse_reference_type_signature_at(std::string_view text,
                                                                 std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.reference_type(); });
}

// Dimensions 2 over a base element gives Array(Reference(Array(Base(..)))). Dimensions 1 over a
// class gives Array(Reference(Class(..))). Dimensions 0 writes only the element.
void debug_write(std::string& out, const ReferenceTypeSignature& v) {
  // Written as the nested form the count stands for, in a loop rather than by recursion.
  const bool base_element = std::holds_alternative<BaseType>(v.element);
  std::size_t closers = 0;
  for (std::size_t level = 0; level < v.dimensions; ++level) {
    out += "Array(";
    ++closers;
    // The component of the innermost array is a TypeSignature, Base or Reference.
    if (level + 1 < v.dimensions || !base_element) {
      out += "Reference(";
      ++closers;
    }
  }
  if (const auto* cls = std::get_if<ClassTypeSignature>(&v.element)) {
    out += "Class(";
    debug_write(out, *cls);
    out += ')';
  } else if (const auto* var = std::get_if<TypeVariableSignature>(&v.element)) {
    debug_write(out, *var);
  } else {
    out += "Base(";
    debug_write(out, std::get<BaseType>(v.element));
    out += ')';
  }
  // Closes, in one step, every Array( and Reference( opened above.
  out.append(closers, ')');
}

void debug_write(std::string& out, const TypeSignature& v) {
  if (const auto* base = std::get_if<BaseType>(&v.value)) {
    out += "Base(";
    debug_write(out, *base);
  } else {
    out += "Reference(";
    debug_write(out, std::get<ReferenceTypeSignature>(v.value));
  }
  out += ')';
}

void debug_write(std::string& out, const ThrowsSignature& v) {
  if (const auto* cls = std::get_if<ClassTypeSignature>(&v.value)) {
    out += "Class(";
    debug_write(out, *cls);
    out += ')';
  } else {
    debug_write(out, std::get<TypeVariableSignature>(v.value));
  }
}

// The argument adds no wrapper of its own; only its value is written.
void debug_write(std::string& out, const TypeArgument& v) { debug_write(out, v.value); }

}  // namespace quorvane::engine
