/*
 * Turns script lookup options into the network layer's LookupParameters, and a finished lookup
 * into a settled promise. On the way in, GetOptionalResolveHostOptions takes the argument and
 * hands it to ScriptToResolveHostOptions, which starts from default parameters and overrides them
 * key by key through ReadOptionalEnum and the name tables. On the way out,
 * SettleHostResolvePromise either rejects with the error's text or converts the addresses with
 * ResolvedEndpointToScript and resolves with the list.
 */
#include "runtime/common/host_lookup_converters.h"

#include "net/base/net_errors.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Entries in this and the following tables have to stay sorted, or the static_assert below stops
// the build; a new name goes in its sorted place, not simply at the end.
constexpr EnumTableEntry kQueryTypes[] = {
    {"A", static_cast<int32_t>(net::dns::DnsQueryType::kA)},
    {"AAAA", static_cast<int32_t>(net::dns::DnsQueryType::kAaaa)},
};
constexpr EnumTableEntry kCacheUsages[] = {
    {"allowed", net::dns::kCacheAllowed},
    {"disallowed", net::dns::kCacheDisallowed},
    {"staleAllowed", net::dns::kCacheStaleAllowed},
};
constexpr EnumTableEntry kSecureDnsPolicies[] = {
    {"allow", net::dns::kPolicyAllow},
    {"disable", net::dns::kPolicyDisable},
};
constexpr EnumTableEntry kSources[] = {
    {"any", net::dns::kSourceAny},
    {"dns", net::dns::kSourceDns},
    {"localOnly", net::dns::kSourceLocalOnly},
    {"mdns", net::dns::kSourceMulticastDns},
    {"system", net::dns::kSourceSystem},
};
static_assert(IsSortedEnumTable(kQueryTypes) && IsSortedEnumTable(kCacheUsages) &&
              IsSortedEnumTable(kSecureDnsPolicies) && IsSortedEnumTable(kSources));

// A present key whose text is in the table sets `out`; anything else leaves it.
template <size_t N>
void ReadOptionalEnum(const ScriptDictionary& options, DictionaryKey key, const EnumTableEntry (&table)[N],
                      int32_t* out) {
  v8::Local<v8::Value> value;
  // An explicit undefined counts as absent. The result of the conversion below is not looked at,
  // so a text outside the table just leaves the default in place.
  if (!internal::ReadDictionaryProperty(options, key, &value) || value->IsUndefined()) return;
  ConvertValueToEnumTable(options.isolate(), value, table, out);
}

}  // namespace

bool ScriptToResolveHostOptions(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                std::unique_ptr<net::dns::LookupParameters>* out) {
  // Starts with an empty handle that ConvertValueToDictionary replaces; `options` must not be read
  // before that call has succeeded.
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &options)) return false;
  auto parameters = std::make_unique<net::dns::LookupParameters>();
  // The table reader writes an int32_t while query_type has an enum type, so it makes a round trip
  // through a local that starts at the default. {queryType: "AAAA", source: "DNS"} gives kAaaa and
  // the default source, as "DNS" does not match "dns".
  int32_t query_type = static_cast<int32_t>(parameters->query_type);
  ReadOptionalEnum(options, "queryType", kQueryTypes, &query_type);
  ReadOptionalEnum(options, "source", kSources, &parameters->source);
  ReadOptionalEnum(options, "cacheUsage", kCacheUsages, &parameters->cache_usage);
  ReadOptionalEnum(options, "secureDnsPolicy", kSecureDnsPolicies, &parameters->secure_dns_policy);
  parameters->query_type = static_cast<net::dns::DnsQueryType>(query_type);
  *out = std::move(parameters);
  return true;
}

v8::Local<v8::Object> ResolvedEndpointToScript(v8::Isolate* isolate, const net::IPEndpoint& endpoint) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  const net::IPAddress& address = endpoint.address();
  result.Set("address", address.ToString());
  result.Set("family", std::string(address.IsIPv4() ? "IPv4" : address.IsIPv6() ? "IPv6" : "unspec"));
  return result.object();
}

bool GetOptionalResolveHostOptions(ScriptArguments* args, std::unique_ptr<net::dns::LookupParameters>* out) {
  v8::Local<v8::Value> value;
  // These cases leave `out` as the caller set it, and so does a non-object argument below, whose
  // false result is dropped. The caller therefore learns from `out`, not from the return value,
  // whether options were given.
  if (args->is_property_call() || args->next() >= args->Length() || !args->GetNext(&value)) return true;
  ScriptToResolveHostOptions(args->isolate(), value, out);
  return true;
}

void SettleHostResolvePromise(ScriptPromise& promise, int32_t error,
                              const std::optional<net::dns::AddressList>& addresses) {
  if (error < 0) {
    RejectScriptPromiseWithError(promise, net::ErrorToString(error));
    return;
  }
  v8::Isolate* isolate = promise.isolate();
  // The order matters: the isolate has to be locked before handles are created in it, and the
  // handle scope has to be open before the promise's context is fetched and entered. They are
  // released in reverse.
  EngineLockScope lock(isolate);
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(promise.GetContext());
  std::vector<v8::Local<v8::Value>> endpoints;
  // A success without addresses still resolves, with an empty endpoints array.
  if (addresses)
    for (const net::IPEndpoint& endpoint : addresses->endpoints)
      endpoints.push_back(ResolvedEndpointToScript(isolate, endpoint));
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  result.SetValue(kResolvedEndpointsKey, v8::Array::New(isolate, endpoints.data(), endpoints.size()));
  bool resolved = false;
  ResolveScriptPromiseWithDictionary(promise, &resolved, result);
}

}  // namespace runtime
