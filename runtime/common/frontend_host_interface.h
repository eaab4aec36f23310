// The developer-tools front end's way to its host: the front end's page (served by the browser
// under kFrontendPageUrlPrefix) gets the global `FrontendHost` with sendMessageToEmbedder(text);
// each text goes to the browser over this interface of the frame's channel, bound by the renderer.
#ifndef BRONTILE_RUNTIME_COMMON_FRONTEND_HOST_INTERFACE_H_
#define BRONTILE_RUNTIME_COMMON_FRONTEND_HOST_INTERFACE_H_

#include <cstdint>

namespace runtime {

// The internal-pages scheme and the front end's host.
inline constexpr char kFrontendPageHost[] = "devtools";
inline constexpr char kFrontendPageUrlPrefix[] = "brontile://devtools/";

inline constexpr char kFrontendHostInterface[] = "brontile.FrontendHost";
// Message: string (the embedder message as JSON text: {"id", "method", "params"}).
inline constexpr uint32_t kFrontendHostMessageMethod = 1;

// The global the front end's main world gets, and its one function.
inline constexpr char kFrontendHostGlobal[] = "FrontendHost";
inline constexpr char kFrontendHostSendFunction[] = "sendMessageToEmbedder";

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_FRONTEND_HOST_INTERFACE_H_
