// The internal viewer's reading of arbitrary bytes as a PDF document: an error and no pages, or
// at most the harness's pages, each empty or a PNG of at most the harness's page bound a side.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/common/image/codecs.h"
#include "runtime/renderer/document_module.h"
#include "runtime/renderer/document_viewer.h"

// Pages of at most this many pixels a side: a few bytes can announce a page of thousands of points,
// and what is checked here holds for a small page as for one the product's bound allows, which would
// spend most of an input's time encoding megapixels of blank page.
constexpr int32_t kHarnessPageSide = 256;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool linked = (runtime::UseLinkedDocumentModule(BrontileDocumentModule()), true);
  (void)linked;
  const runtime::RenderedDocument document = runtime::RenderDocumentPages(
      std::string_view(reinterpret_cast<const char*>(data), size), 18.0, 3, kHarnessPageSide);
  if (!document.error.empty() && !document.pages.empty()) __builtin_trap();
  if (document.pages.size() > 3) __builtin_trap();
  for (const runtime::RenderedPage& page : document.pages) {
    if (page.png.empty()) continue;
    if (page.width <= 0 || page.height <= 0 || page.width > kHarnessPageSide || page.height > kHarnessPageSide)
      __builtin_trap();
    if (!engine::image::HasPngSignature(page.png.data(), page.png.size())) __builtin_trap();
  }
  return 0;
}
