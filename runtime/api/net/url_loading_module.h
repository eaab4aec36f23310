// The URL-loading module ("urlLoading" of the framework module): loaders, the online state, the
// header validity tests and file URLs as paths.
#ifndef BRONTILE_RUNTIME_API_NET_URL_LOADING_MODULE_H_
#define BRONTILE_RUNTIME_API_NET_URL_LOADING_MODULE_H_

#include <string_view>

namespace runtime {

inline constexpr char kUrlLoadingModuleName[] = "brontile_common_url_loading";
inline constexpr std::string_view kFileUrlToPathMessage = "Failed to convert URL to file path";
static_assert(kFileUrlToPathMessage.size() == 34);

void RegisterUrlLoadingModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_NET_URL_LOADING_MODULE_H_
