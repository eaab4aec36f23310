/*
 * Builds the typed ids that name reports and keeps the reports themselves in an insertion-ordered
 * list with an index by id beside it. The id factories set only the parts a kind needs and leave
 * the rest at -1, which ToString skips. The store owns each report through a unique_ptr, while the
 * index holds plain pointers to the same objects, so both must change together. A pointer handed
 * out stays good while the list grows, since only the unique_ptrs move.
 */
#include "rtc/stats/legacy_report.h"

namespace rtc {

LegacyReportId LegacyReportId::Typed(LegacyReportKind kind, std::string text) {
  LegacyReportId id;
  id.kind_ = kind;
  id.text_ = std::move(text);
  return id;
}

LegacyReportId LegacyReportId::TypedInteger(LegacyReportKind kind, int32_t value) {
  return Typed(kind, std::to_string(value));
}

LegacyReportId LegacyReportId::Component(const std::string& transport_name, int32_t component) {
  LegacyReportId id = Typed(LegacyReportKind::kComponent, transport_name);
  id.component_ = component;
  return id;
}

LegacyReportId LegacyReportId::CandidatePair(const std::string& transport_name, int32_t component, int32_t index) {
  LegacyReportId id = Typed(LegacyReportKind::kCandidatePair, transport_name);
  id.component_ = component;
  id.index_ = index;
  return id;
}

LegacyReportId LegacyReportId::Candidate(bool local, const std::string& candidate_id) {
  return Typed(local ? LegacyReportKind::kLocalCandidate : LegacyReportKind::kRemoteCandidate, candidate_id);
}

LegacyReportId LegacyReportId::BandwidthEstimation() { return Typed(LegacyReportKind::kBandwidth, "estimate"); }

LegacyReportId LegacyReportId::WithDirection(LegacyReportKind kind, std::string text, LegacyDirection direction) {
  LegacyReportId id = Typed(kind, std::move(text));
  id.direction_ = static_cast<int32_t>(direction);
  return id;
}

std::string LegacyReportId::ToString() const {
  // Indexed by the number of the kind, so the order must follow LegacyReportKind; "unused" fills
  // the gap at 10 and keeps "datachannel" at 11.
  static constexpr const char* kNames[] = {"session",       "component", "pair",  "bandwidth",        "candidate_local",
                                           "ssrc",          "ssrc_remote", "track", "candidate_remote", "certificate",
                                           "unused",        "datachannel"};
  const auto kind = static_cast<size_t>(kind_);
  std::string text = kind < std::size(kNames) ? kNames[kind] : "report";
  text += "_" + text_;
  // A part of -1 is left out: component 1 of transport "audio" gives "component_audio_1", and a
  // send id of kind kSsrc with text "1234" gives "ssrc_1234_send".
  if (component_ >= 0) text += "_" + std::to_string(component_);
  if (index_ >= 0) text += "_" + std::to_string(index_);
  if (direction_ >= 0) text += direction_ == 0 ? "_send" : "_recv";
  return text;
}

const LegacyValue* LegacyReport::Find(int32_t name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

LegacyReport* LegacyReportStore::Find(const LegacyReportId& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

LegacyReport* LegacyReportStore::Insert(const LegacyReportId& id) {
  if (Find(id)) return nullptr;
  reports_.push_back(std::make_unique<LegacyReport>(id));
  index_[id] = reports_.back().get();
  return reports_.back().get();
}

LegacyReport* LegacyReportStore::FindOrAdd(const LegacyReportId& id) {
  if (LegacyReport* found = Find(id)) return found;
  return Insert(id);
}

LegacyReport* LegacyReportStore::ReplaceOrAdd(const LegacyReportId& id) {
  if (LegacyReport* found = Find(id)) {
    // Only the values go; the old timestamp stays until the caller sets a new one.
    found->ClearValues();
    return found;
  }
  return Insert(id);
}

LegacyReport* LegacyReportStore::AddTrackReport(const std::string& track_id) {
  return FindOrAdd(LegacyReportId::Typed(LegacyReportKind::kTrack, track_id));
}

void LegacyReportStore::Merge(std::vector<std::unique_ptr<LegacyReport>> reports) {
  for (std::unique_ptr<LegacyReport>& report : reports) {
    // An existing report is assigned in place, so its address, its position and its index entry
    // all stay valid.
    if (LegacyReport* found = Find(report->id())) {
      *found = std::move(*report);
    } else {
      // The index entry is made first, because the move leaves `report` null.
      index_[report->id()] = report.get();
      reports_.push_back(std::move(report));
    }
  }
}

std::vector<std::unique_ptr<LegacyReport>> LegacyReportStore::TakeAll() {
  // The index goes first, as its pointers would otherwise refer to reports the caller now owns.
  index_.clear();
  return std::move(reports_);
}

}  // namespace rtc
