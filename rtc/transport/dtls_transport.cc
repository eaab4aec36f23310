/*
 * Runs a DTLS endpoint on top of another packet transport by feeding OpenSSL through two memory
 * BIOs. MaybeStart is tried whenever the role, the remote fingerprint or the lower transport's
 * writability changes, and it builds the SSL objects once its conditions hold. From then on
 * OnPacket puts arriving DTLS datagrams into incoming_ and drives either the handshake or the
 * reading of application data, while FlushOutgoing carries what OpenSSL left in outgoing_ to the
 * packet transport. state_ decides which of these paths is open, and timer_generation_ makes
 * outdated retransmission timers harmless. SRTP packets go around OpenSSL in both directions once
 * the state is connected.
 */
#include "rtc/transport/dtls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/functional/callback.h"
#include "base/logging.h"
#include "base/time/time.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {

namespace {

// The largest datagram a flight is cut into (records are never split).
constexpr size_t kMaxDatagramBytes = 1200;
constexpr std::string_view kSrtpExporterLabel = "EXTRACTOR-dtls_srtp";

// Gives the profile name OpenSSL expects, or null for a suite not listed here. SetSrtpSuites
// refuses suites that give null, which is why MaybeStart can append the result to a string without
// a check. A new suite needs its case here first.
const char* SrtpProfileName(int32_t suite) {
  switch (suite) {
    case kSrtpAes128CmSha1_80: return "SRTP_AES128_CM_SHA1_80";
    case kSrtpAes128CmSha1_32: return "SRTP_AES128_CM_SHA1_32";
    case kSrtpAeadAes128Gcm: return "SRTP_AEAD_AES_128_GCM";
    case kSrtpAeadAes256Gcm: return "SRTP_AEAD_AES_256_GCM";
  }
  return nullptr;
}

// Pops entries off the thread's OpenSSL error queue until it is empty, so a second call straight
// after returns an empty string. Two queued errors come out as one text joined by "; ".
std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

// Takes the place of OpenSSL's own chain verification. The transport is found through the app data
// that MaybeStart stored on the SSL object, and returning 0 makes the handshake fail. A missing
// transport or certificate is refused in the same way as a mismatch.
int VerifyPeer(X509_STORE_CTX* store, void*) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<DtlsTransport*>(SSL_get_app_data(ssl)) : nullptr;
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  if (!self || !certificate || !self->CheckPeerCertificate(certificate)) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return 1;
}

}  // namespace

std::string_view DtlsTransportStateName(DtlsTransportState state) {
  switch (state) {
    case DtlsTransportState::kNew: return "new";
    case DtlsTransportState::kConnecting: return "connecting";
    case DtlsTransportState::kConnected: return "connected";
    case DtlsTransportState::kClosed: return "closed";
    case DtlsTransportState::kFailed: return "failed";
  }
  return "unknown";
}

DtlsTransport::DtlsTransport(std::string name, PacketTransport* packet_transport,
                             std::shared_ptr<RtcCertificate> certificate, RtcTaskQueue* queue)
    : PacketTransport(std::move(name)),
      packet_transport_(packet_transport),
      certificate_(std::move(certificate)),
      queue_(queue),
      read_buffer_(16384),
      safety_(SafetyFlag::Create()) {
  CHECK(packet_transport_);
  CHECK(certificate_);
  packet_transport_->SetPacketCallback(
      [this](std::span<const uint8_t> bytes, int64_t arrival) { OnPacket(bytes, arrival); });
  // The flag passed in is ignored because both steps read the lower transport's state themselves.
  // A client that had role and fingerprint before the lower transport became writable gets its
  // start here.
  packet_transport_->SetWritableCallback([this](bool) {
    MaybeStart();
    if (state_ == DtlsTransportState::kConnected) NotifyWritable(writable());
  });
}

// Marks the safety flag first so that a timer task still in the queue does not run on a destroyed
// object. The close_notify has to be flushed while ssl_, outgoing_ and the lower transport still
// exist. The lower transport outlives this object, so its callbacks, which capture this, must be
// cleared. SSL_free also frees both BIOs.
DtlsTransport::~DtlsTransport() {
  safety_->SetNotAlive();
  if (ssl_ && state_ == DtlsTransportState::kConnected) {
    ERR_clear_error();
    SSL_shutdown(ssl_);  // close_notify
    FlushOutgoing();
  }
  packet_transport_->SetPacketCallback({});
  packet_transport_->SetWritableCallback({});
  for (auto& packet : early_packets_) WipeKeyBytes(packet.data(), packet.size());
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

// Once the state has left kNew, repeating the current role still succeeds, but a different one is
// refused, since OpenSSL was already put into connect or accept state.
bool DtlsTransport::SetDtlsRole(DtlsRole role) {
  if (state_ != DtlsTransportState::kNew) {
    if (role_ == role) return true;
    LOG(ERROR) << "The DTLS role of " << transport_name() << " cannot change once the handshake started";
    return false;
  }
  role_ = role;
  MaybeStart();
  return true;
}

bool DtlsTransport::SetSrtpSuites(const std::vector<int32_t>& suites) {
  // The profiles were given to OpenSSL when the context was built, so after that the call merely
  // reports whether the same list, in the same order, is already in place.
  if (state_ != DtlsTransportState::kNew) return suites == srtp_suites_;
  for (int32_t suite : suites) {
    if (!SrtpProfileName(suite)) {
      LOG(ERROR) << "Unknown DTLS-SRTP suite " << suite;
      return false;
    }
  }
  srtp_suites_ = suites;
  return true;
}

// Validates the digest before touching any state, so a refused call leaves an earlier fingerprint
// as it was. Applying the same description again after the start is accepted, and a changed
// fingerprint is not.
RtcErrorRecord DtlsTransport::SetRemoteParameters(std::string_view algorithm, std::span<const uint8_t> digest) {
  const std::optional<size_t> length = FingerprintDigestLength(algorithm);
  if (digest.empty()) return MakeRtcError(RtcErrorType::kBadArgument, "The remote DTLS fingerprint is missing");
  // Hashing the own certificate is a probe: it shows that this build can compute the algorithm,
  // not just that its digest length is known. Otherwise the gap would surface only in the middle
  // of the handshake.
  if (!length || !RtcCertificate::FingerprintOf(certificate_->certificate(), algorithm)) {
    return MakeRtcError(RtcErrorType::kBadArgument,
                        "Unsupported DTLS fingerprint hash \"" + std::string(algorithm) + "\"");
  }
  if (digest.size() != *length) {
    return MakeRtcError(RtcErrorType::kBadArgument, "The remote DTLS fingerprint has the wrong length");
  }
  CertificateFingerprint fingerprint;
  fingerprint.algorithm = std::string(algorithm);
  fingerprint.digest.assign(digest.begin(), digest.end());
  if (state_ != DtlsTransportState::kNew) {
    if (remote_fingerprint_ == fingerprint) return RtcErrorRecord::Ok();
    return MakeRtcError(RtcErrorType::kOperationNotSupported,
                        "The remote fingerprint of a started DTLS transport cannot change");
  }
  remote_fingerprint_ = std::move(fingerprint);
  MaybeStart();
  return RtcErrorRecord::Ok();
}

// Can be called at any time and does nothing until the role and the remote fingerprint are known.
// A client also waits for a writable lower transport because it speaks first, while a server may
// start and wait for the first flight. Setup steps are chained through ok, so the first failure
// skips the rest and ends in Fail.
void DtlsTransport::MaybeStart() {
  if (state_ != DtlsTransportState::kNew || !role_ || !remote_fingerprint_) return;
  if (role_ == DtlsRole::kClient && !packet_transport_->writable()) return;
  ERR_clear_error();
  context_ = SSL_CTX_new(DTLS_method());
  bool ok = context_ != nullptr;
  ok = ok && SSL_CTX_set_min_proto_version(context_, DTLS1_2_VERSION) == 1;
  ok = ok && SSL_CTX_use_certificate(context_, certificate_->certificate()) == 1;
  ok = ok && SSL_CTX_use_PrivateKey(context_, certificate_->key()) == 1;
  if (ok) {
    // Self-signed on both ends: the fingerprint of the description is the whole check.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // This callback replaces the default verification, which would reject self-signed certificates
    // for lack of a known issuer. The verify mode set above makes a server demand a certificate
    // from the client too, so that there is something to compare.
    SSL_CTX_set_cert_verify_callback(context_, VerifyPeer, nullptr);
  }
  if (ok && !srtp_suites_.empty()) {
    std::string profiles;
    for (int32_t suite : srtp_suites_) {
      if (!profiles.empty()) profiles += ':';
      profiles += SrtpProfileName(suite);
    }
    ok = SSL_CTX_set_tlsext_use_srtp(context_, profiles.c_str()) == 0;  // 0 is success here
  }
  ssl_ = ok ? SSL_new(context_) : nullptr;
  ok = ssl_ != nullptr;
  if (ok) {
    SSL_set_app_data(ssl_, this);
    incoming_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    ok = incoming_ && outgoing_;
  }
  if (!ok) {
    // The BIOs have not been handed to ssl_ yet, so they are freed here, and BIO_free accepts
    // null. The context and the SSL object are left for the destructor.
    BIO_free(incoming_);
    BIO_free(outgoing_);
    incoming_ = outgoing_ = nullptr;
    Fail("cannot set up DTLS: " + OpenSslErrors());
    return;
  }
  // An empty memory BIO would otherwise report end of file. With -1 it reports "retry", which
  // OpenSSL turns into SSL_ERROR_WANT_READ, the signal the handshake and read code use to wait for
  // the next datagram.
  BIO_set_mem_eof_return(incoming_, -1);
  BIO_set_mem_eof_return(outgoing_, -1);
  SSL_set_bio(ssl_, incoming_, outgoing_);
  // A memory BIO has no path MTU to ask for, so the query is switched off and the size is set by
  // hand. This has to happen before the first flight is produced.
  SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
  DTLS_set_link_mtu(ssl_, kMaxDatagramBytes);
  if (role_ == DtlsRole::kClient) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
  SetState(DtlsTransportState::kConnecting);
  ContinueHandshake();
  // Replays packets that came before ssl_ existed, in arrival order. The state is tested before
  // each one because the previous packet may have made the handshake fail. They get the present
  // time, as their real arrival time was not kept.
  std::vector<std::vector<uint8_t>> early = std::move(early_packets_);
  early_packets_.clear();
  for (const auto& packet : early) {
    if (state_ != DtlsTransportState::kConnecting && state_ != DtlsTransportState::kConnected) break;
    OnPacket(packet, base::TimeTicks::Now().ToInternalValue());
  }
}

// Sorts arriving packets by their first bytes: DTLS goes to OpenSSL, RTP and RTCP go straight up
// once connected, and anything else is dropped.
void DtlsTransport::OnPacket(std::span<const uint8_t> bytes, int64_t arrival_us) {
  if (!LooksLikeDtlsPacket(bytes)) {
    // SRTP beside DTLS, only from the peer that passed the handshake.
    if (state_ == DtlsTransportState::kConnected && LooksLikeRtpOrRtcpPacket(bytes)) NotifyPacket(bytes, arrival_us);
    return;
  }
  if (!ssl_) {
    // A client may start before this end knows its fingerprint: keep a few of its packets.
    if (state_ == DtlsTransportState::kNew && role_ != DtlsRole::kClient && early_packets_.size() < 8) {
      early_packets_.emplace_back(bytes.begin(), bytes.end());
    }
    return;
  }
  if (state_ != DtlsTransportState::kConnecting && state_ != DtlsTransportState::kConnected) return;
  // The datagram is processed right after it is queued, so incoming_ does not build up a backlog
  // of datagrams between calls.
  if (BIO_write(incoming_, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size())) return;
  if (state_ == DtlsTransportState::kConnecting) {
    ContinueHandshake();
  } else {
    ReadApplicationData();
  }
}

// Advances the handshake as far as the received data allows. The error queue is cleared first
// because SSL_get_error also looks at it, and a leftover entry from unrelated work could turn a
// plain wait into a failure. Output is flushed whatever the result, so that an alert reaches the
// peer even when the handshake fails.
void DtlsTransport::ContinueHandshake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
  FlushOutgoing();
  if (result == 1) {
    // A posted task is not taken back; raising the generation makes OnTimer ignore it.
    ++timer_generation_;  // no more retransmissions
    // OpenSSL completes a handshake without a common SRTP profile. If suites were asked for, such
    // a connection could yield no media keys, so it is failed here before anyone sees it as
    // connected.
    if (!srtp_suites_.empty() && !GetSrtpSuite()) {
      Fail("the peer agreed on no DTLS-SRTP profile");
      return;
    }
    LOG(INFO) << "DTLS handshake of " << transport_name() << " complete";
    // The state changes before writability is announced, because exporting keys requires
    // kConnected. A state callback can therefore fetch the SRTP keys before the writable callback
    // lets packets flow.
    SetState(DtlsTransportState::kConnected);
    NotifyWritable(writable());
    // Data that came with the last flight.
    if (state_ == DtlsTransportState::kConnected && BIO_ctrl_pending(incoming_) > 0) ReadApplicationData();
    return;
  }
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    ScheduleTimer();
    return;
  }
  // A reason left by CheckPeerCertificate says more than OpenSSL's general verification error, so
  // it is preferred.
  std::string reason = failure_reason_.empty() ? OpenSslErrors() : failure_reason_;
  Fail(reason.empty() ? "DTLS handshake failed" : reason);
}

// Reads until OpenSSL has no more records, since one datagram can hold several. The state is
// tested on each round because a callback may have changed it. The span given to the callback
// points into read_buffer_, which the next read overwrites, so a receiver has to copy what it
// wants to keep.
void DtlsTransport::ReadApplicationData() {
  while (state_ == DtlsTransportState::kConnected) {
    ERR_clear_error();
    const int n = SSL_read(ssl_, read_buffer_.data(), static_cast<int>(read_buffer_.size()));
    if (n > 0) {
      const std::span<const uint8_t> data(read_buffer_.data(), static_cast<size_t>(n));
      const int64_t now_us = base::TimeTicks::Now().ToInternalValue();
      if (on_application_data_) {
        on_application_data_(data, now_us);
      } else {
        NotifyPacket(data, now_us);
      }
      continue;
    }
    const int error = SSL_get_error(ssl_, n);
    FlushOutgoing();  // a retransmitted last flight, or an alert
    if (error == SSL_ERROR_WANT_READ) return;
    // The peer's close_notify is an orderly end: the state becomes kClosed, not kFailed, and no
    // failure reason is set.
    if (error == SSL_ERROR_ZERO_RETURN) {
      LOG(INFO) << "The peer closed the DTLS transport " << transport_name();
      SetState(DtlsTransportState::kClosed);
      NotifyWritable(false);
      return;
    }
    Fail("DTLS read failed: " + OpenSslErrors());
    return;
  }
}

// Empties outgoing_ into datagrams. The memory BIO joins OpenSSL's writes into one run of bytes,
// so record borders are found again from the headers: 13 bytes, with the body length in bytes 11
// and 12. With records of 700, 400 and 300 bytes, the first two leave as one datagram of 1100,
// because adding the third would make 1400, over 1200; the third goes alone.
void DtlsTransport::FlushOutgoing() {
  char* data = nullptr;
  const long size = BIO_get_mem_data(outgoing_, &data);
  if (size <= 0) return;
  // Whole records, packed into datagrams of at most kMaxDatagramBytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const size_t total = static_cast<size_t>(size);
  size_t start = 0, offset = 0;
  while (offset < total) {
    size_t record = total - offset;
    if (record >= 13) record = std::min(record, 13 + (static_cast<size_t>(bytes[offset + 11]) << 8 | bytes[offset + 12]));
    if (offset > start && offset + record - start > kMaxDatagramBytes) {
      packet_transport_->SendPacket(std::span<const uint8_t>(bytes + start, offset - start));
      start = offset;
    }
    offset += record;
  }
  if (offset > start) packet_transport_->SendPacket(std::span<const uint8_t>(bytes + start, offset - start));
  (void)BIO_reset(outgoing_);
}

// Asks OpenSSL when its flight is due for retransmission and posts a task for then. Each call
// raises the generation, so of several posted timers the newest alone takes effect. Without a
// queue there are no retransmissions.
void DtlsTransport::ScheduleTimer() {
  timeval timeout{};
  if (!queue_ || DTLSv1_get_timeout(ssl_, &timeout) != 1) return;
  const uint64_t generation = ++timer_generation_;
  const int64_t delay_us = static_cast<int64_t>(timeout.tv_sec) * 1000000 + timeout.tv_usec;
  queue_->PostDelayedTask(
      base::SourceLocation::Current(),
      SafeTask(safety_, base::BindOnce([](DtlsTransport* self, uint64_t g) { self->OnTimer(g); }, this, generation)),
      base::TimeDelta::FromMicroseconds(delay_us));
}

void DtlsTransport::OnTimer(uint64_t generation) {
  if (generation != timer_generation_ || state_ != DtlsTransportState::kConnecting) return;
  ERR_clear_error();
  // A negative result means OpenSSL has given up or hit an error. Otherwise any flight due again
  // is now in outgoing_, and the next timer uses OpenSSL's updated timeout.
  if (DTLSv1_handle_timeout(ssl_) < 0) {
    FlushOutgoing();
    Fail("DTLS handshake timed out: " + OpenSslErrors());
    return;
  }
  FlushOutgoing();
  ScheduleTimer();
}

void DtlsTransport::SetState(DtlsTransportState state) {
  if (state == state_) return;
  state_ = state;
  if (on_state_) on_state_(state);
}

void DtlsTransport::Fail(std::string reason) {
  ++timer_generation_;
  failure_reason_ = std::move(reason);
  LOG(ERROR) << "DTLS transport " << transport_name() << " failed: " << failure_reason_;
  // Has to be read before SetState, because writable() depends on state_ and would be false
  // afterwards, so the loss would go unreported.
  const bool was_writable = writable();
  SetState(DtlsTransportState::kFailed);
  if (was_writable) NotifyWritable(false);
}

// Hashes the peer's certificate with the algorithm named by the remote description and compares
// digests. The reason is stored here because the OpenSSL callback can pass back no more than yes
// or no; ContinueHandshake then reports it.
bool DtlsTransport::CheckPeerCertificate(X509* certificate) {
  if (!remote_fingerprint_ || remote_fingerprint_->digest.empty()) {
    failure_reason_ = "no remote fingerprint to check the peer certificate against";
    return false;
  }
  const std::optional<CertificateFingerprint> actual =
      RtcCertificate::FingerprintOf(certificate, remote_fingerprint_->algorithm);
  if (!actual || actual->digest != remote_fingerprint_->digest) {
    failure_reason_ = "the peer certificate does not match the remote fingerprint";
    return false;
  }
  return true;
}

std::optional<int32_t> DtlsTransport::GetTlsCipherSuite() const {
  if (!ssl_ || state_ != DtlsTransportState::kConnected) return std::nullopt;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  if (!cipher) return std::nullopt;
  return static_cast<int32_t>(SSL_CIPHER_get_protocol_id(cipher));
}

std::optional<uint16_t> DtlsTransport::GetTlsVersion() const {
  if (!ssl_ || state_ != DtlsTransportState::kConnected) return std::nullopt;
  return static_cast<uint16_t>(SSL_version(ssl_));
}

std::vector<uint8_t> DtlsTransport::GetPeerCertificateDer() const {
  std::vector<uint8_t> der;
  if (!ssl_ || state_ != DtlsTransportState::kConnected) return der;
  // This call takes a reference, which X509_free below gives back. The DER is made in two passes,
  // one for the length and one for the bytes; the second advances the pointer it gets, hence the
  // separate out variable.
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (!peer) return der;
  const int length = i2d_X509(peer, nullptr);
  if (length > 0) {
    der.resize(static_cast<size_t>(length));
    uint8_t* out = der.data();
    if (i2d_X509(peer, &out) != length) der.clear();
  }
  X509_free(peer);
  return der;
}

std::string DtlsTransport::GetTlsCipherName() const {
  if (!ssl_ || state_ != DtlsTransportState::kConnected) return {};
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  const char* name = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  return name ? name : "";
}

// Does not ask for kConnected, because ContinueHandshake needs the answer just before it enters
// that state.
std::optional<int32_t> DtlsTransport::GetSrtpSuite() const {
  if (!ssl_ || srtp_suites_.empty()) return std::nullopt;
  const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
  if (!profile) return std::nullopt;
  return static_cast<int32_t>(profile->id);
}

bool DtlsTransport::ExportKeyingMaterial(std::string_view label, uint8_t* out, size_t length) const {
  if (state_ != DtlsTransportState::kConnected) return false;
  return SSL_export_keying_material(ssl_, out, length, label.data(), label.size(), nullptr, 0, 0) == 1;
}

// Exports one block and cuts it into four parts. For a 16-byte key and a 14-byte salt the block
// has 60 bytes: client key at 0, server key at 16, client salt at 32, server salt at 46. A client
// sends with the client parts and receives with the server parts, and a server does the reverse,
// so each end's send key equals the other's receive key. On failure keys is left untouched.
bool DtlsTransport::GetSrtpKeys(DtlsSrtpKeys* keys) const {
  const std::optional<int32_t> suite = GetSrtpSuite();
  if (!suite) return false;
  const std::optional<SrtpKeyLengths> lengths = SrtpSuiteKeyLengths(*suite);
  if (!lengths) return false;
  SdesKeyBuffer material(2 * lengths->total());
  if (!ExportKeyingMaterial(kSrtpExporterLabel, material.data(), material.size())) return false;
  // client key, server key, client salt, server salt (RFC 5764 section 4.2)
  const uint8_t* client_key = material.data();
  const uint8_t* server_key = client_key + lengths->key;
  const uint8_t* client_salt = server_key + lengths->key;
  const uint8_t* server_salt = client_salt + lengths->salt;
  const bool client = role_ == DtlsRole::kClient;
  keys->suite = *suite;
  keys->send.Allocate(lengths->total());
  keys->receive.Allocate(lengths->total());
  std::memcpy(keys->send.data(), client ? client_key : server_key, lengths->key);
  std::memcpy(keys->send.data() + lengths->key, client ? client_salt : server_salt, lengths->salt);
  std::memcpy(keys->receive.data(), client ? server_key : client_key, lengths->key);
  std::memcpy(keys->receive.data() + lengths->key, client ? server_salt : client_salt, lengths->salt);
  return true;
}

bool DtlsTransport::writable() const {
  return state_ == DtlsTransportState::kConnected && packet_transport_->writable();
}

int DtlsTransport::SendPacket(std::span<const uint8_t> bytes) {
  if (state_ != DtlsTransportState::kConnected || bytes.empty()) return -1;
  // SRTP is protected already: it goes beside DTLS.
  if (LooksLikeRtpOrRtcpPacket(bytes)) return packet_transport_->SendPacket(bytes);
  return SendApplicationData(bytes);
}

// The record is produced into outgoing_ by SSL_write and leaves with the flush. The result counts
// payload bytes accepted by OpenSSL, not bytes sent by the lower transport.
int DtlsTransport::SendApplicationData(std::span<const uint8_t> bytes) {
  if (state_ != DtlsTransportState::kConnected || bytes.empty()) return -1;
  ERR_clear_error();
  const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
  FlushOutgoing();
  return n > 0 ? n : -1;
}

}  // namespace rtc
