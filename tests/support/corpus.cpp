/*
 * Provides Java class corpora for tests, built by running the JDK's tools through the shell and
 * cached under the build directory's corpus folder. java_base_classes extracts the java.base
 * module with jmod, fixture_classes compiles the fixture sources with javac, and compile_java
 * compiles sources passed in. Each builds its directory through build_once, then loads every
 * .class file beneath it, sorted by relative name. Fixture and generated directories are named by
 * a Stamp of their inputs, so changed sources land in a new directory instead of reusing old
 * classes, and every loader returns an empty list when no JDK is found.
 */
#include "tests/support/corpus.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace quorvane::test {
namespace {

fs::path corpus_root() {
  return fs::path(QUORVANE_BINARY_DIR) / "corpus";
}

// Wraps a path in single quotes for the shell, turning each quote inside into '\'' so that it's
// becomes 'it'\''s'.
std::string quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Builds `target` with `make(tmp)` into a private temporary directory, then renames it into
// place, so concurrent test processes never see a half-made directory.
bool build_once(const fs::path& target, const auto& make) {
  // An existing target is returned as it stands, without checking its contents.
  if (fs::exists(target)) return true;
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  // The process id keeps the temporary directories of concurrent processes apart.
  tmp += ".tmp." + std::to_string(::getpid());
  std::error_code ec;
  // Clears whatever an earlier run with the same pid may have left.
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp);
  if (!make(tmp)) {
    fs::remove_all(tmp, ec);
    return false;
  }
  fs::rename(tmp, target, ec);
  if (ec) fs::remove_all(tmp, ec);  // another process won the race
  // Success means the target exists, whichever process built it.
  return fs::exists(target);
}

// FNV-1a over named texts, as hex: a build directory whose compiled classes came from other
// sources compiles them anew instead of testing stale classes.
class Stamp {
 public:
  void add(const std::string& name, const auto& bytes) {
    // The zero byte between name and content keeps pairs apart: name ab with content c differs
    // from name a with content bc.
    mix(name);
    mix(std::string(1, '\0'));
    mix(bytes);
  }
  std::string text() const {
    char out[17];
    // Sixteen hex digits plus the terminator fill out[17].
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash_));
    return out;
  }

 private:
  void mix(const auto& bytes) {
    for (auto b : bytes) {
      hash_ ^= static_cast<std::uint8_t>(b);
      hash_ *= 0x100000001b3u;
    }
  }
  // The standard 64-bit FNV offset basis; 0x100000001b3 above is the FNV prime.
  std::uint64_t hash_ = 0xcbf29ce484222325u;
};

// Every fixture source's path and bytes.
std::string sources_stamp(const fs::path& sources) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Sorting makes the stamp independent of listing order, and relative paths make it independent
  // of where the sources live.
  std::sort(files.begin(), files.end());
  Stamp stamp;
  for (const fs::path& file : files)
    stamp.add(fs::relative(file, sources).string(), read_file(file));
  return stamp.text();
}

std::vector<ClassFileBytes> load_classes(const fs::path& root) {
  std::vector<ClassFileBytes> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".class") continue;
    out.push_back({fs::relative(entry.path(), root).string(), read_file(entry.path())});
  }
  // Names are relative to root, such as unit/p/C.class, and sorted so corpora come in a stable
  // order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// The releases a fixture unit is compiled for: the numbers in its `release` file, or none (the
// JDK's own) without one; nullopt when the file holds anything but numbers.
std::optional<std::vector<std::string>> unit_releases(const fs::path& unit) {
  std::vector<std::string> releases;
  std::ifstream in(unit / "release");
  // An absent file reads no words and gives an empty list; "8 17" gives {8, 17} and "8a" gives
  // nullopt.
  for (std::string word; in >> word;) {
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    releases.push_back(word);
  }
  return releases;
}

}  // namespace

int run_command(const std::string& command) {
  // Callers treat a status of 0 as success.
  return std::system(command.c_str());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<fs::path> find_java_home() {
  // Computed once per process; the static keeps the result for later calls.
  static const std::optional<fs::path> home = []() -> std::optional<fs::path> {
    if (const char* env = std::getenv("JAVA_HOME");
        env && *env && fs::exists(fs::path(env) / "bin" / "javac")) {
      return fs::path(env);
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string dirs = path;
    std::size_t start = 0;
    // Walks PATH's ':'-separated entries; canonical resolves symlinks, so the home is the real
    // javac's grandparent, as /opt/jdk/bin/javac gives /opt/jdk.
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      fs::path javac = fs::path(dirs.substr(start, end - start)) / "javac";
      std::error_code ec;
      if (fs::exists(javac, ec)) {
        fs::path real = fs::canonical(javac, ec);
        if (!ec) return real.parent_path().parent_path();
      }
      start = end + 1;
    }
    return std::nullopt;
  }();
  return home;
}

bool jdk_required() {
  const char* ci = std::getenv("CI");
  // Only the exact value true counts.
  return ci != nullptr && std::string_view(ci) == "true";
}

const std::vector<ClassFileBytes>& java_base_classes() {
  static const std::vector<ClassFileBytes> classes = [] {
    auto home = find_java_home();
    if (!home) return std::vector<ClassFileBytes>{};
    const fs::path target = corpus_root() / "java.base";
    // build_once's result is not checked; without a target, load_classes finds nothing and the
    // list is empty.
    build_once(target, [&](const fs::path& tmp) {
      return run_command(quote(*home / "bin" / "jmod") + " extract --dir " + quote(tmp) + " " +
                         quote(*home / "jmods" / "java.base.jmod") + " >/dev/null 2>&1") == 0;
    });
    return load_classes(target / "classes");
  }();
  return classes;
}

const std::vector<ClassFileBytes>& fixture_classes() {
  static const std::vector<ClassFileBytes> classes = [] {
    auto home = find_java_home();
    if (!home) return std::vector<ClassFileBytes>{};
    const fs::path sources = fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "java";
    const fs::path target = corpus_root() / ("fixtures-" + sources_stamp(sources));
    build_once(target, [&](const fs::path& tmp) {
      // Each subdirectory is one javac run per release, so a module-info can live beside
      // plain classes.
      for (const auto& unit : fs::directory_iterator(sources)) {
        if (!unit.is_directory()) continue;
        const std::string name = unit.path().filename().string();
        // Output goes to tmp/<unit> when there is no release file, or to tmp/<unit>/<release> per
        // listed release; -parameters and -g keep parameter names and debug information.
        auto compile = [&](const fs::path& out, const std::string& release_option) {
          const std::string cmd = "cd " + quote(unit.path()) + " && " +
                                  quote(*home / "bin" / "javac") + release_option +
                                  " -parameters -g -d " + quote(out) +
                                  " $(find . -name '*.java' | sort) >/dev/null";
          return run_command(cmd) == 0;
        };
        const auto releases = unit_releases(unit.path());
        // A malformed release file or any failed compile fails the whole build, so no partial
        // corpus is renamed into place.
        if (!releases) return false;
        if (releases->empty() && !compile(tmp / name, "")) return false;
        for (const std::string& release : *releases) {
          if (!compile(tmp / name / release, " --release " + release + " -Xlint:-options")) {
            return false;
          }
        }
      }
      return true;
    });
    return load_classes(target);
  }();
  return classes;
}

std::vector<ClassFileBytes> compile_java(const std::vector<JavaSource>& sources) {
  const auto home = find_java_home();
  if (!home) return {};
  Stamp stamp;
  for (const JavaSource& source : sources) stamp.add(source.class_name, source.text);
  // Stamped from class names and texts, so the same sources reuse one directory.
  const fs::path target = corpus_root() / "generated" / stamp.text();
  build_once(target, [&](const fs::path& tmp) {
    std::string files;
    for (const JavaSource& source : sources) {
      const fs::path path = tmp / "src" / (source.class_name + ".java");
      // class_name may contain slashes, so its directories are made first.
      fs::create_directories(path.parent_path());
      std::ofstream(path) << source.text;
      files += ' ';
      files += quote(path);
    }
    return run_command(quote(*home / "bin" / "javac") + " -g -d " + quote(tmp / "classes") + files +
                       " >/dev/null") == 0;
  });
  return load_classes(target / "classes");
}

std::optional<ClassFileBytes> fixture_class(const std::string& internal_name) {
  for (const auto& c : fixture_classes()) {
    // Names carry the prefixes load_classes gives them, such as the unit directory, so
    // internal_name must include them.
    if (c.name == internal_name + ".class") return c;
  }
  return std::nullopt;
}

}  // namespace quorvane::test
