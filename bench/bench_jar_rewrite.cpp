// A JAR rewrite that changes every class, by phase: every entry read and inflated
// (read_archive_entries), every class lifted, transformed and lowered with frames recomputed
// (model work), every entry deflated and written (ZipWriter), then the whole JarFile::rewrite
// (read-back included, reading the source excluded), the identity rewrite (raw copies), and the
// rewrite of every entry from its record with no transform (deflating alone).
// The change, made through a ClassTransformSpec, is the one bench/peers/JarTransformBench.java
// makes with the JDK's class-file API: calls to Preconditions.checkNotNull(Object) redirected to
// Objects.requireNonNull(Object), and java/io/Serializable added to the interfaces. The frames'
// resolver knows the jar's classes and those under JDKCLASSES (java.base extracted, as
// bench/run.sh does). Medians in ms.
//
// Usage: bench_jar_rewrite JAR JDKCLASSES [--passes N] [--warmup N]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/analysis/hierarchy.hpp"
#include "engine/archive/jar_file.hpp"
#include "engine/archive/read_entries.hpp"
#include "engine/archive/zip_writer.hpp"
#include "engine/classfile/reader.hpp"
#include "engine/classfile/writer.hpp"
#include "engine/transform/transform_spec.hpp"

using namespace quorvane::engine;
namespace bench = quorvane::bench;
namespace fs = std::filesystem;

namespace {

// Calls that match this owner, name and descriptor are redirected to kToOwner and kToName, and
// kDescriptor serves for both sides, so only the owner and the name change.
constexpr const char* kFromOwner = "com/google/common/base/Preconditions";
constexpr const char* kToOwner = "java/util/Objects";
constexpr const char* kFromName = "checkNotNull";
constexpr const char* kToName = "requireNonNull";
constexpr const char* kDescriptor = "(Ljava/lang/Object;)Ljava/lang/Object;";
constexpr const char* kInterface = "java/io/Serializable";

// The Sequence holds two steps in order: first the interface is added, then the code transform
// redirects the call.
transform::ClassTransformSpec change_spec() {
  using transform::ClassTransformSpec;
  using transform::CodeTransformSpec;
  return ClassTransformSpec::Sequence{{
      ClassTransformSpec(ClassTransformSpec::AddInterface{kInterface}),
      ClassTransformSpec(ClassTransformSpec::CodeTransform{
          std::nullopt, std::nullopt,
          CodeTransformSpec::RedirectMethodCall{kFromOwner, kFromName, kDescriptor, kToOwner,
                                                kToName, std::nullopt}}),
  }};
}

// Adapts the spec to the ApplyClassTransform interface that JarFile::rewrite takes. The spec is a
// public member, so the model phase below can call spec.apply directly and do the same work that
// rewrite does.
struct SpecTransform final : transform::ApplyClassTransform {
  transform::ClassTransformSpec spec = change_spec();
  transform::ApplyResult apply(model::ClassModel& model) const override {
    return spec.apply(model);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) bench::fail("usage: bench_jar_rewrite JAR JDKCLASSES [--passes N] [--warmup N]");
  const fs::path jar = argv[1];
  // argv is shifted by one so that JDKCLASSES becomes the directory argument (options.dir). For
  // "bench_jar_rewrite a.jar jdk --passes 5", parse_options sees "a.jar jdk --passes 5", with
  // a.jar in the program-name slot.
  const auto options = bench::parse_options("bench_jar_rewrite", argc - 1, argv + 1);
  const int passes = options.passes, warmup = options.warmup;
  // The callback always answers true, so no read or rewrite is cut short.
  const platform::KeepGoing keep_going = [] { return true; };
  // Works on any result with an error() that has text(), and ends the program on the first
  // failure.
  const auto fail_on = [](const std::string& what, const auto& result) {
    if (!result) bench::fail(what + ": " + result.error().text());
  };

  // This untimed read supplies the entries for resolving, for the model phase, for the deflate
  // phase and for every JarFile built below.
  auto read = archive::read_archive_entries(jar.string(), keep_going);
  fail_on("reading " + jar.string(), read);
  std::vector<archive::JarInfo> entries = std::move(*read);

  std::vector<analysis::ResolvedClass> summaries;
  // A class that cannot be read or summarised is skipped without failing the benchmark.
  const auto summarize = [&](Bytes bytes) {
    const auto tree = classfile::read_class(bytes);
    if (!tree) return;
    if (auto summary = analysis::ResolvedClass::from_classfile(*tree)) {
      summaries.push_back(std::move(*summary));
    }
  };
  std::size_t classes = 0;
  for (const auto& info : entries) {
    // The model phase uses the same test, so `classes` counts exactly the entries that phase
    // lowers.
    if (info.filename.ends_with(".class") && !info.metadata.is_dir) {
      ++classes;
      summarize(info.data);
    }
  }
  for (const auto& c : bench::load_classes(options.dir)) summarize(c.bytes);
  // Built once, outside all timing. The frame recomputation uses it to answer common-superclass
  // joins.
  auto resolver = analysis::MappingClassResolver::from_summaries(std::move(summaries));
  fail_on("resolver", resolver);

  const SpecTransform change_transform;
  const transform::ApplyClassTransform* change = &change_transform;

  archive::RewriteOptions rewrite_options;
  // Points into `resolver`, which lives until the end of main and so outlives every rewrite.
  rewrite_options.resolver = &*resolver;
  rewrite_options.frame_mode = model::FrameComputationMode::Recompute;

  std::size_t sink = 0;
  const double read_s = bench::median_seconds(warmup, passes, [&] {
    sink += archive::read_archive_entries(jar.string(), keep_going)->size();
  });

  // Indexed like `entries`. Entries that are not classes stay empty, and the deflate phase falls
  // back to their original data. After the timed passes it holds the last pass's output.
  std::vector<ByteVector> lowered(entries.size());
  const double model_s = bench::median_seconds(warmup, passes, [&] {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& info = entries[i];
      if (!info.filename.ends_with(".class") || info.metadata.is_dir) continue;
      auto model = model::ClassModel::from_bytes(info.data);
      fail_on(info.filename, model);
      fail_on(info.filename, change_transform.spec.apply(*model));
      // Uses the rewrite options' debug-info policy, frame mode and resolver, so this phase does
      // the model work the changed rewrite does.
      const auto tree = model->to_classfile_with_options(rewrite_options.debug_info,
                                                         rewrite_options.frame_mode, &*resolver);
      fail_on(info.filename, tree);
      lowered[i] = *classfile::write_class(*tree);
    }
  });

  // The process id in the name keeps concurrent runs from sharing a directory.
  const fs::path work =
      fs::temp_directory_path() / ("bench_jar_rewrite-" + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string scratch = (work / "deflate.zip").string();
  const double deflate_s = bench::median_seconds(warmup, passes, [&] {
    // O_TRUNC starts every pass on an empty file.
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) bench::fail("cannot create " + scratch);
    {
      archive::zip::ZipWriter writer(fd);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& info = entries[i];
        const auto entry_options = archive::file_options(info);
        if (info.metadata.is_dir) {
          fail_on(info.filename, writer.add_directory(info.filename, *entry_options));
        } else {
          const Bytes data = lowered[i].empty() ? Bytes(info.data) : Bytes(lowered[i]);
          fail_on(info.filename, writer.add_file(info.filename, *entry_options, data));
        }
      }
      fail_on("finish", writer.finish());
    }
    ::close(fd);
  });

  const std::string source = (work / jar.filename()).string();
  fs::copy_file(jar, source, fs::copy_options::overwrite_existing);
  const std::string output = (work / "out.jar").string();
  const auto rewrite_s = [&](const transform::ApplyClassTransform* transform,
                             const archive::RewriteOptions& with) {
    return bench::median_seconds(warmup, passes, [&] {
      archive::JarFile file{source, entries};
      fail_on("rewrite", file.rewrite(output, transform, with, keep_going));
      sink += file.entries.size();
    });
  };
  const double rewrite_change_s = rewrite_s(change, rewrite_options);
  // No transform and default options: the identity rewrite.
  const double identity_s = rewrite_s(nullptr, {});
  // Every entry written from its record: deflating with no model work.
  for (auto& info : entries) info.original_index.reset();
  const double from_records_s = rewrite_s(nullptr, {});
  // Removes the scratch zip, the source copy and out.jar.
  fs::remove_all(work);

  std::printf(
      "jar rewrite %s: %zu entries, %zu classes; frames recomputed; median of %d passes after %d "
      "warm-up, ms\n",
      jar.filename().c_str(), entries.size(), classes, passes, warmup);
  const auto row = [](const char* what, double seconds) {
    std::printf("%-44s %8.1f\n", what, seconds * 1e3);
  };
  row("read+inflate (read_archive_entries)", read_s);
  row("lift+transform+lower(recompute)+write", model_s);
  row("deflate+write", deflate_s);
  row("rewrite", rewrite_change_s);
  // The sum of two separately measured medians, because the rewrite timing excludes reading the
  // source.
  row("read+rewrite", read_s + rewrite_change_s);
  row("identity rewrite (raw copies)", identity_s);
  row("read+identity rewrite", read_s + identity_s);
  row("rewrite from records", from_records_s);
  // Exits 1 if nothing was counted.
  return sink == 0 ? 1 : 0;
}
