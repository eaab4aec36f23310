#include "engine/common/storage_key.h"

namespace engine {

StorageKey MakeStorageKeyForOrigin(const std::string& origin) {
  if (origin.empty() || origin == "null") return {};
  StorageKey key;
  key.origin = origin;
  key.top_level_site = origin;
  // The port goes: it is the part after the last ':' that follows the authority's start, when
  // that part is all digits (an IPv6 literal's colons sit inside brackets).
  const size_t authority = origin.find("://");
  const size_t colon = origin.rfind(':');
  if (authority != std::string::npos && colon > authority + 2 && colon + 1 < origin.size() &&
      origin.find(']', colon) == std::string::npos &&
      origin.find_first_not_of("0123456789", colon + 1) == std::string::npos)
    key.top_level_site = origin.substr(0, colon);
  return key;
}

StorageKey MakeStorageKeyForUrl(const PageUrl& url) { return MakeStorageKeyForOrigin(url.Origin()); }

}  // namespace engine
