// Outside judges of the archives the writer makes: Info-ZIP's unzip and zipinfo, Python's
// zipfile and the JDK's jar, run through the shell with their output captured, and a reader of
// the few ZIP fields the tests compare byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/archive/zip_format.hpp"

namespace quorvane::test {

struct CommandOutput {
  int status = -1;     // the exit status, -1 when it did not exit
  std::string output;  // standard output and standard error together
};

inline CommandOutput capture(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    result.output.append(chunk, got);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

inline bool have_tool(const std::string& name) {
  return capture("command -v " + name).status == 0;
}

// Runs `script` (Python source) with python3 on `args`.
inline CommandOutput run_python(const std::filesystem::path& dir, const std::string& script,
                                const std::string& args) {
  const std::filesystem::path file = dir / "check.py";
  FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return {};
  std::fputs(script.c_str(), out);
  std::fclose(out);
  return capture("python3 " + quoted(file) + " " + args);
}

// One central-directory record and the stored bytes its local header leads to.
struct StoredEntry {
  std::string name;
  std::uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0;
  std::uint16_t time = 0, date = 0, internal_attributes = 0;
  std::uint32_t crc32 = 0, external_attributes = 0;
  std::uint64_t compressed_size = 0, uncompressed_size = 0, offset = 0;
  std::vector<std::uint8_t> extra, comment, local_extra, compressed;
};

// The entries of an archive without ZIP64 records or archive comment, as the tests make them;
// empty when the bytes do not hold together.
inline std::vector<StoredEntry> stored_entries(const std::vector<std::uint8_t>& zip) {
  namespace z = engine::archive::zip;
  using std::span;
  const span<const std::uint8_t> bytes(zip);
  if (bytes.size() < z::kEndOfCentralDirectorySize) return {};
  const std::size_t end = bytes.size() - z::kEndOfCentralDirectorySize;
  if (z::get_u32(bytes, end) != z::kEndOfCentralDirectorySignature) return {};
  const std::size_t count = z::get_u16(bytes, end + 10);
  std::size_t at = z::get_u32(bytes, end + 16);
  std::vector<StoredEntry> entries;
  auto slice = [&](std::size_t from, std::size_t size) {
    return std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + from + size);
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (at + z::kCentralHeaderSize > end || z::get_u32(bytes, at) != z::kCentralHeaderSignature) {
      return {};
    }
    StoredEntry e;
    e.version_made_by = z::get_u16(bytes, at + 4);
    e.version_needed = z::get_u16(bytes, at + 6);
    e.flags = z::get_u16(bytes, at + 8);
    e.method = z::get_u16(bytes, at + 10);
    e.time = z::get_u16(bytes, at + 12);
    e.date = z::get_u16(bytes, at + 14);
    e.crc32 = z::get_u32(bytes, at + 16);
    e.compressed_size = z::get_u32(bytes, at + 20);
    e.uncompressed_size = z::get_u32(bytes, at + 24);
    const std::size_t name = z::get_u16(bytes, at + 28), extra = z::get_u16(bytes, at + 30),
                      comment = z::get_u16(bytes, at + 32);
    e.internal_attributes = z::get_u16(bytes, at + 36);
    e.external_attributes = z::get_u32(bytes, at + 38);
    e.offset = z::get_u32(bytes, at + 42);
    const std::size_t fields = at + z::kCentralHeaderSize;
    if (fields + name + extra + comment > end) return {};
    e.name.assign(bytes.begin() + fields, bytes.begin() + fields + name);
    e.extra = slice(fields + name, extra);
    e.comment = slice(fields + name + extra, comment);
    at = fields + name + extra + comment;

    const std::size_t local = e.offset;
    if (local + z::kLocalHeaderSize > end) return {};
    const std::size_t local_extra = local + z::kLocalHeaderSize + z::get_u16(bytes, local + 26);
    const std::size_t data = local_extra + z::get_u16(bytes, local + 28);
    if (data + e.compressed_size > end) return {};
    e.local_extra = slice(local_extra, data - local_extra);
    e.compressed = slice(data, e.compressed_size);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace quorvane::test

// Skips the current test when a command-line tool is missing.
#define QV_REQUIRE_TOOL(name)                                                            \
  do {                                                                                   \
    if (!::quorvane::test::have_tool(name)) GTEST_SKIP() << name << " is not installed"; \
  } while (0)
