/*
 * Checks the ordering of destination addresses in two ways. The table test calls SortDestinations
 * directly with a lookup of prepared sources, so its result does not depend on the machine's
 * network. The asynchronous test goes through SystemAddressSorter, which gets its own source
 * function and answers through a callback while a run loop waits. The last test asks the real
 * system for a source, and only for a loopback destination, so it needs no outside network.
 */
#include "net/dns/address_sorter.h"

#include <gtest/gtest.h>

#include <map>

#include "base/task/message_loop.h"

namespace net::dns {
namespace {

// The parse result is dereferenced with no check, so pass only literals that FromLiteral accepts.
IPAddress Address(const std::string& literal) { return *IPAddress::FromLiteral(literal); }

// The destination examples of RFC 6724 section 10.2 that the rules we apply decide (the home-address
// and deprecated-address examples need rules 3 and 4). Each destination has the source the RFC
// gives for it; "-" means no usable source.
TEST(AddressSorterTest, Rfc6724Examples) {
  struct Case {
    const char* rule;
    std::vector<std::pair<std::string, std::string>> destinations;  // (destination, source), input order
    // Destinations alone, best first. In the longest-prefix case 2001:db8:3ffe::1 shares 40 bits
    // with its source (3ffe and 3f44 agree in their first 8 bits), while 2001:db8:1::1 shares far
    // more with its own and moves ahead.
    std::vector<std::string> expected;
  } cases[] = {
      {"prefer matching scope",
       {{"198.51.100.121", "169.254.13.78"}, {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "198.51.100.121"}},
      {"prefer matching scope (IPv4 first)",
       {{"2001:db8:1::1", "fe80::1"}, {"198.51.100.121", "198.51.100.117"}},
       {"198.51.100.121", "2001:db8:1::1"}},
      {"prefer higher precedence",
       {{"10.1.2.3", "10.1.2.4"}, {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "10.1.2.3"}},
      {"prefer smaller scope",
       {{"2001:db8:1::1", "2001:db8:1::2"}, {"fe80::1", "fe80::2"}},
       {"fe80::1", "2001:db8:1::1"}},
      {"longest matching prefix",
       {{"2001:db8:3ffe::1", "2001:db8:3f44::2"}, {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "2001:db8:3ffe::1"}},
      {"prefer matching label",
       {{"2001:db8:1::1", "2002:c633:6401::2"}, {"2002:c633:6401::1", "2002:c633:6401::2"}},
       {"2002:c633:6401::1", "2001:db8:1::1"}},
      {"prefer higher precedence (6to4 last)",
       {{"2002:c633:6401::1", "2002:c633:6401::2"}, {"2001:db8:1::1", "2001:db8:1::2"}},
       {"2001:db8:1::1", "2002:c633:6401::1"}},
      {"avoid unusable destinations",
       {{"2001:db8:1::1", "-"}, {"198.51.100.1", "198.51.100.2"}},
       {"198.51.100.1", "2001:db8:1::1"}},
      {"otherwise keep the order",
       {{"192.0.2.2", "192.0.2.9"}, {"192.0.2.1", "192.0.2.9"}},
       {"192.0.2.2", "192.0.2.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::map<IPAddress, std::optional<IPAddress>> sources;
    std::vector<IPEndpoint> endpoints;
    for (const auto& [destination, source] : c.destinations) {
      // Sources are keyed by address without the port, so the destinations within one case must
      // differ.
      sources[Address(destination)] = source == "-" ? std::nullopt : std::optional<IPAddress>(Address(source));
      endpoints.emplace_back(Address(destination), 443);
    }
    // at() throws for an unknown address, so the sorter has to ask about the destinations exactly
    // as they were put in.
    SortDestinations(&endpoints, [&sources](const IPEndpoint& d) { return sources.at(d.address()); });
    std::vector<std::string> sorted;
    for (const IPEndpoint& endpoint : endpoints) sorted.push_back(endpoint.address().ToString());
    EXPECT_EQ(sorted, c.expected);
  }
}

TEST(AddressSorterTest, SortsOnTheThreadPoolAndUnmapsIPv4) {
  EXPECT_EQ(SockaddrListSize(1), 168u);
  base::MessageLoop loop;
  base::RunLoop run_loop;
  // Sources on this machine: loopback for loopback destinations, nothing for the rest.
  SystemAddressSorter sorter([](const IPEndpoint& destination) -> std::optional<IPAddress> {
    if (destination.address().IsLoopback()) return destination.address();
    return std::nullopt;
  });
  // The worst destination comes first, so returning the input unchanged would fail.
  std::vector<IPEndpoint> input = {IPEndpoint(Address("::ffff:192.0.2.1"), 443), IPEndpoint(Address("::1"), 80),
                                   IPEndpoint(Address("127.0.0.1"), 81)};
  bool done = false;
  sorter.Sort(input, base::BindOnce(
                         [](bool* done_flag, base::RunLoop* loop_to_quit, bool success, std::vector<IPEndpoint> sorted) {
                           EXPECT_TRUE(success);
                           ASSERT_EQ(sorted.size(), 3u);
                           // Both loopback addresses have a source; ::1 wins because the default
                           // policy table gives it precedence 50 against 35 for IPv4.
                           EXPECT_EQ(sorted[0].ToString(), "[::1]:80");
                           EXPECT_EQ(sorted[1].ToString(), "127.0.0.1:81");
                           // Last because it has no source. It comes back in dotted form, and its
                           // port has moved with it.
                           EXPECT_EQ(sorted[2].ToString(), "192.0.2.1:443");
                           *done_flag = true;
                           loop_to_quit->Quit();
                         },
                         &done, &run_loop));
  // Keeps this frame alive until the callback quits the loop; the callback holds plain pointers to
  // done and run_loop.
  run_loop.Run();
  EXPECT_TRUE(done);
}

TEST(AddressSorterTest, SystemSourcesForLoopback) {
  std::optional<IPAddress> source = SystemSourceAddressFor(IPEndpoint(Address("127.0.0.1"), 53));
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->IsLoopback());
}

}  // namespace
}  // namespace net::dns
