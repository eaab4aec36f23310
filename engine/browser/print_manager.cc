/*
 * Carries a frame's print job through three requests: default settings, updated settings and the
 * printed document. The receiver decodes each message and passes it to the manager, which keeps
 * the job under a document id, first in offered_ and then in settled_. Each later step takes its
 * entry out of the map, so the requests must come in this order and an entry serves once. Printer
 * queries run on the print task runner, and their replies hold the manager weakly because it may
 * go in the meantime.
 */
#include "engine/browser/print_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/page_contents.h"
#include "platform/print/print_backend.h"

namespace engine {
namespace {

// The default printer: the server's default, else its first printer; empty when there is none.
std::string FindDefaultPrinter() {
  platform::PrintBackend backend;
  std::string name;
  // Success with an empty name counts as no default and falls through to the printer list.
  if (backend.GetDefaultPrinterName(&name) == platform::PrintResult::kSuccess && !name.empty()) return name;
  std::vector<platform::PrinterInfo> printers;
  if (backend.EnumeratePrinters(&printers) == platform::PrintResult::kSuccess && !printers.empty())
    return printers.front().name;
  return std::string();
}

// The default printer's defaults, as settings without a document yet; empty without a printer.
PrintSettingsRecord DefaultSettings() {
  PrintSettingsRecord record;
  record.device_name = FindDefaultPrinter();
  // A fresh record is the sign for "no printer", which the reply tests with empty().
  if (record.device_name.empty()) return PrintSettingsRecord();
  const platform::PrinterDefaults defaults = platform::PrintBackend().GetPrinterDefaults(record.device_name);
  record.copies = defaults.copies;
  record.color = defaults.color;
  record.duplex = defaults.duplex;
  record.dpi = std::min(defaults.resolution.horizontal, kMaxPrintDpi);
  // Pages print in the order of the document, each copy whole.
  record.collate = true;
  // A placeholder: the reply in OnGetDefaultPrintSettings puts a new id over it before the
  // settings are sent.
  record.document_id = 1;
  return record;
}

// One frame's print host.
class PrintHostReceiver : public ChannelReceiver {
 public:
  // Both references are weak, so an open channel keeps neither the manager nor the frame alive;
  // each message looks them up again.
  PrintHostReceiver(base::WeakReference<PrintManagerBase> manager, base::WeakReference<FrameHost> frame)
      : manager_(std::move(manager)), frame_(std::move(frame)) {}

  // Returns false for an unknown method or a payload that does not decode exactly, leftover bytes
  // included. A well-formed message for a manager or frame that has gone still returns true.
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    PrintManagerBase* manager = manager_.get();
    FrameHost* frame = frame_.get();
    // Wraps the responder in a callback that owns it, so the answer can be sent after this call
    // has returned.
    const auto answer_settings = [](ChannelResponder responder) {
      return base::BindOnce(
          [](ChannelResponder responder, PrintSettingsRecord settings) {
            PayloadWriter writer;
            settings.Write(&writer);
            responder.Reply(writer.TakeBytes());
          },
          std::move(responder));
    };
    switch (method) {
      case kGetDefaultPrintSettingsMethod:
        if (!payload.AtEnd()) return false;
        if (!manager || !frame) return true;  // unanswered: the renderer hears empty settings
        manager->OnGetDefaultPrintSettings(frame, answer_settings(std::move(responder)));
        return true;
      case kUpdatePrintSettingsMethod: {
        int32_t document_id = 0;
        PrintSettingsRecord requested;
        // Decoded in full before the manager and frame are looked at, so a malformed message is
        // refused even when they have gone.
        if (!payload.I32(&document_id) || !PrintSettingsRecord::Read(&payload, &requested) || !payload.AtEnd())
          return false;
        if (!manager || !frame) return true;
        manager->OnUpdatePrintSettings(frame, document_id, std::move(requested),
                                       answer_settings(std::move(responder)));
        return true;
      }
      case kDidPrintDocumentMethod: {
        int32_t document_id = 0;
        std::string title, url;
        if (!payload.I32(&document_id) || !payload.String(&title) || !payload.String(&url) || !payload.AtEnd() ||
            title.size() > kMaxPrintTitleLength)
          return false;
        if (!manager || !frame) return true;
        manager->OnDidPrintDocument(frame, document_id, std::move(title), std::move(url),
                                    base::BindOnce(
                                        [](ChannelResponder responder, bool printed, std::string why) {
                                          responder.Reply(PayloadWriter().Bool(printed).String(why).TakeBytes());
                                        },
                                        std::move(responder)));
        return true;
      }
      default:
        LOG(ERROR) << "an unknown method " << method << " of the print host";
        return false;
    }
  }

 private:
  base::WeakReference<PrintManagerBase> manager_;
  base::WeakReference<FrameHost> frame_;
};

}  // namespace

std::unique_ptr<ChannelReceiver> CreatePrintHostReceiver(base::WeakReference<PrintManagerBase> manager,
                                                         base::WeakReference<FrameHost> frame) {
  return std::make_unique<PrintHostReceiver>(std::move(manager), std::move(frame));
}

PrintManagerBase::PrintManagerBase(PageContents* contents) : contents_(contents) {}

// Replies still on their way from the print task runner then find no manager and answer with empty
// settings.
PrintManagerBase::~PrintManagerBase() { weak_factory_.InvalidateWeakReferences(); }

std::unique_ptr<ChannelReceiver> PrintManagerBase::BindPrintManagerHost(FrameHost* frame) {
  // A manager serves only the frames of its own page; for others there is no receiver.
  if (!frame || frame->page() != contents_) return nullptr;
  return CreatePrintHostReceiver(weak_factory_.GetWeakReference(), frame->GetWeakReference());
}

void PrintManagerBase::OnGetDefaultPrintSettings(FrameHost* frame, SettingsReply reply) {
  platform::GetPrintTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(), base::BindOnce(&DefaultSettings),
      base::BindOnce(
          [](base::WeakReference<PrintManagerBase> self, SettingsReply reply, PrintSettingsRecord settings) {
            // The reply runs even when the manager has gone, so the request does not stay open.
            if (!self || settings.empty()) {
              std::move(reply).Run(PrintSettingsRecord());
              return;
            }
            settings.document_id = self->NewDocumentId();
            // Stored before the record is moved into the reply; OnUpdatePrintSettings later needs
            // the printer name kept here.
            self->offered_[settings.document_id] = settings;
            std::move(reply).Run(std::move(settings));
          },
          weak_factory_.GetWeakReference(), std::move(reply)));
}

void PrintManagerBase::OnUpdatePrintSettings(FrameHost* frame, int32_t document_id, PrintSettingsRecord requested,
                                             SettingsReply reply) {
  auto offered = offered_.find(document_id);
  if (offered == offered_.end()) {
    LOG(WARNING) << "print settings asked for document " << document_id << ", which has none";
    std::move(reply).Run(PrintSettingsRecord());
    return;
  }
  const std::string offered_printer = offered->second.device_name;
  // The name was copied first because erasing destroys the entry. The offer is spent even if the
  // requested printer proves unknown, so a second try with the same id gets empty settings.
  offered_.erase(offered);
  // The id the offer was found under replaces whatever id the requested record carries.
  requested.document_id = document_id;
  if (requested.device_name.empty()) requested.device_name = offered_printer;
  // Captures nothing, so it can be called directly or bound as a reply. It records the settings
  // only while the manager lives and the printer is known; otherwise the answer is an empty
  // record.
  const auto settle = [](base::WeakReference<PrintManagerBase> self, SettingsReply reply, PrintSettingsRecord settings,
                         bool known) {
    if (!self || !known) {
      if (!known) LOG(WARNING) << kUnknownPrinterMessage << ": " << settings.device_name;
      std::move(reply).Run(PrintSettingsRecord());
      return;
    }
    self->settled_[settings.document_id] = settings;
    std::move(reply).Run(std::move(settings));
  };
  // The offered name came from the print backend itself, so it needs no lookup and the reply runs
  // before this method returns.
  if (requested.device_name == offered_printer) {
    settle(weak_factory_.GetWeakReference(), std::move(reply), std::move(requested), true);
    return;
  }
  // Another printer than the default: only one that is known.
  const std::string name = requested.device_name;
  // The task gets its own copy of the name, while the requested settings move into the reply.
  platform::GetPrintTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce([](std::string name) { return platform::PrintBackend().IsValidPrinter(name); }, name),
      base::BindOnce(settle, weak_factory_.GetWeakReference(), std::move(reply), std::move(requested)));
}

void PrintManagerBase::OnDidPrintDocument(FrameHost* frame, int32_t document_id, std::string title, std::string url,
                                          PrintedReply reply) {
  auto settled = settled_.find(document_id);
  if (settled == settled_.end()) {
    std::move(reply).Run(false, kUnsettledDocumentMessage);
    return;
  }
  PrintSettingsRecord settings = std::move(settled->second);
  // Removed before printing starts, so a repeated request for the same id is answered as unsettled
  // instead of printing twice.
  settled_.erase(settled);
  // The settings are a local passed by reference; an implementation that finishes after returning
  // must copy what it needs.
  PrintDocument(frame, settings, std::move(title), std::move(url), std::move(reply));
}

void PrintManagerBase::PrintDocument(FrameHost* frame, const PrintSettingsRecord& settings, std::string title,
                                     std::string url, PrintedReply done) {
  // Answers at once with a failure and its reason, so the caller still gets a reply.
  std::move(done).Run(false, "Nothing draws the page's documents here");
}

}  // namespace engine
