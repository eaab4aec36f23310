/*
 * Follows DNS settings from registry values and adapters scripted in FakeNetApi, through
 * ReadWindowsDnsSettings and on through SettingsToResolverConfig to the name servers, search list
 * and flags of a ResolverConfig. Within a SettingsFixture test the fake keeps its state between
 * steps, so a key set earlier still counts until it is cleared, overwritten or erased. Other tests
 * check name conversion, partly against the idn2 program, and the resolv.conf parser; those that
 * need the program or a corpus directory skip when it is absent.
 */
#include "net/dns/system_dns_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "base/strings/utf.h"
#include "fuzz/corpus_files.h"
#include "fuzz/net/resolv_conf_input.h"

namespace net::dns {
namespace {
namespace pn = platform::net;

// A server may name its port after a '#', as in "2001:db8::5#5353", since a colon would be
// mistaken for part of an IPv6 address; without one the port is 53.
pn::AdapterInfo Adapter(std::vector<std::string> servers, std::u16string suffix = u"",
                        uint32_t status = pn::kIfOperStatusUp, uint32_t type = pn::kIfTypeEthernet) {
  pn::AdapterInfo info;
  info.interface_type = type;
  info.operational_status = status;
  for (const std::string& server : servers) {
    const size_t bracket = server.rfind('#');
    info.dns_servers.push_back(bracket == std::string::npos
                                   ? pn::MakeSocketAddress(server, 53)
                                   : pn::MakeSocketAddress(server.substr(0, bracket), std::stoi(server.substr(bracket + 1))));
  }
  info.dns_suffix = std::move(suffix);
  return info;
}

std::vector<std::string> Servers(const ResolverConfig& config) {
  std::vector<std::string> out;
  for (const IPEndpoint& endpoint : config.nameservers) out.push_back(endpoint.ToString());
  return out;
}

struct SettingsFixture : ::testing::Test {
  // A failed read is recorded and replaced by default settings, so the caller carries on. Tests
  // that expect failure call ReadWindowsDnsSettings themselves.
  WindowsDnsSettings Read() {
    std::optional<WindowsDnsSettings> settings = ReadWindowsDnsSettings(&api);
    EXPECT_TRUE(settings);
    return settings ? std::move(*settings) : WindowsDnsSettings();
  }
  pn::FakeNetApi api;
};

// Devolution drops leading labels from the primary suffix while at least `level` labels remain.
// From a.b.c.d, level 2 adds b.c.d and c.d, level 3 stops at b.c.d, and level 1 or none adds
// nothing. The switch set to 0 turns it off even at level 2. The connection suffix stands between
// the primary suffix and the shortened ones.
TEST_F(SettingsFixture, PrimarySuffixDevolution) {
  struct Case {
    std::optional<uint32_t> level;
    std::optional<uint32_t> enabled;
    std::vector<std::string> search;
  } cases[] = {
      {2, std::nullopt, {"a.b.c.d", "conn.example", "b.c.d", "c.d"}},
      {3, std::nullopt, {"a.b.c.d", "conn.example", "b.c.d"}},
      {1, std::nullopt, {"a.b.c.d", "conn.example"}},
      {std::nullopt, std::nullopt, {"a.b.c.d", "conn.example"}},
      {2, 0, {"a.b.c.d", "conn.example"}},
  };
  for (const Case& c : cases) {
    api.adapters = {Adapter({"192.0.2.1"}, u"conn.example")};
    // Cases that leave the level or the switch absent would otherwise inherit it from the case
    // before.
    api.keys.clear();
    api.keys[pn::kPrimaryDnsSuffixPolicyKey].values[pn::kPrimaryDnsSuffixValue].text = u"a.b.c.d";
    auto& dnscache = api.keys[pn::kDnscacheParametersKey].values;
    if (c.level) dnscache[pn::kDevolutionLevelValue].number = *c.level;
    if (c.enabled) api.keys[pn::kTcpipParametersKey].values[pn::kUseDevolutionValue].number = *c.enabled;
    std::optional<ResolverConfig> config = SettingsToResolverConfig(Read());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->search, c.search);
    EXPECT_FALSE(config->unhandled_options);
  }
}

TEST_F(SettingsFixture, NameServersOfTheFirstUsableAdapter) {
  // Two up adapters with different servers: the first wins and the configuration is unhandled.
  api.adapters = {Adapter({"192.0.2.1"}), Adapter({"192.0.2.2"})};
  base::HistogramTester histograms;
  std::optional<ResolverConfig> config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_EQ(Servers(*config), std::vector<std::string>{"192.0.2.1:53"});
  EXPECT_TRUE(config->unhandled_options);
  EXPECT_EQ(histograms.GetBucketCount(kConfigCompatibilityHistogram, kCompatibilityAdapterSpecificNameservers), 1);

  // Down and loopback adapters serve nothing; a down adapter's servers are not compared.
  api.adapters = {Adapter({"198.51.100.9"}, u"", pn::kIfOperStatusDown),
                  Adapter({}, u"", pn::kIfOperStatusUp, pn::kIfTypeSoftwareLoopback), Adapter({"192.0.2.1"})};
  config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_EQ(Servers(*config), std::vector<std::string>{"192.0.2.1:53"});
  EXPECT_FALSE(config->unhandled_options);

  // The down adapter now follows the chosen one instead of preceding it, and its different server
  // still does not mark the configuration as unhandled.
  api.adapters = {Adapter({"192.0.2.1"}), Adapter({"192.0.2.2"}, u"", pn::kIfOperStatusDown)};
  config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->unhandled_options);

  // Of the three servers the fec0 address is dropped, port 0 becomes 53 and the explicit 5353 is
  // kept.
  api.adapters = {Adapter({"fec0:0:0:ffff::1", "192.0.2.3#0", "2001:db8::5#5353"})};
  config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_EQ(Servers(*config), (std::vector<std::string>{"192.0.2.3:53", "[2001:db8::5]:5353"}));

  // The one listed server is of the dropped kind, so no name server is left and there is no
  // configuration at all.
  api.adapters = {Adapter({"fec0:0:0:ffff::1"}), Adapter({}, u"", pn::kIfOperStatusUp, pn::kIfTypePpp)};
  EXPECT_FALSE(SettingsToResolverConfig(Read()));
}

TEST_F(SettingsFixture, SearchLists) {
  api.adapters = {Adapter({"192.0.2.1"}, u"conn.example")};
  // A blank entry ends the list, so b.com after it is not taken. The TCP/IP list and the
  // connection suffix are left out as well: a usable policy list stands alone.
  api.keys[pn::kDnsClientPolicyKey].values[pn::kSearchListValue].text = u"a.com, ,b.com";
  api.keys[pn::kTcpipParametersKey].values[pn::kSearchListValue].text = u"tcpip.example";
  std::optional<ResolverConfig> config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->search, std::vector<std::string>{"a.com"});

  // An empty policy list disables the TCP/IP list: the primary suffix rules apply.
  api.keys[pn::kDnsClientPolicyKey].values[pn::kSearchListValue].text = u" ";
  api.keys[pn::kTcpipParametersKey].values[pn::kDomainValue].text = u"dom.example";
  config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->search, (std::vector<std::string>{"dom.example", "conn.example"}));

  // A missing policy list differs from a blank one: with the key gone, the TCP/IP list set at the
  // start takes effect.
  api.keys.erase(pn::kDnsClientPolicyKey);
  config = SettingsToResolverConfig(Read());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->search, std::vector<std::string>{"tcpip.example"});
}

// The idn2 program's answer for `name`, or nothing when it is not installed.
std::optional<std::string> Idn2(const std::string& name) {
  FILE* pipe = popen(("idn2 '" + name + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[512] = {};
  const bool got = fgets(line, sizeof(line), pipe) != nullptr;
  // popen can succeed even when the program is missing, as it starts a shell; the shell's non-zero
  // exit status then tells. pclose stands first in the condition so that the pipe is closed also
  // when nothing was read.
  if (pclose(pipe) != 0 || !got) return std::nullopt;
  std::string out(line);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ParseDomainAsciiTest, ConvertsNonAsciiNames) {
  EXPECT_EQ(ParseDomainAscii(u""), "");
  EXPECT_EQ(ParseDomainAscii(u"Plain.Example"), "Plain.Example");
  EXPECT_EQ(ParseDomainAscii(u"b\u00fccher.example"), "xn--bcher-kva.example");
  // Not convertible (a lone surrogate, a disallowed code point): empty, so left out of a list.
  EXPECT_EQ(ParseDomainAscii(std::u16string(u"a\xd800.example")), "");
  EXPECT_EQ(ParseSearchList(u"ok.example,\u2603\u0000x.example"), std::vector<std::string>{"ok.example"});
}

TEST(ParseDomainAsciiTest, AgreesWithTheIdn2Program) {
  // The literal is split because a hex escape takes in all the hex digits that follow it, and the
  // c of "cher" is one.
  const std::optional<std::string> reference = Idn2("b\xc3\xbc" "cher.example");
  if (!reference) GTEST_SKIP() << "the idn2 program is not installed";
  EXPECT_EQ(ParseDomainAscii(u"b\u00fccher.example"), *reference);
  EXPECT_EQ(ParseDomainAscii(u"\u30c6\u30b9\u30c8.example"), Idn2("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.example"));
}

TEST_F(SettingsFixture, AdapterQuerySizeNegotiation) {
  api.adapters = {Adapter({"192.0.2.1"})};
  // The first call offers 15000 bytes, the fake asks for 20000, and the second call offers exactly
  // that.
  api.forced_overflow_sizes = {20000};
  ASSERT_TRUE(ReadWindowsDnsSettings(&api));
  EXPECT_EQ(api.adapter_call_sizes, (std::vector<uint32_t>{15000, 20000}));

  api.adapter_call_sizes.clear();
  // Each call now meets a demand larger than its offer, and after the third the read gives up.
  api.forced_overflow_sizes = {20000, 30000, 40000};
  EXPECT_FALSE(ReadWindowsDnsSettings(&api));
  EXPECT_EQ(api.adapter_call_sizes.size(), 3u);
}

TEST_F(SettingsFixture, RegistryValues) {
  api.adapters = {Adapter({"192.0.2.1"})};
  api.keys[pn::kTcpipParametersKey].values[pn::kDomainValue].text = u"dom.example";
  // Set under the Dnscache key, this must show up in dnscache_devolution and not in
  // policy_devolution, since the sources are kept apart.
  api.keys[pn::kDnscacheParametersKey].values[pn::kUseDevolutionValue].number = 1;
  // No DNS-client policy key: its fields stay absent and the read goes on.
  WindowsDnsSettings settings = Read();
  EXPECT_FALSE(settings.policy_search_list);
  EXPECT_FALSE(settings.policy_devolution.enabled);
  EXPECT_FALSE(settings.policy_devolution.level);
  EXPECT_FALSE(settings.append_to_multi_label_name);
  EXPECT_EQ(settings.tcpip_domain, u"dom.example");
  EXPECT_EQ(settings.dnscache_devolution.enabled, 1u);
  EXPECT_FALSE(settings.have_name_resolution_policy);

  api.keys[pn::kDnscachePolicyRulesKey].subkeys = 1;
  api.keys[pn::kDnsConnectionsProxiesKey].subkeys = 2;
  api.keys[pn::kDnsClientPolicyKey].values[pn::kAppendToMultiLabelNameValue].number = 1;
  settings = Read();
  EXPECT_TRUE(settings.have_name_resolution_policy);
  EXPECT_TRUE(settings.have_proxy);
  std::optional<ResolverConfig> config = SettingsToResolverConfig(settings);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->use_local_ipv6);
  EXPECT_TRUE(config->append_to_multi_label_name);
  EXPECT_TRUE(config->unhandled_options);

  // A search list that exists but cannot be read fails the whole read.
  api.keys[pn::kTcpipParametersKey].values[pn::kSearchListValue].error = pn::kErrorAccessDenied;
  EXPECT_FALSE(ReadWindowsDnsSettings(&api));
}

TEST(LinuxNetApiTest, ResolvConf) {
  pn::LinuxNetApi::ResolvConf conf = pn::LinuxNetApi::ParseResolvConf(
      "# comment\nnameserver 192.0.2.53\nnameserver ::1 # trailing\nnameserver bogus\ndomain d.example\n"
      "search a.example b.example\noptions ndots:2\n");
  // The bogus address is skipped while the rest is still read, and ::1 survives its trailing
  // comment.
  EXPECT_EQ(conf.nameservers.size(), 2u);
  EXPECT_EQ(conf.search, (std::vector<std::string>{"a.example", "b.example"}));
  // The search line comes later and clears the domain given before it.
  EXPECT_EQ(conf.domain, "");
}

// Every file of $BRONTILE_RESOLV_CONF_CORPUS, a resolv.conf, through the fuzzer's checks.
TEST(LinuxNetApiTest, ResolvConfCorpus) {
  const char* directory = std::getenv("BRONTILE_RESOLV_CONF_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_RESOLV_CONF_CORPUS is not set";
  // Requires at least one file, so an empty directory fails the test instead of passing with
  // nothing checked.
  EXPECT_GT(::fuzz::ForEachCorpusFile(directory, ::fuzz::FeedResolvConf), 0u);
}

}  // namespace
}  // namespace net::dns
