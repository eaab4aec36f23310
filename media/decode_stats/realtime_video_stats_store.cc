#include "media/decode_stats/realtime_video_stats_store.h"

#include <charconv>
#include <limits>
#include <utility>

#include "base/location.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"
#include "media/decode_stats/persistent_decode_stats_store.h"

namespace media {

static_assert(sizeof(kRealtimeDaysToKeepParamName) - 1 == 21);
static_assert(sizeof(kRealtimeMaxEntriesParamName) - 1 == 25);

namespace {

constexpr base::FeatureParam<int> kDaysToKeepParam{&kRealtimeVideoStatsFeature, kRealtimeDaysToKeepParamName,
                                                   kDefaultRealtimeDaysToKeep};
constexpr base::FeatureParam<int> kMaxEntriesParam{&kRealtimeVideoStatsFeature, kRealtimeMaxEntriesParamName,
                                                   kDefaultRealtimeMaxEntries};

void PostAnswer(base::OnceClosure answer) {
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(), std::move(answer));
}

RealtimeVideoStats ToStats(const StoredRealtimeVideoEntry& entry) {
  return RealtimeVideoStats{entry.timestamp, entry.frames_processed, entry.key_frames_processed,
                            entry.p99_processing_time_ms};
}

int64_t SaturatingSubtract(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

}  // namespace

std::string RealtimeVideoKey::Serialize() const { return CollectionPrefix() + std::to_string(pixels); }

std::string RealtimeVideoKey::CollectionPrefix() const {
  return std::string(is_decode ? "decode" : "encode") + "|" + std::to_string(codec_profile) + "|" + scalability_mode +
         "|" + (hardware_accelerated ? "hw" : "sw") + "|";
}

std::optional<int32_t> ParseKeyPixels(const std::string& key_text) {
  const size_t bar = key_text.rfind('|');
  if (bar == std::string::npos || bar < 5 || bar + 1 == key_text.size()) return std::nullopt;
  const char* first = key_text.data() + bar + 1;
  const char* last = key_text.data() + key_text.size();
  int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

RealtimeVideoStatsStore::RealtimeVideoStatsStore(std::unique_ptr<KeyValueDatabase> database, const WallClock* clock,
                                                 const TickClock* tick_clock)
    : pending_operations_(kRealtimeHistogramPrefix, tick_clock),
      database_(std::make_unique<RecordDatabase<StoredRealtimeVideoStats>>(std::move(database))),
      clock_(clock) {}

RealtimeVideoStatsStore::~RealtimeVideoStatsStore() {
  weak_factory_.InvalidateWeakReferences();
  clock_ = nullptr;
  database_.reset();
}

base::TimeDelta RealtimeVideoStatsStore::MaxEntryAge() {
  int64_t micros;
  const int64_t days = kDaysToKeepParam.Get();
  if (__builtin_mul_overflow(days, int64_t{86'400'000'000}, &micros))
    micros = days > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return base::Microseconds(micros);
}

int RealtimeVideoStatsStore::MaxEntriesPerConfig() { return kMaxEntriesParam.Get(); }

void RealtimeVideoStatsStore::Initialize(DoneCallback done) {
  database_->Init(
      base::BindOnce(&RealtimeVideoStatsStore::OnInitialized, weak_factory_.GetWeakReference(), std::move(done)));
}

void RealtimeVideoStatsStore::OnInitialized(DoneCallback done, bool success) {
  initialized_ = success;
  if (!success) LOG(ERROR) << "The real-time video statistics database did not open";
  std::move(done).Run(success);
}

void RealtimeVideoStatsStore::ClearStats(base::OnceClosure done) {
  if (!initialized_) return PostAnswer(std::move(done));
  database_->RemoveAll(base::BindOnce([](base::OnceClosure done, bool) { std::move(done).Run(); }, std::move(done)));
}

bool RealtimeVideoStatsStore::IsRecordValid(const StoredRealtimeVideoStats& stored) {
  for (const StoredRealtimeVideoEntry& entry : stored.entries)
    if (!entry.has(StoredRealtimeVideoEntry::kTimestamp)) return false;
  return true;
}

base::TimeDelta RealtimeVideoStatsStore::AgeOf(double timestamp) const {
  // Not a number: the null time, as old as can be.
  const base::Time time = base::Time::FromJsTime(timestamp);
  return base::Microseconds(SaturatingSubtract(clock_->Now().ToInternalValue(), time.ToInternalValue()));
}

std::vector<RealtimeVideoStats> RealtimeVideoStatsStore::EntriesWithinAge(const StoredRealtimeVideoStats& stored) const {
  const base::TimeDelta max_age = MaxEntryAge();
  std::vector<RealtimeVideoStats> out;
  for (const StoredRealtimeVideoEntry& entry : stored.entries)
    if (AgeOf(entry.timestamp) <= max_age) out.push_back(ToStats(entry));
  return out;
}

void RealtimeVideoStatsStore::AppendRealtimeVideoStats(const RealtimeVideoKey& key, const RealtimeVideoStats& stats,
                                                       DoneCallback done) {
  if (!initialized_) {
    LOG(ERROR) << "Real-time video statistics appended before the database opened";
    return PostAnswer(base::BindOnce([](DoneCallback done) { std::move(done).Run(false); }, std::move(done)));
  }
  const PendingStoreOperations::Id id = pending_operations_.StartPendingOperation(kReadOperationName);
  std::string text = key.Serialize();
  database_->GetEntry(text, base::BindOnce(&RealtimeVideoStatsStore::WriteUpdatedRealtimeStats,
                                           weak_factory_.GetWeakReference(), id, text, stats, std::move(done)));
}

void RealtimeVideoStatsStore::WriteUpdatedRealtimeStats(PendingStoreOperations::Id id, std::string key,
                                                        RealtimeVideoStats stats, DoneCallback done, bool read_success,
                                                        std::unique_ptr<StoredRealtimeVideoStats> stored) {
  pending_operations_.CompletePendingOperation(id);
  base::RecordHistogramBoolean(kRealtimeReadSuccessHistogram, read_success);
  if (!read_success) {
    LOG(ERROR) << "Real-time video statistics not appended: reading the stored record failed";
    return std::move(done).Run(false);
  }
  StoredRealtimeVideoStats old = stored && IsRecordValid(*stored) ? *stored : StoredRealtimeVideoStats();

  StoredRealtimeVideoStats updated;
  StoredRealtimeVideoEntry first;
  const base::Time now = clock_->Now();
  first.set_timestamp(now.is_null() ? 0 : now.ToJsTime());
  first.set_frames_processed(stats.frames_processed);
  first.set_key_frames_processed(stats.key_frames_processed);
  first.set_p99_processing_time_ms(stats.p99_processing_time_ms);
  updated.entries.push_back(first);

  const base::TimeDelta max_age = MaxEntryAge();
  const size_t max_entries = static_cast<size_t>(std::max(0, MaxEntriesPerConfig()));
  for (const StoredRealtimeVideoEntry& entry : old.entries) {
    if (AgeOf(entry.timestamp) <= max_age && updated.entries.size() < max_entries &&
        entry.timestamp < updated.entries.back().timestamp)
      updated.entries.push_back(entry);
  }

  const PendingStoreOperations::Id write_id = pending_operations_.StartPendingOperation(kWriteOperationName);
  std::vector<std::pair<std::string, StoredRealtimeVideoStats>> save;
  save.emplace_back(std::move(key), std::move(updated));
  database_->UpdateEntries(std::move(save), {},
                           base::BindOnce(&RealtimeVideoStatsStore::OnWrote, weak_factory_.GetWeakReference(), write_id,
                                          std::move(done)));
}

void RealtimeVideoStatsStore::OnWrote(PendingStoreOperations::Id id, DoneCallback done, bool success) {
  pending_operations_.CompletePendingOperation(id);
  if (!success) LOG(ERROR) << "Real-time video statistics not written";
  std::move(done).Run(success);
}

void RealtimeVideoStatsStore::GetRealtimeVideoStats(const RealtimeVideoKey& key, GetCallback done) {
  if (!initialized_) {
    return PostAnswer(
        base::BindOnce([](GetCallback done) { std::move(done).Run(false, std::nullopt); }, std::move(done)));
  }
  const PendingStoreOperations::Id id = pending_operations_.StartPendingOperation(kReadOperationName);
  database_->GetEntry(key.Serialize(), base::BindOnce(&RealtimeVideoStatsStore::OnGotRealtimeStats,
                                                      weak_factory_.GetWeakReference(), id, std::move(done)));
}

void RealtimeVideoStatsStore::OnGotRealtimeStats(PendingStoreOperations::Id id, GetCallback done, bool read_success,
                                                 std::unique_ptr<StoredRealtimeVideoStats> stored) {
  pending_operations_.CompletePendingOperation(id);
  base::RecordHistogramBoolean(kRealtimeReadSuccessHistogram, read_success);
  std::optional<std::vector<RealtimeVideoStats>> out;
  if (stored && IsRecordValid(*stored)) {
    std::vector<RealtimeVideoStats> entries = EntriesWithinAge(*stored);
    if (!entries.empty()) out = std::move(entries);
  }
  std::move(done).Run(read_success, std::move(out));
}

void RealtimeVideoStatsStore::GetRealtimeVideoStatsCollection(const RealtimeVideoKey& key, CollectionCallback done) {
  if (!initialized_) {
    return PostAnswer(
        base::BindOnce([](CollectionCallback done) { std::move(done).Run(false, std::nullopt); }, std::move(done)));
  }
  const PendingStoreOperations::Id id = pending_operations_.StartPendingOperation(kReadOperationName);
  database_->LoadKeysAndEntriesWithPrefix(
      key.CollectionPrefix(), base::BindOnce(&RealtimeVideoStatsStore::OnGotRealtimeStatsCollection,
                                             weak_factory_.GetWeakReference(), id, std::move(done)));
}

void RealtimeVideoStatsStore::OnGotRealtimeStatsCollection(
    PendingStoreOperations::Id id, CollectionCallback done, bool read_success,
    std::unique_ptr<std::map<std::string, StoredRealtimeVideoStats>> stored) {
  pending_operations_.CompletePendingOperation(id);
  base::RecordHistogramBoolean(kRealtimeReadSuccessHistogram, read_success);
  std::optional<std::map<int32_t, std::vector<RealtimeVideoStats>>> out;
  if (stored) {
    std::map<int32_t, std::vector<RealtimeVideoStats>> by_pixels;
    for (const auto& [text, record] : *stored) {
      if (!IsRecordValid(record)) continue;
      std::vector<RealtimeVideoStats> entries = EntriesWithinAge(record);
      if (entries.empty()) continue;
      std::optional<int32_t> pixels = ParseKeyPixels(text);
      if (!pixels) continue;
      by_pixels.emplace(*pixels, std::move(entries));
    }
    if (!by_pixels.empty()) out = std::move(by_pixels);
  }
  std::move(done).Run(read_success, std::move(out));
}

std::unique_ptr<RealtimeVideoStatsStore> CreateRealtimeVideoStatsStore(const base::FilePath& directory,
                                                                       KeyValueDatabaseProvider* provider) {
  std::shared_ptr<base::SequencedTaskRunner> background = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  return std::make_unique<RealtimeVideoStatsStore>(
      provider->GetDatabase(DatabaseKind::kRealtimeVideoStats, directory, std::move(background)));
}

}  // namespace media
