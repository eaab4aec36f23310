// Host lookups between script and the network layer: the lookup options an application passes
// ({queryType: "A" | "AAAA", cacheUsage: "allowed" | "staleAllowed" | "disallowed",
// secureDnsPolicy: "allow" | "disable", source: "any" | "system" | "dns" | "mdns" | "localOnly"})
// and the resolved endpoints it gets back ({address, family: "IPv4" | "IPv6" | "unspec"}).
// Sessions' lookupHost and the URL-loading module's resolveHost share them.
#ifndef BRONTILE_RUNTIME_COMMON_HOST_LOOKUP_CONVERTERS_H_
#define BRONTILE_RUNTIME_COMMON_HOST_LOOKUP_CONVERTERS_H_

#include <v8.h>

#include <memory>
#include <optional>

#include "net/base/ip_address.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_types.h"

namespace runtime {

class ScriptArguments;
class ScriptPromise;

// The key of the endpoint list in a lookup's result.
inline constexpr char kResolvedEndpointsKey[] = "endpoints";

// False, `out` untouched, for a value that is no object. Otherwise `out` is replaced by a new
// record: absent keys, non-strings and unknown texts (matched exactly, letter case included)
// keep the network layer's defaults.
bool ScriptToResolveHostOptions(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                std::unique_ptr<net::dns::LookupParameters>* out);
v8::Local<v8::Object> ResolvedEndpointToScript(v8::Isolate* isolate, const net::IPEndpoint& endpoint);

// Takes the next argument, when one remains, as lookup options; one that does not convert counts
// as none. Never raises; always true.
bool GetOptionalResolveHostOptions(ScriptArguments* args, std::unique_ptr<net::dns::LookupParameters>* out);

// A negative error rejects with the network layer's text for it; otherwise resolves with
// {endpoints: [...]}.
void SettleHostResolvePromise(ScriptPromise& promise, int32_t error,
                              const std::optional<net::dns::AddressList>& addresses);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_HOST_LOOKUP_CONVERTERS_H_
