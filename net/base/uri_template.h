// URI template expansion (RFC 6570, levels 1 to 4) for variables with string values.
#ifndef BRONTILE_NET_BASE_URI_TEMPLATE_H_
#define BRONTILE_NET_BASE_URI_TEMPLATE_H_

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace net {

// Expands `uri_template` with the string variables of `parameters` into `*target`. Variables that
// the template names but `parameters` lacks are undefined and expand to nothing. When
// `vars_found` is given, it receives every variable name the template referenced, defined or not.
// Returns false for a malformed template (an unclosed expression, an unknown or reserved operator,
// a bad variable name or prefix length); `*target` is then unspecified.
bool ExpandUriTemplate(std::string_view uri_template, const std::map<std::string, std::string>& parameters,
                       std::string* target, std::set<std::string>* vars_found = nullptr);

}  // namespace net

#endif  // BRONTILE_NET_BASE_URI_TEMPLATE_H_
