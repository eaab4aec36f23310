#include "runtime/renderer/document_viewer.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>

#include "engine/common/image/codecs.h"
#include "engine/common/image/image_value.h"

namespace runtime {
namespace {

// Poppler's own complaints go nowhere: a bad document is reported by our answer.
void QuietPoppler(const std::string&, void*) {}

}  // namespace

RenderedDocument RenderDocumentPages(std::string_view bytes, double pixels_per_inch, size_t max_pages) {
  static const bool quiet = [] {
    poppler::set_debug_error_function(&QuietPoppler, nullptr);
    return true;
  }();
  (void)quiet;
  RenderedDocument result;
  if (bytes.empty()) {
    result.error = kViewerNotADocument;
    return result;
  }
  // Poppler reads the bytes in place and may not change them; they outlive the document.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX))));
  if (!document) {
    result.error = kViewerNotADocument;
    return result;
  }
  if (document->is_locked()) {
    result.error = kViewerLocked;
    return result;
  }
  const int count = document->pages();
  if (count <= 0) {
    result.error = kViewerNoPages;
    return result;
  }
  result.page_count = static_cast<size_t>(count);
  result.title = document->get_title().to_latin1();
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_rgb24);
  const size_t rendered = std::min(result.page_count, max_pages);
  for (size_t index = 0; index < rendered; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
    RenderedPage out;
    if (page) {
      const poppler::rectf box = page->page_rect();
      const double side = std::max(box.width(), box.height()) * pixels_per_inch / 72.0;
      double resolution = pixels_per_inch;
      if (side > kMaxViewerPageSide) resolution = pixels_per_inch * kMaxViewerPageSide / side;
      poppler::image image = renderer.render_page(page.get(), resolution, resolution);
      if (image.is_valid() && image.format() == poppler::image::format_rgb24 && image.width() > 0 &&
          image.height() > 0) {
        out.width = image.width();
        out.height = image.height();
        std::vector<uint8_t> rgba(static_cast<size_t>(out.width) * out.height * 4);
        const auto* source = reinterpret_cast<const uint8_t*>(image.const_data());
        for (int32_t y = 0; y < out.height; ++y) {
          const uint8_t* row = source + static_cast<size_t>(y) * image.bytes_per_row();
          uint8_t* target = rgba.data() + static_cast<size_t>(y) * out.width * 4;
          for (int32_t x = 0; x < out.width; ++x) {
            target[x * 4 + 0] = row[x * 3 + 0];
            target[x * 4 + 1] = row[x * 3 + 1];
            target[x * 4 + 2] = row[x * 3 + 2];
            target[x * 4 + 3] = 0xFF;
          }
        }
        if (!engine::image::EncodeRgbaPng(rgba.data(), out.width, out.height, static_cast<size_t>(out.width) * 4,
                                          &out.png)) {
          out = RenderedPage();
        }
      }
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
