// The filter of a request-hooks listener: URL patterns and resource types, read from the filter
// object ({urls: [pattern texts], types: [type names]}) a script passes before the listener. Empty
// sets restrict nothing. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_REQUEST_FILTER_H_
#define BRONTILE_RUNTIME_API_PAGE_REQUEST_FILTER_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/common/url_pattern.h"

namespace runtime {

class ScriptArguments;
class ScriptDictionary;

inline constexpr char kFilterUrlsKey[] = "urls";
inline constexpr char kFilterTypesKey[] = "types";
inline constexpr std::string_view kFilterUrlListMessage = "The filter's \"urls\" is not a list of strings.";
static_assert(kFilterUrlListMessage.size() == 45, "the URL-list error has 45 characters");
inline constexpr std::string_view kFilterBadPatternPrefix = "Invalid URL pattern ";
inline constexpr std::string_view kFilterBadPatternSeparator = ": ";
inline constexpr std::string_view kFilterBadTypePrefix = "Unknown resource type: ";

struct RequestFilter {
  std::set<engine::UrlPattern> url_patterns;
  std::set<uint8_t> resource_types;
};

// The name of a resource-type code; the fallback name for a code outside the table.
std::string_view ResourceTypeName(uint8_t code);
// The code of a name of the table (exact bytes); false for another name.
bool FindResourceType(std::string_view name, uint8_t* code);

// Reads "urls" (which must be an array of strings) and "types" (ignored unless it is one). False,
// after raising the URL-list error, when "urls" is missing or malformed.
bool ReadFilterLists(const ScriptDictionary& filter, ScriptArguments* args, std::set<std::string>* urls,
                     std::set<std::string>* types);

// Parses the patterns and looks up the types, each in byte order; false after raising the error of
// the first that fails.
bool BuildRequestFilter(const std::set<std::string>& urls, const std::set<std::string>& types,
                        ScriptArguments* args, RequestFilter* out);

bool RequestFilterMatches(const RequestFilter& filter, const engine::PageUrl& url, uint8_t resource_type);
bool RequestFilterMatches(const RequestFilter& filter, std::string_view url, uint8_t resource_type);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_REQUEST_FILTER_H_
