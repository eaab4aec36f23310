// What a connection tells its application. Every call arrives on the signaling thread; the
// defaults ignore it.
#ifndef BRONTILE_RTC_PEER_CONNECTION_PEER_CONNECTION_OBSERVER_H_
#define BRONTILE_RTC_PEER_CONNECTION_PEER_CONNECTION_OBSERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtc/sdp/session_description.h"
#include "rtc/transport/section_transport_controller.h"

namespace rtc {

class MediaStream;
class RtpReceiverInterface;
class RtpTransceiverInterface;
class SctpBackedChannel;

// ICE connection states (legacy and standard): 0 new, 1 checking, 2 connected, 3 completed,
// 4 failed, 5 disconnected, 6 closed.
enum class IceConnectionState : int32_t {
  kNew = 0,
  kChecking = 1,
  kConnected = 2,
  kCompleted = 3,
  kFailed = 4,
  kDisconnected = 5,
  kClosed = 6,
};
// Connection states: 0 new, 1 connecting, 2 connected, 3 disconnected, 4 failed, 5 closed.
enum class PeerConnectionState : int32_t {
  kNew = 0,
  kConnecting = 1,
  kConnected = 2,
  kDisconnected = 3,
  kFailed = 4,
  kClosed = 5,
};
// ICE gathering states: 0 new, 1 gathering, 2 complete.
enum class IceGatheringState : int32_t { kNew = 0, kGathering = 1, kComplete = 2 };

class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;
  virtual void OnSignalingChange(int32_t /*state*/) {}
  virtual void OnRenegotiationNeeded() {}
  virtual void OnNegotiationNeededEvent(uint32_t /*event_id*/) {}
  virtual void OnIceConnectionChange(IceConnectionState /*state*/) {}
  virtual void OnStandardizedIceConnectionChange(IceConnectionState /*state*/) {}
  virtual void OnConnectionChange(PeerConnectionState /*state*/) {}
  virtual void OnIceGatheringChange(IceGatheringState /*state*/) {}
  // A local candidate of the section `mid` (index `mline_index` in the local description, -1 when
  // no local description has the section).
  virtual void OnIceCandidate(const std::string& /*mid*/, int32_t /*mline_index*/,
                              const IceCandidateRecord& /*candidate*/) {}
  virtual void OnIceCandidateError(const IceCandidateErrorRecord& /*error*/) {}
  virtual void OnIceCandidatesRemoved(const std::vector<IceCandidateRecord>& /*candidates*/) {}
  virtual void OnIceSelectedCandidatePairChanged(const SelectedPairChange& /*change*/) {}
  virtual void OnTrack(std::shared_ptr<RtpTransceiverInterface> /*transceiver*/) {}
  virtual void OnRemoveTrack(std::shared_ptr<RtpReceiverInterface> /*receiver*/) {}
  // A remote track was added, with the remote streams it is in; a remote stream appeared or went.
  virtual void OnAddTrack(std::shared_ptr<RtpReceiverInterface> /*receiver*/,
                          const std::vector<std::shared_ptr<MediaStream>>& /*streams*/) {}
  virtual void OnAddStream(std::shared_ptr<MediaStream> /*stream*/) {}
  virtual void OnRemoveStream(std::shared_ptr<MediaStream> /*stream*/) {}
  virtual void OnDataChannel(std::shared_ptr<SctpBackedChannel> /*channel*/) {}
  // The connection's usage events (UsageEvent bits), once.
  virtual void OnUsagePattern(uint32_t /*events*/) {}
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_PEER_CONNECTION_OBSERVER_H_
