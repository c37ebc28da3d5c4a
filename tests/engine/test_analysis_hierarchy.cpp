// Class summaries and the hierarchy queries over a hand-built resolver, and summaries of every
// java.base class straight from its class file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/analysis/hierarchy.hpp"
#include "engine/base/modified_utf8.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/model/model.hpp"
#include "tests/support/corpus.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::analysis;

namespace {

// Access flag bits of the JVM class file format, combined below to build method summaries.
constexpr std::uint16_t kPublic = 0x0001, kPrivate = 0x0002, kProtected = 0x0004, kStatic = 0x0008,
                        kFinal = 0x0010;

// Every hand-built class gets access flags 0x21, the value the built-in Object summary is also
// checked to carry. An empty super_name means no declared super class.
ResolvedClass cls(std::string name, std::optional<std::string> super_name,
                  std::vector<std::string> interfaces = {},
                  std::vector<ResolvedMethod> methods = {}) {
  return ResolvedClass{std::move(name), std::move(super_name), std::move(interfaces), 0x21,
                       std::move(methods)};
}

// Counts the lookups, to show which queries answer without resolving.
class CountingResolver : public ClassResolver {
 public:
  // Lookups are forwarded unchanged to a MappingClassResolver built from the given summaries.
  explicit CountingResolver(std::vector<ResolvedClass> classes)
      : inner_(*MappingClassResolver::from_summaries(std::move(classes))) {}
  std::optional<ResolvedClass> resolve_class(std::string_view name) const override {
    // Each resolve_class call counts, including calls for names that are not found.
    ++lookups;
    return inner_.resolve_class(name);
  }
  // This field is mutable so the const override can count. Tests reset it before the query they
  // measure.
  mutable int lookups = 0;

 private:
  MappingClassResolver inner_;
};

// Only the names are compared, in the order the query returned them.
std::vector<std::string> names(const std::vector<ResolvedClass>& classes) {
  std::vector<std::string> out;
  for (const auto& c : classes) out.push_back(c.name);
  return out;
}

const std::string kObject = "java/lang/Object";

// p/C extends p/B and implements p/I and p/J, and p/I extends p/K. p/Lone declares no super class,
// and p/WithMissing names an interface the resolver does not know. c/A and c/B form a two-class
// cycle, and c/Self names itself.
CountingResolver sample() {
  return CountingResolver({
      cls("p/C", "p/B", {"p/I", "p/J"}),
      cls("p/B", kObject),
      cls("p/I", kObject, {"p/K"}),
      cls("p/J", kObject),
      cls("p/K", kObject),
      cls("p/Lone", std::nullopt),
      cls("p/D", "p/B"),
      cls("p/E", "p/C"),
      cls("p/WithMissing", "p/B", {"p/Missing"}),
      cls("c/A", "c/B"),
      cls("c/B", "c/A"),
      cls("c/Self", "c/Self"),
      // An own entry for java/lang/Object never replaces the built-in summary.
      cls(kObject, "p/B", {"p/I"}, {{"toString", "()Ljava/lang/String;", kPublic}}),
  });
}

// The walk goes breadth first from p/C: first its direct supertypes p/B, p/I and p/J. The next
// level follows, where p/B and p/J both give java/lang/Object, listed once, and then p/K from p/I.
TEST(Hierarchy, SupertypesBreadthFirstEachOnce) {
  auto resolver = sample();
  auto supers = iter_supertypes(resolver, "p/C");
  ASSERT_TRUE(supers) << supers.error().text();
  EXPECT_EQ(names(*supers), (std::vector<std::string>{"p/B", "p/I", "p/J", kObject, "p/K"}));
  // The fourth entry equals the built-in summary, so the sample's own Object entry, with its super
  // p/B and interface p/I, adds nothing to the walk.
  EXPECT_EQ(supers->at(3), builtin_object_summary());
  EXPECT_EQ(builtin_object_summary().access_flags, 0x0021);
  EXPECT_TRUE(builtin_object_summary().methods.empty());

  // A class with no declared super class has no supertypes at all. java/lang/Object is not added
  // here, unlike in iter_superclasses.
  EXPECT_EQ(names(*iter_supertypes(resolver, "p/Lone")), std::vector<std::string>{});
  // A cycle lists the class among its own supertypes, once.
  EXPECT_EQ(names(*iter_supertypes(resolver, "c/A")), (std::vector<std::string>{"c/B", "c/A"}));
  // A class missing anywhere in the walk fails the whole query with its name, as p/Missing does
  // for p/WithMissing.
  EXPECT_EQ(iter_supertypes(resolver, "p/Nope").error().text(), "unresolved class p/Nope");
  EXPECT_EQ(iter_supertypes(resolver, "p/WithMissing").error().text(),
            "unresolved class p/Missing");
}

// The chain follows super_name up to java/lang/Object. A class with no declared super still ends
// at java/lang/Object, and Object itself has an empty chain.
TEST(Hierarchy, SuperclassChainsAndCycles) {
  auto resolver = sample();
  EXPECT_EQ(names(*iter_superclasses(resolver, "p/E")),
            (std::vector<std::string>{"p/C", "p/B", kObject}));
  EXPECT_EQ(names(*iter_superclasses(resolver, "p/Lone")), std::vector<std::string>{kObject});
  EXPECT_EQ(names(*iter_superclasses(resolver, kObject)), std::vector<std::string>{});

  // A superclass cycle gives an error rather than a list, and the error names the classes on the
  // cycle. Their order is not checked, so they are sorted first.
  auto cycle = iter_superclasses(resolver, "c/A");
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().kind, AnalysisError::Kind::HierarchyCycle);
  auto listed = cycle.error().names;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"c/A", "c/B"}));
  EXPECT_EQ(iter_superclasses(resolver, "c/Self").error().text(),
            R"(hierarchy cycle detected: ["c/Self"])");
  // common_superclass walks the same chains and passes the cycle error on.
  EXPECT_EQ(common_superclass(resolver, "c/A", "p/B").error().kind,
            AnalysisError::Kind::HierarchyCycle);
}

// p/C reaches p/K through p/I. p/D has only p/B, which implements nothing, so p/D is not a p/I.
TEST(Hierarchy, IsSubtype) {
  auto resolver = sample();
  struct Row {
    const char* sub;
    const char* super;
    bool expected;
  };
  const Row rows[] = {
      {"p/C", "p/B", true},
      {"p/C", "p/K", true},
      {"p/C", "java/lang/Object", true},
      {"p/B", "p/C", false},
      {"p/D", "p/I", false},
      // Nothing names java/lang/Object in a class that declares no super class.
      {"p/Lone", "java/lang/Object", false},
  };
  for (const auto& row : rows) {
    auto got = is_subtype(resolver, row.sub, row.super);
    ASSERT_TRUE(got) << row.sub << " " << got.error().text();
    EXPECT_EQ(*got, row.expected) << row.sub << " <: " << row.super;
  }
  resolver.lookups = 0;
  // Equal names answer true before any lookup, so even an unknown class is a subtype of itself.
  EXPECT_EQ(is_subtype(resolver, "p/Unknown", "p/Unknown"), true);
  EXPECT_EQ(resolver.lookups, 0);
  // The wanted type comes first, but an unknown supertype still fails the query.
  EXPECT_EQ(is_subtype(resolver, "p/WithMissing", "p/B").error().text(),
            "unresolved class p/Missing");
}

// resolves records whether the answer needed any lookup. Array names and two equal names are
// answered without one.
TEST(Hierarchy, CommonSuperclass) {
  auto resolver = sample();
  struct Row {
    const char* left;
    const char* right;
    const char* expected;
    bool resolves;
  };
  const Row rows[] = {
      {"[I", "java/lang/String", "java/lang/Object", false},
      {"[I", "[I", "[I", false},
      {"p/Nope", "p/Nope", "p/Nope", false},
      {"p/C", "p/B", "p/B", true},
      {"p/B", "p/E", "p/B", true},
      {"p/E", "p/D", "p/B", true},
      {"p/C", "p/K", "java/lang/Object", true},
      {"p/Lone", "p/B", "java/lang/Object", true},
  };
  // Only superclass chains count. p/C and p/K meet at java/lang/Object although p/C implements
  // p/I, which extends p/K. p/E and p/D meet at p/B, two steps up from p/E.
  for (const auto& row : rows) {
    resolver.lookups = 0;
    auto got = common_superclass(resolver, row.left, row.right);
    ASSERT_TRUE(got) << row.left << " " << got.error().text();
    EXPECT_EQ(*got, row.expected) << row.left << " ^ " << row.right;
    EXPECT_EQ(resolver.lookups != 0, row.resolves) << row.left << " ^ " << row.right;
  }
  // With unequal class names both sides are resolved, so an unknown one fails the query.
  EXPECT_EQ(common_superclass(resolver, "p/C", "p/Nope").error().text(), "unresolved class p/Nope");
}

// Matches are reported per supertype in breadth-first order. Package-private methods count only
// when the supertype's name shares p/C's package prefix; protected and public ones count from any
// package. The abstract flag 0x0400 on the interface method does not stop a match.
TEST(Hierarchy, OverriddenMethodsAcrossPackages) {
  const ResolvedMethod m{"m", "()V", kPublic};
  struct Row {
    const char* name;
    std::vector<ResolvedClass> classes;
    ResolvedMethod method;
    std::vector<InheritedMethod> expected;
  };
  const std::vector<Row> rows = {
      {"package-private in another package",
       {cls("p/C", "q/B"), cls("q/B", kObject, {}, {{"m", "()V", 0}})},
       m,
       {}},
      {"package-private in the same package",
       {cls("p/C", "p/B"), cls("p/B", kObject, {}, {{"m", "()V", 0}})},
       m,
       {{"p/B", "m", "()V", 0}}},
      {"protected in another package, and an interface",
       {cls("p/C", "q/B", {"r/I"}), cls("q/B", kObject, {}, {{"m", "()V", kProtected}}),
        cls("r/I", kObject, {}, {{"m", "()V", kPublic | 0x0400}})},
       m,
       {{"q/B", "m", "()V", kProtected}, {"r/I", "m", "()V", kPublic | 0x0400}}},
      {"final, static and private are never overridden",
       {cls("p/C", "p/B", {"p/I", "p/J"}), cls("p/B", kObject, {}, {{"m", "()V", kFinal}}),
        cls("p/I", kObject, {}, {{"m", "()V", kStatic}}),
        cls("p/J", kObject, {}, {{"m", "()V", kPrivate}})},
       m,
       {}},
      {"first match per supertype, other descriptors ignored",
       {cls("p/C", "p/B"),
        cls("p/B", kObject, {},
            {{"m", "(I)V", kPublic}, {"m", "()V", kFinal}, {"m", "()V", kPublic}})},
       m,
       {}},
      {"the method's own final flag is not looked at",
       {cls("p/C", "p/B"), cls("p/B", kObject, {}, {{"m", "()V", kPublic}})},
       {"m", "()V", kFinal},
       {{"p/B", "m", "()V", kPublic}}},
      {"an own java/lang/Object entry is not consulted",
       {cls("p/C", kObject), cls(kObject, std::nullopt, {}, {{"m", "()V", kPublic}})},
       m,
       {}},
  };
  // In the row on the first match per supertype, m(I)V is skipped for its descriptor. The first
  // m()V found is final, so nothing is reported and the later public m()V is never reached.
  for (const auto& row : rows) {
    // Each row gets its own resolver holding only that row's classes.
    CountingResolver resolver(row.classes);
    auto got = find_overridden_methods(resolver, "p/C", row.method);
    ASSERT_TRUE(got) << row.name << ": " << got.error().text();
    EXPECT_EQ(*got, row.expected) << row.name;
  }
  // Constructors, static and private methods answer without any lookup.
  CountingResolver empty({});
  // Constructors, class initializers, static methods and private methods are answered empty before
  // the owner is resolved, so p/Missing need not exist.
  for (const ResolvedMethod& method :
       {ResolvedMethod{"<init>", "()V", kPublic}, ResolvedMethod{"<clinit>", "()V", kStatic},
        ResolvedMethod{"m", "()V", kStatic}, ResolvedMethod{"m", "()V", kPrivate}}) {
    auto got = find_overridden_methods(empty, "p/Missing", method);
    ASSERT_TRUE(got) << method.name;
    EXPECT_TRUE(got->empty());
  }
  EXPECT_EQ(empty.lookups, 0);
  // A public instance method does need its owner, so the same missing class now fails.
  EXPECT_EQ(find_overridden_methods(empty, "p/Missing", m).error().text(),
            "unresolved class p/Missing");
}

// A summary keeps the name, super name, interfaces and access flags, plus each method's name,
// descriptor and flags, from the model.
TEST(MappingClassResolver, FromModels) {
  model::ClassModel a;
  a.name = "p/A";
  a.super_name = "p/B";
  a.interfaces = {"p/I"};
  a.access_flags = 0x0411;
  a.methods.push_back(model::MethodModel::make(kPublic, "run", "()V", std::nullopt, {}));
  model::ClassModel object;
  object.name = kObject;
  object.methods.push_back(model::MethodModel::make(kPublic, "hashCode", "()I", std::nullopt, {}));

  auto resolver = MappingClassResolver::from_models({a, object});
  ASSERT_TRUE(resolver);
  EXPECT_EQ(resolver->resolve_class("p/A"),
            (ResolvedClass{"p/A", "p/B", {"p/I"}, 0x0411, {{"run", "()V", kPublic}}}));
  // A model for java/lang/Object is replaced by the built-in summary, so its hashCode method is
  // dropped.
  EXPECT_EQ(resolver->resolve_class(kObject), builtin_object_summary());
  // A name that is only referenced, such as the super class p/B, is not in the resolver.
  EXPECT_EQ(resolver->resolve_class("p/B"), std::nullopt);
  EXPECT_TRUE(MappingClassResolver::from_models({})->classes().empty());

  // Two models with one name are refused even when their contents differ. The error carries the
  // invalid control flow prefix.
  model::ClassModel other = a;
  other.super_name.reset();
  auto duplicate = MappingClassResolver::from_models({a, object, other});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "invalid control flow: duplicate resolved class name");
}

// A pool entry's Utf8 from text.
raw::ConstantPoolEntry utf8(std::string_view text) {
  return raw::cp::Utf8{SmallBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
}

// p/A extends p/B implements p/I, with one method run()V.
raw::ClassFile small_class() {
  // Slot 0 stays empty, as constant-pool indexes start at 1. Each Class entry points to the Utf8
  // just before it.
  raw::ClassFile file;
  file.constant_pool = {std::nullopt,
                        utf8("p/A"),                                                       // 1
                        raw::cp::Class{1},                                                 // 2
                        utf8("p/B"),                                                       // 3
                        raw::cp::Class{3},                                                 // 4
                        utf8("p/I"),                                                       // 5
                        raw::cp::Class{5},                                                 // 6
                        utf8("run"),                                                       // 7
                        utf8("()V"),                                                       // 8
                        raw::ConstantPoolEntry(raw::cp::Utf8{SmallBytes({0x41, 0xC0})})};  // 9
  file.access_flags = 0x0021;
  file.this_class = 2;
  file.super_class = 4;
  file.interfaces = {6};
  // The method's name and descriptor point to slots 7 and 8. Slot 9 is used only by the
  // malformed-name case below.
  file.methods.push_back({kPublic, 7, 8, {}});
  return file;
}

// Names are read through Class entries to their Utf8 slots. Every error below reports byte offset
// 0.
TEST(ResolvedClassFromClassfile, ReadsNamesThroughThePool) {
  auto summary = ResolvedClass::from_classfile(small_class());
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(*summary, (ResolvedClass{"p/A", "p/B", {"p/I"}, 0x21, {{"run", "()V", kPublic}}}));

  raw::ClassFile no_super = small_class();
  // super_class 0 means no super class and gives an empty super_name, not an error.
  no_super.super_class = 0;
  EXPECT_EQ(ResolvedClass::from_classfile(no_super)->super_name, std::nullopt);

  struct Row {
    const char* name;
    void (*edit)(raw::ClassFile&);
    const char* error;
  };
  // Replacing slot 4 with Class{2} leaves super_class pointing to a Class whose name index is
  // another Class. When both super_class and an interface are out of range, the super class slot
  // is the one reported.
  const Row rows[] = {
      {"this_class names a Utf8", [](raw::ClassFile& f) { f.this_class = 1; },
       "invalid symbolic model: constant-pool entry 1 is not Class at byte offset 0"},
      {"this_class is 0", [](raw::ClassFile& f) { f.this_class = 0; },
       "invalid constant-pool slot 0 at byte offset 0"},
      {"interface past the pool", [](raw::ClassFile& f) { f.interfaces = {40}; },
       "invalid constant-pool slot 40 at byte offset 0"},
      {"class whose name is a Class",
       [](raw::ClassFile& f) { f.constant_pool[4] = raw::cp::Class{2}; },
       "invalid symbolic model: constant-pool entry 2 is not Utf8 at byte offset 0"},
      {"method descriptor names a Class",
       [](raw::ClassFile& f) { f.methods[0].descriptor_index = 6; },
       "invalid symbolic model: constant-pool entry 6 is not Utf8 at byte offset 0"},
      {"super class read before the interfaces",
       [](raw::ClassFile& f) {
         f.super_class = 50;
         f.interfaces = {60};
       },
       "invalid constant-pool slot 50 at byte offset 0"},
  };
  for (const auto& row : rows) {
    raw::ClassFile file = small_class();
    row.edit(file);
    auto got = ResolvedClass::from_classfile(file);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().text(), row.error) << row.name;
  }
  // A malformed name keeps the decoder's kind and offset.
  raw::ClassFile bad_name = small_class();
  // Slot 9 holds bytes the modified UTF-8 decoder rejects.
  bad_name.methods[0].name_index = 9;
  auto got = ResolvedClass::from_classfile(bad_name);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind.code, EngineErrorKind::InvalidModifiedUtf8);
  // The summary's error equals the one the decoder returns for the same bytes, kind and offset
  // included.
  EXPECT_EQ(got.error(), decode_modified_utf8(std::vector<std::uint8_t>{0x41, 0xC0}).error());
  // A lone surrogate is a name like any other, held as lifting holds it.
  raw::ClassFile lone = small_class();
  lone.constant_pool.push_back(raw::cp::Utf8{SmallBytes({0xED, 0xA0, 0x80})});  // 10
  // The name is kept as the three pool bytes unchanged, as the check below shows.
  lone.methods[0].name_index = 10;
  auto lone_summary = ResolvedClass::from_classfile(lone);
  ASSERT_TRUE(lone_summary) << lone_summary.error().text();
  EXPECT_EQ(lone_summary->methods.at(0).name, "\xED\xA0\x80");
}

// Every java.base class is summarised both straight from its class file and through the lifted
// model, and the two must agree. The summaries then form one resolver for real hierarchy queries.
TEST(ResolvedClassFromClassfile, EveryJavaBaseClass) {
  QV_REQUIRE_JDK();
  const auto& classes = quorvane::test::java_base_classes();
  ASSERT_FALSE(classes.empty());
  std::vector<ResolvedClass> summaries;
  for (const auto& c : classes) {
    auto file = classfile::read_class(c.bytes);
    ASSERT_TRUE(file) << c.name;
    auto summary = ResolvedClass::from_classfile(*file);
    ASSERT_TRUE(summary) << c.name << ": " << summary.error().text();
    // The summary has one entry per method of the file, none dropped or merged.
    EXPECT_EQ(summary->methods.size(), file->methods.size()) << c.name;
    const auto lifted = model::ClassModel::from_classfile(*file);
    ASSERT_TRUE(lifted) << c.name << ": " << lifted.error().text();
    EXPECT_EQ(ResolvedClass::from_model(*lifted), *summary) << c.name;
    summaries.push_back(std::move(*summary));
  }
  auto resolver = MappingClassResolver::from_summaries(std::move(summaries));
  ASSERT_TRUE(resolver);
  auto string = resolver->resolve_class("java/lang/String");
  ASSERT_TRUE(string);
  EXPECT_EQ(string->super_name, kObject);
  // CharSequence stands exactly once among String's interfaces.
  EXPECT_TRUE(std::ranges::count(string->interfaces, "java/lang/CharSequence") == 1);
  // Real hierarchies: every chain of java.base resolves within java.base.
  EXPECT_EQ(common_superclass(*resolver, "java/util/ArrayList", "java/util/LinkedList"),
            "java/util/AbstractList");
  EXPECT_EQ(is_subtype(*resolver, "java/util/ArrayList", "java/util/Collection"), true);
  auto overridden =
      find_overridden_methods(*resolver, "java/util/ArrayList", {"size", "()I", kPublic});
  ASSERT_TRUE(overridden) << overridden.error().text();
  std::vector<std::string> owners;
  for (const auto& m : *overridden) owners.push_back(m.owner);
  // Breadth first: List is a direct interface, AbstractCollection a level further up.
  EXPECT_EQ(owners, (std::vector<std::string>{"java/util/List", "java/util/AbstractCollection",
                                              "java/util/Collection"}));
}

}  // namespace
