// Form-field suggestion popups. A page's renderer asks, per frame, over the frame interface
// kAutofillFrameInterface, to show a popup under a field (the field's bounds as four f32, the
// suggestion values and their labels, parallel lists of UTF-8 strings) and to hide it. The page carries one
// AutofillPageTracker (page user data under kAutofillPageTrackerKey) with one AutofillFrameReceiver
// per live frame; each receiver owns the popup model of its frame (autofill_popup_model.h), which
// places the popup by the field's place in the window's content area. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_AUTOFILL_AUTOFILL_PAGE_TRACKER_H_
#define BRONTILE_RUNTIME_BROWSER_AUTOFILL_AUTOFILL_PAGE_TRACKER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/autofill/autofill_popup_model.h"
#include "runtime/browser/frame_receiver_source.h"
#include "runtime/browser/window/native_window.h"

namespace views {
class Widget;
}

namespace runtime {

// The methods of the autofill interface.
inline constexpr uint32_t kAutofillShowPopupMethod = engine::kShowSuggestionPopupMethod;
inline constexpr uint32_t kAutofillHidePopupMethod = engine::kHideSuggestionPopupMethod;

// A show request as it comes from the renderer: bounds (four f32), then the values and the labels,
// each a u32 count and that many strings, and nothing after them.
struct AutofillShowRequest {
  AutofillBounds bounds;
  std::vector<std::string> values;
  std::vector<std::string> labels;
};
// False when the payload is malformed.
bool ReadAutofillShowRequest(engine::PayloadReader& payload, AutofillShowRequest* request);
engine::PayloadWriter WriteAutofillShowRequest(const AutofillShowRequest& request);

// What the tracker asks of the page's script object (none: no popup shows).
class AutofillPageHost {
 public:
  virtual ~AutofillPageHost() = default;
  // The window that shows the page; null without a script object or once the window is gone.
  virtual NativeWindow* GetOwnerWindow(engine::PageContents* page) = 0;
  virtual bool IsOffscreen(engine::PageContents* page) = 0;
  // The screen position of the page's view, and of its embedder page's view (none without an
  // embedder).
  virtual WindowPoint GetViewOrigin(engine::PageContents* page) = 0;
  virtual std::optional<WindowPoint> GetEmbedderViewOrigin(engine::PageContents* page) = 0;
  // An off-screen page's popup, drawn into the page's image at `bounds` (the page's coordinates);
  // (value, label) items.
  virtual void ShowOffscreenPopup(engine::PageContents* page, const AutofillBounds& bounds,
                                  std::vector<std::pair<std::string, std::string>> items) {}
  virtual void HideOffscreenPopup(engine::PageContents* page) {}
};

class AutofillPageTracker;

class AutofillFrameReceiver {
 public:
  AutofillFrameReceiver(engine::FrameHost* frame, AutofillPageTracker* tracker);
  ~AutofillFrameReceiver();
  AutofillFrameReceiver(const AutofillFrameReceiver&) = delete;
  AutofillFrameReceiver& operator=(const AutofillFrameReceiver&) = delete;

  // A new channel end for the frame: the one bound before it stops answering.
  std::unique_ptr<engine::ChannelReceiver> Bind();
  // One message of the interface; false when it is malformed.
  bool Dispatch(uint32_t method, engine::PayloadReader& payload);

  void ShowPopup(const AutofillBounds& bounds, std::vector<std::string> values, std::vector<std::string> labels);
  void HidePopup();
  AutofillPopupModel* popup() { return popup_.get(); }
  engine::FrameHost* frame() const { return frame_; }

 private:
  class Endpoint;
  engine::FrameHost* frame_;
  AutofillPageTracker* tracker_;
  std::unique_ptr<AutofillPopupModel> popup_;
  uint64_t binding_ = 0;
  base::WeakReferenceFactory<AutofillFrameReceiver> weak_factory_{this};
};

class AutofillPageTracker : public FrameReceiverSource, public engine::PageContentsObserver {
 public:
  ~AutofillPageTracker() override;
  // Attaches a tracker to `page` unless it has one (the first stays). `host` must outlive it or
  // be cleared with SetHost(nullptr).
  static void Attach(engine::PageContents* page, AutofillPageHost* host);
  static AutofillPageTracker* FromPage(engine::PageContents* page);
  void SetHost(AutofillPageHost* host);
  AutofillPageHost* host() const { return host_; }
  engine::PageContents* page() const { return page_; }

  // FrameReceiverSource: the frame's receiver bound to a new channel; null for a frame whose
  // renderer is not live.
  std::unique_ptr<engine::ChannelReceiver> BindFrameReceiver(engine::FrameHost* frame) override;
  AutofillFrameReceiver* GetOrCreateAutofillFrameReceiver(engine::FrameHost* frame);
  void ForgetAutofillFrame(engine::FrameHost* frame);
  // Hides every popup when a main frame committed a new document.
  void OnAutofillNavigationFinished(const engine::NavigationInfo& navigation);
  void HideAllAutofillPopups();
  size_t receiver_count() const { return receivers_.size(); }

  // engine::PageContentsObserver:
  void RenderFrameDeleted(engine::FrameHost* frame) override { ForgetAutofillFrame(frame); }
  void DidFinishNavigation(const engine::NavigationInfo& navigation) override {
    OnAutofillNavigationFinished(navigation);
  }
  void OnPageDestroyed(engine::PageContents* page) override;

 private:
  AutofillPageTracker(engine::PageContents* page, AutofillPageHost* host);
  engine::PageContents* page_;
  AutofillPageHost* host_;
  std::unordered_map<engine::FrameHost*, std::unique_ptr<AutofillFrameReceiver>> receivers_;
};

// Bounds the renderer sent moved by (dx, dy) with saturating 32-bit arithmetic; none when a
// value is not finite or lies past the int32 range (the renderer is not trusted).
std::optional<AutofillBounds> MoveAutofillBounds(const AutofillBounds& bounds, int64_t dx, int64_t dy);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_AUTOFILL_AUTOFILL_PAGE_TRACKER_H_
