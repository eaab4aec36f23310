// Event flags of commands beyond the toolkit's own event flags (event.h uses bits 0 to 15).
#ifndef BRONTILE_ENGINE_VIEWS_COMMAND_FLAGS_H_
#define BRONTILE_ENGINE_VIEWS_COMMAND_FLAGS_H_

#include <cstdint>

namespace views {

// A command run by its keyboard accelerator (not a menu item picked with the pointer or the keys).
inline constexpr int32_t kEventFlagFromAccelerator = 1 << 16;

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_COMMAND_FLAGS_H_
