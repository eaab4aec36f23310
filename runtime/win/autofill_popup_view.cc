/*
 * Shows a form field's suggestions in a popup widget and turns keys, pointer input and gestures
 * into one selected row that is handed back to the model. The constructor builds the list,
 * ShowAutofillPopup creates the widget and hooks the observed page's keys, and
 * CloseAutofillPopupView takes the observers and the key callback off again. Row geometry, texts
 * and fonts come from the model, so a null model_ marks the view closed and leaves input without
 * effect. The input paths meet in SetSelection and AcceptSelection, and hiding is asked of the
 * model rather than done here.
 */
#include "runtime/win/autofill_popup_view.h"

#include <utility>

#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/browser/page_contents.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "engine/views/view.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/win/window_painter.h"
#include "platform/window/window_model.h"

namespace runtime {
namespace {

constexpr char kPopupName[] = "autofill-popup";
// Accessibility events of the list.
constexpr int32_t kMenuStartEvent = 33, kMenuEndEvent = 29, kSelectionEvent = 45;

constexpr int32_t kKeyTab = 9, kKeyEnter = 13, kKeyEscape = 27;

// The movements the navigation keys (33 to 40) stand for; 0 for a key of the range that moves
// nothing.
enum Movement { kNone = 0, kFirst, kLast, kPrevious, kNext };
// Left (37) and Right (39) end up as kNone, so HandlePopupKeyPress reports them as not taken and
// the page still gets them.
Movement NavigationMovement(int32_t key_code) {
  switch (key_code) {
    case 33:  // page up
    case 36:  // home
      return kFirst;
    case 34:  // page down
    case 35:  // end
      return kLast;
    case 38:  // up
      return kPrevious;
    case 40:  // down
      return kNext;
  }
  return kNone;
}

std::unique_ptr<AutofillPopupViewInterface> MakeView(AutofillPopupModel* model, NativeWindow* owner) {
  return std::make_unique<AutofillPopupView>(model, owner);
}

}  // namespace

// The list of rows: what the pointer and keys of the popup reach.
class AutofillPopupView::ListView : public views::View {
 public:
  // The list belongs to list_holder_; the widget that shows it is given a bare pointer in
  // ShowAutofillPopup.
  explicit ListView(AutofillPopupView* popup) : popup_(popup) { set_owned_by_holder(); }
  const char* GetClassName() const override { return "AutofillPopupList"; }
  void OnMouseMoved(const views::MouseEvent& event) override {
    popup_->OnListMouseMoved({static_cast<int32_t>(event.location().x), static_cast<int32_t>(event.location().y)});
  }
  bool OnMousePressed(const views::MouseEvent& event) override { return popup_->OnListMousePressed(event); }
  void OnMouseReleased(const views::MouseEvent& event) override { popup_->OnListMouseReleased(event); }
  void OnMouseExited(const views::MouseEvent& event) override { popup_->OnListMouseExited(); }
  bool OnKeyPressed(const views::KeyEvent& event) override { return popup_->OnListKeyPressed(event); }

 protected:
  void OnPaintContents(views::Canvas* canvas) override { popup_->PaintList(canvas); }

 private:
  // Not owned. The popup owns this list, so the pointer holds for the list's whole life.
  AutofillPopupView* popup_;
};

views::View* AutofillPopupView::list() const { return list_; }

// The colours are ARGB with a full alpha byte. An unknown id falls in with the background and gets
// opaque white.
views::Color AutofillThemeColor(int32_t id) {
  switch (id) {
    case kAutofillSelectedRowColorId:
      return 0xFFD5E3F7;
    case kAutofillValueTextColorId:
      return 0xFF202124;
    case kAutofillLabelTextColorId:
      return 0xFF5F6368;
    case kAutofillBorderColorId:
      return 0xFFA8A8A8;
    case kAutofillBackgroundColorId:
    default:
      return 0xFFFFFFFF;
  }
}

// A differing count means the model's items changed and UpdateAutofillPopup has not run yet;
// painting waits until CreateRows has brought rows_ level with the model.
void AutofillPopupView::PaintList(views::Canvas* canvas) {
  // Only while the rows are the model's.
  if (!model_ || static_cast<int32_t>(rows_.size()) != model_->GetAutofillItemCount()) return;
  // Painting is in the list's own coordinates. The background and the four border strips come
  // first, so a row whose bounds reached into a strip would paint over it.
  const views::Rect local = list_->GetLocalBounds();
  canvas->FillRect(local, AutofillThemeColor(kAutofillBackgroundColorId));
  const views::Color border = AutofillThemeColor(kAutofillBorderColorId);
  canvas->FillRect(views::Rect(0, 0, local.width(), kAutofillBorder), border);
  canvas->FillRect(views::Rect(0, local.height() - kAutofillBorder, local.width(), kAutofillBorder), border);
  canvas->FillRect(views::Rect(0, 0, kAutofillBorder, local.height()), border);
  canvas->FillRect(views::Rect(local.width() - kAutofillBorder, 0, kAutofillBorder, local.height()), border);
  for (int32_t i = 0; i < model_->GetAutofillItemCount(); ++i) {
    const views::Rect row = model_->GetAutofillRowBounds(i);
    canvas->FillRect(row, AutofillThemeColor(model_->GetAutofillRowColor(i)));
    // The texts inside the row less its insets: the value at the start, the label at the end.
    const views::Rect inner(row.x() + kAutofillTextInset, row.y(), std::max(0, row.width() - 2 * kAutofillTextInset),
                            row.height());
    const views::Font& value_font = model_->GetAutofillValueFont();
    const int32_t value_width = views::GetStringWidth(model_->GetAutofillItemValue(i), value_font);
    // Value and label swap sides when the text runs right to left. A row at x 1 of width 200 has
    // an inner rect from 7 to 195: a value 50 wide starts at 7, or at 145 right to left, and a
    // label 40 wide starts at 155, or at 7.
    const int32_t value_x = model_->right_to_left() ? inner.right() - value_width : inner.x();
    canvas->DrawStringRect(model_->GetAutofillItemValue(i), AutofillThemeColor(kAutofillValueTextColorId),
                           views::Rect(value_x, inner.y(), value_width + 1, inner.height()), float(value_font.size));
    const std::u16string& label = model_->GetAutofillItemLabel(i);
    if (label.empty()) continue;
    const views::Font& label_font = model_->GetAutofillLabelFont();
    const int32_t label_width = views::GetStringWidth(label, label_font);
    const int32_t label_x = model_->right_to_left() ? inner.x() : inner.right() - label_width;
    canvas->DrawStringRect(label, AutofillThemeColor(kAutofillLabelTextColorId),
                           views::Rect(label_x, inner.y(), label_width + 1, inner.height()), float(label_font.size));
  }
}

void AutofillPopupView::Register() { SetAutofillPopupViewFactory(&MakeView); }

// The owner is held weakly since its window can go before the popup does; with a null owner the
// popup never shows. list_ has to be set before CreateRows, which adds the rows to it.
AutofillPopupView::AutofillPopupView(AutofillPopupModel* model, NativeWindow* owner)
    : model_(model),
      owner_(owner ? owner->GetNativeWindowWeakReference() : nullptr),
      list_holder_(std::make_unique<ListView>(this)) {
  list_ = list_holder_.get();
  list_->SetFocusBehavior(views::View::FocusBehavior::kAlways);
  CreateRows();
}

AutofillPopupView::~AutofillPopupView() {
  // Closing comes first, so the observers and the key callback are taken off while the widget and
  // the list still exist.
  CloseAutofillPopupView();
  weak_factory_.InvalidateWeakReferences();
  // The widget goes before the list it shows, its painter before it.
  painter_.reset();
  // Members are destroyed in reverse order of declaration, which would drop list_holder_ before
  // widget_; the explicit resets turn that round.
  widget_.reset();
}

// Each suggestion gets an empty focusable child view; the text itself is painted by PaintList from
// the model. rows_ keeps a copy of the values, and its size is what PaintList and SetSelection
// compare against. Without a model the list ends up empty.
void AutofillPopupView::CreateRows() {
  list_->RemoveAllChildViews();
  rows_.clear();
  if (!model_) return;
  for (int32_t i = 0; i < model_->GetAutofillItemCount(); ++i) {
    auto row = std::make_unique<views::View>();
    row->SetFocusBehavior(views::View::FocusBehavior::kAlways);
    list_->AddChildView(std::move(row));
    rows_.push_back(model_->GetAutofillItemValue(i));
  }
}

// May be called again while the popup is up: the widget and shown_at_ are set the first time, and
// later calls move, redraw and show the same widget. Nothing happens once the view is closed or
// the owner window is closed or gone.
void AutofillPopupView::ShowAutofillPopup() {
  NativeWindow* owner = owner_.get();
  if (!model_ || !owner || owner->IsWindowClosed()) return;
  views::Widget* owner_widget = owner->GetWidget();
  platform::WindowModel* window_model = owner->GetWindowModel();
  if (!widget_ && owner_widget && window_model) {
    owner_widget->AddObserver(this);
    observing_owner_ = true;
    widget_ = std::make_unique<views::Widget>();
    views::Widget::InitParams params;
    params.type = views::Widget::Type::kPopup;
    params.parent = owner_widget;
    params.bounds = model_->popup_bounds();
    params.name = kPopupName;
    // The page's window stays active and keeps the keyboard, which is why the popup needs the
    // page's key callback further down.
    params.activatable = false;
    params.window_model = window_model;
    if (!widget_->Init(std::move(params))) {
      widget_.reset();
      return;
    }
    widget_->SetContentsView(list_);
    // The list's pixels, on the display when there is one.
    painter_ = std::make_unique<WindowPainter>(widget_.get(), platform::x11::XWindowMirror::ForModel(window_model));
    // Taken when the widget is created and not at later shows, so the pointer delay runs once.
    shown_at_ = base::TimeTicks::Now();
  }
  UpdateBoundsAndRedraw();
  if (widget_) {
    widget_->ShowInactive();
    if (!observing_activation_) {
      // The flag keeps a repeated show from registering the observer twice and tells
      // CloseAutofillPopupView to remove it.
      views::Widget::AddActivationObserver(this);
      observing_activation_ = true;
    }
  }
  // The page's keys come here first while the popup shows.
  if (observed_page_) {
    // A repeated show replaces the earlier callback; with two in place one Down key could move the
    // selection by two rows.
    if (key_press_subscription_) observed_page_->RemoveKeyPressCallback(key_press_subscription_);
    key_press_subscription_ = observed_page_->AddKeyPressCallback(
        [weak = weak_factory_.GetWeakReference()](const engine::KeyboardInputEvent& event) {
          // If the view has gone by the time of a key, the weak reference yields null and the key
          // is left to the page.
          AutofillPopupView* view = weak.get();
          return view && view->HandlePopupKeyPress(engine::KeyCodeOf(event));
        });
  }
  accessibility_events_.push_back(kMenuStartEvent);
}

// The rows are rebuilt before the redraw because PaintList refuses a count that differs from
// rows_. selection_ is kept, so after the list gets shorter it can lie past the end;
// IsValidSelection checks it against the current count before a row is accepted.
void AutofillPopupView::UpdateAutofillPopup() {
  CreateRows();
  if (model_ && model_->GetAutofillItemCount() > 0) {
    UpdateBoundsAndRedraw();
  } else if (model_) {
    model_->HideAutofillPopup();
  }
}

void AutofillPopupView::UpdateBoundsAndRedraw() {
  if (!model_) return;
  const views::Rect& popup = model_->popup_bounds();
  // Both sides are at least 1, so an empty rect from the model still gives the widget a size: 0 by
  // 0 becomes 1 by 1.
  bounds_ = views::Rect(popup.x(), popup.y(), std::max(1, popup.width()), std::max(1, popup.height()));
  // The list fills the widget from its corner, and bounds_ is kept up to date even while there is
  // no widget.
  list_->SetBounds(0, 0, bounds_.width(), bounds_.height());
  if (!widget_ || widget_->IsClosed()) return;
  widget_->SetBounds(bounds_);
  std::vector<std::pair<std::string, std::string>> items;
  for (int32_t i = 0; i < model_->GetAutofillItemCount(); ++i)
    items.emplace_back(base::Utf16ToUtf8(model_->GetAutofillItemValue(i)),
                       base::Utf16ToUtf8(model_->GetAutofillItemLabel(i)));
  if (platform::WindowModel* window_model = widget_->window_model())
    window_model->SetPopupItems(widget_->window(), std::move(items));
  list_->SchedulePaint();
}

// Stores the page without subscribing; the key callback is added by the next ShowAutofillPopup.
// The pointer is neither owned nor weak, so it has to be replaced, or the view closed, before the
// page is destroyed.
void AutofillPopupView::SetObservedPage(engine::PageContents* page) {
  StopObservingPage();
  observed_page_ = page;
}

void AutofillPopupView::StopObservingPage() {
  if (observed_page_ && key_press_subscription_) observed_page_->RemoveKeyPressCallback(key_press_subscription_);
  // Zero stands for no subscription.
  key_press_subscription_ = 0;
  observed_page_ = nullptr;
}

// Ends the view's work but leaves the object alive. model_ is cleared before the widget closes, so
// a closing or activation notice that arrives meanwhile finds no model and asks for no second
// hide.
void AutofillPopupView::CloseAutofillPopupView() {
  if (!model_ && !widget_) return;
  StopObservingPage();
  model_ = nullptr;
  if (observing_owner_) {
    if (NativeWindow* owner = owner_.get(); owner && owner->GetWidget()) owner->GetWidget()->RemoveObserver(this);
    observing_owner_ = false;
  }
  if (observing_activation_) {
    views::Widget::RemoveActivationObserver(this);
    observing_activation_ = false;
  }
  accessibility_events_.push_back(kMenuEndEvent);
  // The owner window may have taken its popup with it.
  if (widget_ && !widget_->IsClosed() && owner_.get()) widget_->CloseNow();
}

// Zero means no window: before the first show, or once the widget has closed.
uint32_t AutofillPopupView::GetAutofillPopupWindow() const {
  return widget_ && !widget_->IsClosed() ? widget_->window() : 0;
}

// An index past the end is refused and the old selection stays. A negative one is stored but sends
// no event and fails IsValidSelection, so it cannot be accepted. Setting the same value again does
// nothing, so moves within one row cause neither a repaint nor an event.
void AutofillPopupView::SetSelection(std::optional<int32_t> index) {
  if (!model_ || index == selection_) return;
  if (index && *index >= model_->GetAutofillItemCount()) return;
  selection_ = index;
  list_->SchedulePaint();
  if (index && *index != -1 && *index >= 0 && *index < static_cast<int32_t>(rows_.size()))
    accessibility_events_.push_back(kSelectionEvent);
}

void AutofillPopupView::AcceptSelection() {
  if (!IsValidSelection()) return;
  // The model may go with the hide: both are done through it in order.
  AutofillPopupModel* model = model_;
  model->AcceptAutofillItem(*selection_);
  model->HideAutofillPopup();
}

// No member is read after AcceptSelection or a hide, because either may lead the model to close
// this view. Keep it so when adding keys.
bool AutofillPopupView::HandlePopupKeyPress(int32_t key_code) {
  if (!model_) return false;
  switch (key_code) {
    case kKeyTab:
      AcceptSelection();
      return false;
    case kKeyEnter:
      if (!IsValidSelection()) return false;
      AcceptSelection();
      return true;
    case kKeyEscape:
      model_->HideAutofillPopup();
      return true;
  }
  if (key_code < 33 || key_code > 40) return false;
  const int32_t count = model_->GetAutofillItemCount();
  switch (NavigationMovement(key_code)) {
    case kNone:
      return false;
    case kFirst:
      if (count > 0 && selection_ != 0) SetSelection(0);
      return true;
    case kLast:
      if (count > 0) SetSelection(count - 1);
      return true;
    case kPrevious:
      // Up and Down wrap. With 5 rows Up goes from 3 to 2, and from 0 or no selection to 4; Down
      // goes from 4 or no selection to 0.
      if (count > 0) SetSelection(!selection_ || *selection_ <= 0 ? count - 1 : *selection_ - 1);
      return true;
    case kNext:
      if (count > 0) SetSelection(!selection_ || *selection_ + 1 >= count ? 0 : *selection_ + 1);
      return true;
  }
  return false;
}

// Keys with a modifier held are left alone. The arrow keys are not handled here but in
// HandlePopupKeyPress, which gets them from the page.
bool AutofillPopupView::OnListKeyPressed(const views::KeyEvent& event) {
  if (!model_ || (event.flags() & views::kModifierFlagsMask)) return false;
  if (event.key_code() == kKeyEnter) {
    if (!IsValidSelection()) return false;
    AcceptSelection();
    return true;
  }
  if (event.key_code() == kKeyEscape) {
    model_->HideAutofillPopup();
    return true;
  }
  return false;
}

// The comparison is strict, so a move at exactly 50,000 microseconds is still ignored. Without the
// delay a pointer already resting there could select a row as the popup opens.
bool AutofillPopupView::PointerDelayPassed() const {
  return (base::TimeTicks::Now() - shown_at_).InMicroseconds() > kAutofillPointerDelayMicroseconds;
}

void AutofillPopupView::OnListMouseMoved(const views::Point& point) {
  if (!model_ || !PointerDelayPassed()) return;
  if (list_->GetLocalBounds().Contains(point)) {
    SetSelection(model_->AutofillItemIndexAtY(point.y));
  } else if (selection_) {
    SetSelection(std::nullopt);
  }
}

// Returning true claims the press so that its release comes to the list as well; no row is
// selected yet.
bool AutofillPopupView::OnListMousePressed(const views::MouseEvent& event) {
  return model_ && (event.flags() & views::kEventFlagLeftMouseButton);
}

void AutofillPopupView::OnListMouseReleased(const views::MouseEvent& event) {
  // The masked flags must equal the left button alone, so a release with a second button in the
  // flags is ignored.
  if (!model_ || (event.flags() & views::kMouseButtonFlagsMask) != views::kEventFlagLeftMouseButton) return;
  const views::Point point(static_cast<int32_t>(event.location().x), static_cast<int32_t>(event.location().y));
  if (!list_->GetLocalBounds().Contains(point)) return;
  // The row is taken from the release point, since the last move may have been on another row or
  // dropped by the pointer delay.
  SetSelection(model_->AutofillItemIndexAtY(point.y));
  AcceptSelection();
}

// Clearing waits for a posted task, so the current event finishes with the selection still in
// place. The weak reference covers a view destroyed before the task runs, and SetSelection does
// nothing if the view was closed. Without a task runner the selection stays.
void AutofillPopupView::OnListMouseExited() {
  if (!base::HasCurrentTaskRunner()) return;
  base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                         base::BindOnce(
                                             [](base::WeakReference<AutofillPopupView> weak) {
                                               if (AutofillPopupView* view = weak.get()) view->SetSelection(std::nullopt);
                                             },
                                             weak_factory_.GetWeakReference()));
}

// The return value says whether the type is handled, so it is true even for a point outside the
// list or a closed view. The first group only selects, a tap selects and accepts, and a cancelled
// tap or a starting scroll clears the selection.
bool AutofillPopupView::OnListGesture(int32_t type, const views::Point& point) {
  const bool inside = model_ && list_->GetLocalBounds().Contains(point);
  switch (type) {
    case kGestureTapDown:
    case kGestureShowPress:
    case kGestureLongPress:
      if (inside) SetSelection(model_->AutofillItemIndexAtY(point.y));
      return true;
    case kGestureTap:
    case kGestureLongTap:
      if (inside) {
        SetSelection(model_->AutofillItemIndexAtY(point.y));
        AcceptSelection();
      }
      return true;
    case kGestureTapCancel:
    case kGestureScrollBegin:
      if (model_ && selection_) SetSelection(std::nullopt);
      return true;
  }
  return false;
}

void AutofillPopupView::OnWidgetClosing(views::Widget* widget) {
  NativeWindow* owner = owner_.get();
  if (model_ && owner && widget == owner->GetWidget()) model_->HideAutofillPopup();
}

// A null widget and the popup itself are ignored; any other widget becoming active, the owner's
// included, hides the popup.
void AutofillPopupView::OnActiveWidgetChanged(views::Widget* now_active) {
  if (model_ && widget_ && now_active && now_active != widget_.get()) model_->HideAutofillPopup();
}

}  // namespace runtime
