// Capture files come from anywhere: the Y4M header rules must refuse what is not a usable format,
// and the Motion-JPEG scanner must only ever report whole pictures inside the data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "capture/capture_file_reader.h"
#include "fuzz/fuzz_assert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  capture::CaptureFormat format;
  if (capture::ParseY4mHeader(text, &format)) {
    FUZZ_ASSERT(capture::IsValidCaptureFormat(format));
    FUZZ_ASSERT(format.pixel_format == capture::kCapturePixelI420);
    FUZZ_ASSERT(capture::Y4mFrameBytes(format.width, format.height) > 0);
  }
  const std::span<const uint8_t> bytes(data, size);
  size_t from = 0, start = 0, end = 0;
  while (capture::FindJpegPicture(bytes, from, &start, &end)) {
    FUZZ_ASSERT(start >= from && start + 4 <= end && end <= size);
    FUZZ_ASSERT(data[start] == 0xFF && data[start + 1] == 0xD8 && data[end - 2] == 0xFF && data[end - 1] == 0xD9);
    int32_t width = -1, height = -1;
    if (capture::ReadJpegSize(bytes.subspan(start, end - start), &width, &height))
      FUZZ_ASSERT(width >= 0 && width <= 65535 && height >= 0 && height <= 65535);
    from = end;
  }
  return 0;
}
