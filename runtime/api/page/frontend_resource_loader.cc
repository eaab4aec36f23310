/*
 * Carries one front-end resource request through its attempts. The constructor prepares the loader
 * and arms a timer; when that fires, the body streams into OnDataReceived, and OnComplete either
 * puts a new loader with a longer delay in this one's place or runs the answer. Stream id, request
 * and answer pass from attempt to attempt, so the front end sees a single request.
 */
#include "runtime/api/page/frontend_resource_loader.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/frontend_page.h"

namespace runtime {

// For "ab" the result is 97 * 31 + 98 = 3105. The sum needs 64 bits because 31 times a remainder
// near the modulus passes the 32-bit range. Bytes from 0x80 up count as negative and % keeps the
// sign, so a hash can be negative.
int32_t TrafficAnnotationHash(std::string_view name) {
  constexpr int64_t kModulus = 138003713;
  if (name.empty()) return 0;
  int64_t hash = static_cast<signed char>(name[0]);
  for (size_t i = 1; i < name.size(); ++i) hash = (hash * 31 + static_cast<signed char>(name[i])) % kModulus;
  return static_cast<int32_t>(hash);
}

int32_t FrontendLoadAnnotationHash() {
  static const int32_t hash = TrafficAnnotationHash(kFrontendLoadAnnotation);
  return hash;
}

// The limit is tested against the delay just used, not the next one: 9610834 still grows to
// 14416251, and a failure after that gives none. From 0 the delays run 250000, 375000, 562500 and
// so on, fractions cut off.
std::optional<int64_t> NextFrontendRetryDelay(int64_t delay, int32_t error) {
  constexpr int32_t kInsufficientResources = -12;
  if (error != kInsufficientResources || delay > kMaxFrontendRetryDelayUs) return std::nullopt;
  if (delay == 0) return kFirstFrontendRetryDelayUs;
  const double grown = static_cast<double>(delay) * kFrontendRetryGrowth;
  if (grown >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(grown);
}

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Three bytes make 24 bits, read as four 6-bit indexes: "Man" gives "TWFu". The uint8_t casts
  // keep bytes from 0x80 up from sign-extending over their neighbours.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two characters and "==" ("M" is "TQ=="), two give three and "=" ("Ma"
  // is "TWE=").
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (two ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += two ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

FrontendResourceLoader::FrontendResourceLoader(int32_t stream_id, InspectableContents* owner,
                                               engine::ResourceRequest request, int32_t annotation,
                                               base::RefPtr<engine::UrlLoaderFactory> factory, Answer answer,
                                               int64_t retry_delay_us)
    : stream_id_(stream_id),
      owner_(owner),
      request_(std::move(request)),
      annotation_(annotation),
      factory_(std::move(factory)),
      answer_(std::move(answer)),
      retry_delay_us_(retry_delay_us) {
  loader_ = engine::SimpleUrlLoader::Create(request_, kFrontendLoadAnnotation, base::SourceLocation::Current());
  // A failed response is still the front end's to see.
  loader_->SetAllowHttpErrorResults(true);
  loader_->SetOnResponseStarted(base::BindRepeating(
      [](base::WeakReference<FrontendResourceLoader> self, const engine::PageUrl& url,
         const engine::UrlResponseHead& head) {
        if (FrontendResourceLoader* loader = self.get()) loader->OnResponseStarted(url, head);
      },
      weak_factory_.GetWeakReference()));
  start_timer_.Start(base::SourceLocation::Current(), base::Microseconds(retry_delay_us_),
                     base::BindOnce(
                         [](base::WeakReference<FrontendResourceLoader> self) {
                           if (FrontendResourceLoader* loader = self.get()) loader->Start();
                         },
                         weak_factory_.GetWeakReference()));
}

FrontendResourceLoader::~FrontendResourceLoader() { weak_factory_.InvalidateWeakReferences(); }

void FrontendResourceLoader::Start() { loader_->DownloadAsStream(factory_, this); }

void FrontendResourceLoader::OnResponseStarted(const engine::PageUrl&, const engine::UrlResponseHead& head) {
  response_headers_ = head.headers;
}

void FrontendResourceLoader::OnDataReceived(std::string data, base::OnceClosure resume) {
  // Each piece is judged alone, so a character split between two pieces turns both into Base64;
  // the flag tells the front end which form it got. It must be set before data is moved away.
  const bool base64 = !base::IsValidUtf8(data);
  base::VariantValue value(base64 ? EncodeBase64(data) : std::move(data));
  owner_->CallFrontendFunction(kFrontendApiObject, "streamWrite", base::VariantValue(stream_id_), std::move(value),
                               base::VariantValue(base64));
  std::move(resume).Run();
}

void FrontendResourceLoader::OnComplete(bool success) {
  const int32_t error = success ? 0 : loader_->NetError();
  if (!success) {
    if (std::optional<int64_t> delay = NextFrontendRetryDelay(retry_delay_us_, error)) {
      LOG(WARNING) << "Developer-tools resource load of stream " << stream_id_
                   << " ran out of resources; trying again in " << *delay << " microseconds";
      // The answer moves into the new loader, so only the last attempt runs it. The removal can
      // destroy this object, hence the immediate return.
      owner_->AddFrontendLoader(std::make_unique<FrontendResourceLoader>(
          stream_id_, owner_, request_, annotation_, std::move(factory_), std::move(answer_), *delay));
      owner_->RemoveFrontendLoader(this);
      return;
    }
  }
  // The response's code; a load that failed before any response reports its own error code.
  base::VariantValue::Dict answer;
  // Once headers have arrived their code is reported, even if the body broke off later.
  int32_t status = response_headers_ ? response_headers_->response_code() : (success ? 200 : error);
  answer[kFrontendLoadStatusKey] = base::VariantValue(status);
  base::VariantValue::Dict headers;
  if (response_headers_) {
    for (const auto& [name, value] : response_headers_->lines()) headers[name] = base::VariantValue(value);
  }
  answer[kFrontendLoadHeadersKey] = base::VariantValue(std::move(headers));
  // Running the answer can destroy this loader, so the callback and the owner are held in locals
  // and the weak reference is tested before the removal.
  Answer done = std::move(answer_);
  InspectableContents* owner = owner_;
  base::WeakReference<FrontendResourceLoader> alive = weak_factory_.GetWeakReference();
  if (done) std::move(done).Run(base::VariantValue(std::move(answer)));
  if (alive.get()) owner->RemoveFrontendLoader(this);
}

}  // namespace runtime
