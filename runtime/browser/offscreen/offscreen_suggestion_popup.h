// A form-field suggestion popup of an off-screen page: there is no screen to open it on, so it is
// a view proxy drawn into the page's image at the field's bounds (a white box with a grey border
// and one row per suggestion); the mouse over it highlights the row under it. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_SUGGESTION_POPUP_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_SUGGESTION_POPUP_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "runtime/browser/offscreen/offscreen_view_proxy.h"

namespace runtime {

class OffscreenWidgetView;

inline constexpr uint32_t kSuggestionBackground = 0xFFFFFFFFu;
inline constexpr uint32_t kSuggestionBorder = 0xFF999999u;
inline constexpr uint32_t kSuggestionHighlight = 0xFFDDE6F5u;

class OffscreenSuggestionPopup : public ViewProxyOwner {
 public:
  OffscreenSuggestionPopup();
  ~OffscreenSuggestionPopup() override;

  // Shows (or moves) the popup over `view` at `bounds` (the view's coordinates).
  void Show(OffscreenWidgetView* view, const engine::ContentsRect& bounds,
            std::vector<std::pair<std::string, std::string>> items);
  void Hide();
  bool is_showing() const { return proxy_ != nullptr; }
  // The row under the mouse, -1 for none.
  int32_t highlighted() const { return highlighted_; }
  OffscreenViewProxy* proxy() const { return proxy_.get(); }

  // ViewProxyOwner
  void OnProxyEvent(const views::MouseEvent& event) override;

 private:
  void Paint();
  int32_t RowAt(double y) const;

  std::unique_ptr<OffscreenViewProxy> proxy_;
  engine::ContentsRect bounds_;
  std::vector<std::pair<std::string, std::string>> items_;
  int32_t highlighted_ = -1;
  base::WeakReferenceFactory<ViewProxyOwner> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_SUGGESTION_POPUP_H_
