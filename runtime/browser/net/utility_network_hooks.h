// In a utility process, what the child script's URL loads and host lookups go through: the
// connections the browser handed the process at start (its URL-loader bundle, runtime/utility/),
// supplied here by the script service, which sits above the loaders that ask.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_UTILITY_NETWORK_HOOKS_H_
#define BRONTILE_RUNTIME_BROWSER_NET_UTILITY_NETWORK_HOOKS_H_

#include <optional>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"

namespace runtime {

struct UtilityNetworkHooks {
  // The bundle's factory; null when the browser handed none over.
  base::RefPtr<engine::UrlLoaderFactory> (*get_url_loader_factory)() = nullptr;
  // False when the bundle holds no resolver (the client is then left unanswered by the caller).
  bool (*resolve_host)(net::dns::LookupTarget host, std::optional<net::dns::LookupParameters> parameters,
                       engine::ResolveHostClientRemote client) = nullptr;
};

inline UtilityNetworkHooks& GetUtilityNetworkHooks() {
  static UtilityNetworkHooks hooks;
  return hooks;
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_UTILITY_NETWORK_HOOKS_H_
