// The menu model's text maps and added questions, its observers, and the accelerator map over
// models and submenus.
#include "runtime/api/menu/menu_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/views/command_flags.h"
#include "engine/views/event.h"

namespace runtime {
namespace {

// Answers from tables; records what it is asked to run.
class TableDelegate : public MenuModelDelegate {
 public:
  std::map<int32_t, std::string> accelerators;
  std::map<int32_t, bool> disabled;
  std::map<int32_t, bool> unregistered;
  std::vector<std::string>* log = nullptr;

  bool IsCommandIdEnabled(int32_t command_id) const override { return !disabled.count(command_id); }
  void ExecuteCommand(int32_t command_id, int32_t event_flags) override {
    log->push_back("run " + std::to_string(command_id) + " flags " + std::to_string(event_flags));
  }
  void MenuWillShow(views::SimpleMenuModel*) override { log->push_back("delegate will show"); }
  void MenuClosed(views::SimpleMenuModel*) override { log->push_back("delegate closed"); }
  bool GetAcceleratorForCommandIdWithParams(int32_t command_id, bool use_default,
                                            KeyboardAccelerator* accelerator) const override {
    auto it = accelerators.find(command_id);
    return use_default && it != accelerators.end() && ParseAcceleratorText(it->second, accelerator);
  }
  bool ShouldRegisterAcceleratorForCommandId(int32_t command_id) const override {
    return !unregistered.count(command_id);
  }
  bool GetCommandExtraFlag(int32_t command_id) const override { return command_id % 2 == 0; }
};

class RecordingObserver : public MenuModelObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>* log) : log_(log) {}
  void OnMenuWillShow(MenuModel*) override { log_->push_back("observer will show"); }
  void OnMenuWillClose(MenuModel*) override { log_->push_back("observer will close"); }

 private:
  std::vector<std::string>* log_;
};

KeyboardAccelerator Parse(const char* text) {
  KeyboardAccelerator accelerator;
  EXPECT_TRUE(ParseAcceleratorText(text, &accelerator)) << text;
  return accelerator;
}

TEST(MenuModelTest, TextsFollowTheCommandAndAreEmptyWithoutOne) {
  MenuModel model(nullptr);
  model.AddItem(10, u"ten");
  model.AddItem(20, u"twenty");
  model.SetExtraTextAt(MenuModel::ExtraText::kFirst, 1, u"sub");
  model.SetExtraTextAt(MenuModel::ExtraText::kSecond, 1, u"tip");
  model.InsertItemAt(0, 5, u"five");
  EXPECT_EQ(model.GetMenuItemTextFromFirstMap(2), u"sub");
  EXPECT_EQ(model.GetMenuItemTextFromSecondMap(2), u"tip");
  EXPECT_EQ(model.GetExtraTextAt(MenuModel::ExtraText::kThird, 2), u"");
  EXPECT_EQ(model.GetMenuItemTextFromFirstMap(1), u"");
  EXPECT_EQ(model.GetMenuItemTextFromFirstMap(9), u"");
}

TEST(MenuModelTest, WithoutADelegateNoItemHasAnAcceleratorButAllRegister) {
  MenuModel model(nullptr);
  model.AddItem(1, u"one");
  KeyboardAccelerator accelerator;
  EXPECT_FALSE(model.GetMenuItemAccelerator(0, true, &accelerator));
  EXPECT_TRUE(model.ShouldRegisterMenuAccelerator(0));
  EXPECT_TRUE(model.GetCommandExtraFlagAt(0));
  MenuAcceleratorMap map;
  BuildMenuAcceleratorMap(&map, &model);
  EXPECT_TRUE(map.empty());
}

TEST(MenuModelTest, ObserversHearAfterTheDelegate) {
  std::vector<std::string> log;
  TableDelegate delegate;
  delegate.log = &log;
  MenuModel model(&delegate);
  RecordingObserver observer(&log);
  model.AddObserver(&observer);
  model.MenuWillShow();
  model.MenuWillClose();
  model.RemoveObserver(&observer);
  model.MenuWillShow();
  EXPECT_EQ(log, (std::vector<std::string>{"delegate will show", "observer will show", "delegate closed",
                                           "observer will close", "delegate will show"}));
}

// main: [0] New (Ctrl+N), [1] submenu -> {[0] Zoom (Ctrl+=), [1] Other (Ctrl+N)}, [2] Quit (Ctrl+Q,
// disabled), [3] Hidden key (Ctrl+H, not registered), [4] separator.
class MenuAcceleratorMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_.log = &log_;
    delegate_.accelerators = {{1, "Ctrl+N"}, {11, "Ctrl+="}, {12, "Ctrl+N"}, {3, "Ctrl+Q"}, {4, "Ctrl+H"}};
    delegate_.disabled[3] = true;
    delegate_.unregistered[4] = true;
    sub_ = std::make_unique<MenuModel>(&delegate_);
    sub_->AddItem(11, u"Zoom");
    sub_->AddItem(12, u"Other");
    main_.AddItem(1, u"New");
    main_.AddSubMenu(2, u"More", sub_.get());
    main_.AddItem(3, u"Quit");
    main_.AddItem(4, u"Hidden key");
    main_.AddSeparator();
    BuildMenuAcceleratorMap(&map_, &main_);
  }

  std::vector<std::string> log_;
  TableDelegate delegate_;
  std::unique_ptr<MenuModel> sub_;
  MenuModel main_{&delegate_};
  MenuAcceleratorMap map_;
};

TEST_F(MenuAcceleratorMapTest, WalksSubmenusDepthFirstAndTheLastEqualAcceleratorWins) {
  ASSERT_EQ(map_.size(), 3u);  // Ctrl+N, Ctrl+=, Ctrl+Q; Ctrl+H is not registered
  EXPECT_EQ(map_[Parse("Ctrl+N")].model.get(), sub_.get());
  EXPECT_EQ(map_[Parse("Ctrl+N")].index, 1u);
  EXPECT_TRUE(TriggerMenuAccelerator(&map_, Parse("Ctrl+N")));
  EXPECT_TRUE(TriggerMenuAccelerator(&map_, Parse("Ctrl+=")));
  // Run by their accelerators, and said so.
  const int32_t flags = views::kEventFlagControlDown | views::kEventFlagFromAccelerator;
  EXPECT_EQ(log_, (std::vector<std::string>{"run 12 flags " + std::to_string(flags), "run 11 flags " + std::to_string(flags)}));
}

TEST_F(MenuAcceleratorMapTest, ADisabledItemIsFoundButNotRunAndUnknownKeysRunNothing) {
  EXPECT_TRUE(map_.count(Parse("Ctrl+Q")));
  EXPECT_FALSE(TriggerMenuAccelerator(&map_, Parse("Ctrl+Q")));
  EXPECT_FALSE(TriggerMenuAccelerator(&map_, Parse("Ctrl+H")));
  EXPECT_FALSE(TriggerMenuAccelerator(&map_, Parse("Ctrl+Shift+N")));
  EXPECT_TRUE(log_.empty());
}

TEST_F(MenuAcceleratorMapTest, EntriesOfAModelThatIsGoneAreSkipped) {
  main_.Clear();  // the main menu no longer refers to the submenu
  sub_.reset();
  EXPECT_FALSE(TriggerMenuAccelerator(&map_, Parse("Ctrl+N")));
  EXPECT_FALSE(TriggerMenuAccelerator(&map_, Parse("Ctrl+=")));
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace runtime
