// The view of a form field's suggestion popup: a popup widget of the page's window with one row
// per suggestion in its list, the selected row, and the keys, pointer moves, presses and gestures
// that choose a row and hand it back to the model. Nothing is drawn: the rows, the selection and
// the bounds are the view's state (and the rows the popup window's items in the window model).
// Main thread only.
//
// Keys of the page (while the view observes it), by Windows key code: Tab (9) accepts a selected
// row and still reaches the page; Enter (13) accepts one and is taken, without a selection it
// reaches the page; Escape (27) hides the popup; PageUp and Home select the first row, PageDown and
// End the last, Up the previous and Down the next (wrapping, from no selection the last and the
// first); Left and Right reach the page.
#ifndef BRONTILE_RUNTIME_WIN_AUTOFILL_POPUP_VIEW_H_
#define BRONTILE_RUNTIME_WIN_AUTOFILL_POPUP_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "engine/views/canvas.h"
#include "engine/views/widget.h"
#include "runtime/browser/autofill/autofill_popup_model.h"

namespace runtime {

// The accessibility name of the popup's list.
inline constexpr char kAutofillMenuName[] = "Autofill Menu";
// Pointer moves this soon after the popup first showed select nothing.
inline constexpr int64_t kAutofillPointerDelayMicroseconds = 50000;
// The toolkit's gesture numbers the list handles.
inline constexpr int32_t kGestureTapDown = 16, kGestureTap = 17, kGestureShowPress = 18, kGestureLongTap = 19,
                         kGestureLongPress = 20, kGestureTapCancel = 21, kGestureScrollBegin = 36;

// The insets of a row's texts, and the popup's theme colours by id.
inline constexpr int32_t kAutofillTextInset = 6;
views::Color AutofillThemeColor(int32_t id);

class WindowPainter;

class AutofillPopupView : public AutofillPopupViewInterface,
                          public views::WidgetObserver,
                          public views::WidgetActivationObserver {
 public:
  AutofillPopupView(AutofillPopupModel* model, NativeWindow* owner);
  ~AutofillPopupView() override;
  AutofillPopupView(const AutofillPopupView&) = delete;
  AutofillPopupView& operator=(const AutofillPopupView&) = delete;

  // Installs the view as the one models make.
  static void Register();

  // AutofillPopupViewInterface:
  void ShowAutofillPopup() override;
  void UpdateAutofillPopup() override;
  void CloseAutofillPopupView() override;
  std::optional<int32_t> GetAutofillSelection() const override { return selection_; }
  void SetObservedPage(engine::PageContents* page) override;
  uint32_t GetAutofillPopupWindow() const override;

  void SetSelection(std::optional<int32_t> index);
  void AcceptSelection();
  // A key of the page; true when the view took it.
  bool HandlePopupKeyPress(int32_t key_code);
  // A key pressed on the list itself.
  bool OnListKeyPressed(const views::KeyEvent& event);
  // Pointer input on the list (points in the list's coordinates).
  void OnListMouseMoved(const views::Point& point);
  bool OnListMousePressed(const views::MouseEvent& event);
  void OnListMouseReleased(const views::MouseEvent& event);
  void OnListMouseExited();
  // A gesture of one of the types above at `point`; true when it is one of them.
  bool OnListGesture(int32_t type, const views::Point& point);
  // Paints the list: its background and border, then each row's background, value text (at the
  // start) and label text (at the end), inside the row less kAutofillTextInset on each side.
  void PaintList(views::Canvas* canvas);

  const std::vector<std::u16string>& rows() const { return rows_; }
  views::Widget* widget() const { return widget_.get(); }
  views::View* list() const;
  bool closed() const { return !model_; }
  const views::Rect& bounds() const { return bounds_; }
  // Accessibility events sent for the list: 33 a menu opened, 29 closed, 45 a row selected.
  const std::vector<int32_t>& accessibility_events() const { return accessibility_events_; }
  void set_shown_at_for_testing(base::TimeTicks time) { shown_at_ = time; }

  // views::WidgetObserver (the owner's): its closing hides the popup.
  void OnWidgetClosing(views::Widget* widget) override;
  // views::WidgetActivationObserver: another window becoming active hides the popup.
  void OnActiveWidgetChanged(views::Widget* now_active) override;

 private:
  class ListView;
  void CreateRows();
  void UpdateBoundsAndRedraw();
  void StopObservingPage();
  bool IsValidSelection() const { return selection_ && *selection_ >= 0 && model_ && *selection_ < model_->GetAutofillItemCount(); }
  bool PointerDelayPassed() const;

  AutofillPopupModel* model_;
  base::WeakReference<NativeWindow> owner_;
  base::TimeTicks shown_at_;
  std::optional<int32_t> selection_;
  engine::PageContents* observed_page_ = nullptr;
  int32_t key_press_subscription_ = 0;
  std::unique_ptr<views::Widget> widget_;
  // The popup's pixels (its own window on the display).
  std::unique_ptr<WindowPainter> painter_;
  std::unique_ptr<ListView> list_holder_;
  ListView* list_ = nullptr;
  std::vector<std::u16string> rows_;
  views::Rect bounds_;
  bool observing_owner_ = false;
  bool observing_activation_ = false;
  std::vector<int32_t> accessibility_events_;
  base::WeakReferenceFactory<AutofillPopupView> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_AUTOFILL_POPUP_VIEW_H_
