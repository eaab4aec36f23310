/*
 * Keeps the link as user data under the address of one file-local constant, so Attach,
 * GetOwnerWindow and Detach share a slot that other code cannot name.
 */
#include "runtime/browser/window/owner_window_link.h"

#include <memory>

#include "runtime/browser/window/native_window.h"

namespace runtime {
namespace {
// Only the address matters.
constexpr char kOwnerWindowLinkKey = 0;
}  // namespace

void OwnerWindowLink::Attach(base::SupportsUserData* page, NativeWindow* window) {
  if (!page || !window || page->GetUserData(&kOwnerWindowLinkKey)) return;
  page->SetUserData(&kOwnerWindowLinkKey,
                    std::unique_ptr<OwnerWindowLink>(new OwnerWindowLink(window->GetNativeWindowWeakReference())));
}

NativeWindow* OwnerWindowLink::GetOwnerWindow(const base::SupportsUserData* page) {
  if (!page) return nullptr;
  // The cast holds because Attach is the one place that stores under this key, and it stores an
  // OwnerWindowLink.
  auto* link = static_cast<OwnerWindowLink*>(page->GetUserData(&kOwnerWindowLinkKey));
  return link ? link->window_.get() : nullptr;
}

void OwnerWindowLink::Detach(base::SupportsUserData* page) {
  if (page) page->RemoveUserData(&kOwnerWindowLinkKey);
}

}  // namespace runtime
