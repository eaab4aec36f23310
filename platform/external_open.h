// Opening a URL with the desktop's handler for its scheme (the user's browser, mail program, ...):
// on Linux, xdg-open with the URL as its one argument, started directly (no shell reads the URL).
#ifndef BRONTILE_PLATFORM_EXTERNAL_OPEN_H_
#define BRONTILE_PLATFORM_EXTERNAL_OPEN_H_

#include <cstdint>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"

namespace platform {

inline constexpr char kExternalOpenProgram[] = "xdg-open";

struct OpenExternalOptions {
  // Bring the handler's window to the front; the desktop decides, xdg-open has no say.
  bool activate = true;
  // The handler's working directory; empty for ours.
  base::FilePath working_directory;
  uint32_t flags = 0;
};

// Starts the handler and answers on the calling sequence once it has ended: "" when it reported
// success, otherwise what went wrong. `done` may be empty.
void OpenExternalAsync(const std::string& url, const OpenExternalOptions& options,
                       base::BoundCallback<void(std::string)> done);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_EXTERNAL_OPEN_H_
