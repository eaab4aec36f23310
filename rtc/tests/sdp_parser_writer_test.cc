/*
 * Drives SDP text through the parser into the session model and back out through the writer, and
 * checks how ICE candidates attach to the sections of that model. Writer tests mostly build a
 * section by hand, wrap it with OneSection and look for whole lines with HasLine; parser tests
 * construct a Parse and read its ok, error and session. Round-trip tests parse, write, parse and
 * write again, and expect both written texts to match. Scaling tests bound lookup steps, address
 * steps and peak memory. The corpus tests compare models through Canonical, or against what
 * sdp-transform read.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <functional>
#include <set>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/sdp_line_helpers.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/sdp/section_parser.h"
#include "rtc/sdp/signaling_description.h"
#include "rtc/tests/sdp_transform.h"

namespace rtc {
namespace {

// The shortest session part the parser accepts. It ends with a line break so that attributes or
// media sections can be appended directly; the 123 and 4 are read back as session id and version
// in SessionPart.
constexpr char kSession[] = "v=0\r\no=- 123 4 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

// Parses in its constructor and keeps the outcome, so a test can write Parse p(text) and then look
// at ok, error or the model.
struct Parse {
  explicit Parse(const std::string& text) {
    // Many texts here are meant to fail, and their reports would fill the test log. The level is
    // put back to LOG_INFO afterwards, not to whatever it was before.
    base::SetMinLogLevel(base::LOG_FATAL);
    ok = ParseSdpDescription(text, &description, &error);
    base::SetMinLogLevel(base::LOG_INFO);
  }
  // Dereferences the session without a check, so it is meant for a parse that succeeded.
  SessionDescription& session() { return *description.description(); }
  bool ok;
  SignalingSessionDescription description;
  SdpErrorReport error;
};

std::string Write(const SignalingSessionDescription& description) { return WriteSdpText(description); }

// Compares complete lines, which a plain substring search would not do: "a=group:BUNDLE" must not
// be found in "a=group:BUNDLE 0 1".
bool HasLine(const std::string& text, const std::string& line) {
  for (std::string_view l : base::SplitStringView(text, '\n')) {
    // Splitting at \n leaves the \r of a CRLF ending on the line, so it is taken off before the
    // comparison.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l == line) return true;
  }
  return false;
}

// --- The writer -------------------------------------------------------------------------------

SignalingSessionDescription OneSection(std::unique_ptr<MediaSectionDescription> section, std::string name = "0",
                                       bool rejected = false, bool bundle_only = false) {
  auto description = std::make_unique<SessionDescription>();
  // The type has to be read here, before the section is moved into the description. Data sections
  // get the SCTP protocol and all other types an RTP one.
  section->set_protocol(section->type() == MediaType::kData ? "UDP/DTLS/SCTP" : "UDP/TLS/RTP/SAVPF");
  AddMediaSectionWithBundleOnly(*description, name, MediaProtocolKind::kRtp, rejected, bundle_only, std::move(section));
  // Transport information is tied to its section by name, so it must carry the same name as the
  // section added above.
  description->transport_infos().push_back({name, {}});
  SignalingSessionDescription signaling;
  signaling.Initialize(std::move(description), "", "");
  return signaling;
}

// A line that does not parse fails the test but still returns the record, so the caller runs on
// with whatever was filled in.
IceCandidateRecord Candidate(const char* line) {
  IceCandidateRecord record;
  EXPECT_TRUE(ParseCandidateLine(line, &record, nullptr, true)) << line;
  return record;
}

TEST(SdpWriterTest, SessionLines) {
  auto description = std::make_unique<SessionDescription>();
  // Of these three groups the two BUNDLE ones must be written, even the one without members, while
  // LS must be left out.
  description->groups().push_back({"BUNDLE", {"0", "1"}});
  description->groups().push_back({"LS", {"0"}});
  description->groups().push_back({"BUNDLE", {}});
  auto audio = std::make_unique<AudioSectionDescription>();
  // The stream id "b" is used by both sections and "a" comes after it here, yet the msid-semantic
  // line is expected as "a b": sorted and without repeats.
  audio->streams.push_back({"t1", {}, {}, "", {"b", "a"}, {}});
  auto video = std::make_unique<VideoSectionDescription>();
  video->streams.push_back({"t2", {}, {}, "", {"b"}, {}});
  AddMediaSection(*description, "0", MediaProtocolKind::kRtp, false, std::move(audio));
  AddMediaSection(*description, "1", MediaProtocolKind::kRtp, false, std::move(video));
  TransportInfo lite{"1", {}};
  lite.description.ice_mode = IceMode::kLite;
  description->transport_infos().push_back({"0", {}});
  description->transport_infos().push_back(lite);
  // A second lite transport checks that a=ice-lite is written once for the session, not once per
  // transport.
  description->transport_infos().push_back(lite);
  SignalingSessionDescription signaling;
  signaling.Initialize(std::move(description), "", "");
  std::string text = Write(signaling);
  // Cuts the text at the first group line, so the fixed head is compared exactly, including the
  // order of its lines.
  EXPECT_EQ(text.substr(0, text.find("a=group")), "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
  EXPECT_TRUE(HasLine(text, "a=group:BUNDLE 0 1"));
  EXPECT_TRUE(HasLine(text, "a=group:BUNDLE"));
  EXPECT_FALSE(HasLine(text, "a=group:LS 0"));
  EXPECT_TRUE(HasLine(text, "a=msid-semantic: WMS a b"));
  // HasLine cannot tell one occurrence from two, so the occurrences are counted.
  size_t lite_lines = 0;
  for (size_t at = text.find("a=ice-lite"); at != std::string::npos; at = text.find("a=ice-lite", at + 1)) ++lite_lines;
  EXPECT_EQ(lite_lines, 1u);

  SignalingSessionDescription empty = OneSection(std::make_unique<AudioSectionDescription>());
  std::string empty_text = Write(empty);
  EXPECT_TRUE(HasLine(empty_text, "a=msid-semantic: WMS"));
  EXPECT_TRUE(HasLine(empty_text, "m=audio 9 UDP/TLS/RTP/SAVPF 0"));  // no codecs: " 0"
  EXPECT_EQ(WriteSdpText(SignalingSessionDescription()), "");
}

TEST(SdpWriterTest, SectionLines) {
  // Each row changes one thing in an Opus section. AS bandwidth is held in bits and written in
  // kilobits: 64000 gives b=AS:64, while 999 would round down to 0 and so gives no line. TIAS is
  // written unchanged. A rejected or bundle-only section gets port 0 and keeps its codecs.
  struct Case {
    const char* name;
    // May be empty. It is tested before the call, because calling an empty std::function throws.
    std::function<void(MediaSectionDescription&)> change;
    bool rejected, bundle_only;
    // The lists need not cover the whole output; they name the lines that the row is about.
    std::vector<std::string> present, absent;
  } cases[] = {
      {"rejected", {}, true, false, {"m=audio 0 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 0.0.0.0", "a=mid:0", "a=rtpmap:111 opus/48000/2"}, {}},
      {"bundle only", {}, false, true, {"m=audio 0 UDP/TLS/RTP/SAVPF 111", "a=bundle-only"}, {}},
      {"address", [](MediaSectionDescription& s) { s.connection_address = {"", *net::IPAddress::FromLiteral("192.0.2.1"), 5004}; },
       false, false, {"m=audio 5004 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 192.0.2.1"}, {}},
      {"AS 64000", [](MediaSectionDescription& s) { s.bandwidth = 64000; s.bandwidth_type = "AS"; }, false, false, {"b=AS:64"}, {}},
      {"AS 999", [](MediaSectionDescription& s) { s.bandwidth = 999; s.bandwidth_type = "AS"; }, false, false, {}, {"b=AS:0"}},
      {"TIAS", [](MediaSectionDescription& s) { s.bandwidth = 5; s.bandwidth_type = "TIAS"; }, false, false, {"b=TIAS:5"}, {}},
      {"two channels", {}, false, false, {"a=rtpmap:111 opus/48000/2"}, {}},
      {"packet times", [](MediaSectionDescription& s) {
         // Two codecs with different times still share one line per attribute, and the smaller
         // value is expected: 60 out of 60 and 120, 20 out of 20 and 40.
         s.codecs[0].params = {{"ptime", "20"}, {"maxptime", "60"}};
         // A single channel is not written, so PCMU ends at /8000 while the two-channel Opus line
         // ends in /2.
         s.codecs.push_back({0, "PCMU", 8000, 1, std::nullopt, {{"ptime", "40"}, {"maxptime", "120"}}, {}});
       }, false, false, {"a=maxptime:60", "a=ptime:20", "a=rtpmap:0 PCMU/8000"}, {}},
      {"minimum packet time", [](MediaSectionDescription& s) {
         // The minimum wins over the preferred time: ptime 20 is raised to the minptime of 30,
         // which still fits under the maximum of 60.
         s.codecs[0].params = {{"ptime", "20"}, {"maxptime", "60"}, {"minptime", "30"}};
       }, false, false, {"a=ptime:30"}, {}},
      {"direction 4", [](MediaSectionDescription& s) { s.direction = static_cast<MediaDirection>(4); }, false, false, {"a=inactive"}, {}},
      {"direction 9", [](MediaSectionDescription& s) { s.direction = static_cast<MediaDirection>(9); }, false, false, {"a=sendrecv"}, {}},
  };
  // The last two rows cast numbers that lie outside the enum's four directions. The writer must
  // still produce a valid direction line for them: inactive for 4 and sendrecv for 9.
  for (const Case& c : cases) {
    auto audio = std::make_unique<AudioSectionDescription>();
    audio->codecs.push_back({111, "opus", 48000, 2, std::nullopt, {}, {}});
    if (c.change) c.change(*audio);
    std::string text = Write(OneSection(std::move(audio), "0", c.rejected, c.bundle_only));
    for (const std::string& line : c.present) EXPECT_TRUE(HasLine(text, line)) << c.name << ": " << line << "\n" << text;
    for (const std::string& line : c.absent) EXPECT_FALSE(HasLine(text, line)) << c.name << ": " << line;
  }
}

TEST(SdpWriterTest, RtcpDefaultDestination) {
  struct Case {
    std::vector<const char*> candidates;
    const char* rtcp;
  } cases[] = {
      {{"candidate:1 2 udp 1 192.0.2.1 1000 typ host", "candidate:2 2 udp 1 2001:db8::1 2000 typ relay"}, "a=rtcp:1000 IN IP4 192.0.2.1"},
      {{"candidate:1 2 udp 1 2001:db8::1 1000 typ host", "candidate:2 2 udp 1 203.0.113.1 2000 typ srflx"}, "a=rtcp:2000 IN IP4 203.0.113.1"},
      {{"candidate:1 1 udp 1 192.0.2.1 1000 typ host", "candidate:2 2 tcp 1 192.0.2.1 9 typ host"}, "a=rtcp:9 IN IP4 0.0.0.0"},
  };
  for (const Case& c : cases) {
    std::vector<IceCandidateRecord> records;
    for (const char* line : c.candidates) records.push_back(Candidate(line));
    // Built by hand because the section writer is called directly here, with no session around it.
    MediaSectionEntry entry;
    entry.name = "0";
    entry.description = std::make_unique<AudioSectionDescription>();
    entry.description->set_protocol("RTP/AVP");
    std::string out;
    // The null pointer stands for a section that has no transport information, which the writer
    // has to accept.
    WriteMediaSectionSdp(&entry, nullptr, 0, records, 0, &out);
    EXPECT_TRUE(HasLine(out, c.rtcp)) << out;
  }
}

TEST(SdpWriterTest, DataSectionsAndSources) {
  // Left at its defaults, a data section uses the older sctpmap form with port 5000.
  auto legacy = std::make_unique<DataSectionDescription>();
  std::string text = Write(OneSection(std::move(legacy)));
  EXPECT_TRUE(HasLine(text, "m=application 9 UDP/DTLS/SCTP 5000"));
  EXPECT_TRUE(HasLine(text, "a=sctpmap:5000 webrtc-datachannel 1024"));
  auto modern = std::make_unique<DataSectionDescription>();
  // Switches to the sctp-port form. The message size is still at its default, and then no
  // max-message-size line is written.
  modern->use_sctpmap = false;
  text = Write(OneSection(std::move(modern)));
  EXPECT_TRUE(HasLine(text, "a=sctp-port:5000"));
  EXPECT_EQ(text.find("max-message-size"), std::string::npos);
  auto big = std::make_unique<DataSectionDescription>();
  big->use_sctpmap = false;
  // A size other than the default must be announced.
  big->max_message_size = 262144;
  EXPECT_TRUE(HasLine(Write(OneSection(std::move(big))), "a=max-message-size:262144"));

  // msid lines per signalling bit.
  for (int32_t bits : {0, 1, 2, 3}) {
    // Bit 1 asks for a section-level a=msid line and bit 2 for an msid on the ssrc line, so 0
    // gives neither and 3 gives both. The cname line does not depend on the bits.
    auto video = std::make_unique<VideoSectionDescription>();
    // The odd clock rate 12345 is there to show that the writer ignores it for video.
    video->codecs.push_back({96, "VP8", 12345, 0, std::nullopt, {}, {}});
    // Payload type -1 must give no rtpmap line, yet its feedback is still written with -1 as the
    // payload type.
    video->codecs.push_back({-1, "", 0, 0, "raw", {}, {{"nack", ""}}});
    video->streams.push_back({"track", {7}, {}, "cname", {}, {}});
    SignalingSessionDescription signaling = OneSection(std::move(video));
    signaling.description()->msid_signaling = bits;
    std::string out = Write(signaling);
    EXPECT_TRUE(HasLine(out, "a=rtpmap:96 VP8/90000"));  // the one video clock rate
    EXPECT_EQ(out.find("a=rtpmap:-1"), std::string::npos);
    EXPECT_TRUE(HasLine(out, "a=rtcp-fb:-1 nack"));
    // Comparing the two booleans checks presence when the bit is set and absence when it is not.
    EXPECT_EQ(HasLine(out, "a=msid:- track"), (bits & 1) != 0) << bits;
    EXPECT_EQ(HasLine(out, "a=ssrc:7 msid:- track"), (bits & 2) != 0) << bits;
    EXPECT_TRUE(HasLine(out, "a=ssrc:7 cname:cname"));
  }
  // Two sources with the section-level style: no msid lines.
  auto two = std::make_unique<AudioSectionDescription>();
  // A section-level a=msid line names no source, so it cannot say which of two sources it belongs
  // to.
  two->streams.push_back({"t1", {1}, {}, "c", {"s"}, {}});
  two->streams.push_back({"t2", {2}, {}, "c", {"s"}, {}});
  SignalingSessionDescription signaling = OneSection(std::move(two));
  signaling.description()->msid_signaling = 1;
  // Keeps anything logged about the unsupported combination out of the test output.
  base::SetMinLogLevel(base::LOG_FATAL);
  EXPECT_EQ(Write(signaling).find("a=msid:"), std::string::npos);
  base::SetMinLogLevel(base::LOG_INFO);

  TransportInfo info{"0", {}};
  // A SHA-1 digest is 20 bytes, hence the 20 pairs. The parsed fingerprint is copied to the heap
  // because the transport description owns it through a pointer.
  info.description.identity_fingerprint = std::make_unique<CertificateFingerprint>(
      *CertificateFingerprint::FromRfc8122("sha-1", "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33"));
  MediaSectionEntry entry;
  entry.name = "0";
  entry.description = std::make_unique<AudioSectionDescription>();
  entry.description->set_protocol("RTP/AVP");
  std::string out;
  // Calls the section writer directly so that a transport with a fingerprint but no connection
  // role can be passed in.
  WriteMediaSectionSdp(&entry, &info, 0, {}, 0, &out);
  EXPECT_TRUE(HasLine(out, "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33"));
  EXPECT_EQ(out.find("a=setup"), std::string::npos);  // role none
}

// --- Candidate attachment ---------------------------------------------------------------------

TEST(SignalingDescriptionTest, Attachment) {
  // Section "a" has ICE credentials and section "v" has none, which lets the test check both that
  // credentials are copied and that candidates can be attached without them.
  Parse parsed(std::string(kSession) + "m=audio 9 RTP/AVP 0\r\na=mid:a\r\na=ice-ufrag:U\r\na=ice-pwd:P\r\n" +
               "m=video 9 RTP/AVP 96\r\na=mid:v\r\na=rtpmap:96 VP8/90000\r\n");
  ASSERT_TRUE(parsed.ok) << parsed.error.description;
  SignalingSessionDescription& d = parsed.description;
  IceCandidateRecord host = Candidate("candidate:1 1 udp 1 192.0.2.1 1000 typ host");
  IceCandidateRecord relay6 = Candidate("candidate:2 1 udp 1 2001:db8::1 2000 typ relay");
  // A mid that is given decides alone. Falling back to index 0 would put the candidate into a
  // section the sender did not mean.
  SdpIceCandidate unknown_mid("x", 0, host);
  EXPECT_FALSE(AddIceCandidateToDescription(d, &unknown_mid));  // a valid index does not help
  // There are two sections, so 0 and 1 are the valid indexes and 2 is the first one past the end.
  SdpIceCandidate past_end("", 2, host);
  EXPECT_FALSE(AddIceCandidateToDescription(d, &past_end));
  SdpIceCandidate by_index("", 0, host);
  EXPECT_TRUE(AddIceCandidateToDescription(d, &by_index));
  EXPECT_TRUE(AddIceCandidateToDescription(d, &by_index));  // a duplicate is not an error
  EXPECT_EQ(d.candidates(0).count(), 1u);
  // The candidate line held no credentials; attaching fills them in from the transport of the
  // section.
  EXPECT_EQ(d.candidates(0).list()[0]->candidate().username, "U");
  EXPECT_EQ(d.candidates(0).list()[0]->candidate().password, "P");
  // The reverse of the unknown mid: "a" is found, so the impossible index 5 does no harm.
  SdpIceCandidate v6("a", 5, relay6);
  EXPECT_TRUE(AddIceCandidateToDescription(d, &v6));
  EXPECT_EQ(d.description()->contents()[0].description->connection_address.HostText(), "192.0.2.1");  // IPv4 kept
  // Only TCP or RTCP-component candidates: the any-address.
  SdpIceCandidate tcp("v", 1, Candidate("candidate:3 1 tcp 1 192.0.2.2 9 typ host"));
  SdpIceCandidate rtcp("v", 1, Candidate("candidate:4 2 udp 1 192.0.2.2 9 typ host"));
  EXPECT_TRUE(AddIceCandidateToDescription(d, &tcp));
  EXPECT_TRUE(AddIceCandidateToDescription(d, &rtcp));
  EXPECT_EQ(d.description()->contents()[1].description->connection_address.HostText(), "0.0.0.0");
  EXPECT_EQ(d.description()->contents()[1].description->connection_address.port, 9);

  // Copied from the record before it was attached, so it has no credentials, and it still has to
  // match the attached candidate when removed.
  IceCandidateRecord gone = host;
  gone.transport_name = "nowhere";
  // The section is found through the transport name, so an unknown name removes nothing although
  // the same candidate exists in section "a".
  EXPECT_EQ(RemoveCandidatesFromDescription(d, {gone}), 0u);
  gone.transport_name = "a";
  EXPECT_EQ(RemoveCandidatesFromDescription(d, {gone}), 1u);
  // The default address is worked out again from what is left. With the IPv4 host gone, the IPv6
  // relay takes its place.
  EXPECT_EQ(d.description()->contents()[0].description->connection_address.HostText(), "2001:db8::1");
  std::string text;
  EXPECT_TRUE(SessionDescriptionToSdp(d, &text));
  // A description without a session cannot be written and is reported as a failure.
  EXPECT_FALSE(SessionDescriptionToSdp(SignalingSessionDescription(), &text));
}

TEST(SignalingDescriptionTest, ManyCandidatesTakeOneAddressStepEach) {
  std::string text = std::string(kSession) + "m=audio 9 RTP/AVP 0\r\na=mid:0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n";
  // Spreads i over the last three bytes so that no two candidates are duplicates: 300 becomes
  // 10.0.1.44.
  for (int i = 0; i < 20000; ++i) {
    text += "a=candidate:" + std::to_string(i) + " 1 udp " + std::to_string(i) + " 10." + std::to_string(i / 65536) +
            "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256) + " 1000 typ host\r\n";
  }
  Parse parsed(text);
  ASSERT_TRUE(parsed.ok) << parsed.error.description;
  EXPECT_EQ(parsed.description.candidates(0).count(), 20000u);
  // Exactly one step per candidate. Going through the whole list after each addition would take
  // 20000 * 20001 / 2, about 200 million steps.
  EXPECT_EQ(parsed.description.address_steps(), 20000u);
}

// Parsing and writing stay linear in the lines: every lookup (a source by id or by track, a
// candidate's section, a section's transport) takes a bounded number of steps, however many
// sources or sections the description has.
TEST(SdpParserTest, LookupsStayLinearInTheLines) {
  constexpr int kCount = 40000;
  struct Case {
    const char* name;
    // A function and not a string, so a large text is built when its case runs and is freed before
    // the next one.
    std::function<std::string()> make;
  };
  const Case cases[] = {
      {"one section of many sources, each with its own track and a group",
       [] {
         std::string text = std::string(kSession) + "m=video 9 RTP/AVP 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
         // Goes by twos: i = 1 gives the group "FID 1 2" and two lines each for sources 1 and 2,
         // both with cname c1 and track t1. That makes 20000 groups over 40000 sources.
         for (int i = 1; i <= kCount; i += 2) {
           const std::string a = std::to_string(i), b = std::to_string(i + 1);
           text += "a=ssrc-group:FID " + a + " " + b + "\r\n";
           for (const std::string& id : {a, b}) {
             text += "a=ssrc:" + id + " cname:c" + a + "\r\na=ssrc:" + id + " msid:s t" + a + "\r\n";
           }
         }
         return text;
       }},
      {"many msid lines naming streams of one track",
       [] {
         std::string text = std::string(kSession) + "m=video 9 RTP/AVP 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
         // All lines share the track "t", so finding the track's source again for each stream must
         // not mean walking over the streams collected so far.
         for (int i = 0; i < kCount; ++i) text += "a=msid:s" + std::to_string(i) + " t\r\n";
         return text;
       }},
      {"many source ids of one track with many media-level streams",
       [] {
         std::string text = std::string(kSession) + "m=video 9 RTP/AVP 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
         // Half the count goes to streams and half to sources. Copying or searching 20000 streams
         // for each of 20000 sources would cost 400 million steps.
         for (int i = 0; i < kCount / 2; ++i) text += "a=msid:s" + std::to_string(i) + " t\r\n";
         for (int i = 1; i <= kCount / 2; ++i) text += "a=ssrc:" + std::to_string(i) + " cname:c\r\n";
         return text;
       }},
      {"many rids, all in the simulcast line",
       [] {
         std::string text = std::string(kSession) + "m=video 9 RTP/AVP 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
         std::string layers;
         for (int i = 0; i < kCount; ++i) {
           text += "a=rid:r" + std::to_string(i) + " send\r\n";
           // The separator goes in front of every layer but the first, giving "r0;r1;r2".
           layers += (i ? ";r" : "r") + std::to_string(i);
         }
         return text + "a=simulcast:send " + layers + "\r\n";
       }},
      {"many sections, each with a candidate",
       [] {
         std::string text = kSession;
         // Every section has its own mid and user name, so both the section of a candidate and the
         // transport of a section have to be looked up among 40000.
         for (int i = 0; i < kCount; ++i) {
           text += "m=audio 9 RTP/AVP 0\r\na=mid:" + std::to_string(i) + "\r\na=ice-ufrag:u" + std::to_string(i) +
                   "\r\na=ice-pwd:p\r\na=candidate:1 1 udp 1 10.0.0.1 1000 typ host\r\n";
         }
         return text;
       }},
  };
  for (const Case& c : cases) {
    const std::string text = c.make();
    const uint64_t lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    // The counter keeps running from case to case, so the difference is what counts.
    const uint64_t before = SdpLookupSteps();
    Parse parsed(text);
    ASSERT_TRUE(parsed.ok) << c.name << ": " << parsed.error.description;
    const std::string written = Write(parsed.description);
    // Covers one parse and one write. The first case has 100007 lines and so may take 400028
    // steps; a walk over 40000 sources for each source would need hundreds of millions.
    EXPECT_LE(SdpLookupSteps() - before, 4 * lines) << c.name;
    // Done after the bound is checked, so the steps of this second parse and write are not charged
    // to the case.
    EXPECT_EQ(Write(Parse(written).description), written) << c.name;
  }
}

// The peak resident size of this process, from /proc (unused where the test below skips).
[[maybe_unused]] uint64_t PeakResidentKib() {
  std::optional<std::string> status = base::ReadFileToString(base::FilePath("/proc/self/status"));
  // Zero stands for "not known", here and when the entry is missing below.
  if (!status) return 0;
  const size_t at = status->find("VmHWM:");
  // Skips the six characters of "VmHWM:"; strtoull then passes over the blanks and stops at the
  // unit.
  return at == std::string::npos ? 0 : std::strtoull(status->c_str() + at + 6, nullptr, 10);
}

// What parsing many candidate lines holds at its peak is proportional to the text, within a small
// factor: each candidate is held once, with its duplicate check's key. Measured in a child, whose
// peak starts at its size at the fork. (Not under AddressSanitizer, whose redzones and quarantine
// make every allocation larger.)
TEST(SdpParserTest, ManyCandidatesTakeMemoryProportionalToTheText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "allocations are not their own size under the address and thread sanitizers";
#else
  // Built before the fork, so the text is already part of the child when its starting size is
  // taken and does not count as growth.
  std::string text = std::string(kSession) + "m=audio 9 RTP/AVP 0\r\na=mid:0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n";
  for (int i = 0; i < 200000; ++i) {
    text += "a=candidate:" + std::to_string(i) + " 1 udp " + std::to_string(i) + " 10." + std::to_string(i / 65536) +
            "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256) + " 1000 typ host\r\n";
  }
  // Carries a single number, the growth in KiB, from the child to the parent.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child makes no test assertions, since a failure recorded in its copy of the framework
  // would be lost. It ends with _exit, so it neither goes on into the remaining tests nor flushes
  // output buffers inherited from the parent.
  if (child == 0) {
    base::SetMinLogLevel(base::LOG_FATAL);
    const uint64_t before = PeakResidentKib();
    // Stays 0 if the parse fails or the number of candidates is wrong, and the parent takes 0 as
    // failure.
    uint64_t grown = 0;
    {
      // Lives in a block of its own, and the peak is read inside it, while all candidates are
      // still held.
      SignalingSessionDescription description;
      if (ParseSdpDescription(text, &description, nullptr) && description.candidates(0).count() == 200000)
        grown = PeakResidentKib() - before;
    }
    (void)!::write(fds[1], &grown, sizeof(grown));
    ::_exit(0);
  }
  ::close(fds[1]);
  uint64_t grown = 0;
  // Blocks until the child has written. The parent closed its own write end first, so a child that
  // dies early causes a short read here and not an endless wait.
  ASSERT_EQ(::read(fds[0], &grown, sizeof(grown)), static_cast<ssize_t>(sizeof(grown)));
  ::close(fds[0]);
  int status = 0;
  // Collects the child so that no zombie process remains.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GT(grown, 0u) << "the child's parse failed";
  const uint64_t text_kib = text.size() / 1024;
  EXPECT_LE(grown, 16 * text_kib) << grown << " KiB for " << text_kib << " KiB of text";
#endif
}

// Sections that share a mid keep their own candidates and their own ICE credentials through a
// round trip; a second write equals the first.
TEST(SdpParserTest, SectionsSharingAMidKeepTheirCandidates) {
  // Both sections use this text, so the mid "a" matches two of them and just the position tells
  // them apart.
  const std::string section = "m=audio 9 RTP/AVP 0\r\na=mid:a\r\n";
  const std::string candidate = "a=candidate:1 1 udp 1 10.0.0.1 1000 typ host\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> counts;  // candidates per section
  };
  // A lookup by mid alone would stop at the first section. The first case would then put the
  // candidate there, and the second would drop the later copy as a duplicate.
  const Case cases[] = {
      {"only the second section has one",
       std::string(kSession) + section + "a=ice-ufrag:u1\r\na=ice-pwd:p1\r\n" + section +
           "a=ice-ufrag:u2\r\na=ice-pwd:p2\r\n" + candidate,
       {0, 1}},
      {"both have the same one",
       std::string(kSession) + section + "a=ice-ufrag:u1\r\na=ice-pwd:p1\r\n" + candidate + section +
           "a=ice-ufrag:u2\r\na=ice-pwd:p2\r\n" + candidate,
       {1, 1}},
  };
  for (const Case& c : cases) {
    Parse first(c.text);
    ASSERT_TRUE(first.ok) << c.name;
    ASSERT_EQ(first.description.number_of_sections(), 2u) << c.name;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(first.description.candidates(i).count(), c.counts[i]) << c.name << " " << i;
      for (const auto& added : first.description.candidates(i).list()) {
        EXPECT_EQ(added->sdp_mline_index(), static_cast<int32_t>(i)) << c.name;
        // Section 0 has the user name u1 and section 1 has u2, so a wrong value shows which
        // section's transport was used.
        EXPECT_EQ(added->candidate().username, "u" + std::to_string(i + 1)) << c.name;
      }
    }
    const std::string written = Write(first.description);
    // The inner search finds the first m= line and the outer one starts a character later.
    // Checking from there on keeps a match in the first section from counting.
    const size_t second = written.find("m=audio", written.find("m=audio") + 1);
    ASSERT_NE(second, std::string::npos) << c.name;
    EXPECT_TRUE(HasLine(written.substr(second), "a=ice-ufrag:u2")) << c.name << "\n" << written;
    // The writer adds "generation 0", which the text parsed at the start did not have.
    EXPECT_TRUE(HasLine(written.substr(second), "a=candidate:1 1 udp 1 10.0.0.1 1000 typ host generation 0"))
        << c.name << "\n" << written;
    Parse again(written);
    ASSERT_TRUE(again.ok) << c.name;
    EXPECT_EQ(Write(again.description), written) << c.name;
  }
}

// --- The whole-description parse ----------------------------------------------------------------

TEST(SdpParserTest, SessionPart) {
  // The v, o, s and t lines have a fixed order, and the report names the first one missing. A
  // session without media sections is valid, and the last accepted row passes through the optional
  // lines. An unknown line after the time lines is reported as a missing m line, because nothing
  // else may follow there.
  struct Case {
    std::string text;
    bool ok;
    const char* description;
  } cases[] = {
      {"v=0\r\n", false, "Expect line: o="},
      {"o=- 1 1 IN IP4 1.2.3.4\r\n", false, "Expect line: v="},
      {"v=0\r\no=- 1 1 IN IP4\r\ns=-\r\nt=0 0\r\n", false, "Expects 6 fields."},
      {kSession, true, nullptr},
      {std::string(kSession) + "x=1\r\n", false, "Expects m line."},
      {std::string(kSession) + "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n"
                               "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n",
       false, "Only one fingerprint line is allowed at session level of SDP."},
      {"v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\ni=x\r\nu=y\r\nc=IN IP4 1.2.3.4\r\nb=AS:1\r\nt=0 0\r\nr=1 2 3\r\nt=1 2\r\nz=0 0\r\nk=x\r\n",
       true, nullptr},
  };
  for (const Case& c : cases) {
    Parse parsed(c.text);
    EXPECT_EQ(parsed.ok, c.ok) << c.text << parsed.error.description;
    // The rows that succeed hold a null description, which must not be compared with a string.
    if (!c.ok) {
      EXPECT_EQ(parsed.error.description, c.description) << c.text;
    }
  }
  // Lower-case "wms" and the blank after the colon both have to be recognised.
  Parse wms(std::string(kSession) + "a=msid-semantic: wms x\r\n");
  ASSERT_TRUE(wms.ok);
  EXPECT_TRUE(wms.session().msid_supported);
  EXPECT_EQ(wms.description.session_id(), "123");
  EXPECT_EQ(wms.description.session_version(), "4");
}

TEST(SdpParserTest, MediaLines) {
  // Port 0 alone means rejected, but together with a=bundle-only it means bundled and not
  // rejected; with another port the attribute has no effect. Unknown media and application over
  // RTP are kept as rejected sections of unsupported type, whatever their port, while audio over
  // SCTP fails the whole parse.
  struct Case {
    const char* name;
    std::string section;
    bool ok;
    bool rejected, bundle_only;
    MediaType type;
  } cases[] = {
      {"port 0", "m=audio 0 RTP/AVP 0\r\n", true, true, false, MediaType::kAudio},
      {"port 0 bundle-only", "m=audio 0 RTP/AVP 0\r\na=bundle-only\r\n", true, false, true, MediaType::kAudio},
      {"port 9 bundle-only", "m=audio 9 RTP/AVP 0\r\na=bundle-only\r\n", true, false, false, MediaType::kAudio},
      {"audio over SCTP", "m=audio 9 UDP/DTLS/SCTP 0\r\n", false, false, false, MediaType::kAudio},
      {"application over RTP", "m=application 9 RTP/AVP 0\r\n", true, true, false, MediaType::kUnsupported},
      {"text", "m=text 9 RTP/AVP 98\r\n", true, true, false, MediaType::kUnsupported},
      {"port 65536", "m=audio 65536 RTP/AVP 0\r\n", false, false, false, MediaType::kAudio},
      {"three fields", "m=audio 9 RTP/AVP\r\n", false, false, false, MediaType::kAudio},
      {"payload type 200", "m=audio 9 RTP/AVP 200\r\n", false, false, false, MediaType::kAudio},
  };
  for (const Case& c : cases) {
    Parse parsed(kSession + c.section);
    ASSERT_EQ(parsed.ok, c.ok) << c.name << ": " << parsed.error.description;
    // A failed row has no section to look at, so its remaining columns are just fillers.
    if (!c.ok) continue;
    const MediaSectionEntry& entry = parsed.session().contents()[0];
    EXPECT_EQ(entry.rejected, c.rejected) << c.name;
    EXPECT_EQ(entry.bundle_only, c.bundle_only) << c.name;
    EXPECT_EQ(entry.description->type(), c.type) << c.name;
    EXPECT_EQ(entry.name, "");
  }
  Parse text(std::string(kSession) + "m=text 9 RTP/AVP 98\r\n");
  // An unsupported section still remembers its media name, which is needed to write the m= line
  // back.
  EXPECT_EQ(text.session().contents()[0].description->as_unsupported()->media_type(), "text");

  // The last field of the m= line selects the form: a number is the SCTP port of the sctpmap form,
  // the word webrtc-datachannel means the newer one.
  Parse data(std::string(kSession) + "m=application 9 UDP/DTLS/SCTP 5000\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
  ASSERT_TRUE(data.ok);
  EXPECT_TRUE(data.session().contents()[0].description->as_data()->use_sctpmap);
  EXPECT_EQ(data.session().contents()[0].description->as_data()->port, 5000);
  EXPECT_FALSE(data.session().contents()[1].description->as_data()->use_sctpmap);
  EXPECT_EQ(data.session().contents()[1].protocol_kind, MediaProtocolKind::kSctp);

  std::string extmap_session = std::string(kSession) + "a=extmap:1 urn:a\r\n";
  // Header extensions may stand at session level or in the sections, but not in both.
  Parse own(extmap_session + "m=audio 9 RTP/AVP 0\r\na=extmap:2 urn:b\r\n");
  EXPECT_FALSE(own.ok);
  Parse shared(extmap_session + "m=audio 9 RTP/AVP 0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n");
  ASSERT_TRUE(shared.ok);
  // Extensions given at session level are copied into the sections.
  for (const MediaSectionEntry& entry : shared.session().contents()) {
    EXPECT_EQ(entry.description->rtp_header_extensions, (std::vector<HeaderExtensionEntry>{{"urn:a", 1, false}}));
  }

  // The session's c= line serves the first section, which has none, and the second section's own
  // line overrides it. The port comes from the m= line in either case.
  Parse address(std::string("v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 198.51.100.1\r\nt=0 0\r\n") +
                "m=audio 4000 RTP/AVP 0\r\nm=audio 5000 RTP/AVP 0\r\nc=IN IP4 192.0.2.7\r\n");
  ASSERT_TRUE(address.ok);
  EXPECT_EQ(address.session().contents()[0].description->connection_address.HostText(), "198.51.100.1");
  EXPECT_EQ(address.session().contents()[0].description->connection_address.port, 4000);
  EXPECT_EQ(address.session().contents()[1].description->connection_address.HostText(), "192.0.2.7");
  Parse none(std::string(kSession) + "m=audio 4000 RTP/AVP 0\r\n");
  // With no c= line at either level the address stays nil, although the port is already filled in.
  EXPECT_TRUE(none.session().contents()[0].description->connection_address.IsNil());
  EXPECT_EQ(none.session().contents()[0].description->connection_address.port, 4000);

  // A candidate whose section has no transport information is dropped; the parse succeeds.
  Parse fingerprints(std::string(kSession) +
                     "a=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n"
                     "m=audio 9 RTP/AVP 0\r\na=fingerprint:sha-1 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33\r\n"
                     "a=candidate:1 1 udp 1 192.0.2.1 9 typ host\r\n");
  // One fingerprint per level is fine; the limit tested in SessionPart counts the session's lines
  // alone.
  ASSERT_TRUE(fingerprints.ok);
  EXPECT_EQ(fingerprints.description.candidates(0).count(), 1u);
}

// --- The corpus ---------------------------------------------------------------------------------

// The model as text, with the writer's designed normalisations applied: a section without an
// address comes back as 0.0.0.0 with its port, only BUNDLE groups are kept, video clock rates are
// 90000, b=AS:0 / b=TIAS:0 and a setup role without a fingerprint are dropped, and unsignalled
// track ids are new random ones (so they are left out).
std::string Canonical(const SignalingSessionDescription& signaling) {
  // Two models count as equal when these texts are equal, so a new model field that should survive
  // a round trip has to be printed here as well.
  const SessionDescription& d = *signaling.description();
  std::string out;
  for (const SectionGroup& g : d.groups()) {
    if (g.semantics != "BUNDLE") continue;
    out += "group " + g.semantics;
    for (const std::string& n : g.names) out += " " + n;
    out += "\n";
  }
  out += "mixed " + std::to_string(d.extmap_allow_mixed()) + "\n";
  for (size_t i = 0; i < d.contents().size(); ++i) {
    const MediaSectionEntry& e = d.contents()[i];
    const MediaSectionDescription& s = *e.description;
    out += "section " + e.name + " type " + std::to_string(static_cast<int>(s.type())) + " rejected " +
           std::to_string(e.rejected) + " bundle-only " + std::to_string(e.bundle_only) + " " + s.protocol() + "\n";
    // A copy, so that filling in the any-address does not change the model under test.
    EndpointAddress address = s.connection_address;
    if (address.IsNil()) address.ip = *net::IPAddress::FromLiteral("0.0.0.0");
    // The writer puts port 0 into the m= line of rejected and bundle-only sections, so the real
    // port cannot come back.
    out += "  address " + address.HostText() + ":" + std::to_string(e.rejected || e.bundle_only ? 0 : address.port) + "\n";
    // AS values under 1000 are left out because they would be written as 0.
    if (s.bandwidth > 0 && !(s.bandwidth_type == "AS" && s.bandwidth < 1000)) {
      // AS loses what is below a full kilobit: 64500 is written as 64 and comes back as 64000, so
      // both sides are rounded down the same way.
      out += "  bandwidth " + s.bandwidth_type + " " + std::to_string(s.bandwidth_type == "AS" ? s.bandwidth / 1000 * 1000 : s.bandwidth) + "\n";
    }
    out += "  flags " + std::to_string(s.rtcp_mux) + std::to_string(s.rtcp_reduced_size) + std::to_string(s.remote_estimate) +
           std::to_string(s.conference_mode) + " direction " + std::to_string(static_cast<int>(s.direction)) + " mixed " +
           std::to_string(static_cast<int>(s.extmap_allow_mixed_enum)) + "\n";
    for (const SectionCodec& c : s.codecs) {
      out += "  codec " + std::to_string(c.payload_type) + " " + c.name + "/" +
             std::to_string(s.type() == MediaType::kVideo ? 90000 : c.clock_rate) + "/" + std::to_string(c.channels) +
             (c.packetization ? " " + *c.packetization : "");
      for (const auto& [k, v] : c.params) out += " " + k + "=" + v;
      for (const FeedbackParam& f : c.feedback_params) out += " fb:" + f.id + "," + f.param;
      out += "\n";
    }
    for (const HeaderExtensionEntry& x : s.rtp_header_extensions) out += "  extmap " + std::to_string(x.id) + " " + x.uri + (x.encrypt ? " e" : "") + "\n";
    for (const SdesCryptoParams& c : s.cryptos) out += "  crypto " + std::to_string(c.tag) + " " + c.crypto_suite + " " + c.key_params + " " + c.session_params + "\n";
    // With no msid signalling the track id is not in the text, so a dash takes its place.
    const bool signalled = d.msid_signaling != 0;
    for (const MediaSourceDescription& src : s.streams) {
      out += "  source " + (signalled ? src.id : std::string("-")) + " cname " + src.cname;
      for (uint32_t id : src.ssrcs) out += " " + std::to_string(id);
      for (const std::string& st : src.stream_ids) out += " stream:" + st;
      for (const SourceGroup& g : src.ssrc_groups) out += " group:" + g.semantics;
      for (const RidDescription& r : src.rids) out += " rid:" + r.rid;
      out += "\n";
    }
    for (const RidDescription& r : s.receive_rids) out += "  receive rid " + r.rid + "\n";
    if (!s.simulcast.empty()) {
      out += "  simulcast " + std::to_string(s.simulcast.send_layers.size()) + "/" + std::to_string(s.simulcast.receive_layers.size()) + "\n";
    }
    if (const DataSectionDescription* data = s.as_data()) {
      // The sctpmap form does not compare the message size; a fixed number is printed for it on
      // both sides.
      out += "  data " + std::to_string(data->use_sctpmap) + " " + std::to_string(data->port) + " " +
             std::to_string(data->use_sctpmap ? 65536 : data->max_message_size) + "\n";
    }
    // The lookup takes a non-const session, hence the cast, but the result is just read here. A
    // section without transport information gets no ice line.
    if (TransportInfo* t = FindTransportInfoByName(const_cast<SessionDescription&>(d), e.name)) {
      const TransportDescription& td = t->description;
      out += "  ice " + td.ice_ufrag + " " + td.ice_pwd + " lite " + std::to_string(static_cast<int>(td.ice_mode));
      for (const std::string& o : td.transport_options) out += " " + o;
      if (td.identity_fingerprint) {
        out += " fp " + td.identity_fingerprint->GetRfc8122Text() + " role " + std::to_string(static_cast<int>(td.connection_role));
      }
      out += "\n";
    }
    // Taken by section index, not by name, so that sections sharing a mid stay distinct.
    for (const auto& c : signaling.candidates(i).list()) out += "  candidate " + IceCandidateRecordToText(c->candidate()) + "\n";
  }
  return out;
}

std::vector<base::FilePath> CorpusFiles(const base::FilePath& dir) {
  std::vector<base::FilePath> files;
  for (const base::FilePath& path : base::ListDirectory(dir)) {
    // The length is tested first because size() - 4 would wrap around for a shorter path and make
    // substr throw.
    if (path.value().size() > 4 && path.value().substr(path.value().size() - 4) == ".sdp") files.push_back(path);
  }
  // Directory listings come in no promised order; sorting gives the same sequence on every run.
  std::sort(files.begin(), files.end(), [](const base::FilePath& a, const base::FilePath& b) { return a.value() < b.value(); });
  return files;
}

// Returns nothing because the fatal assertions inside need a void function. They leave this
// function alone, so the calling loop goes on with the next file.
void CheckRoundTrip(const base::FilePath& path) {
  SCOPED_TRACE(path.value());
  std::string text = *base::ReadFileToString(path);
  Parse first(text);
  ASSERT_TRUE(first.ok) << first.error.line << ": " << first.error.description;
  std::string written = Write(first.description);
  Parse second(written);
  ASSERT_TRUE(second.ok) << second.error.line << ": " << second.error.description << "\n" << written;
  // The models are compared, not the written text with the file, since the writer normalises what
  // it is given.
  EXPECT_EQ(Canonical(second.description), Canonical(first.description)) << written;
  // Writing has to settle after one pass: whatever the first write normalised must not change
  // again.
  EXPECT_EQ(Write(second.description), written);
}

TEST(SdpCorpusTest, CommittedOffersAndAnswersRoundTrip) {
  std::vector<base::FilePath> files = CorpusFiles(base::FilePath(BRONTILE_SDP_CORPUS_DIR));
  // Without a lower bound, a wrong or empty directory would let the test pass without checking
  // anything.
  EXPECT_GE(files.size(), 20u);
  for (const base::FilePath& path : files) CheckRoundTrip(path);
}

TEST(SdpCorpusTest, OutsideCorpus) {
  std::optional<std::string> dir = base::GetEnv("BRONTILE_SDP_CORPUS");
  // An extra corpus is optional, so an unset or empty variable skips the test, whereas a directory
  // that is named but holds no files fails it.
  if (!dir || dir->empty()) GTEST_SKIP() << "BRONTILE_SDP_CORPUS is not set";
  const std::vector<base::FilePath> files = CorpusFiles(base::FilePath(*dir));
  EXPECT_FALSE(files.empty()) << "no .sdp files in " << *dir;
  for (const base::FilePath& path : files) CheckRoundTrip(path);
}

// A JSON member as text, whether sdp-transform gave a number or a string.
std::string JsonText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  // Any other kind of value, a missing member included, becomes an empty text.
  if (value.isIntegral()) return std::to_string(value.asInt64());
  return "";
}

// What sdp-transform reads of each committed file agrees with our first parse.
TEST(SdpCorpusTest, AgreesWithSdpTransform) {
  if (!HaveSdpTransform()) GTEST_SKIP() << "sdp-transform is not installed at " << SdpTransformDir();
  std::vector<base::FilePath> files = CorpusFiles(base::FilePath(BRONTILE_SDP_CORPUS_DIR));
  std::vector<std::string> texts;
  for (const base::FilePath& path : files) texts.push_back(*base::ReadFileToString(path));
  // All texts go through one call, and the answers are matched to the files by position. That is
  // why the sizes must agree before the loop.
  std::optional<Json::Value> all = ParseManyWithSdpTransform(texts);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f].value());
    Parse ours(texts[f]);
    ASSERT_TRUE(ours.ok);
    // Pointing to const matters: in jsoncpp a const lookup of a missing member answers a null
    // value, so the sizes below are 0 and the loops do not run, and nothing is inserted into the
    // tree.
    const Json::Value* theirs = &(*all)[static_cast<Json::ArrayIndex>(f)];
    const Json::Value& media = (*theirs)["media"];
    const auto& contents = ours.session().contents();
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(media.size(), contents.size());
    for (Json::ArrayIndex i = 0; i < media.size(); ++i) {
      const Json::Value& m = media[i];
      const MediaSectionDescription& s = *contents[i].description;
      EXPECT_EQ(JsonText(m.get("mid", "")), contents[i].name);
      // Compared just where sdp-transform reports a direction for the section itself.
      if (m.isMember("direction")) {
        // Indexed by the enum's value, so the names must stay in the order of MediaDirection.
        const char* names[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
        EXPECT_EQ(JsonText(m["direction"]), names[static_cast<int>(s.direction)]);
      }
      // This skips all remaining checks for data and unsupported sections, not merely those on
      // codecs.
      if (s.type() != MediaType::kAudio && s.type() != MediaType::kVideo) continue;
      std::vector<int32_t> payloads;
      // Kept in a variable because the split hands out views into it; a temporary would be gone
      // before the loop body runs. The same holds for the fmtp text below.
      const std::string payload_text = JsonText(m["payloads"]);
      for (std::string_view p : base::SplitStringView(payload_text, ' ')) payloads.push_back(std::stoi(std::string(p)));
      std::vector<int32_t> ours_pts;
      for (const SectionCodec& c : s.codecs) ours_pts.push_back(c.payload_type);
      // Compares the order too, since the order of payload types in the m= line expresses
      // preference.
      EXPECT_EQ(ours_pts, payloads);
      // Points into the section's own list, or is null when the payload type is unknown; the
      // callers assert on it before use.
      auto codec = [&](int32_t pt) -> const SectionCodec* {
        for (const SectionCodec& c : s.codecs) if (c.payload_type == pt) return &c;
        return nullptr;
      };
      for (const Json::Value& r : m["rtp"]) {
        const SectionCodec* c = codec(r["payload"].asInt());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->name, JsonText(r["codec"]));
        // Video rates are left out of the comparison.
        if (s.type() == MediaType::kAudio) {
          EXPECT_EQ(c->clock_rate, r["rate"].asInt());
          // An rtpmap line without the last part means one channel.
          EXPECT_EQ(c->channels, r.isMember("encoding") ? std::stoul(JsonText(r["encoding"])) : 1u);
        }
      }
      for (const Json::Value& f : m["fmtp"]) {
        const SectionCodec* c = codec(f["payload"].asInt());
        ASSERT_TRUE(c);
        const std::string config = JsonText(f["config"]);
        for (std::string_view piece : base::SplitStringView(config, ';')) {
          // Split at the first equals sign: "a=b=c" gives key a and value "b=c". A piece with no
          // equals sign is filed under the empty key, as the parser does.
          size_t eq = piece.find('=');
          std::string key = eq == std::string_view::npos ? "" : std::string(piece.substr(0, eq));
          std::string value = std::string(eq == std::string_view::npos ? piece : piece.substr(eq + 1));
          // Checked before at(), which would throw on a missing key and hide the message.
          ASSERT_TRUE(c->params.count(key)) << "payload " << c->payload_type << " key \"" << key << "\" of " << config;
          EXPECT_EQ(c->params.at(key), value);
        }
      }
      for (const Json::Value& fb : m["rtcpFb"]) {
        FeedbackParam expected{JsonText(fb["type"]), JsonText(fb.get("subtype", ""))};
        const std::string payload = JsonText(fb["payload"]);
        for (const SectionCodec& c : s.codecs) {
          // The payload "*" applies to every codec of the section, so all of them must carry the
          // entry.
          if (payload != "*" && std::to_string(c.payload_type) != payload) continue;
          EXPECT_NE(std::find(c.feedback_params.begin(), c.feedback_params.end(), expected), c.feedback_params.end())
              << expected.id << " " << expected.param;
        }
      }
      size_t candidates = m["candidates"].size();
      EXPECT_EQ(ours.description.candidates(i).count(), candidates);
      std::set<uint32_t> ssrcs;
      for (const MediaSourceDescription& src : s.streams) ssrcs.insert(src.ssrcs.begin(), src.ssrcs.end());
      // Works in one direction: each id that sdp-transform saw must be known here.
      for (const Json::Value& ssrc : m["ssrcs"]) EXPECT_TRUE(ssrcs.count(ssrc["id"].asUInt())) << ssrc["id"].asUInt();
      size_t groups = 0;
      for (const MediaSourceDescription& src : s.streams) groups += src.ssrc_groups.size();
      EXPECT_EQ(groups, m["ssrcGroups"].size());
      for (const Json::Value& msid : m["msid"]) {
        // Fatal, because the first source is read without a check right below.
        ASSERT_FALSE(s.streams.empty());
        // Section-level msid lines all name streams of one track, so they are expected on the
        // first source.
        const std::vector<std::string>& streams = s.streams[0].stream_ids;
        EXPECT_NE(std::find(streams.begin(), streams.end(), JsonText(msid["id"])), streams.end());
        if (msid.isMember("appdata")) { EXPECT_EQ(s.streams[0].id, JsonText(msid["appdata"])); }
      }
      // Send rids are stored with the sources and receive rids with the section, so the total of
      // both has to match the a=rid lines.
      size_t rids = s.receive_rids.size();
      for (const MediaSourceDescription& src : s.streams) rids += src.rids.size();
      EXPECT_EQ(rids, m["rids"].size());
      if (m.isMember("simulcast")) {
        EXPECT_FALSE(s.simulcast.empty());
      }
      size_t extmaps = s.rtp_header_extensions.size();
      // Session-level extensions were copied into the section, whereas sdp-transform keeps them at
      // the top, so its two lists are added together.
      EXPECT_EQ(extmaps, m["ext"].size() + (*theirs)["ext"].size());
    }
  }
}

}  // namespace
}  // namespace rtc
