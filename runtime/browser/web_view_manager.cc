/*
 * Keeps, for a browser context, a map from guest instance id to a guest page and its embedder, and
 * drops entries as those pages go. A session context supplies its own registry, while another
 * context carries one as user data. Adding an entry observes both pages. Removal takes the entry
 * out of the map first and only then stops observing pages that no remaining entry names, so that
 * order must be kept.
 */
#include "runtime/browser/web_view_manager.h"

#include <memory>
#include <vector>

#include "runtime/browser/session_context.h"

namespace runtime {
namespace {
// The address of this constant is the user-data key; its value plays no part.
const char kWebViewManagerKey = 0;
}  // namespace

WebViewManager* WebViewManager::GetOrCreateForContext(engine::BrowserContext* context) {
  // A session keeps its registry itself.
  if (auto* session = dynamic_cast<SessionContext*>(context)) return session->GetOrCreateEmbeddedViewRegistry();
  if (!context) return nullptr;
  if (WebViewManager* manager = FromContext(context)) return manager;
  auto manager = std::make_unique<WebViewManager>();
  WebViewManager* raw = manager.get();
  context->SetUserData(&kWebViewManagerKey, std::move(manager));
  return raw;
}

WebViewManager* WebViewManager::FromContext(const engine::BrowserContext* context) {
  if (auto* session = dynamic_cast<const SessionContext*>(context)) return session->embedded_view_registry();
  return context ? static_cast<WebViewManager*>(context->GetUserData(&kWebViewManagerKey)) : nullptr;
}

WebViewManager::~WebViewManager() {
  // With guests_ emptied before the loop, UnwatchUnused finds no entry naming a page and so stops
  // observing each one.
  std::map<int32_t, GuestEntry> guests = std::move(guests_);
  guests_.clear();
  for (const auto& [id, entry] : guests) {
    UnwatchUnused(entry.embedder);
    UnwatchUnused(entry.guest);
  }
}

void WebViewManager::Watch(engine::PageContents* page) {
  if (page) page->AddObserver(this);  // once per page
}

void WebViewManager::UnwatchUnused(engine::PageContents* page) {
  if (!page) return;
  // A page can stand in several entries, for example as the embedder of two guests, so one
  // remaining mention keeps it observed.
  for (const auto& [id, entry] : guests_)
    if (entry.embedder == page || entry.guest == page) return;
  page->RemoveObserver(this);
}

void WebViewManager::AddGuest(int32_t guest_instance_id, engine::PageContents* embedder, engine::PageContents* guest) {
  if (!guest) return;
  // The replaced entry is copied before it is overwritten and released last. When id 7 goes from
  // embedder A with guest B to A with guest C, A stays observed and B is dropped unless another
  // entry names it.
  const GuestEntry old = guests_.count(guest_instance_id) ? guests_[guest_instance_id] : GuestEntry();
  guests_[guest_instance_id] = {embedder, guest};
  Watch(embedder);
  Watch(guest);
  UnwatchUnused(old.embedder);
  UnwatchUnused(old.guest);
}

void WebViewManager::RemoveGuest(int32_t guest_instance_id) {
  auto it = guests_.find(guest_instance_id);
  if (it == guests_.end()) return;
  // A copy, because erasing the entry ends the life of what the iterator points to.
  const GuestEntry entry = it->second;
  guests_.erase(it);
  UnwatchUnused(entry.embedder);
  UnwatchUnused(entry.guest);
}

void WebViewManager::OnPageDestroyed(engine::PageContents* page) {
  for (auto it = guests_.begin(); it != guests_.end();) {
    if (it->second.embedder == page || it->second.guest == page) {
      const GuestEntry entry = it->second;
      it = guests_.erase(it);
      // Only the surviving partner is checked here; the dying page loses its observer once, after
      // the loop.
      if (entry.embedder != page) UnwatchUnused(entry.embedder);
      if (entry.guest != page) UnwatchUnused(entry.guest);
    } else {
      ++it;
    }
  }
  page->RemoveObserver(this);
}

void WebViewManager::RemoveGuestPage(const engine::PageContents* guest) {
  // Ids are gathered first, since RemoveGuest erases from the map this loop walks.
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : guests_)
    if (entry.guest == guest) ids.push_back(id);
  for (int32_t id : ids) RemoveGuest(id);
}

bool WebViewManager::ForEachGuestOfEmbedder(const engine::PageContents* embedder,
                                            const std::function<bool(engine::PageContents* guest)>& visit) const {
  // By id: the visit may add or remove guests.
  for (auto it = guests_.begin(); it != guests_.end();) {
    const int32_t id = it->first;
    if (it->second.embedder == embedder && it->second.guest && visit(it->second.guest)) return true;
    // Searching again from the saved id needs no live iterator: with ids 3, 5 and 9, a visit to 3
    // that removes 5 continues at 9.
    it = guests_.upper_bound(id);
  }
  return false;
}

engine::PageContents* WebViewManager::GetGuestByInstanceId(int32_t guest_instance_id) const {
  auto it = guests_.find(guest_instance_id);
  return it == guests_.end() ? nullptr : it->second.guest;
}

WebViewManager* GetWebViewManagerOfContents(const engine::PageContents* page) {
  return page ? WebViewManager::FromContext(page->browser_context()) : nullptr;
}

}  // namespace runtime
