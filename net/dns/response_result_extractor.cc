#include "net/dns/response_result_extractor.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "net/base/net_errors.h"
#include "net/base/url_host.h"
#include "net/dns/dns_names.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/https_record_data.h"

namespace net::dns {
namespace {

constexpr base::TimeDelta kInfinite = base::TimeDelta::Max();

base::TimeDelta Ttl(uint32_t ttl_seconds) { return base::Seconds(int64_t{ttl_seconds}); }

// An infinite time to live gives an infinite time; other sums saturate.
template <typename T>
T AddTtl(T time, base::TimeDelta ttl) {
  return SaturatedAdd(time, ttl);
}

void RecordAdditionalHttpsUsage(bool https_query, bool is_alias) {
  base::RecordHistogramEnumeration(
      https_query ? kAdditionalHttpsForHttpsQueryHistogram : kAdditionalHttpsForOtherQueryHistogram,
      is_alias ? 1 : 2, 3);
}

uint64_t DefaultRandom(uint64_t total) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<uint64_t>(0, total)(engine);
}

}  // namespace

std::string CanonicalHostOrInput(std::string_view name) {
  CanonicalHost canonical = CanonicalizeHost(name);
  if (canonical.kind == HostKind::kBroken) return std::string(name);
  return std::move(canonical.text);
}

ExtractedRecords ExtractRecords(const ResponseMessage& response, DnsQueryType query_type, base::Time now,
                                base::TimeTicks now_ticks, ResolvedRecordSet* aliases) {
  ExtractedRecords out;
  auto fail = [&out](ExtractionError error) {
    out.error = error;
    out.records.clear();
    return std::move(out);
  };
  RecordReader reader = response.Parser();
  const uint16_t record_type = DnsQueryTypeToRecordType(query_type);
  std::map<std::string, std::unique_ptr<ParsedRecord>> cnames;

  for (size_t i = 0; i < response.answer_count(); ++i) {
    auto record = ParsedRecord::Create(&reader, now);
    if (!record || !IsValidDnsDomain(record->name())) return fail(ExtractionError::kMalformedRecord);
    if (record->klass() != kClassIn) continue;
    if (record->type() == kTypeCname) {
      std::string owner = CanonicalHostOrInput(record->name());
      if (cnames.contains(owner)) return fail(ExtractionError::kMultipleCnames);
      cnames.emplace(std::move(owner), std::move(record));
    } else if (record->type() == record_type) {
      out.records.push_back(std::move(record));
    }
  }

  std::string current = CanonicalHostOrInput(response.GetDottedName());
  size_t count = 0;
  for (auto it = cnames.find(current); it != cnames.end(); it = cnames.find(current)) {
    const auto* cname = it->second->rdata<CnameRecordData>();
    if (!cname) return fail(ExtractionError::kMalformedCname);
    current = CanonicalHostOrInput(cname->cname());
    if (!IsValidDnsDomain(current)) return fail(ExtractionError::kMalformedCname);
    if (++count > cnames.size()) break;
  }
  if (count != cnames.size()) return fail(ExtractionError::kBadAliasChain);

  for (const auto& record : out.records) {
    if (!NamesEqualIgnoringCase(CanonicalHostOrInput(record->name()), current))
      return fail(ExtractionError::kNameMismatch);
  }

  for (const auto& [owner, record] : cnames) {
    base::TimeDelta ttl = Ttl(record->ttl());
    aliases->push_back(std::make_unique<ResolvedAliasRecord>(owner, query_type, AddTtl(now_ticks, ttl),
                                                             AddTtl(now, ttl), ResolvedRecordSource::kDns,
                                                             record->rdata<CnameRecordData>()->cname()));
  }

  // A negative answer lasts as long as the smallest SOA time to live of the authority section.
  std::optional<uint32_t> negative_ttl;
  bool authority_complete = true;
  for (size_t i = 0; i < response.authority_count(); ++i) {
    WireRecord record;
    if (!reader.ReadNextRecord(&record)) {
      authority_complete = false;
      break;
    }
    if (record.type == kTypeSoa) negative_ttl = std::min(record.ttl, negative_ttl.value_or(record.ttl));
  }
  if (out.records.empty() &&
      (response.rcode() == kRcodeNameError || response.rcode() == kRcodeNoError) && negative_ttl) {
    base::TimeDelta ttl = Ttl(*negative_ttl);
    aliases->push_back(std::make_unique<ResolvedErrorRecord>(current, query_type, AddTtl(now_ticks, ttl),
                                                             AddTtl(now, ttl), ResolvedRecordSource::kDns,
                                                             kErrNameNotResolved));
  }

  if (authority_complete) {
    for (size_t i = 0; i < response.additional_answer_count(); ++i) {
      auto record = ParsedRecord::Create(&reader, now);
      if (!record) break;
      if (record->klass() != kClassIn || record->type() != kTypeHttps) continue;
      if (const auto* https = record->rdata<HttpsRecordData>())
        RecordAdditionalHttpsUsage(query_type == DnsQueryType::kHttps, https->IsAlias());
    }
  }

  out.final_name = std::move(current);
  return out;
}

ResponseResultExtractor::ResponseResultExtractor(const ResponseMessage& response, const WallClock& clock,
                                                 const TickClock& tick_clock)
    : response_(response), clock_(clock), tick_clock_(tick_clock), random_(DefaultRandom) {}

ExtractionOutcome ResponseResultExtractor::ExtractResults(DnsQueryType query_type, std::string_view asked_domain_name,
                                                          uint16_t request_port) const {
  ExtractionOutcome outcome;
  if (query_type == DnsQueryType::kUnspecified || DnsQueryTypeToRecordType(query_type) == 0 ||
      response_.question_count() == 0) {
    base::ReportNotReached();
    outcome.error = ExtractionError::kUnexpected;
    return outcome;
  }
  const base::Time now = clock_.Now();
  const base::TimeTicks now_ticks = tick_clock_.NowTicks();
  ResolvedRecordSet results;
  ExtractedRecords extracted = ExtractRecords(response_, query_type, now, now_ticks, &results);
  if (!extracted.ok()) {
    outcome.error = extracted.error;
    return outcome;
  }
  auto& records = extracted.records;

  auto add_data = [&](base::TimeDelta ttl, std::vector<IPEndpoint> endpoints, std::vector<std::string> texts,
                      std::vector<HostPortPair> hosts) {
    results.push_back(std::make_unique<ResolvedDataRecord>(records.front()->name(), query_type,
                                                           AddTtl(now_ticks, ttl), AddTtl(now, ttl),
                                                           ResolvedRecordSource::kDns, std::move(endpoints),
                                                           std::move(texts), std::move(hosts)));
  };

  switch (query_type) {
    case DnsQueryType::kA:
    case DnsQueryType::kAaaa: {
      std::vector<IPEndpoint> endpoints;
      base::TimeDelta ttl = kInfinite;
      for (const auto& record : records) {
        const IPAddress* address = nullptr;
        if (const auto* a = record->rdata<ARecordData>()) address = &a->address();
        if (const auto* aaaa = record->rdata<AaaaRecordData>()) address = &aaaa->address();
        if (!address) continue;
        endpoints.emplace_back(*address, 0);
        ttl = std::min(ttl, Ttl(record->ttl()));
      }
      if (!endpoints.empty()) add_data(ttl, std::move(endpoints), {}, {});
      break;
    }
    case DnsQueryType::kTxt: {
      std::vector<std::string> texts;
      base::TimeDelta ttl = kInfinite;
      for (const auto& record : records) {
        const auto* txt = record->rdata<TxtRecordData>();
        if (!txt) continue;
        texts.insert(texts.end(), txt->texts().begin(), txt->texts().end());
        ttl = std::min(ttl, Ttl(record->ttl()));
      }
      if (!texts.empty()) add_data(ttl, {}, std::move(texts), {});
      break;
    }
    case DnsQueryType::kPtr: {
      std::vector<HostPortPair> hosts;
      base::TimeDelta ttl = kInfinite;
      for (const auto& record : records) {
        const auto* ptr = record->rdata<PtrRecordData>();
        if (!ptr || ptr->ptrdomain().empty()) continue;
        hosts.push_back({ptr->ptrdomain(), 0});
        ttl = std::min(ttl, Ttl(record->ttl()));
      }
      if (!hosts.empty()) add_data(ttl, {}, {}, std::move(hosts));
      break;
    }
    case DnsQueryType::kSrv: {
      std::map<uint16_t, std::vector<const SrvRecordData*>> groups;
      base::TimeDelta ttl = kInfinite;
      for (const auto& record : records) {
        const auto* srv = record->rdata<SrvRecordData>();
        if (!srv || srv->target().empty()) continue;
        groups[srv->priority()].push_back(srv);
        ttl = std::min(ttl, Ttl(record->ttl()));
      }
      std::vector<HostPortPair> hosts;
      for (auto& [priority, group] : groups) {
        // The weighted choice of RFC 2782, one draw per position but the last.
        while (group.size() > 1) {
          uint64_t total = 0;
          for (const SrvRecordData* srv : group) total += srv->weight();
          uint64_t remaining = std::min(random_(total), total);
          auto chosen = group.end() - 1;
          for (auto it = group.begin(); it != group.end(); ++it) {
            if ((*it)->weight() >= remaining) {
              chosen = it;
              break;
            }
            remaining -= (*it)->weight();
          }
          hosts.push_back({(*chosen)->target(), (*chosen)->port()});
          group.erase(chosen);
        }
        hosts.push_back({group.front()->target(), group.front()->port()});
      }
      if (!hosts.empty()) add_data(ttl, {}, {}, std::move(hosts));
      break;
    }
    case DnsQueryType::kHttps: {
      base::TimeDelta ttl = kInfinite;
      ConnectionMetadataMap metadatas;
      bool records_seen = false;
      bool default_alpn_found = false;
      bool alias_found = false;
      const std::string asked = CanonicalHostOrInput(asked_domain_name);
      for (const auto& record : records) {
        const auto* https = record->rdata<HttpsRecordData>();
        if (!https) continue;
        if (https->IsAlias()) {
          alias_found = true;
          records_seen = true;
          continue;
        }
        const HttpsServiceRecordData* service = https->AsService();
        if (!service->IsCompatible()) continue;
        const std::string owner = CanonicalHostOrInput(record->name());
        std::string target = service->service_name().empty() ? owner : CanonicalHostOrInput(service->service_name());
        if (!NamesEqualIgnoringCase(target, asked) && !NamesEqualIgnoringCase(target, owner)) {
          records_seen = true;
          continue;
        }
        if (service->port() && *service->port() != request_port) {
          records_seen = true;
          continue;
        }
        std::vector<std::string> protocols = service->alpn_ids();
        if (service->default_alpn() && std::find(protocols.begin(), protocols.end(), "http/1.1") == protocols.end())
          protocols.push_back("http/1.1");
        if (protocols.empty()) {
          records_seen = true;
          continue;
        }
        const std::string& ech = service->ech_config();
        metadatas.emplace(service->priority(),
                          ConnectionMetadata{std::move(protocols), std::vector<uint8_t>(ech.begin(), ech.end()),
                                             std::move(target)});
        ttl = std::min(ttl, Ttl(record->ttl()));
        records_seen = true;
        if (service->default_alpn()) default_alpn_found = true;
      }
      if (alias_found || !default_alpn_found) metadatas.clear();
      if (!metadatas.empty() || records_seen) {
        results.push_back(std::make_unique<ResolvedMetadataRecord>(
            records.front()->name(), DnsQueryType::kHttps, AddTtl(now_ticks, ttl), AddTtl(now, ttl),
            ResolvedRecordSource::kDns, std::move(metadatas)));
      }
      break;
    }
    default:
      break;
  }
  outcome.records = std::move(results);
  return outcome;
}

}  // namespace net::dns
