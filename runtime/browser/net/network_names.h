// The names the browser's network set-up reads: command-line switches, features and their
// parameters, the local-state preference, the directory and file names of a session's network
// data, and the build switches.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_NETWORK_NAMES_H_
#define BRONTILE_RUNTIME_BROWSER_NET_NETWORK_NAMES_H_

#include <string_view>

#include "base/feature_list.h"

namespace runtime {

// HTTP authentication: the servers integrated authentication answers, the servers credentials
// may be delegated to, Negotiate without a canonical-name lookup, and Negotiate SPNs without the
// port.
inline constexpr char kAuthServerAllowlistSwitch[] = "auth-server-allowlist";
inline constexpr char kAuthDelegateAllowlistSwitch[] = "auth-negotiate-delegate-allowlist";
inline constexpr char kDisableNegotiateCnameLookupSwitch[] = "disable-auth-negotiate-cname-lookup";
inline constexpr char kDisableNegotiatePortSwitch[] = "disable-auth-negotiate-port";
// The GSSAPI library integrated authentication loads.
inline constexpr char kGssapiLibraryNameSwitch[] = "gssapi-library-name";
// The HTTP authentication schemes the network service answers, in order.
inline constexpr const char* kAllowedAuthSchemes[] = {"basic", "digest", "ntlm", "negotiate"};

// Secure DNS: on, with its mode ("Fallback": automatic when true, secure when false) and its
// server templates; and the built-in DNS client.
inline constexpr base::Feature kDnsOverHttpsFeature{"DnsOverHttps", base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr char kDohFallbackParam[] = "Fallback";
inline constexpr char kDohTemplatesParam[] = "Templates";
inline constexpr base::Feature kAsyncDnsFeature{"AsyncDns", base::FEATURE_DISABLED_BY_DEFAULT};
// A session's network data moves from its folder into the network subfolder.
inline constexpr base::Feature kNetworkDataMigrationFeature{"NetworkDataMigration",
                                                            base::FEATURE_DISABLED_BY_DEFAULT};

// The local-state boolean that asks for the move as well (27 characters).
inline constexpr char kNetworkDataMigrationPref[] = "network.data_migration_done";

// Where a persistent session keeps its network data, relative to the session's folder.
inline constexpr char kNetworkDataDirectoryName[] = "Network";
inline constexpr char kHttpCacheDirectoryName[] = "Cache";
inline constexpr char kCookieDatabaseName[] = "Cookies";
inline constexpr char kTrustTokenDatabaseName[] = "Trust Tokens";
inline constexpr char kReportingDatabaseName[] = "Reporting and NEL";
inline constexpr char kTransportSecurityFileName[] = "TransportSecurity";

// The rejection of a proxy kind that is none of the preference's modes (85 characters).
inline constexpr std::string_view kBadProxyModeMessage =
    "The proxy mode must be one of: direct, auto_detect, pac_script, fixed_servers, system";

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_NETWORK_NAMES_H_
