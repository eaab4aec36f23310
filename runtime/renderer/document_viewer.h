// The internal viewer's renderer: a PDF document's pages as PNG images, drawn by libpoppler (in the
// document module, loaded with the first document: document_module.h) at a given resolution (72
// pixels per inch: one pixel per point). The bytes are outside input: a document that does not
// read, is locked, or has no pages answers an error and no pages; pages past kMaxViewerPages are
// left out, and a page larger than kMaxViewerPageSide pixels a side is drawn smaller so that it
// fits. Any thread.
#ifndef BRONTILE_RUNTIME_RENDERER_DOCUMENT_VIEWER_H_
#define BRONTILE_RUNTIME_RENDERER_DOCUMENT_VIEWER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

inline constexpr size_t kMaxViewerPages = 1000;
inline constexpr int32_t kMaxViewerPageSide = 4096;
inline constexpr double kViewerPixelsPerInch = 72.0;

struct RenderedPage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> png;
};

struct RenderedDocument {
  // Empty when the document was read.
  std::string error;
  std::string title;
  // Pages the document has (those rendered may be fewer).
  size_t page_count = 0;
  std::vector<RenderedPage> pages;
};

inline constexpr char kViewerNotADocument[] = "The document could not be read.";
inline constexpr char kViewerLocked[] = "The document is protected by a password.";
inline constexpr char kViewerNoPages[] = "The document has no pages.";
// The document module (document_module.h) cannot be loaded.
inline constexpr char kViewerUnavailable[] = "Documents cannot be shown: the document viewer is not installed.";

// Pages are drawn at most `max_page_side` pixels a side (never more than kMaxViewerPageSide).
RenderedDocument RenderDocumentPages(std::string_view bytes, double pixels_per_inch = kViewerPixelsPerInch,
                                     size_t max_pages = kMaxViewerPages, int32_t max_page_side = kMaxViewerPageSide);

// "data:image/png;base64,..." of the page's image.
std::string PageImageDataUrl(const RenderedPage& page);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_DOCUMENT_VIEWER_H_
