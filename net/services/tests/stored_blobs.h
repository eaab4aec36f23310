// What a blob cache directory holds, read from its files as the disk cache lays them out: the
// entries of the block file (later records of a key replacing earlier ones) and entry files of
// their own.
#ifndef BRONTILE_NET_SERVICES_TESTS_STORED_BLOBS_H_
#define BRONTILE_NET_SERVICES_TESTS_STORED_BLOBS_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "net/disk_cache/disk_cache.h"

namespace net::testing {

inline std::map<std::string, std::string> StoredBlobs(const std::filesystem::path& dir) {
  auto bytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::map<std::string, std::string> stored;
  if (const std::optional<disk_cache::BlockFile> file = disk_cache::ParseBlockFile(bytes(dir / disk_cache::kBlockFileName))) {
    for (const disk_cache::BlockRecord& record : file->records) {
      if (record.kind == disk_cache::BlockRecordKind::kEntry) stored[record.key] = record.data;
      if (record.kind == disk_cache::BlockRecordKind::kRemoval || record.kind == disk_cache::BlockRecordKind::kFile)
        stored.erase(record.key);
    }
  }
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
    if (!item.is_regular_file()) continue;
    if (const std::optional<disk_cache::EntryRecord> entry = disk_cache::ParseEntry(bytes(item.path())))
      stored[entry->key] = entry->data;
  }
  return stored;
}

}  // namespace net::testing

#endif  // BRONTILE_NET_SERVICES_TESTS_STORED_BLOBS_H_
