// Accelerator text as an application writes it for a menu item or a global shortcut. A text that
// parses names a key, keeps its modifier flags within the known ones and shows as a non-empty
// display text; one more modifier piece at its end changes nothing but that modifier's flag; a text
// that does not parse leaves the result untouched. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_RUNTIME_COMMON_ACCELERATOR_INPUT_H_
#define BRONTILE_FUZZ_RUNTIME_COMMON_ACCELERATOR_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "runtime/common/accelerator.h"

namespace fuzz {

inline void FeedAcceleratorText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const runtime::KeyboardAccelerator untouched{7, 7, u'x'};
  runtime::KeyboardAccelerator parsed = untouched;
  const bool ok = runtime::ParseAcceleratorText(text, &parsed);
  runtime::KeyboardAccelerator with_ctrl = untouched;
  const bool ok_with_ctrl = runtime::ParseAcceleratorText(text + "+Ctrl", &with_ctrl);
  FUZZ_ASSERT(ok == ok_with_ctrl);
  if (!ok) {
    FUZZ_ASSERT(parsed == untouched && with_ctrl == untouched);
    return;
  }
  FUZZ_ASSERT(parsed.key_code > 0 && parsed.key_code < 256);
  FUZZ_ASSERT((parsed.modifiers & ~runtime::kAcceleratorModifierMask) == 0);
  FUZZ_ASSERT(!parsed.shifted_character || parsed.IsShiftDown());
  FUZZ_ASSERT(!parsed.GetDisplayText().empty());
  runtime::KeyboardAccelerator expected = parsed;
  expected.modifiers |= runtime::kAcceleratorControl;
  FUZZ_ASSERT(with_ctrl == expected);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RUNTIME_COMMON_ACCELERATOR_INPUT_H_
