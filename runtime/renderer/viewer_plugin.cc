/*
 * Decides which plugin, if any, serves a plugin element, and runs the built-in document viewer,
 * which shows a document as a row of image elements. DecidePluginCreation makes an
 * InternalViewerPlugin; Initialize or a host message then calls Open, which fills bytes_, and
 * Draw, which renders those bytes and swaps the page container. Both report failure through Fail,
 * which clears the pages and sets an error attribute. The node pointers kept between calls can
 * outlive their nodes, so InDocument has to confirm one before it is used again.
 */
#include "runtime/renderer/viewer_plugin.h"

#include <algorithm>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/common/page_url.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/plugin_containers.h"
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

InternalViewerPlugin::~InternalViewerPlugin() {
  // The helper is held weakly because it may go before the plugin does; the instance is only taken
  // off its list while it still exists.
  if (PluginFrameHelper* helper = helper_.get()) helper->RemoveInstance(instance_);
}

void InternalViewerPlugin::Initialize(engine::RenderFrame* frame, engine::DomNode* element) {
  frame_ = frame;
  element_ = element;
  if (PluginFrameHelper* helper = PluginFrameHelper::FromFrame(frame)) {
    helper_ = helper->GetWeakReference();
    instance_ = helper->AddInstance(this);
  }
  // The pages are inserted beside the element, so it needs a parent. Clearing element_ also turns
  // off every later host message, since InDocument is false for null.
  if (!frame->mutable_document() || !element || !element->parent()) {
    element_ = nullptr;
    return;
  }
  if (Open(params_.url)) Draw();
}

void InternalViewerPlugin::OnResourceHostChanged(uint32_t message_id, const PluginResourceHost& host) {
  if (!InDocument(element_)) return;
  switch (message_id) {
    case kPluginOpenDocumentMessage:
      zoom_ = host.zoom();
      // The page mark belongs to the previous document, and Draw does not touch it.
      element_->RemoveAttribute("data-current-page");
      if (Open(host.document_url())) Draw();
      return;
    case kPluginSetZoomMessage:
      zoom_ = host.zoom();
      // Empty bytes mean that no document was read, so there is nothing to draw at the new zoom. A
      // zoom change reuses the bytes and fetches nothing.
      if (!bytes_.empty()) Draw();
      return;
    case kPluginShowPageMessage:
      // The host counts pages from 0 and the attribute from 1, held to the last page: with 5
      // pages, index 9 gives min(9, 4) + 1 = 5. Without the test for zero, page_count_ - 1 would
      // wrap around.
      if (page_count_ > 0)
        element_->SetAttribute("data-current-page",
                               std::to_string(std::min<size_t>(static_cast<size_t>(host.page_index()), page_count_ - 1) + 1));
      return;
  }
}

bool InternalViewerPlugin::Open(const std::string& url) {
  // Cleared before any check, so a refused or failed open cannot leave the previous document's
  // bytes for a later zoom change to draw.
  bytes_.clear();
  std::string failure;
  if (!delegate_->MayShowDocuments(frame_)) {
    failure = "This page may not show documents.";
  } else if (url.empty()) {
    failure = kViewerNotADocument;
  } else if (const int32_t error = frame_->FetchResource(url, &bytes_); error != 0) {
    LOG(WARNING) << "The viewer could not read " << url << " (" << error << ")";
    // Drops whatever a failed read may have left, as non-empty bytes count as a document that was
    // read.
    bytes_.clear();
    failure = kViewerNotADocument;
  }
  if (failure.empty()) return true;
  Fail(failure);
  return false;
}

void InternalViewerPlugin::Draw() {
  engine::DomDocument* document = frame_->mutable_document();
  if (!document || !InDocument(element_) || !element_->parent()) return;
  const RenderedDocument rendered = RenderDocumentPages(bytes_, kViewerPixelsPerInch * zoom_);
  if (!rendered.error.empty()) return Fail(rendered.error);
  // The old container goes first; otherwise it could be the element's next sibling, which is used
  // below as the insertion point. It may have left the tree already, hence the check.
  if (InDocument(container_)) document->Remove(container_);
  element_->RemoveAttribute("data-error");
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
  // The container enters the tree only once it holds all its images.
  document->Insert(element_->parent(), container, element_->next_sibling());
  container_ = container;
  page_count_ = rendered.page_count;
  element_->SetAttribute("data-page-count", std::to_string(rendered.page_count));
  element_->SetAttribute("data-title", rendered.title);
}

bool InternalViewerPlugin::InDocument(const engine::DomNode* node) const {
  const engine::DomDocument* document = frame_ ? frame_->document() : nullptr;
  if (!node || !document) return false;
  bool found = false;
  document->ForEachNode([&](engine::DomNode* candidate) {
    // Compares addresses and never reads through `node`, which may be freed. The walk must stop at
    // the match, or the next node would set `found` back to false.
    found = candidate == node;
    return !found;
  });
  return found;
}

// The pages and the facts of a document shown before go.
void InternalViewerPlugin::Fail(const std::string& text) {
  engine::DomDocument* document = frame_->mutable_document();
  if (document && InDocument(container_)) document->Remove(container_);
  // Forgotten even when it was no longer in the tree, so that no stale pointer stays behind.
  container_ = nullptr;
  page_count_ = 0;
  if (!InDocument(element_)) return;
  for (const char* name : {"data-page-count", "data-title", "data-current-page"}) element_->RemoveAttribute(name);
  element_->SetAttribute("data-error", text);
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
  // The page's origin is not looked at here; Open asks the delegate about it before it reads
  // anything.
  if (params.mime_type == kInternalViewerPluginMimeType) {
    *plugin = std::make_unique<InternalViewerPlugin>(params, std::make_unique<InternalViewerDelegate>());
    return true;
  }
  if (params.mime_type == kEmbedderPluginMimeType) return false;
  // False leaves the choice to the engine. With a null frame there are no settings to allow the
  // plugin, so it is blocked.
  if (frame && frame->page_preferences().pluginsEnabled) return false;
  plugin->reset();
  return true;
}

bool HandlePluginElementExternally(engine::RenderFrame* frame, engine::DomNode* element, const std::string& url,
                                   const std::string& mime_type) {
  if (!frame || !element) return false;
  if (mime_type != kInternalViewerPluginMimeType)
    return engine::PluginContainerManager::GetOrCreate(frame)->CreateFrameContainer(element, url, mime_type,
                                                                                     engine::PluginInfo());
  if (MayHostViewerPlugin(frame->document_origin())) return true;
  return engine::PluginContainerManager::GetOrCreate(frame)->CreateFrameContainer(element, url, mime_type,
                                                                                   MakeInternalViewerPluginInfo());
}

v8::Local<v8::Object> GetPluginElementScriptObject(const engine::DomNode* element, v8::Isolate* isolate) {
  if (!element) return v8::Local<v8::Object>();
  const engine::DomNode* root = element->Root();
  engine::PluginContainerManager* manager = nullptr;
  engine::RenderFrame::ForEachRenderFrame([&](engine::RenderFrame* frame) {
    // The frame is found by comparing document roots. The callback returns false at the match to
    // end the walk, and a frame without a registry leaves `manager` null.
    if (frame->document() && frame->document()->root() == root) manager = engine::PluginContainerManager::FromFrame(frame);
    return !(frame->document() && frame->document()->root() == root);
  });
  return manager ? manager->GetScriptableObject(element, isolate) : v8::Local<v8::Object>();
}

bool IsExtensionSchemeOrigin(std::string_view origin) {
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(origin);
  return url && url->scheme() == kExtensionScheme;
}

bool IsViewerExtensionOrigin(std::string_view origin) {
  // Text that does not parse as a URL is no viewer origin; scheme and host must both match.
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(origin);
  return url && url->scheme() == kExtensionScheme && url->host() == kBuiltInViewerExtensionId;
}

}  // namespace runtime
