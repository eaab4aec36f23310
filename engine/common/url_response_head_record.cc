#include "engine/common/url_response_head_record.h"

#include <optional>
#include <utility>

namespace engine {

ipc::bindings::UrlResponseHead ToUrlResponseHeadRecord(const UrlResponseHead& head) {
  ipc::bindings::UrlResponseHead record;
  if (head.headers) {
    record.headers.status_line = head.headers->status_line();
    record.headers.lines = head.headers->lines();
  }
  record.mime_type = head.mime_type;
  record.charset = head.charset;
  record.content_length = head.content_length;
  record.flag_16 = head.did_mime_sniff;
  record.first_time = head.request_time.ToInternalValue();
  record.second_time = head.response_time.ToInternalValue();
  return record;
}

UrlResponseHead FromUrlResponseHeadRecord(const ipc::bindings::UrlResponseHead& record) {
  UrlResponseHead head;
  if (!record.headers.status_line.empty() || !record.headers.lines.empty()) {
    head.headers = base::MakeRefCounted<HttpResponseHeaders>(record.headers.status_line);
    for (const auto& [name, value] : record.headers.lines) head.headers->AddHeader(name, value);
  }
  head.mime_type = record.mime_type;
  head.charset = record.charset;
  head.content_length = record.content_length;
  head.did_mime_sniff = record.flag_16;
  head.request_time = base::Time::FromInternalValue(record.first_time);
  head.response_time = base::Time::FromInternalValue(record.second_time);
  return head;
}

ipc::bindings::RedirectRecord ToRedirectRecord(const RedirectInfo& redirect) {
  ipc::bindings::RedirectRecord record;
  record.status_code = redirect.status_code;
  record.new_method = redirect.new_method;
  record.new_url = redirect.new_url.spec();
  record.new_site_for_cookies = redirect.new_site_for_cookies.spec();
  record.new_referrer = redirect.new_referrer;
  record.insecure_scheme_was_upgraded = redirect.insecure_scheme_was_upgraded;
  record.is_signed_exchange_fallback_redirect = redirect.is_signed_exchange_fallback_redirect;
  return record;
}

bool FromRedirectRecord(const ipc::bindings::RedirectRecord& record, RedirectInfo* out) {
  std::optional<PageUrl> url = PageUrl::Parse(record.new_url);
  if (!url) return false;
  PageUrl site;
  if (!record.new_site_for_cookies.empty()) {
    std::optional<PageUrl> parsed = PageUrl::Parse(record.new_site_for_cookies);
    if (!parsed) return false;
    site = std::move(*parsed);
  }
  RedirectInfo redirect;
  redirect.status_code = record.status_code;
  redirect.new_method = record.new_method;
  redirect.new_url = std::move(*url);
  redirect.new_site_for_cookies = std::move(site);
  redirect.new_referrer = record.new_referrer;
  redirect.insecure_scheme_was_upgraded = record.insecure_scheme_was_upgraded;
  redirect.is_signed_exchange_fallback_redirect = record.is_signed_exchange_fallback_redirect;
  *out = std::move(redirect);
  return true;
}

}  // namespace engine
