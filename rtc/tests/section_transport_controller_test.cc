// The section transport controller applying descriptions on its network thread: the initial
// offerer and ICE role, bundle groups turned into shared transport sets, rejected sections,
// commits and the return to the last commit after a failed apply, candidates in and out.
#include "rtc/transport/section_transport_controller.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/tests/srtp_test_support.h"

namespace rtc {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// One m= section in short form. The tests fill it by position, so the field order matters: {"1",
// true} is a rejected section, {"2", false, false} an accepted one without RTCP multiplexing, and
// {"0", false, true, "u"} one with its own ufrag. Swapping the bools would still compile and
// change what the tests mean.
struct Section {
  std::string name;
  bool rejected = false;
  bool rtcp_mux = true;
  std::string ufrag = "ufr0";
  std::vector<HeaderExtensionEntry> extensions = {};
};

// Builds a description in which each section has a media section and a transport info under the
// same name. One connection role serves all sections. The groups go in exactly as given, so a
// group may still name a section that is marked rejected, which the rejection test relies on.
std::unique_ptr<SessionDescription> Describe(const std::vector<Section>& sections, const Groups& groups,
                                             const RtcCertificate* certificate, ConnectionRole role) {
  auto description = std::make_unique<SessionDescription>();
  for (const Section& section : sections) {
    auto audio = std::make_unique<AudioSectionDescription>();
    audio->set_protocol("UDP/TLS/RTP/SAVPF");
    audio->rtcp_mux = section.rtcp_mux;
    audio->rtp_header_extensions = section.extensions;
    AddMediaSection(*description, section.name, MediaProtocolKind::kRtp, section.rejected, std::move(audio));
    TransportInfo info{section.name, {}};
    info.description.ice_ufrag = section.ufrag;
    // 23 characters, inside the 22 to 256 that ICE parameters are held to, so a failed apply in
    // these tests never comes from the password.
    info.description.ice_pwd = "a+fine+password/of/23ch";
    info.description.connection_role = role;
    // The fingerprint is copied into the description, which therefore owns it. A null certificate
    // would leave the description without one.
    if (certificate) info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(*certificate->Fingerprint());
    description->transport_infos().push_back(std::move(info));
  }
  for (const auto& names : groups) description->groups().push_back({"BUNDLE", names});
  return description;
}

// Copies the names out of the owned groups so that a whole group list can be compared by value, in
// order.
Groups Held(const std::vector<std::unique_ptr<SectionGroup>>& groups) {
  Groups held;
  for (const auto& group : groups) held.push_back(group->names);
  return held;
}

// Writes bindings as "section->transport name", so two sections sharing the set of section 0 read
// "0->0" and "1->0". The map is sorted by name, which makes the order of the result fixed. A
// binding must hold a set, as the pointer is read unchecked.
std::vector<std::string> Bound(const std::map<std::string, SectionTransportSet*, std::less<>>& bindings) {
  std::vector<std::string> bound;
  for (const auto& [name, set] : bindings) bound.push_back(name + "->" + set->transport_name());
  return bound;
}

// A controller with its certificate, made and destroyed on the test's network thread, and the
// candidates it reported.
struct Fixture {
  // Declared first and so destroyed last: the thread has to outlive the controller that runs on
  // it.
  NetworkThread network;
  std::shared_ptr<RtcCertificate> certificate = RtcCertificate::Generate();
  std::shared_ptr<RtcCertificate> peer = RtcCertificate::Generate();
  std::unique_ptr<SectionTransportController> controller;
  std::vector<std::string> gathered;  // "name type"

  // The controller is made and subscribed in one run on the network thread, so no candidate can be
  // gathered before the subscription. The callback captures this, which ties the fixture to its
  // place in memory.
  explicit Fixture(TransportControllerConfig config = {}) {
    network.Run([&] {
      controller = std::make_unique<SectionTransportController>(std::move(config), network.thread());
      controller->SubscribeCandidatesGathered(
          [this](const std::string& name, const std::vector<IceCandidateRecord>& candidates) {
            for (const auto& candidate : candidates) gathered.push_back(name + " " + candidate.type);
          });
    });
    // Set before any description is applied. Local() puts this certificate's fingerprint in its
    // descriptions, and a local fingerprint has to match the certificate held.
    controller->SetLocalCertificate(certificate);
  }
  // Resets the controller on the network thread explicitly. Left to member destruction, it would
  // be destroyed on the test's own thread.
  ~Fixture() {
    network.Run([&] { controller.reset(); });
  }
  // The default role suits an offer, which leaves the choice to the peer. A local answer has to
  // pass kActive or kPassive instead.
  std::unique_ptr<SessionDescription> Local(const std::vector<Section>& sections, const Groups& groups,
                                            ConnectionRole role = ConnectionRole::kActpass) {
    return Describe(sections, groups, certificate.get(), role);
  }
  // The default role suits an answer, the usual remote description here. Tests that apply a remote
  // offer pass kActpass themselves.
  std::unique_ptr<SessionDescription> Remote(const std::vector<Section>& sections, const Groups& groups,
                                             ConnectionRole role = ConnectionRole::kActive) {
    return Describe(sections, groups, peer.get(), role);
  }
  // Runs f on the network thread, waits, and hands back its result. A failed ASSERT inside f only
  // returns from f, so the test goes on after the call, and a lambda using ASSERT must return
  // void.
  template <typename F>
  auto OnNetwork(F&& f) {
    return BlockingCall(*network.thread(), std::forward<F>(f));
  }
};

const std::vector<Section> k012 = {{"0"}, {"1"}, {"2"}};

// Checks both ways a session can start. The side whose local offer came first is the initial
// offerer and stays ICE controlling; the side that answered is controlled.
TEST(SectionTransportControllerTest, InitialOffererAndIceRole) {
  {
    Fixture f;
    auto offer = f.Remote(k012, {}, ConnectionRole::kActpass);
    // Both apply calls take the local description before the remote one, whichever is being
    // applied. No local description exists yet, hence the null.
    ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kOffer, nullptr, offer.get()).ok());
    EXPECT_FALSE(f.controller->initial_offerer());
    // The remote offer alone does not move the ICE role. It changes when the local answer is
    // applied below.
    EXPECT_EQ(f.controller->ice_role(), IceRole::kControlling);
    auto answer = f.Local(k012, {}, ConnectionRole::kActive);
    ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kAnswer, answer.get(), offer.get()).ok());
    EXPECT_EQ(f.controller->initial_offerer(), false);
    EXPECT_EQ(f.controller->ice_role(), IceRole::kControlled);
    f.OnNetwork([&] {
      EXPECT_EQ(f.controller->GetTransportSet("1")->ice_transport()->role(), IceRole::kControlled);
      // The offer said actpass and the local answer active, so this side opens the handshake and
      // is the DTLS client.
      EXPECT_EQ(f.controller->GetTransportSet("1")->rtp_dtls()->dtls()->role(), DtlsRole::kClient);
    });
    // A later local offer changes neither.
    auto reoffer = f.Local(k012, {});
    ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, reoffer.get(), offer.get()).ok());
    EXPECT_EQ(f.controller->initial_offerer(), false);
    EXPECT_EQ(f.controller->ice_role(), IceRole::kControlled);
  }
  {
    Fixture f;
    auto offer = f.Local(k012, {});
    ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
    EXPECT_EQ(f.controller->initial_offerer(), true);
    EXPECT_EQ(f.controller->ice_role(), IceRole::kControlling);
    // Every section has its own set until an answer agrees the bundle; each gathered its host.
    EXPECT_EQ(f.OnNetwork([&] { return f.controller->registry().ListSectionTransports().size(); }), 3u);
    // The names come in the order of the sections. With RTCP multiplexing required there is no
    // RTCP transport, so one host candidate per section is all there is.
    EXPECT_EQ(f.gathered, (std::vector<std::string>{"0 local", "1 local", "2 local"}));
  }
}

// Each section has its own ufrag and extensions, so the values found on the shared set show which
// section they came from. Sections 0 and 1 are bundled under 0, and section 2 stays outside as a
// control.
TEST(SectionTransportControllerTest, OnlyTheTaggedSectionsSetGetsParameters) {
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "encrypted extensions" : "no encrypted extensions");
    TransportControllerConfig config;
    // Run both ways because the ids are collected only with this option on; with it off the lists
    // stay empty even for extensions marked encrypted.
    config.crypto_options.encrypt_rtp_header_extensions = encrypt;
    Fixture f(config);
    // Id 2 is not encrypted and must not show up. Id 1 appears in sections 0 and 1, which tests
    // that the merged list drops duplicates: {1} and {3, 1} give {1, 3}.
    std::vector<Section> sections = {{"0", false, true, "ufr0", {{"urn:a", 1, true}, {"urn:b", 2, false}}},
                                     {"1", false, true, "ufr1", {{"urn:c", 3, true}, {"urn:a", 1, true}}},
                                     {"2", false, true, "ufr2", {{"urn:d", 4, true}}}};
    auto offer = f.Local(sections, {{"0", "1"}});
    auto answer = f.Remote(sections, {{"0", "1"}});
    ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
    ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kAnswer, offer.get(), answer.get()).ok());
    f.OnNetwork([&] {
      const SectionTransportRegistry& registry = f.controller->registry();
      EXPECT_EQ(Bound(registry.bindings()), (std::vector<std::string>{"0->0", "1->0", "2->2"}));
      // Section 1's own set from the offer is gone with its last binding.
      ASSERT_EQ(registry.ListSectionTransports().size(), 2u);
      SectionTransportSet* tagged = f.controller->GetTransportSet("1");
      EXPECT_EQ(tagged, f.controller->GetTransportSet("0"));
      // Section 1 came with "ufr1" on both sides. Finding "ufr0" shows that its parameters were
      // not applied over those of the tagged section.
      EXPECT_EQ(tagged->local_params()->description.ice_ufrag, "ufr0");
      EXPECT_EQ(tagged->remote_params()->description.ice_ufrag, "ufr0");
      // The answer's group collects the ids of all its sections, each once; before the answer the
      // offer's sections were still apart.
      EXPECT_EQ(tagged->remote_params()->encrypted_header_extension_ids,
                encrypt ? std::vector<int32_t>({1, 3}) : std::vector<int32_t>());
      // Still the list from the offer, where the set served section 0 alone: id 1, without the 3
      // of section 1.
      EXPECT_EQ(tagged->local_params()->encrypted_header_extension_ids,
                encrypt ? std::vector<int32_t>({1}) : std::vector<int32_t>());
      EXPECT_EQ(f.controller->GetTransportSet("2")->remote_params()->encrypted_header_extension_ids,
                encrypt ? std::vector<int32_t>({4}) : std::vector<int32_t>());
      // Two sets with one DTLS transport each, as RTCP has none of its own. The bound list also
      // gives two for three bindings, so a transport shared by two sections is counted once.
      EXPECT_EQ(f.controller->ListDtlsTransports().size(), 2u);
      EXPECT_EQ(f.controller->ListBoundDtlsTransports().size(), 2u);
    });
  }
}

// Starts from a committed bundle of all three sections, then applies two remote offers that reject
// sections. The groups and bindings in use follow the offers at once, while the committed ones
// stay.
TEST(SectionTransportControllerTest, RejectedSectionsLeaveTheirGroup) {
  Fixture f;
  auto offer = f.Local(k012, {{"0", "1", "2"}});
  auto answer = f.Remote(k012, {{"0", "1", "2"}});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kAnswer, offer.get(), answer.get()).ok());

  // A rejected member only leaves the group.
  auto member_rejected = f.Remote({{"0"}, {"1", true}, {"2"}}, {{"0", "1", "2"}}, ConnectionRole::kActpass);
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kOffer, offer.get(), member_rejected.get()).ok());
  f.OnNetwork([&] {
    EXPECT_EQ(Held(f.controller->bundle_tracker().groups()), (Groups{{"0", "2"}}));
    EXPECT_EQ(Bound(f.controller->registry().bindings()), (std::vector<std::string>{"0->0", "2->0"}));
  });

  // A rejected tagged section takes the whole group and every binding with it.
  auto all_rejected = f.Remote({{"0", true}, {"1", true}, {"2", true}}, {{"0", "1", "2"}}, ConnectionRole::kActpass);
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kOffer, offer.get(), all_rejected.get()).ok());
  f.OnNetwork([&] {
    EXPECT_TRUE(f.controller->bundle_tracker().groups().empty());
    EXPECT_TRUE(f.controller->registry().bindings().empty());
    // Offers commit nothing: the set lives on through the stable bindings.
    EXPECT_EQ(f.controller->registry().ListSectionTransports().size(), 1u);
    EXPECT_EQ(Held(f.controller->bundle_tracker().stable_groups()), (Groups{{"0", "1", "2"}}));
  });
}

// Goes through three kinds of apply that must not move the commit: an offer, a failed apply and a
// provisional answer. Only the good final answer in the middle commits, and the later checks
// compare against what it left.
TEST(SectionTransportControllerTest, AnswersCommitAndFailedAppliesReturnToTheCommit) {
  Fixture f;
  const std::vector<Section> sections = {{"0"}, {"1"}, {"2"}};
  auto offer = f.Local(sections, {{"0", "1"}});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
  f.OnNetwork([&] {
    EXPECT_TRUE(f.controller->registry().stable_bindings().empty());
    EXPECT_TRUE(f.controller->bundle_tracker().stable_groups().empty());
  });
  // The answer rebinds section 1 to the tagged set, then fails on section 2's RTCP multiplexing.
  auto bad = f.Remote({{"0"}, {"1"}, {"2", false, false}}, {{"0", "1"}});
  RtcErrorRecord result = f.controller->ApplyRemoteDescription(SdpType::kAnswer, offer.get(), bad.get());
  EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
  EXPECT_EQ(result.message(), "The m= section with mid='2' is invalid. RTCP-MUX is not enabled when it is required.");
  f.OnNetwork([&] {
    // Back to the last commit: nothing agreed yet, so no groups and no sets.
    EXPECT_TRUE(f.controller->bundle_tracker().groups().empty());
    EXPECT_TRUE(f.controller->registry().bindings().empty());
    EXPECT_TRUE(f.controller->registry().ListSectionTransports().empty());
  });
  // Later descriptions meet that state: a fresh offer and a good answer go through and commit.
  auto again = f.Local(sections, {{"0", "1"}});
  auto good = f.Remote(sections, {{"0", "1"}});
  // The remote description is null again because the failed answer left nothing agreed to refer
  // to.
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, again.get(), nullptr).ok());
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kAnswer, again.get(), good.get()).ok());
  f.OnNetwork([&] {
    EXPECT_EQ(Bound(f.controller->registry().stable_bindings()), (std::vector<std::string>{"0->0", "1->0", "2->2"}));
    // Right after a commit the bindings in use and the stable ones must be equal, pointer for
    // pointer, not just by name.
    EXPECT_EQ(f.controller->registry().stable_bindings(), f.controller->registry().bindings());
    EXPECT_EQ(Held(f.controller->bundle_tracker().stable_groups()), (Groups{{"0", "1"}}));
  });

  // A provisional answer commits nothing either.
  auto reoffer = f.Local(sections, {{"0", "1", "2"}});
  auto provisional = f.Remote(sections, {{"0", "1", "2"}});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, reoffer.get(), good.get()).ok());
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kProvisionalAnswer, reoffer.get(), provisional.get()).ok());
  f.OnNetwork([&] { EXPECT_EQ(Held(f.controller->bundle_tracker().stable_groups()), (Groups{{"0", "1"}})); });

  // A failed bundle check fails the same way and keeps the commit.
  auto split = f.Remote(sections, {{"0"}, {"1", "2"}}, ConnectionRole::kActpass);
  EXPECT_EQ(f.controller->ApplyRemoteDescription(SdpType::kOffer, reoffer.get(), split.get()).message(),
            "MID='1' changed BUNDLE group in the offer.");
  f.OnNetwork([&] {
    // The groups return to the final answer's {"0", "1"}, not to the {"0", "1", "2"} of the
    // provisional answer applied in between. Section 2 is likewise back on its own set.
    EXPECT_EQ(Held(f.controller->bundle_tracker().groups()), (Groups{{"0", "1"}}));
    EXPECT_EQ(Bound(f.controller->registry().bindings()), (std::vector<std::string>{"0->0", "1->0", "2->2"}));
  });
}

// The set words the ICE error without saying which section it belongs to. The controller puts the
// mid in front, and this pins the joined text. The ufrag "u" has length 1, below the minimum of 4.
TEST(SectionTransportControllerTest, ParameterFailureNamesTheSection) {
  Fixture f;
  auto offer = f.Local({{"0", false, true, "u"}}, {});
  RtcErrorRecord result = f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr);
  EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
  EXPECT_EQ(result.message(),
            "Failed to apply the description for m= section with mid='0': Invalid ICE parameters: ICE ufrag length 1 is "
            "outside 4 to 256");
}

// Peer-reflexive candidates are kept from the subscriber; others are passed on under the name of
// their ICE transport.
TEST(SectionTransportControllerTest, LocalCandidatesReported) {
  Fixture f;
  f.OnNetwork([&] {
    IceCandidateRecord candidate;
    candidate.type = "prflx";
    f.controller->OnLocalCandidateGathered(nullptr, candidate);  // dropped before the transport is read
    EXPECT_TRUE(f.gathered.empty());
  });
  auto offer = f.Local({{"0"}}, {});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
  f.OnNetwork([&] {
    EXPECT_EQ(f.gathered, (std::vector<std::string>{"0 local"}));
    IceTransport* ice = f.controller->GetTransportSet("0")->ice_transport().get();
    // A copy of the real host candidate with just the type changed, so the type alone decides that
    // it is dropped.
    IceCandidateRecord prflx = ice->host_candidate();
    prflx.type = "prflx";
    f.controller->OnLocalCandidateGathered(ice, prflx);
    // The host candidate was reported once already during the apply. Reporting it again gives a
    // second entry: the controller does not filter repeats.
    f.controller->OnLocalCandidateGathered(ice, ice->host_candidate());
    EXPECT_EQ(f.gathered, (std::vector<std::string>{"0 local", "0 local"}));
  });
}

// Adding names the section in the call, whereas removal finds the transport through each
// candidate's own transport name. The two therefore fail in different ways.
TEST(SectionTransportControllerTest, RemoteCandidatesAddedAndRemoved) {
  Fixture f;
  auto offer = f.Local({{"0"}}, {});
  auto answer = f.Remote({{"0"}}, {});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kAnswer, offer.get(), answer.get()).ok());
  IceCandidateRecord candidate;
  candidate.component = 1;
  candidate.protocol = "udp";
  candidate.type = "local";
  candidate.address.ip = *net::IPAddress::FromLiteral("127.0.0.1");
  candidate.address.port = 6000;
  // Needed by the removals below, which have nothing else to tell them which transport the
  // candidate belongs to.
  candidate.transport_name = "0";
  IceCandidateRecord second = candidate;
  second.address.port = 6001;
  ASSERT_TRUE(f.controller->AddPeerCandidates("0", {candidate, second}).ok());
  EXPECT_EQ(f.controller->AddPeerCandidates("9", {candidate}).type(), RtcErrorType::kBadArgument);
  // Reads the list on the network thread, where the ICE transport lives.
  auto remote_count = [&] {
    return f.OnNetwork([&] { return f.controller->GetTransportSet("0")->ice_transport()->remote_candidates().size(); });
  };
  EXPECT_EQ(remote_count(), 2u);

  // RTCP is multiplexed (no RTCP transport): a component-2 removal is skipped; one without a
  // transport name is logged and left out; an unknown transport is skipped.
  IceCandidateRecord rtcp = candidate;
  rtcp.component = 2;
  IceCandidateRecord nameless = second;
  nameless.transport_name.clear();
  IceCandidateRecord elsewhere = second;
  elsewhere.transport_name = "7";
  LogCapture log;
  // All three entries are passed over for different reasons, and the call still succeeds. The
  // count staying at 2 shows that none of them matched by address alone.
  EXPECT_TRUE(f.controller->RemovePeerCandidates({rtcp, nameless, elsewhere}).ok());
  EXPECT_EQ(remote_count(), 2u);
  EXPECT_TRUE(log.Holds("Not removing a candidate without a transport name: Cand[")) << log.Text();
  EXPECT_TRUE(f.controller->RemovePeerCandidates({candidate}).ok());
  EXPECT_EQ(remote_count(), 1u);
  IceCandidateRecord bad = candidate;
  bad.component = 3;
  // The valid candidate stands first in the list, so removing while checking would have taken it
  // out before component 3 was refused.
  EXPECT_EQ(f.controller->RemovePeerCandidates({second, bad}).type(), RtcErrorType::kBadArgument);
  EXPECT_EQ(remote_count(), 1u);  // the list is checked before anything is removed
}

// Without the require policy each set has RTCP transports of its own until an answer turns RTCP
// multiplexing on; component-2 candidates go to them meanwhile.
TEST(SectionTransportControllerTest, RtcpTransportsUntilMultiplexing) {
  TransportControllerConfig config;
  // Lifts the requirement that every section multiplex RTCP, so the sets are made with an RTCP
  // transport pair and an answer without multiplexing is accepted.
  config.rtcp_mux_policy = 0;
  Fixture f(config);
  int changes = 0;
  f.OnNetwork([&] { f.controller->SubscribeRtpTransportChanged([&](const std::string&, RtpMediaTransport*) { ++changes; }); });
  auto offer = f.Local({{"0"}}, {});
  // The offer has multiplexing and this answer does not, so it stays off and the RTCP pair
  // survives the first exchange.
  auto answer = f.Remote({{"0", false, false}}, {});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, offer.get(), nullptr).ok());
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kAnswer, offer.get(), answer.get()).ok());
  EXPECT_EQ(f.gathered, (std::vector<std::string>{"0 local", "0 local"}));  // one host per component
  IceCandidateRecord rtcp;
  rtcp.component = 2;
  rtcp.protocol = "udp";
  rtcp.type = "local";
  rtcp.address.ip = *net::IPAddress::FromLiteral("127.0.0.1");
  rtcp.address.port = 6002;
  rtcp.transport_name = "0";
  ASSERT_TRUE(f.controller->AddPeerCandidates("0", {rtcp}).ok());
  f.OnNetwork([&] {
    SectionTransportSet* set = f.controller->GetTransportSet("0");
    ASSERT_NE(set->rtcp_ice_transport(), nullptr);
    EXPECT_EQ(set->rtcp_ice_transport()->remote_candidates().size(), 1u);
    // The other half of the check: the component-2 candidate must not land on the RTP transport.
    EXPECT_TRUE(set->ice_transport()->remote_candidates().empty());
    EXPECT_EQ(set->dtls_srtp_transport()->rtcp_dtls_transport(), set->rtcp_dtls()->dtls());
    // One set, but two DTLS transports: one for RTP and one for RTCP.
    EXPECT_EQ(f.controller->ListDtlsTransports().size(), 2u);
  });
  ASSERT_TRUE(f.controller->RemovePeerCandidates({rtcp}).ok());
  f.OnNetwork([&] { EXPECT_TRUE(f.controller->GetTransportSet("0")->rtcp_ice_transport()->remote_candidates().empty()); });

  auto reoffer = f.Local({{"0"}}, {});
  auto muxed = f.Remote({{"0"}}, {});
  ASSERT_TRUE(f.controller->ApplyLocalDescription(SdpType::kOffer, reoffer.get(), answer.get()).ok());
  // Taken just before the answer, as earlier applies may have counted changes of their own.
  const int before = changes;
  ASSERT_TRUE(f.controller->ApplyRemoteDescription(SdpType::kAnswer, reoffer.get(), muxed.get()).ok());
  f.OnNetwork([&] {
    SectionTransportSet* set = f.controller->GetTransportSet("0");
    EXPECT_EQ(set->rtcp_dtls(), nullptr);
    EXPECT_EQ(set->rtcp_ice_transport(), nullptr);
    EXPECT_EQ(set->dtls_srtp_transport()->rtcp_dtls_transport(), nullptr);
    EXPECT_TRUE(set->rtp_transport()->rtcp_mux_enabled());
    EXPECT_EQ(f.controller->ListDtlsTransports().size(), 1u);
    EXPECT_EQ(changes, before + 1);  // told once, by the multiplexing callback
  });
  // The RTCP transport is gone, so adding a component-2 candidate is an error, while removing one
  // in the same situation is quietly skipped.
  EXPECT_EQ(f.controller->AddPeerCandidates("0", {rtcp}).type(), RtcErrorType::kBadArgument);
}

// The forwarder has to stop the process rather than call an empty callback. The threadsafe style
// runs the statement in a freshly started process, which suits code that starts threads; thread
// and controller are made inside the statement so that they exist there.
TEST(SectionTransportControllerDeathTest, ForwardingAnEmptyHandshakeErrorCallbackStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        NetworkThread network;
        SectionTransportController controller({}, network.thread());
        controller.HandshakeErrorForwarder()(4);
      },
      "the DTLS handshake-error callback is empty");
}

}  // namespace
}  // namespace rtc
