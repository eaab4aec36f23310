/*
 * Describes the built-in plugin to the plugin lists and answers the browser's requests to its
 * resource hosts. A frame's helper hands out a receiver for the plugin host interface; the
 * receiver decodes each call and passes it to the helper through a weak reference. An instance
 * must be added before a resource host can be made for it, and that host must exist before
 * document, page or zoom messages succeed. The instance's client hears of a change only after the
 * host has accepted it.
 */
#include "runtime/renderer/builtin_plugin.h"

#include <cmath>
#include <map>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_channel.h"
#include "engine/common/page_url.h"
#include "runtime/renderer/viewer_plugin.h"

namespace runtime {

engine::PluginInfo MakeBuiltinPluginInfo() {
  engine::PluginInfo info;
  info.type = kBuiltinPluginType;
  info.name = base::Utf8ToUtf16(kBuiltinPluginName);
  info.path = base::FilePath(kBuiltinPluginPath);
  info.background_color = engine::kDefaultPluginBackgroundColor;
  info.mime_types.emplace_back(kInternalViewerPluginMimeType, kInternalViewerPluginExtension,
                               base::Utf8ToUtf16(kInternalViewerPluginDescription));
  return info;
}

void AppendBuiltinPlugin(std::vector<engine::PluginInfo>* plugins) { plugins->push_back(MakeBuiltinPluginInfo()); }

// The URL is parsed only as a check, and the text is stored as it came. A new document starts
// again at page 0 but keeps the zoom; a refused URL leaves the old document and page in place.
bool PluginResourceHost::OpenDocument(const std::string& url) {
  if (!engine::PageUrl::Parse(url)) return false;
  document_url_ = url;
  page_index_ = 0;
  return true;
}

// Only negative indexes are refused, since the host holds no page count to compare with.
bool PluginResourceHost::ShowPage(int32_t index) {
  if (index < 0) return false;
  page_index_ = index;
  return true;
}

bool PluginResourceHost::SetZoom(float zoom) {
  // NaN compares false with both bounds, so the finite test is what keeps it out. A zoom of 5.0
  // passes; 0 and 5.5 do not.
  if (!std::isfinite(zoom) || zoom <= 0 || zoom > kMaxPluginZoom) return false;
  zoom_ = zoom;
  return true;
}

std::unique_ptr<PluginResourceHost> PluginHostFactory::CreateResourceHost(int32_t instance,
                                                                         const PluginHostMessage& message) const {
  return CreatePluginResourceHost(host_, instance, message);
}

std::unique_ptr<PluginResourceHost> CreatePluginResourceHost(RendererPluginHost* host, int32_t instance,
                                                             const PluginHostMessage& message) {
  if (!host || !host->IsValidInstance(instance) || message.id != kCreatePluginHostMessage) return nullptr;
  return std::make_unique<PluginResourceHost>(instance);
}

int32_t DispatchPluginHostMessage(const PluginHostMessage& message, PluginResourceHost* context) {
  // Answered before the context check, so an acknowledgement succeeds even for an instance without
  // a resource host.
  if (message.id == kPluginAcknowledgeMessage) return kPluginResultOk;
  if (!context) return kPluginResultFailed;
  // In each case below the handler runs last in the && chain, so a short payload or one with bytes
  // left over changes nothing.
  engine::PayloadReader reader(message.payload);
  auto result = [](bool ok) { return ok ? kPluginResultOk : kPluginResultFailed; };
  switch (message.id) {
    case kPluginOpenDocumentMessage: {
      std::string url;
      return result(reader.String(&url) && reader.AtEnd() && context->OpenDocument(url));
    }
    case kPluginShowPageMessage: {
      int32_t index = 0;
      return result(reader.I32(&index) && reader.AtEnd() && context->ShowPage(index));
    }
    case kPluginSetZoomMessage: {
      float zoom = 0;
      return result(reader.F32(&zoom) && reader.AtEnd() && context->SetZoom(zoom));
    }
    default:
      return kPluginResultFailed;
  }
}

namespace {

// The helper of each live frame (render thread only).
std::map<const engine::RenderFrame*, PluginFrameHelper*>& Helpers() {
  // Allocated once and never freed, so no destructor runs for the map at process exit.
  static auto* helpers = new std::map<const engine::RenderFrame*, PluginFrameHelper*>();
  return *helpers;
}

// Holds the helper weakly because the helper deletes itself with its frame; calls arriving after
// that are answered with false or kPluginResultFailed.
class PluginHostReceiver : public engine::ChannelReceiver {
 public:
  explicit PluginHostReceiver(base::WeakReference<PluginFrameHelper> helper) : helper_(std::move(helper)) {}

  // Returns false, without a reply, for an unknown method or a payload that does not decode
  // exactly. A well-formed request that fails still gets a reply and returns true.
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    int32_t instance = 0;
    uint32_t message_id = 0;
    switch (method) {
      case kCreatePluginResourceHostMethod: {
        if (!payload.I32(&instance) || !payload.U32(&message_id) || !payload.AtEnd()) return false;
        const bool made = helper_ && helper_->CreateResourceHost(instance, message_id);
        responder.Reply(engine::PayloadWriter().Bool(made).TakeBytes());
        return true;
      }
      case kPluginResourceHostMessageMethod: {
        PluginHostMessage message;
        if (!payload.I32(&instance) || !payload.U32(&message.id) || !payload.String(&message.payload) ||
            !payload.AtEnd())
          return false;
        const int32_t result = helper_ ? helper_->HandleMessage(instance, message) : kPluginResultFailed;
        responder.Reply(engine::PayloadWriter().I32(result).TakeBytes());
        return true;
      }
      default:
        LOG(ERROR) << "an unknown method " << method << " of the plugin host interface";
        return false;
    }
  }

 private:
  base::WeakReference<PluginFrameHelper> helper_;
};

}  // namespace

PluginFrameHelper* PluginFrameHelper::Create(engine::RenderFrame* frame) {
  if (!frame) return nullptr;
  // Keeps one helper per frame: a second call returns the first helper with its instances intact.
  if (PluginFrameHelper* existing = FromFrame(frame)) return existing;
  return new PluginFrameHelper(frame);
}

PluginFrameHelper* PluginFrameHelper::FromFrame(const engine::RenderFrame* frame) {
  auto it = Helpers().find(frame);
  return it == Helpers().end() ? nullptr : it->second;
}

PluginFrameHelper::PluginFrameHelper(engine::RenderFrame* frame) : frame_(frame) {
  Helpers()[frame_] = this;
  frame_->AddObserver(this);
}

PluginFrameHelper::~PluginFrameHelper() {
  weak_factory_.InvalidateWeakReferences();
  Helpers().erase(frame_);
}

int32_t PluginFrameHelper::AddInstance(PluginInstanceClient* client) { return plugin_host_.AddInstance(client); }

// Instance numbers only count up, so a late message for a removed instance cannot reach a newer
// one.
void PluginFrameHelper::RemoveInstance(int32_t instance) {
  plugin_host_.RemoveInstance(instance);
  resource_hosts_.erase(instance);
}

bool PluginFrameHelper::CreateResourceHost(int32_t instance, uint32_t message_id) {
  std::unique_ptr<PluginResourceHost> host =
      PluginHostFactory(&plugin_host_).CreateResourceHost(instance, PluginHostMessage{message_id, {}});
  // A refused request leaves a host made earlier for the instance untouched; a successful one
  // starts over with no document, page 0 and zoom 1.0.
  if (!host) return false;
  resource_hosts_[instance] = std::move(host);
  return true;
}

int32_t PluginFrameHelper::HandleMessage(int32_t instance, const PluginHostMessage& message) {
  auto it = resource_hosts_.find(instance);
  PluginResourceHost* host = it == resource_hosts_.end() ? nullptr : it->second.get();
  const int32_t result = DispatchPluginHostMessage(message, host);
  // An acknowledgement changes no state, so the client is not told of it.
  if (result == kPluginResultOk && host && message.id != kPluginAcknowledgeMessage) {
    if (PluginInstanceClient* client = plugin_host_.client(instance)) client->OnResourceHostChanged(message.id, *host);
  }
  return result;
}

std::unique_ptr<engine::ChannelReceiver> PluginFrameHelper::OnInterfaceRequest(const std::string& name) {
  if (name != kPluginHostInterface) return nullptr;
  return std::make_unique<PluginHostReceiver>(weak_factory_.GetWeakReference());
}

void PluginFrameHelper::OnFrameDestroyed() {
  // The observer is removed first so that the frame keeps no pointer to the deleted helper; no
  // member may be used after the delete.
  frame_->RemoveObserver(this);
  delete this;
}

// The returned pointer can be dropped because the helper stays reachable through FromFrame and
// deletes itself in OnFrameDestroyed.
void AttachFrameHelpers(engine::RenderFrame* frame) { PluginFrameHelper::Create(frame); }

}  // namespace runtime
