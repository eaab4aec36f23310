#include "net/dns/lookup_cache_entry.h"

#include <algorithm>
#include <limits>

#include "net/base/clock.h"
#include "net/base/net_errors.h"

namespace net::dns {
namespace {

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

LookupCacheEntrySource EntrySourceFromRecordSource(ResolvedRecordSource source) {
  switch (source) {
    case ResolvedRecordSource::kDns: return kEntrySourceDns;
    case ResolvedRecordSource::kHosts: return kEntrySourceHosts;
    case ResolvedRecordSource::kUnknown: return kEntrySourceUnknown;
  }
  return kEntrySourceUnknown;
}

std::optional<base::TimeDelta> TimeToLiveOfRecords(const ResolvedRecordSet& records, base::Time now,
                                                   base::TimeTicks now_ticks) {
  std::optional<base::TimeDelta> shortest;
  for (const auto& record : records) {
    std::optional<base::TimeDelta> remaining;
    if (record->expiration()) {
      remaining = *record->expiration() - now_ticks;
    } else if (record->timed_expiration()) {
      remaining = *record->timed_expiration() - now;
    }
    if (!remaining) continue;
    if (*remaining < base::TimeDelta()) remaining = base::TimeDelta();
    if (!shortest || *remaining < *shortest) shortest = remaining;
  }
  return shortest;
}

LookupCacheEntry::LookupCacheEntry(int32_t error, int32_t source, std::optional<base::TimeDelta> ttl)
    : error(error), source(source), ttl(ttl.value_or(kUnknownTtl)) {}

LookupCacheEntry::LookupCacheEntry(int32_t error, std::vector<IPEndpoint> ip_endpoints, std::set<std::string> aliases,
                                   int32_t source, std::optional<base::TimeDelta> ttl)
    : error(error),
      ip_endpoints(std::move(ip_endpoints)),
      aliases(std::move(aliases)),
      source(source),
      ttl(ttl.value_or(kUnknownTtl)) {}

LookupCacheEntry::LookupCacheEntry(ResolvedRecordSet records, base::Time now, base::TimeTicks now_ticks,
                                   int32_t empty_source)
    : error(kErrFailed), source(empty_source) {
  if (std::optional<base::TimeDelta> record_ttl = TimeToLiveOfRecords(records, now, now_ticks)) ttl = *record_ttl;

  const ResolvedDataRecord* data = nullptr;
  const ResolvedMetadataRecord* metadata = nullptr;
  const ResolvedErrorRecord* error_record = nullptr;
  std::vector<const ResolvedAliasRecord*> alias_records;
  for (const auto& record : records) {
    switch (record->kind()) {
      case ResolvedRecordKind::kData: data = static_cast<const ResolvedDataRecord*>(record.get()); break;
      case ResolvedRecordKind::kMetadata: metadata = static_cast<const ResolvedMetadataRecord*>(record.get()); break;
      case ResolvedRecordKind::kError: error_record = static_cast<const ResolvedErrorRecord*>(record.get()); break;
      case ResolvedRecordKind::kAlias: alias_records.push_back(static_cast<const ResolvedAliasRecord*>(record.get())); break;
    }
    source = EntrySourceFromRecordSource(record->source());
  }

  if (error_record) {
    error = error_record->error();
    if (!error_record->expiration() && !error_record->timed_expiration()) ttl = kUnknownTtl;
  } else if (!data && !metadata) {
    error = kErrNameNotResolved;
    ttl = kUnknownTtl;
    return;
  } else {
    error = kOk;
  }

  if (data) {
    ip_endpoints = data->ip_endpoints();
    text_records = data->texts();
    hostnames = data->hosts();
    canonical_names.insert(data->domain_name());
    for (const ResolvedAliasRecord* alias : alias_records) {
      aliases.insert(alias->domain_name());
      aliases.insert(alias->alias_target());
    }
    aliases.insert(data->domain_name());
  }
  if (metadata) {
    endpoint_metadatas = metadata->metadatas();
    https_record_compatibility = {true};
    if (endpoint_metadatas.empty()) error = kErrNameNotResolved;
  }
}

LookupCacheEntry::LookupCacheEntry(const LookupCacheEntry&) = default;
LookupCacheEntry& LookupCacheEntry::operator=(const LookupCacheEntry&) = default;
LookupCacheEntry::LookupCacheEntry(LookupCacheEntry&&) noexcept = default;
LookupCacheEntry& LookupCacheEntry::operator=(LookupCacheEntry&&) noexcept = default;
LookupCacheEntry::~LookupCacheEntry() = default;

std::vector<EndpointResult> LookupCacheEntry::EndpointResults() const {
  std::vector<EndpointResult> results;
  if (ip_endpoints.empty()) return results;
  if (!endpoint_metadatas.empty() && canonical_names.size() == 1) {
    for (const auto& [priority, metadata] : endpoint_metadatas) {
      if (!canonical_names.contains(metadata.target_name)) continue;
      EndpointResult result;
      result.ip_endpoints = ip_endpoints;
      result.metadata = metadata;
      results.push_back(std::move(result));
    }
  }
  EndpointResult plain;
  plain.ip_endpoints = ip_endpoints;
  results.push_back(std::move(plain));
  return results;
}

LookupCacheEntry LookupCacheEntry::CopyWithDefaultPort(uint16_t port) const {
  LookupCacheEntry copy(*this);
  for (IPEndpoint& endpoint : copy.ip_endpoints)
    if (endpoint.port() == 0) endpoint = IPEndpoint(endpoint.address(), port);
  for (HostPortPair& host : copy.hostnames)
    if (host.port == 0) host.port = port;
  return copy;
}

Json::Value LookupCacheEntry::EntryToValue(bool include_staleness, base::Time now, base::TimeTicks now_ticks) const {
  Json::Value value(Json::objectValue);
  if (include_staleness) {
    value["expiration"] = std::to_string(expiration.ToInternalValue());
    // An infinite interval gives the extreme values, like any interval past the 32-bit range.
    value["ttl"] = ClampToInt32(ttl.InMilliseconds());
    value["network_changes"] = network_changes;
    if (pinning) value["pinned"] = *pinning;
  } else {
    base::Time wall = SaturatedAdd(now, base::Microseconds(SaturatedAdd(expiration.ToInternalValue(),
                                                                        -now_ticks.ToInternalValue())));
    value["expiration"] = std::to_string(wall.ToInternalValue());
  }

  if (error != kOk) {
    value["net_error"] = error;
    return value;
  }
  Json::Value endpoints(Json::arrayValue);
  for (const IPEndpoint& endpoint : ip_endpoints) {
    Json::Value item(Json::objectValue);
    item["endpoint_address"] = endpoint.address().ToString();
    item["endpoint_port"] = endpoint.port();
    endpoints.append(std::move(item));
  }
  value["ip_endpoints"] = std::move(endpoints);
  Json::Value metadatas(Json::arrayValue);
  for (const auto& [priority, metadata] : endpoint_metadatas) {
    Json::Value item(Json::objectValue);
    item["endpoint_metadata_weight"] = priority;
    item["endpoint_metadata_value"] = ConnectionMetadataToValue(metadata);
    metadatas.append(std::move(item));
  }
  value["endpoint_metadatas"] = std::move(metadatas);
  Json::Value alias_list(Json::arrayValue);
  for (const std::string& alias : aliases) alias_list.append(alias);
  value["aliases"] = std::move(alias_list);
  Json::Value texts(Json::arrayValue);
  for (const std::string& text : text_records) texts.append(text);
  value["text_records"] = std::move(texts);
  Json::Value names(Json::arrayValue);
  Json::Value ports(Json::arrayValue);
  for (const HostPortPair& host : hostnames) {
    names.append(host.host);
    ports.append(host.port);
  }
  value["hostname_results"] = std::move(names);
  value["host_ports"] = std::move(ports);
  Json::Value canonical(Json::arrayValue);
  for (const std::string& name : canonical_names) canonical.append(name);
  value["canonical_names"] = std::move(canonical);
  return value;
}

bool LookupCacheEntry::ContentsEqual(const LookupCacheEntry& other) const {
  return error == other.error && ip_endpoints == other.ip_endpoints &&
         endpoint_metadatas == other.endpoint_metadatas && aliases == other.aliases &&
         text_records == other.text_records && hostnames == other.hostnames &&
         https_record_compatibility == other.https_record_compatibility && canonical_names == other.canonical_names;
}

}  // namespace net::dns
