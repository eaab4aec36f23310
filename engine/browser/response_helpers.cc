/*
 * Turns responses described by script into response heads, streams a text to a loader client as a
 * body, and judges finished text downloads. A script response is written out as raw HTTP header
 * text and parsed back, so its MIME type, charset and length are read the way parsed headers give
 * them. Body text goes through a data pipe fed by a writer that owns itself and outlives the call
 * that started it. Download results all leave through one helper that uses up the download's
 * callback, so each path through the checks must return right after calling it.
 */
#include "engine/browser/response_helpers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "base/strings/text_search.h"
#include "base/task/task_runner.h"
#include "engine/browser/http_url_loader.h"
#include "engine/common/handle_watcher.h"
#include "engine/common/interface_routing.h"
#include "ipc/core/core.h"
#include "ipc/core/data_pipe.h"
#include "net/base/net_errors.h"
#include "net/http/http_util.h"

namespace engine {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderSeparator = ": ";
constexpr std::string_view kUtf8Charset = "utf-8";
constexpr std::string_view kAsciiCharset = "us-ascii";
constexpr std::array<const char*, 4> kFixedPathTexts = {"/.well-known/", "/__debug__/", "/favicon.",
                                                            "/robots.txt"};
constexpr std::array<std::string_view, 6> kAcceptedTextMimeTypes = {
    "text/plain", "text/html", "text/css", "text/javascript", "application/json", "application/javascript"};

// CR, LF and NUL end or split a header line.
bool CanStandInHeaderLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Writes a text into a data pipe's producer as the pipe takes it, closes the producer at the end
// (or when the consumer went) and deletes itself.
class TextPipeWriter {
 public:
  // The writer belongs to no caller: it lives until Finish posts its deletion. The watch is set
  // before the first WriteMore because that call may already need to arm the watcher when the text
  // is larger than the pipe.
  static void Start(ipc::core::IpcHandle producer, std::string text) {
    auto* writer = new TextPipeWriter(producer, std::move(text));
    writer->watcher_.Watch(producer, ipc::core::kSignalWritable | ipc::core::kSignalPeerClosed,
                           HandleWatcher::kConditionSatisfied,
                           base::BindRepeating([](TextPipeWriter* writer, uint32_t) { writer->WriteMore(); }, writer));
    writer->WriteMore();
  }
  ~TextPipeWriter() {
    watcher_.Cancel();
    if (producer_) ipc::core::Close(producer_);
  }

 private:
  TextPipeWriter(ipc::core::IpcHandle producer, std::string text)
      : producer_(producer),
        text_(std::move(text)),
        watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual,
                 base::GetCurrentSequencedTaskRunner()) {}
  // Writes until the pipe is full, the text ends or a write fails. It is entered from Start and
  // again from the watcher, and `done_` turns a notification that comes after Finish into a no-op,
  // since the producer is closed by then.
  void WriteMore() {
    if (done_) return;
    const ipc::core::DataPipeCallOptions options{sizeof(ipc::core::DataPipeCallOptions), 0};
    while (written_ < text_.size()) {
      // The pipe counts in 32 bits, so a longer text goes in several rounds. After the call
      // `count` holds what the pipe took, which may be less than was offered; `written_` moves on
      // by that much.
      uint32_t count = static_cast<uint32_t>(std::min<size_t>(text_.size() - written_, UINT32_MAX));
      const uint32_t result = ipc::core::WriteData(producer_, text_.data() + written_, &count, &options);
      // A full pipe is no failure: the manual watcher has to be armed anew for each wait, or no
      // further call would come and the body would stall.
      if (result == ipc::core::kShouldWait) {
        watcher_.ArmOrNotify();
        return;
      }
      // Any other result, such as a closed consumer, drops the rest of the text and ends the
      // writer like a normal end.
      if (result != ipc::core::kOk) break;
      written_ += count;
    }
    Finish();
  }

  // Ends the writing once. The producer handle is swapped for 0 as it is closed, so the destructor
  // does not close it a second time.
  void Finish() {
    done_ = true;
    watcher_.Cancel();
    // The consumer sees the end of the body as the producer's closing.
    ipc::core::Close(std::exchange(producer_, 0));
    // Deletion is posted rather than done here, because this may run inside the watcher's own
    // callback or within Start, both of which still use the object.
    base::GetCurrentSequencedTaskRunner()->DeleteSoon(base::SourceLocation::Current(),
                                                      std::unique_ptr<TextPipeWriter>(this));
  }

  ipc::core::IpcHandle producer_;
  const std::string text_;
  size_t written_ = 0;
  bool done_ = false;
  HandleWatcher watcher_;
};

// Moving the callback out leaves the download without one, so a second call for the same download
// stops at the CHECK.
void RunTextDownloadCallback(TextDownload* download, std::optional<std::string> body, std::string error) {
  CHECK(download->callback);
  std::move(download->callback).Run(std::move(body), std::move(error));
}

}  // namespace

bool FillResponseHeadFromScriptResponse(const ScriptResponse& response, UrlResponseHead* head) {
  // Each test that can fail, the parse below included, comes before the first write to `head`;
  // keep that order so a false return leaves it as it was.
  if (!CanStandInHeaderLine(response.status_text)) return false;
  for (const auto& [name, value] : response.headers) {
    if (name.empty() || !CanStandInHeaderLine(name) || !CanStandInHeaderLine(value)) return false;
  }

  // Status 404 with an empty text gives "HTTP/1.1 404" and CRLF, with no trailing space.
  std::string raw = "HTTP/1.1 " + std::to_string(response.status_code);
  if (!response.status_text.empty()) raw += " " + response.status_text;
  raw += kLineEnd;
  for (const auto& [name, value] : response.headers) {
    raw += name;
    raw += kHeaderSeparator;
    raw += value;
    raw += kLineEnd;
  }
  raw += kLineEnd;
  base::RefPtr<HttpResponseHeaders> headers = HttpResponseHeaders::FromRawText(raw);
  if (!headers) return false;

  head->encoded_data_length = response.encoded_data_length;
  head->response_time = response.response_time;
  // Only the MIME type is taken from here; the charset parsed along with it is dropped. An empty
  // MIME type falls through to the one from the headers below.
  if (response.content_type) {
    std::string mime_type, charset;
    net::ParseContentType(*response.content_type, &mime_type, &charset);
    head->mime_type = mime_type;
  }
  head->headers = std::move(headers);

  std::string mime_type, charset;
  head->headers->GetMimeTypeAndCharset(&mime_type, &charset);
  if (head->mime_type.empty()) head->mime_type = mime_type;
  if (head->charset.empty()) head->charset = charset;
  if (head->content_length == -1) {
    if (const std::string* length = head->headers->GetHeader("Content-Length")) {
      int64_t value = 0;
      // The whole value must be a number: "120" gives 120, while "12a", "+5", "-1" or a value too
      // large for 64 bits leaves the length at -1, unknown.
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size() && value >= 0) head->content_length = value;
    }
  }
  return true;
}

std::optional<RedirectInfo> MakeRedirectInfo(const ResourceRequest& request, const UrlResponseHead& head) {
  std::string location;
  if (!head.headers || !head.headers->IsRedirect(&location)) return std::nullopt;
  std::optional<PageUrl> target = request.url.Resolve(location);
  if (!target) return std::nullopt;
  return ComputeRedirectInfo(request, head.headers->response_code(), *target);
}

int32_t SendTextAsResponseBody(UrlLoaderClientRemote* client, const UrlResponseHead& head, uint64_t size_hint,
                               std::string body) {
  const ipc::core::DataPipeOptions options{sizeof(ipc::core::DataPipeOptions), 0, 1, LimitWithFloor1024(size_hint)};
  ipc::core::IpcHandle producer = 0, consumer = 0;
  if (ipc::core::CreateDataPipe(&options, &producer, &consumer) != ipc::core::kOk) {
    if (producer) ipc::core::Close(producer);
    if (consumer) ipc::core::Close(consumer);
    return net::kErrFailed;
  }
  // The writer starts before the head is sent, so a short body may be wholly in the pipe with its
  // producer closed by then. A longer one goes on from the watcher after this function has
  // returned.
  TextPipeWriter::Start(producer, std::move(body));
  client->SendResponse(head, consumer);
  return net::kOk;
}

bool IsAcceptedTextDownloadMimeType(std::string_view mime_type) {
  for (std::string_view accepted : kAcceptedTextMimeTypes)
    if (EqualsIgnoringAsciiCase(mime_type, accepted)) return true;
  return false;
}

bool IsAsciiText(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Decodes each sequence to its code point and checks the value as well as the byte pattern. E2 82
// AC has length 3 and starts as 0x2, becomes 0x82, then 0x20AC, and passes. Empty text is valid.
bool IsValidUtf8Text(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below from
    // reading past it.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code point each length may encode, indexed by length. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong; ED A0 80 decodes to the surrogate 0xD800 and is refused
    // too.
    static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A given body, even an empty one, is judged by type and charset alone; the status and `net_error`
// are looked at only without one. Without a head the type is empty, which is not accepted.
void FinishTextDownload(TextDownload download, std::optional<std::string> body) {
  const std::string url = download.url.spec();
  const UrlResponseHead* head = download.head ? &*download.head : nullptr;
  if (body) {
    const std::string mime_type = head ? head->mime_type : std::string();
    if (!IsAcceptedTextDownloadMimeType(mime_type))
      return RunTextDownloadCallback(&download, std::nullopt,
                                     url + ": the response's type " + mime_type + " is not a text type");
    const std::string charset = head ? head->charset : std::string();
    bool valid = false;
    if (charset.empty() || EqualsIgnoringAsciiCase(charset, kUtf8Charset))
      valid = IsValidUtf8Text(*body);
    else if (EqualsIgnoringAsciiCase(charset, kAsciiCharset))
      valid = IsAsciiText(*body);
    if (!valid)
      return RunTextDownloadCallback(&download, std::nullopt,
                                     url + ": the response is not valid text in its charset " + charset);
    return RunTextDownloadCallback(&download, std::move(body), std::string());
  }
  if (head && head->headers) {
    const int32_t code = head->headers->response_code();
    if (code < 200 || code > 299) {
      std::string text = head->headers->status_line();
      // The status line's reason phrase, after "HTTP/x.y NNN ".
      const size_t code_at = text.find(' ');
      // In "HTTP/1.1 404 Not Found" the first space is at 8 and the second at 12, so the reason
      // starts at 13. A line without a second space has no reason.
      const size_t text_at = code_at == std::string::npos ? std::string::npos : text.find(' ', code_at + 1);
      const std::string reason = text_at == std::string::npos ? std::string() : text.substr(text_at + 1);
      return RunTextDownloadCallback(&download, std::nullopt,
                                     url + ": the server answered " + std::to_string(code) +
                                         (reason.empty() ? std::string() : " " + reason));
    }
  }
  // Reached without a head or its headers, and also for a 200-299 status whose body did not
  // arrive.
  RunTextDownloadCallback(&download, std::nullopt,
                          url + ": the download failed: " + net::ErrorToString(download.net_error));
}

// The texts match anywhere in the path, not just at its start: "/a/favicon.png" counts.
bool PathContainsFixedText(const PageUrl& url) {
  const std::string& path = url.path();
  for (const char* text : kFixedPathTexts)
    if (base::StringContainsText(path, text)) return true;
  return false;
}

}  // namespace engine
