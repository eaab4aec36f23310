// Decode statistics kept in memory only, for sessions that must write nothing to disk. A seed store
// (the same user's persistent store, say) is asked once per key for what it already knows; that is
// carried forward here, and nothing is written back to it. It never reports failure: a seed that
// fails or knows nothing counts as zero statistics.
#ifndef BRONTILE_MEDIA_DECODE_STATS_IN_MEMORY_DECODE_STATS_STORE_H_
#define BRONTILE_MEDIA_DECODE_STATS_IN_MEMORY_DECODE_STATS_STORE_H_

#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "media/decode_stats/decode_stats_store.h"

namespace media {

class InMemoryDecodeStatsStore : public DecodeStatsStore {
 public:
  // `seed_store` may be null; it must outlive this store's requests of it.
  explicit InMemoryDecodeStatsStore(DecodeStatsStore* seed_store);
  InMemoryDecodeStatsStore(const InMemoryDecodeStatsStore&) = delete;
  InMemoryDecodeStatsStore& operator=(const InMemoryDecodeStatsStore&) = delete;
  ~InMemoryDecodeStatsStore() override;

  void Initialize(InitializeCallback done) override;
  void AppendDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry, AppendCallback done) override;
  void ClearStats(ClearCallback done) override;
  void GetDecodeStats(const VideoDescriptionKey& key, GetCallback done) override;

  void AppendInMemoryDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry, AppendCallback done);
  void GetInMemoryDecodeStats(const VideoDescriptionKey& key, GetCallback done);

  size_t size() const { return entries_.size(); }

 private:
  void OnSeedEntryForAppend(std::string key, DecodeStatsEntry entry, AppendCallback done, bool success,
                            std::unique_ptr<DecodeStatsEntry> seed_entry);
  void OnSeedEntryForGet(std::string key, GetCallback done, bool success, std::unique_ptr<DecodeStatsEntry> seed_entry);

  DecodeStatsStore* const seed_store_;
  std::map<std::string, DecodeStatsEntry> entries_;
  base::WeakReferenceFactory<InMemoryDecodeStatsStore> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_IN_MEMORY_DECODE_STATS_STORE_H_
