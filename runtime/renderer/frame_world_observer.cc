/*
 * Finds the framework's script world for a frame, sets it up, and passes the frame's layout news
 * to the browser. A context normally goes straight through OnScriptContextReady, which hands it to
 * the client if its world is the framework's and, for the main world, makes the isolated world
 * when the preferences ask. For an opened window still on an initial empty document with a
 * non-blank URL, that step only raises delayed_set_up_. OnWindowObjectCleared then replays it for
 * the real document and remembers the context, so a second announcement of it is dropped.
 */
#include "runtime/renderer/frame_world_observer.h"

#include "engine/common/frame_channel.h"
#include "engine/common/page_url.h"
#include "engine/main/resource_bundle.h"
#include "engine/renderer/renderer_registries.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/renderer_message_service.h"

namespace runtime {
namespace {

bool IsBlankPage(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  return parsed && parsed->is_about_blank();
}

}  // namespace

// The bundle's bytes are copied into a string the caller shares. An empty resource gives null, the
// same answer as an unknown id.
std::shared_ptr<const std::string> ProvideResourceBytes(int32_t resource_id) {
  if (resource_id != kFrameworkPageResourceId || !engine::ResourceBundle::HasSharedInstance()) return nullptr;
  std::string_view bytes = engine::ResourceBundle::GetSharedInstance().GetRawDataResource(resource_id);
  if (bytes.empty()) return nullptr;
  return std::make_shared<const std::string>(bytes);
}

FrameWorldObserver::FrameWorldObserver(engine::RenderFrame* frame, RendererClientCommon* client)
    : frame_(frame), client_(client) {
  frame->AddObserver(this);
  // The provider is a free function without frame state, so it does not depend on this observer
  // staying alive.
  engine::SetResourceBytesProvider(&ProvideResourceBytes);
}

FrameWorldObserver::~FrameWorldObserver() { set_up_from_window_cleared_.Reset(); }

void FrameWorldObserver::OnFrameDestroyed() {
  // Unregistering comes first, so the frame keeps no pointer to the deleted observer; no member
  // may be touched after the delete.
  frame_->RemoveObserver(this);
  delete this;
}

// With useIsolatedWorld and runtimeInSubframes both on, a main frame answers true for 999 only,
// while a blank subframe answers false for every id. With useIsolatedWorld alone, a subframe falls
// through to the last line, and its main world counts.
bool FrameWorldObserver::IsFrameworkWorld(int world_id) const {
  const engine::PagePreferencesRecord& preferences = frame_->page_preferences();
  if (preferences.runtimeInSubframes && IsBlankPage(frame_->document_url()) && !frame_->is_main_frame())
    return false;
  if (preferences.useIsolatedWorld && (frame_->is_main_frame() || preferences.runtimeInSubframes))
    return world_id == kIsolatedWorldId;
  return world_id == engine::kMainWorldId;
}

void FrameWorldObserver::OnScriptContextReady(v8::Local<v8::Context> context, int world_id) {
  v8::Isolate* isolate = context->GetIsolate();
  // The first main-world announcement after a replay uses up the record, whether it matches or
  // not; a different context goes on to be set up as usual.
  if (world_id == engine::kMainWorldId && !set_up_from_window_cleared_.IsEmpty()) {
    const bool again = set_up_from_window_cleared_.Get(isolate) == context;
    set_up_from_window_cleared_.Reset();
    if (again) return;
  }
  if (frame_->HasOpener() && frame_->IsInitialEmptyDocument()) {
    if (!IsBlankPage(frame_->document_url())) {
      delayed_set_up_ = true;
      return;
    }
  }
  // Lowered once set-up goes ahead, or a later clearing of the window object would replay it.
  delayed_set_up_ = false;
  v8::MicrotasksScope microtasks(isolate, context->GetMicrotaskQueue(), v8::MicrotasksScope::kDoNotRunMicrotasks);
  if (IsFrameworkWorld(world_id)) client_->FrameworkContextCreated(context, frame_);
  const engine::PagePreferencesRecord& preferences = frame_->page_preferences();
  // Requiring the main world here means that a context of the isolated world reaching this method
  // does not make that world again.
  if (preferences.useIsolatedWorld && world_id == engine::kMainWorldId &&
      (frame_->is_main_frame() || preferences.runtimeInSubframes)) {
    SetUpIsolatedWorld();
    if (!client_->IsEmbeddedPageFrame(context, frame_)) client_->InstallMainWorldOverrides(context, frame_);
  }
}

void FrameWorldObserver::OnWindowObjectCleared() {
  // If the window object is cleared while the initial empty document is still showing, the flag
  // stays up for a later clearing.
  if (delayed_set_up_ && !frame_->IsInitialEmptyDocument()) {
    v8::Isolate* isolate = frame_->isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = frame_->ScriptContextOf(engine::kMainWorldId);
    if (!context.IsEmpty()) {
      v8::MicrotasksScope microtasks(isolate, context->GetMicrotaskQueue(),
                                     v8::MicrotasksScope::kDoNotRunMicrotasks);
      v8::Context::Scope scope(context);
      OnScriptContextReady(context, engine::kMainWorldId);
      // Stored only after the replay: were it stored before, OnScriptContextReady would take this
      // very call for the repeat and return without setting anything up.
      set_up_from_window_cleared_.Reset(isolate, context);
    }
  }
  client_->RunEmptyScriptInMainWorld(frame_);
}

void FrameWorldObserver::OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) {
  if (IsFrameworkWorld(world_id)) client_->FrameworkContextReleased(context, frame_);
}

void FrameWorldObserver::SetUpIsolatedWorld() {
  engine::WorldInfo info;
  // Origin and name are registered before MakeWorld creates the world they describe.
  info.origin = frame_->document_origin();
  info.name = kIsolatedWorldName;
  frame_->SetWorldInfo(kIsolatedWorldId, std::move(info));
  // Without the script runtime the world holds the framework's bundle and the page scripts: the
  // page platform waits there for the first page script (or the first script or node the world is
  // given), so an application without any keeps one set of DOM classes, the page's.
  if (client_->IsSandboxed()) frame_->DeferWorldPlatform(kIsolatedWorldId);
  v8::HandleScope handles(frame_->isolate());
  (void)frame_->MakeWorld(kIsolatedWorldId);
}

void FrameWorldObserver::OnDragRegionsChanged(const std::vector<engine::DraggableRegion>& regions) {
  SendDragRegionRecords();
}

// The list is read afresh from the frame and sent whole, even when empty, so the browser also
// hears that the last region has gone.
void FrameWorldObserver::SendDragRegionRecords() {
  std::vector<DragRegionRecord> records;
  for (const engine::DraggableRegion& region : frame_->draggable_regions()) {
    // Without zoom or device scaling the document's boxes are already in window coordinates.
    DragRegionRecord record;
    record.draggable = region.draggable;
    record.x = region.x;
    record.y = region.y;
    record.width = region.width;
    record.height = region.height;
    records.push_back(record);
  }
  engine::PayloadWriter payload;
  WriteDragRegionRecords(records, &payload);
  FrameUtility().Send(kUpdateDraggableRegionsMethod, std::move(payload));
}

void FrameWorldObserver::OnMeaningfulLayout(int kind) {
  if (kind != 0) return;
  FrameUtility().Send(kFirstMeaningfulLayoutMethod, engine::PayloadWriter());
}

// A channel found disconnected is fetched again at the next send.
engine::ChannelRemote& FrameWorldObserver::FrameUtility() {
  if (!frame_utility_.is_connected())
    frame_utility_ = frame_->interface_provider()->GetInterface(kFrameUtilityInterface);
  return frame_utility_;
}

}  // namespace runtime
