#include "engine/browser/extensions/api_client.h"

#include <functional>
#include <vector>

#include "engine/browser/extensions/extension.h"
#include "engine/browser/page_contents.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_channel.h"

namespace engine::extensions {
namespace {

ExtensionsApiClient* g_api_client = nullptr;

constexpr char kAudioCapturePermission[] = "audioCapture";
constexpr char kVideoCapturePermission[] = "videoCapture";
// The device an extension's granted request opens when it names none.
constexpr char kDefaultDeviceId[] = "default";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void CollectFrames(FrameHost* frame, bool include_children, std::vector<FrameHost*>* out) {
  out->push_back(frame);
  if (!include_children) return;
  for (const std::unique_ptr<FrameHost>& child : frame->children()) CollectFrames(child.get(), true, out);
}

FrameHost* FindByNodeId(FrameHost* frame, int32_t node_id) {
  if (frame->frame_tree_node_id() == node_id) return frame;
  for (const std::unique_ptr<FrameHost>& child : frame->children())
    if (FrameHost* found = FindByNodeId(child.get(), node_id)) return found;
  return nullptr;
}

// One message on its way to the frames of a port.
struct Dispatch {
  ExtensionMessagePort::ReplyCallback reply;
  std::vector<ChannelRemote> remotes;
  size_t pending = 0;
  bool heard = false;

  void Finish(MessageDelivery delivery, std::string response) {
    if (!reply) return;
    std::move(reply).Run(delivery, std::move(response));
    remotes.clear();
  }
  void OnAnswer(const std::string& bytes) {
    if (!reply) return;
    PayloadReader reader(bytes);
    bool listened = false, responded = false;
    std::string response;
    if (!bytes.empty() && reader.Bool(&listened) && reader.Bool(&responded) && reader.String(&response) &&
        reader.AtEnd()) {
      heard = heard || listened;
      if (listened && responded) {
        Finish(MessageDelivery::kResponded, std::move(response));
        return;
      }
    }
    if (--pending == 0) Finish(heard ? MessageDelivery::kNoResponse : MessageDelivery::kNoReceiver, std::string());
  }
};

}  // namespace

DocumentIdRegistry* DocumentIdRegistry::Get() {
  static auto* registry = new DocumentIdRegistry();
  return registry;
}

std::string DocumentIdRegistry::GetDocumentId(FrameHost* frame) {
  if (!frame) return std::string();
  Entry& entry = by_frame_[frame->frame_tree_node_id()];
  if (entry.id.is_empty() || !entry.frame) entry = {base::RandomToken::Create(), frame->GetWeakReference()};
  return ToText(entry.id);
}

void DocumentIdRegistry::OnDocumentCommitted(FrameHost* frame) {
  if (frame) by_frame_[frame->frame_tree_node_id()] = {base::RandomToken::Create(), frame->GetWeakReference()};
}

void DocumentIdRegistry::OnFrameGone(FrameHost* frame) {
  if (frame) by_frame_.erase(frame->frame_tree_node_id());
}

FrameHost* DocumentIdRegistry::FindFrame(const base::RandomToken& id) const {
  for (const auto& [node, entry] : by_frame_)
    if (entry.id == id) return entry.frame.get();
  return nullptr;
}

std::optional<base::RandomToken> DocumentIdRegistry::Parse(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  base::RandomToken token;
  for (size_t i = 0; i < 32; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    uint64_t& word = i < 16 ? token.high : token.low;
    word = (word << 4) | static_cast<uint64_t>(digit);
  }
  if (token.is_empty()) return std::nullopt;
  return token;
}

std::string DocumentIdRegistry::ToText(const base::RandomToken& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint64_t word : {id.high, id.low})
    for (int shift = 60; shift >= 0; shift -= 4) text.push_back(kDigits[(word >> shift) & 0xF]);
  return text;
}

bool ReadTabMessageRequest(std::string_view payload, TabMessageRequest* request) {
  PayloadReader reader(payload);
  return ReadTabMessageRequest(reader, request);
}

bool ReadTabMessageRequest(PayloadReader& reader, TabMessageRequest* request) {
  return reader.String(&request->extension_id) && reader.U32(&request->sender_routing_id) &&
         reader.I32(&request->tab_id) && reader.I32(&request->frame_id) && reader.String(&request->document_id) &&
         reader.String(&request->message) && reader.AtEnd();
}

void WriteTabMessageRequest(const TabMessageRequest& request, PayloadWriter* payload) {
  payload->String(request.extension_id)
      .U32(request.sender_routing_id)
      .I32(request.tab_id)
      .I32(request.frame_id)
      .String(request.document_id)
      .String(request.message);
}

std::string WriteTabMessageRequest(const TabMessageRequest& request) {
  PayloadWriter payload;
  WriteTabMessageRequest(request, &payload);
  return payload.TakeBytes();
}

bool ReadInjectionTarget(const base::VariantValue& value, InjectionTarget* target) {
  if (!value.is_dict()) return false;
  const base::VariantValue* tab = value.Find("tabId");
  if (!tab || !tab->is_int()) return false;
  target->tab_id = tab->GetInt();
  if (const base::VariantValue* ids = value.Find("frameIds")) {
    if (!ids->is_list()) return false;
    target->frame_ids.emplace();
    for (const base::VariantValue& id : ids->GetList()) {
      if (!id.is_int()) return false;
      target->frame_ids->push_back(id.GetInt());
    }
  }
  if (const base::VariantValue* ids = value.Find("documentIds")) {
    if (!ids->is_list()) return false;
    target->document_ids.emplace();
    for (const base::VariantValue& id : ids->GetList()) {
      if (!id.is_string()) return false;
      target->document_ids->push_back(id.GetString());
    }
  }
  if (const base::VariantValue* all = value.Find("allFrames")) {
    if (!all->is_bool()) return false;
    target->all_frames = all->GetBool();
  }
  return true;
}

FrameHost* FindFrameOfPage(PageContents* page, int32_t frame_id) {
  FrameHost* main = page ? page->main_frame() : nullptr;
  if (!main || frame_id < 0) return nullptr;
  if (frame_id == 0) return main;
  FrameHost* found = FindByNodeId(main, frame_id);
  // The main frame answers to 0 only.
  return found == main ? nullptr : found;
}

int32_t FrameIdOf(FrameHost* frame) {
  if (!frame) return -1;
  return frame->is_main_frame() ? 0 : frame->frame_tree_node_id();
}

ExtensionMessagePort::ExtensionMessagePort(base::WeakReference<MessageChannelDelegate> channel_delegate,
                                           uint64_t port_id, std::string extension_id, FrameHost* frame,
                                           bool include_child_frames)
    : channel_delegate_(std::move(channel_delegate)),
      port_id_(port_id),
      extension_id_(std::move(extension_id)),
      frame_(frame ? frame->GetWeakReference() : base::WeakReference<FrameHost>()),
      include_child_frames_(include_child_frames) {}

ExtensionMessagePort::~ExtensionMessagePort() {
  if (MessageChannelDelegate* delegate = channel_delegate_.get()) delegate->OnPortClosed(port_id_);
}

void ExtensionMessagePort::DispatchMessage(const std::string& message_json, const std::string& sender_json,
                                           ReplyCallback reply) {
  auto dispatch = std::make_shared<Dispatch>();
  dispatch->reply = std::move(reply);
  std::vector<FrameHost*> frames;
  if (FrameHost* frame = frame_.get()) CollectFrames(frame, include_child_frames_, &frames);
  for (FrameHost* frame : frames) {
    if (!frame->renderer()) continue;
    ChannelRemote remote = frame->BindRendererInterface(kExtensionFrameInterface);
    ++dispatch->pending;
    const bool sent = remote.Call(
        kDeliverMessageMethod, std::move(PayloadWriter().String(extension_id_).String(message_json).String(sender_json)),
        base::BindOnce([](std::shared_ptr<Dispatch> dispatch, std::string bytes) { dispatch->OnAnswer(bytes); },
                       dispatch));
    if (!sent) {
      --dispatch->pending;
      continue;
    }
    dispatch->remotes.push_back(std::move(remote));
  }
  if (dispatch->pending == 0) dispatch->Finish(MessageDelivery::kNoReceiver, std::string());
}

ExtensionsApiClient::ExtensionsApiClient() { g_api_client = this; }

ExtensionsApiClient::~ExtensionsApiClient() {
  if (g_api_client == this) g_api_client = nullptr;
}

ExtensionsApiClient* ExtensionsApiClient::Get() { return g_api_client; }

bool VerifyMediaAccessPermission(int32_t type, const Extension* extension) {
  if (!extension) return false;
  switch (type) {
    case kDeviceAudioCapture:
      return extension->HasPermission(kAudioCapturePermission);
    case kDeviceVideoCapture:
      return extension->HasPermission(kVideoCapturePermission);
    default:
      return false;
  }
}

void GrantMediaAccessForExtension(const MediaStreamRequest& request, MediaResponseCallback reply,
                                  const Extension* extension) {
  std::vector<MediaStreamDevice> devices;
  auto grant = [&](int32_t type, const std::string& requested) {
    if (type == kNoMediaService || !VerifyMediaAccessPermission(type, extension)) return;
    MediaStreamDevice device;
    device.type = type;
    device.id = requested.empty() ? kDefaultDeviceId : requested;
    devices.push_back(std::move(device));
  };
  grant(request.audio_type, request.requested_audio_device_id);
  grant(request.video_type, request.requested_video_device_id);
  const int32_t result = devices.empty() ? kMediaPermissionDenied : kMediaRequestOk;
  std::move(reply).Run(std::move(devices), result);
}

}  // namespace engine::extensions
