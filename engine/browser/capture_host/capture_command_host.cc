/*
 * Turns an image URL into a bitmap by one of two routes. A data URL is parsed and decoded before
 * FetchImage returns, while an http or https URL starts a load whose callback decodes the body.
 * Failures on either route reach the caller as an empty bitmap, with no reason given.
 */
#include "engine/browser/capture_host/capture_command_host.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/common/image/codecs.h"
#include "engine/common/page_url.h"
#include "net/base/data_url.h"

namespace engine {
namespace {

// PNG first, then JPEG; an empty bitmap when neither decodes.
graphics::Bitmap DecodeImage(const std::string& bytes) {
  graphics::Bitmap bitmap;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (image::DecodePng(data, bytes.size(), &bitmap)) return bitmap;
  if (image::DecodeJpeg(data, bytes.size(), &bitmap)) return bitmap;
  // A fresh bitmap, because the failed decoders were handed `bitmap` to write into.
  return graphics::Bitmap();
}

}  // namespace

bool IsFetchableImageUrl(std::string_view url) {
  const std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "data";
}

CaptureCommandHost::CaptureCommandHost(base::RefPtr<UrlLoaderFactory> loaders) : loaders_(std::move(loaders)) {}

void CaptureCommandHost::FetchImage(capture::ImageSourceRecord source, int32_t, int32_t,
                                    FetchImageCallback callback) {
  if (!IsFetchableImageUrl(source.url)) {
    std::move(callback).Run(graphics::Bitmap());
    return;
  }
  // The gate above has parsed this same string, so the result holds a value and is used unchecked.
  const std::optional<PageUrl> url = PageUrl::Parse(source.url);
  if (url->scheme() == "data") {
    std::string mime_type, charset, data;
    // The callback runs inside this call, so a caller must be ready for the answer before
    // FetchImage returns.
    std::move(callback).Run(net::ParseDataUrl(source.url, &mime_type, &charset, &data) ? DecodeImage(data)
                                                                                       : graphics::Bitmap());
    return;
  }
  ++loads_started_;
  ResourceRequest request;
  request.url = *url;
  LoadWholeBody(
      loaders_.get(), std::move(request),
      base::BindOnce(
          [](FetchImageCallback done, UrlLoadResult result, std::optional<PageUrl>) {
            // Uses only the callback bound to it and nothing of the host.
            std::move(done).Run(result.error == 0 ? DecodeImage(result.body) : graphics::Bitmap());
          },
          std::move(callback)),
      WholeBodyLimit{kMaxFetchedImageBytes, false});
}

}  // namespace engine
