// Decode statistics kept on disk, one record per video description, so that the history of
// smoothness and power efficiency outlives the process. New statistics merge into the stored record;
// past a cap on the frame count the record becomes a moving average that favours recent playbacks.
// With unweighted entries on, a second average gives every playback the same weight.
#ifndef BRONTILE_MEDIA_DECODE_STATS_PERSISTENT_DECODE_STATS_STORE_H_
#define BRONTILE_MEDIA_DECODE_STATS_PERSISTENT_DECODE_STATS_STORE_H_

#include <memory>
#include <string>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "media/decode_stats/decode_stats_store.h"
#include "media/decode_stats/key_value_database.h"
#include "media/decode_stats/pending_store_operations.h"
#include "media/decode_stats/store_clocks.h"
#include "media/decode_stats/stored_records.h"

namespace media {

// The switch whose parameters tune the store (they apply while it is on, which it is by default).
inline constexpr base::Feature kDecodeStatsDatabaseFeature{"MediaDecodeStatsDatabase",
                                                          base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr char kFramesPerBufferParamName[] = "max_frame_buffer_size";         // 21 characters
inline constexpr char kDaysToKeepStatsParamName[] = "db_days_to_keep_stats";         // 21 characters
inline constexpr char kUnweightedEntriesParamName[] = "db_enable_unweighted_entries";  // 28 characters
inline constexpr int kDefaultFramesPerBuffer = 2500;
inline constexpr int kDefaultDaysToKeepStats = 30;

inline constexpr char kDecodeStatsHistogramPrefix[] = "Media.VideoDecodeStatsDB.OpTiming.";  // 34 characters
inline constexpr char kDecodeStatsReadSuccessHistogram[] = "Media.VideoDecodeStatsDB.OpSuccess.Read";
inline constexpr char kReadOperationName[] = "Read";
inline constexpr char kWriteOperationName[] = "Write";  // 5 characters
// What a record without a last write date counts as written at (UTC).
inline constexpr char kDefaultWriteTime[] = "2020-01-01 00:00:00";  // 19 characters

// The frame cap N. Values below 1 (the parameter is read as a double, truncated) give the default.
int FramesPerBufferCap();
// How many days a record is used after its last write.
int MaxDaysToKeepStats();
bool UnweightedEntriesEnabled();

// Parses "YYYY-MM-DD HH:MM:SS" as UTC; the null time when it does not parse.
base::Time ParseUtcDateTime(const std::string& text);

class PersistentDecodeStatsStore : public DecodeStatsStore {
 public:
  PersistentDecodeStatsStore(std::unique_ptr<KeyValueDatabase> database, const WallClock* clock = DefaultWallClock(),
                             const TickClock* tick_clock = DefaultTickClock());
  PersistentDecodeStatsStore(const PersistentDecodeStatsStore&) = delete;
  PersistentDecodeStatsStore& operator=(const PersistentDecodeStatsStore&) = delete;
  ~PersistentDecodeStatsStore() override;

  // Opens the database; operations before it succeeded fail.
  void Initialize(InitializeCallback done) override;
  void AppendDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry, AppendCallback done) override;
  void ClearStats(ClearCallback done) override;
  void GetDecodeStats(const VideoDescriptionKey& key, GetCallback done) override;

  void AppendPersistentDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry, AppendCallback done);
  void GetPersistentDecodeStats(const VideoDescriptionKey& key, GetCallback done);

  bool initialized() const { return initialized_; }
  base::Time default_write_time() const { return default_write_time_; }

 private:
  void OnInitialized(InitializeCallback done, bool success);
  void WriteUpdatedStatsEntry(PendingStoreOperations::Id id, VideoDescriptionKey key, DecodeStatsEntry new_entry,
                              AppendCallback done, bool read_success, std::unique_ptr<StoredDecodeStats> stored);
  void OnWrote(PendingStoreOperations::Id id, AppendCallback done, bool success);
  void OnGotPersistentStats(PendingStoreOperations::Id id, GetCallback done, bool read_success,
                            std::unique_ptr<StoredDecodeStats> stored);
  // Whether a stored record is still to be used: written within the days to keep (a record without
  // a date counts as written at the default time), and no more dropped or efficient frames than
  // decoded ones.
  bool AreStatsUsable(const StoredDecodeStats& stored) const;

  PendingStoreOperations pending_operations_;
  bool initialized_ = false;
  std::unique_ptr<RecordDatabase<StoredDecodeStats>> database_;
  const WallClock* clock_;
  const base::Time default_write_time_;
  base::WeakReferenceFactory<PersistentDecodeStatsStore> weak_factory_{this};
};

// The store over the provider's decode-statistics database in `directory`, worked on a background
// sequence of its own.
std::unique_ptr<PersistentDecodeStatsStore> CreatePersistentDecodeStatsStore(const base::FilePath& directory,
                                                                             KeyValueDatabaseProvider* provider);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_PERSISTENT_DECODE_STATS_STORE_H_
