#include "engine/browser/page_contents.h"
#include "engine/browser/page_login.h"
#include "engine/browser/console_logging.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/body_pipe.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/indexed_db.h"
#include "engine/browser/navigation_throttle.h"
#include "engine/browser/request_throttle.h"
#include "engine/browser/page_loads.h"
#include "engine/browser/page_widget_view.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/url_loader.h"
#include "engine/browser/usb_requests.h"
#include "base/strings/utf.h"
#include "engine/common/clipboard.h"
#include "engine/common/frame_clipboard_messages.h"
#include "engine/common/data_url.h"
#include "engine/main/engine_client.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/http/content_disposition.h"

namespace engine {

namespace {
constexpr char kBlobNavigationScheme[] = "blob";
}  // namespace
namespace {

// The live frame hosts by global id.
std::map<std::pair<int32_t, uint32_t>, FrameHost*>& LiveFrameHosts() {
  static auto* frames = new std::map<std::pair<int32_t, uint32_t>, FrameHost*>();
  return *frames;
}


std::atomic<uint32_t> g_next_routing_id{1};
std::atomic<bool> g_console_messages_logged{false};

BrowserClient* GetBrowserClient() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->browser : nullptr;
}

const char* ConsoleLevelName(ConsoleLevel level) {
  switch (level) {
    case ConsoleLevel::kDebug:
      return "debug";
    case ConsoleLevel::kLog:
      return "log";
    case ConsoleLevel::kInfo:
      return "info";
    case ConsoleLevel::kWarning:
      return "warning";
    case ConsoleLevel::kError:
      return "error";
  }
  return "log";
}

// The hung-renderer wait: the switch's value when it is a number of milliseconds, else the default.
int64_t BeforeUnloadAnswerWaitMs() {
  if (!base::CommandLine::InitializedForCurrentProcess()) return kBeforeUnloadAnswerWaitMs;
  const std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kHungRendererWaitSwitch);
  int64_t wait = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), wait);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || wait < 0)
    return kBeforeUnloadAnswerWaitMs;
  return wait;
}

}  // namespace

uint32_t NextFrameRoutingId() { return g_next_routing_id++; }

// The browser's side of the renderer's "engine.FrameHost" interface.
class FrameHost::HostReceiver : public ChannelReceiver {
 public:
  explicit HostReceiver(base::WeakReference<FrameHost> frame) : frame_(std::move(frame)) {}

  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    FrameHost* frame = frame_.get();
    if (!frame) return true;
    switch (method) {
      case kConsoleMessageMethod: {
        int32_t level = 0;
        std::string message, source;
        uint32_t line = 0;
        if (!payload.I32(&level) || !payload.String(&message) || !payload.U32(&line) || !payload.String(&source) ||
            !payload.AtEnd() || level < 0 || level > kMaxConsoleLevel)
          return false;
        frame->OnConsoleMessage(level, std::move(message), line, std::move(source));
        return true;
      }
      case kFetchResourceMethod: {
        std::string url;
        StreamedBodySender body;
        if (!payload.String(&url) || !body.Read(&payload) || !payload.AtEnd()) return false;
        frame->OnFetchResource(std::move(url), std::move(body));
        return true;
      }
      case kCreateChildFrameMethod: {
        std::string url;
        ipc::core::IpcHandle pipe = 0;
        bool sandboxed = false;
        if (!payload.String(&url) || !payload.Handle(&pipe) || !payload.Bool(&sandboxed) || !payload.AtEnd())
          return false;
        frame->OnCreateChildFrame(std::move(url), pipe, sandboxed, std::move(responder));
        return true;
      }
      case kDidFinishLoadMethod:
        if (!payload.AtEnd()) return false;
        frame->OnDidFinishLoad();
        return true;
      case kDidFinishDocumentLoadMethod:
        if (!payload.AtEnd()) return false;
        frame->OnDidFinishDocumentLoad();
        return true;
      case kToggleFullscreenMethod: {
        bool enter = false;
        if (!payload.Bool(&enter) || !payload.AtEnd()) return false;
        frame->OnToggleFullscreen(enter);
        return true;
      }
      case kCloseMethod:
        if (!payload.AtEnd()) return false;
        frame->OnClose();
        return true;
      case kPageDisplayListMethod: {
        // Only the main frame draws the page; a list that does not read is a bad message.
        std::string_view bytes;
        if (!payload.StringView(&bytes) || !payload.AtEnd() || !frame->is_main_frame()) return false;
        std::optional<PageDisplayList> list = ReadDisplayList(bytes);
        if (!list) return false;
        frame->page()->SetDisplayList(std::make_shared<const PageDisplayList>(std::move(*list)));
        return true;
      }
      case kPageImageMethod: {
        // Pixels past their bounds, or from a frame that does not draw the page, are a bad message.
        std::string_view bytes;
        if (!payload.StringView(&bytes) || !payload.AtEnd() || !frame->is_main_frame()) return false;
        std::optional<PageImagePixels> image = ReadPageImage(bytes);
        if (!image) return false;
        frame->page()->SetImage(std::make_shared<const PageImagePixels>(std::move(*image)));
        return true;
      }
      case kShowSelectPopupMethod:
        return frame->is_main_frame() && ShowPageSelectPopup(frame, &payload, std::move(responder));
      case kHideSelectPopupMethod:
        if (!frame->is_main_frame() || !payload.AtEnd()) return false;
        HidePageSelectPopup(frame->page());
        return true;
      case kShowValidationBubbleMethod:
        return frame->is_main_frame() && ShowPageValidationBubble(frame->page(), &payload, std::move(responder));
      case kHideValidationBubbleMethod:
        if (!frame->is_main_frame() || !payload.AtEnd()) return false;
        HidePageValidationBubble(frame->page());
        return true;
      case kCursorChangedMethod: {
        PageCursor cursor;
        if (!payload.I32(&cursor.type) || !payload.AtEnd() || !frame->is_main_frame() || cursor.type < 0 ||
            cursor.type > kMaxPageCursorType)
          return false;
        frame->page()->UpdateCursor(cursor);
        return true;
      }
      case kNavigateMethod: {
        std::string url;
        bool replace = false;
        if (!payload.String(&url) || !payload.Bool(&replace)) return false;
        // A blob URL's bytes and type may follow.
        std::optional<FrameHost::NavigationBlob> blob;
        if (!payload.AtEnd()) {
          blob.emplace();
          if (!payload.String(&blob->bytes) || !payload.String(&blob->type) || blob->type.size() > kMaxUrlChars)
            return false;
        }
        if (!payload.AtEnd()) return false;
        frame->NavigateFromRenderer(url, replace, std::move(blob));
        return true;
      }
      case kSameDocumentNavigationMethod: {
        std::string url, state;
        bool replace = false;
        if (!payload.String(&url) || !payload.Bool(&replace) || !payload.String(&state) || !payload.AtEnd() ||
            url.size() > kMaxUrlChars)
          return false;
        return frame->OnSameDocumentNavigation(url, replace, std::move(state));
      }
      case kHistoryLengthMethod: {
        if (!payload.AtEnd()) return false;
        PayloadWriter reply;
        reply.I32(frame->page()->controller().GetEntryCount());
        responder.Reply(reply.TakeBytes());
        return true;
      }
      case kClipboardWriteTextMethod: {
        std::string text;
        if (!payload.String(&text) || !payload.AtEnd() || text.size() > kMaxClipboardWriteText) return false;
        ScopedClipboardWriter writer(ClipboardBuffer::kCopyPaste);
        writer.WriteText(base::Utf8ToUtf16(text));
        return true;
      }
      case kClipboardWriteSelectionMethod: {
        std::string text;
        if (!payload.String(&text) || !payload.AtEnd() || text.size() > kMaxClipboardWriteText) return false;
        ScopedClipboardWriter writer(ClipboardBuffer::kSelection);
        writer.WriteText(base::Utf8ToUtf16(text));
        return true;
      }
      case kClipboardWriteItemsMethod: {
        uint32_t count = 0;
        if (!payload.U32(&count) || count > std::size(kClipboardItemFormats)) return false;
        std::map<std::string, std::string> items;
        size_t bytes = 0;
        for (uint32_t i = 0; i < count; ++i) {
          std::string format, data;
          if (!payload.String(&format) || !payload.String(&data)) return false;
          bytes += data.size();
          const bool known = std::find(std::begin(kClipboardItemFormats), std::end(kClipboardItemFormats), format) !=
                             std::end(kClipboardItemFormats);
          if (!known || bytes > kMaxClipboardWriteText || !items.emplace(std::move(format), std::move(data)).second)
            return false;
        }
        if (!payload.AtEnd()) return false;
        ScopedClipboardWriter writer(ClipboardBuffer::kCopyPaste);
        for (auto& [format, data] : items) {
          if (format == "text/plain") writer.WriteText(base::Utf8ToUtf16(data));
          if (format == "text/html") writer.WriteHtml(base::Utf8ToUtf16(data), std::string());
          if (format == "image/png") writer.WritePng(std::move(data));
        }
        return true;
      }
      case kClipboardReadItemsMethod: {
        bool images = false;
        if (!payload.Bool(&images) || !payload.AtEnd()) return false;
        std::vector<std::pair<std::string, std::string>> items;
        // Only for a key or press the user just made on the page, as a read of its text.
        if (IsUserActivationLive(frame->page()->activation_time_)) {
          Clipboard* clipboard = Clipboard::Get();
          const std::vector<std::u16string> available = clipboard->ReadAvailableTypes(ClipboardBuffer::kCopyPaste);
          size_t bytes = 0;
          for (const char* format : kClipboardItemFormats) {
            const std::u16string name = base::Utf8ToUtf16(format);
            if ((name == kPngFormat && !images) || std::find(available.begin(), available.end(), name) == available.end())
              continue;
            std::string data;
            if (name == kPlainTextFormat) data = base::Utf16ToUtf8(clipboard->ReadText(ClipboardBuffer::kCopyPaste));
            if (name == kHtmlFormat) data = base::Utf16ToUtf8(clipboard->ReadHtml(ClipboardBuffer::kCopyPaste).markup);
            if (name == kPngFormat) data = clipboard->ReadPng(ClipboardBuffer::kCopyPaste);
            if (data.empty() || bytes + data.size() > kMaxClipboardWriteText) continue;
            bytes += data.size();
            items.emplace_back(format, std::move(data));
          }
        }
        PayloadWriter reply;
        reply.U32(static_cast<uint32_t>(items.size()));
        for (const auto& [format, data] : items) {
          reply.String(format);
          reply.String(data);
        }
        responder.Reply(reply.TakeBytes());
        return true;
      }
      case kClipboardReadTextMethod:
      case kClipboardReadSelectionMethod: {
        if (!payload.AtEnd()) return false;
        // Only for a key or press the user just made on the page: a page never reads the
        // clipboard behind the user's back.
        const ClipboardBuffer buffer =
            method == kClipboardReadTextMethod ? ClipboardBuffer::kCopyPaste : ClipboardBuffer::kSelection;
        PayloadWriter reply;
        reply.String(IsUserActivationLive(frame->page()->activation_time_)
                         ? base::Utf16ToUtf8(Clipboard::Get()->ReadText(buffer))
                         : std::string());
        responder.Reply(reply.TakeBytes());
        return true;
      }
      case kHistoryGoMethod: {
        int32_t offset = 0;
        if (!payload.I32(&offset) || !payload.AtEnd()) return false;
        // After the message is handled: the move may start a navigation of this frame.
        base::GetCurrentSequencedTaskRunner()->PostTask(
            base::SourceLocation::Current(),
            base::BindOnce(
                [](base::WeakReference<FrameHost> host, int32_t by) {
                  if (FrameHost* alive = host.get()) alive->page()->controller().GoToOffset(by);
                },
                frame_, offset));
        return true;
      }
      case kReadDroppedFileMethod: {
        uint64_t drop = 0;
        uint32_t index = 0;
        if (!payload.U64(&drop) || !payload.U32(&index) || !payload.AtEnd()) return false;
        frame->OnReadDroppedFile(drop, index, std::move(responder));
        return true;
      }
      case kRunScriptDialogMethod: {
        int32_t type = 0;
        std::string message, default_prompt;
        if (!payload.I32(&type) || !payload.String(&message) || !payload.String(&default_prompt) || !payload.AtEnd() ||
            message.size() > kMaxScriptDialogText || default_prompt.size() > kMaxScriptDialogText)
          return false;
        frame->OnRunScriptDialog(type, message, default_prompt, std::move(responder));
        return true;
      }
      case kRunFileChooserMethod: {
        int32_t mode = 0;
        uint32_t count = 0;
        FileChooserParams params;
        if (!payload.I32(&mode) || mode < FileChooserParams::kOpen || mode > FileChooserParams::kSave ||
            !payload.U32(&count) || count > kMaxAcceptTypes)
          return false;
        params.mode = static_cast<FileChooserParams::Mode>(mode);
        for (uint32_t i = 0; i < count; ++i) {
          std::string type;
          if (!payload.String(&type) || type.size() > kMaxAcceptTypeLength) return false;
          params.accept_types.push_back(std::move(type));
        }
        if (!payload.AtEnd()) return false;
        frame->OnRunFileChooser(params, std::move(responder));
        return true;
      }
      case kRequestDeviceMethod: {
        DeviceFilterList filters, exclusion_filters;
        if (!ReadDeviceFilters(&payload, &filters) || !ReadDeviceFilters(&payload, &exclusion_filters) ||
            !payload.AtEnd())
          return false;
        frame->OnRequestDevice(std::move(filters), std::move(exclusion_filters), std::move(responder));
        return true;
      }
      case kRequestSerialPortMethod: {
        uint32_t count = 0;
        if (!payload.U32(&count) || count > kMaxDeviceFilters) return false;
        std::vector<PortFilterRecord> filters(count);
        for (PortFilterRecord& filter : filters) {
          uint32_t vendor = 0, product = 0;
          if (!payload.Bool(&filter.has_vendor_id) || !payload.U32(&vendor) || !payload.Bool(&filter.has_product_id) ||
              !payload.U32(&product) || vendor > 0xffff || product > 0xffff)
            return false;
          filter.vendor_id = static_cast<uint16_t>(vendor);
          filter.product_id = static_cast<uint16_t>(product);
        }
        if (!payload.AtEnd()) return false;
        frame->OnRequestSerialPort(std::move(filters), std::move(responder));
        return true;
      }
      case kRequestUsbDeviceMethod: {
        UsbRequestOptions options;
        if (!ReadUsbDeviceFilters(&payload, &options.filters) ||
            !ReadUsbDeviceFilters(&payload, &options.exclusion_filters) || !payload.AtEnd())
          return false;
        frame->OnRequestUsbDevice(std::move(options), std::move(responder));
        return true;
      }
      case kGetUsbDevicesMethod:
        if (!payload.AtEnd()) return false;
        frame->OnGetUsbDevices(std::move(responder));
        return true;
      case kForgetUsbDeviceMethod: {
        std::string id;
        if (!payload.String(&id) || !payload.AtEnd()) return false;
        frame->OnForgetUsbDevice(id, std::move(responder));
        return true;
      }
      case kWatchUsbDevicesMethod:
        if (!payload.AtEnd()) return false;
        frame->OnWatchUsbDevices();
        return true;
      case kIconCandidatesMethod: {
        uint32_t count = 0;
        if (!payload.U32(&count) || count > kMaxIconCandidates) return false;
        std::vector<IconCandidate> candidates(count);
        for (IconCandidate& candidate : candidates) {
          if (!payload.String(&candidate.url) || !payload.I32(&candidate.kind)) return false;
        }
        if (!payload.AtEnd()) return false;
        frame->OnIconCandidates(std::move(candidates));
        return true;
      }
    }
    if (PageLoads::Handles(method)) return frame->loads()->OnMessage(method, payload, std::move(responder));
    return frame->OnRequestMessage(method, payload);
  }

 private:
  base::WeakReference<FrameHost> frame_;
};

FrameHost::FrameHost(PageContents* page, FrameHost* parent, RendererHost* renderer, ipc::core::IpcHandle pipe)
    : page_(page), parent_(parent), renderer_(renderer), routing_id_(NextFrameRoutingId()) {
  LiveFrameHosts()[{renderer_ ? renderer_->id() : 0, routing_id_}] = this;
  // Until its first document commits, a frame is what made it: its parent, or the window's opener
  // (a web page's window is opaque).
  if (parent_) {
    document_origin_ = parent_->document_origin_;
    web_rules_ = parent_->web_rules_;
    sandboxed_ = parent_->sandboxed_;
  } else if (page_->opened_by_script_) {
    const FrameHost* opener = page_->GetOpener();
    web_rules_ = !opener || opener->web_rules_;
  }
  channel_ = std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kBrowser);
  channel_->SetClosedCallback(base::BindOnce(&FrameHost::OnChannelClosed, weak_factory_.GetWeakReference()));
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  channel_->registry().AddInterface(kFrameHostInterface, base::BindRepeating(
                                                             [](base::WeakReference<FrameHost> frame) {
                                                               return std::unique_ptr<ChannelReceiver>(
                                                                   new HostReceiver(frame));
                                                             },
                                                             weak));
  channel_->registry().AddInterface(kIndexedDbHostInterface, base::BindRepeating(
                                                                 [](base::WeakReference<FrameHost> frame) {
                                                                   return frame ? CreateIndexedDbReceiver(frame.get())
                                                                                : nullptr;
                                                                 },
                                                                 weak));
  if (BrowserClient* client = GetBrowserClient()) {
    // The frame's process is assigned with the frame.
    client->RememberPendingPage(this, renderer_ ? renderer_->id() : 0);
    client->AddBrowserInterfaceBinders(this, &channel_->registry());
    client->RegisterFrameAssociatedBinders(this, &associated_registry_);
  }
  // Declined and unknown names both answer null: the renderer's endpoint is closed.
  channel_->SetFallbackBinder(base::BindRepeating(
      [](base::WeakReference<FrameHost> frame, const std::string& name) -> std::unique_ptr<ChannelReceiver> {
        return frame ? frame->associated_registry_.Bind(name) : nullptr;
      },
      weak_factory_.GetWeakReference()));
  frame_ = channel_->BindRemote(kFrameInterface);
}

FrameHost::~FrameHost() {
  // Children first, each while its parent is still whole.
  children_.clear();
  // The windows this frame opened see their opener gone.
  for (const auto& [token, weak] : opened_pages_) {
    PageContents* opened = weak.get();
    if (opened && !opened->IsBeingDestroyed() && opened->GetOpener() == this && opened->main_frame())
      opened->main_frame()->SendWindowClosed(0);
  }
  const int32_t node = frame_tree_node_id_;
  page_->ForEachObserver([&](PageContentsObserver* observer) { observer->RenderFrameDeleted(this); });
  page_->ForEachObserver([&](PageContentsObserver* observer) { observer->FrameDeleted(node); });
  LiveFrameHosts().erase({renderer_ ? renderer_->id() : 0, routing_id_});
  // Window messages that will never be dispatched free their senders' credit.
  for (const auto& [sender, bytes] : window_messages_delivered_) CreditWindowMessages(sender, bytes);
  // The document's grant goes with it.
  if (renderer_ && !granted_scheme_.empty()) RevokeUnheldGrant(renderer_->id(), granted_scheme_);
}

void FrameHost::ForEachLiveFrame(const std::function<void(FrameHost*)>& visit) {
  std::vector<base::WeakReference<FrameHost>> frames;
  for (const auto& [id, frame] : LiveFrameHosts()) frames.push_back(frame->GetWeakReference());
  for (const base::WeakReference<FrameHost>& frame : frames)
    if (FrameHost* alive = frame.get()) visit(alive);
}

PageLoads* FrameHost::loads() {
  if (!loads_) loads_ = std::make_unique<PageLoads>(this);
  return loads_.get();
}

BrowserContext* FrameHost::LoadsBrowserContext() const { return page_->browser_context(); }
const void* FrameHost::LoadsPageKey() const { return page_; }
std::optional<std::string> FrameHost::LoadsMainFrameUrl() const {
  if (FrameHost* top = page_->main_frame()) return top->last_committed_url();
  return std::nullopt;
}
const std::string& FrameHost::LoadsCommittedUrl() const { return last_committed_url(); }
const std::string& FrameHost::LoadsDocumentOrigin() const { return DocumentOrigin(); }
bool FrameHost::LoadsUseWebRules() const { return UsesWebRules(); }
int32_t FrameHost::LoadsFrameTreeNodeId() const { return frame_tree_node_id(); }
int32_t FrameHost::LoadsRendererProcessId() const { return renderer() ? renderer()->id() : 0; }
bool FrameHost::LoadsRendererInChild() const { return renderer() && renderer()->pid() != 0; }
uint32_t FrameHost::LoadsRoutingId() const { return routing_id(); }
FrameLoginObserver* FrameHost::LoadsLoginObserver() { return login_observer(); }
LoaderFactoryMap FrameHost::LoadsSubresourceFactories() const { return SubresourceFactories(); }
bool FrameHost::LoadsMayRequest(const PageUrl& url, const LoaderFactoryMap& factories) const {
  return MayRendererRequest(url, factories);
}
void FrameHost::LoadsReportRefusedRequest(const PageUrl& url) const { ReportRefusedRequest(url); }
void FrameHost::LoadsConsoleMessage(int32_t level, std::string message, uint32_t line, std::string source) {
  OnConsoleMessage(level, std::move(message), line, std::move(source));
}
void FrameHost::LoadsSend(uint32_t method, PayloadWriter payload) { frame_.Send(method, std::move(payload)); }
ChannelDirectSender FrameHost::LoadsDirectSender() { return frame_.MakeDirectSender(); }
void FrameHost::LoadsBadMessage(std::string reason) {
  if (channel_) channel_->CloseWithError(std::move(reason));
}
std::unique_ptr<WebSocketHandshakeWatcher> FrameHost::LoadsWatchWebSocketHandshake(ResourceRequest request,
                                                                                   WebSocketHandshakeReady ready) {
  EngineClientBase* client = GetEngineClient();
  if (!client || !client->browser) return nullptr;
  return client->browser->WillStartWebSocketHandshake(this, std::move(request), std::move(ready));
}
void FrameHost::ForEachLiveLoadsFrame(const std::function<void(LoadsFrame*)>& visit) const {
  ForEachLiveFrame([&](FrameHost* frame) { visit(frame); });
}

FrameHost* FrameHost::FromId(int32_t process_id, uint32_t routing_id) {
  auto found = LiveFrameHosts().find({process_id, routing_id});
  return found == LiveFrameHosts().end() ? nullptr : found->second;
}

struct FrameHost::ThrottledNavigation {
  std::unique_ptr<NavigationHandle> handle;
  std::vector<std::unique_ptr<NavigationThrottle>> throttles;
};

void FrameHost::Navigate(const std::string& url) {
  navigation_request_ = ResourceRequest();
  self_initiated_ = false;
  NavigateWithRedirects(url, 0, /*from_renderer=*/false);
}

void FrameHost::Navigate(ResourceRequest request) {
  navigation_request_ = std::move(request);
  self_initiated_ = false;
  NavigateWithRedirects(navigation_request_.url.SpecWithFragment(), 0, /*from_renderer=*/false);
}

bool FrameHost::OnSameDocumentNavigation(const std::string& url, bool replace, std::string state) {
  std::optional<PageUrl> target = PageUrl::Parse(url);
  std::optional<PageUrl> current = PageUrl::Parse(committed_url_);
  // The document moves within its own origin only.
  if (!target || !current || target->Origin() != current->Origin() || target->scheme() != current->scheme())
    return false;
  committed_url_ = url;
  if (is_main_frame()) page_->controller_.DidCommitSameDocument(url, replace, std::move(state));
  NavigationInfo info = MakeNavigationInfo(url, /*from_renderer=*/true);
  info.same_document = true;
  info.has_committed = true;
  info.did_replace_entry = replace;
  if (is_main_frame()) info.entry = page_->controller_.GetLastCommittedEntry();
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  page_->ForEachObserver([&](PageContentsObserver* observer) {
    if (weak) observer->DidFinishNavigation(info);
  });
  return true;
}

void FrameHost::CommitSameDocumentEntry(const NavigationEntry& entry) {
  committed_url_ = entry.url;
  PayloadWriter payload;
  payload.String(entry.url).String(entry.state);
  frame_.Send(kCommitSameDocumentMethod, std::move(payload));
  NavigationInfo info = MakeNavigationInfo(entry.url, /*from_renderer=*/false);
  info.same_document = true;
  info.has_committed = true;
  info.entry = &entry;
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  page_->ForEachObserver([&](PageContentsObserver* observer) {
    if (weak) observer->DidFinishNavigation(info);
  });
}

void FrameHost::NavigateFromRenderer(const std::string& url, bool replace, std::optional<NavigationBlob> blob) {
  navigation_request_ = ResourceRequest();
  navigation_blob_ = std::move(blob);
  // A child frame that has committed no document yet is moved by its parent (its src set again
  // by the parent's script): the parent's document asks for the URL, as for the first one.
  self_initiated_ = !(parent_ && committed_url_.empty());
  replaces_entry_ = replace;
  NavigateWithRedirects(url, 0, /*from_renderer=*/true);
}

bool FrameHost::RunNavigationThrottles(const std::string& url, int redirects, bool from_renderer) {
  const uint64_t navigation = navigation_count_;
  if (redirects == 0 || !throttled_) {
    throttled_ = std::make_shared<ThrottledNavigation>();
    throttled_->handle = std::make_unique<NavigationHandle>(
        MakeNavigationInfo(url, from_renderer),
        from_renderer ? NavigationStarter::kRenderer : NavigationStarter::kBrowser);
    if (BrowserClient* client = GetBrowserClient())
      client->CreateNavigationThrottles(throttled_->handle.get(), &throttled_->throttles);
  } else {
    throttled_->handle->AddRedirect(url);
  }
  std::shared_ptr<ThrottledNavigation> held = throttled_;
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  for (const std::unique_ptr<NavigationThrottle>& throttle : held->throttles) {
    const NavigationThrottle::CheckResult result =
        redirects == 0 ? throttle->OnRequestStart() : throttle->OnRequestRedirect();
    // The throttle's answer may have run script that took the frame away or began anew.
    if (!weak) {
      held->handle->ForgetFrame();
      return false;
    }
    if (navigation != navigation_count_) return false;
    if (result == NavigationThrottle::kProceed) continue;
    LOG(INFO) << throttle->LoggingName() << " cancelled the navigation of frame " << routing_id_ << " to " << url;
    ++navigation_count_;
    throttled_.reset();
    NavigationInfo info = MakeNavigationInfo(url, from_renderer);
    info.net_error = net::kErrAborted;
    page_->ForEachObserver([&](PageContentsObserver* observer) {
      if (weak) observer->DidFinishNavigation(info);
    });
    return false;
  }
  return true;
}

void FrameHost::EndNavigationAsDownload(const std::string& url, bool from_renderer) {
  ++navigation_count_;
  throttled_.reset();
  NavigationInfo info = MakeNavigationInfo(url, from_renderer);
  info.net_error = net::kErrAborted;
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  page_->ForEachObserver([&](PageContentsObserver* observer) {
    if (weak) observer->DidFinishNavigation(info);
  });
  if (!weak || !is_main_frame()) return;
  // Nothing is left to wait for: the page is done loading, its last entry still the current one.
  page_->controller_.DiscardNonCommittedEntries();
  page_->waiting_for_response_ = false;
  page_->SetLoading(false);
}

void FrameHost::set_title(std::string title) {
  title_ = std::move(title);
  if (!is_main_frame()) return;
  page_->controller_.SetTitleOfCommittedEntry(title_);
  const NavigationEntry* entry = page_->controller_.GetLastCommittedEntry();
  page_->ForEachObserver([&](PageContentsObserver* observer) { observer->TitleWasSet(entry); });
}

LoaderFactoryMap FrameHost::SubresourceFactories() const {
  LoaderFactoryMap factories;
  if (BrowserClient* client = GetBrowserClient())
    client->RegisterSubresourceLoaderFactories(renderer_ ? renderer_->id() : 0, routing_id_, &factories);
  return factories;
}

bool FrameHost::MayRendererName(const std::string& url, std::string_view road) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed || MayRendererRequest(*parsed, SubresourceFactories())) return true;
  LOG(WARNING) << "frame " << routing_id_ << " may not " << road << " " << parsed->spec();
  // The page's console hears it, as of a refused load.
  if (IsLocalSchemeOfProcess(*parsed))
    return ReportRefusedRequest(*parsed), false;
  OnConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError),
                   "Not allowed to " + std::string(road) + " " + parsed->spec() + ": this page may not load it", 0,
                   committed_url_);
  return false;
}

bool FrameHost::IsLocalSchemeOfProcess(const PageUrl& url) const {
  ProcessSecurityPolicy* policy = ProcessSecurityPolicy::GetInstance();
  return !policy->IsWebSafeScheme(url.scheme()) && url.scheme() != kAboutScheme &&
         policy->CanRequestUrl(renderer_ ? renderer_->id() : 0, url.spec());
}

void FrameHost::ReportRefusedRequest(const PageUrl& url) const {
  LOG(WARNING) << "frame " << routing_id_ << " (origin " << document_origin_ << ") may not load " << url.spec();
  const std::string text =
      IsLocalSchemeOfProcess(url)
          ? "Not allowed to load local resource: " + url.spec() + " (only the application's own documents may load " +
                url.scheme() + ": URLs; this document's origin is '" + document_origin_ + "')"
          : "Not allowed to load " + url.spec() + ": this page may not load it";
  const_cast<FrameHost*>(this)->OnConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError), text, 0,
                                                 committed_url_);
}

void FrameHost::FillDocumentRequest(ResourceRequest* request) const {
  request->request_initiator = DocumentOrigin();
  request->frame_process_id = renderer_ ? renderer_->id() : 0;
  request->frame_routing_id = routing_id_;
  const FrameHost* top = this;
  while (top->parent_) top = top->parent_;
  std::optional<PageUrl> site = PageUrl::Parse(top->committed_url_);
  if (site && (site->scheme() == "http" || site->scheme() == "https")) request->site_for_cookies = *site;
}

bool FrameHost::MayRendererRequest(const PageUrl& url, const LoaderFactoryMap& subresource_factories) const {
  if (url.scheme() == kAboutScheme) return true;
  ProcessSecurityPolicy* policy = ProcessSecurityPolicy::GetInstance();
  const int32_t process = renderer_ ? renderer_->id() : 0;
  // A scheme grant is the process's while one of its documents holds it, but only that document
  // names the scheme's URLs through it: a remote frame in a local page shares the page's process,
  // not its grant.
  if (policy->CanRequestUrl(process, url.spec(), ProcessSecurityPolicy::SchemeGrants::kExclude)) return true;
  if (!granted_scheme_.empty() && granted_scheme_ == url.scheme() && policy->CanRequestUrl(process, url.spec()))
    return true;
  // The embedder's own factories for this frame ("file:" among them only where the page turned
  // web security off).
  return subresource_factories.count(url.scheme()) != 0;
}

void FrameHost::NavigateWithRedirects(const std::string& url, int redirects, bool from_renderer) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  // What the renderer handed goes with this navigation alone.
  std::optional<NavigationBlob> blob = std::exchange(navigation_blob_, std::nullopt);
  // A document may not move its page's top frame to a data: URL (a page that shows as anything it
  // likes, under no origin): it stays where it is. Frames may show one.
  if (parsed && parsed->scheme() == kDataScheme && from_renderer && redirects == 0 && is_main_frame()) {
    LOG(WARNING) << "frame " << routing_id_ << " may not navigate the top frame to a data: URL";
    OnConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError),
                     "Not allowed to navigate the top frame to a data: URL: " + parsed->spec().substr(0, 64), 0,
                     committed_url_);
    return;
  }
  // The renderer drops the old document's child frames with it.
  DropChildren();
  const uint64_t navigation = ++navigation_count_;
  // Throttles that held an earlier navigation's load go with it.
  request_throttle_run_.reset();
  // The document keeps the fragment; the request never carries it.
  const std::string document_url = parsed ? parsed->SpecWithFragment() : url;
  {
    const NavigationInfo info = MakeNavigationInfo(parsed ? parsed->spec() : url, from_renderer);
    base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
    page_->ForEachObserver([&](PageContentsObserver* observer) {
      if (!weak) return;
      if (redirects == 0) {
        observer->DidStartNavigation(info);
      } else {
        observer->DidRedirectNavigation(info);
      }
    });
    // An observer may have started another navigation, or taken the frame away.
    if (!weak || navigation != navigation_count_) return;
  }
  if (!RunNavigationThrottles(parsed ? parsed->spec() : url, redirects, from_renderer)) return;
  // A document that moves its own page on starts the page's loading, as loadUrl does.
  if (redirects == 0 && self_initiated_ && is_main_frame()) page_->SetLoading(true);
  // No load redirects to a data: URL.
  if (parsed && parsed->scheme() == kDataScheme && redirects > 0) {
    LOG(WARNING) << "frame " << routing_id_ << " refused a redirect to a data: URL";
    return CommitNavigation(parsed->spec(), {net::kErrUnsafeRedirect, {}}, from_renderer);
  }
  // What an opener handed for its new window goes with the window's first load alone.
  std::optional<PageContents::OpenedBlob> opened_blob;
  if (is_main_frame() && !from_renderer && redirects == 0) opened_blob = std::exchange(page_->opened_blob_, std::nullopt);
  // A new page's first load may show what a document handed for a window it opened alone.
  if (is_main_frame() && !from_renderer && redirects == 0 && !opened_blob && committed_url_.empty() && parsed &&
      parsed->scheme() == kBlobNavigationScheme)
    opened_blob = page_->TakeHandedBlob(parsed->spec());
  // A blob URL names bytes of the naming renderer's: they came with the navigation (or with the
  // window.open() that made this page, under its opener's origin).
  if (parsed && parsed->scheme() == kBlobNavigationScheme) {
    if (opened_blob && opened_blob->url == parsed->spec())
      return CommitNavigation(document_url,
                              BlobNavigationResult(*parsed, opened_blob->origin, std::move(opened_blob->blob)),
                              from_renderer);
    return CommitNavigation(document_url,
                            BlobNavigationResult(*parsed, redirects == 0 ? NavigationInitiator(from_renderer) : nullptr,
                                                 std::move(blob)),
                            from_renderer);
  }
  // What the renderer named is the naming document's to ask for: a child frame's source its
  // parent's, a document's own move its own.
  if (const FrameHost* asker = NavigationInitiator(from_renderer);
      parsed && asker && !asker->MayRendererRequest(*parsed, asker->SubresourceFactories())) {
    asker->ReportRefusedRequest(*parsed);
    return CommitNavigation(document_url, {net::kErrAccessDenied, {}}, from_renderer);
  }
  // The embedder's say about what a document may show in its own frame or a child's.
  if (const FrameHost* initiator = self_initiated_ ? this : parent_;
      parsed && from_renderer && redirects == 0 && initiator) {
    BrowserClient* client = GetBrowserClient();
    if (client && !client->MayFrameOpenUrl(const_cast<FrameHost*>(initiator), parsed->spec())) {
      OnConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError),
                       "Not allowed to load " + parsed->spec() + ": this page may not show it", 0,
                       initiator->committed_url_);
      return CommitNavigation(parsed->spec(), {net::kErrAccessDenied, {}}, from_renderer);
    }
  }
  if (parsed) {
    if (redirects > 0) {
      // A redirected navigation asks for the new place with GET.
      navigation_request_.method = "GET";
      navigation_request_.body = nullptr;
    }
    navigation_request_.url = *parsed;
    // What a document asked for names it; a child frame's cookies are its top frame's site's.
    if (redirects == 0 && from_renderer) {
      if (const FrameHost* initiator = self_initiated_ ? this : parent_) {
        initiator->FillDocumentRequest(&navigation_request_);
        if (is_main_frame()) navigation_request_.site_for_cookies = PageUrl();
      }
    }
    navigation_request_.frame_process_id = renderer_ ? renderer_->id() : 0;
    navigation_request_.frame_routing_id = routing_id_;
    if (redirects == 0 && HoldNavigationForRequestThrottles(*parsed, document_url, from_renderer, navigation)) return;
  }
  LoadNavigationDocument(parsed, document_url, redirects, from_renderer, navigation);
}

bool FrameHost::HoldNavigationForRequestThrottles(const PageUrl& url, const std::string& document_url,
                                                  bool from_renderer, uint64_t navigation) {
  BrowserClient* client = GetBrowserClient();
  if (!client) return false;
  LoaderFactoryMap factories;
  client->RegisterNavigationLoaderFactories(this, 0, &factories);
  auto found = factories.find(url.scheme());
  RequestThrottleList throttles = client->CreateRequestThrottles(
      navigation_request_, frame_tree_node_id_, found == factories.end() ? nullptr : found->second);
  if (throttles.empty()) {
    LoadNavigationDocument(url, document_url, 0, from_renderer, navigation, std::move(factories));
    return true;
  }
  const std::string asked = navigation_request_.url.spec();
  request_throttle_run_ = std::make_unique<RequestThrottleRun>(
      std::move(throttles), navigation_request_,
      base::BindOnce(
          [](base::WeakReference<FrameHost> weak, uint64_t navigation, bool from_renderer, std::string document_url,
             std::string asked, LoaderFactoryMap factories, int32_t error, ResourceRequest request) {
            FrameHost* frame = weak.get();
            if (!frame || navigation != frame->navigation_count_) return;
            // The run ends with this call.
            std::unique_ptr<RequestThrottleRun> finished = std::move(frame->request_throttle_run_);
            if (error != net::kOk) {
              LOG(INFO) << "a request throttle ended the navigation of frame " << frame->routing_id_ << " to "
                        << asked << " (" << error << ")";
              return frame->CommitNavigation(document_url, {error, {}}, from_renderer);
            }
            // A throttle may have sent the request elsewhere (without the first URL's fragment).
            if (request.url.spec() != asked) document_url = request.url.SpecWithFragment();
            frame->navigation_request_ = std::move(request);
            frame->LoadNavigationDocument(frame->navigation_request_.url, document_url, 0, from_renderer, navigation,
                                          std::move(factories));
          },
          weak_factory_.GetWeakReference(), navigation, from_renderer, document_url, asked, std::move(factories)));
  request_throttle_run_->Start();
  return true;
}

void FrameHost::LoadNavigationDocument(const std::optional<PageUrl>& parsed, const std::string& document_url,
                                       int redirects, bool from_renderer, uint64_t navigation,
                                       std::optional<LoaderFactoryMap> registered) {
  if (parsed) {
    LoaderFactoryMap factories;
    if (registered)
      factories = std::move(*registered);
    else if (BrowserClient* client = GetBrowserClient())
      client->RegisterNavigationLoaderFactories(this, 0, &factories);
    if (auto found = factories.find(parsed->scheme()); found != factories.end()) {
      ResourceRequest request = navigation_request_;
      // The navigation's challenges go to the embedder's login handler.
      if (!request.trusted_params) request.trusted_params.emplace();
      if (!request.trusted_params->observer) request.trusted_params->observer = login_observer()->Clone();
      // Redirects are followed by the same load, on the same factory (unless another factory of the
      // navigation serves the new URL's scheme); the count goes on from here.
      auto followed = std::make_shared<int>(redirects);
      auto on_redirect = [](base::WeakReference<FrameHost> weak, uint64_t navigation, bool from_renderer,
                            std::shared_ptr<int> followed, std::shared_ptr<const LoaderFactoryMap> factories,
                            const UrlLoaderFactory* current, const RedirectInfo& redirect) {
        FrameHost* frame = weak.get();
        if (!frame || navigation != frame->navigation_count_) return false;
        if (*followed >= kMaxFollowedRedirects) return false;
        // A scheme another of the navigation's factories serves is that one's: the navigation
        // starts over there.
        if (auto other = factories->find(redirect.new_url.scheme());
            other != factories->end() && other->second.get() != current)
          return false;
        if (!frame->FollowNavigationRedirect(navigation, *followed + 1, from_renderer, redirect)) return false;
        ++*followed;
        return true;
      };
      // A response that is an attachment is stored as a download of the page, not shown.
      auto responded = [](base::WeakReference<FrameHost> weak, uint64_t navigation, std::shared_ptr<int> followed,
                          bool from_renderer, std::string url, std::shared_ptr<StreamedBody> body,
                          BodyPipeResponse response) {
        FrameHost* frame = weak.get();
        if (!frame || navigation != frame->navigation_count_) return;
        // A redirect without a fragment of its own keeps the first URL's.
        if (*followed > 0) {
          const PageUrl& moved = frame->navigation_request_.url;
          const size_t hash = url.find('#');
          url = moved.has_fragment() || hash == std::string::npos ? moved.SpecWithFragment()
                                                                  : moved.spec() + url.substr(hash);
        }
        const base::RefPtr<HttpResponseHeaders>& headers = response.head.headers;
        const std::string* disposition = headers ? headers->GetHeader("Content-Disposition") : nullptr;
        if (!response.redirect && response.error == net::kOk && disposition &&
            net::ParseContentDisposition(*disposition).is_attachment()) {
          // The download takes the body as it arrives, and the navigation ends there: the frame
          // stays on the document it shows.
          frame->EndNavigationAsDownload(url, from_renderer);
          DownloadManager::ForContext(frame->page_->browser_context())
              ->DownloadNavigationResponse(url, weak, headers, response.head.content_length, std::move(*body));
          return;
        }
        if (BrowserClient* client = GetBrowserClient();
            client && !response.redirect && response.error == net::kOk &&
            client->ShouldInterceptNavigationResponse(frame, url, response.head.mime_type)) {
          ReadStreamedBodyInto(std::move(*body), kMaxDocumentBodyBytes,
                               base::BindOnce(
                                   [](base::WeakReference<FrameHost> weak, uint64_t navigation, int redirects,
                                      bool from_renderer, std::string url, std::string mime_type, int32_t error,
                                      std::string whole) {
                                     FrameHost* frame = weak.get();
                                     if (!frame || navigation != frame->navigation_count_) return;
                                     BrowserClient* client = GetBrowserClient();
                                     if (error != net::kOk || !client)
                                       return frame->CommitNavigation(url, {error != net::kOk ? error : net::kErrFailed, {}},
                                                                      from_renderer);
                                     client->InterceptNavigationResponse(frame, std::move(url), std::move(mime_type),
                                                                         std::move(whole));
                                   },
                                   weak, navigation, *followed, from_renderer, url, response.head.mime_type));
          return;
        }
        frame->OnNavigationLoaded(navigation, *followed, from_renderer, std::move(url), response.error,
                                  response.error == net::kOk && !response.redirect ? std::move(*body) : StreamedBody(),
                                  std::move(response.redirect));
      };
      auto ended = [](base::WeakReference<FrameHost> weak, uint64_t navigation, int32_t error,
                      std::optional<std::string> kept) {
        if (FrameHost* frame = weak.get()) frame->OnDocumentBodyEnded(navigation, error, std::move(kept));
      };
      StreamedBodySender sender;
      auto body = std::make_shared<StreamedBody>();
      if (!CreateStreamedBody(&sender, body.get()))
        return CommitNavigation(document_url, {net::kErrInsufficientResources, {}}, from_renderer);
      BodyPipeOptions options;
      options.limit = WholeBodyLimit{kMaxDocumentBodyBytes, /*attachments_exempt=*/true};
      options.on_redirect = base::BindRepeating(on_redirect, weak_factory_.GetWeakReference(), navigation,
                                                from_renderer, followed,
                                                std::make_shared<const LoaderFactoryMap>(factories),
                                                static_cast<const UrlLoaderFactory*>(found->second.get()));
      options.keep_bytes = kMaxKeptDocumentBytes;
      base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
      PumpBodyIntoPipe(found->second.get(), std::move(request), std::move(sender), std::move(options),
                       base::BindOnce(responded, weak, navigation, followed, from_renderer, document_url, body),
                       base::BindOnce(ended, weak, navigation));
      return;
    }
  }
  UrlLoadResult result{net::kErrInvalidUrl, {}};
  if (parsed && parsed->scheme() == kDataScheme) {
    // A data: URL's content shows as the document its type makes of it.
    if (std::optional<DataUrl> data = ParseDataUrl(parsed->spec()))
      result = {net::kOk, DataUrlDocument(*data, parsed->spec()), data->ContentType()};
  } else if (parsed && parsed->is_about_srcdoc() && !parent_) {
    // A srcdoc document is its iframe's: a frame without one (a page's main frame, a new window)
    // has nothing to show at about:srcdoc, and the URL is refused as the web refuses it.
    LOG(INFO) << "about:srcdoc refused outside an iframe";
  } else if (parsed) {
    result = UrlLoaderRegistry::Get()->Load(*parsed);
  }
  CommitNavigation(document_url, std::move(result), from_renderer);
}

std::string FrameHost::BlobOriginOf(const std::string& document_url) {
  // A blob: document is of the origin inside its URL.
  std::optional<PageUrl> parsed = PageUrl::Parse(document_url);
  if (parsed && parsed->scheme() == kBlobNavigationScheme)
    parsed = PageUrl::Parse(document_url.substr(document_url.find(':') + 1));
  return parsed ? parsed->Origin() : std::string("null");
}

std::string FrameHost::AskerOrigin(const FrameHost* asker) {
  // An about: document (a new frame's first) is of its parent's origin.
  while (asker && asker->parent_ && (asker->committed_url_.empty() || asker->committed_url_.starts_with("about:")))
    asker = asker->parent_;
  return asker ? BlobOriginOf(asker->committed_url_) : std::string("null");
}

UrlLoadResult FrameHost::BlobNavigationResult(const PageUrl& url, const FrameHost* asker,
                                              std::optional<NavigationBlob> blob) {
  return BlobNavigationResult(url, AskerOrigin(asker), std::move(blob));
}

UrlLoadResult FrameHost::BlobNavigationResult(const PageUrl& url, const std::string& asker_origin,
                                              std::optional<NavigationBlob> blob) {
  // The origin inside the URL must be the naming document's: a renderer hands bytes of its own
  // documents, never a document of another origin's (nor of an opaque one, which no other matches).
  const std::string origin = BlobOriginOf(url.spec());
  if (!blob || origin == "null" || origin != asker_origin) {
    LOG(INFO) << "a blob URL navigation has nothing to show: " << url.spec().substr(0, 128);
    return {net::kErrFileNotFound, {}};
  }
  // Shown as a data URL of the type would be: the type's essence and its charset.
  DataUrl data;
  const std::string_view type = blob->type;
  const size_t semicolon = type.find(';');
  std::string essence(type.substr(0, semicolon));
  std::transform(essence.begin(), essence.end(), essence.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!essence.empty() && essence.back() == ' ') essence.pop_back();
  while (!essence.empty() && essence.front() == ' ') essence.erase(essence.begin());
  data.mime_type = essence.find('/') == std::string::npos ? std::string("text/plain") : essence;
  if (semicolon != std::string_view::npos) {
    std::string params(type.substr(semicolon + 1));
    std::transform(params.begin(), params.end(), params.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const size_t at = params.find("charset="); at != std::string::npos) {
      data.charset = params.substr(at + 8);
      data.charset = data.charset.substr(0, data.charset.find(';'));
      if (data.charset.size() >= 2 && data.charset.front() == '"' && data.charset.back() == '"')
        data.charset = data.charset.substr(1, data.charset.size() - 2);
    }
  }
  data.body = std::move(blob->bytes);
  return {net::kOk, DataUrlDocument(data, url.spec()), data.ContentType()};
}

FrameLoginObserver* FrameHost::login_observer() {
  if (!login_observer_) login_observer_ = std::make_unique<FrameLoginObserver>(this);
  return login_observer_.get();
}

bool FrameHost::FollowNavigationRedirect(uint64_t navigation, int redirects, bool from_renderer,
                                         const RedirectInfo& redirect) {
  const std::string url = redirect.new_url.spec();
  // A place the renderer may not name, and a data: URL, are refused where the navigation starts over.
  if (redirect.new_url.scheme() == kDataScheme) return false;
  if (const FrameHost* asker = NavigationInitiator(from_renderer);
      asker && !asker->MayRendererRequest(redirect.new_url, asker->SubresourceFactories()))
    return false;
  DropChildren();
  {
    const NavigationInfo info = MakeNavigationInfo(url, from_renderer);
    base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
    page_->ForEachObserver([&](PageContentsObserver* observer) {
      if (weak) observer->DidRedirectNavigation(info);
    });
    if (!weak || navigation != navigation_count_) return false;
  }
  if (!RunNavigationThrottles(url, redirects, from_renderer)) return false;
  navigation_request_.method = redirect.new_method;
  if (redirect.new_method == "GET") navigation_request_.body = nullptr;
  navigation_request_.url = redirect.new_url;
  return true;
}

void FrameHost::OnNavigationLoaded(uint64_t navigation, int redirects, bool from_renderer, std::string url,
                                   int32_t error, StreamedBody body, std::optional<PageUrl> redirect) {
  if (navigation != navigation_count_) {
    // Dropped (stopped, or a newer navigation began): it finishes uncommitted.
    const NavigationInfo info = MakeNavigationInfo(url, from_renderer);
    page_->ForEachObserver([&](PageContentsObserver* observer) { observer->DidFinishNavigation(info); });
    return;
  }
  // As many redirects as the network layer follows.
  if (redirect) {
    if (redirects < kMaxFollowedRedirects) return NavigateWithRedirects(redirect->spec(), redirects + 1, from_renderer);
    return CommitNavigation(url, {net::kErrTooManyRedirects, {}}, from_renderer);
  }
  CommitStreamedNavigation(url, error, std::move(body), from_renderer);
}

void FrameHost::OnDocumentBodyEnded(uint64_t navigation, int32_t error, std::optional<std::string> kept) {
  // Only the committed document's body counts, and only while its load has not been reported.
  if (navigation != navigation_count_ || !awaiting_finish_ || committed_error_ != net::kOk) return;
  if (error != net::kOk) {
    // The renderer shows an empty document; the load fails.
    committed_error_ = error;
    document_body_error_ = error;
    committed_body_.clear();
    return;
  }
  // A body that was not kept came to more than the copy may hold.
  document_source_kept_ = kept.has_value();
  committed_body_ = kept ? std::move(*kept) : std::string();
}

void FrameHost::OnFetchResource(std::string url, StreamedBodySender body) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed) return body.Finish(net::kErrInvalidUrl);
  LoaderFactoryMap factories = SubresourceFactories();
  // A URL the frame may not name fails as a refused request would.
  if (!MayRendererRequest(*parsed, factories)) {
    ReportRefusedRequest(*parsed);
    return body.Finish(net::kErrAccessDenied);
  }
  if (auto found = factories.find(parsed->scheme()); found != factories.end()) {
    ResourceRequest request;
    request.url = *parsed;
    FillDocumentRequest(&request);
    BodyPipeOptions options;
    options.limit.max_bytes = kMaxScriptBodyBytes;
    PumpBodyIntoPipe(found->second.get(), std::move(request), std::move(body), std::move(options),
                     base::BindOnce([](BodyPipeResponse) {}));
    return;
  }
  WriteWholeBodyIntoPipe(std::move(body), UrlLoaderRegistry::Get()->Load(*parsed), kMaxScriptBodyBytes);
}

void FrameHost::UpdateDocumentGrant(const std::string& url, bool from_renderer) {
  ProcessSecurityPolicy* policy = ProcessSecurityPolicy::GetInstance();
  std::optional<PageUrl> committed = PageUrl::Parse(url);
  const std::string scheme = committed ? committed->scheme() : std::string();
  const FrameHost* initiator = NavigationInitiator(from_renderer);
  // A document the browser chose lets its process load what shares its scheme (a "file:" page its
  // files, an application scheme's page that scheme's URLs), and keeps the application's rules; a
  // document that one named in the same scheme keeps both. A web page's document gets the web's
  // rules with its origin, and so does whatever a web or opaque document names.
  std::string needed;
  std::string origin = committed ? committed->Origin() : std::string("null");
  bool web_rules = true;
  if (scheme == kAboutScheme) {
    // An about: document is its creator's: a child frame's parent's (or the document that moved
    // it there), a window's opener's when a page opened it, the application's otherwise.
    const FrameHost* creator = initiator ? initiator : parent_;
    if (creator) {
      origin = creator->document_origin_;
      web_rules = creator->web_rules_;
      if (creator->renderer_ == renderer_) needed = creator->granted_scheme_;
    } else if (page_->opened_by_script_) {
      const FrameHost* opener = page_->GetOpener();
      web_rules = !opener || opener->web_rules_;
      origin = "null";
    } else {
      web_rules = false;
    }
  } else if (scheme == "http" || scheme == "https") {
    web_rules = true;
  } else if (committed) {
    // A data: document the application loads is its own; one a page names is opaque.
    web_rules = initiator ? initiator->web_rules_ || scheme == kDataScheme : false;
    if (!policy->IsWebSafeScheme(scheme) && (!initiator || scheme == initiator->granted_scheme_)) needed = scheme;
    if (scheme == kDataScheme) origin = "null";
  }
  if (sandboxed_) {
    web_rules = true;
    origin = "null";
    needed.clear();
  }
  if (web_rules) needed.clear();
  document_origin_ = origin;
  web_rules_ = web_rules;
  if (!renderer_) {
    granted_scheme_ = needed;
    return;
  }
  std::string previous = std::exchange(granted_scheme_, needed);
  if (!needed.empty()) policy->GrantRequestScheme(renderer_->id(), needed);
  if (!previous.empty() && previous != needed) RevokeUnheldGrant(renderer_->id(), previous);
}

void FrameHost::RevokeUnheldGrant(int32_t process_id, const std::string& scheme) {
  // The grant is the process's as long as one of its documents holds it.
  auto& frames = LiveFrameHosts();
  for (auto it = frames.lower_bound({process_id, 0}); it != frames.end() && it->first.first == process_id; ++it) {
    if (it->second->granted_scheme_ == scheme) return;
  }
  ProcessSecurityPolicy::GetInstance()->RevokeRequestScheme(process_id, scheme);
}

void FrameHost::CommitNavigation(const std::string& url, UrlLoadResult result, bool from_renderer) {
  if (result.error == net::kOk && result.body.size() > kMaxDocumentBodyBytes) result = {net::kErrFileTooBig, {}};
  StreamedBody body;
  StreamedBodySender sender;
  std::string kept;
  const size_t body_size = result.body.size();
  if (result.error == net::kOk) {
    if (!CreateStreamedBody(&sender, &body))
      result.error = net::kErrInsufficientResources;
    else if (result.body.size() <= kMaxKeptDocumentBytes)
      kept = result.body;
  }
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  CommitStreamedNavigation(url, result.error, result.error == net::kOk ? std::move(body) : StreamedBody(),
                           from_renderer);
  // The body goes in once the commit has taken the reading end, as a streamed load's does: a pipe
  // filled and closed before its reading end moved to the renderer child at times reached it empty
  // (a blank document reported loaded).
  if (result.error == net::kOk) WriteWholeBodyIntoPipe(std::move(sender), {net::kOk, std::move(result.body)});
  if (weak && result.error == net::kOk && awaiting_finish_) {
    document_source_kept_ = kept.size() == body_size;
    committed_body_ = std::move(kept);
  }
}

void FrameHost::CommitStreamedNavigation(const std::string& url, int32_t error, StreamedBody body,
                                         bool from_renderer) {
  if (error != net::kOk) body.reset();
  {
    const NavigationInfo info = MakeNavigationInfo(url, from_renderer);
    base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
    const uint64_t navigation = navigation_count_;
    page_->ForEachObserver([&](PageContentsObserver* observer) {
      if (weak) observer->ReadyToCommitNavigation(info);
    });
    if (!weak || navigation != navigation_count_) return;
  }
  UpdateDocumentGrant(url, from_renderer);
  // The files dropped on the old document are not the new one's to read.
  dropped_files_.clear();
  // The old document's fetches end with it.
  if (loads_) loads_->DocumentChanged();
  committed_url_ = url;
  committed_error_ = error;
  document_body_error_ = net::kOk;
  document_source_kept_ = true;
  // The renderer reports the new document's load when it is done (an error page's too).
  awaiting_finish_ = true;
  finish_received_ = false;
  committed_body_.clear();
  // A history move gives the document back what its controls held when it went.
  const bool history_move = is_main_frame() && page_->controller_.IsPendingHistoryMove();
  if (is_main_frame()) page_->DidCommitMainFrame(url, from_renderer && self_initiated_ && replaces_entry_);
  int32_t entry_id = 0;
  std::string form_state;
  if (const NavigationEntry* entry = is_main_frame() ? page_->controller_.GetLastCommittedEntry() : nullptr) {
    entry_id = entry->unique_id;
    if (history_move && error == net::kOk) form_state = entry->form_state;
  }
  {
    NavigationInfo info = MakeNavigationInfo(url, from_renderer);
    info.has_committed = true;
    info.is_error_page = error != 0;
    info.net_error = error;
    if (is_main_frame()) {
      info.entry = page_->controller_.GetLastCommittedEntry();
      info.did_replace_entry = page_->last_commit_replaced_entry_;
    }
    base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
    const uint64_t navigation = navigation_count_;
    page_->ForEachObserver([&](PageContentsObserver* observer) {
      if (weak) observer->DidFinishNavigation(info);
    });
    if (!weak || navigation != navigation_count_) return;
  }
  PagePreferencesRecord preferences;
  if (BrowserClient* client = GetBrowserClient()) client->OverridePagePreferences(page_, &preferences);
  PayloadWriter payload;
  payload.U32(routing_id_).String(committed_url_).I32(error).Bool(body.is_valid());
  if (body.is_valid()) body.Write(&payload);
  payload.String(page_->user_agent_override());
  WritePagePreferences(preferences, &payload);
  payload.I32(entry_id).String(form_state);
  frame_.Send(kCommitNavigationMethod, std::move(payload));
}

void SetConsoleMessagesLogged(bool logged) { g_console_messages_logged = logged; }
bool ConsoleMessagesLogged() { return g_console_messages_logged; }

void FrameHost::OnConsoleMessage(int32_t level, std::string message, uint32_t line, std::string source) {
  const ConsoleLevel console_level = static_cast<ConsoleLevel>(level);
  if (ConsoleMessagesLogged())
    LOG(INFO) << "console " << ConsoleLevelName(console_level) << ": \"" << message << "\", source: " << source
              << " (" << line << ")";
  page_->ForEachObserver(
      [&](PageContentsObserver* observer) { observer->OnConsoleMessage(this, console_level, message, line, source); });
}

namespace {

// A URL without its fragment: two URLs that differ only there name one document.
std::string_view WithoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

}  // namespace

void FrameHost::OnCreateChildFrame(std::string url, ipc::core::IpcHandle pipe, bool sandboxed,
                                   ChannelResponder responder) {
  // A frame that would hold its own ancestor's document, or one nested past the cap, gets an empty
  // document: a page framing itself would otherwise nest without end.
  int depth = 0;  // the new frame's: how many ancestors it has
  bool recursive = false;
  for (const FrameHost* ancestor = this; ancestor; ancestor = ancestor->parent_, ++depth) {
    if (url != kAboutBlankUrl && url != kAboutSrcdocUrl && WithoutFragment(ancestor->committed_url_) == WithoutFragment(url)) recursive = true;
  }
  if (recursive || depth > kMaxFrameDepth) {
    LOG(INFO) << "a frame for " << url << (recursive ? " would hold its own ancestor's document" : " nests too deeply")
              << ": it gets an empty document";
    url = kAboutBlankUrl;
  }
  // The renderer keeps to the bound; one that does not gets no more frames.
  size_t frames = 0;
  for (std::vector<const FrameHost*> pending{page_->main_frame()}; !pending.empty();) {
    const FrameHost* frame = pending.back();
    pending.pop_back();
    if (!frame) continue;
    ++frames;
    for (const std::unique_ptr<FrameHost>& child : frame->children_) pending.push_back(child.get());
  }
  if (frames >= kMaxFramesPerPage) {
    LOG(WARNING) << "frame " << routing_id_ << " asked for a frame past the page's " << kMaxFramesPerPage;
    ipc::core::Close(pipe);
    PayloadWriter refused;
    refused.U32(0);
    responder.Reply(refused.TakeBytes());
    return;
  }
  children_.push_back(std::unique_ptr<FrameHost>(new FrameHost(page_, this, renderer_, pipe)));
  FrameHost* child = children_.back().get();
  if (sandboxed) {
    child->sandboxed_ = true;
    child->web_rules_ = true;
    child->document_origin_ = "null";
  }
  PayloadWriter reply;
  reply.U32(child->routing_id());
  responder.Reply(reply.TakeBytes());
  base::WeakReference<FrameHost> weak = child->weak_factory_.GetWeakReference();
  page_->ForEachObserver([&](PageContentsObserver* observer) {
    if (weak) observer->OnFrameCreated(weak.get());
  });
  if (weak) weak->NavigateWithRedirects(url, 0, /*from_renderer=*/true);
}

NavigationInfo FrameHost::MakeNavigationInfo(const std::string& url, bool from_renderer) const {
  NavigationInfo info;
  info.frame = const_cast<FrameHost*>(this);
  info.process_id = renderer_ ? renderer_->id() : 0;
  info.routing_id = static_cast<int32_t>(routing_id_);
  info.is_main_frame = is_main_frame();
  info.url = url;
  // A child frame's source was named by its parent; a document that moves itself on is its own
  // initiator.
  const FrameHost* initiator = !from_renderer ? nullptr : self_initiated_ ? this : parent_;
  if (initiator) {
    info.has_initiator = true;
    info.initiator_process_id = initiator->renderer_ ? initiator->renderer_->id() : 0;
    info.initiator_routing_id = initiator->routing_id_;
  }
  return info;
}

void FrameHost::OnToggleFullscreen(bool enter) {
  PageContentsDelegate* delegate = page_->delegate();
  if (!delegate) return;
  if (enter) {
    page_->fullscreen_askers_.push_back(GetWeakReference());
    delegate->EnterFullscreenModeForTab(this);
  } else if (delegate->IsFullscreenForTabOrPending(page_)) {
    delegate->ExitFullscreenModeForTab(page_);
  } else {
    // Nothing to leave: the document still hears where it stands.
    page_->DidChangeFullscreen(false);
  }
}

void FrameHost::OnIconCandidates(std::vector<IconCandidate> candidates) {
  if (!is_main_frame()) return;
  page_->ForEachObserver([&](PageContentsObserver* observer) { observer->OnIconCandidatesUpdated(candidates); });
}

void FrameHost::OnClose() {
  // Only a main frame's document may close its page.
  if (!is_main_frame()) return;
  if (PageContentsDelegate* delegate = page_->delegate()) delegate->CloseRequestedByPage(page_);
}

void FrameHost::OnDidFinishDocumentLoad() {
  page_->ForEachObserver([&](PageContentsObserver* observer) { observer->DocumentReady(this); });
}

void FrameHost::OnDidFinishLoad() {
  finish_received_ = true;
  MaybeReportFinishedLoad();
}

void FrameHost::MaybeReportFinishedLoad() {
  if (!finish_received_) return;
  for (const std::unique_ptr<FrameHost>& child : children_) {
    if (child->awaiting_finish_) return;
  }
  finish_received_ = false;
  awaiting_finish_ = false;
  base::WeakReference<FrameHost> parent;
  if (parent_) parent = parent_->weak_factory_.GetWeakReference();
  ReportFinishedLoad();
  if (FrameHost* live = parent.get()) live->MaybeReportFinishedLoad();
}

void FrameHost::DropChildren() {
  children_.clear();
  // A finished load of the old document that waited for them goes with them: a navigation is
  // under way. The parent hears of it on its own turn, not inside this navigation.
  if (!finish_received_) return;
  finish_received_ = false;
  awaiting_finish_ = false;
  if (!parent_) return;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](base::WeakReference<FrameHost> frame) {
                                             if (frame) frame->MaybeReportFinishedLoad();
                                           },
                                           parent_->weak_factory_.GetWeakReference()));
}

void FrameHost::ReportFinishedLoad() {
  const std::string url = committed_url_;
  PageContents* page = page_;
  // The page counts as loaded for the observers of the load; they hear it stop after.
  const bool stops_loading = is_main_frame() && page->loading_;
  if (stops_loading) page->loading_ = false;
  base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  if (committed_error_ != 0) {
    const int32_t error = committed_error_;
    page->ForEachObserver([&](PageContentsObserver* observer) {
      if (weak) observer->OnLoadFailed(this, url, error);
    });
  } else {
    page->ForEachObserver([&](PageContentsObserver* observer) {
      if (weak) observer->OnLoadFinished(this, url);
    });
  }
  if (stops_loading && weak && !page->loading_)
    page->ForEachObserver([](PageContentsObserver* observer) { observer->DidStopLoading(); });
}

void FrameHost::OnChannelBroken(const std::string& reason) {
  LOG(ERROR) << "frame " << routing_id_ << " closed its channel: " << reason;
  // The renderer broke the protocol: what else it says cannot be trusted, and its page would show
  // nothing more. The browser ends it; the page hears its renderer gone, and a reload starts anew.
  if (renderer_) renderer_->Kill("the renderer sent a bad message on frame " + std::to_string(routing_id_) + ": " + reason);
}

void FrameHost::OnChannelClosed(std::string reason) {
  const base::WeakReference<FrameHost> weak = weak_factory_.GetWeakReference();
  // An in-process renderer's end is told at once: its page may be gone with it.
  if (!reason.empty()) OnChannelBroken(reason);
  if (!weak) return;
  // A frame whose renderer side is gone reports nothing more; its parent waits no longer.
  awaiting_finish_ = false;
  finish_received_ = false;
  // Nothing delivered is dispatched any more: the senders get their credit back.
  for (const auto& [sender, bytes] : std::exchange(window_messages_delivered_, {})) CreditWindowMessages(sender, bytes);
  if (parent_) parent_->MaybeReportFinishedLoad();
}

// ---- PageContents ----

std::unique_ptr<PageContents> PageContents::Create(const CreateParams& params) {
  std::unique_ptr<PageContents> page(new PageContents(params));
  if (params.prepare_page) params.prepare_page(page.get());
  std::unique_ptr<RendererHost> renderer = params.in_process_renderer
                                               ? RendererHost::CreateInProcess(params.in_process_renderer)
                                               : RendererHost::Launch(page.get());
  if (!renderer) {
    // A renderer that cannot be made now (descriptors, memory or processes used up) leaves the
    // page without one: its loads fail with kErrInsufficientResources, and each tries again.
    if (params.in_process_renderer) return nullptr;
    LOG(ERROR) << "the page has no renderer: its loads fail until one can be started";
    return page;
  }
  page->AttachRenderer(std::move(renderer));
  return page;
}

// Told on the page's sequence of each change of the machine's connection type.
class PageContents::ConnectionWatch : public net::NetworkChangeNotifier::ConnectionTypeObserver {
 public:
  explicit ConnectionWatch(PageContents* page) : page_(page) {
    // Where there is no sequence the notifier would tell it on its own thread: it does not listen.
    if (base::GetCurrentSequencedTaskRunner()) net::NetworkChangeNotifier::AddConnectionTypeObserver(this);
  }
  ~ConnectionWatch() override { net::NetworkChangeNotifier::RemoveConnectionTypeObserver(this); }
  void OnConnectionTypeChanged(net::ConnectionType) override { page_->SendOnline(); }

 private:
  PageContents* page_;
};

PageContents::PageContents(const CreateParams& params)
    : browser_context_(params.browser_context),
      hidden_(params.hidden),
      kind_(params.kind),
      opened_by_script_(params.opened_by_script),
      in_process_renderer_(params.in_process_renderer != nullptr) {
  connection_watch_ = std::make_unique<ConnectionWatch>(this);
}

void PageContents::AttachRenderer(std::unique_ptr<RendererHost> renderer) {
  renderer_ = std::move(renderer);
  crashed_ = false;
  renderer_->SetClient(this);
  renderer_->set_browser_context(browser_context_);
  if (BrowserClient* client = GetBrowserClient()) client->RenderProcessHostCreated(renderer_.get());
  renderer_->ReportReady();
}

PageContents::~PageContents() {
  being_destroyed_ = true;
  connection_watch_.reset();
  // The opener's document sees its window closed.
  if (FrameHost* opener = opener_.get(); opener && opener_token_) opener->SendWindowClosed(opener_token_);
  // The page's view host goes with it.
  if (renderer_) {
    RendererHost* host = renderer_.get();
    ForEachObserver([&](PageContentsObserver* observer) { observer->RenderViewDeleted(host); });
  }
  ForEachObserver([&](PageContentsObserver* observer) { observer->OnPageDestroyed(this); });
  main_frame_.reset();
  renderer_.reset();
}

void PageContents::AddObserver(PageContentsObserver* observer) {
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void PageContents::RemoveObserver(PageContentsObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

bool PageContents::RelaunchRenderer() {
  if (in_process_renderer_ || being_destroyed_) return false;
  // The frames lived in the renderer that went.
  main_frame_.reset();
  if (renderer_) {
    RendererHost* host = renderer_.get();
    ForEachObserver([&](PageContentsObserver* observer) { observer->RenderViewDeleted(host); });
  }
  std::unique_ptr<RendererHost> renderer = RendererHost::Launch(this);
  if (!renderer) return false;
  AttachRenderer(std::move(renderer));
  return true;
}

bool PageContents::EnsureMainFrame(const std::string& url) {
  if ((!renderer_ || !renderer_->is_alive()) && !RelaunchRenderer()) return false;
  if (!main_frame_) {
    ipc::core::IpcHandle browser_end = 0, renderer_end = 0;
    if (ipc::core::CreateMessagePipe(nullptr, &browser_end, &renderer_end) != ipc::core::kOk) return false;
    main_frame_.reset(new FrameHost(this, nullptr, renderer_.get(), browser_end));
    if (!renderer_->CreateFrame(main_frame_->routing_id(), renderer_end, opened_by_script_, url)) return false;
    FrameHost* main_frame = main_frame_.get();
    // The renderer preferences (and whether its timers are throttled) come before the first
    // document.
    SyncRendererPreferences();
    UpdateTimerThrottling(true);
    if (hidden_) SendVisibility();
    painted_since_drawn_ = false;
    if (!drawn_) SendDrawn();
    online_sent_ = true;
    SendOnline();
    view_geometry_sent_.clear();
    ViewGeometryChanged();
    // A new renderer frame has no focus until it is told; a page focused already tells it.
    if (focused_) SendFocus();
    ForEachObserver([&](PageContentsObserver* observer) {
      if (main_frame_.get() == main_frame) observer->OnFrameCreated(main_frame);
    });
    if (!main_frame_ || !renderer_->is_alive()) return false;
  }
  return true;
}

bool PageContents::LoadUrl(const std::string& url) {
  if (std::optional<PageUrl> parsed = PageUrl::Parse(url)) {
    LoadUrlParams params;
    params.url = *parsed;
    return LoadUrlWithParams(params);
  }
  // Not a URL: the frame commits the failure.
  if (!EnsureMainFrame(url)) return false;
  controller_.DiscardNonCommittedEntries();
  waiting_for_response_ = true;
  SetLoading(true);
  main_frame_->Navigate(url);
  return true;
}

bool PageContents::LoadUrlWithParams(const LoadUrlParams& params) {
  if (!EnsureMainFrame(params.url.spec())) return false;
  controller_.LoadUrlWithParams(params);
  return true;
}

void PageContents::NavigateToEntry(const NavigationEntry& entry, ReloadType reload) {
  if (!EnsureMainFrame(entry.url)) return;
  ResourceRequest request;
  if (std::optional<PageUrl> url = PageUrl::Parse(entry.url)) request.url = *url;
  request.referrer = entry.referrer.url;
  // Extra headers: one "Name: value" per line; lines without a name are dropped.
  size_t start = 0;
  while (start < entry.extra_headers.size()) {
    size_t end = entry.extra_headers.find('\n', start);
    if (end == std::string::npos) end = entry.extra_headers.size();
    std::string_view line(entry.extra_headers.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      request.headers.SetHeader(line.substr(0, colon), value);
    }
    start = end + 1;
  }
  if (entry.override_user_agent == UserAgentOverrideOption::kTrue && !user_agent_override_.empty())
    request.headers.SetHeader("User-Agent", user_agent_override_);
  if (reload == ReloadType::kBypassingCache) {
    request.headers.SetHeader("Cache-Control", "no-cache");
    request.headers.SetHeader("Pragma", "no-cache");
  }
  if (entry.load_type == LoadType::kHttpPost && entry.post_data) {
    request.method = "POST";
    request.body = entry.post_data;
  }
  waiting_for_response_ = true;
  SetLoading(true);
  if (!main_frame_) return;
  main_frame_->Navigate(std::move(request));
}

void PageContents::NavigateToSameDocumentEntry(const NavigationEntry& entry) {
  if (main_frame_) main_frame_->CommitSameDocumentEntry(entry);
}

void PageContents::DidCommitMainFrame(const std::string& url, bool replace_current) {
  waiting_for_response_ = false;
  last_commit_replaced_entry_ = controller_.DidCommitMainFrame(url, replace_current);
}

void PageContents::SetLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  ForEachObserver([&](PageContentsObserver* observer) {
    if (loading) {
      observer->DidStartLoading();
    } else {
      observer->DidStopLoading();
    }
  });
}

void PageContents::Stop() {
  if (main_frame_) main_frame_->StopLoading();
  controller_.DiscardNonCommittedEntries();
  waiting_for_response_ = false;
  SetLoading(false);
}

void PageContents::DispatchBeforeUnload() {
  ForEachObserver([](PageContentsObserver* observer) { observer->WillDispatchBeforeUnload(); });
  // Posted, so that the caller hears the answer after it returns, as with a renderer.
  auto proceed_later = [this] {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(), base::BindOnce(&PageContents::OnBeforeUnloadReply,
                                                        weak_factory_.GetWeakReference(), true));
  };
  if (!main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty())
    return proceed_later();
  // The frame's channel may have closed before its renderer's end is known (both ending at once,
  // as at a session's end): a call that cannot go is answered by nobody, and the page closes as
  // one without a renderer.
  // The answer and the hung-renderer wait race: whichever comes first decides.
  auto answered = std::make_shared<bool>(false);
  const bool sent = main_frame_->frame_.Call(kDispatchBeforeUnloadMethod, PayloadWriter(),
                           base::BindOnce(
                               [](base::WeakReference<PageContents> page, std::shared_ptr<bool> answered,
                                  std::string reply) {
                                 if (*answered) return;
                                 *answered = true;
                                 // An empty reply (the renderer went) lets the page close.
                                 bool proceed = true;
                                 PayloadReader reader(reply);
                                 if (!reply.empty() && (!reader.Bool(&proceed) || !reader.AtEnd())) proceed = true;
                                 if (PageContents* live = page.get()) live->OnBeforeUnloadReply(proceed);
                               },
                               weak_factory_.GetWeakReference(), answered));
  if (!sent) return proceed_later();
  ArmBeforeUnloadWait(std::move(answered), renderer_->id());
}

void PageContents::ArmBeforeUnloadWait(std::shared_ptr<bool> answered, int renderer_id) {
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<PageContents> page, std::shared_ptr<bool> answered, int renderer_id) {
            PageContents* live = page.get();
            if (*answered || !live || live->being_destroyed_) return;
            // A listener that asked the user something waits for the answer, not for ever.
            if (live->open_script_dialogs_ > 0) return live->ArmBeforeUnloadWait(std::move(answered), renderer_id);
            *answered = true;
            // A renderer this busy runs no listener and no unload either: it goes, and the page with it.
            if (live->renderer_ && live->renderer_->id() == renderer_id && live->renderer_->is_alive())
              live->renderer_->Kill(kHungRendererKillReason);
            live->FinishBeforeUnload(true);
          },
          weak_factory_.GetWeakReference(), std::move(answered), renderer_id),
      base::Milliseconds(BeforeUnloadAnswerWaitMs()));
}

void PageContents::OnBeforeUnloadReply(bool proceed) {
  if (proceed) return FinishBeforeUnload(true);
  // A page the user never acted on cannot keep itself open.
  if (!page_activated_) return FinishBeforeUnload(true);
  // Otherwise the embedder's question decides: its success lets the page go.
  ScriptDialogManager* dialogs = delegate_ ? delegate_->GetScriptDialogManager(this) : nullptr;
  if (!dialogs || !main_frame_) return FinishBeforeUnload(false);
  dialogs->RunUnloadQuestion(this, main_frame_.get(), /*is_reload=*/false,
                             base::BindOnce(
                                 [](base::WeakReference<PageContents> page, bool leave, std::u16string) {
                                   if (PageContents* live = page.get()) live->FinishBeforeUnload(leave);
                                 },
                                 weak_factory_.GetWeakReference()));
}

void PageContents::FinishBeforeUnload(bool proceed) {
  bool proceed_to_fire_unload = proceed;
  if (delegate_) delegate_->BeforeUnloadFired(this, proceed, &proceed_to_fire_unload);
  if (!proceed_to_fire_unload || !delegate_) return;
  if (!main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty()) {
    delegate_->CloseContents(this);
    return;
  }
  // The document's pagehide and unload listeners run first, and what they send arrives before the
  // page goes: the renderer's answer comes after it on the frame's channel. A renderer that does
  // not answer in time (or at all) keeps the page no longer.
  auto closed = std::make_shared<bool>(false);
  auto close = [](base::WeakReference<PageContents> page, std::shared_ptr<bool> closed) {
    if (*closed) return;
    *closed = true;
    PageContents* live = page.get();
    if (live && !live->being_destroyed_ && live->delegate_) live->delegate_->CloseContents(live);
  };
  const base::WeakReference<PageContents> weak = weak_factory_.GetWeakReference();
  const bool sent = main_frame_->frame_.Call(
      kDispatchUnloadMethod, PayloadWriter(),
      base::BindOnce([close](base::WeakReference<PageContents> page, std::shared_ptr<bool> closed,
                             std::string) { close(page, closed); },
                     weak, closed));
  // Nobody is there to answer: the page goes at once.
  if (!sent) return close(weak, closed);
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                         base::BindOnce(close, weak, closed),
                                                         base::Milliseconds(kUnloadAnswerWaitMs));
}

void PageContents::DidChangeFullscreen(bool fullscreen) {
  std::vector<FrameHost*> told;
  for (const base::WeakReference<FrameHost>& asker : fullscreen_askers_) {
    FrameHost* frame = asker.get();
    if (frame && frame->page_ == this && std::find(told.begin(), told.end(), frame) == told.end())
      told.push_back(frame);
  }
  fullscreen_askers_.clear();
  if (main_frame_ && (told.empty() || !fullscreen) &&
      std::find(told.begin(), told.end(), main_frame_.get()) == told.end())
    told.push_back(main_frame_.get());
  for (FrameHost* frame : told) {
    PayloadWriter payload;
    payload.Bool(fullscreen);
    frame->frame_.Send(kSetFullscreenMethod, std::move(payload));
  }
}

void PageContents::SetThemeColor(std::optional<uint32_t> color) {
  if (theme_color_ == color) return;
  theme_color_ = color;
  ForEachObserver([](PageContentsObserver* observer) { observer->DidChangeThemeColor(); });
}

void PageContents::SetFocused(bool focused) {
  if (focused_ == focused || being_destroyed_) return;
  focused_ = focused;
  SendFocus();
  ForEachObserver([&](PageContentsObserver* observer) {
    if (focused) {
      observer->OnPageFocused();
    } else {
      observer->OnPageLostFocus();
    }
  });
}

void PageContents::SendFocus() {
  if (!main_frame_) return;
  PayloadWriter payload;
  payload.Bool(focused_);
  GetFocusedFrame()->frame_.Send(kSetPageFocusMethod, std::move(payload));
}

std::string PageContents::GetLastCommittedUrl() const {
  const NavigationEntry* entry = controller_.GetLastCommittedEntry();
  return entry ? entry->url : std::string();
}

std::string PageContents::GetTitle() const {
  const NavigationEntry* entry = controller_.GetLastCommittedEntry();
  if (!entry) return std::string();
  return entry->title.empty() ? entry->url : entry->title;
}

void PageContents::OnRendererGone(const RendererGoneInfo& info) {
  waiting_for_response_ = false;
  crashed_ = info.abnormal;
  SetLoading(false);
  // What it drew went with it.
  if (display_list_) SetDisplayList(nullptr);
  ForEachObserver([&](PageContentsObserver* observer) { observer->OnRendererGone(info); });
}

}  // namespace engine
