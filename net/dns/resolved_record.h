// Results of a DNS answer, one record per (name, query type) and kind, before they are merged into
// cache entries: data (addresses, texts, host-port pairs), metadata (HTTPS connection metadata),
// errors and aliases.
#ifndef BRONTILE_NET_DNS_RESOLVED_RECORD_H_
#define BRONTILE_NET_DNS_RESOLVED_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/endpoint_helpers.h"

namespace net::dns {

// Equality is memberwise and compares the host byte by byte, so pairs with "A.example" and
// "a.example" differ; no code in this struct changes the case.
struct HostPortPair {
  std::string host;
  uint16_t port = 0;

  Json::Value ToValue() const;
  friend bool operator==(const HostPortPair&, const HostPortPair&) = default;
};

// Each derived class passes one fixed value to the base constructor, so kind() tells which of the
// four classes a ResolvedRecord may be cast down to.
enum class ResolvedRecordKind : int32_t { kData = 0, kMetadata = 1, kError = 2, kAlias = 3 };

// A new enumerator is logged as "other" until SourceName gets a case for it.
enum class ResolvedRecordSource : int32_t { kDns = 0, kHosts = 1, kUnknown = 2 };

// A lower-cased host name; IP literals and names the host canonicaliser refuses are kept as given.
std::string CanonicalizeRecordName(std::string_view name);

// Common part of the four record classes. The constructor is protected, so a record can be made
// just through a derived class, and there are no setters for the fields.
class ResolvedRecord {
 public:
  // Must stay virtual: ResolvedRecordSet deletes its records through a base pointer, and the
  // payload of the derived class has to be destroyed with them.
  virtual ~ResolvedRecord();

  const std::string& domain_name() const { return domain_name_; }
  DnsQueryType query_type() const { return query_type_; }
  ResolvedRecordKind kind() const { return kind_; }
  ResolvedRecordSource source() const { return source_; }
  // Monotonic and wall-clock expiration.
  const std::optional<base::TimeTicks>& expiration() const { return expiration_; }
  // May be empty for an error record, so test it before dereferencing.
  const std::optional<base::Time>& timed_expiration() const { return timed_expiration_; }

  // Overrides extend the object returned here, so their keys must not collide with "domain_name",
  // "query_type", "kind", "source" or "timed_expiration".
  virtual Json::Value ToValue() const;

 protected:
  ResolvedRecord(std::string_view domain_name, DnsQueryType query_type, ResolvedRecordKind kind,
                 ResolvedRecordSource source, std::optional<base::TimeTicks> expiration,
                 std::optional<base::Time> timed_expiration);

 private:
  // Already canonicalised; put a name through CanonicalizeRecordName before comparing it with this
  // one.
  std::string domain_name_;
  DnsQueryType query_type_;
  ResolvedRecordKind kind_;
  ResolvedRecordSource source_;
  std::optional<base::TimeTicks> expiration_;
  std::optional<base::Time> timed_expiration_;
};

// The three lists are independent of each other. Neither their contents nor their being empty is
// checked against the query type.
class ResolvedDataRecord final : public ResolvedRecord {
 public:
  ResolvedDataRecord(std::string_view domain_name, DnsQueryType query_type, std::optional<base::TimeTicks> expiration,
                     base::Time timed_expiration, ResolvedRecordSource source, std::vector<IPEndpoint> ip_endpoints,
                     std::vector<std::string> texts, std::vector<HostPortPair> hosts);

  // The reference points into the record and is valid no longer than the record itself; the same
  // holds for the other accessors that return references.
  const std::vector<IPEndpoint>& ip_endpoints() const { return ip_endpoints_; }
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<HostPortPair>& hosts() const { return hosts_; }
  Json::Value ToValue() const override;

 private:
  std::vector<IPEndpoint> ip_endpoints_;
  std::vector<std::string> texts_;
  std::vector<HostPortPair> hosts_;
};

class ResolvedMetadataRecord final : public ResolvedRecord {
 public:
  ResolvedMetadataRecord(std::string_view domain_name, DnsQueryType query_type, std::optional<base::TimeTicks> expiration,
                         base::Time timed_expiration, ResolvedRecordSource source, ConnectionMetadataMap metadatas);

  const ConnectionMetadataMap& metadatas() const { return metadatas_; }
  Json::Value ToValue() const override;

 private:
  // Keyed by priority, which ToValue copies into each entry.
  ConnectionMetadataMap metadatas_;
};

class ResolvedErrorRecord final : public ResolvedRecord {
 public:
  ResolvedErrorRecord(std::string_view domain_name, DnsQueryType query_type, std::optional<base::TimeTicks> expiration,
                      std::optional<base::Time> timed_expiration, ResolvedRecordSource source, int32_t error);

  int32_t error() const { return error_; }
  Json::Value ToValue() const override;

 private:
  // Kept and logged as the plain number; zero is not refused.
  int32_t error_;
};

class ResolvedAliasRecord final : public ResolvedRecord {
 public:
  ResolvedAliasRecord(std::string_view domain_name, DnsQueryType query_type, std::optional<base::TimeTicks> expiration,
                      base::Time timed_expiration, ResolvedRecordSource source, std::string_view alias_target);

  const std::string& alias_target() const { return alias_target_; }
  Json::Value ToValue() const override;

 private:
  // Canonicalised in the same way as domain_name(), so an alias can be followed by comparing the
  // two strings.
  std::string alias_target_;
};

// The records of one answer, in the order they were made.
using ResolvedRecordSet = std::vector<std::unique_ptr<ResolvedRecord>>;

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RESOLVED_RECORD_H_
