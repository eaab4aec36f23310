// Privileged URL schemes: before the application is ready, the main script may give its own
// schemes engine privileges (standard, listed, CSP bypass, accepted origins, fetch, CORS,
// streaming, code cache). The browser registers them in its own process and writes them as the
// scheme-list switches, which renderer and utility children read when they start. Functions of
// the protocol module; browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_PRIVILEGED_SCHEMES_H_
#define BRONTILE_RUNTIME_API_PAGE_PRIVILEGED_SCHEMES_H_

#include <v8.h>

#include <string>
#include <string_view>
#include <vector>

namespace runtime {

inline constexpr std::string_view kSchemesAfterReadyMessage =
    "registerPrivilegedSchemes must be called before the application is ready.";
inline constexpr std::string_view kSchemesShapeMessage = "Expected an array of objects naming schemes.";
inline constexpr std::string_view kCodeCacheWithoutStandardMessage =
    "The codeCache privilege needs the standard privilege: give both to a scheme, or neither";
static_assert(kSchemesAfterReadyMessage.size() == 73 && kSchemesShapeMessage.size() == 44 &&
              kCodeCacheWithoutStandardMessage.size() == 87);

struct PrivilegedSchemeEntry {
  std::string scheme;
  bool standard = false;
  bool listed = false;
  bool bypass_csp = false;
  bool accepted_origin = false;
  bool support_fetch_api = false;
  bool cors_enabled = false;
  bool stream = false;
  bool code_cache = false;
};

// Whether `name` is a scheme: a letter, then letters, digits, "+", "-" or ".". (A name holding the
// switches' list separator would split into several schemes in the children.)
bool IsValidSchemeName(std::string_view name);

// Registers the entries in this process and writes the switches; answers the error message, empty
// when all went well (nothing is registered otherwise).
std::string_view RegisterPrivilegedSchemeEntries(std::vector<PrivilegedSchemeEntry> entries);

// The process-wide lists, in registration order.
const std::vector<std::string>& GetPrivilegedStandardSchemes();
const std::vector<std::string>& GetPrivilegedStreamSchemes();
const std::vector<std::string>& GetPrivilegedCodeCacheSchemes();

// The module functions `registerPrivilegedSchemes(schemes)` and `listStandardSchemes()`.
void RegisterPrivilegedSchemesFunction(const v8::FunctionCallbackInfo<v8::Value>& info);
void ListStandardSchemesFunction(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PRIVILEGED_SCHEMES_H_
