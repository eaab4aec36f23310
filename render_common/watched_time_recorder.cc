/*
 * Carries recorder calls over a pipe, one class for each end. A reporter calls a sink whose
 * methods repack their arguments into wire structs and send them through the interface proxy; at
 * the other end the receiver unpacks each struct and makes the same call on its local sink.
 * Neither class keeps anything between calls, so nothing is batched or merged here. The two
 * conversions mirror each other and must change together, or a value lands in the wrong field.
 */
#include "render_common/watched_time_recorder.h"

#include <utility>

namespace render_common {

namespace wire = ipc::bindings;

namespace {

class RecorderProxy : public WatchedTimeRecorderSink {
 public:
  explicit RecorderProxy(std::shared_ptr<wire::Endpoint> endpoint) : proxy_(std::move(endpoint)) {}

  void RecordWatchedTime(uint32_t key, int64_t elapsed_us) override { proxy_.RecordWatchedTime(key, elapsed_us); }
  // An empty list is still sent, because the sink takes it to mean every key; skipping it would
  // leave the keys open.
  void FinalizeWatchedTime(std::vector<uint32_t> keys) override {
    wire::WatchKeyListWire list;
    list.keys.assign(keys.begin(), keys.end());
    proxy_.FinalizeWatchedTime(list);
  }
  void UpdateUnderflowCount(uint32_t count) override { proxy_.UpdateUnderflowCount(count); }
  void UpdateUnderflowDuration(uint32_t completed, int64_t total_us) override {
    proxy_.UpdateUnderflowDuration(completed, total_us);
  }
  void UpdateVideoFrameCounters(uint32_t first, uint32_t second) override {
    proxy_.UpdateVideoFrameCounters(first, second);
  }
  void OnCurrentTimestampChanged(int64_t timestamp_us) override { proxy_.OnCurrentTimestampChanged(timestamp_us); }
  void SendSecondaryProperties(SecondaryPropertiesRecord record) override {
    const int32_t* v = record.values;
    // Filled by position: values 0 to 7, then width and height. The receiver reads the fields by
    // name, so a reordering here would swap numbers without a compile error.
    wire::SecondaryPropertiesWire out{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                      record.natural_size.width, record.natural_size.height};
    proxy_.SendSecondaryProperties(out);
  }
  void SetPlaybackFlag(bool value) override { proxy_.SetPlaybackFlag(value); }
  void SetPlaybackTimeValue(int64_t value_us) override { proxy_.SetPlaybackTimeValue(value_us); }

 private:
  wire::WatchedTimeRecorderProxy proxy_;
};

}  // namespace

std::unique_ptr<WatchedTimeRecorderSink> MakeRecorderProxy(std::shared_ptr<wire::Endpoint> endpoint) {
  return std::make_unique<RecorderProxy>(std::move(endpoint));
}

// The sink is not owned and is called without a null test, so it must be set and outlive the last
// call.
void WatchedTimeRecorderReceiver::RecordWatchedTime(uint32_t key, int64_t elapsed_us) {
  sink_->RecordWatchedTime(key, elapsed_us);
}
void WatchedTimeRecorderReceiver::FinalizeWatchedTime(wire::WatchKeyListWire keys) {
  sink_->FinalizeWatchedTime(std::vector<uint32_t>(keys.keys.begin(), keys.keys.end()));
}
void WatchedTimeRecorderReceiver::UpdateUnderflowCount(uint32_t count) { sink_->UpdateUnderflowCount(count); }
void WatchedTimeRecorderReceiver::UpdateUnderflowDuration(uint32_t completed, int64_t total_us) {
  sink_->UpdateUnderflowDuration(completed, total_us);
}
void WatchedTimeRecorderReceiver::UpdateVideoFrameCounters(uint32_t first, uint32_t second) {
  sink_->UpdateVideoFrameCounters(first, second);
}
void WatchedTimeRecorderReceiver::OnCurrentTimestampChanged(int64_t timestamp_us) {
  sink_->OnCurrentTimestampChanged(timestamp_us);
}
void WatchedTimeRecorderReceiver::SendSecondaryProperties(wire::SecondaryPropertiesWire p) {
  SecondaryPropertiesRecord record;
  // Puts the named wire fields back in index order, so that value_3 becomes values[3] again.
  const int32_t values[8] = {p.value_0, p.value_1, p.value_2, p.value_3, p.value_4, p.value_5, p.value_6, p.value_7};
  for (int i = 0; i < 8; ++i) record.values[i] = values[i];
  record.natural_size = {p.natural_width, p.natural_height};
  sink_->SendSecondaryProperties(record);
}
void WatchedTimeRecorderReceiver::SetPlaybackFlag(bool value) { sink_->SetPlaybackFlag(value); }
void WatchedTimeRecorderReceiver::SetPlaybackTimeValue(int64_t value_us) { sink_->SetPlaybackTimeValue(value_us); }

}  // namespace render_common
