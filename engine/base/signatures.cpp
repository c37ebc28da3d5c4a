#include "engine/base/signatures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace quorvane::engine {

namespace {

// Refusals are built out of line, away from the parser's hot path.
#define QV_REFUSAL [[gnu::cold, gnu::noinline]]

QV_REFUSAL Failure fail(std::string message) {
  return fail_message(EngineErrorKind::InvalidSignature, 0, std::move(message));
}

QV_REFUSAL Failure unexpected_end() {
  return fail("unexpected end");
}

QV_REFUSAL Failure expected(char c) {
  return fail(fmt::format("expected '{}'", c));
}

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

#undef QV_REFUSAL

// A set of bytes, each tested with one lookup.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (const char c : bytes) has_[static_cast<std::uint8_t>(c)] = true;
  }
  constexpr bool contains(char c) const { return has_[static_cast<std::uint8_t>(c)]; }

 private:
  std::array<bool, 256> has_{};
};

// Stop bytes of the identifiers met in a class type signature and elsewhere.
constexpr ByteSet kOuterNameStops("/;<.");
constexpr ByteSet kInnerNameStops(";<.");
constexpr ByteSet kBoundStops(":");
constexpr ByteSet kVariableStops(";");
constexpr ByteSet kNotInIdentifier("./:;<>[");

// A position in one text and the pieces of the grammar that build nothing.
class SignatureCursor {
 public:
  SignatureCursor(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  bool next_is(char c) const { return !at_end() && text_[pos_] == c; }
  // Consumes `c` when it comes next.
  bool accept(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }

  Result<std::string_view> identifier(const ByteSet& stops) {
    const std::size_t start = pos_;
    bool invalid = false;
    for (; pos_ < text_.size() && !stops.contains(text_[pos_]); ++pos_) {
      invalid |= kNotInIdentifier.contains(text_[pos_]);
    }
    const std::string_view id = text_.substr(start, pos_ - start);
    if (id.empty()) return fail("empty signature identifier");
    if (invalid) return invalid_identifier(id);
    return id;
  }

  Result<std::string_view> type_variable() {
    if (at_end()) return unexpected_end();
    if (!next_is('T')) return expected('T');
    ++pos_;
    const std::string_view name = QV_TRY(identifier(kVariableStops));
    if (at_end()) return unexpected_end();
    ++pos_;
    return name;
  }

 protected:
  std::string_view text_;
  std::size_t pos_;
};

// A reader over one text. The grammar recurses only through type arguments, which nest without
// bound: those are read with an explicit stack of the class types whose "<" is open.
class SignatureParser : public SignatureCursor {
 public:
  using SignatureCursor::SignatureCursor;

  Result<std::vector<TypeParameter>> optional_type_parameters() {
    std::vector<TypeParameter> out;
    if (!accept('<')) return out;
    while (!next_is('>')) {
      TypeParameter parameter;
      parameter.identifier = QV_TRY(identifier(kBoundStops));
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
    if (out.empty()) return fail("type parameter list must not be empty");
    ++pos_;
    return out;
  }

  // Starts at the "L".
  Result<ClassTypeSignature> class_type() {
    if (at_end()) return unexpected_end();
    if (text_[pos_] != 'L') return expected('L');
    ReferenceTypeSignature ref = QV_TRY(nested(nullptr));
    return std::get<ClassTypeSignature>(std::move(ref.element));
  }

  // Starts at the "<".
  Result<std::vector<TypeArgument>> type_arguments() {
    if (at_end()) return unexpected_end();
    if (!next_is('<')) return expected('<');
    ++pos_;
    std::vector<TypeArgument> out;
    QV_TRY(nested(&out));
    return out;
  }

  Result<ReferenceTypeSignature> reference_type() { return nested(nullptr); }

  // A parameter or return type: a base type letter, or a reference type.
  Result<TypeSignature> type() {
    if (!at_end()) {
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
    if (c == 'T')
      return ThrowsSignature{TypeVariableSignature{std::string(QV_TRY(type_variable()))}};
    return invalid_character("throws signature", c);
  }

 private:
  enum class ArgumentKind : std::uint8_t { Exact, Extends, Super };

  // A reference type whose class type has an open "<": the type so far, which of its simple
  // classes the arguments belong to (0 the outermost, k the k-th suffix), and how the type
  // enters the argument list below it once complete.
  struct Open {
    ReferenceTypeSignature type;
    std::size_t simple;
    ArgumentKind kind;
  };

  static SimpleClassTypeSignature& simple_class_of(ReferenceTypeSignature& type,
                                                   std::size_t simple) {
    auto& cls = std::get<ClassTypeSignature>(type.element);
    return simple == 0 ? cls.simple_class : cls.suffixes[simple - 1];
  }

  static TypeArgument make_argument(ArgumentKind kind, ReferenceTypeSignature type) {
    switch (kind) {
      case ArgumentKind::Extends:
        return {TypeArgument::Extends{std::move(type)}};
      case ArgumentKind::Super:
        return {TypeArgument::Super{std::move(type)}};
      case ArgumentKind::Exact:
        break;
    }
    return {TypeArgument::Exact{std::move(type)}};
  }

  // A reference type, or with `root` the type arguments after an opened "<" into `root`, up to
  // and with the matching ">". Each "<" pushes the type being read and each ">" pops it, so
  // the depth of type arguments costs heap, not stack.
  Result<ReferenceTypeSignature> nested(std::vector<TypeArgument>* root) {
    enum class Step { Start, AfterName, AfterClass, Complete, InList };
    std::vector<Open> open;
    ReferenceTypeSignature type;
    std::size_t simple = 0;
    ArgumentKind kind = ArgumentKind::Exact;
    Step step = root != nullptr ? Step::InList : Step::Start;
    const auto list = [&]() -> std::vector<TypeArgument>& {
      return open.empty()
                 ? *root
                 : simple_class_of(open.back().type, open.back().simple).type_arguments.items();
    };
    for (;;) {
      switch (step) {
        case Step::Start: {  // a reference type
          type = ReferenceTypeSignature{};
          // Array levels are counted in a loop: a hostile text may hold any number of them.
          while (accept('[')) ++type.dimensions;
          if (at_end()) return unexpected_end();
          const char c = text_[pos_];
          if (c == 'L') {
            ++pos_;
            ClassTypeSignature cls;
            std::string_view name = QV_TRY(identifier(kOuterNameStops));
            while (accept('/')) {
              cls.package_segments.emplace_back(name);
              name = QV_TRY(identifier(kOuterNameStops));
            }
            cls.simple_class.identifier = std::string(name);
            type.element = std::move(cls);
            simple = 0;
            step = Step::AfterName;
          } else if (c == 'T') {
            type.element = TypeVariableSignature{std::string(QV_TRY(type_variable()))};
            step = Step::Complete;
          } else if (auto base = base_type_from_letter(c); base && type.dimensions != 0) {
            ++pos_;
            type.element = *base;
            step = Step::Complete;
          } else {
            return invalid_character("reference type signature", c);
          }
          break;
        }
        case Step::AfterName:  // a simple class name: its type arguments, if any
          if (accept('<')) {
            open.push_back({std::move(type), simple, kind});
            step = Step::InList;
          } else {
            step = Step::AfterClass;
          }
          break;
        case Step::AfterClass: {  // the end of the class type, or an inner class
          if (at_end()) return unexpected_end();
          const char c = text_[pos_++];
          if (c == ';') {
            step = Step::Complete;
            break;
          }
          if (c != '.') return expected(';');
          const std::string_view name = QV_TRY(identifier(kInnerNameStops));
          auto& suffixes = std::get<ClassTypeSignature>(type.element).suffixes;
          suffixes.push_back({std::string(name), {}});
          simple = suffixes.size();
          step = Step::AfterName;
          break;
        }
        case Step::Complete:  // a whole reference type: the result, or the next argument
          if (open.empty() && root == nullptr) return type;
          list().push_back(make_argument(kind, std::move(type)));
          step = Step::InList;
          break;
        case Step::InList:  // in a type argument list, at an argument or the ">"
          if (next_is('>')) {
            if (list().empty()) return fail("type argument list must not be empty");
            ++pos_;
            if (open.empty()) return ReferenceTypeSignature{};  // the root list is complete
            type = std::move(open.back().type);
            simple = open.back().simple;
            kind = open.back().kind;
            open.pop_back();
            step = Step::AfterClass;
          } else if (accept('*')) {
            list().push_back({TypeArgument::Unbounded{}});
          } else {
            // At the end this fails with "unexpected end".
            kind = accept('+')   ? ArgumentKind::Extends
                   : accept('-') ? ArgumentKind::Super
                                 : ArgumentKind::Exact;
            step = Step::Start;
          }
          break;
      }
    }
  }
};

// The parser's grammar, step for step, answering only whether the text holds: what checks a
// text without needing its tree reads it with no allocation. Where the parser keeps a stack of
// open classes this keeps their count; a list is empty only right after its "<".
class SignatureScanner : public SignatureCursor {
 public:
  using SignatureCursor::SignatureCursor;

  bool optional_type_parameters() {
    if (!accept('<')) return true;
    std::size_t count = 0;
    while (!next_is('>')) {
      if (!identifier(kBoundStops)) return false;
      if (at_end()) return false;
      ++pos_;
      if ((next_is('L') || next_is('T') || next_is('[')) && !reference_type()) return false;
      while (accept(':')) {
        if (!reference_type()) return false;
      }
      ++count;
    }
    ++pos_;
    return count != 0;
  }

  bool class_type() { return next_is('L') && reference_type(); }

  bool reference_type() {
    enum class Step { Start, AfterName, AfterClass, Complete, InList };
    std::size_t open = 0;
    bool empty_list = false;
    Step step = Step::Start;
    for (;;) {
      switch (step) {
        case Step::Start: {
          std::size_t dimensions = 0;
          while (accept('[')) ++dimensions;
          if (at_end()) return false;
          const char c = text_[pos_];
          if (c == 'L') {
            ++pos_;
            if (!identifier(kOuterNameStops)) return false;
            while (accept('/')) {
              if (!identifier(kOuterNameStops)) return false;
            }
            step = Step::AfterName;
          } else if (c == 'T') {
            if (!type_variable()) return false;
            step = Step::Complete;
          } else if (base_type_from_letter(c) && dimensions != 0) {
            ++pos_;
            step = Step::Complete;
          } else {
            return false;
          }
          break;
        }
        case Step::AfterName:
          if (accept('<')) {
            ++open;
            empty_list = true;
            step = Step::InList;
          } else {
            step = Step::AfterClass;
          }
          break;
        case Step::AfterClass: {
          if (at_end()) return false;
          const char c = text_[pos_++];
          if (c == ';') {
            step = Step::Complete;
          } else if (c != '.' || !identifier(kInnerNameStops)) {
            return false;
          } else {
            step = Step::AfterName;
          }
          break;
        }
        case Step::Complete:
          if (open == 0) return true;
          empty_list = false;
          step = Step::InList;
          break;
        case Step::InList:
          if (next_is('>')) {
            if (empty_list) return false;
            ++pos_;
            --open;
            step = Step::AfterClass;
          } else if (accept('*')) {
            empty_list = false;
          } else {
            if (!accept('+')) accept('-');
            step = Step::Start;
          }
          break;
      }
    }
  }

  bool type() {
    if (!at_end() && base_type_from_letter(text_[pos_])) {
      ++pos_;
      return true;
    }
    return reference_type();
  }

  bool throws() {
    if (next_is('L')) return class_type();
    return next_is('T') && type_variable();
  }
};

// Runs one positional piece of the grammar, moving `pos` only when it succeeds.
template <class Read>
auto read_at(std::string_view text, std::size_t& pos, Read read)
    -> decltype(read(std::declval<SignatureParser&>())) {
  SignatureParser parser(text, pos);
  auto result = read(parser);
  if (result) pos = parser.pos();
  return result;
}

}  // namespace

Result<ClassSignature> parse_class_signature(std::string_view text) {
  SignatureParser parser(text, 0);
  ClassSignature out;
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
  if (!parser.accept('V')) out.return_type = QV_TRY(parser.type());
  while (parser.accept('^')) out.throws.push_back(QV_TRY(parser.throws()));
  if (!parser.at_end()) return trailing(parser.pos());
  return out;
}

bool is_valid_class_signature(std::string_view text) {
  SignatureScanner scanner(text, 0);
  if (!scanner.optional_type_parameters() || !scanner.class_type()) return false;
  while (!scanner.at_end()) {
    if (!scanner.class_type()) return false;
  }
  return true;
}

bool is_valid_method_signature(std::string_view text) {
  SignatureScanner scanner(text, 0);
  if (!scanner.optional_type_parameters() || !scanner.accept('(')) return false;
  while (!scanner.accept(')')) {
    if (!scanner.type()) return false;
  }
  if (!scanner.accept('V') && !scanner.type()) return false;
  while (scanner.accept('^')) {
    if (!scanner.throws()) return false;
  }
  return scanner.at_end();
}

bool is_valid_reference_type_signature(std::string_view text) {
  SignatureScanner scanner(text, 0);
  return scanner.reference_type() && scanner.at_end();
}

Result<ReferenceTypeSignature> parse_reference_type_signature(std::string_view text) {
  SignatureParser parser(text, 0);
  ReferenceTypeSignature out = QV_TRY(parser.reference_type());
  if (!parser.at_end()) return trailing(parser.pos());
  return out;
}

Result<std::string_view> parse_identifier_at(std::string_view text, std::size_t& pos,
                                             std::string_view stop_bytes) {
  const ByteSet stops(stop_bytes);
  return read_at(text, pos, [&](SignatureParser& p) { return p.identifier(stops); });
}

Result<std::vector<TypeParameter>> parse_optional_type_parameters_at(std::string_view text,
                                                                     std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.optional_type_parameters(); });
}

Result<ClassTypeSignature> parse_class_type_signature_at(std::string_view text, std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.class_type(); });
}

Result<std::vector<TypeArgument>> parse_type_arguments_at(std::string_view text, std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.type_arguments(); });
}

Result<std::string_view> parse_type_variable_signature_at(std::string_view text, std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.type_variable(); });
}

Result<ReferenceTypeSignature> parse_reference_type_signature_at(std::string_view text,
                                                                 std::size_t& pos) {
  return read_at(text, pos, [](SignatureParser& p) { return p.reference_type(); });
}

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

void debug_write(std::string& out, const TypeArgument& v) {
  debug_write(out, v.value);
}

void debug_write(std::string& out, const TypeArgumentList& v) {
  debug_write(out, v.items());
}

// ---- TypeArgumentList: copying, comparing and releasing with worklists ----

namespace {

// Calls f on each type argument list directly inside `argument`.
template <class Argument, class F>
void for_each_inner_list(Argument& argument, F&& f) {
  std::visit(
      [&f](auto& held) {
        if constexpr (requires { held.type; }) {
          if (auto* cls = std::get_if<ClassTypeSignature>(&held.type.element)) {
            f(cls->simple_class.type_arguments);
            for (auto& suffix : cls->suffixes) f(suffix.type_arguments);
          }
        }
      },
      argument.value);
}

// While a list is being copied or compared, the lists inside it only record themselves here;
// the outermost one then works through them in a loop.
thread_local std::vector<std::pair<TypeArgumentList*, const TypeArgumentList*>>* copies = nullptr;
thread_local std::vector<std::pair<const TypeArgumentList*, const TypeArgumentList*>>* compares =
    nullptr;

template <class T>
struct ResetOnExit {
  T*& slot;
  ~ResetOnExit() { slot = nullptr; }
};

}  // namespace

TypeArgumentList::TypeArgumentList(std::vector<TypeArgument> items) : items_(std::move(items)) {}

TypeArgumentList::TypeArgumentList(const TypeArgumentList& other) {
  if (other.items_.empty()) return;
  if (copies != nullptr) {
    copies->emplace_back(this, &other);
    return;
  }
  std::vector<std::pair<TypeArgumentList*, const TypeArgumentList*>> pending;
  copies = &pending;
  ResetOnExit<decltype(pending)> reset{copies};
  items_ = other.items_;  // the lists inside record themselves in `pending`
  while (!pending.empty()) {
    const auto [to, from] = pending.back();
    pending.pop_back();
    to->items_ = from->items_;
  }
}

TypeArgumentList& TypeArgumentList::operator=(const TypeArgumentList& other) {
  if (this != &other) *this = TypeArgumentList(other);
  return *this;
}

TypeArgumentList& TypeArgumentList::operator=(TypeArgumentList&& other) noexcept {
  if (this != &other) {
    TypeArgumentList old(std::move(*this));  // released by its own destructor
    items_ = std::move(other.items_);
  }
  return *this;
}

TypeArgumentList::~TypeArgumentList() {
  if (items_.empty()) return;
  // Each list's inner lists are moved out before it is destroyed, so destruction never
  // recurses more than one level.
  std::vector<std::vector<TypeArgument>> pending;
  pending.push_back(std::move(items_));
  while (!pending.empty()) {
    std::vector<TypeArgument> items = std::move(pending.back());
    pending.pop_back();
    for (TypeArgument& argument : items) {
      for_each_inner_list(argument, [&pending](TypeArgumentList& inner) {
        if (!inner.items_.empty()) pending.push_back(std::move(inner.items_));
      });
    }
  }
}

bool operator==(const TypeArgumentList& a, const TypeArgumentList& b) {
  if (a.items_.size() != b.items_.size()) return false;
  if (a.items_.empty()) return true;
  if (compares != nullptr) {
    compares->emplace_back(&a, &b);
    return true;  // decided by the outermost comparison
  }
  std::vector<std::pair<const TypeArgumentList*, const TypeArgumentList*>> pending;
  compares = &pending;
  ResetOnExit<decltype(pending)> reset{compares};
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->items_ != y->items_) return false;  // the lists inside record themselves
  }
  return true;
}

}  // namespace quorvane::engine
