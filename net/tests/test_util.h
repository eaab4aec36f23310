// Helpers of the net tests: fixture files and DNS messages built from them.
#ifndef BRONTILE_NET_TESTS_TEST_UTIL_H_
#define BRONTILE_NET_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/base/clock.h"
#include "net/dns/dns_names.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/query_message.h"
#include "net/dns/response_message.h"

namespace net::test {

// The fixture responses answer queries with this identifier.
inline constexpr uint16_t kFixtureQueryId = 0x1234;

inline std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("NET_TEST_DATA");
  return std::string(dir ? dir : "net/tests/data") + "/" + name;
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(DataPath(name), std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::unique_ptr<dns::QueryMessage> MakeQuery(const std::string& name, uint16_t qtype,
                                                    uint16_t id = kFixtureQueryId) {
  auto wire = dns::DottedNameToWire(name);
  EXPECT_TRUE(wire);
  return std::make_unique<dns::QueryMessage>(id, AsBytes(*wire), qtype);
}

// A response over a copy of `bytes`, not yet parsed.
inline dns::ResponseMessage ResponseFromBytes(const std::string& bytes) {
  auto buffer = SharedBuffer::Create(static_cast<int32_t>(bytes.size()));
  std::memcpy(buffer->data(), bytes.data(), bytes.size());
  return dns::ResponseMessage(std::move(buffer), bytes.size());
}

struct FixedClock final : WallClock {
  base::Time now;
  base::Time Now() const override { return now; }
};

struct FixedTickClock final : TickClock {
  base::TimeTicks ticks;
  base::TimeTicks NowTicks() const override { return ticks; }
};

// The Debian interpreter, for which python3-dnspython is installed.
// A reachability probe for which both families reach beyond the link, whatever this machine's
// routes say.
inline dns::ProbeSourceLookup GloballyReachable() {
  return [](const IPEndpoint& destination) {
    return IPAddress::FromLiteral(destination.address().IsIPv6() ? "2001:db8::5" : "192.0.2.5");
  };
}

inline std::string Python() {
  const char* python = std::getenv("NET_PYTHON");
  return python ? python : "/usr/bin/python3";
}

}  // namespace net::test

#endif  // BRONTILE_NET_TESTS_TEST_UTIL_H_
