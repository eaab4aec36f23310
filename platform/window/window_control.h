// Drives the window model from outside the process, as a person at a headless desktop would:
// when BRONTILE_WINDOW_CONTROL names a FIFO, a reader thread takes one action a line and the
// model's thread carries it out. Windows are named by their place in the state file's "windows"
// list (from 0). Actions:
//   resize <window> <edge> <dx> <dy>   drag an edge (left, right, top, bottom, top-left,
//                                      top-right, bottom-left, bottom-right) by dx, dy
//   move <window> <dx> <dy>            drag the caption
//   menu <window> <x> <y>              right-click the caption at a screen point
//   command <window> minimize|maximize|restore|close
//   thumbnail <window> <id>            click a thumbnail button
//   child <window> <child window>      a child window was created inside the window
//   pointer <x> <y>                    move the pointer
//   key <accelerator>                  press a key with modifiers ("Ctrl+O", "Alt+F", "Escape",
//                                      "Shift+Tab") on the active window
//   type <text>                        type the rest of the line (UTF-8) on the active window
//   end-session | taskbar              the session ends | the taskbar is created anew
// A line that is not an action (or names no window) is logged and skipped.
#ifndef BRONTILE_PLATFORM_WINDOW_WINDOW_CONTROL_H_
#define BRONTILE_PLATFORM_WINDOW_WINDOW_CONTROL_H_

#include <string_view>

#include "platform/window/window_model.h"

namespace platform {

// Carries out one action line; false (nothing done) for a line that is not one.
bool RunWindowControlLine(WindowModel* model, std::string_view line);

// Starts the reader of BRONTILE_WINDOW_CONTROL once per process (nothing when it is unset); the
// actions run on the calling thread's task runner.
void StartWindowControlFromEnvironment(WindowModel* model);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_WINDOW_CONTROL_H_
