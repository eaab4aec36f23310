// Small helpers around requests and child processes: the "sha256-" digest text, a watcher of one
// response header's tokens, and the launch of a child with the parent's debugging switch.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_REQUEST_HELPERS_H_
#define BRONTILE_RENDER_COMMON_HELPERS_REQUEST_HELPERS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"
#include "net/base/origin.h"
#include "net/base/url.h"
#include "net/http/http_response_head.h"

namespace render_common {

// "sha256-" then the Base64 text of the 32 bytes at `digest` (which must not be null).
std::string Sha256IntegrityText(const uint8_t* digest);

// The URL text with any "user:password@" part of its authority removed: what logs may show.
std::string UrlTextWithoutUserinfo(std::string_view url_text);

// True when the header `name` is present and one of its comma-separated pieces (every occurrence
// of the header joined, white space trimmed, empty pieces dropped) equals `token` exactly.
bool HeaderHasToken(const net::HttpResponseHead& head, std::string_view name, std::string_view token);

inline constexpr base::Feature kHeaderTokenWatchFeature{"ResponseHeaderTokens",
                                                        base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr base::Feature kHeaderTokenReportFeature{"ResponseHeaderTokenReports",
                                                         base::FEATURE_DISABLED_BY_DEFAULT};
inline constexpr std::string_view kTokenHeaderName = "Speculation-Tokens";
inline constexpr std::string_view kFirstToken = "fetch";
inline constexpr std::string_view kSecondToken = "render";
inline constexpr std::string_view kFirstTokenMetric = "RenderCommon.HeaderToken.Fetch.RequestFlag";
inline constexpr std::string_view kSecondTokenMetric = "RenderCommon.HeaderToken.Render.RequestFlag";

// What the observer tells its owner: the request's URL text, and whether the second token (not
// the first) was seen.
struct HeaderTokenRequest {
  std::string url;
  int32_t status_code = 0;
};

class HeaderTokenDelegate {
 public:
  virtual ~HeaderTokenDelegate() = default;
  virtual void OnTokenFound(const HeaderTokenRequest& request, bool second_token) = 0;
};

class HeaderTokenObserver {
 public:
  // The delegate is released on `task_runner` (by default the runner of the thread that makes the
  // observer; with none, in place).
  explicit HeaderTokenObserver(std::unique_ptr<HeaderTokenDelegate> delegate,
                               std::shared_ptr<base::TaskRunner> task_runner = base::GetCurrentTaskRunner());
  ~HeaderTokenObserver();

  void OnRequestStart(bool request_flag) { request_flag_ = request_flag; }
  // Heads of URLs that are not valid are ignored. A head listing both tokens reports the first.
  void OnResponseHead(std::string_view url_text, const net::HttpResponseHead& head);
  // Posts the delegate's release to the observer's task runner; later heads are ignored.
  void OnDetach();

 private:
  std::unique_ptr<HeaderTokenDelegate> delegate_;
  std::shared_ptr<base::TaskRunner> task_runner_;
  bool request_flag_ = false;
};

// Null unless one of the two token features is enabled.
std::unique_ptr<HeaderTokenObserver> CreateHeaderTokenObserver(std::unique_ptr<HeaderTokenDelegate> delegate);

// The child's process type switch, the parent's switch naming the type to debug, and the switch
// the child then gets.
inline constexpr std::string_view kProcessTypeSwitch = "type";
inline constexpr std::string_view kDebugChildSwitch = "debug-child";
inline constexpr std::string_view kDebugHereSwitch = "debug-here";

struct ChildLaunchOptions {
  std::string working_directory;
};
using ChildLauncher =
    std::function<int(const base::CommandLine& command_line, std::string_view process_type,
                      const ChildLaunchOptions& options)>;

// Copies the child's command line; when this process has `kDebugChildSwitch` it is copied with its
// value, and `kDebugHereSwitch` added when that value is empty or names the child's type. Returns
// the launcher's result.
int LaunchChildWithSwitches(const base::CommandLine& child, const ChildLaunchOptions& options,
                            const ChildLauncher& launcher);

// The loader's record of a request's initiator as it arrives, and the form the engine keeps.
struct LoaderSourceRecord {
  // 0: a document initiated the request; 1: a worker did. Other kinds are not known.
  int32_t kind = 0;
  net::Url url;
  std::string first_text;
  std::string second_text;
  std::vector<std::string> list;
  uint32_t trailing = 0;
};

struct LoaderRecord {
  bool from_worker = false;
  net::Origin origin;
  std::u16string first_text;
  std::u16string second_text;
  std::vector<std::string> list;
  uint32_t trailing = 0;
};

// False, `destination` untouched, for a kind other than 0 or 1. Texts go from UTF-8 to UTF-16
// (ill-formed bytes become U+FFFD); the URL becomes its origin.
bool ConvertLoaderRecord(const LoaderSourceRecord& source, LoaderRecord* destination);

// A completion kept until its result is known: the callback runs once with the result and the
// status.
struct LoaderCompletionResult {
  std::string text;
  int64_t size = 0;
  bool operator==(const LoaderCompletionResult&) const = default;
};
struct StoredCompletion {
  base::BoundCallback<void(const LoaderCompletionResult& result, int32_t status)> callback;
  LoaderCompletionResult result;
  int32_t status = 0;
};
// Takes the callback out of `holder` (it must hold one) and runs it.
void RunStoredCompletion(StoredCompletion* holder);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_REQUEST_HELPERS_H_
