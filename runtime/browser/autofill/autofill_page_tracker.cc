/*
 * Receives show and hide requests from a page's frames and turns them into popups. The tracker
 * lives in the page's user data and makes a receiver for a frame when its channel is first bound;
 * channel messages pass through an endpoint to that receiver, which decodes them and works out
 * where the page sits on the screen. An off-screen page's popup goes to the host, another page's
 * to the receiver's popup model. Receivers reach the host and the page through the tracker at each
 * call, so clearing either there takes effect for all of them at once.
 */
#include "runtime/browser/autofill/autofill_page_tracker.h"

#include <cmath>
#include <limits>

#include "engine/browser/renderer_host.h"
#include "engine/common/frame_channel.h"
#include "base/strings/utf.h"
#include "runtime/browser/window/native_browser_view.h"

namespace runtime {
namespace {

// Adds in 64 bits before clamping, so operands of 32-bit size cannot wrap: 2147483000 + 1000 gives
// 2147483647.
int32_t SaturatedSum(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(a + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool ReadStringList(engine::PayloadReader& payload, std::vector<std::string>* out) {
  uint32_t count = 0;
  // The count is checked before the resize, so a tiny message cannot demand a huge allocation:
  // with 20 bytes left, at most 5 strings are accepted. On failure `out` may be partly filled.
  if (!payload.U32(&count)) return false;
  // Each string takes at least its length word: a count past the payload is malformed.
  if (count > payload.Remaining().size() / 4) return false;
  out->resize(count);
  for (std::string& text : *out)
    if (!payload.String(&text)) return false;
  return true;
}

}  // namespace

bool ReadAutofillShowRequest(engine::PayloadReader& payload, AutofillShowRequest* request) {
  AutofillBounds& b = request->bounds;
  return payload.F32(&b.x) && payload.F32(&b.y) && payload.F32(&b.width) && payload.F32(&b.height) &&
         ReadStringList(payload, &request->values) && ReadStringList(payload, &request->labels) && payload.AtEnd();
}

// The field order must match ReadAutofillShowRequest, which also rejects trailing bytes.
engine::PayloadWriter WriteAutofillShowRequest(const AutofillShowRequest& request) {
  engine::PayloadWriter payload;
  const AutofillBounds& b = request.bounds;
  payload.F32(b.x).F32(b.y).F32(b.width).F32(b.height).U32(static_cast<uint32_t>(request.values.size()));
  for (const std::string& value : request.values) payload.String(value);
  payload.U32(static_cast<uint32_t>(request.labels.size()));
  for (const std::string& label : request.labels) payload.String(label);
  return payload;
}

std::optional<AutofillBounds> MoveAutofillBounds(const AutofillBounds& bounds, int64_t dx, int64_t dy) {
  const float values[] = {bounds.x, bounds.y, bounds.width, bounds.height};
  for (float value : values) {
    // The upper bound is exclusive because 2147483648 is the first float past the int32 range.
    // Width and height are checked too, though they do not move.
    if (!std::isfinite(value) || value < -2147483648.0f || value >= 2147483648.0f) return std::nullopt;
  }
  auto move = [](float value, int64_t by) {
    // Whole units move with the saturating sum; the fraction stays.
    const double whole = std::floor(value);
    // Floor keeps the fraction non-negative: 10.25 moved by 5 is 15 + 0.25 = 15.25, and -1.5 moved
    // by 1 is -1 + 0.5 = -0.5.
    return static_cast<float>(SaturatedSum(static_cast<int64_t>(whole), by) + (value - whole));
  };
  return AutofillBounds{move(bounds.x, dx), move(bounds.y, dy), bounds.width, bounds.height};
}

// Frame receiver.

// One channel's end: forwards to the frame's receiver while it is the receiver's current binding.
class AutofillFrameReceiver::Endpoint : public engine::ChannelReceiver {
 public:
  Endpoint(base::WeakReference<AutofillFrameReceiver> receiver, uint64_t binding)
      : receiver_(std::move(receiver)), binding_(binding) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) override {
    AutofillFrameReceiver* receiver = receiver_.get();
    // Refused once the receiver is gone or bound to a newer channel.
    if (!receiver || receiver->binding_ != binding_) return false;
    return receiver->Dispatch(method, payload);
  }

 private:
  base::WeakReference<AutofillFrameReceiver> receiver_;
  uint64_t binding_;
};

AutofillFrameReceiver::AutofillFrameReceiver(engine::FrameHost* frame, AutofillPageTracker* tracker)
    : frame_(frame), tracker_(tracker), popup_(std::make_unique<AutofillPopupModel>()) {}

AutofillFrameReceiver::~AutofillFrameReceiver() {
  // Done before the popup goes, so an endpoint that outlives this receiver finds null instead of a
  // half-destroyed object.
  weak_factory_.InvalidateWeakReferences();
  popup_.reset();
}

std::unique_ptr<engine::ChannelReceiver> AutofillFrameReceiver::Bind() {
  // Each bind takes the next number: after a second bind the receiver holds 2, so an endpoint
  // carrying 1 is refused. The endpoint holds only a weak reference, and its owner may keep it
  // longer than the receiver lives.
  return std::make_unique<Endpoint>(weak_factory_.GetWeakReference(), ++binding_);
}

// An unknown method is refused like a malformed payload. A hide request must carry no data.
bool AutofillFrameReceiver::Dispatch(uint32_t method, engine::PayloadReader& payload) {
  if (method == kAutofillShowPopupMethod) {
    AutofillShowRequest request;
    if (!ReadAutofillShowRequest(payload, &request)) return false;
    ShowPopup(request.bounds, std::move(request.values), std::move(request.labels));
    return true;
  }
  if (method == kAutofillHidePopupMethod) {
    if (!payload.AtEnd()) return false;
    HidePopup();
    return true;
  }
  return false;
}

void AutofillFrameReceiver::ShowPopup(const AutofillBounds& bounds, std::vector<std::string> values,
                                      std::vector<std::string> labels) {
  AutofillPageHost* host = tracker_->host();
  engine::PageContents* page = tracker_->page();
  if (!host || !page) return;
  const bool offscreen = host->IsOffscreen(page);
  if (offscreen) {
    std::vector<std::pair<std::string, std::string>> items;
    // Pairs by position: a value without a label gets an empty one, and labels past the last value
    // are dropped.
    for (size_t i = 0; i < values.size(); ++i) items.emplace_back(values[i], i < labels.size() ? labels[i] : "");
    host->ShowOffscreenPopup(page, bounds, std::move(items));
    return;
  }
  NativeWindow* window = host->GetOwnerWindow(page);
  if (!window) return;
  int64_t dx = 0, dy = 0;
  if (std::optional<WindowPoint> embedder = host->GetEmbedderViewOrigin(page)) {
    const WindowPoint own = host->GetViewOrigin(page);
    // For an embedded page this is its offset within the embedder: own x 300 and embedder x 100
    // give dx 200. The negation is done in 64 bits because the lowest int32 has no positive
    // counterpart.
    dx = SaturatedSum(own.x, -int64_t{embedder->x});
    dy = SaturatedSum(own.y, -int64_t{embedder->y});
  }
  // A page shown in a pane of the window: the pane's place in the content area too.
  const std::vector<NativeBrowserView*> panes = window->browser_views();
  for (NativeBrowserView* pane : panes) {
    // The first pane showing this page adds its position to the offset. A page that is in no pane
    // keeps the offset found so far.
    InspectableViewSource* source = pane->source();
    if (!source || source->GetSourcePage() != page) continue;
    const WindowRect at = pane->GetBounds();
    dx = SaturatedSum(dx, at.x);
    dy = SaturatedSum(dy, at.y);
    break;
  }
  // An offscreen page has no screen to show a popup on.
  if (offscreen) return;
  const WindowRect content = window->GetContentBounds();
  // Only the origin carries the window and pane offsets; the field's bounds go to the model
  // unmoved, and it adds the two.
  const views::Point origin(SaturatedSum(content.x, dx), SaturatedSum(content.y, dy));
  std::vector<std::u16string> value_texts, label_texts;
  for (const std::string& value : values) value_texts.push_back(base::Utf8ToUtf16(value));
  for (const std::string& label : labels) label_texts.push_back(base::Utf8ToUtf16(label));
  popup_->ShowAutofillPopup(frame_, window, /*observe_input=*/true, origin, bounds);
  // Showing can end without a popup, for instance when the bounds are out of range or no view
  // factory is set; the items are then dropped.
  if (!popup_->is_showing()) return;
  popup_->UpdateAutofillItems(std::move(value_texts), std::move(label_texts));
}

void AutofillFrameReceiver::HidePopup() {
  // Null while the destructor's reset runs, since reset clears the pointer before deleting the
  // model.
  if (popup_) popup_->HideAutofillPopup();
  AutofillPageHost* host = tracker_->host();
  engine::PageContents* page = tracker_->page();
  if (host && page && host->IsOffscreen(page)) host->HideOffscreenPopup(page);
}

// Page tracker.

AutofillPageTracker::AutofillPageTracker(engine::PageContents* page, AutofillPageHost* host)
    : page_(page), host_(host) {
  page_->AddObserver(this);
}

AutofillPageTracker::~AutofillPageTracker() {
  // The receivers hold a plain pointer to this tracker, so they go while it is still whole.
  // `page_` is null here if the page was destroyed first, and the observer was then removed
  // already.
  receivers_.clear();
  if (page_) page_->RemoveObserver(this);
}

void AutofillPageTracker::Attach(engine::PageContents* page, AutofillPageHost* host) {
  // A second attach changes nothing, not even the host; SetHost is the way to replace it.
  if (!page || FromPage(page)) return;
  page->SetUserData(kAutofillPageTrackerKey,
                    std::unique_ptr<AutofillPageTracker>(new AutofillPageTracker(page, host)));
}

AutofillPageTracker* AutofillPageTracker::FromPage(engine::PageContents* page) {
  return page ? static_cast<AutofillPageTracker*>(FindFrameReceiverSource(page, kAutofillPageTrackerKey)) : nullptr;
}

void AutofillPageTracker::SetHost(AutofillPageHost* host) {
  // Set before hiding: with a null host, HidePopup closes the models' popups but makes no call to
  // the departing host.
  host_ = host;
  if (!host) HideAllAutofillPopups();
}

std::unique_ptr<engine::ChannelReceiver> AutofillPageTracker::BindFrameReceiver(engine::FrameHost* frame) {
  AutofillFrameReceiver* receiver = GetOrCreateAutofillFrameReceiver(frame);
  return receiver ? receiver->Bind() : nullptr;
}

AutofillFrameReceiver* AutofillPageTracker::GetOrCreateAutofillFrameReceiver(engine::FrameHost* frame) {
  // The null placeholder is either filled or erased before returning, because
  // HideAllAutofillPopups dereferences every entry unchecked. An existing receiver is returned
  // without checking the renderer again.
  auto [it, inserted] = receivers_.try_emplace(frame, nullptr);
  if (!inserted) return it->second.get();
  if (!frame || !frame->renderer() || !frame->renderer()->is_alive()) {
    receivers_.erase(it);
    return nullptr;
  }
  it->second = std::make_unique<AutofillFrameReceiver>(frame, this);
  return it->second.get();
}

// Destroying the receiver also closes its popup and cuts off its channel end.
void AutofillPageTracker::ForgetAutofillFrame(engine::FrameHost* frame) { receivers_.erase(frame); }

void AutofillPageTracker::OnAutofillNavigationFinished(const engine::NavigationInfo& navigation) {
  // A new document in the main frame: the fields the popups stood under are gone.
  if (navigation.is_main_frame && navigation.has_committed && !navigation.same_document) HideAllAutofillPopups();
}

void AutofillPageTracker::HideAllAutofillPopups() {
  for (auto& [frame, receiver] : receivers_) receiver->HidePopup();
}

void AutofillPageTracker::OnPageDestroyed(engine::PageContents* page) {
  // Hiding comes first because an off-screen popup can be hidden only while `page_` is set.
  // Clearing it afterwards keeps the destructor from touching the page.
  HideAllAutofillPopups();
  if (page_) page_->RemoveObserver(this);
  page_ = nullptr;
}

}  // namespace runtime
