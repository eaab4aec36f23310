/*
 * Checks keyboard focus in a widget by sending it key events and reading which view its focus
 * manager names afterwards. The first tests share a fixture tree of views with numeric ids and
 * cover Tab order, focus kept over a deactivation, and focus lost when a view is deleted,
 * disabled, hidden or taken out. The later ones build a small menu bar as a pane of buttons and
 * check that entering the pane moves the focus into it and leaving it hands the focus back. The
 * view tree owns the views, so the tests hold plain pointers to them.
 */
#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/controls.h"
#include "engine/views/focus_manager.h"
#include "engine/views/layout.h"
#include "engine/views/tests/views_test_support.h"

namespace views {
namespace {

std::unique_ptr<View> Focusable(int32_t id) {
  auto view = std::make_unique<View>();
  view->SetID(id);
  view->SetFocusBehavior(View::FocusBehavior::kAlways);
  view->SetBounds(0, 0, 10, 10);
  return view;
}

KeyEvent Key(EventType type, int32_t key_code, int32_t flags = 0) { return KeyEvent(type, key_code, flags); }

// The key events a window delivers, as engine records.
KeyEvent EngineKey(int32_t type, int32_t key_code, int32_t modifiers) {
  // The type and modifiers here are engine constants such as kRawKeyDown and kAltKey, while Key()
  // takes the toolkit's kEventKeyPressed and kEventFlag values. Going through FromInputEvent puts
  // that conversion under test too.
  engine::KeyboardInputEvent event;
  event.type = type;
  engine::SetKeyCode(&event, key_code);
  event.modifiers = modifiers;
  return KeyEvent::FromInputEvent(event);
}

class FocusTest : public ViewsTest {
 protected:
  void SetUp() override {
    widget_ = MakeWidget(Rect(0, 0, 400, 300));
    View* contents = widget_->GetContentsView();
    // a, group{b, inner{c}, plain}, hidden, disabled, g
    contents->AddChildView(Focusable(1));
    View* group = contents->AddChildView(std::make_unique<View>());
    group->AddChildView(Focusable(2));
    View* inner = group->AddChildView(std::make_unique<View>());
    inner->AddChildView(Focusable(3));
    group->AddChildView(std::make_unique<View>());
    // Ids 4 and 5 would take the focus but for their state, so Tab has to step over both, from 3
    // straight to 6.
    contents->AddChildView(Focusable(4))->SetVisible(false);
    contents->AddChildView(Focusable(5))->SetEnabled(false);
    contents->AddChildView(Focusable(6));
    widget_->Show();
  }

  // Zero stands for no focused view, so the ids in the tree start at 1.
  int32_t FocusedId() {
    View* focused = widget_->GetFocusManager()->GetFocusedView();
    return focused ? focused->GetID() : 0;
  }

  std::unique_ptr<Widget> widget_;
};

// Five presses over four eligible views give 1, 2, 3, 6 and then 1 again. Views 2 and 3 sit at
// different depths, so a subtree is walked to its end before the next sibling. The focus left on 1
// is where Shift+Tab starts: it wraps back to 6, then goes to 3.
TEST_F(FocusTest, TabVisitsFocusableViewsInTreeOrderAndWraps) {
  std::vector<int32_t> order;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(widget_->OnKeyEvent(Key(kEventKeyPressed, engine::kVkeyTab)));
    order.push_back(FocusedId());
  }
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 6, 1}));
  EXPECT_EQ(widget_->GetFocusManager()->focus_change_reason(), FocusManager::FocusChangeReason::kFocusTraversal);
  widget_->OnKeyEvent(Key(kEventKeyPressed, engine::kVkeyTab, kEventFlagShiftDown));
  EXPECT_EQ(FocusedId(), 6);
  widget_->OnKeyEvent(Key(kEventKeyPressed, engine::kVkeyTab, kEventFlagShiftDown));
  EXPECT_EQ(FocusedId(), 3);
  // Ctrl+Tab is not traversal.
  EXPECT_FALSE(widget_->OnKeyEvent(Key(kEventKeyPressed, engine::kVkeyTab, kEventFlagControlDown)));
  EXPECT_EQ(FocusedId(), 3);
}

TEST_F(FocusTest, DeactivationStoresTheFocusAndActivationRestoresIt) {
  widget_->GetContentsView()->GetViewByID(3)->RequestFocus();
  ASSERT_EQ(FocusedId(), 3);
  ASSERT_TRUE(widget_->IsActive());

  widget_->Deactivate();
  EXPECT_FALSE(widget_->IsActive());
  // An inactive widget has no focused view at all; view 3 survives just as the stored one until
  // the activation.
  EXPECT_EQ(FocusedId(), 0);
  EXPECT_EQ(widget_->GetFocusManager()->GetStoredFocusView()->GetID(), 3);

  widget_->Activate();
  EXPECT_EQ(FocusedId(), 3);
  EXPECT_EQ(widget_->GetFocusManager()->focus_change_reason(), FocusManager::FocusChangeReason::kFocusRestore);

  // Another window taking the activation deactivates this one the same way.
  auto other = MakeWidget(Rect(500, 0, 100, 100));
  other->Show();
  EXPECT_EQ(FocusedId(), 0);
  widget_->Activate();
  EXPECT_EQ(FocusedId(), 3);
}

TEST_F(FocusTest, AStoredViewThatIsGoneIsNotRestored) {
  View* c = widget_->GetContentsView()->GetViewByID(3);
  c->RequestFocus();
  widget_->Deactivate();
  // The view dies while it is the stored one, so the focus manager has to drop its pointer. The
  // activation then finds nothing to restore and leaves the focus empty instead of picking another
  // view.
  delete c;
  EXPECT_EQ(widget_->GetFocusManager()->GetStoredFocusView(), nullptr);
  widget_->Activate();
  EXPECT_EQ(FocusedId(), 0);
}

TEST_F(FocusTest, RemovingHidingOrDisablingTheFocusedViewClearsTheFocus) {
  View* contents = widget_->GetContentsView();
  contents->GetViewByID(2)->RequestFocus();
  contents->GetViewByID(2)->SetEnabled(false);
  EXPECT_EQ(FocusedId(), 0);

  contents->GetViewByID(3)->RequestFocus();
  // View 3 keeps its own visible flag; its parent is what gets hidden. Being focusable therefore
  // depends on the ancestors as well as on the view itself.
  contents->GetViewByID(3)->parent()->SetVisible(false);  // an ancestor hides
  EXPECT_EQ(FocusedId(), 0);
  EXPECT_FALSE(contents->GetViewByID(3)->IsFocusable());

  View* g = contents->GetViewByID(6);
  g->RequestFocus();
  // Ownership passes to `removed`, which keeps the view alive for the focus requests below.
  std::unique_ptr<View> removed = contents->TakeChildView(g);
  EXPECT_EQ(FocusedId(), 0);
  // A view outside the widget cannot take the focus.
  removed->RequestFocus();
  widget_->GetFocusManager()->SetFocusedView(removed.get());
  EXPECT_EQ(FocusedId(), 0);
}

// A minimal menu bar built from the toolkit's pieces: a pane of buttons that the Alt key shows and
// focuses when pressed and released alone, and hides again, giving the focus back.
class TestMenuBar : public AccessiblePaneView {
 public:
  TestMenuBar() {
    SetLayoutManager(std::make_unique<BoxLayout>());
    for (const char16_t* label : {u"File", u"Edit"}) {
      AddChildView(std::make_unique<LabelButton>(Button::PressedCallback(), label));
    }
  }
};

// Recognises Alt pressed and released alone by remembering the press until the release. The focus
// sits in a child, on the content or on a bar button, so this view relies on key events reaching
// it from there.
class TestRootView : public View {
 public:
  TestRootView() {
    auto* box = SetLayoutManager(std::make_unique<BoxLayout>(BoxLayout::Orientation::kVertical));
    bar_ = AddChildView(std::make_unique<TestMenuBar>());
    bar_->SetVisible(false);
    content_ = AddChildView(Focusable(100));
    box->SetFlexForView(content_, 1);
  }
  bool OnKeyPressed(const KeyEvent& event) override {
    // Each press seen here overwrites the flag, so Alt followed by F leaves it false and the later
    // release of Alt does nothing. Returning false leaves the press unhandled.
    alt_pressed_ = event.key_code() == engine::kVkeyMenu;
    return false;
  }
  bool OnKeyReleased(const KeyEvent& event) override {
    if (event.key_code() != engine::kVkeyMenu || !alt_pressed_) {
      alt_pressed_ = false;
      return false;
    }
    alt_pressed_ = false;
    if (!bar_->GetVisible()) {
      // The bar has to be visible before it is given the focus, since a button under a hidden
      // parent is not focusable.
      bar_->SetVisible(true);
      bar_->SetPaneFocusAndFocusDefault();
    } else {
      // Leave the pane before hiding it: hiding a view that holds the focus clears the focus, and
      // it would not go back to the content.
      bar_->RemovePaneFocus();
      bar_->SetVisible(false);
    }
    return true;
  }
  TestMenuBar* bar_;
  View* content_;
  bool alt_pressed_ = false;
};

TEST_F(ViewsTest, AltAloneTogglesTheMenuBarAndTheFocusComesBack) {
  auto root = std::make_unique<TestRootView>();
  // Taken before the move below, after which `root` is null and the widget owns the view.
  TestRootView* r = root.get();
  auto widget = MakeWidget(Rect(0, 0, 800, 600));
  widget->SetContentsView(std::move(root));
  widget->Show();
  r->content_->RequestFocus();
  FocusManager* focus = widget->GetFocusManager();
  const int32_t alt = engine::kAltKey;

  widget->OnKeyEvent(EngineKey(engine::kRawKeyDown, engine::kVkeyMenu, alt));
  // The release carries no Alt modifier, as the key is already up, so the root view goes by the
  // key code.
  widget->OnKeyEvent(EngineKey(engine::kKeyUp, engine::kVkeyMenu, 0));
  EXPECT_TRUE(r->bar_->GetVisible());
  EXPECT_TRUE(r->bar_->pane_has_focus());
  EXPECT_EQ(focus->GetFocusedView(), r->bar_->children()[0]);
  // Showing the bar leaves a layout pending; until it runs, the bar's height and the content's new
  // position are not set.
  widget->RunPendingLayout();
  EXPECT_GT(r->bar_->height(), 0);
  EXPECT_EQ(r->content_->y(), r->bar_->height());

  // Right moves within the bar; Escape would leave it, but here Alt alone does.
  widget->OnKeyEvent(EngineKey(engine::kRawKeyDown, engine::kVkeyRight, 0));
  EXPECT_EQ(focus->GetFocusedView(), r->bar_->children()[1]);

  widget->OnKeyEvent(EngineKey(engine::kRawKeyDown, engine::kVkeyMenu, alt));
  widget->OnKeyEvent(EngineKey(engine::kKeyUp, engine::kVkeyMenu, 0));
  EXPECT_FALSE(r->bar_->GetVisible());
  EXPECT_FALSE(r->bar_->pane_has_focus());
  EXPECT_EQ(focus->GetFocusedView(), r->content_);
  EXPECT_EQ(focus->focus_change_reason(), FocusManager::FocusChangeReason::kFocusRestore);

  // Alt, a letter, then releasing Alt is not Alt alone.
  widget->OnKeyEvent(EngineKey(engine::kRawKeyDown, engine::kVkeyMenu, alt));
  widget->OnKeyEvent(EngineKey(engine::kRawKeyDown, 'F', alt));
  // The F press came between, so this release must neither show the bar nor move the focus.
  widget->OnKeyEvent(EngineKey(engine::kKeyUp, engine::kVkeyMenu, 0));
  EXPECT_FALSE(r->bar_->GetVisible());
  EXPECT_EQ(focus->GetFocusedView(), r->content_);
}

TEST_F(ViewsTest, EscapeLeavesAPaneAndAFocusElsewhereEndsIt) {
  auto widget = MakeWidget(Rect(0, 0, 800, 600));
  View* contents = widget->GetContentsView();
  auto* pane = contents->AddChildView(std::make_unique<TestMenuBar>());
  pane->SetBounds(0, 0, 200, 20);
  View* outside = contents->AddChildView(Focusable(7));
  widget->Show();
  outside->RequestFocus();

  // Enters at the second button rather than the default one; the focus held by `outside` is what
  // Escape must bring back.
  ASSERT_TRUE(pane->SetPaneFocus(pane->children()[1]));
  EXPECT_EQ(widget->GetFocusManager()->GetFocusedView(), pane->children()[1]);
  EXPECT_TRUE(widget->OnKeyEvent(Key(kEventKeyPressed, engine::kVkeyEscape)));
  EXPECT_FALSE(pane->pane_has_focus());
  EXPECT_EQ(widget->GetFocusManager()->GetFocusedView(), outside);
  // Escape means nothing once the pane is left.
  EXPECT_FALSE(widget->OnKeyEvent(Key(kEventKeyPressed, engine::kVkeyEscape)));

  ASSERT_TRUE(pane->SetPaneFocusAndFocusDefault());
  // Moving the focus out by hand ends the pane as well. Its Escape accelerator must go with it, or
  // Escape would still be caught for a pane no longer in use.
  outside->RequestFocus();
  EXPECT_FALSE(pane->pane_has_focus());
  EXPECT_FALSE(widget->GetFocusManager()->IsAcceleratorRegistered(Accelerator(engine::kVkeyEscape, 0)));
}

}  // namespace
}  // namespace views
