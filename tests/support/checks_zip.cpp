#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/archive/inflate.hpp"
#include "engine/archive/read_entries.hpp"
#include "engine/archive/zip_reader.hpp"
#include "tests/support/checks.hpp"

namespace quorvane::test {

using namespace engine;
using namespace engine::archive;

namespace {

// The entries' extents, from local header to the end of the data, inside the input and apart.
std::string check_extents(const zip::ZipArchive& archive) {
  const Bytes all = archive.bytes();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (const zip::ZipEntry& e : archive.entries()) {
    const auto begin = static_cast<std::uint64_t>(e.compressed.data() - all.data());
    if (begin > all.size() || e.compressed.size() > all.size() - begin) {
      return "an entry's data lies outside the input";
    }
    if (e.local_header_offset + zip::kLocalHeaderSize > begin) {
      return "an entry's data starts inside its local header";
    }
    extents.emplace_back(e.local_header_offset, begin + e.compressed.size());
  }
  std::ranges::sort(extents);
  for (std::size_t k = 1; k < extents.size(); ++k) {
    if (extents[k].first < extents[k - 1].second) return "two entries share bytes";
  }
  return "";
}

bool is_normal_name(std::string_view name, bool is_dir) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
    return false;
  }
  if (is_dir != (name.back() == '/')) return false;
  if (is_dir) name.remove_suffix(1);
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string check_zip_reader(Bytes input) {
  auto archive = zip::ZipArchive::open(ByteVector(input.begin(), input.end()));
  if (!archive) {
    return std::holds_alternative<ZipError>(archive.error().value)
               ? ""
               : "opening failed with an error other than a ZIP error";
  }
  if (std::string broke = check_extents(*archive); !broke.empty()) return broke;
  const auto infos = read_archive_entries(*archive);
  if (!infos) {
    (void)infos.error().text();
    return "";
  }
  if (infos->size() != archive->entries().size()) return "an entry was lost or added";
  for (std::size_t i = 0; i < infos->size(); ++i) {
    const JarInfo& info = (*infos)[i];
    const zip::ZipEntry& entry = archive->entries()[i];
    if (!is_normal_name(info.filename, info.metadata.is_dir)) return "a name is not normalised";
    if (info.metadata.is_dir) continue;
    if (crc32_of(info.data) != entry.crc32) return "content read despite a CRC-32 mismatch";
    if (info.data.size() > largest_inflated_size(entry.compressed.size())) {
      return "content larger than its compressed size can yield";
    }
  }
  return "";
}

}  // namespace quorvane::test
