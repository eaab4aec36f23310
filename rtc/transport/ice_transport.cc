/*
 * Implements ICE for one component over one UDP socket with a single host candidate. Remote
 * candidates become entries of pairs_, and a repeating tick sends STUN checks to them through
 * SendCheck, which records each one in transactions_. HandlePacket splits arriving traffic: STUN
 * goes to OnRequest or OnResponse, and other packets go up if they come from a known pair. A
 * successful check leads to nomination and then to Select, which sets selected_; that address is
 * where SendPacket sends, and it makes the transport writable. The same tick then keeps consent
 * fresh and drops the selection when answers stop. Checks need both local and remote credentials,
 * and new credentials restart the process.
 */
#include "rtc/transport/ice_transport.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include "base/functional/callback.h"
#include "base/logging.h"
#include "base/time/time.h"
#include "rtc/base/random_text.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/transport/network_bytes.h"
#include "rtc/transport/stun_message.h"

namespace rtc {
namespace {

constexpr uint32_t kFingerprintXor = 0x5354554e;
constexpr int kHostTypePreference = 126;
constexpr int kPeerReflexiveTypePreference = 110;
constexpr int kLocalPreference = 65535;

bool IsIceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool AllIceChars(std::string_view text) { return std::all_of(text.begin(), text.end(), IsIceChar); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// DTLS records also begin with a byte whose top two bits are zero (a handshake record starts with
// 22), so the magic cookie in bytes 4 to 7 is what tells STUN apart. The size test comes first and
// makes the indexing valid.
bool LooksLikeStun(std::span<const uint8_t> bytes) {
  return bytes.size() >= kStunHeaderSize && (bytes[0] & 0xC0) == 0 && bytes[4] == 0x21 && bytes[5] == 0x12 &&
         bytes[6] == 0xA4 && bytes[7] == 0x42;
}

// Copies the address bytes as they lie in the socket structure, already in network order. For a
// family other than IPv4 or IPv6 the ip stays unset while the port is still filled in.
EndpointAddress ToEndpoint(const SocketAddress& address) {
  EndpointAddress endpoint;
  endpoint.port = address.port();
  if (address.family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address.sockaddr_ptr());
    endpoint.ip = net::IPAddress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&in->sin_addr), 4));
  } else if (address.family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.sockaddr_ptr());
    endpoint.ip = net::IPAddress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16));
  }
  return endpoint;
}

// Goes through text, where an IPv6 host needs brackets to keep its colons apart from the port:
// "::1" with port 5000 becomes "[::1]:5000". An endpoint without an IP gives nullopt.
std::optional<SocketAddress> ToSocketAddress(const EndpointAddress& endpoint) {
  if (endpoint.ip.empty()) return std::nullopt;
  const std::string host = endpoint.ip.ToString();
  const bool v6 = host.find(':') != std::string::npos;
  return SocketAddress::Parse((v6 ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port));
}

// Writes the most significant byte first, the order ReadTiebreaker expects: i = 0 shifts by 56 and
// i = 7 by 0.
std::vector<uint8_t> TiebreakerBytes(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  return bytes;
}

// An attribute that is not exactly 8 bytes long counts as absent, so OnRequest then sees no role
// conflict.
std::optional<uint64_t> ReadTiebreaker(const StunMessage& message, uint16_t type) {
  const RawBytesAttribute* attribute = message.GetRawBytes(type);
  if (!attribute || attribute->bytes().size() != 8) return std::nullopt;
  uint64_t value = 0;
  for (uint8_t byte : attribute->bytes()) value = value << 8 | byte;
  return value;
}

// Table for the reflected CRC-32 polynomial, one entry per byte value. It is built on first use,
// and the static local makes that happen once even with several threads.
const std::array<uint32_t, 256>& Crc32Table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string_view IceTransportStateName(IceTransportState state) {
  switch (state) {
    case IceTransportState::kNew:
      return "new";
    case IceTransportState::kChecking:
      return "checking";
    case IceTransportState::kConnected:
      return "connected";
    case IceTransportState::kFailed:
      return "failed";
  }
  return "unknown";
}

// Reports the first rule broken, testing lengths before characters. The limits are those of the
// SDP grammar for ICE, and the messages name the length but do not repeat the password.
RtcErrorRecord CheckIceCredentials(const IceCredentials& credentials) {
  if (credentials.ufrag.size() < 4 || credentials.ufrag.size() > 256) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "ICE ufrag length " + std::to_string(credentials.ufrag.size()) +
                                                          " is outside 4 to 256");
  }
  if (!AllIceChars(credentials.ufrag)) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "ICE ufrag has a character outside the ice-char set");
  }
  if (credentials.pwd.size() < 22 || credentials.pwd.size() > 256) {
    return RtcErrorRecord(RtcErrorType::kBadArgument,
                          "ICE pwd length " + std::to_string(credentials.pwd.size()) + " is outside 22 to 256");
  }
  if (!AllIceChars(credentials.pwd)) {
    return RtcErrorRecord(RtcErrorType::kBadArgument, "ICE pwd has a character outside the ice-char set");
  }
  return RtcErrorRecord::Ok();
}

// A change of either value counts, and the two setters treat it as an ICE restart.
bool IceCredentialsChanged(const IceCredentials& before, const IceCredentials& after) {
  return before.ufrag != after.ufrag || before.pwd != after.pwd;
}

// Both lengths lie inside the ranges that CheckIceCredentials accepts.
IceCredentials GenerateIceCredentials() { return {CreateRandomText(8), CreateRandomText(24)}; }

// The type preference fills the top 8 bits, the local preference the next 16, and 256 - component
// the lowest 8. The host candidate of component 1 gets (126 << 24) + (65535 << 8) + 255 =
// 2130706431. The component has to be 1 to 256, or the last term leaves its 8 bits.
uint32_t IceCandidatePriority(int type_preference, int local_preference, int component) {
  return (static_cast<uint32_t>(type_preference) << 24) + (static_cast<uint32_t>(local_preference) << 8) +
         static_cast<uint32_t>(256 - component);
}

std::string IceCandidateLogText(const IceCandidateRecord& candidate) {
  return "Cand[" + candidate.foundation + ":" + std::to_string(candidate.component) + ":" + candidate.protocol + ":" +
         std::to_string(candidate.priority) + ":" + candidate.address.HostText() + ":" +
         std::to_string(candidate.address.port) + ":" + candidate.type + ":" + candidate.transport_name + "]";
}

// The usual CRC-32 with inverted start and end values; the ASCII text "123456789" gives
// 0xCBF43926.
uint32_t StunCrc32(std::span<const uint8_t> bytes) {
  const std::array<uint32_t, 256>& table = Crc32Table();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Expects the fingerprint to be the last attribute: type 0x8028, length 4, then the value, 8 bytes
// in all. The CRC covers everything in front of it. For a 100-byte message those are the first 92
// bytes, with the value in bytes 96 to 99.
bool HasValidStunFingerprint(std::span<const uint8_t> bytes) {
  if (bytes.size() < kStunHeaderSize + 8) return false;
  const size_t at = bytes.size() - 8;
  if (bytes[at] != 0x80 || bytes[at + 1] != 0x28 || bytes[at + 2] != 0 || bytes[at + 3] != 4) return false;
  const uint32_t value = static_cast<uint32_t>(bytes[at + 4]) << 24 | static_cast<uint32_t>(bytes[at + 5]) << 16 |
                         static_cast<uint32_t>(bytes[at + 6]) << 8 | bytes[at + 7];
  return (StunCrc32(bytes.first(at)) ^ kFingerprintXor) == value;
}

// Adds the attribute with a zero value before serializing, because the CRC also covers the header,
// whose length field must already count these 8 bytes. The value is then patched into the last 4
// bytes. Call it after AppendIntegrity and once per message, since it adds an attribute to the
// message passed in. The result is empty if serializing fails.
std::vector<uint8_t> SerializeWithFingerprint(StunMessage& message) {
  message.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrFingerprint, std::vector<uint8_t>(4, 0)));
  NetworkByteWriter writer;
  if (!message.SerializeStunMessage(writer)) return {};
  std::vector<uint8_t> bytes = writer.bytes();
  const uint32_t value = StunCrc32(std::span<const uint8_t>(bytes.data(), bytes.size() - 8)) ^ kFingerprintXor;
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return bytes;
}

// Null when the UDP transport cannot be created. The name is copied for the socket first and moved
// afterwards, so the order of these two steps matters.
std::unique_ptr<IceTransport> IceTransport::Create(std::string name, int component, const SocketAddress& local,
                                                   RtcTaskQueue* queue, Timing timing) {
  std::unique_ptr<UdpPacketTransport> udp = UdpPacketTransport::Create(name, local);
  if (!udp) return nullptr;
  return std::unique_ptr<IceTransport>(new IceTransport(std::move(name), component, std::move(udp), queue, timing));
}

IceTransport::IceTransport(std::string name, int component, std::unique_ptr<UdpPacketTransport> udp,
                           RtcTaskQueue* queue, Timing timing)
    : PacketTransport(std::move(name)),
      component_(component),
      udp_(std::move(udp)),
      queue_(queue),
      timing_(timing),
      safety_(SafetyFlag::Create()) {
  host_.component = component_;
  host_.protocol = "udp";
  host_.address = ToEndpoint(udp_->local_address());
  host_.priority = IceCandidatePriority(kHostTypePreference, kLocalPreference, component_);
  host_.type = std::string(kLocalPortType);
  // The foundation is derived from the IP text alone, so transports on the same local address give
  // their host candidates the same foundation, whatever the port or component.
  host_.foundation = std::to_string(StunCrc32(std::span<const uint8_t>(
                                        reinterpret_cast<const uint8_t*>(host_.address.ip.ToString().data()),
                                        host_.address.ip.ToString().size())) %
                                    1000000000u);
  host_.transport_name = transport_name();
  udp_->SetAddressedPacketCallback(
      [this](std::span<const uint8_t> bytes, const SocketAddress& source, int64_t arrival_us) {
        HandlePacket(bytes, source, arrival_us);
      });
}

// Disables queued ticks and then detaches from the socket, whose callback captures this.
IceTransport::~IceTransport() {
  safety_->SetNotAlive();
  udp_->SetAddressedPacketCallback({});
}

void IceTransport::SetIceRole(IceRole role) {
  if (role_ == role) return;
  LOG(VERBOSE) << "ICE transport " << transport_name() << " becomes "
               << (role == IceRole::kControlling ? "controlling" : "controlled");
  role_ = role;
}

// The first credentials are no restart, as local_ is still empty then. Restart does not announce
// the candidate again by itself; it reopens gathering, and the next MaybeStartGathering reports
// host_ with the new ufrag.
void IceTransport::SetIceParameters(const IceCredentials& credentials) {
  if (!local_.ufrag.empty() && IceCredentialsChanged(local_, credentials)) {
    LOG(INFO) << "ICE restart on " << transport_name() << ": local ufrag " << local_.ufrag << " becomes "
              << credentials.ufrag;
    Restart();
  }
  local_ = credentials;
  host_.username = local_.ufrag;
}

// Also sets off the checks for candidates that came before the credentials: a tick without remote_
// finds no work and does not post another one, so the ticking has to be started again here.
void IceTransport::SetRemoteIceParameters(const IceCredentials& credentials) {
  if (remote_ && IceCredentialsChanged(*remote_, credentials)) {
    LOG(INFO) << "ICE restart on " << transport_name() << ": remote ufrag " << remote_->ufrag << " becomes "
              << credentials.ufrag;
    Restart();
  }
  remote_ = credentials;
  ScheduleTick();
}

// Forgets the pairs along with the remote candidates in them, so candidates must be added again
// for the new credentials. Clearing the transactions makes late answers to old checks unknown to
// OnResponse. Writability ends at once if an address was selected.
void IceTransport::Restart() {
  pairs_.clear();
  transactions_.clear();
  gathered_ = false;
  if (selected_) {
    selected_.reset();
    NotifyWritable(false);
  }
  SetState(IceTransportState::kNew);
}

// Hands out the one host candidate, at most once until a restart. Without a local ufrag the call
// has no effect and may be repeated later.
void IceTransport::MaybeStartGathering() {
  if (gathered_ || local_.ufrag.empty()) return;
  gathered_ = true;
  if (on_candidate_) on_candidate_(this, host_);
}

// Candidates of another component, of a protocol other than UDP, or without a usable IP are logged
// and skipped. The rest may come before the remote credentials; their pairs then wait.
void IceTransport::AddRemoteCandidate(const IceCandidateRecord& candidate) {
  if (candidate.component != component_) {
    LOG(WARNING) << "ICE transport " << transport_name() << " of component " << component_
                 << " ignores a candidate of component " << candidate.component;
    return;
  }
  if (!EqualsIgnoringCase(candidate.protocol, "udp")) {
    LOG(INFO) << "ICE transport " << transport_name() << " ignores a " << candidate.protocol << " candidate";
    return;
  }
  std::optional<SocketAddress> address = ToSocketAddress(candidate.address);
  if (!address) {
    LOG(INFO) << "ICE transport " << transport_name() << " cannot use the candidate address "
              << candidate.address.HostText();
    return;
  }
  // Pairs are identified by remote address, so a repeated candidate makes no second pair. Check
  // state, counters and nomination of the existing pair are kept.
  if (Pair* pair = FindPair(*address)) {
    // A signalled candidate takes the place of a peer-reflexive one found first.
    pair->remote = candidate;
    return;
  }
  AddPair(candidate, *address);
  ScheduleTick();
}

// Matches by address and port alone, whatever the other fields say. Removing the selected address
// also ends writability, because SendPacket would otherwise go on using it.
bool IceTransport::RemoveRemoteCandidate(const IceCandidateRecord& candidate) {
  std::optional<SocketAddress> address = ToSocketAddress(candidate.address);
  if (!address) return false;
  auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& pair) { return pair.address == *address; });
  if (it == pairs_.end()) return false;
  pairs_.erase(it);
  if (selected_ && *selected_ == *address) {
    selected_.reset();
    NotifyWritable(false);
  }
  UpdateState();
  return true;
}

std::vector<IceCandidateRecord> IceTransport::remote_candidates() const {
  std::vector<IceCandidateRecord> candidates;
  for (const Pair& pair : pairs_) candidates.push_back(pair.remote);
  return candidates;
}

std::optional<SocketAddress> IceTransport::selected_remote() const { return selected_; }

bool IceTransport::writable() const { return selected_.has_value(); }

// Sends to the selected address alone and returns -1 while there is none. Failed sends are counted
// on the pair too, but their bytes are not.
int IceTransport::SendPacket(std::span<const uint8_t> bytes) {
  if (!selected_) return -1;
  const int sent = udp_->SendPacketTo(bytes, *selected_);
  if (Pair* pair = FindPair(*selected_)) {
    if (sent < 0) {
      ++pair->counters.packets_failed;
    } else {
      ++pair->counters.packets_sent;
      pair->counters.bytes_sent += bytes.size();
    }
  }
  return sent;
}

// Starts from the pair's stored counters and fills in the fields that depend on the present state.
// Here writable means that the last check outcome was a success, so several pairs can have it,
// while best_connection marks the selected one.
std::vector<IceConnectionInfo> IceTransport::GetConnectionInfos() const {
  std::vector<IceConnectionInfo> infos;
  for (const Pair& pair : pairs_) {
    IceConnectionInfo info = pair.counters;
    info.local = host_;
    info.remote = pair.remote;
    info.best_connection = selected_ && *selected_ == pair.address;
    info.writable = pair.state == PairState::kSucceeded;
    info.nominated = pair.nominated;
    infos.push_back(std::move(info));
  }
  return infos;
}

// The pointer is good only until pairs_ changes: adding a pair sorts the container, and a removal
// shifts it.
IceTransport::Pair* IceTransport::FindPair(const SocketAddress& address) {
  for (Pair& pair : pairs_) {
    if (pair.address == address) return &pair;
  }
  return nullptr;
}

// The ICE pair formula, with g the controlling side's priority and d the controlled side's. For g
// = 3 and d = 2 it gives (2 << 32) + 6 + 1 = 8589934599. The other end has the roles and the two
// priorities swapped, so it arrives at the same number and both order the pair alike.
uint64_t IceTransport::PairPriority(uint32_t remote_priority) const {
  const uint64_t g = role_ == IceRole::kControlling ? host_.priority : remote_priority;
  const uint64_t d = role_ == IceRole::kControlling ? remote_priority : host_.priority;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

IceTransport::Pair* IceTransport::AddPair(const IceCandidateRecord& remote, const SocketAddress& address) {
  Pair pair;
  pair.remote = remote;
  pair.address = address;
  pair.priority = PairPriority(remote.priority);
  pairs_.push_back(std::move(pair));
  // Highest priority first, which is the order Tick sends checks in; equal priorities keep their
  // order of arrival. Sorting moves elements, so the new pair is looked up again for the return
  // value.
  std::stable_sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) { return a.priority > b.priority; });
  return FindPair(address);
}

// A STUN message has to pass the fingerprint and then the parser before its type is looked at.
// Types other than binding requests and responses are ignored.
void IceTransport::HandlePacket(std::span<const uint8_t> bytes, const SocketAddress& source, int64_t arrival_us) {
  if (!LooksLikeStun(bytes)) {
    // Media and DTLS come only from addresses we check with.
    if (Pair* pair = FindPair(source)) {
      ++pair->counters.packets_received;
      pair->counters.bytes_received += bytes.size();
      NotifyPacket(bytes, arrival_us);
    }
    return;
  }
  if (!HasValidStunFingerprint(bytes)) {
    LOG(VERBOSE) << "ICE transport " << transport_name() << " drops a STUN message without a valid fingerprint";
    return;
  }
  StunMessage message;
  NetworkByteReader reader(bytes);
  if (!message.ParseStunMessage(reader)) {
    LOG(VERBOSE) << "ICE transport " << transport_name() << " drops a STUN message that does not parse";
    return;
  }
  if (message.type() == kStunBindingRequest) {
    OnRequest(message, source);
  } else if (message.type() == kStunBindingSuccessResponse || message.type() == kStunBindingErrorResponse) {
    OnResponse(message, source);
  }
}

void IceTransport::SendErrorResponse(const StunMessage& request, const SocketAddress& to, int code,
                                     std::string reason) {
  StunMessage response(kStunBindingErrorResponse, request.transaction_id());
  response.AddAttribute(std::make_unique<ErrorCodeAttribute>(code, std::move(reason)));
  // Codes 400 and 401 are sent unsigned, because the request did not prove that it knows the local
  // password. A 487 follows an authenticated request and is signed, so that the peer's OnResponse
  // can accept it and switch roles.
  if (code != 400 && code != 401) response.AppendIntegrity(kStunAttrMessageIntegrity, kStunMessageIntegritySize, local_.pwd);
  const std::vector<uint8_t> bytes = SerializeWithFingerprint(response);
  udp_->SendPacketTo(bytes, to);
}

// Answers a peer's check, and nothing about pairs or roles changes until the username and
// integrity have been verified. The username starts with the receiver's ufrag: with "abcd" here
// and "wxyz" at the peer, the request must carry "abcd:wxyz" and be signed with the password of
// "abcd".
void IceTransport::OnRequest(StunMessage& request, const SocketAddress& source) {
  const RawBytesAttribute* username = request.GetRawBytes(kStunAttrUsername);
  if (!username || local_.ufrag.empty()) {
    SendErrorResponse(request, source, 400, "Bad Request");
    return;
  }
  const std::string name = username->text();
  const size_t colon = name.find(':');
  if (colon == std::string::npos || name.substr(0, colon) != local_.ufrag ||
      request.CheckIntegrity(local_.pwd) != IntegrityStatus::kValid) {
    LOG(VERBOSE) << "ICE transport " << transport_name() << " refuses a check for " << name.substr(0, colon);
    SendErrorResponse(request, source, 401, "Unauthorized");
    return;
  }
  const std::optional<uint64_t> controlling = ReadTiebreaker(request, kStunAttrIceControlling);
  const std::optional<uint64_t> controlled = ReadTiebreaker(request, kStunAttrIceControlled);
  // Both ends claim the same role, and the larger tiebreaker gets to be controlling. With 9 here
  // and 5 in the request, a controlling end stays so and answers 487, while a controlled end takes
  // over the controlling role and goes on to answer the check. With 5 here and 9 there, it is the
  // other way round.
  if (role_ == IceRole::kControlling && controlling) {
    ++role_conflicts_;
    if (tiebreaker_ >= *controlling) {
      SendErrorResponse(request, source, 487, "Role Conflict");
      return;
    }
    SetIceRole(IceRole::kControlled);
  } else if (role_ == IceRole::kControlled && controlled) {
    ++role_conflicts_;
    if (tiebreaker_ >= *controlled) {
      SetIceRole(IceRole::kControlling);
    } else {
      SendErrorResponse(request, source, 487, "Role Conflict");
      return;
    }
  }

  StunMessage response(kStunBindingSuccessResponse, request.transaction_id());
  // Tells the peer the address its request came from, as seen here.
  response.AddAttribute(std::make_unique<XoredSocketAddressAttribute>(kStunAttrXorMappedAddress, ToEndpoint(source)));
  response.AppendIntegrity(kStunAttrMessageIntegrity, kStunMessageIntegritySize, local_.pwd);
  const std::vector<uint8_t> bytes = SerializeWithFingerprint(response);
  udp_->SendPacketTo(bytes, source);

  Pair* pair = FindPair(source);
  // An authenticated check from an unknown address makes a peer-reflexive candidate. Its priority
  // is the one the peer put in the request, read with the most significant byte first, and its
  // username is the peer's half of the name. AddRemoteCandidate may later replace the record with
  // a signalled one.
  if (!pair) {
    IceCandidateRecord prflx;
    prflx.component = component_;
    prflx.protocol = "udp";
    prflx.address = ToEndpoint(source);
    const RawBytesAttribute* priority = request.GetRawBytes(kStunAttrPriority);
    if (priority && priority->bytes().size() == 4) {
      for (uint8_t byte : priority->bytes()) prflx.priority = prflx.priority << 8 | byte;
    }
    prflx.type = std::string(kPrflxPortType);
    prflx.foundation = CreateRandomText(8);
    prflx.username = name.substr(colon + 1);
    prflx.transport_name = transport_name();
    pair = AddPair(prflx, source);
  }
  ++pair->counters.requests_received;
  ++pair->counters.responses_sent;
  // A controlled end selects a nominated pair only after its own check on it has succeeded. If
  // that has not happened yet, peer_nominated remembers the nomination and OnResponse completes
  // it.
  if (request.GetAttribute(kStunAttrUseCandidate) && role_ == IceRole::kControlled) {
    pair->peer_nominated = true;
    if (pair->state == PairState::kSucceeded && !pair->nominated) {
      pair->nominated = true;
      Select(*pair);
    }
  }
  // The triggered check.
  if (pair->state == PairState::kWaiting && remote_) SendCheck(*pair, false);
  // Ticking may have stopped for lack of work, and the new or waiting pair needs it again.
  ScheduleTick();
}

// Handles the answer to one of this end's checks. An unknown transaction id, such as a duplicate
// of an answer already handled, is dropped. Integrity is checked with the remote password before
// the transaction is erased, so a forged answer does not use up the entry that the real one needs.
void IceTransport::OnResponse(StunMessage& response, const SocketAddress& source) {
  auto it = transactions_.find(response.transaction_id());
  if (it == transactions_.end() || !remote_) return;
  if (response.CheckIntegrity(remote_->pwd) != IntegrityStatus::kValid) {
    LOG(VERBOSE) << "ICE transport " << transport_name() << " drops a response that fails its integrity check";
    return;
  }
  // Copied because erasing the entry invalidates the iterator.
  const Transaction transaction = it->second;
  transactions_.erase(it);
  if (!(transaction.address == source)) return;  // not symmetric
  Pair* pair = FindPair(source);
  if (!pair) return;
  if (response.type() == kStunBindingErrorResponse) {
    const ErrorCodeAttribute* error = response.GetErrorCode();
    if (error && error->code() == 487) {
      ++role_conflicts_;
      // The pair is checked again, in the new role, on the next tick (not at once: a peer that
      // answers 487 to everything gets no burst of checks).
      SetIceRole(transaction.role == IceRole::kControlling ? IceRole::kControlled : IceRole::kControlling);
      return;
    }
    LOG(INFO) << "ICE check of " << transport_name() << " to " << source.ToString() << " failed with "
              << (error ? error->code() : 0);
    pair->state = PairState::kFailed;
    UpdateState();
    return;
  }
  const int64_t now = queue_->NowMicros();
  ++pair->counters.responses_received;
  pair->state = PairState::kSucceeded;
  // An answer from the selected address renews consent; answers from other pairs do not.
  if (selected_ && *selected_ == source) last_consent_us_ = now;
  // The controlling end nominates in two steps. A first success sends a second check carrying
  // USE-CANDIDATE, and the success of that one selects the pair.
  if (transaction.use_candidate && role_ == IceRole::kControlling && !pair->nominated) {
    pair->nominated = true;
    Select(*pair);
  } else if (role_ == IceRole::kControlling && !selected_) {
    // Keeps one nomination in progress at a time. If it runs out of attempts, Tick clears the mark
    // and a later success on another pair can nominate instead.
    const bool any_nominating =
        std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.nominating; });
    if (!any_nominating) {
      pair->nominating = true;
      SendCheck(*pair, true);
    }
  } else if (role_ == IceRole::kControlled && pair->peer_nominated && !pair->nominated) {
    pair->nominated = true;
    Select(*pair);
  }
  UpdateState();
}

// Sends one binding request. The username puts the remote ufrag first and the message is signed
// with the remote password, which is what the peer's check compares against. The advertised
// priority is the one a peer-reflexive candidate found through this check would get: (110 << 24) +
// (65535 << 8) + 255 = 1862270975 for component 1.
void IceTransport::SendCheck(Pair& pair, bool use_candidate) {
  if (!remote_) return;
  StunMessage request(kStunBindingRequest);
  request.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrUsername, remote_->ufrag + ":" + local_.ufrag));
  const uint32_t priority = IceCandidatePriority(kPeerReflexiveTypePreference, kLocalPreference, component_);
  request.AddAttribute(std::make_unique<RawBytesAttribute>(
      kStunAttrPriority, std::vector<uint8_t>{static_cast<uint8_t>(priority >> 24), static_cast<uint8_t>(priority >> 16),
                                              static_cast<uint8_t>(priority >> 8), static_cast<uint8_t>(priority)}));
  request.AddAttribute(std::make_unique<RawBytesAttribute>(
      role_ == IceRole::kControlling ? kStunAttrIceControlling : kStunAttrIceControlled, TiebreakerBytes(tiebreaker_)));
  if (use_candidate) request.AddAttribute(std::make_unique<RawBytesAttribute>(kStunAttrUseCandidate, std::vector<uint8_t>()));
  request.AppendIntegrity(kStunAttrMessageIntegrity, kStunMessageIntegritySize, remote_->pwd);
  const std::vector<uint8_t> bytes = SerializeWithFingerprint(request);
  // Keeps the address, the nomination flag and the role as they are now, because the pair and the
  // role can change before the answer arrives. It is stored before the send so that the answer
  // finds it.
  transactions_[request.transaction_id()] = Transaction{pair.address, use_candidate, role_};
  // Old transactions of a pair that never answered are forgotten after a while.
  if (transactions_.size() > 256) transactions_.erase(transactions_.begin());
  ++pair.attempts;
  ++pair.counters.requests_sent;
  if (selected_ && *selected_ == pair.address) ++pair.counters.consent_requests_sent;
  udp_->SendPacketTo(bytes, pair.address);
  if (state_ == IceTransportState::kNew) SetState(IceTransportState::kChecking);
}

// Makes the pair's address the one to send to. Both consent times start at the present moment, so
// the full timeout runs from the selection. selected_ is set before the callbacks, which means a
// packet can be sent from within them. Moving from one selected address to another gives no second
// writable notice.
void IceTransport::Select(Pair& pair) {
  if (selected_ && *selected_ == pair.address) return;
  const bool was_writable = writable();
  selected_ = pair.address;
  last_consent_us_ = queue_->NowMicros();
  last_consent_check_us_ = last_consent_us_;
  LOG(INFO) << "ICE transport " << transport_name() << " selects " << udp_->local_address().ToString() << " -> "
            << pair.address.ToString() << " (" << pair.remote.type << ")";
  SetState(IceTransportState::kConnected);
  if (!was_writable) NotifyWritable(true);
}

// Keeps at most one tick in the queue, so callers may ask for one freely. Without a queue no
// periodic checks take place.
void IceTransport::ScheduleTick() {
  if (tick_pending_ || !queue_) return;
  tick_pending_ = true;
  const uint64_t generation = ++tick_generation_;
  queue_->PostDelayedTask(
      base::SourceLocation::Current(),
      SafeTask(safety_, base::BindOnce([](IceTransport* self, uint64_t g) { self->Tick(g); }, this, generation)),
      base::Milliseconds(timing_.check_interval_ms));
}

// One round of checks and consent upkeep. The pending flag is cleared first so that the
// ScheduleTick at the end can post the next round, which happens while a pair is unfinished or an
// address is selected.
void IceTransport::Tick(uint64_t generation) {
  if (generation != tick_generation_) return;
  tick_pending_ = false;
  const int64_t now = queue_->NowMicros();
  bool work = false;
  if (remote_) {
    for (Pair& pair : pairs_) {
      const bool nominating = role_ == IceRole::kControlling && pair.nominating && !pair.nominated;
      if (pair.state == PairState::kWaiting || (pair.state == PairState::kSucceeded && nominating)) {
        // Attempts are counted in SendCheck, so triggered checks use up the same allowance.
        // Clearing nominating frees the place for another pair.
        if (pair.attempts >= timing_.max_check_attempts) {
          LOG(INFO) << "ICE check of " << transport_name() << " to " << pair.address.ToString() << " timed out";
          pair.state = PairState::kFailed;
          pair.nominating = false;
          continue;
        }
        // Once an address is selected, waiting pairs get no more ordinary checks, though a
        // nomination under way goes on.
        if (!selected_ || nominating) SendCheck(pair, nominating);
        work = true;
      }
    }
  }
  if (selected_) {
    work = true;
    // Times are in microseconds and the settings in milliseconds, hence the factor 1000; a timeout
    // of 30000 ms would be 30000000 here. When it has passed without a valid answer from the
    // selected address, sending must stop, so the selection is dropped. The return leaves out the
    // next tick, and a later request or candidate starts ticking again.
    if (now - last_consent_us_ > timing_.consent_timeout_ms * 1000) {
      LOG(WARNING) << "ICE transport " << transport_name() << " lost consent of " << selected_->ToString();
      if (Pair* pair = FindPair(*selected_)) pair->state = PairState::kFailed;
      selected_.reset();
      NotifyWritable(false);
      SetState(IceTransportState::kFailed);
      return;
    }
    // The time is noted even if no answer follows, so consent checks keep their interval and are
    // not sent on each tick.
    if (now - last_consent_check_us_ >= timing_.consent_interval_ms * 1000) {
      last_consent_check_us_ = now;
      if (Pair* pair = FindPair(*selected_)) SendCheck(*pair, false);
    }
  }
  UpdateState();
  if (work) ScheduleTick();
}

// Declares failure when no address is selected and the last remaining pair has failed. An empty
// list does not count as failure, since candidates may still arrive, and it has to be tested
// because all_of is true for an empty range.
void IceTransport::UpdateState() {
  if (selected_ || pairs_.empty()) return;
  const bool all_failed =
      std::all_of(pairs_.begin(), pairs_.end(), [](const Pair& pair) { return pair.state == PairState::kFailed; });
  if (all_failed) SetState(IceTransportState::kFailed);
}

// The new state is stored before the callback runs, and setting the same state again does not call
// it.
void IceTransport::SetState(IceTransportState state) {
  if (state_ == state) return;
  state_ = state;
  if (on_state_) on_state_(state);
}

}  // namespace rtc
