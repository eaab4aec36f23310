/*
 * Checks that an ordinary two-label name passes as a domain.
 */
#include "net/dns/dns_names.h"

#include <gtest/gtest.h>

namespace net::dns {
namespace {
TEST(DnsNamesTest, Placeholder) { EXPECT_TRUE(IsValidDnsDomain("example.com")); }
}  // namespace
}  // namespace net::dns
