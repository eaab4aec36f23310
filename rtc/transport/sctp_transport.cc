/*
 * Carries data channel messages over one SCTP association whose packets travel through DTLS.
 * Outgoing data runs from SendData into usrsctp, back out through OnConnOutput and on to
 * OnOutgoingPacket, which hands it to DTLS. Incoming packets go from OnIncomingPacket into
 * usrsctp, which returns messages and events through OnReceive for the sink. The callbacks copy
 * their bytes and post them under a numeric id, which is looked up again when the task runs. Start
 * needs a connected DTLS transport, and SendData is refused until the association is reported up.
 */
#include "rtc/transport/sctp_transport.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/location.h"
#include "base/logging.h"
#include "rtc/transport/rtp_media_transport.h"

namespace rtc {
namespace {

// The live transports by the address usrsctp knows them by; usrsctp's threads look them up.
std::mutex g_lock;
// Keyed by a number rather than by the object's pointer: ids are not handed out twice, so a late
// callback for a destroyed transport finds nothing instead of a dangling object. Guarded by
// g_lock, like the two counters below.
std::map<uintptr_t, SctpDataTransport*> g_transports;
// Starts at 1 so that no transport is known to usrsctp by a null address.
uintptr_t g_next_id = 1;
// Counts the transports registered with usrsctp, not those constructed: the first starts the
// library and the last shuts it down.
int g_users = 0;

// Posts `task` to the network thread of the transport `id`, if it still exists then.
void PostToTransport(uintptr_t id, std::function<void(SctpDataTransport*)> task) {
  // Held until the task is posted: the destructor needs this lock to remove its entry, so the
  // transport cannot go away while its network() is read.
  std::lock_guard<std::mutex> hold(g_lock);
  auto found = g_transports.find(id);
  if (found == g_transports.end()) return;
  found->second->network()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                    [](uintptr_t id, std::function<void(SctpDataTransport*)> task) {
                                                      SctpDataTransport* transport = nullptr;
                                                      {
                                                        // Looked up a second time because the transport may
                                                        // have been destroyed between the post and this run.
                                                        std::lock_guard<std::mutex> hold(g_lock);
                                                        auto it = g_transports.find(id);
                                                        if (it != g_transports.end()) transport = it->second;
                                                      }
                                                      // Runs with the lock released, since the task can
                                                      // call into usrsctp, which may call OnConnOutput on
                                                      // this same thread and take g_lock again. The
                                                      // pointer stays valid only if transports are
                                                      // destroyed on the network thread.
                                                      if (transport) task(transport);
                                                    },
                                                    id, std::move(task)));
}

// The address is the transport's id, not memory to read. The buffer is usrsctp's and the task runs
// later, hence the copy. The result is 0 whatever becomes of the packet; SCTP retransmits what
// gets lost.
int OnConnOutput(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
  std::vector<uint8_t> packet(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  PostToTransport(reinterpret_cast<uintptr_t>(address),
                  [packet = std::move(packet)](SctpDataTransport* transport) { transport->OnOutgoingPacket(packet); });
  return 0;
}

void OnDebugText(const char*, ...) {}

int OnReceive(struct socket*, union sctp_sockstore, void* data, size_t length, struct sctp_rcvinfo info, int flags,
              void* ulp_info) {
  if (!data) return 1;
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  // usrsctp hands the buffer over to the callback, which has to free it; the copy above lives on
  // in the posted task.
  std::free(data);
  const uintptr_t id = reinterpret_cast<uintptr_t>(ulp_info);
  if (flags & MSG_NOTIFICATION) {
    PostToTransport(id, [bytes = std::move(bytes)](SctpDataTransport* t) { t->OnNotification(bytes); });
  } else {
    const uint16_t stream = info.rcv_sid;
    // usrsctp passes the protocol id through in the byte order the sender wrote, which is network
    // order here (see htonl in SendData). The stream id is already in host order.
    const uint32_t ppid = ntohl(info.rcv_ppid);
    PostToTransport(id, [bytes = std::move(bytes), stream, ppid](SctpDataTransport* t) {
      t->OnMessage(stream, ppid, bytes);
    });
  }
  return 1;
}

void AddUser() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_users++ == 0) {
    // Port 0 means no UDP encapsulation: packets leave through OnConnOutput alone.
    usrsctp_init(0, OnConnOutput, OnDebugText);
    // ECN marks sit in the IP header, which is out of sight for packets that arrive through DTLS.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    // RFC 8831: stream resets for closing, partial reliability for unreliable channels.
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_auth_enable(0);
  }
}

void RemoveUser() {
  bool last;
  {
    // Only the count is changed under the lock. The wait below must run without it, as usrsctp's
    // threads may still enter OnConnOutput, which takes g_lock. That wait can block the caller for
    // about 3 seconds (300 tries, 10 ms apart).
    std::lock_guard<std::mutex> hold(g_lock);
    last = --g_users == 0;
  }
  if (!last) return;
  // Sockets still closing keep usrsctp from finishing for a moment.
  for (int i = 0; i < 300 && usrsctp_finish() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

sockaddr_conn ConnAddress(uintptr_t id, int port) {
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(static_cast<uint16_t>(port));
  address.sconn_addr = reinterpret_cast<void*>(id);
  return address;
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// OnMessage does the reverse mapping. An empty text or binary message gets an id of its own,
// because its one placeholder byte would otherwise read as content; control messages have no empty
// form.
uint32_t PpidOf(DataMessageKind kind, bool empty) {
  switch (kind) {
    case DataMessageKind::kControl:
      return kPpidControl;
    case DataMessageKind::kText:
      return empty ? kPpidStringEmpty : kPpidString;
    case DataMessageKind::kBinary:
      return empty ? kPpidBinaryEmpty : kPpidBinary;
  }
  return kPpidBinary;
}

}  // namespace

SctpDataTransport::SctpDataTransport(std::string name, DtlsTransport* dtls, RtcTaskQueue* network, int port)
    : name_(std::move(name)), dtls_(dtls), network_(network), port_(port) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    id_ = g_next_id++;
    g_transports[id_] = this;
  }
  // Set here rather than in Start, so that packets from a peer that starts first are caught and
  // kept. The callback holds `this`, so the destructor clears it before anything else.
  dtls_->SetApplicationDataCallback(
      [this](std::span<const uint8_t> bytes, int64_t) { OnIncomingPacket(bytes); });
}

// The order matters: DTLS input stops first, then the id is removed so that callbacks find no
// transport, and only then is the socket closed. Packets usrsctp still produces while closing are
// dropped. The address is deregistered before RemoveUser, which may shut the library down.
SctpDataTransport::~SctpDataTransport() {
  dtls_->SetApplicationDataCallback({});
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_transports.erase(id_);
  }
  if (socket_) {
    usrsctp_shutdown(socket_, SHUT_RDWR);
    usrsctp_close(socket_);
  }
  if (registered_) {
    usrsctp_deregister_address(reinterpret_cast<void*>(id_));
    RemoveUser();
  }
}

bool SctpDataTransport::Start() {
  if (socket_) return true;
  if (dtls_->state() != DtlsTransportState::kConnected) return false;
  // usrsctp starts with the first association: a transport that never starts costs nothing.
  if (!registered_) {
    AddUser();
    usrsctp_register_address(reinterpret_cast<void*>(id_));
    // Stays set when the socket is refused below, so that a later Start does not count this
    // transport twice; the destructor undoes it.
    registered_ = true;
  }
  socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, OnReceive, nullptr, 0, reinterpret_cast<void*>(id_));
  if (!socket_) {
    LOG(ERROR) << "usrsctp refused a socket for " << name_;
    return false;
  }
  // Calls on the socket must not stall the network thread. Connect therefore returns at once, and
  // the outcome arrives as an association notification.
  usrsctp_set_non_blocking(socket_, 1);
  // Linger on with a time of 0 makes close abort the association at once instead of waiting for
  // unsent data.
  const linger no_linger{1, 0};
  usrsctp_setsockopt(socket_, SOL_SOCKET, SO_LINGER, &no_linger, sizeof(no_linger));
  // Stream reset requests have to be enabled for the association, or the SCTP_RESET_STREAMS option
  // used by ResetStream is refused.
  sctp_assoc_value reset{};
  reset.assoc_id = SCTP_ALL_ASSOC;
  reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof(reset));
  // NODELAY sends small messages without waiting to bundle them. With EXPLICIT_EOR a message ends
  // only where the sender sets SCTP_EOR, as SendData does on each send.
  const int on = 1;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof(on));
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EXPLICIT_EOR, &on, sizeof(on));
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof(init));
  // usrsctp reports only subscribed events. ready_to_send_ hangs on the association change, and
  // the closing of streams on the reset event.
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = type;
    usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof(event));
  }
  sockaddr_conn local = ConnAddress(id_, port_);
  if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    LOG(ERROR) << "usrsctp could not bind " << name_;
    return false;
  }
  // The remote address equals the local one: the id names the DTLS link, which has a single peer,
  // and both ends use the same port number.
  sockaddr_conn remote = ConnAddress(id_, port_);
  if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) < 0 && errno != EINPROGRESS) {
    LOG(ERROR) << "usrsctp could not connect " << name_ << ": " << std::strerror(errno);
    return false;
  }
  // What the peer sent before there was a socket (its INIT, when its side started first).
  std::vector<std::vector<uint8_t>> early = std::move(early_packets_);
  // Fed in order of arrival, and only after bind and connect, so that usrsctp has a socket to
  // match them to.
  for (const std::vector<uint8_t>& packet : early) {
    usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
  }
  return true;
}

void SctpDataTransport::OnIncomingPacket(std::span<const uint8_t> packet) {
  if (observer_) observer_(false, packet);
  if (RtcPacketDumpsEnabled()) DumpInboundSctpPacket(name_, WallClockMs(), packet);
  if (!socket_) {
    // Without a socket usrsctp would abort the peer's association attempt: kept for Start.
    if (early_packets_.size() < kMaxEarlyPackets) early_packets_.emplace_back(packet.begin(), packet.end());
    return;
  }
  usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
}

void SctpDataTransport::OnOutgoingPacket(std::span<const uint8_t> packet) {
  if (observer_) observer_(true, packet);
  if (RtcPacketDumpsEnabled()) DumpOutboundSctpPacket(name_, WallClockMs(), packet);
  // A failed send is only logged: to SCTP it is a lost packet, which its own retransmission
  // handles.
  if (dtls_->SendApplicationData(packet) < 0) LOG(VERBOSE) << "An SCTP packet of " << name_ << " could not go";
}

void SctpDataTransport::OnMessage(uint16_t stream_id, uint32_t ppid, std::span<const uint8_t> bytes) {
  if (!sink_) return;
  DataMessageKind kind;
  switch (ppid) {
    case kPpidControl:
      kind = DataMessageKind::kControl;
      break;
    case kPpidString:
      kind = DataMessageKind::kText;
      break;
    case kPpidStringEmpty:
      kind = DataMessageKind::kText;
      // Drops the placeholder byte that stands in for an empty message, so the sink sees zero
      // bytes.
      bytes = {};
      break;
    case kPpidBinaryEmpty:
      kind = DataMessageKind::kBinary;
      bytes = {};
      break;
    // Unknown protocol ids are delivered as binary rather than dropped.
    default:
      kind = DataMessageKind::kBinary;
      break;
  }
  sink_->OnDataReceived(stream_id, kind, bytes);
}

void SctpDataTransport::OnNotification(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof(sctp_notification::sctp_tlv)) return;
  sctp_notification::sctp_tlv header;
  // Copied out rather than cast, as a span of bytes promises no alignment for the struct. The type
  // in this common header then decides which full struct to read.
  std::memcpy(&header, bytes.data(), sizeof(header));
  if (header.sn_type == SCTP_ASSOC_CHANGE && bytes.size() >= sizeof(sctp_assoc_change)) {
    sctp_assoc_change change;
    std::memcpy(&change, bytes.data(), sizeof(change));
    // The check on ready_to_send_ keeps the sink from being told twice about one association; a
    // loss clears it, so a later one is announced again.
    if (change.sac_state == SCTP_COMM_UP && !ready_to_send_) {
      LOG(INFO) << "SCTP association of " << name_ << " is up";
      ready_to_send_ = true;
      if (sink_) sink_->OnReadyToSend();
    } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP) {
      ready_to_send_ = false;
    }
  } else if (header.sn_type == SCTP_STREAM_RESET_EVENT && bytes.size() >= sizeof(sctp_stream_reset_event)) {
    sctp_stream_reset_event event;
    std::memcpy(&event, bytes.data(), sizeof(event));
    const size_t count = (std::min<size_t>(event.strreset_length, bytes.size()) - sizeof(event)) / sizeof(uint16_t);
    std::vector<uint16_t> streams(count);
    std::memcpy(streams.data(), bytes.data() + sizeof(event), count * sizeof(uint16_t));
    // Only the peer's reset of its sending side counts here. The completion of our own reset does
    // not yet close the stream.
    if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
    for (uint16_t stream : streams) {
      // The peer closed its side: close ours too, and the stream is gone.
      if (!resetting_.count(stream)) ResetStream(stream);
      resetting_.erase(stream);
      open_streams_.erase(stream);
      if (sink_) sink_->OnStreamClosed(stream);
    }
  }
}

// Nothing goes on the wire: SCTP streams exist as soon as the association does, so opening one
// only records its id. The limit is 65534 because an association has at most 65535 streams,
// counted from 0.
RtcErrorRecord SctpDataTransport::OpenStream(int32_t stream_id) {
  if (stream_id < 0 || stream_id > 65534) return RtcErrorRecord(RtcErrorType::kBadArgument, "No such stream id");
  open_streams_.insert(static_cast<uint16_t>(stream_id));
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SctpDataTransport::ResetStream(int32_t stream_id) {
  if (stream_id < 0 || stream_id > 65534) return RtcErrorRecord(RtcErrorType::kBadArgument, "No such stream id");
  const uint16_t stream = static_cast<uint16_t>(stream_id);
  // The insert both tests and sets the mark, so a repeated call while a reset is pending sends
  // nothing and still returns Ok, as does a call without a socket.
  if (!socket_ || !resetting_.insert(stream).second) return RtcErrorRecord::Ok();
  // The option's struct ends in a list of stream ids, so the single id is appended right behind
  // it.
  std::vector<uint8_t> request(sizeof(sctp_reset_streams) + sizeof(uint16_t));
  sctp_reset_streams reset{};
  reset.srs_assoc_id = SCTP_ALL_ASSOC;
  // A side can reset only its own sending direction; the peer's reset closes the other half and
  // arrives in OnNotification.
  reset.srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset.srs_number_streams = 1;
  std::memcpy(request.data(), &reset, sizeof(reset));
  std::memcpy(request.data() + sizeof(reset), &stream, sizeof(stream));
  if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request.data(),
                         static_cast<socklen_t>(request.size())) < 0) {
    // Unmarked on failure, or later attempts would be taken for pending ones and do nothing.
    resetting_.erase(stream);
    return RtcErrorRecord(RtcErrorType::kInternalFailure, std::string("Stream reset failed: ") + std::strerror(errno));
  }
  return RtcErrorRecord::Ok();
}

RtcErrorRecord SctpDataTransport::SendData(int32_t stream_id, DataMessageKind kind, const DataChannelSettings& settings,
                                           std::span<const uint8_t> bytes) {
  if (!socket_ || !ready_to_send_) return RtcErrorRecord(RtcErrorType::kWrongState, "The association is not up");
  if (stream_id < 0 || stream_id > 65534) return RtcErrorRecord(RtcErrorType::kBadArgument, "No such stream id");
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = static_cast<uint16_t>(stream_id);
  spa.sendv_sndinfo.snd_ppid = htonl(PpidOf(kind, bytes.empty()));
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  // Control messages always go ordered and reliably (RFC 8832).
  if (kind != DataMessageKind::kControl) {
    if (!settings.ordered) spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
    // The retransmit limit wins if both limits are set; with neither, delivery is reliable. A
    // limit of 0 means the message is sent once and not repeated.
    if (settings.max_retransmits) {
      spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
      spa.sendv_prinfo.pr_value = static_cast<uint32_t>(*settings.max_retransmits);
    } else if (settings.max_packet_lifetime_ms) {
      spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
      spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
      spa.sendv_prinfo.pr_value = static_cast<uint32_t>(*settings.max_packet_lifetime_ms);
    }
  }
  // An empty message travels as one zero byte under its empty-message id.
  static const uint8_t kZero = 0;
  const void* data = bytes.empty() ? &kZero : bytes.data();
  const size_t size = bytes.empty() ? 1 : bytes.size();
  // The socket does not block, so a full send buffer can surface here as an error instead of a
  // wait.
  if (usrsctp_sendv(socket_, data, size, nullptr, 0, &spa, sizeof(spa), SCTP_SENDV_SPA, 0) < 0) {
    return RtcErrorRecord(RtcErrorType::kInternalFailure, std::string("SCTP send failed: ") + std::strerror(errno));
  }
  return RtcErrorRecord::Ok();
}

}  // namespace rtc
