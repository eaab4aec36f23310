/*
 * Checks resolved-record classes and the endpoint helpers as plain values: a test builds its
 * inputs, calls the code and compares, with no network traffic. The record tests go through the
 * constructors and ToValue(), so they pin both the canonical names and the JSON shape. The helper
 * tests cover query names, address classes, multicast endpoints and moves. The one piece of
 * process-wide state they touch is the log message handler, which its test installs and then
 * clears.
 */
#include "net/dns/resolved_record.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/dns/endpoint_helpers.h"

namespace net::dns {
namespace {

TEST(ResolvedRecordTest, NamesAreCanonical) {
  EXPECT_EQ(CanonicalizeRecordName("WWW.Example.COM"), "www.example.com");
  EXPECT_EQ(CanonicalizeRecordName("192.0.2.1"), "192.0.2.1");
  // IP literals in other forms and broken names are kept as given.
  EXPECT_EQ(CanonicalizeRecordName("0x7F.1"), "0x7F.1");
  EXPECT_EQ(CanonicalizeRecordName("Bad Name"), "Bad Name");

  // The constructor canonicalizes the owner name and the target alike, so both come back in lower
  // case.
  ResolvedAliasRecord alias("Alias.Example", DnsQueryType::kA, base::TimeTicks(), base::Time(), ResolvedRecordSource::kDns, "Target.Example");
  EXPECT_EQ(alias.domain_name(), "alias.example");
  EXPECT_EQ(alias.alias_target(), "target.example");
  EXPECT_EQ(alias.kind(), ResolvedRecordKind::kAlias);
}

TEST(ResolvedRecordTest, ValueForms) {
  ResolvedErrorRecord error("missing.example", DnsQueryType::kAaaa, base::TimeTicks(), std::nullopt, ResolvedRecordSource::kHosts,
                            kErrNameNotResolved);
  Json::Value error_value = error.ToValue();
  // An absent wall-clock expiration leaves the key out altogether; it is not written as null or
  // zero.
  EXPECT_FALSE(error_value.isMember("timed_expiration"));
  EXPECT_EQ(error_value["query_type"].asString(), "AAAA");
  EXPECT_EQ(error_value["kind"].asString(), "error");
  // The hosts source has no JSON name of its own and comes out as "other", while kDns and kUnknown
  // below keep theirs.
  EXPECT_EQ(error_value["source"].asString(), "other");
  EXPECT_EQ(error_value["error"].asInt(), -105);

  ResolvedDataRecord data("host.example", DnsQueryType::kA, base::TimeTicks(), base::Time::FromInternalValue(1234567), ResolvedRecordSource::kDns, {}, {"t"},
                          {{"srv.example", 80}});
  Json::Value data_value = data.ToValue();
  EXPECT_EQ(data_value["domain_name"].asString(), "host.example");
  EXPECT_EQ(data_value["source"].asString(), "dns");
  // The time's internal value is written as a decimal string, which keeps all 64 bits where a JSON
  // number read as a double would not.
  EXPECT_EQ(data_value["timed_expiration"].asString(), "1234567");
  // Empty lists are still written. The array check comes first because size() of a missing member
  // is 0 as well.
  ASSERT_TRUE(data_value["endpoints"].isArray());
  EXPECT_EQ(data_value["endpoints"].size(), 0u);
  EXPECT_EQ(data_value["strings"][0].asString(), "t");
  EXPECT_EQ(data_value["hosts"][0]["port"].asInt(), 80);

  ResolvedAliasRecord alias("a.example", DnsQueryType::kHttps, base::TimeTicks(), base::Time(), ResolvedRecordSource::kUnknown, "b.example");
  Json::Value alias_value = alias.ToValue();
  EXPECT_EQ(alias_value["alias_target"].asString(), "b.example");
  EXPECT_EQ(alias_value["source"].asString(), "unknown");
  EXPECT_EQ(alias_value["query_type"].asString(), "HTTPS");
}

// http and ws are treated as their secure counterparts, so their port 80 becomes 443. Port 443
// then queries the bare host name, and other ports get a "_port._https." prefix, for ws too. With
// https, port 80 is an explicit choice and stays: "_80._https.host.example".
TEST(EndpointHelpersTest, HttpsRecordQueryName) {
  const struct {
    const char* scheme;
    uint16_t port;
    const char* name;
    uint16_t out_port;
  } cases[] = {
      {"http", 80, "host.example", 443},
      {"https", 443, "host.example", 443},
      {"https", 80, "_80._https.host.example", 80},
      {"ws", 8443, "_8443._https.host.example", 8443},
      {"wss", 443, "host.example", 443},
      {"ws", 80, "host.example", 443},
      {"http", 8080, "_8080._https.host.example", 8080},
  };
  for (const auto& c : cases) {
    // Zero is the expected port of no row, so a helper that fails to write the port is caught.
    uint16_t out_port = 0;
    EXPECT_EQ(HttpsRecordQueryName(c.scheme, "host.example", c.port, &out_port), c.name) << c.scheme << c.port;
    EXPECT_EQ(out_port, c.out_port) << c.scheme << c.port;
  }
}

TEST(EndpointHelpersTest, PlaceholderDnsAddresses) {
  EXPECT_TRUE(IsPlaceholderDnsAddress(*IPAddress::FromLiteral("fec0:0:0:ffff::1")));
  EXPECT_TRUE(IsPlaceholderDnsAddress(*IPAddress::FromLiteral("fec0:0:0:ffff::3")));
  EXPECT_FALSE(IsPlaceholderDnsAddress(*IPAddress::FromLiteral("fec0:0:0:ffff::4")));
  EXPECT_FALSE(IsPlaceholderDnsAddress(*IPAddress::FromLiteral("fec0:0:0:fffe::1")));
  // 254.192 has the same leading bytes as fec0 (0xFE 0xC0), so this fails if the prefix is
  // compared without regard to the address family.
  EXPECT_FALSE(IsPlaceholderDnsAddress(IPAddress(254, 192, 0, 0)));
}

TEST(EndpointHelpersTest, MulticastEndpoints) {
  EXPECT_EQ(MulticastGroupEndpoint(kAddressFamilyIPv4).ToString(), "224.0.0.251:5353");
  EXPECT_EQ(MulticastGroupEndpoint(kAddressFamilyIPv6).ToString(), "[ff02::fb]:5353");
  EXPECT_EQ(MulticastReceiveEndpoint(kAddressFamilyIPv4).ToString(), "0.0.0.0:5353");
  EXPECT_EQ(MulticastReceiveEndpoint(kAddressFamilyIPv6).ToString(), "[::]:5353");

  // An unspecified family is reported and gives an empty endpoint.
  std::vector<std::string> reports;
  // The handler refers to the local vector, so it has to be removed before the test ends. Removing
  // it right after the one call also keeps unrelated messages out of the reports.
  base::SetLogMessageHandler([&reports](base::LogSeverity, const char*, int, std::string_view message) {
    reports.emplace_back(message);
    return true;
  });
  IPEndpoint empty = MulticastGroupEndpoint(kAddressFamilyUnspecified);
  base::SetLogMessageHandler({});
  EXPECT_TRUE(empty.address().empty());
  EXPECT_EQ(empty.port(), 0);
  EXPECT_FALSE(reports.empty());
}

TEST(EndpointHelpersTest, EndpointResultMoveLeavesSourceEmpty) {
  EndpointResult result;
  result.ip_endpoints.emplace_back(IPAddress(192, 0, 2, 1), 443);
  result.metadata.supported_protocols = {"h2"};
  EndpointResult moved = std::move(result);
  // Reading the source after the move is intended: its address list must be empty, not a leftover
  // copy.
  EXPECT_TRUE(result.ip_endpoints.empty());
  EXPECT_EQ(moved.ip_endpoints.size(), 1u);
  EXPECT_EQ(moved.metadata.supported_protocols, std::vector<std::string>{"h2"});
}

}  // namespace
}  // namespace net::dns
