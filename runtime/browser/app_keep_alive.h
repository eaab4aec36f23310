// What keeps the application running with no window open, as a window does (a tray icon, say):
// counted; when the last goes, the released callback runs (main thread only).
#ifndef BRONTILE_RUNTIME_BROWSER_APP_KEEP_ALIVE_H_
#define BRONTILE_RUNTIME_BROWSER_APP_KEEP_ALIVE_H_

namespace runtime {

void AddAppKeepAlive();
// Removing more than were added does nothing.
void RemoveAppKeepAlive();
bool HasAppKeepAlive();
// What runs when the last keep-alive is removed (null: nothing).
void SetAppKeepAlivesReleasedCallback(void (*released)());

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_APP_KEEP_ALIVE_H_
