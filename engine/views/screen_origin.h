// Where a widget's root view stands on the screen.
#ifndef BRONTILE_ENGINE_VIEWS_SCREEN_ORIGIN_H_
#define BRONTILE_ENGINE_VIEWS_SCREEN_ORIGIN_H_

#include "engine/views/geometry.h"

namespace views {

class Widget;

// The screen point of the root view's origin: a top-level window's client area (inside the frame
// the desktop draws, as the window model's ClientToScreen has it), a child widget's bounds within
// its parent's root view; the origin for none.
Point RootOriginInScreen(const Widget* widget);

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_SCREEN_ORIGIN_H_
