// Host lookups between script and the network layer: the lookup options an application passes
// ({queryType: "A" | "AAAA", cacheUsage: "allowed" | "staleAllowed" | "disallowed",
// secureDnsPolicy: "allow" | "disable", source: "any" | "system" | "dns" | "mdns" | "localOnly"})
// and the resolved endpoints it gets back ({address, family: "IPv4" | "IPv6"}).
#ifndef BRONTILE_RUNTIME_COMMON_HOST_LOOKUP_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_HOST_LOOKUP_CONVERTERS_H_

#include <v8.h>

#include "net/base/ip_address.h"
#include "net/dns/lookup_types.h"

namespace runtime {

// False, `out` untouched, for a value that is no object or a key whose text is unknown; absent keys
// keep their defaults.
bool ScriptToResolveHostOptions(v8::Isolate* isolate, v8::Local<v8::Value> value, net::dns::LookupParameters* out);
v8::Local<v8::Object> ResolvedAddressesToScript(v8::Isolate* isolate, const net::IPEndpoint& endpoint);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_HOST_LOOKUP_CONVERTERS_H_
