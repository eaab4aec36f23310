// The engine's features. The framework forces four in every process (see
// runtime/browser/feature_setup.h): one switched on, three switched off, whatever the command line
// asks; the add-on device access is left to the command line. Each gates behaviour of the
// engine's own.
#ifndef BRONTILE_ENGINE_COMMON_ENGINE_FEATURES_H_
#define BRONTILE_ENGINE_COMMON_ENGINE_FEATURES_H_

#include "base/feature_list.h"

namespace engine::features {

// The resource page follows a symbolic link whose target stays inside its folder. Forced off:
// the resource page serves no link at all.
inline constexpr base::Feature kInternalPageSymlinks{"InternalPageSymlinks", base::FEATURE_ENABLED_BY_DEFAULT};
// A resource-page URL that names a folder serves that folder's "index.html". Forced on.
inline constexpr base::Feature kInternalPageFolderIndex{"InternalPageFolderIndex",
                                                        base::FEATURE_DISABLED_BY_DEFAULT};
// Opening the accessibility page turns the engine's accessibility support on. Forced off: the page
// shows the state as the application left it.
inline constexpr base::Feature kAccessibilityPageEnablesSupport{"AccessibilityPageEnablesSupport",
                                                                base::FEATURE_ENABLED_BY_DEFAULT};
// The media-stream UI provider writes a log line for every capture that starts. Forced off: the
// application shows its own indicator.
inline constexpr base::Feature kMediaCaptureLog{"MediaCaptureLog", base::FEATURE_ENABLED_BY_DEFAULT};

// Pages of the framework's add-ons may ask for human-interface devices. Off unless the command
// line turns it on.
inline constexpr base::Feature kAddOnDeviceAccess{"AddOnDeviceAccess", base::FEATURE_DISABLED_BY_DEFAULT};

}  // namespace engine::features

#endif  // BRONTILE_ENGINE_COMMON_ENGINE_FEATURES_H_
