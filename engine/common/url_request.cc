#include "engine/common/url_request.h"

#include <algorithm>
#include <charconv>

#include "net/http/http_util.h"

namespace engine {
namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

IsolationInfo IsolationInfo::Create(int32_t request_type, const net::Origin& top_frame_origin,
                                    const net::Origin& frame_origin,
                                    std::optional<net::SchemefulSite> site_for_cookies) {
  IsolationInfo info;
  info.request_type = request_type;
  info.top_frame_origin = top_frame_origin;
  info.frame_origin = frame_origin;
  info.site_for_cookies = std::move(site_for_cookies);
  return info;
}

IsolationInfo IsolationInfo::CreateForRedirect(const net::Origin& new_origin) const {
  IsolationInfo info = *this;
  switch (request_type) {
    case kRequestTypeMainFrame:
      info.top_frame_origin = new_origin;
      info.frame_origin = new_origin;
      info.site_for_cookies = net::SchemefulSite(new_origin);
      break;
    case kRequestTypeSubFrame:
      info.frame_origin = new_origin;
      break;
    default:
      break;
  }
  return info;
}

base::RefPtr<HttpResponseHeaders> HttpResponseHeaders::FromStatusCode(int32_t status_code) {
  std::string line = "HTTP/1.1 " + std::to_string(status_code);
  std::string_view phrase = net::HttpStatusReasonPhrase(status_code);
  if (!phrase.empty()) line.append(" ").append(phrase);
  return base::MakeRefCounted<HttpResponseHeaders>(std::move(line));
}

int32_t HttpResponseHeaders::response_code() const {
  const size_t space = status_line_.find(' ');
  if (space == std::string::npos) return 200;
  const char* begin = status_line_.data() + space + 1;
  const char* end = status_line_.data() + status_line_.size();
  int32_t code = 0;
  auto [stop, error] = std::from_chars(begin, end, code);
  if (error != std::errc() || stop == begin) return 200;
  return code;
}

const std::string* HttpResponseHeaders::GetHeader(std::string_view name) const {
  for (const Line& line : lines_)
    if (EqualsIgnoringAsciiCase(line.first, name)) return &line.second;
  return nullptr;
}

bool HttpResponseHeaders::IsRedirect(std::string* location) const {
  const int32_t code = response_code();
  if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
  const std::string* value = GetHeader("Location");
  if (!value) return false;
  if (location) *location = *value;
  return true;
}

void HttpResponseHeaders::GetMimeTypeAndCharset(std::string* mime_type, std::string* charset) const {
  if (const std::string* value = GetHeader("Content-Type")) net::ParseContentType(*value, mime_type, charset);
}

void HttpRequestHeaders::SetHeader(std::string_view name, std::string_view value) {
  for (Header& header : headers_) {
    if (EqualsIgnoringAsciiCase(header.first, name)) {
      header.second = std::string(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(value));
}

void HttpRequestHeaders::SetHeaderIfMissing(std::string_view name, std::string_view value) {
  if (GetHeader(name) == nullptr) headers_.emplace_back(std::string(name), std::string(value));
}

void HttpRequestHeaders::RemoveHeader(std::string_view name) {
  std::erase_if(headers_, [name](const Header& header) { return EqualsIgnoringAsciiCase(header.first, name); });
}

const std::string* HttpRequestHeaders::GetHeader(std::string_view name) const {
  for (const Header& header : headers_)
    if (EqualsIgnoringAsciiCase(header.first, name)) return &header.second;
  return nullptr;
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
}

bool IsValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void UploadBody::AppendBytes(std::vector<uint8_t> bytes) {
  UploadElement& element = elements_.emplace_back();
  element.type = UploadElement::kBytes;
  element.bytes = std::move(bytes);
}

void UploadBody::AppendFile(base::FilePath path, uint64_t offset, uint64_t length, int64_t modification_time) {
  UploadElement& element = elements_.emplace_back();
  element.type = UploadElement::kFile;
  element.path = std::move(path);
  element.offset = offset;
  element.length = length;
  element.modification_time = modification_time;
}

void UploadBody::AppendDataPipe(std::string id, std::shared_ptr<DataPipeGetter> getter) {
  UploadElement& element = elements_.emplace_back();
  element.type = UploadElement::kDataPipe;
  element.data_pipe_id = std::move(id);
  element.data_pipe_getter = std::move(getter);
}

void UploadBody::AppendStream(std::unique_ptr<UploadStreamSource> source) {
  UploadElement& element = elements_.emplace_back();
  element.type = UploadElement::kStream;
  element.stream = std::move(source);
}

base::RefPtr<HttpResponseHeaders> HttpResponseHeaders::FromRawText(std::string_view raw) {
  base::RefPtr<HttpResponseHeaders> headers;
  while (!raw.empty()) {
    size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!headers) {
      if (line.substr(0, 5) != "HTTP/") return nullptr;
      headers = base::MakeRefCounted<HttpResponseHeaders>(std::string(line));
      continue;
    }
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !headers->lines_.empty()) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      headers->lines_.back().second += " ";
      headers->lines_.back().second += line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->AddHeader(std::string(name), std::string(value));
  }
  return headers;
}

std::string HttpResponseHeaders::ToRawText() const {
  std::string raw = status_line_ + "\r\n";
  for (const auto& [name, value] : lines_) raw += name + ": " + value + "\r\n";
  raw += "\r\n";
  return raw;
}

}  // namespace engine
