// A drag of files out of this process's windows over the display (the desktop's drag-and-drop
// protocol, XDND, version 5), from the pointer's place while its button is held: the drag takes the
// pointer, finds the window under it that takes drops (XdndAware, on a top-level window or below
// it), and tells it of the drag (XdndEnter with text/uri-list, then XdndPosition as the pointer
// moves, one at a time, each waiting for the target's XdndStatus); releasing the button over a
// target that accepted drops it there (XdndDrop, then the target's XdndFinished), anywhere else the
// drag ends with nothing done (XdndLeave). The URIs are offered through XdndSelection as a
// text/uri-list for the target to read; the process's own windows are targets like any other.
//
// RunXDrag returns once the drag has ended, the loop serving everything else meanwhile (the
// script runtime's turns held). Every wait is bounded: a target that does not answer a position
// within kDragStatusWaitMs, or a drop within kDragFinishWaitMs, counts as one that refused, and a
// drag ends after kDragLongestMs whatever the pointer does. UI thread only.
#ifndef BRONTILE_PLATFORM_X11_X_DRAG_SOURCE_H_
#define BRONTILE_PLATFORM_X11_X_DRAG_SOURCE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/x_drop_target.h"

namespace platform::x11 {

class XConnection;

inline constexpr int32_t kDragStatusWaitMs = 2000;
inline constexpr int32_t kDragFinishWaitMs = 5000;
inline constexpr int32_t kDragLongestMs = 120000;

// The text/uri-list of local files: one file: URI a line, each ended by CRLF, with the bytes
// outside the unreserved characters and "/" percent-escaped.
std::string UriListOfFiles(const std::vector<std::string>& paths);

// How a drag ended.
struct XDragResult {
  // False when no drag could start: no pointer button held, the pointer or the selection not
  // taken, or the display gone.
  bool started = false;
  // The target that took the drop (0: none) and what it said it did (kNone: nothing).
  xcb_window_t target = 0;
  DropAction action = DropAction::kNone;
};

// Drags `uri_list` (text/uri-list), proposing `proposed` (kCopy, kLink or kMove) to the targets.
XDragResult RunXDrag(XConnection* connection, const std::string& uri_list, DropAction proposed);

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_DRAG_SOURCE_H_
