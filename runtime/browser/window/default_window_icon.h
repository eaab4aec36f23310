// The icon the views toolkit gives a window that sets none of its own: the application's icon file
// when the application named one and it reads, else the executable's own icon (the icon file
// beside the executable, named after it), at the desktop's large-icon width. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_DEFAULT_WINDOW_ICON_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_DEFAULT_WINDOW_ICON_H_

#include "base/files/file_path.h"
#include "platform/icon/icon.h"

namespace runtime {

// The application's icon file (empty until the application names one).
base::FilePath& ApplicationIconPath();
// The executable's own icon file: "<executable>.ico" beside it; empty when the executable's path
// cannot be had.
base::FilePath GetExecutableIconPath();
// The default window icon; null when neither file reads as an icon.
platform::IconHandle LoadDefaultWindowIcon();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_DEFAULT_WINDOW_ICON_H_
