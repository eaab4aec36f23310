// The watched-time recorder across a pipe: a reporter's recorder that sends each report as a
// one-way call of the recorder interface, and the receiving side that hands the calls it reads to
// a local recorder.
#ifndef BRONTILE_RENDER_COMMON_WATCHED_TIME_RECORDER_H_
#define BRONTILE_RENDER_COMMON_WATCHED_TIME_RECORDER_H_

#include <memory>

#include "ipc/bindings/render/bindings.h"
#include "render_common/watched_time_reporter.h"

namespace render_common {

// A recorder whose reports travel over `endpoint` (bound to the recorder interface). Calls are
// made on the endpoint's sequence.
std::unique_ptr<WatchedTimeRecorderSink> MakeRecorderProxy(std::shared_ptr<ipc::bindings::Endpoint> endpoint);

// Hands the calls it receives to `sink` (not owned). The stub reads and checks each request; a
// request that does not read is a bad message and reaches nothing.
class WatchedTimeRecorderReceiver : public ipc::bindings::WatchedTimeRecorderInterface {
 public:
  explicit WatchedTimeRecorderReceiver(WatchedTimeRecorderSink* sink) : sink_(sink), stub_(this) {}
  ipc::bindings::MessageReceiver* stub() { return &stub_; }

  void RecordWatchedTime(uint32_t key, int64_t elapsed_us) override;
  void FinalizeWatchedTime(ipc::bindings::WatchKeyListWire keys) override;
  void UpdateUnderflowCount(uint32_t count) override;
  void UpdateUnderflowDuration(uint32_t completed, int64_t total_us) override;
  void UpdateVideoFrameCounters(uint32_t first, uint32_t second) override;
  void OnCurrentTimestampChanged(int64_t timestamp_us) override;
  void SendSecondaryProperties(ipc::bindings::SecondaryPropertiesWire properties) override;
  void SetPlaybackFlag(bool value) override;
  void SetPlaybackTimeValue(int64_t value_us) override;

 private:
  WatchedTimeRecorderSink* sink_;
  ipc::bindings::WatchedTimeRecorderInterfaceStub stub_;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_WATCHED_TIME_RECORDER_H_
