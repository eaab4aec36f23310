#include "engine/common/url_schemes.h"

#include <algorithm>

namespace engine {

UrlSchemeLists& GetUrlSchemeLists() {
  static auto* lists = new UrlSchemeLists();
  return *lists;
}

void AddStandardUrlScheme(const char* scheme, int kind) { GetUrlSchemeLists().standard.emplace_back(scheme, kind); }
void AddListedUrlScheme(const char* scheme) { GetUrlSchemeLists().listed.emplace_back(scheme); }
void AddCspBypassingUrlScheme(const char* scheme) { GetUrlSchemeLists().csp_bypassing.emplace_back(scheme); }
void AddCorsEnabledUrlScheme(const char* scheme) { GetUrlSchemeLists().cors_enabled.emplace_back(scheme); }
void AddCodeCacheUrlScheme(const char* scheme) { GetUrlSchemeLists().code_cache.emplace_back(scheme); }

bool IsStandardUrlScheme(std::string_view scheme) {
  const auto& standard = GetUrlSchemeLists().standard;
  return std::any_of(standard.begin(), standard.end(), [&](const auto& entry) { return entry.first == scheme; });
}

std::vector<std::string>& AcceptedOriginSchemeList() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

}  // namespace engine
