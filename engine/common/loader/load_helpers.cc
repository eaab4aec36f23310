/*
 * Looks up directives in response headers, sets the Accept header, records load errors in
 * histograms and maps small integers. The only state kept here is one host string, set by
 * SetWatchedLoadErrorHost, read by RecordLoadErrorCode, and touched by both only under its mutex.
 */
#include "engine/common/loader/load_helpers.h"

#include <mutex>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "net/http/http_response_head.h"

namespace engine {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether any line of `name` lists `directive` (comma-separated; a directive's "=value" part is
// not part of its name).
bool HasDirective(const HttpResponseHeaders& headers, std::string_view name, std::string_view directive) {
  for (const auto& [line_name, value] : headers.lines()) {
    if (!net::EqualsIgnoringAsciiCase(line_name, name)) continue;
    std::string_view rest = value;
    // The item after the last comma is checked before the loop ends, since substr(0, npos) takes
    // all that is left. For "max-age=0, No-Cache" the names compared are "max-age" and "No-Cache",
    // and the second matches "no-cache".
    while (true) {
      const size_t comma = rest.find(',');
      std::string_view item = Trim(rest.substr(0, comma));
      item = Trim(item.substr(0, item.find('=')));
      if (net::EqualsIgnoringAsciiCase(item, directive)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Made on first use, so a call during static initialisation finds it constructed; the language
// makes that first construction thread-safe.
std::mutex& WatchedHostLock() {
  static std::mutex lock;
  return lock;
}
std::string& WatchedHost() {
  static std::string host;
  return host;
}

}  // namespace

bool MustRefetchFromNetwork(const HttpResponseHeaders* headers) {
  if (!headers) return false;
  return HasDirective(*headers, "Cache-Control", "no-cache") || HasDirective(*headers, "Cache-Control", "no-store") ||
         HasDirective(*headers, "Pragma", "no-cache") || HasDirective(*headers, "Vary", "*");
}

void ApplyAcceptHeaderForDestination(HttpRequestHeaders* headers, int32_t destination) {
  switch (destination) {
    case kDestinationImage:
      if (!headers->GetHeader("Accept")) headers->SetHeader("Accept", kImageAcceptValue);
      return;
    case kDestinationStyle:
    case kDestinationXslt:
      headers->SetHeader("Accept", kStyleAcceptValue);
      return;
    case kDestinationWebBundle:
      headers->SetHeader("Accept", kWebBundleAcceptValue);
      return;
    default:
      if (!headers->GetHeader("Accept")) headers->SetHeader("Accept", kDefaultAcceptValue);
  }
}

void SetWatchedLoadErrorHost(std::string host) {
  std::lock_guard<std::mutex> hold(WatchedHostLock());
  WatchedHost() = std::move(host);
}

void RecordLoadErrorCode(const PageUrl& origin, int32_t destination, int32_t error_code) {
  // Widened before the sign changes, so even the lowest int32_t negates without overflow; an error
  // code of -3 is recorded as 3.
  const int64_t sample = -static_cast<int64_t>(error_code);
  if (destination == kDestinationDocument) {
    base::RecordHistogramSample(kDocumentLoadErrorHistogram, sample);
    bool watched = false;
    if (origin.scheme() == "http" || origin.scheme() == "https") {
      // The lock covers just the comparison; the histogram is recorded after its release.
      std::lock_guard<std::mutex> hold(WatchedHostLock());
      watched = !WatchedHost().empty() && origin.host() == WatchedHost();
    }
    if (watched) base::RecordHistogramSample(kWatchedHostLoadErrorHistogram, sample);
  } else {
    base::RecordHistogramSample(kSubresourceLoadErrorHistogram, sample);
  }
  if (origin.scheme() == kIsolatedAppScheme) base::RecordHistogramSample(kIsolatedAppLoadErrorHistogram, sample);
}

// The table sends 1 to 6 and moves 6 and 7 up to 7 and 8, so no two inputs in range share a
// result, and 1 comes out only for a value out of range.
int32_t MapLoadValue(int32_t value) {
  static constexpr int32_t kTable[] = {0, 6, 2, 3, 4, 5, 7, 8};
  if (value < 0 || value > 7) {
    base::ReportNotReached();
    return 1;
  }
  return kTable[value];
}

// Unlike in MapLoadValue, 6 stays 6 here, so 1 and 6 give the same result.
int32_t MapOneToSix(int32_t value) { return value == 1 ? 6 : value; }

}  // namespace engine
