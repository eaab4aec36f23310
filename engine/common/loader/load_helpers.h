// Small pieces of the frames' loading: whether response headers forbid answering from a cached
// copy, the Accept header by request destination, the recording of load errors, two value maps.
#ifndef BRONTILE_ENGINE_COMMON_LOADER_LOAD_HELPERS_H_
#define BRONTILE_ENGINE_COMMON_LOADER_LOAD_HELPERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {

// Request destinations the helpers tell apart (the network layer's numbering).
inline constexpr int32_t kDestinationDocument = 3;
inline constexpr int32_t kDestinationFrame = 6;
inline constexpr int32_t kDestinationIframe = 7;
inline constexpr int32_t kDestinationImage = 8;
inline constexpr int32_t kDestinationStyle = 16;
inline constexpr int32_t kDestinationWebBundle = 19;
inline constexpr int32_t kDestinationXslt = 21;

inline constexpr char kImageAcceptValue[] = "image/avif,image/webp,image/png,image/svg+xml,image/*,*/*;q=0.25";
inline constexpr char kStyleAcceptValue[] = "text/css,*/*;q=0.1";
inline constexpr char kWebBundleAcceptValue[] = "application/webbundle;v=b2";
inline constexpr char kDefaultAcceptValue[] = "*/*";

// Sparse histograms of -error code.
inline constexpr char kDocumentLoadErrorHistogram[] = "Loading.LoadErrors.Document";
inline constexpr char kWatchedHostLoadErrorHistogram[] = "Loading.LoadErrors.DocumentOfWatchedHost";
inline constexpr char kSubresourceLoadErrorHistogram[] = "Loading.LoadErrors.Subresource";
inline constexpr char kIsolatedAppLoadErrorHistogram[] = "Loading.LoadErrors.IsolatedApp";
inline constexpr char kIsolatedAppScheme[] = "isolated-app";

// True when the headers say a stored copy may not answer: Cache-Control no-cache or no-store,
// Pragma no-cache, or Vary * (directives compared without regard to case). False without headers.
bool MustRefetchFromNetwork(const HttpResponseHeaders* headers);

// Images get kImageAcceptValue only when the request has no Accept header; styles and XSLT get
// kStyleAcceptValue and web bundles kWebBundleAcceptValue in place of any; anything else gets
// kDefaultAcceptValue when it has none.
void ApplyAcceptHeaderForDestination(HttpRequestHeaders* headers, int32_t destination);

// Records -error_code: documents in kDocumentLoadErrorHistogram (and, for an HTTP(S) origin of the
// watched host, kWatchedHostLoadErrorHistogram too), anything else in
// kSubresourceLoadErrorHistogram; an "isolated-app:" origin also in kIsolatedAppLoadErrorHistogram.
void RecordLoadErrorCode(const PageUrl& origin, int32_t destination, int32_t error_code);
// The host whose document load errors are recorded apart; empty (the default) for none.
void SetWatchedLoadErrorHost(std::string host);

// 0..7 by a fixed table (1 -> 6); anything else is reported as not reached and gives 1.
int32_t MapLoadValue(int32_t value);
// 1 -> 6, anything else unchanged.
int32_t MapOneToSix(int32_t value);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_LOADER_LOAD_HELPERS_H_
