// The document module's drawing: libpoppler reads the bytes in place and draws each page as RGB.
// Outside input: a document that does not read, is locked or has no pages answers an error and no
// pages. Links nothing of the program's.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/renderer/document_module.h"

namespace {

// Poppler's own complaints go nowhere: a bad document is reported by the answer.
void QuietPoppler(const std::string&, void*) {}

// Memory of the answer comes from malloc and calloc because Release gives it back with free. The
// copy includes the terminating zero; null means no memory.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Zeroed memory makes an answer releasable at once: no title, no pages, `drawn` 0. Null when
// memory runs out.
BrontileDocumentPages* Answer(int32_t error) {
  auto* pages = static_cast<BrontileDocumentPages*>(std::calloc(1, sizeof(BrontileDocumentPages)));
  if (pages) pages->error = error;
  return pages;
}

void Release(BrontileDocumentPages* pages) {
  if (!pages) return;
  // A page that did not draw has a null rgb, which free accepts.
  for (size_t index = 0; index < pages->drawn; ++index) std::free(pages->pages[index].rgb);
  std::free(pages->pages);
  std::free(pages->title);
  std::free(pages);
}

void DrawPage(poppler::page_renderer& renderer, poppler::page* page, double pixels_per_inch, int32_t max_side,
              BrontileDocumentPage* out) {
  const poppler::rectf box = page->page_rect();
  // Page boxes are in points, 72 to the inch. A 612 by 792 page at 600 pixels per inch has a side
  // of 6600; with max_side 4096 the resolution falls to about 372, which brings that side back to
  // 4096. One resolution for both axes keeps the proportions.
  const double side = std::max(box.width(), box.height()) * pixels_per_inch / 72.0;
  double resolution = pixels_per_inch;
  if (side > max_side) resolution = pixels_per_inch * max_side / side;
  poppler::image image = renderer.render_page(page, resolution, resolution);
  // An early return leaves `out` zeroed, which is how a page that did not draw is told.
  if (!image.is_valid() || image.format() != poppler::image::format_rgb24 || image.width() <= 0 ||
      image.height() <= 0 || image.width() > max_side || image.height() > max_side)
    return;
  const size_t row_bytes = static_cast<size_t>(image.width()) * 3;
  auto* rgb = static_cast<uint8_t*>(std::malloc(row_bytes * image.height()));
  if (!rgb) return;
  const auto* source = reinterpret_cast<const uint8_t*>(image.const_data());
  // Rows are copied one at a time: the image's rows may be padded, while the answer's are packed
  // at width * 3 bytes.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(rgb + y * row_bytes, source + static_cast<size_t>(y) * image.bytes_per_row(), row_bytes);
  out->width = image.width();
  out->height = image.height();
  out->rgb = rgb;
}

BrontileDocumentPages* Draw(const char* bytes, size_t size, double pixels_per_inch, size_t max_pages,
                            int32_t max_side) {
  static const bool quiet = [] {
    poppler::set_debug_error_function(&QuietPoppler, nullptr);
    return true;
  }();
  (void)quiet;
  // load_from_raw_data takes an int length, hence the INT_MAX limit; the negated comparison also
  // turns away a NaN resolution.
  if (!bytes || size == 0 || size > INT_MAX || !(pixels_per_inch > 0) || max_side <= 0)
    return Answer(kBrontileDocumentNotADocument);
  // Poppler reads the bytes in place and may not change them; they outlive the document.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes, static_cast<int>(size)));
  if (!document) return Answer(kBrontileDocumentNotADocument);
  if (document->is_locked()) return Answer(kBrontileDocumentLocked);
  const int count = document->pages();
  if (count <= 0) return Answer(kBrontileDocumentNoPages);
  BrontileDocumentPages* result = Answer(kBrontileDocumentRead);
  if (!result) return nullptr;
  result->page_count = static_cast<size_t>(count);
  const poppler::byte_array title = document->get_title().to_utf8();
  // c_str() ends the title at its first zero byte, as the answer's title is a zero-terminated
  // string.
  result->title = CopyText(std::string(title.begin(), title.end()).c_str());
  const size_t drawn = std::min(result->page_count, max_pages);
  // calloc(0) may return null, so at least one entry is asked for and null can only mean no
  // memory.
  result->pages = static_cast<BrontileDocumentPage*>(std::calloc(drawn ? drawn : 1, sizeof(BrontileDocumentPage)));
  if (!result->title || !result->pages) {
    Release(result);
    return nullptr;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_rgb24);
  for (size_t index = 0; index < drawn; ++index) {
    // A page that did not draw keeps its place, empty.
    std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(index)));
    if (page) DrawPage(renderer, page.get(), pixels_per_inch, max_side, &result->pages[index]);
    // Counted for a page that did not draw too, so indices in `pages` match the document's page
    // order.
    result->drawn = index + 1;
  }
  return result;
}

const BrontileDocumentModuleTable kTable = {runtime::kDocumentModuleVersion, &Draw, &Release};

}  // namespace

// C linkage and default visibility let the loader find the function by its plain name,
// kDocumentModuleEntryName.
extern "C" __attribute__((visibility("default"))) const BrontileDocumentModuleTable* BrontileDocumentModule() {
  return &kTable;
}
