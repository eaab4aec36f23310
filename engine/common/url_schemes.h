// The process's URL scheme lists beyond the built-in ones: standard schemes (with their kind),
// the further listed schemes, those that bypass the content security policy, the CORS-enabled
// ones and those whose scripts may keep a code cache; and the rendering engine's accepted-origin
// list (a valid URL is accepted when it is http or https, or its scheme is on the list). Main
// thread of each process; the lists keep what is added, duplicates included.
#ifndef BRONTILE_ENGINE_COMMON_URL_SCHEMES_H_
#define BRONTILE_ENGINE_COMMON_URL_SCHEMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The kind the engine gives its own standard schemes: with a host, port and user information.
inline constexpr int kSchemeWithHostPortAndUserInformation = 2;

struct UrlSchemeLists {
  std::vector<std::pair<std::string, int>> standard;
  std::vector<std::string> listed;
  std::vector<std::string> csp_bypassing;
  std::vector<std::string> cors_enabled;
  std::vector<std::string> code_cache;
};

UrlSchemeLists& GetUrlSchemeLists();
void AddStandardUrlScheme(const char* scheme, int kind);
void AddListedUrlScheme(const char* scheme);
void AddCspBypassingUrlScheme(const char* scheme);
void AddCorsEnabledUrlScheme(const char* scheme);
void AddCodeCacheUrlScheme(const char* scheme);
bool IsStandardUrlScheme(std::string_view scheme);

// The accepted-origin list is the rendering engine's second process scheme list
// (render_common/startup/scheme_registration.h): it grows at run time while other threads read it,
// so it is appended to under its lock and read as a copy.
void AddAcceptedOriginScheme(std::string scheme);
std::vector<std::string> AcceptedOriginSchemes();

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_URL_SCHEMES_H_
