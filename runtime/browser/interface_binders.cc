// BrowserHooks: the binders of the interfaces renderers ask the browser for, per frame and per
// process. Every binder goes into its table inside a BinderHolder.
#include <memory>
#include <string>

#include "engine/browser/engine_receivers.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/platform_notification_service.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/notification_messages.h"
#include "engine/common/print_messages.h"
#include "runtime/browser/badge_service.h"
#include "runtime/browser/binder_holder.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/extensions/extension_host_receiver.h"
#include "runtime/browser/frame_receiver_source.h"
#include "runtime/browser/net/frame_network_receiver.h"
#include "runtime/browser/printing/page_print_manager.h"

namespace runtime {
namespace {

using Receiver = std::unique_ptr<engine::ChannelReceiver>;

engine::InterfaceRegistry::Binder ForFrame(engine::FrameHost* frame, FrameReceiverBinder bind) {
  return HoldFrameBinder(frame, bind);
}

// The extension support's delegate for a frame's extension host: no extension is ever enabled,
// so no frame shows one.
class NoExtensionFrameDelegate : public engine::ExtensionFrameDelegate {
 public:
  std::string GetExtensionIdForFrame(engine::FrameHost* frame) override { return std::string(); }
};

// Developer-tools pages keep no theme colour or load progress of their own.
constexpr char kPageReceiversExcludedKind[] = "devtools";

engine::PageReceivers* PageReceiversOf(engine::FrameHost* frame) {
  engine::PageReceivers* receivers = engine::PageReceivers::FromPage(frame->page());
  if (!receivers || std::string_view(receivers->kind_name()) == kPageReceiversExcludedKind) return nullptr;
  return receivers;
}

// A process binder: the engine's receiver for the process id read once, here.
engine::InterfaceRegistry::Binder ForProcess(engine::RendererHost* host, Receiver (*create)(int32_t)) {
  return HoldBinder(base::BindRepeating([](int32_t process_id, Receiver (*create)(int32_t)) { return create(process_id); },
                                        host->id(), create));
}

// What the process-level badge binder carries: the process it was made for and the origin the
// binding speaks for (the process's pages as a whole: none in particular).
struct ProcessBadgeBinding {
  int32_t process_id = 0;
  std::string origin;
};

}  // namespace

void BrowserHooks::RegisterEngineFrameBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
  registry->AddInterface(kAutofillFrameInterface, ForFrame(frame, [](engine::FrameHost* frame) -> Receiver {
                           FrameReceiverSource* tracker = FindFrameReceiverSource(frame->page(), kAutofillPageTrackerKey);
                           return tracker ? tracker->BindFrameReceiver(frame) : nullptr;
                         }));
  registry->AddInterface(kPageFrameInterface, ForFrame(frame, [](engine::FrameHost* frame) -> Receiver {
                           FrameReceiverSource* source = FindFrameReceiverSource(frame->page(), kPageFrameReceiverKey);
                           return source ? source->BindFrameReceiver(frame) : nullptr;
                         }));
  registry->AddInterface(engine::kFrameSelectionInterface, ForFrame(frame, &engine::CreateFrameSelectionReceiver));
  registry->AddInterface(engine::kNotificationServiceInterface,
                         ForFrame(frame, &engine::CreateNotificationServiceReceiver));
  registry->AddInterface(engine::kPrintManagerHostInterface, ForFrame(frame, &printing::BindPrintManagerHost));
  registry->AddInterface(engine::kExtensionFrameHostInterface, ForFrame(frame, [](engine::FrameHost* frame) {
                           return engine::CreateExtensionFrameReceiver(frame,
                                                                       std::make_unique<NoExtensionFrameDelegate>());
                         }));
}

void BrowserHooks::RegisterFrameAssociatedBinders(engine::FrameHost* frame, engine::InterfaceRegistry* associated) {
  associated->AddInterface(kFrameNetworkInterface, ForFrame(frame, &CreateFrameNetworkReceiver));
  associated->AddInterface(kBadgeInterface, ForFrame(frame, &BindBadgeFrameReceiver));
  associated->AddInterface(engine::kFrameTitleInterface, ForFrame(frame, &engine::CreateFrameTitleReceiver));
  associated->AddInterface(engine::kPageThemeColorInterface, ForFrame(frame, [](engine::FrameHost* frame) -> Receiver {
                             engine::PageReceivers* receivers = PageReceiversOf(frame);
                             return receivers ? receivers->BindThemeColor(frame) : nullptr;
                           }));
  associated->AddInterface(engine::kPageLoadProgressInterface, ForFrame(frame, [](engine::FrameHost* frame) -> Receiver {
                             engine::PageReceivers* receivers = PageReceiversOf(frame);
                             return receivers ? receivers->BindLoadProgress(frame) : nullptr;
                           }));
  // A frame of an extension's site would get that extension's own binders here; no extension is
  // ever enabled, so an extension site adds none.
}

void BrowserHooks::RegisterProcessBinders(engine::RendererHost* host, engine::InterfaceRegistry* registry) {
  registry->AddInterface(engine::kRendererHeapInterface, ForProcess(host, &engine::CreateRendererHeapReceiver));
  registry->AddInterface(engine::kRendererLogInterface, ForProcess(host, &engine::CreateRendererLogReceiver));
  registry->AddInterface(engine::kRendererHistogramsInterface,
                         ForProcess(host, &engine::CreateRendererHistogramsReceiver));
  registry->AddInterface(kExtensionHostInterface, ForProcess(host, &CreateExtensionHostReceiver));
}

void BrowserHooks::RegisterProcessAssociatedBinder(engine::RendererHost* host, engine::InterfaceRegistry* associated) {
  associated->AddInterface(kBadgeInterface, HoldBinder(base::BindRepeating(
                                                [](const ProcessBadgeBinding& binding) -> Receiver {
                                                  // The host may have gone since the binder was made.
                                                  engine::RendererHost* host = engine::RendererHost::FromId(binding.process_id);
                                                  return host ? BindBadgeProcessReceiver(host, binding.origin) : nullptr;
                                                },
                                                ProcessBadgeBinding{host->id(), std::string()})));
}

std::unique_ptr<engine::ChannelReceiver> BrowserHooks::BindProcessReceiver(engine::RendererHost* host,
                                                                          const std::string& name) {
  if (name != engine::kRendererCrashKeysInterface) return nullptr;
  return engine::CreateRendererCrashKeysReceiver(host->id());
}

engine::InterfaceRegistry::Binder HoldFrameBinder(engine::FrameHost* frame, FrameReceiverBinder bind) {
  return HoldBinder(base::BindRepeating(
      [](base::WeakReference<engine::FrameHost> frame, FrameReceiverBinder bind) -> Receiver {
        return frame ? bind(frame.get()) : nullptr;
      },
      frame->GetWeakReference(), bind));
}

FrameReceiverSource* FindFrameReceiverSource(engine::PageContents* page, const char* key) {
  return page ? static_cast<FrameReceiverSource*>(page->GetUserData(key)) : nullptr;
}

}  // namespace runtime
