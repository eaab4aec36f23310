// Scene files read and drawn by the canvas_scene reader: any text gives a drawing or a line's error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "examples/canvas_scene/scene.h"
#include "fuzz/fuzz_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  canvas_scene::SceneLimits limits;
  limits.max_side = 512;
  limits.max_layers = 8;
  graphics::Bitmap bitmap;
  std::string error;
  // No directory: image lines name files that are not there.
  if (canvas_scene::RenderScene(std::string(reinterpret_cast<const char*>(data), size), "/nonexistent/", limits,
                                &bitmap, &error))
    FUZZ_ASSERT(bitmap.pixels() != nullptr);
  else
    FUZZ_ASSERT(!error.empty());
  return 0;
}
