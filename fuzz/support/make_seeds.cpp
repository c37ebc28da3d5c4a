// Writes the seed corpora of the fuzz targets from real classes: the javac fixtures, a sample
// of java.base and a few assembled classes with what javac does not write. Each target gets the
// pieces of those classes it reads: whole class files, code arrays, method bodies in the
// code_lowering format, Utf8 entries, member descriptors and Signature values.
//
//   make_seeds OUT_DIR [JAVA_BASE_SAMPLE]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/model/lift.hpp"
#include "tests/support/assembler.hpp"
#include "tests/support/checks.hpp"
#include "tests/support/corpus.hpp"

namespace fs = std::filesystem;
using namespace quorvane::engine;

namespace {

// One seed directory of at most `limit` seeds; identical seeds are written once.
class SeedDir {
 public:
  // Creates the directory and any missing parents before the first seed.
  explicit SeedDir(fs::path dir, std::size_t limit = SIZE_MAX)
      : dir_(std::move(dir)), limit_(limit) {
    fs::create_directories(dir_);
  }

  // Each seed is named by its 64-bit FNV-1a hash in 16 hex digits, so equal bytes map to one file;
  // two different inputs with the same hash keep only the first.
  void add(Bytes bytes) {
    // Once limit distinct seeds are written, later ones are dropped; with the SIZE_MAX default
    // this never happens.
    if (seen_.size() == limit_) return;
    std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3;
    if (!seen_.insert(hash).second) return;
    // 16 hex digits plus the terminator.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Text is stored as its raw bytes, with no terminator.
  void add(std::string_view text) {
    add(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::size_t size() const { return seen_.size(); }

 private:
  fs::path dir_;
  std::size_t limit_;
  std::set<std::uint64_t> seen_;
};

// One SeedDir per fuzz target, each under the name of that target.
struct Seeds {
  SeedDir classes, models, verify, bodies, code, utf8, descriptors, signatures, transforms,
      rewrites;

  explicit Seeds(const fs::path& out)
      : classes(out / "class_round_trip"),
        models(out / "model_round_trip"),
        verify(out / "verify"),
        bodies(out / "code_lowering"),
        code(out / "instructions"),
        utf8(out / "modified_utf8", 1000),  // thousands of names teach the decoder little
        descriptors(out / "descriptors"),
        signatures(out / "signatures"),
        transforms(out / "class_transform"),
        rewrites(out / "archive_rewrite") {}

  // The whole bytes go to three targets even when the reader rejects them; the other pieces need a
  // parsed tree.
  void add_class(const std::vector<std::uint8_t>& bytes) {
    classes.add(Bytes(bytes));
    models.add(Bytes(bytes));
    verify.add(Bytes(bytes));
    const auto tree = classfile::read_class(bytes);
    if (!tree) return;
    // Bodies come only from classes that lift, and only for methods whose code_lowering_input
    // yields a value.
    if (const auto model = model::ClassModel::from_classfile(*tree)) {
      for (const auto& m : model->methods) {
        if (auto body = quorvane::test::code_lowering_input(m, model->version.first)) {
          bodies.add(Bytes(*body));
        }
      }
    }
    // Resolves a pool index to decoded text; nullopt when it is out of range, empty, not Utf8, or
    // rejected by the decoder.
    const auto text = [&](std::uint16_t index) -> std::optional<std::string> {
      if (index >= tree->constant_pool.size() || !tree->constant_pool[index]) return std::nullopt;
      const auto slot = *tree->constant_pool[index];
      const auto* entry = std::get_if<raw::cp::Utf8>(&slot);
      if (!entry) return std::nullopt;
      auto decoded = decode_modified_utf8(entry->str_bytes);
      return decoded ? std::optional(*decoded) : std::nullopt;
    };
    for (const auto& slot : tree->constant_pool) {
      if (const auto* entry = slot ? std::get_if<raw::cp::Utf8>(&*slot) : nullptr) {
        // Raw bytes are used, so entries the decoder rejects still become seeds.
        utf8.add(Bytes(entry->str_bytes));
      }
    }
    // Scans only the class, field and method attribute lists; attributes nested inside Code are
    // not visited.
    const auto attributes = [&](const raw::List<raw::AttributeInfo>& list) {
      for (const auto& a : list) {
        if (const auto* s = std::get_if<raw::SignatureAttribute>(&a)) {
          if (auto t = text(s->signature_index.get())) signatures.add(*t);
        } else if (const auto* c = std::get_if<raw::CodeAttribute>(&a)) {
          // Each Code attribute is re-encoded through write_instructions, not copied from the
          // input.
          ByteWriter w;
          classfile::write_instructions(w, c->code);
          code.add(Bytes(w.bytes()));
        }
      }
    };
    attributes(tree->attributes);
    for (const auto& f : tree->fields) {
      if (auto t = text(f.descriptor_index)) descriptors.add(*t);
      attributes(f.attributes);
    }
    for (const auto& m : tree->methods) {
      if (auto t = text(m.descriptor_index)) descriptors.add(*t);
      attributes(m.attributes);
    }
  }
};

// What javac does not write: subroutines, long branches, wide forms, switches over handlers and
// attributes the reader does not know inside Code.
std::vector<ByteVector> assembled_classes() {
  using quorvane::test::Assembler;
  std::vector<ByteVector> out;
  // The same method is assembled at two major versions.
  for (const std::uint16_t major : {49, 50}) {
    Assembler a("p/Jsr", major);
    auto& c = a.method(0x0009, "f", "()V").code();
    auto sub = c.new_label(), end = c.new_label();
    c.branch(0xc9, sub).branch(0xa8, sub).branch(0xc8, end);
    c.bind(sub).local(0x3a, 1).local(0xa9, 1);
    c.bind(end).op(0xb1).end(1, 2);
    out.push_back(a.bytes());
  }
  {
    Assembler a("p/Forms", 50);
    // integer returns the pool index, narrowed below to the one-byte operand of ldc.
    const std::uint16_t big = a.integer(70000);
    auto& c = a.method(0x0009, "f", "()V").code();
    c.op(0x1a).op(0x57).local(0x15, 0).op(0x57).wide(0x15, 0).op(0x57);
    c.wide(0x19, 300).op(0x57).ldc(static_cast<std::uint8_t>(big)).op(0x57);
    c.iinc(1, -1).wide_iinc(1, -1).op(0xb1).end(1, 301);
    out.push_back(a.bytes());
  }
  {
    Assembler a("p/Switches", 52);
    auto& c = a.method(0x0009, "f", "(I)I").code();
    auto start = c.new_label(), end = c.new_label(), handler = c.new_label();
    auto one = c.new_label(), two = c.new_label(), other = c.new_label();
    c.bind(start).local(0x15, 0).tableswitch(1, other, {one, two});
    c.bind(one).local(0x15, 0).lookupswitch(other, {{-5, two}, {9, other}});
    c.bind(two).op(0x04).op(0xac);
    c.bind(other).bind(end).op(0x03).op(0xac);
    c.bind(handler).op(0x57).op(0x02).op(0xac);
    // The handler covers the range from start to end.
    c.handler(start, end, handler, a.class_entry("java/lang/RuntimeException"));
    // These attributes sit inside Code, where the reader keeps attributes it does not know.
    c.unknown_attribute("StackMap", {0, 0});
    c.unknown_attribute("Quirk", {1, 2, 3});
    c.end(1, 1);
    out.push_back(a.bytes());
  }
  return out;
}

// Inputs of check_class_transform: each fixture class under a few transforms and pipelines.
void add_transform_seeds(SeedDir& dir, std::size_t fixture_count) {
  for (std::size_t i = 0; i < fixture_count; ++i) {
    for (std::uint8_t variant = 0; variant < 4; ++variant) {
      // flags cycles with i and variant; fixture 2 with variant 3 gets flags 1 and seed byte 11.
      const auto flags = static_cast<std::uint8_t>((i + variant) % 4);
      dir.add(Bytes(quorvane::test::class_transform_input(
          flags, i, static_cast<std::uint8_t>(i * 4 + variant))));
    }
  }
}

// Inputs of check_archive_rewrite: every combination of its flags, with raw copies (one
// renamed), an edited record, two classes and a new record.
void add_rewrite_seeds(SeedDir& dir) {
  using quorvane::test::archive_rewrite_record;
  // 32 values cover every combination of five one-bit flags.
  for (std::uint8_t flags = 0; flags < 32; ++flags) {
    dir.add(Bytes(quorvane::test::archive_rewrite_input(
        flags, {{0, 0, 0, 1, 0x10, 2},
                archive_rewrite_record(0, "e/c.txt", ""),
                {1, 2},
                archive_rewrite_record(8 | 16, "x", "edited"),
                {3, 0, 0, 0x47, 0, 0, 2},
                archive_rewrite_record(2 | 4, "n/new.txt", "new")})));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [JAVA_BASE_SAMPLE]\n", argv[0]);
    return 2;
  }
  // strtoul gives 0 for a non-number; then the loop below takes no java.base classes, since i /
  // step < 0 never holds.
  const std::size_t sample = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  Seeds seeds{fs::path(argv[1])};

  const auto& fixtures = quorvane::test::fixture_classes();
  const auto& java_base = quorvane::test::java_base_classes();
  if (fixtures.empty() || java_base.empty()) {
    std::fprintf(stderr, "make_seeds: no JDK found, or the fixtures did not compile\n");
    return 1;
  }
  for (const auto& c : fixtures) seeds.add_class(c.bytes);
  for (const auto& c : assembled_classes()) seeds.add_class(c);
  // Evenly spread over the sorted names, so every package contributes.
  const std::size_t step =
      std::max<std::size_t>(1, java_base.size() / std::max<std::size_t>(1, sample));
  for (std::size_t i = 0; i < java_base.size() && i / step < sample; i += step) {
    seeds.add_class(java_base[i].bytes);
  }
  // The module descriptor holds attributes no other class has.
  for (const auto& c : java_base) {
    if (c.name == "module-info.class") seeds.add_class(c.bytes);
  }
  add_transform_seeds(seeds.transforms, fixtures.size());
  add_rewrite_seeds(seeds.rewrites);
  std::printf(
      "seeds: %zu classes, %zu code arrays, %zu bodies, %zu Utf8 entries, %zu descriptors, "
      "%zu signatures\n",
      seeds.classes.size(), seeds.code.size(), seeds.bodies.size(), seeds.utf8.size(),
      seeds.descriptors.size(), seeds.signatures.size());
  return 0;
}
