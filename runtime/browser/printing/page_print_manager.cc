#include "runtime/browser/printing/page_print_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/browser/page_widget_view.h"
#include "platform/print/print_backend.h"

namespace runtime::printing {
namespace {

const char kPagePrintManagerKey = 0;

PrintListPainterFactory& ListPainterFactory() {
  static auto* factory = new PrintListPainterFactory();
  return *factory;
}

// The surface cut into bands of the sheets' height: the document where the page cannot be laid
// out for print.
PrintedDocument SurfaceDocument(const PrintableSize& sheet, graphics::Bitmap surface, int32_t width, int32_t height) {
  PrintedDocument document;
  document.width = width;
  document.height = height;
  document.page_tops.push_back(0);
  for (int64_t top = sheet.height; top < height && document.page_tops.size() < 10000; top += sheet.height)
    document.page_tops.push_back(static_cast<int32_t>(top));
  if (!surface.pixels() || width < 1 || height < 1) return document;
  const double density_x = double(surface.width()) / width, density_y = double(surface.height()) / height;
  document.paint = [surface = std::move(surface), density_y, density_x, width](int32_t top, int32_t band) {
    const int32_t from = static_cast<int32_t>(std::lround(top * density_y));
    const int32_t to = std::min(surface.height(), static_cast<int32_t>(std::lround((top + band) * density_y)));
    graphics::Bitmap part;
    if (to <= from || !graphics::ExtractBitmapSubset(surface, &part, {0, from, static_cast<int32_t>(std::lround(width * density_x)), to - from}))
      return graphics::Bitmap();
    return part;
  };
  return document;
}


PrintFrameValue FrameValueOf(engine::FrameHost* frame, engine::PageContents* page) {
  PrintFrameValue value;
  if (page) value.title = page->GetTitle();
  if (frame) value.url = frame->last_committed_url();
  if (value.title.empty()) value.title = value.url;
  return value;
}

}  // namespace

void SetPrintListPainter(PrintListPainterFactory factory) { ListPainterFactory() = std::move(factory); }

bool IsPrinterKnown(const std::u16string& device_name) {
  return platform::PrintBackend().IsValidPrinter(base::Utf16ToUtf8(device_name));
}

PrinterDpi GetPrinterDpi(const std::u16string& device_name) {
  const platform::PrinterResolution resolution =
      platform::PrintBackend().GetPrinterResolution(base::Utf16ToUtf8(device_name));
  return {resolution.horizontal, resolution.vertical};
}

DeviceNameResult GetDeviceNameToUse(const std::u16string& device_name) {
  DeviceNameResult result;
  if (!device_name.empty()) {
    if (IsPrinterKnown(device_name)) result.device_name = device_name;
    else result.error = kNoSuchPrinterMessage;
    return result;
  }
  platform::PrintBackend backend;
  std::string default_name;
  if (backend.GetDefaultPrinterName(&default_name) != platform::PrintResult::kSuccess)
    LOG(WARNING) << "no default printer";
  if (!default_name.empty()) {
    result.device_name = base::Utf8ToUtf16(default_name);
    return result;
  }
  std::vector<platform::PrinterInfo> printers;
  if (backend.EnumeratePrinters(&printers) != platform::PrintResult::kSuccess) {
    result.error = kEnumerationFailedMessage;
  } else if (!printers.empty()) {
    result.device_name = base::Utf8ToUtf16(printers.front().name);
  } else {
    result.error = kNoPrintersMessage;
  }
  return result;
}

PagePrintManager* PagePrintManager::CreateForPage(engine::PageContents* page) {
  if (PagePrintManager* existing = FromPage(page)) return existing;
  auto* manager = new PagePrintManager(page);
  page->SetUserData(&kPagePrintManagerKey, std::unique_ptr<PagePrintManager>(manager));
  return manager;
}

PagePrintManager* PagePrintManager::FromPage(const engine::PageContents* page) {
  return page ? static_cast<PagePrintManager*>(page->GetUserData(&kPagePrintManagerKey)) : nullptr;
}

PagePrintManager::~PagePrintManager() { weak_factory_.InvalidateWeakReferences(); }

void PagePrintManager::CopySurface(SurfaceCallback done) {
  engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page_);
  if (!view) {
    // Later, as a copy would come.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](SurfaceCallback done) { std::move(done).Run(graphics::Bitmap(), 0, 0); }, std::move(done)));
    return;
  }
  const engine::ContentsRect bounds = view->host()->GetViewBounds();
  // At the display's density, so a document keeps the detail the screen shows.
  const float scale = std::max(1.0f, view->host()->GetDeviceScaleFactor());
  const engine::SurfaceSize output{static_cast<int32_t>(std::ceil(bounds.width * double{scale})),
                                   static_cast<int32_t>(std::ceil(bounds.height * double{scale}))};
  view->CopyFromSurface(
      {0, 0, bounds.width, bounds.height}, output,
      base::BindOnce([](SurfaceCallback done, int32_t width, int32_t height,
                        graphics::Bitmap bitmap) { std::move(done).Run(std::move(bitmap), width, height); },
                     std::move(done), bounds.width, bounds.height));
}

void PagePrintManager::LayOutDocument(const PdfParameters& params, DocumentCallback done) {
  const PrintableSize sheet = PrintableCssSize(params);
  auto from_surface = [](PrintableSize sheet, DocumentCallback done, graphics::Bitmap surface, int32_t width,
                         int32_t height) { std::move(done).Run(SurfaceDocument(sheet, std::move(surface), width, height)); };
  if (!ListPainterFactory()) {
    CopySurface(base::BindOnce(from_surface, sheet, std::move(done)));
    return;
  }
  page_->LayOutForPrint(
      sheet.width, sheet.height,
      base::BindOnce(
          [from_surface](base::WeakReference<PagePrintManager> self, PrintableSize sheet, DocumentCallback done,
                         std::shared_ptr<const engine::PageContents::PrintLayout> layout) {
            if (!self) return;
            if (!layout) {
              // No renderer's layout: the view's pixels, as they stand.
              self->CopySurface(base::BindOnce(from_surface, sheet, std::move(done)));
              return;
            }
            PrintedDocument document;
            document.width = sheet.width;
            document.height = static_cast<int32_t>(std::ceil(layout->height));
            // Whole pixels: a sheet starts where the one before ends.
            for (float top : layout->page_tops) {
              const int32_t at = static_cast<int32_t>(std::floor(top));
              if (document.page_tops.empty() || at > document.page_tops.back()) document.page_tops.push_back(at);
            }
            if (document.page_tops.empty()) document.page_tops.push_back(0);
            // The text goes into the document as text; the painter draws the rest.
            std::shared_ptr<const engine::PageDisplayList> drawn = layout->list;
            auto without_text = std::make_shared<engine::PageDisplayList>();
            auto text = std::make_shared<engine::PageDisplayList>();
            if (layout->list && SplitPrintedText(*layout->list, without_text.get(), text.get())) {
              drawn = std::move(without_text);
              document.text = std::move(text);
            }
            std::shared_ptr<PrintListPainter> painter = ListPainterFactory()(self->page_, drawn);
            if (painter) {
              const int32_t width = document.width;
              document.paint = [painter, width](int32_t top, int32_t height) {
                return painter->PaintBand(width, top, height, kPrintDensity);
              };
            }
            std::move(done).Run(std::move(document));
          },
          weak_factory_.GetWeakReference(), sheet, std::move(done)));
}

void PagePrintManager::QueuePrintRequest(engine::FrameHost* frame, const std::string& page_ranges,
                                         PdfParameters params, PdfCompletion done) {
  const int32_t request_id = NewDocumentId();
  pending_request_ids_.push_back(request_id);
  if (params.frame.title.empty() && params.frame.url.empty()) params.frame = FrameValueOf(frame, page_);
  const PdfParameters laid_out_for = params;
  LayOutDocument(laid_out_for, base::BindOnce(&PagePrintManager::FinishPdfRequest, weak_factory_.GetWeakReference(),
                                              request_id, page_ranges, std::move(params), std::move(done)));
}

void PagePrintManager::FinishPdfRequest(int32_t request_id, std::string page_ranges, PdfParameters params,
                                        PdfCompletion done, PrintedDocument printed) {
  std::erase(pending_request_ids_, request_id);
  std::variant<std::vector<int32_t>, PdfResult> pages = ParsePageRanges(page_ranges, printed.page_count());
  if (const PdfResult* failure = std::get_if<PdfResult>(&pages)) {
    std::move(done).Run(*failure, nullptr);
    return;
  }
  std::string document = RenderPdfDocument(params, printed, std::get<std::vector<int32_t>>(pages));
  if (document.empty()) {
    std::move(done).Run(kPdfPrintingFailed, nullptr);
    return;
  }
  std::move(done).Run(kPdfOk, std::make_shared<const std::string>(std::move(document)));
}

std::unique_ptr<engine::ChannelReceiver> BindPrintManagerHost(engine::FrameHost* frame) {
  PagePrintManager* manager = frame ? PagePrintManager::FromPage(frame->page()) : nullptr;
  return manager ? manager->BindPrintManagerHost(frame) : nullptr;
}

void PagePrintManager::OnGetDefaultPrintSettings(engine::FrameHost* frame, SettingsReply reply) {
  if (pending_request_ids_.empty()) return engine::PrintManagerBase::OnGetDefaultPrintSettings(frame, std::move(reply));
  LOG(WARNING) << "the page asked for print settings while the application's print requests are pending";
  std::move(reply).Run(engine::PrintSettingsRecord());
}

void PagePrintManager::OnUpdatePrintSettings(engine::FrameHost* frame, int32_t document_id,
                                             engine::PrintSettingsRecord requested, SettingsReply reply) {
  if (std::find(pending_request_ids_.begin(), pending_request_ids_.end(), document_id) ==
      pending_request_ids_.end())
    return engine::PrintManagerBase::OnUpdatePrintSettings(frame, document_id, std::move(requested), std::move(reply));
  LOG(WARNING) << "the page asked for the print settings of the application's pending request " << document_id;
  std::move(reply).Run(engine::PrintSettingsRecord());
}

void PagePrintManager::PrintDocument(engine::FrameHost* frame, const engine::PrintSettingsRecord& settings,
                                     std::string title, std::string url, PrintedReply done) {
  base::VariantValue::Dict dict;
  dict[kDeviceNameSetting] = base::VariantValue(settings.device_name);
  dict[kCopiesSetting] = base::VariantValue(settings.copies);
  dict[kCollateSetting] = base::VariantValue(settings.collate);
  // The settings' colour models: 1 grey, 2 colour.
  dict[kColorSetting] = base::VariantValue(settings.color ? 2 : 1);
  dict[kLandscapeSetting] = base::VariantValue(settings.landscape);
  dict[kDuplexSetting] = base::VariantValue(settings.duplex);
  dict[kDpiHorizontalSetting] = base::VariantValue(settings.dpi);
  dict[kDpiVerticalSetting] = base::VariantValue(settings.dpi);
  Print(frame, /*silent=*/true, std::move(dict),
        base::BindOnce([](PrintedReply done, bool printed, const std::string& why) { std::move(done).Run(printed, why); },
                       std::move(done)));
}

void PagePrintManager::Print(engine::FrameHost* frame, bool silent, base::VariantValue::Dict settings,
                             PrintCallback done) {
  PdfParameters params = PdfParametersFromSettings(settings, FrameValueOf(frame, page_));
  const PdfParameters laid_out_for = params;
  LayOutDocument(laid_out_for, base::BindOnce(&PagePrintManager::FinishPrintRendering, weak_factory_.GetWeakReference(),
                                              std::move(settings), std::move(params), std::move(done)));
}

void PagePrintManager::FinishPrintRendering(base::VariantValue::Dict settings, PdfParameters params,
                                            PrintCallback done, PrintedDocument printed) {
  const auto fail = [&done](const std::string& reason) {
    if (done) std::move(done).Run(false, reason);
  };
  const PrintFrameValue& frame = params.frame;
  std::variant<std::vector<int32_t>, PdfResult> pages = PagesOfRangeSettings(settings, printed.page_count());
  if (const PdfResult* failure = std::get_if<PdfResult>(&pages)) return fail(PdfResultText(*failure));
  platform::PdfJob job;
  job.pdf = RenderPdfDocument(params, printed, std::get<std::vector<int32_t>>(pages));
  if (job.pdf.empty()) return fail(PdfResultText(kPdfPrintingFailed));
  if (auto name = settings.find(kDeviceNameSetting); name != settings.end() && name->second.is_string())
    job.printer = name->second.GetString();
  job.title = frame.title;
  job.copies = std::max(1, ReadIntSetting(settings, kCopiesSetting, 1));
  job.collate = ReadBoolSetting(settings, kCollateSetting, true);
  job.color = ReadIntSetting(settings, kColorSetting, 2) != 1;
  job.landscape = params.landscape;
  job.duplex = ReadIntSetting(settings, kDuplexSetting, 0);
  // The job may wait on the printer: it goes from the pool, the answer comes back here.
  platform::GetPrintTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(), base::BindOnce([](platform::PdfJob job) {
        std::string error;
        const bool sent = platform::PrintBackend().SubmitPdfJob(job, &error);
        return std::make_pair(sent, std::move(error));
      }, std::move(job)),
      base::BindOnce([](PrintCallback done, std::pair<bool, std::string> outcome) {
        if (done) std::move(done).Run(outcome.first, outcome.second);
      }, std::move(done)));
}

}  // namespace runtime::printing
