// The files of the framework's internal pages (runtime/browser/resources/), compiled into the
// executable, by their path below that folder ("accessibility/index.html").
#ifndef BRONTILE_RUNTIME_BROWSER_PACKAGED_RESOURCES_H_
#define BRONTILE_RUNTIME_BROWSER_PACKAGED_RESOURCES_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace runtime {

struct PackagedResource {
  const char* name;
  const char* data;
  size_t size;
};

extern const PackagedResource kPackagedResources[];
extern const size_t kPackagedResourceCount;

// The file's bytes; none for a name no file has.
std::optional<std::string_view> FindPackagedResource(std::string_view name);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_PACKAGED_RESOURCES_H_
