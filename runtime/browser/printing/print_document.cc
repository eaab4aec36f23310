/*
 * Turns print settings into checked sheet parameters, works out which pages are wanted, and writes
 * those pages as a PDF held in a string. PdfParameters carries inches, ContentArea turns them into
 * points, and the page content arrives in CSS pixels, so nearly every step is a conversion between
 * those units. Both RenderPdfDocument overloads go through RenderSheets, which owns the PDF
 * surface, the grid of pages, the clip and the header and footer, and calls back for a page's
 * content. One overload paints a laid-out document band by band and writes its text as text; the
 * other shifts a single bitmap up from page to page. All drawing goes through the table Cairo()
 * returns, and an empty string means that no document could be made.
 */
#include "runtime/browser/printing/print_document.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "graphics/core/color_type.h"

namespace runtime::printing {
namespace {

using base::VariantValue;

constexpr double kPointsPerInch = 72.0;
constexpr double kCssPixelsPerInch = 96.0;
constexpr double kMicronsPerInch = 25400.0;
constexpr double kMinimumScale = 0.1;
// Bounds of the scale factor. BuildPdfParameters refuses a value outside them, while
// PdfParametersFromSettings clamps to them.
constexpr double kMaximumScale = 2.0;
// A PDF page is at most 200 inches a side.
constexpr double kMaximumPaperSide = 200.0;
// The margins of the printable-area kind, in inches.
constexpr double kPrintableAreaMargin = 0.25;
// The content area must keep at least this much of each side, in inches.
constexpr double kMinimumContentSide = 1.0 / kPointsPerInch;
// In points, since a PDF surface's unit is the point. Under several pages to a sheet it shrinks
// with the page's cell.
constexpr double kHeaderFooterFontSize = 8.0;

// cairo, loaded on first use (its display libraries stay out of processes that never print).
#define BRONTILE_CAIRO_FUNCTIONS(X) X(cairo_clip) X(cairo_create) X(cairo_destroy) X(cairo_get_source) X(cairo_image_surface_create) X(cairo_image_surface_create_for_data) X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride) X(cairo_surface_flush) X(cairo_surface_mark_dirty) X(cairo_move_to) X(cairo_paint) X(cairo_pattern_set_filter) X(cairo_pdf_surface_create_for_stream) X(cairo_pdf_surface_restrict_to_version) X(cairo_pdf_surface_set_metadata) X(cairo_rectangle) X(cairo_restore) X(cairo_save) X(cairo_scale) X(cairo_select_font_face) X(cairo_set_font_size) X(cairo_set_source_rgb) X(cairo_set_source_rgba) X(cairo_set_source_surface) X(cairo_show_page) X(cairo_show_text) X(cairo_surface_destroy) X(cairo_surface_finish) X(cairo_surface_status) X(cairo_text_extents) X(cairo_translate)

// One pointer for each function in the list above, typed from cairo's own header. A new cairo call
// needs its name in that list, or the member does not exist.
struct CairoApi {
#define BRONTILE_DECLARE_CAIRO(name) decltype(&::name) name = nullptr;
  BRONTILE_CAIRO_FUNCTIONS(BRONTILE_DECLARE_CAIRO)
#undef BRONTILE_DECLARE_CAIRO
};

// Null when libcairo.so.2 (or one of its functions) is missing.
const CairoApi* Cairo() {
  // Initialised once, on the first call from whichever thread comes first. A failure is remembered
  // too: later calls return null without trying the library again.
  static const CairoApi* api = [] {
    void* library = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return static_cast<CairoApi*>(nullptr);
    auto* loaded = new CairoApi();
    bool complete = true;
// Looks one function up by its name and clears `complete` when it is missing, so a partly filled
// table is never handed out.
#define BRONTILE_LOAD_CAIRO(name) \
  loaded->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  complete = complete && loaded->name;
    BRONTILE_CAIRO_FUNCTIONS(BRONTILE_LOAD_CAIRO)
#undef BRONTILE_LOAD_CAIRO
    if (complete) return loaded;
    delete loaded;
    return static_cast<CairoApi*>(nullptr);
  }();
  return api;
}

// A missing key and a value of another type both read as the empty string.
std::string StringSetting(const VariantValue::Dict& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->second.is_string() ? it->second.GetString() : std::string();
}

// The sheet's size in points, sides swapped for landscape.
std::pair<double, double> SheetPoints(const PdfParameters& params) {
  // A sheet of 8.5 x 11 inches is 612 x 792 points, or 792 x 612 in landscape.
  double width = params.paper_width * kPointsPerInch, height = params.paper_height * kPointsPerInch;
  if (params.landscape) std::swap(width, height);
  return {width, height};
}

// The content area in points: {left, top, width, height}.
struct ContentBox {
  double left, top, width, height;
};
// The margins belong to the sheet as turned: `margin_left` is the left edge of a landscape sheet
// too. On a sheet 612 points wide, margins of one inch leave 612 - 72 - 72 = 468. Margins larger
// than the sheet give a negative size, so callers test the box or replace the margins.
ContentBox ContentArea(const PdfParameters& params) {
  const auto [width, height] = SheetPoints(params);
  const double left = params.margin_left * kPointsPerInch, top = params.margin_top * kPointsPerInch;
  return {left, top, width - left - params.margin_right * kPointsPerInch,
          height - top - params.margin_bottom * kPointsPerInch};
}

// A template's text: the values of the known span classes, other markup dropped, entities of
// the five basic kinds read.
std::string ExpandTemplate(const std::string& text, const PdfParameters& params, int32_t page, int32_t pages) {
  // A single pass from left to right. Inserted values are not scanned again, so a title holding
  // "<b>" appears as it is.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      const size_t end = text.find('>', i);
      // A "<" that is never closed drops the rest of the template.
      if (end == std::string::npos) break;
      const std::string tag = text.substr(i, end - i + 1);
      const size_t class_at = tag.find("class=");
      // With position 0, rfind is a test for a prefix, so closing tags and other elements add
      // nothing. Text between the tags is still copied.
      if (tag.rfind("<span", 0) == 0 && class_at != std::string::npos) {
        // 6 is the length of "class=". From <span class="pageNumber"> this leaves the quoted name
        // and the bracket, and the erase below reduces that to pageNumber.
        std::string name = tag.substr(class_at + 6);
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == '\'' || c == '>' || c == '/'; }),
                   name.end());
        // Only the first class name counts: "date small" is read as date.
        if (const size_t space = name.find(' '); space != std::string::npos) name.resize(space);
        if (name == "title") out += params.frame.title;
        else if (name == "url") out += params.frame.url;
        else if (name == "pageNumber") out += std::to_string(page);
        else if (name == "totalPages") out += std::to_string(pages);
        else if (name == "date") {
          char buffer[32];
          const std::time_t now = std::time(nullptr);
          std::tm local{};
          localtime_r(&now, &local);
          std::strftime(buffer, sizeof(buffer), "%Y-%m-%d", &local);
          out += buffer;
        }
      }
      i = end + 1;
      continue;
    }
    // Each entity is read once and its result is not read again: "&amp;lt;" becomes "&lt;", not
    // "<". The escaping in PdfParametersFromSettings relies on this.
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
        out += character;
        i += std::char_traits<char>::length(entity);
        replaced = true;
        break;
      }
    }
    // Any other byte is copied, including an "&" that starts none of the five entities.
    if (!replaced) out += text[i++];
  }
  return out;
}

// Draws `line` centred in the band between `top` and `top + height` of the sheet.
void DrawLine(cairo_t* cr, const std::string& line, double sheet_width, double top, double height) {
  // A margin of zero leaves no band to write in, so the line is left out.
  if (line.empty() || height <= 0) return;
  const CairoApi* cairo = Cairo();
  // The font and colour set here end with the restore, so they do not reach what is drawn next.
  cairo->cairo_save(cr);
  cairo->cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo->cairo_set_font_size(cr, kHeaderFooterFontSize);
  cairo_text_extents_t extents;
  cairo->cairo_text_extents(cr, line.c_str(), &extents);
  cairo->cairo_set_source_rgb(cr, 0, 0, 0);
  // Centres the ink rather than the pen: the bearings are the offsets from the pen to the ink's
  // top left corner. In a band of 28 points from 0, ink 6 high with a y bearing of -6 gets its
  // baseline at 11 + 6 = 17. A line wider than the sheet starts at the left edge.
  cairo->cairo_move_to(cr, std::max(0.0, (sheet_width - extents.width) / 2 - extents.x_bearing),
                top + (height - extents.height) / 2 - extents.y_bearing);
  cairo->cairo_show_text(cr, line.c_str());
  cairo->cairo_restore(cr);
}

// The grid of pages on a sheet: {columns, rows} for 2, 4, 6, 9 and 16 pages; one otherwise.
std::pair<int32_t, int32_t> SheetGrid(int32_t pages_per_sheet) {
  // Zero, negative and unlisted counts also give one cell, so RenderSheets can divide by the
  // number of cells.
  switch (pages_per_sheet) {
    case 2: return {1, 2};
    case 4: return {2, 2};
    case 6: return {2, 3};
    case 9: return {3, 3};
    case 16: return {4, 4};
    default: return {1, 1};
  }
}

// cairo hands over the PDF in pieces as it writes. `closure` is the string that collects them, and
// it must outlive the surface.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Adds `from`..`to` (from 1, inclusive) to `pages`.
bool AddRange(int64_t from, int64_t to, int32_t page_count, std::set<int32_t>* pages, PdfResult* failure) {
  // Order matters: a reversed range is a syntax error even when it also lies beyond the last page.
  // `pages` is left as it was on either failure.
  if (from < 1 || to < from) {
    *failure = kPdfPageRangeSyntaxError;
    return false;
  }
  // A range that runs past the end is refused whole, not cut: "2-9" of a document of 3 pages adds
  // nothing.
  if (to > page_count) {
    *failure = kPdfPageRangeExceedsPageCount;
    return false;
  }
  // The set sorts the pages and drops repeats, so overlapping ranges print a page once. `to` is at
  // most `page_count` here, so the narrowing loses nothing.
  for (int64_t page = from; page <= to; ++page) pages->insert(static_cast<int32_t>(page));
  return true;
}

std::vector<int32_t> AllPages(int32_t page_count) {
  std::vector<int32_t> pages;
  for (int32_t page = 1; page <= page_count; ++page) pages.push_back(page);
  return pages;
}

}  // namespace

// The fallback also stands in for a value of another type, so a badly typed setting acts like an
// absent one.
int32_t ReadIntSetting(const VariantValue::Dict& settings, const char* key, int32_t fallback) {
  auto it = settings.find(key);
  return it != settings.end() && it->second.is_int() ? it->second.GetInt() : fallback;
}

bool ReadBoolSetting(const VariantValue::Dict& settings, const char* key, bool fallback) {
  auto it = settings.find(key);
  return it != settings.end() && it->second.is_bool() ? it->second.GetBool() : fallback;
}

// Takes a plain integer so that a code outside the enumeration still gets a text.
const char* PdfResultText(int32_t result) {
  switch (result) {
    case kPdfOk: return "OK";
    case kPdfPageRangeSyntaxError: return "Page range syntax error";
    case kPdfPageRangeExceedsPageCount: return "Page range exceeds page count";
    case kPdfPrintingFailed: return "Printing failed";
    default: return "Unknown error";
  }
}

// Gives the parameters, or the text of the first rule broken, checked in the order scale, paper,
// margins, content area. An argument left unset keeps the default of PdfParameters.
std::variant<PdfParameters, std::string> BuildPdfParameters(
    const PrintFrameValue& frame, std::optional<bool> landscape, std::optional<bool> display_header_footer,
    std::optional<bool> print_background, std::optional<double> scale, std::optional<double> paper_width,
    std::optional<double> paper_height, std::optional<double> margin_top, std::optional<double> margin_bottom,
    std::optional<double> margin_left, std::optional<double> margin_right, const std::string& header_template,
    const std::string& footer_template, std::optional<bool> prefer_page_size, std::optional<bool> tagged) {
  PdfParameters params;
  params.frame = frame;
  params.landscape = landscape.value_or(false);
  params.display_header_footer = display_header_footer.value_or(false);
  params.print_background = print_background.value_or(false);
  params.prefer_page_size = prefer_page_size.value_or(false);
  params.tagged = tagged.value_or(false);
  params.header_template = header_template;
  params.footer_template = footer_template;
  if (scale) {
    // Written as a negated "in range" test so that NaN, which fails every comparison, is refused.
    // The checks of paper and margins below have the same form for the same reason.
    if (!(*scale >= kMinimumScale && *scale <= kMaximumScale)) return std::string("scale is outside [0.1 - 2] range");
    params.scale = *scale;
  }
  // Pairs each argument with the field it sets and the name its error text uses. The pointers lead
  // into the local `params`.
  const struct {
    std::optional<double> value;
    double* field;
    const char* name;
  } sides[] = {{paper_width, &params.paper_width, "paperWidth"}, {paper_height, &params.paper_height, "paperHeight"}};
  for (const auto& side : sides) {
    if (!side.value) continue;
    if (!(*side.value > 0)) return std::string(side.name) + " is zero or negative";
    if (!(*side.value <= kMaximumPaperSide)) return std::string(side.name) + " is larger than 200 inches";
    *side.field = *side.value;
  }
  const struct {
    std::optional<double> value;
    double* field;
    const char* name;
  } margins[] = {{margin_top, &params.margin_top, "marginTop"},
                 {margin_bottom, &params.margin_bottom, "marginBottom"},
                 {margin_left, &params.margin_left, "marginLeft"},
                 {margin_right, &params.margin_right, "marginRight"}};
  for (const auto& margin : margins) {
    if (!margin.value) continue;
    if (!(*margin.value >= 0)) return std::string(margin.name) + " is negative";
    // The limit is the largest paper side, not this sheet's. A margin of 9 inches on a sheet 8.5
    // inches wide passes here and is caught by the content area check below.
    if (!(*margin.value <= kMaximumPaperSide)) return std::string(margin.name) + " is larger than the paper";
    *margin.field = *margin.value;
  }
  // Checked last, because it depends on the paper, the orientation and all four margins together.
  const ContentBox box = ContentArea(params);
  // The product is one point, the smallest width or height accepted.
  if (box.width < kMinimumContentSide * kPointsPerInch || box.height < kMinimumContentSide * kPointsPerInch)
    return std::string("content area is empty");
  return params;
}

// Unlike BuildPdfParameters this cannot fail: a value out of range is clamped, ignored or
// replaced.
PdfParameters PdfParametersFromSettings(const VariantValue::Dict& settings, const PrintFrameValue& frame) {
  PdfParameters params;
  params.frame = frame;
  params.landscape = ReadBoolSetting(settings, kLandscapeSetting, false);
  params.print_background = ReadBoolSetting(settings, kPrintBackgroundSetting, false);
  // The setting is a percentage: 150 gives 1.5, while 5 is raised to 0.1 and 500 lowered to 2.
  params.scale = std::clamp(ReadIntSetting(settings, kScaleSetting, 100) / 100.0, kMinimumScale, kMaximumScale);
  params.pages_per_sheet = ReadIntSetting(settings, kPagesPerSheetSetting, 1);
  // Both sides must be usable, or the default paper stays; one side alone is never taken. For
  // example, 210000 x 297000 microns is about 8.27 x 11.69 inches.
  if (auto media = settings.find(kMediaSizeSetting); media != settings.end() && media->second.is_dict()) {
    const VariantValue::Dict& size = media->second.GetDict();
    const double width = ReadIntSetting(size, "width_microns", 0) / kMicronsPerInch;
    const double height = ReadIntSetting(size, "height_microns", 0) / kMicronsPerInch;
    if (width > 0 && height > 0 && width <= kMaximumPaperSide && height <= kMaximumPaperSide) {
      params.paper_width = width;
      params.paper_height = height;
    }
  }
  // The order top, bottom, left, right must match `keys` in the custom case, which pairs the two
  // arrays by index.
  double* sides[] = {&params.margin_top, &params.margin_bottom, &params.margin_left, &params.margin_right};
  switch (ReadIntSetting(settings, kMarginKindSetting, kDefaultMargins)) {
    case kNoMargins:
      for (double* side : sides) *side = 0;
      break;
    case kPrintableAreaMargins:
      for (double* side : sides) *side = kPrintableAreaMargin;
      break;
    case kCustomMargins: {
      auto custom = settings.find(kCustomMarginsSetting);
      // Stands in for a missing dictionary, which therefore reads as four margins of zero.
      const VariantValue::Dict empty;
      const VariantValue::Dict& values = custom != settings.end() && custom->second.is_dict() ? custom->second.GetDict() : empty;
      const char* keys[] = {kTopSetting, kBottomSetting, kLeftSetting, kRightSetting};
      // Custom margins come in CSS pixels: 48 is half an inch. Negative values count as zero.
      for (int i = 0; i < 4; ++i) *sides[i] = std::max(0, ReadIntSetting(values, keys[i], 0)) / kCssPixelsPerInch;
      break;
    }
    // The default kind, and any kind not known here, keeps the margins PdfParameters starts with.
    default:
      break;
  }
  // Margins that leave no content area fall back to none.
  if (ContentArea(params).width < 1 || ContentArea(params).height < 1)
    for (double* side : sides) *side = 0;
  if (ReadBoolSetting(settings, kHeaderFooterSetting, false)) {
    params.display_header_footer = true;
    // Plain lines: markup in them is shown as it is.
    const auto escape = [](const std::string& text) {
      std::string out;
      for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
      }
      return out;
    };
    // ExpandTemplate reads the entities back when the sheet is drawn. "&" is escaped as well, so
    // that a header typed as "&lt;" is printed as those four characters rather than as "<".
    params.header_template = escape(StringSetting(settings, kHeaderSetting));
    params.footer_template = escape(StringSetting(settings, kFooterSetting));
  }
  return params;
}

// With 8 pages, "1-3,5,7-" gives 1, 2, 3, 5, 7, 8: sorted and without repeats, whatever order the
// text has. Blank text means all pages, and the first bad part fails the whole text.
std::variant<std::vector<int32_t>, PdfResult> ParsePageRanges(const std::string& text, int32_t page_count) {
  std::set<int32_t> pages;
  PdfResult failure = kPdfOk;
  size_t start = 0;
  bool any = false;
  const auto trim = [](std::string part) {
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.erase(part.begin());
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
    return part;
  };
  // A number of up to nine digits; -1 for an empty part, -2 for anything else.
  const auto number = [](const std::string& part) -> int64_t {
    if (part.empty()) return -1;
    // The limit of nine digits keeps the value within 32 bits and stoll from throwing. A sign or
    // an inner space also makes the part invalid.
    if (part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -2;
    return std::stoll(part);
  };
  // "<=" gives a text that is empty or ends in a comma one more round with an empty part. "1,"
  // therefore reaches the check below and is refused, while "1" ends with `start` past the size.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) {
      // An empty part is allowed only when the whole text is blank; "," and "1,,2" are syntax
      // errors.
      if (comma == text.size() && !any && trim(text).empty()) break;
      return kPdfPageRangeSyntaxError;
    }
    any = true;
    // Splits at the first dash, so "1-2-3" leaves "2-3" as its end, which is no number and is
    // refused.
    const size_t dash = part.find('-');
    int64_t from, to;
    if (dash == std::string::npos) {
      from = to = number(part);
      // "0" passes here, and AddRange refuses it.
      if (from < 0) return kPdfPageRangeSyntaxError;
    } else {
      from = number(trim(part.substr(0, dash)));
      to = number(trim(part.substr(dash + 1)));
      // One side may be left open, but not both: a lone "-" is an error.
      if (from == -2 || to == -2 || (from == -1 && to == -1)) return kPdfPageRangeSyntaxError;
      if (from == -1) from = 1;
      // "7-" runs to the last page, and "-3" starts at 1. In a document of 3 pages "5-" becomes 5
      // to 3, which AddRange reports as a syntax error.
      if (to == -1) to = page_count;
    }
    if (!AddRange(from, to, page_count, &pages, &failure)) return failure;
  }
  if (!any) return AllPages(page_count);
  return std::vector<int32_t>(pages.begin(), pages.end());
}

// Gives all pages only when the setting is missing or is not a list. A list without a single
// dictionary in it gives no pages.
std::variant<std::vector<int32_t>, PdfResult> PagesOfRangeSettings(const VariantValue::Dict& settings,
                                                                  int32_t page_count) {
  auto ranges = settings.find(kPageRangesSetting);
  if (ranges == settings.end() || !ranges->second.is_list()) return AllPages(page_count);
  std::set<int32_t> pages;
  PdfResult failure = kPdfOk;
  for (const VariantValue& range : ranges->second.GetList()) {
    if (!range.is_dict()) continue;
    // A missing end reads as 0, which AddRange refuses as a syntax error.
    const int32_t from = ReadIntSetting(range.GetDict(), kRangeFromSetting, 0);
    const int32_t to = ReadIntSetting(range.GetDict(), kRangeToSetting, 0);
    if (!AddRange(from, to, page_count, &pages, &failure)) return failure;
  }
  return std::vector<int32_t>(pages.begin(), pages.end());
}

// A surface of 2000 CSS pixels at scale 1 is 1500 points; with a content area 700 points high that
// is 2.14, so 3 sheets.
int32_t CountDocumentPages(const PdfParameters& params, int32_t surface_width, int32_t surface_height) {
  const ContentBox box = ContentArea(params);
  const double surface_points = surface_height * params.scale * kPointsPerInch / kCssPixelsPerInch;
  // Avoids dividing by an empty content area; a surface without height still counts as one page.
  if (box.height <= 0 || surface_points <= 0) return 1;
  // A sliver of a point left over does not start a sheet.
  const double sheets = std::ceil(surface_points / box.height - 1e-6);
  // The clamp comes before the conversion, so a huge quotient cannot overflow the integer.
  return static_cast<int32_t>(std::clamp(sheets, 1.0, 10000.0));
}

namespace {

// The sheets of `pages` of a document of `total` pages; `draw` draws a page's content into the
// content area (the context's coordinates the sheet's, in points).
std::string RenderSheets(const PdfParameters& params, int32_t total, const std::vector<int32_t>& pages,
                         const std::function<void(cairo_t*, int32_t, const ContentBox&)>& draw) {
  const CairoApi* cairo = Cairo();
  if (!cairo) return std::string();
  std::string document;
  const auto [sheet_width, sheet_height] = SheetPoints(params);
  // The surface keeps the address of `document` and appends to it as it goes, so the string is
  // complete only after the finish below.
  cairo_surface_t* pdf = cairo->cairo_pdf_surface_create_for_stream(&AppendToString, &document, sheet_width, sheet_height);
  // The version has to be set before anything is drawn. Levels other than 4 and 5 keep cairo's
  // default.
  if (params.pdf_level == 4) cairo->cairo_pdf_surface_restrict_to_version(pdf, CAIRO_PDF_VERSION_1_4);
  if (params.pdf_level == 5) cairo->cairo_pdf_surface_restrict_to_version(pdf, CAIRO_PDF_VERSION_1_5);
  if (!params.frame.title.empty()) cairo->cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_TITLE, params.frame.title.c_str());
  cairo->cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_CREATOR, "Brontile");
  cairo_t* cr = cairo->cairo_create(pdf);
  const ContentBox box = ContentArea(params);
  // Several pages to a sheet: a grid of cells, each a whole page scaled to fit and centred.
  const auto [columns, rows] = SheetGrid(params.pages_per_sheet);
  const int32_t per_sheet = columns * rows;
  // The smaller factor keeps the page's proportions: six pages lie in 2 columns and 3 rows, so
  // each is drawn at a third of its size.
  const double cell_scale = std::min(1.0 / columns, 1.0 / rows);
  for (size_t at = 0; at < pages.size(); ++at) {
    const int32_t page = pages[at];
    // Cells follow the position in `pages`, not the page number: pages 3 and 7 printed two to a
    // sheet share the first sheet.
    const int32_t cell = static_cast<int32_t>(at % per_sheet);
    // Two saves are nested. This one holds the cell's placement, and the inner one holds the clip
    // and whatever `draw` changes, so the header and footer keep the placement but can be drawn in
    // the margins.
    cairo->cairo_save(cr);
    if (per_sheet > 1) {
      const double cell_width = sheet_width / columns, cell_height = sheet_height / rows;
      // Two pages on a sheet of 612 x 792 get cells of 612 x 396 and are drawn at half size, 306 x
      // 396. Each is moved right by (612 - 306) / 2 = 153, and the second also down by 396.
      cairo->cairo_translate(cr, (cell % columns) * cell_width + (cell_width - sheet_width * cell_scale) / 2,
                             (cell / columns) * cell_height + (cell_height - sheet_height * cell_scale) / 2);
      cairo->cairo_scale(cr, cell_scale, cell_scale);
    }
    cairo->cairo_save(cr);
    cairo->cairo_rectangle(cr, box.left, box.top, box.width, box.height);
    cairo->cairo_clip(cr);
    draw(cr, page, box);
    cairo->cairo_restore(cr);
    if (params.display_header_footer) {
      // `page` and `total` are those of the whole document: page 5 printed alone from 8 still
      // reads 5 and 8.
      DrawLine(cr, ExpandTemplate(params.header_template, params, page, total), sheet_width, 0, box.top);
      DrawLine(cr, ExpandTemplate(params.footer_template, params, page, total), sheet_width, box.top + box.height,
               sheet_height - box.top - box.height);
    }
    cairo->cairo_restore(cr);
    // Ends the sheet when its last cell is filled or the pages run out, so three pages at two to a
    // sheet give two sheets.
    if (cell == per_sheet - 1 || at + 1 == pages.size()) cairo->cairo_show_page(cr);
  }
  cairo->cairo_destroy(cr);
  // Finishing writes the rest of the PDF through AppendToString. The status is read after it, to
  // catch errors from that writing, and before the surface is destroyed.
  cairo->cairo_surface_finish(pdf);
  const bool ok = cairo->cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
  cairo->cairo_surface_destroy(pdf);
  // A partly written document is dropped, so callers get a whole one or none.
  return ok ? document : std::string();
}

// A native 32-bit bitmap as cairo's image (its pixels borrowed); null for one it cannot take.
cairo_surface_t* ImageOf(const graphics::Bitmap& bitmap) {
  // cairo takes the row length as an int, hence the limit on it.
  if (!bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0 ||
      bitmap.color_type() != graphics::kNative32ColorType || bitmap.row_bytes() > std::numeric_limits<int>::max())
    return nullptr;
  // The bitmap must outlive this image and every use cairo makes of it.
  return Cairo()->cairo_image_surface_create_for_data(static_cast<unsigned char*>(bitmap.pixels()), CAIRO_FORMAT_ARGB32,
                                                      bitmap.width(), bitmap.height(),
                                                      static_cast<int>(bitmap.row_bytes()));
}

// A native 32-bit bitmap copied into an image cairo owns; null for one it cannot take.
cairo_surface_t* CopyOf(const graphics::Bitmap& bitmap) {
  if (!bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0 ||
      bitmap.color_type() != graphics::kNative32ColorType)
    return nullptr;
  const CairoApi* cairo = Cairo();
  cairo_surface_t* image = cairo->cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height());
  // On failure cairo returns an error surface rather than null, so the status has to be tested,
  // and that surface released too.
  if (cairo->cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo->cairo_surface_destroy(image);
    return nullptr;
  }
  // cairo requires a flush before its pixels are touched directly, and the mark as dirty after
  // they have been changed.
  cairo->cairo_surface_flush(image);
  unsigned char* data = cairo->cairo_image_surface_get_data(image);
  const size_t stride = static_cast<size_t>(cairo->cairo_image_surface_get_stride(image));
  const size_t row = static_cast<size_t>(bitmap.width()) * 4;
  // Row by row, because cairo chooses its own stride, which may differ from the bitmap's. The
  // colour type checked above makes a pixel four bytes.
  for (int32_t y = 0; y < bitmap.height(); ++y)
    std::memcpy(data + stride * size_t(y), static_cast<const unsigned char*>(bitmap.pixels()) + bitmap.row_bytes() * size_t(y), row);
  cairo->cairo_surface_mark_dirty(image);
  return image;
}

// Draws `image` (`width` x `height` CSS pixels at any density) at the content area's top left
// moved up by `top` CSS pixels.
void DrawBand(cairo_t* cr, cairo_surface_t* image, const graphics::Bitmap& bitmap, int32_t width, int32_t height,
              double top, const ContentBox& box, double to_points) {
  const CairoApi* cairo = Cairo();
  // Moves before scaling, so the offset is in points: `top` of 100 CSS pixels at 0.75 points each
  // lifts the image by 75. The caller saves and restores the context around this.
  cairo->cairo_translate(cr, box.left, box.top - top * to_points);
  // Dividing by the bitmap's own size takes its density into account: 1600 pixels for 800 CSS
  // pixels at 0.75 gives 0.375 points a pixel.
  cairo->cairo_scale(cr, to_points * width / bitmap.width(), to_points * height / bitmap.height());
  cairo->cairo_set_source_surface(cr, image, 0, 0);
  // The filter belongs to the current source pattern, so it can only be set after the source.
  cairo->cairo_pattern_set_filter(cairo->cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo->cairo_paint(cr);
}

// Both kinds are closed by a kEndClip. SplitPrintedText and DrawBandText share this test, so they
// agree on what opens a clip.
bool IsClip(engine::DisplayItem::Kind kind) {
  return kind == engine::DisplayItem::Kind::kClip || kind == engine::DisplayItem::Kind::kRoundClip;
}

// The text runs of `text` that reach the band from `top` to `bottom` (CSS pixels), written as text
// in the faces the page named, inside the clips around them and the band.
void DrawBandText(cairo_t* cr, const engine::PageDisplayList& text, int32_t width, int32_t top, int32_t bottom,
                  const ContentBox& box, double to_points) {
  const CairoApi* cairo = Cairo();
  cairo->cairo_save(cr);
  // After these steps the list's own coordinates can be used as they are. With `top` at 1000 and
  // 0.75 points a CSS pixel, an item at 1040 lands 30 points below the top of the content area.
  cairo->cairo_translate(cr, box.left, box.top);
  cairo->cairo_scale(cr, to_points, to_points);
  cairo->cairo_translate(cr, 0, -double(top));
  cairo->cairo_rectangle(cr, 0, top, width, bottom - top);
  cairo->cairo_clip(cr);
  // Counts the clips now open, each of which holds one cairo save.
  size_t depth = 0;
  for (const engine::DisplayItem& item : text.items) {
    if (IsClip(item.kind)) {
      // A rounded clip's rectangle: text seldom reaches its corners.
      cairo->cairo_save(cr);
      cairo->cairo_rectangle(cr, item.x, item.y, item.width, item.height);
      cairo->cairo_clip(cr);
      ++depth;
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kEndClip) {
      // An end without an open clip is ignored; restoring for it would undo the band's own clip
      // and scale.
      if (depth > 0) {
        cairo->cairo_restore(cr);
        --depth;
      }
      continue;
    }
    // Skips text that is fully transparent, has no usable size (NaN included) or lies outside the
    // band. Text that straddles a break is drawn on both sheets, and the band's clip cuts it on
    // each.
    if (item.kind != engine::DisplayItem::Kind::kText || item.text.empty() || (item.color >> 24) == 0 ||
        !(item.size > 0) || item.y >= bottom || item.y + item.height <= top)
      continue;
    // cairo's simple font interface takes one family, so only the first of the list is used.
    const std::vector<std::string> families = engine::SplitFontFamilies(item.family);
    const std::string family = families.empty() ? std::string("sans-serif") : families.front();
    cairo->cairo_select_font_face(cr, family.c_str(),
                                  item.slant == 1   ? CAIRO_FONT_SLANT_ITALIC
                                  : item.slant == 2 ? CAIRO_FONT_SLANT_OBLIQUE
                                                    : CAIRO_FONT_SLANT_NORMAL,
                                  item.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo->cairo_set_font_size(cr, item.size);
    // The colour is packed as alpha, red, green, blue from the top byte: 0x80FF0000 is red at
    // about half opacity.
    cairo->cairo_set_source_rgba(cr, ((item.color >> 16) & 0xFF) / 255.0, ((item.color >> 8) & 0xFF) / 255.0,
                                 (item.color & 0xFF) / 255.0, (item.color >> 24) / 255.0);
    // Text is placed by the left end of its baseline, not by the top of its box.
    cairo->cairo_move_to(cr, item.pen_x, item.baseline);
    // The list's text is well-formed UTF-8 (its reader checks).
    cairo->cairo_show_text(cr, item.text.c_str());
  }
  // Closes clips the list left open, so the restore after it matches the save at the start.
  for (; depth > 0; --depth) cairo->cairo_restore(cr);
  cairo->cairo_restore(cr);
}

}  // namespace

// Returns false without touching the outputs when cairo is missing. Otherwise `drawn` is the part
// to be painted as pixels and `text` the part DrawBandText can write.
bool SplitPrintedText(const engine::PageDisplayList& list, engine::PageDisplayList* drawn,
                      engine::PageDisplayList* text) {
  if (!Cairo()) return false;
  *drawn = list;
  // The copy above brings over the list's other fields; only the items are sorted anew.
  drawn->items.clear();
  *text = list;
  text->items.clear();
  for (const engine::DisplayItem& item : list.items) {
    if (item.kind == engine::DisplayItem::Kind::kText) {
      text->items.push_back(item);
      continue;
    }
    drawn->items.push_back(item);
    // Clip starts and ends go to both lists, so that each stays balanced and text is still cut by
    // the clips that were around it.
    if (IsClip(item.kind) || item.kind == engine::DisplayItem::Kind::kEndClip) text->items.push_back(item);
  }
  return true;
}

// The inverse of the scaling used for drawing: 468 points are 624 CSS pixels at scale 1 and 312 at
// scale 2.
PrintableSize PrintableCssSize(const PdfParameters& params) {
  const ContentBox box = ContentArea(params);
  const double to_css = kCssPixelsPerInch / (kPointsPerInch * params.scale);
  // Rounds down so the layout fits the content area. The small addition keeps a result such as
  // 623.9999999 from losing a whole pixel, and the size is never below 1.
  return {std::max(1, static_cast<int32_t>(std::floor(box.width * to_css + 1e-6))),
          std::max(1, static_cast<int32_t>(std::floor(box.height * to_css + 1e-6)))};
}

std::string RenderPdfDocument(const PdfParameters& params, const PrintedDocument& document,
                              const std::vector<int32_t>& pages) {
  if (!Cairo()) return std::string();
  // Points for one CSS pixel: 0.75 at scale 1.
  const double to_points = params.scale * kPointsPerInch / kCssPixelsPerInch;
  const int32_t total = std::max(1, document.page_count());
  return RenderSheets(params, total, pages, [&](cairo_t* cr, int32_t page, const ContentBox& box) {
    // A page that cannot be drawn leaves its content area blank, but the sheet is still made, with
    // its header and footer.
    if (page < 1 || page > document.page_count() || !document.paint || document.width < 1) return;
    // A page ends where the next begins, and the last at the document's height: tops of 0 and 900
    // with a height of 1500 give 0 to 900 and 900 to 1500. The tops must therefore be in ascending
    // order.
    const int32_t top = document.page_tops[size_t(page - 1)];
    const int32_t bottom = page < document.page_count() ? document.page_tops[size_t(page)] : document.height;
    if (bottom <= top) return;
    // One band at a time: a long document never has its whole height in memory. The writer reads
    // an image when it writes the sheet, after the band is gone: it gets a copy of its own.
    const graphics::Bitmap band = document.paint(top, bottom - top);
    if (cairo_surface_t* image = CopyOf(band)) {
      // Undoes the move and scale of DrawBand, because DrawBandText expects the sheet's
      // coordinates.
      Cairo()->cairo_save(cr);
      // The offset is 0 because the band already starts at the top of this page.
      DrawBand(cr, image, band, document.width, bottom - top, 0, box, to_points);
      Cairo()->cairo_restore(cr);
      Cairo()->cairo_surface_destroy(image);
    }
    // Drawn after the band, so the text lies over it. It is written even when the band gave no
    // image.
    if (document.text) DrawBandText(cr, *document.text, document.width, top, bottom, box, to_points);
  });
}

std::string RenderPdfDocument(const PdfParameters& params, const graphics::Bitmap& surface, int32_t surface_width,
                              int32_t surface_height, const std::vector<int32_t>& pages) {
  if (!Cairo()) return std::string();
  // Null for a bitmap of the wrong kind; the sheets then come out with a blank content area.
  cairo_surface_t* image = ImageOf(surface);
  // CSS pixels to points at the scale asked for.
  const double to_points = params.scale * kPointsPerInch / kCssPixelsPerInch;
  // Worked out from the surface's height, so `pages` should be chosen against the same count.
  const int32_t total = CountDocumentPages(params, surface_width, surface_height);
  std::string document = RenderSheets(params, total, pages, [&](cairo_t* cr, int32_t page, const ContentBox& box) {
    if (!image || surface_width <= 0 || surface_height <= 0) return;
    // The same image is drawn for each page, moved up by the pages before it, and the clip in
    // RenderSheets cuts out the page's part. A content area of 675 points at 0.75 holds 900 CSS
    // pixels, so page 3 is moved up by 1800.
    DrawBand(cr, image, surface, surface_width, surface_height, (page - 1) * box.height / to_points, box, to_points);
  });
  // Released only after RenderSheets has finished the PDF. Since `surface` outlives the call, its
  // pixels can be borrowed here, where the other overload has to copy each band.
  if (image) Cairo()->cairo_surface_destroy(image);
  return document;
}

}  // namespace runtime::printing
