/*
 * Runs the SDP section parser on small hand-written sections and checks the codecs, sources,
 * simulcast layers, candidates and log lines that come out. Most tests go through `Parse`, which
 * feeds the text to `ParseSectionContent`, captures the log meanwhile and returns every output in
 * one `Parsed` value. `Sources` skips the text and calls `CreateSourcesFromSourceInfos` directly.
 * The log handler is shared by the whole process, so `Parse` installs it just before the call and
 * clears it just after. Tables of cases cover accept or reject decisions, and longer sections
 * check the resulting values.
 */
#include "rtc/sdp/section_parser.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "rtc/sdp/codec_attributes.h"

namespace rtc {
namespace {

// Holds everything one parser call writes, so a test can inspect results after `Parse` has
// returned. The description is owned here, and references taken from it last only as long as this
// object.
struct Parsed {
  bool ok = false;
  std::unique_ptr<MediaSectionDescription> description;
  TransportDescription transport;
  IceCandidateList candidates;
  std::string name;
  bool bundle_only = false;
  // Bit set built from `kMsidMediaLevel` and `kMsidSourceLevel`, telling at which level msid lines
  // were found.
  int32_t msid_signaling = 0;
  SdpErrorReport error;
  // Messages logged during the parser call alone, in order, one element per message.
  std::vector<std::string> log;
  // Offset into the input text where the parser stopped; `next_line` is cut from there.
  size_t end = 0;
  std::string next_line;  // what follows the section
};

// Builds an empty description of the subclass that fits the media type. The return after the
// switch is reached only for a value outside the listed enumerators.
std::unique_ptr<MediaSectionDescription> MakeSection(MediaType type) {
  switch (type) {
    case MediaType::kAudio: return std::make_unique<AudioSectionDescription>();
    case MediaType::kVideo: return std::make_unique<VideoSectionDescription>();
    case MediaType::kData: return std::make_unique<DataSectionDescription>();
    case MediaType::kUnsupported: return std::make_unique<UnsupportedSectionDescription>("text");
  }
  return nullptr;
}

// The default payload type 111 matches the opus rtpmap lines used throughout. Pass a section of
// your own when a field must be set before parsing, as the data-channel test does; otherwise one
// is made from the type.
Parsed Parse(const std::string& lines, MediaType type = MediaType::kAudio, std::vector<int32_t> payload_types = {111},
             std::string protocol = "UDP/TLS/RTP/SAVPF", std::unique_ptr<MediaSectionDescription> section = nullptr) {
  Parsed parsed;
  parsed.description = section ? std::move(section) : MakeSection(type);
  // The lambda holds a reference to the local `parsed`, so it must be uninstalled before this
  // function returns.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    parsed.log.emplace_back(message);
    return true;
  });
  parsed.ok = ParseSectionContent(lines, type, 0, protocol, payload_types, &parsed.end, &parsed.name,
                                  &parsed.bundle_only, &parsed.msid_signaling, parsed.description.get(),
                                  &parsed.transport, &parsed.candidates, &parsed.error);
  base::SetLogMessageHandler({});
  // `substr` throws when the start lies beyond the end of the string, hence the clamp. A section
  // that runs to the end of the text yields an empty string.
  parsed.next_line = lines.substr(std::min(parsed.end, lines.size()));
  return parsed;
}

size_t CountLog(const Parsed& parsed, std::string_view text) {
  size_t n = 0;
  // Adds 0 or 1 per message, so a message containing the text twice still counts once.
  for (const std::string& line : parsed.log) n += line.find(text) != std::string::npos;
  return n;
}

// The row index is the payload type, so the expected table must stay in numeric order from 0 to
// 18. Types 1 and 2 are reserved and have empty names.
TEST(SectionCodecsTest, StaticPayloadTypesFollowRfc3551) {
  struct Row {
    const char* name;
    int32_t clock;
    uint32_t channels;
  } rfc3551[19] = {{"PCMU", 8000, 1}, {"", 0, 0},         {"", 0, 0},          {"GSM", 8000, 1},    {"G723", 8000, 1},
                   {"DVI4", 8000, 1}, {"DVI4", 16000, 1}, {"LPC", 8000, 1},    {"PCMA", 8000, 1},   {"G722", 8000, 1},
                   {"L16", 44100, 2}, {"L16", 44100, 1},  {"QCELP", 8000, 1},  {"CN", 8000, 1},     {"MPA", 90000, 1},
                   {"G728", 8000, 1}, {"DVI4", 11025, 1}, {"DVI4", 22050, 1},  {"G729", 8000, 1}};
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(kStaticPayloadTypes[i].name, rfc3551[i].name) << i;
    EXPECT_EQ(kStaticPayloadTypes[i].clock_rate, rfc3551[i].clock) << i;
    EXPECT_EQ(kStaticPayloadTypes[i].channels, rfc3551[i].channels) << i;
  }
  // No rtpmap line is given, so names come from the static table: 8 gives PCMA, 0 gives PCMU, and
  // 1 is dropped without failing the section. The codecs keep the order 8, 0 of the payload list.
  Parsed parsed = Parse("a=rtcp-mux\r\n", MediaType::kAudio, {8, 0, 1});
  ASSERT_TRUE(parsed.ok) << parsed.error.description;
  ASSERT_EQ(parsed.description->codecs.size(), 2u);  // reserved 1 names no codec
  EXPECT_EQ(parsed.description->codecs[0].name, "PCMA");
  EXPECT_EQ(parsed.description->codecs[1].name, "PCMU");
  EXPECT_EQ(parsed.description->codecs[1].clock_rate, 8000);
}

// Each row is a complete section body. The rows mark the limits: 24 channels pass and 25 fail, an
// rtpmap may differ from the static name in case but not in the name itself, and payload type 200
// lies outside the 7-bit RTP range. Type 100 has no static entry, so an fmtp line alone leaves it
// nameless.
TEST(SectionCodecsTest, AttributeTable) {
  struct Case {
    const char* name;
    std::string lines;
    MediaType type;
    std::vector<int32_t> payload_types;
    bool ok;
  } cases[] = {
      {"rtpmap in another case", "a=rtpmap:0 pcmu/8000\r\n", MediaType::kAudio, {0}, true},
      {"rtpmap names another codec", "a=rtpmap:0 opus/8000\r\n", MediaType::kAudio, {0}, false},
      {"video clock rates differ", "a=rtpmap:96 VP8/90000\r\na=rtpmap:96 VP8/48000\r\n", MediaType::kVideo, {96}, false},
      {"25 channels", "a=rtpmap:111 opus/48000/25\r\n", MediaType::kAudio, {111}, false},
      {"24 channels", "a=rtpmap:111 opus/48000/24\r\n", MediaType::kAudio, {111}, true},
      {"four slash parts", "a=rtpmap:111 opus/48000/2/1\r\n", MediaType::kAudio, {111}, false},
      {"a codec without a name", "a=fmtp:100 x=1\r\n", MediaType::kVideo, {100}, false},
      {"invalid payload type", "a=rtpmap:200 opus/48000\r\n", MediaType::kAudio, {111}, false},
  };
  for (const Case& c : cases) {
    // The checks in this loop do not abort, so one failing row does not hide the later ones.
    Parsed parsed = Parse(c.lines, c.type, c.payload_types);
    EXPECT_EQ(parsed.ok, c.ok) << c.name << ": " << parsed.error.description;
  }
}

// The attribute lines come in the order 96, 97, 98 while the payload list is 98, 97, 96, so the
// test can tell which of the two decides the codec order.
TEST(SectionCodecsTest, ParametersFeedbackAndOrder) {
  Parsed parsed = Parse(
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:97 rtx/90000\r\n"
      "a=rtpmap:98 H264/90000\r\n"
      "a=rtpmap:50 absent/90000\r\n"
      "a=fmtp:97 apt=95;apt=96\r\n"
      "a=rtcp-fb:* nack\r\n"
      "a=rtcp-fb:96 ccm fir x\r\n"
      "a=packetization:98 raw\r\n"
      "a=packetization:96 other\r\n"
      "a=maxptime:60\r\n",
      MediaType::kVideo, {98, 97, 96});
  ASSERT_TRUE(parsed.ok) << parsed.error.description;
  const std::vector<SectionCodec>& codecs = parsed.description->codecs;
  // Fatal check, because the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(codecs.size(), 3u);
  // In the order of the m= line.
  EXPECT_EQ(codecs[0].payload_type, 98);
  EXPECT_EQ(codecs[1].payload_type, 97);
  EXPECT_EQ(codecs[2].payload_type, 96);
  EXPECT_EQ(codecs[1].params.at("apt"), "96");  // the later value wins
  EXPECT_EQ(CountLog(parsed, "repeated fmtp parameter"), 1u);
  // The rtpmap for 50 is skipped with a log line and does not fail the section, unlike the
  // out-of-range 200 in the table above.
  EXPECT_EQ(CountLog(parsed, "absent from the m= line"), 1u);
  // The `*` feedback line must reach all three codecs, including 98 and 97, which have no feedback
  // line of their own.
  for (const SectionCodec& codec : codecs) {
    EXPECT_NE(std::find(codec.feedback_params.begin(), codec.feedback_params.end(), FeedbackParam{"nack", ""}),
              codec.feedback_params.end())
        << codec.name;
    EXPECT_FALSE(codec.params.count("maxptime"));  // video reads and drops it
  }
  // Two rules in one check. Tokens after the second are joined without a blank, so `fir x` becomes
  // `firx`. The entry for 96 itself also comes before the wildcard one, although the wildcard line
  // was first in the text.
  EXPECT_EQ(codecs[2].feedback_params.front(), (FeedbackParam{"ccm", "firx"}));
  EXPECT_EQ(codecs[0].packetization, "raw");
  // Only the value `raw` is stored; `other` leaves the field unset and the section still parses.
  EXPECT_FALSE(codecs[2].packetization);

  // In audio, ptime and maxptime belong to the section and are copied to every codec, even payload
  // type 0, which has no rtpmap here. The second ptime replaces the first, so 20 becomes 10.
  Parsed audio = Parse("a=rtpmap:111 opus/48000/2\r\na=ptime:20\r\na=maxptime:40\r\na=ptime:10\r\n", MediaType::kAudio,
                       {111, 0});
  ASSERT_TRUE(audio.ok);
  ASSERT_EQ(audio.description->codecs.size(), 2u);
  for (const SectionCodec& codec : audio.description->codecs) {
    EXPECT_EQ(codec.params.at("ptime"), "10");
    EXPECT_EQ(codec.params.at("maxptime"), "40");
  }
  EXPECT_EQ(audio.description->codecs[0].channels, 2u);
}

// The defaults `s` and `t` act as the section-level stream and track. They differ from the ids
// inside the records, which shows where a result came from.
std::vector<MediaSourceDescription> Sources(const std::vector<SourceInfo>& infos, int32_t bits,
                                            std::vector<std::string> stream_ids = {"s"}, std::string track = "t") {
  std::vector<MediaSourceDescription> sources;
  CreateSourcesFromSourceInfos(infos, stream_ids, track, &sources, bits);
  return sources;
}

TEST(SectionSourcesTest, FromSourceInfos) {
  std::vector<SourceInfo> infos = {{1, "c", "a", "x"}, {2, "c", "b", "y"}, {3, "c2", "a", "x"}};
  // With no msid bit set, the ids in the records are ignored: all three ssrcs collapse into one
  // source with the stream `default` and a generated 8-character id.
  std::vector<MediaSourceDescription> none = Sources(infos, 0);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].ssrcs, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(none[0].stream_ids, (std::vector<std::string>{"default"}));
  EXPECT_EQ(none[0].id.size(), 8u);
  std::vector<MediaSourceDescription> media = Sources(infos, kMsidMediaLevel);
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].id, "t");
  EXPECT_EQ(media[0].stream_ids, (std::vector<std::string>{"s"}));
  // Records are grouped by track id: ssrcs 1 and 3 share `x` and form one source, while 2 has `y`
  // and forms another.
  std::vector<MediaSourceDescription> source_level = Sources(infos, kMsidSourceLevel);
  ASSERT_EQ(source_level.size(), 2u);
  EXPECT_EQ(source_level[0].id, "x");
  EXPECT_EQ(source_level[0].ssrcs, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(source_level[0].cname, "c2");  // the last record's
  EXPECT_EQ(source_level[1].id, "y");
  // Both bits: the section-level values win.
  EXPECT_EQ(Sources(infos, kMsidMediaLevel | kMsidSourceLevel)[0].id, "t");
  // No records: an existing source with an empty track id still gets one.
  std::vector<MediaSourceDescription> existing(1);
  CreateSourcesFromSourceInfos({}, {}, "", &existing, 0);
  EXPECT_EQ(existing[0].id.size(), 8u);
}

// Malformed msid, ssrc, ssrc-group and simulcast lines fail the section, whereas an unknown ssrc
// attribute or a bad rid direction is tolerated.
TEST(SectionSourcesTest, SourceAttributeTable) {
  struct Case {
    const char* name;
    std::string lines;
    bool ok;
  } cases[] = {
      {"ssrc-group with a repeated id", "a=ssrc-group:FID 1 2 1\r\n", false},
      {"two msid track ids", "a=msid:s1 t1\r\na=msid:s2 t2\r\n", false},
      {"msid trailing blank", "a=msid:s1 \r\n", false},
      {"msid three tokens", "a=msid:s1 t1 x\r\n", false},
      {"msid empty stream", "a=msid: t1\r\n", false},
      {"ssrc without colon", "a=ssrc:1 cname\r\n", false},
      {"ssrc without blank", "a=ssrc:1\r\n", false},
      {"ssrc msid with three tokens", "a=ssrc:1 msid:a b c\r\n", false},
      {"unknown ssrc attribute", "a=ssrc:1 label:x\r\n", true},
      {"simulcast twice", "a=rid:1 send\r\na=simulcast:send 1\r\na=simulcast:send 1\r\n", false},
      {"empty simulcast", "a=simulcast:\r\n", false},
      {"bad simulcast", "a=simulcast:both 1\r\n", false},
      {"bad rid is ignored", "a=rid:1 sideways\r\n", true},
  };
  for (const Case& c : cases) {
    // The leading rtpmap names payload type 111, so a rejected row cannot be blamed on a nameless
    // codec.
    Parsed parsed = Parse(std::string("a=rtpmap:111 opus/48000/2\r\n") + c.lines);
    EXPECT_EQ(parsed.ok, c.ok) << c.name << ": " << parsed.error.description;
  }
}

TEST(SectionSourcesTest, StreamsAndTracks) {
  // Several msid lines may share a track id; their stream ids are collected in first-seen order
  // without duplicates, so s1, s2, s1 gives s1, s2.
  Parsed same = Parse("a=rtpmap:111 opus/48000/2\r\na=msid:s1 t1\r\na=msid:s2 t1\r\na=msid:s1 t1\r\n");
  ASSERT_TRUE(same.ok);
  ASSERT_EQ(same.description->streams.size(), 1u);
  EXPECT_EQ(same.description->streams[0].stream_ids, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(same.description->streams[0].id, "t1");
  EXPECT_EQ(same.msid_signaling, kMsidMediaLevel);

  // A `-` stands for no stream at all, so the list stays empty while the track id is kept.
  Parsed dash = Parse("a=rtpmap:111 opus/48000/2\r\na=msid:- t9\r\n");
  ASSERT_TRUE(dash.ok);
  ASSERT_EQ(dash.description->streams.size(), 1u);
  EXPECT_TRUE(dash.description->streams[0].stream_ids.empty());
  EXPECT_EQ(dash.description->streams[0].id, "t9");

  // An msid line with only a stream id is valid, and the track id is then generated.
  Parsed random = Parse("a=rtpmap:111 opus/48000/2\r\na=msid:s1\r\n");
  ASSERT_TRUE(random.ok);
  ASSERT_EQ(random.description->streams.size(), 1u);
  EXPECT_EQ(random.description->streams[0].id.size(), 8u);

  Parsed ssrc = Parse("a=rtpmap:111 opus/48000/2\r\na=ssrc:5 cname:c\r\na=ssrc:5 msid:s t\r\na=ssrc:6 cname:\r\n"
                      "a=ssrc-group:FID 5 6\r\n");
  ASSERT_TRUE(ssrc.ok) << ssrc.error.description;
  EXPECT_EQ(ssrc.msid_signaling, kMsidSourceLevel);
  ASSERT_EQ(ssrc.description->streams.size(), 2u);
  EXPECT_EQ(ssrc.description->streams[0].ssrcs, (std::vector<uint32_t>{5}));
  EXPECT_EQ(ssrc.description->streams[0].cname, "c");
  // The group 5 6 is attached to the source holding ssrc 5 and is not repeated on the second
  // source.
  ASSERT_EQ(ssrc.description->streams[0].ssrc_groups.size(), 1u);
  EXPECT_TRUE(ssrc.description->streams[1].ssrc_groups.empty());
  EXPECT_EQ(CountLog(ssrc, "has no canonical name"), 1u);  // the empty cname of 6
}

TEST(SectionSourcesTest, RidsAndSimulcast) {
  // A repeated rid and a rid whose payload types are all absent vanish; one without payload types
  // stays. A send layer declared only for receiving is dropped.
  Parsed parsed = Parse(
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rid:dup send\r\na=rid:dup send\r\n"
      "a=rid:gone send pt=120\r\n"
      "a=rid:keep send\r\n"
      "a=rid:kept send pt=96,121\r\n"
      "a=rid:rx recv\r\na=rid:rx2 recv\r\n"
      "a=simulcast:send keep;kept;dup;gone;rx recv rx2\r\n",
      MediaType::kVideo, {96, 121});
  ASSERT_TRUE(parsed.ok) << parsed.error.description;
  const MediaSectionDescription& section = *parsed.description;
  ASSERT_EQ(section.simulcast.send_layers.size(), 2u);
  EXPECT_EQ(section.simulcast.send_layers[0][0].rid, "keep");
  EXPECT_EQ(section.simulcast.send_layers[1][0].rid, "kept");
  ASSERT_EQ(section.simulcast.receive_layers.size(), 1u);
  ASSERT_EQ(section.receive_rids.size(), 1u);
  // `rx` was declared for receiving but listed under send, so it is lost from both sides: not a
  // send layer, and not among the receive rids either.
  EXPECT_EQ(section.receive_rids[0].rid, "rx2");
  // Without source attributes or msid, the send rids still reach a source (a new one).
  ASSERT_EQ(section.streams.size(), 1u);
  ASSERT_EQ(section.streams[0].rids.size(), 2u);
  EXPECT_EQ(section.streams[0].rids[1].payload_types, (std::vector<int32_t>{96}));  // 121 has no codec
  EXPECT_EQ(section.streams[0].id.size(), 8u);

  // With source attributes, the first source gets them.
  Parsed with_ssrc = Parse("a=rtpmap:96 VP8/90000\r\na=ssrc:1 cname:c\r\na=ssrc:2 cname:c\r\na=rid:h send\r\n"
                           "a=simulcast:send h\r\n",
                           MediaType::kVideo, {96});
  ASSERT_TRUE(with_ssrc.ok) << with_ssrc.error.description;
  // Ssrcs 1 and 2 carry no msid, so they merge into one source, which then takes the send rid.
  ASSERT_EQ(with_ssrc.description->streams.size(), 1u);
  ASSERT_EQ(with_ssrc.description->streams[0].rids.size(), 1u);
  EXPECT_EQ(with_ssrc.description->streams[0].rids[0].rid, "h");
}

TEST(SectionLinesTest, EdgeCases) {
  Parsed as = Parse("b=AS:3000000\r\na=rtpmap:111 opus/48000/2");  // the last line has no line feed
  ASSERT_TRUE(as.ok);
  // AS counts kilobits and the field holds bits per second. 3000000 * 1000 would overflow 32 bits,
  // so the value is capped at 2147483 kilobits, giving 2147483000.
  EXPECT_EQ(as.description->bandwidth, 2147483000);
  EXPECT_EQ(as.description->bandwidth_type, "AS");
  EXPECT_EQ(as.description->codecs.size(), 1u);

  struct Case {
    const char* name;
    std::string lines;
    bool ok;
  } cases[] = {
      {"TIAS -1", "b=TIAS:-1\r\n", false},
      {"AS -1 ignored", "b=AS:-1\r\n", true},
      {"AS -2", "b=AS:-2\r\n", false},
      {"no colon", "b=AS\r\n", false},
      {"unknown type, not a number", "b=X-YZ:abc\r\n", true},
      {"invalid line", "junk\r\n", false},
      {"mid with a blank", "a=mid:a b\r\n", false},
      {"bad connection", "c=IN IP4 ::1\r\n", false},
      {"crypto with two fields", "a=crypto:1 AES_CM_128_HMAC_SHA1_80\r\n", false},
  };
  // The value -1 is tolerated for AS but not for TIAS, and -2 fails for AS. The value of an
  // unknown bandwidth type is not checked as a number.
  for (const Case& c : cases) {
    Parsed parsed = Parse(std::string("a=rtpmap:111 opus/48000/2\r\n") + c.lines);
    EXPECT_EQ(parsed.ok, c.ok) << c.name << ": " << parsed.error.description;
  }

  Parsed lines = Parse(
      "a=rtpmap:111 opus/48000/2\r\n"
      "a=mid:audio0\r\na=bundle-only\r\na=ice-ufrag:sectionufrag\r\na=ice-pwd:sectionpwd\r\n"
      "a=candidate:1 1 udp 1 192.0.2.1 9 typ host ufrag other pwd otherpwd\r\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20 KDR=1 fifth\r\n"
      "a=sendonly\r\na=inactive\r\na=rtcp-mux\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=unknown-attribute\r\n"
      "a=extmap-allow-mixed\r\na=session-class:conference\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n");
  ASSERT_TRUE(lines.ok) << lines.error.description;
  EXPECT_EQ(lines.name, "audio0");
  EXPECT_TRUE(lines.bundle_only);
  EXPECT_EQ(lines.description->direction, MediaDirection::kInactive);  // the last one wins
  ASSERT_EQ(lines.description->cryptos.size(), 1u);
  // Four crypto fields are kept: tag, suite, key parameters and session parameters. The extra word
  // `fifth` is dropped without failing the line.
  EXPECT_EQ(lines.description->cryptos[0], (SdesCryptoParams{1, "AES_CM_128_HMAC_SHA1_80", "inline:KEY|2^20", "KDR=1"}));
  ASSERT_EQ(lines.candidates.size(), 1u);
  // The section's ufrag and pwd replace the `other` and `otherpwd` written on the candidate line
  // itself.
  EXPECT_EQ(lines.candidates[0]->candidate().username, "sectionufrag");
  EXPECT_EQ(lines.candidates[0]->candidate().password, "sectionpwd");
  EXPECT_EQ(lines.candidates[0]->sdp_mid(), "audio0");
  EXPECT_EQ(lines.description->extmap_allow_mixed_enum, ExtmapMixedMode::kMedia);
  EXPECT_TRUE(lines.description->conference_mode);
  EXPECT_TRUE(lines.description->rtcp_mux);
  EXPECT_EQ(CountLog(lines, "a=unknown-attribute"), 1u);
  // The rtcp line is ignored silently, in contrast to the unknown attribute, which is logged.
  EXPECT_EQ(CountLog(lines, "a=rtcp:"), 0u);
  // Stopped at the next m= line, which stays unread.
  EXPECT_EQ(lines.next_line, "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n");
}

TEST(SectionLinesTest, DataAndUnsupportedSections) {
  auto numeric = std::make_unique<DataSectionDescription>();  // a numeric m= format keeps sctpmap
  Parsed legacy = Parse("a=sctp-port:5000\r\n", MediaType::kData, {}, "DTLS/SCTP", std::move(numeric));
  EXPECT_FALSE(legacy.ok);
  EXPECT_EQ(legacy.error.description, "An sctp-port line needs the data-channel format");

  auto token = std::make_unique<DataSectionDescription>();
  // Must be set before parsing: `Parse` passes the parser no m= format, so this flag is what makes
  // the sctp-port line acceptable.
  token->use_sctpmap = false;  // the data-channel token
  Parsed data = Parse("a=sctp-port:5001\r\na=max-message-size:1000\r\na=fmtp:1 x=y\r\na=rtcp-mux\r\n", MediaType::kData,
                      {}, "UDP/DTLS/SCTP", std::move(token));
  ASSERT_TRUE(data.ok) << data.error.description;
  EXPECT_EQ(data.description->as_data()->port, 5001);
  EXPECT_EQ(data.description->as_data()->max_message_size, 1000);
  EXPECT_TRUE(data.description->codecs.empty());  // fmtp is ignored there
  // Over an SCTP protocol, rtcp-mux has no effect on the data section, yet it does not fail it.
  EXPECT_FALSE(data.description->rtcp_mux);

  // An unsupported media word over an RTP protocol gets the RTP attributes.
  Parsed unsupported = Parse("a=rtcp-mux\r\na=fmtp:96 x=y\r\n", MediaType::kUnsupported, {96}, "RTP/AVP");
  ASSERT_TRUE(unsupported.ok) << unsupported.error.description;
  EXPECT_TRUE(unsupported.description->rtcp_mux);
  EXPECT_TRUE(unsupported.description->codecs.empty());
}

// Pairing audio with an SCTP protocol makes the parser ignore the crypto line, which it would
// store over RTP. The ignored line is still logged, so its key must be replaced by the
// `[redacted]` marker.
TEST(SectionLinesTest, IgnoredLinesAreRedacted) {
  Parsed parsed = Parse("a=rtpmap:111 opus/48000/2\r\nx=secret\r\n", MediaType::kAudio, {111}, "UDP/DTLS/SCTP");
  ASSERT_TRUE(parsed.ok);
  Parsed crypto = Parse("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY\r\n", MediaType::kAudio, {}, "UDP/DTLS/SCTP");
  ASSERT_TRUE(crypto.ok);
  EXPECT_EQ(CountLog(crypto, "SECRETKEY"), 0u);
  EXPECT_EQ(CountLog(crypto, "[redacted]"), 1u);
}

}  // namespace
}  // namespace rtc
