#include "platform/product_info.h"

#include <unistd.h>

#include <climits>

namespace platform {
namespace {

// The executable's version record, fixed when it is built.
constexpr char kProductName[] = "Brontile";
constexpr char kProductVersion[] = "0.1.0";

}  // namespace

void GetExecutableProductName(std::string* out) { *out = kProductName; }

bool GetExecutableProductVersion(std::string* out) {
  char path[PATH_MAX];
  if (readlink("/proc/self/exe", path, sizeof(path)) <= 0) return false;
  *out = kProductVersion;
  return true;
}

bool HasPackageIdentity() {
  static const bool has_identity = false;
  return has_identity;
}

}  // namespace platform
