// Statistics of real-time video streams: for each stream configuration a short history of
// measurements (frames and key frames processed, the 99th-percentile processing time), newest
// first, bounded in age and in count. Answers are the history of one configuration, or the
// histories of every frame size that shares the configuration, keyed by pixel count.
#ifndef BRONTILE_MEDIA_DECODE_STATS_REALTIME_VIDEO_STATS_STORE_H_
#define BRONTILE_MEDIA_DECODE_STATS_REALTIME_VIDEO_STATS_STORE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "media/decode_stats/key_value_database.h"
#include "media/decode_stats/pending_store_operations.h"
#include "media/decode_stats/store_clocks.h"
#include "media/decode_stats/stored_records.h"

namespace media {

inline constexpr base::Feature kRealtimeVideoStatsFeature{"MediaRealtimeVideoStats", base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr char kRealtimeDaysToKeepParamName[] = "db_days_to_keep_stats";        // 21 characters
inline constexpr char kRealtimeMaxEntriesParamName[] = "db_max_entries_per_config";    // 25 characters
inline constexpr int kDefaultRealtimeDaysToKeep = 30;
inline constexpr int kDefaultRealtimeMaxEntries = 10;
inline constexpr char kRealtimeHistogramPrefix[] = "Media.RealtimeVideoStatsDB.OpTiming.";
inline constexpr char kRealtimeReadSuccessHistogram[] = "Media.RealtimeVideoStatsDB.OpSuccess.Read";

struct RealtimeVideoStats {
  double timestamp = 0;  // milliseconds since 1970-01-01 UTC
  uint32_t frames_processed = 0;
  uint32_t key_frames_processed = 0;
  float p99_processing_time_ms = 0;
  bool operator==(const RealtimeVideoStats&) const = default;
};

// A stream configuration and its frame size. Its text is
// "<decode|encode>|<codec profile>|<scalability mode>|<hw|sw>|<pixels>"; the collection prefix is
// the text up to and with the last "|".
struct RealtimeVideoKey {
  bool is_decode = true;
  int32_t codec_profile = -1;
  std::string scalability_mode;  // empty for decoding
  bool hardware_accelerated = false;
  int32_t pixels = 0;

  std::string Serialize() const;
  std::string CollectionPrefix() const;
};

// The pixel count of a key text: the decimal number after its last "|". None when there is no "|",
// it stands at one of the first five places, it ends the text, or what follows is not a 32-bit
// decimal number as a whole.
std::optional<int32_t> ParseKeyPixels(const std::string& key_text);

class RealtimeVideoStatsStore {
 public:
  using DoneCallback = base::BoundCallback<void(bool success)>;
  using GetCallback = base::BoundCallback<void(bool success, std::optional<std::vector<RealtimeVideoStats>> stats)>;
  using CollectionCallback =
      base::BoundCallback<void(bool success, std::optional<std::map<int32_t, std::vector<RealtimeVideoStats>>> stats)>;

  RealtimeVideoStatsStore(std::unique_ptr<KeyValueDatabase> database, const WallClock* clock = DefaultWallClock(),
                          const TickClock* tick_clock = DefaultTickClock());
  RealtimeVideoStatsStore(const RealtimeVideoStatsStore&) = delete;
  RealtimeVideoStatsStore& operator=(const RealtimeVideoStatsStore&) = delete;
  ~RealtimeVideoStatsStore();

  void Initialize(DoneCallback done);
  // The timestamp of `stats` is not used: the entry is dated now.
  void AppendRealtimeVideoStats(const RealtimeVideoKey& key, const RealtimeVideoStats& stats, DoneCallback done);
  void GetRealtimeVideoStats(const RealtimeVideoKey& key, GetCallback done);
  void GetRealtimeVideoStatsCollection(const RealtimeVideoKey& key, CollectionCallback done);
  void ClearStats(base::OnceClosure done);

  // The parameters: maximum age (days × 86,400,000,000 µs, saturating) and entries per configuration.
  static base::TimeDelta MaxEntryAge();
  static int MaxEntriesPerConfig();

  bool initialized() const { return initialized_; }

 private:
  void OnInitialized(DoneCallback done, bool success);
  void WriteUpdatedRealtimeStats(PendingStoreOperations::Id id, std::string key, RealtimeVideoStats stats,
                                 DoneCallback done, bool read_success, std::unique_ptr<StoredRealtimeVideoStats> stored);
  void OnWrote(PendingStoreOperations::Id id, DoneCallback done, bool success);
  void OnGotRealtimeStats(PendingStoreOperations::Id id, GetCallback done, bool read_success,
                          std::unique_ptr<StoredRealtimeVideoStats> stored);
  void OnGotRealtimeStatsCollection(PendingStoreOperations::Id id, CollectionCallback done, bool read_success,
                                    std::unique_ptr<std::map<std::string, StoredRealtimeVideoStats>> stored);
  // A record is used when every entry carries its timestamp.
  static bool IsRecordValid(const StoredRealtimeVideoStats& stored);
  base::TimeDelta AgeOf(double timestamp) const;
  std::vector<RealtimeVideoStats> EntriesWithinAge(const StoredRealtimeVideoStats& stored) const;

  PendingStoreOperations pending_operations_;
  bool initialized_ = false;
  std::unique_ptr<RecordDatabase<StoredRealtimeVideoStats>> database_;
  const WallClock* clock_;
  base::WeakReferenceFactory<RealtimeVideoStatsStore> weak_factory_{this};
};

std::unique_ptr<RealtimeVideoStatsStore> CreateRealtimeVideoStatsStore(const base::FilePath& directory,
                                                                       KeyValueDatabaseProvider* provider);

}  // namespace media

#endif  // BRONTILE_MEDIA_DECODE_STATS_REALTIME_VIDEO_STATS_STORE_H_
