/*
 * Each Add function stores a scheme twice: in the matching list here and in render_common's
 * numbered registry. IsStandardUrlScheme searches only the list here, so it finds just the schemes
 * added through AddStandardUrlScheme. The accepted-origin functions keep no state of their own and
 * pass straight through to render_common.
 */
#include "engine/common/url_schemes.h"

#include <algorithm>

#include "render_common/startup/scheme_registration.h"

namespace engine {

UrlSchemeLists& GetUrlSchemeLists() {
  // Allocated once and never deleted, so the reference stays usable during static destruction at
  // exit.
  static auto* lists = new UrlSchemeLists();
  return *lists;
}

// Each list also feeds the numbered scheme registry that start-up fills with the same role.
void AddStandardUrlScheme(const char* scheme, int kind) {
  GetUrlSchemeLists().standard.emplace_back(scheme, kind);
  render_common::AddSchemeToRegistry(1, scheme, kind);
}
void AddListedUrlScheme(const char* scheme) {
  GetUrlSchemeLists().listed.emplace_back(scheme);
  render_common::AddSchemeToRegistry(3, scheme);
}
void AddCspBypassingUrlScheme(const char* scheme) {
  GetUrlSchemeLists().csp_bypassing.emplace_back(scheme);
  render_common::AddSchemeToRegistry(7, scheme);
}
void AddCorsEnabledUrlScheme(const char* scheme) {
  GetUrlSchemeLists().cors_enabled.emplace_back(scheme);
  render_common::AddSchemeToRegistry(6, scheme);
}
void AddCodeCacheUrlScheme(const char* scheme) {
  GetUrlSchemeLists().code_cache.emplace_back(scheme);
  render_common::AddSchemeToRegistry(9, scheme);
}

bool IsStandardUrlScheme(std::string_view scheme) {
  const auto& standard = GetUrlSchemeLists().standard;
  // The match is exact and case-sensitive: after "app" is added, "App" is not found.
  return std::any_of(standard.begin(), standard.end(), [&](const auto& entry) { return entry.first == scheme; });
}

void AddAcceptedOriginScheme(std::string scheme) { render_common::AppendToSecondProcessSchemeList(std::move(scheme)); }

std::vector<std::string> AcceptedOriginSchemes() { return render_common::GetSecondProcessSchemeList(); }

}  // namespace engine
