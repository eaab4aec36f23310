// The reports of the older statistics interface: a flat store of reports, each named by a
// LegacyReportId and holding values keyed by a value number. Signaling thread, except for a
// store that a network-side step fills on its own and hands back.
#ifndef BRONTILE_RTC_STATS_LEGACY_REPORT_H_
#define BRONTILE_RTC_STATS_LEGACY_REPORT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace rtc {

// Report kinds. The typed ids (kind and text) use 0, 5, 6, 7 and 11; the others have ids of
// their own shape.
enum class LegacyReportKind : int32_t {
  kSession = 0,
  kComponent = 1,
  kCandidatePair = 2,
  kBandwidth = 3,
  kLocalCandidate = 4,
  kSsrc = 5,
  kRemoteSsrc = 6,
  kTrack = 7,
  kRemoteCandidate = 8,
  kCertificate = 9,
  kDataChannel = 11,
};

// 0 send, 1 receive.
enum class LegacyDirection : int32_t { kSend = 0, kReceive = 1 };

class LegacyReportId {
 public:
  static LegacyReportId Typed(LegacyReportKind kind, std::string text);
  static LegacyReportId TypedInteger(LegacyReportKind kind, int32_t value);
  static LegacyReportId Component(const std::string& transport_name, int32_t component);
  static LegacyReportId CandidatePair(const std::string& transport_name, int32_t component, int32_t index);
  static LegacyReportId Candidate(bool local, const std::string& candidate_id);
  static LegacyReportId BandwidthEstimation();
  static LegacyReportId WithDirection(LegacyReportKind kind, std::string text, LegacyDirection direction);

  LegacyReportKind kind() const { return kind_; }
  // "kind_text[_component[_index]][_direction]", unique per id.
  std::string ToString() const;
  auto operator<=>(const LegacyReportId&) const = default;

 private:
  LegacyReportKind kind_ = LegacyReportKind::kSession;
  std::string text_;
  int32_t component_ = -1;
  int32_t index_ = -1;
  int32_t direction_ = -1;
};

// A constant text, held by pointer.
struct LegacyFixedText {
  const char* text;
  bool operator==(const LegacyFixedText& other) const { return std::string_view(text) == other.text; }
};

using LegacyValue = std::variant<std::string, LegacyFixedText, int32_t, int64_t, float, bool, LegacyReportId>;

class LegacyReport {
 public:
  explicit LegacyReport(LegacyReportId id) : id_(std::move(id)) {}

  const LegacyReportId& id() const { return id_; }
  double timestamp() const { return timestamp_; }
  void set_timestamp(double timestamp) { timestamp_ = timestamp; }

  // Each replaces a value of the same number.
  void AddString(int32_t name, std::string value) { Set(name, std::move(value)); }
  void AddFixedText(int32_t name, const char* value) { Set(name, LegacyFixedText{value}); }
  void AddInt(int32_t name, int32_t value) { Set(name, value); }
  void AddInt64(int32_t name, int64_t value) { Set(name, value); }
  void AddFloat(int32_t name, float value) { Set(name, value); }
  void AddBoolean(int32_t name, bool value) { Set(name, value); }
  void AddId(int32_t name, LegacyReportId value) { Set(name, std::move(value)); }

  const LegacyValue* Find(int32_t name) const;
  // The value as that kind, or absent (no value, or another kind).
  template <typename T>
  std::optional<T> Get(int32_t name) const {
    const LegacyValue* value = Find(name);
    if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
    return std::get<T>(*value);
  }
  const std::map<int32_t, LegacyValue>& values() const { return values_; }
  void ClearValues() { values_.clear(); }

 private:
  void Set(int32_t name, LegacyValue value) { values_[name] = std::move(value); }

  LegacyReportId id_;
  double timestamp_ = 0;
  std::map<int32_t, LegacyValue> values_;
};

// Reports in insertion order, found by id.
class LegacyReportStore {
 public:
  LegacyReport* Find(const LegacyReportId& id) const;
  // Null when a report of that id exists already.
  LegacyReport* Insert(const LegacyReportId& id);
  LegacyReport* FindOrAdd(const LegacyReportId& id);
  // An existing report loses its values (it keeps its place).
  LegacyReport* ReplaceOrAdd(const LegacyReportId& id);
  // The track report of a track id (kind 7), made when missing.
  LegacyReport* AddTrackReport(const std::string& track_id);
  // Takes each report, replacing one of the same id.
  void Merge(std::vector<std::unique_ptr<LegacyReport>> reports);
  std::vector<std::unique_ptr<LegacyReport>> TakeAll();

  size_t size() const { return reports_.size(); }
  auto begin() const { return reports_.begin(); }
  auto end() const { return reports_.end(); }

 private:
  std::vector<std::unique_ptr<LegacyReport>> reports_;
  std::map<LegacyReportId, LegacyReport*> index_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_STATS_LEGACY_REPORT_H_
