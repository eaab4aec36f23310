// Whole offers and answers: two endpoints negotiate, answer and re-offer; BUNDLE groups, stopped,
// data and unsupported sections; refusals of options an offer can break; answers to every file of
// the SDP corpora, read back by an outside SDP reader; and the offer_answer program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "rtc/offer_answer/sdes_crypto.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/tests/offer_answer_endpoint.h"
#include "rtc/tests/sdp_transform.h"

namespace rtc {
namespace {

// Through the SDP text and back, as a peer receives it.
std::unique_ptr<SessionDescription> OverTheWire(const SessionDescription& description) {
  // EXPECT does not leave the function, so a failed parse is recorded with the parser's own error
  // and the null pointer still goes back to the caller.
  std::string error;
  std::unique_ptr<SessionDescription> parsed = SdpToDescription(DescriptionToSdp(description), &error);
  EXPECT_TRUE(parsed) << error;
  return parsed;
}

// A function that returns a value cannot hold an ASSERT, so a refusal is recorded here with its
// error and null is returned. A test that dereferences the result later has to assert on the
// pointer itself.
std::unique_ptr<SessionDescription> Take(SessionDescriptionResult result) {
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? result.MoveValue() : nullptr;
}

std::vector<std::string> Mids(const SessionDescription& description) {
  std::vector<std::string> mids;
  for (const MediaSectionEntry& entry : description.contents()) mids.push_back(entry.name);
  return mids;
}

// An empty group stays in the result as an empty inner list. So {{}, {}} means two groups without
// members while {} means no group at all, a difference the answer tests rely on.
std::vector<std::vector<std::string>> BundleGroups(const SessionDescription& description) {
  std::vector<std::vector<std::string>> groups;
  for (const SectionGroup* group : FindGroupsBySemantics(description, "BUNDLE")) groups.push_back(group->names);
  return groups;
}

// Payload type and name in list order, which is what the re-offer tests compare. Clock rates and
// format parameters are left out, so two lists that differ only there count as equal.
std::vector<std::pair<int32_t, std::string>> CodecOrder(const MediaSectionEntry& entry) {
  std::vector<std::pair<int32_t, std::string>> codecs;
  for (const SectionCodec& codec : entry.description->codecs) codecs.emplace_back(codec.payload_type, codec.name);
  return codecs;
}

// The reference points into the description, which must outlive its use. When no transport has
// that name the failure is recorded and a static empty description is returned, since a reference
// to a local one would dangle.
const TransportDescription& TransportOf(const SessionDescription& description, const std::string& name) {
  const TransportInfo* info = FindTransportInfoByName(description, name);
  EXPECT_TRUE(info) << name;
  static const TransportDescription kNone;
  return info ? info->description : kNone;
}

// Ids 1 to 14 are the ones the one-byte RTP header extension form can carry. Besides that range,
// one extension must have one id in every section that lists it, because bundled sections share a
// single id space.
void ExpectIdsWithinOneByteRange(const SessionDescription& description, const char* label) {
  std::map<std::string, int32_t> id_of_uri;
  for (const MediaSectionEntry& entry : description.contents()) {
    if (!entry.description) continue;
    for (const HeaderExtensionEntry& extension : entry.description->rtp_header_extensions) {
      EXPECT_GE(extension.id, 1) << label;
      EXPECT_LE(extension.id, 14) << label << ": " << extension.uri;
      // The "#e" suffix gives the encrypted form of a URI its own key, so the plain and encrypted
      // entries may have different ids. emplace leaves an existing entry alone, so it->second is
      // the first id seen: a URI with id 3 in audio and 4 in video compares 3 with 4 and fails,
      // while a newly inserted one compares with itself.
      auto [it, inserted] = id_of_uri.emplace(extension.uri + (extension.encrypt ? "#e" : ""), extension.id);
      EXPECT_EQ(it->second, extension.id) << label << ": one id per extension across sections";
    }
  }
}

// Sections of the same mid carry the same codecs, payload types, SSRCs and crypto entries.
void ExpectSectionsKept(const SessionDescription& before, const SessionDescription& after, const char* label) {
  // Equal mid lists also mean equal section counts, which lets the loop use one index for both
  // descriptions. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(Mids(before), Mids(after)) << label;
  for (size_t i = 0; i < before.contents().size(); ++i) {
    const MediaSectionEntry& a = before.contents()[i];
    const MediaSectionEntry& b = after.contents()[i];
    // The rejected flags are tested first, so the description of a rejected section is not looked
    // at. Data sections are passed over as well, so neither their credentials nor their SCTP
    // settings are compared here.
    if (a.rejected || b.rejected || a.description->type() == MediaType::kData) continue;
    EXPECT_EQ(CodecOrder(a), CodecOrder(b)) << label << " " << a.name;
    // Asserted and not merely expected, because the loop below indexes both stream lists with the
    // same s.
    ASSERT_EQ(a.description->streams.size(), b.description->streams.size()) << label << " " << a.name;
    for (size_t s = 0; s < a.description->streams.size(); ++s) {
      EXPECT_EQ(a.description->streams[s].ssrcs, b.description->streams[s].ssrcs) << label << " " << a.name;
    }
    EXPECT_EQ(a.description->cryptos, b.description->cryptos) << label << " " << a.name;
    // A changed ICE user fragment would tell the peer that ICE restarts, so a plain re-offer or
    // re-answer has to repeat the earlier one.
    EXPECT_EQ(TransportOf(before, a.name).ice_ufrag, TransportOf(after, b.name).ice_ufrag) << label;
  }
}

// Runs a full exchange and then a second one, once keyed by DTLS and once by SDES. Each side
// builds from its own previous description as the current one, while everything from the peer
// arrives as parsed text.
TEST(OfferAnswerFactoryTest, OfferAnswerAndReofferKeepWhatWasNegotiated) {
  for (bool dtls : {true, false}) {
    SCOPED_TRACE(dtls ? "DTLS" : "SDES");
    EndpointConfig config;
    config.dtls = dtls;
    // Built while the offerer flag still has its default; the flag is set only for the second
    // endpoint.
    OfferAnswerEndpoint answerer(config);
    config.offerer = true;
    OfferAnswerEndpoint offerer(config);

    std::unique_ptr<SessionDescription> offer =
        Take(BuildOffer(offerer.factory(), OfferAnswerEndpoint::AudioVideoDataOptions(), nullptr));
    ASSERT_TRUE(offer);
    EXPECT_EQ(Mids(*offer), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(BundleGroups(*offer), (std::vector<std::vector<std::string>>{{"0", "1", "2"}}));
    // 3 stands for both ways of signalling at once; the answer further down comes back with 1, the
    // section attribute alone.
    EXPECT_EQ(offer->msid_signaling, 3);
    ExpectIdsWithinOneByteRange(*offer, "offer");
    for (const MediaSectionEntry& entry : offer->contents()) {
      const TransportDescription& transport = TransportOf(*offer, entry.name);
      EXPECT_EQ(transport.identity_fingerprint != nullptr, dtls);
      // An offerer leaves the DTLS role open with actpass and the answerer settles it, here as
      // active. Without DTLS there is no role to negotiate on either side.
      EXPECT_EQ(transport.connection_role, dtls ? ConnectionRole::kActpass : ConnectionRole::kNone);
      EXPECT_EQ(transport.ice_ufrag, TransportOf(*offer, "0").ice_ufrag) << "one bundle, one set of credentials";
    }
    const MediaSectionDescription& audio = *offer->contents()[0].description;
    if (dtls) {
      EXPECT_TRUE(audio.cryptos.empty());
      EXPECT_EQ(audio.protocol(), "UDP/TLS/RTP/SAVPF");
      EXPECT_EQ(offer->contents()[2].description->protocol(), "UDP/DTLS/SCTP");
    } else {
      // Default crypto options: the 80-bit suite with tag 0 only.
      ASSERT_EQ(audio.cryptos.size(), 1u);
      EXPECT_EQ(audio.cryptos[0].tag, 0u);
      EXPECT_EQ(audio.cryptos[0].crypto_suite, "AES_CM_128_HMAC_SHA1_80");
      EXPECT_EQ(audio.protocol(), "RTP/SAVPF");
    }
    ASSERT_EQ(audio.streams.size(), 1u);
    ASSERT_EQ(offer->contents()[1].description->streams.size(), 1u);
    EXPECT_EQ(offer->contents()[1].description->streams[0].ssrcs.size(), 2u) << "video and its RTX";

    // The answer is built from the parsed text and not from the offer object, so anything the
    // serializer or parser loses shows up in the checks that follow.
    std::unique_ptr<SessionDescription> offer_received = OverTheWire(*offer);
    std::unique_ptr<SessionDescription> answer =
        Take(BuildAnswer(answerer.factory(), offer_received.get(),
                         OfferAnswerEndpoint::AnswerOptions(*offer_received), nullptr));
    ASSERT_TRUE(answer);
    EXPECT_EQ(Mids(*answer), Mids(*offer));
    // Without DTLS the data section offers plain SCTP, which the peer reads as a section it
    // does not support and rejects.
    EXPECT_EQ(BundleGroups(*answer),
              (std::vector<std::vector<std::string>>{dtls ? std::vector<std::string>{"0", "1", "2"}
                                                          : std::vector<std::string>{"0", "1"}}));
    EXPECT_EQ(answer->msid_signaling, 1) << "an offer signalling both ways is answered in the section attribute";
    for (const MediaSectionEntry& entry : answer->contents()) {
      // True for one combination only: the data section in the SDES round. In the DTLS round all
      // three sections must be accepted.
      EXPECT_EQ(entry.rejected, !dtls && entry.name == "2") << entry.name;
      EXPECT_EQ(TransportOf(*answer, entry.name).connection_role, dtls ? ConnectionRole::kActive : ConnectionRole::kNone);
    }
    if (!dtls) {
      ASSERT_EQ(answer->contents()[0].description->cryptos.size(), 1u);
      // An SDES key protects what its sender sends, so the answer must bring a key of its own and
      // not echo the offered one.
      EXPECT_NE(answer->contents()[0].description->cryptos[0].key_params, audio.cryptos[0].key_params);
    }
    if (dtls) {
      // as_data() is asserted before the next line dereferences it.
      ASSERT_TRUE(answer->contents()[2].description->as_data());
      EXPECT_EQ(answer->contents()[2].description->as_data()->max_message_size, 262144);
    }

    // The re-offer takes its options from both sides of the first exchange but passes the
    // offerer's own offer as the current description. That is where the codecs, SSRCs and
    // credentials to be kept come from.
    std::unique_ptr<SessionDescription> answer_received = OverTheWire(*answer);
    std::unique_ptr<SessionDescription> reoffer =
        Take(BuildOffer(offerer.factory(), OfferAnswerEndpoint::ReofferOptions(*offer, *answer_received), offer.get()));
    ASSERT_TRUE(reoffer);
    ExpectSectionsKept(*offer, *reoffer, "re-offer");
    ExpectIdsWithinOneByteRange(*reoffer, "re-offer");
    // In the SDES round the answer's group is {"0", "1"}, so the re-offer must drop "2" from its
    // group although the first offer had it there.
    EXPECT_EQ(BundleGroups(*reoffer), BundleGroups(*answer)) << "a section the answer rejected is offered stopped";
    if (dtls) {
      // The dereference compares the fingerprints themselves; the two descriptions may well hold
      // them in different objects.
      EXPECT_EQ(*TransportOf(*reoffer, "0").identity_fingerprint, *TransportOf(*offer, "0").identity_fingerprint);
    }

    std::unique_ptr<SessionDescription> reoffer_received = OverTheWire(*reoffer);
    std::unique_ptr<SessionDescription> reanswer =
        Take(BuildAnswer(answerer.factory(), reoffer_received.get(),
                         OfferAnswerEndpoint::AnswerOptions(*reoffer_received), answer.get()));
    ASSERT_TRUE(reanswer);
    // The answerer's earlier answer was passed as the current description, so its streams, keys
    // and credentials must come back. In the SDES round section "2" is rejected and the helper
    // skips it.
    ExpectSectionsKept(*answer, *reanswer, "re-answer");
  }
}

// Three steps over one set of options: first only the video section is stopped, then all sections,
// then there are none. The group shrinks from {"0", "2"} to no group, and an offer without
// sections is still built.
TEST(OfferAnswerFactoryTest, StoppedSectionsAreOfferedRejectedOutsideTheGroup) {
  OfferAnswerEndpoint endpoint({.offerer = true});
  OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
  options.sections[1].stopped = true;
  // The direction is set to match the flag here; the loop below sets only the flag and expects the
  // sections to leave the group all the same.
  options.sections[1].direction = TransceiverDirection::kStopped;
  std::unique_ptr<SessionDescription> offer = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offer->contents()[1].rejected);
  EXPECT_TRUE(FindTransportInfoByName(*offer, "1")) << "a rejected section still has its transport";
  EXPECT_EQ(BundleGroups(*offer), (std::vector<std::vector<std::string>>{{"0", "2"}}));

  for (SectionOptions& section : options.sections) section.stopped = true;
  offer = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offer->groups().empty()) << "an empty group is not added";

  // No sections is a valid input, not an error. The session still states how it signals stream
  // ids, so msid_signaling stays 3.
  options.sections.clear();
  offer = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offer->contents().empty());
  EXPECT_EQ(offer->msid_signaling, 3);
}

// Both the URI and the encryption flag must match, so an encrypted entry does not count as the
// plain extension, nor the other way round.
bool HasExtension(const MediaSectionEntry& entry, std::string_view uri, bool encrypted) {
  for (const HeaderExtensionEntry& extension : entry.description->rtp_header_extensions) {
    if (extension.uri == uri && extension.encrypt == encrypted) return true;
  }
  return false;
}

// Checks which extensions a first offer lists, which ones a re-offer may add, and that ids already
// in use are kept. The last part calls the id assignment directly to look at its audio and video
// lists.
TEST(OfferAnswerFactoryTest, HeaderExtensionsOfOffersAndReoffers) {
  OfferAnswerEndpoint plain({.offerer = true});
  OfferAnswerEndpoint encrypting({.offerer = true, .encrypted_header_extensions = true});
  const OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
  std::unique_ptr<SessionDescription> offer = Take(BuildOffer(plain.factory(), options, nullptr));
  ASSERT_TRUE(offer);
  // The dependency descriptor's capability is stopped: a first offer leaves it out.
  EXPECT_FALSE(HasExtension(offer->contents()[1], kDependencyDescriptorUri, false));
  // This endpoint was not set up for encrypted extensions, so no encrypted entry may appear even
  // for an extension it offers plainly.
  EXPECT_FALSE(HasExtension(offer->contents()[0], kMidUri, true));

  // Encrypted twins need more ids than the one-byte form leaves; with mixing allowed a first
  // offer carries them, and a re-offer adds none of its own.
  OfferAnswerOptions mixed = options;
  mixed.extmap_allow_mixed = true;
  std::unique_ptr<SessionDescription> encrypted = Take(BuildOffer(encrypting.factory(), mixed, nullptr));
  ASSERT_TRUE(encrypted);
  EXPECT_TRUE(encrypted->extmap_allow_mixed());
  EXPECT_TRUE(HasExtension(encrypted->contents()[0], kMidUri, true)) << "encrypted twins in a first offer";
  EXPECT_TRUE(HasExtension(encrypted->contents()[1], kMidUri, true));
  // The current description is the offer of the plain endpoint, which has no encrypted entries.
  // The encrypting endpoint must not add them to extensions already negotiated without them, even
  // though mixing is allowed.
  std::unique_ptr<SessionDescription> reoffer = Take(BuildOffer(encrypting.factory(), mixed, offer.get()));
  ASSERT_TRUE(reoffer);
  EXPECT_FALSE(HasExtension(reoffer->contents()[0], kMidUri, true));

  // A stopped capability whose URI the current description still carries stays in the offer's
  // list, under its current id; one the current description lacks stays out.
  offer->contents()[1].description->rtp_header_extensions.push_back({std::string(kDependencyDescriptorUri), 5, false});
  // The two steps are called directly, which gives the audio and video lists themselves and not
  // just what a finished section carries. The descriptor pushed above with id 5 is what marks it
  // as in use.
  std::vector<const MediaSectionEntry*> active = CollectActiveSections(offer.get(), options);
  auto [audio, video] = AssignOfferHeaderExtensionIds(plain.factory(), active, false, options.sections);
  const HeaderExtensionEntry* kept = FindHeaderExtensionByUri(video, kDependencyDescriptorUri, EncryptionFilter::kDiscardEncrypted);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, 5);
  // The opposite case: this URI was not added to the current description, so it must be absent
  // from the video list.
  EXPECT_FALSE(FindHeaderExtensionByUri(video, kAbsoluteCaptureTimeUri, EncryptionFilter::kDiscardEncrypted));
  // Walks the audio list and looks each URI up in video. An extension found in audio alone has no
  // twin, and then there is nothing to compare.
  for (const HeaderExtensionEntry& extension : audio) {
    const HeaderExtensionEntry* twin = FindHeaderExtensionByUri(video, extension.uri, EncryptionFilter::kDiscardEncrypted);
    if (twin) {
      EXPECT_EQ(twin->id, extension.id) << extension.uri << ": one id in both lists";
    }
  }
}

// Each case starts from a current description whose audio codecs were reversed and lost PCMA, so
// its order differs from the factory's and the result shows which list was used. If the factory's
// order is A, B, PCMA, the current one becomes B, A and the active case expects B, A, PCMA.
TEST(OfferAnswerFactoryTest, ReofferCodecsComeFromTheCurrentSectionWhenItIsActive) {
  OfferAnswerEndpoint endpoint({.offerer = true});
  const OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
  std::unique_ptr<SessionDescription> first = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(first);
  // Taken from the first offer before anything is changed; the edits below go to a clone, so this
  // stays the order an offer has without a current description.
  const auto factory_order = CodecOrder(first->contents()[0]);
  std::unique_ptr<SessionDescription> current = first->Clone();
  CodecList& current_codecs = current->contents()[0].description->codecs;
  std::reverse(current_codecs.begin(), current_codecs.end());
  // PCMA left out: offered again after the current ones.
  auto pcma = std::find_if(current_codecs.begin(), current_codecs.end(), [](const SectionCodec& c) { return c.name == "PCMA"; });
  ASSERT_NE(pcma, current_codecs.end());
  // The values are copied out before the erase, which invalidates the iterator.
  const std::pair<int32_t, std::string> pcma_entry(pcma->payload_type, pcma->name);
  current_codecs.erase(pcma);
  // Computed after the erase, so it holds the shortened current order; the missing codec is then
  // appended with the payload type it had in the first offer.
  auto expected_reoffer = CodecOrder(current->contents()[0]);
  expected_reoffer.push_back(pcma_entry);

  struct Case {
    const char* name;
    // Receives fresh copies of the options and of the current description, so a case may edit
    // either one without affecting the next.
    std::function<void(OfferAnswerOptions&, SessionDescription&)> change;
    std::vector<std::pair<int32_t, std::string>> audio;
  };
  const std::vector<Case> cases = {
      {"active section: its order first, then what it lacks", [](OfferAnswerOptions&, SessionDescription&) {},
       expected_reoffer},
      {"recycled position: the factory's order",
       [](OfferAnswerOptions& o, SessionDescription&) { o.sections[0].mid = "new"; }, factory_order},
      {"rejected current section: the factory's order",
       [](OfferAnswerOptions&, SessionDescription& c) { c.contents()[0].rejected = true; }, factory_order},
      {"codec preferences replace both",
       [](OfferAnswerOptions& o, SessionDescription&) {
         // One preference gives exactly one codec, neither the current order nor the rest of the
         // factory's list. PCMU comes out with payload type 0, its static RTP assignment.
         o.sections[0].codec_preferences = {CodecCapability{"PCMU", MediaType::kAudio, 8000, 1, {}}};
       },
       {{0, "PCMU"}}},
  };
  for (const Case& c : cases) {
    OfferAnswerOptions reoffer_options = options;
    std::unique_ptr<SessionDescription> base = current->Clone();
    c.change(reoffer_options, *base);
    std::unique_ptr<SessionDescription> reoffer = Take(BuildOffer(endpoint.factory(), reoffer_options, base.get()));
    ASSERT_TRUE(reoffer) << c.name;
    EXPECT_EQ(CodecOrder(reoffer->contents()[0]), c.audio) << c.name;
  }
}

// Many sections of one kind mostly repeat one codec list, and the offer chooses it once for them;
// a section whose current codecs differ from the section before it still gets its own.
TEST(OfferAnswerFactoryTest, ReofferSectionsOfOneKindEachKeepTheirCurrentCodecs) {
  // Indexes 0 to 3 are the audio sections a0 to a3 and 4 to 6 the video sections v0 to v2. After
  // the edits each section differs from the one of its kind before it, so a codec choice carried
  // over wrongly from the previous section would show.
  OfferAnswerEndpoint endpoint({.offerer = true});
  OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
  const std::vector<std::pair<MediaType, std::string>> sections = {
      {MediaType::kAudio, "a0"}, {MediaType::kAudio, "a1"}, {MediaType::kAudio, "a2"}, {MediaType::kAudio, "a3"},
      {MediaType::kVideo, "v0"}, {MediaType::kVideo, "v1"}, {MediaType::kVideo, "v2"}};
  // The last argument leaves out the sender; only the codec lists matter here.
  for (const auto& [type, mid] : sections) options.sections.push_back(OfferAnswerEndpoint::MediaSection(type, mid, false));
  std::unique_ptr<SessionDescription> first = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(first);
  std::unique_ptr<SessionDescription> current = first->Clone();
  // The explicit reference return type is needed: plain deduction would return a copy, and the
  // edits below would never reach the current description.
  auto codecs_of = [&](size_t i) -> CodecList& { return current->contents()[i].description->codecs; };
  // a1 and v1 reversed, a2 without PCMA (offered again after the rest), a3 reversed again.
  std::reverse(codecs_of(1).begin(), codecs_of(1).end());
  auto pcma = std::find_if(codecs_of(2).begin(), codecs_of(2).end(), [](const SectionCodec& c) { return c.name == "PCMA"; });
  ASSERT_NE(pcma, codecs_of(2).end());
  const std::pair<int32_t, std::string> pcma_entry(pcma->payload_type, pcma->name);
  codecs_of(2).erase(pcma);
  std::reverse(codecs_of(3).begin(), codecs_of(3).end());
  std::reverse(codecs_of(5).begin(), codecs_of(5).end());

  std::unique_ptr<SessionDescription> reoffer = Take(BuildOffer(endpoint.factory(), options, current.get()));
  ASSERT_TRUE(reoffer);
  for (size_t i = 0; i < sections.size(); ++i) {
    auto expected = CodecOrder(current->contents()[i]);
    // Only a2 lost a codec, so only its expected list grows; the other six must match the current
    // order exactly.
    if (i == 2) expected.push_back(pcma_entry);
    EXPECT_EQ(CodecOrder(reoffer->contents()[i]), expected) << sections[i].second;
    // The RTX codecs still point at their primaries' payload types.
    for (const SectionCodec& codec : reoffer->contents()[i].description->codecs) {
      if (codec.name != "rtx") continue;
      // An RTX codec names its primary by payload type in the apt parameter, not by position.
      // Reversing a list may put it ahead of its primary, but the number must still resolve within
      // the same section.
      const SectionCodec* primary = FindCodecByPayloadType(reoffer->contents()[i].description->codecs,
                                                           std::stoi(codec.params.at("apt")));
      EXPECT_TRUE(primary) << sections[i].second << " rtx " << codec.payload_type;
    }
  }
}

// Follows two simulcast layers from the sender's options into the offer, through the SDP text and
// into an answer. Of the answer only its success is checked, not its content.
TEST(OfferAnswerFactoryTest, SimulcastSendersAreOfferedWithTheirRids) {
  OfferAnswerEndpoint offerer({.offerer = true}), answerer;
  OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
  SectionOptions video = OfferAnswerEndpoint::MediaSection(MediaType::kVideo, "v", /*with_sender=*/false);
  std::vector<RidDescription> rids = {{"h", RidDirection::kSend, {}, {}}, {"l", RidDirection::kSend, {}, {{"max-width", "320"}}}};
  // Each inner list is one simulcast stream and its flag says whether it starts paused. {"h",
  // false} is written as "h" and {"l", true} as "~l", and the two streams are joined by a
  // semicolon, which gives the "send h;~l" expected below.
  AddSectionSender(video, "camera", {"stream"}, rids, {{{"h", false}}, {{"l", true}}}, 1);
  options.sections.push_back(video);
  std::unique_ptr<SessionDescription> offer = Take(BuildOffer(offerer.factory(), options, nullptr));
  ASSERT_TRUE(offer);
  const MediaSectionDescription& section = *offer->contents()[0].description;
  ASSERT_EQ(section.streams.size(), 1u);
  EXPECT_TRUE(section.streams[0].ssrcs.empty()) << "rids in place of SSRCs";
  EXPECT_EQ(section.streams[0].rids, rids);
  EXPECT_EQ(SerializeSimulcastDescription(section.simulcast), "send h;~l");
  std::unique_ptr<SessionDescription> received = OverTheWire(*offer);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->contents()[0].description->simulcast, section.simulcast);
  EXPECT_TRUE(Take(BuildAnswer(answerer.factory(), received.get(), OfferAnswerEndpoint::AnswerOptions(*received), nullptr)));
}

TEST(OfferAnswerFactoryTest, OneAnswerBundleGroupPerOfferedGroup) {
  // An answer returns as many groups as it was offered, in the same order, even when one has no
  // accepted member. Each case clones the one offer and changes either the offer or the answering
  // options.
  OfferAnswerEndpoint offerer({.offerer = true}), answerer;
  OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
  options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kAudio, "a0"));
  options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kVideo, "v0"));
  options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kAudio, "a1", false));
  options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kVideo, "v1", false));
  std::unique_ptr<SessionDescription> offer = Take(BuildOffer(offerer.factory(), options, nullptr));
  ASSERT_TRUE(offer);
  // The groups are written by hand to give the answerer two of them, whatever grouping the offer
  // was built with.
  offer->groups() = {{"BUNDLE", {"a0", "v0"}}, {"BUNDLE", {"a1", "v1"}}};

  struct Case {
    const char* name;
    bool bundle;
    bool stop_second_group;
    bool drop_groups;
    // The expected member lists, by position. An emptied group stays as {} so that the second
    // offered group still pairs with the second answered one; with no group offered the outer list
    // is empty.
    std::vector<std::vector<std::string>> groups;
  } cases[] = {
      {"both groups accepted", true, false, false, {{"a0", "v0"}, {"a1", "v1"}}},
      {"second group all rejected", true, true, false, {{"a0", "v0"}, {}}},
      {"bundle not asked for", false, false, false, {{}, {}}},
      {"no offered group", true, false, true, {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SessionDescription> received = offer->Clone();
    if (c.drop_groups) received->groups().clear();
    OfferAnswerOptions answer_options = OfferAnswerEndpoint::AnswerOptions(*received);
    answer_options.bundle = c.bundle;
    // Sections 2 and 3 are a1 and v1, the whole second group. Stopping just one of them would
    // leave the other as a member.
    if (c.stop_second_group) answer_options.sections[2].stopped = answer_options.sections[3].stopped = true;
    std::unique_ptr<SessionDescription> answer = Take(BuildAnswer(answerer.factory(), received.get(), answer_options, nullptr));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(BundleGroups(*answer), c.groups) << c.name;
    std::unique_ptr<SessionDescription> sent = OverTheWire(*answer);
    ASSERT_TRUE(sent) << c.name;
    // Repeats the check on the parsed text, because a group line without any mids has to survive
    // writing and reading too.
    EXPECT_EQ(BundleGroups(*sent), c.groups) << c.name << ": as the peer reads it";
    // Holds for the first case alone. The second and third have an empty second group, the last
    // has no groups, and credentials are shared only among accepted members.
    if (c.groups.size() == 2 && !c.groups[1].empty()) {
      // Each group shares the credentials of its first section, and only those.
      EXPECT_EQ(TransportOf(*answer, "v0").ice_ufrag, TransportOf(*answer, "a0").ice_ufrag) << c.name;
      EXPECT_EQ(TransportOf(*answer, "v1").ice_ufrag, TransportOf(*answer, "a1").ice_ufrag) << c.name;
      EXPECT_NE(TransportOf(*answer, "a1").ice_ufrag, TransportOf(*answer, "a0").ice_ufrag) << c.name;
    }
  }
}

// Covers the message size an answer states, the older sctpmap form, a stopped section, and an
// endpoint that has no DTLS to run SCTP over.
TEST(OfferAnswerFactoryTest, DataSectionAnswers) {
  OfferAnswerEndpoint offerer({.offerer = true}), answerer;
  OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
  options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kData, "d"));
  struct Case {
    int32_t offered_size;
    bool sctpmap;
    bool stopped;
    // The answer states the smaller of the offered size and our own limit of 262144: 100000 stays
    // 100000 and 1000000 becomes 262144. An offered 0 means no limit in SDP, so it gives 262144
    // and not 0. The stopped case still answers 65536, so the size is worked out for a rejected
    // section too.
    int32_t answered_size;
  } cases[] = {
      {100000, false, false, 100000}, {1000000, true, false, 262144}, {0, false, false, 262144}, {65536, false, true, 65536},
  };
  for (const Case& c : cases) {
    options.use_obsolete_sctp_sdp = c.sctpmap;
    std::unique_ptr<SessionDescription> offer = Take(BuildOffer(offerer.factory(), options, nullptr));
    ASSERT_TRUE(offer);
    DataSectionDescription* offered = offer->contents()[0].description->as_data();
    // Checked before the size is overwritten: this is the limit the offerer states by itself.
    EXPECT_EQ(offered->max_message_size, 262144);
    EXPECT_EQ(offered->use_sctpmap, c.sctpmap);
    // Written straight into the built offer, which is handed to the answerer without a trip
    // through text, so the answerer sees exactly this number.
    offered->max_message_size = c.offered_size;
    OfferAnswerOptions answer_options = OfferAnswerEndpoint::AnswerOptions(*offer);
    answer_options.sections[0].stopped = c.stopped;
    std::unique_ptr<SessionDescription> answer = Take(BuildAnswer(answerer.factory(), offer.get(), answer_options, nullptr));
    ASSERT_TRUE(answer);
    const MediaSectionEntry& entry = answer->contents()[0];
    EXPECT_EQ(entry.rejected, c.stopped);
    // Holds for the stopped case as well: a rejected data section keeps its transport entry.
    EXPECT_TRUE(FindTransportInfoByName(*answer, "d"));
    EXPECT_EQ(entry.description->as_data()->max_message_size, c.answered_size) << c.offered_size;
    EXPECT_EQ(entry.description->as_data()->use_sctpmap, c.sctpmap);
    EXPECT_EQ(entry.description->protocol(), "UDP/DTLS/SCTP");
  }
  // SCTP over DTLS offered to an endpoint without DTLS cannot be used.
  EndpointConfig sdes;
  sdes.dtls = false;
  OfferAnswerEndpoint insecure(sdes);
  // The options still carry use_obsolete_sctp_sdp from the last case, which is false.
  std::unique_ptr<SessionDescription> offer = Take(BuildOffer(offerer.factory(), options, nullptr));
  std::unique_ptr<SessionDescription> answer =
      Take(BuildAnswer(insecure.factory(), offer.get(), OfferAnswerEndpoint::AnswerOptions(*offer), nullptr));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contents()[0].rejected);
}

// A section of a type we cannot handle must keep its place, media type and protocol through an
// answer and a following offer, because SDP matches sections by position.
TEST(OfferAnswerFactoryTest, UnsupportedSectionsStayRejected) {
  std::optional<std::string> text =
      base::ReadFileToString(base::FilePath(BRONTILE_SDP_CORPUS_DIR).Append("19_unsupported_text.sdp"));
  ASSERT_TRUE(text);
  std::unique_ptr<SessionDescription> offer = SdpToDescription(*text);
  ASSERT_TRUE(offer);
  // The position is searched for and not fixed. The scan stops at the end of the list if no such
  // section exists, and the ASSERT_LT below then ends the test before the index is used.
  size_t index = 0;
  while (index < offer->contents().size() && !IsSectionOfType(&offer->contents()[index], MediaType::kUnsupported)) ++index;
  ASSERT_LT(index, offer->contents().size());
  // Points into the offer, which stays alive to the end of the test, so it can be compared with
  // both the answer and the re-offer.
  const UnsupportedSectionDescription* offered = offer->contents()[index].description->as_unsupported();

  OfferAnswerEndpoint endpoint;
  std::unique_ptr<SessionDescription> answer =
      Take(BuildAnswer(endpoint.factory(), offer.get(), OfferAnswerEndpoint::AnswerOptions(*offer), nullptr));
  ASSERT_TRUE(answer);
  // The same index is valid here because an answer has one section for each offered one, in the
  // same order.
  const MediaSectionEntry& answered = answer->contents()[index];
  EXPECT_TRUE(answered.rejected);
  EXPECT_EQ(answered.description->as_unsupported()->media_type(), offered->media_type());
  EXPECT_EQ(answered.description->protocol(), offered->protocol());

  // Our next offer from that answer as the current description offers it rejected again.
  std::unique_ptr<SessionDescription> reoffer =
      Take(BuildOffer(endpoint.factory(), OfferAnswerEndpoint::AnswerOptions(*answer), answer.get()));
  ASSERT_TRUE(reoffer);
  const MediaSectionEntry& reoffered = reoffer->contents()[index];
  EXPECT_TRUE(reoffered.rejected);
  EXPECT_EQ(reoffered.description->as_unsupported()->media_type(), offered->media_type());
  EXPECT_TRUE(FindTransportInfoByName(*reoffer, reoffered.name));
}

// Each case hands the factory something it must refuse, and expects an error of the given type and
// no description, where a crash or a half-built result would be wrong.
TEST(OfferAnswerFactoryTest, RefusalsInsteadOfCrashes) {
  OfferAnswerEndpoint endpoint;
  std::unique_ptr<SessionDescription> offer =
      Take(BuildOffer(endpoint.factory(), OfferAnswerEndpoint::AudioVideoDataOptions(), nullptr));
  ASSERT_TRUE(offer);
  EndpointConfig required;
  required.dtls = false;
  required.sdes_policy = SdesPolicy::kRequired;
  OfferAnswerEndpoint sdes_required(required);
  EndpointConfig sdes;
  sdes.dtls = false;
  OfferAnswerEndpoint sdes_offerer(sdes);

  struct Case {
    const char* name;
    // The lambdas capture the endpoints and the offer by reference and run only in the loop at the
    // end, so those objects must stay in scope until then.
    std::function<SessionDescriptionResult()> build;
    RtcErrorType type;
  };
  const std::vector<Case> cases = {
      {"answer without an offer",
       [&] { return BuildAnswer(endpoint.factory(), nullptr, OfferAnswerEndpoint::BaseOptions(), nullptr); },
       RtcErrorType::kInternalFailure},
      {"more options than offered sections",
       [&] {
         OfferAnswerOptions options = OfferAnswerEndpoint::AnswerOptions(*offer);
         // The offer has three sections and this makes four option entries, so the last one would
         // have no offered section to answer.
         options.sections.push_back(OfferAnswerEndpoint::MediaSection(MediaType::kAudio, "extra"));
         return BuildAnswer(endpoint.factory(), offer.get(), options, nullptr);
       },
       RtcErrorType::kBadArgument},
      {"options of another media type than the offered section",
       [&] {
         OfferAnswerOptions options = OfferAnswerEndpoint::AnswerOptions(*offer);
         // Section 0 of the offer is audio. The count still matches, so only the type check can
         // catch this.
         options.sections[0].type = MediaType::kVideo;
         return BuildAnswer(endpoint.factory(), offer.get(), options, nullptr);
       },
       RtcErrorType::kBadArgument},
      {"an offer with fewer sections than the current answer",
       [&] {
         // The clone has two sections while the current description, passed last, has three.
         // Sections may be rejected or reused in later rounds but their number never shrinks.
         std::unique_ptr<SessionDescription> shorter = offer->Clone();
         shorter->contents().pop_back();
         return BuildAnswer(endpoint.factory(), shorter.get(), OfferAnswerEndpoint::AnswerOptions(*shorter), offer.get());
       },
       RtcErrorType::kBadArgument},
      {"a direction out of range",
       [&] {
         OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
         // A value that names no direction, as a caller could produce with a cast; it has to be
         // refused before it is used to build a section.
         options.sections[0].direction = static_cast<TransceiverDirection>(9);
         return BuildOffer(endpoint.factory(), options, nullptr);
       },
       RtcErrorType::kBadArgument},
      {"unsupported options where no unsupported section stands",
       [&] {
         OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
         // An unsupported section can only be offered again from the current description, and
         // position 0 there holds an audio section, so there is nothing to copy.
         options.sections[0].type = MediaType::kUnsupported;
         return BuildOffer(endpoint.factory(), options, offer.get());
       },
       RtcErrorType::kInternalFailure},
      {"SDES required and only GCM offered",
       [&] {
         OfferAnswerOptions gcm = OfferAnswerEndpoint::AudioVideoDataOptions();
         gcm.crypto_options.enable_gcm_suites = true;
         std::unique_ptr<SessionDescription> sdes_offer = Take(BuildOffer(sdes_offerer.factory(), gcm, nullptr));
         for (MediaSectionEntry& entry : sdes_offer->contents()) {
           // Removes the suites that are not GCM from the offer. The answering side has no GCM
           // suite enabled and requires SDES, so with no suite in common the whole answer fails.
           std::erase_if(entry.description->cryptos,
                         [](const SdesCryptoParams& c) { return c.crypto_suite.find("GCM") == std::string::npos; });
         }
         return BuildAnswer(sdes_required.factory(), sdes_offer.get(), OfferAnswerEndpoint::AnswerOptions(*sdes_offer),
                            nullptr);
       },
       RtcErrorType::kInternalFailure},
      {"the random source fails while keying an SDES offer",
       [&] {
         // The object lives until the lambda returns, which covers the whole of BuildOffer. The
         // unary plus turns the captureless lambda into a plain function pointer.
         ScopedRandomBytesSource failing(+[](uint8_t*, size_t) { return false; });
         return BuildOffer(sdes_offerer.factory(), OfferAnswerEndpoint::AudioVideoDataOptions(), nullptr);
       },
       RtcErrorType::kInternalFailure},
  };
  for (const Case& c : cases) {
    SessionDescriptionResult result = c.build();
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().type(), c.type) << c.name << ": " << result.error();
  }
}

// Offers the same sections first without and then with a bundle. Alone, each section numbers its
// suites from tag 0 in its own order; in a bundle the sections share one transport and must
// therefore agree on suites, tags and keys.
TEST(OfferAnswerFactoryTest, SdesSuitesOfAnOfferAndItsBundle) {
  OfferAnswerEndpoint endpoint({.dtls = false, .offerer = true});
  OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
  options.crypto_options.enable_gcm_suites = true;
  options.crypto_options.enable_aes128_sha1_32 = true;
  // Keys are left out because they are random; tags and suites can be written down as expected
  // values.
  auto tags_and_suites = [](const MediaSectionEntry& entry) {
    std::vector<std::pair<uint32_t, std::string>> list;
    for (const SdesCryptoParams& crypto : entry.description->cryptos) list.emplace_back(crypto.tag, crypto.crypto_suite);
    return list;
  };
  using List = std::vector<std::pair<uint32_t, std::string>>;
  options.bundle = false;
  std::unique_ptr<SessionDescription> alone = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(alone);
  EXPECT_EQ(tags_and_suites(alone->contents()[0]), (List{{0, "AES_CM_128_HMAC_SHA1_32"}, {1, "AES_CM_128_HMAC_SHA1_80"},
                                                         {2, "AEAD_AES_256_GCM"}, {3, "AEAD_AES_128_GCM"}}));
  EXPECT_EQ(tags_and_suites(alone->contents()[1]),
            (List{{0, "AES_CM_128_HMAC_SHA1_80"}, {1, "AEAD_AES_256_GCM"}, {2, "AEAD_AES_128_GCM"}}));
  EXPECT_TRUE(alone->contents()[2].description->cryptos.empty()) << "no SDES for data";
  // In one bundle the video section takes the audio section's entries for the suites both offer.
  options.bundle = true;
  // Audio alone has tags 0 to 3 and video has no 32-bit suite. The common suites keep audio's tags
  // 1, 2 and 3, and tag 0 is dropped from audio too because video cannot use it. The first
  // remaining tag is thus 1, not 0.
  std::unique_ptr<SessionDescription> bundled = Take(BuildOffer(endpoint.factory(), options, nullptr));
  ASSERT_TRUE(bundled);
  EXPECT_EQ(tags_and_suites(bundled->contents()[0]),
            (List{{1, "AES_CM_128_HMAC_SHA1_80"}, {2, "AEAD_AES_256_GCM"}, {3, "AEAD_AES_128_GCM"}}));
  // Compares the entries themselves and not just tags and suites: video must hold the very entries
  // of the audio section.
  EXPECT_EQ(bundled->contents()[1].description->cryptos, bundled->contents()[0].description->cryptos);
}

// Collects what is logged while an offer and an answer are built, then searches each line for the
// keys the two descriptions carry.
TEST(OfferAnswerFactoryTest, SdesKeysNeverReachTheLog) {
  std::vector<std::string> logged;
  // Lowered so that the most detailed messages are collected too; at a higher level the test would
  // miss lines that appear only in verbose runs.
  base::SetMinLogLevel(base::LOG_VERBOSE);
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    logged.emplace_back(message);
    return true;
  });
  EndpointConfig sdes;
  sdes.dtls = false;
  OfferAnswerEndpoint offerer(sdes), answerer(sdes);
  OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
  options.crypto_options.enable_gcm_suites = true;
  options.sections[1].stopped = true;  // a rejected section is logged
  std::unique_ptr<SessionDescription> offer = Take(BuildOffer(offerer.factory(), options, nullptr));
  std::unique_ptr<SessionDescription> answer =
      Take(BuildAnswer(answerer.factory(), offer.get(), OfferAnswerEndpoint::AnswerOptions(*offer), nullptr));
  // The handler holds a reference to the local list, so it is removed before the ASSERT below,
  // which may leave the test early. The log level is put back at the same point.
  base::SetLogMessageHandler(nullptr);
  base::SetMinLogLevel(base::LOG_INFO);
  ASSERT_TRUE(offer && answer);
  std::vector<std::string> keys;
  for (const SessionDescription* description : {offer.get(), answer.get()}) {
    for (const MediaSectionEntry& entry : description->contents()) {
      // Drops the seven characters of "inline:" that begin the parameter, so a log line with the
      // bare key is found as well as one with the whole parameter.
      for (const SdesCryptoParams& crypto : entry.description->cryptos) keys.push_back(crypto.key_params.substr(7));
    }
  }
  // Without any keys the search below would have nothing to look for and the test would pass
  // without checking anything.
  ASSERT_FALSE(keys.empty());
  for (const std::string& line : logged) {
    for (const std::string& key : keys) EXPECT_EQ(line.find(key), std::string::npos) << line;
  }
}

// Sorting by path makes the files run, and failures appear, in the same order whatever order the
// directory listing has.
std::vector<base::FilePath> SortedFiles(const base::FilePath& dir) {
  std::vector<base::FilePath> files = base::ListDirectory(dir);
  std::sort(files.begin(), files.end(), [](const base::FilePath& a, const base::FilePath& b) { return a.value() < b.value(); });
  return files;
}

// Answers every file our parser reads and has the outside reader check what matters to a peer.
void AnswerDirectory(const base::FilePath& dir) {
  // One endpoint answers all files in turn, with no current description passed, so each answer is
  // a first answer.
  OfferAnswerEndpoint endpoint;
  // Each answered file adds two texts and one label: file i has its offer at 2 * i and our answer
  // at 2 * i + 1. The comparison loop depends on the pushes staying together.
  std::vector<std::string> texts, labels;
  size_t answered = 0;
  for (const base::FilePath& path : SortedFiles(dir)) {
    std::optional<std::string> text = base::ReadFileToString(path);
    if (!text) continue;
    std::unique_ptr<SessionDescription> offer = SdpToDescription(*text);
    if (!offer) continue;  // not a description our parser reads
    // The checker returns a description of the first thing wrong, or an empty string. EXPECT lets
    // the remaining files run after a failure.
    EXPECT_EQ(CheckWholeAnswer(endpoint, *text), "") << path.value();
    SessionDescriptionResult answer =
        BuildAnswer(endpoint.factory(), offer.get(), OfferAnswerEndpoint::AnswerOptions(*offer), nullptr);
    ASSERT_TRUE(answer.ok()) << path.value() << ": " << answer.error();
    ++answered;
    texts.push_back(*text);
    texts.push_back(DescriptionToSdp(*answer.value()));
    labels.push_back(path.value());
  }
  // A wrong or empty directory would otherwise pass without a single answer having been checked.
  EXPECT_GT(answered, 0u);
  // Placed after our own checks, so those run even where the outside reader is not installed; only
  // the comparison below is skipped.
  if (!HaveSdpTransform()) GTEST_SKIP() << "sdp-transform is not installed at " << SdpTransformDir();
  std::optional<Json::Value> parsed = ParseManyWithSdpTransform(texts);
  // The size check protects the indexing below, which takes for granted that results come back one
  // per text and in order.
  ASSERT_TRUE(parsed && parsed->size() == texts.size());
  for (size_t i = 0; i < labels.size(); ++i) {
    const Json::Value& offer = (*parsed)[Json::ArrayIndex(2 * i)];
    const Json::Value& answer = (*parsed)[Json::ArrayIndex(2 * i + 1)];
    const Json::Value& offered_media = offer["media"];
    const Json::Value& answered_media = answer["media"];
    ASSERT_EQ(offered_media.size(), answered_media.size()) << labels[i];
    std::set<std::string> rejected;
    for (Json::ArrayIndex m = 0; m < answered_media.size(); ++m) {
      EXPECT_EQ(answered_media[m]["mid"].asString(), offered_media[m]["mid"].asString()) << labels[i];
      // Port 0 is how SDP marks a rejected section. The mids are collected here and compared with
      // our own reading after the loop.
      if (answered_media[m]["port"].asInt() == 0) rejected.insert(answered_media[m]["mid"].asString());
      // The setup attribute may stand in the section or once for the session, so the offer's
      // lookup falls back from one to the other and then to an empty string. The answer is
      // expected to state it in the section itself.
      std::string offered_setup = offered_media[m].get("setup", offer.get("setup", "")).asString();
      std::string answered_setup = answered_media[m].get("setup", "").asString();
      // actpass leaves the choice to the answerer, so the answer must name one of the two definite
      // roles and must not repeat actpass. Offers with another role, or none, are not checked
      // here.
      if (offered_setup == "actpass") {
        EXPECT_TRUE(answered_setup == "active" || answered_setup == "passive") << labels[i] << ": " << answered_setup;
      }
    }
    // Port 0 exactly for the sections our parser reads as rejected in the answer.
    std::unique_ptr<SessionDescription> ours = SdpToDescription(texts[2 * i + 1]);
    ASSERT_TRUE(ours) << labels[i];
    for (const MediaSectionEntry& entry : ours->contents()) {
      // Compared both ways: a section we read as rejected must have port 0 for the outside reader,
      // and a section with port 0 must be one we read as rejected.
      EXPECT_EQ(rejected.count(entry.name) != 0, entry.rejected) << labels[i] << " " << entry.name;
    }
  }
}

TEST(OfferAnswerFactoryTest, AnswersTheTestFiles) { AnswerDirectory(base::FilePath(BRONTILE_SDP_CORPUS_DIR)); }

TEST(OfferAnswerFactoryTest, AnswersTheOutsideCorpus) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_SDP_CORPUS");
  // The directory is named at run time, so an unset or empty variable skips the test and does not
  // fail it.
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_SDP_CORPUS is not set";
  AnswerDirectory(base::FilePath(*dir));
}

// Runs the three subcommands as separate processes, so whatever a later step needs must be
// contained in the files the earlier ones wrote.
TEST(OfferAnswerProgramTest, OfferAnswerReoffer) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  auto path = [&](const char* name) { return (dir.GetPath() / name).value(); };
  // Returns the status from std::system, where 0 means the program ran and succeeded. Its error
  // output is discarded, since the failing runs at the end are intended.
  auto run = [&](const std::string& arguments) {
    return std::system((std::string(BRONTILE_OFFER_ANSWER) + " " + arguments + " 2>/dev/null").c_str());
  };
  // Both rounds use the same file names in one directory, so the second overwrites the files of
  // the first.
  for (bool sdes : {false, true}) {
    SCOPED_TRACE(sdes ? "SDES" : "DTLS");
    ASSERT_EQ(run(std::string("offer ") + (sdes ? "--sdes " : "") + path("offer.sdp")), 0);
    // Only the offer command is given --sdes; the other two have to find the keying method in the
    // files they read.
    ASSERT_EQ(run("answer " + path("offer.sdp") + " " + path("answer.sdp")), 0);
    ASSERT_EQ(run("reoffer " + path("offer.sdp") + " " + path("answer.sdp") + " " + path("reoffer.sdp")), 0);
    std::unique_ptr<SessionDescription> offer = SdpToDescription(*base::ReadFileToString(base::FilePath(path("offer.sdp"))));
    std::unique_ptr<SessionDescription> answer = SdpToDescription(*base::ReadFileToString(base::FilePath(path("answer.sdp"))));
    std::unique_ptr<SessionDescription> reoffer =
        SdpToDescription(*base::ReadFileToString(base::FilePath(path("reoffer.sdp"))));
    ASSERT_TRUE(offer && answer && reoffer);
    EXPECT_EQ(Mids(*answer), Mids(*offer));
    // The re-offer comes from a new process, so the SSRCs, keys and credentials can match only if
    // it reads them from offer.sdp and does not generate new ones.
    ExpectSectionsKept(*offer, *reoffer, "program re-offer");
    // Crypto entries must be present in the SDES round and absent in the DTLS round.
    EXPECT_EQ(offer->contents()[0].description->cryptos.empty(), !sdes);
  }
  // A missing input file and an unknown subcommand must both show in the exit status, as scripts
  // that call the program have nothing else to go by.
  EXPECT_NE(run("answer " + path("missing.sdp") + " " + path("x.sdp")), 0);
  EXPECT_NE(run("bogus"), 0);
}

}  // namespace
}  // namespace rtc
