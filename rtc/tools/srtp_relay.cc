// srtp_relay LISTEN HOST:PORT protect|unprotect SUITE KEY-PARAMS
//
// Relays the UDP datagrams that arrive on LISTEN (a port on 127.0.0.1, or ADDRESS:PORT) to
// HOST:PORT through an SDES SRTP transport: "protect" turns plain RTP and RTCP into SRTP and
// SRTCP, "unprotect" checks and strips the protection (packets that fail are dropped). SUITE is an
// SDES suite name and KEY-PARAMS its "inline:" key parameters. Prints "relaying on PORT" once
// listening; runs until SIGINT or SIGTERM, then prints its counts to standard error.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/logging.h"
#include "rtc/base/rtc_thread.h"
#include "rtc/transport/srtp_transport.h"
#include "rtc/transport/udp_packet_transport.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: srtp_relay LISTEN-PORT HOST:PORT protect|unprotect SUITE KEY-PARAMS\n");
  return 2;
}

struct Relay {
  std::unique_ptr<rtc::UdpPacketTransport> listen;
  std::unique_ptr<rtc::UdpPacketTransport> out;
  std::unique_ptr<rtc::SdesSrtpTransport> srtp;
  uint64_t relayed = 0;
  uint64_t failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Usage();
  const std::string listen_text = argv[1];
  const std::optional<rtc::SocketAddress> target = rtc::SocketAddress::Parse(argv[2]);
  const std::string mode = argv[3];
  if (!target || (mode != "protect" && mode != "unprotect")) return Usage();
  std::optional<rtc::SocketAddress> listen_address = rtc::SocketAddress::Parse(
      listen_text.find(':') == std::string::npos ? "127.0.0.1:" + listen_text : listen_text);
  if (!listen_address) return Usage();
  rtc::SdesCryptoRecord record;
  record.tag = 1;
  record.crypto_suite = argv[4];
  record.key_params = argv[5];
  // The key stays out of the process's argument list as far as this process can help it.
  std::memset(argv[5], 'x', std::strlen(argv[5]));

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::shared_ptr<rtc::RtcThread> network = rtc::RtcThread::Create("srtp-relay");
  if (!network) return 1;
  Relay relay;
  const bool protect = mode == "protect";
  const std::string failure = rtc::BlockingCall(*network, [&]() -> std::string {
    relay.listen = rtc::UdpPacketTransport::Create("listen", *listen_address);
    const std::string any = target->family() == AF_INET6 ? "[::]:0" : "0.0.0.0:0";
    relay.out = rtc::UdpPacketTransport::Create("out", *rtc::SocketAddress::Parse(any));
    if (!relay.listen || !relay.out) return "cannot open the relay's sockets";
    relay.out->SetRemoteAddress(*target);
    relay.srtp = std::make_unique<rtc::SdesSrtpTransport>("relay");
    rtc::RtcErrorRecord error = relay.srtp->SetSdesSendKeys(record);
    if (error.ok()) error = relay.srtp->SetSdesReceiveKeys(record);
    if (!error.ok()) return error.message();
    if (protect) {
      relay.srtp->SetRtpPacketTransport(relay.out.get());
      relay.srtp->SetRtcpMuxEnabled(true);
      relay.listen->SetPacketCallback([&relay](std::span<const uint8_t> bytes, int64_t) {
        const bool ok = rtc::LooksLikeRtcpPacket(bytes) ? relay.srtp->SendRtcpPacket(bytes)
                                                        : relay.srtp->SendRtpPacket(bytes);
        ++(ok ? relay.relayed : relay.failed);
      });
    } else {
      relay.srtp->SetRtpPacketTransport(relay.listen.get());
      relay.srtp->SetUnhandledPacketCallback([&relay](const rtc::RtpPacketReceived& packet) {
        ++(relay.out->SendPacket(packet.bytes()) >= 0 ? relay.relayed : relay.failed);
      });
      relay.srtp->SetRtcpPacketCallback([&relay](std::span<const uint8_t> bytes, int64_t) {
        ++(relay.out->SendPacket(bytes) >= 0 ? relay.relayed : relay.failed);
      });
    }
    return {};
  });
  if (!failure.empty()) {
    std::fprintf(stderr, "srtp_relay: %s\n", failure.c_str());
    rtc::BlockingCall(*network, [&] { relay = Relay(); });
    return 1;
  }
  std::printf("relaying on %u\n", static_cast<unsigned>(relay.listen->local_address().port()));
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  rtc::BlockingCall(*network, [&] {
    const uint64_t dropped = protect ? 0 : relay.srtp->unprotect_failures();
    std::fprintf(stderr, "srtp_relay: %llu relayed, %llu failed, %llu dropped\n",
                 static_cast<unsigned long long>(relay.relayed), static_cast<unsigned long long>(relay.failed),
                 static_cast<unsigned long long>(dropped));
    relay.srtp.reset();
    relay.listen.reset();
    relay.out.reset();
  });
  network->Stop();
  return 0;
}
