// The check of the blob cache entry harness and its corpus test: the bytes as one entry file in a
// cache directory beside an entry known to be good, read back through a disk cache backend. What
// comes back must be the whole entry the bytes hold; the good one always comes back; a file that
// does not parse must be gone afterwards. The bytes then lie under a key's name and that key is
// opened (its header read first): only an entry of that very key opens, with its data.
#ifndef BRONTILE_FUZZ_NET_BLOB_CACHE_INPUT_H_
#define BRONTILE_FUZZ_NET_BLOB_CACHE_INPUT_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/task/message_loop.h"
#include "net/disk_cache/disk_cache.h"

namespace fuzz {

namespace blob_cache_internal {

struct Reader {
  std::unique_ptr<disk_cache::Backend> backend;
  std::unique_ptr<disk_cache::Iterator> iterator;
  std::map<std::string, std::string> read;  // key -> data
  int last = 0;
  bool done = false;
  base::RepeatingClosure quit;

  void Next() {
    if (iterator->OpenNextEntry(base::BindOnce(&Reader::OnEntry, this)) != disk_cache::kPending) Finish();
  }
  void OnEntry(int result, std::unique_ptr<disk_cache::Entry> entry) {
    last = result;
    if (result != disk_cache::kOk) return Finish();
    const int size = entry->GetDataSize(disk_cache::kDataStream);
    auto buffer = base::MakeRefCounted<disk_cache::IOBuffer>(static_cast<size_t>(size));
    disk_cache::Entry* raw = entry.get();
    const std::string key = entry->GetKey();
    const int at_once = raw->ReadData(
        disk_cache::kDataStream, 0, buffer, size,
        base::BindOnce(
            [](Reader* reader, std::unique_ptr<disk_cache::Entry> entry, base::RefPtr<disk_cache::IOBuffer> buffer,
               int read) {
              if (read >= 0) reader->read[entry->GetKey()] = std::string(buffer->data(), read);
              reader->Next();
            },
            this, std::move(entry), buffer));
    if (at_once == disk_cache::kPending) return;
    if (at_once >= 0) read[key] = std::string(buffer->data(), static_cast<size_t>(at_once));
    Next();
  }
  void Finish() {
    done = true;
    quit.Run();
  }
};

// Opens `key` in a backend over `dir` and reads its data: (result, data).
inline std::pair<int, std::string> OpenAndRead(const std::filesystem::path& dir, const std::string& key) {
  std::pair<int, std::string> answer{disk_cache::kPending, std::string()};
  std::unique_ptr<disk_cache::Backend> backend;
  base::RunLoop run;
  base::RepeatingClosure quit = run.QuitClosure();
  disk_cache::CreateCacheBackend(
      disk_cache::kBlobCacheType, dir, 0, disk_cache::kResetOnUnreadable,
      base::BindOnce(
          [](std::unique_ptr<disk_cache::Backend>* out, std::pair<int, std::string>* answer, std::string key,
             base::RepeatingClosure quit, int result, std::unique_ptr<disk_cache::Backend> backend) {
            if (result != disk_cache::kOk) {
              answer->first = result;
              return quit.Run();
            }
            *out = std::move(backend);
            (*out)->OpenEntry(
                key, disk_cache::kHighestPriority,
                base::BindOnce(
                    [](std::pair<int, std::string>* answer, base::RepeatingClosure quit, int result,
                       std::unique_ptr<disk_cache::Entry> entry) {
                      answer->first = result;
                      if (result != disk_cache::kOk) return quit.Run();
                      const int size = entry->GetDataSize(disk_cache::kDataStream);
                      auto buffer = base::MakeRefCounted<disk_cache::IOBuffer>(static_cast<size_t>(size));
                      disk_cache::Entry* raw = entry.get();
                      const int at_once = raw->ReadData(disk_cache::kDataStream, 0, buffer, size,
                                    base::BindOnce(
                                        [](std::pair<int, std::string>* answer, std::unique_ptr<disk_cache::Entry>,
                                           base::RefPtr<disk_cache::IOBuffer> buffer, base::RepeatingClosure quit,
                                           int read) {
                                          if (read >= 0) answer->second.assign(buffer->data(), static_cast<size_t>(read));
                                          else answer->first = read;
                                          quit.Run();
                                        },
                                        answer, std::move(entry), buffer, quit));
                      if (at_once == disk_cache::kPending) return;
                      if (at_once >= 0) answer->second.assign(buffer->data(), static_cast<size_t>(at_once));
                      else answer->first = at_once;
                      quit.Run();
                    },
                    answer, quit));
          },
          &backend, &answer, key, quit));
  run.Run();
  backend.reset();
  return answer;
}

}  // namespace blob_cache_internal

inline constexpr char kOpenedKey[] = "opened";

inline constexpr char kGoodKey[] = "known-good";
inline constexpr char kGoodData[] = "known good data";

// False when the cache handed back something it should not have.
inline bool CheckBlobCacheEntryFile(const uint8_t* data, size_t size) {
  static base::MessageLoop* loop = new base::MessageLoop();
  (void)loop;
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/blob-cache-fuzz-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(dir, error)) std::filesystem::remove(item.path(), error);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // An entry is stored under its key's name; anything else under a name of the same form.
  const std::optional<disk_cache::EntryRecord> parsed = disk_cache::ParseEntry(bytes);
  const std::string input_name = parsed ? disk_cache::EntryFileName(parsed->key) : "0123456789abcdef";
  std::ofstream(dir / input_name, std::ios::binary) << bytes;
  std::ofstream(dir / disk_cache::EntryFileName(kGoodKey), std::ios::binary)
      << disk_cache::SerializeEntry(kGoodKey, kGoodData);

  blob_cache_internal::Reader reader;
  base::RunLoop run;
  reader.quit = run.QuitClosure();
  disk_cache::CreateCacheBackend(
      disk_cache::kBlobCacheType, dir, 0, disk_cache::kResetOnUnreadable,
      base::BindOnce(
          [](blob_cache_internal::Reader* reader, int result, std::unique_ptr<disk_cache::Backend> backend) {
            if (result != disk_cache::kOk) return reader->Finish();
            reader->backend = std::move(backend);
            reader->iterator = reader->backend->CreateIterator();
            reader->Next();
          },
          &reader));
  run.Run();
  reader.iterator.reset();
  reader.backend.reset();

  if (reader.last != disk_cache::kNoMoreEntries) return false;
  auto good = reader.read.find(kGoodKey);
  if (good == reader.read.end() || good->second != kGoodData) return false;
  const bool stored_under_its_name = parsed.has_value();
  if (parsed && disk_cache::SerializeEntry(parsed->key, parsed->data) != bytes) return false;
  for (const auto& [key, value] : reader.read) {
    if (key == kGoodKey) continue;
    if (!stored_under_its_name || key != parsed->key || value != parsed->data) return false;
  }
  const size_t expected = stored_under_its_name && parsed->key != kGoodKey ? 2 : 1;
  if (reader.read.size() != expected) return false;
  // A file that did not read back has been removed.
  if (!stored_under_its_name && std::filesystem::exists(dir / input_name)) return false;

  for (const auto& item : std::filesystem::directory_iterator(dir, error)) std::filesystem::remove(item.path(), error);
  std::ofstream(dir / disk_cache::EntryFileName(kOpenedKey), std::ios::binary) << bytes;
  const std::pair<int, std::string> opened = blob_cache_internal::OpenAndRead(dir, kOpenedKey);
  if (parsed && parsed->key == kOpenedKey) return opened.first == disk_cache::kOk && opened.second == parsed->data;
  return opened.first == disk_cache::kNotFound;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_BLOB_CACHE_INPUT_H_
