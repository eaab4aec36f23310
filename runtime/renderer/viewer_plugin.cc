#include "runtime/renderer/viewer_plugin.h"

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/common/page_url.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/render_frame.h"
#include "runtime/renderer/document_viewer.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/viewer_frame_delegate.h"

namespace runtime {

bool InternalViewerDelegate::MayShowDocuments(engine::RenderFrame* frame) const {
  return frame && IsViewerExtensionOrigin(frame->document_origin());
}

InternalViewerPlugin::InternalViewerPlugin(engine::PluginParams params, std::unique_ptr<InternalViewerDelegate> delegate)
    : params_(std::move(params)), delegate_(std::move(delegate)) {}

void InternalViewerPlugin::Initialize(engine::RenderFrame* frame, engine::DomNode* element) {
  engine::DomDocument* document = frame->mutable_document();
  if (!document || !element || !element->parent()) return;
  auto fail = [&](const std::string& text) { element->SetAttribute("data-error", text); };
  if (!delegate_->MayShowDocuments(frame)) return fail("This page may not show documents.");
  if (params_.url.empty()) return fail(kViewerNotADocument);
  std::string bytes;
  if (const int32_t error = frame->FetchResource(params_.url, &bytes); error != 0) {
    LOG(WARNING) << "The viewer could not read " << params_.url << " (" << error << ")";
    return fail(kViewerNotADocument);
  }
  const RenderedDocument rendered = RenderDocumentPages(bytes);
  if (!rendered.error.empty()) return fail(rendered.error);
  engine::DomNode* container = document->CreateNode(engine::DomNode::Type::kElement, "div");
  container->SetAttribute("class", kViewerPagesClass);
  for (size_t index = 0; index < rendered.pages.size(); ++index) {
    const RenderedPage& page = rendered.pages[index];
    engine::DomNode* image = document->CreateNode(engine::DomNode::Type::kElement, "img");
    image->SetAttribute("class", kViewerPageClass);
    image->SetAttribute("width", std::to_string(page.width));
    image->SetAttribute("height", std::to_string(page.height));
    image->SetAttribute("alt", "Page " + std::to_string(index + 1));
    image->SetAttribute("src", PageImageDataUrl(page));
    document->Insert(container, image, nullptr);
  }
  document->Insert(element->parent(), container, element->next_sibling());
  element->SetAttribute("data-page-count", std::to_string(rendered.page_count));
  element->SetAttribute("data-title", rendered.title);
}

engine::PluginInfo MakeInternalViewerPluginInfo() {
  engine::PluginInfo info;
  info.type = 1;
  info.name = base::Utf8ToUtf16(kInternalViewerPluginName);
  info.path = base::FilePath(kInternalViewerPluginPath);
  info.background_color = engine::kDefaultPluginBackgroundColor;
  info.mime_types.emplace_back(kInternalViewerPluginMimeType, kInternalViewerPluginExtension,
                               base::Utf8ToUtf16(kInternalViewerPluginDescription));
  return info;
}

bool DecidePluginCreation(engine::RenderFrame* frame, const engine::PluginParams& params,
                          std::unique_ptr<engine::FramePlugin>* plugin) {
  if (params.mime_type == kInternalViewerPluginMimeType) {
    *plugin = std::make_unique<InternalViewerPlugin>(params, std::make_unique<InternalViewerDelegate>());
    return true;
  }
  if (params.mime_type == kEmbedderPluginMimeType) return false;
  if (frame && frame->page_preferences().pluginsEnabled) return false;
  plugin->reset();
  return true;
}

bool IsExtensionSchemeOrigin(std::string_view origin) {
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(origin);
  return url && url->scheme() == kExtensionScheme;
}

bool IsViewerExtensionOrigin(std::string_view origin) {
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(origin);
  return url && url->scheme() == kExtensionScheme && url->host() == kBuiltInViewerExtensionId;
}

}  // namespace runtime
