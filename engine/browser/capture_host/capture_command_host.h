// The browser side of the capture command host. Only the image fetch does anything here: it loads
// the image a renderer names through the session's URL loaders and answers it decoded (PNG or
// JPEG, in the native 32-bit colour type). Another process chooses the URL, so only http, https
// and data URLs are loaded; any other scheme (file:, internal pages, ...) is answered with an
// empty bitmap without a load. A failed load or an image that does not decode also answers an
// empty bitmap. Every other method keeps the generated default behaviour.
#ifndef BRONTILE_ENGINE_BROWSER_CAPTURE_HOST_CAPTURE_COMMAND_HOST_H_
#define BRONTILE_ENGINE_BROWSER_CAPTURE_HOST_CAPTURE_COMMAND_HOST_H_

#include <cstdint>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/media/bindings.h"

namespace engine {

// The largest image body a fetch reads.
inline constexpr uint64_t kMaxFetchedImageBytes = uint64_t{32} << 20;

// Whether a fetch of `url` may load it: an http, https or data URL.
bool IsFetchableImageUrl(std::string_view url);

class CaptureCommandHost : public ::ipc::bindings::CommandHostDefaults {
 public:
  // `loaders` are the session's URL loaders; runs on a sequence with a message loop.
  explicit CaptureCommandHost(base::RefPtr<UrlLoaderFactory> loaders);

  void FetchImage(capture::ImageSourceRecord source, int32_t value1, int32_t value2,
                  FetchImageCallback callback) override;

  // Loads that the gate let through (tests watch that a refused scheme never loads).
  int loads_started() const { return loads_started_; }

 private:
  base::RefPtr<UrlLoaderFactory> loaders_;
  int loads_started_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_CAPTURE_HOST_CAPTURE_COMMAND_HOST_H_
