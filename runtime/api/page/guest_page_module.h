// The guest-page module of the built-in scripts (process._linkedBinding('brontile_browser_guest_page'),
// not part of require('brontile')): registers an embedded page element's page with the guest-page
// manager of its embedder's browser context and removes it again.
//
//   addGuestPage(guestInstanceId, embedderPage, guestPage, {zoomFactor})
//   removeGuestPage(embedderPage, guestInstanceId)
//
// Arguments that do not convert raise the standard argument error and register nothing. An
// embedder whose context has no manager registers nothing; the zoom factor (when given, and the
// guest has a zoom helper) becomes the guest's default factor either way. Main thread only.
#ifndef BRONTILE_RUNTIME_API_PAGE_GUEST_PAGE_MODULE_H_
#define BRONTILE_RUNTIME_API_PAGE_GUEST_PAGE_MODULE_H_

#include <v8.h>

namespace runtime {

inline constexpr char kGuestPageModuleName[] = "brontile_browser_guest_page";
inline constexpr char kGuestPageOptionZoomFactor[] = "zoomFactor";

void RegisterGuestPageModule();
void InitGuestPageModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                         void* priv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_GUEST_PAGE_MODULE_H_
