// 10,000 blobs of 4 KiB stored in a blob disk cache and read back by reopening it, against SQLite
// storing the same key/value pairs in one table of a database file and selecting them back. Each
// round starts from an empty directory.
#include <sqlite3.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/task/message_loop.h"
#include "platform/gpu/gpu_cache_limits.h"
#include "net/services/blob_disk_cache.h"

namespace {

namespace fs = std::filesystem;

// Times a full store-and-reload round for two stores fed with the same key/value pairs. Each round
// writes all pairs into a new directory, closes the store, opens it again from the same path and
// adds up the payload bytes that come back. The total must be 10,000 * 4,096 = 40,960,000, or the
// benchmark reports an error. Deleting the directory is left out of the time.
constexpr int kBlobs = 10000;
constexpr size_t kBlobSize = 4096;

const std::vector<std::pair<std::string, std::string>>& Blobs() {
  static const auto blobs = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < kBlobs; ++i) {
      std::string data(kBlobSize, '\0');
      // The pattern repeats every 256 values of i, so program-0 and program-256 hold the same
      // bytes under different keys. For i = 1 and j = 2 the byte is 131 + 14 = 145.
      for (size_t j = 0; j < kBlobSize; ++j) data[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
      out.emplace_back("program-" + std::to_string(i), std::move(data));
    }
    return out;
  }();
  return blobs;
}

fs::path FreshDirectory() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/blob-cache-bench-XXXXXX";
  return fs::path(::mkdtemp(pattern));
}

void OpenUntilAvailable(net::BlobDiskCache* cache) {
  base::RunLoop run;
  // The callback is set before Init, so it is in place whenever the cache reports that it is
  // available; run.Run() returns once it has quit the loop.
  cache->set_available_callback(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); },
                                               run.QuitClosure()));
  cache->Init();
  run.Run();
}

void BM_BlobDiskCacheStoreAndReload(benchmark::State& state) {
  base::MessageLoop loop;
  const auto& blobs = Blobs();
  for (auto _ : state) {
    const fs::path dir = FreshDirectory();
    {
      base::RefPtr<net::BlobDiskCache> cache(new net::BlobDiskCache(nullptr, dir));
      OpenUntilAvailable(cache.get());
      base::RunLoop run;
      // Registered before the first Cache call, so that the end of the writes cannot come before
      // there is a callback to quit the loop.
      cache->set_all_writes_done_callback(base::BindOnce([](base::RepeatingClosure quit, int) { quit.Run(); },
                                                         run.QuitClosure()));
      for (const auto& [key, data] : blobs) cache->Cache(key, data);
      run.Run();
    }
    size_t loaded = 0;
    {
      base::RefPtr<net::BlobDiskCache> cache(new net::BlobDiskCache(nullptr, dir));
      // Must be set before the cache is opened, as the blobs are delivered during loading. The
      // counter is declared outside this block and so outlives the cache reference that reports
      // into it.
      cache->set_loaded_blob_callback(base::BindRepeating(
          [](size_t* loaded, const std::string&, const std::string& data) { *loaded += data.size(); }, &loaded));
      OpenUntilAvailable(cache.get());
    }
    if (loaded != kBlobs * kBlobSize) state.SkipWithError("not every blob came back");
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBlobs);
}
BENCHMARK(BM_BlobDiskCacheStoreAndReload)->Unit(benchmark::kMillisecond)->UseRealTime();

void Check(int rc, sqlite3* db, benchmark::State& state) {
  // One helper serves several calls: open, exec and prepare succeed with SQLITE_OK, while a
  // finished INSERT step returns SQLITE_DONE.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

void BM_SqliteStoreAndReload(benchmark::State& state) {
  const auto& blobs = Blobs();
  for (auto _ : state) {
    const fs::path dir = FreshDirectory();
    const std::string file = (dir / "blobs.db").string();
    {
      sqlite3* db = nullptr;
      Check(sqlite3_open(file.c_str(), &db), db, state);
      Check(sqlite3_exec(db, "CREATE TABLE blobs (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)", nullptr,
                         nullptr, nullptr),
            db, state);
      // One transaction spans all the inserts; without it SQLite would commit each row by itself.
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, state);
      sqlite3_stmt* insert = nullptr;
      Check(sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO blobs (key, value) VALUES (?, ?)", -1, &insert, nullptr),
            db, state);
      for (const auto& [key, data] : blobs) {
        // SQLITE_STATIC makes SQLite use the caller's memory without copying it, which works
        // because the strings live in the static vector of Blobs().
        sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db, state);
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
      sqlite3_close(db);
    }
    size_t loaded = 0;
    {
      sqlite3* db = nullptr;
      Check(sqlite3_open(file.c_str(), &db), db, state);
      sqlite3_stmt* select = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT key, value FROM blobs", -1, &select, nullptr), db, state);
      while (sqlite3_step(select) == SQLITE_ROW) {
        // The column pointers are valid only until the next step, so the values are copied. The
        // explicit lengths keep zero bytes inside a blob from cutting it short.
        const std::string key(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                              static_cast<size_t>(sqlite3_column_bytes(select, 0)));
        const std::string data(static_cast<const char*>(sqlite3_column_blob(select, 1)),
                               static_cast<size_t>(sqlite3_column_bytes(select, 1)));
        benchmark::DoNotOptimize(key);
        loaded += data.size();
      }
      sqlite3_finalize(select);
      sqlite3_close(db);
    }
    if (loaded != kBlobs * kBlobSize) state.SkipWithError("not every row came back");
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBlobs);
}
BENCHMARK(BM_SqliteStoreAndReload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Room for every blob: the default limit (6 MiB) would evict most of the 40 MiB.
  std::vector<const char*> args(argv, argv + argc);
  args.push_back("--gpu-program-cache-size-kb=131072");
  // The extra switch goes only to base::CommandLine, before any cache is created; the benchmark
  // library parses the original argv. 131072 KiB is 128 MiB.
  base::CommandLine::Init(static_cast<int>(args.size()), args.data());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
