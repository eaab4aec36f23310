/*
 * Checks how DNS-over-HTTPS server settings and the resolver configuration that holds them are
 * parsed, compared, copied, moved and turned into JSON. Server settings are built from a template
 * and optional address groups, then sent through ToValue and FromValue to show that nothing is
 * lost and that malformed JSON is refused. The configuration tests look mainly at the hosts table,
 * which has its own comparison and copy rules. A last test feeds corpus files to the fuzzer's
 * checks when an environment variable names a directory.
 */
#include "net/dns/doh_server_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include <json/json.h>

#include "fuzz/corpus_files.h"
#include "fuzz/net/doh_template_input.h"
#include "net/dns/resolver_config.h"

namespace net::dns {
namespace {

// For literals known to be valid only: the result is dereferenced without a check.
IPAddress Ip(const char* text) { return *IPAddress::FromLiteral(text); }

// The table fixes two rules. The variable may stand in the path or query but not in the host, and
// a template without it is valid and means POST. An http scheme, a missing scheme, an unclosed
// brace or a space in the host makes a template invalid.
TEST(DohServerConfigTest, ValidatesTemplates) {
  const struct {
    const char* tmpl;
    bool valid;
    bool use_post;
  } cases[] = {
      {"https://dns.example/dns-query{?dns}", true, false},
      {"https://dns.example/dns-query", true, true},
      {"https://dns.example/{dns}", true, false},
      {"https://dns.example:8443/q{?dns,other}", true, false},
      {"https://{dns}.example/dns-query", false, false},
      {"https://dns{dns}/dns-query", false, false},
      {"http://dns.example/dns-query{?dns}", false, false},
      {"https://dns.example/dns-query{?dns", false, false},
      {"dns.example/dns-query", false, false},
      {"https://dns example/", false, false},
  };
  for (const auto& c : cases) {
    DohTemplateValidation validation = ValidateDohTemplate(c.tmpl);
    EXPECT_EQ(validation.valid, c.valid) << c.tmpl;
    // use_post is compared for valid templates only; for a rejected one its value is not part of
    // the contract.
    if (c.valid) {
      EXPECT_EQ(validation.use_post, c.use_post) << c.tmpl;
    }
    // Parse has to agree with the validator on each case, so the two cannot drift apart.
    EXPECT_EQ(DohServerConfig::Parse(c.tmpl).has_value(), c.valid) << c.tmpl;
  }
}

// The settings a and b hold the same addresses in a different order within the first group and
// must differ, so the comparison cannot be replaced by one that treats a group as a set.
TEST(DohServerConfigTest, EqualityComparesTemplateAndGroupsInOrder) {
  auto a = DohServerConfig::Parse("https://dns.example/q", {{Ip("192.0.2.1"), Ip("2001:db8::1")}, {}});
  auto b = DohServerConfig::Parse("https://dns.example/q", {{Ip("2001:db8::1"), Ip("192.0.2.1")}, {}});
  auto c = DohServerConfig::Parse("https://dns.example/q", {{Ip("192.0.2.1"), Ip("2001:db8::1")}, {}});
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(*DohServerConfig::Parse("https://dns.example/q"), *DohServerConfig::Parse("https://dns.example/q"));

  DohServerConfig moved = std::move(*a);
  // Reading the moved-from object is intended: a move has to leave both the template and the
  // groups empty, not merely unspecified.
  EXPECT_TRUE(a->server_template().empty());
  EXPECT_TRUE(a->endpoints().empty());
  EXPECT_EQ(moved, *c);
}

TEST(DohServerConfigDeathTest, KnownValidTemplateThatIsNotEndsTheProcess) {
  EXPECT_EQ(DohServerConfig::FromKnownValidTemplate("https://dns.example/q{?dns}").server_template(),
            "https://dns.example/q{?dns}");
  // EXPECT_DEATH runs the call in a child process and matches the text against its stderr, so the
  // test itself goes on.
  EXPECT_DEATH(DohServerConfig::FromKnownValidTemplate("http://dns.example/q"), "invalid DNS-over-HTTPS template");
}

TEST(DohServerConfigTest, ValueFormRoundTrips) {
  auto plain = DohServerConfig::Parse("https://dns.example/dns-query{?dns}");
  Json::Value value = plain->ToValue();
  // Without address groups the "endpoints" member is left out altogether. The method is not stored
  // either, so FromValue has to work it out again from the template, which the use_post checks
  // below confirm.
  EXPECT_EQ(value.getMemberNames(), std::vector<std::string>{"template"});
  auto back = DohServerConfig::FromValue(value);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *plain);
  EXPECT_FALSE(back->use_post());

  auto grouped = DohServerConfig::Parse("https://dns.example/q", {{Ip("192.0.2.1"), Ip("2001:db8::1")}, {}});
  Json::Value grouped_value = grouped->ToValue();
  EXPECT_EQ(grouped_value["endpoints"][0]["addresses"][1].asString(), "2001:db8::1");
  auto grouped_back = DohServerConfig::FromValue(grouped_value);
  ASSERT_TRUE(grouped_back);
  EXPECT_EQ(*grouped_back, *grouped);
  EXPECT_TRUE(grouped_back->use_post());
}

TEST(DohServerConfigTest, MalformedValuesGiveNothing) {
  // Puts the given endpoints beside a valid template, so that a refusal can come only from the
  // endpoints.
  auto with = [](const char* endpoints_json) {
    Json::Value value(Json::objectValue);
    value["template"] = "https://dns.example/q";
    Json::Value endpoints;
    Json::Reader().parse(endpoints_json, endpoints);
    value["endpoints"] = endpoints;
    return value;
  };
  // These break one level of the nesting at a time: the list, the group object, the address text,
  // the address list and the type of an address. One bad address is enough to refuse the whole
  // value.
  EXPECT_FALSE(DohServerConfig::FromValue(with("{\"addresses\": []}")));
  EXPECT_FALSE(DohServerConfig::FromValue(with("[\"192.0.2.1\"]")));
  EXPECT_FALSE(DohServerConfig::FromValue(with("[{\"addresses\": [\"not-an-ip\"]}]")));
  EXPECT_FALSE(DohServerConfig::FromValue(with("[{\"addresses\": \"192.0.2.1\"}]")));
  EXPECT_FALSE(DohServerConfig::FromValue(with("[{\"addresses\": [7]}]")));
  // An element without addresses is an empty group.
  auto empty_group = DohServerConfig::FromValue(with("[{}]"));
  ASSERT_TRUE(empty_group);
  // One group that holds no addresses, which is not the same as having no groups.
  EXPECT_EQ(empty_group->endpoints(), DohServerConfig::EndpointGroups{{}});

  Json::Value bad_template(Json::objectValue);
  bad_template["template"] = "http://dns.example/q";
  EXPECT_FALSE(DohServerConfig::FromValue(bad_template));
  Json::Value not_string(Json::objectValue);
  not_string["template"] = 5;
  EXPECT_FALSE(DohServerConfig::FromValue(not_string));
}

TEST(ResolverConfigTest, EqualityAndHosts) {
  ResolverConfig a, b;
  EXPECT_EQ(a, b);
  b.hosts.Insert({"router", kAddressFamilyIPv4}, Ip("192.168.1.1"));
  EXPECT_NE(a, b);
  // Only the hosts table differs here, so this comparison must still report equality where
  // operator== does not.
  EXPECT_TRUE(a.EqualsIgnoringHosts(b));

  // CopyIgnoringHosts brings everything but the hosts table.
  ResolverConfig source;
  source.nameservers.emplace_back(Ip("192.0.2.53"), 53);
  source.search = {"corp.example"};
  source.doh_servers.push_back(*DohServerConfig::Parse("https://dns.example/q"));
  source.secure_dns_mode = kSecureDnsSecure;
  source.hosts.Insert({"other", kAddressFamilyIPv4}, Ip("192.0.2.9"));
  b.CopyIgnoringHosts(source);
  EXPECT_TRUE(b.EqualsIgnoringHosts(source));
  // The target keeps its own "router" entry and does not gain "other" from the source.
  ASSERT_EQ(b.hosts.size(), 1u);
  EXPECT_TRUE(b.hosts.Find({"router", kAddressFamilyIPv4}));
  // Copying onto itself must not clear the lists before they are read.
  b.CopyIgnoringHosts(b);
  EXPECT_TRUE(b.EqualsIgnoringHosts(source));

  ResolverConfig moved = std::move(source);
  EXPECT_TRUE(source.nameservers.empty() && source.doh_servers.empty() && source.hosts.empty());
  EXPECT_EQ(moved.doh_servers.size(), 1u);
}

TEST(ResolverConfigTest, HostsTableKeysByNameAndFamily) {
  HostsTable table;
  EXPECT_TRUE(table.Insert({"host", kAddressFamilyIPv4}, Ip("192.0.2.1")).second);
  EXPECT_TRUE(table.Insert({"host", kAddressFamilyIPv6}, Ip("2001:db8::1")).second);
  // A second insertion under an existing key keeps the first address.
  EXPECT_FALSE(table.Insert({"host", kAddressFamilyIPv4}, Ip("192.0.2.2")).second);
  EXPECT_EQ(table.size(), 2u);
  ASSERT_TRUE(table.Find({"host", kAddressFamilyIPv4}));
  EXPECT_EQ(*table.Find({"host", kAddressFamilyIPv4}), Ip("192.0.2.1"));
  // Names are compared with their case, so a lookup has to use the spelling that was inserted.
  EXPECT_FALSE(table.Find({"HOST", kAddressFamilyIPv4}));
}

TEST(ResolverConfigTest, ValueForm) {
  ResolverConfig config;
  Json::Value value = config.ToValue();
  // The member count is exact: adding a field to ToValue means changing this number too.
  EXPECT_EQ(value.size(), 16u);
  EXPECT_DOUBLE_EQ(value["backoff"].asDouble(), 1.0);
  EXPECT_EQ(value["attempts"].asInt(), 2);
  EXPECT_EQ(value["hosts_len"].asInt(), 0);
  EXPECT_FALSE(value["upgrade_system_dns_to_doh_ok"].asBool());

  config.fallback_period = base::TimeDelta::Max();
  config.nameservers.emplace_back(Ip("2001:db8::53"), 53);
  config.doh_servers.push_back(*DohServerConfig::Parse("https://dns.example/q{?dns}"));
  value = config.ToValue();
  // "backoff" is fallback_period as a floating-point number, so the largest TimeDelta comes out as
  // infinity instead of a huge finite value.
  EXPECT_TRUE(std::isinf(value["backoff"].asDouble()));
  // An IPv6 address is put in brackets to keep its colons apart from the port.
  EXPECT_EQ(value["server_list"][0].asString(), "[2001:db8::53]:53");
  EXPECT_EQ(value["dohservers"][0]["template"].asString(), "https://dns.example/q{?dns}");
}


// Every file of $BRONTILE_DOH_TEMPLATE_CORPUS, a template's text, through the fuzzer's checks.
TEST(DohServerConfigTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_DOH_TEMPLATE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_DOH_TEMPLATE_CORPUS is not set";
  // Zero files counts as a failure, so an empty or mistyped directory cannot pass unnoticed.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, fuzz::FeedDohTemplate), 0u);
}

}  // namespace
}  // namespace net::dns
