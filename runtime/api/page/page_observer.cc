// The page object as its page's observer: the engine's notifications of navigation, loading,
// frames, title, console and renderer process become events on the page object's wrapper, in the
// order the engine reports them.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/browser/navigation_controller.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/process_warning.h"

namespace runtime {
namespace {

// The navigation that shows an error page: a warning on the process before `load-failed`.
constexpr char kNavigationWarningPrefix[] = "Failed to load URL: ";
constexpr char kNavigationWarningMiddle[] = " with error: ";
constexpr char kNavigationWarningType[] = "brontile";
// The error of a load that was given up; it raises no `load-failed` of its own.
constexpr int32_t kAbortedError = -3;
// The back/forward bit of a history entry's transition.
constexpr uint32_t kForwardBackTransition = 0x01000000;
// Untitled documents of this scheme are titled by their file name.
constexpr std::string_view kFileScheme = "file:";

v8::Local<v8::Object> NewObject(v8::Isolate* isolate) { return v8::Object::New(isolate); }

void SetValue(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  CHECK(object->Set(context, StringToScript(isolate, key), value).FromMaybe(false)) << "cannot set " << key;
}

// The global id of a frame: -1 each without one.
void FrameIds(engine::FrameHost* frame, int32_t* process_id, int32_t* routing_id) {
  *process_id = frame && frame->renderer() ? frame->renderer()->id() : -1;
  *routing_id = frame ? static_cast<int32_t>(frame->routing_id()) : -1;
}

// The file name of a URL's path ("index.html" of "file:///app/index.html").
std::u16string FileNameOf(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.find_last_of('/');
  return base::Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

v8::Local<v8::Value> FrameToScript(v8::Isolate* isolate, engine::FrameHost* frame) {
  return FrameObjectToScript(isolate, frame);
}

bool EmitNavigationEvent(PageObject* object, const char* name, const engine::NavigationInfo& navigation) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    SetValue(isolate, event, "url", StringToScript(isolate, navigation.url));
    SetValue(isolate, event, "sameDocument", v8::Boolean::New(isolate, navigation.same_document));
    SetValue(isolate, event, "inMainFrame", v8::Boolean::New(isolate, navigation.is_main_frame));
    SetValue(isolate, event, "frame", FrameToScript(isolate, navigation.frame));
    if (navigation.has_initiator) {
      SetDictionaryGetter(isolate, event, "initiatorFrame", navigation.initiator_process_id,
                          navigation.initiator_routing_id, v8::None);
    } else {
      SetValue(isolate, event, "initiatorFrame", v8::Null(isolate));
    }
    CallEmitWithEventUrlBoolBoolI32I32(isolate, wrapper, name, event, PageUrl{navigation.url},
                                       navigation.same_document, navigation.is_main_frame, navigation.process_id,
                                       navigation.routing_id);
  });
}

NavigationEventHooks PageNavigationEventHooks() {
  NavigationEventHooks hooks;
  hooks.has_page_object = [](engine::PageContents* page) { return FindPageObjectForContents(page) != nullptr; };
  hooks.emit = [](engine::PageContents* page, const char* name, const engine::NavigationHandle& handle) {
    PageObject* object = FindPageObjectForContents(page);
    return object && EmitNavigationEvent(object, name, handle.info());
  };
  return hooks;
}

void PageObject::DidStartLoading() { EmitPageEvent(this, "loading-started"); }

void PageObject::DidStopLoading() { EmitPageEvent(this, "loading-stopped"); }

void PageObject::DidStartNavigation(const engine::NavigationInfo& navigation) {
  EmitNavigationEvent(this, "navigation-started", navigation);
}

void PageObject::DidRedirectNavigation(const engine::NavigationInfo& navigation) {
  EmitNavigationEvent(this, "navigation-redirected", navigation);
}

void PageObject::DidFinishNavigation(const engine::NavigationInfo& navigation) {
  if (!navigation.has_committed) return;
  // A level set before the page had a document takes effect with its first one.
  if (navigation.is_main_frame && pending_zoom_level_) {
    const double level = *pending_zoom_level_;
    pending_zoom_level_.reset();
    if (PageZoomController* zoom = EnsureZoomController()) zoom->SetZoomLevel(level);
  }
  base::WeakReference<PageObject> weak = GetWeakReference();
  const PageUrl url{navigation.url};
  const bool main_frame = navigation.is_main_frame;
  const int32_t process_id = navigation.process_id, routing_id = navigation.routing_id;
  // The history's entry first: (its URL, same document, replaced in place).
  if (navigation.entry) {
    const std::string entry_url = navigation.entry->url;
    EmitPageEventWithUrlBoolBool(this, "navigation-entry-committed", PageUrl{entry_url}, navigation.same_document,
                                 navigation.did_replace_entry);
    if (!weak) return;
  }
  if (navigation.is_error_page) {
    const int32_t code = navigation.net_error;
    const std::string text = ShortErrorText(code);
    EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
      CallEmitWithEventIntStringUrlBoolIntInt(isolate, wrapper, "provisional-load-failed", event, code, text, url,
                                              main_frame, process_id, routing_id);
    });
    if (!weak || code == kAbortedError) return;
    {
      // On the environment of the context the page's wrapper lives in.
      v8::HandleScope handles(isolate_);
      v8::Local<v8::Object> wrapper;
      v8::Local<v8::Context> context;
      if (GetWrapperHandle().ToLocal(&wrapper) && wrapper->GetCreationContext().ToLocal(&context)) {
        v8::Context::Scope scope(context);
        EmitProcessWarning(isolate_, kNavigationWarningPrefix + navigation.url + kNavigationWarningMiddle + text,
                           kNavigationWarningType);
      }
    }
    if (!weak) return;
    EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
      CallEmitWithEventIntStringUrlBoolIntInt(isolate, wrapper, kLoadFailedEvent, event, code, text, url, main_frame,
                                              process_id, routing_id);
    });
  } else if (navigation.same_document) {
    EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
      CallEmitWithEventUrlBoolIntInt(isolate, wrapper, "in-page-navigated", event, url, main_frame, process_id,
                                     routing_id);
    });
  } else {
    const int32_t status = navigation.http_status_code;
    const std::string& status_text = navigation.http_status_text;
    EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
      CallEmitWithEventUrlIntStringBoolIntInt(isolate, wrapper, "frame-navigated", event, url, status, status_text,
                                              main_frame, process_id, routing_id);
    });
    if (weak && main_frame) {
      EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
        CallEmitWithEventUrlIntString(isolate, wrapper, "navigated", event, url, status, status_text);
      });
    }
  }
  if (!weak || navigation.is_error_page) return;
  if (type_ == PageType::kWebView) {
    EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
      CallEmitWithEventUrlBool(isolate, wrapper, "load-committed", event, url, main_frame);
    });
  }
  if (weak && navigation.entry && (navigation.entry->transition_type & kForwardBackTransition))
    OnTitleSet(navigation.entry);
}

void PageObject::TitleWasSet(const engine::NavigationEntry* entry) { OnTitleSet(entry); }

void PageObject::OnIconCandidatesUpdated(const std::vector<engine::IconCandidate>& candidates) {
  // Favicons with valid URLs, once each, in the URLs' order.
  std::set<std::string> urls;
  for (const engine::IconCandidate& candidate : candidates) {
    if (candidate.kind != 1) continue;
    if (std::optional<engine::PageUrl> url = engine::PageUrl::Parse(candidate.url)) urls.insert(url->spec());
  }
  EmitPageEventWithUrlSet(this, "page-icons-updated", urls);
}

void PageObject::OnTitleSet(const engine::NavigationEntry* entry) {
  std::u16string title;
  bool explicitly_set = true;
  if (!entry) {
    title = GetTitle();
  } else if (entry->title.empty()) {
    // A document without a title of its own: a file's name stands for it.
    if (std::string_view(entry->url).starts_with(kFileScheme)) title = FileNameOf(entry->url);
    explicitly_set = false;
  } else {
    title = base::Utf8ToUtf16(entry->title);
  }
  base::WeakReference<PageObject> weak = GetWeakReference();
  NotifyPageTitleUpdated(title, explicitly_set);
  if (!weak) return;
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventWideStringBool(isolate, wrapper, "title-updated", event, title, explicitly_set);
  });
}

void PageObject::OnLoadFinished(engine::FrameHost* frame, const std::string& url) {
  const bool main_frame = frame->is_main_frame();
  int32_t process_id = -1, routing_id = -1;
  FrameIds(frame, &process_id, &routing_id);
  base::WeakReference<PageObject> weak = GetWeakReference();
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventBoolI32I32(isolate, wrapper, "frame-load-finished", event, main_frame, process_id, routing_id);
  });
  if (main_frame && weak && page_) EmitPageEvent(this, "load-finished");
}

void PageObject::OnLoadFailed(engine::FrameHost* frame, const std::string& url, int32_t error) {
  // A failed load commits an error page, whose navigation already reported it; a document that
  // committed and whose body then failed on the way reports it here. The document itself has loaded.
  if (frame && frame->document_body_error() != 0) {
    base::WeakReference<PageObject> weak = GetWeakReference();
    base::WeakReference<engine::FrameHost> alive = frame->GetWeakReference();
    OnFrameLoadFailed(frame, url, error);
    if (!weak || !alive) return;
  }
  OnLoadFinished(frame, url);
}

void PageObject::OnFrameLoadFailed(engine::FrameHost* frame, const std::string& url, int32_t error) {
  // Pages show documents only, never a media type of their own, so no aborted media load is
  // exempt here.
  const bool main_frame = frame->parent() == nullptr;
  int32_t process_id = -1, routing_id = -1;
  FrameIds(frame, &process_id, &routing_id);
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventIntStringUrlBoolIntInt(isolate, wrapper, kLoadFailedEvent, event, error, ShortErrorText(error),
                                            PageUrl{url}, main_frame, process_id, routing_id);
  });
}

void PageObject::ApplyFrameSettings(engine::FrameHost* frame) {
  // A main frame's page gets its base background colour, the preferences' own or the type's
  // (transparent for browser views, webviews and transparent off-screen views, opaque white
  // otherwise).
  if (!frame || !frame->is_main_frame() || !page_) return;
  if (WebPreferences* preferences = WebPreferences::FromPage(page_)) {
    const bool transparent_type =
        type_ == PageType::kBrowserView || type_ == PageType::kWebView || HasTransparentOffscreenView(this);
    page_->SetBackgroundColor(preferences->pageBackgroundColor.value_or(transparent_type ? 0u : 0xFFFFFFFFu));
  }
}

void PageObject::OnFrameCreated(engine::FrameHost* frame) {
  ApplyFrameSettings(frame);
  // A frame object made before its frame was live hands its pending connection over now.
  if (FrameObject* frame_object = FindFrameObjectForHost(frame)) frame_object->EnsureRendererConnection();
  int32_t process_id = -1, routing_id = -1;
  FrameIds(frame, &process_id, &routing_id);
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    v8::Local<v8::Object> details = NewObject(isolate);
    SetDictionaryGetter(isolate, details, "frame", process_id, frame->routing_id(), v8::None);
    CallEmitWithEventValues(isolate, wrapper, "frame-added", event, v8::Local<v8::Value>(details));
  });
}

void PageObject::DocumentReady(engine::FrameHost* frame) {
  // A new document may be shown by a new view: frame subscriptions follow it.
  FollowFrameSubscriptionView();
  // The frame's own object hears it first; a main frame's page then.
  base::WeakReference<PageObject> weak = GetWeakReference();
  const bool main_frame = frame->parent() == nullptr;
  if (FrameObject* frame_object = FindFrameObjectForHost(frame)) frame_object->EmitFrameEvent(kDocumentReadyEvent);
  if (weak && main_frame) EmitPageEvent(this, kDocumentReadyEvent);
}

void PageObject::RenderFrameDeleted(engine::FrameHost* frame) {
  FrameObject* frame_object = FindFrameObjectForHost(frame);
  if (frame_object && frame_object->frame_host() == frame) frame_object->MarkFrameDisposed();
}

void PageObject::RenderFrameHostChanged(engine::FrameHost* old_host, engine::FrameHost* new_host) {
  // The node's object moves to the new host. (Our page hears input through its own observer
  // interface, not a host's widget: nothing to move for a main frame.)
  if (!new_host) return;
  if (FrameObject* frame_object = FindFrameObjectForHost(new_host)) frame_object->OnFrameHostSwapped(new_host);
}

void PageObject::FrameDeleted(int32_t frame_tree_node_id) {
  if (FrameObject* frame_object = FindFrameObjectById(frame_tree_node_id)) frame_object->OnFrameNodeDeleted();
}

void PageObject::OnConsoleMessage(engine::FrameHost* frame, engine::ConsoleLevel level, const std::string& message,
                                  uint32_t line, const std::string& source) {
  const std::u16string text = base::Utf8ToUtf16(message), source_id = base::Utf8ToUtf16(source);
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventI32String16I32String16(isolate, wrapper, "console-output", event, static_cast<int32_t>(level),
                                            text, static_cast<int32_t>(line), source_id);
  });
}

void PageObject::OnRendererGone(const engine::RendererGoneInfo& info) {
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    v8::Local<v8::Object> details = NewObject(isolate);
    const char* reason = engine::TerminationStatusName(info.status);
    SetValue(isolate, details, "reason", StringToScript(isolate, reason ? reason : ""));
    SetValue(isolate, details, "exitCode", v8::Integer::New(isolate, info.exit_code));
    // Why the browser ended it, when it did.
    if (!info.kill_reason.empty()) SetValue(isolate, details, "message", StringToScript(isolate, info.kill_reason));
    CallEmitWithEventValues(isolate, wrapper, "renderer-gone", event, v8::Local<v8::Value>(details));
  });
}

}  // namespace runtime
