#include "media/decode_stats/in_memory_decode_stats_store.h"

#include <utility>

#include "base/location.h"
#include "base/task/task_runner.h"

namespace media {
namespace {

// Answers on the calling sequence, after the call returned.
void PostAnswer(base::OnceClosure answer) {
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(), std::move(answer));
}

}  // namespace

InMemoryDecodeStatsStore::InMemoryDecodeStatsStore(DecodeStatsStore* seed_store) : seed_store_(seed_store) {}

InMemoryDecodeStatsStore::~InMemoryDecodeStatsStore() = default;

void InMemoryDecodeStatsStore::Initialize(InitializeCallback done) {
  PostAnswer(base::BindOnce([](InitializeCallback done) { std::move(done).Run(true); }, std::move(done)));
}

void InMemoryDecodeStatsStore::AppendDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry,
                                                 AppendCallback done) {
  AppendInMemoryDecodeStats(key, entry, std::move(done));
}

void InMemoryDecodeStatsStore::GetDecodeStats(const VideoDescriptionKey& key, GetCallback done) {
  GetInMemoryDecodeStats(key, std::move(done));
}

void InMemoryDecodeStatsStore::ClearStats(ClearCallback done) {
  entries_.clear();
  PostAnswer(std::move(done));
}

void InMemoryDecodeStatsStore::AppendInMemoryDecodeStats(const VideoDescriptionKey& key,
                                                         const DecodeStatsEntry& entry, AppendCallback done) {
  std::string text = SerializeVideoKey(key);
  auto it = entries_.find(text);
  if (it == entries_.end()) {
    if (seed_store_) {
      seed_store_->GetDecodeStats(key, base::BindOnce(&InMemoryDecodeStatsStore::OnSeedEntryForAppend,
                                                      weak_factory_.GetWeakReference(), std::move(text), entry,
                                                      std::move(done)));
      return;
    }
    entries_.emplace(std::move(text), entry);
  } else {
    it->second.AddDecodeStats(entry);
  }
  PostAnswer(base::BindOnce([](AppendCallback done) { std::move(done).Run(true); }, std::move(done)));
}

void InMemoryDecodeStatsStore::OnSeedEntryForAppend(std::string key, DecodeStatsEntry entry, AppendCallback done,
                                                    bool /*success*/, std::unique_ptr<DecodeStatsEntry> seed_entry) {
  // Another append of the key may have been answered meanwhile: build on what is here then, so that
  // neither is lost.
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    DecodeStatsEntry merged = seed_entry ? *seed_entry : DecodeStatsEntry();
    merged.AddDecodeStats(entry);
    entries_.emplace(std::move(key), merged);
  } else {
    it->second.AddDecodeStats(entry);
  }
  std::move(done).Run(true);
}

void InMemoryDecodeStatsStore::GetInMemoryDecodeStats(const VideoDescriptionKey& key, GetCallback done) {
  std::string text = SerializeVideoKey(key);
  auto it = entries_.find(text);
  if (it != entries_.end()) {
    PostAnswer(base::BindOnce([](GetCallback done, DecodeStatsEntry entry) {
      std::move(done).Run(true, std::make_unique<DecodeStatsEntry>(entry));
    }, std::move(done), it->second));
    return;
  }
  if (seed_store_) {
    seed_store_->GetDecodeStats(key, base::BindOnce(&InMemoryDecodeStatsStore::OnSeedEntryForGet,
                                                    weak_factory_.GetWeakReference(), std::move(text),
                                                    std::move(done)));
    return;
  }
  PostAnswer(base::BindOnce([](GetCallback done) { std::move(done).Run(true, nullptr); }, std::move(done)));
}

void InMemoryDecodeStatsStore::OnSeedEntryForGet(std::string key, GetCallback done, bool /*success*/,
                                                 std::unique_ptr<DecodeStatsEntry> seed_entry) {
  // What an append stored meanwhile wins: it already carries the seed.
  auto it = entries_.find(key);
  if (it == entries_.end())
    it = entries_.emplace(std::move(key), seed_entry ? *seed_entry : DecodeStatsEntry()).first;
  std::move(done).Run(true, std::make_unique<DecodeStatsEntry>(it->second));
}

}  // namespace media
