// The key stored web data is kept under: an origin and the site derived from it. Keys made from
// an origin alone carry no further partitioning; the empty key stands for "no origin".
#ifndef BRONTILE_ENGINE_COMMON_STORAGE_KEY_H_
#define BRONTILE_ENGINE_COMMON_STORAGE_KEY_H_

#include <string>

#include "engine/common/page_url.h"

namespace engine {

struct StorageKey {
  // "scheme://host[:port]", as PageUrl::Origin gives it; empty for the empty key.
  std::string origin;
  // "scheme://host" without the port: the site the origin belongs to.
  std::string top_level_site;

  bool empty() const { return origin.empty(); }
  bool operator==(const StorageKey&) const = default;
};

// The key of `origin`: the origin itself and its site. An opaque origin ("null") or the empty
// text gives the empty key.
StorageKey MakeStorageKeyForOrigin(const std::string& origin);
// The key of the URL's origin.
StorageKey MakeStorageKeyForUrl(const PageUrl& url);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_STORAGE_KEY_H_
