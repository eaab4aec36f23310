// Serialised effects from outside: the first byte chooses the flattenable type (0 to 7), the rest
// is one nested effect as a peer would send it. A colour filter that is read is run over a colour.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/pixel_conversion.h"
#include "graphics/text/flattenable_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  graphics::RegisterGraphicsFlattenables();
  const int32_t type = data[0] & 7;
  // The reader wants 4-byte aligned items: give it its own copy.
  std::vector<uint32_t> words((size - 1 + 3) / 4);
  if (size > 1) std::memcpy(words.data(), data + 1, size - 1);
  graphics::RefPtr<graphics::Flattenable> effect = graphics::DeserializeFlattenable(type, words.data(), size - 1);
  if (effect && type == graphics::kFlattenableColorFilter) {
    const float in[4] = {0.25f, 0.5f, 0.75f, 1};
    float out[4];
    graphics::FilterColorThroughEffect(*static_cast<graphics::PaintColorFilter*>(effect.get()), out, in, nullptr);
  }
  return 0;
}
