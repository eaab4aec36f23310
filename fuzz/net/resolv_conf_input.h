// The system resolver's configuration file (resolv.conf), as the host lookups read it for their
// name servers and search names: whatever the file holds, each name server is an IPv4 or IPv6
// address on port 53, and each search name and the domain are one word. Shared by the fuzzer and
// the corpus test.
#ifndef BRONTILE_FUZZ_NET_RESOLV_CONF_INPUT_H_
#define BRONTILE_FUZZ_NET_RESOLV_CONF_INPUT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "platform/net/net_api.h"

namespace fuzz {

inline bool IsOneWord(const std::string& word) {
  return word.find_first_of(" \t\n\v\f\r#;") == std::string::npos;
}

inline void FeedResolvConf(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::net::LinuxNetApi::ResolvConf conf = platform::net::LinuxNetApi::ParseResolvConf(text);
  for (const sockaddr_storage& server : conf.nameservers) {
    FUZZ_ASSERT(server.ss_family == AF_INET || server.ss_family == AF_INET6);
    const uint16_t port = server.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(server).sin_port
                                                      : reinterpret_cast<const sockaddr_in6&>(server).sin6_port;
    FUZZ_ASSERT(ntohs(port) == 53);
  }
  for (const std::string& name : conf.search) FUZZ_ASSERT(!name.empty() && IsOneWord(name));
  FUZZ_ASSERT(IsOneWord(conf.domain));
  FUZZ_ASSERT(conf.domain.empty() || conf.search.empty());
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_RESOLV_CONF_INPUT_H_
