#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/message_loop.h"
#include "engine/common/keyboard_layout.h"
#include "engine/views/accelerator.h"
#include "engine/views/focus_manager.h"
#include "engine/views/menu_model.h"
#include "engine/views/menu_runner.h"
#include "engine/views/tests/views_test_support.h"

namespace views {
namespace {

struct Target : AcceleratorTarget {
  Target(std::vector<std::string>* log, std::string name, bool takes) : log(log), name(std::move(name)), takes(takes) {}
  bool AcceleratorPressed(const Accelerator&) override {
    log->push_back(name);
    if (on_press) on_press();
    return takes;
  }
  std::vector<std::string>* log;
  std::string name;
  bool takes;
  std::function<void()> on_press;
};

TEST(AcceleratorManagerTest, TheFirstRegisteredTargetThatTakesItWins) {
  const Accelerator save('S', kEventFlagControlDown);
  std::vector<std::string> log;
  Target declines(&log, "declines", false), first(&log, "first", true), second(&log, "second", true),
      gone(&log, "gone", true);
  AcceleratorManager manager;
  manager.Register(save, AcceleratorManager::Priority::kNormal, &gone);
  manager.Register(save, AcceleratorManager::Priority::kNormal, &declines);
  manager.Register(save, AcceleratorManager::Priority::kNormal, &first);
  manager.Register(save, AcceleratorManager::Priority::kNormal, &second);
  manager.Register(save, AcceleratorManager::Priority::kNormal, &first);  // once only
  manager.Unregister(save, &gone);

  EXPECT_TRUE(manager.Process(save));
  EXPECT_EQ(log, (std::vector<std::string>{"declines", "first"}));

  // Modifiers and key state are part of the accelerator.
  log.clear();
  EXPECT_FALSE(manager.Process(Accelerator('S', kEventFlagControlDown | kEventFlagShiftDown)));
  EXPECT_FALSE(manager.Process(Accelerator('S', kEventFlagControlDown, Accelerator::KeyState::kReleased)));
  EXPECT_TRUE(log.empty());

  // A high-priority target goes before the normal ones.
  Target high(&log, "high", true);
  manager.Register(save, AcceleratorManager::Priority::kHigh, &high);
  EXPECT_TRUE(manager.HasPriorityHandler(save));
  EXPECT_TRUE(manager.Process(save));
  EXPECT_EQ(log, (std::vector<std::string>{"high"}));

  // A target unregistered by an earlier one while the accelerator runs is not asked.
  log.clear();
  manager.UnregisterAll(&high);
  declines.on_press = [&] { manager.Unregister(save, &first); };
  EXPECT_TRUE(manager.Process(save));
  EXPECT_EQ(log, (std::vector<std::string>{"declines", "second"}));
  EXPECT_FALSE(manager.HasPriorityHandler(save));
}

class AcceleratorView : public View {
 public:
  explicit AcceleratorView(int* count) : count_(count) {}
  bool AcceleratorPressed(const Accelerator&) override {
    ++*count_;
    return true;
  }
  int* count_;
};

TEST_F(ViewsTest, ViewAcceleratorsFollowTheWidgetAndTheViewsState) {
  auto widget = MakeWidget(Rect(0, 0, 300, 200));
  int first = 0, second = 0;
  View* contents = widget->GetContentsView();
  auto view = std::make_unique<AcceleratorView>(&first);
  const Accelerator f5(0x74, 0);
  view->AddAccelerator(f5);  // kept until the view joins the widget
  AcceleratorView* a = contents->AddChildView(std::move(view));
  AcceleratorView* b = contents->AddChildView(std::make_unique<AcceleratorView>(&second));
  b->AddAccelerator(f5);
  widget->Show();

  EXPECT_TRUE(widget->OnKeyEvent(KeyEvent(kEventKeyPressed, 0x74, 0)));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // A hidden or disabled view does not take accelerators; the next target does.
  a->SetVisible(false);
  EXPECT_TRUE(widget->OnKeyEvent(KeyEvent(kEventKeyPressed, 0x74, 0)));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // Unregistered (by removal from the widget), neither is called.
  std::unique_ptr<View> removed_a = contents->TakeChildView(a);
  b->RemoveAccelerator(f5);
  EXPECT_FALSE(widget->OnKeyEvent(KeyEvent(kEventKeyPressed, 0x74, 0)));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(widget->GetFocusManager()->IsAcceleratorRegistered(f5));
}

class RecordingDelegate : public SimpleMenuModel::Delegate {
 public:
  bool IsCommandIdChecked(int32_t id) const override { return id == 11; }
  bool IsCommandIdEnabled(int32_t id) const override { return id != 12; }
  bool GetAcceleratorForCommandId(int32_t id, Accelerator* accelerator) const override {
    if (id != 10) return false;
    *accelerator = Accelerator('O', kEventFlagControlDown);
    return true;
  }
  void ExecuteCommand(int32_t id, int32_t flags) override { executed.push_back({id, flags}); }
  std::vector<std::pair<int32_t, int32_t>> executed;
};

class MenuTest : public ViewsTest {
 protected:
  MenuTest() : model_(&delegate_), recent_(&delegate_) {
    model_.AddItem(10, u"&Open");
    model_.AddSeparator();
    model_.AddCheckItem(11, u"Wrap");
    model_.AddItem(12, u"Disabled");
    model_.AddSubMenu(13, u"Recent", &recent_);
    recent_.AddItem(20, u"a.txt");
  }
  RecordingDelegate delegate_;
  SimpleMenuModel model_;
  SimpleMenuModel recent_;
};

TEST_F(MenuTest, AScriptedPickRunsTheModelsCommand) {
  auto widget = MakeWidget(Rect(0, 0, 300, 200));
  int closed = 0;
  MenuRunner runner(&model_, MenuRunner::kHasMnemonics | MenuRunner::kContextMenu,
                    base::BindRepeating([](int* n) { ++*n; }, &closed));
  runner.RunMenuAt(widget.get(), nullptr, Rect(40, 50, 0, 0), MenuRunner::kAnchorTopLeft, MenuSourceType::kMouse);
  ASSERT_TRUE(runner.IsRunning());
  EXPECT_EQ(widget->active_menu_runner(), &runner);

  const MenuRecord* record = runner.record();
  ASSERT_EQ(record->items.size(), 5u);
  EXPECT_EQ(record->items[0].label, u"&Open");
  EXPECT_EQ(record->items[0].accelerator, u"Ctrl+O");
  EXPECT_EQ(record->items[1].type, MenuModel::kTypeSeparator);
  EXPECT_TRUE(record->items[2].checked);
  EXPECT_FALSE(record->items[3].enabled);
  ASSERT_EQ(record->items[4].submenu.size(), 1u);
  EXPECT_EQ(record->items[4].submenu[0].command_id, 20);
  EXPECT_EQ(record->anchor, Rect(40, 50, 0, 0));
  EXPECT_EQ(record->run_flags, 9);
  EXPECT_EQ(record->source_type, MenuSourceType::kMouse);
  EXPECT_FALSE(record->first_item_selected);

  // Picks that no user could make are refused and leave the menu open.
  for (const std::vector<size_t>& bad : std::vector<std::vector<size_t>>{{1}, {3}, {4}, {9}, {0, 0}, {4, 1}, {}}) {
    EXPECT_FALSE(runner.SelectItem(bad)) << bad.size();
  }
  EXPECT_TRUE(runner.IsRunning());
  EXPECT_TRUE(delegate_.executed.empty());

  EXPECT_TRUE(runner.SelectItem({4, 0}, kEventFlagShiftDown));
  EXPECT_FALSE(runner.IsRunning());
  EXPECT_EQ(delegate_.executed, (std::vector<std::pair<int32_t, int32_t>>{{20, kEventFlagShiftDown}}));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(record->outcome, MenuRecord::Outcome::kPicked);
  EXPECT_EQ(record->picked_command_id, 20);
  EXPECT_EQ(widget->active_menu_runner(), nullptr);
  ASSERT_EQ(widget->menu_history().size(), 1u);
  EXPECT_EQ(widget->menu_history()[0].get(), record);

  // The runner runs again, and a pick by command id works the same.
  runner.RunMenuAt(widget.get(), nullptr, Rect(0, 0, 0, 0), MenuRunner::kAnchorTopLeft, MenuSourceType::kKeyboard);
  EXPECT_TRUE(runner.record()->first_item_selected);
  EXPECT_TRUE(runner.SelectCommand(11));
  EXPECT_EQ(delegate_.executed.back().first, 11);
  EXPECT_EQ(closed, 2);
  EXPECT_FALSE(runner.SelectCommand(10));  // closed: nothing to pick from
}

TEST_F(MenuTest, ASecondRunOverTheSameWidgetReplacesTheFirst) {
  auto widget = MakeWidget(Rect(0, 0, 300, 200));
  auto other = MakeWidget(Rect(400, 0, 300, 200));
  int first_closed = 0, second_closed = 0;
  MenuRunner first(&model_, 0, base::BindRepeating([](int* n) { ++*n; }, &first_closed));
  auto second = std::make_unique<MenuRunner>(&model_, 0, base::BindRepeating([](int* n) { ++*n; }, &second_closed));
  MenuRunner elsewhere(&recent_, 0);

  first.RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  elsewhere.RunMenuAt(other.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  second->RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);

  EXPECT_FALSE(first.IsRunning());
  EXPECT_EQ(first.record()->outcome, MenuRecord::Outcome::kReplaced);
  EXPECT_EQ(first_closed, 1);
  EXPECT_TRUE(second->IsRunning());
  EXPECT_EQ(widget->active_menu_runner(), second.get());
  EXPECT_EQ(widget->menu_history().size(), 2u);
  EXPECT_TRUE(elsewhere.IsRunning());  // another widget's menu stays open
  EXPECT_FALSE(first.SelectItem({0}));
  EXPECT_TRUE(delegate_.executed.empty());

  // Deleting a runner closes its menu without its callback; cancelling runs it.
  const MenuRecord* second_record = second->record();
  second.reset();
  EXPECT_EQ(second_record->outcome, MenuRecord::Outcome::kDestroyed);
  EXPECT_EQ(second_closed, 0);
  EXPECT_EQ(widget->active_menu_runner(), nullptr);
  elsewhere.Cancel();
  EXPECT_EQ(elsewhere.record()->outcome, MenuRecord::Outcome::kCancelled);

  // A widget that closes cancels the menu open over it.
  first.RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  widget->Close();
  EXPECT_FALSE(first.IsRunning());
  EXPECT_EQ(first_closed, 2);
}

TEST_F(MenuTest, AModelGoneWhileTheMenuIsOpenCannotBePickedFrom) {
  auto model = std::make_unique<SimpleMenuModel>(&delegate_);
  model->AddItem(1, u"One");
  MenuRunner runner(model.get(), 0);
  runner.RunMenuAt(nullptr, nullptr, Rect(), 0, MenuSourceType::kNone);
  model.reset();
  EXPECT_FALSE(runner.SelectItem({0}));
  runner.Cancel();
  EXPECT_TRUE(delegate_.executed.empty());
}

TEST_F(MenuTest, FindsTheModelAndIndexOfACommand) {
  MenuModel* model = &model_;
  size_t index = 0;
  ASSERT_TRUE(MenuModel::FindCommand(20, &model, &index));
  EXPECT_EQ(model, &recent_);
  EXPECT_EQ(index, 0u);
  model = &model_;
  EXPECT_FALSE(MenuModel::FindCommand(99, &model, &index));
}

}  // namespace
}  // namespace views

namespace views {
namespace {

TEST_F(MenuTest, QueuedScriptedChoicesAreMadeFromTheLoopInOrder) {
  base::MessageLoop loop;
  auto widget = MakeWidget(Rect(0, 0, 300, 200));
  int closed = 0;
  MenuRunner runner(&model_, 0, base::BindRepeating([](int* n) { ++*n; }, &closed));
  MenuRunner::QueueScriptedChoice({{4, 0}, -1, kEventFlagControlDown});
  MenuRunner::QueueScriptedChoice({{}, 11});
  MenuRunner::QueueScriptedChoice({{}, -1, 0, /*cancel=*/true});
  MenuRunner::QueueScriptedChoice({{3}});  // a disabled item: refused, the menu is cancelled

  for (int run = 0; run < 4; ++run) {
    runner.RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
    EXPECT_TRUE(runner.IsRunning());  // open until the loop runs
    base::RunLoop().RunUntilIdle();
    EXPECT_FALSE(runner.IsRunning());
  }
  EXPECT_EQ(delegate_.executed, (std::vector<std::pair<int32_t, int32_t>>{{20, kEventFlagControlDown}, {11, 0}}));
  EXPECT_EQ(closed, 4);
  ASSERT_EQ(widget->menu_history().size(), 4u);
  EXPECT_EQ(widget->menu_history()[2]->outcome, MenuRecord::Outcome::kCancelled);
  EXPECT_EQ(widget->menu_history()[3]->outcome, MenuRecord::Outcome::kCancelled);
  EXPECT_EQ(MenuRunner::GetScriptedChoiceCount(), 0u);

  // A runner deleted before its choice is made drops it.
  MenuRunner::QueueScriptedChoice({{0}});
  auto doomed = std::make_unique<MenuRunner>(&model_, 0);
  doomed->RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  doomed.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(delegate_.executed.size(), 2u);
}

}  // namespace
}  // namespace views

namespace views {
namespace {

TEST_F(MenuTest, ARunnerMayDeleteItselfOrItsWidgetWhenItsMenuCloses) {
  auto widget = MakeWidget(Rect(0, 0, 300, 200));
  std::unique_ptr<MenuRunner> runner;
  auto make_self_deleting = [&] {
    runner = std::make_unique<MenuRunner>(
        &model_, 0, base::BindRepeating([](std::unique_ptr<MenuRunner>* r) { r->reset(); }, &runner));
    runner->RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  };
  make_self_deleting();
  EXPECT_TRUE(runner->SelectItem({0}));
  EXPECT_EQ(runner, nullptr);
  EXPECT_EQ(delegate_.executed.back().first, 10);
  make_self_deleting();
  runner->Cancel();
  EXPECT_EQ(runner, nullptr);
  make_self_deleting();
  MenuRunner next(&model_, 0);
  next.RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);  // replaces (and so deletes) it
  EXPECT_EQ(runner, nullptr);
  EXPECT_EQ(widget->active_menu_runner(), &next);

  // The replaced menu's callback deletes the widget: the new run is over at once.
  MenuRunner first(&model_, 0, base::BindRepeating([](std::unique_ptr<Widget>* w) { w->reset(); }, &widget));
  next.Cancel();
  first.RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  MenuRunner second(&model_, 0);
  second.RunMenuAt(widget.get(), nullptr, Rect(), 0, MenuSourceType::kMouse);
  EXPECT_EQ(widget, nullptr);
  EXPECT_FALSE(second.IsRunning());
  EXPECT_EQ(second.record()->outcome, MenuRecord::Outcome::kCancelled);
}

}  // namespace
}  // namespace views
