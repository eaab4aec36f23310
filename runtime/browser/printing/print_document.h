// The page's print layer: the settings a print call is made of, the parameters of a PDF
// rendering and their checks, page ranges, and the document itself: the page's document laid out
// for the sheets (or, where it cannot be, its surface) drawn onto sheets of the paper size inside
// the margins at the scale asked for (as many sheets as it needs), with an optional header and
// footer line. `print` and `printToPdf` make the same document. The laid-out document's text is
// written as text (selectable and searchable in the PDF), over the bands' pixels of the rest.
#ifndef BRONTILE_RUNTIME_BROWSER_PRINTING_PRINT_DOCUMENT_H_
#define BRONTILE_RUNTIME_BROWSER_PRINTING_PRINT_DOCUMENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/values/variant_value.h"
#include "engine/common/page_display_list.h"
#include "graphics/core/bitmap.h"

namespace runtime::printing {

// Keys of the print settings dictionary.
inline constexpr char kPrintBackgroundSetting[] = "printBackgroundSetting";
inline constexpr char kMarginKindSetting[] = "marginKindSetting";
inline constexpr char kCustomMarginsSetting[] = "customMarginsSetting";
inline constexpr char kTopSetting[] = "topSetting";
inline constexpr char kBottomSetting[] = "bottomSetting";
inline constexpr char kLeftSetting[] = "leftSetting";
inline constexpr char kRightSetting[] = "rightSetting";
inline constexpr char kColorSetting[] = "colorSetting";
inline constexpr char kLandscapeSetting[] = "landscapeSetting";
inline constexpr char kScaleSetting[] = "scaleSetting";
inline constexpr char kPagesPerSheetSetting[] = "pagesPerSheetSetting";
inline constexpr char kCollateSetting[] = "collateSetting";
inline constexpr char kCopiesSetting[] = "copiesSetting";
inline constexpr char kHeaderFooterSetting[] = "headerFooterSetting";
inline constexpr char kHeaderSetting[] = "headerSetting";
inline constexpr char kFooterSetting[] = "footerSetting";
inline constexpr char kFixedKindSetting[] = "fixedKindSetting";
inline constexpr char kFixedFlagSettingA[] = "fixedFlagSettingA";
inline constexpr char kFixedFlagSettingB[] = "fixedFlagSettingB";
inline constexpr char kPageRangesSetting[] = "pageRangesSetting";
inline constexpr char kRangeFromSetting[] = "rangeFromSetting";
inline constexpr char kRangeToSetting[] = "rangeToSetting";
inline constexpr char kDuplexSetting[] = "duplexSetting";
inline constexpr char kMediaSizeSetting[] = "mediaSizeSetting";
inline constexpr char kDpiHorizontalSetting[] = "dpiHorizontalSetting";
inline constexpr char kDpiVerticalSetting[] = "dpiVerticalSetting";
inline constexpr char kDeviceNameSetting[] = "deviceNameSetting";

// Margin kinds: the default margins, none, the printable area's, custom (CSS pixels, 96 per inch).
enum MarginKind : int32_t { kDefaultMargins = 0, kNoMargins = 1, kPrintableAreaMargins = 2, kCustomMargins = 3 };

// Result codes of a PDF rendering.
enum PdfResult : int32_t {
  kPdfOk = 0,
  kPdfPageRangeSyntaxError = 1,
  kPdfPageRangeExceedsPageCount = 2,
  kPdfPrintingFailed = 3,
};
// A setting of its kind, else `fallback`.
int32_t ReadIntSetting(const base::VariantValue::Dict& settings, const char* key, int32_t fallback);
bool ReadBoolSetting(const base::VariantValue::Dict& settings, const char* key, bool fallback);

// "Page range syntax error", ... ; "Unknown error" for another code.
const char* PdfResultText(int32_t result);

// The frame a document is made of: its title and address, for the header and footer.
struct PrintFrameValue {
  std::string title;
  std::string url;
};

// Everything a rendering needs; lengths in inches.
struct PdfParameters {
  PrintFrameValue frame;
  bool landscape = false;
  bool display_header_footer = false;
  bool print_background = false;
  double scale = 1.0;
  double paper_width = 8.5;
  double paper_height = 11.0;
  double margin_top = 0.4;
  double margin_bottom = 0.4;
  double margin_left = 0.4;
  double margin_right = 0.4;
  // Templates of the header and footer line: text where <span class="title|url|date|pageNumber|
  // totalPages"></span> takes that value; other markup is dropped.
  std::string header_template;
  std::string footer_template;
  bool prefer_page_size = false;
  bool tagged = false;
  // 4 or 5 restrict the document to PDF 1.4 or 1.5; other values leave the writer's own.
  int32_t pdf_level = 0;
  // Pages on one sheet, in a grid: 2 (1 x 2), 4, 6 (2 x 3), 9 or 16; any other value is one.
  int32_t pages_per_sheet = 1;
};

// The parameters of the options given (absent ones keep the defaults above), or the reason they
// are refused: a scale outside [0.1, 2], a paper side or margin out of range, no room left for
// the content.
std::variant<PdfParameters, std::string> BuildPdfParameters(
    const PrintFrameValue& frame, std::optional<bool> landscape, std::optional<bool> display_header_footer,
    std::optional<bool> print_background, std::optional<double> scale, std::optional<double> paper_width,
    std::optional<double> paper_height, std::optional<double> margin_top, std::optional<double> margin_bottom,
    std::optional<double> margin_left, std::optional<double> margin_right, const std::string& header_template,
    const std::string& footer_template, std::optional<bool> prefer_page_size, std::optional<bool> tagged);

// The parameters of a print settings dictionary (paper of `mediaSizeSetting`'s width_microns and
// height_microns, Letter without; margins of the margin kind; scale in percent; header and footer
// as plain lines).
PdfParameters PdfParametersFromSettings(const base::VariantValue::Dict& settings, const PrintFrameValue& frame);

// "1-3, 5, 7-" as sorted distinct pages from 1 of a document of `page_count` pages; an empty text
// is every page. Fails with kPdfPageRangeSyntaxError or kPdfPageRangeExceedsPageCount.
std::variant<std::vector<int32_t>, PdfResult> ParsePageRanges(const std::string& text, int32_t page_count);
// The pages of `pageRangesSetting`'s {from, to} entries (from 1), the same way.
std::variant<std::vector<int32_t>, PdfResult> PagesOfRangeSettings(const base::VariantValue::Dict& settings,
                                                                  int32_t page_count);

// The number of sheets a surface of `height` CSS pixels fills.
int32_t CountDocumentPages(const PdfParameters& params, int32_t surface_width, int32_t surface_height);

// The size of a sheet's content area in CSS pixels at the parameters' scale: the width a document
// is laid out at for print, and the height of each sheet's band of it.
struct PrintableSize {
  int32_t width = 0;
  int32_t height = 0;
};
PrintableSize PrintableCssSize(const PdfParameters& params);

// A document laid out for print: `width` CSS pixels wide, each sheet the band of it from its top
// (CSS pixels, the first 0, in order) to the next sheet's, the last to `height`. `paint` gives a
// band's pixels (top, height): a native 32-bit bitmap at any density, empty for none. `text`, when
// set, holds the document's text runs with the clips around them (CSS pixels from the document's
// top), written as text over each band (the pixels then drawn without them).
struct PrintedDocument {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> page_tops;
  std::function<graphics::Bitmap(int32_t top, int32_t height)> paint;
  std::shared_ptr<const engine::PageDisplayList> text;
  int32_t page_count() const { return static_cast<int32_t>(page_tops.size()); }
};

// `list` in two: what the bands' pixels draw (all but its text runs), and its text runs with the
// clips around them. False, with nothing written, when the writer cannot draw text (no cairo).
bool SplitPrintedText(const engine::PageDisplayList& list, engine::PageDisplayList* drawn,
                      engine::PageDisplayList* text);

// The document of `pages` (from 1) of `document`, each band drawn at the content area's top left
// at the parameters' scale. Empty when the writer failed.
std::string RenderPdfDocument(const PdfParameters& params, const PrintedDocument& document,
                              const std::vector<int32_t>& pages);

// The document of `pages` (from 1) of `surface` (a native 32-bit bitmap of `surface_width` x
// `surface_height` CSS pixels, at any pixel density). Empty when the writer failed.
std::string RenderPdfDocument(const PdfParameters& params, const graphics::Bitmap& surface, int32_t surface_width,
                              int32_t surface_height, const std::vector<int32_t>& pages);

}  // namespace runtime::printing

#endif  // BRONTILE_RUNTIME_BROWSER_PRINTING_PRINT_DOCUMENT_H_
