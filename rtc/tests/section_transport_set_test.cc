// One section's transport set taking local and remote parameters: ICE credentials, DTLS
// fingerprints and roles, SDES keys, RTCP multiplexing and remote candidates, over real ICE
// sockets on 127.0.0.1.
#include "rtc/transport/section_transport_set.h"
#include "rtc/transport/sctp_transport.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"
#include "rtc/transport/srtp_suites.h"

namespace rtc {
namespace {

// 23 characters, just over the minimum of 22, so it passes the ICE check wherever a test is about
// something else.
constexpr const char* kPwd = "a+fine+password/of/23ch";

// Makes the transport part of a description. Passing a null certificate gives one without a
// fingerprint, which is how these tests express a side that does not offer DTLS. Nothing is
// validated here, so a test can pass a ufrag or password that is meant to be refused.
TransportDescription Transport(std::string ufrag, std::string pwd, const RtcCertificate* fingerprint_of,
                               ConnectionRole role = ConnectionRole::kActpass) {
  TransportDescription description;
  description.ice_ufrag = std::move(ufrag);
  description.ice_pwd = std::move(pwd);
  description.connection_role = role;
  if (fingerprint_of) description.identity_fingerprint = std::make_unique<CertificateFingerprint>(*fingerprint_of->Fingerprint());
  return description;
}

// Wraps a transport description with the section's RTCP multiplexing flag and SDES keys.
// Multiplexing is on unless a test turns it off.
SectionTransportParams Params(TransportDescription description, bool rtcp_mux = true,
                              std::vector<SdesCryptoRecord> cryptos = {}) {
  SectionTransportParams params;
  params.rtcp_mux_enabled = rtcp_mux;
  params.cryptos = std::move(cryptos);
  params.description = std::move(description);
  return params;
}

// A set as the controller makes it: ICE and DTLS transports (with the RTCP pair when asked) and
// a DTLS-SRTP or SDES RTP transport.
struct SetFixture {
  // Shared by the DTLS transports and the set, so a fingerprint taken from it in a local
  // description passes the set's own check.
  std::shared_ptr<RtcCertificate> certificate = RtcCertificate::Generate();
  std::unique_ptr<SectionTransportSet> set;
  // Counts how often the set reports that RTCP multiplexing came on; the callback given to the set
  // below raises it.
  int mux_activations = 0;

  // Has to be called on the network thread, since the transports are tied to its queue. The set
  // must be destroyed there too: most tests get that by declaring the fixture inside the run, the
  // others reset the set by hand.
  void Make(RtcTaskQueue* queue, bool sdes, bool rtcp) {
    // Port 0 lets the system pick a free port, so the ICE transports of several sets in one test
    // do not collide.
    auto local = *SocketAddress::Parse("127.0.0.1:0");
    std::shared_ptr<IceTransport> ice = IceTransport::Create("0", 1, local, queue);
    // The cast gives both branches one type; without RTCP this is an empty pointer, and the raw
    // pointers taken from it below are null.
    std::shared_ptr<IceTransport> rtcp_ice = rtcp ? std::shared_ptr<IceTransport>(IceTransport::Create("0", 2, local, queue)) : nullptr;
    // The DTLS transport gets a plain pointer to the ICE transport, so the shared pointer has to
    // live on in the set.
    auto dtls = std::make_unique<DtlsTransport>("0", ice.get(), certificate, queue);
    auto rtcp_dtls = rtcp ? std::make_unique<DtlsTransport>("0", rtcp_ice.get(), certificate, queue) : nullptr;
    std::unique_ptr<SdesSrtpTransport> sdes_transport;
    std::unique_ptr<DtlsSrtpMediaTransport> dtls_srtp;
    if (sdes) {
      sdes_transport = std::make_unique<SdesSrtpTransport>("0");
      // SDES keys come from the descriptions, so SRTP packets go straight over ICE. In the other
      // branch the RTP transport sits on the DTLS transports, whose handshake supplies the keys.
      sdes_transport->SetRtpPacketTransport(ice.get());
      sdes_transport->SetRtcpPacketTransport(rtcp_ice.get());
    } else {
      dtls_srtp = std::make_unique<DtlsSrtpMediaTransport>("0");
      dtls_srtp->AttachDtlsTransports(dtls.get(), rtcp_dtls.get());
    }
    // The RTP transport slots are filled one at a time: the plain one is null, and one of the SDES
    // and DTLS-SRTP ones is too. The DTLS transports are handed over in both modes. They are moved
    // here, after the RTP transport was given its pointers to them.
    set = std::make_unique<SectionTransportSet>("0", certificate, ice, rtcp_ice, nullptr, std::move(sdes_transport),
                                                std::move(dtls_srtp), std::move(dtls), std::move(rtcp_dtls),
                                                nullptr, [this] { ++mux_activations; });
  }
};

// The option counts at any position in the list but must match as a whole and in case:
// "Renomination" and "renomination2" do not turn it on. The ufrag and password pass through
// unchanged.
TEST(SectionTransportSetTest, RenominationOption) {
  struct {
    std::vector<std::string> options;
    bool renomination;
  } cases[] = {
      {{"trickle", "renomination", "ice2"}, true},
      {{"renomination"}, true},
      {{"Renomination"}, false},
      {{"renomination2", "trickle"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    TransportDescription description = Transport("abcd", kPwd, nullptr);
    description.transport_options = c.options;
    const IceCredentialSet credentials = SectionTransportSet::ReadIceCredentials(description);
    EXPECT_EQ(credentials.renomination, c.renomination) << (c.options.empty() ? "" : c.options[0]);
    EXPECT_EQ(credentials.ufrag, "abcd");
    EXPECT_EQ(credentials.pwd, kPwd);
  }
}

// The type is that of the local description, so it tells which side answered, and the answer's
// setup value decides. With a local actpass offer and a remote active answer, the peer is the
// client and the result for this side is server. A missing value in an answer counts as active.
TEST(SectionTransportSetTest, DtlsRoleFromSetupValues) {
  using R = ConnectionRole;
  struct {
    SdpType local_type;
    R local, remote;
    std::optional<DtlsRole> role;  // absent: refused
  } cases[] = {
      {SdpType::kAnswer, R::kActive, R::kActpass, DtlsRole::kClient},
      {SdpType::kAnswer, R::kPassive, R::kActpass, DtlsRole::kServer},
      {SdpType::kProvisionalAnswer, R::kActive, R::kPassive, DtlsRole::kClient},
      {SdpType::kAnswer, R::kNone, R::kActpass, DtlsRole::kClient},  // the RFC 4145 default
      {SdpType::kOffer, R::kActpass, R::kActive, DtlsRole::kServer},
      {SdpType::kOffer, R::kActpass, R::kPassive, DtlsRole::kClient},
      {SdpType::kOffer, R::kActpass, R::kNone, DtlsRole::kServer},
      {SdpType::kAnswer, R::kActpass, R::kActpass, std::nullopt},
      {SdpType::kAnswer, R::kActive, R::kActive, std::nullopt},
      {SdpType::kOffer, R::kPassive, R::kPassive, std::nullopt},
      {SdpType::kOffer, R::kActpass, R::kHoldconn, std::nullopt},
      {SdpType::kAnswer, R::kActive, R::kHoldconn, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.local_type)) + " " + std::to_string(static_cast<int>(c.local)) +
                 " " + std::to_string(static_cast<int>(c.remote)));
    // Starts empty and is compared for refused cases as well, so a refusal must also leave the
    // role unset.
    std::optional<DtlsRole> role;
    RtcErrorRecord result = NegotiateDtlsRole(c.local_type, c.local, c.remote, &role);
    EXPECT_EQ(result.ok(), c.role.has_value()) << result.message();
    if (!result.ok()) {
      EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
    }
    EXPECT_EQ(role, c.role);
  }
}

// Walks one negotiator through whole exchanges. Multiplexing comes on when a final answer from the
// other side agrees to what was offered; a provisional answer does not turn it on, and once on it
// cannot be turned off.
TEST(SectionTransportSetTest, RtcpMuxNegotiation) {
  using S = ContentSource;
  // One description as the negotiator sees it, with the expected result. The activated flag marks
  // the single step in which multiplexing comes on, not every step during which it is on.
  struct Step {
    bool enabled;
    SdpType type;
    S source;
    bool accepted;
    bool activated;
  };
  struct {
    const char* name;
    std::vector<Step> steps;
    bool active;
  } cases[] = {
      {"offer and answer with it", {{true, SdpType::kOffer, S::kLocal, true, false}, {true, SdpType::kAnswer, S::kRemote, true, true}}, true},
      {"answer without it", {{true, SdpType::kOffer, S::kRemote, true, false}, {false, SdpType::kAnswer, S::kLocal, true, false}}, false},
      {"answer turning on what the offer did not", {{false, SdpType::kOffer, S::kLocal, true, false}, {true, SdpType::kAnswer, S::kRemote, false, false}}, false},
      {"answer from the side that offered", {{true, SdpType::kOffer, S::kLocal, true, false}, {true, SdpType::kAnswer, S::kLocal, false, false}}, false},
      {"glare", {{true, SdpType::kOffer, S::kLocal, true, false}, {true, SdpType::kOffer, S::kRemote, false, false}}, false},
      {"provisional then final without it",
       {{true, SdpType::kOffer, S::kLocal, true, false}, {true, SdpType::kProvisionalAnswer, S::kRemote, true, false},
        {false, SdpType::kAnswer, S::kRemote, true, false}}, false},
      {"once on it stays on",
       {{true, SdpType::kOffer, S::kLocal, true, false}, {true, SdpType::kAnswer, S::kRemote, true, true},
        {false, SdpType::kOffer, S::kRemote, false, false}, {true, SdpType::kOffer, S::kRemote, true, false},
        {false, SdpType::kAnswer, S::kLocal, false, false}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One negotiator for all steps of a case, as each step depends on the state left by those
    // before. In the last case it also has to keep working after a refusal in the middle.
    RtcpMuxNegotiator negotiator;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Starts as true so that the comparison below fails unless Negotiate writes false itself, on
      // refused steps too.
      bool activated = true;
      EXPECT_EQ(negotiator.Negotiate(step.enabled, step.type, step.source, &activated), step.accepted) << i;
      EXPECT_EQ(activated, step.activated) << i;
    }
    EXPECT_EQ(negotiator.IsFullyActive(), c.active);
  }
}

// A local description may only carry the fingerprint of the certificate this side holds. The check
// tells apart a missing fingerprint, a missing certificate, a mismatch and an unknown algorithm.
TEST(SectionTransportSetTest, LocalFingerprintCheck) {
  std::shared_ptr<RtcCertificate> mine = RtcCertificate::Generate(), other = RtcCertificate::Generate();
  EXPECT_EQ(SectionTransportSet::VerifyLocalFingerprint(mine.get(), nullptr).message(), "No fingerprint");
  const CertificateFingerprint fingerprint = *mine->Fingerprint();
  EXPECT_EQ(SectionTransportSet::VerifyLocalFingerprint(nullptr, &fingerprint).message(),
            "Fingerprint provided but no identity available.");
  EXPECT_TRUE(SectionTransportSet::VerifyLocalFingerprint(mine.get(), &fingerprint).ok());
  // The comparison is made in the algorithm the description names, so a sha-1 fingerprint of the
  // same certificate passes although the default is sha-256.
  const CertificateFingerprint sha1 = *mine->Fingerprint("sha-1");
  EXPECT_TRUE(SectionTransportSet::VerifyLocalFingerprint(mine.get(), &sha1).ok());
  const CertificateFingerprint theirs = *other->Fingerprint();
  RtcErrorRecord wrong = SectionTransportSet::VerifyLocalFingerprint(mine.get(), &theirs);
  EXPECT_EQ(wrong.type(), RtcErrorType::kBadArgument);
  EXPECT_EQ(wrong.message(), "Local fingerprint does not match identity. Expected: " + fingerprint.GetRfc8122Text() +
                                 " Got: " + theirs.GetRfc8122Text());
  // The digest bytes are the right ones; the algorithm name alone has to be enough for a refusal.
  CertificateFingerprint unknown{"sha-999", fingerprint.digest};
  EXPECT_EQ(SectionTransportSet::VerifyLocalFingerprint(mine.get(), &unknown).type(), RtcErrorType::kBadArgument);
}

// Two independent sets, each in its own run on the network thread: the first without DTLS on
// either side, the second with both fingerprints. A failed ASSERT in the first run ends that run
// and leaves the second to go ahead.
TEST(SectionTransportSetTest, FingerprintsAndDtlsParameters) {
  NetworkThread network;
  network.Run([&] {
    SetFixture f;
    f.Make(network.thread(), /*sdes=*/false, /*rtcp=*/false);
    // An offer without DTLS, answered locally with a fingerprint: refused, nothing kept.
    ASSERT_TRUE(f.set->ApplyRemoteParams(Params(Transport("rmte", kPwd, nullptr)), SdpType::kOffer).ok());
    RtcErrorRecord result =
        f.set->ApplyLocalParams(Params(Transport("locl", kPwd, f.certificate.get(), ConnectionRole::kActive)), SdpType::kAnswer);
    EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
    EXPECT_EQ(result.message(), "Local fingerprint supplied when caller didn't offer DTLS.");
    EXPECT_EQ(f.set->local_params(), nullptr);
    // The refused answer did not cost the set its certificate, so a corrected answer can still be
    // applied to the same set, as happens next.
    EXPECT_NE(f.set->local_certificate(), nullptr);

    // Without a fingerprint on either side: the certificate goes, the DTLS transport gets an
    // empty fingerprint and no role, and starts no handshake.
    ASSERT_TRUE(f.set->ApplyLocalParams(Params(Transport("locl", kPwd, nullptr)), SdpType::kAnswer).ok());
    EXPECT_EQ(f.set->local_certificate(), nullptr);
    std::optional<DtlsTransportHandle::Pushed> pushed = f.set->rtp_dtls()->pushed();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->algorithm, "");
    EXPECT_TRUE(pushed->digest.empty());
    EXPECT_FALSE(pushed->role);
    EXPECT_EQ(f.set->rtp_dtls()->dtls()->state(), DtlsTransportState::kNew);
    EXPECT_FALSE(f.set->rtp_dtls()->dtls()->role());
    // The ICE credentials were applied although DTLS is not in use: the two do not depend on each
    // other.
    EXPECT_EQ(f.set->rtp_dtls()->ice()->local_credentials().ufrag, "locl");
  });
  network.Run([&] {
    // With both fingerprints: the remote one and the negotiated role reach the DTLS transport.
    SetFixture f;
    f.Make(network.thread(), false, false);
    std::shared_ptr<RtcCertificate> peer = RtcCertificate::Generate();
    // The local offer is actpass, so the role stays open until the peer's answer. That is why
    // nothing can be pushed to the DTLS transport yet.
    ASSERT_TRUE(f.set->ApplyLocalParams(Params(Transport("locl", kPwd, f.certificate.get())), SdpType::kOffer).ok());
    EXPECT_FALSE(f.set->rtp_dtls()->pushed());  // offers push nothing
    ASSERT_TRUE(
        f.set->ApplyRemoteParams(Params(Transport("rmte", kPwd, peer.get(), ConnectionRole::kActive)), SdpType::kAnswer).ok());
    std::optional<DtlsTransportHandle::Pushed> pushed = f.set->rtp_dtls()->pushed();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->algorithm, "sha-256");
    EXPECT_EQ(pushed->digest, peer->Fingerprint()->digest);
    // The peer answered active and will open the handshake, which makes this side the server.
    EXPECT_EQ(pushed->role, DtlsRole::kServer);
    EXPECT_EQ(f.set->rtp_dtls()->dtls()->role(), DtlsRole::kServer);
    // An answer taking the offer's role drops the remote params.
    RtcErrorRecord clash =
        f.set->ApplyRemoteParams(Params(Transport("rmte", kPwd, peer.get(), ConnectionRole::kActpass)), SdpType::kAnswer);
    EXPECT_EQ(clash.type(), RtcErrorType::kBadArgument);
    // The params of the good answer before it go as well: a failed DTLS negotiation leaves no
    // remote params at all.
    EXPECT_EQ(f.set->remote_params(), nullptr);
  });
}

// Descriptions without fingerprints leave the DTLS transport without one: a peer's handshake over
// connected ICE is never taken up.
TEST(SectionTransportSetTest, WithoutFingerprintsThePeerIsRefused) {
  NetworkThread network;
  SetFixture a, b;
  network.Run([&] {
    a.Make(network.thread(), false, false);
    b.Make(network.thread(), false, false);
    ASSERT_TRUE(a.set->ApplyLocalParams(Params(Transport("aaaa", kPwd, nullptr)), SdpType::kOffer).ok());
    ASSERT_TRUE(a.set->ApplyRemoteParams(Params(Transport("bbbb", kPwd, nullptr)), SdpType::kAnswer).ok());
    ASSERT_TRUE(b.set->ApplyRemoteParams(Params(Transport("aaaa", kPwd, nullptr)), SdpType::kOffer).ok());
    ASSERT_TRUE(b.set->ApplyLocalParams(Params(Transport("bbbb", kPwd, nullptr)), SdpType::kAnswer).ok());
    EXPECT_EQ(a.set->rtp_dtls()->pushed()->algorithm, "");
    // The ICE ends need opposite roles. Nothing but the controller assigns them from descriptions,
    // so this test does it by hand and puts b on the controlled side.
    a.set->ice_transport()->SetIceTiebreaker(2);
    b.set->ice_transport()->SetIceRole(IceRole::kControlled);
    // The peer starts a handshake all the same, checking our real certificate.
    DtlsTransport* peer = b.set->rtp_dtls()->dtls();
    // Set directly on the transport, because applying b's descriptions without fingerprints gave
    // it neither a role nor a fingerprint. This makes b try a handshake that a never agreed to.
    ASSERT_TRUE(peer->SetDtlsRole(DtlsRole::kClient));
    ASSERT_TRUE(peer->SetRemoteParameters("sha-256", a.certificate->Fingerprint()->digest).ok());
    // Possible only now: a set refuses remote candidates until it has both local and remote
    // params.
    ASSERT_TRUE(a.set->AddPeerCandidatesToSection({b.set->ice_transport()->host_candidate()}).ok());
    ASSERT_TRUE(b.set->AddPeerCandidatesToSection({a.set->ice_transport()->host_candidate()}).ok());
  });
  // Without this wait the check below would pass for the wrong reason, as no handshake packet
  // could have reached a yet.
  ASSERT_TRUE(network.WaitFor([&] { return a.set->ice_transport()->writable() && b.set->ice_transport()->writable(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // time for the client's first flights
  network.Run([&] {
    // Packets could arrive for a while and still a has not left the initial state, so it never
    // took the handshake up.
    EXPECT_EQ(a.set->rtp_dtls()->dtls()->state(), DtlsTransportState::kNew);
    EXPECT_NE(b.set->rtp_dtls()->dtls()->state(), DtlsTransportState::kConnected);
    EXPECT_FALSE(a.set->dtls_srtp_transport()->IsSrtpActive());
    // The sets own sockets and transports tied to this thread, so they are destroyed on it while
    // it is still running.
    a.set.reset();
    b.set.reset();
  });
}

// A refused remote description drops the remote params held before, and neither refused nor
// accepted passwords may appear in the log.
TEST(SectionTransportSetTest, RefusedCredentialsDropRemoteParamsAndAreNotLogged) {
  NetworkThread network;
  LogCapture log;
  network.Run([&] {
    SetFixture f;
    f.Make(network.thread(), false, false);
    ASSERT_TRUE(f.set->ApplyRemoteParams(Params(Transport("rmte", kPwd, nullptr)), SdpType::kOffer).ok());
    ASSERT_NE(f.set->remote_params(), nullptr);
    // The ufrag is fine and the password has 9 characters, so the length of the password is the
    // one reason for refusal. The message gives the length, not the text.
    RtcErrorRecord result = f.set->ApplyRemoteParams(Params(Transport("rmte", "secret-pw", nullptr)), SdpType::kOffer);
    EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
    EXPECT_EQ(result.message(), "Invalid ICE parameters: ICE pwd length 9 is outside 22 to 256");
    EXPECT_EQ(f.set->remote_params(), nullptr);
    // A local one refused keeps what was there (none yet).
    EXPECT_FALSE(f.set->ApplyLocalParams(Params(Transport("x", kPwd, nullptr)), SdpType::kOffer).ok());
    EXPECT_EQ(f.set->local_params(), nullptr);
  });
  // Shows that the capture did see the failure being logged; without it the two checks for absent
  // passwords would prove nothing.
  EXPECT_TRUE(log.Holds("Invalid ICE parameters"));
  EXPECT_FALSE(log.Holds("secret-pw"));
  EXPECT_FALSE(log.Holds(kPwd));
}

// Remote candidates need both sides' params. They are then taken one by one, and a failure does
// not undo those already added.
TEST(SectionTransportSetTest, RemoteCandidates) {
  NetworkThread network;
  network.Run([&] {
    SetFixture f;
    f.Make(network.thread(), false, false);
    IceCandidateRecord rtp;
    rtp.component = 1;
    rtp.protocol = "udp";
    rtp.type = "local";
    rtp.address.ip = *net::IPAddress::FromLiteral("127.0.0.1");
    rtp.address.port = 5000;
    IceCandidateRecord rtcp = rtp;
    rtcp.component = 2;
    rtcp.address.port = 5001;

    RtcErrorRecord early = f.set->AddPeerCandidatesToSection({rtp});
    EXPECT_EQ(early.type(), RtcErrorType::kWrongState);
    // Finding the text at position 0 makes this a check of the beginning of the message; the rest
    // is left open.
    EXPECT_EQ(early.message().rfind("0 is not ready to use the remote candidate", 0), 0u) << early.message();
    ASSERT_TRUE(f.set->ApplyLocalParams(Params(Transport("locl", kPwd, nullptr)), SdpType::kOffer).ok());
    // Local params alone are not enough; the remote ones are still absent.
    EXPECT_EQ(f.set->AddPeerCandidatesToSection({rtp}).type(), RtcErrorType::kWrongState);
    ASSERT_TRUE(f.set->ApplyRemoteParams(Params(Transport("rmte", kPwd, nullptr)), SdpType::kAnswer).ok());

    // Without RTCP transports a component-2 candidate has nowhere to go; those before it went.
    RtcErrorRecord result = f.set->AddPeerCandidatesToSection({rtp, rtcp, rtp});
    EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
    EXPECT_EQ(result.message(), "Candidate has an unknown component: " + IceCandidateLogText(rtcp) + " for mid 0");
    EXPECT_EQ(f.set->ice_transport()->remote_candidates().size(), 1u);
  });
}

// Turning RTCP multiplexing on drops the RTCP transports once; a later description turning it off
// again is refused while the SRTP transport stays as it was.
TEST(SectionTransportSetTest, RtcpMuxOnceOnStaysOn) {
  NetworkThread network;
  network.Run([&] {
    SetFixture f;
    f.Make(network.thread(), /*sdes=*/true, /*rtcp=*/true);
    // This suite takes 30 bytes of keying material, a 16-byte key and a 14-byte salt. The two
    // sides use different bytes under the same tag, as an SDES answer repeats the tag of the
    // offered line it picks.
    const SdesCryptoRecord offer{1, "AES_CM_128_HMAC_SHA1_80", EncodeInlineKey(KeyBytes(1, 30)), ""};
    const SdesCryptoRecord answer{1, "AES_CM_128_HMAC_SHA1_80", EncodeInlineKey(KeyBytes(40, 30)), ""};
    ASSERT_NE(f.set->rtcp_dtls(), nullptr);
    ASSERT_TRUE(f.set->ApplyLocalParams(Params(Transport("locl", kPwd, nullptr), true, {offer}), SdpType::kOffer).ok());
    EXPECT_EQ(f.mux_activations, 0);
    ASSERT_TRUE(f.set->ApplyRemoteParams(Params(Transport("rmte", kPwd, nullptr), true, {answer}), SdpType::kAnswer).ok());
    EXPECT_TRUE(f.set->sdes_transport()->IsSrtpActive());
    // The final answer completes the negotiation. The callback fires here and not at the offer,
    // and the RTCP transports are gone by the time the apply returns.
    EXPECT_EQ(f.mux_activations, 1);
    EXPECT_EQ(f.set->rtcp_dtls(), nullptr);
    EXPECT_EQ(f.set->rtcp_ice_transport(), nullptr);
    EXPECT_EQ(f.set->rtp_transport()->rtcp_packet_transport(), nullptr);
    EXPECT_TRUE(f.set->rtp_transport()->rtcp_mux_enabled());

    // Turning multiplexing off is tried from both sides, since the local and the remote path have
    // to refuse it alike.
    for (ContentSource source : {ContentSource::kLocal, ContentSource::kRemote}) {
      const SectionTransportParams off = Params(Transport("locl", kPwd, nullptr), false, {offer});
      RtcErrorRecord result = source == ContentSource::kLocal ? f.set->ApplyLocalParams(off, SdpType::kOffer)
                                                              : f.set->ApplyRemoteParams(off, SdpType::kOffer);
      EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
      EXPECT_EQ(result.message(), "Failed to set up RTCP mux.");
    }
    // The refused params carried keys too. SRTP still being active shows that the refusal did not
    // tear down the running session.
    EXPECT_TRUE(f.set->sdes_transport()->IsSrtpActive());
    EXPECT_TRUE(f.set->rtp_transport()->rtcp_mux_enabled());
    EXPECT_EQ(f.mux_activations, 1);
    // Unlike refused ICE credentials, a refused multiplexing change leaves the earlier remote
    // params in place.
    EXPECT_EQ(f.set->remote_params()->description.ice_ufrag, "rmte");  // kept
  });
}

}  // namespace
}  // namespace rtc
