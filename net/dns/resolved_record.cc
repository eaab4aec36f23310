/*
 * Builds the records of a DNS answer and renders them as JSON. Each derived constructor hands its
 * own fixed kind to the ResolvedRecord constructor, which canonicalises the owner name, and then
 * takes over the payload by move or conversion. Each derived ToValue first calls the base version
 * for the common keys and then adds its payload to that same object, so a key added in the base
 * shows up for every kind.
 */
#include "net/dns/resolved_record.h"

#include "net/base/url_host.h"

namespace net::dns {
namespace {

// There is no default label, so a compiler can warn when an enumerator is added without a name; a
// value outside the enum falls through to "unknown".
std::string_view KindName(ResolvedRecordKind kind) {
  switch (kind) {
    case ResolvedRecordKind::kData: return "data";
    case ResolvedRecordKind::kMetadata: return "metadata";
    case ResolvedRecordKind::kError: return "error";
    case ResolvedRecordKind::kAlias: return "alias";
  }
  return "unknown";
}

// Here kHosts has no case of its own and comes out as "other", as does a value outside the enum,
// whereas "unknown" is kept for kUnknown.
std::string_view SourceName(ResolvedRecordSource source) {
  switch (source) {
    case ResolvedRecordSource::kDns: return "dns";
    case ResolvedRecordSource::kUnknown: return "unknown";
    default: return "other";
  }
}

Json::Value EndpointToValue(const IPEndpoint& endpoint) {
  Json::Value value(Json::objectValue);
  value["address"] = endpoint.address().ToString();
  value["port"] = endpoint.port();
  return value;
}

}  // namespace

Json::Value HostPortPair::ToValue() const {
  Json::Value value(Json::objectValue);
  value["host"] = host;
  value["port"] = port;
  return value;
}

// A name of another kind is handed back unchanged instead of being rejected, so building a record
// never fails on its name. Owner names and alias targets both pass through here, which lets them
// be compared as plain strings.
std::string CanonicalizeRecordName(std::string_view name) {
  CanonicalHost canonical = CanonicalizeHost(name);
  if (canonical.kind != HostKind::kName) return std::string(name);
  // A member of a local object is not moved implicitly on return, so without std::move the text
  // would be copied.
  return std::move(canonical.text);
}

// The two expirations are stored as given, with no check that they describe the same moment.
ResolvedRecord::ResolvedRecord(std::string_view domain_name, DnsQueryType query_type, ResolvedRecordKind kind,
                               ResolvedRecordSource source, std::optional<base::TimeTicks> expiration,
                               std::optional<base::Time> timed_expiration)
    : domain_name_(CanonicalizeRecordName(domain_name)),
      query_type_(query_type),
      kind_(kind),
      source_(source),
      expiration_(expiration),
      timed_expiration_(timed_expiration) {}

ResolvedRecord::~ResolvedRecord() = default;

// Of the two expirations just the wall-clock one is written, since monotonic ticks mean nothing
// outside the running system. When it is absent the key is left out rather than set to null.
Json::Value ResolvedRecord::ToValue() const {
  Json::Value value(Json::objectValue);
  value["domain_name"] = domain_name_;
  value["query_type"] = std::string(DnsQueryTypeName(query_type_));
  value["kind"] = std::string(KindName(kind_));
  value["source"] = std::string(SourceName(source_));
  // A time as decimal microseconds since 1601, as text (JSON numbers lose precision).
  if (timed_expiration_) value["timed_expiration"] = std::to_string(timed_expiration_->ToInternalValue());
  return value;
}

// The wall-clock expiration is a plain base::Time here, so a data record always has one, although
// the base class accepts an empty optional.
ResolvedDataRecord::ResolvedDataRecord(std::string_view domain_name, DnsQueryType query_type,
                                       std::optional<base::TimeTicks> expiration, base::Time timed_expiration,
                                       ResolvedRecordSource source, std::vector<IPEndpoint> ip_endpoints,
                                       std::vector<std::string> texts, std::vector<HostPortPair> hosts)
    : ResolvedRecord(domain_name, query_type, ResolvedRecordKind::kData, source, expiration, timed_expiration),
      ip_endpoints_(std::move(ip_endpoints)),
      texts_(std::move(texts)),
      hosts_(std::move(hosts)) {}

// The qualified call to the base is needed: an unqualified ToValue() would dispatch back to this
// override and recurse without end. All three arrays are written even when their lists are empty,
// so a reader finds [] and not a missing key.
Json::Value ResolvedDataRecord::ToValue() const {
  Json::Value value = ResolvedRecord::ToValue();
  Json::Value endpoints(Json::arrayValue);
  for (const IPEndpoint& endpoint : ip_endpoints_) endpoints.append(EndpointToValue(endpoint));
  value["endpoints"] = std::move(endpoints);
  Json::Value texts(Json::arrayValue);
  for (const std::string& text : texts_) texts.append(text);
  // The key is "strings" although the member is texts_.
  value["strings"] = std::move(texts);
  Json::Value hosts(Json::arrayValue);
  for (const HostPortPair& host : hosts_) hosts.append(host.ToValue());
  value["hosts"] = std::move(hosts);
  return value;
}

ResolvedMetadataRecord::ResolvedMetadataRecord(std::string_view domain_name, DnsQueryType query_type,
                                               std::optional<base::TimeTicks> expiration, base::Time timed_expiration,
                                               ResolvedRecordSource source, ConnectionMetadataMap metadatas)
    : ResolvedRecord(domain_name, query_type, ResolvedRecordKind::kMetadata, source, expiration, timed_expiration),
      metadatas_(std::move(metadatas)) {}

Json::Value ResolvedMetadataRecord::ToValue() const {
  Json::Value value = ResolvedRecord::ToValue();
  Json::Value list(Json::arrayValue);
  for (const auto& [priority, metadata] : metadatas_) {
    Json::Value entry = ConnectionMetadataToValue(metadata);
    // The priority is the map's key and not part of the metadata, so it has to be added to the
    // entry before the entry is moved into the list.
    entry["priority"] = priority;
    list.append(std::move(entry));
  }
  value["metadatas"] = std::move(list);
  return value;
}

// Error records alone may lack a wall-clock expiration; the other three constructors demand one.
ResolvedErrorRecord::ResolvedErrorRecord(std::string_view domain_name, DnsQueryType query_type,
                                         std::optional<base::TimeTicks> expiration, std::optional<base::Time> timed_expiration,
                                         ResolvedRecordSource source, int32_t error)
    : ResolvedRecord(domain_name, query_type, ResolvedRecordKind::kError, source, expiration, timed_expiration),
      error_(error) {}

Json::Value ResolvedErrorRecord::ToValue() const {
  Json::Value value = ResolvedRecord::ToValue();
  value["error"] = error_;
  return value;
}

// The target is canonicalised like the owner name, so a target "Example.COM" matches a record
// whose owner was given as "example.com".
ResolvedAliasRecord::ResolvedAliasRecord(std::string_view domain_name, DnsQueryType query_type,
                                         std::optional<base::TimeTicks> expiration, base::Time timed_expiration,
                                         ResolvedRecordSource source, std::string_view alias_target)
    : ResolvedRecord(domain_name, query_type, ResolvedRecordKind::kAlias, source, expiration, timed_expiration),
      alias_target_(CanonicalizeRecordName(alias_target)) {}

Json::Value ResolvedAliasRecord::ToValue() const {
  Json::Value value = ResolvedRecord::ToValue();
  value["alias_target"] = alias_target_;
  return value;
}

}  // namespace net::dns
