// Path2D's SVG path reader over any text: it never reads past the text, reports an error inside it
// and gives whole commands only, with finite coordinates.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/renderer/canvas_path.h"
#include "fuzz/fuzz_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t error_at = 0;
  const std::vector<double> commands = engine::canvas::ReadSvgPath(text, &error_at);
  FUZZ_ASSERT(error_at <= size);
  for (size_t i = 0; i < commands.size();) {
    const int verb = static_cast<int>(commands[i]);
    FUZZ_ASSERT(verb >= 0 && verb <= engine::canvas::kCloseVerb);
    const size_t end = i + 1 + engine::canvas::kPathVerbNumbers[verb];
    FUZZ_ASSERT(end <= commands.size());
    for (size_t k = i + 1; k < end; ++k) FUZZ_ASSERT(std::isfinite(commands[k]));
    i = end;
  }
  return 0;
}
