// Makes the top-level window another process shows (a dialog program that cannot name its owner
// itself) transient for one of ours and modal to it, as a dialog of our own would be: the window
// manager keeps it above its owner and gives it the keyboard the owner would take.
//
// It watches the server over a connection of its own, read by whoever holds it (a dialog's
// thread, which has no message loop: it polls `fd()` with the child's pipe and calls Dispatch()
// when it is readable). The window is the first one mapped whose `_NET_WM_PID` names the
// process; once it is owned nothing more is done. Any thread; one thread per watcher.
//
//   std::unique_ptr<XForeignWindowOwner> owner = XForeignWindowOwner::Watch(x_window);
//   (start the child)
//   if (owner) owner->SetProcess(pid);
//   (poll owner->fd(); on input: owner->Dispatch(); once owner->done(), drop it)
#ifndef BRONTILE_PLATFORM_X11_X_FOREIGN_WINDOW_OWNER_H_
#define BRONTILE_PLATFORM_X11_X_FOREIGN_WINDOW_OWNER_H_

#include <sys/types.h>
#include <xcb/xcb.h>

#include <memory>
#include <set>

#include "platform/x11/xcb_functions.h"

namespace platform::x11 {

class XForeignWindowOwner {
 public:
  // Starts watching the server DISPLAY names for windows to give `owner`; null without a display
  // (or one that cannot be reached) or without an owner. Made before the child starts, so that no
  // window of its goes unseen.
  static std::unique_ptr<XForeignWindowOwner> Watch(xcb_window_t owner);
  ~XForeignWindowOwner();
  XForeignWindowOwner(const XForeignWindowOwner&) = delete;
  XForeignWindowOwner& operator=(const XForeignWindowOwner&) = delete;

  // The process whose window is looked for (windows mapped before it is known are looked at again).
  void SetProcess(pid_t pid);
  // The connection's descriptor, to poll for input.
  int fd() const;
  // Reads what the server sent and owns the window once it is there.
  void Dispatch();
  // The window was found and owned, or the server went away: nothing more to watch.
  bool done() const { return done_; }
  // The window that was given its owner (0 until then).
  xcb_window_t owned_window() const { return owned_; }

 private:
  XForeignWindowOwner(const XcbFunctions* xcb, xcb_connection_t* connection, xcb_window_t root, xcb_window_t owner);
  void Follow(xcb_window_t window);
  void Check(xcb_window_t window);
  void Own(xcb_window_t window);
  xcb_atom_t Intern(const char* name);

  const XcbFunctions* xcb_;
  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_window_t owner_;
  pid_t pid_ = 0;
  bool done_ = false;
  xcb_window_t owned_ = 0;
  xcb_atom_t pid_atom_ = 0;
  // The top-level windows mapped since the watch began (looked at again when the process is
  // known or its `_NET_WM_PID` changes).
  std::set<xcb_window_t> mapped_;
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_FOREIGN_WINDOW_OWNER_H_
