// The messages of the framework's internal pages: a main frame showing an internal page
// ("brontile://<host>/") gets the global `internalPage` with send(name, ...arguments); each call
// goes to the browser over this interface of the frame's channel, where the page's message
// handler (runtime/browser/internal_page_message_handler.h) runs what it registered under the name. The
// handler answers by calling functions of the page's script.
#ifndef BRONTILE_RUNTIME_COMMON_INTERNAL_PAGE_INTERFACE_H_
#define BRONTILE_RUNTIME_COMMON_INTERNAL_PAGE_INTERFACE_H_

#include <cstdint>

namespace runtime {

inline constexpr char kInternalPageUrlPrefix[] = "brontile://";

inline constexpr char kInternalPageMessageHostInterface[] = "brontile.PageMessageHost";
// Message: string (the message's name), string (its arguments as the JSON text of an array).
inline constexpr uint32_t kInternalPageMessageSendMethod = 1;
// Longest name and argument text taken; a longer one is not sent.
inline constexpr uint32_t kInternalPageMessageNameLimit = 256;
inline constexpr uint32_t kInternalPageMessageArgumentsLimit = 1024 * 1024;

inline constexpr char kInternalPageMessageGlobal[] = "internalPage";
inline constexpr char kInternalPageMessageSendFunction[] = "send";

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_INTERNAL_PAGE_INTERFACE_H_
