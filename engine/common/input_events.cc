/*
 * Translates the modifier bits of an input event to keyboard-layout flags through a fixed table.
 */
#include "engine/common/input_events.h"

namespace engine {

int32_t InputModifiersToLayoutFlags(int32_t modifiers) {
  struct Mapping {
    int32_t modifier;
    int32_t flag;
  };
  static constexpr Mapping kMappings[] = {
      {kShiftKey, 0x02},         {kControlKey, 0x04},      {kAltKey, 0x08},          {kMetaKey, 0x10},
      {kIsAutoRepeat, 0x20000},  {kLeftButtonDown, 0x800}, {kMiddleButtonDown, 0x1000},
      {kRightButtonDown, 0x2000}, {kCapsLockOn, 0x200},    {kNumLockOn, 0x100},      {kAltGrKey, 0x40},
      {kScrollLockOn, 0x400},    {kBackButtonDown, 0x4000}, {kForwardButtonDown, 0x8000},
  };
  int32_t flags = 0;
  // Bits without an entry are dropped and the rest add up: shift with the left button held gives
  // 0x02 | 0x800 = 0x802.
  for (const Mapping& mapping : kMappings)
    if (modifiers & mapping.modifier) flags |= mapping.flag;
  return flags;
}

}  // namespace engine
