/*
 * Keeps the record of which renderer process hosts which extension in step with the frames of a
 * page. One observer is attached to each page as user data and reacts to its navigation and
 * teardown events. An extension is added just before its document commits; after a commit or a
 * frame's deletion, the process's entries are worked out afresh from the live frames. The same
 * events also tell the document id registry about new documents and lost frames.
 */
#include "engine/browser/extensions/page_observer.h"

#include <set>

#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/page_url.h"

namespace engine::extensions {
namespace {

// Only the address matters, as the user data key; the value is never read. Being local to this
// file, the key cannot be used elsewhere to store another type, which the static_cast in FromPage
// relies on.
const char kPageObserverKey = 0;

}  // namespace

// An empty result means the URL does not parse, has another scheme or carries no valid extension
// id; callers take it as "not an extension page".
std::string ExtensionIdOfUrl(const std::string& url) {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed || parsed->scheme() != kExtensionUrlScheme || !IsValidExtensionId(parsed->host())) return std::string();
  return parsed->host();
}

void UpdateProcessMapForRenderer(BrowserContext* context, int32_t process_id, FrameHost* going) {
  ExtensionProcessMap* processes = ExtensionProcessMap::Get(context);
  if (!processes) return;
  const ExtensionRegistry* registry = ExtensionRegistry::FromContext(context);
  std::set<std::string> shown;
  FrameHost::ForEachLiveFrame([&](FrameHost* frame) {
    // `going` is a frame being deleted that may still be listed as live; counting it would keep
    // its extension in the process.
    if (frame == going || !frame->renderer() || frame->renderer()->id() != process_id) return;
    const std::string id = ExtensionIdOfUrl(frame->last_committed_url());
    // Disabled extensions are left out, so the removal below drops them even while a frame still
    // shows their page. Without a registry the set stays empty and all the process's entries go.
    if (!id.empty() && registry && registry->IsEnabled(id)) shown.insert(id);
  });
  for (const std::string& id : processes->GetExtensionsInProcess(process_id))
    if (!shown.count(id)) processes->Remove(id, process_id);
  for (const std::string& id : shown) processes->Insert(id, process_id);
}

void ExtensionPageObserver::CreateForPage(PageContents* page) {
  if (!page) return;
  // The page owns the observer. A repeated call finds the existing one, and Initialize then
  // returns early.
  if (!FromPage(page)) page->SetUserData(&kPageObserverKey, std::make_unique<ExtensionPageObserver>(page));
  FromPage(page)->Initialize();
}

ExtensionPageObserver* ExtensionPageObserver::FromPage(PageContents* page) {
  return page ? static_cast<ExtensionPageObserver*>(page->GetUserData(&kPageObserverKey)) : nullptr;
}

ExtensionPageObserver::ExtensionPageObserver(PageContents* page) : page_(page) {}

ExtensionPageObserver::~ExtensionPageObserver() {
  // OnPageDestroyed clears observing_, so the observer is not removed a second time here.
  if (observing_ && page_) page_->RemoveObserver(this);
  page_ = nullptr;
}

void ExtensionPageObserver::Initialize() {
  if (observing_ || !page_) return;
  page_->AddObserver(this);
  observing_ = true;
  if (ExtensionsApiClient* client = ExtensionsApiClient::Get()) client->AttachPageHelpers(page_);
}

void ExtensionPageObserver::ReadyToCommitNavigation(const NavigationInfo& navigation) {
  // The renderer hosts the extension before the extension's document runs.
  FrameHost* frame = navigation.frame;
  if (!frame || !frame->renderer() || ExtensionIdOfUrl(navigation.url).empty()) return;
  const std::string id = ExtensionIdOfUrl(navigation.url);
  const ExtensionRegistry* registry = ExtensionRegistry::FromContext(page_->browser_context());
  ExtensionProcessMap* processes = ExtensionProcessMap::Get(page_->browser_context());
  // This only adds. Entries for the document being replaced stay until DidFinishNavigation
  // recomputes the process.
  if (registry && registry->IsEnabled(id) && processes) processes->Insert(id, frame->renderer()->id());
}

void ExtensionPageObserver::DidFinishNavigation(const NavigationInfo& navigation) {
  // A navigation that did not commit, or that stayed within the same document, leaves the frame's
  // document in place, so there is nothing to update. The recomputation below reads last committed
  // URLs and so belongs after the commit.
  if (!navigation.has_committed || navigation.same_document || !navigation.frame) return;
  DocumentIdRegistry::Get()->OnDocumentCommitted(navigation.frame);
  if (navigation.frame->renderer())
    UpdateProcessMapForRenderer(page_->browser_context(), navigation.frame->renderer()->id());
}

void ExtensionPageObserver::RenderFrameDeleted(FrameHost* frame) {
  DocumentIdRegistry::Get()->OnFrameGone(frame);
  if (frame && frame->renderer()) UpdateProcessMapForRenderer(page_->browser_context(), frame->renderer()->id(), frame);
}

void ExtensionPageObserver::OnPageDestroyed(PageContents* page) {
  if (page != page_) return;
  // The page's renderer goes with it, and with the renderer what it hosted.
  if (RendererHost* renderer = page_->renderer())
    if (ExtensionProcessMap* processes = ExtensionProcessMap::Get(page_->browser_context()))
      processes->RemoveAllFromProcess(renderer->id());
  page_->RemoveObserver(this);
  observing_ = false;
}

}  // namespace engine::extensions
