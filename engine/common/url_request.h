// The parts of an HTTP exchange that pages, request hooks and script loaders see: referrers and
// their policies, request and response headers, the HTTP version, redirects, request records and
// upload bodies with their four kinds of element.
#ifndef BRONTILE_ENGINE_COMMON_URL_REQUEST_H_
#define BRONTILE_ENGINE_COMMON_URL_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/origin.h"
#include "net/base/schemeful_site.h"
#include "net/tokens/token_operation_handler.h"

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/common/page_url.h"
#include "ipc/core/core.h"

namespace engine {

class DataPipeGetter;

enum ReferrerPolicy : int32_t {
  kReferrerPolicyAlways = 0,
  kReferrerPolicyDefault = 1,
  kReferrerPolicyNoReferrerWhenDowngrade = 2,
  kReferrerPolicyNever = 3,
  kReferrerPolicyOrigin = 4,
  kReferrerPolicyOriginWhenCrossOrigin = 5,
  kReferrerPolicyStrictOriginWhenCrossOrigin = 6,
  kReferrerPolicySameOrigin = 7,
  kReferrerPolicyStrictOrigin = 8,
  kReferrerPolicyLast = kReferrerPolicyStrictOrigin,
};

struct Referrer {
  PageUrl url;
  int32_t policy = kReferrerPolicyDefault;
};

// Request headers: names are unique without regard to ASCII case; setting a name again replaces
// its value in place.
class HttpRequestHeaders {
 public:
  using Header = std::pair<std::string, std::string>;

  void SetHeader(std::string_view name, std::string_view value);
  // Sets `name` only when it is not set yet (ASCII case ignored); a set value stays.
  void SetHeaderIfMissing(std::string_view name, std::string_view value);
  // Removes `name` (ASCII case ignored); nothing when it is not set.
  void RemoveHeader(std::string_view name);
  // Null when the name is not set.
  const std::string* GetHeader(std::string_view name) const;
  const std::vector<Header>& headers() const { return headers_; }
  bool empty() const { return headers_.empty(); }

 private:
  std::vector<Header> headers_;
};

// A parsed response head: the status line and the header lines in order (names as received, the
// same name possibly more than once).
class HttpResponseHeaders : public base::RefCountedThreadSafe<HttpResponseHeaders> {
 public:
  using Line = std::pair<std::string, std::string>;

  explicit HttpResponseHeaders(std::string status_line = "HTTP/1.1 200 OK") : status_line_(std::move(status_line)) {}

  // Headers made from a status code: "HTTP/1.1 <code> <standard reason phrase>".
  static base::RefPtr<HttpResponseHeaders> FromStatusCode(int32_t status_code);
  // Headers of a raw header block: a status line and "name: value" lines, each ended by CRLF or
  // LF, up to an empty line; continuation lines join the header before them. Null when the text
  // does not begin with an HTTP status line.
  static base::RefPtr<HttpResponseHeaders> FromRawText(std::string_view raw);
  // The block again: the status line and every header line ended by CRLF, then an empty line.
  std::string ToRawText() const;

  const std::string& status_line() const { return status_line_; }
  const std::vector<Line>& lines() const { return lines_; }
  void AddHeader(std::string name, std::string value) { lines_.emplace_back(std::move(name), std::move(value)); }

  // The status line's code ("HTTP/1.1 404 Not Found" -> 404); 200 for a line that has none.
  int32_t response_code() const;
  // The first value of `name` (ASCII case ignored); null when absent.
  const std::string* GetHeader(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return GetHeader(name) != nullptr; }
  // A redirect status (301, 302, 303, 307, 308) with a Location header; `location` gets its value.
  bool IsRedirect(std::string* location) const;
  // MIME type and charset of the Content-Type header; an absent header or part leaves the output
  // unchanged.
  void GetMimeTypeAndCharset(std::string* mime_type, std::string* charset) const;

 private:
  friend class base::RefCountedThreadSafe<HttpResponseHeaders>;
  ~HttpResponseHeaders() = default;

  std::string status_line_;
  std::vector<Line> lines_;
};

// An HTTP header name must be a token; a value must not contain CR, LF or NUL.
bool IsValidHeaderName(std::string_view name);
bool IsValidHeaderValue(std::string_view value);

struct HttpVersion {
  uint16_t minor = 0;
  uint16_t major = 0;
};

struct RedirectInfo {
  int32_t status_code = 0;
  std::string new_method;
  PageUrl new_url;
  // The representative URL of the site the cookies of the new request belong to.
  PageUrl new_site_for_cookies;
  std::string new_referrer;
  int32_t new_referrer_policy = kReferrerPolicyDefault;
  bool insecure_scheme_was_upgraded = false;
  bool is_signed_exchange_fallback_redirect = false;
};

// The source of a streamed upload element: it reports the body's size once and writes the body
// into a data pipe. Its callbacks and its disconnect handler run on the sequence that called it,
// and never after the source has been destroyed.
class UploadStreamSource {
 public:
  using SizeCallback = base::BoundCallback<void(int32_t status, uint64_t size)>;

  virtual ~UploadStreamSource() = default;
  // `callback` receives 0 and the total size, or a negative network result.
  virtual void GetSize(SizeCallback callback) = 0;
  // The source takes the producer end and writes the body into it.
  virtual void StartReading(ipc::core::IpcHandle producer) = 0;
  // Runs once, when the source goes away (for example when its process ends).
  virtual void SetDisconnectHandler(base::OnceClosure handler) = 0;
};

struct UploadElement {
  enum Type { kBytes, kFile, kDataPipe, kStream };
  static constexpr uint64_t kToTheEnd = ~uint64_t{0};

  Type type = kBytes;
  std::vector<uint8_t> bytes;
  base::FilePath path;
  uint64_t offset = 0;
  uint64_t length = kToTheEnd;
  // Microseconds since 1601; 0 when the file's time is not checked.
  int64_t modification_time = 0;
  // The id of the blob-like source behind a data-pipe element, and the getter that serves its
  // bytes (null when the element came without one).
  std::string data_pipe_id;
  std::shared_ptr<DataPipeGetter> data_pipe_getter;
  // A stream element's source; null once a reader has taken it.
  std::unique_ptr<UploadStreamSource> stream;
};

// The body of a request: a shared list of elements.
class UploadBody : public base::RefCountedThreadSafe<UploadBody> {
 public:
  // Bytes elements hold at most this many bytes.
  static constexpr size_t kMaxBytesElementSize = 0x7FFFFFFF;

  UploadBody() = default;

  std::vector<UploadElement>& elements() { return elements_; }
  const std::vector<UploadElement>& elements() const { return elements_; }

  void AppendBytes(std::vector<uint8_t> bytes);
  void AppendFile(base::FilePath path, uint64_t offset, uint64_t length, int64_t modification_time);
  void AppendDataPipe(std::string id, std::shared_ptr<DataPipeGetter> getter = nullptr);
  void AppendStream(std::unique_ptr<UploadStreamSource> source);

 private:
  friend class base::RefCountedThreadSafe<UploadBody>;
  ~UploadBody() = default;

  std::vector<UploadElement> elements_;
};

class UrlLoaderNetworkObserver;

// Load flags: how a load may use the HTTP cache. There is no cache yet; only a load that may be
// answered from nothing but the cache notices (it fails as a cache miss).
enum LoadFlags : int32_t {
  kLoadNormal = 0,
  kLoadValidateCache = 0x1,
  kLoadBypassCache = 0x2,
  kLoadSkipCacheValidation = 0x4,
  kLoadOnlyFromCache = 0x8,
  kLoadDisableCache = 0x10,
};

// Credentials modes of a request.
enum CredentialsMode : int32_t { kCredentialsOmit = 0, kCredentialsSameOrigin = 1, kCredentialsInclude = 2 };

// The isolation a request's network state (its caches, connections and cookies) is kept under: the
// kind of request, the origins of the top frame and of the frame, and the site for cookies.
struct IsolationInfo {
  enum RequestType : int32_t { kRequestTypeMainFrame = 0, kRequestTypeSubFrame = 1, kRequestTypeOther = 2 };
  int32_t request_type = kRequestTypeOther;
  std::optional<net::Origin> top_frame_origin;
  std::optional<net::Origin> frame_origin;
  // Nothing is the null site for cookies.
  std::optional<net::SchemefulSite> site_for_cookies;
  // Set for isolation that no other request shares.
  std::optional<std::pair<uint64_t, uint64_t>> nonce;

  static IsolationInfo Create(int32_t request_type, const net::Origin& top_frame_origin,
                              const net::Origin& frame_origin, std::optional<net::SchemefulSite> site_for_cookies);
  // The isolation after a redirect to `new_origin`: a main-frame request moves its top frame, its
  // frame and its site for cookies to the new origin; a subframe request moves its frame; any
  // other request keeps what it had.
  IsolationInfo CreateForRedirect(const net::Origin& new_origin) const;
  bool operator==(const IsolationInfo&) const = default;
};

// What only the browser itself may set on a request: whether a user gesture started it, whether
// the raw response header lines are wanted, the isolation it runs under, and the observer the
// network asks about credentials and certificate errors (called on `observer_runner`'s sequence;
// null for none).
struct TrustedRequestParams {
  bool has_user_activation = false;
  bool report_raw_headers = false;
  IsolationInfo isolation_info;
  base::WeakReference<UrlLoaderNetworkObserver> observer;
};

struct ResourceRequest {
  std::string method = "GET";
  PageUrl url;
  PageUrl referrer;
  HttpRequestHeaders headers;
  // Headers the cross-origin checks leave alone (the network sends them with the others).
  HttpRequestHeaders cors_exempt_headers;
  base::RefPtr<UploadBody> body;
  // The site whose cookies the request may carry (the URL's own origin for a top-level request).
  PageUrl site_for_cookies;
  // A top-level request (the application's own) takes the site of each URL it is redirected to;
  // any other (a page's subresource or frame) keeps the site it started with.
  bool top_level_site = false;
  // Set once a redirect took the request through a URL of another site than its site for
  // cookies: it is a cross-site request from there on, wherever it goes.
  bool redirected_cross_site = false;
  int32_t referrer_policy = kReferrerPolicyDefault;
  // The origin that asked for the request, when one did.
  std::optional<std::string> request_initiator;
  // The frame the request is for (its renderer's process id and its routing id), 0 for none.
  int32_t frame_process_id = 0;
  uint32_t frame_routing_id = 0;
  std::optional<TrustedRequestParams> trusted_params;
  // Request mode and destination as the network layer numbers them (0 is the first of each).
  int32_t mode = 0;
  int32_t destination = 0;
  int32_t credentials_mode = kCredentialsInclude;
  int32_t load_flags = kLoadNormal;
  // Loaders that serve the request count its start, redirects and response in their metrics.
  bool record_metrics = false;
  // How soon the network should serve the request: 0 (idle) to 5 (highest); 3 by default.
  int32_t priority = 3;
  // Every URL the request went to, the first one included; empty until a loader records one.
  std::vector<PageUrl> url_chain;
  // The token operation the request carries (issuance, redemption or signing). Its custom key
  // commitment and issuer count only on a request with trusted parameters (the browser's own).
  std::optional<net::TokenOperationParams> token_params;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_URL_REQUEST_H_
