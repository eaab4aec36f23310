// dtls_export HOST:PORT SHA-256-FINGERPRINT
//
// Connects to HOST:PORT as a DTLS 1.2 client offering SRTP_AES128_CM_SHA1_80, checks the server's
// certificate against the fingerprint (colon-separated hex pairs), and prints the 60 bytes of
// RFC 5764 keying material in hex. Exits 1 when the handshake fails or takes over 10 seconds.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "rtc/base/rtc_thread.h"
#include "rtc/transport/dtls_transport.h"
#include "rtc/transport/srtp_suites.h"
#include "rtc/transport/udp_packet_transport.h"

// Runs one DTLS handshake over UDP on a dedicated network thread while the main thread polls for
// its outcome. Both transports are created, queried and destroyed inside blocking calls to that
// thread, and strings carry the results back: an empty setup string means success, and a later
// result that starts with '!' is an error message. Bad arguments exit with 2, while failures after
// they have parsed exit with 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dtls_export HOST:PORT SHA-256-FINGERPRINT\n");
    return 2;
  }
  const std::optional<rtc::SocketAddress> server = rtc::SocketAddress::Parse(argv[1]);
  const std::optional<rtc::CertificateFingerprint> fingerprint =
      rtc::CertificateFingerprint::FromRfc8122("sha-256", argv[2]);
  if (!server || !fingerprint) {
    std::fprintf(stderr, "dtls_export: want HOST:PORT and a SHA-256 fingerprint\n");
    return 2;
  }
  std::shared_ptr<rtc::RtcThread> network = rtc::RtcThread::Create("dtls-export");
  if (!network) return 1;
  std::unique_ptr<rtc::UdpPacketTransport> udp;
  std::unique_ptr<rtc::DtlsTransport> dtls;
  const std::string failure = rtc::BlockingCall(*network, [&]() -> std::string {
    // The wildcard address follows the server's address family, since an IPv4 socket cannot send
    // to an IPv6 peer; port 0 lets the system pick a free port.
    udp = rtc::UdpPacketTransport::Create(
        "dtls-export", *rtc::SocketAddress::Parse(server->family() == AF_INET6 ? "[::]:0" : "0.0.0.0:0"));
    if (!udp) return "cannot open a UDP socket";
    udp->SetRemoteAddress(*server);
    std::shared_ptr<rtc::RtcCertificate> certificate = rtc::RtcCertificate::Generate();
    if (!certificate) return "cannot make a certificate";
    dtls = std::make_unique<rtc::DtlsTransport>("dtls-export", udp.get(), certificate, network.get());
    dtls->SetSrtpSuites({rtc::kSrtpAes128CmSha1_80});
    dtls->SetDtlsRole(rtc::DtlsRole::kClient);
    const rtc::RtcErrorRecord error = dtls->SetRemoteParameters("sha-256", fingerprint->digest);
    return error.ok() ? std::string() : error.message();
  });
  int code = 1;
  if (failure.empty()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    rtc::DtlsTransportState state = rtc::DtlsTransportState::kConnecting;
    while (std::chrono::steady_clock::now() < deadline) {
      state = rtc::BlockingCall(*network, [&] { return dtls->state(); });
      // Leaving on the first settled state reports a failed handshake at once instead of at the
      // deadline.
      if (state != rtc::DtlsTransportState::kNew && state != rtc::DtlsTransportState::kConnecting) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string result = rtc::BlockingCall(*network, [&]() -> std::string {
      if (dtls->state() != rtc::DtlsTransportState::kConnected) {
        return "!" + (dtls->failure_reason().empty() ? std::string("the handshake timed out") : dtls->failure_reason());
      }
      // Two 16-byte keys and two 14-byte salts, one of each per direction: 32 + 28 = 60.
      uint8_t material[60];
      if (!dtls->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", material, sizeof(material))) return "!export failed";
      std::string hex;
      for (uint8_t byte : material) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02X", byte);
        hex += pair;
      }
      return hex;
    });
    // Hex digits never include '!', so the marker cannot be mistaken for keying material.
    if (!result.empty() && result[0] == '!') {
      std::fprintf(stderr, "dtls_export: %s\n", result.c_str() + 1);
    } else {
      std::printf("%s\n", result.c_str());
      code = 0;
    }
  } else {
    std::fprintf(stderr, "dtls_export: %s\n", failure.c_str());
  }
  // This also runs after a failed setup, when either pointer may be null. The DTLS transport holds
  // a raw pointer to the UDP one, so it goes first, and both go before the thread stops.
  rtc::BlockingCall(*network, [&] {
    dtls.reset();
    udp.reset();
  });
  network->Stop();
  return code;
}
