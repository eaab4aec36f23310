// A frame's suggestions for its form fields: the options of a text field's data list (its
// `list` attribute names a <datalist>) offered in a popup the browser shows. The agent watches the
// user's text changes, the up and down arrows, pointer presses and focus moves in the frame's
// fields, decides whether suggestions apply, and asks the browser's kSuggestionPopupInterface to
// show (bounds, values, labels) or hide the popup; the browser's choice comes back through
// kSuggestionReceiverInterface and becomes the focused field's value. One per frame, made by the
// renderer client; it goes with its frame. Render thread only.
//
// At most kMaxSuggestionEntries options are sent, each value and label cut to
// kMaxSuggestionTextLength UTF-16 units; a label equal to its value is sent empty. A field whose
// text is longer than kMaxSuggestionTextLength hides the popup.
#ifndef BRONTILE_ENGINE_RENDERER_SUGGESTION_AGENT_H_
#define BRONTILE_ENGINE_RENDERER_SUGGESTION_AGENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/render_frame.h"

namespace engine {

inline constexpr size_t kMaxSuggestionEntries = 512;
inline constexpr size_t kMaxSuggestionTextLength = 1024;

// When suggestions are offered: also for an empty field; only while the caret is at the end of
// the field's text with nothing selected.
struct SuggestionShowOptions {
  bool show_on_empty_value = false;
  bool caret_at_end_only = false;
};

// What a field's data list offers, cut to the limits above.
struct DataListSuggestions {
  std::vector<std::u16string> values;
  std::vector<std::u16string> labels;
};
DataListSuggestions CollectDataListSuggestions(const DomDocument& document, const DomNode& field);

class SuggestionAgent : public RenderFrameObserver {
 public:
  static SuggestionAgent* Create(RenderFrame* frame);
  ~SuggestionAgent() override;

  // RenderFrameObserver:
  void OnTextFieldDidChange(const DomNode& element) override;
  void OnTextFieldKeyDown(const DomNode& element, int32_t key_code) override;
  void OnPointerDownInNode(const DomNode* node) override;
  void OnFocusChangeCompleted(const DomNode* focused) override;
  std::unique_ptr<ChannelReceiver> OnInterfaceRequest(const std::string& name) override;
  void OnFrameDestroyed() override;

  // The suggestions of `element` for `options`, or the popup hidden.
  void OfferSuggestions(const DomNode& element, SuggestionShowOptions options);
  // The browser's choice: the focused input's value.
  void AcceptDataListSuggestion(const std::u16string& text);
  // How many show and hide requests went to the browser.
  int32_t show_requests() const { return show_requests_; }
  int32_t hide_requests() const { return hide_requests_; }

 private:
  class Receiver;
  explicit SuggestionAgent(RenderFrame* frame);
  ChannelRemote& Popup();
  void HidePopup();
  // Whether `node` is still an element of the frame's document.
  bool IsLive(const DomNode* node) const;

  RenderFrame* frame_;
  ChannelRemote popup_;
  bool popup_bound_ = false;
  bool clicked_in_focused_node_ = false;
  bool was_focused_before_ = false;
  int32_t show_requests_ = 0;
  int32_t hide_requests_ = 0;
  base::WeakReferenceFactory<SuggestionAgent> text_change_factory_{this};
  base::WeakReferenceFactory<SuggestionAgent> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_SUGGESTION_AGENT_H_
