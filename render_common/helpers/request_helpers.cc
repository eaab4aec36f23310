/*
 * Keeps request helpers that hold no state between calls, next to an observer that does. The
 * observer owns a delegate and a flag set at request start. For the response head of a valid URL
 * it searches one header for two tokens in turn, and on a match records the flag in a histogram
 * and calls the delegate. Detaching gives the delegate up, after which heads do nothing.
 */
#include "render_common/helpers/request_helpers.h"

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/strings/base64.h"
#include "base/strings/utf.h"
#include "net/base/url.h"
#include "tracing/client/trace_event.h"

namespace render_common {
namespace {

constexpr char kTokenSeparator = ',';

std::string_view TrimWhitespace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  // Both positions are inclusive, hence the + 1: " a b " gives 1 and 3, so three characters.
  return s.substr(begin, end - begin + 1);
}

}  // namespace

std::string Sha256IntegrityText(const uint8_t* digest) {
  CHECK(digest);
  return "sha256-" + base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), 32));
}

std::string UrlTextWithoutUserinfo(std::string_view url_text) {
  size_t authority = url_text.find("://");
  if (authority == std::string_view::npos) return std::string(url_text);
  authority += 3;
  size_t authority_end = url_text.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url_text.size();
  size_t at = url_text.rfind('@', authority_end - 1);
  if (at == std::string_view::npos || at < authority) return std::string(url_text);
  std::string out(url_text.substr(0, authority));
  out.append(url_text.substr(at + 1));
  return out;
}

bool HeaderHasToken(const net::HttpResponseHead& head, std::string_view name, std::string_view token) {
  bool present = false;
  std::string joined;
  for (const auto& [header, value] : head.headers) {
    if (!net::EqualsIgnoringAsciiCase(header, name)) continue;
    // `present`, not a non-empty `joined`, decides on the separator, since a header can be there
    // with an empty value.
    if (present) joined += kTokenSeparator;
    joined += value;
    present = true;
  }
  if (!present) return false;
  std::string_view rest = joined;
  while (true) {
    size_t cut = rest.find(kTokenSeparator);
    // For the last piece `cut` is npos and substr takes all that is left; the loop ends only after
    // comparing it.
    std::string_view piece = TrimWhitespace(rest.substr(0, cut));
    if (!piece.empty() && piece == token) return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

HeaderTokenObserver::HeaderTokenObserver(std::unique_ptr<HeaderTokenDelegate> delegate,
                                         std::shared_ptr<base::TaskRunner> task_runner)
    : delegate_(std::move(delegate)), task_runner_(std::move(task_runner)) {}

HeaderTokenObserver::~HeaderTokenObserver() = default;

void HeaderTokenObserver::OnResponseHead(std::string_view url_text, const net::HttpResponseHead& head) {
  if (!delegate_) return;
  net::Url url = net::Url::Parse(url_text);
  if (!url.is_valid()) return;
  // The delegate gets the URL text with any userinfo still in it; only the log lines use the
  // stripped form.
  HeaderTokenRequest request{url.text(), head.status_code};
  if (HeaderHasToken(head, kTokenHeaderName, kFirstToken)) {
    LOG(VERBOSE) << "response head lists the fetch token: " << UrlTextWithoutUserinfo(url.text());
    base::RecordHistogramBoolean(kFirstTokenMetric, request_flag_);
    delegate_->OnTokenFound(request, false);
  } else if (HeaderHasToken(head, kTokenHeaderName, kSecondToken)) {
    LOG(VERBOSE) << "response head lists the render token: " << UrlTextWithoutUserinfo(url.text());
    base::RecordHistogramBoolean(kSecondTokenMetric, request_flag_);
    delegate_->OnTokenFound(request, true);
  }
}

// The closing reset frees the delegate in place when there is no runner, and leaves the null
// pointer that OnResponseHead tests. A second call finds nothing to release.
void HeaderTokenObserver::OnDetach() {
  if (task_runner_ && delegate_) {
    task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(delegate_));
  }
  delegate_.reset();
}

std::unique_ptr<HeaderTokenObserver> CreateHeaderTokenObserver(std::unique_ptr<HeaderTokenDelegate> delegate) {
  if (!base::FeatureList::IsEnabled(kHeaderTokenWatchFeature) &&
      !base::FeatureList::IsEnabled(kHeaderTokenReportFeature)) {
    // The delegate was taken by value, so it is destroyed here when no observer is made.
    return nullptr;
  }
  return std::make_unique<HeaderTokenObserver>(std::move(delegate));
}

int LaunchChildWithSwitches(const base::CommandLine& child, const ChildLaunchOptions& options,
                            const ChildLauncher& launcher) {
  std::string type = child.GetSwitchValue(kProcessTypeSwitch);
  TRACE_EVENT1("render_common", "LaunchChildWithSwitches", "type", type);
  base::CommandLine copy = child;
  const base::CommandLine& current = *base::CommandLine::ForCurrentProcess();
  if (current.HasSwitch(kDebugChildSwitch)) {
    std::string value = current.GetSwitchValue(kDebugChildSwitch);
    copy.AppendSwitch(kDebugChildSwitch, value);
    // With "gpu" as the parent's value, a "renderer" child gets debug-child but not debug-here; an
    // empty value selects every child.
    if (value.empty() || value == type) copy.AppendSwitch(kDebugHereSwitch);
  }
  return launcher(copy, type, options);
}

bool ConvertLoaderRecord(const LoaderSourceRecord& source, LoaderRecord* destination) {
  // This test must stay ahead of the writes. Past it every field is assigned, so a reused
  // destination keeps nothing old.
  if (source.kind != 0 && source.kind != 1) return false;
  destination->from_worker = source.kind == 1;
  destination->origin = net::Origin::Create(source.url);
  destination->first_text = base::Utf8ToUtf16(source.first_text);
  destination->second_text = base::Utf8ToUtf16(source.second_text);
  if (&destination->list != &source.list) destination->list = source.list;
  destination->trailing = source.trailing;
  return true;
}

void RunStoredCompletion(StoredCompletion* holder) {
  CHECK(holder->callback) << "a stored completion that holds no callback";
  // The callback leaves the holder before it runs. The result is passed by reference, so the
  // holder must stay alive while the callback uses it.
  auto callback = std::move(holder->callback);
  std::move(callback).Run(holder->result, holder->status);
}

}  // namespace render_common
