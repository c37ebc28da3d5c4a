// Throughput of the ZIP writer on a directory of class files (a JAR's classes unpacked, or
// java.base): every class becomes one entry of an archive written to a temporary file,
// deflated (level 6), stored, or copied raw from compressed bytes made beforehand. The median
// of the timed passes is reported, each pass writing and finishing a whole archive.
//
// Usage: bench_zip_writer DIR [--passes N] [--warmup N]
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/harness.hpp"
#include "engine/archive/zip_writer.hpp"

using namespace quorvane::engine;
using namespace quorvane::engine::archive::zip;
namespace bench = quorvane::bench;

int main(int argc, char** argv) {
  const auto options = bench::parse_options("bench_zip_writer", argc, argv);
  const auto classes = bench::load_classes(options.dir);
  std::vector<std::string> names;
  std::size_t total = 0;
  for (const auto& c : classes) {
    names.push_back(std::filesystem::relative(c.path, options.dir).string());
    total += c.bytes.size();
  }

  // The raw entries: each class deflated once, as a source archive would hold it.
  std::vector<ByteVector> compressed;
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::size_t compressed_total = 0;
  for (const auto& c : classes) {
    ByteVector out(libdeflate_deflate_compress_bound(compressor, c.bytes.size()));
    out.resize(libdeflate_deflate_compress(compressor, c.bytes.data(), c.bytes.size(), out.data(),
                                           out.size()));
    compressed_total += out.size();
    compressed.push_back(std::move(out));
  }
  libdeflate_free_compressor(compressor);

  char path[] = "/tmp/bench_zip_writer-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) bench::fail("cannot create a temporary file");
  const auto write_archive = [&](auto&& add) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) bench::fail("truncate");
    ZipWriter writer(fd);
    for (std::size_t i = 0; i < classes.size(); ++i) {
      if (!add(writer, i)) bench::fail("write failed");
    }
    if (!writer.finish()) bench::fail("finish failed");
  };
  EntryOptions deflated, stored;
  stored.method = kMethodStored;
  const double deflate_s = bench::median_seconds(options.warmup, options.passes, [&] {
    write_archive([&](ZipWriter& w, std::size_t i) {
      return w.add_file(names[i], deflated, classes[i].bytes).has_value();
    });
  });
  const off_t deflated_size = ::lseek(fd, 0, SEEK_END);
  const double store_s = bench::median_seconds(options.warmup, options.passes, [&] {
    write_archive([&](ZipWriter& w, std::size_t i) {
      return w.add_file(names[i], stored, classes[i].bytes).has_value();
    });
  });
  const double raw_s = bench::median_seconds(options.warmup, options.passes, [&] {
    write_archive([&](ZipWriter& w, std::size_t i) {
      RawEntry raw;
      raw.compressed = compressed[i];
      raw.uncompressed_size = classes[i].bytes.size();
      raw.method = kMethodDeflated;
      return w.copy_raw(names[i], raw).has_value();
    });
  });
  ::close(fd);
  ::unlink(path);

  std::printf(
      "%zu classes, %.1f MB (%.1f MB deflated, archive %.1f MB); median of %d passes "
      "after %d warm-up\n",
      classes.size(), static_cast<double>(total) / 1e6, static_cast<double>(compressed_total) / 1e6,
      static_cast<double>(deflated_size) / 1e6, options.passes, options.warmup);
  std::printf("%-10s %10s %10s %14s\n", "task", "ms", "us/entry", "MB/s (input)");
  const auto row = [&](const char* name, double seconds) {
    std::printf("%-10s %10.1f %10.2f %14.1f\n", name, seconds * 1e3,
                seconds * 1e6 / static_cast<double>(classes.size()),
                static_cast<double>(total) / seconds / 1e6);
  };
  row("deflate", deflate_s);
  row("store", store_s);
  row("raw copy", raw_s);
  return 0;
}
