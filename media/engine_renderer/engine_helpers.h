// Small helpers of the system media-engine renderer: hexadecimal text of a result code and the
// call of a platform function that may fault.
#ifndef BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_HELPERS_H_
#define BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_HELPERS_H_

#include <cstdint>
#include <functional>
#include <string>

namespace media {

// "0x" followed by the value in lower-case hexadecimal (its 32-bit two's complement when
// negative), as 16-bit text.
std::u16string FormatHexInt(int32_t value);

// Runs `function`. Linux has no structured exceptions to guard against; a fault is not hidden.
void CallGuarded(const std::function<void()>& function);

}  // namespace media

#endif  // BRONTILE_MEDIA_ENGINE_RENDERER_ENGINE_HELPERS_H_
