// The model of a form field's suggestion popup: the rows (a value and a label each), the field's
// rect, the fonts the rows are measured with, the frame that asked, and the popup's size and
// place on screen. The popup's view (made through the factory the window layer installs) shows
// the rows and hands back the chosen one; accepting a row sends its value to the frame's
// suggestion agent. Main thread only.
//
// Layout: rows are kAutofillRowHeight high inside a 1-unit border; the popup goes below the field
// unless the room below is short of its height and the room above is larger, and it is cut to the
// room it goes into. Sums saturate at the 32-bit limits.
#ifndef BRONTILE_RUNTIME_BROWSER_AUTOFILL_AUTOFILL_POPUP_MODEL_H_
#define BRONTILE_RUNTIME_BROWSER_AUTOFILL_AUTOFILL_POPUP_MODEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/browser/page_contents.h"
#include "engine/common/frame_messages.h"
#include "engine/views/controls.h"
#include "engine/views/geometry.h"
#include "runtime/browser/window/native_window.h"

namespace runtime {

class AutofillPopupModel;

inline constexpr int32_t kAutofillRowHeight = 24;
inline constexpr int32_t kAutofillBorder = 1;
// Added to a row's text widths, and more when it has a label.
inline constexpr int32_t kAutofillRowPadding = 10;
inline constexpr int32_t kAutofillLabelPadding = 23;
// The toolkit theme's colour ids of the popup.
inline constexpr int32_t kAutofillBackgroundColorId = 362;
inline constexpr int32_t kAutofillSelectedRowColorId = 363;
inline constexpr int32_t kAutofillValueTextColorId = 364;
inline constexpr int32_t kAutofillLabelTextColorId = 365;
inline constexpr int32_t kAutofillBorderColorId = 472;

// The renderer side of a frame's suggestions: the browser accepts a row through it (method 1, the
// row's value as a UTF-8 string).
using engine::kAcceptDataListSuggestionMethod;
using engine::kSuggestionReceiverInterface;

// A field's bounds as the renderer sends them.
struct AutofillBounds {
  float x = 0, y = 0, width = 0, height = 0;
};

// The popup's view, as the model drives it.
class AutofillPopupViewInterface {
 public:
  virtual ~AutofillPopupViewInterface() = default;
  virtual void ShowAutofillPopup() = 0;
  // The rows changed.
  virtual void UpdateAutofillPopup() = 0;
  virtual void CloseAutofillPopupView() = 0;
  // The selected row; none when no row is selected.
  virtual std::optional<int32_t> GetAutofillSelection() const = 0;
  // The page whose keys the view takes while it shows (none: it takes no keys).
  virtual void SetObservedPage(engine::PageContents* page) = 0;
  // The popup's window in its window model (0: none).
  virtual uint32_t GetAutofillPopupWindow() const = 0;
};
using AutofillPopupViewFactory = std::unique_ptr<AutofillPopupViewInterface> (*)(AutofillPopupModel* model, NativeWindow* owner);
// The window layer installs its view; without one the model lays out but shows nothing.
void SetAutofillPopupViewFactory(AutofillPopupViewFactory factory);

// The popup's rect for a field at `field` (screen coordinates), `rows` rows of `desired_width`,
// in the screen `area`.
views::Rect LayoutAutofillPopup(const views::Rect& field, int32_t desired_width, int32_t rows, const views::Rect& area,
                                bool right_to_left);

class AutofillPopupModel {
 public:
  AutofillPopupModel();
  ~AutofillPopupModel();
  AutofillPopupModel(const AutofillPopupModel&) = delete;
  AutofillPopupModel& operator=(const AutofillPopupModel&) = delete;

  // Shows the popup of `frame`'s field `field` (the page view's coordinates; the view is at
  // `view_origin` on screen) in `window`; with `observe_input` the view takes the page's keys.
  // A field rect that is not finite or lies past the 32-bit range shows nothing.
  void ShowAutofillPopup(engine::FrameHost* frame, NativeWindow* window, bool observe_input,
                         const views::Point& view_origin, const AutofillBounds& field);
  void UpdateAutofillItems(std::vector<std::u16string> values, std::vector<std::u16string> labels);
  void RelayoutAutofillPopup();
  void HideAutofillPopup();

  int32_t GetAutofillItemCount() const { return static_cast<int32_t>(values_.size()); }
  // An index outside the rows ends the process.
  const std::u16string& GetAutofillItemValue(int32_t index) const;
  const std::u16string& GetAutofillItemLabel(int32_t index) const;
  const views::Font& GetAutofillValueFont() const { return value_font_; }
  const views::Font& GetAutofillLabelFont() const { return label_font_; }
  // The popup's rect on screen (never negative in size).
  views::Rect GetAutofillPopupScreenBounds() const;
  // Row `index`'s rect in the popup.
  views::Rect GetAutofillRowBounds(int32_t index) const;
  int32_t GetAutofillRowColor(int32_t index) const;
  // The row at `y` in the popup: the first whose bottom edge (plus the border) is at or past it,
  // the last row below them all, -1 without rows.
  int32_t AutofillItemIndexAtY(int32_t y) const;
  // Sends row `index`'s value to the frame's suggestion agent.
  void AcceptAutofillItem(int32_t index);
  int32_t GetDesiredPopupWidth() const;

  const views::Rect& popup_bounds() const { return popup_bounds_; }
  const views::Rect& field_bounds() const { return field_bounds_; }
  AutofillPopupViewInterface* view() const { return view_.get(); }
  bool is_showing() const { return view_ != nullptr; }
  engine::FrameHost* frame() const { return frame_.get(); }
  uint32_t popup_window() const { return view_ ? view_->GetAutofillPopupWindow() : 0; }
  // The screen area the popup is placed in: the owner window's display's work area, or this.
  void SetAvailableAreaForTesting(std::optional<views::Rect> area) { area_for_testing_ = area; }
  void set_right_to_left(bool right_to_left) { right_to_left_ = right_to_left; }
  bool right_to_left() const { return right_to_left_; }

 private:
  void Layout();
  views::Rect AvailableArea() const;

  views::Rect popup_bounds_;
  views::Rect field_bounds_;
  std::vector<std::u16string> values_;
  std::vector<std::u16string> labels_;
  views::Font label_font_;
  views::Font value_font_;
  base::WeakReference<engine::FrameHost> frame_;
  std::unique_ptr<AutofillPopupViewInterface> view_;
  std::unique_ptr<AutofillPopupViewInterface> retired_view_;
  views::Point view_origin_;
  base::WeakReference<NativeWindow> window_;
  std::optional<views::Rect> area_for_testing_;
  bool right_to_left_ = false;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_AUTOFILL_AUTOFILL_POPUP_MODEL_H_
