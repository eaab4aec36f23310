#include "runtime/common/host_lookup_converters.h"

#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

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

// Absent: true, `out` untouched; present: the text must be in the table.
template <size_t N>
bool ReadOptionalEnum(const ScriptDictionary& options, DictionaryKey key, const EnumTableEntry (&table)[N],
                      int32_t* out) {
  v8::Local<v8::Value> value;
  if (!internal::ReadDictionaryProperty(options, key, &value) || value->IsUndefined()) return true;
  return ConvertValueToEnumTable(options.isolate(), value, table, out);
}

}  // namespace

bool ScriptToResolveHostOptions(v8::Isolate* isolate, v8::Local<v8::Value> value, net::dns::LookupParameters* out) {
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &options)) return false;
  net::dns::LookupParameters parameters;
  int32_t query_type = static_cast<int32_t>(parameters.query_type);
  if (!ReadOptionalEnum(options, "queryType", kQueryTypes, &query_type) ||
      !ReadOptionalEnum(options, "cacheUsage", kCacheUsages, &parameters.cache_usage) ||
      !ReadOptionalEnum(options, "secureDnsPolicy", kSecureDnsPolicies, &parameters.secure_dns_policy) ||
      !ReadOptionalEnum(options, "source", kSources, &parameters.source))
    return false;
  parameters.query_type = static_cast<net::dns::DnsQueryType>(query_type);
  *out = parameters;
  return true;
}

v8::Local<v8::Object> ResolvedAddressesToScript(v8::Isolate* isolate, const net::IPEndpoint& endpoint) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  result.Set("address", endpoint.address().ToString());
  result.Set("family", std::string(endpoint.address().IsIPv4() ? "IPv4" : "IPv6"));
  return result.object();
}

}  // namespace runtime
