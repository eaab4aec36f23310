/*
 * Fills the caller's string with a user agent whose platform part is fixed to X11 and Linux; only
 * the machine name comes from uname(), with "unknown" standing in when that call fails.
 */
#include "engine/main/user_agent.h"

#include <sys/utsname.h>

#include "absl/strings/str_format.h"

namespace engine {

void BuildUserAgentFromProduct(std::string* out, std::string_view product) {
  utsname name = {};
  std::string machine = uname(&name) == 0 ? name.machine : "unknown";
  std::string os = absl::StrFormat("X11; Linux %s", machine);
  *out = absl::StrFormat("Mozilla/5.0 (%s) AppleWebKit/537.36 (KHTML, like Gecko) %s Safari/537.36", os,
                         absl::string_view(product.data(), product.size()));
}

}  // namespace engine
