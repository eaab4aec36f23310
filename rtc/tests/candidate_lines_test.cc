/*
 * Checks ICE candidate lines in both directions: text read into records, and records written as
 * text. A table covers accepted and refused lines with their exact failure text, a second test
 * looks at the values stored from two full lines, and a third writes records out, compares the
 * bytes and reads them back to equal records. That last test ends by handing the written lines to
 * sdp-transform as an independent reader, and is skipped from that point when the tool is not
 * installed.
 */
#include "rtc/sdp/candidate_lines.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "rtc/tests/sdp_transform.h"

namespace rtc {
namespace {

// Used alone, with a line end, and doubled to make two lines; the doubled text is refused.
constexpr char kHost[] = "a=candidate:1 1 udp 2130706431 192.0.2.1 54400 typ host generation 2";

TEST(CandidateLineTest, ReadingTable) {
  // Several cases sit on either side of a limit: port 65535 is read and 65536 refused, and
  // priority 4294967296 is one more than 32 bits hold. The shortest valid line has eight fields,
  // ending in "typ host". Writing "type" for "typ" keeps eight fields but gives the same failure
  // as a missing one.
  struct Case {
    std::string text;
    // Raw reading accepts a line without "a=" and one with a trailing line end, but still refuses
    // a second line. It also changes the failure text for a wrong prefix, as the two "candidat"
    // cases show.
    bool raw;
    bool ok;
    const char* failure;  // the description, when it fails
  } cases[] = {
      {kHost, false, true, nullptr},
      {"candidate:1 1 udp 2130706431 192.0.2.1 54400 typ host", true, true, nullptr},  // no a=
      {std::string(kHost) + "\r\n", true, true, nullptr},
      {std::string(kHost) + "\r\n" + kHost, true, false, "Expect one line only"},
      {"a=candidat:1 1 udp 1 192.0.2.1 1 typ host", true, false, "Expect line: candidate:<candidate-str>"},
      {"a=candidat:1 1 udp 1 192.0.2.1 1 typ host", false, false, "Expect line: a=candidate"},
      {"a=candidate:1 1 udp 1 192.0.2.1 1 typ", false, false, "Expects at least 8 fields."},
      {"a=candidate:1 1 udp 1 192.0.2.1 1 type host", false, false, "Expects at least 8 fields."},
      {"a=candidate:1 1 udp 1 192.0.2.1 65535 typ host", false, true, nullptr},
      {"a=candidate:1 1 udp 1 192.0.2.1 65536 typ host", false, false, "Invalid port number."},
      {"a=candidate:1 1 sctp 1 192.0.2.1 1 typ host", false, false, "Unsupported transport type."},
      {"a=candidate:1 1 UDP 1 192.0.2.1 1 typ host", false, true, nullptr},
      {"a=candidate:1 1 udp 1 192.0.2.1 1 typ nat", false, false, "Unsupported candidate type."},
      {"a=candidate:1 1 udp 1 192.0.2.1 1 typ host tcptype active", false, false, "Invalid non-TCP candidate"},
      {"a=candidate:1 1 tcp 1 192.0.2.1 1 typ host tcptype both", false, false, "Invalid TCP candidate type."},
      {"a=candidate:1 1 udp 1 192.0.2.1 1 typ host generation x", false, false, "Invalid value: x."},
      {"a=candidate:1 1 udp 4294967296 192.0.2.1 1 typ host", false, false, "Invalid value: 4294967296."},
  };
  base::SetMinLogLevel(base::LOG_FATAL);
  for (const Case& c : cases) {
    IceCandidateRecord candidate;
    // A marker to show that a failed parse leaves the caller's record alone, even when the fault
    // comes late in the line, as with "generation x".
    candidate.foundation = "unchanged";
    SdpErrorReport report;
    EXPECT_EQ(ParseCandidateLine(c.text, &candidate, &report, c.raw), c.ok) << c.text;
    // Accepted lines have a null failure, which must not be compared with a string, so the report
    // is read for refused lines alone.
    if (!c.ok) {
      EXPECT_EQ(report.description, c.failure) << c.text;
      EXPECT_EQ(candidate.foundation, "unchanged");
    }
  }
  base::SetMinLogLevel(base::LOG_INFO);
}

TEST(CandidateLineTest, Fields) {
  IceCandidateRecord candidate;
  // One line with many optional fields. The upper-case TCP is stored in lower case, srflx becomes
  // kStunPortType, and the unknown trailing words "foo bar baz" are passed over without failing.
  // The null report shows that a caller may leave it out.
  ASSERT_TRUE(ParseCandidateLine("a=candidate:842163049 1 TCP 1677729535 198.51.100.7 9 typ srflx raddr 10.0.0.1 "
                                 "rport 8998 generation 3 ufrag EsAw network-id 3 network-cost 5000 foo bar baz",
                                 &candidate, nullptr, false));
  EXPECT_EQ(candidate.foundation, "842163049");
  EXPECT_EQ(candidate.protocol, "tcp");
  EXPECT_EQ(candidate.type, kStunPortType);
  EXPECT_EQ(candidate.tcptype, "passive");  // a TCP candidate without tcptype
  EXPECT_EQ(candidate.related_address.HostText(), "10.0.0.1");
  EXPECT_EQ(candidate.related_address.port, 8998);
  EXPECT_EQ(candidate.generation, 3u);
  EXPECT_EQ(candidate.username, "EsAw");
  EXPECT_EQ(candidate.network_id, 3);
  EXPECT_EQ(candidate.network_cost, 999);  // capped
  // An address that is not an IP literal is kept as a hostname. A UDP candidate keeps an empty
  // tcptype, unlike the TCP one above, which gets a default.
  IceCandidateRecord named;
  ASSERT_TRUE(ParseCandidateLine("a=candidate:1 1 udp 1 host.example 5 typ relay", &named, nullptr, false));
  EXPECT_EQ(named.address.hostname, "host.example");
  EXPECT_EQ(named.tcptype, "");
}

TEST(CandidateLineTest, WritingAndReadingBack) {
  std::vector<IceCandidateRecord> records;
  // These are spelled exactly as the writer spells them, so they serve both as input and as
  // expected output. That fixes the order: type, related address, tcptype, generation, then
  // network id and cost, with generation written even when it is 0.
  const char* lines[] = {
      "a=candidate:1 1 udp 2130706431 192.0.2.1 54400 typ host generation 0",
      "a=candidate:2 2 udp 1694498815 203.0.113.9 61000 typ srflx raddr 192.0.2.1 rport 54400 generation 1",
      "a=candidate:3 1 tcp 1518280447 2001:db8::1 9 typ host tcptype active generation 0 network-id 2 network-cost 50",
      "a=candidate:4 1 udp 41885439 198.51.100.2 3478 typ relay raddr 203.0.113.9 rport 61000 generation 0",
      "a=candidate:5 1 tls 2 198.51.100.3 443 typ prflx tcptype passive generation 0",
  };
  for (const char* line : lines) {
    IceCandidateRecord record;
    ASSERT_TRUE(ParseCandidateLine(line, &record, nullptr, false)) << line;
    records.push_back(record);
  }
  // Copied before the first record gets its username, then added as a sixth record. The expected
  // text still has five lines, so an unknown type is left out without disturbing its neighbours.
  IceCandidateRecord unknown = records[0];
  unknown.type = "vpn";  // not one of the four: no line
  records.push_back(unknown);
  // Set after parsing, so the same record shows both settings: no ufrag in the first output,
  // "ufrag ufrag1" at the end of the line in the second.
  records[0].username = "ufrag1";
  std::string written;
  WriteCandidateLines(records, /*include_ufrag=*/false, &written);
  std::string expected;
  for (const char* line : lines) expected += std::string(line) + "\r\n";
  EXPECT_EQ(written, expected);
  std::string with_ufrag;
  WriteCandidateLines({records[0]}, true, &with_ufrag);
  EXPECT_EQ(with_ufrag, "a=candidate:1 1 udp 2130706431 192.0.2.1 54400 typ host generation 0 ufrag ufrag1\r\n");
  // Written lines read back to equal records.
  for (size_t i = 0; i < 5; ++i) {
    std::string one;
    // The ufrag is included because the username is part of the comparison; without it the first
    // record would come back different. Reading is raw because the written line ends in a line
    // break. The sixth record is left out, having no line to read.
    WriteCandidateLines({records[i]}, true, &one);
    IceCandidateRecord again;
    ASSERT_TRUE(ParseCandidateLine(one, &again, nullptr, true)) << one;
    EXPECT_EQ(again, records[i]) << one;
  }
  // A single candidate is written without "a=" and without the line end, unlike the lines of a
  // whole description.
  SdpIceCandidate alone("0", 0, records[1]);
  std::string text;
  EXPECT_TRUE(IceCandidateToSdpLine(alone, &text));
  EXPECT_EQ(text, "candidate:2 2 udp 1694498815 203.0.113.9 61000 typ srflx raddr 192.0.2.1 rport 54400 generation 1");
  // A null output is reported as a failure.
  EXPECT_FALSE(IceCandidateToSdpLine(alone, nullptr));

  // What sdp-transform reads of every line we write.
  if (!HaveSdpTransform()) GTEST_SKIP() << "sdp-transform is not installed at " << SdpTransformDir();
  // The candidate lines need a section to belong to, so a minimal session with one audio section
  // goes in front of them and they are found under media 0.
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\n" + written;
  std::optional<Json::Value> parsed = ParseWithSdpTransform(sdp);
  ASSERT_TRUE(parsed);
  const Json::Value& outside = (*parsed)["media"][0]["candidates"];
  // Stops the test before the loops index five entries that may not be there.
  ASSERT_EQ(outside.size(), 5u);
  for (Json::ArrayIndex i = 0; i < 5; ++i) {
    const IceCandidateRecord& ours = records[i];
    const Json::Value& theirs = outside[i];
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(theirs["foundation"].asString(), ours.foundation);
    EXPECT_EQ(theirs["component"].asInt(), ours.component);
    EXPECT_EQ(theirs["transport"].asString(), ours.protocol);
    EXPECT_EQ(theirs["priority"].asUInt(), ours.priority);
    EXPECT_EQ(theirs["ip"].asString(), ours.address.HostText());
    EXPECT_EQ(theirs["port"].asInt(), ours.address.port);
    // The host lines carry no related address, and the outside reader must then see no raddr field
    // at all.
    if (!ours.related_address.IsNil()) {
      EXPECT_EQ(theirs["raddr"].asString(), ours.related_address.HostText());
      EXPECT_EQ(theirs["rport"].asInt(), ours.related_address.port);
    } else {
      EXPECT_FALSE(theirs.isMember("raddr"));
    }
    if (ours.protocol == "tcp") {
      EXPECT_EQ(theirs["tcptype"].asString(), ours.tcptype);
    }
    // Lines without a network id or cost lack these fields in the parsed result. The default of 0
    // matches what our records hold for them.
    EXPECT_EQ(theirs.get("network-id", 0).asInt(), ours.network_id);
    EXPECT_EQ(theirs.get("network-cost", 0).asInt(), ours.network_cost);
    EXPECT_EQ(theirs["generation"].asUInt(), ours.generation);
  }
  // Compared with the words of the SDP text, since our records store the type under constants of
  // their own, such as kStunPortType for srflx.
  const char* sdp_types[] = {"host", "srflx", "host", "relay", "prflx"};
  for (Json::ArrayIndex i = 0; i < 5; ++i) EXPECT_EQ(outside[i]["type"].asString(), sdp_types[i]);
}

}  // namespace
}  // namespace rtc
