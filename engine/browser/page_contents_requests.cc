// What a page asks of its delegate besides loading and closing: window requests and URLs shown
// elsewhere, keyboard events, find, pointer and keyboard locks, activation, the cursor, and the
// renderer preferences the page's renderer is kept in step with.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/common/serialized_value_message.h"
#include "ipc/core/core.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/page_widget_view.h"
#include "engine/browser/device/serial_access.h"
#include "engine/browser/download/download_manager.h"
#include "engine/common/clipboard.h"
#include "engine/common/frame_clipboard_messages.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/common/print_layout_reply.h"
#include "engine/common/data_url.h"
#include "engine/common/tree_value_payload.h"
#include "engine/main/engine_client.h"
#include "net/base/network_change_notifier.h"
#include "net/http/http_util.h"
#include "render_common/input/input_event_wire.h"

namespace engine {

// Says in network logs that a page's link with a download attribute asked for the request.
constexpr uint32_t kDownloadLinkTrafficAnnotation = 0x2d4c1a7;
namespace {

// An event as the frame's input method carries it: the bytes of its wire struct.
std::string InputEventPayload(const InputEventBase& event) {
  return render_common::InputEventToWireBytes(render_common::MergedInputEvent(event.CloneEvent(), {}));
}

// The scheme of extensions' own pages (the extension layer's).
constexpr char kExtensionPageScheme[] = "brontile-add-ons";

BrowserClient* GetClient() {
  EngineClientBase* client = GetEngineClient();
  return client ? client->browser : nullptr;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// A features number: its leading digits (with a sign); 0 when there are none.
int32_t FeatureNumber(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -number : number);
}

struct WindowFeatures {
  bool no_opener = false;
  bool no_referrer = false;
  // A size, a place or "popup" asks for a pop-up window rather than a tab.
  bool wants_popup = false;
  ContentsRect rect;
};

// "name=value" pairs separated by commas or white space; a name alone counts as "yes".
WindowFeatures ParseWindowFeatures(std::string_view text) {
  WindowFeatures features;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(", \t\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    const std::string name = Lower(Trim(item.substr(0, equals)));
    const std::string_view value = equals == std::string_view::npos ? "yes" : Trim(item.substr(equals + 1));
    const bool yes = value.empty() || Lower(value) == "yes" || Lower(value) == "true" || FeatureNumber(value) != 0;
    if (name == "noopener") {
      features.no_opener = yes;
    } else if (name == "noreferrer") {
      // No referrer means no opener either.
      features.no_referrer = yes;
      features.no_opener = features.no_opener || yes;
    } else if (name == "popup") {
      features.wants_popup = yes;
    } else if (name == "width" || name == "innerwidth") {
      features.rect.width = FeatureNumber(value);
      features.wants_popup = true;
    } else if (name == "height" || name == "innerheight") {
      features.rect.height = FeatureNumber(value);
      features.wants_popup = true;
    } else if (name == "left" || name == "screenx") {
      features.rect.x = FeatureNumber(value);
      features.wants_popup = true;
    } else if (name == "top" || name == "screeny") {
      features.rect.y = FeatureNumber(value);
      features.wants_popup = true;
    }
  }
  return features;
}

// F10 alone that the page let through: its delegate hears it as a key the page did not handle
// (the window opens its menu bar).
void PassMenuBarKey(PageContents* page) {
  PageContentsDelegate* delegate = page->delegate();
  if (!delegate) return;
  NativeKeyboardEvent event(kRawKeyDown, 0, base::TimeTicks::Now());
  SetKeyCode(&event, kVkeyF1 + 9);
  delegate->HandleKeyboardEvent(page, event);
}

// F10 alone going down: the key that opens the window's menu bar when the page lets it through.
bool IsMenuBarKeyDown(const InputEventBase& event) {
  if (event.type != kRawKeyDown && event.type != kKeyDown) return false;
  const auto& key = static_cast<const KeyboardInputEvent&>(event);
  return KeyCodeOf(key) == kVkeyF1 + 9 && (key.modifiers & (kShiftKey | kControlKey | kAltKey | kMetaKey)) == 0;
}

// The F10 keydowns handed to frames, each named once.
uint64_t NextMenuBarKeyToken() {
  static uint64_t next = 0;  // UI thread only
  return ++next;
}

PageContents::WindowPageFactory& WindowPageFactoryHook() {
  static auto* factory = new PageContents::WindowPageFactory();
  return *factory;
}

}  // namespace

void PageContents::SetWindowPageFactoryForTesting(WindowPageFactory factory) {
  WindowPageFactoryHook() = std::move(factory);
}

void PageContentsDelegate::RequestPointerLock(PageContents* page, bool user_gesture, bool last_unlocked_by_target) {
  // Nobody to ask: the page cannot lock the pointer.
  page->GotResponseToPointerLockRequest(PointerLockResult::kUnsupported);
}

void PageContentsDelegate::RequestKeyboardLock(PageContents* page, bool esc_key_locked) {
  page->GotResponseToKeyboardLockRequest(false);
}

void FrameHost::OnRunScriptDialog(int32_t type, const std::string& message, const std::string& default_prompt,
                                  ChannelResponder responder) {
  auto reply = [](ChannelResponder responder, bool accepted, std::u16string input) {
    PayloadWriter answer;
    answer.Bool(accepted).String(base::Utf16ToUtf8(input));
    responder.Reply(answer.TakeBytes());
  };
  PageContentsDelegate* delegate = page_->delegate();
  ScriptDialogManager* manager = delegate ? delegate->GetScriptDialogManager(page_) : nullptr;
  // Without a manager (or for a type nobody knows) the dialog is dismissed at once.
  if (!manager || type < static_cast<int32_t>(ScriptDialogType::kAlert) ||
      type > static_cast<int32_t>(ScriptDialogType::kPrompt)) {
    reply(std::move(responder), false, std::u16string());
    return;
  }
  // While the user has the question the renderer waits, and is not hung: the page counts the dialog
  // open until its answer went, or the answer was dropped unsent.
  ++page_->open_script_dialogs_;
  std::shared_ptr<void> open(nullptr, [page = page_->GetWeakReference()](void*) {
    if (PageContents* live = page.get()) --live->open_script_dialogs_;
  });
  manager->RunScriptDialog(page_, this, static_cast<ScriptDialogType>(type), base::Utf8ToUtf16(message),
                           base::Utf8ToUtf16(default_prompt),
                           base::BindOnce(
                               [](decltype(reply) answer, std::shared_ptr<void>, ChannelResponder responder,
                                  bool accepted, std::u16string input) {
                                 answer(std::move(responder), accepted, std::move(input));
                               },
                               reply, std::move(open), std::move(responder)));
}

namespace {

// Answers the renderer once: with the files, or (also when dropped unanswered) with nothing. The
// chosen files are the document's to read (as dropped files are), by the grant the answer ends with.
class ChooserReply : public FileSelectListener {
 public:
  ChooserReply(base::WeakReference<FrameHost> frame, ChannelResponder responder)
      : frame_(std::move(frame)), responder_(std::move(responder)) {}
  ~ChooserReply() override { FileSelectionCanceled(); }

  void FileSelected(std::vector<std::string> files, std::string base_directory,
                    FileChooserParams::Mode mode) override {
    if (answered_) return;
    answered_ = true;
    PayloadWriter answer;
    answer.Bool(true).String(base_directory).U32(static_cast<uint32_t>(files.size()));
    for (const std::string& file : files) {
      struct stat info {};
      const bool known = ::stat(file.c_str(), &info) == 0;
      const size_t slash = file.find_last_of('/');
      const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
      const size_t dot = name.rfind('.');
      const std::string type = dot != std::string::npos && dot > 0
                                   ? net::MimeTypeFromExtension(std::string_view(name).substr(dot + 1)).value_or("")
                                   : std::string();
      answer.String(file)
          .String(name)
          .U64(known ? static_cast<uint64_t>(info.st_size) : 0)
          .U64(known ? static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000 : 0)
          .String(type);
    }
    FrameHost* frame = frame_.get();
    answer.U64(frame ? frame->GrantChosenFiles(std::move(files)) : 0);
    responder_.Reply(answer.TakeBytes());
  }
  void FileSelectionCanceled() override {
    if (answered_) return;
    answered_ = true;
    PayloadWriter answer;
    answer.Bool(false).String(std::string()).U32(0).U64(0);
    responder_.Reply(answer.TakeBytes());
  }

 private:
  base::WeakReference<FrameHost> frame_;
  ChannelResponder responder_;
  bool answered_ = false;
};

}  // namespace

void FrameHost::OnRunFileChooser(const FileChooserParams& params, ChannelResponder responder) {
  auto reply = std::make_shared<ChooserReply>(GetWeakReference(), std::move(responder));
  PageContentsDelegate* delegate = page_->delegate();
  if (!delegate) {
    reply->FileSelectionCanceled();
    return;
  }
  delegate->RunFileChooser(this, std::move(reply), params);
}

void FrameHost::OnRequestDevice(DeviceFilterList filters, DeviceFilterList exclusion_filters,
                                ChannelResponder responder) {
  auto reply = [](ChannelResponder responder, DeviceRecordList devices) {
    PayloadWriter answer;
    WriteDeviceRecords(devices, &answer);
    responder.Reply(answer.TakeBytes());
  };
  BrowserClient* client = GetClient();
  DeviceAccessDelegate* delegate = client ? client->GetOrCreateDeviceAccessDelegate() : nullptr;
  if (!delegate) return reply(std::move(responder), DeviceRecordList());
  delegate->RunDeviceChooser(this, std::move(filters), std::move(exclusion_filters),
                             base::BindOnce(reply, std::move(responder)));
}

void FrameHost::OnRequestSerialPort(std::vector<PortFilterRecord> filters, ChannelResponder responder) {
  auto reply = [](ChannelResponder responder, std::unique_ptr<SerialPortRecord> port) {
    PayloadWriter answer;
    answer.Bool(port != nullptr);
    if (port) {
      answer.String(port->TokenText());
      answer.String(port->PortName());
      answer.Bool(port->has_vendor_id);
      answer.U32(port->vendor_id);
      answer.Bool(port->has_product_id);
      answer.U32(port->product_id);
    }
    responder.Reply(answer.TakeBytes());
  };
  BrowserClient* client = GetClient();
  SerialAccessDelegate* delegate = client ? client->GetSerialAccessDelegate() : nullptr;
  if (!delegate || !delegate->MayRequestPortAccess(this)) return reply(std::move(responder), nullptr);
  delegate->OpenPortPicker(this, std::move(filters), base::BindOnce(reply, std::move(responder)));
}

bool FrameHost::OnRequestMessage(uint32_t method, PayloadReader& payload) {
  switch (method) {
    case kDownloadBlobMethod: {
      std::string url, name, type, bytes;
      if (!payload.String(&url) || !payload.String(&name) || !payload.String(&type) || !payload.String(&bytes) ||
          !payload.AtEnd() || !url.starts_with("blob:") || bytes.size() > kMaxDownloadBlobBytes ||
          name.size() > kMaxWindowNameLength || type.size() > kMaxWindowNameLength || !IsValidHeaderValue(type))
        return false;
      // The page's own bytes, stored as a download of its page under the name the link suggests
      // (as a response that is an attachment would be); the download folder's rules make it safe.
      auto headers = base::MakeRefCounted<HttpResponseHeaders>();
      if (!type.empty()) headers->AddHeader("Content-Type", type);
      std::string disposition = "attachment";
      if (!name.empty()) {
        disposition += "; filename*=UTF-8''";
        for (unsigned char c : name) {
          if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            disposition += static_cast<char>(c);
          } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            disposition += {'%', kHex[c >> 4], kHex[c & 15]};
          }
        }
      }
      headers->AddHeader("Content-Disposition", disposition);
      headers->AddHeader("Content-Length", std::to_string(bytes.size()));
      DownloadManager::ForContext(page_->browser_context())
          ->DownloadNavigationResponse(url, GetWeakReference(), headers, std::move(bytes));
      return true;
    }
    case kDownloadLinkMethod: {
      std::string url, name;
      if (!payload.String(&url) || !payload.String(&name) || !payload.AtEnd() || name.size() > kMaxWindowNameLength)
        return false;
      // Only the document's own origin, or data: it holds itself, is downloaded under the name the
      // page suggests; anything else the renderer follows as a link.
      std::optional<PageUrl> parsed = PageUrl::Parse(url);
      if (!parsed || (parsed->scheme() != "data" && (DocumentOrigin() == "null" || parsed->Origin() != DocumentOrigin())))
        return true;
      auto params = std::make_unique<DownloadParams>(parsed->spec(), GetWeakReference(), kDownloadLinkTrafficAnnotation);
      params->suggested_file_name = name;
      params->has_user_gesture = page_->HasUserActivation();
      DownloadManager::ForContext(page_->browser_context())->DownloadUrl(std::move(params));
      return true;
    }
    case kOpenWindowMethod: {
      std::string url, name, features;
      uint32_t token = 0;
      bool renderer_blocked = false;
      if (!payload.String(&url) || !payload.String(&name) || !payload.String(&features) ||
          (!payload.AtEnd() && !payload.U32(&token)) || (!payload.AtEnd() && !payload.Bool(&renderer_blocked)) ||
          name.size() > kMaxWindowNameLength || features.size() > kMaxWindowNameLength)
        return false;
      // A blob URL's bytes and type may follow.
      std::optional<NavigationBlob> blob;
      if (!payload.AtEnd()) {
        blob.emplace();
        if (!payload.String(&blob->bytes) || !payload.String(&blob->type) || blob->type.size() > kMaxUrlChars)
          return false;
      }
      if (!payload.AtEnd()) return false;
      const WindowFeatures parsed = ParseWindowFeatures(features);
      OpenWindowParams params;
      params.opener_process_id = renderer_ ? renderer_->id() : 0;
      params.opener_routing_id = routing_id_;
      params.opener_url = committed_url_;
      params.target_url = url.empty() ? std::string(kAboutBlankUrl) : url;
      // "_blank" names no frame: the new window has no name.
      params.frame_name = Lower(name) == "_blank" ? std::string() : name;
      params.raw_features = features;
      params.disposition =
          parsed.wants_popup ? WindowOpenDisposition::kNewPopup : WindowOpenDisposition::kNewForegroundTab;
      if (!parsed.no_referrer) {
        if (std::optional<PageUrl> referrer = PageUrl::Parse(committed_url_)) params.referrer.url = *referrer;
      }
      params.initial_rect = parsed.rect;
      // Whichever window shows it, the URL is one this frame's renderer named.
      if (!MayRendererName(params.target_url, "open a window for")) return true;
      params.opener_token = token;
      page_->OpenWindowFromFrame(this, std::move(params), parsed.no_opener, renderer_blocked, std::move(blob));
      return true;
    }
    case kPostWindowMessageMethod: {
      uint32_t token = 0;
      std::string target_origin, message;
      // Each port is a pipe the message carries: one named twice, or one it does not carry, is a
      // renderer that names what it does not hold.
      std::vector<MessagePortEndpoint> ports;
      if (!payload.U32(&token) || !payload.String(&target_origin) || !payload.String(&message) ||
          message.size() > kMaxWindowMessageSize || !ReadMessagePorts(&payload, &ports) || !payload.AtEnd())
        return false;
      PostWindowMessage(token, target_origin, std::move(message), std::move(ports));
      return true;
    }
    case kPostBroadcastMessageMethod: {
      std::string name, message;
      int32_t channel = 0;
      if (!payload.String(&name) || name.size() > kMaxWindowNameLength || !payload.I32(&channel) ||
          !payload.String(&message) || message.size() > kMaxWindowMessageSize || !payload.AtEnd())
        return false;
      PostBroadcastMessage(name, channel, message);
      return true;
    }
    case kSaveFormStateMethod: {
      int32_t entry_id = 0;
      std::string state;
      if (!payload.I32(&entry_id) || !payload.String(&state) || !payload.AtEnd() || state.size() > kMaxFormStateBytes ||
          !is_main_frame())
        return false;
      page_->controller_.SetFormStateOfDocument(entry_id, std::move(state));
      return true;
    }
    case kCloseWindowMethod: {
      uint32_t token = 0;
      if (!payload.U32(&token) || !payload.AtEnd() || token == 0) return false;
      CloseOpenedWindow(token);
      return true;
    }
    case kWindowMessageTakenMethod: {
      if (!payload.AtEnd() || window_messages_delivered_.empty()) return false;
      auto [sender, bytes] = std::move(window_messages_delivered_.front());
      window_messages_delivered_.pop_front();
      CreditWindowMessages(sender, bytes);
      return true;
    }
    case kActivateMethod:
      if (!payload.AtEnd()) return false;
      if (is_main_frame() && page_->delegate()) page_->delegate()->ActivateContents(page_);
      return true;
    case kRequestPointerLockMethod: {
      bool user_gesture = false, last_unlocked_by_target = false;
      if (!payload.Bool(&user_gesture) || !payload.Bool(&last_unlocked_by_target) || !payload.AtEnd()) return false;
      if (page_->pointer_locked_) {
        page_->GotResponseToPointerLockRequest(PointerLockResult::kAlreadyLocked);
      } else if (PageContentsDelegate* delegate = page_->delegate()) {
        delegate->RequestPointerLock(page_, user_gesture, last_unlocked_by_target);
      } else {
        page_->GotResponseToPointerLockRequest(PointerLockResult::kUnsupported);
      }
      return true;
    }
    case kUnlockPointerMethod:
      if (!payload.AtEnd()) return false;
      page_->LostPointerLock();
      return true;
    case kRequestKeyboardLockMethod: {
      bool esc_key_locked = false;
      if (!payload.Bool(&esc_key_locked) || !payload.AtEnd()) return false;
      if (PageContentsDelegate* delegate = page_->delegate()) {
        delegate->RequestKeyboardLock(page_, esc_key_locked);
      } else {
        page_->GotResponseToKeyboardLockRequest(false);
      }
      return true;
    }
    case kCancelKeyboardLockMethod:
      if (!payload.AtEnd()) return false;
      page_->keyboard_locked_ = false;
      if (PageContentsDelegate* delegate = page_->delegate()) delegate->CancelKeyboardLockRequest(page_);
      return true;
    case kFrameFocusedMethod: {
      if (!payload.AtEnd()) return false;
      const TextInputState before = page_->text_input_state();
      page_->focused_frame_process_id_ = renderer_ ? renderer_->id() : 0;
      page_->focused_frame_routing_id_ = routing_id_;
      if (page_->text_input_state() != before) page_->NotifyTextInputStateChanged();
      return true;
    }
    case kTextInputStateMethod: {
      TextInputState state;
      if (!payload.Bool(&state.editable) || !payload.Bool(&state.has_caret) || !payload.I32(&state.x) ||
          !payload.I32(&state.y) || !payload.I32(&state.height) || !payload.AtEnd())
        return false;
      if (!state.has_caret) state.x = state.y = state.height = 0;
      state.x = std::clamp(state.x, -kMaxViewExtent, kMaxViewExtent);
      state.y = std::clamp(state.y, -kMaxViewExtent, kMaxViewExtent);
      state.height = std::clamp(state.height, 0, kMaxViewExtent);
      if (state == text_input_state_) return true;
      const TextInputState before = page_->text_input_state();
      text_input_state_ = state;
      if (page_->text_input_state() != before) page_->NotifyTextInputStateChanged();
      return true;
    }
    case kMenuBarKeyMethod: {
      if (!payload.AtEnd()) return false;
      // Only for an F10 this frame was handed and has not answered yet: a document cannot open
      // its window's menu without the user's key (the oldest is the one being dispatched).
      if (menu_bar_keys_.empty()) {
        LOG(WARNING) << "A frame asked for its window's menu bar without an F10 to answer";
        return true;
      }
      menu_bar_keys_.erase(menu_bar_keys_.begin());
      // The F10 the page let through goes the way of a key it did not handle.
      PassMenuBarKey(page_);
      return true;
    }
    case kContextMenuMethod: {
      ContextMenuParams params;
      std::string selection, misspelled;
      uint32_t suggestion_count = 0;
      if (!payload.I32(&params.x) || !payload.I32(&params.y) || !payload.I32(&params.source_type) ||
          !payload.Bool(&params.is_editable) || !payload.String(&selection) ||
          !payload.Bool(&params.spellcheck_enabled) || !payload.String(&misspelled) ||
          !payload.U32(&suggestion_count) || params.source_type < kMenuSourceNone ||
          params.source_type > kMenuSourceAdjustSelectionReset || selection.size() > kMaxScriptDialogText ||
          misspelled.size() > kMaxContextMenuWordBytes || suggestion_count > kMaxContextMenuSuggestions ||
          (misspelled.empty() && suggestion_count > 0) || (!params.spellcheck_enabled && !misspelled.empty()))
        return false;
      for (uint32_t i = 0; i < suggestion_count; ++i) {
        std::string suggestion;
        if (!payload.String(&suggestion) || suggestion.empty() || suggestion.size() > kMaxContextMenuWordBytes)
          return false;
        params.dictionary_suggestions.push_back(std::move(suggestion));
      }
      bool text_control = false, can_undo = false, can_redo = false;
      std::string link_url, image_url;
      if (!payload.Bool(&text_control) || !payload.Bool(&can_undo) || !payload.Bool(&can_redo) ||
          !payload.String(&link_url) || !payload.String(&image_url) || !payload.AtEnd() ||
          ((can_undo || can_redo) && !params.is_editable) || link_url.size() > kMaxContextMenuUrlBytes ||
          image_url.size() > kMaxContextMenuUrlBytes)
        return false;
      if (!link_url.empty())
        if (std::optional<PageUrl> url = PageUrl::Parse(link_url)) params.link_url = *url;
      if (!image_url.empty()) {
        if (std::optional<PageUrl> url = PageUrl::Parse(image_url)) params.src_url = *url;
        params.media_type = kMediaTypeImage;
        params.has_image_contents = true;
      }
      params.selection_text = base::Utf8ToUtf16(selection);
      params.misspelled_word = base::Utf8ToUtf16(misspelled);
      // What the menu may offer: a selection is copied; an editable element's is also cut and
      // deleted; an editable element takes a paste, and any text control (a read-only one too)
      // selects all; undo and redo while its undo list has a step to take.
      if (!params.selection_text.empty()) params.edit_flags |= kCanCopy;
      if (params.is_editable || text_control) params.edit_flags |= kCanSelectAll;
      if (params.is_editable) {
        params.edit_flags |= kCanPaste;
        if (!params.selection_text.empty()) params.edit_flags |= kCanCut | kCanDelete;
        if (can_undo) params.edit_flags |= kCanUndo;
        if (can_redo) params.edit_flags |= kCanRedo;
      }
      if (std::optional<PageUrl> url = PageUrl::Parse(committed_url_)) params.frame_url = *url;
      if (FrameHost* main = page_->main_frame())
        if (std::optional<PageUrl> url = PageUrl::Parse(main->committed_url_)) params.page_url = *url;
      params.frame = this;
      if (PageContentsDelegate* delegate = page_->delegate()) delegate->HandleContextMenu(this, params);
      return true;
    }
    case kFindReplyMethod: {
      int32_t request_id = 0, match_count = 0, active = 0;
      bool final_update = false;
      if (!payload.I32(&request_id) || !payload.I32(&match_count) || !payload.I32(&active) ||
          !payload.Bool(&final_update) || !payload.AtEnd() || match_count < 0 || active < 0 || active > match_count)
        return false;
      if (PageContentsDelegate* delegate = page_->delegate())
        delegate->FindReply(page_, request_id, match_count, ContentsRect(), active, final_update);
      return true;
    }
  }
  return false;
}

void PageContents::SyncRendererPreferences() {
  if (!main_frame_) return;
  PayloadWriter payload;
  WriteRendererPreferences(renderer_preferences_, &payload);
  ++renderer_preference_pushes_;
  main_frame_->frame_.Send(kSetRendererPreferencesMethod, std::move(payload));
}

namespace {

std::string OriginOf(const std::string& url) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  return parsed ? parsed->Origin() : std::string("null");
}
}  // namespace

void FrameHost::PostWindowMessage(uint32_t token, const std::string& target_origin, std::string message,
                                  std::vector<MessagePortEndpoint> ports) {
  // The target's main frame, and the sender as the target names it: a page's opener sees it by the
  // token it opened it with, an opened page sees its opener as 0.
  FrameHost* target = nullptr;
  uint32_t source_token = 0;
  if (token == 0) {
    if (!is_main_frame()) return;
    target = page_->opener_.get();
    source_token = page_->opener_token_;
  } else if (auto found = opened_pages_.find(token); found != opened_pages_.end()) {
    PageContents* opened = found->second.get();
    target = opened && !opened->IsBeingDestroyed() ? opened->main_frame() : nullptr;
  }
  const uint64_t bytes = message.size();
  // A message that goes nowhere gives its credit back at once.
  if (!target) return CreditWindowMessages(GetWeakReference(), bytes);
  const std::string sender_origin = OriginOf(committed_url_);
  // A message for another origin than the target's document has is dropped, as the page asked.
  if (target_origin != "*" && (target_origin == "/" ? sender_origin : target_origin) != OriginOf(target->committed_url_))
    return CreditWindowMessages(GetWeakReference(), bytes);
  PayloadWriter delivery;
  delivery.U32(source_token).String(sender_origin).String(message);
  delivery.U32(static_cast<uint32_t>(ports.size()));
  // The ports go on as the pipes they are: what either end writes, and its closing, reach the other
  // end wherever it now is.
  for (MessagePortEndpoint& port : ports) delivery.Handle(port.TakeHandle());
  target->window_messages_delivered_.emplace_back(GetWeakReference(), bytes);
  target->frame_.Send(kDeliverWindowMessageMethod, std::move(delivery));
}

void FrameHost::PostBroadcastMessage(const std::string& name, int32_t channel, const std::string& message) {
  // The origin is the browser's record of the sender's document, never what its renderer says.
  const std::string origin = DocumentOrigin();
  if (origin.empty() || origin == "null") return;
  BrowserContext* session = page_->browser_context();
  ForEachLiveFrame([&](FrameHost* frame) {
    if (frame->page_->browser_context() != session || frame->DocumentOrigin() != origin ||
        frame->page_->IsBeingDestroyed())
      return;
    PayloadWriter delivery;
    delivery.String(origin).String(name).I32(frame == this ? channel : 0).String(message);
    frame->frame_.Send(kDeliverBroadcastMessageMethod, std::move(delivery));
  });
}

void FrameHost::CloseOpenedWindow(uint32_t token) {
  auto found = opened_pages_.find(token);
  PageContents* opened = found == opened_pages_.end() ? nullptr : found->second.get();
  // A window already going, or one another document of this frame opened, is left as it is.
  if (!opened || opened->IsBeingDestroyed() || opened->opener_.get() != this) return;
  if (PageContentsDelegate* delegate = opened->delegate()) delegate->CloseContents(opened);
}

void FrameHost::SendWindowClosed(uint32_t token) {
  PayloadWriter payload;
  payload.U32(token);
  frame_.Send(kWindowClosedMethod, std::move(payload));
}

void FrameHost::CreditWindowMessages(const base::WeakReference<FrameHost>& sender, uint64_t bytes) {
  FrameHost* frame = sender.get();
  if (!frame) return;
  PayloadWriter credit;
  credit.U64(bytes);
  frame->frame_.Send(kWindowMessageCreditMethod, std::move(credit));
}

void PageContents::OpenWindowFromFrame(FrameHost* opener, OpenWindowParams params, bool no_opener,
                                       bool renderer_blocked, std::optional<FrameHost::NavigationBlob> blob) {
  const std::string target = Lower(params.frame_name);
  if (BrowserClient* client = GetClient(); client && !client->MayFrameOpenUrl(opener, params.target_url)) {
    LOG(WARNING) << "frame " << opener->routing_id() << " may not open " << params.target_url;
    opener->OnConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError),
                             "Not allowed to open " + params.target_url + ": this page may not load it", 0,
                             opener->last_committed_url());
    return;
  }
  // An extension's page that a web page opens never has the web page for its opener.
  if (std::optional<PageUrl> opened = PageUrl::Parse(params.target_url);
      opened && opened->scheme() == kExtensionPageScheme) {
    std::optional<PageUrl> document = PageUrl::Parse(opener->last_committed_url());
    if (!document || opener->UsesWebRules()) no_opener = true;
  }
  // A window of the frame itself, or of its page: the URL is shown here.
  const bool self_target = target == "_self" || ((target == "_top" || target == "_parent") && opener->is_main_frame());
  // A document may not show a data: URL as a page of its own, new or its top frame.
  if (std::optional<PageUrl> url = PageUrl::Parse(params.target_url); url && url->scheme() == kDataScheme) {
    LOG(WARNING) << "frame " << opener->routing_id() << " may not open a window at a data: URL";
    opener->OnConsoleMessage(static_cast<int32_t>(ConsoleLevel::kError),
                             "Not allowed to open a window at a data: URL: " + url->spec().substr(0, 64), 0,
                             opener->committed_url_);
    if (!self_target && target != "_top" && !no_opener && params.opener_token)
      opener->SendWindowClosed(params.opener_token);
    return;
  }
  if (self_target || target == "_top") {
    std::optional<PageUrl> url = PageUrl::Parse(params.target_url);
    if (!url) return;
    // A frame's own, or a page's own at a blob URL of its document's (whose bytes only this
    // navigation carries).
    if (self_target && (!opener->is_main_frame() || (blob && url->scheme() == "blob"))) {
      opener->NavigateFromRenderer(url->spec(), false, std::move(blob));
      return;
    }
    OpenUrlParams open;
    open.url = *url;
    open.referrer = params.referrer;
    open.disposition = WindowOpenDisposition::kCurrentTab;
    open.transition = kTransitionLink;
    open.user_gesture = params.user_gesture;
    open.is_renderer_initiated = true;
    open.source_process_id = params.opener_process_id;
    open.source_routing_id = params.opener_routing_id;
    OpenUrl(open);
    return;
  }
  // The window open() answered with stays closed unless a page is made for it below.
  struct NeverMade {
    base::WeakReference<FrameHost> opener;
    uint32_t token;
    ~NeverMade() {
      if (token)
        if (FrameHost* frame = opener.get()) frame->SendWindowClosed(token);
    }
  } never_made{opener->GetWeakReference(), no_opener ? 0u : params.opener_token};
  // A popup blocker: a new window takes a user activation, and each activation opens one. The
  // renderer counts the same activations: one it found none for (its window.open answered null)
  // opens nothing, and takes nothing from here.
  if (!HasWindowOpenActivation() || renderer_blocked) {
    if (delegate_) delegate_->WindowOpenBlocked(this, params, kWindowOpenBlockedReason);
    return;
  }
  window_open_activation_ = false;
  params.user_gesture = true;
  // The embedder's answers may run script that takes the page away.
  base::WeakReference<PageContents> weak = weak_factory_.GetWeakReference();
  BrowserClient* client = GetClient();
  bool no_script_access = true;
  if (!client || !client->CanCreateWindow(opener, params.opener_url, params.target_url, params.user_gesture,
                                          &no_script_access)) {
    LOG(INFO) << "window for " << params.target_url << " refused";
    return;
  }
  if (!weak) return;
  if (no_opener) {
    // Without an opener the page has no say in the new page: it is a URL to show elsewhere.
    std::optional<PageUrl> url = PageUrl::Parse(params.target_url);
    if (!url) return;
    // Its own blob's bytes go with it all the same, for the new page's first load.
    if (blob && url->scheme() == "blob")
      HandBlobToNewWindow(opener, OpenedBlob{url->spec(), FrameHost::AskerOrigin(opener), std::move(*blob)});
    OpenUrlParams open;
    open.url = *url;
    open.referrer = params.referrer;
    open.disposition = params.disposition;
    open.transition = kTransitionLink;
    open.user_gesture = params.user_gesture;
    open.is_renderer_initiated = true;
    open.source_process_id = params.opener_process_id;
    open.source_routing_id = params.opener_routing_id;
    OpenUrl(open);
    return;
  }
  PageContentsDelegate* delegate = delegate_;
  if (!delegate || delegate->IsPageCreationOverridden(this, params) || !weak || delegate_ != delegate) return;
  CreateParams create;
  create.browser_context = browser_context_;
  create.opened_by_script = true;
  create.prepare_page = [&](PageContents* page) {
    if (weak && delegate_ == delegate) delegate->PageCreated(this, page, params);
  };
  std::unique_ptr<PageContents> page = WindowPageFactoryHook() ? WindowPageFactoryHook()(create) : Create(create);
  if (!page) {
    LOG(ERROR) << "no renderer for the window of " << params.target_url;
    return;
  }
  if (!weak || delegate_ != delegate) return;
  page->opener_ = opener->GetWeakReference();
  // A blob URL's bytes are the opener's: the new page shows them under the opener's origin.
  if (std::optional<PageUrl> url = PageUrl::Parse(params.target_url); blob && url && url->scheme() == "blob")
    page->opened_blob_ = OpenedBlob{url->spec(), FrameHost::AskerOrigin(opener), std::move(*blob)};
  base::WeakReference<PageContents> opened = page->weak_factory_.GetWeakReference();
  if (params.opener_token) {
    page->opener_token_ = params.opener_token;
    opener->opened_pages_[params.opener_token] = opened;
    // From here the page tells its opener when it goes.
    never_made.token = 0;
  }
  delegate->AddNewContents(this, std::move(page), params.target_url, params.disposition, params.initial_rect,
                           params.user_gesture);
  // A page the delegate kept loads what was asked for, after the delegate's turn (one it let go
  // meanwhile loads nothing).
  std::optional<PageUrl> url = PageUrl::Parse(params.target_url);
  if (!url || !opened) return;
  LoadUrlParams load;
  load.url = *url;
  load.referrer = params.referrer;
  load.transition_type = kTransitionLink;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](base::WeakReference<PageContents> weak, LoadUrlParams load) {
                                             PageContents* page = weak.get();
                                             if (page && !page->IsBeingDestroyed()) page->LoadUrlWithParams(load);
                                           },
                                           opened, std::move(load)));
}

namespace {
// A blob handed for a window without an opener: by the document (its frame and URL then) of a
// browser context.
struct HandedBlob {
  const BrowserContext* context;
  base::WeakReference<FrameHost> opener;
  std::string opener_document;
  std::string url;
  std::string origin;
  FrameHost::NavigationBlob blob;
};
// The most blobs that wait at once, and the most bytes they hold: past either, the oldest go.
constexpr size_t kMaxHandedBlobs = 16;
constexpr size_t kMaxHandedBlobBytes = 64u << 20;
std::deque<HandedBlob>& HandedBlobs() {
  static auto* blobs = new std::deque<HandedBlob>;
  return *blobs;
}
// Whether the document that handed it is still there.
bool HandedBlobLive(const HandedBlob& handed) {
  const FrameHost* opener = handed.opener.get();
  return opener && opener->last_committed_url() == handed.opener_document;
}
}  // namespace

void PageContents::HandBlobToNewWindow(FrameHost* opener, OpenedBlob blob) {
  std::deque<HandedBlob>& blobs = HandedBlobs();
  std::erase_if(blobs, [](const HandedBlob& handed) { return !HandedBlobLive(handed); });
  blobs.push_back(HandedBlob{opener->page()->browser_context(), opener->GetWeakReference(), opener->last_committed_url(),
                             std::move(blob.url), std::move(blob.origin), std::move(blob.blob)});
  size_t bytes = 0;
  for (const HandedBlob& handed : blobs) bytes += handed.blob.bytes.size();
  while (blobs.size() > kMaxHandedBlobs || (bytes > kMaxHandedBlobBytes && blobs.size() > 1)) {
    bytes -= blobs.front().blob.bytes.size();
    blobs.pop_front();
  }
}

std::optional<PageContents::OpenedBlob> PageContents::TakeHandedBlob(const std::string& url) {
  std::deque<HandedBlob>& blobs = HandedBlobs();
  for (auto it = blobs.begin(); it != blobs.end(); ++it) {
    if (it->context != browser_context_ || it->url != url || !HandedBlobLive(*it)) continue;
    OpenedBlob taken{std::move(it->url), std::move(it->origin), std::move(it->blob)};
    blobs.erase(it);
    return taken;
  }
  return std::nullopt;
}

PageContents* PageContents::OpenUrl(const OpenUrlParams& params) {
  if (delegate_) return delegate_->OpenUrlFromTab(this, params);
  if (params.disposition != WindowOpenDisposition::kCurrentTab) return nullptr;
  LoadUrlParams load;
  load.url = params.url;
  load.referrer = params.referrer;
  load.transition_type = params.transition;
  load.extra_headers = params.extra_headers;
  load.post_data = params.post_data;
  if (params.post_data) load.load_type = LoadType::kHttpPost;
  return LoadUrlWithParams(load) ? this : nullptr;
}

void PageContents::ForwardWidgetInputEvent(const InputEventBase& event) {
  if (!IsMouseEventType(event.type) && !IsKeyboardEventType(event.type) && event.type != kMouseWheel) return;
  if (event.type == kRawKeyDown || event.type == kKeyDown || event.type == kChar || event.type == kMouseDown)
    NotePageActivation();
  base::WeakReference<PageContents> weak = weak_factory_.GetWeakReference();
  ForEachObserver([&](PageContentsObserver* observer) { observer->OnWidgetInputEvent(event); });
  if (weak && (event.type == kRawKeyDown || event.type == kKeyDown) && !key_press_callbacks_.empty()) {
    std::vector<int32_t> ids;
    for (const auto& [id, callback] : key_press_callbacks_) ids.push_back(id);
    for (int32_t id : ids) {
      auto found = key_press_callbacks_.find(id);
      if (found == key_press_callbacks_.end()) continue;
      // A copy: the callback may remove itself.
      KeyPressCallback callback = found->second;
      if (callback(static_cast<const KeyboardInputEvent&>(event))) return;
      if (!weak) return;
    }
  }
  if (!weak) return;
  if (!main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty()) {
    // No document to prevent it: F10 alone goes on as a key the page did not handle.
    if (IsMenuBarKeyDown(event)) PassMenuBarKey(this);
    return;
  }
  PayloadWriter payload;
  payload.String(InputEventPayload(event));
  FrameHost* target = GetFocusedFrame();
  if (!IsMenuBarKeyDown(event)) {
    target->frame_.Send(kInputEventMethod, std::move(payload));
    return;
  }
  // An F10 is answered, so that the frame's leave to open the menu bar ends with its dispatch.
  const uint64_t token = target->ExpectMenuBarKey();
  if (!target->frame_.Call(kInputEventMethod, std::move(payload),
                           base::BindOnce(&FrameHost::MenuBarKeyAnswered, target->GetWeakReference(), token)))
    target->menu_bar_keys_.erase(token);
}

void PageContents::ImeSetComposition(const std::u16string& text, int32_t caret) {
  if (!main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty()) return;
  PayloadWriter payload;
  payload.String(base::Utf16ToUtf8(text)).I32(std::clamp<int32_t>(caret, 0, static_cast<int32_t>(text.size())));
  GetFocusedFrame()->frame_.Send(kImeSetCompositionMethod, std::move(payload));
}

void PageContents::ImeCommitText(const std::u16string& text) {
  if (text.empty() || !main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty())
    return;
  NotePageActivation();
  PayloadWriter payload;
  payload.String(base::Utf16ToUtf8(text));
  GetFocusedFrame()->frame_.Send(kImeCommitTextMethod, std::move(payload));
}

const TextInputState& PageContents::text_input_state() const {
  static const TextInputState kNone;
  FrameHost* frame = main_frame_ ? GetFocusedFrame() : nullptr;
  return frame ? frame->text_input_state_ : kNone;
}

void PageContents::NotifyTextInputStateChanged() {
  ForEachObserver([&](PageContentsObserver* observer) { observer->OnTextInputStateChanged(this); });
}

uint64_t FrameHost::ExpectMenuBarKey() {
  const uint64_t token = NextMenuBarKeyToken();
  menu_bar_keys_.insert(token);
  return token;
}

void FrameHost::MenuBarKeyAnswered(base::WeakReference<FrameHost> frame, uint64_t token, std::string) {
  if (FrameHost* host = frame.get()) host->menu_bar_keys_.erase(token);
}

FrameHost* PageContents::GetFocusedFrame() const {
  FrameHost* frame = focused_frame_process_id_ ? FrameHost::FromId(focused_frame_process_id_, focused_frame_routing_id_)
                                               : nullptr;
  // A frame whose channel closed (its document went, or its renderer is ending) hears nothing more:
  // what the focused frame would get goes to the main frame.
  if (frame && frame->page() == this && !frame->committed_url_.empty() && frame->renderer() &&
      frame->renderer()->is_alive() && frame->frame_.is_connected())
    return frame;
  return main_frame_.get();
}

int32_t PageContents::AddKeyPressCallback(KeyPressCallback callback) {
  const int32_t id = next_key_press_callback_++;
  key_press_callbacks_[id] = std::move(callback);
  return id;
}

void PageContents::ForwardKeyboardEvent(const NativeKeyboardEvent& event, base::BoundCallback<void(bool)> done) {
  auto finish = [](base::BoundCallback<void(bool)>& done, bool handled) {
    if (done) std::move(done).Run(handled);
  };
  if (event.type == kRawKeyDown || event.type == kKeyDown || event.type == kChar) NotePageActivation();
  base::WeakReference<PageContents> weak = weak_factory_.GetWeakReference();
  if (delegate_) {
    const KeyboardEventProcessingResult result = delegate_->PreHandleKeyboardEvent(this, event);
    // A page its delegate's listeners took away has nobody left to handle the key.
    if (!weak) return finish(done, false);
    if (result == KeyboardEventProcessingResult::kHandled ||
        result == KeyboardEventProcessingResult::kHandledDontUpdateEvent)
      return finish(done, true);
  }
  auto unhandled = [](base::WeakReference<PageContents> weak, NativeKeyboardEvent event,
                      base::BoundCallback<void(bool)> done, bool handled) {
    PageContents* page = weak.get();
    if (!handled && page && page->delegate_) handled = page->delegate_->HandleKeyboardEvent(page, event);
    if (done) std::move(done).Run(handled);
  };
  if (!main_frame_ || !renderer_ || !renderer_->is_alive() || main_frame_->committed_url_.empty())
    return unhandled(weak, event, std::move(done), false);
  PayloadWriter payload;
  payload.String(InputEventPayload(event));
  // Held outside the reply, so that a key the channel cannot take still goes the unhandled way.
  auto held = std::make_shared<base::BoundCallback<void(bool)>>(std::move(done));
  FrameHost* target = GetFocusedFrame();
  const uint64_t menu_bar_key = IsMenuBarKeyDown(event) ? target->ExpectMenuBarKey() : 0;
  const bool sent = target->frame_.Call(
      kInputEventMethod, std::move(payload),
      base::BindOnce(
          [](base::WeakReference<PageContents> weak, NativeKeyboardEvent event,
             std::shared_ptr<base::BoundCallback<void(bool)>> done, base::WeakReference<FrameHost> frame,
             uint64_t menu_bar_key, uint64_t sequence, std::string reply) {
            if (menu_bar_key) FrameHost::MenuBarKeyAnswered(frame, menu_bar_key, std::string());
            bool handled = false;
            PayloadReader reader(reply);
            if (!reply.empty() && (!reader.Bool(&handled) || !reader.AtEnd())) handled = false;
            if (PageContents* page = weak.get()) {
              if (page->answered_sequence_ < sequence) page->answered_sequence_ = sequence;
              if (page->unresponsive_) page->ReportRendererResponsive();
              if (!handled && page->delegate_) handled = page->delegate_->HandleKeyboardEvent(page, event);
            }
            if (*done) std::move(*done).Run(handled);
          },
          weak, event, held, target->GetWeakReference(), menu_bar_key, input_sequence_ + 1));
  // The frame's channel closed before its renderer's end is known: nobody will answer, and the
  // page is not waited for; the key goes on as one the page did not handle.
  if (!sent) {
    if (menu_bar_key) target->menu_bar_keys_.erase(menu_bar_key);
    return unhandled(weak, event, std::move(*held), false);
  }
  const uint64_t sequence = ++input_sequence_;
  // An event the renderer does not answer in time makes the page unresponsive.
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<PageContents> weak, uint64_t sequence) {
            PageContents* page = weak.get();
            if (page && page->answered_sequence_ < sequence && !page->unresponsive_ && page->renderer_ &&
                page->renderer_->is_alive())
              page->ReportRendererUnresponsive();
          },
          weak, sequence),
      hang_timeout_);
}

void PageContents::ReportRendererUnresponsive() {
  unresponsive_ = true;
  if (!delegate_) return;
  // Restarting the wait: the page is watched again from now.
  delegate_->RendererUnresponsive(this, base::BindOnce(
                                            [](base::WeakReference<PageContents> weak) {
                                              if (PageContents* page = weak.get()) page->unresponsive_ = false;
                                            },
                                            weak_factory_.GetWeakReference()));
}

void PageContents::ReportRendererResponsive() {
  unresponsive_ = false;
  if (delegate_) delegate_->RendererResponsive(this);
}

void PageContents::Find(int32_t request_id, const std::string& text, bool match_case, bool forward, bool find_next) {
  if (!main_frame_ || text.empty()) {
    if (delegate_) delegate_->FindReply(this, request_id, 0, ContentsRect(), 0, true);
    return;
  }
  PayloadWriter payload;
  payload.I32(request_id).String(text).Bool(match_case).Bool(forward).Bool(find_next);
  main_frame_->frame_.Send(kFindMethod, std::move(payload));
}

void PageContents::StopFinding(int32_t action) {
  if (!main_frame_) return;
  PayloadWriter payload;
  payload.I32(action);
  main_frame_->frame_.Send(kStopFindMethod, std::move(payload));
}

void PageContents::ExecuteEditCommand(EditCommand command, const std::u16string& text, int32_t start, int32_t end,
                                      base::BoundCallback<void()> done) {
  if (!main_frame_ || !renderer_ || !renderer_->is_alive()) {
    if (done) std::move(done).Run();
    return;
  }
  std::u16string argument = text;
  std::string html, png;
  const bool paste = command == EditCommand::kPaste || command == EditCommand::kPasteAndMatchStyle;
  if (paste) {
    // The application's paste reads for the page, whose own read would need the user's
    // activation: the text, and the HTML and image its paste event offers (within what a page
    // may read).
    Clipboard* clipboard = Clipboard::Get();
    argument = clipboard->ReadText(ClipboardBuffer::kCopyPaste);
    const std::vector<std::u16string> available = clipboard->ReadAvailableTypes(ClipboardBuffer::kCopyPaste);
    if (std::find(available.begin(), available.end(), kHtmlFormat) != available.end())
      html = base::Utf16ToUtf8(clipboard->ReadHtml(ClipboardBuffer::kCopyPaste).markup);
    if (html.size() + base::Utf16ToUtf8(argument).size() > kMaxClipboardWriteText) html.clear();
    if (std::find(available.begin(), available.end(), kPngFormat) != available.end())
      png = clipboard->ReadPng(ClipboardBuffer::kCopyPaste);
    if (png.size() + html.size() + base::Utf16ToUtf8(argument).size() > kMaxClipboardWriteText) png.clear();
  }
  PayloadWriter payload;
  payload.I32(static_cast<int32_t>(command)).String(base::Utf16ToUtf8(argument)).I32(start).I32(end).String(html).String(png);
  auto held = std::make_shared<base::BoundCallback<void()>>(std::move(done));
  // The clipboard commands go to the frame that has the focus, as the keys do.
  const bool clipboard_command = paste || command == EditCommand::kCopy || command == EditCommand::kCut;
  FrameHost* frame = clipboard_command ? GetFocusedFrame() : main_frame_.get();
  const bool sent = frame->frame_.Call(kEditCommandMethod, std::move(payload),
                           base::BindOnce(
                               [](std::shared_ptr<base::BoundCallback<void()>> done, std::string reply) {
                                 PayloadReader reader(reply);
                                 bool copied = false;
                                 std::string copy;
                                 if (reader.Bool(&copied) && reader.String(&copy) && reader.AtEnd() && copied) {
                                   ScopedClipboardWriter writer(ClipboardBuffer::kCopyPaste);
                                   writer.WriteText(base::Utf8ToUtf16(copy));
                                 }
                                 if (*done) std::move(*done).Run();
                               },
                               held));
  // A channel closed before the renderer's end is known runs nothing: the caller hears the
  // command done, as without a renderer.
  if (!sent && *held) std::move(*held).Run();
}

void PageContents::SetHidden(bool hidden) {
  const bool changed = hidden_ != hidden;
  hidden_ = hidden;
  UpdateTimerThrottling(false);
  if (changed) SendVisibility();
}

void PageContents::SendVisibility() {
  if (!main_frame_) return;
  PayloadWriter payload;
  payload.Bool(!hidden_);
  main_frame_->frame_.Send(kSetPageVisibilityMethod, std::move(payload));
}

void PageContents::SetDrawn(bool drawn) {
  if (drawn_ == drawn) return;
  drawn_ = drawn;
  // Its renderer paints the page again once told; until its list comes, a copy asks for it.
  painted_since_drawn_ = false;
  SendDrawn();
}

void PageContents::SendDrawn() {
  if (!main_frame_) return;
  PayloadWriter payload;
  payload.Bool(drawn_);
  main_frame_->frame_.Send(kSetPageDrawnMethod, std::move(payload));
}

void PageContents::WhenDisplayListCurrent(base::BoundCallback<void()> done) {
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  if (!main_frame_ || (drawn_ && painted_since_drawn_)) {
    runner->PostTask(base::SourceLocation::Current(), std::move(done));
    return;
  }
  // Whichever comes first, the answer or the wait's end, runs `done`; the other finds it gone.
  auto pending = std::make_shared<base::BoundCallback<void()>>(std::move(done));
  auto finish = [](std::shared_ptr<base::BoundCallback<void()>> pending) {
    if (*pending) std::move(*pending).Run();
  };
  const bool sent = main_frame_->frame_.Call(
      kPaintPageNowMethod, PayloadWriter(),
      base::BindOnce([finish](std::shared_ptr<base::BoundCallback<void()>> pending, std::string) { finish(pending); },
                     pending));
  if (!sent) {
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(finish, pending));
    return;
  }
  runner->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(finish, pending),
                          base::Milliseconds(kPaintAnswerWaitMs));
}

void PageContents::LayOutForPrint(int32_t width, int32_t page_height,
                                  base::BoundCallback<void(std::shared_ptr<const PrintLayout>)> done) {
  using Done = base::BoundCallback<void(std::shared_ptr<const PrintLayout>)>;
  std::shared_ptr<base::SequencedTaskRunner> runner = base::GetCurrentSequencedTaskRunner();
  auto pending = std::make_shared<Done>(std::move(done));
  auto finish = [](std::shared_ptr<Done> pending, std::shared_ptr<const PrintLayout> layout) {
    if (*pending) std::move(*pending).Run(std::move(layout));
  };
  PayloadWriter question;
  question.I32(width).I32(page_height);
  const bool sent =
      main_frame_ &&
      main_frame_->frame_.Call(
          kLayOutForPrintMethod, std::move(question),
          base::BindOnce(
              [finish](std::shared_ptr<Done> pending, std::string reply) {
                std::string error;
                std::optional<PrintLayoutReply> read = ReadPrintLayoutReply(reply, &error);
                if (!read) {
                  if (!reply.empty()) LOG(WARNING) << "the renderer's print layout was malformed: " << error;
                  finish(pending, nullptr);
                  return;
                }
                auto layout = std::make_shared<PrintLayout>();
                layout->list = std::make_shared<const PageDisplayList>(std::move(read->list));
                layout->height = read->height;
                layout->page_tops = std::move(read->page_tops);
                finish(pending, std::move(layout));
              },
              pending));
  if (!sent) {
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(finish, pending, nullptr));
    return;
  }
  runner->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(finish, pending, nullptr),
                          base::Milliseconds(kPrintLayoutWaitMs));
}

void PageContents::SendOnline() {
  const bool online = net::NetworkChangeNotifier::GetConnectionType() != net::kConnectionNone;
  if (!main_frame_ || online == online_sent_) return;
  online_sent_ = online;
  PayloadWriter payload;
  payload.Bool(online);
  main_frame_->frame_.Send(kSetOnlineMethod, std::move(payload));
}

void PageContents::ViewGeometryChanged() {
  const PageWidgetView* view = PageWidgetView::FromPage(this);
  if (!main_frame_ || !view || !view->host()) return;
  const PageViewHost* host = view->host();
  const ContentsRect bounds = host->GetViewBounds();
  const ContentsRect window = host->GetWindowBoundsOnScreen();
  ContentsRect display, work_area;
  host->GetDisplayAreas(&display, &work_area);
  float scale = host->GetDeviceScaleFactor();
  if (!(scale > 0 && scale < 64)) scale = 1;
  const auto clamp = [](int32_t value) { return std::clamp(value, -kMaxViewExtent, kMaxViewExtent); };
  std::vector<int32_t> values{bounds.width,  bounds.height,  window.width,      window.height,
                              window.x,      window.y,       display.width,     display.height,
                              work_area.x,   work_area.y,    work_area.width,   work_area.height};
  for (int32_t& value : values) value = clamp(value);
  for (size_t i : {0, 1, 2, 3, 6, 7, 10, 11}) values[i] = std::max(values[i], 0);
  if (values == view_geometry_sent_ && scale == view_scale_sent_) return;
  view_geometry_sent_ = values;
  view_scale_sent_ = scale;
  PayloadWriter payload;
  for (int32_t value : values) payload.I32(value);
  payload.F32(scale);
  main_frame_->frame_.Send(kSetViewGeometryMethod, std::move(payload));
}

void PageContents::SetBackgroundThrottling(bool allowed) {
  background_throttling_ = allowed;
  UpdateTimerThrottling(false);
}

void PageContents::SetExemptFromHiddenThrottling(bool exempt) {
  exempt_from_hidden_throttling_ = exempt;
  UpdateTimerThrottling(false);
}

void PageContents::UpdateTimerThrottling(bool force) {
  const bool throttled = AreTimersThrottled();
  if (!main_frame_ || (!force && throttled == timers_throttled_sent_)) return;
  timers_throttled_sent_ = throttled;
  PayloadWriter payload;
  payload.Bool(throttled);
  main_frame_->frame_.Send(kSetTimerThrottlingMethod, std::move(payload));
}

void PageContents::GotResponseToPointerLockRequest(PointerLockResult result) {
  pointer_locked_ = result == PointerLockResult::kSuccess;
  if (!main_frame_) return;
  PayloadWriter payload;
  payload.I32(static_cast<int32_t>(result));
  main_frame_->frame_.Send(kPointerLockResultMethod, std::move(payload));
}

void PageContents::LostPointerLock() {
  if (!pointer_locked_) return;
  pointer_locked_ = false;
  if (main_frame_) main_frame_->frame_.Send(kLostPointerLockMethod, PayloadWriter());
  if (delegate_) delegate_->LostPointerLock();
}

void PageContents::GotResponseToKeyboardLockRequest(bool allowed) {
  keyboard_locked_ = allowed;
  if (!main_frame_) return;
  PayloadWriter payload;
  payload.Bool(allowed);
  main_frame_->frame_.Send(kKeyboardLockResultMethod, std::move(payload));
}

void PageContents::UpdateCursor(const PageCursor& cursor) {
  const bool changed = cursor.type != cursor_.type || cursor.type == kCustomCursor;
  cursor_ = cursor;
  if (!changed) return;
  ForEachObserver([&](PageContentsObserver* observer) { observer->OnCursorChanged(cursor_); });
}

void PageContents::NotifyUserActivation() { user_activated_ = true; }

void PageContents::NotePageActivation() {
  user_activated_ = true;
  page_activated_ = true;
  window_open_activation_ = true;
  activation_time_ = UserActivationNow();
}

void FrameHost::ExecuteScript(const std::string& code, bool user_gesture, bool wait_for_promise, int32_t world_id,
                              ScriptResultCallback done) {
  if (user_gesture) page_->NotePageActivation();
  // Shared with the reply, so that a request that cannot go still answers.
  auto pending = std::make_shared<ScriptResultCallback>(std::move(done));
  auto answer = [](std::shared_ptr<ScriptResultCallback> pending, std::string reply) {
    constexpr char kNoAnswer[] =
        "The frame's renderer gave no answer: it went, or the frame's document was replaced";
    if (!*pending) return;
    PayloadReader reader(reply);
    bool had_error = true;
    base::VariantValue value;
    if (reply.empty() || !reader.Bool(&had_error) || !ReadTreeValue(&reader, &value) || !reader.AtEnd()) {
      if (!reply.empty()) LOG(ERROR) << "a renderer answered a script request with a malformed reply";
      std::move(*pending).Run(true, base::VariantValue(kNoAnswer));
      return;
    }
    std::move(*pending).Run(had_error, std::move(value));
  };
  PayloadWriter payload;
  payload.String(code).Bool(user_gesture).Bool(wait_for_promise).I32(world_id);
  if (renderer_ && renderer_->is_alive() &&
      frame_.Call(kExecuteScriptMethod, std::move(payload), base::BindOnce(answer, pending)))
    return;
  // Never run in place: the caller hears the answer after it returns, as from a renderer.
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(),
                                                  base::BindOnce(answer, pending, std::string()));
}

}  // namespace engine
