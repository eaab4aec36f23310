#include "runtime/renderer/builtin_plugin.h"

#include <cmath>

#include "base/strings/utf.h"
#include "engine/common/channel_message.h"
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

bool PluginResourceHost::OpenDocument(const std::string& url) {
  if (!engine::PageUrl::Parse(url)) return false;
  document_url_ = url;
  page_index_ = 0;
  return true;
}

bool PluginResourceHost::ShowPage(int32_t index) {
  if (index < 0) return false;
  page_index_ = index;
  return true;
}

bool PluginResourceHost::SetZoom(float zoom) {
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
  if (message.id == kPluginAcknowledgeMessage) return kPluginResultOk;
  if (!context) return kPluginResultFailed;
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

}  // namespace runtime
