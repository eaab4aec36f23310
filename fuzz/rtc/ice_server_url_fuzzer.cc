// Feeds ICE server URLs, one a line, to the URL reader (with credentials, so that relays can be
// accepted). Aborts when a refused URL left an address behind, when an accepted one did not give
// exactly one server with a host and a port from 1 to 65535, or when the server written back as a
// URL does not read as the same server.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "rtc/peer_connection/ice_server_parser.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view url) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(url.size()), url.data());
  std::abort();
}

std::string Written(std::string_view scheme, const rtc::ServerAddress& address, std::string_view query) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return std::string(scheme) + ":" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(address.port) + std::string(query);
}

void Check(std::string_view url) {
  rtc::IceServerEntry entry;
  entry.username = "user";
  entry.password = "secret";
  rtc::StunServerSet stun;
  std::vector<rtc::RelayServerConfig> relays;
  const rtc::RtcErrorRecord error = rtc::ParseIceServerUrl(entry, url, &stun, &relays);
  if (!error.ok()) {
    if (!stun.empty() || !relays.empty()) Fail("a refused URL left a server", url);
    return;
  }
  if (stun.size() + relays.size() != 1) Fail("an accepted URL gave other than one server", url);
  const bool relay = !relays.empty();
  const rtc::ServerAddress address = relay ? relays[0].address : *stun.begin();
  if (address.host.empty() || address.port < 1 || address.port > 65535) Fail("a server without host or port", url);
  const std::string scheme = relay ? (relays[0].protocol == rtc::RelayProtocol::kTls ? "turns" : "turn") : "stun";
  const std::string query = relay && relays[0].protocol == rtc::RelayProtocol::kTcp ? "?transport=tcp" : "";
  rtc::StunServerSet stun_again;
  std::vector<rtc::RelayServerConfig> relays_again;
  if (!rtc::ParseIceServerUrl(entry, Written(scheme, address, query), &stun_again, &relays_again).ok()) {
    Fail("the server written back does not read", url);
  }
  const rtc::ServerAddress again = relay ? relays_again.at(0).address : *stun_again.begin();
  if (!(again == address) || (relay && relays_again[0].protocol != relays[0].protocol)) {
    Fail("the server written back reads as another", url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    Check(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
