// What the running executable says about itself: the product name and version it was built with
// (the version information of the executable file), and whether the process runs with a package
// identity.
#ifndef BRONTILE_PLATFORM_PRODUCT_INFO_H_
#define BRONTILE_PLATFORM_PRODUCT_INFO_H_

#include <string>

namespace platform {

// The product name built into the executable (UTF-8).
void GetExecutableProductName(std::string* out);
// The product version built into the executable; false when the executable's path cannot be had.
bool GetExecutableProductVersion(std::string* out);

// Computed once per process. Linux processes have no package identity.
bool HasPackageIdentity();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_PRODUCT_INFO_H_
