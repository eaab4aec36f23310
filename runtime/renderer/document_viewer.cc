/*
 * Turns a PDF's bytes into PNG pages for the viewer. The document module draws RGB pixels,
 * RenderDocumentPages checks each page, widens it to RGBA and encodes it, and PageImageDataUrl
 * wraps a finished image as a URL. A document that fails comes back with one of the kViewer texts
 * in `error` and no pages.
 */
#include "runtime/renderer/document_viewer.h"

#include <algorithm>
#include <memory>

#include "engine/common/image/codecs.h"
#include "engine/common/image/image_value.h"
#include "runtime/renderer/document_module.h"

namespace runtime {

RenderedDocument RenderDocumentPages(std::string_view bytes, double pixels_per_inch, size_t max_pages,
                                     int32_t max_page_side) {
  RenderedDocument result;
  const int32_t max_side = std::clamp(max_page_side, 1, kMaxViewerPageSide);
  // Tested before GetDocumentModule(), so an empty document does not load the module.
  if (bytes.empty()) {
    result.error = kViewerNotADocument;
    return result;
  }
  const BrontileDocumentModuleTable* module = GetDocumentModule();
  if (!module) {
    result.error = kViewerUnavailable;
    return result;
  }
  // The module allocated the answer, so its own release frees it on each way out.
  std::unique_ptr<BrontileDocumentPages, void (*)(BrontileDocumentPages*)> drawn(
      module->draw(bytes.data(), bytes.size(), pixels_per_inch, max_pages, max_side), module->release);
  // A null answer, which the module gives when memory runs out, counts as an unreadable document.
  switch (drawn ? drawn->error : kBrontileDocumentNotADocument) {
    case kBrontileDocumentRead:
      break;
    case kBrontileDocumentLocked:
      result.error = kViewerLocked;
      return result;
    case kBrontileDocumentNoPages:
      result.error = kViewerNoPages;
      return result;
    default:
      result.error = kViewerNotADocument;
      return result;
  }
  result.page_count = drawn->page_count;
  result.title = drawn->title ? drawn->title : "";
  for (size_t index = 0; index < std::min(drawn->drawn, max_pages); ++index) {
    const BrontileDocumentPage& page = drawn->pages[index];
    RenderedPage out;
    // With both sides within max_side, at most 4096, the RGBA buffer stays at or under 4096 * 4096
    // * 4 = 67108864 bytes.
    if (page.rgb && page.width > 0 && page.height > 0 && page.width <= max_side &&
        page.height <= max_side) {
      out.width = page.width;
      out.height = page.height;
      std::vector<uint8_t> rgba(static_cast<size_t>(out.width) * out.height * 4);
      const uint8_t* source = page.rgb;
      // Three source bytes become four, opaque: 10 20 30 becomes 10 20 30 255.
      for (size_t pixel = 0; pixel < rgba.size() / 4; ++pixel, source += 3) {
        rgba[pixel * 4 + 0] = source[0];
        rgba[pixel * 4 + 1] = source[1];
        rgba[pixel * 4 + 2] = source[2];
        rgba[pixel * 4 + 3] = 0xFF;
      }
      if (!engine::image::EncodeRgbaPng(rgba.data(), out.width, out.height, static_cast<size_t>(out.width) * 4,
                                        &out.png))
        out = RenderedPage();
    }
    // A page that did not draw keeps its place, empty.
    result.pages.push_back(std::move(out));
  }
  return result;
}

std::string PageImageDataUrl(const RenderedPage& page) {
  if (page.png.empty()) return std::string();
  return engine::image::PngBytesToDataUrl(page.png);
}

}  // namespace runtime
