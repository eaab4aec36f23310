// The print helper of one page, attached to it as user data: it has the page's whole document laid
// out for the sheets (at their printable width, with the print media's rules, cut where its breaks
// allow) and painted sheet by sheet into a document for the application's PDF requests (keeping
// the ids of those not yet done), and sends the same document to a printer for `print`. Where the
// document cannot be laid out so (no renderer answers, or no painter was installed), the page's
// surface as its view shows it is printed instead. Beside it, the printer queries of `print`: which
// printer a name means, whether a printer is known, and its resolution. UI thread, except the
// queries, which may block.
//
//   PagePrintManager* manager = PagePrintManager::CreateForPage(page);   // once, at set-up
//   manager->QueuePrintRequest(frame, "1-2", params, std::move(done));  // done(result, bytes)
#ifndef BRONTILE_RUNTIME_BROWSER_PRINTING_PAGE_PRINT_MANAGER_H_
#define BRONTILE_RUNTIME_BROWSER_PRINTING_PAGE_PRINT_MANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/values/variant_value.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/print_manager.h"
#include "runtime/browser/printing/print_document.h"

namespace runtime::printing {

// The printer a name resolves to: an error text (empty on success) and the printer's name.
struct DeviceNameResult {
  std::string error;
  std::u16string device_name;
};

// A non-empty name that is a known printer is itself; an unknown one is refused. An empty name is
// the default printer, else the first printer listed. May block.
DeviceNameResult GetDeviceNameToUse(const std::u16string& device_name);
// Whether the print server knows the printer (or, for a URI, a printer answers there). May block.
bool IsPrinterKnown(const std::u16string& device_name);
// The printer's default resolution; 300 x 300 when it cannot be asked. May block.
struct PrinterDpi {
  int32_t horizontal = 0;
  int32_t vertical = 0;
};
PrinterDpi GetPrinterDpi(const std::u16string& device_name);

// Paints the band of a print layout's list from `top`, `width` x `height` CSS pixels, over the
// page's background colour, at `density` pixels a CSS pixel: the window layer's painter, installed
// once (SetPrintListPainter) by those that make pages. A painter is made for each document, so the
// list's text is shaped once for all its sheets.
class PrintListPainter {
 public:
  virtual ~PrintListPainter() = default;
  virtual graphics::Bitmap PaintBand(int32_t width, int32_t top, int32_t height, float density) = 0;
};
using PrintListPainterFactory = std::function<std::unique_ptr<PrintListPainter>(
    engine::PageContents* page, std::shared_ptr<const engine::PageDisplayList> list)>;
void SetPrintListPainter(PrintListPainterFactory factory);

// The density (pixels a CSS pixel) sheets are painted at.
inline constexpr float kPrintDensity = 2;

inline constexpr char kNoSuchPrinterMessage[] = "Invalid deviceName provided";
inline constexpr char kEnumerationFailedMessage[] = "Failed to enumerate printers";
inline constexpr char kNoPrintersMessage[] = "No printers available on the network";

// The print host of a frame of a page with a manager (its print host receiver); null (the
// renderer's endpoint is closed) for a page without one.
std::unique_ptr<engine::ChannelReceiver> BindPrintManagerHost(engine::FrameHost* frame);

class PagePrintManager : public engine::PrintManagerBase, public base::SupportsUserData::Data {
 public:
  // The page's manager, made when it has none.
  static PagePrintManager* CreateForPage(engine::PageContents* page);
  // Null when the page has none.
  static PagePrintManager* FromPage(const engine::PageContents* page);
  ~PagePrintManager() override;

  // (result code, document bytes): bytes only for kPdfOk.
  using PdfCompletion = base::BoundCallback<void(int32_t, std::shared_ptr<const std::string>)>;
  // Renders `frame`'s page into a document of the pages of `page_ranges` ("" for all). `done` runs
  // later on this thread, and not at all when the manager went first.
  void QueuePrintRequest(engine::FrameHost* frame, const std::string& page_ranges, PdfParameters params,
                         PdfCompletion done);

  // (success, failure reason).
  using PrintCallback = base::BoundCallback<void(bool, const std::string&)>;
  // Renders the document of `settings` (its `deviceNameSetting` names the printer) and sends it as
  // one job. There is no print dialog: `silent` or not, the job goes to that printer. `done` (may
  // be null) runs later on this thread.
  void Print(engine::FrameHost* frame, bool silent, base::VariantValue::Dict settings, PrintCallback done);

  // The ids of the application's PDF requests not yet done, in queue order.
  const std::vector<int32_t>& pending_request_ids() const { return pending_request_ids_; }

  // While the application's requests are pending, the renderer's settings requests get empty
  // settings (a document of the page's own would be drawn in the middle of them); otherwise the
  // normal handling.
  void OnGetDefaultPrintSettings(engine::FrameHost* frame, SettingsReply reply) override;
  void OnUpdatePrintSettings(engine::FrameHost* frame, int32_t document_id, engine::PrintSettingsRecord requested,
                             SettingsReply reply) override;

 protected:
  // The page's document (window.print()) through the path of `print`.
  void PrintDocument(engine::FrameHost* frame, const engine::PrintSettingsRecord& settings, std::string title,
                     std::string url, PrintedReply done) override;

 private:
  explicit PagePrintManager(engine::PageContents* page) : engine::PrintManagerBase(page), page_(page) {}

  // The page's document for `params`' sheets, later: laid out for them, else its surface cut into
  // bands of the sheets' height (an empty document when the page has no view either).
  using DocumentCallback = base::BoundCallback<void(PrintedDocument)>;
  void LayOutDocument(const PdfParameters& params, DocumentCallback done);
  // The page's surface, later: (bitmap, width and height in CSS pixels); an empty bitmap when the
  // page has no view.
  using SurfaceCallback = base::BoundCallback<void(graphics::Bitmap, int32_t, int32_t)>;
  void CopySurface(SurfaceCallback done);
  void FinishPdfRequest(int32_t request_id, std::string page_ranges, PdfParameters params, PdfCompletion done,
                        PrintedDocument document);
  void FinishPrintRendering(base::VariantValue::Dict settings, PdfParameters params, PrintCallback done,
                            PrintedDocument document);

  engine::PageContents* page_;
  std::vector<int32_t> pending_request_ids_;
  base::WeakReferenceFactory<PagePrintManager> weak_factory_{this};
};

}  // namespace runtime::printing

#endif  // BRONTILE_RUNTIME_BROWSER_PRINTING_PAGE_PRINT_MANAGER_H_
