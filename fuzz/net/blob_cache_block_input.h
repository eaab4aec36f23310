// The check of the blob cache block file harness and its corpus test. The first byte picks what
// the rest is: (even) a block file, read by the parser and then through a disk cache backend, which
// must hand back exactly the entries the parser's records leave (later records of a key replacing
// earlier ones), store a new entry after them and read everything back again; (odd) an index lying
// beside a block file known to be good, which may lose entries but never hands back data other
// than an entry's own. Every record the parser keeps must be written back as the very bytes it was
// read from (but for the padding after its data), and an index that parses must be written back as
// its bytes.
#ifndef BRONTILE_FUZZ_NET_BLOB_CACHE_BLOCK_INPUT_H_
#define BRONTILE_FUZZ_NET_BLOB_CACHE_BLOCK_INPUT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/task/message_loop.h"
#include "net/disk_cache/disk_cache.h"

namespace fuzz {

namespace blob_cache_block_internal {

using Entries = std::map<std::string, std::string>;

inline constexpr uint64_t kGoodFileId = 0x1122334455667788ull;

// The block file the index variant lies beside: three entries, one written twice, one removed.
inline std::string GoodBlockFile() {
  using disk_cache::BlockRecordKind;
  return disk_cache::BlockFileHeader(kGoodFileId) + *disk_cache::SerializeBlockRecord("a", "data of a") +
         *disk_cache::SerializeBlockRecord("b", "first data of b") +
         *disk_cache::SerializeBlockRecord("c", "data of c") +
         *disk_cache::SerializeBlockRecord("b", "second data of b") +
         *disk_cache::SerializeBlockRecord("c", "", BlockRecordKind::kRemoval);
}

inline const Entries& GoodEntries() {
  static const Entries entries{{"a", "data of a"}, {"b", "second data of b"}};
  return entries;
}

// Opens a backend over `dir`, stores `extra` (when given), and hands back every entry its
// iteration gives, with the iteration's last answer.
inline std::pair<int, Entries> ReadThrough(const std::filesystem::path& dir,
                                           const std::optional<std::pair<std::string, std::string>>& extra) {
  std::unique_ptr<disk_cache::Backend> backend;
  int result = disk_cache::kPending;
  {
    base::RunLoop run;
    disk_cache::CreateCacheBackend(
        disk_cache::kBlobCacheType, dir, 0, disk_cache::kResetOnUnreadable,
        base::BindOnce(
            [](std::unique_ptr<disk_cache::Backend>* out, int* result, base::RepeatingClosure quit, int answer,
               std::unique_ptr<disk_cache::Backend> made) {
              *result = answer;
              *out = std::move(made);
              quit.Run();
            },
            &backend, &result, run.QuitClosure()));
    run.Run();
  }
  if (result != disk_cache::kOk) return {result, {}};
  if (extra) {
    base::RunLoop run;
    backend->CreateEntry(
        extra->first, disk_cache::kHighestPriority,
        base::BindOnce(
            [](std::string data, base::RepeatingClosure quit, int result, std::unique_ptr<disk_cache::Entry> entry) {
              if (result != disk_cache::kOk) return quit.Run();
              auto buffer = base::MakeRefCounted<disk_cache::IOBuffer>(data);
              disk_cache::Entry* raw = entry.get();
              raw->WriteData(disk_cache::kDataStream, 0, buffer, static_cast<int>(data.size()),
                             base::BindOnce([](std::unique_ptr<disk_cache::Entry>, base::RepeatingClosure quit,
                                               int) { quit.Run(); },
                                            std::move(entry), quit),
                             false);
            },
            extra->second, run.QuitClosure()));
    run.Run();
  }
  Entries read;
  std::unique_ptr<disk_cache::Iterator> iterator = backend->CreateIterator();
  int last = disk_cache::kOk;
  while (last == disk_cache::kOk) {
    std::unique_ptr<disk_cache::Entry> entry;
    base::RunLoop run;
    const int at_once = iterator->OpenNextEntry(
        base::BindOnce(
            [](int* last, std::unique_ptr<disk_cache::Entry>* out, base::RepeatingClosure quit, int result,
               std::unique_ptr<disk_cache::Entry> entry) {
              *last = result;
              *out = std::move(entry);
              quit.Run();
            },
            &last, &entry, run.QuitClosure()),
        &entry);
    if (at_once == disk_cache::kPending) {
      run.Run();
    } else {
      last = at_once;
    }
    if (last != disk_cache::kOk) break;
    const int size = entry->GetDataSize(disk_cache::kDataStream);
    auto buffer = base::MakeRefCounted<disk_cache::IOBuffer>(static_cast<size_t>(size));
    const int copied = entry->ReadData(disk_cache::kDataStream, 0, buffer, size, disk_cache::CompletionCallback());
    if (copied < 0 || !read.emplace(entry->GetKey(), std::string(buffer->data(), static_cast<size_t>(copied))).second)
      return {disk_cache::kIoError, read};  // a read failed, or a key came twice
  }
  iterator.reset();
  // Waits for everything posted so far (the index written on the way included).
  {
    base::RunLoop run;
    backend->CountEntries(base::BindOnce([](base::RepeatingClosure quit, int64_t, int64_t) { quit.Run(); },
                                         run.QuitClosure()));
    run.Run();
  }
  backend.reset();
  return {last, read};
}

inline void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void Empty(const std::filesystem::path& dir) {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(dir, error)) std::filesystem::remove_all(item.path(), error);
}

}  // namespace blob_cache_block_internal

// False when a parser or the cache handed back something it should not have.
inline bool CheckBlobCacheBlockFiles(const uint8_t* data, size_t size) {
  namespace internal = blob_cache_block_internal;
  static base::MessageLoop* loop = new base::MessageLoop();
  (void)loop;
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/blob-cache-block-fuzz-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  if (size == 0) return true;
  const bool index_variant = (data[0] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  internal::Empty(dir);

  if (std::optional<disk_cache::IndexSnapshot> index = disk_cache::ParseIndex(bytes)) {
    if (disk_cache::SerializeIndex(*index) != bytes) return false;
  }

  if (index_variant) {
    internal::Write(dir / disk_cache::kBlockFileName, internal::GoodBlockFile());
    internal::Write(dir / disk_cache::kIndexFileName, bytes);
    const auto [last, read] = internal::ReadThrough(dir, std::nullopt);
    if (last != disk_cache::kNoMoreEntries) return false;
    for (const auto& [key, value] : read) {
      auto good = internal::GoodEntries().find(key);
      if (good == internal::GoodEntries().end() || good->second != value) return false;
    }
    return true;
  }

  const std::optional<disk_cache::BlockFile> file = disk_cache::ParseBlockFile(bytes);
  internal::Entries expected;
  if (file) {
    uint64_t after = disk_cache::kBlockFileHeaderBytes;
    for (const disk_cache::BlockRecord& record : file->records) {
      const std::optional<std::string> written = disk_cache::SerializeBlockRecord(record.key, record.data, record.kind);
      // The padding after the data is not read (the writer writes zeros there).
      const size_t unpadded = 24 + record.key.size() + record.data.size();
      if (record.offset < after || record.offset % 8 != 0 || !written || written->size() != record.bytes ||
          bytes.compare(record.offset, unpadded, *written, 0, unpadded) != 0)
        return false;
      after = record.offset + record.bytes;
      if (record.kind == disk_cache::BlockRecordKind::kEntry) expected[record.key] = record.data;
      if (record.kind == disk_cache::BlockRecordKind::kRemoval || record.kind == disk_cache::BlockRecordKind::kFile)
        expected.erase(record.key);
    }
    if (file->end < after || file->end > bytes.size()) return false;
  }
  internal::Write(dir / disk_cache::kBlockFileName, bytes);
  auto [last, read] = internal::ReadThrough(dir, std::nullopt);
  if (last != disk_cache::kNoMoreEntries || read != expected) return false;
  // A new entry goes after what is there (a torn end cut off), and everything reads back.
  expected["fuzz-new"] = "new data";
  std::tie(last, read) = internal::ReadThrough(dir, std::make_pair(std::string("fuzz-new"), std::string("new data")));
  if (last != disk_cache::kNoMoreEntries || read != expected) return false;
  // And once more, through the index the backend wrote.
  std::tie(last, read) = internal::ReadThrough(dir, std::nullopt);
  return last == disk_cache::kNoMoreEntries && read == expected;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_BLOB_CACHE_BLOCK_INPUT_H_
