#include "net/dns/doh_provider_table.h"

#include <algorithm>
#include <limits>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "net/dns/dns_names.h"

namespace net::dns {
namespace {

// One feature per provider; all start disabled.
constexpr base::Feature kDohProviderAlder{"DohProviderAlder", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderBirch{"DohProviderBirch", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderCedar{"DohProviderCedar", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderDamson{"DohProviderDamson", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderElm{"DohProviderElm", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderFir{"DohProviderFir", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderGorse{"DohProviderGorse", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderHazel{"DohProviderHazel", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderIvy{"DohProviderIvy", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderJuniper{"DohProviderJuniper", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderKale{"DohProviderKale", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderLarch{"DohProviderLarch", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderMaple{"DohProviderMaple", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderNettle{"DohProviderNettle", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderOak{"DohProviderOak", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderPine{"DohProviderPine", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderQuince{"DohProviderQuince", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderRowan{"DohProviderRowan", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderLocalStub{"DohProviderLocalStub", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderSorrel{"DohProviderSorrel", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderTeasel{"DohProviderTeasel", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDohProviderUmber{"DohProviderUmber", base::FEATURE_DISABLED_BY_DEFAULT};

IPAddress ParseKnownLiteral(const std::string& text) {
  std::optional<IPAddress> address = IPAddress::FromLiteral(text);
  CHECK(address) << "built-in DoH provider address " << text << " does not parse";
  return *address;
}

DohServerConfig MakeServer(std::string server_template, const std::set<std::string>& addresses) {
  DohServerConfig::EndpointGroups groups;
  if (!addresses.empty()) {
    std::vector<IPAddress> group;
    for (const std::string& text : addresses) group.push_back(ParseKnownLiteral(text));
    std::sort(group.begin(), group.end());
    groups.push_back(std::move(group));
  }
  return DohServerConfig::FromKnownValidTemplate(std::move(server_template), std::move(groups));
}

DohProviderRows BuildTable() {
  using L = DohLoggingLevel;
  // The addresses are documentation ranges, and 127.0.0.53/54 for a stub resolver on this
  // machine; every row needs its feature switched on before it upgrades anything.
  static const auto* rows = new std::vector<DohProviderRecord>{
      {"Alder", &kDohProviderAlder, {"192.0.2.10", "192.0.2.11", "2001:db8:a::10", "2001:db8:a::11"},
       {"dot.alder.example"}, "https://doh.alder.example/dns-query{?dns}", {}, "Alder DNS",
       "https://alder.example/privacy", true, {}, L::kExtra},
      {"Birch", &kDohProviderBirch, {"192.0.2.20", "192.0.2.21", "2001:db8:b::20", "2001:db8:b::21"},
       {"dot.birch.example", "tls.birch.example"}, "https://doh.birch.example/dns-query", {}, "Birch DNS",
       "https://birch.example/privacy", true, {}, L::kExtra},
      {"Cedar", &kDohProviderCedar, {"192.0.2.30", "192.0.2.31"}, {"dot.cedar.example"},
       "https://doh.cedar.example/resolve{?dns}", {}, "Cedar Public DNS", "https://cedar.example/privacy", true, {},
       L::kNormal},
      {"Damson", &kDohProviderDamson, {"192.0.2.40", "192.0.2.41", "2001:db8:d::40"}, {"dot.damson.example"},
       "https://doh.damson.example/dns-query{?dns}", {}, "Damson", "https://damson.example/privacy", true, {},
       L::kNormal},
      {"Elm", &kDohProviderElm, {"192.0.2.50", "2001:db8:e::50"}, {"dot.elm.example"},
       "https://doh.elm.example/dns-query{?dns}", {}, "Elm Secure DNS", "https://elm.example/privacy", true, {},
       L::kNormal},
      {"Fir", &kDohProviderFir, {"198.51.100.10", "198.51.100.11"}, {"dot.fir.example"},
       "https://doh.fir.example/dns-query{?dns}", {}, "Fir", "https://fir.example/privacy", false, {"AT", "DE"},
       L::kExtra},
      {"Gorse", &kDohProviderGorse, {"198.51.100.20", "198.51.100.21"}, {"dot.gorse.example"},
       "https://doh.gorse.example/dns-query", {}, "Gorse", "https://gorse.example/privacy", false, {"FR"},
       L::kNormal},
      {"Hazel", &kDohProviderHazel, {"198.51.100.30", "198.51.100.31", "2001:db8:1::30", "2001:db8:1::31"},
       {"dot.hazel.example"}, "https://doh.hazel.example/dns-query{?dns}", {}, "Hazel", "https://hazel.example/privacy",
       false, {"BR", "PT"}, L::kNormal},
      {"Ivy", &kDohProviderIvy, {"198.51.100.40", "198.51.100.41"}, {"dot.ivy.example"},
       "https://doh.ivy.example/dns-query{?dns}", {}, "Ivy", "https://ivy.example/privacy", false, {"IN", "LK"},
       L::kNormal},
      {"Juniper", &kDohProviderJuniper, {"198.51.100.50", "198.51.100.51"}, {"dot.juniper.example"},
       "https://doh.juniper.example/dns-query{?dns}", {}, "Juniper", "https://juniper.example/privacy", false, {"JP"},
       L::kExtra},
      {"Kale", &kDohProviderKale, {"203.0.113.10", "203.0.113.11"}, {"dot.kale.example"},
       "https://doh.kale.example/dns-query{?dns}", {}, "", "", false, {}, L::kNormal},
      {"Larch", &kDohProviderLarch, {"203.0.113.20", "203.0.113.21", "2001:db8:2::20"}, {"dot.larch.example"},
       "https://doh.larch.example/dns-query{?dns}", {}, "", "", false, {}, L::kNormal},
      {"Maple", &kDohProviderMaple, {"203.0.113.30", "203.0.113.31"}, {"dot.maple.example"},
       "https://doh.maple.example/dns-query", {}, "", "", false, {}, L::kNormal},
      {"Nettle", &kDohProviderNettle, {"203.0.113.40", "203.0.113.41"}, {"dot.nettle.example", "nettle-dns.example"},
       "https://doh.nettle.example/dns-query{?dns}", {}, "", "", false, {}, L::kNormal},
      {"Oak", &kDohProviderOak, {"203.0.113.50", "203.0.113.51"}, {}, "https://doh.oak.example/dns-query{?dns}", {},
       "", "", false, {}, L::kNormal},
      {"Pine", &kDohProviderPine, {"203.0.113.60", "2001:db8:3::60"}, {}, "https://doh.pine.example/dns-query{?dns}",
       {}, "", "", false, {}, L::kNormal},
      {"Quince", &kDohProviderQuince, {"203.0.113.70", "203.0.113.71", "2001:db8:4::70", "2001:db8:4::71"}, {},
       "https://doh.quince.example/query{?dns}", {}, "", "", false, {}, L::kNormal},
      {"Rowan", &kDohProviderRowan, {"203.0.113.80", "203.0.113.81"}, {}, "https://doh.rowan.example/dns-query{?dns}",
       {}, "", "", false, {}, L::kNormal},
      {"LocalStub", &kDohProviderLocalStub, {"127.0.0.53", "127.0.0.54"}, {},
       "https://stub.localhost/dns-query{?dns}", {}, "", "", false, {}, L::kNormal},
      {"Sorrel", &kDohProviderSorrel, {}, {}, "https://doh.sorrel.example/dns-query{?dns}",
       {"192.0.2.90", "192.0.2.91", "2001:db8:5::90", "2001:db8:5::91"}, "", "", false, {}, L::kNormal},
      {"Teasel", &kDohProviderTeasel, {}, {}, "https://doh.teasel.example/dns-query{?dns}", {}, "", "", false, {},
       L::kNormal},
      {"Umber", &kDohProviderUmber, {}, {}, "https://doh.umber.example/dns-query", {}, "", "", false, {}, L::kNormal},
  };
  DohProviderRows table;
  for (const DohProviderRecord& row : *rows) table.push_back(&row);
  CHECK_EQ(table.size(), kDohProviderCount);
  return table;
}

}  // namespace

DohProviderRecord::DohProviderRecord(std::string provider, const base::Feature* feature,
                                     const std::set<std::string>& dns_over_53,
                                     std::set<std::string> dns_over_tls_hostnames, std::string doh_template,
                                     const std::set<std::string>& doh_addresses, std::string ui_name,
                                     std::string privacy_policy, bool display_globally,
                                     std::set<std::string> display_countries, DohLoggingLevel logging_level)
    : provider(std::move(provider)),
      feature(feature),
      dns_over_tls_hostnames(std::move(dns_over_tls_hostnames)),
      doh_server_config(MakeServer(std::move(doh_template), doh_addresses)),
      ui_name(std::move(ui_name)),
      privacy_policy(std::move(privacy_policy)),
      display_globally(display_globally),
      display_countries(std::move(display_countries)),
      logging_level(logging_level) {
  for (const std::string& text : dns_over_53) ip_addresses.insert(ParseKnownLiteral(text));
}

const DohProviderRows& GetDohProviderTable() {
  static const DohProviderRows* table = new DohProviderRows(BuildTable());
  return *table;
}

DohProviderRows FindDohUpgradeProviders(const std::vector<IPEndpoint>& name_servers) {
  DohProviderRows result;
  for (const IPEndpoint& server : name_servers) {
    for (const DohProviderRecord* row : GetDohProviderTable()) {
      if (!row->ip_addresses.contains(server.address())) continue;
      if (!base::FeatureList::IsEnabled(*row->feature)) continue;
      if (std::find(result.begin(), result.end(), row) == result.end()) result.push_back(row);
    }
  }
  return result;
}

DohProviderRows FindDohProvidersByDotHostname(std::string_view hostname) {
  DohProviderRows result;
  for (const DohProviderRecord* row : GetDohProviderTable()) {
    if (!base::FeatureList::IsEnabled(*row->feature)) continue;
    for (const std::string& name : row->dns_over_tls_hostnames) {
      if (NamesEqualIgnoringCase(name, hostname)) {
        result.push_back(row);
        break;
      }
    }
  }
  return result;
}

DohProviderRows FindDohProvidersByServer(const DohServerConfig& server) {
  DohProviderRows result;
  for (const DohProviderRecord* row : GetDohProviderTable())
    if (row->doh_server_config == server) result.push_back(row);
  return result;
}

DohProviderRows FindDohProvidersByNameServer(const IPEndpoint& name_server) {
  DohProviderRows result;
  for (const DohProviderRecord* row : GetDohProviderTable())
    if (row->ip_addresses.contains(name_server.address())) result.push_back(row);
  return result;
}

void ProviderRowsToServerList(const DohProviderRows& rows, DohServerList* list) {
  for (const DohProviderRecord* row : rows) list->push_back(row->doh_server_config);
}

base::TimeDelta DelayForConnectionType(const char* field_trial, base::TimeDelta default_delay, int connection_type) {
  CHECK(field_trial);
  std::string group = base::FieldTrialGroupName(field_trial);
  if (group.empty()) return default_delay;
  std::vector<std::string> pieces = absl::StrSplit(group, ',');
  if (connection_type < 0 || static_cast<size_t>(connection_type) >= pieces.size()) return default_delay;
  int64_t milliseconds = 0;
  if (!absl::SimpleAtoi(pieces[static_cast<size_t>(connection_type)], &milliseconds)) return default_delay;
  int64_t microseconds;
  if (__builtin_mul_overflow(milliseconds, int64_t{1000}, &microseconds))
    microseconds = milliseconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return base::Microseconds(microseconds);
}

}  // namespace net::dns
