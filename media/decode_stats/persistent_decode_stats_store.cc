#include "media/decode_stats/persistent_decode_stats_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"

namespace media {

static_assert(sizeof(kFramesPerBufferParamName) - 1 == 21);
static_assert(sizeof(kDaysToKeepStatsParamName) - 1 == 21);
static_assert(sizeof(kUnweightedEntriesParamName) - 1 == 28);
static_assert(sizeof(kDecodeStatsHistogramPrefix) - 1 == 34);
static_assert(sizeof(kWriteOperationName) - 1 == 5);
static_assert(sizeof(kDefaultWriteTime) - 1 <= 19);

namespace {

constexpr base::FeatureParam<double> kFramesPerBufferParam{&kDecodeStatsDatabaseFeature, kFramesPerBufferParamName,
                                                           kDefaultFramesPerBuffer};
constexpr base::FeatureParam<double> kDaysToKeepStatsParam{&kDecodeStatsDatabaseFeature, kDaysToKeepStatsParamName,
                                                           kDefaultDaysToKeepStats};
constexpr base::FeatureParam<bool> kUnweightedEntriesParam{&kDecodeStatsDatabaseFeature, kUnweightedEntriesParamName,
                                                           false};

int TruncateToInt(double value, int fallback) {
  if (!(value == value)) return fallback;
  if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

void PostAnswer(base::OnceClosure answer) {
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(), std::move(answer));
}

}  // namespace

int FramesPerBufferCap() {
  const int cap = TruncateToInt(kFramesPerBufferParam.Get(), kDefaultFramesPerBuffer);
  // A cap below one frame would turn the moving average off (or divide by zero): the default then.
  return cap < 1 ? kDefaultFramesPerBuffer : cap;
}

int MaxDaysToKeepStats() { return TruncateToInt(kDaysToKeepStatsParam.Get(), kDefaultDaysToKeepStats); }

bool UnweightedEntriesEnabled() { return kUnweightedEntriesParam.Get(); }

base::Time ParseUtcDateTime(const std::string& text) {
  int year, month, day, hour, minute, second;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) != 6)
    return base::Time();
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const time_t t = timegm(&parts);
  if (t == static_cast<time_t>(-1)) return base::Time();
  return base::Time::FromTimeT(t);
}

PersistentDecodeStatsStore::PersistentDecodeStatsStore(std::unique_ptr<KeyValueDatabase> database,
                                                       const WallClock* clock, const TickClock* tick_clock)
    : pending_operations_(kDecodeStatsHistogramPrefix, tick_clock),
      database_(std::make_unique<RecordDatabase<StoredDecodeStats>>(std::move(database))),
      clock_(clock),
      default_write_time_(ParseUtcDateTime(kDefaultWriteTime)) {}

PersistentDecodeStatsStore::~PersistentDecodeStatsStore() {
  // Answers still on their way find no store; then the database goes, then the pending operations
  // record how long they had been waiting.
  weak_factory_.InvalidateWeakReferences();
  clock_ = nullptr;
  database_.reset();
}

void PersistentDecodeStatsStore::Initialize(InitializeCallback done) {
  database_->Init(
      base::BindOnce(&PersistentDecodeStatsStore::OnInitialized, weak_factory_.GetWeakReference(), std::move(done)));
}

void PersistentDecodeStatsStore::OnInitialized(InitializeCallback done, bool success) {
  initialized_ = success;
  if (!success) LOG(ERROR) << "The decode statistics database did not open";
  std::move(done).Run(success);
}

void PersistentDecodeStatsStore::AppendDecodeStats(const VideoDescriptionKey& key, const DecodeStatsEntry& entry,
                                                   AppendCallback done) {
  AppendPersistentDecodeStats(key, entry, std::move(done));
}

void PersistentDecodeStatsStore::GetDecodeStats(const VideoDescriptionKey& key, GetCallback done) {
  GetPersistentDecodeStats(key, std::move(done));
}

void PersistentDecodeStatsStore::ClearStats(ClearCallback done) {
  if (!initialized_) return PostAnswer(std::move(done));
  database_->RemoveAll(base::BindOnce(
      [](ClearCallback done, bool success) {
        if (!success) LOG(ERROR) << "The decode statistics database was not cleared";
        std::move(done).Run();
      },
      std::move(done)));
}

void PersistentDecodeStatsStore::AppendPersistentDecodeStats(const VideoDescriptionKey& key,
                                                             const DecodeStatsEntry& entry, AppendCallback done) {
  if (!initialized_) {
    LOG(ERROR) << "Decode statistics appended before the database opened";
    return PostAnswer(base::BindOnce([](AppendCallback done) { std::move(done).Run(false); }, std::move(done)));
  }
  const PendingStoreOperations::Id id = pending_operations_.StartPendingOperation(kReadOperationName);
  database_->GetEntry(SerializeVideoKey(key),
                      base::BindOnce(&PersistentDecodeStatsStore::WriteUpdatedStatsEntry,
                                     weak_factory_.GetWeakReference(), id, key, entry, std::move(done)));
}

bool PersistentDecodeStatsStore::AreStatsUsable(const StoredDecodeStats& stored) const {
  if (stored.frames_dropped > stored.frames_decoded || stored.frames_power_efficient > stored.frames_decoded)
    return false;
  const base::Time written =
      stored.has(StoredDecodeStats::kLastWriteDate) ? base::Time::FromJsTime(stored.last_write_date) : default_write_time_;
  int64_t max_age;
  if (__builtin_mul_overflow(static_cast<int64_t>(MaxDaysToKeepStats()), int64_t{86'400'000'000}, &max_age))
    max_age = MaxDaysToKeepStats() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return (clock_->Now() - written).InMicroseconds() <= max_age;
}

void PersistentDecodeStatsStore::WriteUpdatedStatsEntry(PendingStoreOperations::Id id, VideoDescriptionKey key,
                                                        DecodeStatsEntry new_entry, AppendCallback done,
                                                        bool read_success, std::unique_ptr<StoredDecodeStats> stored) {
  pending_operations_.CompletePendingOperation(id);
  base::RecordHistogramBoolean(kDecodeStatsReadSuccessHistogram, read_success);
  if (!read_success) {
    LOG(ERROR) << "Decode statistics not appended: reading the stored record failed";
    return std::move(done).Run(false);
  }
  StoredDecodeStats old = stored && AreStatsUsable(*stored) ? *stored : StoredDecodeStats();

  const uint64_t cap = static_cast<uint64_t>(FramesPerBufferCap());
  double new_dropped_ratio = 0;
  double new_efficient_ratio = 0;
  if (new_entry.frames_decoded) {
    new_dropped_ratio = static_cast<double>(new_entry.frames_dropped) / new_entry.frames_decoded;
    new_efficient_ratio = static_cast<double>(new_entry.frames_power_efficient) / new_entry.frames_decoded;
  } else {
    LOG(WARNING) << "Decode statistics appended with no decoded frames";
  }

  StoredDecodeStats updated = old;
  if (old.frames_decoded + new_entry.frames_decoded <= cap) {
    updated.set_frames_decoded(old.frames_decoded + new_entry.frames_decoded);
    updated.set_frames_dropped(old.frames_dropped + new_entry.frames_dropped);
    updated.set_frames_power_efficient(old.frames_power_efficient + new_entry.frames_power_efficient);
  } else {
    const double weight = std::min(1.0, static_cast<double>(new_entry.frames_decoded) / static_cast<double>(cap));
    double old_dropped_ratio = 0;
    double old_efficient_ratio = 0;
    if (old.frames_decoded) {
      old_dropped_ratio = static_cast<double>(old.frames_dropped) / old.frames_decoded;
      old_efficient_ratio = static_cast<double>(old.frames_power_efficient) / old.frames_decoded;
    }
    const double dropped_ratio = old_dropped_ratio * (1 - weight) + new_dropped_ratio * weight;
    const double efficient_ratio = old_efficient_ratio * (1 - weight) + new_efficient_ratio * weight;
    updated.set_frames_decoded(cap);
    updated.set_frames_dropped(static_cast<uint64_t>(std::llround(dropped_ratio * static_cast<double>(cap))));
    updated.set_frames_power_efficient(static_cast<uint64_t>(std::llround(efficient_ratio * static_cast<double>(cap))));
  }

  if (UnweightedEntriesEnabled()) {
    const double n = static_cast<double>(old.unweighted_playback_count);
    updated.set_unweighted_average_dropped_ratio((new_dropped_ratio + old.unweighted_average_dropped_ratio * n) / (n + 1));
    updated.set_unweighted_average_efficient_ratio((new_efficient_ratio + old.unweighted_average_efficient_ratio * n) /
                                                   (n + 1));
    updated.set_unweighted_playback_count(old.unweighted_playback_count + 1);
  }

  const base::Time now = clock_->Now();
  updated.set_last_write_date(now.is_null() ? 0 : now.ToJsTime());

  const PendingStoreOperations::Id write_id = pending_operations_.StartPendingOperation(kWriteOperationName);
  std::vector<std::pair<std::string, StoredDecodeStats>> save;
  save.emplace_back(SerializeVideoKey(key), updated);
  database_->UpdateEntries(std::move(save), {},
                           base::BindOnce(&PersistentDecodeStatsStore::OnWrote, weak_factory_.GetWeakReference(),
                                          write_id, std::move(done)));
}

void PersistentDecodeStatsStore::OnWrote(PendingStoreOperations::Id id, AppendCallback done, bool success) {
  pending_operations_.CompletePendingOperation(id);
  if (!success) LOG(ERROR) << "Decode statistics not written";
  std::move(done).Run(success);
}

void PersistentDecodeStatsStore::GetPersistentDecodeStats(const VideoDescriptionKey& key, GetCallback done) {
  if (!initialized_) {
    LOG(ERROR) << "Decode statistics asked for before the database opened";
    return PostAnswer(base::BindOnce([](GetCallback done) { std::move(done).Run(false, nullptr); }, std::move(done)));
  }
  const PendingStoreOperations::Id id = pending_operations_.StartPendingOperation(kReadOperationName);
  database_->GetEntry(SerializeVideoKey(key), base::BindOnce(&PersistentDecodeStatsStore::OnGotPersistentStats,
                                                             weak_factory_.GetWeakReference(), id, std::move(done)));
}

void PersistentDecodeStatsStore::OnGotPersistentStats(PendingStoreOperations::Id id, GetCallback done,
                                                      bool read_success, std::unique_ptr<StoredDecodeStats> stored) {
  pending_operations_.CompletePendingOperation(id);
  base::RecordHistogramBoolean(kDecodeStatsReadSuccessHistogram, read_success);
  std::unique_ptr<DecodeStatsEntry> entry;
  if (stored && AreStatsUsable(*stored)) {
    if (UnweightedEntriesEnabled()) {
      const uint64_t decoded = stored->unweighted_playback_count * 100000;
      const double d = static_cast<double>(decoded);
      entry = std::make_unique<DecodeStatsEntry>(
          decoded, static_cast<uint64_t>(d * stored->unweighted_average_dropped_ratio),
          static_cast<uint64_t>(d * stored->unweighted_average_efficient_ratio));
    } else {
      entry = std::make_unique<DecodeStatsEntry>(stored->frames_decoded, stored->frames_dropped,
                                                 stored->frames_power_efficient);
    }
  }
  std::move(done).Run(read_success, std::move(entry));
}

std::unique_ptr<PersistentDecodeStatsStore> CreatePersistentDecodeStatsStore(const base::FilePath& directory,
                                                                             KeyValueDatabaseProvider* provider) {
  std::shared_ptr<base::SequencedTaskRunner> background = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  return std::make_unique<PersistentDecodeStatsStore>(
      provider->GetDatabase(DatabaseKind::kVideoDecodeStats, directory, std::move(background)));
}

}  // namespace media
