/*
 * Resolves a URL against a ProxyConfig and compares the PAC-style text of the answer, mostly from
 * tables with a fresh config per row. Server rules that cannot be read end in DIRECT and not in an
 * error, so good and bad input share one table. The last test replays a directory of files through
 * the fuzzer's entry point when an environment variable names one.
 */
#include "net/proxy/proxy_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/net/proxy_rules_input.h"

namespace net {
namespace {

TEST(ProxyConfigTest, OnlyFixedServersNameAProxy) {
  EXPECT_EQ(ResolveProxy(ProxyConfig::Direct(), "http://example.com/").ToPacString(), "DIRECT");
  // No script is fetched or run: these answer direct.
  EXPECT_EQ(ResolveProxy(ProxyConfig::PacScript("http://wpad/proxy.pac", false), "http://a.com/").ToPacString(),
            "DIRECT");
  EXPECT_EQ(ResolveProxy(ProxyConfig::AutoDetect(), "http://a.com/").ToPacString(), "DIRECT");
}

TEST(ProxyConfigTest, RulesByUrlScheme) {
  // A missing port comes from the proxy's scheme: 80, 443 for https, 1080 for socks. In
  // "https=s:2" the part before "=" is the scheme of the URL, not of the proxy, hence "PROXY s:2".
  // A "socks=" entry serves schemes with no entry of their own; without it they go direct, as ftp
  // does.
  struct Case {
    const char* servers;
    const char* url;
    const char* answer;
  } cases[] = {
      {"proxy:8080", "http://a.com/", "PROXY proxy:8080"},
      {"proxy", "https://a.com/", "PROXY proxy:80"},
      {"https://secure", "http://a.com/", "HTTPS secure:443"},
      {"socks5://s:1081", "http://a.com/", "SOCKS5 s:1081"},
      {"a:1, b:2 ,direct://", "http://a.com/", "PROXY a:1;PROXY b:2;DIRECT"},
      {"http=h:1;https=s:2", "http://a.com/", "PROXY h:1"},
      {"http=h:1;https=s:2", "https://a.com/", "PROXY s:2"},
      {"http=h:1;https=s:2", "ftp://a.com/", "DIRECT"},
      {"http=h:1;socks=f", "https://a.com/", "SOCKS f:1080"},
      {"[2001:db8::1]:3128", "http://a.com/", "PROXY [2001:db8::1]:3128"},
      {"", "http://a.com/", "DIRECT"},
      {"bad host:1", "http://a.com/", "DIRECT"},
      {"proxy:99999", "http://a.com/", "DIRECT"},
      {"proxy:1", "not a url", "DIRECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.servers) + " " + c.url);
    // Loopback hosts bypass the proxy even with an empty bypass list, so the rows above use other
    // hosts.
    EXPECT_EQ(ResolveProxy(ProxyConfig::FixedServers(c.servers, ""), c.url).ToPacString(), c.answer);
  }
}

TEST(ProxyConfigTest, BypassRules) {
  struct Case {
    const char* bypass;
    const char* url;
    bool direct;
  } cases[] = {
      {"", "http://a.com/", false},
      {"", "http://localhost:3000/", true},
      {"", "http://127.0.0.7/", true},
      {"", "http://[::1]/", true},
      {"<-loopback>", "http://localhost/", false},
      {"a.com", "http://A.com/", true},
      {"a.com", "http://b.a.com/", false},
      {"*.a.com", "http://b.a.com/", true},
      {"*.a.com", "http://a.com/", false},
      {".a.com", "http://a.com/", true},
      {".a.com", "http://x.y.a.com/", true},
      {"*a.com", "http://ba.com/", true},
      {"a.com:8080", "http://a.com:8080/", true},
      {"a.com:8080", "http://a.com/", false},
      {"a.com:443", "https://a.com/", true},
      {"https://a.com", "http://a.com/", false},
      {"https://a.com", "https://a.com/", true},
      {"x.org; a.com", "http://a.com/", true},
      {"192.168.0.0/16", "http://192.168.4.5/", true},
      {"192.168.0.0/16", "http://192.169.0.1/", false},
      {"fe80::/10", "http://[fe80::1]/", true},
      {"[2001:db8::1]", "http://[2001:db8::1]/", true},
      {"10.0.0.1", "http://10.0.0.1/", true},
      {"<local>", "http://intranet/", true},
      {"<local>", "http://a.com/", false},
      {"10.0.0.0/99", "http://10.0.0.1/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bypass) + " " + c.url);
    std::string answer = ResolveProxy(ProxyConfig::FixedServers("p:1", c.bypass), c.url).ToPacString();
    EXPECT_EQ(answer, c.direct ? "DIRECT" : "PROXY p:1");
  }
}

// Every file of BRONTILE_PROXY_RULES_CORPUS through the fuzzer's checks.
TEST(ProxyConfigTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_PROXY_RULES_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PROXY_RULES_CORPUS is not set";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::FeedProxyRules(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  // A directory without regular files fails here, so a wrong path cannot pass for a good run.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace net
