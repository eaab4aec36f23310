// Protecting and unprotecting 1200-byte RTP packets through two SDES SRTP transports (one sends
// through an in-memory packet transport, the other unprotects, parses and hands the packet to its
// sink), against libsrtp2's srtp_protect and srtp_unprotect alone on the same packets: the floor,
// since the transports have to run those two calls.
#include <srtp2/srtp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "rtc/transport/packet_transport.h"
#include "rtc/transport/sdes_negotiator.h"
#include "rtc/transport/srtp_session.h"
#include "rtc/transport/srtp_suites.h"
#include "rtc/transport/srtp_transport.h"

namespace {

// Counts the whole packet: a 12-byte fixed RTP header and 1188 bytes of payload.
constexpr size_t kPacketBytes = 1200;

// Fills byte i with i * 5 + 1 modulo 256, giving 1, 6, 11 and so on. Calls with equal lengths
// return equal keys, so both ends can be keyed from separate calls.
std::vector<uint8_t> Key(size_t length) {
  std::vector<uint8_t> key(length);
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(i * 5 + 1);
  return key;
}

// 0x80 is RTP version 2 with no padding, extension or CSRC, which keeps the header at 12 bytes.
// Byte 1 is payload type 96 with the marker clear, and the SSRC is 0x12340000. Bytes 2 to 7 stay
// zero until SetSequence writes them.
std::vector<uint8_t> Packet() {
  std::vector<uint8_t> packet(kPacketBytes);
  packet[0] = 0x80;
  packet[1] = 96;
  packet[8] = 0x12;
  packet[9] = 0x34;
  for (size_t i = 12; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
  return packet;
}

// Writes the low 16 bits of n and a 32-bit timestamp, both in network order. For n = 258 the
// sequence bytes are 1 and 2, and the timestamp 247680 goes out as 00 03 C7 80. At n = 65536 the
// sequence wraps to 0, which SRTP follows with its rollover counter as long as packets arrive in
// order.
void SetSequence(std::vector<uint8_t>& packet, uint32_t n) {
  packet[2] = static_cast<uint8_t>(n >> 8);
  packet[3] = static_cast<uint8_t>(n);
  const uint32_t timestamp = n * 960;
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
}

// Hands what is sent straight to the other end's receiver.
class MemoryPacketTransport : public rtc::PacketTransport {
 public:
  MemoryPacketTransport() : PacketTransport("memory") {}
  void Connect(MemoryPacketTransport* peer) { peer_ = peer; }
  bool writable() const override { return true; }
  // Notifies the peer from within the send, so the receiving side's work falls inside the timed
  // loop and the sink's total can be read as soon as the loop ends.
  int SendPacket(std::span<const uint8_t> bytes) override {
    peer_->NotifyPacket(bytes, 0);
    return static_cast<int>(bytes.size());
  }

 private:
  // Not owned. Connect must set it before the first SendPacket, which dereferences it unchecked.
  MemoryPacketTransport* peer_ = nullptr;
};

class CountingSink : public rtc::RtpPacketSink {
 public:
  void OnRtpPacket(const rtc::RtpPacketReceived& packet) override { bytes += packet.payload().size(); }
  size_t bytes = 0;
};

void BM_SdesSrtpTransportProtectUnprotect(benchmark::State& state) {
  base::SetMinLogLevel(base::LOG_ERROR);
  const int32_t suite = static_cast<int32_t>(state.range(0));
  rtc::SdesCryptoRecord record;
  record.tag = 1;
  record.crypto_suite = std::string(rtc::SrtpSuiteName(suite));
  record.key_params = rtc::EncodeInlineKey(Key(rtc::SrtpSuiteKeyLengths(suite)->total()));
  MemoryPacketTransport wire_a, wire_b;
  wire_a.Connect(&wire_b);
  wire_b.Connect(&wire_a);
  rtc::SdesSrtpTransport sender("a"), receiver("b");
  // Both ends take the same record for both directions, so what one protects the other can
  // unprotect.
  for (rtc::SdesSrtpTransport* transport : {&sender, &receiver}) {
    if (!transport->SetSdesSendKeys(record).ok() || !transport->SetSdesReceiveKeys(record).ok()) {
      state.SkipWithError("keys refused");
      return;
    }
  }
  sender.SetRtpPacketTransport(&wire_a);
  receiver.SetRtpPacketTransport(&wire_b);
  CountingSink sink;
  rtc::RtpDemuxerCriteria criteria;
  // Has to match byte 1 of Packet(), or the demuxer has no sink for the packets.
  criteria.payload_types.insert(96);
  receiver.RegisterRtpDemuxerSink(criteria, &sink);
  std::vector<uint8_t> packet = Packet();
  uint32_t sequence = 0;
  for (auto _ : state) {
    // Each packet needs a new sequence number, since SRTP's replay check refuses an index it has
    // already accepted.
    SetSequence(packet, ++sequence);
    if (!sender.SendRtpPacket(packet)) state.SkipWithError("protect failed");
  }
  // Every packet should add 1188 payload bytes, so 1000 iterations make 1,188,000. This catches
  // losses on the receiving side, which the result of the send need not show.
  if (sink.bytes != static_cast<size_t>(state.iterations()) * (kPacketBytes - 12)) {
    state.SkipWithError("packets were lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketBytes);
  state.SetLabel(std::string(rtc::SrtpSuiteName(suite)));
}
BENCHMARK(BM_SdesSrtpTransportProtectUnprotect)->Arg(rtc::kSrtpAes128CmSha1_80)->Arg(rtc::kSrtpAeadAes128Gcm);

void BM_LibSrtpProtectUnprotectBaseline(benchmark::State& state) {
  const int32_t suite = static_cast<int32_t>(state.range(0));
  // A session made the way the transport makes one (srtp_init included), then libsrtp alone.
  rtc::SrtpSession warm;
  // Must come before srtp_create, which needs the library initialised.
  warm.SetSend(suite, Key(rtc::SrtpSuiteKeyLengths(suite)->total()), {});
  std::vector<uint8_t> key = Key(rtc::SrtpSuiteKeyLengths(suite)->total());
  // Zeroing leaves each policy's next pointer null, which ends the list srtp_create walks.
  srtp_policy_t send_policy{}, receive_policy{};
  for (srtp_policy_t* policy : {&send_policy, &receive_policy}) {
    if (suite == rtc::kSrtpAes128CmSha1_80) {
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
    } else {
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy->rtcp);
    }
    policy->key = key.data();
    policy->window_size = 1024;
    policy->allow_repeat_tx = 1;
  }
  // The wildcards match whatever SSRC the packets carry. Each fixes a direction, hence one session
  // for sending and another for receiving.
  send_policy.ssrc.type = ssrc_any_outbound;
  receive_policy.ssrc.type = ssrc_any_inbound;
  srtp_t sender = nullptr, receiver = nullptr;
  if (srtp_create(&sender, &send_policy) != srtp_err_status_ok ||
      srtp_create(&receiver, &receive_policy) != srtp_err_status_ok) {
    state.SkipWithError("libsrtp refused the sessions");
    return;
  }
  std::vector<uint8_t> packet = Packet();
  // srtp_protect works in place and appends its tag, so the buffer needs room beyond the packet.
  std::vector<uint8_t> buffer(kPacketBytes + SRTP_MAX_TRAILER_LEN);
  uint32_t sequence = 0;
  for (auto _ : state) {
    SetSequence(packet, ++sequence);
    std::memcpy(buffer.data(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    // length is read and rewritten by both calls: with the 80-bit SHA-1 tag it goes from 1200 to
    // 1210 and back, with the 16-byte GCM tag to 1216 and back.
    if (srtp_protect(sender, buffer.data(), &length) != srtp_err_status_ok ||
        srtp_unprotect(receiver, buffer.data(), &length) != srtp_err_status_ok) {
      state.SkipWithError("libsrtp failed");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  srtp_dealloc(sender);
  srtp_dealloc(receiver);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketBytes);
  state.SetLabel(std::string(rtc::SrtpSuiteName(suite)));
}
BENCHMARK(BM_LibSrtpProtectUnprotectBaseline)->Arg(rtc::kSrtpAes128CmSha1_80)->Arg(rtc::kSrtpAeadAes128Gcm);

}  // namespace
