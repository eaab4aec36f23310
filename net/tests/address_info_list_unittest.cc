/*
 * Checks how address chains of the kind getaddrinfo returns are classified as loopback and turned
 * into an AddressList. Most chains are built by hand with a small helper: entries are added first,
 * and the pointers between them are set when the head is asked for. One test uses the system's
 * real answer for localhost instead and compares it with the output of getent, skipping itself
 * where that gives nothing usable.
 */
#include "net/dns/address_info_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace net::dns {
namespace {

using ::testing::ElementsAre;

// A chain of entries over socket addresses the test owns.
class Chain {
 public:
  // Tries the text as IPv4, then as IPv6, and makes anything else, such as "unix", an AF_UNIX
  // entry. The canonical name is not copied, so it must outlive the chain.
  Chain& Add(const char* text, const char* canonical_name = nullptr) {
    auto& storage = addresses_.emplace_back();
    addrinfo& entry = entries_.emplace_back();
    entry = addrinfo{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
      storage.ss_family = AF_INET;
      entry.ai_family = AF_INET;
      entry.ai_addrlen = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr) == 1) {
      storage.ss_family = AF_INET6;
      entry.ai_family = AF_INET6;
      entry.ai_addrlen = sizeof(sockaddr_in6);
    } else {
      storage.ss_family = AF_UNIX;
      entry.ai_family = AF_UNIX;
      entry.ai_addrlen = sizeof(sockaddr_un);
    }
    entry.ai_canonname = const_cast<char*>(canonical_name);
    return *this;
  }
  // An IPv4 entry whose address length is too short for the converter.
  Chain& AddTruncated() {
    Add("192.0.2.9");
    // The family stays AF_INET, so the length alone, 4 bytes instead of a full sockaddr_in, gets
    // the entry refused.
    entries_.back().ai_addrlen = 4;
    return *this;
  }
  // Links are set here and not in Add, because a growing vector moves its elements and would leave
  // earlier pointers dangling. Call it after the last Add; another Add can invalidate the result.
  // An empty chain gives null.
  const addrinfo* head() {
    for (size_t i = 0; i < entries_.size(); ++i) {
      entries_[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses_[i]);
      entries_[i].ai_next = i + 1 < entries_.size() ? &entries_[i + 1] : nullptr;
    }
    return entries_.empty() ? nullptr : &entries_[0];
  }

 private:
  std::vector<sockaddr_storage> addresses_ = std::vector<sockaddr_storage>();
  std::vector<addrinfo> entries_;
};

TEST(AddressInfoListTest, LoopbackOfOneFamily) {
  const struct {
    std::vector<const char*> addresses;
    bool expected;
  } cases[] = {
      {{}, false},
      {{"127.0.0.1"}, true},
      {{"127.0.0.1", "127.0.1.1"}, true},
      {{"::1"}, true},
      {{"127.0.0.1", "::1"}, false},
      {{"::1", "127.0.0.1"}, false},
      {{"127.0.0.1", "10.0.0.1"}, false},
      {{"::2"}, false},
      {{"::ffff:127.0.0.1"}, false},
      {{"127.0.0.1", "unix"}, false},
  };
  for (const auto& c : cases) {
    Chain chain;
    for (const char* a : c.addresses) chain.Add(a);
    SCOPED_TRACE(c.addresses.empty() ? "empty" : c.addresses[0]);
    EXPECT_EQ(IsLoopbackOfOneFamily(chain.head()), c.expected);
  }
}

// The system's own answer for localhost, against what getent lists for it.
TEST(AddressInfoListTest, LocalhostAgainstGetent) {
  FILE* pipe = popen("getent ahosts localhost", "r");
  if (pipe == nullptr) GTEST_SKIP() << "getent cannot run";
  std::vector<std::string> listed;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    // Keeps the address, the first field of the line. getent repeats an address for each socket
    // type, as getaddrinfo does without hints, so the two lists can be compared entry by entry.
    listed.push_back(text.substr(0, text.find_first_of(" \t\n")));
  }
  if (pclose(pipe) != 0 || listed.empty()) GTEST_SKIP() << "getent lists nothing for localhost";
  bool all_ipv4_loopback = true, all_ipv6_loopback = true;
  for (const std::string& address : listed) {
    all_ipv4_loopback = all_ipv4_loopback && address.rfind("127.", 0) == 0;
    all_ipv6_loopback = all_ipv6_loopback && address == "::1";
  }
  addrinfo* result = nullptr;
  ASSERT_EQ(getaddrinfo("localhost", nullptr, nullptr, &result), 0);
  EXPECT_EQ(IsLoopbackOfOneFamily(result), all_ipv4_loopback || all_ipv6_loopback);
  AddressList list = BuildAddressList(result);
  // The system's chain is freed before the list is read, so the list must hold its own copies of
  // the addresses.
  freeaddrinfo(result);
  ASSERT_EQ(list.endpoints.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(list.endpoints[i].address().ToString(), listed[i]);
}

TEST(AddressInfoListTest, BuildKeepsOrderSkipsRefusedEntriesAndTakesTheFirstName) {
  {
    Chain chain;
    chain.Add("192.0.2.1").AddTruncated().Add("2001:db8::1").Add("unix").Add("192.0.2.1");
    AddressList list = BuildAddressList(chain.head());
    std::vector<std::string> texts;
    for (const IPEndpoint& e : list.endpoints) texts.push_back(e.address().ToString());
    EXPECT_THAT(texts, ElementsAre("192.0.2.1", "2001:db8::1", "192.0.2.1"));
    // A first entry without a canonical name leaves the aliases empty.
    EXPECT_TRUE(list.aliases.empty());
  }
  {
    Chain chain;
    chain.Add("192.0.2.1", "host.example").Add("192.0.2.2", "other.example");
    AddressList list = BuildAddressList(chain.head());
    // Only the first entry's name becomes an alias; the second entry still adds its endpoint.
    EXPECT_THAT(list.aliases, ElementsAre("host.example"));
    EXPECT_EQ(list.endpoints.size(), 2u);
  }
  EXPECT_TRUE(BuildAddressList(nullptr).endpoints.empty());
}

}  // namespace
}  // namespace net::dns
