// Handing items to the desktop: showing a file in the file manager, opening a path with the
// application the desktop associates with it, the default beep.
#ifndef BRONTILE_PLATFORM_SHELL_DESKTOP_OPEN_H_
#define BRONTILE_PLATFORM_SHELL_DESKTOP_OPEN_H_

#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"

namespace platform {

// The failure text of OpenPathAsync.
inline constexpr char kOpenPathFailedMessage[] = "Failed to open path";
// Opening runs nothing: programs and desktop launchers are refused with this text.
inline constexpr char kOpenPathRefusedMessage[] = "Refused to open an executable or launcher";

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the session bus, through
// dbus-send) to show the item in its folder; when no file manager answers, opens the folder with
// xdg-open. On a worker; failures are only logged.
void ShowItemInFolder(const base::FilePath& path);

// Opens the path with xdg-open (a directory as a folder) on a worker and answers on the calling
// sequence: "" on success, else a failure text.
void OpenPathAsync(const base::FilePath& path, base::BoundCallback<void(std::string)> reply);

// What OpenPathAsync would refuse: "" or the failure text (blocking).
std::string CheckPathToOpen(const base::FilePath& path);

// The BEL character on the controlling terminal, when there is one.
void Beep();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_DESKTOP_OPEN_H_
