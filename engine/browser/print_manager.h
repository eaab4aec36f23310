// The browser's side of a page's printing: the print hosts of the page's frames
// (kPrintManagerHostInterface, engine/common/print_messages.h) and the normal handling of what
// they ask. A frame that prints asks for the default settings (the default printer's: the print
// server's default, else its first printer; empty settings when there is none), then for the
// settings of its document (a document whose defaults this manager gave, on a printer that is
// known), then has the document printed with them. The embedder's manager derives from it, may
// answer the two settings requests itself and prints the document. UI thread; the printer queries
// run on the print sequence (platform::GetPrintTaskRunner), which may block.
#ifndef BRONTILE_ENGINE_BROWSER_PRINT_MANAGER_H_
#define BRONTILE_ENGINE_BROWSER_PRINT_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/common/frame_channel.h"
#include "engine/common/print_messages.h"

namespace engine {

class FrameHost;
class PageContents;

class PrintManagerBase;

// The receiver of a frame's print host for `manager`; while the manager or the frame is gone it
// still checks what it is sent (a malformed message is refused) but answers nothing, which the
// renderer hears as empty settings.
std::unique_ptr<ChannelReceiver> CreatePrintHostReceiver(base::WeakReference<PrintManagerBase> manager,
                                                         base::WeakReference<FrameHost> frame);

class PrintManagerBase {
 public:
  using SettingsReply = base::BoundCallback<void(PrintSettingsRecord)>;
  // (printed, why not).
  using PrintedReply = base::BoundCallback<void(bool, std::string)>;

  explicit PrintManagerBase(PageContents* contents);
  PrintManagerBase(const PrintManagerBase&) = delete;
  PrintManagerBase& operator=(const PrintManagerBase&) = delete;
  virtual ~PrintManagerBase();

  // The receiver of `frame`'s print host (the frame must be one of the page's).
  std::unique_ptr<ChannelReceiver> BindPrintManagerHost(FrameHost* frame);

  // A document id no request of this manager has had (the renderer's documents and the
  // embedder's own requests share them).
  int32_t NewDocumentId() { return next_document_id_++; }
  PageContents* contents() const { return contents_; }

  // The renderer's settings requests; what these do is the normal handling.
  virtual void OnGetDefaultPrintSettings(FrameHost* frame, SettingsReply reply);
  virtual void OnUpdatePrintSettings(FrameHost* frame, int32_t document_id, PrintSettingsRecord requested,
                                     SettingsReply reply);
  // The document of a frame whose settings were settled; without an embedder's manager nothing
  // can draw it.
  void OnDidPrintDocument(FrameHost* frame, int32_t document_id, std::string title, std::string url,
                          PrintedReply reply);

  static constexpr char kUnknownPrinterMessage[] = "The printer is not known";
  static constexpr char kUnsettledDocumentMessage[] = "The document has no print settings";

 protected:
  // Prints the page's document with `settings`; `done` runs once.
  virtual void PrintDocument(FrameHost* frame, const PrintSettingsRecord& settings, std::string title,
                             std::string url, PrintedReply done);

 private:
  PageContents* const contents_;
  int32_t next_document_id_ = 1;
  // Documents whose defaults were given, and those whose settings were settled, by id.
  std::map<int32_t, PrintSettingsRecord> offered_;
  std::map<int32_t, PrintSettingsRecord> settled_;
  base::WeakReferenceFactory<PrintManagerBase> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PRINT_MANAGER_H_
