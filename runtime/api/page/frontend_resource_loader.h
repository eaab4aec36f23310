// One resource load of the developer-tools front end: the address is downloaded through a loader
// factory chosen by its scheme, each piece goes to the front end's stream of the request
// (streamWrite: UTF-8 text as it is, anything else Base64), a load that ran out of resources is
// tried again after a growing delay, and the request is answered with {statusCode, headers}.
// Owned by its InspectableContents, which it leaves when it is done. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_FRONTEND_RESOURCE_LOADER_H_
#define BRONTILE_RUNTIME_API_PAGE_FRONTEND_RESOURCE_LOADER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/task/timer.h"
#include "base/values/variant_value.h"
#include "engine/browser/simple_url_loader.h"
#include "engine/common/url_request.h"

namespace runtime {

class InspectableContents;

// The answer's keys.
inline constexpr char kFrontendLoadStatusKey[] = "statusCode";
inline constexpr char kFrontendLoadHeadersKey[] = "headers";
// The traffic annotation of the loads, and its hash.
inline constexpr char kFrontendLoadAnnotation[] = "developer_tools_frontend_";
static_assert(sizeof(kFrontendLoadAnnotation) - 1 == 25);
int32_t FrontendLoadAnnotationHash();
// h = first character, then h = (h * 31 + c) mod 138003713, characters as signed bytes.
int32_t TrafficAnnotationHash(std::string_view name);

// Retries of loads that ran out of resources (-12): the first after 250 ms, each later one after
// the delay times the growth factor, while the delay is at most kMaxFrontendRetryDelayUs.
inline constexpr int64_t kFirstFrontendRetryDelayUs = 250000;
inline constexpr double kFrontendRetryGrowth = 1.5;
inline constexpr int64_t kMaxFrontendRetryDelayUs = 9999999;
// The delay of the next attempt after a load failed with `error` at `delay`; none: answer now.
std::optional<int64_t> NextFrontendRetryDelay(int64_t delay, int32_t error);

// Standard Base64 with padding.
std::string EncodeBase64(std::string_view bytes);

class FrontendResourceLoader : public engine::StreamConsumer {
 public:
  using Answer = base::BoundCallback<void(base::VariantValue answer)>;

  FrontendResourceLoader(int32_t stream_id, InspectableContents* owner, engine::ResourceRequest request,
                         int32_t annotation, base::RefPtr<engine::UrlLoaderFactory> factory, Answer answer,
                         int64_t retry_delay_us);
  FrontendResourceLoader(const FrontendResourceLoader&) = delete;
  FrontendResourceLoader& operator=(const FrontendResourceLoader&) = delete;
  ~FrontendResourceLoader() override;

  int32_t stream_id() const { return stream_id_; }
  int64_t retry_delay_us() const { return retry_delay_us_; }
  // Tests: starts the download now instead of after the delay.
  void StartNowForTesting() { start_timer_.FireNow(); }

  // engine::StreamConsumer:
  void OnDataReceived(std::string data, base::OnceClosure resume) override;
  void OnComplete(bool success) override;

 private:
  void OnResponseStarted(const engine::PageUrl& url, const engine::UrlResponseHead& head);
  void Start();

  const int32_t stream_id_;
  InspectableContents* const owner_;
  engine::ResourceRequest request_;
  const int32_t annotation_;
  std::unique_ptr<engine::SimpleUrlLoader> loader_;
  base::RefPtr<engine::UrlLoaderFactory> factory_;
  Answer answer_;
  base::RefPtr<engine::HttpResponseHeaders> response_headers_;
  base::OneShotTimer start_timer_;
  const int64_t retry_delay_us_;
  base::WeakReferenceFactory<FrontendResourceLoader> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_FRONTEND_RESOURCE_LOADER_H_
