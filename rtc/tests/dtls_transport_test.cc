// DTLS over UDP on 127.0.0.1: keying material against OpenSSL's own s_server and s_client, the
// fingerprint check that refuses a peer, and two DTLS-SRTP transports of ours exchanging RTP for
// each suite, with what re-attaching their DTLS transports does.
#include "rtc/transport/dtls_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"
#include "rtc/transport/rtc_certificate.h"
#include "rtc/transport/srtp_suites.h"
#include "rtc/transport/srtp_transport.h"
#include "rtc/transport/udp_packet_transport.h"

namespace rtc {
namespace {

// An absolute path, so the tests use this program whatever PATH holds. The tests that need it are
// skipped when it is absent.
constexpr const char* kOpenSsl = "/usr/bin/openssl";
// For this suite DTLS-SRTP takes two 16-byte master keys and two 14-byte salts from the exporter:
// 2 * (16 + 14) = 60 bytes. The length and the label have to equal those in DtlsEnd::Open, or the
// two sides would derive different bytes.
constexpr const char* kExporterOptions =
    "-dtls1_2 -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60";

// Upper case matches the way OpenSSL prints the material, so the texts can be compared directly.
// Each byte gives two digits, and 60 bytes give 120.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02X", byte);
    text += pair;
  }
  return text;
}

// The hex after "Keying material: " in OpenSSL's output; empty when absent.
std::string KeyingMaterialIn(const std::string& output) {
  const std::string marker = "Keying material: ";
  const size_t at = output.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  // The end moves on while hex digits follow and stops at the first other character, such as the
  // line's end. The cast in the loop keeps isxdigit from getting a negative value, for which it is
  // undefined.
  size_t end = start;
  while (end < output.size() && std::isxdigit(static_cast<unsigned char>(output[end]))) ++end;
  return output.substr(start, end - start);
}

// A key and self-signed certificate of OpenSSL's making, with its SHA-256 fingerprint text.
struct OpenSslIdentity {
  // Both files lie in the caller's scratch directory, which therefore has to outlive the identity
  // for as long as OpenSSL reads them.
  explicit OpenSslIdentity(const ScratchDir& dir) : key(dir.File("key.pem")), certificate(dir.File("cert.pem")) {
    // The key is written without a passphrase (-nodes), so that s_server and s_client can load it
    // without asking for one.
    const std::string make = std::string(kOpenSsl) +
                             " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=peer -days 2"
                             " -keyout " + key + " -out " + certificate + " 2>/dev/null";
    // A constructor cannot use the ASSERT macros, which return. A failure is only recorded here,
    // and the tests stop on the size of the fingerprint.
    EXPECT_EQ(std::system(make.c_str()), 0);
    std::string output;
    base::GetAppOutput({kOpenSsl, "x509", "-noout", "-fingerprint", "-sha256", "-in", certificate}, &output);
    const size_t equals = output.find('=');
    // OpenSSL prints a label, an equals sign and then the digest. A SHA-256 digest is 32 pairs of
    // digits with 31 colons between them: 64 + 31 = 95 characters, and the line end after them is
    // left out.
    if (equals != std::string::npos) fingerprint = output.substr(equals + 1, 95);
  }
  std::string key, certificate, fingerprint;
};

// One end: a UDP socket, a certificate and a DTLS transport over them.
struct DtlsEnd {
  // Members are destroyed in reverse order, so the DTLS transport goes before the socket it points
  // to. Close keeps the same order.
  std::unique_ptr<UdpPacketTransport> udp;
  std::shared_ptr<RtcCertificate> certificate;
  std::unique_ptr<DtlsTransport> dtls;
  std::vector<uint8_t> material;  // taken when connected

  // To be run on the network thread. An ASSERT that fails in here leaves only this function, not
  // the test that called it.
  void Open(const char* name, RtcTaskQueue* queue, std::vector<int32_t> suites) {
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The real
    // port is read from local_address afterwards.
    udp = UdpPacketTransport::Create(name, *SocketAddress::Parse("127.0.0.1:0"));
    ASSERT_TRUE(udp);
    certificate = RtcCertificate::Generate();
    ASSERT_TRUE(certificate);
    dtls = std::make_unique<DtlsTransport>(name, udp.get(), certificate, queue);
    ASSERT_TRUE(dtls->SetSrtpSuites(suites));
    // The callback captures `this`, so the end must stay where it is after Open. The callback is
    // set before the role and the remote parameters, hence before the handshake can start, and the
    // connected state cannot be missed.
    dtls->SetStateCallback([this](DtlsTransportState state) {
      if (state != DtlsTransportState::kConnected) return;
      // 60 bytes, the same length the OpenSSL side is asked to export.
      material.resize(60);
      ASSERT_TRUE(dtls->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", material.data(), material.size()));
    });
  }
  // The tests call this inside network.Run, so that the transport ends on the thread it works on.
  void Close() {
    dtls.reset();
    udp.reset();
  }
};

TEST(DtlsTransportTest, KeyingMaterialMatchesOpenSslServer) {
  if (!HaveProgram(kOpenSsl)) GTEST_SKIP() << "openssl is not installed";
  ScratchDir dir("dtls");
  OpenSslIdentity server(dir);
  // Without a full fingerprint the handshakes below would fail for a reason that has nothing to do
  // with the transport.
  ASSERT_EQ(server.fingerprint.size(), 95u);
  const std::string log = dir.File("server.txt");
  // Its standard input is a pipe held open for its two connections (it stops at end of input):
  // ours with the right fingerprint, then one with a wrong one.
  int input[2] = {-1, -1};
  std::string failure;
  // The function is given a port and starts the server there. It is written so that it can be
  // called again for another port, and the log is where the server's output can be read.
  ChildOnPort server_child = LaunchOnFreeUdpPort(
      [&](uint16_t port) {
        // A pipe left from an earlier try is closed first, so that its write end does not leak.
        if (input[1] >= 0) ::close(input[1]);
        if (::pipe(input) != 0) return base::Process();
        // Truncating the log drops the output of an earlier try, so the material read at the end
        // belongs to the server that stayed up.
        const int output_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        base::LaunchOptions options;
        // The child reads from the pipe and writes both its output and its errors to the log.
        options.fds_to_remap = {{input[0], 0}, {output_fd, 1}, {output_fd, 2}};
        // `timeout` ends the server after 15 seconds, so a handshake that hangs cannot hang the
        // test.
        std::vector<std::string> argv = {"timeout", "15", kOpenSsl, "s_server"};
        for (const char* option : {"-dtls1_2", "-use_srtp", "SRTP_AES128_CM_SHA1_80", "-keymatexport",
                                   "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60", "-naccept", "2", "-cert"}) {
          argv.push_back(option);
        }
        argv.insert(argv.end(),
                    {server.certificate, "-key", server.key, "-accept", "127.0.0.1:" + std::to_string(port)});
        // After the launch the child has its own copies of the descriptors, and the parent closes
        // its copies. The write end stays open in the parent, as the server would stop at the end
        // of its input.
        base::Process process = output_fd >= 0 ? base::LaunchProcess(argv, options) : base::Process();
        ::close(input[0]);
        if (output_fd >= 0) ::close(output_fd);
        return process;
      },
      log, &failure);
  base::Process& openssl = server_child.process;
  ASSERT_TRUE(openssl.IsValid()) << failure;
  const uint16_t port = server_child.port;
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::string ours;
  int code = -1;
  // The helper program connects to the address, checks the given fingerprint and prints the keying
  // material it exports.
  ASSERT_TRUE(base::GetAppOutput({BRONTILE_DTLS_EXPORT, address, server.fingerprint}, &ours, &code));
  EXPECT_EQ(code, 0);
  {
    SCOPED_TRACE("a fingerprint of another certificate");
    std::string wrong = server.fingerprint;
    // The first hex digit is replaced by another valid one. The text still parses as a SHA-256
    // fingerprint, so the refusal has to come from the comparison with the certificate.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    std::string output;
    int wrong_code = 0;
    // Run through the shell so that the error stream, where the refusal may be printed, ends up in
    // `output` too.
    ASSERT_TRUE(base::GetAppOutput(
        {"/bin/sh", "-c", std::string(BRONTILE_DTLS_EXPORT) + " " + address + " " + wrong + " 2>&1"}, &output,
        &wrong_code));
    EXPECT_EQ(wrong_code, 1) << output;
    EXPECT_NE(output.find("does not match the remote fingerprint"), std::string::npos) << output;
    // A refused peer must not yield keys: the helper prints none.
    EXPECT_EQ(output.find("Keying material"), std::string::npos) << output;
  }
  ::close(input[1]);
  // With the write end closed the server sees the end of its input. The wait of 20 seconds is
  // longer than the server's own limit of 15, so a stuck server is still collected.
  int exit_code = 0;
  EXPECT_TRUE(openssl.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(20), &exit_code));
  // The first match in the log is taken, and the connection with the right fingerprint was made
  // first.
  const std::string theirs = KeyingMaterialIn(ReadText(log));
  ASSERT_EQ(theirs.size(), 120u) << ReadText(log);
  // Only the 120 digits are compared, which leaves out what the helper prints after them, such as
  // a line end.
  EXPECT_EQ(ours.substr(0, 120), theirs);
}

TEST(DtlsTransportTest, ServerKeyingMaterialMatchesOpenSslClient) {
  if (!HaveProgram(kOpenSsl)) GTEST_SKIP() << "openssl is not installed";
  ScratchDir dir("dtls");
  OpenSslIdentity client(dir);
  ASSERT_EQ(client.fingerprint.size(), 95u);
  NetworkThread network;
  DtlsEnd server;
  uint16_t port = 0;
  network.Run([&] {
    server.Open("server", network.thread(), {kSrtpAes128CmSha1_80});
    // The client picks its own port, which is not known here. The other tests set a remote
    // address; this one has the socket take it from the arriving packets.
    server.udp->set_learn_remote(true);
    ASSERT_TRUE(server.dtls->SetDtlsRole(DtlsRole::kServer));
    // OpenSSL's text with colons is turned into the raw digest that SetRemoteParameters takes.
    const std::optional<CertificateFingerprint> remote = CertificateFingerprint::FromRfc8122("sha-256", client.fingerprint);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(server.dtls->SetRemoteParameters("sha-256", remote->digest).ok());
    // The port is read on the network thread before the client is started with it.
    port = server.udp->local_address().port();
  });
  // At end of its input the client closes and exits.
  std::string output;
  int code = -1;
  // The shell is needed to split kExporterOptions into arguments, to give the client an empty
  // input and to merge its errors into the output.
  ASSERT_TRUE(base::GetAppOutput({"/bin/sh", "-c",
                                  "timeout 15 " + std::string(kOpenSsl) + " s_client " + kExporterOptions +
                                      " -connect 127.0.0.1:" + std::to_string(port) + " -cert " + client.certificate +
                                      " -key " + client.key + " < /dev/null 2>&1"},
                                 &output, &code));
  // The client may have exited by now, but the server's callback runs on its own thread, so the
  // material is waited for.
  ASSERT_TRUE(network.WaitFor([&] { return !server.material.empty(); })) << output;
  network.Run([&] {
    // The certificate and key were passed to the client because the server checks a fingerprint
    // too. Equal hex shows that both sides derived the same keys in the server role as well.
    EXPECT_EQ(Hex(server.material), KeyingMaterialIn(output)) << output;
    EXPECT_EQ(server.dtls->GetSrtpSuite(), kSrtpAes128CmSha1_80);
    server.Close();
  });
}

// Two ends of ours: the client's and the server's view of the remote fingerprint are each made
// wrong in turn; the end that checks refuses the handshake, and neither connects.
TEST(DtlsTransportTest, RefusesAPeerThatDoesNotMatchItsFingerprint) {
  NetworkThread network;
  for (bool wrong_at_client : {true, false}) {
    SCOPED_TRACE(wrong_at_client ? "the client checks" : "the server checks");
    DtlsEnd client, server;
    LogCapture log;
    network.Run([&] {
      client.Open("client", network.thread(), {kSrtpAes128CmSha1_80});
      server.Open("server", network.thread(), {kSrtpAes128CmSha1_80});
      // The remote addresses are set after both ends are open, since the ports are not known
      // before.
      client.udp->SetRemoteAddress(server.udp->local_address());
      server.udp->SetRemoteAddress(client.udp->local_address());
      // These are copies. One bit of byte 5 is flipped in the copy that the checking end will get,
      // and the length remains right, so the parameters are accepted and the mismatch shows only
      // in the handshake.
      std::vector<uint8_t> client_digest = client.certificate->Fingerprint()->digest;
      std::vector<uint8_t> server_digest = server.certificate->Fingerprint()->digest;
      (wrong_at_client ? server_digest : client_digest)[5] ^= 0x40;
      // The role comes before the remote parameters. Once these are accepted the transport starts
      // connecting and refuses another role, as RemoteParameterErrors shows.
      ASSERT_TRUE(server.dtls->SetDtlsRole(DtlsRole::kServer));
      ASSERT_TRUE(server.dtls->SetRemoteParameters("sha-256", client_digest).ok());
      ASSERT_TRUE(client.dtls->SetDtlsRole(DtlsRole::kClient));
      ASSERT_TRUE(client.dtls->SetRemoteParameters("sha-256", server_digest).ok());
    });
    // With a wrong server digest the client is the one to notice, with a wrong client digest the
    // server.
    DtlsEnd& checker = wrong_at_client ? client : server;
    ASSERT_TRUE(network.WaitFor([&] { return checker.dtls->state() == DtlsTransportState::kFailed; }));
    network.Run([&] {
      EXPECT_EQ(checker.dtls->failure_reason(), "the peer certificate does not match the remote fingerprint");
      EXPECT_NE(client.dtls->state(), DtlsTransportState::kConnected);
      // The material is taken in the callback for the connected state, so an empty vector also
      // shows that the state was never passed through.
      EXPECT_TRUE(checker.material.empty());
      // A failed transport sends nothing and reports -1.
      EXPECT_EQ(checker.dtls->SendPacket(MakeRtpPacket(96, 1, 1, 10)), -1);
      client.Close();
      server.Close();
    });
  }
}

// Drops the first `drop` packets sent through it, then passes everything: a lossy path over a
// real socket.
class DroppingPacketTransport final : public PacketTransport {
 public:
  // Takes over the packet callback of the transport below and passes arrivals up unchanged. Only
  // packets going out are dropped, so loss both ways needs one of these at each end.
  DroppingPacketTransport(PacketTransport* under, int drop) : PacketTransport("dropping"), under_(under), drop_(drop) {
    under_->SetPacketCallback([this](std::span<const uint8_t> bytes, int64_t at) { NotifyPacket(bytes, at); });
  }
  // The callback below captures `this`, so it is cleared before this object goes. The transport
  // below must still exist at that point.
  ~DroppingPacketTransport() override { under_->SetPacketCallback({}); }
  bool writable() const override { return under_->writable(); }
  int SendPacket(std::span<const uint8_t> bytes) override {
    if (dropped_ < drop_) {
      ++dropped_;
      // The full size is reported as if the packet had left. The sender therefore sees no error,
      // as with a real loss, and has only its timer to recover with.
      return static_cast<int>(bytes.size());
    }
    return under_->SendPacket(bytes);
  }
  int dropped() const { return dropped_; }

 private:
  // Not owned. It has to outlive this object.
  PacketTransport* under_;
  int drop_;
  int dropped_ = 0;
};

// The client's first flight and the server's answer to its repeat are lost: the handshake still
// completes on the retransmission timers, and application data then travels both ways.
TEST(DtlsTransportTest, RetransmitsLostFlightsAndCarriesData) {
  NetworkThread network;
  struct End {
    // The order of the members is the order of the layers. Each points to the one before it, so
    // destruction in reverse takes the DTLS transport down first.
    std::unique_ptr<UdpPacketTransport> udp;
    std::unique_ptr<DroppingPacketTransport> lossy;
    std::unique_ptr<DtlsTransport> dtls;
    std::vector<std::string> received;
  } client, server;
  network.Run([&] {
    for (End* end : {&client, &server}) {
      end->udp = UdpPacketTransport::Create("udp", *SocketAddress::Parse("127.0.0.1:0"));
      ASSERT_TRUE(end->udp);
    }
    client.udp->SetRemoteAddress(server.udp->local_address());
    server.udp->SetRemoteAddress(client.udp->local_address());
    // With a limit of 1 the first packet from each side is swallowed: the client's first, then the
    // server's first reply to the repeat that got through.
    client.lossy = std::make_unique<DroppingPacketTransport>(client.udp.get(), 1);
    server.lossy = std::make_unique<DroppingPacketTransport>(server.udp.get(), 1);
    std::shared_ptr<RtcCertificate> client_certificate = RtcCertificate::Generate();
    std::shared_ptr<RtcCertificate> server_certificate = RtcCertificate::Generate();
    client.dtls = std::make_unique<DtlsTransport>("client", client.lossy.get(), client_certificate, network.thread());
    server.dtls = std::make_unique<DtlsTransport>("server", server.lossy.get(), server_certificate, network.thread());
    for (End* end : {&client, &server}) {
      // The callback keeps a pointer to the local End, which outlives the transport that holds the
      // callback.
      end->dtls->SetPacketCallback([end](std::span<const uint8_t> bytes, int64_t) {
        end->received.emplace_back(bytes.begin(), bytes.end());
      });
    }
    ASSERT_TRUE(server.dtls->SetDtlsRole(DtlsRole::kServer));
    ASSERT_TRUE(server.dtls->SetRemoteParameters("sha-256", client_certificate->Fingerprint()->digest).ok());
    ASSERT_TRUE(client.dtls->SetDtlsRole(DtlsRole::kClient));
    ASSERT_TRUE(client.dtls->SetRemoteParameters("sha-256", server_certificate->Fingerprint()->digest).ok());
  });
  // Either end can connect before the other, so both states are waited for before data is sent.
  ASSERT_TRUE(network.WaitFor([&] {
    return client.dtls->state() == DtlsTransportState::kConnected && server.dtls->state() == DtlsTransportState::kConnected;
  }));
  network.Run([&] {
    // A count of one at each end shows that the losses happened, and that the handshake did not
    // succeed simply because nothing was lost.
    EXPECT_EQ(client.lossy->dropped(), 1);
    EXPECT_EQ(server.lossy->dropped(), 1);
    EXPECT_FALSE(client.dtls->GetSrtpSuite());  // no DTLS-SRTP was asked for
    const std::string hello = "hello over DTLS";
    EXPECT_EQ(client.dtls->SendPacket(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hello.data()), hello.size())),
              static_cast<int>(hello.size()));
    // The length 4 leaves out the terminating zero, and SendPacket returns the number of bytes it
    // took.
    EXPECT_EQ(server.dtls->SendPacket(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("back"), 4)), 4);
  });
  ASSERT_TRUE(network.WaitFor([&] { return !client.received.empty() && !server.received.empty(); }));
  network.Run([&] {
    EXPECT_EQ(server.received[0], "hello over DTLS");
    EXPECT_EQ(client.received[0], "back");
    // The client going away closes the server's end with close_notify.
    client.dtls.reset();
  });
  ASSERT_TRUE(network.WaitFor([&] { return server.dtls->state() == DtlsTransportState::kClosed; }));
  network.Run([&] {
    // The client's DTLS transport is already gone, and resetting an empty pointer does nothing.
    // The rest is taken down from the top layer to the socket.
    for (End* end : {&client, &server}) {
      end->dtls.reset();
      end->lossy.reset();
      end->udp.reset();
    }
  });
}

TEST(DtlsTransportTest, RemoteParameterErrors) {
  NetworkThread network;
  network.Run([&] {
    DtlsEnd end;
    end.Open("end", network.thread(), {kSrtpAes128CmSha1_80});
    ASSERT_TRUE(end.dtls->SetDtlsRole(DtlsRole::kServer));
    // 32 bytes, the length of a SHA-256 digest.
    const std::vector<uint8_t> digest(32, 7);
    // A missing fingerprint never lets a handshake start.
    EXPECT_EQ(end.dtls->SetRemoteParameters("sha-256", {}).type(), RtcErrorType::kBadArgument);
    EXPECT_EQ(end.dtls->SetRemoteParameters("sha-999", digest).type(), RtcErrorType::kBadArgument);
    // 16 bytes is the right length for MD2, so the refusal is about the algorithm and not the
    // size.
    EXPECT_EQ(end.dtls->SetRemoteParameters("md2", std::vector<uint8_t>(16, 1)).type(), RtcErrorType::kBadArgument);
    // The opposite case: the algorithm is accepted elsewhere, but 20 bytes is too short for
    // SHA-256.
    EXPECT_EQ(end.dtls->SetRemoteParameters("sha-256", std::vector<uint8_t>(20, 7)).type(),
              RtcErrorType::kBadArgument);
    // The refused calls left no trace, so valid parameters can still be set.
    EXPECT_EQ(end.dtls->state(), DtlsTransportState::kNew);
    EXPECT_TRUE(end.dtls->SetRemoteParameters("sha-256", digest).ok());
    EXPECT_EQ(end.dtls->state(), DtlsTransportState::kConnecting);
    // Repeating the same parameters is harmless while connecting. A different digest is refused,
    // because the handshake already runs against the first one.
    EXPECT_TRUE(end.dtls->SetRemoteParameters("sha-256", digest).ok());
    EXPECT_EQ(end.dtls->SetRemoteParameters("sha-256", std::vector<uint8_t>(32, 8)).type(),
              RtcErrorType::kOperationNotSupported);
    // The role is fixed once the handshake has started.
    EXPECT_FALSE(end.dtls->SetDtlsRole(DtlsRole::kClient));
    end.Close();
  });
}

// A connected pair of DTLS-SRTP transports on 127.0.0.1.
struct DtlsSrtpPair {
  // The SRTP transports point to the DTLS transports of the ends and to the sinks. Close has to
  // run on the network thread before the pair is destroyed, since the sinks are declared last and
  // would go first.
  DtlsEnd client, server;
  std::unique_ptr<DtlsSrtpMediaTransport> client_srtp, server_srtp;
  CollectingSink at_client, at_server;

  void Open(RtcTaskQueue* queue, int32_t suite, bool active_reset) {
    client.Open("client", queue, {suite});
    server.Open("server", queue, {suite});
    client.udp->SetRemoteAddress(server.udp->local_address());
    server.udp->SetRemoteAddress(client.udp->local_address());
    client_srtp = std::make_unique<DtlsSrtpMediaTransport>("audio", active_reset);
    server_srtp = std::make_unique<DtlsSrtpMediaTransport>("audio", active_reset);
    // RTP and RTCP share one transport here, so the RTCP argument of AttachDtlsTransports is null.
    client_srtp->SetRtcpMuxEnabled(true);
    server_srtp->SetRtcpMuxEnabled(true);
    // Attached before the handshake starts, so the SRTP sessions can be set up as soon as DTLS
    // connects.
    client_srtp->AttachDtlsTransports(client.dtls.get(), nullptr);
    server_srtp->AttachDtlsTransports(server.dtls.get(), nullptr);
    RtpDemuxerCriteria criteria;
    // The sinks take payload type 111, which is why the packets of the SRTP tests carry it.
    criteria.payload_types.insert(111);
    ASSERT_TRUE(client_srtp->RegisterRtpDemuxerSink(criteria, &at_client));
    ASSERT_TRUE(server_srtp->RegisterRtpDemuxerSink(criteria, &at_server));
    // Both server calls come first, so the server is already waiting when the client begins its
    // handshake.
    ASSERT_TRUE(server.dtls->SetDtlsRole(DtlsRole::kServer));
    ASSERT_TRUE(server.dtls->SetRemoteParameters("sha-256", client.certificate->Fingerprint()->digest).ok());
    ASSERT_TRUE(client.dtls->SetDtlsRole(DtlsRole::kClient));
    ASSERT_TRUE(client.dtls->SetRemoteParameters("sha-256", server.certificate->Fingerprint()->digest).ok());
  }
  // The two ends connect at different moments. Sending when only one is active could lose the
  // packet.
  bool Active() const { return client_srtp->IsSrtpActive() && server_srtp->IsSrtpActive(); }
  // The SRTP transports go first, since they hold plain pointers to the DTLS transports that the
  // ends own.
  void Close() {
    client_srtp.reset();
    server_srtp.reset();
    client.Close();
    server.Close();
  }
};

TEST(DtlsSrtpMediaTransportTest, ExchangesRtpForEachSuite) {
  NetworkThread network;
  // Each suite is the only one offered by both ends, so the one negotiated has to be the one under
  // test.
  for (int32_t suite : {kSrtpAes128CmSha1_80, kSrtpAes128CmSha1_32, kSrtpAeadAes128Gcm, kSrtpAeadAes256Gcm}) {
    SCOPED_TRACE(SrtpSuiteName(suite));
    DtlsSrtpPair pair;
    int dtls_state_calls = 0;
    network.Run([&] {
      pair.Open(network.thread(), suite, false);
      pair.client_srtp->SetDtlsStateCallback([&] { ++dtls_state_calls; });
      // Nothing leaves before the keys are there.
      EXPECT_FALSE(pair.client_srtp->SendRtpPacket(MakeRtpPacket(111, 1, 0xabc, 100)));
    });
    ASSERT_TRUE(network.WaitFor([&] { return pair.Active(); }));
    // The packets differ in sequence number, SSRC and size, so one delivered to the wrong side
    // would not compare equal.
    const std::vector<uint8_t> up = MakeRtpPacket(111, 7, 0x1111, 160), down = MakeRtpPacket(111, 9, 0x2222, 1000);
    network.Run([&] {
      EXPECT_EQ(pair.client.dtls->GetSrtpSuite(), suite);
      EXPECT_TRUE(pair.client_srtp->IsReadyToSend());
      EXPECT_GE(dtls_state_calls, 1);
      EXPECT_TRUE(pair.client_srtp->SendRtpPacket(up));
      EXPECT_TRUE(pair.server_srtp->SendRtpPacket(down));
    });
    ASSERT_TRUE(network.WaitFor([&] { return !pair.at_client.packets.empty() && !pair.at_server.packets.empty(); }));
    network.Run([&] {
      // Equality with the packet as it was before protection shows that the two ends hold matching
      // keys for each direction.
      EXPECT_EQ(pair.at_server.packets[0], up);
      EXPECT_EQ(pair.at_client.packets[0], down);
      EXPECT_EQ(pair.client_srtp->unprotect_failures() + pair.server_srtp->unprotect_failures(), 0u);
      pair.Close();
    });
  }
}

// While SRTP is active, attaching the same RTP DTLS transport again resets the sessions only with
// the active-reset flag; another RTP transport always does.
TEST(DtlsSrtpMediaTransportTest, ReattachResetsOnlyWhenAsked) {
  NetworkThread network;
  for (bool active_reset : {false, true}) {
    SCOPED_TRACE(active_reset ? "active reset" : "no active reset");
    DtlsSrtpPair pair;
    network.Run([&] { pair.Open(network.thread(), kSrtpAes128CmSha1_80, active_reset); });
    ASSERT_TRUE(network.WaitFor([&] { return pair.Active(); }));
    network.Run([&] {
      {
        // Each capture lives in its own block, so the reset looked for in the second block cannot
        // be a line left from the first.
        LogCapture log;
        pair.client_srtp->AttachDtlsTransports(pair.client.dtls.get(), nullptr);
        EXPECT_EQ(log.Holds("SRTP parameters of audio reset"), active_reset) << log.Text();
      }
      // Made again from the connected transport at once.
      EXPECT_TRUE(pair.client_srtp->IsSrtpActive());
      {
        LogCapture log;
        // Going to no transport counts as a change of the RTP transport, so the sessions are
        // dropped whichever flag is set.
        pair.client_srtp->AttachDtlsTransports(nullptr, nullptr);
        EXPECT_TRUE(log.Holds("SRTP parameters of audio reset")) << log.Text();
        EXPECT_TRUE(log.Holds("Setting the RTP DTLS transport of null to null")) << log.Text();
        EXPECT_FALSE(pair.client_srtp->IsSrtpActive());
        EXPECT_FALSE(pair.client_srtp->IsReadyToSend());
      }
      // The DTLS transport stayed connected all along, so the sessions are made again from it
      // without a new handshake.
      pair.client_srtp->AttachDtlsTransports(pair.client.dtls.get(), nullptr);
      EXPECT_TRUE(pair.client_srtp->IsSrtpActive());
      // The server's sessions were never reset. The packet arriving there shows that the client
      // derived the same keys a second time.
      EXPECT_TRUE(pair.client_srtp->SendRtpPacket(MakeRtpPacket(111, 3, 5, 50)));
    });
    ASSERT_TRUE(network.WaitFor([&] { return !pair.at_server.packets.empty(); }));
    network.Run([&] { pair.Close(); });
  }
}

// Callers never swap the RTCP transport of an active SRTP transport: doing so ends the process.
TEST(DtlsSrtpMediaTransportDeathTest, ReplacingTheRtcpTransportOfActiveSrtpStops) {
  // The "threadsafe" style starts the test program anew for the child instead of continuing after
  // a fork, which matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the pair never connects, the child exits with status 0 and without the message.
  // EXPECT_DEATH then fails, so a connection that did not come up cannot pass for the expected
  // stop. The pair was opened with a null RTCP transport, so passing the server's DTLS transport
  // as RTCP is the forbidden change.
  EXPECT_DEATH(
      {
        NetworkThread network;
        DtlsSrtpPair pair;
        network.Run([&] { pair.Open(network.thread(), kSrtpAes128CmSha1_80, false); });
        if (!network.WaitFor([&] { return pair.Active(); })) std::_Exit(0);
        network.Run([&] { pair.client_srtp->AttachDtlsTransports(pair.client.dtls.get(), pair.server.dtls.get()); });
      },
      "The RTCP DTLS transport of an active SRTP transport cannot change");
}

TEST(DtlsSrtpMediaTransportTest, AttachingNothingLogsNull) {
  NetworkThread network;
  network.Run([&] {
    DtlsSrtpMediaTransport transport("video");
    LogCapture log;
    transport.AttachDtlsTransports(nullptr, nullptr);
    EXPECT_TRUE(log.Holds("Setting the RTP DTLS transport of null to null")) << log.Text();
    // Only the RTP line is logged. An RTCP transport that was null and stays null is not
    // mentioned.
    EXPECT_FALSE(log.Holds("RTCP")) << log.Text();
    EXPECT_FALSE(transport.IsSrtpActive());
    EXPECT_EQ(transport.rtp_packet_transport(), nullptr);
  });
}

}  // namespace
}  // namespace rtc
