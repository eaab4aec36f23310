// Host patterns of rule lists: "*" stands for any run of characters (dots included), everything
// else matches itself, ignoring ASCII case.
#ifndef BRONTILE_NET_BASE_HOST_PATTERN_H_
#define BRONTILE_NET_BASE_HOST_PATTERN_H_

#include <string_view>

namespace net {

bool MatchHostPattern(std::string_view pattern, std::string_view text);

}  // namespace net

#endif  // BRONTILE_NET_BASE_HOST_PATTERN_H_
