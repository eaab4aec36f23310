// The application's entry in the desktop's task managers and docks, through the launcher-entry
// signal on the session bus they follow (com.canonical.Unity.LauncherEntry's Update, naming the
// entry by its desktop file): the progress shown over the application's icon.
#ifndef BRONTILE_PLATFORM_NOTIFICATIONS_LAUNCHER_ENTRY_H_
#define BRONTILE_PLATFORM_NOTIFICATIONS_LAUNCHER_ENTRY_H_

#include <string>

namespace platform {

// Shows `progress` (0 to 1) over the entry of `desktop_id` ("chat-demo.desktop"), or takes it away
// when `visible` is false. A state equal to the last one sent sends nothing (progress is sent in
// steps of a thousandth); without a session bus nothing is sent. UI thread only.
void UpdateLauncherEntryProgress(const std::string& desktop_id, bool visible, double progress);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_NOTIFICATIONS_LAUNCHER_ENTRY_H_
