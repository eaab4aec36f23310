// The store's pin checks, pin-violation reports and transparency requirements.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

#include <json/writer.h>

#include "base/metrics/histogram.h"
#include "net/base/ip_address.h"
#include "net/base/url_host.h"
#include "net/http/transport_security_store.h"

namespace net {
namespace {

// Process-wide, shared by every store; atomic so that setting and reading it from different
// threads needs no lock. EvaluateCtRequirement loads it once per call, so one decision sees one
// value.
std::atomic<bool> g_ct_required_for_all{false};

std::string Base64(const uint8_t* bytes, size_t size) {
  // Padded Base64 takes 4 characters for each 3 bytes begun: 32 bytes give 4 * 11 = 44.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

std::string HashListText(const std::vector<SpkiHash>& hashes) {
  std::string text;
  for (size_t i = 0; i < hashes.size(); ++i) text += (i ? "," : "") + SpkiHashText(hashes[i]);
  return text;
}

std::string PemOf(const std::string& der) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
  // Empty text for a certificate that does not parse; PemList then writes "" in its place, so
  // positions in the chain hold.
  if (!certificate) return {};
  std::string pem;
  if (BIO* bio = BIO_new(BIO_s_mem())) {
    if (PEM_write_bio_X509(bio, certificate) == 1) {
      char* data = nullptr;
      // The bytes belong to the BIO, so they are copied out before BIO_free.
      const long length = BIO_get_mem_data(bio, &data);
      if (length > 0) pem.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
  }
  X509_free(certificate);
  return pem;
}

std::string PemList(const std::vector<std::string>& chain) {
  std::string list = "[";
  for (size_t i = 0; i < chain.size(); ++i) list += (i ? "," : "") + Json::valueToQuotedString(PemOf(chain[i]).c_str());
  return list + "]";
}

std::string IsoTime(base::Time time) {
  const time_t seconds = time.ToTimeT();
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

bool IsLocalAddress(const IPAddress& address) {
  return address.IsLoopback() || address.IsLinkLocal() || !address.IsPubliclyRoutable();
}

}  // namespace

// Hashes the public key part rather than the whole certificate, so a renewed certificate with the
// same key still matches its pin. Certificates that do not parse are skipped, so the result can be
// shorter than the chain, and an empty one makes PinsMatchChain fail.
std::vector<SpkiHash> SpkiHashesOfChain(const std::vector<std::string>& der_chain) {
  std::vector<SpkiHash> hashes;
  for (const std::string& der : der_chain) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    if (!certificate) continue;
    // Null makes i2d_X509_PUBKEY allocate the buffer, which OPENSSL_free releases below; freeing
    // null after a failure does nothing.
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &spki);
    if (length > 0) {
      SpkiHash hash;
      SHA256(spki, static_cast<size_t>(length), hash.digest.data());
      hashes.push_back(hash);
    }
    OPENSSL_free(spki);
    X509_free(certificate);
  }
  return hashes;
}

std::string SpkiHashText(const SpkiHash& hash) {
  return std::string(hash.tag == SpkiHash::kSha256 ? "sha256/" : "unknown/") +
         Base64(hash.digest.data(), hash.digest.size());
}

bool PinsMatchChain(const PinEntry& pins, const std::vector<SpkiHash>& chain, std::string* failure_log) {
  // Without this test an empty chain would pass an entry that lists only bad hashes, as neither
  // loop would object.
  if (chain.empty()) {
    if (failure_log) *failure_log += "Rejecting an empty public key chain for the pinned domain " + pins.domain;
    return false;
  }
  // Bad hashes are checked first, so one bad key rejects a chain that also holds a good one: with
  // good {B}, bad {A} and chain {A, B} the answer is false.
  for (const SpkiHash& bad : pins.bad_spki_hashes) {
    if (std::find(chain.begin(), chain.end(), bad) == chain.end()) continue;
    if (failure_log)
      *failure_log += "Rejecting the public key chain of the pinned domain " + pins.domain + " (" +
                      HashListText(chain) + "): it matches one or more bad hashes: " +
                      HashListText(pins.bad_spki_hashes);
    return false;
  }
  // With no expected hashes the entry only bans keys, and passing the loop above is enough.
  if (pins.spki_hashes.empty()) return true;
  for (const SpkiHash& good : pins.spki_hashes) {
    if (std::find(chain.begin(), chain.end(), good) != chain.end()) return true;
  }
  if (failure_log)
    *failure_log += "Rejecting the public key chain of the pinned domain " + pins.domain + " (" + HashListText(chain) +
                    "): it matches none of the expected hashes: " + HashListText(pins.spki_hashes);
  return false;
}

void SetCtRequiredForAllChains(bool required) { g_ct_required_for_all.store(required); }

int32_t TransportSecurityStore::VerifyKeyPins(const std::string& host, uint16_t port, bool issued_by_known_root,
                                              const std::vector<SpkiHash>& chain_hashes,
                                              const std::vector<std::string>& served_chain,
                                              const std::vector<std::string>& validated_chain, int32_t report_status,
                                              const std::string& network_isolation_key, std::string* failure_log) {
  PinEntry pins;
  // Dynamic pins take precedence: the static ones are looked up only when no dynamic entry is
  // found, and a dynamic entry without pins ends in kPinsOk without consulting them.
  if (!(FindDynamicPins(host, &pins) || FindStaticPins(host, &pins)) || !pins.HasPins()) return kPinsOk;
  const int32_t status = CheckPinsAndReport(host, port, issued_by_known_root, pins, chain_hashes, served_chain,
                                            validated_chain, report_status, network_isolation_key, failure_log);
  // Chains from other roots are left out of the count. kPinsBypassed arises only for those, so a
  // false sample is a violation.
  if (issued_by_known_root) base::RecordHistogramBoolean(kPinCheckHistogram, status == kPinsOk);
  return status;
}

bool TransportSecurityStore::MayReportTo(const std::string& report_uri) const {
  std::optional<ParsedUrl> url = ParseUrl(report_uri);
  if (!url || url->scheme != "https" || url->host.empty()) return false;
  // This switch lifts only the address and name checks below; https stays required.
  if (local_reports_allowed_) return true;
  const CanonicalHost host = CanonicalizeHost(url->host);
  if (host.kind == HostKind::kIPv4 || host.kind == HostKind::kIPv6) {
    std::string literal = host.text;
    if (literal.size() > 2 && literal.front() == '[') literal = literal.substr(1, literal.size() - 2);
    std::optional<IPAddress> address = IPAddress::FromLiteral(literal);
    return address && !IsLocalAddress(*address);
  }
  return host.kind == HostKind::kName && host.text != "localhost" && !host.text.ends_with(".localhost");
}

int32_t TransportSecurityStore::CheckPinsAndReport(const std::string& host, uint16_t port, bool issued_by_known_root,
                                                   const PinEntry& pins, const std::vector<SpkiHash>& chain_hashes,
                                                   const std::vector<std::string>& served_chain,
                                                   const std::vector<std::string>& validated_chain,
                                                   int32_t report_status, const std::string& network_isolation_key,
                                                   std::string* failure_log) {
  if (PinsMatchChain(pins, chain_hashes, failure_log)) return kPinsOk;
  // By now PinsMatchChain has written to `failure_log` if one was given, so a bypassed failure
  // leaves its text there too.
  if (!issued_by_known_root && pin_bypass_for_local_anchors_) return kPinsBypassed;
  // From here on the outcome is kPinsViolated; the remaining checks decide only whether a report
  // goes out.
  if (report_status != kPinReportsAllowed || !report_sender_ || pins.report_uri.empty()) return kPinsViolated;
  std::optional<ParsedUrl> report_url = ParseUrl(pins.report_uri);
  // A report to the very host whose pins failed would go over the failing connection.
  if (report_url && report_url->host == CanonicalizeHost(host).text &&
      (report_url->scheme == "https" || report_url->scheme == "wss"))
    return kPinsViolated;
  if (!MayReportTo(pins.report_uri)) return kPinsViolated;

  // Written by hand: the members keep their order.
  std::string key_text = "{\"hostname\":" + Json::valueToQuotedString(host.c_str()) +
                         ",\"port\":" + std::to_string(port) +
                         ",\"include-subdomains\":" + (pins.include_subdomains ? "true" : "false") +
                         ",\"noted-hostname\":" + Json::valueToQuotedString(pins.domain.c_str()) +
                         ",\"served-certificate-chain\":" + PemList(served_chain) +
                         ",\"validated-certificate-chain\":" + PemList(validated_chain) + ",\"known-pins\":[";
  // A flag rather than the index, as a skipped first hash would otherwise leave a stray leading
  // comma.
  bool first = true;
  for (const SpkiHash& hash : pins.spki_hashes) {
    if (hash.tag != SpkiHash::kSha256) continue;
    const std::string pin = "pin-sha256=\"" + Base64(hash.digest.data(), hash.digest.size()) + "\"";
    key_text += (first ? "" : ",") + Json::valueToQuotedString(pin.c_str());
    first = false;
  }
  key_text += "]";
  // The times go into the body but not into the key, so the same violation seen a minute later
  // hashes to the same key and is recognised as a repeat.
  const std::string body = key_text + ",\"date-time\":" + Json::valueToQuotedString(IsoTime(now_()).c_str()) +
                           ",\"effective-expiration-date\":" +
                           Json::valueToQuotedString(IsoTime(pins.expiry).c_str()) + "}";
  key_text += "}";
  const std::string cache_input = key_text + "," + pins.report_uri;
  HashedHost key;
  SHA256(reinterpret_cast<const uint8_t*>(cache_input.data()), cache_input.size(), key.data());
  const base::TimeTicks now = ticks_();
  auto sent = sent_reports_.find(key);
  // A repeat does not move the deadline, so a lasting violation is reported again after the hour:
  // sent at tick 0, the entry blocks up to and including 3600000000, and 3600000001 sends.
  if (sent != sent_reports_.end() && now <= sent->second) return kPinsViolated;
  // An expired entry with this key is overwritten below and adds nothing, so only a new key needs
  // room.
  if (sent == sent_reports_.end() && sent_reports_.size() >= kMaxSentReports) {
    // Expired entries go first; then the one that expires soonest.
    std::erase_if(sent_reports_, [&](const auto& entry) { return now > entry.second; });
    if (sent_reports_.size() >= kMaxSentReports) {
      sent_reports_.erase(std::min_element(sent_reports_.begin(), sent_reports_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  constexpr int64_t kHour = 3600000000;
  const int64_t ticks = now.ToInternalValue();
  sent_reports_[key] = base::TimeTicks::FromInternalValue(
      ticks > std::numeric_limits<int64_t>::max() - kHour ? std::numeric_limits<int64_t>::max() : ticks + kHour);
  // The entry is recorded before this call, and no result of the send is looked at here.
  report_sender_->Send(pins.report_uri, kPinReportContentType, body, network_isolation_key);
  return kPinsViolated;
}

int32_t TransportSecurityStore::EvaluateCtRequirement(const std::string& host, uint16_t port,
                                                      bool issued_by_known_root,
                                                      const std::vector<SpkiHash>& chain_hashes,
                                                      const std::vector<std::string>& validated_chain,
                                                      int32_t compliance) {
  // Both switches come before anything else and turn the requirement off even when the
  // process-wide flag is on.
  if (ct_emergency_disable_ || !base::FeatureList::IsEnabled(kCertificateTransparencyEnforcement)) return kCtNotRequired;
  const bool required_for_all = g_ct_required_for_all.load();
  if (!issued_by_known_root && !required_for_all) return kCtNotRequired;
  // A delegate, when set, has the last word: its level 0 means required and any other does not,
  // even while the process-wide flag is on.
  const bool required =
      ct_delegate_ ? ct_delegate_->GetRequirementLevel(host, validated_chain, chain_hashes) == 0 : required_for_all;
  if (!required) return kCtNotRequired;
  // Values 0 and 3 count as meeting the requirement; any other, unknown ones included, counts as
  // not met.
  return compliance == 0 || compliance == 3 ? kCtRequirementsMet : kCtRequirementsNotMet;
}

}  // namespace net
