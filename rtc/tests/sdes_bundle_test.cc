// SDES crypto entries, BUNDLE alignment, send streams, section transports and the per-section
// content of offers and answers, one routine at a time over small descriptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "base/logging.h"
#include "rtc/offer_answer/bundle_alignment.h"
#include "rtc/offer_answer/sdes_crypto.h"
#include "rtc/offer_answer/section_content.h"
#include "rtc/offer_answer/send_streams.h"
#include "rtc/tests/offer_answer_endpoint.h"

namespace rtc {
namespace {

constexpr char kSha80[] = "AES_CM_128_HMAC_SHA1_80";
constexpr char kSha32[] = "AES_CM_128_HMAC_SHA1_32";
constexpr char kGcm128[] = "AEAD_AES_128_GCM";
constexpr char kGcm256[] = "AEAD_AES_256_GCM";

// Reports failure without writing to the buffer, which lets a test reach the paths where no key
// can be made.
bool FailingSource(uint8_t*, size_t) { return false; }

// Drops tags and keys but keeps the order, because the order of the entries expresses preference.
std::vector<std::string> Suites(const std::vector<SdesCryptoParams>& cryptos) {
  std::vector<std::string> suites;
  for (const SdesCryptoParams& crypto : cryptos) suites.push_back(crypto.crypto_suite);
  return suites;
}

// What `base64 -d` makes of a Base64 text: the number of bytes, or -1 when it refuses it.
int DecodedLengthByBase64Tool(const std::string& text) {
  std::string command = "printf '%s' '" + text + "' | base64 -d | wc -c";
  // pclose as the deleter closes the pipe on the early return as well.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  int length = -1;
  if (!pipe || std::fscanf(pipe.get(), "%d", &length) != 1) return -1;
  return length;
}

TEST(SdesCryptoTest, SuitesOfferedByMediaKind) {
  struct Case {
    bool gcm, sha32;
    std::vector<std::string> audio, video;
  } cases[] = {
      {false, false, {kSha80}, {kSha80}},
      {true, true, {kSha32, kSha80, kGcm256, kGcm128}, {kSha80, kGcm256, kGcm128}},
      {false, true, {kSha32, kSha80}, {kSha80}},
  };
  // The 80-bit suite is in all the lists. The 32-bit one goes in front of it, but for audio alone,
  // and the GCM pair follows at the end with the 256-bit key first.
  for (const Case& c : cases) {
    CryptoOptions options;
    options.enable_gcm_suites = c.gcm;
    options.enable_aes128_sha1_32 = c.sha32;
    std::vector<std::string> audio, video;
    CollectSdesSuiteNames(&AudioSdesSuites, options, audio);
    CollectSdesSuiteNames(&VideoSdesSuites, options, video);
    EXPECT_EQ(audio, c.audio);
    EXPECT_EQ(video, c.video);
  }
}

TEST(SdesCryptoTest, KeysAreFreshAndOfTheSuitesLength) {
  // The sizes are key plus salt: 16 + 14 = 30 bytes for the SHA1 suites, 16 + 12 = 28 and 32 + 12
  // = 44 for GCM. Base64 turns each 3 bytes into 4 characters and pads the rest, so 28 bytes still
  // take 40 characters and 44 take 60.
  struct Case {
    const char* suite;
    size_t base64_length;
    int bytes;
  } cases[] = {{kSha80, 40, 30}, {kSha32, 40, 30}, {kGcm128, 40, 28}, {kGcm256, 60, 44}};
  for (const Case& c : cases) {
    SdesCryptoParams first, second;
    ASSERT_TRUE(CreateCryptoAttribute(3, c.suite, first));
    ASSERT_TRUE(CreateCryptoAttribute(3, c.suite, second));
    EXPECT_EQ(first.tag, 3u);
    EXPECT_EQ(first.crypto_suite, c.suite);
    EXPECT_TRUE(first.session_params.empty());
    ASSERT_EQ(first.key_params.substr(0, 7), "inline:");
    std::string base64 = first.key_params.substr(7);
    EXPECT_EQ(base64.size(), c.base64_length) << c.suite;
    EXPECT_EQ(DecodedLengthByBase64Tool(base64), c.bytes) << c.suite;
    // Tag and suite are the same in both calls, so a difference can come from the random key
    // alone.
    EXPECT_NE(first.key_params, second.key_params);
  }
  // Filled with recognisable values to show that a failed call leaves its output as it was, both
  // for an unknown suite and for a random source that gives nothing.
  SdesCryptoParams untouched{7, "kept", "inline:kept", ""};
  EXPECT_FALSE(CreateCryptoAttribute(1, "NOT_A_SUITE", untouched));
  {
    // The inner block limits the failing source to this one call.
    ScopedRandomBytesSource failing(&FailingSource);
    EXPECT_FALSE(CreateCryptoAttribute(1, kSha80, untouched));
  }
  EXPECT_EQ(untouched, (SdesCryptoParams{7, "kept", "inline:kept", ""}));
}

// An audio section "a" with the given suites and a transport with or without a fingerprint.
void AddCryptoSection(SessionDescription& description, const std::string& name, MediaType type,
                      std::vector<SdesCryptoParams> cryptos, bool dtls) {
  std::unique_ptr<MediaSectionDescription> section;
  // A data section runs over DTLS/SCTP whatever the flag says; the flag then decides just whether
  // its transport gets a fingerprint.
  if (type == MediaType::kData) {
    section = std::make_unique<DataSectionDescription>();
    section->set_protocol(kMediaProtocolUdpDtlsSctp);
  } else {
    section = std::make_unique<AudioSectionDescription>();
    section->set_protocol(dtls ? kMediaProtocolDtlsSavpf : kMediaProtocolSavpf);
  }
  section->cryptos = std::move(cryptos);
  AddMediaSection(description, name, type == MediaType::kData ? MediaProtocolKind::kSctp : MediaProtocolKind::kRtp,
                  false, std::move(section));
  TransportInfo info{name, {}};
  // The credentials are derived from the section name, so a test can tell from the text whose
  // transport a section ended up with.
  info.description.ice_ufrag = "ufrag-" + name;
  info.description.ice_pwd = "pwd-" + name;
  // Section "a" alone gets a real role, which makes it visible when alignment copies the role to
  // the others.
  info.description.connection_role = name == "a" ? ConnectionRole::kActpass : ConnectionRole::kNone;
  // The fingerprint is left empty: its presence is what marks the transport as DTLS here, not its
  // contents.
  if (dtls) info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>();
  description.transport_infos().push_back(std::move(info));
}

TEST(BundleAlignmentTest, CryptoKeepsTheCommonSuitesOfTheFirstSection) {
  // Having no suite in common is accepted when both sections use DTLS, which does not need these
  // entries. With DTLS on one side alone, the other would be left without keys, so the call fails.
  struct Case {
    const char* name;
    std::vector<std::string> first, second;
    bool first_dtls, second_dtls;
    bool ok;
    std::vector<std::string> result;  // both sections' suites afterwards
  } cases[] = {
      {"{A, B} and {B, C}", {kSha80, kSha32}, {kSha32, kGcm128}, false, false, true, {kSha32}},
      {"nothing common without DTLS", {kSha80}, {kGcm128}, false, false, false, {}},
      {"nothing common, one side DTLS", {kSha80}, {kGcm128}, true, false, false, {}},
      {"nothing common over DTLS", {kSha80}, {kGcm128}, true, true, true, {}},
      {"first without entries over DTLS", {}, {kGcm128}, true, true, true, {}},
  };
  for (const Case& c : cases) {
    SessionDescription description;
    std::vector<SdesCryptoParams> first, second;
    for (size_t i = 0; i < c.first.size(); ++i) {
      // Tags count from 0 in the first section and from 5 in the second, and the keys name their
      // section, so a surviving entry shows where it came from.
      first.push_back({static_cast<uint32_t>(i), c.first[i], "inline:first" + std::to_string(i), ""});
    }
    for (size_t i = 0; i < c.second.size(); ++i) {
      second.push_back({static_cast<uint32_t>(i + 5), c.second[i], "inline:second" + std::to_string(i), ""});
    }
    AddCryptoSection(description, "a", MediaType::kAudio, first, c.first_dtls);
    AddCryptoSection(description, "b", MediaType::kAudio, second, c.second_dtls);
    SessionDescription before = description;
    SectionGroup group{"BUNDLE", {"a", "b"}};
    ASSERT_EQ(AlignBundleCrypto(group, &description), c.ok) << c.name;
    if (!c.ok) {
      // On failure the second section still has its own entries; a refused alignment must not
      // leave it half changed.
      EXPECT_EQ(description.contents()[1].description->cryptos, second) << c.name;
      continue;
    }
    if (c.first.empty()) {
      EXPECT_EQ(description.contents()[1].description->cryptos, second) << c.name << ": left as it was";
      continue;
    }
    for (const MediaSectionEntry& entry : description.contents()) EXPECT_EQ(Suites(entry.description->cryptos), c.result) << c.name;
    // This applies to the first row, where the 32-bit suite is the second entry of the first
    // section. Both sections must then hold tag 1 with "inline:first1", not the second section's
    // tag 5.
    if (!c.result.empty()) {
      // The common entry is the first section's, tag and key alike.
      EXPECT_EQ(description.contents()[1].description->cryptos[0], first[1]) << c.name;
    }
  }
}

TEST(BundleAlignmentTest, TransportsFollowTheFirstSectionAndDataSectionsKeepTheirCrypto) {
  SessionDescription description;
  AddCryptoSection(description, "a", MediaType::kAudio, {{0, kSha80, "inline:a", ""}, {1, kGcm128, "inline:g", ""}},
                   false);
  // The data section sits between the two audio sections and shares no suite with them, so it
  // would empty the common set if it were counted.
  AddCryptoSection(description, "d", MediaType::kData, {{4, kGcm256, "inline:d", ""}}, true);
  AddCryptoSection(description, "b", MediaType::kAudio, {{2, kSha80, "inline:b", ""}}, false);
  AddCryptoSection(description, "x", MediaType::kAudio, {}, false);
  // "x" is left out of the group on purpose, to show that alignment touches the named sections
  // alone.
  SectionGroup group{"BUNDLE", {"a", "d", "b"}};
  ASSERT_TRUE(AlignBundleTransports(group, &description));
  ASSERT_TRUE(AlignBundleCrypto(group, &description));
  for (const char* name : {"a", "d", "b"}) {
    const TransportInfo* info = FindTransportInfoByName(std::as_const(description), name);
    EXPECT_EQ(info->description.ice_ufrag, "ufrag-a") << name;
    EXPECT_EQ(info->description.ice_pwd, "pwd-a") << name;
    EXPECT_EQ(info->description.connection_role, ConnectionRole::kActpass) << name;
  }
  // The copy covers the ICE credentials and the role; the fingerprint that "d" had before is still
  // there.
  EXPECT_TRUE(FindTransportInfoByName(std::as_const(description), "d")->description.identity_fingerprint);
  EXPECT_EQ(FindTransportInfoByName(std::as_const(description), "x")->description.ice_ufrag, "ufrag-x");
  // {SHA1_80, GCM_128} of "a" and {SHA1_80} of "b" leave SHA1_80, so "a" itself loses its second
  // entry.
  EXPECT_EQ(Suites(description.contents()[0].description->cryptos), std::vector<std::string>{kSha80});
  // "b" had the same suite under its own key and now carries the key of "a", since bundled
  // sections share one transport.
  EXPECT_EQ(description.contents()[2].description->cryptos[0].key_params, "inline:a");
  EXPECT_EQ(Suites(description.contents()[1].description->cryptos), std::vector<std::string>{kGcm256});

  // An empty group, a name without a section and a null description are all refused rather than
  // treated as nothing to do.
  EXPECT_FALSE(AlignBundleTransports(SectionGroup{"BUNDLE", {}}, &description));
  EXPECT_FALSE(AlignBundleTransports(SectionGroup{"BUNDLE", {"missing"}}, &description));
  EXPECT_FALSE(AlignBundleCrypto(group, nullptr));
}

// A name the group or the description gives twice stands for its first section and transport, as
// the look-ups by name find them: the later section of that name keeps what it had.
TEST(BundleAlignmentTest, ANameGivenTwiceMeansItsFirstSection) {
  SessionDescription description;
  AddCryptoSection(description, "a", MediaType::kAudio, {{0, kSha80, "inline:a", ""}, {1, kGcm128, "inline:g", ""}},
                   false);
  AddCryptoSection(description, "b", MediaType::kAudio, {{2, kGcm128, "inline:b", ""}}, false);
  AddCryptoSection(description, "a", MediaType::kAudio, {{3, kSha80, "inline:a2", ""}}, false);
  // Both sections named "a" were given "ufrag-a" by the helper, so the later one is renamed to
  // tell them apart.
  description.transport_infos()[2].description.ice_ufrag = "ufrag-second-a";
  SectionGroup group{"BUNDLE", {"a", "b", "a"}};
  ASSERT_TRUE(AlignBundleTransports(group, &description));
  ASSERT_TRUE(AlignBundleCrypto(group, &description));
  EXPECT_EQ(description.transport_infos()[1].description.ice_ufrag, "ufrag-a");
  EXPECT_EQ(description.transport_infos()[2].description.ice_ufrag, "ufrag-second-a");
  // The common suite is worked out from the first "a" and "b" and is GCM_128. Had the second "a"
  // with its lone SHA1_80 taken part, nothing would be common and the call above would have
  // failed.
  EXPECT_EQ(Suites(description.contents()[0].description->cryptos), std::vector<std::string>{kGcm128});
  EXPECT_EQ(description.contents()[1].description->cryptos[0].key_params, "inline:g");
  ASSERT_EQ(description.contents()[2].description->cryptos.size(), 1u);
  EXPECT_EQ(description.contents()[2].description->cryptos[0].key_params, "inline:a2");
}

TEST(SendStreamsTest, StreamsPerSender) {
  MapSettingsSource trials({{std::string(kFlexfecSsrcSetting), "Enabled"}});
  SendStreamIdSource source;
  // Carried through all the calls of this test: it holds the records of streams made so far, which
  // is how a later call finds the SSRCs a sender already has.
  SendStreamRecords current;
  VideoSectionDescription section;
  section.set_protocol(kMediaProtocolDtlsSavpf);
  // The codecs decide which extra SSRCs a stream needs: rtx bound to payload type 96 by apt calls
  // for a retransmission SSRC, and flexfec-03 for one more, given that the setting above is on.
  section.codecs = {TestCodec(96, "VP8", 90000), TestCodec(97, "rtx", 90000, 0, {{"apt", "96"}}),
                    TestCodec(35, "flexfec-03", 90000)};
  std::vector<SectionSender> senders = {
      {"plain", {"s"}, {}, {}, 1},
      {"three-layers", {"s"}, {}, {}, 3},
      {"one-rid", {"s"}, {RidDescription{"h", RidDirection::kSend, {}, {}}}, {}, 1},
      {"two-rids", {"s"}, {RidDescription{"h", RidDirection::kSend, {}, {}}, RidDescription{"l", RidDirection::kSend, {}, {}}}, {}, 1},
  };
  AddSenderStreams(senders, "cname", source, current, section, trials);
  ASSERT_EQ(section.streams.size(), 4u);
  ASSERT_EQ(current.size(), 4u);
  // These references point into section.streams, so nothing may be added to that section while
  // they are in use. The later calls fill other sections.
  const MediaSourceDescription& plain = section.streams[0];
  EXPECT_EQ(plain.ssrcs.size(), 3u);  // media, RTX, FlexFEC
  EXPECT_EQ(plain.cname, "cname");
  std::set<std::string> semantics;
  // FID ties the media SSRC to its retransmission and FEC-FR ties it to its FlexFEC stream.
  for (const SourceGroup& group : plain.ssrc_groups) semantics.insert(group.semantics);
  EXPECT_EQ(semantics, (std::set<std::string>{"FID", "FEC-FR"}));
  const MediaSourceDescription& layered = section.streams[1];
  // Three layers with a retransmission SSRC each make 3 * 2 = 6.
  EXPECT_EQ(layered.ssrcs.size(), 6u) << "three layers and their RTX, no FlexFEC";
  // A sender with rids gets no SSRCs, whether it has one rid or two; with two, the rids are what
  // identifies its layers.
  EXPECT_TRUE(section.streams[2].ssrcs.empty());
  EXPECT_TRUE(section.streams[2].rids.empty()) << "a single rid is not signalled";
  EXPECT_TRUE(section.streams[3].ssrcs.empty());
  EXPECT_EQ(section.streams[3].rids.size(), 2u);
  std::set<uint32_t> all;
  for (const MediaSourceDescription& stream : section.streams) {
    // The set spans all streams of the section, so an SSRC repeated between two senders is caught
    // as well as one repeated within a stream.
    for (uint32_t ssrc : stream.ssrcs) {
      EXPECT_NE(ssrc, 0u);
      EXPECT_TRUE(all.insert(ssrc).second) << "SSRC " << ssrc << " handed out twice";
    }
  }

  // A sender found among the current streams keeps its record and takes its new stream ids.
  VideoSectionDescription again;
  again.set_protocol(kMediaProtocolDtlsSavpf);
  again.codecs = section.codecs;
  AddSenderStreams({{"plain", {"other"}, {}, {}, 1}}, "cname", source, current, again, trials);
  ASSERT_EQ(again.streams.size(), 1u);
  // The same SSRCs must come back, or the receiver would see a new source after a renegotiation
  // that changed only the stream id.
  EXPECT_EQ(again.streams[0].ssrcs, plain.ssrcs);
  EXPECT_EQ(again.streams[0].stream_ids, std::vector<std::string>{"other"});

  DataSectionDescription data;
  data.set_protocol(kMediaProtocolUdpDtlsSctp);
  // The senders are passed in as before, but a data section carries no media streams and stays
  // empty.
  AddSenderStreams(senders, "cname", source, current, data, trials);
  EXPECT_TRUE(data.streams.empty());
}

// Of two current records with one id, the first is the one a sender keeps (and takes its new
// stream ids); a record made for one section is the one a later section's sender finds.
TEST(SendStreamsTest, TheFirstRecordOfAnIdIsKept) {
  // With no settings and a lone VP8 codec, a new stream needs neither FlexFEC nor a retransmission
  // SSRC.
  MapSettingsSource trials(std::map<std::string, std::string>{});
  SendStreamIdSource source;
  MediaSourceDescription first;
  first.id = "track";
  first.ssrcs = {11};
  // A copy with the same id and another SSRC, so the SSRC in the result tells which of the two
  // records was used.
  MediaSourceDescription second = first;
  second.ssrcs = {22};
  SendStreamRecords current({first, second});
  VideoSectionDescription section;
  section.set_protocol(kMediaProtocolDtlsSavpf);
  section.codecs = {TestCodec(96, "VP8", 90000)};
  AddSenderStreams({{"track", {"s"}, {}, {}, 1}, {"new", {"s"}, {}, {}, 1}}, "cname", source, current, section, trials);
  ASSERT_EQ(section.streams.size(), 2u);
  EXPECT_EQ(section.streams[0].ssrcs, std::vector<uint32_t>{11});
  // The two given records plus one made for "new"; the known sender adds none.
  ASSERT_EQ(current.size(), 3u);
  EXPECT_EQ(current.records()[0].stream_ids, std::vector<std::string>{"s"});
  // The second record of the id is passed over, so it did not take the new stream ids.
  EXPECT_TRUE(current.records()[1].stream_ids.empty());

  VideoSectionDescription later;
  later.set_protocol(kMediaProtocolDtlsSavpf);
  later.codecs = section.codecs;
  AddSenderStreams({{"new", {"t"}, {}, {}, 1}}, "cname", source, current, later, trials);
  ASSERT_EQ(later.streams.size(), 1u);
  // "new" first appeared in the other section, and its SSRCs are found again through the shared
  // records instead of being drawn afresh.
  EXPECT_EQ(later.streams[0].ssrcs, section.streams[1].ssrcs);
  EXPECT_EQ(current.size(), 3u);
}

// Also passed to calls that fill video sections, where the media kind follows from the section
// descriptions handed in.
SectionOptions AudioOptions(const char* mid = "0") {
  return OfferAnswerEndpoint::MediaSection(MediaType::kAudio, mid);
}

TEST(SectionContentTest, OfferedCrypto) {
  OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
  SectionOptions section_options = AudioOptions();
  std::vector<std::string> suites = {kSha32, kSha80};
  {
    AudioSectionDescription section;
    // With no current entries, one is made for each suite in the given order, tagged from 0.
    ASSERT_TRUE(FillOfferSectionCommon(section_options, options, SdesPolicy::kEnabled, nullptr, suites, {}, section).ok());
    ASSERT_EQ(section.cryptos.size(), 2u);
    EXPECT_EQ(section.cryptos[0].tag, 0u);
    EXPECT_EQ(section.cryptos[1].tag, 1u);
    EXPECT_EQ(Suites(section.cryptos), suites);
    EXPECT_TRUE(section.rtcp_mux);
    // Reduced-size RTCP is offered for video and not for audio, as the video block below shows.
    EXPECT_FALSE(section.rtcp_reduced_size);
  }
  {
    // The current entries are kept as they are: the keys stay across renegotiation.
    std::vector<SdesCryptoParams> current = {{4, kSha80, "inline:current", ""}};
    AudioSectionDescription section;
    ASSERT_TRUE(FillOfferSectionCommon(section_options, options, SdesPolicy::kEnabled, &current, suites, {}, section).ok());
    // The current list wins over the suites passed in: the 32-bit suite is not added and tag 4 is
    // not renumbered.
    EXPECT_EQ(section.cryptos, current);
  }
  {
    VideoSectionDescription section;
    ASSERT_TRUE(FillOfferSectionCommon(section_options, options, SdesPolicy::kDisabled, nullptr, suites, {}, section).ok());
    // With SDES disabled the suites are ignored, and the call still succeeds.
    EXPECT_TRUE(section.cryptos.empty());
    EXPECT_TRUE(section.rtcp_reduced_size);
  }
  for (SdesPolicy policy : {SdesPolicy::kEnabled, SdesPolicy::kRequired}) {
    AudioSectionDescription section;
    ScopedRandomBytesSource failing(&FailingSource);
    // A failed key is an error even when SDES is merely enabled. Dropping the entry quietly would
    // produce an offer without the keying it was asked for.
    RtcErrorRecord error = FillOfferSectionCommon(section_options, options, policy, nullptr, suites, {}, section);
    EXPECT_EQ(error.type(), RtcErrorType::kInternalFailure);
    EXPECT_TRUE(section.cryptos.empty()) << "no entry keyed with less";
  }
  AudioSectionDescription none;
  // The required policy with no suite to offer cannot be met, so the call fails although nothing
  // went wrong with the keys.
  EXPECT_EQ(FillOfferSectionCommon(section_options, options, SdesPolicy::kRequired, nullptr, {}, {}, none).type(),
            RtcErrorType::kInternalFailure);
}

TEST(SectionContentTest, AnsweredCrypto) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    MediaType type;
    bool bundle, gcm, sha32;
    SdesPolicy policy;
    std::optional<std::string> chosen;  // none: no entry; the call fails only under policy 2
  } cases[] = {
      {"32-bit first, in a bundle", {kSha32, kSha80}, MediaType::kAudio, true, false, true, SdesPolicy::kEnabled, kSha80},
      {"32-bit first, alone", {kSha32, kSha80}, MediaType::kAudio, false, false, true, SdesPolicy::kEnabled, kSha32},
      {"32-bit first, not enabled", {kSha32, kSha80}, MediaType::kAudio, false, false, false, SdesPolicy::kEnabled, kSha80},
      {"32-bit for video", {kSha32, kSha80}, MediaType::kVideo, false, false, true, SdesPolicy::kEnabled, kSha80},
      {"GCM enabled", {kGcm256, kSha80}, MediaType::kVideo, true, true, false, SdesPolicy::kEnabled, kGcm256},
      {"GCM not enabled", {kGcm256, kSha80}, MediaType::kVideo, true, false, false, SdesPolicy::kEnabled, kSha80},
      {"nothing acceptable", {kGcm128}, MediaType::kAudio, true, false, false, SdesPolicy::kEnabled, std::nullopt},
      {"nothing acceptable, required", {kGcm128}, MediaType::kAudio, true, false, false, SdesPolicy::kRequired,
       std::nullopt},
      {"SDES off", {kSha80}, MediaType::kAudio, true, false, false, SdesPolicy::kDisabled, std::nullopt},
  };
  // The offer's order decides: the first offered suite that is acceptable is taken. The 32-bit one
  // is acceptable for audio, outside a bundle and with its option on, so {32, 80} gives 80 inside
  // a bundle and 32 alone.
  for (const Case& c : cases) {
    std::unique_ptr<MediaSectionDescription> offered, answer;
    if (c.type == MediaType::kAudio) {
      offered = std::make_unique<AudioSectionDescription>();
      answer = std::make_unique<AudioSectionDescription>();
    } else {
      offered = std::make_unique<VideoSectionDescription>();
      answer = std::make_unique<VideoSectionDescription>();
    }
    for (size_t i = 0; i < c.offered.size(); ++i) {
      // Tags start at 1 here, so an answer that numbered its own entries from 0 would not match.
      offered->cryptos.push_back({static_cast<uint32_t>(i + 1), c.offered[i], "inline:offered", ""});
    }
    OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
    options.crypto_options.enable_gcm_suites = c.gcm;
    options.crypto_options.enable_aes128_sha1_32 = c.sha32;
    bool ok = FillAnswerSectionCommon(*offered, AudioOptions(), options, c.policy, nullptr, {}, false, c.bundle, *answer);
    // Finding no suite is a failure under the required policy alone; otherwise the answer goes out
    // without an entry.
    EXPECT_EQ(ok, c.chosen.has_value() || c.policy != SdesPolicy::kRequired) << c.name;
    if (!c.chosen) {
      EXPECT_TRUE(answer->cryptos.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(answer->cryptos.size(), 1u) << c.name;
    EXPECT_EQ(answer->cryptos[0].crypto_suite, *c.chosen) << c.name;
    EXPECT_NE(answer->cryptos[0].key_params, "inline:offered") << c.name << ": our own key";
    size_t offered_index =
        std::find(c.offered.begin(), c.offered.end(), *c.chosen) - c.offered.begin();
    // For {GCM_256, SHA1_80} with GCM off, the chosen suite has index 1 and so tag 2. The offerer
    // uses the tag to see which of its entries was accepted.
    EXPECT_EQ(answer->cryptos[0].tag, offered_index + 1) << c.name << ": the offered tag";
  }

  // The current entry of the same tag and suite is answered again with its key.
  AudioSectionDescription offered, answer;
  offered.cryptos = {{1, kSha80, "inline:offered", ""}};
  std::vector<SdesCryptoParams> current = {{1, kSha80, "inline:ours-before", ""}};
  ASSERT_TRUE(FillAnswerSectionCommon(offered, AudioOptions(), OfferAnswerEndpoint::BaseOptions(), SdesPolicy::kEnabled,
                                      &current, {}, false, true, answer));
  // Making a new key here would change the keying of a running session on each renegotiation.
  EXPECT_EQ(answer.cryptos, current);
}

TEST(SectionContentTest, AnsweredFlagsAndDirections) {
  struct Case {
    MediaDirection offered;
    TransceiverDirection wanted;
    MediaDirection answered;
  } cases[] = {
      {MediaDirection::kSendOnly, TransceiverDirection::kSendRecv, MediaDirection::kRecvOnly},
      {MediaDirection::kRecvOnly, TransceiverDirection::kSendRecv, MediaDirection::kSendOnly},
      {MediaDirection::kSendRecv, TransceiverDirection::kRecvOnly, MediaDirection::kRecvOnly},
      {MediaDirection::kInactive, TransceiverDirection::kSendRecv, MediaDirection::kInactive},
      {MediaDirection::kSendRecv, TransceiverDirection::kStopped, MediaDirection::kInactive},
  };
  // The offer is seen from the other side, so its direction is mirrored and then limited to what
  // is wanted locally. Offered send-only leaves us receive-only even if we want both ways; stopped
  // or inactive on either side gives inactive.
  for (const Case& c : cases) {
    VideoSectionDescription offered, answer;
    offered.direction = c.offered;
    SectionOptions section = AudioOptions();
    section.direction = c.wanted;
    ASSERT_TRUE(FillAnswerSectionCommon(offered, section, OfferAnswerEndpoint::BaseOptions(), SdesPolicy::kDisabled,
                                        nullptr, {}, false, false, answer));
    EXPECT_EQ(answer.direction, c.answered);
  }
  for (bool offered_mux : {false, true}) {
    for (bool wanted_mux : {false, true}) {
      for (bool rsize : {false, true}) {
        VideoSectionDescription offered, answer;
        offered.rtcp_mux = offered_mux;
        offered.rtcp_reduced_size = rsize;
        offered.remote_estimate = rsize;
        OfferAnswerOptions options = OfferAnswerEndpoint::BaseOptions();
        options.rtcp_mux = wanted_mux;
        ASSERT_TRUE(FillAnswerSectionCommon(offered, AudioOptions(), options, SdesPolicy::kDisabled, nullptr, {}, false,
                                            false, answer));
        // Multiplexing needs both sides. The two flags below follow the offer alone, whatever the
        // local options say.
        EXPECT_EQ(answer.rtcp_mux, offered_mux && wanted_mux);
        EXPECT_EQ(answer.rtcp_reduced_size, rsize);
        EXPECT_EQ(answer.remote_estimate, rsize);
      }
    }
  }
}

TEST(SectionContentTest, ProtocolsByTransport) {
  struct Case {
    MediaType type;
    const char* protocol;
    bool secure, insecure;
  } cases[] = {
      {MediaType::kAudio, "UDP/TLS/RTP/SAVPF", true, false},
      {MediaType::kVideo, "RTP/SAVPF", true, true},
      {MediaType::kVideo, "RTP/AVP", true, true},
      {MediaType::kAudio, "UDP/DTLS/SCTP", false, false},
      {MediaType::kData, "UDP/DTLS/SCTP", true, false},
      {MediaType::kData, "SCTP", false, true},
      {MediaType::kData, "RTP/AVPF", false, false},
      {MediaType::kUnsupported, "RTP/AVP", false, false},
  };
  // The last argument tells whether the transport is secure. The plain RTP profiles pass with
  // either kind, the TLS and DTLS forms need a secure one, and bare SCTP needs an insecure one. A
  // protocol that belongs to another media kind fails both ways.
  for (const Case& c : cases) {
    EXPECT_EQ(IsProtocolSupported(c.type, c.protocol, true), c.secure) << c.protocol;
    EXPECT_EQ(IsProtocolSupported(c.type, c.protocol, false), c.insecure) << c.protocol;
  }
}

TEST(TransportDescriptionFactoryTest, CredentialsAndRoles) {
  MapSettingsSource trials;
  TransportDescriptionFactory factory(trials);
  // A single pair, so the first offer uses the pool up and the next one has to generate its own.
  std::vector<std::pair<std::string, std::string>> pooled = {{"pooledufrag", "pooledpasswordpooledpassword"}};
  PooledIceCredentials credentials(pooled);
  std::unique_ptr<TransportDescription> plain = factory.CreateOffer({}, nullptr, credentials);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ice_ufrag, "pooledufrag") << "pooled credentials first";
  // No certificate has been set yet, so this offer has no fingerprint and no role. It is kept for
  // the answer without DTLS at the end.
  EXPECT_FALSE(plain->identity_fingerprint);
  EXPECT_EQ(plain->connection_role, ConnectionRole::kNone);
  std::unique_ptr<TransportDescription> fresh = factory.CreateOffer({}, nullptr, credentials);
  EXPECT_EQ(fresh->ice_ufrag.size(), kIceUfragLength);
  EXPECT_EQ(fresh->ice_pwd.size(), kIcePwdLength);
  // Passing the previous description keeps its credentials, because changed ones would mean an ICE
  // restart to the peer.
  EXPECT_EQ(factory.CreateOffer({}, fresh.get(), credentials)->ice_pwd, fresh->ice_pwd) << "kept across renegotiation";
  SectionTransportOptions restart;
  restart.ice_restart = true;
  // The same previous description is passed, but a restart must discard its password.
  EXPECT_NE(factory.CreateOffer(restart, fresh.get(), credentials)->ice_pwd, fresh->ice_pwd);

  // Setting the certificate switches DTLS on for all descriptions made from here: they carry a
  // SHA-256 fingerprint, and offers leave the role open as actpass.
  factory.set_certificate(RtcCertificate::Generate());
  ASSERT_TRUE(factory.certificate());
  std::unique_ptr<TransportDescription> offer = factory.CreateOffer({}, nullptr, credentials);
  ASSERT_TRUE(offer->identity_fingerprint);
  EXPECT_EQ(*offer->identity_fingerprint, *factory.certificate()->Fingerprint("sha-256"));
  EXPECT_EQ(offer->connection_role, ConnectionRole::kActpass);

  struct Case {
    ConnectionRole offered;
    bool prefer_passive;
    ConnectionRole current;  // kNone: no current transport
    std::optional<ConnectionRole> answered;
  } cases[] = {
      {ConnectionRole::kActpass, false, ConnectionRole::kNone, ConnectionRole::kActive},
      {ConnectionRole::kActpass, true, ConnectionRole::kNone, ConnectionRole::kPassive},
      {ConnectionRole::kActpass, false, ConnectionRole::kPassive, ConnectionRole::kPassive},
      {ConnectionRole::kActive, false, ConnectionRole::kNone, ConnectionRole::kPassive},
      {ConnectionRole::kPassive, true, ConnectionRole::kNone, ConnectionRole::kActive},
      {ConnectionRole::kNone, false, ConnectionRole::kNone, ConnectionRole::kPassive},
      {ConnectionRole::kHoldconn, false, ConnectionRole::kNone, std::nullopt},
  };
  // Actpass lets the answerer choose: active by default, passive if preferred, or the role it
  // already holds. A fixed offered role forces the opposite one, whatever the preference, and an
  // offer with no role is answered as passive. Holdconn gets no answer.
  for (const Case& c : cases) {
    // Copies the same DTLS offer for each row, so the fingerprint stays and the offered role is
    // what changes.
    TransportDescription offered = *offer;
    offered.connection_role = c.offered;
    TransportDescription current;
    current.connection_role = c.current;
    current.ice_ufrag = "currentufrag";
    current.ice_pwd = "currentpasswordcurrentpassword";
    SectionTransportOptions options;
    options.prefer_passive_role = c.prefer_passive;
    std::unique_ptr<TransportDescription> answer =
        factory.CreateAnswer(&offered, options, c.current == ConnectionRole::kNone ? nullptr : &current, credentials);
    // Streamed as a number because the role is an enum class, which has no implicit conversion to
    // print.
    ASSERT_EQ(answer != nullptr, c.answered.has_value()) << static_cast<int>(c.offered);
    if (!answer) continue;
    EXPECT_EQ(answer->connection_role, *c.answered) << static_cast<int>(c.offered);
    EXPECT_TRUE(answer->identity_fingerprint);
  }
  // An offer without DTLS is answered without it; no offered transport, no answer.
  EXPECT_FALSE(factory.CreateAnswer(plain.get(), {}, nullptr, credentials)->identity_fingerprint);
  // The factory has a certificate by now, so a null result comes from the missing offer alone.
  EXPECT_FALSE(factory.CreateAnswer(nullptr, {}, nullptr, credentials));
}

}  // namespace
}  // namespace rtc
