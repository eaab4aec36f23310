// How the engine captures the desktop: whether a screen capturer may use display duplication
// (capturing a display device directly, which names each screen's display). Off with the
// --disable-display-duplication switch.
#ifndef BRONTILE_ENGINE_BROWSER_MEDIA_DESKTOP_CAPTURE_OPTIONS_H_
#define BRONTILE_ENGINE_BROWSER_MEDIA_DESKTOP_CAPTURE_OPTIONS_H_

#include "base/command_line.h"

namespace engine {

inline constexpr char kDisableDisplayDuplicationSwitch[] = "disable-display-duplication";

struct DesktopCaptureOptions {
  bool allow_display_duplication = true;

  static DesktopCaptureOptions CreateDefault() {
    DesktopCaptureOptions options;
    const base::CommandLine* command_line =
        base::CommandLine::InitializedForCurrentProcess() ? base::CommandLine::ForCurrentProcess() : nullptr;
    options.allow_display_duplication = !command_line || !command_line->HasSwitch(kDisableDisplayDuplicationSwitch);
    return options;
  }
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_MEDIA_DESKTOP_CAPTURE_OPTIONS_H_
