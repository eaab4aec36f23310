// ICE over one UDP socket (RFC 8445, full agent, host candidates only): the host candidate of the
// socket's address, connectivity checks with STUN binding requests carrying short-term message
// integrity, FINGERPRINT, PRIORITY, the role attribute with its tie-breaker and USE-CANDIDATE,
// role conflicts answered with 487 and resolved by the tie-breakers, regular nomination by the
// controlling side, and consent checks (RFC 7675) on the selected pair. Once a pair is selected
// the transport is writable and everything that is not STUN travels on that pair. Network thread
// only; the socket is read by that thread's message loop.
//
//   auto ice = IceTransport::Create("0", 1, *SocketAddress::Parse("127.0.0.1:0"), network_queue);
//   ice->SetIceParameters({"ufrg", "a-password-of-22-chars!"});
//   ice->SetRemoteIceParameters(remote);
//   ice->AddRemoteCandidate(candidate);   // checks start
//
// Passwords are secrets: nothing here logs them.
#ifndef BRONTILE_RTC_TRANSPORT_ICE_TRANSPORT_H_
#define BRONTILE_RTC_TRANSPORT_ICE_TRANSPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/rtc_thread.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/sdp/session_description.h"
#include "rtc/transport/packet_transport.h"
#include "rtc/transport/udp_packet_transport.h"

namespace rtc {

class StunMessage;

enum class IceRole : int32_t { kControlling = 0, kControlled = 1 };
enum class IceTransportState : int32_t { kNew = 0, kChecking = 1, kConnected = 2, kFailed = 3 };
std::string_view IceTransportStateName(IceTransportState state);

// The ICE credentials of one side of a transport.
struct IceCredentials {
  std::string ufrag;
  std::string pwd;
  bool operator==(const IceCredentials&) const = default;
};

// RFC 8839's ice-ufrag (4 to 256 ice-chars) and ice-pwd (22 to 256 ice-chars), ice-char being a
// letter, a digit, '+' or '/'. The message names what is wrong, never the password.
RtcErrorRecord CheckIceCredentials(const IceCredentials& credentials);
// Whether an ICE restart is due: the user fragment or the password changed.
bool IceCredentialsChanged(const IceCredentials& before, const IceCredentials& after);
// Fresh random credentials (8 and 24 ice-chars).
IceCredentials GenerateIceCredentials();

// RFC 8445's candidate priority, with a type preference of 126 (host) or 110 (peer-reflexive).
uint32_t IceCandidatePriority(int type_preference, int local_preference, int component);

// A candidate for log lines: component, protocol, type and address (never its password).
std::string IceCandidateLogText(const IceCandidateRecord& candidate);

// CRC-32 of RFC 5389's FINGERPRINT (before the XOR with 0x5354554e).
uint32_t StunCrc32(std::span<const uint8_t> bytes);
// Whether the message ends with a FINGERPRINT attribute that matches its bytes.
bool HasValidStunFingerprint(std::span<const uint8_t> bytes);
// The message written, with FINGERPRINT appended.
std::vector<uint8_t> SerializeWithFingerprint(StunMessage& message);

// One candidate pair of a transport as its statistics show it.
struct IceConnectionInfo {
  IceCandidateRecord local;
  IceCandidateRecord remote;
  bool best_connection = false;  // the selected pair
  bool writable = false;         // a check on it succeeded
  bool nominated = false;
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_sent = 0;
  uint64_t packets_received = 0;
  uint64_t requests_sent = 0;
  uint64_t responses_received = 0;
  uint64_t requests_received = 0;
  uint64_t responses_sent = 0;
  uint64_t consent_requests_sent = 0;  // checks sent once the pair was selected
  uint64_t packets_failed = 0;         // sends the socket refused
};

class IceTransport final : public PacketTransport {
 public:
  struct Timing {
    int64_t check_interval_ms = 50;
    int max_check_attempts = 100;  // per pair, before it fails
    int64_t consent_interval_ms = 1000;
    int64_t consent_timeout_ms = 30000;
  };
  using CandidateCallback = std::function<void(IceTransport*, const IceCandidateRecord&)>;
  using StateCallback = std::function<void(IceTransportState)>;

  // Bound to `local` (port 0 picks one); null when the socket cannot be made.
  static std::unique_ptr<IceTransport> Create(std::string name, int component, const SocketAddress& local,
                                              RtcTaskQueue* queue, Timing timing);
  static std::unique_ptr<IceTransport> Create(std::string name, int component, const SocketAddress& local,
                                              RtcTaskQueue* queue) {
    return Create(std::move(name), component, local, queue, Timing());
  }
  ~IceTransport() override;

  int component() const { return component_; }
  void SetIceRole(IceRole role);
  IceRole role() const { return role_; }
  void SetIceTiebreaker(uint64_t tiebreaker) { tiebreaker_ = tiebreaker; }
  uint64_t tiebreaker() const { return tiebreaker_; }

  // Local credentials; a change restarts ICE (pairs and the selection are dropped).
  void SetIceParameters(const IceCredentials& credentials);
  void SetRemoteIceParameters(const IceCredentials& credentials);
  const IceCredentials& local_credentials() const { return local_; }

  // Reports the host candidate to the candidate callback (once per credentials).
  void MaybeStartGathering();
  void SetCandidateCallback(CandidateCallback callback) { on_candidate_ = std::move(callback); }
  void SetStateCallback(StateCallback callback) { on_state_ = std::move(callback); }

  // A remote candidate of this component (others are ignored, with a log line); UDP only.
  void AddRemoteCandidate(const IceCandidateRecord& candidate);
  // Drops the remote candidate of that address (and its pair); true when one was there.
  bool RemoveRemoteCandidate(const IceCandidateRecord& candidate);
  std::vector<IceCandidateRecord> remote_candidates() const;
  const IceCandidateRecord& host_candidate() const { return host_; }

  IceTransportState state() const { return state_; }
  // The remote address of the selected pair.
  std::optional<SocketAddress> selected_remote() const;
  uint64_t role_conflicts() const { return role_conflicts_; }
  // Every pair, highest priority first.
  std::vector<IceConnectionInfo> GetConnectionInfos() const;

  bool writable() const override;
  int SendPacket(std::span<const uint8_t> bytes) override;

  // What the socket reads, with its source: STUN checks and their answers are handled here, and
  // anything else from an address being checked goes to the packet callback. Public so that a
  // fuzzer can feed it datagrams.
  void HandlePacket(std::span<const uint8_t> bytes, const SocketAddress& source, int64_t arrival_us);

 private:
  enum class PairState { kWaiting, kSucceeded, kFailed };
  struct Pair {
    IceCandidateRecord remote;
    SocketAddress address;
    PairState state = PairState::kWaiting;
    bool nominated = false;
    bool nominating = false;  // the controlling side chose it and sends USE-CANDIDATE
    bool peer_nominated = false;  // a request with USE-CANDIDATE came on it
    int attempts = 0;
    uint64_t priority = 0;
    IceConnectionInfo counters;  // only its counters are kept here
  };
  struct Transaction {
    SocketAddress address;
    bool use_candidate = false;
    IceRole role = IceRole::kControlling;
  };

  IceTransport(std::string name, int component, std::unique_ptr<UdpPacketTransport> udp, RtcTaskQueue* queue,
               Timing timing);
  void OnRequest(StunMessage& request, const SocketAddress& source);
  void OnResponse(StunMessage& response, const SocketAddress& source);
  void SendCheck(Pair& pair, bool use_candidate);
  void SendErrorResponse(const StunMessage& request, const SocketAddress& to, int code, std::string reason);
  Pair* FindPair(const SocketAddress& address);
  Pair* AddPair(const IceCandidateRecord& remote, const SocketAddress& address);
  uint64_t PairPriority(uint32_t remote_priority) const;
  void Select(Pair& pair);
  void Tick(uint64_t generation);
  void ScheduleTick();
  void UpdateState();
  void SetState(IceTransportState state);
  void Restart();

  int component_;
  std::unique_ptr<UdpPacketTransport> udp_;
  RtcTaskQueue* queue_;
  Timing timing_;
  IceRole role_ = IceRole::kControlling;
  uint64_t tiebreaker_ = 0;
  IceCredentials local_;
  std::optional<IceCredentials> remote_;
  IceCandidateRecord host_;
  bool gathered_ = false;
  std::vector<Pair> pairs_;
  std::map<std::string, Transaction> transactions_;
  std::optional<SocketAddress> selected_;
  int64_t last_consent_us_ = 0;
  int64_t last_consent_check_us_ = 0;
  IceTransportState state_ = IceTransportState::kNew;
  uint64_t role_conflicts_ = 0;
  uint64_t tick_generation_ = 0;
  bool tick_pending_ = false;
  CandidateCallback on_candidate_;
  StateCallback on_state_;
  std::shared_ptr<SafetyFlag> safety_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TRANSPORT_ICE_TRANSPORT_H_
